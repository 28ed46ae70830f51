/*
 * Splits an MPEG audio frame header into its fields and works out how the bytes of a Layer III
 * frame divide up. A word goes through mpegAudioHeaderOf first; the layer3 functions then take the
 * version, channel count and CRC flag from the header it made. They do not look at the layer, so a
 * caller must have seen that it is 3.
 */
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Details/MpegAudioHeader.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {
namespace {

// Bit rates in kbit/s by bit rate index (0 is free format, 15 reserved).
constexpr std::uint16_t MPEG1_LAYER1[15] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
constexpr std::uint16_t MPEG1_LAYER2[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr std::uint16_t MPEG1_LAYER3[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr std::uint16_t MPEG2_LAYER1[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
constexpr std::uint16_t MPEG2_LAYERS23[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
// Sample rates of MPEG-1; MPEG-2 halves them, MPEG-2.5 quarters them.
constexpr std::uint32_t MPEG1_RATES[3] = {44100, 48000, 32000};

}  // namespace

std::optional<MpegAudioHeader> mpegAudioHeaderOf(std::uint32_t word) {
  const std::uint32_t sync = word >> 21;
  const std::uint32_t versionBits = (word >> 19) & 3;
  const std::uint32_t layerBits = (word >> 17) & 3;
  const std::uint32_t bitRateIndex = (word >> 12) & 15;
  const std::uint32_t rateIndex = (word >> 10) & 3;
  const std::uint32_t emphasis = word & 3;
  // Reserved values are refused before a table is read, which keeps bitRateIndex within 15 entries
  // and rateIndex within 3. Index 0 passes, so a free format header ends with a bitRate of 0.
  if (sync != 0x7FF || versionBits == 1 || layerBits == 0 || bitRateIndex == 15 || rateIndex == 3 || emphasis == 2) {
    return std::nullopt;
  }
  MpegAudioHeader header;
  // Version 2.5 is held as 25. The word 0xFFFB9064 has version bits 3 and layer bits 1, so MPEG-1
  // and layer 3; its indexes 9 and 0 then give 128000 bit/s and 44100 Hz.
  header.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
  header.layer = static_cast<std::uint8_t>(4 - layerBits);
  const std::uint16_t* kbits = header.version == 1 ? (header.layer == 1   ? MPEG1_LAYER1
                                                      : header.layer == 2 ? MPEG1_LAYER2
                                                                          : MPEG1_LAYER3)
                                                   : (header.layer == 1 ? MPEG2_LAYER1 : MPEG2_LAYERS23);
  header.bitRate = std::uint32_t(kbits[bitRateIndex]) * 1000;
  header.sampleRate = MPEG1_RATES[rateIndex] / (header.version == 1 ? 1 : header.version == 2 ? 2 : 4);
  // The bit is inverted: 0 means that a 2-byte CRC follows the header.
  header.crcProtected = ((word >> 16) & 1) == 0;
  header.channelMode = static_cast<std::uint8_t>((word >> 6) & 3);
  header.channelCount = header.channelMode == 3 ? 1 : 2;
  return header;
}

std::uint32_t layer3SideInfoBytes(const MpegAudioHeader& header) {
  const bool mono = header.channelCount == 1;
  if (header.version == 1) return mono ? 17 : 32;
  return mono ? 9 : 17;
}

std::uint64_t layer3MainDataBytes(const MpegAudioHeader& header, std::uint64_t frameBytes) {
  // An MPEG-1 stereo frame of 417 bytes without CRC gives up 4 + 32 bytes and holds 381. A frame
  // no longer than its overhead gives 0, where the unsigned subtraction would wrap.
  const std::uint64_t overhead = 4 + (header.crcProtected ? 2 : 0) + layer3SideInfoBytes(header);
  return frameBytes > overhead ? frameBytes - overhead : 0;
}

std::uint32_t layer3MainDataBegin(const MpegAudioHeader& header, std::uint16_t sideInfoStart) {
  // 9 bits in MPEG-1, 8 in MPEG-2 and 2.5.
  return header.version == 1 ? sideInfoStart >> 7 : sideInfoStart >> 8;
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
