// Writes the long interleaved movies of the benchmarks as sparse files,
// with 'moov' sample tables and as movie fragments: one minute, one hour and
// ten hours of 25 fps video and two PCM tracks, one chunk per frame each,
// and a million frames (three million chunks).
//
//   quilm-make-long-movies DIR

#include <cstdio>
#include <string>

#include "FragmentedMovie.h"
#include "SparseMovie.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quilm-make-long-movies DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  constexpr std::uint64_t MINUTE = std::uint64_t{60} * 25;
  const struct {
    const char* name;
    std::uint64_t frames;
    bool co64;
  } movies[] = {{"1-minute-stco.mov", MINUTE, false},
                {"1-hour-stco.mov", 60 * MINUTE, false},
                {"1-hour-co64.mov", 60 * MINUTE, true},
                {"10-hours-co64.mov", 600 * MINUTE, true},
                {"1M-frames-co64.mov", 1000000, true}};
  for (const auto& m : movies) {
    quilm::bench::writeLongMovie(quilm::bench::longMovieSpecOfFrames(m.frames, m.co64), dir + "/" + m.name);
    std::printf("%s/%s\n", dir.c_str(), m.name);
  }
  // Fragmented: one-second fragments, and one frame per fragment.
  const struct {
    const char* name;
    std::uint32_t framesPerFragment;
  } fragmented[] = {{"1-hour-fragments-1s.mov", 25}, {"1-hour-fragments-1-frame.mov", 1}};
  for (const auto& m : fragmented) {
    if (!quilm::bench::writeFragmentedMovie(quilm::bench::buildFragmentedMovie(60, m.framesPerFragment),
                                            dir + "/" + m.name)) {
      std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), m.name);
      return 1;
    }
    std::printf("%s/%s\n", dir.c_str(), m.name);
  }
  return 0;
}
