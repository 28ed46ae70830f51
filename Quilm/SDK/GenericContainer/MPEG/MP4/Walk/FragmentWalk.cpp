#include "Quilm/SDK/GenericContainer/MPEG/MP4/Walk/FragmentWalk.h"

#include <limits>

#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Details/AudioLayout.h"
#include "Quilm/SDK/Templates/Enforce.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

using namespace Essence::MPEG;

namespace {

using Cause = FailureCause;
// The checks' stable source name, kept from before the module had folders: tools and tests print it.
const char* const kSource = "Quilm/SDK/GenericContainer/MPEG/MP4/FragmentWalk";
constexpr std::uint64_t LAST_OFFSET = std::numeric_limits<std::uint64_t>::max();

// The durations of a run go to the track's timeline, and for the video
// track that may time the movie, to its tally too.
class RunDurations final : public MP4DurationSink {
 public:
  RunDurations(TimelineWriter& timeline, MP4DurationTally* tally) : timeline_(timeline), tally_(tally) {}
  void add(std::uint32_t duration, std::uint64_t times) override {
    timeline_.addDurations(duration, times);
    if (tally_ != nullptr) tally_->add(duration, times);
  }

 private:
  TimelineWriter& timeline_;
  MP4DurationTally* tally_;
};

// The sync states of a run's samples go to the track's timeline.
class RunSyncStates final : public MP4SyncSink {
 public:
  explicit RunSyncStates(TimelineWriter& timeline) : timeline_(timeline) {}
  void add(bool sync, std::uint64_t times) override { timeline_.addSyncStates(sync, times); }

 private:
  TimelineWriter& timeline_;
};

// The composition offsets of a run's samples go to the track's timeline.
class RunCompositionOffsets final : public MP4CompositionSink {
 public:
  explicit RunCompositionOffsets(TimelineWriter& timeline) : timeline_(timeline) {}
  void add(std::int32_t offset, std::uint64_t times) override { timeline_.addCompositionOffsets(offset, times); }

 private:
  TimelineWriter& timeline_;
};

}  // namespace

void FragmentWalker::walk(std::uint64_t start) {
  context_.source.seek(start);
  const auto cut = [&](const MP4Box& box) {
    context_.noteTopLevel(box);
    // A fragment the recording did not finish: the walk ends here.
    const std::uint64_t held = context_.fileSize > box.offset ? context_.fileSize - box.offset : 0;
    if (box.type == MP4BOX_MOVIE_FRAGMENT && box.size > held) {
      context_.facts.truncation_ = {MP4BOX_MOVIE_FRAGMENT, box.size - held};
    }
  };
  context_.walkChildren(
      LAST_OFFSET, WalkEnd::AtCut,
      [&](const MP4Box& box) {
        context_.noteTopLevel(box);
        if (box.type != MP4BOX_MOVIE_FRAGMENT) return false;
        loadMovieFragment(box);
        return true;
      },
      cut);
  timeMovie();
}

// A movie whose 'moov' holds no samples ("empty moov") is timed by its
// fragments: the most common duration of the first video samples. Not the
// first alone: writers stretch the first sample to cover audio priming.
void FragmentWalker::timeMovie() {
  if (timedTrack_ == nullptr) return;
  context_.map.clock().takeFragmentDuration(videoDurations_.mostFrequent(), timedTrack_->mediaTimeScale);
}

// Once a 'moof' is noted, here or before 'moov', the walk goes on only for
// the list of top-level boxes, while that list is open.
void FragmentWalker::findUnmapped(std::uint64_t start) {
  context_.source.seek(start);
  while (!reader_.endOfStream()) {
    MP4Box box;
    const bool whole = box.loadWhole(reader_, context_.source.bytesAvailable());
    context_.noteTopLevel(box);
    if (!whole) return;
    UnmappedFragments& unmapped = context_.facts.unmapped_;
    if (box.type == MP4BOX_MOVIE_FRAGMENT && unmapped == UnmappedFragments::None) {
      unmapped = UnmappedFragments::WithoutMovieExtends;
    }
    if (unmapped != UnmappedFragments::None && context_.facts.topLevel_.ended()) return;
    context_.seekToNextBox(box);
    if (reader_.absoluteOffset() != box.nextBox()) return;
  }
}

void FragmentWalker::loadMovieFragment(const MP4Box& moofBox) {
  MP4MovieFragmentHeaderBox header;
  MovieFragment fragment{moofBox.offset, true, moofBox.offset};
  context_.walkChildren(moofBox.nextBox(), WalkEnd::AtParentEnd, [&](const MP4Box& box) {
    switch (box.type) {
      case MP4BOX_MOVIE_FRAGMENT_HEADER:
        header.loadFromHeader(box, reader_);
        return true;
      case MP4BOX_TRACK_FRAGMENT:
        loadTrackFragment(box, fragment);
        return true;
      default:
        return false;
    }
  });
  QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::MissingBox, header.loaded, L"Unable to read file since mandatory box 'mfhd' was not found.");
}

void FragmentWalker::loadTrackFragment(const MP4Box& trafBox, MovieFragment& fragment) {
  MP4TrackFragmentHeaderBox header;
  TrackFragment trackFragment{header, 0, 0, std::nullopt};
  context_.walkChildren(trafBox.nextBox(), WalkEnd::AtParentEnd, [&](const MP4Box& box) {
    switch (box.type) {
      case MP4BOX_TRACK_FRAGMENT_HEADER: {
        header.loadFromHeader(box, reader_);
        const auto track = movie_.tracks.find(header.trackId);
        QUILM_ENFORCE(Exceptions::InvalidFormat, kSource, Cause::InconsistentTables, track != movie_.tracks.end(), "track != movie.tracks.end ()", L"TrackFragmentHeaderBox refers to a track that the movie does not hold.");
        trackFragment.base = baseOf(header, fragment);
        trackFragment.dataEnd = trackFragment.base;
        return true;
      }
      case MP4BOX_TRACK_FRAGMENT_DECODE_TIME: {
        MP4TrackFragmentDecodeTimeBox decodeTime;
        decodeTime.loadFromHeader(box, reader_);
        trackFragment.decodeTime = decodeTime.baseMediaDecodeTime;
        return true;
      }
      case MP4BOX_TRACK_RUN:
        QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::MissingBox, header.loaded, L"Unable to read file since mandatory box 'tfhd' was not found.");
        loadTrackRun(box, trackFragment);
        return true;
      default:
        return false;
    }
  });
  QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::MissingBox, header.loaded, L"Unable to read file since mandatory box 'tfhd' was not found.");
  fragment.firstTrackFragment = false;
  fragment.previousDataEnd = trackFragment.dataEnd;
}

// The base of the data offsets (ISO/IEC 14496-12, 8.8.7): the header's own,
// else the 'moof' for the first track fragment or when the header says so,
// else the end of the data of the track fragment before.
std::uint64_t FragmentWalker::baseOf(const MP4TrackFragmentHeaderBox& header, const MovieFragment& fragment) const {
  if (header.has(MP4TrackFragmentHeaderBox::BASE_DATA_OFFSET_PRESENT)) return header.baseDataOffset;
  if (fragment.firstTrackFragment || header.has(MP4TrackFragmentHeaderBox::DEFAULT_BASE_IS_MOOF)) {
    return fragment.moofOffset;
  }
  return fragment.previousDataEnd;
}

// The track's defaults ('trex'), replaced by those of the track fragment's header.
TrackExtends FragmentWalker::defaultsOf(const MP4TrackFragmentHeaderBox& header) const {
  TrackExtends defaults;
  const auto extends = movie_.extends.find(header.trackId);
  if (extends != movie_.extends.end()) defaults = extends->second;
  if (header.has(MP4TrackFragmentHeaderBox::DEFAULT_SAMPLE_DURATION_PRESENT)) {
    defaults.sampleDuration = header.defaultSampleDuration;
  }
  if (header.has(MP4TrackFragmentHeaderBox::DEFAULT_SAMPLE_SIZE_PRESENT))
    defaults.sampleSize = header.defaultSampleSize;
  if (header.has(MP4TrackFragmentHeaderBox::DEFAULT_SAMPLE_FLAGS_PRESENT)) {
    defaults.sampleFlags = header.defaultSampleFlags;
  }
  return defaults;
}

// One run is one chunk: its samples' bytes, at the base plus the run's data
// offset, or right after the run before.
void FragmentWalker::loadTrackRun(const MP4Box& trunBox, TrackFragment& trackFragment) {
  const MP4TrackFragmentHeaderBox& header = trackFragment.header;
  TrackWalk& track = movie_.tracks.find(header.trackId)->second;
  const TrackExtends defaults = defaultsOf(header);
  const bool video = track.info.handlerType == MP4HANDLER_REFERENCE_VIDEO;
  if (video && !context_.map.clock().timed() && timedTrack_ == nullptr) timedTrack_ = &track;
  const bool timed = timedTrack_ == &track && !videoDurations_.full();
  TrackTableBuilder table = track.tableIn(context_.map);
  // The fragment's first sample decodes at its stated time; without one,
  // where the track's samples before it end.
  if (trackFragment.decodeTime) table.startAt(*trackFragment.decodeTime);
  trackFragment.decodeTime.reset();
  RunDurations durations(table, timed ? &videoDurations_ : nullptr);
  RunSyncStates syncStates(table);
  // Uncompressed audio is counted and timed in sample frames once the run's
  // bytes are known; its entries are only collected here. It has no
  // composition offsets: its frames present at their decode times.
  const std::uint64_t frameBytes = pcmFrameBytes(track.info, track.bytesPerFrame);
  PcmRunEntries pcmEntries;
  MP4DurationSink* const durationSink = frameBytes != 0 ? static_cast<MP4DurationSink*>(&pcmEntries) : &durations;
  // Samples before this run that stated no offset present at their decode times.
  if (frameBytes == 0) table.presentUnstatedAtDecodeTimes();
  RunCompositionOffsets compositions(table);
  MP4TrackRunBox run(defaults.sampleDuration, defaults.sampleSize, durationSink, defaults.sampleFlags,
                     frameBytes != 0 ? nullptr : &syncStates);
  if (frameBytes == 0) run.compositions = &compositions;
  run.loadFromHeader(trunBox, reader_);
  table.markTimed();
  if (video && run.bytesPerSampleEntry() == 0) {
    context_.map.chargeFramesWithoutEntries(run.sampleCount,
                                            reader_.absoluteOffset() + context_.source.bytesAvailable());
  }

  std::uint64_t start = trackFragment.dataEnd;
  const std::uint64_t base = trackFragment.base;
  if (run.has(MP4TrackRunBox::DATA_OFFSET_PRESENT)) {
    const bool below = run.dataOffset < 0 && std::uint64_t(0) - std::uint64_t(std::int64_t(run.dataOffset)) > base;
    const bool above = run.dataOffset > 0 && std::uint64_t(run.dataOffset) > LAST_OFFSET - base;
    QUILM_ENFORCE(Exceptions::InvalidFormat, kSource, Cause::SizeOutOfRange, !below && !above, "!below && !above", L"TrackRunBox data lies outside the 64-bit range.");
    start = base + static_cast<std::uint64_t>(std::int64_t(run.dataOffset));
  }
  const bool sizesPerSample = run.has(MP4TrackRunBox::SAMPLE_SIZE_PRESENT);
  const std::uint64_t factor = byteFactor(track.info, track.bytesPerFrame, sizesPerSample ? 0 : defaults.sampleSize);
  const bool sizeFits = run.totalSize == 0 || factor <= LAST_OFFSET / run.totalSize;
  const std::uint64_t size = sizeFits ? factor * run.totalSize : 0;
  QUILM_ENFORCE(Exceptions::InvalidFormat, kSource, Cause::SizeOutOfRange, sizeFits && size <= LAST_OFFSET - start, "sizeFits && size <= ALL_ONES - start", L"TrackRunBox data lies outside the 64-bit range.");
  // Where the run lists sizes that differ, a sample can be found inside it.
  FragmentChunk chunk{start, size, run.sampleCount, run.sizesDiffer, run.sizesDiffer ? trunBox.offset : 0};
  if (frameBytes != 0) {
    chunk.sampleCount =
        countPcmFrames(track, table, pcmEntries, factor, frameBytes, run.bytesPerSampleEntry() != 0, start);
    chunk.sizesDiffer = false;  // its frames have one size, whatever its entries hold
    chunk.trunOffset = 0;
  }
  table.addFragmentChunk(chunk);
  trackFragment.dataEnd = start + size;
}

// The sample frames of a PCM run, timed on the track's timeline. A run that
// is not a whole number of frames counts the whole frames it holds, and the
// track's table notes it.
std::uint32_t FragmentWalker::countPcmFrames(const TrackWalk& track, TimelineWriter& timeline,
                                             const PcmRunEntries& entries, std::uint64_t byteFactor,
                                             std::uint64_t frameBytes, bool entriesInBox, std::uint64_t offset) {
  // A sample period of whole ticks: the media's time scale over the sample rate.
  const std::uint32_t rate = track.info.sampleRate;
  const std::uint32_t scale = track.mediaTimeScale.value_or(0);
  const std::uint64_t ticksPerFrame = rate != 0 && scale != 0 && scale % rate == 0 ? scale / rate : 0;
  const PcmRunTiming timing(entries, byteFactor, frameBytes, ticksPerFrame);
  QUILM_ENFORCE(Exceptions::InvalidFormat, kSource, Cause::SizeOutOfRange, timing.frames() <= std::numeric_limits<std::uint32_t>::max(), "timing.frames () <= UINT32_MAX", L"TrackRunBox holds more PCM frames than a chunk can count.");
  // Entries timed one by one cost memory each; without entries of their own
  // in the box they are held to the file's size.
  if (!entriesInBox) {
    context_.map.chargeFramesWithoutEntries(timing.entriesTimedOneByOne(),
                                            reader_.absoluteOffset() + context_.source.bytesAvailable());
  }
  timing.timeOn(timeline);
  timeline.notePcmEntriesShorterThanFrames(timing.entriesShorterThanTheirFrames());
  if (!timing.wholeFrames()) timeline.notePartialFrameRun(offset);
  return static_cast<std::uint32_t>(timing.frames());
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
