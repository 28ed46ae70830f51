#include "InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Options.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"

namespace quilm {
namespace tool {

InputFile::InputFile(const std::string& path) {
  // O_NONBLOCK: opening a FIFO without a writer would wait for one.
  descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor_ < 0) {
    const int error = errno;
    // A name that leads nowhere is a bad argument; a file that is there but
    // cannot be opened is the system's refusal.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) throw UsageError{path + ": " + std::strerror(errno)};
    const std::string text = "Cannot open '" + path + "': " + std::strerror(error);
    throw Quilm::SDK::Exceptions::IOError(text.c_str(), "tools/InputFile", __LINE__);
  }
  struct stat status {};
  const bool known = ::fstat(descriptor_, &status) == 0;
  const char* refusal = !known                    ? std::strerror(errno)
                        : S_ISDIR(status.st_mode) ? "is a directory"
                        // A FIFO or a device has no size to seek within.
                        : !S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode) ? "not a regular file"
                                                                               : nullptr;
  const int flags = refusal == nullptr ? ::fcntl(descriptor_, F_GETFL) : -1;
  if (refusal == nullptr && (flags < 0 || ::fcntl(descriptor_, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
    refusal = std::strerror(errno);
  }
  if (refusal != nullptr) {
    const std::string text = path + ": " + refusal;
    ::close(descriptor_);
    descriptor_ = -1;
    throw UsageError{text};
  }
}

InputFile::~InputFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace tool
}  // namespace quilm
