#pragma once

// --cut RANGES FILE --out OUT: a new movie that plays exactly the frames
// asked for, segment after segment, from the source's own bytes.
//
// Each segment is planned from the reader's frame selection. The video
// track copies its samples from the sync sample decoding starts at to the
// last frame in decode order, and one edit shows exactly the segment's
// frames. PCM copies the sample frames that start inside the segment's
// span [T0, T1), chunks split at frame boundaries, and needs no edit: the
// segments tile. Every other track copies the samples the selection gives
// (compressed audio with its pre-roll) under one edit of [T0, T1). The
// movie's time scale is the video's, in which every edit is exact.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CutRanges.h"
#include "Extraction.h"
#include "Quilm/SDK/Essence/MPEG/MP4/Writer/MovieWriter.h"
#include "Report.h"

namespace quilm {
namespace tool {

struct CutRequest {
  std::vector<CutRange> ranges;
  // Each segment starts at the frame of its sync sample instead, so that
  // no frame before the first asked for is decoded and hidden.
  bool keyframe = false;
  std::optional<std::set<std::uint32_t>> tracks;  // unset: every track
  // Where the bytes the cut makes itself (a timecode sample per segment)
  // are placed: the source's size, so that they follow its bytes.
  std::uint64_t madeBytesAt = 0;
};

enum class CutTrackKind { Video, Pcm, Timecode, Other };

// One track's part of one segment.
struct CutTrackPart {
  std::uint32_t trackId = 0;
  CutTrackKind kind = CutTrackKind::Other;
  std::uint64_t presented = 0;  // frames (PCM: sample frames) that play
  std::uint64_t copied = 0;     // samples copied
  std::uint64_t hidden = 0;     // copied samples the edit does not show
  // What the track presents, in seconds of the source's timeline: the
  // segment's span, PCM's first frame's start and last frame's end.
  double t0 = 0;
  double t1 = 0;
};

struct CutSegment {
  std::string text;         // as RANGES gave it
  std::uint64_t first = 0;  // the frames cut, after --cut-mode keyframe
  std::uint64_t last = 0;   // included
  std::uint64_t asked = 0;  // the first frame asked for
  double t0 = 0;            // the span presented, in seconds of the source's timeline
  double t1 = 0;
  std::vector<CutTrackPart> tracks;
};

struct CutPlan {
  std::uint32_t videoTrack = 0;
  std::uint32_t movieTimeScale = 0;
  std::vector<Quilm::SDK::Essence::MPEG::Writer::WrittenTrack> tracks;
  std::vector<CutSegment> segments;
  // The bytes the tracks' chunks find from the request's madeBytesAt on.
  std::vector<std::uint8_t> madeBytes;
  std::uint64_t madeBytesAt = 0;
};

// Plans the cut on an initialized reader (whose selection it changes) of
// the tracks its initialize gave.
// Throws ToolError: status 2 for a range past the last frame or holding
// no frame, and a track --tracks names that the file lacks; status 1 for a
// file without video and a track whose samples cannot be walked.
CutPlan planCut(MP4Reader& reader, const MP4Reader::TrackMap& tracks, const CutRequest& request);

struct CutOutcome {
  std::string path;
  std::uint64_t bytes = 0;
  CutPlan plan;
};

// Plans the cut of the file open as `input`, then writes it under the
// rules of --extract into `written`, which the caller publishes once its
// report is out: nothing is written when planning fails.
CutOutcome writeCut(MP4Reader& reader, const MP4Reader::TrackMap& tracks, const CutRequest& request, int input,
                    const std::string& out, std::optional<Extraction>& written);

std::string cutText(const CutOutcome& outcome);
// The cut as the members of the file's JSON document, from ", \"cut\"" on.
std::string cutJson(const CutOutcome& outcome);

}  // namespace tool
}  // namespace quilm
