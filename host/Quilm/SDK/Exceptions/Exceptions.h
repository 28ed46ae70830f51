#pragma once

#include <exception>
#include <string>

#include "Quilm/SDK/Platform/Export.h"

namespace Quilm {
namespace SDK {
namespace Exceptions {

// Root of every failure the host and its modules report. The text is copied
// at construction; message() gives it wide, what() as UTF-8.
class QUILM_SDK_API BaseException : public std::exception {
 public:
  BaseException(const char* text, const char* file, int line);
  BaseException(const wchar_t* text, const char* file, int line);
  BaseException(const BaseException&) = default;
  BaseException& operator=(const BaseException&) = default;
  ~BaseException() override;

  virtual const wchar_t* message() const noexcept;
  const char* what() const noexcept override;
  virtual int errorCode() const noexcept;

  // Source path of the failed check, without its extension, and its line.
  const char* file() const noexcept;
  int line() const noexcept;
  // Whether the exception was built from wide text.
  bool wideText() const noexcept;
  // Why it was thrown, as a number of the throwing module's own (0: not
  // given), so that callers need not read the text to act on a failure.
  int cause() const noexcept;
  void setCause(int cause) noexcept;

 private:
  std::wstring message_;
  std::string what_;
  std::string file_;
  int line_;
  bool wide_;
  int cause_ = 0;
};

// A failed internal check without a message: the text is the expression.
class QUILM_SDK_API Assertion : public BaseException {
 public:
  using BaseException::BaseException;
  ~Assertion() override;
  int errorCode() const noexcept override;
};

// A file whose structure is malformed or not what a reader expects.
class QUILM_SDK_API InvalidFormat : public BaseException {
 public:
  using BaseException::BaseException;
  ~InvalidFormat() override;
  int errorCode() const noexcept override;
};

// Fewer bytes available than an item needs.
class QUILM_SDK_API NotEnoughData : public BaseException {
 public:
  using BaseException::BaseException;
  ~NotEnoughData() override;
  int errorCode() const noexcept override;
};

// A feature of the file that a reader does not support.
class QUILM_SDK_API NotImplemented : public BaseException {
 public:
  using BaseException::BaseException;
  ~NotImplemented() override;
  int errorCode() const noexcept override;
};

// A data source that cannot be opened or read (a host-side failure).
class QUILM_SDK_API IOError : public BaseException {
 public:
  using BaseException::BaseException;
  ~IOError() override;
  int errorCode() const noexcept override;
};

}  // namespace Exceptions
}  // namespace SDK
}  // namespace Quilm
