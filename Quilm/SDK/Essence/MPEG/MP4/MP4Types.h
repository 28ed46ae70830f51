#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Quilm/SDK/DataIO/SliceReader.h"
#include "Quilm/SDK/Essence/MPEG/MP4/FourCharacterCode.h"
#include "Quilm/SDK/Essence/MPEG/MP4/MP4BoxHeader.h"
#include "Quilm/SDK/Templates/GrowableArray.h"

// One class per box kind that the reader loads: each reads its fields from a
// slice reader and holds itself to its declared end.
//
// Spelling: the names of the reader's published interface keep "Chunck"
// (MP4SampleToChunckBox, firstChunck, chunckOffset, FrameToChunckInfo), as
// hosts know them; the project's own names say "chunk" (ChunkIndex,
// ChunkSink, chunkCount).

namespace Quilm {
namespace SDK {
namespace Essence {
namespace MPEG {

constexpr std::uint32_t MP4BOX_FILE_TYPE = fourCharacterCode("ftyp");
constexpr std::uint32_t MP4BOX_MOVIE = fourCharacterCode("moov");
constexpr std::uint32_t MP4BOX_MOVIE_HEADER = fourCharacterCode("mvhd");
constexpr std::uint32_t MP4BOX_TRACK = fourCharacterCode("trak");
constexpr std::uint32_t MP4BOX_TRACK_HEADER = fourCharacterCode("tkhd");
constexpr std::uint32_t MP4BOX_MEDIA = fourCharacterCode("mdia");
constexpr std::uint32_t MP4BOX_MEDIA_HEADER = fourCharacterCode("mdhd");
constexpr std::uint32_t MP4BOX_HANDLER_REF = fourCharacterCode("hdlr");
constexpr std::uint32_t MP4BOX_MEDIA_INFORMATION = fourCharacterCode("minf");
constexpr std::uint32_t MP4BOX_SAMPLE_TABLE = fourCharacterCode("stbl");
constexpr std::uint32_t MP4BOX_SAMPLE_DESCRIPTION = fourCharacterCode("stsd");
constexpr std::uint32_t MP4BOX_TIME_TO_SAMPLE = fourCharacterCode("stts");
constexpr std::uint32_t MP4BOX_SAMPLE_SIZE = fourCharacterCode("stsz");
constexpr std::uint32_t MP4BOX_SYNC_SAMPLE = fourCharacterCode("stss");
constexpr std::uint32_t MP4BOX_COMPOSITION_OFFSET = fourCharacterCode("ctts");
constexpr std::uint32_t MP4BOX_SAMPLE_GROUP_DESCRIPTION = fourCharacterCode("sgpd");
constexpr std::uint32_t MP4GROUPING_ROLL = fourCharacterCode("roll");
constexpr std::uint32_t MP4BOX_COMPACT_SAMPLE_SIZE = fourCharacterCode("stz2");
constexpr std::uint32_t MP4BOX_SAMPLE_TO_CHUNCK = fourCharacterCode("stsc");
constexpr std::uint32_t MP4BOX_SAMPLE_OFFSET = fourCharacterCode("stco");
constexpr std::uint32_t MP4BOX_SAMPLE_OFFSET_64 = fourCharacterCode("co64");
// Movie fragments (ISO/IEC 14496-12, 8.8).
constexpr std::uint32_t MP4BOX_MOVIE_EXTENDS = fourCharacterCode("mvex");
constexpr std::uint32_t MP4BOX_TRACK_EXTENDS = fourCharacterCode("trex");
constexpr std::uint32_t MP4BOX_MOVIE_EXTENDS_HEADER = fourCharacterCode("mehd");
constexpr std::uint32_t MP4BOX_MOVIE_FRAGMENT = fourCharacterCode("moof");
constexpr std::uint32_t MP4BOX_MOVIE_FRAGMENT_HEADER = fourCharacterCode("mfhd");
constexpr std::uint32_t MP4BOX_TRACK_FRAGMENT = fourCharacterCode("traf");
constexpr std::uint32_t MP4BOX_TRACK_FRAGMENT_HEADER = fourCharacterCode("tfhd");
constexpr std::uint32_t MP4BOX_TRACK_FRAGMENT_DECODE_TIME = fourCharacterCode("tfdt");
constexpr std::uint32_t MP4BOX_TRACK_RUN = fourCharacterCode("trun");
// Edit lists (ISO/IEC 14496-12, 8.6.5).
constexpr std::uint32_t MP4BOX_EDIT = fourCharacterCode("edts");
constexpr std::uint32_t MP4BOX_EDIT_LIST = fourCharacterCode("elst");
// Extension boxes of sample entries.
constexpr std::uint32_t MP4BOX_SOUND_WAVE = fourCharacterCode("wave");  // QuickTime sound atoms
constexpr std::uint32_t MP4BOX_ENDIAN = fourCharacterCode("enda");
constexpr std::uint32_t MP4BOX_PCM_CONFIGURATION = fourCharacterCode("pcmC");  // ISO/IEC 23003-5
constexpr std::uint32_t MP4BOX_ES_DESCRIPTOR = fourCharacterCode("esds");      // ISO/IEC 14496-14
constexpr std::uint32_t MP4BOX_PIXEL_ASPECT = fourCharacterCode("pasp");
constexpr std::uint32_t MP4BOX_FIELD_INFO = fourCharacterCode("fiel");  // QuickTime
constexpr std::uint32_t MP4BOX_COLOUR = fourCharacterCode("colr");
// Decoder configurations of compressed codings.
constexpr std::uint32_t MP4BOX_AVC_CONFIGURATION = fourCharacterCode("avcC");
constexpr std::uint32_t MP4BOX_HEVC_CONFIGURATION = fourCharacterCode("hvcC");
constexpr std::uint32_t MP4BOX_AC3_CONFIGURATION = fourCharacterCode("dac3");
constexpr std::uint32_t MP4BOX_EAC3_CONFIGURATION = fourCharacterCode("dec3");
constexpr std::uint32_t MP4BOX_ALAC_CONFIGURATION = fourCharacterCode("alac");
constexpr std::uint32_t MP4BOX_OPUS_CONFIGURATION = fourCharacterCode("dOps");
constexpr std::uint32_t MP4BOX_FLAC_CONFIGURATION = fourCharacterCode("dfLa");

constexpr std::uint32_t MP4HANDLER_REFERENCE_AUDIO = fourCharacterCode("soun");
constexpr std::uint32_t MP4HANDLER_REFERENCE_VIDEO = fourCharacterCode("vide");
constexpr std::uint32_t MP4HANDLER_REFERENCE_HINT = fourCharacterCode("hint");
constexpr std::uint32_t MP4HANDLER_REFERENCE_TIMECODE = fourCharacterCode("tmcd");

class MP4Box;

// Reads the fields of one box, and never past the box's declared end: a
// read that would cross it fails right there, with the box's end check,
// rather than reading on into whatever follows the box.
class MP4FieldReader {
 public:
  MP4FieldReader(DataIO::SliceReader& reader, const MP4Box& box);

  template <typename T>
  void readBigEndian(T& value) {
    expect(sizeof(T));
    reader_.readBigEndian(value);
    position_ += sizeof(T);
  }
  // The values that lie before the end are given, as a short read gives
  // those that came, and then the box is refused.
  template <typename T, typename Sink>
  void readBigEndianRun(std::uint64_t count, Sink&& sink) {
    const std::uint64_t fit = std::min(count, room() / sizeof(T));
    reader_.template readBigEndianRun<T>(fit, sink);
    position_ += fit * sizeof(T);
    if (fit != count) refuse();
  }
  void skip(std::uint64_t count) {
    expect(count);
    reader_.skip(count);
    position_ += count;
  }
  // Where the fields read so far end.
  std::uint64_t absoluteOffset() const { return position_; }
  // Where the source itself stands, for the end checks: a source that
  // skips short or long shows there.
  std::uint64_t sourceOffset() const { return reader_.absoluteOffset(); }
  // Fails the box's end check unless count values of `width` bytes lie
  // before its end.
  void expect(std::uint64_t count, std::uint64_t width = 1) const;
  // Bytes left before the box's end.
  std::uint64_t room() const;
  // Fails the box's end check: its fields go on past its end.
  [[noreturn]] void refuse() const;
  // After a box inside this one was refused partway: takes up where the
  // source stands and moves on to `end`, the inner box's end. False, with
  // nothing skipped, when the source stands past that end.
  bool resumeAt(std::uint64_t end);
  // The reader itself, for a box inside this one, which holds itself to its
  // own end; this reader takes up the position the inner box leaves.
  template <typename Load>
  void loadInner(Load load) {
    load(reader_);
    position_ = reader_.absoluteOffset();
  }
  // The reader itself, for `bytes` of fields found to lie inside the box,
  // read without a bound check each (the end check sees the source's own
  // position, should the load read more or less).
  template <typename Load>
  void loadChecked(std::uint64_t bytes, Load load) {
    expect(bytes);
    load(reader_);
    position_ += bytes;
  }

 private:
  DataIO::SliceReader& reader_;
  const MP4Box& box_;
  std::uint64_t position_;
};

// A box header: declared size (the 64-bit escape resolved), type and where
// the box starts.
class MP4Box {
 public:
  virtual ~MP4Box();
  // How a header is read where it stands. Every box header is read by
  // loadHeader; these are its few rules that differ by context.
  struct HeaderRules {
    std::uint64_t end = ~std::uint64_t(0);  // where the enclosing box (or the data) ends
    // A box the data does not hold whole, header or body, is no box: the
    // top level of a recording that stopped mid-write. Else it is read,
    // and its end checked where it is used.
    bool wholeOnly = false;
    // Sample entry extensions: fewer than 8 bytes before `end` are padding
    // (QuickTime's 4-byte terminator), a size of 0 runs to `end`, and a box
    // must fit before `end`.
    bool extension = false;
  };
  // Reads a header at the reader's position; false when there is no box
  // there (padding, or one that is not whole). A size of 0, or one whose end
  // passes 2^64, can never be passed over and is refused, so every walk can
  // rely on nextBox() lying beyond offset.
  bool loadHeader(DataIO::SliceReader& reader, const HeaderRules& rules);
  // loadHeader with the rules of a box inside the tree.
  virtual void load(DataIO::SliceReader& reader);
  // loadHeader with the rules of the top level after 'moov': true only if
  // the whole box lies within the bytesLeft bytes from the reader's position.
  bool loadWhole(DataIO::SliceReader& reader, std::uint64_t bytesLeft);
  std::uint64_t nextBox() const { return offset + size; }
  // The header as read; headerSize is 0 while no header was read whole.
  MP4BoxHeader header() const { return MP4BoxHeader{size, type, headerSize}; }
  // What a box whose fields do not end at its declared end is refused with.
  virtual const wchar_t* endMessage() const { return L"Box does not match expected size."; }
  // The end check failed before the fields were all read.
  [[noreturn]] void refuseFieldsPastEnd() const;
  // Takes over the fields of a header read elsewhere.
  void takeHeader(const MP4Box& header);

  std::uint64_t size = 0;
  std::uint32_t type = 0;
  std::uint64_t offset = 0;
  std::uint32_t headerSize = 0;  // 8, or 16 with a 64-bit size; 0 until a header is read whole

 protected:
  // The header fields alone, without the progress check.
  void loadHeaderFields(DataIO::SliceReader& reader);
  // Every loaded box ends exactly at its declared end; only the message
  // differs from box to box.
  void checkEnd(const MP4FieldReader& reader) const;
  // The fields read so far lie inside the box, so what is left of it can be
  // computed without wrapping.
  void checkNotPast(const MP4FieldReader& reader) const;
};

// Every field read passes here: inline, with the failure out of line.
inline std::uint64_t MP4FieldReader::room() const {
  const std::uint64_t end = box_.nextBox();
  return position_ < end ? end - position_ : 0;
}

inline void MP4FieldReader::expect(std::uint64_t count, std::uint64_t width) const {
  if (count > room() / width) refuse();
}

class MP4MovieBox : public MP4Box {
 public:
  ~MP4MovieBox() override;
};

// A box whose header carries a version and 24 bits of flags.
class MP4FullBox : public MP4Box {
 public:
  ~MP4FullBox() override;
  // Takes over a header already read; the reader stands right after it.
  void loadFromHeader(const MP4Box& header, DataIO::SliceReader& reader);
  virtual void loadSpecificBoxFields(MP4FieldReader& reader) = 0;
  // The word after the header: 8 bits of version, 24 of flags.
  void takeVersionAndFlags(std::uint32_t versionAndFlags) {
    version = static_cast<std::uint8_t>(versionAndFlags >> 24);
    flags = versionAndFlags & 0xFFFFFF;
  }

  std::uint8_t version = 0;
  std::uint32_t flags = 0;
  bool loaded = false;
};

class MP4MovieHeaderBox : public MP4FullBox {
 public:
  const wchar_t* endMessage() const override { return L"MovieHeaderBox does not match expected size."; }
  ~MP4MovieHeaderBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;

  std::uint64_t creationTime = 0;
  std::uint64_t modificationTime = 0;
  std::uint32_t timeScale = 0;
  std::uint64_t duration = 0;
  std::uint32_t rate = 0;
  std::uint16_t volume = 0;
  std::uint8_t reserved1[2] = {};
  std::uint32_t reserved2[2] = {};
  std::uint32_t matrix[9] = {};
  std::uint32_t preDefined[6] = {};
  std::uint32_t nextTrackId = 0;
};

class MP4TrackHeaderBox : public MP4FullBox {
 public:
  const wchar_t* endMessage() const override { return L"TrackHeaderBox does not match expected size."; }
  ~MP4TrackHeaderBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;

  std::uint64_t creationTime = 0;
  std::uint64_t modificationTime = 0;
  std::uint32_t trackId = 0;
  std::uint32_t reserved1 = 0;
  std::uint64_t duration = 0;
  std::uint32_t reserved2[2] = {};
  std::uint16_t layer = 0;
  std::uint16_t alternateGroup = 0;
  std::uint16_t volume = 0;
  std::uint16_t reserved3 = 0;
  std::uint32_t matrix[9] = {};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// 'mdhd': the media's own time scale, in which its sample durations count.
class MP4MediaHeaderBox : public MP4FullBox {
 public:
  const wchar_t* endMessage() const override { return L"MediaHeaderBox does not match expected size."; }
  ~MP4MediaHeaderBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;

  std::uint64_t creationTime = 0;
  std::uint64_t modificationTime = 0;
  std::uint32_t timeScale = 0;
  std::uint64_t duration = 0;
  std::uint16_t language = 0;
  std::uint16_t quality = 0;
};

class MP4HandlerReferenceBox : public MP4FullBox {
 public:
  const wchar_t* endMessage() const override { return L"HandlerReferenceBox does not match expected size."; }
  ~MP4HandlerReferenceBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;

  std::uint32_t preDefined = 0;
  std::uint32_t handlerType = 0;
  std::uint32_t reserved[3] = {};
  std::string name;  // raw bytes: up to and including a NUL, or to the box's end
};

// One entry of a sample description. Its box type is the coding of the
// samples; the fields after the common ones depend on the track's handler.
class MP4SampleEntry : public MP4Box {
 public:
  const wchar_t* endMessage() const override { return L"SampleEntry does not match expected size."; }
  ~MP4SampleEntry() override;
  void load(DataIO::SliceReader& reader) override;

  // Fields that QuickTime sound descriptions of version 1 add.
  struct SoundVersion1Fields {
    std::uint32_t samplesPerPacket;
    std::uint32_t bytesPerPacket;
    std::uint32_t bytesPerFrame;
    std::uint32_t bytesPerSample;
  };
  // Fields that QuickTime sound descriptions of version 2 add; the version 0
  // fields then hold fixed placeholders (3 channels, 16 bits, 1 Hz).
  struct SoundVersion2Fields {
    std::uint32_t structSize;
    double sampleRate;
    std::uint32_t channelCount;
    std::uint32_t constant;  // always 0x7F000000
    std::uint32_t bitsPerChannel;
    std::uint32_t formatFlags;
    std::uint32_t bytesPerPacket;
    std::uint32_t framesPerPacket;
  };
  struct AudioFields {
    std::uint32_t reserved1[2];
    std::uint16_t channelCount;
    std::uint16_t bitsPerSample;
    std::uint16_t preDefined;
    std::uint16_t reserved2;
    std::uint32_t sampleRate;  // integer part of the 16.16 rate
    // QuickTime's description version: the upper half of reserved1[0].
    std::uint16_t version;
    // Set when the entry's size left room for its version's fields.
    bool hasVersion1Fields;
    bool hasVersion2Fields;
    SoundVersion1Fields version1;
    SoundVersion2Fields version2;
  };
  struct VideoFields {
    std::uint16_t preDefined1;
    std::uint16_t reserved1;
    std::uint32_t preDefined2[3];
    std::uint16_t width;
    std::uint16_t height;
    std::uint32_t horizResolution;
    std::uint32_t vertResolution;
    std::uint32_t reserved2;
    std::uint16_t frameCount;
    std::uint8_t compressorName[32];
    std::uint16_t depth;
    std::int16_t preDefined3;
  };
  // QuickTime's timecode description ('tmcd' entries of 'tmcd' tracks).
  struct TimecodeFields {
    std::uint32_t reserved1;
    std::uint32_t flags;  // 0x1 drop frame, 0x2 24-hour maximum, 0x4 negative times, 0x8 counter
    std::uint32_t timeScale;
    std::uint32_t frameDuration;
    std::uint8_t numberOfFrames;  // frames per second, rounded up
    std::uint8_t reserved2;
  };
  static constexpr std::uint32_t HINT_DATA_CAPACITY = 72;
  struct HintFields {
    std::uint32_t dataSize;
    std::uint8_t data[HINT_DATA_CAPACITY];
  };

  std::uint32_t handlerType = 0;
  std::uint32_t codingName = 0;
  std::uint8_t reserved[6] = {};
  std::uint16_t dataReferenceIndex = 0;
  union {
    AudioFields audio;
    VideoFields video;
    HintFields hint;
    TimecodeFields timecode;
  };

  // What the extension boxes after the fields of audio and video entries
  // say; unset when the entry holds no such box. The first box of a kind
  // counts, whether in the entry or in its 'wave'.
  struct PcmConfiguration {
    std::uint8_t formatFlags;  // bit 0: little-endian
    std::uint8_t sampleSize;   // bits
  };
  struct DecoderConfiguration {
    std::uint8_t objectTypeIndication;
    // The first bytes of the decoder-specific information (for MPEG-4
    // audio, its AudioSpecificConfig).
    static constexpr std::size_t KEPT = 16;
    std::vector<std::uint8_t> specificInfo;
  };
  struct PixelAspect {
    std::uint32_t horizontalSpacing;
    std::uint32_t verticalSpacing;
  };
  struct FieldInfo {
    std::uint8_t count;  // 1 progressive, 2 interlaced
    std::uint8_t order;  // QuickTime's detail: 1 top first, 6 bottom first, 9 and 14 interleaved
  };
  struct Colour {
    std::uint32_t colourType;  // 'nclc', 'nclx', or an ICC profile kind
    std::uint16_t primaries;
    std::uint16_t transfer;
    std::uint16_t matrix;
    std::optional<bool> fullRange;  // 'nclx' only
  };
  // The fields of the decoder configurations, as stored.
  struct AvcRecord {
    std::uint8_t profile;
    std::uint8_t profileCompatibility;
    std::uint8_t level;
    // The extension of high profiles' records, when present.
    std::optional<std::uint8_t> chromaFormat;
    std::optional<std::uint8_t> bitDepthLumaMinus8;
    std::optional<std::uint8_t> bitDepthChromaMinus8;
  };
  struct HevcRecord {
    std::uint8_t profileSpace;
    bool highTier;
    std::uint8_t profile;
    std::uint8_t level;
    std::uint8_t chromaFormat;
    std::uint8_t bitDepthLumaMinus8;
    std::uint8_t bitDepthChromaMinus8;
  };
  struct Ac3Specific {
    std::uint8_t sampleRateCode;
    std::uint8_t bitStreamId;
    std::uint8_t bitStreamMode;
    std::uint8_t audioCodingMode;
    bool lfe;
    std::uint8_t bitRateCode;
  };
  struct Eac3Specific {
    std::uint16_t dataRate;
    std::uint8_t independentSubstreams;  // the count, not the stored count minus one
    // The first independent substream.
    std::uint8_t sampleRateCode;
    std::uint8_t bitStreamId;
    std::uint8_t bitStreamMode;
    std::uint8_t audioCodingMode;
    bool lfe;
    std::uint8_t dependentSubstreams;
  };
  struct AlacSpecific {
    std::uint32_t frameLength;
    std::uint8_t compatibleVersion;
    std::uint8_t bitDepth;
    std::uint8_t channelCount;
    std::uint32_t maxFrameBytes;
    std::uint32_t averageBitRate;
    std::uint32_t sampleRate;
  };
  struct OpusSpecific {
    std::uint8_t version;
    std::uint8_t channelCount;
    std::uint16_t preSkip;
    std::uint32_t inputSampleRate;
    std::int16_t outputGain;
    std::uint8_t mappingFamily;
    std::optional<std::uint8_t> streamCount;
    std::optional<std::uint8_t> coupledCount;
  };
  struct FlacStreamInfo {
    std::uint16_t minimumBlockSize;
    std::uint16_t maximumBlockSize;
    std::uint32_t sampleRate;
    std::uint8_t channelCount;
    std::uint8_t bitsPerSample;
    std::uint64_t totalSamples;
  };
  // An extension box of a known kind whose fields were refused: the entry
  // goes on after it, and the refusal's text is kept.
  struct Unreadable {
    std::uint32_t boxType;
    std::string text;
  };
  struct Extensions {
    // In the order the boxes come; only the first few are noted, so that a
    // hostile entry cannot make the notes outgrow the file many times over.
    static constexpr std::size_t UNREADABLE_KEPT = 8;
    std::vector<Unreadable> unreadable;
    std::optional<std::uint16_t> endianness;  // 'enda': 1 little-endian
    std::optional<PcmConfiguration> pcm;
    std::optional<DecoderConfiguration> decoder;
    std::optional<PixelAspect> pixelAspect;
    std::optional<FieldInfo> fields;
    std::optional<Colour> colour;
    std::optional<AvcRecord> avc;
    std::optional<HevcRecord> hevc;
    std::optional<Ac3Specific> ac3;
    std::optional<Eac3Specific> eac3;
    std::optional<AlacSpecific> alac;
    std::optional<OpusSpecific> opus;
    std::optional<FlacStreamInfo> flac;
  };
  Extensions extensions;

  MP4SampleEntry();

 private:
  void clearKindFields();
  void loadAudio(MP4FieldReader& reader);
  void loadVideo(MP4FieldReader& reader);
  void loadHint(MP4FieldReader& reader);
  void loadTimecode(MP4FieldReader& reader);
  // Reads the boxes from the reader's position to end; a 'wave' is entered
  // once (its own 'wave' would be passed over).
  void loadExtensions(MP4FieldReader& reader, std::uint64_t end, bool insideWave);
  void loadExtension(const MP4Box& header, MP4FieldReader& reader);
  // Reads one extension box of kind Box and hands it to take; a box whose
  // fields are refused as malformed is noted in extensions.unreadable and
  // passed over to its end instead.
  template <typename Box, typename Take>
  void loadKnownExtension(const MP4Box& header, MP4FieldReader& reader, Take take);
};

class MP4SampleDescriptionBox : public MP4FullBox {
 public:
  const wchar_t* endMessage() const override { return L"SampleDescriptionBox does not match expected size."; }
  explicit MP4SampleDescriptionBox(std::uint32_t handlerType_);
  ~MP4SampleDescriptionBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;

  std::uint32_t handlerType;
  std::uint32_t entryCount = 0;
  std::vector<MP4SampleEntry> entries;
};

class MP4TimeToSampleBox : public MP4FullBox {
 public:
  const wchar_t* endMessage() const override { return L"TimeToSampleBox does not match expected size."; }
  ~MP4TimeToSampleBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;

  std::uint32_t entryCount = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;  // (sample count, sample delta)
};

// 'stss': the numbers (from 1, rising) of the samples a decoder can start
// at; a track without one starts at any sample.
class MP4SyncSampleBox : public MP4FullBox {
 public:
  const wchar_t* endMessage() const override { return L"SyncSampleBox does not match expected size."; }
  ~MP4SyncSampleBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;

  std::uint32_t entryCount = 0;
  std::vector<std::uint32_t> sampleNumbers;  // as many as the box holds
  bool unreadable = false;                   // set by a reader that passed a malformed box over
};

// 'ctts': per run of samples in decode order, how much later than its
// decode time each presents. Version 0 states the offsets unsigned, version
// 1 signed; both are kept as signed, as writers of version 0 that need a
// negative offset write its two's complement.
class MP4CompositionOffsetBox : public MP4FullBox {
 public:
  const wchar_t* endMessage() const override { return L"CompositionOffsetBox does not match expected size."; }
  ~MP4CompositionOffsetBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;

  std::uint32_t entryCount = 0;
  std::vector<std::pair<std::uint32_t, std::int32_t>> entries;  // (sample count, offset)
};

// 'sgpd': the descriptions of one grouping of samples. Only the first
// entry of a 'roll' grouping is kept: how many samples a decoder must
// decode before the one it starts to play at (a negative distance).
class MP4SampleGroupDescriptionBox : public MP4FullBox {
 public:
  const wchar_t* endMessage() const override { return L"SampleGroupDescriptionBox does not match expected size."; }
  ~MP4SampleGroupDescriptionBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;

  std::uint32_t groupingType = 0;
  std::optional<std::int16_t> rollDistance;  // of the first entry of a 'roll' grouping
};

class MP4SampleSizeBox : public MP4FullBox {
 public:
  const wchar_t* endMessage() const override { return L"SampleSizeBox does not match expected size."; }
  ~MP4SampleSizeBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;

  std::uint32_t sampleSize = 0;
  std::uint32_t sampleCount = 0;
  Templates::GrowableArray<std::uint32_t> entriesSize;
};

class MP4SampleToChunckBox : public MP4FullBox {
 public:
  const wchar_t* endMessage() const override { return L"SampleToChunckBox does not match expected size."; }
  struct SampleToChunckInfo {
    std::uint32_t firstChunck;
    std::uint32_t samplesPerChunck;
    std::uint32_t sampleDescriptionIndex;
  };

  ~MP4SampleToChunckBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;

  std::uint32_t entryCount = 0;
  std::vector<SampleToChunckInfo> samplesToChunck;
};

class MP4ChunckOffsetBox : public MP4FullBox {
 public:
  const wchar_t* endMessage() const override { return L"ChunckOffsetBox does not match expected size."; }
  ~MP4ChunckOffsetBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;

  std::uint32_t entryCount = 0;
  Templates::GrowableArray<std::uint64_t> chunckOffset;
};

// 'elst': how the track's media maps onto the movie's timeline.
class MP4EditListBox : public MP4FullBox {
 public:
  const wchar_t* endMessage() const override { return L"EditListBox does not match expected size."; }
  struct Entry {
    std::uint64_t segmentDuration;  // movie time scale
    std::int64_t mediaTime;         // media time scale; -1 an empty edit
    std::int16_t mediaRateInteger;
    std::int16_t mediaRateFraction;
  };
  ~MP4EditListBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;

  std::uint32_t entryCount = 0;
  std::vector<Entry> entries;
};

// A box without version and flags, read after its header.
class MP4PlainBox : public MP4Box {
 public:
  ~MP4PlainBox() override;
  void loadFromHeader(const MP4Box& header, DataIO::SliceReader& reader);
  virtual void loadSpecificBoxFields(MP4FieldReader& reader) = 0;
};

// 'enda' (QuickTime): the byte order of 'in24', 'in32', 'fl32' and 'fl64'.
class MP4EndianBox : public MP4PlainBox {
 public:
  const wchar_t* endMessage() const override { return L"EndianBox does not match expected size."; }
  ~MP4EndianBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;
  std::uint16_t littleEndian = 0;
};

// 'pcmC': byte order and sample size of ISO 'ipcm' and 'fpcm' entries.
class MP4PcmConfigurationBox : public MP4FullBox {
 public:
  const wchar_t* endMessage() const override { return L"PcmConfigurationBox does not match expected size."; }
  ~MP4PcmConfigurationBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;
  MP4SampleEntry::PcmConfiguration configuration{};
};

// 'esds': the ES descriptor of MPEG-4 coded tracks; only its decoder
// configuration is kept.
class MP4ElementaryStreamDescriptorBox : public MP4FullBox {
 public:
  const wchar_t* endMessage() const override { return L"ESDBox does not match expected size."; }
  ~MP4ElementaryStreamDescriptorBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;
  std::optional<MP4SampleEntry::DecoderConfiguration> decoder;

 private:
  void loadElementaryStreamDescriptor(MP4FieldReader& reader, std::uint64_t end);
  void loadDecoderConfiguration(MP4FieldReader& reader, std::uint64_t end);
};

class MP4PixelAspectRatioBox : public MP4PlainBox {
 public:
  const wchar_t* endMessage() const override { return L"PixelAspectRatioBox does not match expected size."; }
  ~MP4PixelAspectRatioBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;
  MP4SampleEntry::PixelAspect aspect{};
};

class MP4FieldInfoBox : public MP4PlainBox {
 public:
  const wchar_t* endMessage() const override { return L"FieldInfoBox does not match expected size."; }
  ~MP4FieldInfoBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;
  MP4SampleEntry::FieldInfo fields{};
};

// 'colr': 'nclc' (QuickTime) and 'nclx' (ISO) are read; any other colour
// type (an ICC profile) keeps only its type.
class MP4ColourInformationBox : public MP4PlainBox {
 public:
  const wchar_t* endMessage() const override { return L"ColourInformationBox does not match expected size."; }
  ~MP4ColourInformationBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;
  MP4SampleEntry::Colour colour{};
};

// 'avcC': the H.264 decoder configuration record. Its parameter sets are
// passed over, each held to the box; the high profiles' extension is read
// when the box holds it.
class MP4AvcConfigurationBox : public MP4PlainBox {
 public:
  const wchar_t* endMessage() const override { return L"AvcConfigurationBox does not match expected size."; }
  ~MP4AvcConfigurationBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;
  MP4SampleEntry::AvcRecord record{};

 private:
  void skipParameterSets(MP4FieldReader& reader, unsigned count);
};

// 'hvcC': the HEVC decoder configuration record; its fixed fields are read,
// its parameter set arrays passed over.
class MP4HevcConfigurationBox : public MP4PlainBox {
 public:
  const wchar_t* endMessage() const override { return L"HevcConfigurationBox does not match expected size."; }
  ~MP4HevcConfigurationBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;
  MP4SampleEntry::HevcRecord record{};
};

// 'dac3': the AC-3 specific box, three bytes of bit fields.
class MP4Ac3SpecificBox : public MP4PlainBox {
 public:
  const wchar_t* endMessage() const override { return L"AC3SpecificBox does not match expected size."; }
  ~MP4Ac3SpecificBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;
  MP4SampleEntry::Ac3Specific specific{};
};

// 'dec3': the E-AC-3 specific box; every independent substream is read,
// the first kept. Bytes after the substreams (later extensions) are passed
// over.
class MP4Eac3SpecificBox : public MP4PlainBox {
 public:
  const wchar_t* endMessage() const override { return L"EC3SpecificBox does not match expected size."; }
  ~MP4Eac3SpecificBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;
  MP4SampleEntry::Eac3Specific specific{};
};

// 'alac': the Apple Lossless magic cookie (ALACSpecificConfig).
class MP4AlacSpecificBox : public MP4FullBox {
 public:
  const wchar_t* endMessage() const override { return L"ALACSpecificBox does not match expected size."; }
  ~MP4AlacSpecificBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;
  MP4SampleEntry::AlacSpecific specific{};
};

// 'dOps': the Opus specific box, with its channel mapping table.
class MP4OpusSpecificBox : public MP4PlainBox {
 public:
  const wchar_t* endMessage() const override { return L"OpusSpecificBox does not match expected size."; }
  ~MP4OpusSpecificBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;
  MP4SampleEntry::OpusSpecific specific{};
};

// 'dfLa': FLAC metadata blocks up to the last one; STREAMINFO is kept.
class MP4FlacSpecificBox : public MP4FullBox {
 public:
  const wchar_t* endMessage() const override { return L"FLACSpecificBox does not match expected size."; }
  ~MP4FlacSpecificBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;
  std::optional<MP4SampleEntry::FlacStreamInfo> streamInfo;
};

// 'trex': a track's defaults for the samples of its movie fragments.
class MP4TrackExtendsBox : public MP4FullBox {
 public:
  const wchar_t* endMessage() const override { return L"TrackExtendsBox does not match expected size."; }
  ~MP4TrackExtendsBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;

  std::uint32_t trackId = 0;
  std::uint32_t defaultSampleDescriptionIndex = 0;
  std::uint32_t defaultSampleDuration = 0;
  std::uint32_t defaultSampleSize = 0;
  std::uint32_t defaultSampleFlags = 0;
};

// 'mehd': the whole fragmented movie's duration, in the movie's time scale;
// 64-bit in version 1.
class MP4MovieExtendsHeaderBox : public MP4FullBox {
 public:
  const wchar_t* endMessage() const override { return L"MovieExtendsHeaderBox does not match expected size."; }
  ~MP4MovieExtendsHeaderBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;

  std::uint64_t fragmentDuration = 0;
};

// 'mfhd': the fragment's sequence number.
class MP4MovieFragmentHeaderBox : public MP4FullBox {
 public:
  const wchar_t* endMessage() const override { return L"MovieFragmentHeaderBox does not match expected size."; }
  ~MP4MovieFragmentHeaderBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;

  std::uint32_t sequenceNumber = 0;
};

// 'tfhd': the track a track fragment belongs to, and what its flags say is
// present of the base offset and the sample defaults.
class MP4TrackFragmentHeaderBox : public MP4FullBox {
 public:
  const wchar_t* endMessage() const override { return L"TrackFragmentHeaderBox does not match expected size."; }
  static constexpr std::uint32_t BASE_DATA_OFFSET_PRESENT = 0x000001;
  static constexpr std::uint32_t SAMPLE_DESCRIPTION_INDEX_PRESENT = 0x000002;
  static constexpr std::uint32_t DEFAULT_SAMPLE_DURATION_PRESENT = 0x000008;
  static constexpr std::uint32_t DEFAULT_SAMPLE_SIZE_PRESENT = 0x000010;
  static constexpr std::uint32_t DEFAULT_SAMPLE_FLAGS_PRESENT = 0x000020;
  static constexpr std::uint32_t DURATION_IS_EMPTY = 0x010000;
  static constexpr std::uint32_t DEFAULT_BASE_IS_MOOF = 0x020000;

  ~MP4TrackFragmentHeaderBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;
  bool has(std::uint32_t flag) const { return (flags & flag) != 0; }

  std::uint32_t trackId = 0;
  std::uint64_t baseDataOffset = 0;
  std::uint32_t sampleDescriptionIndex = 0;
  std::uint32_t defaultSampleDuration = 0;
  std::uint32_t defaultSampleSize = 0;
  std::uint32_t defaultSampleFlags = 0;
};

// 'tfdt': the decode time of the fragment's first sample, in the media's
// time scale; 64-bit in version 1.
class MP4TrackFragmentDecodeTimeBox : public MP4FullBox {
 public:
  const wchar_t* endMessage() const override { return L"TrackFragmentDecodeTimeBox does not match expected size."; }
  ~MP4TrackFragmentDecodeTimeBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;

  std::uint64_t baseMediaDecodeTime = 0;
};

// Counts how often each sample duration occurs among the first samples it
// is given: what a run of fragment samples says of the frame duration.
// Receives the durations of a run's samples, `times` samples at once.
class MP4DurationSink {
 public:
  virtual void add(std::uint32_t duration, std::uint64_t times) = 0;
  // The same, with the size of each of those samples, for a sink that needs
  // both (PCM counts its frames by the bytes of each sample).
  virtual void addSized(std::uint32_t duration, std::uint32_t size, std::uint64_t times) {
    static_cast<void>(size);
    add(duration, times);
  }

 protected:
  ~MP4DurationSink() = default;
};

class MP4DurationTally final : public MP4DurationSink {
 public:
  explicit MP4DurationTally(std::uint64_t samples) : left_(samples) {}
  void add(std::uint32_t duration, std::uint64_t times) override;
  bool full() const { return left_ == 0; }
  // The most frequent non-zero duration, the earliest seen on a tie; 0 when
  // none was given.
  std::uint32_t mostFrequent() const;

 private:
  static constexpr std::size_t MAX_DISTINCT = 16;  // later distinct values are not counted
  std::vector<std::pair<std::uint32_t, std::uint64_t>> counts_;
  std::uint64_t left_;
};

// 'trun': a run of contiguous samples of one track fragment. The samples
// are read one by one and summed, never stored: the run is one chunk.
// Given, in sample order, whether each run of samples may start decoding
// (the sample flags' sample_is_non_sync_sample bit clear).
class MP4SyncSink {
 public:
  virtual void add(bool sync, std::uint64_t times) = 0;
  static constexpr std::uint32_t NON_SYNC_SAMPLE = 0x10000;
  static bool isSync(std::uint32_t sampleFlags) { return (sampleFlags & NON_SYNC_SAMPLE) == 0; }

 protected:
  ~MP4SyncSink() = default;
};

// Given, in sample order, the composition offset of each run of samples.
class MP4CompositionSink {
 public:
  virtual void add(std::int32_t offset, std::uint64_t times) = 0;

 protected:
  ~MP4CompositionSink() = default;
};

class MP4TrackRunBox : public MP4FullBox {
 public:
  const wchar_t* endMessage() const override { return L"TrackRunBox does not match expected size."; }
  static constexpr std::uint32_t DATA_OFFSET_PRESENT = 0x000001;
  static constexpr std::uint32_t FIRST_SAMPLE_FLAGS_PRESENT = 0x000004;
  static constexpr std::uint32_t SAMPLE_DURATION_PRESENT = 0x000100;
  static constexpr std::uint32_t SAMPLE_SIZE_PRESENT = 0x000200;
  static constexpr std::uint32_t SAMPLE_FLAGS_PRESENT = 0x000400;
  static constexpr std::uint32_t SAMPLE_COMPOSITION_TIME_OFFSETS_PRESENT = 0x000800;

  // Samples without a duration or size of their own take these: the track
  // fragment's defaults, else the track's.
  MP4TrackRunBox(std::uint32_t defaultSampleDuration_, std::uint32_t defaultSampleSize_,
                 MP4DurationSink* durations_ = nullptr, std::uint32_t defaultSampleFlags_ = 0,
                 MP4SyncSink* syncs_ = nullptr);
  ~MP4TrackRunBox() override;
  void loadSpecificBoxFields(MP4FieldReader& reader) override;
  bool has(std::uint32_t flag) const { return (flags & flag) != 0; }
  // Bytes that each sample adds to the box.
  std::uint32_t bytesPerSampleEntry() const;

  std::uint32_t defaultSampleDuration;
  std::uint32_t defaultSampleSize;
  MP4DurationSink* durations;  // given every sample's duration, when set
  std::uint32_t defaultSampleFlags;
  MP4SyncSink* syncs;  // given every sample's sync state, when set
  // Given every sample's composition offset, when set and the run states them.
  MP4CompositionSink* compositions = nullptr;
  std::uint32_t sampleCount = 0;
  std::int32_t dataOffset = 0;  // from the base data offset; only with DATA_OFFSET_PRESENT
  std::uint32_t firstSampleFlags = 0;
  std::uint64_t totalSize = 0;  // the sum of the samples' sizes
  bool sizesDiffer = false;     // not all samples have one size

 private:
  void loadSamples(DataIO::SliceReader& reader, std::uint32_t entryBytes);
};

}  // namespace MPEG
}  // namespace Essence
}  // namespace SDK
}  // namespace Quilm
