#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/MovieMap.h"

#include <algorithm>
#include <limits>

#include "Quilm/SDK/Essence/MPEG/MP4/MP4Types.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/FailureCause.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/ChunkFold.h"
#include "Quilm/SDK/Templates/Enforce.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

namespace {

using Cause = FailureCause;
// The checks' stable source name, kept from before the module had folders: tools and tests print it.
const char* const kSource = "Quilm/SDK/GenericContainer/MPEG/MP4/MovieMap";

bool isVideo(const Timeline& timeline) { return timeline.handlerType == Essence::MPEG::MP4HANDLER_REFERENCE_VIDEO; }

}  // namespace

// The fold's results into the map: chunks into one new run of the chunk
// index, frames into the frame index with their chunk's place in that run.
class MovieMap::TableSink final : public ChunkSink {
 public:
  TableSink(const Timeline& timeline, ChunkIndex& chunks, FrameIndex& frames)
      : timeline_(timeline), chunks_(chunks), frames_(frames) {}

  void beginChunks(std::size_t chunkCount) override {
    run_ = chunks_.beginRun(timeline_.trackId, timeline_.handlerType, chunkCount);
    began_ = true;
  }
  // The fold's chunks are the run's, in the same order.
  void frame(std::uint64_t chunk, std::uint64_t, std::uint32_t indexInChunk) override {
    frames_.add(run_, chunk, indexInChunk);
  }
  void chunkFrames(std::uint64_t firstChunk, const std::uint64_t*, std::size_t count,
                   std::uint32_t samplesPerChunk) override {
    frames_.addChunks(run_, firstChunk, count, samplesPerChunk);
  }
  void chunk(std::uint64_t offset, std::uint64_t size, std::uint32_t sampleCount) override {
    chunks_.add(offset, size, sampleCount);
    samples_ += sampleCount;
  }
  void listedChunks(const std::uint64_t* offsets, const std::uint64_t* sizes, std::size_t count,
                    std::uint32_t sampleCount) override {
    chunks_.addListedChunks(offsets, sizes, count, sampleCount);
    samples_ += std::uint64_t(sampleCount) * count;
  }
  void sameChunks(const std::uint64_t* offsets, std::size_t count, std::uint64_t size,
                  std::uint32_t sampleCount) override {
    chunks_.addSameChunks(offsets, count, size, sampleCount);
    samples_ += std::uint64_t(sampleCount) * count;
  }
  bool began() const { return began_; }
  std::size_t run() const { return run_; }
  std::uint64_t samples() const { return samples_; }

 private:
  const Timeline& timeline_;
  ChunkIndex& chunks_;
  FrameIndex& frames_;
  bool began_ = false;
  std::size_t run_ = 0;
  std::uint64_t samples_ = 0;
};

void MovieMap::beginMapping(std::uint64_t fileSize) {
  fileSize_ = fileSize;
  framesWithoutEntries_ = 0;
  framesAtBegin_ = frameToChunck_.size();
  walkTimelines_.clear();
  mappedIntoSelection_ = false;
  fragmentRuns_.clear();
}

MovieMap::TimelineSlot MovieMap::openTrack(std::uint32_t trackId, std::uint32_t handlerType, std::uint32_t timeScale) {
  Timeline& timeline = walkTimelines_.emplace_back();
  timeline.trackId = trackId;
  timeline.handlerType = handlerType;
  timeline.timeScale = timeScale;
  return walkTimelines_.size() - 1;
}

void MovieMap::addTableChunks(TimelineSlot slot, const TableChunks& tables) {
  // The frame index holds the samples of video tracks, whether their sizes
  // are listed or common. Frames of a common size cost no bytes in the
  // tables, so all of them together are held to the file's size.
  Timeline& timeline = walkTimelines_[slot];
  const SampleTables folded{tables.runs,
                            tables.commonSampleSize,
                            tables.sampleSizes,
                            tables.chunkOffsets,
                            tables.byteFactor,
                            isVideo(timeline),
                            fileSize_ - std::min(fileSize_, framesWithoutEntries_)};
  TableSink sink(timeline, offsetToEditBlock_, frameToChunck_);
  const FoldResult folding = foldInto(folded, sink);
  framesWithoutEntries_ += folding.unbackedFrames;
  if (!sink.began()) return;
  // Whether every sample has one size is looked at for tracks other than
  // video only, whose long tables are never uniform audio.
  offsetToEditBlock_.setUniformSamples(sink.run(),
                                       folding.oneSize && (tables.commonSampleSize != 0 || !isVideo(timeline)));
  SizeListing& listing = sizeListings_[sink.run()];
  listing.sizesOffset = tables.sizesOffset;
  listing.byteFactor = tables.byteFactor;
  if (tables.sizesOffset == 0 && tables.commonSampleSize == 0 && tables.heldSizes != nullptr) {
    listing.heldSizes = *tables.heldSizes;
  }
  timeline.runs.push_back(sink.run());
  timeline.samples += sink.samples();
}

void MovieMap::chargeFramesWithoutEntries(std::uint64_t frames, std::uint64_t fileSize) {
  const std::uint64_t frameCount = framesWithoutEntries_ + frames;
  QUILM_ENFORCE(Exceptions::InvalidFormat, kSource, Cause::InconsistentTables, frameCount <= fileSize, "frameCount <= fileSize", L"TrackRunBox claims more frames than the file holds bytes.");
  framesWithoutEntries_ = frameCount;
}

void MovieMap::addFragmentChunk(TimelineSlot slot, const FragmentChunk& chunk) {
  Timeline& timeline = walkTimelines_[slot];
  auto run = fragmentRuns_.find(slot);
  if (run == fragmentRuns_.end()) {
    // Video samples differ in size: only other tracks note which chunks do.
    const std::size_t number =
        offsetToEditBlock_.beginRun(timeline.trackId, timeline.handlerType, 0, !isVideo(timeline));
    run = fragmentRuns_.emplace(slot, number).first;
    timeline.runs.push_back(number);
    timeline.fragmented = true;
  }
  if (chunk.sizesDiffer) offsetToEditBlock_.markVaried(run->second, chunk.offset);
  const std::uint64_t position = offsetToEditBlock_.chunkCount(run->second);
  noteTrun(run->second, position, chunk);
  offsetToEditBlock_.addTo(run->second, chunk.offset, chunk.size, chunk.sampleCount);
  timeline.samples += chunk.sampleCount;
  if (!isVideo(timeline)) return;
  for (std::uint32_t k = 0; k < chunk.sampleCount; ++k) frameToChunck_.add(run->second, position, k);
}

// Four bytes per fragment run, once a track has a run whose sizes differ:
// the 'trun' lies a little before its data, as writers place it.
void MovieMap::noteTrun(std::size_t run, std::uint64_t position, const FragmentChunk& chunk) {
  SizeListing& listing = sizeListings_[run];
  listing.fragments = true;
  std::uint32_t before = 0;
  if (chunk.sizesDiffer) {
    const bool known = chunk.trunOffset != 0 && chunk.trunOffset < chunk.offset &&
                       chunk.offset - chunk.trunOffset < SizeListing::TRUN_UNKNOWN;
    before = known ? static_cast<std::uint32_t>(chunk.offset - chunk.trunOffset) : SizeListing::TRUN_UNKNOWN;
  }
  if (before == 0 && listing.trunBefore.empty()) return;
  listing.trunBefore.resize(position, 0);
  listing.trunBefore.push_back(before);
}

void MovieMap::seal(bool completed) {
  const std::vector<RunRelocation> moved = offsetToEditBlock_.seal();
  for (const RunRelocation& relocation : moved) {
    const auto listing = sizeListings_.find(relocation.run);
    if (listing != sizeListings_.end()) listing->second.inAddedOrder = false;
  }
  for (auto& entry : sizeListings_) entry.second.trunBefore.shrink_to_fit();
  frameToChunck_.relocate(moved, framesAtBegin_);
  if (!completed || !timelines_.empty()) return;
  timelines_.swap(walkTimelines_);
  mappedIntoSelection_ = true;
  selectableFrames_ = {framesAtBegin_, frameToChunck_.size()};
  for (std::size_t t = 0; t < timelines_.size(); ++t) {
    for (const std::size_t run : timelines_[t].runs) runOwners_.emplace(run, t);
  }
  // 'mvhd' may follow the tracks: their edit lists are placed once all is read.
  movieTimeScale_ = clock_.movieTimeScale();
  for (Timeline& timeline : timelines_) {
    timeline.window = editWindowOf(timeline.edits, timeline.hasEditList, timeline.timeScale, movieTimeScale_);
    // Grown entry by entry: what they hold is all they keep.
    timeline.compositionStarts.shrink_to_fit();
    timeline.compositionOffsets.shrink_to_fit();
  }
  if (selectableFrames_.empty()) return;
  const Timeline* video = timelineOfRun(frameToChunck_.placeOf(selectableFrames_.begin).run);
  if (video != nullptr) presented_ = presentedFramesOf(*video, movieTimeScale_);
}

const SizeListing* MovieMap::sizeListing(std::size_t run) const {
  const auto listing = sizeListings_.find(run);
  return listing == sizeListings_.end() ? nullptr : &listing->second;
}

const Timeline* MovieMap::timelineOfRun(std::size_t run) const {
  const auto owner = runOwners_.find(run);
  return owner == runOwners_.end() ? nullptr : &timelines_[owner->second];
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
