#pragma once

// Internal to the reader module: the walk of the file's top-level boxes and
// of 'moov' down to each track's sample tables, a producer of the movie map.

#include <cstdint>
#include <optional>
#include <vector>

#include "Quilm/SDK/Essence/MPEG/MP4/MP4Types.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/TableEntries.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Walk/BoxWalk.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Walk/TrackWalk.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// Where the entries of a track's table boxes of one kind lie in the file,
// in table order, and the first of them.
struct ListedEntries {
  std::vector<EntryStretch> stretches;
  std::optional<std::uint64_t> first;
  void add(const EntryStretch& stretch, std::uint64_t firstEntry) {
    if (stretch.count == 0) return;
    if (!first) first = firstEntry;
    stretches.push_back(stretch);
  }
};

class MovieBoxWalker {
 public:
  // With checkFileType, the file must start with 'ftyp'.
  MovieBoxWalker(WalkContext& context, bool checkFileType) : context_(context), checkFileType_(checkFileType) {}

  // Reads the structure from the first box on: 'moov', its tracks, and
  // the fragments after it when it says fragments may follow.
  void walk();

 private:
  void readFileType(const Essence::MPEG::MP4Box& ftypBox);
  std::uint64_t findMovieBox(std::uint64_t searchStart);
  void loadMovieBox(std::uint64_t searchStart);
  void walkFragmentsAfter(const Essence::MPEG::MP4Box& movieBox, MovieWalk& movie);
  void loadMovieHeader(const Essence::MPEG::MP4Box& box);
  void loadMovieExtends(const Essence::MPEG::MP4Box& mvexBox, MovieWalk& movie);
  bool loadMovieExtendsHeader(const Essence::MPEG::MP4Box& box);
  // Seconds for the tracks whose 'mdhd' gave no duration, from their
  // samples' durations, once the fragments are walked.
  template <typename Box>
  bool loadOptional(const Essence::MPEG::MP4Box& box, Box& loaded);
  void takeCompositionOffsets(const Essence::MPEG::MP4CompositionOffsetBox& offsets, std::uint64_t samples,
                              TrackWalk& track);
  void takePreroll(std::optional<std::int16_t> rollDistance, TrackWalk& track);
  void loadTrackBox(const Essence::MPEG::MP4Box& trakBox, MovieWalk& movie);
  void loadTrackReferences(const Essence::MPEG::MP4Box& trefBox, TrackWalk& track);
  void loadEditBox(const Essence::MPEG::MP4Box& edtsBox, TrackWalk& track);
  void loadMediaBox(const Essence::MPEG::MP4Box& mdiaBox, TrackWalk& track);
  void loadMediaInformationBox(const Essence::MPEG::MP4Box& minfBox, TrackWalk& track);
  void loadSampleTableBox(const Essence::MPEG::MP4Box& stblBox, TrackWalk& track);
  void loadSampleDescription(const Essence::MPEG::MP4Box& stsdBox, TrackWalk& track);
  void takeMediaTimeScale(std::uint32_t timeScale, TrackWalk& track);
  bool loadSyncSamples(const Essence::MPEG::MP4Box& box, Essence::MPEG::MP4SyncSampleBox& syncSamples);
  void takeSyncSamples(const Essence::MPEG::MP4SyncSampleBox& syncSamples, std::uint64_t samples, TrackWalk& track);
  void takeDurations(const Essence::MPEG::MP4TimeToSampleBox& timeToSample, std::uint64_t samples, TrackWalk& track);
  // The fields of 'stsz' and of 'stco'/'co64', their entries left in the
  // file where they lie whole and exactly fill their box.
  void loadSampleSizes(const Essence::MPEG::MP4Box& box, Essence::MPEG::MP4SampleSizeBox& sampleSize,
                       ListedEntries& sizes);
  void loadChunkOffsets(const Essence::MPEG::MP4Box& box, Essence::MPEG::MP4ChunckOffsetBox& chunckOffsets,
                        ListedEntries& offsets);
  bool holdsWhole(const Essence::MPEG::MP4Box& box, std::uint64_t fields) const;
  void readFullBoxFields(const Essence::MPEG::MP4Box& box, Essence::MPEG::MP4FullBox& table);
  void createMediaDataBoxEntriesMap(TrackWalk& track, const Essence::MPEG::MP4SampleToChunckBox& sampleToChunck,
                                    const Essence::MPEG::MP4SampleSizeBox& sampleSize,
                                    const Essence::MPEG::MP4ChunckOffsetBox& chunckOffsets, const ListedEntries& sizes,
                                    const ListedEntries& offsets);

  WalkContext& context_;
  DataIO::SliceReader& reader_ = context_.reader;
  bool checkFileType_;
  bool sawMovieHeader_ = false;
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
