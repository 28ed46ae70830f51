#pragma once

#include <string>

#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/Platform/Platform.h"

namespace Quilm {
namespace SDK {
namespace Templates {

// Throws E with the text "expression: message". The wide form widens the
// expression first; the narrow form joins narrow texts.
template <typename E>
[[noreturn]] void enforcementFailed(const char* expression, const wchar_t* message, const char* file, int line) {
  std::wstring text = Platform::stringToWstring(expression);
  text += L": ";
  text += message;
  throw E(text.c_str(), file, line);
}

template <typename E>
[[noreturn]] void enforcementFailed(const char* expression, const char* message, const char* file, int line) {
  std::string text = expression;
  text += ": ";
  text += message;
  throw E(text.c_str(), file, line);
}

}  // namespace Templates
}  // namespace SDK
}  // namespace Quilm

// The check idiom. The exception text is the expression exactly as written
// in the call, so the formatter is told to leave these macros' arguments as
// they are: the spacing inside the expression is part of the text.
#define QUILM_ASSERT(file, expression)                                                         \
  do {                                                                                         \
    if (!(expression)) throw ::Quilm::SDK::Exceptions::Assertion(#expression, file, __LINE__); \
  } while (false)

#define QUILM_ENFORCE(ExceptionType, file, expression, message)                                        \
  do {                                                                                                 \
    if (!(expression))                                                                                 \
      ::Quilm::SDK::Templates::enforcementFailed<ExceptionType>(#expression, message, file, __LINE__); \
  } while (false)

// A check that no single expression describes to the user: the message alone
// is the text. The throw stands on the check's own line, so the line it
// reports is the check's.
#define QUILM_FAIL_UNLESS(ExceptionType, file, condition, message)  \
  do {                                                              \
    if (!(condition)) throw ExceptionType(message, file, __LINE__); \
  } while (false)
