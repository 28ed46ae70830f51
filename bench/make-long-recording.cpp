// Writes a long recording stopped before its 'moov' for the recovery
// benchmark: 1080p25 ProRes and stereo 16-bit PCM, interleaved as
// RecordingBuilder interleaves them (each frame, then the audio packets of
// 1,024 frames up to the next frame's time). It is a sparse file: each
// frame's header is written, every other payload byte is a hole, since the
// walk verifies frame headers and places PCM between them. Beside it, a
// complete reference of the same settings and other content.
//
//   quilm-make-long-recording DIR [MINUTES]

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "RecordingBuilder.h"

namespace {

using namespace quilm::builder;

constexpr std::uint32_t FRAME_RATE = 25;
constexpr std::uint32_t AUDIO_RATE = 48000;
constexpr std::uint32_t PACKET_FRAMES = 1024;
constexpr std::uint32_t PCM_FRAME_BYTES = 4;
constexpr std::size_t PRORES_HEADER = 20;  // what the walk reads of a frame

RecordingSpec benchSpec() {
  RecordingSpec spec;
  spec.video = FrameCoding::ProRes;
  spec.width = 1920;
  spec.height = 1080;
  spec.videoTimeScale = FRAME_RATE;
  spec.frameBytes = 300000;  // about 60 Mbit/s
  spec.audioPacketFrames = PACKET_FRAMES;
  return spec;
}

bool writeAll(int fd, const std::uint8_t* bytes, std::size_t count, std::uint64_t at) {
  while (count != 0) {
    const ssize_t n = ::pwrite(fd, bytes, count, static_cast<off_t>(at));
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool written = writeAll(fd, bytes.data(), bytes.size(), 0);
  return ::close(fd) == 0 && written;
}

// The stopped recording: the reference's head ('ftyp', 'wide', 'mdat' of
// size 0), then `frames` frames with the PCM between them.
bool writeStopped(const std::string& path, const Recording& reference, std::uint64_t frames) {
  const std::vector<std::uint8_t> head = reference.stopped(reference.payloadOffset);
  std::vector<std::uint8_t> header(
      reference.complete.begin() + static_cast<std::ptrdiff_t>(reference.chunks[0].offset),
      reference.complete.begin() + static_cast<std::ptrdiff_t>(reference.chunks[0].offset + PRORES_HEADER));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool written = writeAll(fd, head.data(), head.size(), 0);
  std::uint64_t at = head.size();
  std::uint64_t packets = 0;  // audio packets written so far
  const std::uint64_t audioFrames = frames * AUDIO_RATE / FRAME_RATE;
  for (std::uint64_t n = 0; n < frames && written; ++n) {
    // Sizes that vary as an encoder's do, a multiple of 4 as ProRes frames are.
    const std::uint32_t size = benchSpec().frameBytes + static_cast<std::uint32_t>(n * 37 % 64) * 4;
    header[0] = static_cast<std::uint8_t>(size >> 24);
    header[1] = static_cast<std::uint8_t>(size >> 16);
    header[2] = static_cast<std::uint8_t>(size >> 8);
    header[3] = static_cast<std::uint8_t>(size);
    written = writeAll(fd, header.data(), header.size(), at);
    at += size;
    // The audio packets that start before the next frame: a tie goes to the frame.
    const std::uint64_t nextFrameTime = (n + 1) * AUDIO_RATE;
    while (packets * PACKET_FRAMES < audioFrames && packets * PACKET_FRAMES * FRAME_RATE < nextFrameTime) {
      const std::uint64_t frameCount = std::min<std::uint64_t>(PACKET_FRAMES, audioFrames - packets * PACKET_FRAMES);
      at += frameCount * PCM_FRAME_BYTES;
      ++packets;
    }
  }
  written = written && ::ftruncate(fd, static_cast<off_t>(at)) == 0;
  return ::close(fd) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: quilm-make-long-recording DIR [MINUTES]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::uint64_t minutes = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 60;
  if (minutes == 0) {
    std::fprintf(stderr, "quilm-make-long-recording: MINUTES must be a positive number\n");
    return 2;
  }
  RecordingSpec referenceSpec = benchSpec();
  referenceSpec.frames = 250;
  referenceSpec.seed = 7;
  const Recording reference = buildRecording(referenceSpec);
  const std::string name = dir + "/" + std::to_string(minutes) + "-minute-prores-pcm";
  if (!writeFile(name + "-reference.mov", reference.complete) ||
      !writeStopped(name + ".mov", reference, minutes * 60 * FRAME_RATE)) {
    std::fprintf(stderr, "quilm-make-long-recording: cannot write %s\n", name.c_str());
    return 1;
  }
  std::printf("%s-reference.mov\n%s.mov\n", name.c_str(), name.c_str());
  return 0;
}
