// Inputs the recovery fuzzer found, kept as files under
// fuzz/recovery-regressions and run as one table, as the fuzz target reads
// them: the first byte chooses the recording (bit 6: H.264 or HEVC beside
// PCM, bits 0-3 its options) and the bytes after it are the payload after
// the recording's 'mdat' header, recovered under a reference of the same
// settings. Each row states the exact outcome: the chunks delivered, or the
// exception's class and text. Under the sanitizer build a fault that came
// back would also be reported there.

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
#include "RecordingBuilder.h"
#include "TestSupport.h"

namespace quilm {
namespace testing {
namespace {

const std::string REGRESSIONS = std::string(QUILM_SOURCE_ROOT) + "/fuzz/recovery-regressions";

std::vector<std::uint8_t> readInput(const std::string& name) {
  std::ifstream in(REGRESSIONS + "/" + name, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The fuzz target's recording of H.264 or HEVC beside PCM, and its reference.
struct NalPair {
  std::vector<std::uint8_t> header;  // the recording's bytes up to its payload
  std::vector<std::uint8_t> reference;
};
NalPair nalPairFor(unsigned choice) {
  builder::RecordingSpec recipe;
  recipe.video = (choice & 1) != 0 ? builder::FrameCoding::Hevc : builder::FrameCoding::H264;
  recipe.bFrames = (choice & 2) != 0 ? 2 : 0;
  recipe.inBandParameterSets = (choice & 4) != 0;
  recipe.pocType = (choice & 8) != 0 && recipe.video == builder::FrameCoding::H264 ? 1 : 0;
  recipe.gop = 6;
  recipe.frames = 12;
  recipe.frameBytes = 600;
  const builder::Recording recording = builder::buildRecording(recipe);
  builder::RecordingSpec other = recipe;
  other.seed = 5;
  return {recording.stopped(recording.payloadOffset), builder::buildRecording(other).complete};
}

struct Outcome {
  std::vector<DeliveredChunk> chunks;
  std::string exceptionClass;  // empty when the recovery succeeded
  std::string text;
};

Outcome run(const std::vector<std::uint8_t>& input) {
  Outcome outcome;
  if (input.empty() || (input[0] & 0x70) != 0x40) {
    outcome.exceptionClass = "not an input of the H.264 and HEVC recordings";
    return outcome;
  }
  const NalPair pair = nalPairFor(input[0] & 0x0F);
  std::vector<std::uint8_t> damaged = pair.header;
  damaged.insert(damaged.end(), input.begin() + 1, input.end());
  Quilm::SDK::DataIO::MemoryDataSource source(damaged);
  Quilm::SDK::DataIO::MemoryDataSource reference(pair.reference);
  Reader reader(source, false);
  try {
    reader.initializeFromReference(reference);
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
  const char* exceptionClass = "";  // the class recovery throws, when it does
  const char* text = "";
};

// Every committed input, with its outcome. Each unit that no longer
// parses as a slice is, at the end of the data, the PCM track's whole frames.
const Finding FINDINGS[] = {
    {"scaling-list-step-overflow",
     "a scaling list step past its range overflowed the next scale: UBSan",
     {{2, 26, 36, 104}}},
    {"slice-qp-delta-overflow",
     "slice_qp_delta 2,147,483,647 added to the picture's QP of 26 overflowed: UBSan",
     {{2, 14, 36, 56}}},
};

TEST(RecoveryFuzzFindings, EveryCommittedInputGivesItsExactOutcome) {
  for (const Finding& finding : FINDINGS) {
    SCOPED_TRACE(std::string(finding.file) + ": " + finding.fault);
    const Outcome outcome = run(readInput(finding.file));
    EXPECT_EQ(outcome.exceptionClass, finding.exceptionClass) << outcome.text;
    EXPECT_EQ(outcome.text, finding.text);
    EXPECT_EQ(outcome.chunks, finding.chunks);
  }
}

TEST(RecoveryFuzzFindings, EveryCommittedInputHasARow) {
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
