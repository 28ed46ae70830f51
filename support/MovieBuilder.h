#pragma once

// A small writer of movie files for tests, samples, benchmarks and fuzz
// seeds: boxes are stated as a tree, fields are written big-endian, sizes
// are filled in (or written as declared, for lying headers).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quilm {
namespace builder {

std::uint32_t fourcc(const char* code);

class Bytes {
 public:
  Bytes& u8(std::uint8_t v);
  Bytes& u16(std::uint16_t v);
  Bytes& i16(std::int16_t v);
  Bytes& u32(std::uint32_t v);
  Bytes& u64(std::uint64_t v);
  Bytes& code(const char* fourCharacters);
  Bytes& text(const std::string& characters);  // no terminator
  Bytes& zeros(std::size_t count);
  Bytes& append(const Bytes& other);
  Bytes& append(const std::vector<std::uint8_t>& other);

  std::size_t size() const { return data.size(); }
  std::vector<std::uint8_t> data;
};

class Box {
 public:
  Box(const char* type, Bytes body);
  Box(const char* type, std::vector<Box> children);
  Box(const char* type, Bytes body, std::vector<Box> children);

  // Writes the 64-bit size escape (size field 1, then the 64-bit size).
  Box& largeSize();
  // Writes this size instead of the real one (32-bit field, or 64-bit with largeSize).
  Box& declaredSize(std::uint64_t size);

  std::uint64_t size() const;
  void writeTo(Bytes& out) const;

 private:
  std::uint32_t type_;
  Bytes body_;
  std::vector<Box> children_;
  bool large_ = false;
  std::optional<std::uint64_t> declared_;
};

std::vector<std::uint8_t> file(const std::vector<Box>& boxes);
Bytes fullBoxBody(std::uint8_t version, std::uint32_t flags);
Box fullBox(const char* type, std::uint8_t version, std::uint32_t flags, const Bytes& fields);

// Typical boxes, with the fields the reader uses as arguments.
Box ftyp();
Box mvhd(std::uint32_t timeScale, std::uint64_t duration, std::uint64_t creationTime = 0, std::uint8_t version = 0);
// Width and height 16.16; the matrix as stored (a, b, u, c, d, v, x, y, w), unity when unset.
Box tkhd(std::uint32_t trackId, std::uint8_t version = 0, std::uint64_t duration = 0, std::uint32_t width = 0,
         std::uint32_t height = 0, const std::optional<std::array<std::int32_t, 9>>& matrix = std::nullopt);
// Language: packed ISO 639-2/T ('und' is 0x55c4) or a QuickTime code below 0x400.
Box mdhd(std::uint32_t timeScale, std::uint64_t duration = 0, std::uint8_t version = 0,
         std::uint16_t language = 0x55c4);
// The name's bytes exactly as given (add the NUL yourself when wanted).
Box hdlr(const char* handlerType, const std::string& nameBytes);

struct SoundEntry {
  std::string coding = "twos";
  std::uint16_t channels = 2;
  std::uint16_t bits = 16;
  std::uint32_t rate = 48000;
  std::uint16_t version = 0;  // the QuickTime description version in the first reserved word
  Bytes extra;                // bytes after the version 0 fields (newer fields, extension boxes)
};
Box soundEntry(const SoundEntry& entry);
// The fields QuickTime sound descriptions of version 1 and 2 add (SoundEntry::extra).
Bytes soundVersion1(std::uint32_t samplesPerPacket, std::uint32_t bytesPerPacket, std::uint32_t bytesPerFrame,
                    std::uint32_t bytesPerSample);
Bytes soundVersion2(double sampleRate, std::uint32_t channels, std::uint32_t bitsPerChannel, std::uint32_t flags,
                    std::uint32_t bytesPerPacket, std::uint32_t framesPerPacket);
Box videoEntry(const char* coding, std::uint16_t width, std::uint16_t height, const Bytes& extra = Bytes());
// A timecode description ('tmcd' entry of a 'tmcd' track).
Box timecodeEntry(std::uint32_t flags, std::uint32_t timeScale, std::uint32_t frameDuration,
                  std::uint8_t framesPerSecond, const Bytes& extra = Bytes());
Box stsd(const std::vector<Box>& entries);

// Extension boxes of sample entries; boxes() joins them into an entry's extra bytes.
Bytes boxes(const std::vector<Box>& children);
Box wave(std::vector<Box> children);  // QuickTime sound atoms, 'frma' first as writers put it
Box frma(const char* coding);
Box enda(std::uint16_t littleEndian);
Box pcmC(std::uint8_t formatFlags, std::uint8_t sampleSize);
// An ES descriptor as MPEG-4 writers lay it out: every descriptor size in
// four bytes, a decoder configuration holding specificInfo, an SL descriptor.
Box esds(std::uint8_t objectTypeIndication, const std::vector<std::uint8_t>& specificInfo);
Box pasp(std::uint32_t horizontalSpacing, std::uint32_t verticalSpacing);
Box fiel(std::uint8_t count, std::uint8_t order);
Box colr(const char* colourType, std::uint16_t primaries, std::uint16_t transfer, std::uint16_t matrix,
         std::optional<bool> fullRange = std::nullopt);
// Decoder configurations. avcC writes one parameter set of each kind, of
// the given lengths, and the high profiles' extension when given.
struct AvcFormat {
  std::uint8_t chromaFormat;
  std::uint8_t bitDepthLuma;
  std::uint8_t bitDepthChroma;
};
Box avcC(std::uint8_t profile, std::uint8_t compatibility, std::uint8_t level,
         std::optional<AvcFormat> format = std::nullopt, std::uint16_t sequenceSetLength = 4,
         std::uint16_t pictureSetLength = 2);
// hvcC with no parameter set arrays.
Box hvcC(std::uint8_t profileSpace, bool highTier, std::uint8_t profile, std::uint8_t level, std::uint8_t chromaFormat,
         std::uint8_t bitDepthLuma, std::uint8_t bitDepthChroma);
Box dac3(std::uint8_t sampleRateCode, std::uint8_t bitStreamId, std::uint8_t bitStreamMode,
         std::uint8_t audioCodingMode, bool lfe, std::uint8_t bitRateCode);
struct Eac3Substream {
  std::uint8_t sampleRateCode = 0;
  std::uint8_t bitStreamId = 16;
  std::uint8_t bitStreamMode = 0;
  std::uint8_t audioCodingMode = 7;
  bool lfe = true;
  std::uint8_t dependentSubstreams = 0;
  std::uint16_t channelLocations = 0;  // written when dependentSubstreams is not 0
};
Box dec3(std::uint16_t dataRate, const std::vector<Eac3Substream>& substreams);
// The Apple Lossless cookie ('alac' full box of 24 bytes).
Box alacCookie(std::uint32_t frameLength, std::uint8_t bitDepth, std::uint8_t channels, std::uint32_t maxFrameBytes,
               std::uint32_t averageBitRate, std::uint32_t sampleRate);
// dOps; the channel mapping (family other than 0) is one byte per channel.
Box dOps(std::uint8_t channels, std::uint16_t preSkip, std::uint32_t inputSampleRate, std::int16_t outputGain,
         std::uint8_t mappingFamily, std::uint8_t streamCount = 0, std::uint8_t coupledCount = 0);
// dfLa with its STREAMINFO block, after a padding block when asked.
Box dfLa(std::uint32_t sampleRate, std::uint8_t channels, std::uint8_t bitsPerSample, std::uint64_t totalSamples,
         bool paddingFirst = false);
// An AudioSpecificConfig of up to 2 + 3 bytes: object type, rate index
// (15: the 24-bit rate follows), channel configuration.
std::vector<std::uint8_t> audioSpecificConfig(std::uint8_t objectType, std::uint8_t rateIndex,
                                              std::uint8_t channelConfiguration, std::uint32_t explicitRate = 0);

// Edit lists.
struct EditEntry {
  std::uint64_t segmentDuration;
  std::int64_t mediaTime;  // -1: an empty edit
  std::int32_t mediaRate = 0x10000;
};
Box edts(const std::vector<EditEntry>& edits, std::uint8_t version = 0);
Box stts(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries);
Box stss(const std::vector<std::uint32_t>& sampleNumbers);  // the sync samples' numbers, from 1
// (sample count, composition offset) entries; version 1 states them signed.
Box ctts(const std::vector<std::pair<std::uint32_t, std::int32_t>>& entries, std::uint8_t version = 0);
// A 'roll' sample group description of one entry (version 1, default length 2).
Box sgpdRoll(std::int16_t rollDistance);
Box stsz(std::uint32_t commonSize, std::uint32_t sampleCount, const std::vector<std::uint32_t>& sizes = {});
struct Run {
  std::uint32_t firstChunk;
  std::uint32_t samplesPerChunk;
  std::uint32_t descriptionIndex = 1;
};
Box stsc(const std::vector<Run>& runs);
Box stco(const std::vector<std::uint32_t>& offsets);
Box co64(const std::vector<std::uint64_t>& offsets);

// Movie fragments. 'mvex' holds one 'trex' per track; each 'moof' holds an
// 'mfhd' and 'traf' boxes of 'tfhd', 'tfdt' and 'trun'.
Box trex(std::uint32_t trackId, std::uint32_t defaultDuration = 0, std::uint32_t defaultSize = 0,
         std::uint32_t defaultDescriptionIndex = 1, std::uint32_t defaultFlags = 0);
Box mfhd(std::uint32_t sequenceNumber);
struct FragmentHeader {
  std::uint32_t trackId = 1;
  std::optional<std::uint64_t> baseDataOffset;
  std::optional<std::uint32_t> descriptionIndex;
  std::optional<std::uint32_t> defaultDuration;
  std::optional<std::uint32_t> defaultSize;
  std::optional<std::uint32_t> defaultFlags;
  bool durationIsEmpty = false;
  bool defaultBaseIsMoof = false;
};
Box tfhd(const FragmentHeader& header);
Box tfdt(std::uint64_t baseMediaDecodeTime, std::uint8_t version = 1);
struct RunSample {
  std::uint32_t duration = 0;
  std::uint32_t size = 0;
  std::uint32_t flags = 0;
  std::uint32_t compositionOffset = 0;
};
struct TrackRun {
  std::optional<std::int32_t> dataOffset;
  std::optional<std::uint32_t> firstSampleFlags;
  bool withDurations = false;
  bool withSizes = false;
  bool withFlags = false;
  bool withCompositionOffsets = false;
  std::vector<RunSample> samples;            // each written with the fields the with* flags name
  std::optional<std::uint32_t> sampleCount;  // written instead of samples.size() (a lying count)
  std::uint8_t version = 0;
};
Box trun(const TrackRun& run);

// A whole track: trak(tkhd, mdia(mdhd?, hdlr, minf(stbl(tables...)))).
Box track(std::uint32_t trackId, const char* handlerType, const std::string& handlerName, std::vector<Box> sampleTables,
          std::optional<std::uint32_t> mediaTimeScale = std::nullopt);
// The same, with the track's own 'tkhd' and 'mdhd' and further 'trak' boxes
// (an 'edts') after 'tkhd'.
Box track(const Box& trackHeader, const char* handlerType, std::vector<Box> sampleTables,
          std::optional<Box> mediaHeader, std::vector<Box> moreTrackBoxes = {});

// An interleaved movie as a professional writer lays it out: per frame, one
// chunk of every audio track, then the video frame in its own chunk.
struct AudioTrackSpec {
  std::uint32_t trackId = 2;
  SoundEntry entry;
  std::uint32_t samplesPerChunk = 1920;  // audio frames per chunk
  std::uint32_t commonSampleSize = 1;    // 1: classic QuickTime; else bytes per frame
  std::uint32_t bytesPerFrame = 0;       // 0: channels x bits / 8
};
struct VideoTrackSpec {
  std::uint32_t trackId = 1;
  std::string coding = "avc1";
  std::uint32_t mediaTimeScale = 25;
  std::uint32_t sampleDelta = 1;
  std::uint16_t width = 1920;
  std::uint16_t height = 1080;
  std::vector<std::uint32_t> frameSizes;
  // 'ctts' entries (sample count, offset); empty: no 'ctts'.
  std::vector<std::pair<std::uint32_t, std::int32_t>> compositionOffsets;
  std::vector<EditEntry> edits;  // empty: no 'edts'
};
struct MovieSpec {
  bool withFtyp = true;
  bool movieFirst = false;  // 'moov' before 'mdat'
  bool offsets64 = false;   // 'co64' instead of 'stco'
  std::uint32_t movieTimeScale = 25;
  std::uint64_t creationTime = 0;
  std::string videoHandlerName = "VideoHandler";
  std::string audioHandlerName = "SoundHandler";
  bool statesDurations = false;  // 'tkhd' and 'mdhd' give the tracks' durations (else 0); 'tkhd' the edits' sum
  VideoTrackSpec video;
  std::vector<AudioTrackSpec> audio;
};
struct BuiltChunk {
  std::uint32_t trackId;
  std::uint64_t offset;
  std::uint64_t size;
  std::uint32_t samples;
};
struct BuiltMovie {
  std::vector<std::uint8_t> head;  // everything before the media bytes
  std::uint64_t mediaOffset = 0;   // where the media bytes start
  std::uint64_t mediaSize = 0;
  std::vector<std::uint8_t> tail;  // everything after them
  std::vector<BuiltChunk> chunks;  // in file order
  // Media bytes given by the caller (a real frame, a tone), written over
  // mediaByte()'s at their absolute offsets.
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> content;

  // The whole file, with the media bytes filled by mediaByte().
  std::vector<std::uint8_t> bytes() const;
  // Writes the file; with sparse set the media bytes are left as a hole.
  void writeFile(const std::string& path, bool sparse) const;
};
// The content of the media byte at an absolute offset (deterministic).
std::uint8_t mediaByte(std::uint64_t offset);
BuiltMovie buildInterleavedMovie(const MovieSpec& layout);

}  // namespace builder
}  // namespace quilm
