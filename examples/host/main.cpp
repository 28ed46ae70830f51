// A host program: opens a movie through the file data source, prints its
// tracks and counts the edit blocks the reader delivers.
//
//   quilm-host-example FILE

#include <cstdint>
#include <cstdio>
#include <map>

#include "Quilm/SDK/DataIO/FileDataSource.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"

using Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader;

static void printCode(std::uint32_t code) {
  for (int shift = 24; shift >= 0; shift -= 8) std::putchar(static_cast<char>((code >> shift) & 0xFF));
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  try {
    // The source must outlive the reader and every value it hands out.
    Quilm::SDK::DataIO::FileDataSource source(argv[1]);
    MP4Reader reader(source, /*checkFileType=*/false);

    const MP4Reader::TrackMap tracks = reader.initialize();
    for (const auto& entry : tracks) {
      const MP4Reader::TrackInfo& track = entry.second;
      std::printf("track %u: ", track.trackId);
      printCode(track.handlerType);
      std::printf(" ");
      printCode(track.codingName);
      std::printf(" channels=%u bits=%u rate=%u\n", track.channelCount, track.bitsPerSample, track.sampleRate);
    }
    const auto rate = reader.editRate();
    std::printf("edit rate %d/%d, %llu frames\n", rate.num, rate.den,
                static_cast<unsigned long long>(reader.duration()));

    // Every chunk of every track, in file order; the value lies over the
    // chunk's bytes in the source.
    std::map<std::uint32_t, std::uint64_t> bytesPerTrack;
    std::uint64_t blocks = 0;
    MP4Reader::EditBlock block;
    for (reader.nextEditBlock(block); block.value; reader.nextEditBlock(block)) {
      ++blocks;
      bytesPerTrack[block.trackId] += block.value->length();
    }
    std::printf("%llu edit blocks\n", static_cast<unsigned long long>(blocks));
    for (const auto& entry : bytesPerTrack) {
      std::printf("track %u: %llu bytes\n", entry.first, static_cast<unsigned long long>(entry.second));
    }
  } catch (const Quilm::SDK::Exceptions::BaseException& e) {
    // Every reader failure arrives as one of the host's exceptions.
    std::fprintf(stderr, "%s: error %d: %s (%s:%d)\n", argv[1], e.errorCode(), e.what(), e.file(), e.line());
    return 1;
  }
  return 0;
}
