#pragma once

// Internal to the reader module: what the sample entries and track boxes
// mean for a track's details, decided apart from the walk that reads them.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Quilm/SDK/Essence/MPEG/MP4/MP4Types.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Values.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// What the walk of one track gathers for its details, in the order its
// boxes come; filed once the whole track has been read.
struct TrackDetailsDraft {
  TrackDetails details;
  std::optional<std::uint32_t> presentationWidth;  // 'tkhd', for the picture details
  std::optional<std::uint32_t> presentationHeight;
  std::optional<std::array<std::int32_t, 9>> matrix;                       // 'tkhd', as stored
  std::optional<std::vector<Essence::MPEG::MP4EditListBox::Entry>> edits;  // the first 'elst'
  // Where the first sample lies and its size: a timecode track's start.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> firstSample;

  void takeTrackHeader(const Essence::MPEG::MP4TrackHeaderBox& header);
  void takeMediaHeader(const Essence::MPEG::MP4MediaHeaderBox& header);
  // The first sample entry of a track of this handler type; bitsPerSample
  // as the track record has it.
  void takeSampleEntry(const Essence::MPEG::MP4SampleEntry& entry, std::uint32_t handlerType,
                       std::uint16_t bitsPerSample);
  void takeMpeg4Audio(const Essence::MPEG::MP4SampleEntry::DecoderConfiguration& decoder);
  // The first sample's place, from the tables of the track's first 'stbl' that gives one.
  // commonSize 0: the sizes are listed, the first of them firstListedSize.
  void takeFirstSample(std::optional<std::uint64_t> firstOffset, std::uint32_t commonSize,
                       std::optional<std::uint64_t> firstListedSize);
};

// A duration that says how long: neither 0 nor all ones (unknown), in its
// 32-bit or 64-bit form.
inline bool durationGiven(std::uint64_t duration) {
  return duration != 0 && duration != 0xFFFFFFFFu && duration != ~std::uint64_t(0);
}

// Completes a track's details and files them under its ID, unless a track
// of that ID was filed before; a timecode track's first sample is noted
// beside them.
// Whether a track holds MPEG-1/2 audio, whose first frame header says
// what its sample entry may not (a mono stream).
bool isMpegAudio(std::uint32_t coding, const TrackDetails& details);

// The channels and rate a decoder of an audio track puts out, from the
// details' configuration where it gives them, else from the track's sample
// entry fields. HE-AAC gives its SBR output rate, and parametric stereo
// two channels out of a mono core; Opus always decodes at 48 kHz.
AudioOutput audioOutputOf(const TrackInfo& track, const TrackDetails& details);

void fileTrackDetails(const TrackInfo& track, TrackDetailsDraft& draft, TrackDetailsMap& details,
                      std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>>& firstSamples);

// The sample format of an uncompressed audio entry; unset for a compressed
// coding, and for 'lpcm', 'ipcm' or 'fpcm' entries without the fields or
// box that define it. bitsPerSample is the track record's (the entry's, as
// the newer description versions correct it).
std::optional<PcmFormat> pcmFormatOf(const Essence::MPEG::MP4SampleEntry& entry, std::uint16_t bitsPerSample);

// The fields of an MPEG-4 AudioSpecificConfig (ISO/IEC 14496-3, 1.6.2.1).
// Throws InvalidFormat when the bytes end inside them.
Mpeg4Audio mpeg4AudioOf(const Essence::MPEG::MP4SampleEntry::DecoderConfiguration& decoder);

Picture pictureOf(const Essence::MPEG::MP4SampleEntry& entry);

TimecodeDescription timecodeDescriptionOf(const Essence::MPEG::MP4SampleEntry::TimecodeFields& fields);

// The three letters of a packed ISO 639-2/T code; empty for a QuickTime
// language code, and for a packed code whose letters are not a to z.
std::string isoLanguageOf(std::uint16_t language);

// The ISO 639-2/T code of a QuickTime (Macintosh) language code: "eng"
// for 0, "und" for 32767; empty for a code without a mapping and for
// packed codes (0x400 and above).
std::string isoLanguageOfQuickTimeCode(std::uint16_t language);

// ITU-T H.273 names of colour primaries, transfer characteristics and
// matrix coefficients; empty for reserved codes.
std::string colourPrimariesName(std::uint16_t code);
std::string transferCharacteristicsName(std::uint16_t code);
std::string matrixCoefficientsName(std::uint16_t code);

// The name of an MPEG-4 object type indication; empty when not known.
std::string objectTypeName(std::uint8_t indication);

// The name of an MPEG-4 audio object type ("AAC LC", "HE-AAC", ...); empty
// when not known.
const char* audioObjectTypeName(std::uint8_t type) noexcept;

// The coding of a first sample entry in words, from its code, the track's
// handler and what the details already say (the PCM format, the object
// type of 'mp4a'); empty for a code not known.
std::string codingDescriptionOf(std::uint32_t codingName, std::uint32_t handlerType, const TrackDetails& details);

AvcConfiguration avcConfigurationOf(const Essence::MPEG::MP4SampleEntry::AvcRecord& record);
HevcConfiguration hevcConfigurationOf(const Essence::MPEG::MP4SampleEntry::HevcRecord& record);
Ac3Configuration ac3ConfigurationOf(const Essence::MPEG::MP4SampleEntry::Ac3Specific& specific);
Eac3Configuration eac3ConfigurationOf(const Essence::MPEG::MP4SampleEntry::Eac3Specific& specific);

EditList editListOf(const std::vector<Essence::MPEG::MP4EditListBox::Entry>& entries,
                    std::optional<std::uint64_t> trackDuration);

// A timecode sample's frame number as hours, minutes, seconds and frames,
// counted as the description says (drop-frame numbering skips frame
// numbers 0 and 1 of every minute not divisible by ten, per 30 frames per
// second). Unset when the description gives no frames per second.
std::optional<Timecode> timecodeOf(std::uint32_t sampleValue, const TimecodeDescription& description);

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
