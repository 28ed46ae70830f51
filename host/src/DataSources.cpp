#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "Quilm/SDK/DataIO/DataSource.h"
#include "Quilm/SDK/DataIO/FileDataSource.h"
#include "Quilm/SDK/DataIO/MemoryDataSource.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"

namespace Quilm {
namespace SDK {
namespace DataIO {

DataSource::~DataSource() = default;
RandomAccessDataSource::~RandomAccessDataSource() = default;

namespace {
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

// Most reads are one field of 1 to 8 bytes: copies of a size known here
// compile to a move or two instead of a call into memcpy.
void copyBytes(void* destination, const std::uint8_t* source, std::uint64_t count) {
  switch (count) {
    case 0:
      return;
    case 1:
      std::memcpy(destination, source, 1);
      return;
    case 2:
      std::memcpy(destination, source, 2);
      return;
    case 4:
      std::memcpy(destination, source, 4);
      return;
    case 8:
      std::memcpy(destination, source, 8);
      return;
    default:
      std::memcpy(destination, source, count);
  }
}
}  // namespace

MemoryDataSource::MemoryDataSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

MemoryDataSource::MemoryDataSource(const void* bytes, std::uint64_t size)
    : bytes_(static_cast<const std::uint8_t*>(bytes), static_cast<const std::uint8_t*>(bytes) + size) {}

MemoryDataSource::~MemoryDataSource() = default;

std::uint64_t MemoryDataSource::absoluteOffset() const { return position_; }
bool MemoryDataSource::endOfStream() const { return position_ >= bytes_.size(); }
std::uint64_t MemoryDataSource::bytesAvailable() const {
  return position_ >= bytes_.size() ? 0 : bytes_.size() - position_;
}
std::uint64_t MemoryDataSource::size() const { return bytes_.size(); }
void MemoryDataSource::seek(std::uint64_t absoluteOffset) { position_ = absoluteOffset; }
void MemoryDataSource::skip(std::uint64_t count) { position_ = saturatingAdd(position_, count); }

std::uint64_t MemoryDataSource::read(void* destination, std::uint64_t count) {
  const std::uint64_t n = std::min(count, bytesAvailable());
  if (n != 0) copyBytes(destination, bytes_.data() + position_, n);
  position_ += n;
  return n;
}

namespace {
constexpr std::uint64_t kWindowSize = std::uint64_t{64} * 1024;
// After a jump the window starts small and doubles while reads go on in
// order: a reader that hops from box to box (a fragment header every few
// hundred kilobytes) reads a page or two at each, not 64 KiB.
constexpr std::uint64_t kFirstWindowSize = std::uint64_t{4} * 1024;

[[noreturn]] void throwIoError(const std::string& what, const std::string& path, int error) {
  const std::string text = what + " '" + path + "': " + std::strerror(error);
  throw Exceptions::IOError(text.c_str(), "Quilm/SDK/DataIO/FileDataSource", __LINE__);
}
}  // namespace

FileDataSource::FileDataSource(const std::string& path) : path_(path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor_ < 0) throwIoError("Cannot open", path, errno);
  try {
    readSize();
  } catch (...) {
    ::close(descriptor_);
    descriptor_ = -1;
    throw;
  }
  const int flags = ::fcntl(descriptor_, F_GETFL);
  if (flags < 0 || ::fcntl(descriptor_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(descriptor_);
    descriptor_ = -1;
    throwIoError("Cannot open", path, error);
  }
}

FileDataSource::FileDataSource(int descriptor, const std::string& path)
    : descriptor_(descriptor), ownsDescriptor_(false), path_(path) {
  readSize();
}

// The size of a regular file or a block device; anything else is refused.
void FileDataSource::readSize() {
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0) throwIoError("Cannot read the size of", path_, errno);
  if (S_ISDIR(status.st_mode)) throwIoError("Cannot read", path_, EISDIR);
  if (S_ISREG(status.st_mode)) {
    size_ = static_cast<std::uint64_t>(status.st_size);
  } else if (S_ISBLK(status.st_mode)) {
    std::uint64_t bytes = 0;
    if (::ioctl(descriptor_, BLKGETSIZE64, &bytes) != 0) throwIoError("Cannot read the size of", path_, errno);
    size_ = bytes;
  } else {
    // A FIFO, socket or character device has no size to seek within.
    const std::string text = "Cannot read '" + path_ + "': not a regular file";
    throw Exceptions::IOError(text.c_str(), "Quilm/SDK/DataIO/FileDataSource", __LINE__);
  }
}

FileDataSource::~FileDataSource() {
  if (descriptor_ >= 0 && ownsDescriptor_) ::close(descriptor_);
}

std::uint64_t FileDataSource::absoluteOffset() const { return position_; }
bool FileDataSource::endOfStream() const { return position_ >= size_; }
std::uint64_t FileDataSource::bytesAvailable() const { return position_ >= size_ ? 0 : size_ - position_; }
std::uint64_t FileDataSource::size() const { return size_; }
void FileDataSource::seek(std::uint64_t absoluteOffset) { position_ = absoluteOffset; }
void FileDataSource::skip(std::uint64_t count) { position_ = saturatingAdd(position_, count); }

// Loads the window that starts at `at`; false when nothing could be read.
bool FileDataSource::fillWindow(std::uint64_t at) {
  if (window_.empty()) window_.resize(kWindowSize);
  const bool inOrder = windowLength_ != 0 && at == windowStart_ + windowLength_;
  nextWindowSize_ = inOrder ? std::min(kWindowSize, nextWindowSize_ * 2) : kFirstWindowSize;
  windowStart_ = at;
  windowLength_ = 0;
  const std::uint64_t wanted = std::min<std::uint64_t>(nextWindowSize_, size_ - at);
  while (windowLength_ < wanted) {
    const ssize_t got = ::pread(descriptor_, window_.data() + windowLength_, wanted - windowLength_,
                                static_cast<off_t>(at + windowLength_));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throwIoError("Cannot read", path_, errno);
    if (got == 0) break;  // the file shrank under us: report what is there
    windowLength_ += static_cast<std::uint64_t>(got);
  }
  return windowLength_ != 0;
}

std::uint64_t FileDataSource::read(void* destination, std::uint64_t count) {
  // The common case: a field that lies inside the window.
  const std::uint64_t windowEnd = windowStart_ + windowLength_;
  if (position_ >= windowStart_ && position_ < windowEnd && count <= windowEnd - position_) {
    copyBytes(destination, window_.data() + (position_ - windowStart_), count);
    position_ += count;
    return count;
  }
  auto* out = static_cast<std::uint8_t*>(destination);
  std::uint64_t copied = 0;
  count = std::min(count, bytesAvailable());
  while (copied < count) {
    const bool inWindow = position_ >= windowStart_ && position_ < windowStart_ + windowLength_;
    const std::uint64_t left = count - copied;
    if (!inWindow) {
      // Large reads go straight to the destination; small ones refill the window.
      if (left >= kWindowSize) {
        const ssize_t got = ::pread(descriptor_, out + copied, left, static_cast<off_t>(position_));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throwIoError("Cannot read", path_, errno);
        if (got == 0) break;
        copied += static_cast<std::uint64_t>(got);
        position_ += static_cast<std::uint64_t>(got);
        continue;
      }
      if (!fillWindow(position_)) break;
    }
    const std::uint64_t inside = windowStart_ + windowLength_ - position_;
    const std::uint64_t n = std::min(left, inside);
    std::memcpy(out + copied, window_.data() + (position_ - windowStart_), n);
    copied += n;
    position_ += n;
  }
  return copied;
}

}  // namespace DataIO
}  // namespace SDK
}  // namespace Quilm
