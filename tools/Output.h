#pragma once

// Output of the tool: text appended to a fixed buffer that is written out
// in large pieces, so that a block line costs no system call and nothing
// grows with the number of blocks. Block lines are written in place (see
// BlockLines.h): a long movie prints millions of them.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace quilm {
namespace tool {

class Output {
 public:
  explicit Output(std::FILE* file) : file_(file), data_(new char[CAPACITY]) {}
  ~Output() { flush(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  Output& append(const char* text, std::size_t length) {
    if (used_ + length > CAPACITY) {
      writeOut();
      if (length > CAPACITY) {
        write(text, length);
        return *this;
      }
    }
    std::memcpy(data_.get() + used_, text, length);
    used_ += length;
    return *this;
  }
  Output& operator<<(const std::string& text) { return append(text.data(), text.size()); }
  Output& operator<<(const char* text) { return append(text, std::strlen(text)); }
  Output& operator<<(char c) { return append(&c, 1); }
  // Room for up to `length` bytes (at most CAPACITY) written in place from
  // the pointer returned; `wrote` then says where the writing stopped.
  char* room(std::size_t length) {
    if (used_ + length > CAPACITY) writeOut();
    return data_.get() + used_;
  }
  void wrote(const char* end) { used_ = static_cast<std::size_t>(end - data_.get()); }
  // False when writing failed (now or before).
  bool flush() {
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
    if (used_ != 0) write(data_.get(), used_);
    used_ = 0;
  }

  std::FILE* file_;
  std::unique_ptr<char[]> data_;
  std::size_t used_ = 0;
  int error_ = 0;
};

}  // namespace tool
}  // namespace quilm
