// One walk of a movie's chunks through the reader, for timing whole
// processes against the floor (quilm-chunk-floor): initialize alone, or
// initialize and then every chunk through nextChunk, through nextChunks
// (256 a call) or through nextEditBlock. Prints the chunks and a sum of
// their offsets and sizes, and the milliseconds the walk took (from
// before the file is opened).
//
//   quilm-chunk-walk initialize|chunk|chunks|block FILE

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Quilm/SDK/DataIO/FileDataSource.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"
#include "Quilm/SDK/KLV/Value.h"

using Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader;

int main(int argc, char** argv) {
  const char* const modes[] = {"initialize", "chunk", "chunks", "block"};
  int mode = -1;
  for (int m = 0; argc == 3 && m < 4; ++m) {
    if (std::strcmp(argv[1], modes[m]) == 0) mode = m;
  }
  if (mode < 0) {
    std::fprintf(stderr, "usage: quilm-chunk-walk initialize|chunk|chunks|block FILE\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  Quilm::SDK::DataIO::FileDataSource source(argv[2]);
  MP4Reader reader(source, false);
  reader.initialize();
  std::uint64_t chunks = 0;
  std::uint64_t sum = 0;
  if (mode == 1) {
    MP4Reader::Chunk chunk;
    for (; reader.nextChunk(chunk); ++chunks) sum += chunk.offset + chunk.size;
  } else if (mode == 2) {
    std::vector<MP4Reader::Chunk> batch(256);
    for (std::size_t n; (n = reader.nextChunks(batch.data(), batch.size())) != 0;) {
      for (std::size_t i = 0; i < n; ++i) sum += batch[i].offset + batch[i].size;
      chunks += n;
    }
  } else if (mode == 3) {
    MP4Reader::EditBlock block;
    for (reader.nextEditBlock(block); block.value; reader.nextEditBlock(block), ++chunks) {
      sum += block.value->absoluteOffset() + block.value->length();
    }
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%llu chunks, sum %llu, %.3f ms\n", static_cast<unsigned long long>(chunks),
              static_cast<unsigned long long>(sum), ms);
  return 0;
}
