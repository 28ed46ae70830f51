#pragma once

// Internal to the reader module: what the sample entries and track boxes
// mean for a track's details, decided apart from the walk that reads them.

#include <cstdint>
#include <optional>
#include <vector>

#include "Quilm/SDK/Essence/MPEG/MP4/MP4Types.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"

namespace Quilm {
namespace SDK {
namespace GenericContainer {
namespace MPEG {
namespace MP4 {
namespace detail {

// The sample format of an uncompressed audio entry; unset for a compressed
// coding, and for 'lpcm', 'ipcm' or 'fpcm' entries without the fields or
// box that define it. bitsPerSample is the track record's (the entry's, as
// the newer description versions correct it).
std::optional<MP4Reader::PcmFormat> pcmFormatOf(const Essence::MPEG::MP4SampleEntry& entry,
                                                std::uint16_t bitsPerSample);

// The fields of an MPEG-4 AudioSpecificConfig (ISO/IEC 14496-3, 1.6.2.1).
// Throws InvalidFormat when the bytes end inside them.
MP4Reader::Mpeg4Audio mpeg4AudioOf(const Essence::MPEG::MP4SampleEntry::DecoderConfiguration& decoder);

MP4Reader::Picture pictureOf(const Essence::MPEG::MP4SampleEntry& entry);

MP4Reader::TimecodeDescription timecodeDescriptionOf(const Essence::MPEG::MP4SampleEntry::TimecodeFields& fields);

// The three letters of a packed ISO 639-2/T code; empty for a QuickTime
// language code, and for a packed code whose letters are not a to z.
std::string isoLanguageOf(std::uint16_t language);

MP4Reader::EditList editListOf(const std::vector<Essence::MPEG::MP4EditListBox::Entry>& entries,
                               std::optional<std::uint64_t> trackDuration);

// A timecode sample's frame number as hours, minutes, seconds and frames,
// counted as the description says (drop-frame numbering skips frame
// numbers 0 and 1 of every minute not divisible by ten, per 30 frames per
// second). Unset when the description gives no frames per second.
std::optional<MP4Reader::Timecode> timecodeOf(std::uint32_t sampleValue,
                                              const MP4Reader::TimecodeDescription& description);

}  // namespace detail
}  // namespace MP4
}  // namespace MPEG
}  // namespace GenericContainer
}  // namespace SDK
}  // namespace Quilm
