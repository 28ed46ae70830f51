// Writes seeds of the recovery fuzz target in its pair form (options byte
// 0x20, the reference's length, the reference, the damaged file): builder
// recordings of every coding recovery knows (H.264 and HEVC among them),
// with one and two PCM tracks, stopped at several points, each beside a
// reference of the same settings.
// Quick to make, so CI seeds every run from them.
//
//   quilm-fuzz-recovery-seeds DIR

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "RecordingBuilder.h"

using namespace quilm::builder;

namespace {

void writePair(const std::string& path, const std::vector<std::uint8_t>& reference,
               const std::vector<std::uint8_t>& damaged) {
  std::ofstream out(path, std::ios::binary);
  const auto length = static_cast<std::uint32_t>(reference.size());
  const char head[] = {0x20, static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                       static_cast<char>(length >> 8), static_cast<char>(length)};
  out.write(head, sizeof head);
  out.write(reinterpret_cast<const char*>(reference.data()), static_cast<std::streamsize>(reference.size()));
  out.write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quilm-fuzz-recovery-seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  int written = 0;
  for (const FrameCoding coding :
       {FrameCoding::ProRes, FrameCoding::DnxHd, FrameCoding::DnxHr, FrameCoding::Jpeg, FrameCoding::Uncompressed,
        FrameCoding::H264, FrameCoding::Hevc, FrameCoding::None}) {
    for (const std::uint32_t audioTracks : {1u, 2u}) {
      RecordingSpec recipe;
      recipe.video = coding;
      // H.264 and HEVC: B pictures, an IDR every 6 frames; in-band
      // parameter sets beside two PCM tracks.
      recipe.bFrames = 2;
      recipe.gop = 6;
      recipe.inBandParameterSets = audioTracks == 2;
      recipe.frames = 12;
      recipe.frameBytes = 600;
      recipe.audioTracks = audioTracks;
      // A low rate keeps each seed to a few tens of KB: four packets a track.
      recipe.audio.rate = 8000;
      recipe.audioPacketFrames = 256;
      if (coding == FrameCoding::None) recipe.audioFrames = 6000, recipe.chunkLimit = 2048;
      const Recording recording = buildRecording(recipe);
      RecordingSpec other = recipe;
      other.seed = 9;
      other.frames = 8;
      if (coding == FrameCoding::None) other.audioFrames = 4000;
      const std::vector<std::uint8_t> reference = buildRecording(other).complete;
      const std::uint64_t payload = recording.payloadEnd - recording.payloadOffset;
      const struct {
        std::uint64_t length;
        MediaHeader header;
      } cuts[] = {{recording.payloadOffset + payload / 3, MediaHeader::SizeZero},
                  {recording.payloadOffset + payload * 2 / 3, MediaHeader::SizeZero},
                  {recording.payloadOffset + payload * 2 / 3 + 7, MediaHeader::Stale},
                  {recording.payloadEnd, MediaHeader::Large}};
      for (const auto& cut : cuts) {
        writePair(dir + "/recovery-" + std::to_string(written++), reference, recording.stopped(cut.length, cut.header));
      }
    }
  }
  std::printf("%d seeds\n", written);
  return 0;
}
