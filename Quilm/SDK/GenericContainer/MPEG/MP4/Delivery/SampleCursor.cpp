/*
 * Walks a track's samples in order and works out the place, size, times and sync state of each
 * without building a table of them. Control steps from run to chunk to sample: entering a chunk
 * picks where its sample sizes come from, moving on adds up those sizes, and the sample's record
 * is filled in only when asked for. Decode times advance separately over the duration runs, so a
 * move must count the same samples in both. These positions only go forward; going back starts
 * again from sample 0.
 */
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Delivery/SampleCursor.h"

#include <algorithm>
#include <limits>

#include "Quilm/SDK/Essence/MPEG/MP4/MP4BoxHeader.h"
#include "Quilm/SDK/Essence/MPEG/MP4/MP4Types.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/TableEntries.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/ExactTime.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

using Essence::MPEG::MP4TrackRunBox;

// Turns to another list of sizes. The buffer has to go, since its slice is numbered by the old
// list's entries.
void ListedSizes::reset(std::uint64_t position, std::uint32_t stride, std::uint64_t count) {
  position_ = position;
  stride_ = stride;
  count_ = count;
  first_ = 0;
  buffer_.clear();
}

std::uint32_t ListedSizes::at(std::uint64_t k) {
  if (k >= count_) return std::numeric_limits<std::uint32_t>::max();
  if (k < first_ || k - first_ >= buffer_.size()) {
    // A slice of words from k on; of a stride wider than a word, every
    // stride / 4th word read is one.
    const std::uint64_t words = std::min<std::uint64_t>(ENTRIES_PER_SLICE, count_ - k);
    // For entries of 12 bytes the step is 3: three sizes take (3 - 1) * 3 + 1 = 7 words, of which
    // words 0, 3 and 6 are kept. Reading ends at the last size, not at the end of its entry.
    const std::uint32_t step = stride_ / 4;
    buffer_.clear();
    source_.seek(position_ + k * stride_);
    std::uint64_t read = 0;
    reader_.readBigEndianRun<std::uint32_t>((words - 1) * step + 1, [&](std::uint32_t value) {
      if (read++ % step == 0) buffer_.push_back(value);
    });
    first_ = k;
  }
  return buffer_[static_cast<std::size_t>(k - first_)];
}

// Moves the shared source but leaves the buffered slice alone; `at` seeks before it reads a slice,
// so the two can be mixed.
std::uint32_t ListedSizes::word(std::uint64_t position) {
  source_.seek(position);
  std::uint32_t value = 0;
  reader_.readBigEndian(value);
  return value;
}

SampleCursor::SampleCursor(const MovieMap& map, const Timeline& track, DataIO::RandomAccessDataSource& source,
                           DataIO::SliceReader& reader)
    : map_(map), track_(track), listed_(source, reader) {
  rewind();
}

// Sizes are looked up by counting samples along the run's chunks, which needs a listing that
// follows the order the chunks were added in. One run without it rules out the whole track; a
// track of no runs passes.
bool SampleCursor::walkable(const MovieMap& map, const Timeline& track) {
  return std::all_of(track.runs.begin(), track.runs.end(), [&](std::size_t run) {
    const SizeListing* listing = map.sizeListing(run);
    return listing != nullptr && listing->inAddedOrder;
  });
}

std::int64_t SampleCursor::timelineShift() const {
  const EditWindow& window = track_.window;
  const std::uint32_t movieScale = map_.movieTimeScale();
  if (!window.applied() || movieScale == 0) return 0;
  // The delay goes from movie ticks to track ticks, rounded to the nearest by adding half the
  // divisor: 5 ticks of 1000 at a track scale of 44100 are 220.5, giving 221. Media times then
  // move by that less the window's start.
  const Exact delay = (Exact(window.delay) * track_.timeScale * 2 + movieScale) / (Exact(movieScale) * 2);
  return clampTo<std::int64_t>(delay - Exact(window.mediaStart));
}

void SampleCursor::rewind() {
  number_ = 0;
  runIndex_ = 0;
  chunk_ = 0;
  durationRun_ = 0;
  intoDurationRun_ = 0;
  runStartTime_ = 0;
  nextStart_ = 0;
  syncRun_ = 0;
  compositionRun_ = 0;
  // Settles on the first duration run, taking up a start time stated for it before a sample is
  // read. Entering the run comes last because it may already step over empty chunks and count
  // them.
  advanceTimes(0);
  enterRun();
}

// The first chunk with samples from the run at runIndex_ on.
void SampleCursor::enterRun() {
  walk_.reset();
  for (; runIndex_ < track_.runs.size(); ++runIndex_) {
    const std::size_t run = track_.runs[runIndex_];
    walk_.emplace(map_.chunks().walkRun(run));
    listing_ = map_.sizeListing(run);
    runSample_ = 0;
    runSamples_ = 0;
    // The sample total bounds the lookups in the run's size table. Fragment runs set up their list
    // chunk by chunk instead.
    map_.chunks().forEachChunkOf(run, [&](std::uint64_t, std::uint32_t samples) { runSamples_ += samples; });
    if (listing_ != nullptr && !listing_->fragments && listing_->sizesOffset != 0) {
      listed_.reset(listing_->sizesOffset, 4, runSamples_);
    }
    if (walk_->atEnd()) continue;
    enterChunk();
    // If this skips to the end of the run, it enters the next run itself, so the loop must not go
    // on afterwards.
    if (chunkSamples_ == 0) nextChunk();
    return;
  }
  walk_.reset();
}

void SampleCursor::nextChunk() {
  do {
    // Uses the count of the chunk being left, so it must come before the next chunk is entered.
    // The sum numbers the next chunk's first sample within its run, which the table and held sizes
    // are looked up by.
    runSample_ += chunkSamples_;
    ++chunk_;
    indexInChunk_ = 0;
    within_ = 0;
    walk_->advance();
    if (walk_->atEnd()) {
      ++runIndex_;
      enterRun();
      return;
    }
    enterChunk();
  } while (chunkSamples_ == 0);
}

// Where the sizes of the chunk's samples are found, the first source that
// has them: one size for all, the table's list, the recovered sizes, the
// fragment run's 'trun', an even split.
void SampleCursor::enterChunk() {
  chunkOffset_ = walk_->offset();
  chunkSize_ = walk_->size();
  chunkSamples_ = walk_->sampleCount();
  indexInChunk_ = 0;
  within_ = 0;
  filled_ = false;
  sized_ = false;
  each_ = walk_->bytesPerSample();
  if (each_ != 0) {
    sizes_ = Sizes::Each;
  } else if (listing_ == nullptr || !listing_->inAddedOrder) {
    sizes_ = Sizes::Unknown;
  } else if (!listing_->fragments && listing_->sizesOffset != 0) {
    sizes_ = Sizes::Table;
  } else if (!listing_->heldSizes.empty()) {
    sizes_ = Sizes::Held;
  } else {
    const std::size_t position = walk_->position();
    const std::uint32_t before =
        listing_->fragments && position < listing_->trunBefore.size() ? listing_->trunBefore[position] : 0;
    // A 'trun' out of reach leaves the chunk's samples unplaced.
    sizes_ = Sizes::Unknown;
    // The listing gives how far the 'trun' lies before the chunk: with the chunk at 5000 and 200
    // noted, it is read at 4800.
    if (before != 0 && before != SizeListing::TRUN_UNKNOWN) {
      prepareTrun(chunkOffset_ - before);
    } else if (before == 0 && chunkSamples_ != 0 && chunkSize_ % chunkSamples_ == 0) {
      // One size for every sample, which the run does not note (video).
      sizes_ = Sizes::Each;
      each_ = chunkSize_ / chunkSamples_;
    }
  }
}

// A fragment run's 'trun', header first: its entries end the box, each
// holding the fields its flags name, in order.
void SampleCursor::prepareTrun(std::uint64_t trunOffset) {
  using Essence::MPEG::MP4BoxHeader;
  // Stays so at every early return below; only a box that passes all the checks becomes the source
  // of sizes.
  sizes_ = Sizes::Unknown;
  const std::uint64_t sizeAndType = std::uint64_t(listed_.word(trunOffset)) << 32 | listed_.word(trunOffset + 4);
  if (MP4BoxHeader::of(sizeAndType).type != Essence::MPEG::MP4BOX_TRACK_RUN) return;
  const MP4BoxHeader header = MP4BoxHeader::of(
      sizeAndType, MP4BoxHeader::lengthOf(sizeAndType) == MP4BoxHeader::LARGE_LENGTH
                       ? std::uint64_t(listed_.word(trunOffset + 8)) << 32 | listed_.word(trunOffset + 12)
                       : 0);
  const std::uint64_t fields = trunOffset + header.headerSize;
  MP4TrackRunBox run(0, 0);
  run.takeVersionAndFlags(listed_.word(fields));
  const std::uint32_t entries = listed_.word(fields + 4);
  // Entries are matched to the chunk's samples by index, so the two counts must agree.
  if (!run.has(MP4TrackRunBox::SAMPLE_SIZE_PRESENT) || entries != chunkSamples_) return;
  const std::uint64_t entryBytes = run.bytesPerSampleEntry();
  const std::uint64_t entriesBytes = entryBytes * entries;
  // The entries must leave room for the header, the flags and the entry count. The first
  // comparison keeps the subtraction in the second from wrapping.
  if (header.size < entriesBytes || header.size - entriesBytes < fields + 8 - trunOffset) return;
  const bool withDuration = run.has(MP4TrackRunBox::SAMPLE_DURATION_PRESENT);
  // Counting back from the box's end steps over the optional fields before the entries. In a box
  // of 100 bytes with 10 entries of 8, the entries start at byte 20, and the sizes at 24 when a
  // duration comes first.
  listed_.reset(trunOffset + header.size - entriesBytes + (withDuration ? 4 : 0),
                static_cast<std::uint32_t>(entryBytes), entries);
  sizes_ = Sizes::Trun;
}

// The largest 64-bit value means no size is known; `fill` then finds the sample does not fit its
// chunk, and `next` gives up on the rest of the chunk.
std::uint64_t SampleCursor::sizeAt(std::uint32_t indexInChunk) {
  switch (sizes_) {
    case Sizes::Each:
      return each_;
    case Sizes::Table:
      return std::uint64_t(listed_.at(runSample_ + indexInChunk)) * listing_->byteFactor;
    case Sizes::Held: {
      const std::uint64_t sample = runSample_ + indexInChunk;
      if (sample >= listing_->heldSizes.size()) return std::numeric_limits<std::uint64_t>::max();
      return std::uint64_t(listing_->heldSizes[static_cast<std::size_t>(sample)]) * listing_->byteFactor;
    }
    case Sizes::Trun:
      return listed_.at(indexInChunk);
    case Sizes::Unknown:
      break;
  }
  return std::numeric_limits<std::uint64_t>::max();
}

// Keeps the size once found, as both `fill` and `next` ask for it. Every move to another sample
// must clear `sized_`.
std::uint64_t SampleCursor::currentSize() {
  if (!sized_) {
    size_ = sizeAt(indexInChunk_);
    sized_ = true;
  }
  return size_;
}

// Moves the decode times on by `samples` (0: settles on the run the cursor
// stands in). A run whose first sample decodes at a stated time starts there.
void SampleCursor::advanceTimes(std::uint64_t samples) {
  const auto& durations = track_.durations;
  const auto& starts = track_.starts;
  for (;;) {
    // Passes over the stated starts up to this run, but takes one only at the run's first sample;
    // further in, it would shift samples already counted. The starts must be in run order.
    while (durationRun_ < durations.size() && nextStart_ < starts.size() && starts[nextStart_].run <= durationRun_) {
      if (starts[nextStart_].run == durationRun_ && intoDurationRun_ == 0) runStartTime_ = starts[nextStart_].time;
      ++nextStart_;
    }
    if (durationRun_ >= durations.size()) return;
    const std::uint64_t length = durations[durationRun_].first;
    const std::uint64_t left = length - intoDurationRun_;
    if (samples < left) {
      intoDurationRun_ += samples;
      return;
    }
    // With runs of 3 samples lasting 100 and 2 lasting 200, moving 4 from the start uses up the
    // first run, leaves a run start of 300 and stands 1 into the second: decode time 500.
    samples -= left;
    runStartTime_ += length * durations[durationRun_].second;
    ++durationRun_;
    intoDurationRun_ = 0;
  }
}

void SampleCursor::fill() {
  Sample& s = sample_;
  s.number = number_;
  s.chunk = chunk_;
  s.chunkOffset = chunkOffset_;
  s.chunkSamples = chunkSamples_;
  s.indexInChunk = indexInChunk_;
  const std::uint64_t size = sizes_ == Sizes::Unknown ? 0 : currentSize();
  // Checking `within_` first keeps the subtraction from wrapping. At 900 into a chunk of 1000, a
  // size of 150 exceeds the 100 left, so the sample is reported at the chunk's start with size 0.
  s.located = sizes_ != Sizes::Unknown && within_ <= chunkSize_ && size <= chunkSize_ - within_;
  s.offset = s.located ? chunkOffset_ + within_ : chunkOffset_;
  s.size = s.located ? size : 0;
  const auto& durations = track_.durations;
  if (durationRun_ < durations.size()) {
    s.decodeTime = runStartTime_ + intoDurationRun_ * durations[durationRun_].second;
    s.duration = durations[durationRun_].second;
  } else {
    s.decodeTime = runStartTime_;
    s.duration = 0;
  }
  const auto& compositionStarts = track_.compositionStarts;
  // Ends up counting the composition runs that start at or before this sample, hence the index
  // less one below. It catches up over samples a seek skipped.
  while (compositionRun_ < compositionStarts.size() && compositionStarts[compositionRun_] <= number_) {
    ++compositionRun_;
  }
  s.compositionOffset =
      number_ < track_.compositionKnown && compositionRun_ != 0 ? track_.compositionOffsets[compositionRun_ - 1] : 0;
  // Samples whose sync state no table gave are sync samples unless some
  // sample of the track is known not to be one.
  const auto& syncRuns = track_.syncRuns;
  while (syncRun_ < syncRuns.size() && syncRuns[syncRun_].first + syncRuns[syncRun_].second <= number_) ++syncRun_;
  if (track_.syncUnknown) {
    s.sync = false;
  } else if (number_ >= track_.syncKnown) {
    s.sync = track_.syncCount == track_.syncKnown;
  } else {
    // Runs ending at or before the sample were passed over, so one that has begun holds it. With
    // runs of 1 from 0 and 2 from 30, sample 31 lies in the second and sample 29 in neither.
    s.sync = syncRun_ < syncRuns.size() && syncRuns[syncRun_].first <= number_;
  }
  filled_ = true;
}

const Sample& SampleCursor::sample() {
  if (!filled_) fill();
  return sample_;
}

void SampleCursor::next() {
  if (atEnd()) return;
  if (sizes_ != Sizes::Unknown) {
    // Must be taken before the index moves on, as it is the size of the sample being left.
    const std::uint64_t size = currentSize();
    // A size that cannot be found leaves the rest of the chunk unplaced.
    if (size == std::numeric_limits<std::uint64_t>::max()) {
      sizes_ = Sizes::Unknown;
    } else {
      within_ += size;
    }
  }
  ++number_;
  ++indexInChunk_;
  filled_ = false;
  sized_ = false;
  advanceTimes(1);
  if (indexInChunk_ >= chunkSamples_) nextChunk();
}

void SampleCursor::seek(std::uint64_t number) {
  // Nothing here can step backwards, so an earlier sample is reached by walking again from the
  // track's start.
  if (number < number_) rewind();
  while (!atEnd() && number_ < number) {
    const std::uint64_t left = chunkSamples_ - indexInChunk_;
    const std::uint64_t wanted = number - number_;
    if (wanted >= left) {
      // The rest of the chunk: no size of it is needed.
      number_ += left;
      advanceTimes(left);
      filled_ = false;
      sized_ = false;
      nextChunk();
    } else if (sizes_ == Sizes::Each) {
      // Equal sizes let the position be multiplied out. Listed sizes differ, so the branch below
      // steps through them one at a time; seeking 25 in chunks of 10 skips two chunks and then
      // steps 5 times.
      number_ += wanted;
      indexInChunk_ += static_cast<std::uint32_t>(wanted);
      within_ += wanted * each_;
      advanceTimes(wanted);
      filled_ = false;
      sized_ = false;
    } else {
      next();
    }
  }
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
