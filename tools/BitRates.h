#pragma once

// Bit rates as media tools count them: a track's bytes over its media's
// duration, and the file's size over the movie's duration, in bits per
// second.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "Report.h"

namespace quilm {
namespace tool {

inline std::optional<std::uint64_t> bitsPerSecond(std::uint64_t bytes, const std::optional<double>& seconds) {
  if (!seconds || !(*seconds > 0) || !std::isfinite(*seconds)) return std::nullopt;
  return static_cast<std::uint64_t>(std::llround(static_cast<double>(bytes) * 8.0 / *seconds));
}

inline std::optional<std::uint64_t> overallBitRate(const Report& report) {
  if (!report.fileSize) return std::nullopt;
  return bitsPerSecond(*report.fileSize, report.movie.durationSeconds);
}

// Only when every chunk was delivered: a range or selection counts a part.
inline std::optional<std::uint64_t> trackBitRate(const Report& report, std::uint32_t trackId) {
  if (report.bounds || report.frames) return std::nullopt;
  const auto totals = report.totals.find(trackId);
  const auto details = report.details.find(trackId);
  if (totals == report.totals.end() || details == report.details.end()) return std::nullopt;
  return bitsPerSecond(totals->second.bytes, details->second.durationSeconds);
}

// In kbit/s, or bit/s below 10 kbit/s, where kbit/s would round away the figure.
inline std::string bitRateText(std::uint64_t bitsPerSecond) {
  if (bitsPerSecond < 10000) return std::to_string(bitsPerSecond) + " bit/s";
  return std::to_string((bitsPerSecond + 500) / 1000) + " kbit/s";
}

}  // namespace tool
}  // namespace quilm
