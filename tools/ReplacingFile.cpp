/*
 * Puts output into a temporary file in the target's own directory and renames it over the target,
 * so that the path gets the new content in one step. Calls run from construction through write()
 * to close() and then publish(). An open file_ or a set closed_ means the temporary file still has
 * to be removed. Errors surface as ToolError, with status 2 for a refused path and 1 for a failed
 * system call.
 */
#include "ReplacingFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Text.h"

namespace quilm {
namespace tool {

ReplacingFile::ReplacingFile(int input, const std::string& path, const std::string& option) : path_(path) {
  const mode_t mode = check(input, path, option);
  createTemporary();
  // fchmod is not subject to the umask, so the mode from check() applies exactly. The destructor
  // does not run when a constructor throws, so failWith() does the cleanup.
  if (::fchmod(file_, mode) != 0) failWith(errno);
}

mode_t ReplacingFile::check(int input, const std::string& path, const std::string& option) {
  struct stat in {};
  struct stat existing {};
  // stat follows links, so the input is recognised under another name too, by its device and
  // inode.
  if (::stat(path.c_str(), &existing) == 0 && ::fstat(input, &in) == 0 && in.st_dev == existing.st_dev &&
      in.st_ino == existing.st_ino) {
    throw ToolError{option + " " + path + " is the input file; it is never overwritten", 2};
  }
  mode_t mode = 0;
  // lstat does not follow links, so a symlink is refused below even when it leads to a regular
  // file.
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISREG(existing.st_mode)) {
      throw ToolError{option + " " + path + " is not a regular file; it is never replaced", 2};
    }
    mode = existing.st_mode & 07777;  // the file keeps its permissions
  } else {
    // The umask can only be read by setting it, so it is put back at once. A mask of 022 gives
    // 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  return mode;
}

// ".NAME.<16 hex digits>.part" beside PATH; NAME is cut short where the
// whole would pass the directory's limit on a name, so that any PATH the
// system takes can be written.
void ReplacingFile::createTemporary() {
  const std::string::size_type slash = path_.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  const long limit = ::pathconf(directory.empty() ? "." : directory.c_str(), _PC_NAME_MAX);
  const std::size_t added = std::strlen("..0123456789abcdef.part");
  // With a limit of 255 and 23 added characters, NAME keeps up to 232 bytes; without a usable
  // limit it is dropped entirely.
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
    // A file that was already there under this name is not ours, so a signal must not remove it.
    if (file_ < 0) removal_.disarm();
    if (file_ < 0 && errno != EEXIST) break;
  }
  if (file_ < 0) throw ToolError{"cannot write " + path_ + ": " + std::strerror(errno), 1};
}

ReplacingFile::~ReplacingFile() {
  if (file_ >= 0) ::close(file_);
  // After publish() neither condition holds, and the name is left alone.
  if (file_ >= 0 || closed_) ::unlink(temporary_.c_str());
}

// Removes the temporary file and throws the system's reason.
void ReplacingFile::failWith(int error) {
  if (file_ >= 0) ::close(file_);
  file_ = -1;
  closed_ = false;
  ::unlink(temporary_.c_str());
  removal_.disarm();
  throw ToolError{"cannot write " + path_ + ": " + std::strerror(error), 1};
}

void ReplacingFile::write(const void* data, std::size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t done = 0; done < length;) {
    const ssize_t n = ::write(file_, bytes + done, length - done);
    // A signal before any byte was written is no failure; a short write just continues from done.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ToolError{"cannot write " + path_ + ": " + std::strerror(errno), 1};
    done += static_cast<std::size_t>(n);
  }
}

void ReplacingFile::close() {
  if (file_ < 0) return;
  const bool ok = ::close(file_) == 0;
  // Cleared before failWith(), which would otherwise close the descriptor a second time.
  file_ = -1;
  closed_ = true;
  if (!ok) failWith(errno);
}

void ReplacingFile::publish() {
  if (!closed_) return;
  closed_ = false;
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) failWith(errno);
  removal_.disarm();
}

}  // namespace tool
}  // namespace quilm
