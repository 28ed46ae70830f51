#pragma once

// Output of the tool: text appended to a buffer that is written out in
// large pieces, so that a block line costs no system call and nothing grows
// with the number of blocks. Integers are formatted by hand: a long movie
// prints millions of them.

#include <cstdint>
#include <cstdio>
#include <string>

namespace quilm {
namespace tool {

class Output {
 public:
  explicit Output(std::FILE* file) : file_(file) { buffer_.reserve(CAPACITY + 4096); }
  ~Output() { flush(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  Output& operator<<(const std::string& text) {
    buffer_ += text;
    spill();
    return *this;
  }
  Output& operator<<(const char* text) {
    buffer_ += text;
    spill();
    return *this;
  }
  Output& operator<<(char c) {
    buffer_ += c;
    return *this;
  }
  Output& number(std::uint64_t value) {
    char digits[20];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) buffer_ += digits[--n];
    return *this;
  }
  Output& number(std::int64_t value) {
    if (value < 0) {
      buffer_ += '-';
      return number(std::uint64_t(0) - static_cast<std::uint64_t>(value));
    }
    return number(static_cast<std::uint64_t>(value));
  }
  // Right-aligned in a field of `width` characters.
  Output& padded(std::uint64_t value, std::size_t width) {
    char digits[20];
    std::size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    if (n < width) buffer_.append(width - n, ' ');
    while (n > 0) buffer_ += digits[--n];
    return *this;
  }
  // False when writing failed (now or before).
  bool flush() {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) failed_ = true;
    buffer_.clear();
    if (std::fflush(file_) != 0) failed_ = true;
    return !failed_;
  }
  bool failed() const { return failed_; }
  // Called after each line: writes out once the buffer is full.
  void endLine() { spill(); }

 private:
  static constexpr std::size_t CAPACITY = 1 << 16;
  void spill() {
    if (buffer_.size() < CAPACITY) return;
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) failed_ = true;
    buffer_.clear();
  }

  std::FILE* file_;
  std::string buffer_;
  bool failed_ = false;
};

}  // namespace tool
}  // namespace quilm
