#pragma once

#include <type_traits>

#include "Quilm/SDK/Exceptions/Exceptions.h"

// A host program includes this header, so it carries its own one check
// rather than the module's check macros. The text is a literal beside the
// condition.
#define QUILM_RATIONAL_ASSERT(condition, text)                                                                   \
  do {                                                                                                           \
    if (!(condition)) throw ::Quilm::SDK::Exceptions::Assertion(text, "Quilm/SDK/Templates/Rational", __LINE__); \
  } while (false)

namespace Quilm {
namespace SDK {
namespace Utils {

// Magnitude taken in two's complement: the most negative value keeps its
// bits, as the host's arithmetic does, and no signed overflow occurs.
template <typename T>
T magnitudeOf(T value) {
  using Unsigned = typename std::make_unsigned<T>::type;
  const Unsigned bits = static_cast<Unsigned>(value);
  return static_cast<T>(value < 0 ? static_cast<Unsigned>(0u - bits) : bits);
}

// Euclid's algorithm on the magnitudes of a and b.
template <typename T>
T greatestCommonDivider(T a, T b) {
  using Unsigned = typename std::make_unsigned<T>::type;
  Unsigned x = static_cast<Unsigned>(magnitudeOf(a));
  Unsigned y = static_cast<Unsigned>(magnitudeOf(b));
  while (y != 0) {
    const Unsigned r = x % y;
    x = y;
    y = r;
  }
  return static_cast<T>(x);
}

}  // namespace Utils

namespace Templates {

template <typename T>
struct Rational {
  T num = 0;
  T den = 1;

  // Brings the fraction into lowest terms with the sign on the numerator.
  void normalize() {
    const T zero = 0;
    QUILM_RATIONAL_ASSERT(den != zero, "den != zero");
    if (num == 0) {
      den = 1;
      return;
    }
    const T g = Utils::greatestCommonDivider(num, den);
    num = divide(num, g);
    den = divide(den, g);
    if (den < 0) {
      num = negate(num);
      den = negate(den);
    }
  }

 private:
  using Unsigned = typename std::make_unsigned<T>::type;
  // Division and negation that wrap for the most negative value instead of
  // overflowing (its quotient by -1 is itself), as two's complement gives.
  static T divide(T a, T b) { return b == -1 ? negate(a) : static_cast<T>(a / b); }
  static T negate(T a) { return static_cast<T>(Unsigned(0) - static_cast<Unsigned>(a)); }
};

template <typename T>
bool operator==(const Rational<T>& a, const Rational<T>& b) {
  return a.num == b.num && a.den == b.den;
}

}  // namespace Templates
}  // namespace SDK
}  // namespace Quilm

#undef QUILM_RATIONAL_ASSERT
