#pragma once

// Internal to the reader module: the one numbering of the movie's frames.
// Frame n is the n-th video sample mapped, across the video tracks in
// loading order. Each records where its chunk is stored (its run, and its
// position there), so selection finds a frame's chunk without a search; a
// lookup gives the offset of that chunk.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/ChunkIndex.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// Where a frame is stored: its chunk's place in the chunk index, and its
// position in that chunk.
struct FramePlace {
  std::uint32_t run;           // the chunk's run in the chunk index
  std::uint32_t indexInChunk;  // the frame's position among its chunk's samples
  std::uint64_t chunk;         // the chunk's position in its run
};

// Where a frame lies, as a lookup gives it: the offset of its chunk (the
// chunk's key in the chunk map) and its position in that chunk.
// The record's name, its fields and their order are fixed by the interface and must not be "corrected".
struct FrameToChunckInfo {
  std::uint64_t chunckOffset;   // of the chunk that holds the frame
  std::uint32_t indexInChunck;  // the frame's position among its chunk's samples
};

// Frames mostly follow their chunks in order, a constant number to a chunk
// (one for most video): such stretches of frames are kept as spans that
// compute each frame's place, and only frames that follow no such pattern
// (or whose chunks sealing moved) are listed one by one.
class FrameIndex {
 public:
  std::uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Where a frame is stored; the frame must be below size().
  FramePlace placeOf(std::uint64_t frame) const {
    const Span& span = spanOf(frame);
    const std::uint64_t k = frame - span.firstFrame;
    if (span.samplesPerChunk == LISTED) return listed_[span.firstChunk + k];
    FramePlace place{};
    place.run = span.run;
    const std::uint64_t index = span.firstIndex + k;
    if (span.samplesPerChunk == 1) {
      place.chunk = span.firstChunk + index;
    } else if (span.samplesPerChunk == 0) {
      place.chunk = span.firstChunk;
      place.indexInChunk = static_cast<std::uint32_t>(index);
    } else {
      place.chunk = span.firstChunk + index / span.samplesPerChunk;
      place.indexInChunk = static_cast<std::uint32_t>(index % span.samplesPerChunk);
    }
    return place;
  }
  // Where a frame lies in the file, computed from its place: unset for a
  // frame past the last, and for one whose chunk `chunks` does not hold (its
  // table stopped inside that chunk).
  std::optional<FrameToChunckInfo> find(std::uint64_t frame, const ChunkIndex& chunks) const {
    if (frame >= size_) return std::nullopt;
    const FramePlace place = placeOf(frame);
    const ChunkPlace chunk{place.run, place.chunk};
    if (!chunks.holds(chunk)) return std::nullopt;
    return FrameToChunckInfo{chunks.offsetAt(chunk), place.indexInChunk};
  }
  // What the frames cost: the spans, and the frames listed one by one.
  std::size_t spanCount() const { return spans_.size(); }
  std::size_t listedCount() const { return listed_.size(); }
  ChunkPlace chunkOf(std::uint64_t frame) const {
    const FramePlace place = placeOf(frame);
    return {place.run, place.chunk};
  }

  void add(std::size_t run, std::uint64_t chunk, std::uint32_t indexInChunk) {
    if (!extendsOpenSpan(run, chunk, indexInChunk)) {
      closeOpenSpan();
      spans_.push_back({size_, chunk, static_cast<std::uint32_t>(run), indexInChunk, 0});
    }
    last_ = {static_cast<std::uint32_t>(run), indexInChunk, chunk};
    ++size_;
  }

  // The frames of `count` chunks of a run from position firstChunk on,
  // samplesPerChunk to a chunk: a span of their own, or more of the open
  // span when they go on as it does. A table whose sample-to-chunk runs
  // vary costs a span per run, not an entry per frame.
  void addChunks(std::size_t run, std::uint64_t firstChunk, std::uint64_t count, std::uint32_t samplesPerChunk) {
    if (count == 0 || samplesPerChunk == 0) return;
    if (samplesPerChunk == LISTED) {
      for (std::uint64_t c = 0; c < count; ++c) {
        for (std::uint32_t k = 0; k < samplesPerChunk; ++k) add(run, firstChunk + c, k);
      }
      return;
    }
    if (!continuesOpenSpan(run, firstChunk, samplesPerChunk)) {
      closeOpenSpan();
      spans_.push_back({size_, firstChunk, static_cast<std::uint32_t>(run), 0, samplesPerChunk});
    }
    spans_.back().samplesPerChunk = samplesPerChunk;
    last_ = {static_cast<std::uint32_t>(run), samplesPerChunk - 1, firstChunk + count - 1};
    size_ += count * samplesPerChunk;
  }

  // Follows the chunks that sealing the chunk index moved, for the frames
  // from `first` on (those of the runs just sealed).
  void relocate(const std::vector<RunRelocation>& moved, std::uint64_t first) {
    if (moved.empty() || first >= size_) return;
    std::map<std::size_t, const std::vector<ChunkPlace>*> byRun;
    for (const RunRelocation& run : moved) byRun[run.run] = &run.placeOf;
    std::vector<FramePlace> frames;
    frames.reserve(size_ - first);
    for (std::uint64_t f = first; f < size_; ++f) {
      FramePlace frame = placeOf(f);
      const auto found = byRun.find(frame.run);
      // A frame of a chunk its table never completed (the fold stopped in
      // it) names no stored chunk, before or after.
      if (found != byRun.end() && frame.chunk < found->second->size()) {
        const ChunkPlace place = (*found->second)[frame.chunk];
        frame.run = static_cast<std::uint32_t>(place.run);
        frame.chunk = place.chunk;
      }
      frames.push_back(frame);
    }
    truncate(first);
    for (const FramePlace& frame : frames) add(frame.run, frame.chunk, frame.indexInChunk);
  }

 private:
  static constexpr std::uint32_t LISTED = 0xFFFFFFFF;  // the span's frames are listed
  static constexpr std::uint64_t SHORTEST_SPAN = 4;    // a shorter one is cheaper listed

  // Frames from firstFrame to the next span's first. Computed: frame k lies
  // at position firstIndex + k of the chunks from firstChunk on, counted
  // samplesPerChunk to a chunk (0: all in firstChunk, their number not yet
  // known). Listed: frame k is listed_[firstChunk + k].
  struct Span {
    std::uint64_t firstFrame;
    std::uint64_t firstChunk;
    std::uint32_t run;
    std::uint32_t firstIndex;
    std::uint32_t samplesPerChunk;
  };

  const Span& spanOf(std::uint64_t frame) const {
    if (spans_.size() == 1) return spans_.front();
    const auto after = std::upper_bound(spans_.begin(), spans_.end(), frame,
                                        [](std::uint64_t f, const Span& s) { return f < s.firstFrame; });
    return *std::prev(after);
  }

  // Whether the frame is the one the open computed span gives next; if so
  // the span takes it, learning its samples per chunk at its first chunk's end.
  bool extendsOpenSpan(std::size_t run, std::uint64_t chunk, std::uint32_t indexInChunk) {
    if (spans_.empty() || spans_.back().samplesPerChunk == LISTED || run != last_.run) return false;
    Span& span = spans_.back();
    if (span.samplesPerChunk == 0) {
      if (chunk == last_.chunk && indexInChunk == last_.indexInChunk + 1 && indexInChunk != LISTED) return true;
      if (chunk != last_.chunk + 1 || indexInChunk != 0 || last_.indexInChunk + 1 == LISTED) return false;
      span.samplesPerChunk = last_.indexInChunk + 1;
      return true;
    }
    if (last_.indexInChunk + 1 < span.samplesPerChunk) {
      return chunk == last_.chunk && indexInChunk == last_.indexInChunk + 1;
    }
    return chunk == last_.chunk + 1 && indexInChunk == 0;
  }

  // Whether whole chunks of samplesPerChunk frames from firstChunk on are
  // what the open computed span gives next.
  bool continuesOpenSpan(std::size_t run, std::uint64_t firstChunk, std::uint32_t samplesPerChunk) const {
    if (spans_.empty() || spans_.back().samplesPerChunk == LISTED || run != last_.run) return false;
    const Span& span = spans_.back();
    if (firstChunk != last_.chunk + 1 || last_.indexInChunk + 1 != samplesPerChunk) return false;
    // A span still learning its samples per chunk has frames of one chunk
    // only, from its first index on.
    if (span.samplesPerChunk == 0) return span.firstIndex == 0 && last_.chunk == span.firstChunk;
    return span.samplesPerChunk == samplesPerChunk;
  }

  // Lists the frames of the open span when it is too short to pay for itself.
  void closeOpenSpan() {
    if (spans_.empty() || spans_.back().samplesPerChunk == LISTED) return;
    const Span open = spans_.back();
    if (size_ - open.firstFrame >= SHORTEST_SPAN) return;
    std::vector<FramePlace> frames;
    for (std::uint64_t f = open.firstFrame; f < size_; ++f) frames.push_back(placeOf(f));
    spans_.pop_back();
    if (spans_.empty() || spans_.back().samplesPerChunk != LISTED) {
      spans_.push_back({open.firstFrame, listed_.size(), 0, 0, LISTED});
    }
    listed_.insert(listed_.end(), frames.begin(), frames.end());
  }

  // Forgets the frames from `frame` on.
  void truncate(std::uint64_t frame) {
    while (!spans_.empty() && spans_.back().firstFrame >= frame) {
      if (spans_.back().samplesPerChunk == LISTED) listed_.resize(spans_.back().firstChunk);
      spans_.pop_back();
    }
    if (!spans_.empty() && spans_.back().samplesPerChunk == LISTED) {
      listed_.resize(spans_.back().firstChunk + (frame - spans_.back().firstFrame));
    }
    size_ = frame;
    if (size_ != 0) last_ = placeOf(size_ - 1);
  }

  std::vector<Span> spans_;
  std::vector<FramePlace> listed_;
  FramePlace last_{};  // the frame added last
  std::uint64_t size_ = 0;
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
