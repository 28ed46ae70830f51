#pragma once

#include <cstdint>

namespace Quilm {
namespace SDK {
namespace Types {

// A calendar date and time of day, as broken down by the caller.
struct Timestamp {
  Timestamp() = default;
  Timestamp(const std::uint16_t& year_, const std::uint8_t& month_, const std::uint8_t& day_, const std::uint8_t& hour_,
            const std::uint8_t& minute_, const std::uint8_t& second_, const std::uint8_t& subSecond_)
      : year(year_), month(month_), day(day_), hour(hour_), minute(minute_), second(second_), subSecond(subSecond_) {}

  std::uint16_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint8_t subSecond = 0;
};

inline bool operator==(const Timestamp& a, const Timestamp& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second && a.subSecond == b.subSecond;
}

}  // namespace Types
}  // namespace SDK
}  // namespace Quilm
