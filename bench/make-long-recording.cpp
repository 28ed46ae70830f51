// Writes a long recording stopped before its 'moov' for the recovery
// benchmark: 1080p25 ProRes and stereo 16-bit PCM, interleaved as
// RecordingBuilder interleaves them (each frame, then the audio packets of
// 1,024 frames up to the next frame's time). It is a sparse file: each
// frame's header is written, every other payload byte is a hole, since the
// walk verifies frame headers and places PCM between them. Beside it, a
// complete reference of the same settings and other content.
//
// With --h264-aac, a recording as a camera or phone writes it instead:
// 1080p25 H.264 (an IDR every 25 frames, two B pictures between reference
// ones) and stereo AAC. Eight seconds of the builder's recording (a whole
// number of groups and of AAC blocks) repeat to the length asked for; of
// each NAL unit its length, header and slice header are written, the rest
// is a hole, and every AAC byte is written, since the walk reads them all.
// It prints the chunks per track that recovery must find.
//
//   quilm-make-long-recording [--h264-aac] DIR [MINUTES]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

constexpr std::uint32_t PATTERN_FRAMES = 200;  // 8 s: 8 groups of pictures, 375 AAC blocks
constexpr std::uint64_t NAL_KEPT = 4 + 32;     // length, NAL header and slice header, with room

RecordingSpec benchSpec() {
  RecordingSpec recipe;
  recipe.video = FrameCoding::ProRes;
  recipe.width = 1920;
  recipe.height = 1080;
  recipe.videoTimeScale = FRAME_RATE;
  recipe.frameBytes = 300000;  // about 60 Mbit/s
  recipe.audioPacketFrames = PACKET_FRAMES;
  return recipe;
}

RecordingSpec h264AacSpec() {
  RecordingSpec recipe;
  recipe.video = FrameCoding::H264;
  recipe.width = 1920;
  recipe.height = 1080;
  recipe.videoTimeScale = FRAME_RATE;
  recipe.frameBytes = 111000;  // IDR pictures; the others a third: about 8 Mbit/s
  recipe.gop = 25;
  recipe.bFrames = 2;
  recipe.aac = true;
  recipe.aacBands = 21;  // blocks of about 330 bytes: near 128 kbit/s
  return recipe;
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

// Counts the runs of chunks of one track as recovery finds them: a chunk
// right after one of its own track continues it.
class ChunkRuns {
 public:
  explicit ChunkRuns(std::uint32_t tracks) : runs_(tracks + 1) {}
  void add(std::uint32_t trackId) {
    if (trackId != last_) ++runs_[trackId];
    last_ = trackId;
  }
  std::uint64_t of(std::uint32_t trackId) const { return runs_[trackId]; }

 private:
  std::vector<std::uint64_t> runs_;
  std::uint32_t last_ = 0;
};

// Writes of a video chunk each NAL unit's first NAL_KEPT bytes.
bool writeNalHeads(int fd, const std::vector<std::uint8_t>& bytes, std::uint64_t from, std::uint64_t end,
                   std::uint64_t at) {
  for (std::uint64_t unit = from; unit + 4 <= end;) {
    const std::uint64_t length = std::uint64_t(bytes[unit]) << 24 | std::uint64_t(bytes[unit + 1]) << 16 |
                                 std::uint64_t(bytes[unit + 2]) << 8 | bytes[unit + 3];
    if (!writeAll(fd, bytes.data() + unit, std::min(4 + length, NAL_KEPT), at + (unit - from))) return false;
    unit += 4 + length;
  }
  return true;
}

// The stopped H.264 + AAC recording: the pattern's head, then its payload
// over and over until `frames` frames, with the AAC blocks up to the next
// frame's time.
bool writeStoppedH264Aac(const std::string& path, const Recording& pattern, std::uint64_t frames, ChunkRuns& runs) {
  const std::vector<std::uint8_t> head = pattern.stopped(pattern.payloadOffset);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool written = writeAll(fd, head.data(), head.size(), 0);
  std::uint64_t at = head.size();
  std::uint64_t framesWritten = 0;
  for (bool more = true; more && written;) {
    for (const BuiltChunk& chunk : pattern.chunks) {
      if (chunk.trackId == 1 && framesWritten + chunk.samples > frames) {
        more = false;
        break;
      }
      written = chunk.trackId == 1 ? writeNalHeads(fd, pattern.complete, chunk.offset, chunk.offset + chunk.size, at)
                                   : writeAll(fd, pattern.complete.data() + chunk.offset, chunk.size, at);
      if (!written) break;
      if (chunk.trackId == 1) framesWritten += chunk.samples;
      runs.add(chunk.trackId);
      at += chunk.size;
    }
  }
  written = written && ::ftruncate(fd, static_cast<off_t>(at)) == 0;
  return ::close(fd) == 0 && written;
}

int makeH264Aac(const std::string& dir, std::uint64_t minutes) {
  RecordingSpec referenceSpec = h264AacSpec();
  referenceSpec.frames = 250;
  referenceSpec.seed = 7;
  RecordingSpec patternSpec = h264AacSpec();
  patternSpec.frames = PATTERN_FRAMES;
  patternSpec.seed = 11;
  const Recording pattern = buildRecording(patternSpec);
  ChunkRuns runs(2);
  const std::string name = dir + "/" + std::to_string(minutes) + "-minute-h264-aac";
  if (!writeFile(name + "-reference.mp4", buildRecording(referenceSpec).complete) ||
      !writeStoppedH264Aac(name + ".mp4", pattern, minutes * 60 * FRAME_RATE, runs)) {
    std::fprintf(stderr, "quilm-make-long-recording: cannot write %s\n", name.c_str());
    return 1;
  }
  std::printf("%s-reference.mp4\n%s.mp4\nchunks: track 1 %llu, track 2 %llu\n", name.c_str(), name.c_str(),
              static_cast<unsigned long long>(runs.of(1)), static_cast<unsigned long long>(runs.of(2)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool h264Aac = argc > 1 && std::string(argv[1]) == "--h264-aac";
  if (h264Aac) {
    --argc;
    ++argv;
  }
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: quilm-make-long-recording [--h264-aac] DIR [MINUTES]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::uint64_t minutes = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 60;
  if (minutes == 0) {
    std::fprintf(stderr, "quilm-make-long-recording: MINUTES must be a positive number\n");
    return 2;
  }
  if (h264Aac) return makeH264Aac(dir, minutes);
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
