#pragma once

// The warnings a report can give, each under a stable code that a script
// can act on, and which of them fail the run (--strict, --allow).

#include <algorithm>
#include <array>
#include <set>
#include <string>

namespace quilm {
namespace tool {

struct Warning {
  const char* code;  // one of WARNING_CODES
  std::string text;
};

inline constexpr std::array<const char*, 16> WARNING_CODES = {
    "truncated-moov",         // the file ends inside its 'moov'
    "truncated-moof",         // the file ends inside a fragment's 'moof'
    "chunks-past-end",        // delivered chunks end past the end of the file
    "unmapped-fragments",     // fragments the reader does not map
    "edit-list-not-applied",  // an edit list changes a timeline; chunks come as stored
    "no-video",               // --bounds or --frames on a file without video
    "timecode-unreadable",    // a start timecode cannot be read
    "pcm-partial-frame",      // a PCM chunk --frames cannot trim, written whole
    "detail-unreadable",      // a malformed configuration or extension box: its detail is left out
    // a PCM fragment run holds part of a sample frame: delivered whole
    "pcm-run-not-whole-frames",
    // with --frames, a chunk whose selected samples the reader cannot locate: written whole
    "samples-not-located",
    "recovery-not-needed",     // --recover on a file whose 'moov' is readable: its own map is shown
    "no-sample-description",   // a track without a sample entry: its coding is unknown
    "track-duration-unknown",  // a track without samples that last, and without an 'mdhd' duration
    "frames-out-of-range",     // --frames asks for frames past the end of the movie
    // a PCM fragment entry lasts less than its frames: its frames are timed inside it
    "pcm-entry-shorter-than-frames",
};

inline bool isWarningCode(const std::string& code) {
  return std::any_of(WARNING_CODES.begin(), WARNING_CODES.end(), [&](const char* known) { return code == known; });
}

// Which warnings make the exit status 1.
class WarningPolicy {
 public:
  enum class Mode { None, All, Only, AllBut };
  WarningPolicy() = default;
  WarningPolicy(Mode mode, std::set<std::string> codes) : mode_(mode), codes_(std::move(codes)) {}

  Mode mode() const { return mode_; }
  bool fails(const Warning& warning) const {
    switch (mode_) {
      case Mode::None:
        return false;
      case Mode::All:
        return true;
      case Mode::Only:
        return codes_.count(warning.code) != 0;
      case Mode::AllBut:
        return codes_.count(warning.code) == 0;
    }
    return true;
  }

 private:
  Mode mode_ = Mode::None;
  std::set<std::string> codes_;
};

}  // namespace tool
}  // namespace quilm
