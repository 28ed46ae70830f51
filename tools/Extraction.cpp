/*
 * Gathers byte ranges read from the input, and bytes the caller hands over, in one buffer that
 * goes to the output file whenever it fills. write() and append() share that buffer, so their
 * bytes land in call order. finish() must follow the last of them, as it alone writes out a
 * part-filled buffer.
 */
#include "Extraction.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstring>

#include "Text.h"

namespace quilm {
namespace tool {

Extraction::Extraction(int input, const std::string& out)
    : file_(input, out, "--out"), input_(input), buffer_(new unsigned char[BUFFER_SIZE]) {}

void Extraction::writeOut() {
  file_.write(buffer_.get(), buffered_);
  buffered_ = 0;
}

void Extraction::write(std::uint32_t trackId, std::uint64_t offset, std::uint64_t size, std::uint64_t from,
                       std::uint64_t length) {
  written_ += length;
  ++chunks_;
  const auto pastTheEnd = [&] {
    return ToolError{
        format("the chunk of track %" PRIu32 " at offset %" PRIu64 " (%" PRIu64 " bytes) runs past the end of the file",
               trackId, offset, size),
        1};
  };
  // Offsets beyond what off_t holds lie past the end of any file.
  if (offset > static_cast<std::uint64_t>(INT64_MAX) - from ||
      length > static_cast<std::uint64_t>(INT64_MAX) - offset - from) {
    throw pastTheEnd();
  }
  std::uint64_t at = offset + from;
  const std::uint64_t end = at + length;
  while (at < end) {
    // Emptying a full buffer first keeps `want` above zero: a zero-byte read would look like the
    // end of the file.
    if (buffered_ == BUFFER_SIZE) writeOut();
    const std::uint64_t want = std::min<std::uint64_t>(BUFFER_SIZE - buffered_, end - at);
    const ssize_t got = ::pread(input_, buffer_.get() + buffered_, want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw pastTheEnd();
    // pread may return less than asked, so both positions advance by what came and the loop reads
    // the rest.
    buffered_ += static_cast<std::uint64_t>(got);
    at += static_cast<std::uint64_t>(got);
  }
}

// Leaves chunks_ alone: chunks() counts only calls of write().
void Extraction::append(const std::uint8_t* bytes, std::uint64_t count) {
  written_ += count;
  while (count != 0) {
    if (buffered_ == BUFFER_SIZE) writeOut();
    const std::uint64_t take = std::min<std::uint64_t>(BUFFER_SIZE - buffered_, count);
    std::memcpy(buffer_.get() + buffered_, bytes, take);
    buffered_ += take;
    bytes += take;
    count -= take;
  }
}

void Extraction::finish() {
  writeOut();
  file_.close();
}

}  // namespace tool
}  // namespace quilm
