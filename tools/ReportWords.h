#pragma once

// Words of a report that the text and the JSON say alike.

#include <cstdint>
#include <string>

#include "Report.h"
#include "Text.h"

namespace quilm {
namespace tool {

inline std::string dateText(const Quilm::SDK::Types::Timestamp& t, char separator) {
  return format("%04u-%02u-%02u%c%02u:%02u:%02u", t.year, t.month, t.day, separator, t.hour, t.minute, t.second);
}

// "+HH:MM", or "-HH:MM" west of UTC.
inline std::string utcOffsetText(std::int32_t secondsEast) {
  const std::int64_t magnitude = secondsEast < 0 ? -std::int64_t{secondsEast} : secondsEast;
  return format("%c%02" PRId64 ":%02" PRId64, secondsEast < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
}

inline std::string selectionText(MP4Reader::SelectionResult result) {
  switch (result) {
    case MP4Reader::SelectionResult::Selected:
      return "selected";
    case MP4Reader::SelectionResult::NoVideo:
      return "no video frames";
    case MP4Reader::SelectionResult::FirstFrameOutOfRange:
      return "the first frame is past the end";
    case MP4Reader::SelectionResult::EmptyRange:
      return "an empty range";
  }
  return "unknown";
}

}  // namespace tool
}  // namespace quilm
