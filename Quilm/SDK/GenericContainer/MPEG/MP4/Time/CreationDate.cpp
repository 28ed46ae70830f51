/*
 * Converts seconds since 1904 to the machine's local calendar time and to its UTC offset at that
 * moment. Both public functions go through localTimeAt, which shifts to the Unix epoch and fails
 * on values that the conversion cannot hold.
 */
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/CreationDate.h"

#include <time.h>

#include <limits>

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

namespace {

// Seconds between the movie epoch (1904-01-01) and the Unix epoch.
constexpr std::int64_t MOVIE_TO_UNIX_EPOCH = 2082844800;

std::optional<struct tm> localTimeAt(std::uint64_t movieSeconds) {
  // Keeps the cast below in range; the subtraction then cannot overflow, as its lowest result is
  // -2082844800, for 0.
  if (movieSeconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  const std::int64_t unixSeconds = static_cast<std::int64_t>(movieSeconds) - MOVIE_TO_UNIX_EPOCH;
  const auto asTime = static_cast<time_t>(unixSeconds);
  // A time_t narrower than 64 bits would change the value, which the round trip shows.
  if (static_cast<std::int64_t>(asTime) != unixSeconds) return std::nullopt;
  struct tm broken {};
  if (localtime_r(&asTime, &broken) == nullptr) return std::nullopt;
  return broken;
}

}  // namespace

Types::Timestamp localTimestampAt(std::uint64_t movieSeconds) {
  const std::optional<struct tm> broken = localTimeAt(movieSeconds);
  if (!broken) return Types::Timestamp();
  // Widened before adding 1900, so that a tm_year near the top of int cannot overflow.
  const long long year = static_cast<long long>(broken->tm_year) + 1900;
  if (year < 0 || year > std::numeric_limits<std::uint16_t>::max()) return Types::Timestamp();
  return Types::Timestamp(static_cast<std::uint16_t>(year), static_cast<std::uint8_t>(broken->tm_mon + 1),
                          static_cast<std::uint8_t>(broken->tm_mday), static_cast<std::uint8_t>(broken->tm_hour),
                          static_cast<std::uint8_t>(broken->tm_min), static_cast<std::uint8_t>(broken->tm_sec), 0);
}

std::optional<std::int32_t> utcOffsetAt(std::uint64_t movieSeconds) {
  const std::optional<struct tm> broken = localTimeAt(movieSeconds);
  if (!broken) return std::nullopt;
  return static_cast<std::int32_t>(broken->tm_gmtoff);
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
