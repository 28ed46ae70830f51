/*
 * Builds both forms of a failure's text at construction, so the noexcept accessors only hand out
 * stored data; derived classes inherit the constructors and differ in the number errorCode()
 * returns.
 */
#include "Quilm/SDK/Exceptions/Exceptions.h"

#include "Quilm/SDK/Platform/Platform.h"

namespace Quilm {
namespace SDK {
namespace Exceptions {

// Null text leaves both strings empty; otherwise what() keeps the given bytes and message() their
// decoded form.
BaseException::BaseException(const char* text, const char* file, int line)
    : message_(Platform::stringToWstring(text)),
      what_(text == nullptr ? "" : text),
      file_(file == nullptr ? "" : file),
      line_(line),
      wide_(false) {}

// Converts message_, not text, so null is already handled; this relies on message_ being declared
// before what_.
BaseException::BaseException(const wchar_t* text, const char* file, int line)
    : message_(text == nullptr ? L"" : text),
      what_(Platform::wstringToUtf8(message_)),
      file_(file == nullptr ? "" : file),
      line_(line),
      wide_(true) {}

BaseException::~BaseException() = default;

// The pointer stays valid until the exception is destroyed or assigned to.
const wchar_t* BaseException::message() const noexcept { return message_.c_str(); }
const char* BaseException::what() const noexcept { return what_.c_str(); }
int BaseException::errorCode() const noexcept { return 0; }
const char* BaseException::file() const noexcept { return file_.c_str(); }
int BaseException::line() const noexcept { return line_; }
bool BaseException::wideText() const noexcept { return wide_; }
int BaseException::cause() const noexcept { return cause_; }
void BaseException::setCause(int cause) noexcept { cause_ = cause; }

// Defined out of line, which anchors the class's vtable in this library.
Assertion::~Assertion() = default;
int Assertion::errorCode() const noexcept { return 1; }

InvalidFormat::~InvalidFormat() = default;
int InvalidFormat::errorCode() const noexcept { return 8; }

NotEnoughData::~NotEnoughData() = default;
int NotEnoughData::errorCode() const noexcept { return 30; }

NotImplemented::~NotImplemented() = default;
int NotImplemented::errorCode() const noexcept { return 37; }

IOError::~IOError() = default;
int IOError::errorCode() const noexcept { return 5; }

}  // namespace Exceptions
}  // namespace SDK
}  // namespace Quilm
