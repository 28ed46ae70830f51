#include "Extraction.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "Text.h"

namespace quilm {
namespace tool {

Extraction::Extraction(const std::string& input, const std::string& out)
    : out_(out), buffer_(new unsigned char[BUFFER_SIZE]) {
  struct stat in {};
  struct stat existing {};
  if (::stat(out.c_str(), &existing) == 0 && ::stat(input.c_str(), &in) == 0 && in.st_dev == existing.st_dev &&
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
  const std::string::size_type slash = out.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : out.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? out : out.substr(slash + 1);
  int descriptor = -1;
  for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) break;
    temporary_ = directory;
    temporary_ += "." + base;
    temporary_ += format(".%016" PRIx64 ".part", random);
    descriptor = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0 && errno != EEXIST) break;
  }
  if (descriptor < 0) throw ToolError{"cannot write " + out + ": " + std::strerror(errno), 1};
  if (::fchmod(descriptor, mode) != 0 || (file_ = ::fdopen(descriptor, "wb")) == nullptr) {
    const int error = errno;
    ::close(descriptor);
    ::unlink(temporary_.c_str());
    throw ToolError{"cannot write " + out + ": " + std::strerror(error), 1};
  }
}

Extraction::~Extraction() {
  if (file_ != nullptr) {
    std::fclose(file_);
    ::unlink(temporary_.c_str());
  }
}

void Extraction::write(const Quilm::SDK::KLV::Value& value, std::uint32_t trackId, std::uint64_t from,
                       std::uint64_t length) {
  written_ += length;
  ++chunks_;
  for (std::uint64_t at = from; at < from + length;) {
    const std::uint64_t want = std::min<std::uint64_t>(BUFFER_SIZE, from + length - at);
    const std::uint64_t got = value.read(at, buffer_.get(), want);
    if (got != want) {
      throw ToolError{format("the chunk of track %" PRIu32 " at offset %" PRIu64 " (%" PRIu64
                             " bytes) runs past the end of the file",
                             trackId, value.absoluteOffset(), value.length()),
                      1};
    }
    if (std::fwrite(buffer_.get(), 1, got, file_) != got) {
      throw ToolError{"cannot write " + out_ + ": " + std::strerror(errno), 1};
    }
    at += got;
  }
}

void Extraction::finish() {
  const bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!ok || std::rename(temporary_.c_str(), out_.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary_.c_str());
    throw ToolError{"cannot write " + out_ + ": " + std::strerror(error), 1};
  }
}

}  // namespace tool
}  // namespace quilm
