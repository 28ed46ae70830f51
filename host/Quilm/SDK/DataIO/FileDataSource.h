#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Quilm/SDK/DataIO/DataSource.h"

namespace Quilm {
namespace SDK {
namespace DataIO {

// A data source over a file, with 64-bit offsets. Reads go through a window
// of the file kept in memory, so the many small reads of a box walk cost a
// copy rather than a system call; a read always returns exactly the file's
// bytes at the position asked. Opening a missing or unreadable file throws
// Exceptions::IOError.
class QUILM_SDK_API FileDataSource : public RandomAccessDataSource {
 public:
  explicit FileDataSource(const std::string& path);
  // Reads through a descriptor already open for reading, which stays the
  // caller's: it is not closed here. A caller that has checked the file on
  // its descriptor reads that very file, whatever is renamed over its name.
  // `path` names it in messages. A descriptor of anything but a regular file
  // or a block device throws Exceptions::IOError.
  FileDataSource(int descriptor, const std::string& path);
  ~FileDataSource() override;
  FileDataSource(const FileDataSource&) = delete;
  FileDataSource& operator=(const FileDataSource&) = delete;

  std::uint64_t absoluteOffset() const override;
  bool endOfStream() const override;
  std::uint64_t read(void* destination, std::uint64_t count) override;
  void skip(std::uint64_t count) override;
  std::uint64_t bytesAvailable() const override;
  void seek(std::uint64_t absoluteOffset) override;

  std::uint64_t size() const;

 private:
  bool fillWindow(std::uint64_t at);
  void readSize();

  int descriptor_ = -1;
  bool ownsDescriptor_ = true;
  std::string path_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
  std::vector<std::uint8_t> window_;
  std::uint64_t windowStart_ = 0;
  std::uint64_t windowLength_ = 0;
  std::uint64_t nextWindowSize_ = 0;  // grows while the window is refilled in order
};

}  // namespace DataIO
}  // namespace SDK
}  // namespace Quilm
