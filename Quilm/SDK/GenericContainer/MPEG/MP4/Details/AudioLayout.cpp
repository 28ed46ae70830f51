#include "Quilm/SDK/GenericContainer/MPEG/MP4/Details/AudioLayout.h"

#include <limits>

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

using namespace Essence::MPEG;

bool isUncompressedAudio(std::uint32_t coding) {
  return coding == fourCharacterCode("raw ") || coding == fourCharacterCode("twos") ||
         coding == fourCharacterCode("sowt") || coding == fourCharacterCode("in24") ||
         coding == fourCharacterCode("in32") || coding == fourCharacterCode("fl32") ||
         coding == fourCharacterCode("fl64");
}

// Bytes per sample-table unit of uncompressed audio. Classic QuickTime files
// count one unit per audio frame (common sample size 1), so the frame size
// multiplies: the description's own bytes per frame when it gives one, else
// channels x bits / 8. Files that store the frame size in 'stsz' (common
// size above 1), or list sizes per sample, already count bytes.
std::uint64_t byteFactor(const TrackInfo& track, std::uint32_t descriptionBytesPerFrame,
                         std::uint32_t commonSampleSize) {
  const std::uint32_t coding = track.codingName;
  if (commonSampleSize != 1 || !(isUncompressedAudio(coding) || coding == fourCharacterCode("lpcm"))) return 1;
  if (descriptionBytesPerFrame != 0) return descriptionBytesPerFrame;
  return std::uint64_t(track.channelCount) * track.bitsPerSample / 8;
}

std::uint64_t pcmFrameBytes(const TrackInfo& track, std::uint32_t descriptionBytesPerFrame) {
  if (!(isUncompressedAudio(track.codingName) || track.codingName == fourCharacterCode("lpcm"))) return 0;
  if (descriptionBytesPerFrame != 0) return descriptionBytesPerFrame;
  return std::uint64_t(track.channelCount) * track.bitsPerSample / 8;
}

// What a version 1 or 2 sound description says of one audio frame.
std::uint32_t bytesPerFrameOf(const MP4SampleEntry::AudioFields& audio) {
  if (audio.hasVersion2Fields) {
    const auto& v2 = audio.version2;
    return v2.framesPerPacket == 0 ? 0 : v2.bytesPerPacket / v2.framesPerPacket;
  }
  return audio.hasVersion1Fields ? audio.version1.bytesPerFrame : 0;
}

// The track record's audio parameters: version 0 fields, corrected by what
// the newer description versions carry instead of placeholders.
void takeAudioParameters(const MP4SampleEntry& entry, TrackInfo& track) {
  const MP4SampleEntry::AudioFields& audio = entry.audio;
  track.channelCount = audio.channelCount;
  track.sampleRate = audio.sampleRate;
  track.bitsPerSample = audio.bitsPerSample;
  track.soundDescriptionVersion = audio.version;
  if (entry.codingName == fourCharacterCode("in24")) track.bitsPerSample = 24;
  constexpr std::uint32_t max16 = std::numeric_limits<std::uint16_t>::max();
  if (audio.hasVersion1Fields && isUncompressedAudio(entry.codingName)) {
    const std::uint64_t bits = std::uint64_t(audio.version1.bytesPerPacket) * 8;
    if (bits != 0 && bits <= max16) track.bitsPerSample = static_cast<std::uint16_t>(bits);
  }
  if (audio.hasVersion2Fields) {
    const auto& v2 = audio.version2;
    // Values that do not fit the record are left as version 0 gave them.
    if (v2.channelCount <= max16) track.channelCount = static_cast<std::uint16_t>(v2.channelCount);
    if (v2.bitsPerChannel <= max16) track.bitsPerSample = static_cast<std::uint16_t>(v2.bitsPerChannel);
    if (v2.sampleRate >= 0 && v2.sampleRate < 4294967296.0)
      track.sampleRate = static_cast<std::uint32_t>(v2.sampleRate);
  }
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
