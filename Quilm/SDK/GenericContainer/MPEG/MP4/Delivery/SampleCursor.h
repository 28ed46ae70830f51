#pragma once

// Internal to the reader module: the one read face over a track's samples.
// It walks the track's runs of chunks in sample order beside its timeline,
// so that a sample's chunk, place, size, times and sync state come from one
// walk, whether the track's samples came from 'moov' tables, fragments or
// a recovery.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Quilm/SDK/DataIO/DataSource.h"
#include "Quilm/SDK/DataIO/SliceReader.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Values.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/ChunkIndex.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/MovieMap.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/Timeline.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// Sizes listed in the file as 4-byte big-endian words `stride` bytes apart
// (a 'stsz' table's entries, the size fields of a 'trun'), read a slice at
// a time as they are asked for in order.
class ListedSizes {
 public:
  ListedSizes(DataIO::RandomAccessDataSource& source, DataIO::SliceReader& reader) : source_(source), reader_(reader) {}
  // The words from `position` on; `count` of them at most.
  void reset(std::uint64_t position, std::uint32_t stride, std::uint64_t count);
  // Word `k` (k < count).
  std::uint32_t at(std::uint64_t k);
  // One word read now, wherever it lies.
  std::uint32_t word(std::uint64_t position);

 private:
  DataIO::RandomAccessDataSource& source_;
  DataIO::SliceReader& reader_;
  std::uint64_t position_ = 0;
  std::uint32_t stride_ = 4;
  std::uint64_t count_ = 0;
  std::uint64_t first_ = 0;  // the first word the buffer holds
  std::vector<std::uint32_t> buffer_;
};

class SampleCursor {
 public:
  SampleCursor(const MovieMap& map, const Timeline& track, DataIO::RandomAccessDataSource& source,
               DataIO::SliceReader& reader);

  // Whether the map holds every run of the track in the order its samples
  // were added, so that its samples can be walked.
  static bool walkable(const MovieMap& map, const Timeline& track);

  std::uint64_t sampleCount() const { return track_.samples; }
  std::uint32_t timeScale() const { return track_.timeScale; }
  std::int64_t timelineShift() const;
  bool atEnd() const { return runIndex_ >= track_.runs.size(); }
  // The sample at the cursor; the cursor must not be at its end.
  const Sample& sample();
  void next();
  void seek(std::uint64_t number);

 private:
  // The size source of the chunk at the cursor.
  enum class Sizes { Each, Table, Held, Trun, Unknown };

  void rewind();
  void enterRun();
  void enterChunk();
  // Moves to the next chunk of the track (the next run's first when the run ends).
  void nextChunk();
  std::uint64_t sizeAt(std::uint32_t indexInChunk);
  void prepareTrun(std::uint64_t trunOffset);
  void advanceTimes(std::uint64_t samples);
  void fill();
  // The size of the sample at the cursor, once found.
  std::uint64_t currentSize();

  const MovieMap& map_;
  const Timeline& track_;
  ListedSizes listed_;
  // Where the cursor stands.
  std::uint64_t number_ = 0;
  std::size_t runIndex_ = 0;                 // into track_.runs
  std::optional<ChunkIndex::RunWalk> walk_;  // of the run at runIndex_
  std::uint64_t runSamples_ = 0;             // the samples of that run
  const SizeListing* listing_ = nullptr;
  std::uint64_t runSample_ = 0;  // the run's samples before the chunk's first
  std::uint64_t chunk_ = 0;      // the track's chunks before this one
  std::uint32_t indexInChunk_ = 0;
  std::uint64_t within_ = 0;  // bytes of the chunk before the sample
  // The chunk at the cursor.
  std::uint64_t chunkOffset_ = 0;
  std::uint64_t chunkSize_ = 0;
  std::uint32_t chunkSamples_ = 0;
  Sizes sizes_ = Sizes::Unknown;
  std::uint64_t each_ = 0;  // Sizes::Each
  // Decode times: the duration run at the cursor and its samples before it.
  std::size_t durationRun_ = 0;
  std::uint64_t intoDurationRun_ = 0;
  std::uint64_t runStartTime_ = 0;
  std::size_t nextStart_ = 0;  // the first stated start not yet reached
  std::size_t syncRun_ = 0;
  std::size_t compositionRun_ = 0;  // the first composition run that starts after the sample
  Sample sample_;
  bool filled_ = false;
  bool sized_ = false;
  std::uint64_t size_ = 0;
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
