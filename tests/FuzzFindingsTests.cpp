// Inputs the fuzzer found, each the smallest that showed its fault, kept as
// files under fuzz/regressions and run as one table. The first byte of each
// holds the fuzz target's options (bit 0: the file must start with 'ftyp');
// the movie follows. Each row states the exact outcome: the chunks
// delivered, or the exception's class and text. Under the sanitizer build a
// fault that came back would also be reported there.

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "Quilm/SDK/DataIO/MemoryDataSource.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"
#include "TestSupport.h"

namespace quilm {
namespace testing {
namespace {

const std::string REGRESSIONS = std::string(QUILM_SOURCE_ROOT) + "/fuzz/regressions";

std::vector<std::uint8_t> readInput(const std::string& name) {
  std::ifstream in(REGRESSIONS + "/" + name, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Outcome {
  std::vector<DeliveredChunk> chunks;
  std::string exceptionClass;  // empty when initialize succeeded
  std::string text;
};

Outcome run(const std::vector<std::uint8_t>& input) {
  Outcome outcome;
  if (input.empty()) {
    outcome.exceptionClass = "no input";
    return outcome;
  }
  Quilm::SDK::DataIO::MemoryDataSource source(input.data() + 1, input.size() - 1);
  Reader reader(source, (input[0] & 1) != 0);
  try {
    reader.initialize();
  } catch (const BaseException& e) {
    outcome.exceptionClass = typeid(e).name();
    outcome.text = e.what();
    return outcome;
  }
  outcome.chunks = deliverAll(reader);
  return outcome;
}

struct Finding {
  const char* file;
  const char* fault;  // what the input once did
  std::vector<DeliveredChunk> chunks;
  const char* exceptionClass = "";  // the class initialize throws, when it does
  const char* text = "";
};

const char* const TOO_MANY_FRAMES =
    "unbackedFrames <= tables.frameBudget: SampleSizeBox claims more frames than the file holds bytes.";
const char* const INVALID_FORMAT = typeid(Quilm::SDK::Exceptions::InvalidFormat).name();
const char* const ASSERTION = typeid(Quilm::SDK::Exceptions::Assertion).name();

// Every committed input, with the chunks it must deliver.
const Finding FINDINGS[] = {
    {"packed-chunk-offset",
     "chunk offsets read through a reference to a packed (misaligned) member of the chunk map: UBSan",
     {{1, 1, 1366, 40},
      {1, 1, 1446, 4521996},
      {1, 1, 913896203950008198ull, 1852178446},
      {1, 1, 18446744073709515409ull, 28009}}},
    // Common-size video frames whose runs repeat their first chunk: frames
    // were given for billions of samples before the runs were refused.
    {"unbounded-constant-size-frames-1", "4 GiB of frame map", {}, INVALID_FORMAT, TOO_MANY_FRAMES},
    {"unbounded-constant-size-frames-2", "4 GiB of frame map", {}, INVALID_FORMAT, TOO_MANY_FRAMES},
    {"unbounded-constant-size-frames-3", "4 GiB of frame map", {}, INVALID_FORMAT, TOO_MANY_FRAMES},
    {"unbounded-constant-size-frames-4", "4 GiB of frame map", {}, INVALID_FORMAT, TOO_MANY_FRAMES},
    // A fold that stopped inside a chunk of a track stored against file
    // order left frames of a chunk never stored; sealing followed them past
    // the end of the run's moves.
    {"frame-of-an-unfinished-chunk",
     "read past the end of a vector when sealing the chunk map",
     {},
     ASSERTION,
     "entriesSizeIt != entriesSizeEnd"},
};

TEST(FuzzFindings, EveryCommittedInputGivesItsExactOutcome) {
  for (const Finding& finding : FINDINGS) {
    SCOPED_TRACE(std::string(finding.file) + ": " + finding.fault);
    const Outcome outcome = run(readInput(finding.file));
    EXPECT_EQ(outcome.exceptionClass, finding.exceptionClass) << outcome.text;
    EXPECT_EQ(outcome.text, finding.text);
    EXPECT_EQ(outcome.chunks, finding.chunks);
  }
}

TEST(FuzzFindings, EveryCommittedInputHasARow) {
  std::set<std::string> files;
  DIR* dir = opendir(REGRESSIONS.c_str());
  ASSERT_NE(dir, nullptr) << REGRESSIONS;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') files.insert(entry->d_name);
  }
  closedir(dir);
  std::set<std::string> rows;
  for (const Finding& finding : FINDINGS) rows.insert(finding.file);
  EXPECT_EQ(files, rows);
}

}  // namespace
}  // namespace testing
}  // namespace quilm
