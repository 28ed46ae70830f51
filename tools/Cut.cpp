// --cut: the plan of segments, track by track.

#include "Cut.h"

#include <algorithm>
#include <cinttypes>
#include <map>
#include <utility>

#include "ReplacingFile.h"
#include "Runs.h"
#include "Text.h"

namespace quilm {
namespace tool {

namespace {

namespace writer = Quilm::SDK::Essence::MPEG::Writer;
using Int = __int128;

// Where a track's media times lie on the source's timeline, and in what
// scale.
struct Clock {
  // Ticks per second of the track's media. A default of 1 keeps the cross-multiplied comparisons
  // defined before a cursor sets it.
  std::uint32_t scale = 1;
  // Counted in this track's ticks, so it is added to a sample's time before any change of scale.
  std::int64_t shift = 0;  // the cursor's timelineShift
};

// a / as < b / bs, of times in two scales, exactly.
bool earlier(Int a, std::uint32_t as, Int b, std::uint32_t bs) { return a * bs < b * as; }

// The span a segment presents on the source's timeline, in video ticks.
struct Span {
  // The span is half-open: a sample that starts exactly at t1 belongs to what follows.
  Int t0 = 0;
  Int t1 = 0;
};

// One track of the new movie, as its segments add to it.
class CutTrack {
 public:
  // The cursor is moved into its member first and then asked for the clock, as the argument is
  // spent by that point. The edit list starts present but empty, which the add methods rely on
  // when they push through it.
  CutTrack(std::uint32_t trackId, CutTrackKind kind, MP4Reader::SampleCursor cursor)
      : kind_(kind), cursor_(std::move(cursor)) {
    track_.trackId = trackId;
    track_.edits = std::vector<writer::WrittenEdit>{};
    clock_.scale = cursor_.timeScale();
    clock_.shift = cursor_.timelineShift();
  }

  std::uint32_t trackId() const { return track_.trackId; }
  CutTrackKind kind() const { return kind_; }
  const Clock& clock() const { return clock_; }
  MP4Reader::SampleCursor& cursor() { return cursor_; }

  // Copies samples [first, first + count): the part of one segment.
  // Returns the copied samples that present inside `span` (of video ticks
  // in `videoScale`).
  std::uint64_t copy(std::uint64_t first, std::uint64_t count, const Span& span, std::uint32_t videoScale) {
    // The caller has already narrowed PCM to the frames that start inside the span, so all it asks
    // for here counts as presented.
    if (kind_ == CutTrackKind::Pcm) return copyPcm(first, count);
    std::uint64_t presented = 0;
    MP4Reader::Sample s;
    std::optional<std::uint64_t> chunk;
    std::uint64_t chunkEnd = 0;
    cursor_.seek(first);
    for (std::uint64_t i = 0; i < count && cursor_.next(s); ++i) {
      // A sample without a known offset and size cannot be placed in the new file, so the whole
      // cut ends here rather than leaving a gap in the track.
      if (!s.located) throw unknownSizes(s);
      // A sample extends the last written chunk when it comes from the same source chunk and
      // begins where the previous one ended: 200 bytes at 1000, then a sample at 1200, give one
      // chunk at 1000 of two samples. `chunk` is unset at the start of each call, so a segment
      // opens a chunk of its own. The limit keeps the 32-bit count from wrapping.
      if (chunk && *chunk == s.chunk && chunkEnd == s.offset && track_.chunks.back().samples < UINT32_MAX) {
        ++track_.chunks.back().samples;
      } else {
        track_.chunks.push_back({s.offset, 1});
      }
      chunk = s.chunk;
      chunkEnd = s.offset + s.size;
      take(s);
      // Still in the track's own ticks; the comparisons below take both scales, so nothing is
      // rounded.
      const Int start = Int(s.presentationTime()) + clock_.shift;
      // Both tests are strict: a sample that ends exactly at t0, or starts exactly at t1, does not
      // overlap.
      const bool overlaps = earlier(span.t0, videoScale, start + s.duration, clock_.scale) &&
                            earlier(start, clock_.scale, span.t1, videoScale);
      const bool startsInside = !earlier(start, clock_.scale, span.t0, videoScale) && overlaps;
      // A video frame counts when it starts inside the span, other samples when any part of them
      // overlaps it. With a span from 2 s to 3 s, a sample from 1.99 s to 2.01 s counts for audio
      // but not for video.
      presented += (kind_ == CutTrackKind::Video ? startsInside : overlaps) ? 1 : 0;
    }
    return presented;
  }

  // A sample the cut made, `size` bytes at `offset` past the source.
  void takeMade(std::uint64_t offset, std::uint32_t size, std::uint32_t duration) {
    // Made samples get a chunk each, because their bytes lie past the source and adjoin none of
    // the copied ones.
    track_.chunks.push_back({offset, 1});
    MP4Reader::Sample s;
    s.size = size;
    s.duration = duration;
    // Marking it sync leaves allSync_ as it is, so a track of made samples alone ends without a
    // sync list.
    s.sync = true;
    take(s);
  }

  // The segment's edit: `duration` movie ticks from media time `mediaTime`
  // of the samples copied for it, after an empty edit of `delay`.
  void addEdit(std::uint64_t delay, std::uint64_t duration, std::int64_t mediaTime) {
    // A media time of -1 marks an empty edit: the track shows nothing for that long before its
    // samples begin.
    if (delay != 0) track_.edits->push_back({delay, -1});
    if (duration != 0) track_.edits->push_back({duration, mediaTime});
  }
  void addEmptyEdit(std::uint64_t duration) {
    if (duration != 0) track_.edits->push_back({duration, -1});
    // This is what makes finish() keep a PCM track's edits: after a gap, its samples no longer
    // follow one another from the start of the movie.
    gaps_ = true;
  }
  // PCM's edits, which it needs only where a segment lacks it.
  void addPcmEdit(std::uint64_t duration, std::int64_t mediaTime) { track_.edits->push_back({duration, mediaTime}); }

  // Where the next sample copied decodes in the new media.
  std::uint64_t decodeEnd() const { return decodeEnd_; }

  // Reduces the tables to their shortest form and gives the track away by move, so it is called
  // once, after the last segment.
  writer::WrittenTrack finish() {
    // Segments without a gap play the PCM media straight through, so the edits gathered on the way
    // say nothing more. The list stays present, but empty.
    if (kind_ == CutTrackKind::Pcm && !gaps_) track_.edits->clear();
    // The check for an empty list keeps front() valid, and it leaves a PCM track alone: copyPcm()
    // sets commonSize itself and lists no sizes. Sizes of 4, 4 and 4 become a commonSize of 4 and
    // an empty list.
    if (!track_.sampleSizes.empty() &&
        std::all_of(track_.sampleSizes.begin(), track_.sampleSizes.end(),
                    [&](std::uint32_t size) { return size == track_.sampleSizes.front(); })) {
      track_.commonSize = track_.sampleSizes.front();
      track_.sampleSizes.clear();
    }
    // The list matters once at least one sample is not sync; until then it would just number every
    // sample.
    if (allSync_) track_.syncSamples.clear();
    if (!reordered_) track_.compositionOffsets.clear();
    return std::move(track_);
  }

 private:
  // Builds the error and leaves the throwing to the caller.
  ToolError unknownSizes(const MP4Reader::Sample& s) const {
    return ToolError{
        format("--cut: the sizes of the samples in the chunk of track %" PRIu32 " at %" PRIu64 " are not known",
               track_.trackId, s.chunkOffset),
        1};
  }

  // Enters one sample in each table but the chunks, which the callers add to first. The tables
  // must grow together, as a sample is known by its position in them.
  void take(const MP4Reader::Sample& s) {
    track_.sampleSizes.push_back(static_cast<std::uint32_t>(s.size));
    addToRuns(track_.durations, 1, s.duration);
    // Raised before the sync list is written, because sync samples are numbered from 1: the
    // track's first sample is entered as 1.
    ++samples_;
    if (s.sync) {
      track_.syncSamples.push_back(samples_);
    } else {
      allSync_ = false;
    }
    addToRuns(track_.compositionOffsets, 1, std::int64_t(s.compositionOffset));
    reordered_ |= s.compositionOffset != 0;
    // The sum of all durations so far, which is the decode time of whatever sample comes next.
    decodeEnd_ += s.duration;
  }

  // PCM a chunk at a time: the frames of one chunk share a size and a
  // duration, so a piece of it is its first frame's offset and a count.
  std::uint64_t copyPcm(std::uint64_t first, std::uint64_t count) {
    // Each turn takes what one source chunk holds of the range, then goes on at the first frame of
    // the next chunk.
    for (std::uint64_t at = first; at < first + count;) {
      MP4Reader::Sample s;
      cursor_.seek(at);
      if (!cursor_.next(s)) break;
      if (!s.located) throw unknownSizes(s);
      // The smaller of what the chunk and the range have left. From frame 1000 of a chunk of 1024,
      // with 500 frames still wanted, this takes 24, and the next turn wants 476.
      const std::uint64_t taken = std::min<std::uint64_t>(s.chunkSamples - s.indexInChunk, first + count - at);
      // The piece is written as one size and one duration for all its frames, so its last frame is
      // compared with its first; a single frame has nothing to be compared with.
      if (taken > 1) {
        MP4Reader::Sample last;
        cursor_.seek(at + taken - 1);
        if (!cursor_.next(last) || !last.located || last.size != s.size || last.duration != s.duration) {
          throw ToolError{format("--cut: the chunk of track %" PRIu32 " at %" PRIu64 " holds samples of several sizes",
                                 track_.trackId, s.chunkOffset),
                          1};
        }
      }
      // One commonSize describes the whole track, so later pieces must agree with the first,
      // across segments too. Before the first piece there is no size to compare with.
      if (samples_ != 0 && track_.commonSize != s.size) {
        throw ToolError{format("--cut: the PCM of track %" PRIu32 " changes its frame size", track_.trackId), 1};
      }
      track_.commonSize = static_cast<std::uint32_t>(s.size);
      track_.chunks.push_back({s.offset, static_cast<std::uint32_t>(taken)});
      addToRuns(track_.durations, taken, s.duration);
      samples_ += taken;
      decodeEnd_ += taken * s.duration;
      at += taken;
    }
    return count;
  }

  CutTrackKind kind_;
  MP4Reader::SampleCursor cursor_;
  Clock clock_;
  writer::WrittenTrack track_;
  // The samples entered so far, which is also the number of the latest one, counted from 1.
  std::uint64_t samples_ = 0;
  std::uint64_t decodeEnd_ = 0;
  // Holds until take() meets a sample that is not sync.
  bool allSync_ = true;
  // Set by the first composition offset that is not zero.
  bool reordered_ = false;
  bool gaps_ = false;
};

// Where a sample presents on the source's timeline, in its track's ticks.
Int startOf(MP4Reader::SampleCursor& cursor, std::uint64_t number, const Clock& clock) {
  // Moves the cursor it is given. The copying methods seek for themselves, so they do not depend
  // on where this leaves it. A number past the end yields 0.
  MP4Reader::Sample s;
  cursor.seek(number);
  if (!cursor.next(s)) return 0;
  return Int(s.presentationTime()) + clock.shift;
}

std::uint32_t durationOf(MP4Reader::SampleCursor& cursor, std::uint64_t number) {
  MP4Reader::Sample s;
  cursor.seek(number);
  return cursor.next(s) ? s.duration : 0;
}

// The pointer leads into `selection` and must be fetched again once that is assigned anew. Null
// means that the selection has no entry for the track.
const MP4Reader::TrackSelection* selectionOf(const MP4Reader::FrameSelection& selection, std::uint32_t trackId) {
  for (const MP4Reader::TrackSelection& track : selection.tracks) {
    if (track.trackId == trackId) return &track;
  }
  return nullptr;
}

// The first of the samples [first, end) that presents at or after `bound`
// (video ticks); PCM's frames are in presentation order.
std::uint64_t firstFrom(CutTrack& track, std::uint64_t first, std::uint64_t end, Int bound, std::uint32_t videoScale) {
  // A binary search that narrows [first, end) until it is empty, and gives `end` when every sample
  // starts before the bound. With frames of one tick at 48000 a second and no shift, a bound of 2
  // ticks at 25 a second (0.08 s) gives frame 3840.
  while (first < end) {
    const std::uint64_t middle = first + (end - first) / 2;
    if (earlier(startOf(track.cursor(), middle, track.clock()), track.clock().scale, bound, videoScale)) {
      first = middle + 1;
    } else {
      end = middle;
    }
  }
  return first;
}

std::string rangeText(const CutRange& range) { return "'" + range.text + "'"; }

// A timecode track: how it counts, the frame number of its first sample,
// and where that sample starts on the source's timeline.
struct TimecodeTrack {
  MP4Reader::TimecodeDescription description;
  std::int64_t startFrame = 0;
  std::uint32_t mediaScale = 1;
  std::int64_t start = 0;  // media ticks
};

// Plans one segment after another.
class CutPlanner {
 public:
  // Keeps references to all three arguments, which must outlive the planner.
  CutPlanner(MP4Reader& reader, const MP4Reader::TrackMap& tracks, const CutRequest& request)
      : reader_(reader), trackMap_(tracks), request_(request) {}

  CutPlan plan() {
    // Set before any segment is cut, since the offsets of made samples are counted from it.
    plan_.madeBytesAt = request_.madeBytesAt;
    chooseTracks();
    // Segments are added in the order asked for. Each one appends to the same tracks, so a range
    // given twice is entered twice.
    for (const CutRange& range : request_.ranges) {
      const auto [first, last] = framesOf(range);
      cutSegment(range, first, last);
    }
    // The tracks are finished after the last segment, because what they may leave out depends on
    // all of them.
    for (CutTrack& track : tracks_) plan_.tracks.push_back(track.finish());
    return std::move(plan_);
  }

 private:
  // The video track is the one selectFrames numbers the frames of.
  void chooseTracks() {
    played_ = reader_.playedFrames();
    const MP4Reader::TrackMap& tracks = trackMap_;
    details_ = reader_.trackDetails();
    const MP4Reader::FrameSelection probe = reader_.selectFrames(0, 1);
    if (played_ == 0 || probe.result != MP4Reader::SelectionResult::Selected) {
      throw ToolError{"--cut: the file has no video frames to cut", 1};
    }
    for (const MP4Reader::TrackSelection& selected : probe.tracks) {
      // A track with a firstSyncSample wins at once. Failing that, the first one with a video
      // handler stays: videoTrack is 0 until a track is chosen, which stops a later video track
      // from replacing it.
      if (selected.firstSyncSample || (plan_.videoTrack == 0 && isVideo(tracks, selected.trackId))) {
        plan_.videoTrack = selected.trackId;
        if (selected.firstSyncSample) break;
      }
    }
    if (plan_.videoTrack == 0) throw ToolError{"--cut: the file has no video frames to cut", 1};
    if (request_.tracks) {
      for (const std::uint32_t trackId : *request_.tracks) {
        // Errors about what was asked for carry 2, those about what the file holds carry 1.
        if (tracks.count(trackId) == 0) throw ToolError{format("--tracks: the file has no track %" PRIu32, trackId), 2};
      }
    }
    // Opened even when --tracks leaves the video track out, because the frame times of every
    // segment are read from it.
    std::optional<MP4Reader::SampleCursor> video = reader_.sampleCursor(plan_.videoTrack);
    if (!video) throw notWalkable(plan_.videoTrack);
    // With the movie counting in the video's ticks, a segment's length in video ticks serves as
    // its edit duration without rescaling or rounding.
    plan_.movieTimeScale = video->timeScale();
    // Read before the cursor is moved away on the next line.
    videoClock_ = Clock{video->timeScale(), video->timelineShift()};
    videoCursor_.emplace(std::move(*video));
    for (const auto& [trackId, info] : tracks) {
      if (request_.tracks && request_.tracks->count(trackId) == 0) continue;
      std::optional<MP4Reader::SampleCursor> cursor = reader_.sampleCursor(trackId);
      if (!cursor) throw notWalkable(trackId);
      const auto details = details_.find(trackId);
      const bool pcm = details != details_.end() && details->second.pcm.has_value();
      std::optional<TimecodeTrack> timecode = timecodeTrackOf(trackId);
      // Entered for each kept track with a start timecode, so madeTimecode() finds an entry for
      // every track of kind Timecode.
      if (timecode) timecodes_.emplace(trackId, *timecode);
      // The first match decides: the chosen video track, then PCM, then timecode. Other video
      // tracks fall under Other or whichever earlier kind fits.
      const CutTrackKind kind = trackId == plan_.videoTrack ? CutTrackKind::Video
                                : pcm                       ? CutTrackKind::Pcm
                                : timecode                  ? CutTrackKind::Timecode
                                                            : CutTrackKind::Other;
      tracks_.emplace_back(trackId, kind, std::move(*cursor));
    }
  }

  static bool isVideo(const MP4Reader::TrackMap& tracks, std::uint32_t trackId) {
    const auto track = tracks.find(trackId);
    return track != tracks.end() && track->second.handlerType == MP4Reader::Codes::HANDLER_VIDEO;
  }

  static ToolError notWalkable(std::uint32_t trackId) {
    return ToolError{format("--cut: the samples of track %" PRIu32 " cannot be walked in order", trackId), 1};
  }

  // Where frame `frame` starts on the source's timeline, in video ticks.
  Int frameStart(std::uint64_t frame) {
    // A frame's start is the decode time of the first sample it needs, plus the lead-in counted
    // from there, plus the timeline shift. Decode time 9000, lead-in 3000 and no shift give 12000.
    const MP4Reader::FrameSelection selection = reader_.selectFrames(frame, 1);
    const MP4Reader::TrackSelection* video = selectionOf(selection, plan_.videoTrack);
    if (video == nullptr) return 0;
    MP4Reader::Sample s;
    videoCursor_->seek(video->firstSample);
    videoCursor_->next(s);
    return Int(s.decodeTime) + video->leadIn + videoClock_.shift;
  }

  // The first frame that starts at or after `bound` seconds.
  std::uint64_t firstFrameFrom(const CutBound& bound) {
    // A binary search over the played frames, whose starts must rise with their numbers. It gives
    // played_ when every frame starts before the bound.
    std::uint64_t first = 0;
    std::uint64_t end = played_;
    // Both sides are multiplied out, so no fraction is rounded. For 3/2 s in a scale of 25 with
    // frames of one tick this is 75: frame 37 gives 74 and is too early, frame 38 gives 76 and is
    // the answer.
    const Int ticks = Int(bound.numerator) * videoClock_.scale;
    while (first < end) {
      const std::uint64_t middle = first + (end - first) / 2;
      if (frameStart(middle) * bound.denominator < ticks) {
        first = middle + 1;
      } else {
        end = middle;
      }
    }
    return first;
  }

  // A timecode track's counting and start; unset for a track without a
  // start timecode (no timecode description, counter mode, no sample).
  std::optional<TimecodeTrack> timecodeTrackOf(std::uint32_t trackId) {
    const auto details = details_.find(trackId);
    if (details == details_.end() || !details->second.timecode) return std::nullopt;
    const MP4Reader::TimecodeDescription& description = *details->second.timecode;
    // The time scale and the frame duration become divisors when timecodes are turned into times
    // and back, so a zero in either rules the track out here.
    if (description.counter || description.framesPerSecond == 0 || description.timeScale == 0 ||
        description.frameDuration == 0) {
      return std::nullopt;
    }
    const std::optional<MP4Reader::Timecode> start = reader_.startTimecode(trackId);
    std::optional<MP4Reader::SampleCursor> cursor = reader_.sampleCursor(trackId);
    MP4Reader::Sample first;
    // The order of the tests matters: the cursor is read after it is known to exist, and that read
    // fills `first` for the return below.
    if (!start || !cursor || !cursor->next(first)) return std::nullopt;
    return TimecodeTrack{description, start->frameNumber, cursor->timeScale(),
                         std::int64_t(first.presentationTime()) + cursor->timelineShift()};
  }

  // The timecode track a range of timecodes counts in: the first with a
  // start timecode.
  const TimecodeTrack& timecodeTrack(const CutRange& range) {
    // Searched for once and then kept for later ranges. The search covers all of the file's
    // tracks, so a range can be given in timecode even when --tracks drops the timecode track.
    if (!rangeTimecode_) {
      for (const auto& entry : details_) {
        rangeTimecode_ = timecodeTrackOf(entry.first);
        if (rangeTimecode_) break;
      }
    }
    if (!rangeTimecode_) {
      throw ToolError{"--cut: the range " + rangeText(range) + " is in timecode, and the file has none", 2};
    }
    return *rangeTimecode_;
  }

  // Where a timecode's frame starts on the source's timeline, in seconds.
  CutBound timeOf(const CutRange& range, const CutTimecode& code, std::int64_t framesAfter) {
    const TimecodeTrack& track = timecodeTrack(range);
    const MP4Reader::TimecodeDescription& description = track.description;
    // The same digits number different frames in the two ways of counting, so a mismatch is
    // refused rather than converted.
    if (code.dropFrame != description.dropFrame) {
      throw ToolError{
          "--cut: the range " + rangeText(range) +
              (description.dropFrame ? " is not drop-frame, and the file's timecode is (';' before the frames)"
                                     : " is drop-frame, and the file's timecode is not (':' before the frames)"),
          2};
    }
    if (code.frames >= description.framesPerSecond) {
      throw ToolError{format("--cut: the range %s names a frame past the timecode's %u a second",
                             rangeText(range).c_str(), unsigned(description.framesPerSecond)),
                      2};
    }
    const std::int64_t fps = description.framesPerSecond;
    const std::int64_t minutes = std::int64_t(code.hours) * 60 + code.minutes;
    // Worked at 30 frames a second: 00:01:00;02 counts 1802, less 2 for one minute, which is frame
    // 1800. 00:10:00;00 counts 18000, less 2 for nine of its ten minutes, which is 17982.
    std::int64_t count = (minutes * 60 + code.seconds) * fps + code.frames;
    // Drop-frame counting skips the first fps / 15 numbers of each minute
    // but every tenth.
    if (code.dropFrame) count -= fps / 15 * (minutes - minutes / 10);
    // Frames since the track's first sample. `framesAfter` is 1 for the end of a range, which
    // gives the start of the frame after the last one named.
    const Int elapsed = Int(count) + framesAfter - track.startFrame;
    // The sum of elapsed x frameDuration / timeScale and start / mediaScale, over the product of
    // both scales. With 24 frames of 1001/24000 s and a start of 0, it comes to exactly 1.001 s.
    const Int numerator =
        elapsed * description.frameDuration * track.mediaScale + Int(track.start) * description.timeScale;
    // Tested while still signed, as the bound's numerator is unsigned and would turn a negative
    // time into a huge one.
    if (numerator < 0) {
      throw ToolError{"--cut: the range " + rangeText(range) + " starts before the file's timecode", 2};
    }
    CutBound bound;
    bound.seconds = true;
    bound.numerator = static_cast<std::uint64_t>(numerator);
    bound.denominator = std::uint64_t(description.timeScale) * track.mediaScale;
    return bound;
  }

  // Turns the three ways of writing a range into one pair of frame numbers, both included.
  std::pair<std::uint64_t, std::uint64_t> framesOf(const CutRange& range) {
    if (range.first.timecode) {
      // Both frames included: those that start from the first to the one after the last.
      const std::uint64_t first = firstFrameFrom(timeOf(range, range.first.code, 0));
      const std::uint64_t end = firstFrameFrom(timeOf(range, range.last.code, 1));
      if (first >= end) throw ToolError{"--cut: the range " + rangeText(range) + " holds no frame", 2};
      return {first, end - 1};
    }
    if (range.first.seconds) {
      // The end of a range in seconds is excluded: 1 s to 2 s at 25 frames a second gives first 25
      // and end 50, so frames 25 to 49.
      const std::uint64_t first = firstFrameFrom(range.first);
      const std::uint64_t end = firstFrameFrom(range.last);
      if (first >= end) throw ToolError{"--cut: the range " + rangeText(range) + " holds no frame", 2};
      return {first, end - 1};
    }
    // played_ is at least 1 here, since chooseTracks() refuses a file without frames, so the
    // subtraction in the message cannot wrap.
    if (range.last.frame >= played_) {
      throw ToolError{
          format("--cut: the range %s passes the last frame, %" PRIu64, rangeText(range).c_str(), played_ - 1), 2};
    }
    return {range.first.frame, range.last.frame};
  }

  // The frame its sync sample presents as: the first frame that starts at
  // or after it.
  std::uint64_t keyframeOf(std::uint64_t first, const MP4Reader::TrackSelection& video) {
    // Without a sync sample to go back to, the range keeps its start.
    if (!video.firstSyncSample) return first;
    const Int sync = startOf(*videoCursor_, *video.firstSyncSample, videoClock_);
    std::uint64_t low = 0;
    // The search ends at `first`, so the start can move back but not forward.
    std::uint64_t high = first;
    while (low < high) {
      const std::uint64_t middle = low + (high - low) / 2;
      if (frameStart(middle) < sync) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return low;
  }

  void cutSegment(const CutRange& range, std::uint64_t first, std::uint64_t last) {
    CutSegment segment;
    segment.text = range.text;
    // Keeps the frame asked for, while `first` may move back to a keyframe below.
    segment.asked = first;
    MP4Reader::FrameSelection selection = reader_.selectFrames(first, std::int64_t(last - first + 1));
    const MP4Reader::TrackSelection* video = selectionOf(selection, plan_.videoTrack);
    if (selection.result != MP4Reader::SelectionResult::Selected || video == nullptr) {
      throw ToolError{"--cut: the range " + rangeText(range) + " holds no frame", 2};
    }
    if (request_.keyframe) {
      const std::uint64_t snapped = keyframeOf(first, *video);
      if (snapped != first) {
        first = snapped;
        // Selected again from the new start, so that the other tracks cover the added frames too;
        // the video pointer led into the old selection and is renewed with it.
        selection = reader_.selectFrames(first, std::int64_t(last - first + 1));
        video = selectionOf(selection, plan_.videoTrack);
      }
    }
    segment.first = first;
    segment.last = last;
    MP4Reader::Sample s;
    videoCursor_->seek(video->firstSample);
    videoCursor_->next(s);
    Span span;
    // The same sum as in frameStart(), made from the selection already at hand.
    span.t0 = Int(s.decodeTime) + video->leadIn + videoClock_.shift;
    span.t1 = span.t0 + video->keep;
    const std::uint64_t duration = video->keep;
    segment.t0 = double(span.t0) / videoClock_.scale;
    segment.t1 = double(span.t1) / videoClock_.scale;
    for (CutTrack& track : tracks_) {
      const CutTrackPart part = cutTrack(track, selection, span, duration, range);
      // A track with nothing to copy has still had its edit added by cutTrack(); it is just not
      // listed, except for the video.
      if (part.copied != 0 || track.kind() == CutTrackKind::Video) segment.tracks.push_back(part);
    }
    plan_.segments.push_back(std::move(segment));
  }

  CutTrackPart cutTrack(CutTrack& track, const MP4Reader::FrameSelection& selection, const Span& span,
                        std::uint64_t duration, const CutRange& range) {
    CutTrackPart part;
    part.trackId = track.trackId();
    part.kind = track.kind();
    part.t0 = double(span.t0) / videoClock_.scale;
    part.t1 = double(span.t1) / videoClock_.scale;
    // When no timecode sample can be made, the track goes on below and is copied like an ordinary
    // one.
    if (track.kind() == CutTrackKind::Timecode && madeTimecode(track, span, duration)) {
      part.copied = 1;
      part.presented = 1;
      return part;
    }
    const MP4Reader::TrackSelection* selected = selectionOf(selection, track.trackId());
    if (selected == nullptr || selected->sampleCount == 0) {
      // The empty edit holds the segment's place, so the track stays in step with the others in
      // later segments.
      track.addEmptyEdit(duration);
      return part;
    }
    // Taken before copying, which moves decodeEnd() on: this is where the segment's first sample
    // will decode.
    const std::uint64_t mediaStart = track.decodeEnd();
    std::uint64_t first = selected->firstSample;
    std::uint64_t count = selected->sampleCount;
    if (track.kind() == CutTrackKind::Pcm) {
      // The frames that start inside [T0, T1).
      const std::uint64_t end = first + count;
      // The second search starts from the result of the first. A frame that starts exactly at T1
      // is left out, so ranges that meet share no PCM frame.
      first = firstFrom(track, first, end, span.t0, videoClock_.scale);
      count = firstFrom(track, first, end, span.t1, videoClock_.scale) - first;
    }
    part.copied = count;
    part.presented = track.copy(first, count, span, videoClock_.scale);
    // Samples copied though they do not count as presented, such as video frames needed to decode
    // the first one shown.
    part.hidden = part.copied - part.presented;
    if (track.kind() == CutTrackKind::Pcm) {
      if (count != 0) {
        const Clock& clock = track.clock();
        part.t0 = double(startOf(track.cursor(), first, clock)) / clock.scale;
        part.t1 =
            double(startOf(track.cursor(), first + count - 1, clock) + durationOf(track.cursor(), first + count - 1)) /
            clock.scale;
      }
      // Recorded for each segment with PCM selected, because whether a gap will make these edits
      // necessary is not known until finish().
      track.addPcmEdit(duration, std::int64_t(mediaStart));
      return part;
    }
    // The lead-in runs from the first copied sample's decode time, so it carries over to the new
    // media unchanged. It may be negative, and a media time below zero cannot be told from the
    // mark of an empty edit.
    const std::int64_t mediaTime = std::int64_t(mediaStart) + selected->leadIn;
    if (mediaTime < 0) {
      throw ToolError{format("--cut: in the range %s, track %" PRIu32 " shows a frame before its first sample decodes",
                             rangeText(range).c_str(), part.trackId),
                      1};
    }
    // Capped at the segment's length, so that the subtraction below cannot wrap.
    const std::uint64_t delay = std::min(duration, delayOf(*selected));
    // Rounding up could pass the end of the segment by a tick, so the result is capped at the time
    // left after the delay.
    const std::uint64_t shown =
        std::min(duration - delay, writerRescaleUp(selected->keep, selected->timeScale, plan_.movieTimeScale));
    track.addEdit(delay, shown, mediaTime);
    part.t0 = double(span.t0 + delay) / videoClock_.scale;
    part.t1 = double(span.t0 + delay + shown) / videoClock_.scale;
    return part;
  }

  // A new timecode sample for the segment: the source's timecode at T0,
  // lasting the segment. False, with nothing made, for a segment before
  // the timecode's start.
  bool madeTimecode(CutTrack& track, const Span& span, std::uint64_t duration) {
    const TimecodeTrack& timecode = timecodes_.at(track.trackId());
    const std::uint32_t videoScale = videoClock_.scale;
    // T0 less the timecode's start, in 1 / (videoScale x mediaScale) seconds.
    const Int elapsed = span.t0 * timecode.mediaScale - Int(timecode.start) * videoScale;
    // Returns before the track or the made bytes are touched, so the caller can still copy the
    // source's samples.
    if (elapsed < 0) return false;
    // Whole frames, rounded down, so a T0 within a frame gets that frame's number. T0 at 50000
    // ticks of 25000 a second, with a media scale of 25, a start of 0 and frames of 1/25 s, gives
    // 50.
    const Int frames = elapsed * timecode.description.timeScale /
                       (Int(videoScale) * timecode.mediaScale * timecode.description.frameDuration);
    const auto value = static_cast<std::uint32_t>(static_cast<std::int64_t>(frames) + timecode.startFrame);
    const std::uint64_t mediaStart = track.decodeEnd();
    // The sample's offset is the current end of the made bytes, so it must be taken before the
    // loop below appends to them. The duration is rounded up so that the sample lasts at least as
    // long as its edit.
    track.takeMade(plan_.madeBytesAt + plan_.madeBytes.size(), 4,
                   static_cast<std::uint32_t>(writerRescaleUp(duration, videoScale, timecode.mediaScale)));
    // Four bytes, the highest first: 90050 is written as 00 01 5F C2.
    for (int shift = 24; shift >= 0; shift -= 8) plan_.madeBytes.push_back(static_cast<std::uint8_t>(value >> shift));
    track.addEdit(0, duration, std::int64_t(mediaStart));
    return true;
  }

  // The selection's delay, in the movie's source time scale, in video ticks.
  std::uint64_t delayOf(const MP4Reader::TrackSelection& selected) const {
    // Returns 0 as well when the source's movie time scale is unknown or zero, since the delay
    // could not be converted.
    if (selected.delay == 0) return 0;
    const auto details = details_.find(plan_.videoTrack);
    const std::uint32_t sourceScale =
        details != details_.end() && details->second.movieTimeScale ? *details->second.movieTimeScale : 0;
    return sourceScale == 0 ? 0 : writerRescaleUp(selected.delay, sourceScale, plan_.movieTimeScale);
  }

  static std::uint64_t writerRescaleUp(std::uint64_t value, std::uint32_t from, std::uint32_t to) {
    if (from == 0) return value;
    // Adding from - 1 before dividing rounds up: 1024 ticks at 48000 a second become 534 at 25000,
    // not 533. The product is formed in 128 bits, so a 64-bit value times a 32-bit scale cannot
    // overflow.
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(value) * to + from - 1) / from);
  }

  MP4Reader& reader_;
  const MP4Reader::TrackMap& trackMap_;
  const CutRequest& request_;
  CutPlan plan_;
  MP4Reader::TrackDetailsMap details_;
  std::uint64_t played_ = 0;
  Clock videoClock_;
  // Empty until chooseTracks() opens it. It is separate from the video CutTrack's own cursor, so
  // looking up frame times does not disturb copying.
  std::optional<MP4Reader::SampleCursor> videoCursor_;
  std::vector<CutTrack> tracks_;
  std::map<std::uint32_t, TimecodeTrack> timecodes_;  // the kept timecode tracks
  // The track that ranges in timecode count in, which need not be among the kept ones.
  std::optional<TimecodeTrack> rangeTimecode_;
};

}  // namespace

// Uses a new planner for each call, because plan() moves its result out. Copied samples keep their
// source offsets and made ones lie from madeBytesAt on; a failure leaves as a ToolError, with no
// partial plan.
CutPlan planCut(MP4Reader& reader, const MP4Reader::TrackMap& tracks, const CutRequest& request) {
  return CutPlanner(reader, tracks, request).plan();
}

}  // namespace tool
}  // namespace quilm
