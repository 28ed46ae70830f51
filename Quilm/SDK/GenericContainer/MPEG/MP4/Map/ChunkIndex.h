#pragma once

// Internal to the reader module: the chunk map. Every mapped sample table
// adds a run of chunks; the map presents all runs as one sequence ordered by
// offset, in which an offset appears once, with the entry of the earliest
// run that holds it. Runs are merged while they are walked, never copied
// into one array; each run keeps its chunks in compact columns, so a chunk
// costs 4 bytes for its offset and 4 for its size where sizes vary.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/ChunkColumns.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// One chunk as delivery reads it from the cursor: whole, before anything
// else is done with it.
// The record's name, its fields and their order are fixed by the interface and must not be "corrected".
struct EditBlockSample {
  std::uint32_t trackId;
  std::uint64_t offset;  // of the chunk's first byte in the file
  std::uint64_t size;
  std::uint32_t sampleCount;
  // The track's handler type; the name is fixed by the interface and must not be "corrected".
  std::uint32_t essenceType;
};

// Where a chunk is stored: its run, and its position among the run's chunks.
struct ChunkPlace {
  std::size_t run;
  std::size_t chunk;
};

// How sealing moved the chunks of one run: for each chunk as it was added,
// where the entry that now stands for its offset lies (the chunk itself,
// moved, or the chunk it duplicated).
struct RunRelocation {
  std::size_t run;
  std::vector<ChunkPlace> placeOf;
};

class ChunkIndex {
  struct Run;  // the chunks of one run, in columns

 public:
  // A position in the merged sequence, or its end. Each run with chunks
  // left has a lane that walks its columns in order; the lanes are merged
  // through a heap of their next offsets (the earliest lane first on a tie).
  // With the few lanes of a movie the heap is one or two levels deep and its
  // comparisons go the same way each round of an interleave, so they are
  // well predicted and the processor runs ahead of them; a pick of the least
  // offset without branches would put every pick on the path from one chunk
  // to the next. The chunk at the position is read from its lane, field by
  // field.
  class Cursor {
   public:
    Cursor() = default;
    bool atEnd() const { return heads_.empty(); }
    std::uint64_t offset() const { return heads_.front().first; }
    std::uint32_t trackId() const { return lane().trackId; }
    std::uint32_t essenceType() const { return run().essenceType; }  // the track's handler type
    // Read from the lane's own list or stretch where it can be, so that a
    // chunk costs no load of its run.
    std::uint64_t size() const {
      const Lane& l = lane();
      const std::size_t position = l.walk.position();
      if (l.sizeList != nullptr) {
        const std::uint32_t size = l.sizeList[position];
        if (size != WIDE) return size;
      } else if (position - l.size.begin < l.size.length && l.size.value != WIDE) {
        return l.size.value;
      }
      return l.run->sizeAt(position, l.size);
    }
    std::uint32_t sampleCount() const {
      const Lane& l = lane();
      const std::size_t position = l.walk.position();
      if (l.countList != nullptr) return l.countList[position];
      if (position - l.count.begin < l.count.length) return l.count.value;
      return l.run->sampleCountAt(position, l.count);
    }
    // The run of the chunk shown: of all runs holding its offset, the earliest.
    std::size_t runNumber() const { return lane().number; }
    // Where the chunk shown is stored.
    ChunkPlace place() const { return {lane().number, lane().walk.position()}; }
    // The bytes of each sample of the chunk shown, when its run gives all of
    // them one size; else 0.
    std::uint64_t bytesPerSample() const { return bytesPerSample(size(), sampleCount()); }
    // The same, given the chunk's size and sample count as already read.
    std::uint64_t bytesPerSample(std::uint64_t size, std::uint32_t sampleCount) const {
      const Lane& l = lane();
      if (!l.run->uniformSamples) return 0;
      if (!l.run->variedChunks.empty() && l.passVaried(offset())) return 0;
      return l.perSample(size, sampleCount);
    }
    // The chunk shown, every field of it; the cursor must not be at the end.
    EditBlockSample chunk() const {
      const Lane& l = lane();
      return {l.trackId, heads_.front().first, size(), sampleCount(), l.run->essenceType};
    }
    // Moves past every run's chunk at the current offset.
    Cursor& operator++() {
      if (heads_.empty()) return *this;
      const std::uint64_t offset = heads_.front().first;
      do {
        advanceHead();
      } while (!heads_.empty() && heads_.front().first == offset);
      return *this;
    }
    bool operator==(const Cursor& other) const {
      return atEnd() == other.atEnd() && (atEnd() || offset() == other.offset());
    }
    bool operator!=(const Cursor& other) const { return !(*this == other); }

   private:
    friend class ChunkIndex;
    using Head = std::pair<std::uint64_t, std::size_t>;  // (offset, lane): smallest first, earliest lane first

    // One run's walk: its chunk at the cursor, the stretches its size and
    // sample count were last read from, and how far its varied chunks were
    // passed.
    struct Lane {
      const Run* run = nullptr;
      std::size_t number = 0;
      std::uint32_t trackId = 0;  // the run's
      OffsetColumn::Walk walk;
      // The run's sizes and sample counts when listed one by one, else null.
      const std::uint32_t* sizeList = nullptr;
      const std::uint32_t* countList = nullptr;
      mutable StretchColumn::Reading size;
      mutable StretchColumn::Reading count;
      mutable std::size_t varied = 0;  // the first varied chunk not below the chunks read
      // The chunk shape divided last: a run's chunks mostly share one, so
      // the division is rarely made again.
      mutable std::uint64_t dividedSize = 0;
      mutable std::uint32_t dividedCount = 0;
      mutable std::uint64_t quotient = 0;

      std::uint64_t perSample(std::uint64_t size, std::uint32_t sampleCount) const {
        if (size != dividedSize || sampleCount != dividedCount) {
          dividedSize = size;
          dividedCount = sampleCount;
          quotient = sampleCount != 0 && size % sampleCount == 0 ? size / sampleCount : 0;
        }
        return quotient;
      }

      // Whether the chunk at `offset` is one of the run's varied chunks;
      // offsets asked rise, so the list is walked, not searched.
      bool passVaried(std::uint64_t offset) const {
        const std::vector<std::uint64_t>& list = run->variedChunks;
        while (varied < list.size() && list[varied] < offset) ++varied;
        return varied < list.size() && list[varied] == offset;
      }
    };

    // The lane of the chunk shown. Read from the heap each time: a copy kept
    // beside it would be loaded whole just after the heap's halves were
    // stored, which the processor cannot forward and so stalls on.
    const Lane& lane() const { return lanes_[heads_.front().second]; }
    const Run& run() const { return *lane().run; }

    // Moves the lane on top of the heap to its run's next chunk.
    void advanceHead() {
      const std::size_t i = heads_.front().second;
      Lane& l = lanes_[i];
      if (l.walk.advance()) {
        heads_.front().first = l.walk.offset();
      } else {
        heads_.front() = heads_.back();
        heads_.pop_back();
      }
      siftDown();
    }
    // Restores the heap after its top changed: the smallest (offset, lane)
    // on top.
    void siftDown() {
      const std::size_t n = heads_.size();
      std::size_t i = 0;
      for (;;) {
        const std::size_t left = 2 * i + 1;
        if (left >= n) return;
        std::size_t least = left;
        if (left + 1 < n && heads_[left + 1] < heads_[left]) least = left + 1;
        if (!(heads_[least] < heads_[i])) return;
        std::swap(heads_[least], heads_[i]);
        i = least;
      }
    }

    std::vector<Lane> lanes_;  // of the runs that had chunks left, in run order
    std::vector<Head> heads_;  // of the lanes with chunks left: the chunk shown on top
  };

  // Starts the run of one sample table (or of one track's fragments) and
  // gives its number; add() fills the newest run, addTo() any run.
  // A run of uniform samples gives every sample of a chunk one size.
  std::size_t beginRun(std::uint32_t trackId, std::uint32_t essenceType, std::size_t room,
                       bool uniformSamples = false) {
    Run& run = runs_.emplace_back();
    run.trackId = trackId;
    run.essenceType = essenceType;
    run.uniformSamples = uniformSamples;
    run.reserve(room);
    return runs_.size() - 1;
  }
  void add(std::uint64_t offset, std::uint64_t size, std::uint32_t sampleCount) {
    addTo(runs_.size() - 1, offset, size, sampleCount);
  }
  void addTo(std::size_t runNumber, std::uint64_t offset, std::uint64_t size, std::uint32_t sampleCount) {
    Run& run = runs_[runNumber];
    if (run.offsets.size() != 0 && offset <= run.lastOffset) run.strictlyAscending = false;
    run.lastOffset = offset;
    std::uint32_t narrow = WIDE;
    if (size < WIDE) {
      narrow = static_cast<std::uint32_t>(size);
    } else {
      run.wideSizes.emplace_back(offset, size);
    }
    run.push(offset, narrow, sampleCount);
  }
  // Chunks of one size and sample count added to the newest run at once:
  // their sizes and counts cost one stretch, not a value each.
  void addSameChunks(const std::uint64_t* offsets, std::size_t count, std::uint64_t size, std::uint32_t sampleCount) {
    if (count == 0) return;
    Run& run = runs_.back();
    run.noteOrder(offsets, count);
    run.offsets.append(offsets, count);
    std::uint32_t narrow = WIDE;
    if (size < WIDE) {
      narrow = static_cast<std::uint32_t>(size);
    } else {
      for (std::size_t c = 0; c < count; ++c) run.wideSizes.emplace_back(offsets[c], size);
    }
    run.sizes.pushStretch(narrow, count);
    run.sampleCounts.pushStretch(sampleCount, count);
  }
  // Chunks of one sample count and sizes[i] bytes each, added to the newest
  // run at once: their counts cost one stretch.
  void addListedChunks(const std::uint64_t* offsets, const std::uint64_t* sizes, std::size_t count,
                       std::uint32_t sampleCount) {
    if (count == 0) return;
    Run& run = runs_.back();
    run.noteOrder(offsets, count);
    run.offsets.append(offsets, count);
    constexpr std::size_t BATCH = 256;
    std::uint32_t narrow[BATCH];
    for (std::size_t first = 0; first < count; first += BATCH) {
      const std::size_t n = std::min(BATCH, count - first);
      // Narrowed with no test per size; the rare batch with a wide one is
      // looked through again.
      bool wide = false;
      for (std::size_t c = 0; c < n; ++c) {
        const std::uint64_t size = sizes[first + c];
        narrow[c] = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, WIDE));
        wide |= size >= WIDE;
      }
      if (wide) {
        for (std::size_t c = 0; c < n; ++c) {
          if (sizes[first + c] >= WIDE) run.wideSizes.emplace_back(offsets[first + c], sizes[first + c]);
        }
      }
      run.sizes.append(narrow, n);
    }
    run.sampleCounts.pushStretch(sampleCount, count);
  }
  // Whether every chunk of a run gives all its samples one size, once its
  // chunks are known.
  void setUniformSamples(std::size_t runNumber, bool uniform) { runs_[runNumber].uniformSamples = uniform; }
  // Orders the runs added since the last seal by offset, keeping the first
  // chunk of each offset. Cursors made before must be made again. Returns
  // how the chunks of every run it changed moved, so that whoever noted a
  // chunk's place can follow it; usually nothing moves.
  std::vector<RunRelocation> seal() {
    std::vector<RunRelocation> moved;
    for (std::size_t r = sealed_; r < runs_.size(); ++r) {
      std::sort(runs_[r].variedChunks.begin(), runs_[r].variedChunks.end());
      // Tracks store their chunks in order, so there is usually nothing to do.
      if (!runs_[r].strictlyAscending) moved.push_back(sortRun(r));
    }
    if (sealed_ != 0) dropOffsetsAlreadyHeld(sealed_, moved);
    sealed_ = runs_.size();
    return moved;
  }
  std::size_t runCount() const { return runs_.size(); }
  std::size_t chunkCount(std::size_t runNumber) const { return runs_[runNumber].offsets.size(); }
  std::uint32_t trackIdOf(std::size_t runNumber) const { return runs_[runNumber].trackId; }
  // Whether a chunk is stored there: a frame of a chunk whose table stopped
  // in it names none.
  bool holds(const ChunkPlace& place) const {
    return place.run < runs_.size() && place.chunk < runs_[place.run].offsets.size();
  }
  std::uint64_t offsetAt(const ChunkPlace& place) const { return runs_[place.run].offsets.at(place.chunk); }
  // The entry shown at a stored chunk's offset (the Part of the earliest run
  // holding that offset), positioned without a search of the chunk's own run.
  Cursor at(const ChunkPlace& place) const { return lowerBound(offsetAt(place), runs_.size(), &place); }
  // The chunk of the run at `offset` has samples of more than one size.
  void markVaried(std::size_t runNumber, std::uint64_t offset) {
    Run& run = runs_[runNumber];
    if (run.uniformSamples) run.variedChunks.push_back(offset);
  }
  // The chunks of one run as (offset, sample count), in offset order once
  // sealed; shadowed ones included.
  template <typename F>
  void forEachChunkOf(std::size_t runNumber, F f) const {
    if (runNumber >= runs_.size()) return;
    const Run& run = runs_[runNumber];
    run.sampleCounts.forEachStretch([&](std::size_t from, std::size_t to, std::uint32_t sampleCount) {
      run.offsets.forEach(from, to, [&](std::uint64_t offset) { f(offset, sampleCount); });
    });
  }
  // One run's own chunks in stored order, shadowed ones included: what a
  // reader that follows one track's samples walks, rather than the file.
  class RunWalk {
   public:
    RunWalk(const ChunkIndex& index, std::size_t runNumber) : run_(&index.runs_.at(runNumber)) {
      walk_ = OffsetColumn::Walk(run_->offsets, 0);
    }
    bool atEnd() const { return walk_.atEnd(); }
    std::size_t position() const { return walk_.position(); }
    std::uint64_t offset() const { return walk_.offset(); }
    std::uint64_t size() const { return run_->sizeAt(walk_.position(), size_); }
    std::uint32_t sampleCount() const { return run_->sampleCountAt(walk_.position(), count_); }
    // The bytes of each of the chunk's samples when its run gives them all
    // one size; else 0.
    std::uint64_t bytesPerSample() const {
      if (!run_->uniformSamples) return 0;
      const std::vector<std::uint64_t>& varied = run_->variedChunks;
      const std::uint64_t at = offset();
      if (!varied.empty() && std::binary_search(varied.begin(), varied.end(), at)) return 0;
      const std::uint64_t bytes = size();
      const std::uint32_t samples = sampleCount();
      return samples != 0 && bytes % samples == 0 ? bytes / samples : 0;
    }
    void advance() { walk_.advance(); }

   private:
    const Run* run_;
    OffsetColumn::Walk walk_;
    mutable StretchColumn::Reading size_;
    mutable StretchColumn::Reading count_;
  };
  RunWalk walkRun(std::size_t runNumber) const { return RunWalk(*this, runNumber); }
  // Decodes one sealed run's chunks a block at a time (Map/RunDecoder.h).
  class RunDecoder;

  // Chunks held in all runs, shadowed ones included.
  std::size_t heldChunks() const {
    std::size_t n = 0;
    for (const Run& r : runs_) n += r.offsets.size();
    return n;
  }

  bool empty() const {
    return std::all_of(runs_.begin(), runs_.end(), [](const Run& r) { return r.offsets.size() == 0; });
  }
  Cursor begin() const { return lowerBound(0); }
  Cursor end() const { return Cursor(); }
  // The first position whose offset is not below offset.
  Cursor lowerBound(std::uint64_t offset) const { return lowerBound(offset, runs_.size()); }
  Cursor find(std::uint64_t offset) const {
    Cursor c = lowerBound(offset);
    return !c.atEnd() && c.offset() == offset ? c : end();
  }
  // The position just before c; c must not be the first.
  Cursor before(const Cursor& c) const {
    bool found = false;
    std::uint64_t best = 0;
    for (const Run& r : runs_) {
      const std::size_t at = c.atEnd() ? r.offsets.size() : r.offsets.lowerBound(c.offset());
      if (at == 0) continue;
      const std::uint64_t candidate = r.offsets.at(at - 1);
      if (!found || candidate > best) best = candidate, found = true;
    }
    return found ? lowerBound(best) : end();
  }

 private:
  static constexpr std::uint32_t WIDE = 0xFFFFFFFF;  // the size is in the run's wide sizes

  // One chunk taken out of its run's columns, for the rare passes that
  // reorder or drop chunks.
  struct Loose {
    std::uint64_t offset;
    std::uint32_t size;
    std::uint32_t sampleCount;
  };

  struct Run {
    std::uint32_t trackId = 0;
    std::uint32_t essenceType = 0;
    bool strictlyAscending = true;  // every chunk added so far lies after the one before
    bool uniformSamples = false;    // every chunk's samples have one size
    std::uint64_t lastOffset = 0;   // of the chunk added last
    OffsetColumn offsets;
    // A chunk's size, or WIDE when it does not fit 32 bits: those are kept
    // in wideSizes by offset.
    StretchColumn sizes;
    StretchColumn sampleCounts;
    // (offset, size) of the chunks whose size does not fit 32 bits; ordered
    // by offset once the run is sealed.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> wideSizes;
    // The offsets of the chunks whose samples differ in size, in a run whose
    // chunks are otherwise uniform; ordered once the run is sealed.
    std::vector<std::uint64_t> variedChunks;

    void reserve(std::size_t room) {
      offsets.reserve(room);
      sizes.reserve(room);
      sampleCounts.reserve(room);
    }
    // Notes whether `count` offsets added after the run's own keep it in
    // strictly ascending order.
    void noteOrder(const std::uint64_t* offsets, std::size_t count) {
      bool ascending = this->offsets.size() == 0 || offsets[0] > lastOffset;
      for (std::size_t c = 1; c < count; ++c) ascending &= offsets[c] > offsets[c - 1];
      if (!ascending) strictlyAscending = false;
      lastOffset = offsets[count - 1];
    }
    void push(std::uint64_t offset, std::uint32_t size, std::uint32_t sampleCount) {
      offsets.push(offset);
      sizes.push(size);
      sampleCounts.push(sampleCount);
    }
    Loose loose(std::size_t chunk) const { return {offsets.at(chunk), sizes.at(chunk), sampleCounts.at(chunk)}; }
    // Replaces the run's chunks with `chunks`.
    void replaceChunks(const std::vector<Loose>& chunks) {
      offsets = OffsetColumn();
      sizes = StretchColumn();
      sampleCounts = StretchColumn();
      reserve(chunks.size());
      for (const Loose& chunk : chunks) push(chunk.offset, chunk.size, chunk.sampleCount);
    }
    // A chunk's size and sample count, read in order through `reading`.
    std::uint64_t sizeAt(std::size_t chunk, StretchColumn::Reading& reading) const {
      const std::uint32_t size = sizes.at(chunk, reading);
      if (size != WIDE) return size;
      return std::lower_bound(
                 wideSizes.begin(), wideSizes.end(), offsets.at(chunk),
                 [](const std::pair<std::uint64_t, std::uint64_t>& w, std::uint64_t o) { return w.first < o; })
          ->second;
    }
    std::uint32_t sampleCountAt(std::size_t chunk, StretchColumn::Reading& reading) const {
      return sampleCounts.at(chunk, reading);
    }
  };

  // lowerBound over the first runCount runs only; the position of one run
  // may be known already.
  Cursor lowerBound(std::uint64_t offset, std::size_t runCount, const ChunkPlace* known = nullptr) const {
    Cursor c;
    c.lanes_.reserve(runCount);
    for (std::size_t r = 0; r < runCount; ++r) {
      const Run& run = runs_[r];
      const std::size_t at = known != nullptr && known->run == r ? known->chunk : run.offsets.lowerBound(offset);
      if (at >= run.offsets.size()) continue;
      Cursor::Lane& lane = c.lanes_.emplace_back();
      lane.run = &run;
      lane.number = r;
      lane.trackId = run.trackId;
      lane.sizeList = run.sizes.listedValues();
      lane.countList = run.sampleCounts.listedValues();
      lane.walk = OffsetColumn::Walk(run.offsets, at);
      const std::vector<std::uint64_t>& varied = run.variedChunks;
      lane.varied =
          static_cast<std::size_t>(std::lower_bound(varied.begin(), varied.end(), lane.walk.offset()) - varied.begin());
    }
    for (std::size_t i = 0; i < c.lanes_.size(); ++i) c.heads_.emplace_back(c.lanes_[i].walk.offset(), i);
    std::make_heap(c.heads_.begin(), c.heads_.end(), std::greater<Cursor::Head>());
    return c;
  }

  // Removes from the runs added since `first` every chunk whose offset an
  // earlier run already holds. Such a chunk never shows through, so this
  // changes nothing that is delivered; mapping the same tables again (a
  // second initialize) then costs no memory. One merged pass over the new
  // runs against the merged old ones. Every move is added to `moved`.
  void dropOffsetsAlreadyHeld(std::size_t first, std::vector<RunRelocation>& moved) {
    Cursor held = lowerBound(0, first);
    using Head = std::pair<std::uint64_t, std::size_t>;  // (offset, run): earliest run first on a tie
    std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
    std::vector<std::size_t> read(runs_.size());
    std::vector<std::vector<std::size_t>> kept(runs_.size());
    std::vector<std::vector<ChunkPlace>> placeOf(runs_.size());
    for (std::size_t r = first; r < runs_.size(); ++r) {
      if (runs_[r].offsets.size() != 0) heads.emplace(runs_[r].offsets.at(0), r);
      placeOf[r].resize(runs_[r].offsets.size());
    }
    bool keptAny = false;
    std::uint64_t lastKept = 0;
    ChunkPlace lastKeptPlace{0, 0};
    while (!heads.empty()) {
      const auto [offset, r] = heads.top();
      heads.pop();
      while (!held.atEnd() && held.offset() < offset) ++held;
      if (!held.atEnd() && held.offset() == offset) {
        placeOf[r][read[r]] = held.place();
      } else if (keptAny && lastKept == offset) {
        placeOf[r][read[r]] = lastKeptPlace;
      } else {
        lastKeptPlace = {r, kept[r].size()};
        placeOf[r][read[r]] = lastKeptPlace;
        kept[r].push_back(read[r]);
        keptAny = true;
        lastKept = offset;
      }
      if (++read[r] < runs_[r].offsets.size()) heads.emplace(runs_[r].offsets.at(read[r]), r);
    }
    for (std::size_t r = first; r < runs_.size(); ++r) {
      Run& run = runs_[r];
      if (kept[r].size() == run.offsets.size()) continue;
      std::vector<Loose> chunks;
      chunks.reserve(kept[r].size());
      for (const std::size_t chunk : kept[r]) chunks.push_back(run.loose(chunk));
      run.replaceChunks(chunks);
      recordMove(r, std::move(placeOf[r]), moved);
    }
  }

  // Adds one pass's moves of run r to those of an earlier pass, if any.
  static void recordMove(std::size_t r, std::vector<ChunkPlace> placeOf, std::vector<RunRelocation>& moved) {
    for (RunRelocation& earlier : moved) {
      if (earlier.run != r) continue;
      for (ChunkPlace& place : earlier.placeOf) place = placeOf[place.chunk];
      return;
    }
    moved.push_back({r, std::move(placeOf)});
  }

  // A stable sort by offset that merges the ascending stretches already
  // there, then the first chunk of every offset; gives where each chunk went.
  RunRelocation sortRun(std::size_t runNumber) {
    // The first chunk of an offset is the one kept, and so is the first wide
    // size of an offset.
    Run& run = runs_[runNumber];
    auto& wide = run.wideSizes;
    std::stable_sort(wide.begin(), wide.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    wide.erase(std::unique(wide.begin(), wide.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
               wide.end());
    std::vector<Loose> chunks(run.offsets.size());
    for (std::size_t c = 0; c < chunks.size(); ++c) chunks[c] = run.loose(c);
    const std::vector<std::size_t> order = stableOrder(chunks);
    RunRelocation moved{runNumber, std::vector<ChunkPlace>(chunks.size())};
    std::vector<Loose> sorted;
    sorted.reserve(order.size());
    for (const std::size_t from : order) {
      if (sorted.empty() || sorted.back().offset != chunks[from].offset) sorted.push_back(chunks[from]);
      moved.placeOf[from] = {runNumber, sorted.size() - 1};
    }
    run.replaceChunks(sorted);
    return moved;
  }

  // The positions of the chunks in stable offset order, by merging the
  // ascending stretches pairwise.
  static std::vector<std::size_t> stableOrder(const std::vector<Loose>& chunks) {
    std::vector<std::size_t> order(chunks.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::vector<std::size_t> bounds{0};
    for (std::size_t i = 1; i < chunks.size(); ++i) {
      if (chunks[i].offset < chunks[i - 1].offset) bounds.push_back(i);
    }
    bounds.push_back(chunks.size());
    const auto byOffset = [&](std::size_t a, std::size_t b) { return chunks[a].offset < chunks[b].offset; };
    const auto at = [](std::vector<std::size_t>& v, std::size_t i) {
      return v.begin() + static_cast<std::ptrdiff_t>(i);
    };
    std::vector<std::size_t> merged(order.size());
    while (bounds.size() > 2) {
      std::vector<std::size_t> next{0};
      std::size_t j = 0;
      for (; j + 2 < bounds.size(); j += 2) {
        std::merge(at(order, bounds[j]), at(order, bounds[j + 1]), at(order, bounds[j + 1]), at(order, bounds[j + 2]),
                   at(merged, bounds[j]), byOffset);
        next.push_back(bounds[j + 2]);
      }
      if (j + 1 < bounds.size()) {
        std::copy(at(order, bounds[j]), at(order, bounds[j + 1]), at(merged, bounds[j]));
        next.push_back(bounds[j + 1]);
      }
      order.swap(merged);
      bounds.swap(next);
    }
    return order;
  }

  std::vector<Run> runs_;  // in order of precedence: loading order
  std::size_t sealed_ = 0;
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
