/*
 * Turns a track's parsed boxes into the details the reader reports for it. A TrackDetailsDraft
 * gathers facts through its take methods; takeSampleEntry picks by handler type which of the PCM,
 * MPEG-4 audio, picture and timecode functions interprets an entry. fileTrackDetails runs last: it
 * joins the facts that come from different boxes and stores the result under the track id, along
 * with the place of a timecode track's first sample. PCM fields that contradict each other do not
 * fail: one of them decides and the format's conflict text tells of the other. timecodeOf stands
 * apart and turns such a sample's value into a clock reading.
 */
#include "Quilm/SDK/GenericContainer/MPEG/MP4/TrackDetails.h"

#include <cstdlib>
#include <string>

#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/Templates/Enforce.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

using Essence::MPEG::fourCC;
using Essence::MPEG::MP4EditListBox;
using Essence::MPEG::MP4SampleEntry;
using ByteOrder = MP4Reader::PcmByteOrder;
using SampleType = MP4Reader::PcmSampleType;

namespace {

using Cause = FailureCause;
const char* const kSource = "Quilm/SDK/GenericContainer/MPEG/MP4/TrackDetails";

// "s16be", "f32le", "u8": the byte order is named only for samples wider
// than a byte.
std::string shortNameOf(ByteOrder order, SampleType type, std::uint16_t bits) {
  std::string name = type == SampleType::Float ? "f" : type == SampleType::UnsignedInteger ? "u" : "s";
  name += std::to_string(bits);
  if (bits > 8) name += order == ByteOrder::LittleEndian ? "le" : "be";
  return name;
}

// Builds each PcmFormat in this module, so the short name cannot disagree with the fields. An
// empty conflict means the entry's fields agree.
MP4Reader::PcmFormat formatOf(ByteOrder order, SampleType type, std::uint16_t bits, std::string conflict = {}) {
  MP4Reader::PcmFormat format;
  format.byteOrder = order;
  format.sampleType = type;
  format.bitsPerSample = bits;
  format.shortName = shortNameOf(order, type, bits);
  format.conflict = std::move(conflict);
  return format;
}

// 'in24', 'in32', 'fl32' and 'fl64' are big-endian unless 'enda' says 1.
ByteOrder orderFromEndian(const MP4SampleEntry& entry) {
  const auto& endianness = entry.extensions.endianness;
  return endianness && *endianness == 1 ? ByteOrder::LittleEndian : ByteOrder::BigEndian;
}

// A coding whose byte order is its own: an 'enda' that says otherwise is
// named, and the coding decides.
std::string endianConflict(const MP4SampleEntry& entry, ByteOrder codingOrder, const char* coding) {
  // Without an 'enda' value there is nothing to contradict. As in orderFromEndian, only the value
  // 1 means little-endian; any other number counts as big-endian.
  if (!entry.extensions.endianness) return {};
  const ByteOrder said = *entry.extensions.endianness == 1 ? ByteOrder::LittleEndian : ByteOrder::BigEndian;
  if (said == codingOrder) return {};
  return std::string("'enda' says ") + (said == ByteOrder::LittleEndian ? "little" : "big") + "-endian, but '" +
         coding + "' is " + (codingOrder == ByteOrder::LittleEndian ? "little" : "big") + "-endian";
}

// The coding's own width is the one reported; the entry's number only shows up in the text. An
// 'in24' entry that says 16 bits still becomes a 24-bit format, with a conflict.
std::string widthConflict(const char* coding, std::uint16_t codingBits, std::uint16_t entryBits) {
  if (entryBits == codingBits) return {};
  return "'" + std::string(coding) + "' holds " + std::to_string(codingBits) + "-bit samples, but the entry says " +
         std::to_string(entryBits) + " bits";
}

// 'lpcm' format flags (kAudioFormatFlagIsFloat, IsBigEndian, IsSignedInteger).
std::optional<MP4Reader::PcmFormat> lpcmFormatOf(const MP4SampleEntry& entry) {
  constexpr std::uint32_t IS_FLOAT = 0x1;
  constexpr std::uint32_t IS_BIG_ENDIAN = 0x2;
  constexpr std::uint32_t IS_SIGNED_INTEGER = 0x4;
  // The flags and the channel width exist only in the version 2 sound description, so without it
  // the format stays unset rather than guessed.
  if (!entry.audio.hasVersion2Fields) return std::nullopt;
  const std::uint32_t flags = entry.audio.version2.formatFlags;
  const std::uint32_t bits = entry.audio.version2.bitsPerChannel;
  // Bounds the width before it is narrowed to 16 bits below. Zero or more than 64 bits gives no
  // format at all, not a conflict.
  if (bits == 0 || bits > 64) return std::nullopt;
  // Little-endian is the default here, the reverse of orderFromEndian: flags 0x4 with 16 bits give
  // "s16le", and flags 0x3 with 32 bits give "f32be".
  const ByteOrder order = (flags & IS_BIG_ENDIAN) != 0 ? ByteOrder::BigEndian : ByteOrder::LittleEndian;
  const bool isFloat = (flags & IS_FLOAT) != 0;
  const bool isSigned = (flags & IS_SIGNED_INTEGER) != 0;
  std::string conflict;
  if (isFloat && isSigned) conflict = "the 'lpcm' flags say both float and signed integer; float is assumed";
  // When the flags also claim both float and signed, this message replaces the one above; the
  // sample type is float either way.
  if (isFloat && bits != 32 && bits != 64)
    conflict = "the 'lpcm' flags say float, but samples have " + std::to_string(bits) + " bits";
  const SampleType type = isFloat    ? SampleType::Float
                          : isSigned ? SampleType::SignedInteger
                                     : SampleType::UnsignedInteger;
  return formatOf(order, type, static_cast<std::uint16_t>(bits), conflict);
}

// ISO 'ipcm' and 'fpcm': the 'pcmC' box gives byte order and size.
std::optional<MP4Reader::PcmFormat> isoPcmFormatOf(const MP4SampleEntry& entry, SampleType type) {
  // The entry's own bit count is not consulted for these codings. Bit 0 of the 'pcmC' flags set
  // means little-endian, so flags 1 and size 24 give "s24le" for 'ipcm'.
  const auto& configuration = entry.extensions.pcm;
  if (!configuration) return std::nullopt;
  const ByteOrder order = (configuration->formatFlags & 0x1) != 0 ? ByteOrder::LittleEndian : ByteOrder::BigEndian;
  const std::uint16_t bits = configuration->sampleSize;
  std::string conflict;
  if (type == SampleType::Float && bits != 32 && bits != 64) {
    conflict = "'fpcm' holds floats, but 'pcmC' says " + std::to_string(bits) + " bits";
  }
  return formatOf(order, type, bits, conflict);
}

// MPEG-4 audio's bit fields are read most significant bit first.
class BitReader {
 public:
  explicit BitReader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  std::uint32_t read(unsigned count) {
    std::uint32_t value = 0;
    for (unsigned index = 0; index < count; ++index) {
      // Checked before each bit, so a field that begins inside the data and runs past its end also
      // throws. Bytes left over after the last field read are no error.
      QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::MalformedBox, position_ / 8 < bytes_.size(), L"AudioSpecificConfig is shorter than its fields.");
      const std::uint8_t byte = bytes_[position_ / 8];
      value = (value << 1) | ((byte >> (7 - position_ % 8)) & 1u);
      ++position_;
    }
    return value;
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t position_ = 0;
};

// Types up to 30 fit in five bits; 31 announces six more, counted from 32. The largest result, 32
// + 63 = 95, fits the returned byte.
std::uint8_t readAudioObjectType(BitReader& bits) {
  constexpr std::uint32_t ESCAPE = 31;
  const std::uint32_t type = bits.read(5);
  return static_cast<std::uint8_t>(type == ESCAPE ? 32 + bits.read(6) : type);
}

// Unset for the reserved indexes 13 and 14.
std::optional<std::uint32_t> readSamplingFrequency(BitReader& bits) {
  static constexpr std::uint32_t RATES[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                              22050, 16000, 12000, 11025, 8000,  7350};
  constexpr std::uint32_t ESCAPE = 0xF;
  const std::uint32_t index = bits.read(4);
  // Index 15 is followed by the rate itself in hertz, in 24 bits. These must be consumed here, or
  // the channel configuration after them would be read from the wrong place.
  if (index == ESCAPE) return bits.read(24);
  if (index < 13) return RATES[index];
  return std::nullopt;
}

// Channels of each channel configuration (ISO/IEC 14496-3, table 1.19 and
// its amendments); 0 means the count is given in the bitstream.
std::optional<std::uint16_t> channelsOf(std::uint8_t configuration) {
  static constexpr std::uint16_t CHANNELS[15] = {0, 1, 2, 3, 4, 5, 6, 8, 0, 0, 0, 7, 8, 24, 8};
  // Four bits can also give 15, which lies past the table. Configurations are not always their own
  // count: 7 means 8 channels and 11 means 7.
  if (configuration >= 15 || CHANNELS[configuration] == 0) return std::nullopt;
  return CHANNELS[configuration];
}

}  // namespace

std::optional<MP4Reader::PcmFormat> pcmFormatOf(const MP4SampleEntry& entry, std::uint16_t bitsPerSample) {
  const std::uint32_t coding = entry.codingName;
  if (coding == fourCC("raw ")) {
    // Bytes have no order, so the big-endian value is only a filler that the short name "u8"
    // leaves out.
    return formatOf(ByteOrder::BigEndian, SampleType::UnsignedInteger, 8, widthConflict("raw ", 8, bitsPerSample));
  }
  if (coding == fourCC("twos") || coding == fourCC("sowt")) {
    const bool little = coding == fourCC("sowt");
    const ByteOrder order = little ? ByteOrder::LittleEndian : ByteOrder::BigEndian;
    // These two codings fix only the byte order; the width comes from the track record. 'sowt'
    // with 16 bits gives "s16le".
    return formatOf(order, SampleType::SignedInteger, bitsPerSample,
                    endianConflict(entry, order, little ? "sowt" : "twos"));
  }
  if (coding == fourCC("in24") || coding == fourCC("in32")) {
    const std::uint16_t bits = coding == fourCC("in24") ? 24 : 32;
    return formatOf(orderFromEndian(entry), SampleType::SignedInteger, bits,
                    widthConflict(coding == fourCC("in24") ? "in24" : "in32", bits, bitsPerSample));
  }
  if (coding == fourCC("fl32") || coding == fourCC("fl64")) {
    const std::uint16_t bits = coding == fourCC("fl32") ? 32 : 64;
    return formatOf(orderFromEndian(entry), SampleType::Float, bits,
                    widthConflict(coding == fourCC("fl32") ? "fl32" : "fl64", bits, bitsPerSample));
  }
  if (coding == fourCC("lpcm")) return lpcmFormatOf(entry);
  if (coding == fourCC("ipcm")) return isoPcmFormatOf(entry, SampleType::SignedInteger);
  if (coding == fourCC("fpcm")) return isoPcmFormatOf(entry, SampleType::Float);
  return std::nullopt;
}

// Bytes 0x12 0x10 split into 00010, 0100 and 0010: object type 2, rate index 4 (44100 Hz) and
// channel configuration 2 (two channels). A reserved rate index leaves sampleRate unset, but
// reading goes on, since its four bits are consumed all the same.
MP4Reader::Mpeg4Audio mpeg4AudioOf(const MP4SampleEntry::DecoderConfiguration& decoder) {
  MP4Reader::Mpeg4Audio audio;
  audio.objectTypeIndication = decoder.objectTypeIndication;
  const std::uint8_t indication = decoder.objectTypeIndication;
  // 0x40 is MPEG-4 audio and 0x66 to 0x68 are the MPEG-2 AAC profiles. For other indications the
  // specific info is not an AudioSpecificConfig, so it is left unread and only the indication is
  // reported.
  const bool carriesAudioSpecificConfig = indication == 0x40 || (indication >= 0x66 && indication <= 0x68);
  if (!carriesAudioSpecificConfig || decoder.specificInfo.empty()) return audio;
  BitReader bits(decoder.specificInfo);
  const std::uint8_t objectType = readAudioObjectType(bits);
  audio.audioObjectType = objectType;
  audio.sampleRate = readSamplingFrequency(bits);
  const auto configuration = static_cast<std::uint8_t>(bits.read(4));
  audio.channelConfiguration = configuration;
  audio.channelCount = channelsOf(configuration);
  // SBR and PS signal the output rate, then the core's object type.
  constexpr std::uint8_t SBR = 5;
  constexpr std::uint8_t PS = 29;
  // The rate read first is then the core's, and this one, placed after the channel configuration,
  // is the output's: for example 24000 and 48000. The core's object type that follows is not read,
  // so audioObjectType stays 5 or 29.
  if (objectType == SBR || objectType == PS) audio.extensionSampleRate = readSamplingFrequency(bits);
  return audio;
}

MP4Reader::Picture pictureOf(const MP4SampleEntry& entry) {
  MP4Reader::Picture picture;
  picture.width = entry.video.width;
  picture.height = entry.video.height;
  // A counted string of up to 31 bytes; some writers store plain text
  // ending at a NUL instead.
  const std::uint8_t* name = entry.video.compressorName;
  constexpr std::size_t CAPACITY = sizeof entry.video.compressorName;
  // The first byte tells the two forms apart: a count is below the field's size, while printable
  // text starts at 32 or above. Testing against the size also keeps the counted copy within the
  // field; a count of 0 gives an empty name.
  if (name[0] < CAPACITY) {
    picture.compressorName.assign(reinterpret_cast<const char*>(name + 1), name[0]);
  } else {
    std::size_t length = 0;
    while (length < CAPACITY && name[length] != 0) ++length;
    picture.compressorName.assign(reinterpret_cast<const char*>(name), length);
  }
  const auto& extensions = entry.extensions;
  if (extensions.pixelAspect) {
    picture.pixelAspect =
        MP4Reader::PixelAspect{extensions.pixelAspect->horizontalSpacing, extensions.pixelAspect->verticalSpacing};
  }
  if (extensions.fields) picture.fields = MP4Reader::FieldInfo{extensions.fields->count, extensions.fields->order};
  if (extensions.colour) {
    MP4Reader::ColourInfo colour;
    colour.colourType = extensions.colour->colourType;
    // Only these two types carry the three colour codes. For another type, such as an ICC profile,
    // they stay at their defaults and just the type and the range flag are passed on.
    if (colour.colourType == fourCC("nclc") || colour.colourType == fourCC("nclx")) {
      colour.primaries = extensions.colour->primaries;
      colour.transfer = extensions.colour->transfer;
      colour.matrix = extensions.colour->matrix;
    }
    colour.fullRange = extensions.colour->fullRange;
    picture.colour = colour;
  }
  return picture;
}

// The raw flags are kept beside the bits decoded from them. timecodeOf uses the drop-frame,
// 24-hour and negative bits; it does not look at counter.
MP4Reader::TimecodeDescription timecodeDescriptionOf(const MP4SampleEntry::TimecodeFields& fields) {
  MP4Reader::TimecodeDescription description;
  description.flags = fields.flags;
  description.dropFrame = (fields.flags & 0x1) != 0;
  description.wrapsAt24Hours = (fields.flags & 0x2) != 0;
  description.negativeAllowed = (fields.flags & 0x4) != 0;
  description.counter = (fields.flags & 0x8) != 0;
  description.timeScale = fields.timeScale;
  description.frameDuration = fields.frameDuration;
  description.framesPerSecond = fields.numberOfFrames;
  return description;
}

std::string isoLanguageOf(std::uint16_t language) {
  // Three 5-bit letters, each the letter's code minus 0x60.
  constexpr std::uint16_t FIRST_PACKED = 0x400;
  // The smallest packed code has 'a' (1) as its first letter, 1 << 10 = 0x400; lower values are
  // QuickTime language numbers.
  if (language < FIRST_PACKED) return {};
  std::string code;
  for (const int shift : {10, 5, 0}) {
    const int letter = ((language >> shift) & 0x1F) + 0x60;
    // Five bits reach from 0x60 to 0x7F, beyond a to z at both ends. "eng" is 5, 14, 7, packed as
    // 0x15C7; 0x7FFF gives 0x7F for each letter and so an empty result.
    if (letter < 'a' || letter > 'z') return {};
    code += static_cast<char>(letter);
  }
  return code;
}

MP4Reader::EditList editListOf(const std::vector<MP4EditListBox::Entry>& entries,
                               std::optional<std::uint64_t> trackDuration) {
  constexpr std::int32_t NORMAL_RATE = 0x10000;
  MP4Reader::EditList list;
  for (const MP4EditListBox::Entry& entry : entries) {
    MP4Reader::Edit edit;
    edit.segmentDuration = entry.segmentDuration;
    edit.mediaTime = entry.mediaTime;
    // Joins both halves into one 16.16 number: 1 and 0 give 0x10000, normal speed. The casts
    // through uint16_t stop a negative half from spreading its sign bits over the other; -1 and 0
    // give 0xFFFF0000, that is -0x10000.
    const std::uint32_t rateBits =
        (std::uint32_t(std::uint16_t(entry.mediaRateInteger)) << 16) | std::uint16_t(entry.mediaRateFraction);
    edit.mediaRate = static_cast<std::int32_t>(rateBits);
    list.edits.push_back(edit);
  }
  // A single edit that plays the media from its start at normal speed for the whole track leaves
  // the timeline as it is. With an unknown track duration the length cannot be compared and is
  // taken to match.
  const bool identity = list.edits.size() == 1 && list.edits[0].mediaTime == 0 &&
                        list.edits[0].mediaRate == NORMAL_RATE &&
                        (!trackDuration || list.edits[0].segmentDuration == *trackDuration);
  list.changesTimeline = !identity;
  return list;
}

std::optional<MP4Reader::Timecode> timecodeOf(std::uint32_t sampleValue,
                                              const MP4Reader::TimecodeDescription& description) {
  const std::uint64_t fps = description.framesPerSecond;
  // Every division below is by a multiple of this rate, so zero has to leave first.
  if (fps == 0) return std::nullopt;
  MP4Reader::Timecode timecode;
  timecode.dropFrame = description.dropFrame;
  // Negative times are the sample's value read as signed.
  const auto signedValue = static_cast<std::int32_t>(sampleValue);
  timecode.negative = description.negativeAllowed && signedValue < 0;
  // Value 0xFFFFFFFF is frame -1 when the description allows negative times, and 4294967295 when
  // it does not.
  timecode.frameNumber = description.negativeAllowed ? signedValue : static_cast<std::int64_t>(sampleValue);
  // From here on the clock fields are worked out from the magnitude; the sign lives only in
  // timecode.negative. Widening before the negation matters for the lowest 32-bit value, whose
  // positive counterpart does not fit in 32 bits.
  std::uint64_t frame =
      timecode.negative ? std::uint64_t(-std::int64_t(signedValue)) : std::uint64_t(timecode.frameNumber);
  // The skip is defined per 30 frames per second, so at a rate that is not a multiple of 30 the
  // numbers run on without gaps, although dropFrame is still reported.
  if (description.dropFrame && fps % 30 == 0) {
    // Two numbers (four at 60) are skipped each minute, except every tenth.
    const std::uint64_t dropped = fps / 30 * 2;
    // At 30 frames a minute with a skip has 1800 - 2 = 1798 frames, and ten minutes, nine of them
    // with a skip, have 18000 - 18 = 17982.
    const std::uint64_t perMinute = fps * 60 - dropped;
    const std::uint64_t perTenMinutes = fps * 600 - 9 * dropped;
    const std::uint64_t tens = frame / perTenMinutes;
    const std::uint64_t rest = frame % perTenMinutes;
    // Adds back the numbers skipped so far, so plain division works below. The first minute of
    // each ten skips none and is longer by `dropped`, hence the subtraction; the test before it
    // keeps the unsigned difference from wrapping. At 30, frame 1799 stays 00:00:59 frame 29,
    // frame 1800 becomes 1802, or 00:01:00 frame 2, and frame 17982 becomes 18000, exactly ten
    // minutes.
    frame += 9 * dropped * tens + (rest > dropped ? dropped * ((rest - dropped) / perMinute) : 0);
  }
  timecode.frames = static_cast<std::uint8_t>(frame % fps);
  timecode.seconds = static_cast<std::uint8_t>(frame / fps % 60);
  timecode.minutes = static_cast<std::uint8_t>(frame / (fps * 60) % 60);
  std::uint64_t hours = frame / (fps * 3600);
  // Without the wrap flag hours keep growing, so 25 hours stay 25 instead of becoming 1.
  if (description.wrapsAt24Hours) hours %= 24;
  timecode.hours = static_cast<std::uint32_t>(hours);
  return timecode;
}

void TrackDetailsDraft::takeTrackHeader(const Essence::MPEG::MP4TrackHeaderBox& header) {
  details.trackDuration = header.duration;
  presentationWidth = header.width;
  presentationHeight = header.height;
}

void TrackDetailsDraft::takeMediaHeader(const Essence::MPEG::MP4MediaHeaderBox& header) {
  details.mediaTimeScale = header.timeScale;
  details.mediaDuration = header.duration;
  details.language = header.language;
  details.isoLanguage = isoLanguageOf(header.language);
}

// The results are assigned, so when a track has several entries a later one replaces the format,
// picture or timecode description of an earlier one. Passes on the exception of mpeg4AudioOf when
// the decoder's bytes are too short.
void TrackDetailsDraft::takeSampleEntry(const MP4SampleEntry& entry, std::uint32_t handlerType,
                                        std::uint16_t bitsPerSample) {
  switch (handlerType) {
    case Essence::MPEG::MP4HANDLER_REFERENCE_AUDIO:
      details.soundDescriptionVersion = entry.audio.version;
      details.pcm = pcmFormatOf(entry, bitsPerSample);
      if (entry.extensions.decoder && entry.codingName == fourCC("mp4a")) {
        details.mpeg4Audio = mpeg4AudioOf(*entry.extensions.decoder);
      }
      break;
    case Essence::MPEG::MP4HANDLER_REFERENCE_VIDEO:
      details.picture = pictureOf(entry);
      break;
    case Essence::MPEG::MP4HANDLER_REFERENCE_TIMECODE:
      if (entry.codingName == fourCC("tmcd")) details.timecode = timecodeDescriptionOf(entry.timecode);
      break;
    default:
      break;
  }
}

void TrackDetailsDraft::takeFirstSample(const Essence::MPEG::MP4SampleSizeBox& sizes,
                                        const Essence::MPEG::MP4ChunckOffsetBox& offsets) {
  // The first usable pair of tables holds; later calls change nothing. Without a chunk or a sample
  // size there is no sample to point at, and the draft stays open for a later call.
  if (firstSample || offsets.chunckOffset.empty()) return;
  if (sizes.sampleSize == 0 && sizes.entriesSize.empty()) return;
  // A nonzero sampleSize is shared by all samples and the per-sample list is then not needed. The
  // first sample starts where the first chunk does, so the pair is its file offset and byte size.
  const std::uint64_t firstSize = sizes.sampleSize != 0 ? sizes.sampleSize : sizes.entriesSize[0];
  firstSample = std::make_pair(offsets.chunckOffset[0], firstSize);
}

void fileTrackDetails(std::uint32_t trackId, TrackDetailsDraft& draft, MP4Reader::TrackDetailsMap& details,
                      std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>>& timecodeSamples) {
  MP4Reader::TrackDetails& filed = draft.details;
  filed.trackId = trackId;
  // The entry gives the picture and the track header its presentation size. Joining them here lets
  // the two take calls come in either order.
  if (filed.picture) {
    filed.picture->presentationWidth = draft.presentationWidth;
    filed.picture->presentationHeight = draft.presentationHeight;
  }
  // Waits until now because the identity test needs the duration from the track header.
  if (draft.edits) filed.editList = editListOf(*draft.edits, filed.trackDuration);
  // When a track id appears twice, the first track filed keeps its place. The timecode sample is
  // stored only along with it, so that sample and description come from the same track.
  const bool first = details.emplace(trackId, filed).second;
  if (first && filed.timecode && draft.firstSample) timecodeSamples.emplace(trackId, *draft.firstSample);
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
