#pragma once

// Internal to the reader module: everything initialize() maps, owned in one
// place. Producers (the 'moov' walk, the fragment walk) fill it through a
// builder interface that knows nothing of boxes; delivery and selection
// only read it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "Quilm/SDK/Essence/MPEG/MP4/ChunkRuns.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/ChunkIndex.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/FrameIndex.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/TableEntries.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/EditRateClock.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/Presentation.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/Timeline.h"
#include "Quilm/SDK/Templates/GrowableArray.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// The tables of one track's 'stbl' that place its samples: the runs as
// read, the sizes and offsets as sources read a slice at a time.
struct TableChunks {
  const std::vector<Essence::MPEG::ChunkRun>& runs;
  std::uint32_t commonSampleSize;  // 0: the sizes are listed per sample
  EntrySource<std::uint32_t>& sampleSizes;
  EntrySource<std::uint64_t>& chunkOffsets;
  std::uint64_t byteFactor;   // bytes per sample-table unit
  std::uint64_t sizesOffset;  // where the listed sizes lie in the file (4 bytes each); 0 for a common size
  // Listed sizes that lie in no file (a recovered track's): kept for
  // finding a sample inside its chunk. Null for a file's tables.
  const Templates::GrowableArray<std::uint32_t>* heldSizes = nullptr;
};

// One run of a track fragment, delivered as one chunk.
struct FragmentChunk {
  std::uint64_t offset;
  std::uint64_t size;
  std::uint32_t sampleCount;
  bool sizesDiffer;          // not all its samples have one size
  std::uint64_t trunOffset;  // its 'trun' box, when that lists the sizes its samples differ in; else 0
};

// Where the sizes of a run's samples are listed in the file, so that a
// sample can be found inside its chunk: the 'stsz' entries of a sample
// table, or per fragment run its 'trun'.
struct SizeListing {
  std::uint64_t sizesOffset = 0;  // a sample table's: its first entry; 0 for a common size
  std::uint64_t byteFactor = 1;   // bytes per unit of the listed sizes
  // Sizes that no table of the file lists (a recovered track's samples):
  // every sample's, held here.
  Templates::GrowableArray<std::uint32_t> heldSizes;
  bool fragments = false;
  // A track's fragments: per chunk as added, how many bytes before it its
  // 'trun' box starts: 0 when its samples have one size, TRUN_UNKNOWN when
  // they differ but the 'trun' lies after the chunk or too far before it.
  // Empty while every chunk's samples have one size.
  static constexpr std::uint32_t TRUN_UNKNOWN = 0xFFFFFFFF;
  std::vector<std::uint32_t> trunBefore;
  bool inAddedOrder = true;  // sealing left the run's chunks as they were added
};

// Frame numbers begin .. end - 1.
struct FrameRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  bool empty() const { return begin == end; }
  bool contains(std::uint64_t frame) const { return frame >= begin && frame < end; }
};

class TrackTableBuilder;

class MovieMap {
 public:
  using TimelineSlot = std::size_t;

  // A new initialize: its timelines, fragment runs and frame budget start
  // afresh; what earlier ones mapped stays.
  void beginMapping(std::uint64_t fileSize);

  // The table of one track, made on first use by a producer, and the one
  // way a producer fills it.
  TimelineSlot openTrack(std::uint32_t trackId, std::uint32_t handlerType, std::uint32_t timeScale);
  TrackTableBuilder track(TimelineSlot slot);
  // Frames without a size entry of their own cost no bytes in their boxes:
  // together they are held to the file's size.
  void chargeFramesWithoutEntries(std::uint64_t frames, std::uint64_t fileSize);

  EditRateClock& clock() { return clock_; }
  const EditRateClock& clock() const { return clock_; }

  // Orders what this initialize mapped. A completed initialize also gives
  // selection its timelines, unless an earlier one already did.
  void seal(bool completed);

  const ChunkIndex& chunks() const { return offsetToEditBlock_; }
  const FrameIndex& frames() const { return frameToChunck_; }
  // The tracks this initialize mapped, until it is sealed; after, those a
  // completed initialize gave selection, when it was the first to.
  const std::vector<Timeline>& mappedTracks() const { return mappedIntoSelection_ ? timelines_ : walkTimelines_; }
  // The tracks a selection of frames knows, and the frames they number.
  const std::vector<Timeline>& timelines() const { return timelines_; }
  FrameRange selectableFrames() const { return selectableFrames_; }
  // The frames of the first video track as a player shows them, and the
  // movie's time scale their edit windows were placed in.
  const PresentedFrames& presentedFrames() const { return presented_; }
  std::uint32_t movieTimeScale() const { return movieTimeScale_; }
  // The timeline a run of the selectable frames belongs to; null for another.
  const Timeline* timelineOfRun(std::size_t run) const;
  // Where the sizes of a run's samples are listed; null when nowhere.
  const SizeListing* sizeListing(std::size_t run) const;
  // Frames mapped, else the first video track's sample count.
  std::uint64_t duration() const { return frameToChunck_.empty() ? clock_.frameCount() : frameToChunck_.size(); }

 private:
  friend class TrackTableBuilder;
  class TableSink;
  void addTableChunks(TimelineSlot slot, const TableChunks& tables);
  void addFragmentChunk(TimelineSlot slot, const FragmentChunk& chunk);
  void noteTrun(std::size_t run, std::uint64_t position, const FragmentChunk& chunk);

  ChunkIndex offsetToEditBlock_;  // name fixed by the interface; must not be "corrected"
  FrameIndex frameToChunck_;      // name fixed by the interface; must not be "corrected"
  EditRateClock clock_;
  std::vector<Timeline> timelines_;
  std::vector<Timeline> walkTimelines_;               // those of the running initialize
  std::map<std::size_t, std::size_t> runOwners_;      // run: its timeline among timelines_
  std::map<TimelineSlot, std::size_t> fragmentRuns_;  // a track's fragments: one run
  std::map<std::size_t, SizeListing> sizeListings_;   // by run
  FrameRange selectableFrames_;
  PresentedFrames presented_;
  std::uint32_t movieTimeScale_ = 0;
  std::uint64_t framesAtBegin_ = 0;
  std::uint64_t fileSize_ = 0;
  std::uint64_t framesWithoutEntries_ = 0;
  bool mappedIntoSelection_ = false;  // the running initialize's tracks became selection's
};

// What a producer may do to one track's table: write its timeline, and
// add its chunks (a sample table's, or a fragment run at a time).
class TrackTableBuilder : public TimelineWriter {
 public:
  TrackTableBuilder(MovieMap& map, MovieMap::TimelineSlot slot)
      : TimelineWriter(map.walkTimelines_[slot]), map_(map), slot_(slot) {}
  // A sample table's chunks, and its samples as frames for a video track.
  // Throws the reader's errors for tables that disagree.
  void addTableChunks(const TableChunks& tables) { map_.addTableChunks(slot_, tables); }
  // A fragment run of the track, and its samples as frames for a video track.
  void addFragmentChunk(const FragmentChunk& chunk) { map_.addFragmentChunk(slot_, chunk); }

 private:
  MovieMap& map_;
  MovieMap::TimelineSlot slot_;
};

inline TrackTableBuilder MovieMap::track(TimelineSlot slot) { return TrackTableBuilder(*this, slot); }

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
