#pragma once

// Decimal digits of unsigned integers, written from the last digit back,
// two at a time, with no locale and no call: a long movie's block list
// carries millions of numbers.

#include <array>
#include <cstdint>
#include <cstring>

namespace quilm {
namespace tool {

namespace digits {

// 10^0 .. 10^19: every power of ten a 64-bit value reaches.
constexpr std::array<std::uint64_t, 20> powersOfTen() {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t power = 1;
  for (std::uint64_t& entry : powers) {
    entry = power;
    power *= 10;  // wraps past 10^19, after the last entry
  }
  return powers;
}

inline constexpr std::array<std::uint64_t, 20> POWERS_OF_TEN = powersOfTen();

inline constexpr char PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline void pair(char* at, std::uint32_t value) { std::memcpy(at, PAIRS + std::size_t{2} * value, 2); }

// Eight digits, leading zeros kept, at `at`: four pairs that do not wait
// on one another.
inline void eight(char* at, std::uint32_t value) {
  const std::uint32_t high = value / 10000;
  const std::uint32_t low = value % 10000;
  pair(at, high / 100);
  pair(at + 2, high % 100);
  pair(at + 4, low / 100);
  pair(at + 6, low % 100);
}

// The digits of a 32-bit value, ending before `end`.
inline char* small(char* end, std::uint32_t value) {
  while (value >= 100) {
    end -= 2;
    pair(end, value % 100);
    value /= 100;
  }
  if (value >= 10) {
    end -= 2;
    pair(end, value);
  } else {
    *--end = static_cast<char>('0' + value);
  }
  return end;
}

}  // namespace digits

// How many decimal digits `value` has (1 for 0).
inline unsigned decimalDigits(std::uint64_t value) {
  const std::uint64_t nonZero = value | 1;
  const auto bits = static_cast<unsigned>(64 - __builtin_clzll(nonZero));
  // The bits times just under log10(2) (1233 / 4096): the value has
  // `guess` digits or one more.
  const unsigned guess = (bits * 1233) >> 12;
  return guess + (nonZero >= digits::POWERS_OF_TEN[guess] ? 1 : 0);
}

// Writes the digits of `value` so that the last one lies just before
// `end`, and returns where the first one lies. Eight digits at a time from
// the end: an offset in a long movie has ten or more.
inline char* digitsBefore(char* end, std::uint64_t value) {
  constexpr std::uint64_t EIGHT_DIGITS = 100000000;
  while (value >= EIGHT_DIGITS) {
    end -= 8;
    digits::eight(end, static_cast<std::uint32_t>(value % EIGHT_DIGITS));
    value /= EIGHT_DIGITS;
  }
  return digits::small(end, static_cast<std::uint32_t>(value));
}

// Writes `value` at `at` and returns where it ends.
inline char* decimal(char* at, std::uint64_t value) {
  char* const end = at + decimalDigits(value);
  digitsBefore(end, value);
  return end;
}

}  // namespace tool
}  // namespace quilm
