/*
 * Turns the boxes of one track into its details: coding names, codec configurations, PCM format,
 * picture, edits, timecode and audio output. A TrackDetailsDraft gathers them from the track
 * header, media header, sample entry and first sample, and fileTrackDetails then completes the
 * draft and stores it under the track's id. That last step joins facts from different boxes, such
 * as the header's matrix and the entry's picture, so it must come after the others. PCM
 * contradictions are kept as text beside the format, and an AudioSpecificConfig cut short costs
 * the track its MPEG-4 audio details and nothing more.
 */
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Details/TrackDetails.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Details/BitReader.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Details/DisplayMatrix.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/FailureCause.h"
#include "Quilm/SDK/Templates/Enforce.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

using Essence::MPEG::fourCharacterCode;
using Essence::MPEG::MP4EditListBox;
using Essence::MPEG::MP4SampleEntry;
using ByteOrder = PcmByteOrder;
using SampleType = PcmSampleType;

namespace {

using Cause = FailureCause;
// The checks' stable source name, kept from before the module had folders: tools and tests print it.
const char* const kSource = "Quilm/SDK/GenericContainer/MPEG/MP4/TrackDetails";

// "s16be", "f32le", "u8": the byte order is named only for samples wider
// than a byte.
std::string shortNameOf(ByteOrder order, SampleType type, std::uint16_t bits) {
  std::string name = type == SampleType::Float ? "f" : type == SampleType::UnsignedInteger ? "u" : "s";
  name += std::to_string(bits);
  if (bits > 8) name += order == ByteOrder::LittleEndian ? "le" : "be";
  return name;
}

// A conflict does not stop the format from being made: the fields hold what was decided, and the
// text says which statement in the file lost. Empty text means that no contradiction was found.
PcmFormat formatOf(ByteOrder order, SampleType type, std::uint16_t bits, std::string conflict = {}) {
  PcmFormat format;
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
  // A 'sowt' entry whose 'enda' is 0 gives "'enda' says big-endian, but 'sowt' is little-endian".
  // A missing 'enda' contradicts nothing.
  if (!entry.extensions.endianness) return {};
  const ByteOrder said = *entry.extensions.endianness == 1 ? ByteOrder::LittleEndian : ByteOrder::BigEndian;
  if (said == codingOrder) return {};
  return std::string("'enda' says ") + (said == ByteOrder::LittleEndian ? "little" : "big") + "-endian, but '" +
         coding + "' is " + (codingOrder == ByteOrder::LittleEndian ? "little" : "big") + "-endian";
}

// Used for codings whose name fixes the sample width. An 'in24' entry that says 16 bits stays
// 24-bit and gets a text naming both numbers.
std::string widthConflict(const char* coding, std::uint16_t codingBits, std::uint16_t entryBits) {
  if (entryBits == codingBits) return {};
  return "'" + std::string(coding) + "' holds " + std::to_string(codingBits) + "-bit samples, but the entry says " +
         std::to_string(entryBits) + " bits";
}

// 'lpcm' format flags (kAudioFormatFlagIsFloat, IsBigEndian, IsSignedInteger).
std::optional<PcmFormat> lpcmFormatOf(const MP4SampleEntry& entry) {
  constexpr std::uint32_t IS_FLOAT = 0x1;
  constexpr std::uint32_t IS_BIG_ENDIAN = 0x2;
  constexpr std::uint32_t IS_SIGNED_INTEGER = 0x4;
  // The flags and the width are found in the version 2 fields alone, so an 'lpcm' entry without
  // them has no known format.
  if (!entry.audio.hasVersion2Fields) return std::nullopt;
  const std::uint32_t flags = entry.audio.version2.formatFlags;
  const std::uint32_t bits = entry.audio.version2.bitsPerChannel;
  // The limit of 64 also makes the later cast of bits to 16 bits lossless.
  if (bits == 0 || bits > 64) return std::nullopt;
  const ByteOrder order = (flags & IS_BIG_ENDIAN) != 0 ? ByteOrder::BigEndian : ByteOrder::LittleEndian;
  const bool isFloat = (flags & IS_FLOAT) != 0;
  const bool isSigned = (flags & IS_SIGNED_INTEGER) != 0;
  std::string conflict;
  if (isFloat && isSigned) conflict = "the 'lpcm' flags say both float and signed integer; float is assumed";
  // This test comes second, so for samples that are flagged both float and signed and have an odd
  // width, the width text replaces the earlier one. Flags 0x1 with 24 bits give a float format of
  // 24 bits with that text.
  if (isFloat && bits != 32 && bits != 64)
    conflict = "the 'lpcm' flags say float, but samples have " + std::to_string(bits) + " bits";
  const SampleType type = isFloat    ? SampleType::Float
                          : isSigned ? SampleType::SignedInteger
                                     : SampleType::UnsignedInteger;
  return formatOf(order, type, static_cast<std::uint16_t>(bits), conflict);
}

// ISO 'ipcm' and 'fpcm': the 'pcmC' box gives byte order and size.
std::optional<PcmFormat> isoPcmFormatOf(const MP4SampleEntry& entry, SampleType type) {
  const auto& configuration = entry.extensions.pcm;
  if (!configuration) return std::nullopt;
  // The flag has the opposite sense to that of 'lpcm': here a set bit means little-endian, there a
  // set bit means big-endian.
  const ByteOrder order = (configuration->formatFlags & 0x1) != 0 ? ByteOrder::LittleEndian : ByteOrder::BigEndian;
  const std::uint16_t bits = configuration->sampleSize;
  std::string conflict;
  if (type == SampleType::Float && bits != 32 && bits != 64) {
    conflict = "'fpcm' holds floats, but 'pcmC' says " + std::to_string(bits) + " bits";
  }
  return formatOf(order, type, bits, conflict);
}

// The next `count` bits of an AudioSpecificConfig, which is refused when
// they run past its end.
std::uint32_t readField(BitReader& bits, unsigned count) {
  // The reader records an overrun instead of throwing, so the check has to follow each read. On
  // failure the value is dropped with the exception, which takeMpeg4Audio catches.
  const std::uint32_t value = bits.bits(count);
  QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::MalformedBox, !bits.failed(), L"AudioSpecificConfig is shorter than its fields.");
  return value;
}

std::uint8_t readAudioObjectType(BitReader& bits) {
  constexpr std::uint32_t ESCAPE = 31;
  const std::uint32_t type = readField(bits, 5);
  // Types above 30 do not fit the 5 bits and are written as 31 followed by 6 more bits. USAC, type
  // 42, is 31 and then 10. The largest result is 32 + 63 = 95, so the cast loses nothing.
  return static_cast<std::uint8_t>(type == ESCAPE ? 32 + readField(bits, 6) : type);
}

// Unset for the reserved indexes 13 and 14.
std::optional<std::uint32_t> readSamplingFrequency(BitReader& bits) {
  static constexpr std::uint32_t RATES[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                              22050, 16000, 12000, 11025, 8000,  7350};
  constexpr std::uint32_t ESCAPE = 0xF;
  const std::uint32_t index = readField(bits, 4);
  // Index 15 says that the rate itself follows, in Hz, as 24 bits. Index 3 needs no more bits and
  // gives 48000. For 13 and 14 the index has still been consumed, so the caller can go on to the
  // next field.
  if (index == ESCAPE) return readField(bits, 24);
  if (index < 13) return RATES[index];
  return std::nullopt;
}

// Channels of each channel configuration (ISO/IEC 14496-3, table 1.19 and
// its amendments); 0 means the count is given in the bitstream.
std::optional<std::uint16_t> channelsOf(std::uint8_t configuration) {
  // The configuration equals the channel count only up to 6: 7 means 8 channels, 11 means 7 and 13
  // means 24. The zeros stand for configurations that fix no count, and they come back unset, not
  // as 0 channels.
  static constexpr std::uint16_t CHANNELS[15] = {0, 1, 2, 3, 4, 5, 6, 8, 0, 0, 0, 7, 8, 24, 8};
  if (configuration >= 15 || CHANNELS[configuration] == 0) return std::nullopt;
  return CHANNELS[configuration];
}

// Channels of the AC-3 audio coding modes 0 (1+1) to 7 (3/2).
std::uint16_t channelsOfCodingMode(std::uint8_t audioCodingMode) {
  // The low-frequency channel is not in these counts; callers add it from its own flag. The mask
  // keeps any byte inside the 8 entries.
  static constexpr std::uint16_t CHANNELS[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  return CHANNELS[audioCodingMode & 0x7u];
}

// AC-3 and E-AC-3 sample rate codes 0 to 2.
std::optional<std::uint32_t> ac3SampleRateOf(std::uint8_t code) {
  static constexpr std::uint32_t RATES[3] = {48000, 44100, 32000};
  if (code >= 3) return std::nullopt;
  return RATES[code];
}

// A name from a table of codes; empty for a code the table leaves out.
struct NamedCode {
  // The name is a bare pointer that nameIn hands on to its callers, so rows must hold string
  // literals, which last as long as the program.
  std::uint32_t code;
  const char* name;
};
// A linear search, so rows may stand in any order, and the first of two rows with the same code
// wins. The result is never null as long as the rows hold names, which lets callers build a
// std::string from it directly.
template <std::size_t N>
const char* nameIn(const NamedCode (&table)[N], std::uint32_t code) noexcept {
  for (const NamedCode& row : table) {
    if (row.code == code) return row.name;
  }
  return "";
}

std::string avcProfileName(std::uint8_t profile, std::uint8_t compatibility) {
  constexpr std::uint8_t CONSTRAINT_SET1 = 0x40;
  // Constrained Baseline has no profile number of its own: it is profile 66 with
  // constraint_set1_flag set, the second highest bit of the compatibility byte. The test must
  // precede the table, which would answer "Baseline".
  if (profile == 66 && (compatibility & CONSTRAINT_SET1) != 0) return "Constrained Baseline";
  static constexpr NamedCode NAMES[] = {
      {44, "CAVLC 4:4:4 Intra"},
      {66, "Baseline"},
      {77, "Main"},
      {88, "Extended"},
      {100, "High"},
      {110, "High 10"},
      {118, "Multiview High"},
      {122, "High 4:2:2"},
      {128, "Stereo High"},
      {244, "High 4:4:4 Predictive"},
  };
  return nameIn(NAMES, profile);
}

std::string hevcProfileName(std::uint8_t profile) {
  static constexpr NamedCode NAMES[] = {
      {1, "Main"},
      {2, "Main 10"},
      {3, "Main Still Picture"},
      {4, "Format Range Extensions"},
      {5, "High Throughput"},
      {9, "Screen Content Coding"},
  };
  return nameIn(NAMES, profile);
}

// 'mp4a' by its object type indication, and MPEG-4 audio by its object type.
std::string aacName(const Mpeg4Audio& audio) {
  switch (audio.objectTypeIndication) {
    case 0x40: {
      // The object type is unset when the decoder configuration carried no AudioSpecificConfig,
      // and the table may not list it. Both cases fall back to the general name.
      const std::string name = audio.audioObjectType ? audioObjectTypeName(*audio.audioObjectType) : "";
      return name.empty() ? "MPEG-4 Audio" : name;
    }
    case 0x66:
      return "MPEG-2 AAC Main";
    case 0x67:
      return "MPEG-2 AAC LC";
    case 0x68:
      return "MPEG-2 AAC SSR";
    case 0x69:
    case 0x6B:
      return "MP3";
    default:
      return "MPEG-4 Audio";
  }
}

// These are the ten codes that pcmFormatOf handles, and the two lists must stay in step. A code
// missing here would get no "PCM" description even though its format was read.
bool isPcmCoding(std::uint32_t coding) {
  static constexpr std::uint32_t CODES[] = {
      fourCharacterCode("raw "), fourCharacterCode("twos"), fourCharacterCode("sowt"), fourCharacterCode("in24"),
      fourCharacterCode("in32"), fourCharacterCode("fl32"), fourCharacterCode("fl64"), fourCharacterCode("lpcm"),
      fourCharacterCode("ipcm"), fourCharacterCode("fpcm")};
  for (const std::uint32_t code : CODES) {
    if (coding == code) return true;
  }
  return false;
}

}  // namespace

// The code is the position in the table, so a row can't be added or removed in the middle without
// shifting the languages after it. Several codes may share a language: 19 and 33 are both "zho".
// HIGH starts at 128, so 129 is its entry 1, "eus". Codes in the gap from 95 to 127, and those
// above 150 other than 32767, give an empty string.
std::string isoLanguageOfQuickTimeCode(std::uint16_t language) {
  // The classic Macintosh language codes 0 to 94 and 128 to 150.
  static constexpr const char* LOW[] = {
      "eng", "fra", "deu", "ita", "nld", "swe", "spa", "dan", "por", "nor", "heb", "jpn", "ara", "fin", "ell", "isl",
      "mlt", "tur", "hrv", "zho", "urd", "hin", "tha", "kor", "lit", "pol", "hun", "est", "lav", "sme", "fao", "fas",
      "rus", "zho", "nld", "gle", "sqi", "ron", "ces", "slk", "slv", "yid", "srp", "mkd", "bul", "ukr", "bel", "uzb",
      "kaz", "aze", "aze", "hye", "kat", "ron", "kir", "tgk", "tuk", "mon", "mon", "pus", "kur", "kas", "snd", "bod",
      "nep", "san", "mar", "ben", "asm", "guj", "pan", "ori", "mal", "kan", "tam", "tel", "sin", "mya", "khm", "lao",
      "vie", "ind", "tgl", "msa", "msa", "amh", "tir", "orm", "som", "swa", "kin", "run", "nya", "mlg", "epo",
  };
  static constexpr const char* HIGH[] = {
      "cym", "eus", "cat", "lat", "que", "grn", "aym", "tat", "uig", "dzo", "jav", "sun",
      "glg", "afr", "bre", "iku", "gla", "glv", "gle", "ton", "ell", "kal", "aze",
  };
  constexpr std::uint16_t UNSPECIFIED = 32767;
  constexpr std::uint16_t FIRST_HIGH = 128;
  if (language == UNSPECIFIED) return "und";
  if (language < sizeof LOW / sizeof LOW[0]) return LOW[language];
  if (language >= FIRST_HIGH && language - FIRST_HIGH < std::uint16_t(sizeof HIGH / sizeof HIGH[0])) {
    return HIGH[language - FIRST_HIGH];
  }
  return {};
}

// An empty name means that the table does not list the code. That differs from code 2, with which
// the file itself says that the primaries are unspecified; the two functions below follow the same
// rule.
std::string colourPrimariesName(std::uint16_t code) {
  static constexpr NamedCode NAMES[] = {
      {1, "BT.709"},
      {2, "Unspecified"},
      {4, "BT.470 System M"},
      {5, "BT.470BG (BT.601 625)"},
      {6, "SMPTE 170M (BT.601 525)"},
      {7, "SMPTE 240M"},
      {8, "Generic film"},
      {9, "BT.2020"},
      {10, "SMPTE ST 428-1 (CIE 1931 XYZ)"},
      {11, "SMPTE RP 431-2 (DCI-P3)"},
      {12, "SMPTE EG 432-1 (Display P3)"},
      {22, "EBU Tech 3213-E"},
  };
  return nameIn(NAMES, code);
}

std::string transferCharacteristicsName(std::uint16_t code) {
  static constexpr NamedCode NAMES[] = {
      {1, "BT.709"},
      {2, "Unspecified"},
      {4, "BT.470 System M (gamma 2.2)"},
      {5, "BT.470BG (gamma 2.8)"},
      {6, "SMPTE 170M (BT.601)"},
      {7, "SMPTE 240M"},
      {8, "Linear"},
      {9, "Logarithmic (100:1)"},
      {10, "Logarithmic (316:1)"},
      {11, "IEC 61966-2-4 (xvYCC)"},
      {12, "BT.1361"},
      {13, "IEC 61966-2-1 (sRGB)"},
      {14, "BT.2020 (10-bit)"},
      {15, "BT.2020 (12-bit)"},
      {16, "PQ (SMPTE ST 2084)"},
      {17, "SMPTE ST 428-1"},
      {18, "HLG (ARIB STD-B67)"},
  };
  return nameIn(NAMES, code);
}

std::string matrixCoefficientsName(std::uint16_t code) {
  static constexpr NamedCode NAMES[] = {
      {0, "Identity (RGB)"},
      {1, "BT.709"},
      {2, "Unspecified"},
      {4, "FCC"},
      {5, "BT.470BG (BT.601 625)"},
      {6, "SMPTE 170M (BT.601 525)"},
      {7, "SMPTE 240M"},
      {8, "YCgCo"},
      {9, "BT.2020 non-constant luminance"},
      {10, "BT.2020 constant luminance"},
      {11, "SMPTE ST 2085"},
      {12, "Chromaticity-derived non-constant luminance"},
      {13, "Chromaticity-derived constant luminance"},
      {14, "ICtCp"},
  };
  return nameIn(NAMES, code);
}

// Names the indication from the 'esds' box whatever the handler type is. codingDescriptionOf
// chooses its own, sometimes shorter words for the same value: 0x6B is "MPEG-1 Audio (MP3)" here
// and "MP3" there.
std::string objectTypeName(std::uint8_t indication) {
  static constexpr NamedCode NAMES[] = {
      {0x20, "MPEG-4 Visual"},
      {0x21, "H.264"},
      {0x23, "HEVC"},
      {0x40, "MPEG-4 Audio"},
      {0x60, "MPEG-2 Visual Simple"},
      {0x61, "MPEG-2 Visual Main"},
      {0x62, "MPEG-2 Visual SNR"},
      {0x63, "MPEG-2 Visual Spatial"},
      {0x64, "MPEG-2 Visual High"},
      {0x65, "MPEG-2 Visual 4:2:2"},
      {0x66, "MPEG-2 AAC Main"},
      {0x67, "MPEG-2 AAC LC"},
      {0x68, "MPEG-2 AAC SSR"},
      {0x69, "MPEG-2 Audio (MP3)"},
      {0x6A, "MPEG-1 Visual"},
      {0x6B, "MPEG-1 Audio (MP3)"},
      {0x6C, "JPEG"},
      {0x6D, "PNG"},
      {0xA5, "AC-3"},
      {0xA6, "E-AC-3"},
      {0xA9, "DTS"},
      {0xDD, "Vorbis"},
  };
  return nameIn(NAMES, indication);
}

const char* audioObjectTypeName(std::uint8_t type) noexcept {
  // The names their codings are known by; the ER AAC types 23 and 39 without "ER".
  static constexpr NamedCode NAMES[] = {
      {1, "AAC Main"}, {2, "AAC LC"},     {3, "AAC SSR"},  {4, "AAC LTP"}, {5, "HE-AAC"},
      {23, "AAC LD"},  {29, "HE-AAC v2"}, {39, "AAC ELD"}, {42, "USAC"},
  };
  return nameIn(NAMES, type);
}

// The broadcast and camera codings that name their family in the code's
// first characters and their frame size and rate in the rest: XDCAM and
// IMX (MPEG-2), DV and DVCPRO, AVC-Intra (H.264).
std::string familyCodingName(std::uint32_t code) {
  // The code holds its first character in the highest byte. Shifting the characters out gives them
  // in reading order on any machine, which copying the integer's memory would not.
  const char c[4] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
                     static_cast<char>(code)};
  // The array has no terminating NUL, so the comparison goes by length, and n must not exceed 4.
  const auto starts = [&](const char* prefix, std::size_t n) { return std::equal(prefix, prefix + n, c); };
  const bool digitOrLetter = (c[3] >= '0' && c[3] <= '9') || (c[3] >= 'a' && c[3] <= 'f');
  if (starts("xd5", 3) && digitOrLetter) return "XDCAM HD422 (MPEG-2)";
  if (starts("xdv", 3) && digitOrLetter) return "XDCAM EX (MPEG-2)";
  if (starts("xdh", 3) && (c[3] == 'd' || c[3] == '2'))
    return c[3] == 'd' ? "XDCAM HD (MPEG-2)" : "XDCAM HD422 (MPEG-2)";
  if (starts("mx", 2) && (c[2] == '3' || c[2] == '4' || c[2] == '5') && (c[3] == 'n' || c[3] == 'p')) {
    return "MPEG IMX (MPEG-2)";
  }
  if (starts("ai5", 3) || starts("ai1", 3)) {
    // A known prefix is not enough: with a last character outside this list the code matches
    // nothing further down either, and the name stays empty.
    const bool known = c[3] == 'p' || c[3] == 'q' || c[3] == '2' || c[3] == '3' || c[3] == '5' || c[3] == '6';
    if (known) return c[2] == '5' ? "AVC-Intra 50 (H.264)" : "AVC-Intra 100 (H.264)";
  }
  if (starts("dvc ", 4) || starts("dvcp", 4)) return "DV";
  if (starts("dvpp", 4)) return "DVCPRO";
  if (starts("dv5", 3) && (c[3] == 'n' || c[3] == 'p')) return "DVCPRO50";
  if (starts("dvh", 3) &&
      (c[3] == '1' || c[3] == '2' || c[3] == '3' || c[3] == '5' || c[3] == '6' || c[3] == 'p' || c[3] == 'q')) {
    return "DVCPRO HD";
  }
  return {};
}

// Reads the PCM format, the MPEG-4 audio and the object type indication from details, so these
// must be filled in before the call; takeSampleEntry therefore calls it last. The handler type
// picks the table, because a code such as 'raw ' means RGB in a video track and PCM in an audio
// track.
std::string codingDescriptionOf(std::uint32_t codingName, std::uint32_t handlerType, const TrackDetails& details) {
  static constexpr NamedCode VIDEO[] = {
      {fourCharacterCode("apco"), "Apple ProRes 422 Proxy"},
      {fourCharacterCode("apcs"), "Apple ProRes 422 LT"},
      {fourCharacterCode("apcn"), "Apple ProRes 422"},
      {fourCharacterCode("apch"), "Apple ProRes 422 HQ"},
      {fourCharacterCode("ap4h"), "Apple ProRes 4444"},
      {fourCharacterCode("ap4x"), "Apple ProRes 4444 XQ"},
      {fourCharacterCode("AVdn"), "Avid DNxHD"},
      {fourCharacterCode("AVdh"), "Avid DNxHR"},
      {fourCharacterCode("jpeg"), "Photo JPEG"},
      {fourCharacterCode("mjpa"), "Motion JPEG A"},
      {fourCharacterCode("mjpb"), "Motion JPEG B"},
      {fourCharacterCode("avc1"), "H.264"},
      {fourCharacterCode("avc3"), "H.264"},
      {fourCharacterCode("hvc1"), "HEVC"},
      {fourCharacterCode("hev1"), "HEVC"},
      {fourCharacterCode("mp4v"), "MPEG-4 Visual"},
      {fourCharacterCode("v210"), "Uncompressed 10-bit 4:2:2 (v210)"},
      {fourCharacterCode("2vuy"), "Uncompressed 8-bit 4:2:2 (2vuy)"},
      {fourCharacterCode("raw "), "Uncompressed RGB"},
  };
  static constexpr NamedCode AUDIO[] = {
      {fourCharacterCode(".mp3"), "MP3"},    {fourCharacterCode("ac-3"), "AC-3"},
      {fourCharacterCode("ec-3"), "E-AC-3"}, {fourCharacterCode("alac"), "Apple Lossless"},
      {fourCharacterCode("Opus"), "Opus"},   {fourCharacterCode("fLaC"), "FLAC"},
  };
  switch (handlerType) {
    case Essence::MPEG::MP4HANDLER_REFERENCE_VIDEO: {
      // Exact codes are looked up first, and only a code the table leaves out is tried as a member
      // of a family.
      const std::string named = nameIn(VIDEO, codingName);
      return named.empty() ? familyCodingName(codingName) : named;
    }
    case Essence::MPEG::MP4HANDLER_REFERENCE_AUDIO:
      if (codingName == fourCharacterCode("mp4a")) {
        // mpeg4Audio is unset for an 'mp4a' entry without a decoder configuration, or with one
        // that could not be read. The indication alone then decides, with 0 standing for none,
        // which gives "MPEG-4 Audio".
        if (details.mpeg4Audio) return aacName(*details.mpeg4Audio);
        const std::uint8_t indication = details.objectTypeIndication.value_or(0);
        return indication == 0x69 || indication == 0x6B ? "MP3" : "MPEG-4 Audio";
      }
      if (isPcmCoding(codingName)) return details.pcm ? "PCM " + details.pcm->shortName : "PCM";
      return nameIn(AUDIO, codingName);
    case Essence::MPEG::MP4HANDLER_REFERENCE_TIMECODE:
      return codingName == fourCharacterCode("tmcd") ? "Timecode" : std::string();
    default:
      return {};
  }
}

AvcConfiguration avcConfigurationOf(const MP4SampleEntry::AvcRecord& record) {
  AvcConfiguration avc;
  avc.profile = record.profile;
  avc.profileCompatibility = record.profileCompatibility;
  avc.level = record.level;
  avc.profileName = avcProfileName(record.profile, record.profileCompatibility);
  avc.chromaFormat = record.chromaFormat;
  // The record stores the depth less 8, so 2 means 10 bits. A record without the field leaves the
  // depth unset, unless the profile settles it below.
  if (record.bitDepthLumaMinus8) avc.bitDepthLuma = static_cast<std::uint8_t>(*record.bitDepthLumaMinus8 + 8);
  if (record.bitDepthChromaMinus8) avc.bitDepthChroma = static_cast<std::uint8_t>(*record.bitDepthChromaMinus8 + 8);
  // Baseline, Main and Extended allow nothing but 8-bit 4:2:0, so their
  // records carry no format fields.
  constexpr std::uint8_t BASELINE = 66;
  constexpr std::uint8_t MAIN = 77;
  constexpr std::uint8_t EXTENDED = 88;
  // This runs after the record's own fields are copied, so for these three profiles the fixed
  // values replace whatever the record said.
  if (record.profile == BASELINE || record.profile == MAIN || record.profile == EXTENDED) {
    constexpr std::uint8_t FORMAT_420 = 1;
    avc.chromaFormat = FORMAT_420;
    avc.bitDepthLuma = 8;
    avc.bitDepthChroma = 8;
  }
  return avc;
}

HevcConfiguration hevcConfigurationOf(const MP4SampleEntry::HevcRecord& record) {
  HevcConfiguration hevc;
  hevc.profileSpace = record.profileSpace;
  hevc.profile = record.profile;
  hevc.highTier = record.highTier;
  hevc.level = record.level;
  // The profile numbers in the table have their meaning in profile space 0. In another space the
  // same number could stand for something else, so the name is left empty.
  hevc.profileName = record.profileSpace == 0 ? hevcProfileName(record.profile) : std::string();
  hevc.chromaFormat = record.chromaFormat;
  hevc.bitDepthLuma = static_cast<std::uint8_t>(record.bitDepthLumaMinus8 + 8);
  hevc.bitDepthChroma = static_cast<std::uint8_t>(record.bitDepthChromaMinus8 + 8);
  return hevc;
}

Ac3Configuration ac3ConfigurationOf(const MP4SampleEntry::Ac3Specific& specific) {
  static constexpr std::uint32_t BIT_RATES[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                                  192, 224, 256, 320, 384, 448, 512, 576, 640};
  Ac3Configuration ac3;
  ac3.sampleRateCode = specific.sampleRateCode;
  // Code 3 is no rate, so sampleRate stays unset while the raw code is kept beside it.
  ac3.sampleRate = ac3SampleRateOf(specific.sampleRateCode);
  ac3.bitStreamId = specific.bitStreamId;
  ac3.bitStreamMode = specific.bitStreamMode;
  ac3.audioCodingMode = specific.audioCodingMode;
  ac3.lfe = specific.lfe;
  // Mode 7 with the low-frequency channel is 5 + 1 = 6 channels.
  ac3.channelCount =
      static_cast<std::uint16_t>(channelsOfCodingMode(specific.audioCodingMode) + (specific.lfe ? 1 : 0));
  ac3.bitRateCode = specific.bitRateCode;
  // The table is in kbit/s: code 14 gives 384. Codes from 19 up would read past its end and leave
  // bitRate unset.
  if (specific.bitRateCode < 19) ac3.bitRate = BIT_RATES[specific.bitRateCode];
  return ac3;
}

Eac3Configuration eac3ConfigurationOf(const MP4SampleEntry::Eac3Specific& specific) {
  Eac3Configuration eac3;
  eac3.dataRate = specific.dataRate;
  eac3.independentSubstreams = specific.independentSubstreams;
  eac3.sampleRateCode = specific.sampleRateCode;
  eac3.sampleRate = ac3SampleRateOf(specific.sampleRateCode);
  eac3.bitStreamId = specific.bitStreamId;
  eac3.audioCodingMode = specific.audioCodingMode;
  eac3.lfe = specific.lfe;
  // Counted from this one coding mode and its low-frequency flag. The number of dependent
  // substreams is passed on separately and does not enter the count.
  eac3.channelCount =
      static_cast<std::uint16_t>(channelsOfCodingMode(specific.audioCodingMode) + (specific.lfe ? 1 : 0));
  eac3.dependentSubstreams = specific.dependentSubstreams;
  return eac3;
}

// Where the coding's name fixes the width, that width wins over bitsPerSample and a difference
// becomes a conflict text. 'twos' and 'sowt' fix the byte order instead and take their width from
// bitsPerSample. 'lpcm', 'ipcm' and 'fpcm' take both from their own fields, so bitsPerSample is
// not used for them. Any other coding gives an unset result.
std::optional<PcmFormat> pcmFormatOf(const MP4SampleEntry& entry, std::uint16_t bitsPerSample) {
  const std::uint32_t coding = entry.codingName;
  if (coding == fourCharacterCode("raw ")) {
    return formatOf(ByteOrder::BigEndian, SampleType::UnsignedInteger, 8, widthConflict("raw ", 8, bitsPerSample));
  }
  if (coding == fourCharacterCode("twos") || coding == fourCharacterCode("sowt")) {
    const bool little = coding == fourCharacterCode("sowt");
    const ByteOrder order = little ? ByteOrder::LittleEndian : ByteOrder::BigEndian;
    return formatOf(order, SampleType::SignedInteger, bitsPerSample,
                    endianConflict(entry, order, little ? "sowt" : "twos"));
  }
  if (coding == fourCharacterCode("in24") || coding == fourCharacterCode("in32")) {
    const std::uint16_t bits = coding == fourCharacterCode("in24") ? 24 : 32;
    return formatOf(orderFromEndian(entry), SampleType::SignedInteger, bits,
                    widthConflict(coding == fourCharacterCode("in24") ? "in24" : "in32", bits, bitsPerSample));
  }
  if (coding == fourCharacterCode("fl32") || coding == fourCharacterCode("fl64")) {
    const std::uint16_t bits = coding == fourCharacterCode("fl32") ? 32 : 64;
    return formatOf(orderFromEndian(entry), SampleType::Float, bits,
                    widthConflict(coding == fourCharacterCode("fl32") ? "fl32" : "fl64", bits, bitsPerSample));
  }
  if (coding == fourCharacterCode("lpcm")) return lpcmFormatOf(entry);
  if (coding == fourCharacterCode("ipcm")) return isoPcmFormatOf(entry, SampleType::SignedInteger);
  if (coding == fourCharacterCode("fpcm")) return isoPcmFormatOf(entry, SampleType::Float);
  return std::nullopt;
}

// The fields have no markers between them, so they must be read in this order: object type, rate,
// channel configuration. The bytes 0x12 0x10 are 00010 0100 0010 and three spare bits: type 2 (AAC
// LC), rate index 4 (44100 Hz) and configuration 2 (2 channels). Throws InvalidFormat when the
// bytes run out.
Mpeg4Audio mpeg4AudioOf(const MP4SampleEntry::DecoderConfiguration& decoder) {
  Mpeg4Audio audio;
  audio.objectTypeIndication = decoder.objectTypeIndication;
  const std::uint8_t indication = decoder.objectTypeIndication;
  const bool carriesAudioSpecificConfig = indication == 0x40 || (indication >= 0x66 && indication <= 0x68);
  // For other indications, such as MP3, the bytes are not an AudioSpecificConfig and must not be
  // parsed as one. The result then holds the indication alone.
  if (!carriesAudioSpecificConfig || decoder.specificInfo.empty()) return audio;
  BitReader bits(decoder.specificInfo.data(), decoder.specificInfo.size());
  const std::uint8_t objectType = readAudioObjectType(bits);
  audio.audioObjectType = objectType;
  audio.sampleRate = readSamplingFrequency(bits);
  const auto configuration = static_cast<std::uint8_t>(readField(bits, 4));
  audio.channelConfiguration = configuration;
  audio.channelCount = channelsOf(configuration);
  // SBR and PS signal the output rate, then the core's object type.
  constexpr std::uint8_t SBR = 5;
  constexpr std::uint8_t PS = 29;
  // The first rate is the core's, the second the one heard: a core at 24000 Hz may signal 48000
  // here. audioOutputOf prefers the second. Reading stops after it, as nothing later in the config
  // is used.
  if (objectType == SBR || objectType == PS) audio.extensionSampleRate = readSamplingFrequency(bits);
  return audio;
}

Picture pictureOf(const MP4SampleEntry& entry) {
  Picture picture;
  picture.width = entry.video.width;
  picture.height = entry.video.height;
  // A counted string of up to 31 bytes; some writers store plain text
  // ending at a NUL instead.
  const std::uint8_t* name = entry.video.compressorName;
  constexpr std::size_t CAPACITY = sizeof entry.video.compressorName;
  // The first byte tells the two forms apart: a count is below the field's size, while a printable
  // first character such as 'A' is 65. The bound also keeps the counted form inside the field,
  // since the count byte and the largest count just fill it.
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
        PixelAspect{extensions.pixelAspect->horizontalSpacing, extensions.pixelAspect->verticalSpacing};
  }
  if (extensions.fields) picture.fields = FieldInfo{extensions.fields->count, extensions.fields->order};
  if (extensions.colour) {
    ColourInfo colour;
    colour.colourType = extensions.colour->colourType;
    // These two types carry the three codes. For any other type the codes and names stay unset,
    // and the type alone tells what the box held.
    if (colour.colourType == fourCharacterCode("nclc") || colour.colourType == fourCharacterCode("nclx")) {
      colour.primaries = extensions.colour->primaries;
      colour.transfer = extensions.colour->transfer;
      colour.matrix = extensions.colour->matrix;
      // The optionals dereferenced here were assigned just above; the names must come after the
      // codes.
      colour.primariesName = colourPrimariesName(*colour.primaries);
      colour.transferName = transferCharacteristicsName(*colour.transfer);
      colour.matrixName = matrixCoefficientsName(*colour.matrix);
    }
    colour.fullRange = extensions.colour->fullRange;
    picture.colour = colour;
  }
  return picture;
}

TimecodeDescription timecodeDescriptionOf(const MP4SampleEntry::TimecodeFields& fields) {
  TimecodeDescription description;
  description.flags = fields.flags;
  // Each flag is one bit: a value of 3 means drop-frame and wrapping at 24 hours, with no negative
  // times. The raw value is kept as well, so bits not decoded here are not lost.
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
  // The field has two uses. The smallest packed first letter is 'a', 1 << 10 = 0x400, so lower
  // values are Macintosh codes, which isoLanguageOfQuickTimeCode reads.
  if (language < FIRST_PACKED) return {};
  std::string code;
  for (const int shift : {10, 5, 0}) {
    // 0x15C7 splits into 5, 14 and 7, which gives "eng". Five bits reach 31 and there are 26
    // letters, so 0 and 27 to 31 are refused; 0x7FFF fails here and is "und" among the Macintosh
    // codes.
    const int letter = ((language >> shift) & 0x1F) + 0x60;
    if (letter < 'a' || letter > 'z') return {};
    code += static_cast<char>(letter);
  }
  return code;
}

EditList editListOf(const std::vector<MP4EditListBox::Entry>& entries, std::optional<std::uint64_t> trackDuration) {
  constexpr std::int32_t NORMAL_RATE = 0x10000;
  EditList list;
  for (const MP4EditListBox::Entry& entry : entries) {
    Edit edit;
    edit.segmentDuration = entry.segmentDuration;
    edit.mediaTime = entry.mediaTime;
    // Joins the two 16-bit halves into one signed 16.16 number. The casts to 16 unsigned bits stop
    // a negative half from spreading its sign over the other: -1 and 0 become 0xFFFF0000, which is
    // -1.0.
    const std::uint32_t rateBits =
        (std::uint32_t(std::uint16_t(entry.mediaRateInteger)) << 16) | std::uint16_t(entry.mediaRateFraction);
    edit.mediaRate = static_cast<std::int32_t>(rateBits);
    list.edits.push_back(edit);
  }
  // One edit that plays the media from its start at normal speed for the whole track changes
  // nothing. A start at media time 1024, or a second edit, does. When the track's duration is
  // unknown, the length can't be compared and is not held against the edit.
  const bool identity = list.edits.size() == 1 && list.edits[0].mediaTime == 0 &&
                        list.edits[0].mediaRate == NORMAL_RATE &&
                        (!trackDuration || list.edits[0].segmentDuration == *trackDuration);
  list.changesTimeline = !identity;
  return list;
}

std::optional<Timecode> timecodeOf(std::uint32_t sampleValue, const TimecodeDescription& description) {
  const std::uint64_t fps = description.framesPerSecond;
  // The rate is a divisor in every step below.
  if (fps == 0) return std::nullopt;
  Timecode timecode;
  timecode.dropFrame = description.dropFrame;
  // Negative times are the sample's value read as signed.
  const auto signedValue = static_cast<std::int32_t>(sampleValue);
  timecode.negative = description.negativeAllowed && signedValue < 0;
  timecode.frameNumber = description.negativeAllowed ? signedValue : static_cast<std::int64_t>(sampleValue);
  // The fields are worked out from the magnitude, and the sign stays in timecode.negative.
  // Widening to 64 bits before negating matters for the lowest 32-bit value, whose positive
  // counterpart does not fit 32 bits.
  std::uint64_t frame =
      timecode.negative ? std::uint64_t(-std::int64_t(signedValue)) : std::uint64_t(timecode.frameNumber);
  // Drop-frame counting is applied to rates that are multiples of 30; at other rates the flag is
  // reported but the count is not changed.
  if (description.dropFrame && fps % 30 == 0) {
    // Two numbers (four at 60) are skipped each minute, except every tenth.
    const std::uint64_t dropped = fps / 30 * 2;
    // At 30 frames per second, 2 numbers are dropped, a shortened minute has 1798 frames and ten
    // minutes have 18000 - 18 = 17982.
    const std::uint64_t perMinute = fps * 60 - dropped;
    const std::uint64_t perTenMinutes = fps * 600 - 9 * dropped;
    const std::uint64_t tens = frame / perTenMinutes;
    const std::uint64_t rest = frame % perTenMinutes;
    // Adds the skipped numbers back, so that the plain division below gives the right fields.
    // Frame 1799 gains nothing and is 00:00:59;29. Frame 1800 gains 2 * (1798 / 1798) = 2 and
    // becomes 1802, which is 00:01:00;02. Frame 17982 gains 18 and is 00:10:00;00. Subtracting
    // dropped allows for the first minute of each ten, which is longer by that many frames, and
    // the test on rest keeps the subtraction from wrapping below zero.
    frame += 9 * dropped * tens + (rest > dropped ? dropped * ((rest - dropped) / perMinute) : 0);
  }
  timecode.frames = static_cast<std::uint8_t>(frame % fps);
  timecode.seconds = static_cast<std::uint8_t>(frame / fps % 60);
  timecode.minutes = static_cast<std::uint8_t>(frame / (fps * 60) % 60);
  std::uint64_t hours = frame / (fps * 3600);
  // Without this flag the hours go on past 23, which is why they are stored wider than the other
  // fields.
  if (description.wrapsAt24Hours) hours %= 24;
  timecode.hours = static_cast<std::uint32_t>(hours);
  return timecode;
}

void TrackDetailsDraft::takeTrackHeader(const Essence::MPEG::MP4TrackHeaderBox& header) {
  details.trackDuration = header.duration;
  presentationWidth = header.width;
  presentationHeight = header.height;
  // The matrix is only kept here, because the picture it applies to comes from the sample entry;
  // fileTrackDetails brings the two together.
  matrix.emplace();
  for (std::size_t i = 0; i < matrix->size(); ++i) (*matrix)[i] = static_cast<std::int32_t>(header.matrix[i]);
}

void TrackDetailsDraft::takeMediaHeader(const Essence::MPEG::MP4MediaHeaderBox& header) {
  details.mediaTimeScale = header.timeScale;
  details.mediaDuration = header.duration;
  // A time scale of 0 can't be divided by, and a duration may be marked as not given. In both
  // cases the seconds are left as they were, while the raw numbers stay available. 96000 units at
  // 48000 per second are 2 seconds.
  if (header.timeScale != 0 && durationGiven(header.duration)) {
    details.durationSeconds = double(header.duration) / header.timeScale;
  }
  details.language = header.language;
  // Both readings of the same field are tried. Their ranges do not overlap, so at most one of the
  // two names is filled in.
  details.isoLanguage = isoLanguageOf(header.language);
  details.quickTimeLanguage = isoLanguageOfQuickTimeCode(header.language);
}

void TrackDetailsDraft::takeSampleEntry(const MP4SampleEntry& entry, std::uint32_t handlerType,
                                        std::uint16_t bitsPerSample) {
  const MP4SampleEntry::Extensions& extensions = entry.extensions;
  // Boxes that could not be read are carried over first, for any handler type, so that a track of
  // an unknown kind still reports them.
  for (const MP4SampleEntry::Unreadable& box : extensions.unreadable) {
    details.unreadable.push_back(UnreadableBox{box.boxType, box.text});
  }
  if (extensions.decoder) {
    // Set before the switch because isMpegAudio, and codingDescriptionOf when mpeg4Audio is unset,
    // rely on the indication.
    details.objectTypeIndication = extensions.decoder->objectTypeIndication;
    details.objectTypeName = objectTypeName(extensions.decoder->objectTypeIndication);
  }
  switch (handlerType) {
    case Essence::MPEG::MP4HANDLER_REFERENCE_AUDIO:
      details.soundDescriptionVersion = entry.audio.version;
      details.pcm = pcmFormatOf(entry, bitsPerSample);
      if (extensions.decoder && entry.codingName == fourCharacterCode("mp4a")) takeMpeg4Audio(*extensions.decoder);
      if (extensions.ac3) details.ac3 = ac3ConfigurationOf(*extensions.ac3);
      if (extensions.eac3) details.eac3 = eac3ConfigurationOf(*extensions.eac3);
      if (extensions.alac) {
        const MP4SampleEntry::AlacSpecific& cookie = *extensions.alac;
        // Filled by position, as is the Opus configuration below: the values must stand in the
        // order in which the struct declares its members, and a swap of two integers of the same
        // type would still compile.
        details.alac = AlacConfiguration{cookie.frameLength,   cookie.bitDepth,       cookie.channelCount,
                                         cookie.maxFrameBytes, cookie.averageBitRate, cookie.sampleRate};
      }
      if (extensions.opus) {
        const MP4SampleEntry::OpusSpecific& opus = *extensions.opus;
        details.opus = OpusConfiguration{opus.version,    opus.channelCount,  opus.preSkip,     opus.inputSampleRate,
                                         opus.outputGain, opus.mappingFamily, opus.streamCount, opus.coupledCount};
      }
      if (extensions.flac) {
        const MP4SampleEntry::FlacStreamInfo& info = *extensions.flac;
        FlacConfiguration flac;
        flac.minimumBlockSize = info.minimumBlockSize;
        flac.maximumBlockSize = info.maximumBlockSize;
        flac.sampleRate = info.sampleRate;
        flac.channelCount = info.channelCount;
        flac.bitsPerSample = info.bitsPerSample;
        // STREAMINFO uses 0 for an unknown total, so it is left unset instead of being reported as
        // an empty stream.
        if (info.totalSamples != 0) flac.totalSamples = info.totalSamples;
        details.flac = flac;
      }
      break;
    case Essence::MPEG::MP4HANDLER_REFERENCE_VIDEO:
      details.picture = pictureOf(entry);
      if (extensions.avc) details.avc = avcConfigurationOf(*extensions.avc);
      if (extensions.hevc) details.hevc = hevcConfigurationOf(*extensions.hevc);
      break;
    case Essence::MPEG::MP4HANDLER_REFERENCE_TIMECODE:
      if (entry.codingName == fourCharacterCode("tmcd")) details.timecode = timecodeDescriptionOf(entry.timecode);
      break;
    default:
      break;
  }
  // Must stay last: the description is put together from the PCM and MPEG-4 audio details set
  // above.
  details.codingDescription = codingDescriptionOf(entry.codingName, handlerType, details);
}

// An AudioSpecificConfig cut short leaves the MPEG-4 audio details unset and
// is noted as its 'esds', as a malformed box is.
void TrackDetailsDraft::takeMpeg4Audio(const MP4SampleEntry::DecoderConfiguration& decoder) {
  try {
    // mpeg4AudioOf returns a whole value, so when it throws no half-read details are stored.
    // Exceptions of other types pass through to the caller.
    details.mpeg4Audio = mpeg4AudioOf(decoder);
  } catch (const Exceptions::InvalidFormat& refusal) {
    details.unreadable.push_back(UnreadableBox{Essence::MPEG::MP4BOX_ES_DESCRIPTOR, refusal.what()});
  }
}

void TrackDetailsDraft::takeFirstSample(std::optional<std::uint64_t> firstOffset, std::uint32_t commonSize,
                                        std::optional<std::uint64_t> firstListedSize) {
  // The first call that has both an offset and a size wins, and later ones change nothing. A call
  // that lacks either leaves the draft open for another.
  if (firstSample || !firstOffset) return;
  if (commonSize == 0 && !firstListedSize) return;
  // A common size of 0 means that samples are listed one by one, so the first listed size is used.
  // The test above has made sure that it is there.
  const std::uint64_t firstSize = commonSize != 0 ? commonSize : *firstListedSize;
  firstSample = std::make_pair(*firstOffset, firstSize);
}

// Finds MPEG audio under either of its two labels: the '.mp3' coding, or an 'esds' indication of
// 0x69 or 0x6B. Details must already hold the indication; an absent one counts as 0 and matches
// neither.
bool isMpegAudio(std::uint32_t coding, const TrackDetails& details) {
  if (coding == fourCharacterCode(".mp3")) return true;
  const std::uint8_t indication = details.objectTypeIndication.value_or(0);
  return indication == 0x69 || indication == 0x6B;
}

AudioOutput audioOutputOf(const TrackInfo& track, const TrackDetails& details) {
  AudioOutput output;
  // The sample entry's own numbers are the starting point. Each configuration present then
  // replaces the facts it states and marks them as its own, so channels and rate may come from
  // different sources.
  output.channelCount = track.channelCount;
  output.sampleRate = track.sampleRate;
  const auto take = [&](std::optional<std::uint16_t> channels, std::optional<std::uint32_t> rate) {
    if (channels) output.channelCount = *channels, output.channelsFrom = AudioFactSource::Configuration;
    if (rate) output.sampleRate = *rate, output.rateFrom = AudioFactSource::Configuration;
  };
  if (details.mpeg4Audio) {
    const Mpeg4Audio& audio = *details.mpeg4Audio;
    constexpr std::uint8_t PARAMETRIC_STEREO = 29;
    std::optional<std::uint16_t> channels = audio.channelCount;
    // Parametric stereo codes one channel and rebuilds two from side data, so a type 29 stream
    // with configuration 1 plays as stereo.
    if (channels && *channels == 1 && audio.audioObjectType == PARAMETRIC_STEREO) channels = 2;
    take(channels, audio.extensionSampleRate ? audio.extensionSampleRate : audio.sampleRate);
  }
  if (details.ac3) take(details.ac3->channelCount, details.ac3->sampleRate);
  if (details.eac3) take(details.eac3->channelCount, details.eac3->sampleRate);
  if (details.alac) take(details.alac->channelCount, details.alac->sampleRate);
  // Opus decodes at 48 kHz whatever the input was sampled at, so inputSampleRate is not used for
  // the output.
  constexpr std::uint32_t OPUS_DECODING_RATE = 48000;
  if (details.opus) take(details.opus->channelCount, OPUS_DECODING_RATE);
  if (details.flac) take(details.flac->channelCount, details.flac->sampleRate);
  return output;
}

// Completes the draft in place and then copies it into the map, so each change to filed has to
// come before the emplace. audioOutputOf reads the codec details and needs the sample entry to
// have been taken.
void fileTrackDetails(const TrackInfo& track, TrackDetailsDraft& draft, TrackDetailsMap& details,
                      std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>>& firstSamples) {
  const std::uint32_t trackId = track.trackId;
  TrackDetails& filed = draft.details;
  filed.trackId = trackId;
  // Only a video sample entry makes a picture, so a track of another kind drops the size and
  // matrix of its header here.
  if (filed.picture) {
    filed.picture->presentationWidth = draft.presentationWidth;
    filed.picture->presentationHeight = draft.presentationHeight;
    if (draft.matrix) takeMatrix(*filed.picture, *draft.matrix);
  }
  // The track's duration comes from its header and is what shows whether a single edit covers the
  // whole track.
  if (draft.edits) filed.editList = editListOf(*draft.edits, filed.trackDuration);
  if (track.handlerType == Essence::MPEG::MP4HANDLER_REFERENCE_AUDIO) filed.audioOutput = audioOutputOf(track, filed);
  // With a repeated track id, emplace keeps the details filed first. The result also guards
  // firstSamples below, so that both maps describe the same track.
  const bool first = details.emplace(trackId, filed).second;
  // Only these tracks' first samples are ever read, and only on demand.
  const bool readsFirstSample = filed.timecode || isMpegAudio(track.codingName, filed);
  if (first && readsFirstSample && draft.firstSample) firstSamples.emplace(trackId, *draft.firstSample);
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
