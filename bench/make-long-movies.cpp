// Writes the long interleaved movies of the benchmarks as sparse files,
// with 'moov' sample tables and as movie fragments.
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
  const struct {
    const char* name;
    std::uint64_t minutes;
    bool co64;
  } movies[] = {{"1-minute-stco.mov", 1, false},
                {"1-hour-stco.mov", 60, false},
                {"1-hour-co64.mov", 60, true},
                {"10-hours-co64.mov", 600, true}};
  for (const auto& m : movies) {
    quilm::builder::buildInterleavedMovie(quilm::bench::longMovieSpec(m.minutes, m.co64))
        .writeFile(dir + "/" + m.name, true);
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
