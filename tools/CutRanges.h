#pragma once

// The RANGES of --cut: segments FIRST..LAST, joined in the order given.

#include <cstdint>
#include <string>
#include <vector>

namespace quilm {
namespace tool {

// A timecode as written: HH:MM:SS:FF, or with ';' before FF for
// drop-frame counting.
struct CutTimecode {
  std::uint32_t hours = 0;
  std::uint32_t minutes = 0;
  std::uint32_t seconds = 0;
  std::uint32_t frames = 0;
  bool dropFrame = false;
};

// One end of a segment: a frame number as --frames counts frames, a time
// in seconds, held exactly as numerator / denominator, or a timecode of
// the file's timecode track.
struct CutBound {
  bool seconds = false;
  bool timecode = false;
  std::uint64_t frame = 0;
  std::uint64_t numerator = 0;
  std::uint64_t denominator = 1;
  CutTimecode code;
};

// Frames first .. last, both included (and so are the frames of two
// timecodes); in seconds, the frames that start at or after first and
// before last.
struct CutRange {
  std::string text;  // as given, for messages and the report
  CutBound first;
  CutBound last;
};

// Segments separated by commas. Throws UsageError for an empty list or
// segment, a segment that is not FIRST..LAST of frames, of seconds
// (12.5s..20s) or of timecodes (01:00:10:00..01:00:20:00), and one that
// ends before it starts.
std::vector<CutRange> parseCutRanges(const std::string& text);

}  // namespace tool
}  // namespace quilm
