#pragma once

// What the report of one file says, gathered while the file is read, for
// the renderers (text, JSON and the picture) to print. Edit blocks are not kept here: a
// long movie has millions, and the renderers print each as it is delivered.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"
#include "Quilm/SDK/Templates/Rational.h"
#include "Quilm/SDK/Types/Timestamp.h"
#include "Warnings.h"

namespace quilm {
namespace tool {

using Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader;

// A movie without video timed in sample frames of its first audio track
// whose rate is known: its duration at that rate.
struct AudioDuration {
  std::uint32_t trackId = 0;
  std::uint32_t sampleRate = 0;
  std::uint64_t samples = 0;
};

// What the movie header says.
struct MovieFacts {
  Quilm::SDK::Templates::Rational<int> editRate;
  std::optional<std::uint64_t> duration;  // in frames; unset without a video track
  // The frames a player shows, and for how long; unset seconds without video.
  std::uint64_t playedFrames = 0;
  std::optional<double> playedSeconds;
  Quilm::SDK::Types::Timestamp created;  // local time
  bool creationTimeSet = false;
  std::optional<std::int32_t> utcOffset;  // seconds east of UTC at the creation time
  std::string packageName;                // UTF-8
  std::optional<double> durationSeconds;
  std::optional<AudioDuration> audioDuration;   // without video, when the duration is known
  std::optional<MP4Reader::FileType> fileType;  // 'ftyp'
};

// --bounds as asked, and what setBounds answered.
struct BoundsOutcome {
  std::uint64_t firstFrame = 0;
  std::int64_t count = 0;
  std::optional<std::uint64_t> frameInChunk;  // unset when no range could be chosen
};

// --frames as asked, and what selectFrames chose.
struct FramesOutcome {
  std::uint64_t firstFrame = 0;
  std::int64_t count = 0;
  MP4Reader::FrameSelection selection;
};

// The delivered chunks of one track ID.
struct TrackTotals {
  std::uint64_t chunks = 0;
  std::uint64_t samples = 0;
  std::uint64_t bytes = 0;
};

// Chunks of one kind, counted with where the first lies: those that end
// past the end of the file (which a copy cut short has), or those written
// whole where --frames trims.
struct PastEnd {
  std::uint64_t count = 0;
  std::uint32_t firstTrack = 0;
  std::uint64_t firstOffset = 0;
};

struct ExtractionOutcome {
  std::uint32_t trackId = 0;
  std::string path;
  std::uint64_t chunks = 0;
  std::uint64_t bytes = 0;
};

// --recover: the reference given, and what the reader found.
struct RecoveryOutcome {
  std::string reference;
  MP4Reader::RecoveryReport report;
};

// --recover --out: the rebuilt movie written.
struct RebuiltOutcome {
  std::string path;
  std::uint64_t bytes = 0;
};

// The picture --picture wrote.
struct PictureOutcome {
  std::string path;
  std::uint64_t bytes = 0;
};

// Why the file could not be reported.
struct Failure {
  enum class Kind {
    BadPath,  // the FILE argument itself (missing, a directory, a FIFO)
    Usage,    // an argument that does not fit the file (--extract of a track it lacks)
    Tool,     // the tool's own work failed (extraction)
    Reader,   // the reader threw
  };
  Kind kind = Kind::Tool;
  int status = 1;  // the exit status
  std::string text;
  // Of a reader exception only.
  std::string className;  // "InvalidFormat", "NotEnoughData", ...
  int code = 0;
  std::string source;
  int line = 0;
  std::string cause;       // the reader's name for it: "no-movie-box", ...
  bool emptyFile = false;  // the file has no bytes: said before the reader's text
  std::optional<std::string> hint;
  // The failure is --recover's REFERENCE's, not FILE's: its path.
  std::optional<std::string> reference;
};

// --samples: one track's samples, and one line of them (a sample, or a
// PCM chunk's frames).
struct SampleTrack {
  std::uint32_t trackId = 0;
  std::uint32_t timeScale = 0;
  std::int64_t timelineShift = 0;  // added to the media times shown
  bool pcm = false;                // a line per chunk
  bool listed = false;             // false: the reader cannot walk its samples
};
struct SampleLine {
  std::uint64_t sample = 0;  // the first of a PCM line's frames
  std::uint64_t frames = 0;  // of a PCM line; 0 for a sample
  bool located = false;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::int64_t dts = 0;  // on the movie's timeline, in media ticks
  std::int64_t pts = 0;
  std::uint64_t duration = 0;
  bool sync = false;
};

struct Report {
  std::string file;
  bool sampleMovie = false;               // no FILE was given
  std::optional<std::uint64_t> fileSize;  // once the file is open
  MovieFacts movie;
  MP4Reader::TrackMap tracks;
  MP4Reader::TrackDetailsMap details;
  // The start timecode of each track with a timecode description, or why
  // it could not be read.
  std::map<std::uint32_t, std::optional<MP4Reader::Timecode>> starts;
  std::map<std::uint32_t, std::string> startErrors;
  // The first frame header of each MPEG-1/2 audio track that has one.
  std::map<std::uint32_t, MP4Reader::MpegAudioHeader> mpegAudio;
  std::optional<BoundsOutcome> bounds;
  std::optional<FramesOutcome> frames;
  std::map<std::uint32_t, TrackTotals> totals;
  PastEnd pastEnd;
  std::optional<ExtractionOutcome> extraction;
  std::optional<PictureOutcome> picture;
  std::optional<RecoveryOutcome> recovery;
  std::optional<RebuiltOutcome> rebuilt;
  std::vector<Warning> warnings;
  std::optional<Failure> failure;
};

}  // namespace tool
}  // namespace quilm
