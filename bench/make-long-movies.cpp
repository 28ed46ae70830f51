// Writes the long interleaved movies of the benchmarks as sparse files.
//
//   quilm-make-long-movies DIR

#include <cstdio>
#include <string>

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
  return 0;
}
