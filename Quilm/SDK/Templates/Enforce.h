#pragma once

#include <string>

#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/Platform/Platform.h"

namespace Quilm {
namespace SDK {
namespace Templates {

// Throws E with the text "expression: message" and the given cause. The
// wide form widens the expression first; the narrow form joins narrow texts.
template <typename E, typename Cause = int>
[[noreturn]] void enforcementFailed(const char* expression, const wchar_t* message, const char* file, int line,
                                    Cause cause = 0) {
  std::wstring text = Platform::stringToWstring(expression);
  text += L": ";
  text += message;
  E failure(text.c_str(), file, line);
  failure.setCause(static_cast<int>(cause));
  throw failure;
}

template <typename E, typename Cause = int>
[[noreturn]] void enforcementFailed(const char* expression, const char* message, const char* file, int line,
                                    Cause cause = 0) {
  std::string text = expression;
  text += ": ";
  text += message;
  E failure(text.c_str(), file, line);
  failure.setCause(static_cast<int>(cause));
  throw failure;
}

// Throws E with its text alone.
template <typename E, typename Text, typename Cause>
[[noreturn]] void failed(const Text* text, const char* file, int line, Cause cause) {
  E failure(text, file, line);
  failure.setCause(static_cast<int>(cause));
  throw failure;
}

}  // namespace Templates
}  // namespace SDK
}  // namespace Quilm

// The check idiom. A check's text is data: the expression text users read
// is a literal beside the condition, so the condition's code can change
// (a member renamed) without changing what is thrown. Each check stands on
// one line (the formatter leaves these macros' arguments as written), so
// the line it reports holds its text. The cause is a number of the
// throwing module's own (0: none given).

// A failed internal check: Exceptions::Assertion with the expression text.
#define QUILM_CHECK(file, cause, condition, expression)                                                        \
  do {                                                                                                         \
    if (!(condition))                                                                                          \
      ::Quilm::SDK::Templates::failed<::Quilm::SDK::Exceptions::Assertion>(expression, file, __LINE__, cause); \
  } while (false)

// A failed check with a message: E with "expression: message".
#define QUILM_ENFORCE(ExceptionType, file, cause, condition, expression, message)                            \
  do {                                                                                                       \
    if (!(condition))                                                                                        \
      ::Quilm::SDK::Templates::enforcementFailed<ExceptionType>(expression, message, file, __LINE__, cause); \
  } while (false)

// A check that no single expression describes to the user: the message
// alone is the text.
#define QUILM_FAIL_UNLESS(ExceptionType, file, cause, condition, message)                             \
  do {                                                                                                \
    if (!(condition)) ::Quilm::SDK::Templates::failed<ExceptionType>(message, file, __LINE__, cause); \
  } while (false)

// A failure that no condition describes (a box that is not supported).
#define QUILM_FAIL(ExceptionType, file, cause, message) \
  ::Quilm::SDK::Templates::failed<ExceptionType>(message, file, __LINE__, cause)
