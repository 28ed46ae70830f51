#pragma once

// Output of the tool: text appended to a fixed buffer that is written out
// in large pieces, so that a block line costs no system call and nothing
// grows with the number of blocks. Integers are formatted by hand: a long
// movie prints millions of them.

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
  // A text known when compiling: copied without a call.
  template <std::size_t N>
  Output& literal(const char (&text)[N]) {
    room(N - 1);
    std::memcpy(data_.get() + used_, text, N - 1);
    used_ += N - 1;
    return *this;
  }
  // Written in place, last digit first.
  Output& number(std::uint64_t value) {
    room(20);
    std::size_t digits = 1;
    for (std::uint64_t rest = value; rest >= 10; rest /= 10) ++digits;
    char* at = data_.get() + used_ + digits;
    used_ += digits;
    do {
      *--at = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    return *this;
  }
  // Right-aligned in a field of `width` characters (up to 32).
  Output& padded(std::uint64_t value, std::size_t width) {
    char field[32];
    char* end = field + sizeof field;
    char* at = end;
    do {
      *--at = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (static_cast<std::size_t>(end - at) < width && at > field) *--at = ' ';
    return append(at, static_cast<std::size_t>(end - at));
  }
  // A column of a table: one space, then the value right-aligned in the
  // rest of `width`, so that no value runs into the one before it.
  Output& column(std::uint64_t value, std::size_t width) {
    append(" ", 1);
    return padded(value, width - 1);
  }
  // False when writing failed (now or before).
  bool flush() {
    writeOut();
    if (std::fflush(file_) != 0) fail();
    return error_ == 0;
  }
  // The system's reason for the first failed write (errno), or 0.
  int error() const { return error_; }

 private:
  static constexpr std::size_t CAPACITY = 1 << 16;
  void room(std::size_t length) {
    if (used_ + length > CAPACITY) writeOut();
  }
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
