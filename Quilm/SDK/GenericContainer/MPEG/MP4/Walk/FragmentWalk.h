#pragma once

// Internal to the reader module: the walk of the movie fragments after
// 'moov' ('moof', 'traf', 'trun'), a producer of the movie map: each track
// run is one chunk of its track.

#include <cstdint>
#include <optional>

#include "Quilm/SDK/Essence/MPEG/MP4/MP4Types.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/PcmRunTiming.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Walk/BoxWalk.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Walk/TrackWalk.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

class FragmentWalker {
 public:
  FragmentWalker(WalkContext& context, MovieWalk& movie) : context_(context), movie_(movie) {}

  // The top-level boxes from start on, in file order: every 'moof' is
  // mapped, everything else passed over, up to the first box the file does
  // not hold whole.
  void walk(std::uint64_t start);
  // For a movie that holds no 'mvex': passes the top-level boxes from
  // start on as walk() does, and notes the first 'moof' among them (which
  // the reader does not map) unless one was noted before 'moov'.
  void findUnmapped(std::uint64_t start);

 private:
  // Where the walk of one 'moof' stands among its track fragments.
  struct MovieFragment {
    std::uint64_t moofOffset;
    bool firstTrackFragment;
    std::uint64_t previousDataEnd;  // where the data of the previous track fragment ends
  };
  // Where the walk of one 'traf' stands among its runs.
  struct TrackFragment {
    const Essence::MPEG::MP4TrackFragmentHeaderBox& header;
    std::uint64_t base;     // the base of its runs' data offsets
    std::uint64_t dataEnd;  // where the data of its last run ends
    // Its 'tfdt': where its first sample decodes, until a run takes it.
    std::optional<std::uint64_t> decodeTime;
  };

  void loadMovieFragment(const Essence::MPEG::MP4Box& moofBox);
  void loadTrackFragment(const Essence::MPEG::MP4Box& trafBox, MovieFragment& fragment);
  std::uint64_t baseOf(const Essence::MPEG::MP4TrackFragmentHeaderBox& header, const MovieFragment& fragment) const;
  void loadTrackRun(const Essence::MPEG::MP4Box& trunBox, TrackFragment& trackFragment);
  std::uint32_t countPcmFrames(const TrackWalk& track, TimelineWriter& timeline, const PcmRunEntries& entries,
                               std::uint64_t byteFactor, std::uint64_t frameBytes, bool entriesInBox,
                               std::uint64_t offset);
  TrackExtends defaultsOf(const Essence::MPEG::MP4TrackFragmentHeaderBox& header) const;
  void timeMovie();

  WalkContext& context_;
  MovieWalk& movie_;
  DataIO::SliceReader& reader_ = context_.reader;
  // The durations of the first video samples, for a movie whose 'moov'
  // gave no frame duration, and the video track they belong to.
  Essence::MPEG::MP4DurationTally videoDurations_{FRAGMENT_SAMPLES_TIMED};
  const TrackWalk* timedTrack_ = nullptr;

  // How many of the first video samples decide the frame duration.
  static constexpr std::uint64_t FRAGMENT_SAMPLES_TIMED = 1024;
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
