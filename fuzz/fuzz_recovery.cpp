// libFuzzer target over recovery: a recording stopped before its 'moov' is
// recovered under a reference of the same settings, one of the two being
// the input. Every exception of the module is an expected outcome; a crash,
// a sanitizer report or a chunk outside the damaged file is a finding.
//
// The first input byte chooses:
//   bits 0-3  the coding of the recording (modulo the codings below; 12 to
//             15 the AAC recordings: alone in stereo, beside MJPEG, mono
//             beside ProRes, alone in mono)
//   bit 4     the input is the reference (the recording is fixed), else the
//             bytes after the recording's 'mdat' header (the reference is fixed)
//   bit 5     the input holds both, and the bits above are not read: a 4-byte
//             big-endian length, a reference of that length, then the whole
//             damaged file (seeds made from real recorders' files take this form)
//   bit 6     (bit 5 clear) H.264 or HEVC beside PCM instead, bits 0-3
//             choosing: bit 0 HEVC, bit 1 B pictures, bit 2 parameter sets in
//             band, bit 3 (H.264) picture order count type 1

#include <cstdint>
#include <map>
#include <vector>

#include "Quilm/SDK/DataIO/MemoryDataSource.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"
#include "RecordingBuilder.h"

namespace {

using Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader;
namespace DataIO = Quilm::SDK::DataIO;
namespace Exceptions = Quilm::SDK::Exceptions;
using namespace quilm::builder;

bool isModuleException(const Exceptions::BaseException& e) {
  return dynamic_cast<const Exceptions::Assertion*>(&e) != nullptr ||
         dynamic_cast<const Exceptions::InvalidFormat*>(&e) != nullptr ||
         dynamic_cast<const Exceptions::NotEnoughData*>(&e) != nullptr ||
         dynamic_cast<const Exceptions::NotImplemented*>(&e) != nullptr;
}

struct Fixed {
  std::vector<std::uint8_t> reference;
  std::vector<std::uint8_t> stopped;  // the recording cut at two thirds
  std::vector<std::uint8_t> header;   // the recording's bytes up to its payload
};

RecordingSpec nalSpecOf(unsigned choice) {
  RecordingSpec recipe;
  recipe.video = (choice & 1) != 0 ? FrameCoding::Hevc : FrameCoding::H264;
  recipe.bFrames = (choice & 2) != 0 ? 2 : 0;
  recipe.inBandParameterSets = (choice & 4) != 0;
  recipe.pocType = (choice & 8) != 0 && recipe.video == FrameCoding::H264 ? 1 : 0;
  recipe.gop = 6;
  return recipe;
}

const Fixed& fixedFor(unsigned coding) {
  static std::map<unsigned, Fixed> made;
  const auto found = made.find(coding);
  if (found != made.end()) return found->second;
  static const FrameCoding codings[] = {FrameCoding::ProRes, FrameCoding::DnxHd,        FrameCoding::DnxHr,
                                        FrameCoding::Jpeg,   FrameCoding::Uncompressed, FrameCoding::None};
  RecordingSpec recipe;
  if ((coding & 0x40) != 0) {
    recipe = nalSpecOf(coding & 0x0F);
  } else {
    recipe.video = codings[coding % (sizeof codings / sizeof codings[0])];
    recipe.audioTracks = coding >= 6 ? 2 : 1;
  }
  recipe.frames = 12;
  recipe.frameBytes = 600;
  if (recipe.video == FrameCoding::None) recipe.audioFrames = 20000, recipe.chunkLimit = 8192;
  if (coding >= 12 && coding < 16) {
    static const FrameCoding aacBeside[] = {FrameCoding::None, FrameCoding::Jpeg, FrameCoding::ProRes,
                                            FrameCoding::None};
    recipe.video = aacBeside[coding - 12];
    recipe.aac = true;
    recipe.audioTracks = 1;
    recipe.audio.channels = coding == 14 || coding == 15 ? 1 : 2;
    recipe.chunkLimit = 1u << 20;
  }
  const Recording recording = buildRecording(recipe);
  RecordingSpec other = recipe;
  other.seed = 5;
  Fixed fixed;
  fixed.reference = buildRecording(other).complete;
  fixed.stopped = recording.stopped(recording.payloadOffset + (recording.payloadEnd - recording.payloadOffset) * 2 / 3);
  fixed.header = recording.stopped(recording.payloadOffset);
  return made.emplace(coding, std::move(fixed)).first->second;
}

void recover(const std::vector<std::uint8_t>& damaged, const std::vector<std::uint8_t>& referenceBytes) {
  DataIO::MemoryDataSource source(damaged);
  DataIO::MemoryDataSource reference(referenceBytes);
  MP4Reader reader(source, false);
  try {
    reader.initializeFromReference(reference);
  } catch (const Exceptions::BaseException& e) {
    if (!isModuleException(e)) __builtin_trap();
    return;
  }
  const auto report = reader.recovery();
  if (!report) __builtin_trap();
  MP4Reader::Chunk chunk;
  std::uint64_t previous = 0;
  for (std::uint64_t n = 0; reader.nextChunk(chunk); ++n) {
    // A recovered chunk lies inside the damaged file, in file order.
    const bool recovered = report->status == MP4Reader::RecoveryStatus::Recovered;
    if (recovered && (chunk.offset + chunk.size > damaged.size() || (n != 0 && chunk.offset <= previous))) {
      __builtin_trap();
    }
    previous = chunk.offset;
    // Its samples' sizes, as the map knows them, lie inside it.
    const auto bytes = reader.sampleBytes(chunk, 0, chunk.sampleCount);
    if (bytes && bytes->from + bytes->length > chunk.size) __builtin_trap();
  }
  reader.selectFrames(0, -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned options = data[0];
  if ((options & 0x20) != 0) {
    if (size < 5) return 0;
    const std::size_t length =
        std::size_t(data[1]) << 24 | std::size_t(data[2]) << 16 | std::size_t(data[3]) << 8 | std::size_t(data[4]);
    if (length > size - 5) return 0;
    recover(std::vector<std::uint8_t>(data + 5 + length, data + size),
            std::vector<std::uint8_t>(data + 5, data + 5 + length));
    return 0;
  }
  const Fixed& fixed = fixedFor(options & 0x4F);
  const bool fuzzedReference = (options & 0x10) != 0;
  std::vector<std::uint8_t> damaged = fuzzedReference ? fixed.stopped : fixed.header;
  if (!fuzzedReference) damaged.insert(damaged.end(), data + 1, data + size);
  recover(damaged, fuzzedReference ? std::vector<std::uint8_t>(data + 1, data + size) : fixed.reference);
  return 0;
}
