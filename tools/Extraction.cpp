#include "Extraction.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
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
    : out_(out), input_(input), buffer_(new unsigned char[BUFFER_SIZE]) {
  struct stat in {};
  struct stat existing {};
  if (::stat(out.c_str(), &existing) == 0 && ::fstat(input, &in) == 0 && in.st_dev == existing.st_dev &&
      in.st_ino == existing.st_ino) {
    throw ToolError{"--out " + out + " is the input file; it is never overwritten", 2};
  }
  mode_t mode = 0;
  if (::lstat(out.c_str(), &existing) == 0) {
    if (!S_ISREG(existing.st_mode)) throw ToolError{"--out " + out + " is not a regular file; it is never replaced", 2};
    mode = existing.st_mode & 07777;  // the file keeps its permissions
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  createTemporary(out);
  if (::fchmod(file_, mode) != 0) {
    const int error = errno;
    ::close(file_);
    file_ = -1;
    ::unlink(temporary_.c_str());
    removal_.disarm();
    throw ToolError{"cannot write " + out + ": " + std::strerror(error), 1};
  }
}

// ".NAME.<16 hex digits>.part" beside PATH; NAME is cut short where the
// whole would pass the directory's limit on a name, so that any PATH the
// system takes can be written.
void Extraction::createTemporary(const std::string& out) {
  const std::string::size_type slash = out.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : out.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? out : out.substr(slash + 1);
  const long limit = ::pathconf(directory.empty() ? "." : directory.c_str(), _PC_NAME_MAX);
  const std::size_t added = std::strlen("..0123456789abcdef.part");
  const std::size_t longest = limit > static_cast<long>(added) ? static_cast<std::size_t>(limit) - added : 0;
  if (base.size() > longest) base.resize(longest);
  for (int attempt = 0; attempt < 100 && file_ < 0; ++attempt) {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) break;
    temporary_ = directory;
    temporary_ += "." + base;
    temporary_ += format(".%016" PRIx64 ".part", random);
    removal_.arm(temporary_);
    file_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file_ < 0) removal_.disarm();
    if (file_ < 0 && errno != EEXIST) break;
  }
  if (file_ < 0) throw ToolError{"cannot write " + out + ": " + std::strerror(errno), 1};
}

Extraction::~Extraction() {
  if (file_ >= 0) {
    ::close(file_);
    ::unlink(temporary_.c_str());
  }
}

void Extraction::writeOut() {
  for (std::uint64_t done = 0; done < buffered_;) {
    const ssize_t n = ::write(file_, buffer_.get() + done, buffered_ - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ToolError{"cannot write " + out_ + ": " + std::strerror(errno), 1};
    done += static_cast<std::uint64_t>(n);
  }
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
    if (buffered_ == BUFFER_SIZE) writeOut();
    const std::uint64_t want = std::min<std::uint64_t>(BUFFER_SIZE - buffered_, end - at);
    const ssize_t got = ::pread(input_, buffer_.get() + buffered_, want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw pastTheEnd();
    buffered_ += static_cast<std::uint64_t>(got);
    at += static_cast<std::uint64_t>(got);
  }
}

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
  const bool ok = ::close(file_) == 0;
  file_ = -1;
  if (!ok || std::rename(temporary_.c_str(), out_.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary_.c_str());
    removal_.disarm();
    throw ToolError{"cannot write " + out_ + ": " + std::strerror(error), 1};
  }
  removal_.disarm();
}

}  // namespace tool
}  // namespace quilm
