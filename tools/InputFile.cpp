#include "InputFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Options.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"

namespace quilm {
namespace tool {

namespace {

[[noreturn]] void failToCopy(const char* what) {
  const std::string text = std::string("Cannot copy standard input: ") + what + ": " + std::strerror(errno);
  throw Quilm::SDK::Exceptions::IOError(text.c_str(), "tools/InputFile", __LINE__);
}

// A file that no name reaches: in TMPDIR (or /tmp) where the system can
// make one, else in memory.
int anonymousFile() {
  const char* directory = std::getenv("TMPDIR");
  if (directory == nullptr || *directory == '\0') directory = "/tmp";
  const int fd = ::open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  const int memory = ::memfd_create("quilm-mp4-standard-input", MFD_CLOEXEC);
  if (memory < 0) failToCopy("no temporary file");
  return memory;
}

}  // namespace

InputFile::InputFile(const std::string& path) {
  if (path == STANDARD_INPUT) {
    openStandardInput();
    return;
  }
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

void InputFile::openStandardInput() {
  struct stat status {};
  if (::fstat(STDIN_FILENO, &status) != 0) throw UsageError{std::string("-: ") + std::strerror(errno)};
  if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) {
    descriptor_ = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (descriptor_ < 0) failToCopy("no descriptor left");
    return;
  }
  if (::isatty(STDIN_FILENO) != 0) throw UsageError{"-: standard input is a terminal; pipe a movie in, or give a FILE"};
  descriptor_ = anonymousFile();
  copyStandardInput();
}

// The pipe's bytes, to the end; a line on a terminal counts the long ones.
void InputFile::copyStandardInput() {
  constexpr std::size_t BUFFER = 1 << 20;
  constexpr std::uint64_t SHOWN_FROM = std::uint64_t(64) << 20;
  const std::unique_ptr<char[]> buffer(new char[BUFFER]);
  const bool terminal = ::isatty(STDERR_FILENO) != 0;
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer.get(), BUFFER);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failToCopy("read");
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(descriptor_, buffer.get() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) failToCopy("write");
      done += put;
    }
    copied += static_cast<std::uint64_t>(got);
    if (terminal && copied >= SHOWN_FROM && copied % SHOWN_FROM < static_cast<std::uint64_t>(got)) {
      std::fprintf(stderr, "\rquilm-mp4: standard input: %llu MiB copied",
                   static_cast<unsigned long long>(copied >> 20));
    }
  }
  if (terminal && copied >= SHOWN_FROM) std::fprintf(stderr, "\n");
}

InputFile::~InputFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace tool
}  // namespace quilm
