// Writes the sample movie that ships with the project.
//
//   quilm-make-sample PATH

#include <cstdio>
#include <exception>

#include "SampleMovie.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quilm-make-sample PATH\n");
    return 2;
  }
  try {
    quilm::builder::buildSampleMovie().writeFile(argv[1], false);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quilm-make-sample: %s\n", e.what());
    return 1;
  }
  return 0;
}
