#pragma once

// Output of the tool: text appended to a buffer in memory. Written to a
// stream, the buffer is written out in large pieces, so that a block line
// costs no system call and nothing grows with the number of blocks; held
// as a report (files read at once), it keeps the whole report until its
// turn comes. Block lines are written in place (see BlockLines.h): a long
// movie prints millions of them.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace quilm {
namespace tool {

// Bytes held in memory. Clearing keeps the storage, so that a buffer used
// again for the next file allocates nothing once it has grown to fit.
class ReportBuffer {
 public:
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  void clear() { size_ = 0; }

  // Room for `length` more bytes at the end, written in place from the
  // pointer returned; `wrote` then says where the writing stopped.
  char* room(std::size_t length) {
    if (length > capacity_ - size_) grow(size_ + length);
    return data_.get() + size_;
  }
  void wrote(const char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }
  void append(const char* text, std::size_t length) {
    std::memcpy(room(length), text, length);
    size_ += length;
  }

 private:
  void grow(std::size_t needed) {
    std::size_t capacity = capacity_ == 0 ? std::size_t{1} << 16 : capacity_;
    while (capacity < needed) capacity *= 2;
    std::unique_ptr<char[]> data(new char[capacity]);
    if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class Output {
 public:
  // Written to `file` through `staging`, in pieces of up to CAPACITY bytes.
  Output(std::FILE* file, ReportBuffer& staging) : file_(file), buffer_(staging) { buffer_.clear(); }
  // Held whole in `report`, which nothing writes out here.
  explicit Output(ReportBuffer& report) : buffer_(report) { buffer_.clear(); }
  ~Output() { flush(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  Output& append(const char* text, std::size_t length) {
    if (file_ != nullptr && buffer_.size() + length > CAPACITY) {
      writeOut();
      if (length > CAPACITY) {
        write(text, length);
        return *this;
      }
    }
    buffer_.append(text, length);
    return *this;
  }
  Output& operator<<(const std::string& text) { return append(text.data(), text.size()); }
  Output& operator<<(const char* text) { return append(text, std::strlen(text)); }
  Output& operator<<(char c) { return append(&c, 1); }
  // Room for up to `length` bytes (at most CAPACITY) written in place from
  // the pointer returned; `wrote` then says where the writing stopped.
  char* room(std::size_t length) {
    if (file_ != nullptr && buffer_.size() + length > CAPACITY) writeOut();
    return buffer_.room(length);
  }
  void wrote(const char* end) { buffer_.wrote(end); }
  // False when writing failed (now or before); held in memory, it cannot.
  bool flush() {
    if (file_ == nullptr) return true;
    writeOut();
    if (std::fflush(file_) != 0) fail();
    return error_ == 0;
  }
  // The system's reason for the first failed write (errno), or 0.
  int error() const { return error_; }

  static constexpr std::size_t CAPACITY = 1 << 16;

 private:
  void write(const char* text, std::size_t length) {
    if (std::fwrite(text, 1, length, file_) != length) fail();
  }
  void fail() {
    if (error_ == 0) error_ = errno != 0 ? errno : EIO;
  }
  void writeOut() {
    if (buffer_.size() != 0) write(buffer_.data(), buffer_.size());
    buffer_.clear();
  }

  std::FILE* file_ = nullptr;
  ReportBuffer& buffer_;
  int error_ = 0;
};

}  // namespace tool
}  // namespace quilm
