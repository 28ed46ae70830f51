#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "MovieBuilder.h"
#include "Quilm/SDK/DataIO/MemoryDataSource.h"
#include "Quilm/SDK/DataIO/SliceReader.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/SliceDataSourceAdapter.h"

namespace quilm {
namespace testing {

using Quilm::SDK::Exceptions::BaseException;
using Reader = Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader;

// The elements of any array in order, for comparing with expected values.
template <typename Array>
std::vector<typename Array::value_type> asVector(const Array& array) {
  return std::vector<typename Array::value_type>(array.begin(), array.end());
}

// The text of a source line, to show that an exception names the line of
// the check that threw it.
inline std::string sourceLine(const std::string& file, int line) {
  for (const char* extension : {".cpp", ".h"}) {
    std::ifstream in(std::string(QUILM_SOURCE_ROOT) + "/" + file + extension);
    if (!in) continue;
    std::string text;
    for (int n = 1; std::getline(in, text); ++n) {
      if (n == line) return text;
    }
  }
  return std::string();
}

// A file name of its own under /tmp, removed with the object.
class TemporaryFile {
 public:
  TemporaryFile() {
    char name[] = "/tmp/quilm-test-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path_ = name;
  }
  ~TemporaryFile() { std::remove(path_.c_str()); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Expected {
  std::string text;  // UTF-8 of the full exception text
  int code;
  std::string file;
};

// Runs f and checks that it throws exactly E with the expected text, error
// code and source file, and that the line names a check or throw there.
template <typename E>
void expectFailure(const std::function<void()>& f, const Expected& expected) {
  try {
    f();
  } catch (const BaseException& e) {
    EXPECT_EQ(typeid(e), typeid(E)) << "threw " << typeid(e).name() << ": " << e.what();
    EXPECT_EQ(e.what(), expected.text);
    EXPECT_EQ(e.errorCode(), expected.code);
    EXPECT_EQ(std::string(e.file()), expected.file);
    // What the reader throws says why, beside its text.
    if (expected.file.rfind("Quilm/SDK/GenericContainer/", 0) == 0) {
      EXPECT_NE(e.cause(), 0) << e.what();
    }
    // The line named is the check's own: it holds the check's expression, or
    // for a message-only failure the message.
    const std::string line = sourceLine(e.file(), e.line());
    const std::string& text = expected.text;
    const std::string expression = text.substr(0, text.find(": "));
    EXPECT_TRUE(line.find(expression) != std::string::npos || line.find(text) != std::string::npos)
        << "line " << e.line() << " of " << e.file() << " is '" << line << "'";
    return;
  }
  ADD_FAILURE() << "nothing was thrown; expected " << expected.text;
}

constexpr const char* READER_SOURCE = "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader";
constexpr const char* WALK_SOURCE = "Quilm/SDK/GenericContainer/MPEG/MP4/BoxWalk";
constexpr const char* MOVIE_WALK_SOURCE = "Quilm/SDK/GenericContainer/MPEG/MP4/MovieBoxWalk";
constexpr const char* FRAGMENT_WALK_SOURCE = "Quilm/SDK/GenericContainer/MPEG/MP4/FragmentWalk";
constexpr const char* FOLD_SOURCE = "Quilm/SDK/GenericContainer/MPEG/MP4/ChunkFold";
constexpr const char* MAP_SOURCE = "Quilm/SDK/GenericContainer/MPEG/MP4/MovieMap";
constexpr const char* SELECTOR_SOURCE = "Quilm/SDK/GenericContainer/MPEG/MP4/FrameSelector";
constexpr const char* DELIVERY_SOURCE = "Quilm/SDK/GenericContainer/MPEG/MP4/ChunkDelivery";
constexpr const char* TYPES_SOURCE = "Quilm/SDK/Essence/MPEG/MP4/MP4Types";
constexpr const char* NOT_ENOUGH_DATA = "data -> size () == COUNT: Not enough data to read item";
constexpr const char* SLICE_READER_SOURCE = "Quilm/SDK/DataIO/SliceReader";

// A slice reader over the module's adapter over memory: the stack the
// reader reads boxes with.
struct SliceStack {
  using Owner = Quilm::SDK::Templates::SharedPtr<Quilm::SDK::DataIO::SliceSource, Quilm::SDK::Templates::LockedCounter>;
  explicit SliceStack(std::vector<std::uint8_t> bytes)
      : source(std::move(bytes)),
        reader(Owner(new Quilm::SDK::GenericContainer::MPEG::MP4::detail::SliceDataSourceAdapter(source))) {}
  Quilm::SDK::DataIO::MemoryDataSource source;
  Quilm::SDK::DataIO::SliceReader reader;
};

// A reader over bytes, with its data source kept alive beside it.
struct ReaderFixture {
  explicit ReaderFixture(std::vector<std::uint8_t> bytes, bool checkFileType = false)
      : source(std::move(bytes)), reader(source, checkFileType) {}
  Quilm::SDK::DataIO::MemoryDataSource source;
  Reader reader;
};

struct DeliveredChunk {
  std::uint32_t trackId;
  std::uint32_t sampleCount;
  std::uint64_t offset;
  std::uint64_t size;
  bool operator==(const DeliveredChunk& o) const {
    return trackId == o.trackId && sampleCount == o.sampleCount && offset == o.offset && size == o.size;
  }
};

inline std::ostream& operator<<(std::ostream& out, const DeliveredChunk& c) {
  return out << "{track " << c.trackId << ", " << c.sampleCount << " samples, at " << c.offset << ", " << c.size
             << " bytes}";
}

// Every block the reader still delivers.
inline std::vector<DeliveredChunk> deliverAll(Reader& reader) {
  std::vector<DeliveredChunk> chunks;
  Reader::EditBlock block;
  for (;;) {
    reader.nextEditBlock(block);
    if (!block.value) break;
    chunks.push_back({block.trackId, block.sampleCount, block.value->absoluteOffset(), block.value->length()});
  }
  return chunks;
}

}  // namespace testing
}  // namespace quilm
