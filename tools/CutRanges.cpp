/*
 * Turns the text of --cut into ranges, in the order given, without looking at a movie. The text is
 * split at commas and each segment at its first "..", then each end is tried as a frame number, as
 * seconds and as a timecode. Both ends must be of one kind and in order, or a UsageError quotes
 * the segment. Bounds are kept as written, as exact fractions or timecode fields, so whether the
 * file has such frames is left to the code that uses them.
 */
#include "CutRanges.h"

#include <algorithm>
#include <cstddef>

#include "Options.h"

namespace quilm {
namespace tool {

namespace {

constexpr std::uint64_t LARGEST_FRAME = UINT64_MAX;
// Seconds keep at most 9 decimals and 9 integer digits: their products
// with any time scale stay inside 128 bits.
constexpr std::size_t SECOND_DIGITS = 9;

bool isDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// "12", "12.5" or ".5" followed by "s".
bool parseSeconds(const std::string& text, CutBound& bound) {
  if (text.size() < 2 || text.back() != 's') return false;
  const std::string number = text.substr(0, text.size() - 1);
  const std::size_t point = number.find('.');
  const std::string whole = number.substr(0, point);
  const std::string fraction = point == std::string::npos ? std::string() : number.substr(point + 1);
  if (whole.empty() && fraction.empty()) return false;
  // "5s" and ".5s" pass, but "5.s" does not: a point must be followed by digits.
  if ((!whole.empty() && !isDigits(whole)) || (point != std::string::npos && !isDigits(fraction))) return false;
  if (whole.size() > SECOND_DIGITS || fraction.size() > SECOND_DIGITS) return false;
  bound.seconds = true;
  bound.numerator = 0;
  bound.denominator = 1;
  // "12.5" becomes 125 over 10. At most 18 digits are joined, so the numerator fits 64 bits.
  for (const char c : whole + fraction) bound.numerator = bound.numerator * 10 + static_cast<std::uint64_t>(c - '0');
  for (std::size_t i = 0; i < fraction.size(); ++i) bound.denominator *= 10;
  return true;
}

bool parseFrame(const std::string& text, CutBound& bound) {
  if (!isDigits(text) || text.size() > 20) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value cannot wrap: 18446744073709551615 is accepted, and the
    // same number ending in 6 is refused.
    if (value > (LARGEST_FRAME - digit) / 10) return false;
    value = value * 10 + digit;
  }
  bound.seconds = false;
  bound.frame = value;
  return true;
}

// Two digits of a timecode field below `limit`.
bool parseField(const std::string& text, std::uint32_t limit, std::uint32_t& value) {
  if (text.size() != 2 || !isDigits(text)) return false;
  value = static_cast<std::uint32_t>((text[0] - '0') * 10 + (text[1] - '0'));
  return value < limit;
}

// HH:MM:SS:FF, or HH:MM:SS;FF in drop-frame counting.
bool parseTimecode(const std::string& text, CutBound& bound) {
  const std::size_t last = text.find_last_of(":;");
  if (last == std::string::npos || last < 2 || text.size() - last != 3) return false;
  // Only ':' is looked for from here on, so ';' is accepted before the frames alone.
  const std::size_t second = text.rfind(':', last - 1);
  if (second == std::string::npos || second < 1) return false;
  const std::size_t minute = text.rfind(':', second - 1);
  if (minute == std::string::npos) return false;
  const std::string hours = text.substr(0, minute);
  CutTimecode code;
  if (!isDigits(hours) || hours.size() > 2 ||
      !parseField(text.substr(minute + 1, second - minute - 1), 60, code.minutes) ||
      !parseField(text.substr(second + 1, last - second - 1), 60, code.seconds) ||
      !parseField(text.substr(last + 1), 100, code.frames)) {
    return false;
  }
  code.hours = static_cast<std::uint32_t>(std::stoul(hours));
  code.dropFrame = text[last] == ';';
  bound.timecode = true;
  bound.code = code;
  return true;
}

bool parseBound(const std::string& text, CutBound& bound) {
  // The order does not matter for the result, as no text fits two forms. A parser that fails
  // leaves bound untouched for the next one.
  return parseFrame(text, bound) || parseSeconds(text, bound) || parseTimecode(text, bound);
}

std::uint64_t timecodeOrder(const CutTimecode& code) {
  // A sort key, not a frame count: frames stay below 100, so they never outweigh a second.
  // 01:00:10:00 gives 361000 and 01:00:20:00 gives 362000.
  return ((std::uint64_t(code.hours) * 60 + code.minutes) * 60 + code.seconds) * 100 + code.frames;
}

// a < b for bounds of one kind.
bool before(const CutBound& a, const CutBound& b) {
  if (a.timecode) return timecodeOrder(a.code) < timecodeOrder(b.code);
  if (!a.seconds) return a.frame < b.frame;
  // Cross-multiplied to avoid rounding: 12.5s before 20s is 125 * 1 < 20 * 10. The products can
  // pass 64 bits.
  return static_cast<unsigned __int128>(a.numerator) * b.denominator <
         static_cast<unsigned __int128>(b.numerator) * a.denominator;
}

CutRange parseSegment(const std::string& text) {
  const std::size_t dots = text.find("..");
  CutRange range;
  range.text = text;
  if (dots == std::string::npos || !parseBound(text.substr(0, dots), range.first) ||
      !parseBound(text.substr(dots + 2), range.last) || range.first.seconds != range.last.seconds ||
      range.first.timecode != range.last.timecode ||
      (range.first.timecode && range.first.code.dropFrame != range.last.code.dropFrame)) {
    throw UsageError{"--cut: '" + text +
                     "' is not a range FIRST..LAST of frames (100..249), seconds (12.5s..20s) or timecodes "
                     "(01:00:10:00..01:00:20:00)"};
  }
  // Equal ends pass here, since 100..100 is one frame.
  if (before(range.last, range.first)) throw UsageError{"--cut: the range '" + text + "' ends before it starts"};
  // Seconds end before LAST: an equal pair spans nothing.
  if (range.first.seconds && !before(range.first, range.last)) {
    throw UsageError{"--cut: the range '" + text + "' is empty"};
  }
  return range;
}

}  // namespace

std::vector<CutRange> parseCutRanges(const std::string& text) {
  if (text.empty()) throw UsageError{"--cut needs RANGES"};
  std::vector<CutRange> ranges;
  // The bound is <= so that a trailing comma yields an empty last segment, which parseSegment
  // refuses. Without a further comma, at becomes size + 1 and the loop ends.
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    ranges.push_back(parseSegment(text.substr(at, comma - at)));
    at = comma + 1;
  }
  return ranges;
}

}  // namespace tool
}  // namespace quilm
