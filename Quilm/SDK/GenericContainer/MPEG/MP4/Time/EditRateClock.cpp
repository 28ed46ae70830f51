#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/EditRateClock.h"

#include <algorithm>

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// Beyond the limit: the best of the last continued-fraction convergent
// within the limit and the semiconvergent beyond it.
std::pair<std::uint64_t, std::uint64_t> closestFraction(std::uint64_t num, std::uint64_t den, std::uint64_t limit) {
  std::uint64_t a = num;
  std::uint64_t b = den;
  while (b != 0) {
    const std::uint64_t r = a % b;
    a = b;
    b = r;
  }
  if (a != 0) num /= a, den /= a;
  if (num <= limit && den <= limit) return {num, den};
  std::uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;  // convergents p/q, the latest in p1/q1
  std::uint64_t n = num, d = den;
  while (d != 0) {
    const std::uint64_t term = n / d;
    const unsigned __int128 p2 = p0 + static_cast<unsigned __int128>(term) * p1;
    const unsigned __int128 q2 = q0 + static_cast<unsigned __int128>(term) * q1;
    if (p2 > limit || q2 > limit) break;
    p0 = p1, q0 = q1, p1 = static_cast<std::uint64_t>(p2), q1 = static_cast<std::uint64_t>(q2);
    const std::uint64_t rest = n - term * d;
    n = d, d = rest;
  }
  // The semiconvergent with the largest step that stays within the limit.
  const std::uint64_t stepP = p1 == 0 ? std::numeric_limits<std::uint64_t>::max() : (limit - p0) / p1;
  const std::uint64_t stepQ = q1 == 0 ? std::numeric_limits<std::uint64_t>::max() : (limit - q0) / q1;
  const std::uint64_t step = std::min(stepP, stepQ);
  const std::uint64_t sp = p0 + step * p1, sq = q0 + step * q1;
  // |p/q - num/den| compared exactly: |p*den - q*num| / q.
  const auto distance = [&](std::uint64_t p, std::uint64_t q) {
    const unsigned __int128 left = static_cast<unsigned __int128>(p) * den;
    const unsigned __int128 right = static_cast<unsigned __int128>(q) * num;
    return std::make_pair(left > right ? left - right : right - left, q);
  };
  const auto [errorS, qS] = distance(sp, sq);
  const auto [errorC, qC] = distance(p1, q1);
  const bool semiconvergentCloser =
      sq != 0 && q1 != 0 && static_cast<unsigned __int128>(errorS) * qC < static_cast<unsigned __int128>(errorC) * qS;
  if (q1 == 0 || semiconvergentCloser) return {sp, sq};
  return {p1, q1};
}

Templates::Rational<int> EditRateClock::editRate() const {
  Templates::Rational<int> rate;
  if (sampleDelta_ == 0) {
    rate.num = 0;
    rate.den = 1;
  } else {
    // Time scales and deltas are unsigned 32-bit: reduced as such, a rate
    // is never negative, and one whose terms do not fit int is given as the
    // closest fraction that does.
    const std::uint32_t timeScale = sampleDeltaTimeScale_.value_or(timeScale_);
    const auto fraction = closestFraction(timeScale, sampleDelta_, std::numeric_limits<int>::max());
    rate.num = static_cast<int>(fraction.first);
    rate.den = static_cast<int>(fraction.second);
  }
  rate.normalize();
  return rate;
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
