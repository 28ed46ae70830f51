#pragma once

// Recordings as a camera or ffmpeg lays them out, for the tests of recovery:
// 'ftyp', 'wide', 'mdat', 'moov' at the end, the tracks' packets in decode
// time order, each packet appended to the chunk before it when that chunk
// is of its track and still small. Frames carry the headers of their
// coding (ProRes, DNx, JPEG); everything else is deterministic filler.
// stopped() gives what a recorder leaves when it stops before 'moov'.

#include <cstdint>
#include <string>
#include <vector>

#include "MovieBuilder.h"

namespace quilm {
namespace builder {

enum class FrameCoding { ProRes, DnxHd, DnxHr, Jpeg, Uncompressed, H264, Hevc, None };

struct RecordingSpec {
  FrameCoding video = FrameCoding::ProRes;
  std::uint16_t width = 64;
  std::uint16_t height = 48;
  std::uint32_t videoTimeScale = 25;  // frames at videoTimeScale / videoDelta per second
  std::uint32_t videoDelta = 1;
  std::uint32_t frames = 24;
  std::uint32_t frameBytes = 3000;          // about; constant for DNx and uncompressed frames
  std::string uncompressedCoding = "v210";  // the sample entry of uncompressed frames
  std::uint32_t audioTracks = 1;
  SoundEntry audio;  // the PCM format of every audio track
  // The audio tracks are AAC LC instead (audio.channels 1 or 2 at
  // audio.rate 48000): each packet one raw data block of 1,024 frames.
  bool aac = false;
  std::uint32_t aacBands = 0;  // aacBlock()'s fewestBands
  std::uint32_t audioPacketFrames = 1024;
  std::uint64_t audioFrames = 0;        // per track; 0: as long as the video (or 1 s)
  std::uint32_t chunkLimit = 1u << 20;  // a chunk grows while it stays below this
  std::uint32_t seed = 1;               // of the content, not of the layout
  // H.264, HEVC: an IDR every `gop` frames, `bFrames` non-reference B
  // pictures between reference ones, the H.264 picture order count type,
  // the profile; parameter sets in every IDR access unit too ('avc3', 'hev1').
  std::uint32_t gop = 12;
  std::uint32_t bFrames = 0;
  std::uint32_t pocType = 0;
  std::uint32_t profile = 0;  // 0: Main (77 for H.264, 1 for HEVC)
  bool inBandParameterSets = false;
  std::uint32_t slices = 1;  // slices per picture
};

enum class MediaHeader {
  SizeZero,   // the size field 0: to the end of the file
  Stale,      // the size of the whole recording, past the end of what is left
  Large,      // 'wide' and 'mdat' as one 64-bit header of the whole recording's size
  LargeZero,  // 'wide' and 'mdat' as one 64-bit header whose size was never written (0)
};

struct Recording {
  std::vector<std::uint8_t> complete;   // with its 'moov'
  std::uint64_t mediaHeaderOffset = 0;  // of the 'mdat' header ('wide' just before it)
  std::uint64_t payloadOffset = 0;
  std::uint64_t payloadEnd = 0;    // where 'moov' starts
  std::vector<BuiltChunk> chunks;  // in file order
  // H.264, HEVC: the sync samples (from 1), each sample's composition
  // offset in the video time scale, and the edit's media time.
  std::vector<std::uint64_t> syncSamples;
  std::vector<std::int64_t> compositionOffsets;
  std::int64_t firstShown = 0;
  // Of each chunk, its samples' sizes (AAC chunks; empty for the others).
  std::vector<std::vector<std::uint32_t>> sampleSizes;

  // The first `length` bytes of the recording without its 'moov', with its
  // 'mdat' header as a stopped recorder leaves it.
  std::vector<std::uint8_t> stopped(std::uint64_t length, MediaHeader header = MediaHeader::SizeZero) const;
};

Recording buildRecording(const RecordingSpec& recipe);

// An AAC LC raw data block of one (SCE) or two (CPE) channels at 48 kHz,
// valid and of a size that varies with seed and n: a few bands coded with
// the escape codebook, some values escaped. With fewestBands, from that
// many to 3 more bands per channel, for blocks of an encoder's bit rate;
// past about 35 bands a channel outgrows the 6,144 bits AAC allows it.
std::vector<std::uint8_t> aacBlock(std::uint16_t channels, std::uint32_t seed, std::uint64_t n,
                                   unsigned fewestBands = 0);
// The AudioSpecificConfig of AAC LC at 48 kHz with 1 or 2 channels.
std::vector<std::uint8_t> aacConfig(std::uint16_t channels);

// The chunks that recovery finds in the first `length` bytes: those that
// end by then, and of the chunk the end splits its whole PCM frames,
// unless fewer than `need` bytes follow its last whole packet (then it
// ends there), or its whole AAC samples. Video samples split by the end
// are left out.
std::vector<BuiltChunk> chunksCutAt(const Recording& recording, const RecordingSpec& recipe, std::uint64_t length,
                                    std::uint64_t need);

}  // namespace builder
}  // namespace quilm
