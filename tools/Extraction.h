#pragma once

// Writes the bytes of a track's chunks to a file, safely: see Extraction.

#include <cstdint>
#include <memory>
#include <string>

#include "ReplacingFile.h"

namespace quilm {
namespace tool {

// Writes the extracted chunks to a ReplacingFile, which takes the place of
// PATH only once every chunk has been written whole. The chunks' bytes
// are read from the input's descriptor (the one the reader reads) with
// pread straight into one buffer, which is
// written out whenever it is full: a chunk costs one read and no copy of
// its own.
class Extraction {
 public:
  // `input` is the open input file, which stays the caller's.
  Extraction(int input, const std::string& out);
  Extraction(const Extraction&) = delete;
  Extraction& operator=(const Extraction&) = delete;

  std::uint64_t written() const { return written_; }
  std::uint64_t chunks() const { return chunks_; }
  // Writes `length` bytes of the chunk at `offset` (of `size` bytes) from
  // `from` on.
  void write(std::uint32_t trackId, std::uint64_t offset, std::uint64_t size, std::uint64_t from, std::uint64_t length);
  // Writes bytes of the caller's own after what was written so far.
  void append(const std::uint8_t* bytes, std::uint64_t count);
  // Writes out what is buffered and closes the file, which takes PATH's
  // place only at publish(): a run that fails later leaves PATH as it was.
  void finish();
  void publish() { file_.publish(); }

 private:
  static constexpr std::uint64_t BUFFER_SIZE = 1 << 20;
  void writeOut();

  ReplacingFile file_;
  int input_ = -1;
  std::unique_ptr<unsigned char[]> buffer_;
  std::uint64_t buffered_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t chunks_ = 0;
};

}  // namespace tool
}  // namespace quilm
