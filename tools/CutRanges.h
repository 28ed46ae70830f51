#pragma once

// The RANGES of --cut: segments FIRST..LAST, joined in the order given.

#include <cstdint>
#include <string>
#include <vector>

namespace quilm {
namespace tool {

// One end of a segment: a frame number as --frames counts frames, or a
// time in seconds, held exactly as numerator / denominator.
struct CutBound {
  bool seconds = false;
  std::uint64_t frame = 0;
  std::uint64_t numerator = 0;
  std::uint64_t denominator = 1;
};

// Frames first .. last, both included; in seconds, the frames that start
// at or after first and before last.
struct CutRange {
  std::string text;  // as given, for messages and the report
  CutBound first;
  CutBound last;
};

// Segments separated by commas. Throws UsageError for an empty list or
// segment, a segment that is not FIRST..LAST of frames or of seconds
// (12.5s..20s), and one that ends before it starts.
std::vector<CutRange> parseCutRanges(const std::string& text);

}  // namespace tool
}  // namespace quilm
