#pragma once

// Internal to the reader module: exact arithmetic on times of different
// time scales, in 128-bit integers that saturate instead of overflowing, so
// that a file's absurd numbers give an answer and never undefined behaviour.

#include <cstdint>
#include <limits>

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

using Exact = __int128;

constexpr Exact EXACT_MAX = Exact((unsigned __int128)(-1) >> 1);
constexpr Exact EXACT_MIN = -EXACT_MAX - 1;

inline bool fitsSixtyFourBits(Exact v) {
  return v >= Exact(std::numeric_limits<std::int64_t>::min()) && v <= Exact(std::numeric_limits<std::int64_t>::max());
}

inline Exact mulExact(Exact a, Exact b) {
  // Two 64-bit factors never overflow 128 bits: the common case needs no check.
  if (fitsSixtyFourBits(a) && fitsSixtyFourBits(b)) return a * b;
  Exact r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? EXACT_MIN : EXACT_MAX;
  return r;
}

inline Exact addExact(Exact a, Exact b) {
  Exact r = 0;
  if (__builtin_add_overflow(a, b, &r)) return a < 0 ? EXACT_MIN : EXACT_MAX;
  return r;
}

inline Exact subExact(Exact a, Exact b) {
  Exact r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return a < 0 ? EXACT_MIN : EXACT_MAX;
  return r;
}

// n / q rounded down and up, for q > 0.
inline Exact floorDiv(Exact n, Exact q) {
  const Exact d = n / q;
  return (n % q != 0 && n < 0) ? d - 1 : d;
}
inline Exact ceilDiv(Exact n, Exact q) {
  const Exact d = n / q;
  return (n % q != 0 && n > 0) ? d + 1 : d;
}

// A value clamped into the range of T.
template <typename T>
T clampTo(Exact value) {
  if (value > Exact(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  if (value < Exact(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  return static_cast<T>(value);
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
