#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "MovieBuilder.h"
#include "Quilm/SDK/DataIO/MemoryDataSource.h"
#include "Quilm/SDK/DataIO/SliceReader.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Walk/SliceDataSourceAdapter.h"

namespace quilm {
namespace testing {

using Quilm::SDK::Exceptions::BaseException;
using Reader = Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader;

// The elements of any array in order, for comparing with expected values.
template <typename Array>
std::vector<typename Array::value_type> asVector(const Array& array) {
  return std::vector<typename Array::value_type>(array.begin(), array.end());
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
};

// The name a source file's throws give as their file: the text of the
// source-name constant it declares ("kSource = ..." or "..._SOURCE = ..."),
// which stays when the file moves to another folder; a file without one
// goes by its path from the source root, without the extension.
inline std::string sourceNameOf(const std::string& path, const std::vector<std::string>& text) {
  static const std::regex constant(R"re((kSource|[A-Z_]+_SOURCE) = "(Quilm/[A-Za-z0-9_/]+)";)re");
  std::set<std::string> names;
  for (const std::string& line : text) {
    std::smatch match;
    if (std::regex_search(line, match, constant)) names.insert(match[2]);
  }
  EXPECT_LE(names.size(), 1u) << path << " declares more than one source name";
  return names.size() == 1 ? *names.begin() : path;
}

// Where the checks stand that throw a text: every line of the module's
// sources ('Quilm/' under the source root) that holds one of the literals,
// by the name a throw gives its file with (sourceNameOf) and the line's
// number. The sources are read once.
inline std::set<std::pair<std::string, int>> linesHolding(const std::vector<std::string>& literals) {
  struct Line {
    std::string file;
    int number;
    std::string text;
  };
  static const std::vector<Line> lines = [] {
    std::vector<Line> read;
    const std::filesystem::path root(QUILM_SOURCE_ROOT);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "Quilm")) {
      const std::filesystem::path& path = entry.path();
      if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
      std::ifstream in(path);
      std::vector<std::string> text;
      for (std::string line; std::getline(in, line);) text.push_back(line);
      const std::string file = sourceNameOf(path.lexically_relative(root).replace_extension().generic_string(), text);
      for (std::size_t k = 0; k < text.size(); ++k) read.push_back({file, static_cast<int>(k + 1), text[k]});
    }
    return read;
  }();
  std::set<std::pair<std::string, int>> found;
  for (const Line& line : lines) {
    for (const std::string& literal : literals) {
      if (line.text.find(literal) != std::string::npos) found.emplace(line.file, line.number);
    }
  }
  return found;
}

// Runs f and checks that it throws exactly E with the expected text and
// error code, from the check that throws that text: the file and line the
// exception names must be where such a check stands in the sources, which
// hold its expression (or, for a failure with its message alone, the
// message) as a literal. So a check can move between files without a test
// changing.
template <typename E>
void expectFailure(const std::function<void()>& f, const Expected& expected) {
  try {
    f();
  } catch (const BaseException& e) {
    EXPECT_EQ(typeid(e), typeid(E)) << "threw " << typeid(e).name() << ": " << e.what();
    EXPECT_EQ(e.what(), expected.text);
    EXPECT_EQ(e.errorCode(), expected.code);
    // What the reader throws says why, beside its text.
    if (std::string(e.file()).rfind("Quilm/SDK/GenericContainer/", 0) == 0) {
      EXPECT_NE(e.cause(), 0) << e.what();
    }
    const std::string& text = expected.text;
    const std::string expression = text.substr(0, text.find(": "));
    const std::set<std::pair<std::string, int>> checks = linesHolding({'"' + expression + '"', '"' + text + '"'});
    std::string where;
    for (const auto& check : checks) where += " " + check.first + ":" + std::to_string(check.second);
    EXPECT_FALSE(checks.empty()) << "no check in the sources throws " << text;
    EXPECT_EQ(checks.count({e.file(), e.line()}), 1u)
        << "thrown from " << e.file() << ":" << e.line() << "; the checks stand at" << where;
    return;
  }
  ADD_FAILURE() << "nothing was thrown; expected " << expected.text;
}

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
