/*
 * Builds QuickTime/MP4 movies in memory or on disk, byte by byte, from small box builders. Bytes
 * appends big-endian fields, a Box holds a type, a body and child boxes, and sizes are worked out
 * from that tree when it is written. The small builders fill one box each, and
 * buildInterleavedMovie combines them into a file whose media is described by a formula and not
 * stored. Its result, a BuiltMovie, carries the bytes before and after the media; bytes() or
 * writeFile() generates the media between them, then lays any content patches over it. Chunk
 * offsets, mediaOffset and the length of head must agree, so the layout is computed before the
 * final movie box is written.
 */
#include "MovieBuilder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace quilm {
namespace builder {

// Packs the first character into the top byte, so u32 writes the code in reading order: "moov"
// becomes 0x6D6F6F76. A string of any other length throws.
std::uint32_t fourcc(const char* code) {
  if (std::strlen(code) != 4) throw std::invalid_argument("a four-character code needs four characters");
  // Each character goes through uint8_t first. Where char is signed, a byte such as 0xA9 would
  // otherwise sign-extend and set all the bits above it.
  return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
         (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

Bytes& Bytes::u8(std::uint8_t v) {
  data.push_back(v);
  return *this;
}
// The wider writers split their value in halves, high half first, down to u8, which is what makes
// the output big-endian: u16(0x0102) appends 01 then 02.
Bytes& Bytes::u16(std::uint16_t v) { return u8(std::uint8_t(v >> 8)).u8(std::uint8_t(v)); }
Bytes& Bytes::i16(std::int16_t v) { return u16(static_cast<std::uint16_t>(v)); }
Bytes& Bytes::u32(std::uint32_t v) { return u16(std::uint16_t(v >> 16)).u16(std::uint16_t(v)); }
Bytes& Bytes::u64(std::uint64_t v) { return u32(std::uint32_t(v >> 32)).u32(std::uint32_t(v)); }
Bytes& Bytes::code(const char* fourCharacters) { return u32(fourcc(fourCharacters)); }
Bytes& Bytes::text(const std::string& characters) {
  data.insert(data.end(), characters.begin(), characters.end());
  return *this;
}
Bytes& Bytes::zeros(std::size_t count) {
  data.insert(data.end(), count, 0);
  return *this;
}
Bytes& Bytes::append(const Bytes& other) { return append(other.data); }
Bytes& Bytes::append(const std::vector<std::uint8_t>& other) {
  data.insert(data.end(), other.begin(), other.end());
  return *this;
}

// All three constructors pass the type through fourcc, so a type that is not four characters long
// throws here and not at writing time.
Box::Box(const char* type, Bytes body) : type_(fourcc(type)), body_(std::move(body)) {}
Box::Box(const char* type, std::vector<Box> children) : type_(fourcc(type)), children_(std::move(children)) {}
Box::Box(const char* type, Bytes body, std::vector<Box> children)
    : type_(fourcc(type)), body_(std::move(body)), children_(std::move(children)) {}

// Switches to the 16-byte header with a 64-bit size, whatever the box's real size. Returns the box
// itself so that calls can be chained.
Box& Box::largeSize() {
  large_ = true;
  return *this;
}
// Replaces just the number written in the size field. The bytes that follow stay the same, and
// size() ignores the value, so enclosing boxes still count the real length. Zero is a value like
// any other here, because writeTo tests whether one was set.
Box& Box::declaredSize(std::uint64_t size) {
  declared_ = size;
  return *this;
}

// Sums the tree recursively on each call, so nothing has to be kept up to date. A box with a
// 12-byte body and no children gives 8 + 12 = 20, or 28 with the large header.
std::uint64_t Box::size() const {
  std::uint64_t total = (large_ ? 16 : 8) + body_.size();
  for (const Box& child : children_) total += child.size();
  return total;
}

void Box::writeTo(Bytes& out) const {
  const std::uint64_t written = declared_ ? *declared_ : size();
  if (large_) {
    // A 32-bit size of 1 tells a reader that the real size follows the type as 64 bits.
    out.u32(1).u32(type_).u64(written);
  } else {
    // The short form keeps the low 32 bits, so a box of 4 GiB or more needs largeSize().
    out.u32(static_cast<std::uint32_t>(written)).u32(type_);
  }
  // The body comes before the children, which lets a box have fixed fields followed by nested
  // boxes.
  out.append(body_);
  for (const Box& child : children_) child.writeTo(out);
}

std::vector<std::uint8_t> file(const std::vector<Box>& boxes) {
  Bytes out;
  for (const Box& box : boxes) box.writeTo(out);
  return out.data;
}

// Version takes the top byte and flags the lower three: version 1 with flags 7 is 0x01000007. The
// mask keeps stray high flag bits out of the version.
Bytes fullBoxBody(std::uint8_t version, std::uint32_t flags) {
  Bytes body;
  body.u32((std::uint32_t(version) << 24) | (flags & 0xFFFFFF));
  return body;
}

Box fullBox(const char* type, std::uint8_t version, std::uint32_t flags, const Bytes& fields) {
  Bytes body = fullBoxBody(version, flags);
  body.append(fields);
  return Box(type, body);
}

namespace {
// Eight of the nine entries are 16.16 or zero, but the last is 2.30 fixed point, so its 1.0 is
// 0x40000000 and not 0x10000.
void unityMatrix(Bytes& b) { b.u32(0x10000).u32(0).u32(0).u32(0).u32(0x10000).u32(0).u32(0).u32(0).u32(0x40000000); }
// Version 1 widens times and durations to 64 bits; any other version writes the low 32. The same
// version must reach the box header, or a reader would misplace the fields after the first time.
void versionedTime(Bytes& b, std::uint8_t version, std::uint64_t value) {
  if (version == 1) {
    b.u64(value);
  } else {
    b.u32(static_cast<std::uint32_t>(value));
  }
}
}  // namespace

Box ftyp() {
  Bytes body;
  body.code("qt  ").u32(0x200).code("qt  ");
  return Box("ftyp", body);
}

Box mvhd(std::uint32_t timeScale, std::uint64_t duration, std::uint64_t creationTime, std::uint8_t version) {
  Bytes f;
  versionedTime(f, version, creationTime);
  versionedTime(f, version, creationTime);
  f.u32(timeScale);
  versionedTime(f, version, duration);
  // Rate 1.0 as 16.16, volume 1.0 as 8.8, then ten reserved bytes.
  f.u32(0x10000).u16(0x100).zeros(2).zeros(8);
  unityMatrix(f);
  f.zeros(24).u32(3);
  return fullBox("mvhd", version, 0, f);
}

// Width and height are written as given, so the caller supplies them as 16.16: 640 pixels is 640
// << 16. The duration counts in the movie's time scale, not the media's.
Box tkhd(std::uint32_t trackId, std::uint8_t version, std::uint64_t duration, std::uint32_t width, std::uint32_t height,
         const std::optional<std::array<std::int32_t, 9>>& matrix) {
  Bytes f;
  versionedTime(f, version, 0);
  versionedTime(f, version, 0);
  f.u32(trackId).u32(0);
  versionedTime(f, version, duration);
  f.zeros(8).u16(0).u16(0).u16(0x100).u16(0);
  if (matrix) {
    for (const std::int32_t value : *matrix) f.u32(static_cast<std::uint32_t>(value));
  } else {
    unityMatrix(f);
  }
  f.u32(width).u32(height);
  // Flags 7 sets the three low bits: track enabled, used in the movie, used in the preview.
  return fullBox("tkhd", version, 7, f);
}

Box mdhd(std::uint32_t timeScale, std::uint64_t duration, std::uint8_t version, std::uint16_t language) {
  Bytes f;
  versionedTime(f, version, 0);
  versionedTime(f, version, 0);
  f.u32(timeScale);
  versionedTime(f, version, duration);
  f.u16(language).u16(0);
  return fullBox("mdhd", version, 0, f);
}

// The name is written exactly as passed. A terminating zero or a leading length byte has to be
// part of nameBytes.
Box hdlr(const char* handlerType, const std::string& nameBytes) {
  Bytes f;
  f.u32(0).code(handlerType).zeros(12).text(nameBytes);
  return fullBox("hdlr", 0, 0, f);
}

Box soundEntry(const SoundEntry& entry) {
  Bytes b;
  // Six reserved bytes and data reference index 1 open the sound, video and timecode entries
  // alike.
  b.zeros(6).u16(1);
  // One 32-bit write covers two 16-bit fields: the version in the upper half and a zero revision
  // in the lower.
  b.u32(std::uint32_t(entry.version) << 16).u32(0);
  // The rate is 16.16, so 44100 is written as 0xAC440000, and the whole part has room for values
  // up to 65535.
  b.u16(entry.channels).u16(entry.bits).u16(0).u16(0).u32(entry.rate << 16);
  // Version-specific fields and nested boxes both travel in extra, directly after the 20 fixed
  // bytes of sound fields, so the fields must come first in it.
  b.append(entry.extra);
  return Box(entry.coding.c_str(), b);
}

Bytes soundVersion1(std::uint32_t samplesPerPacket, std::uint32_t bytesPerPacket, std::uint32_t bytesPerFrame,
                    std::uint32_t bytesPerSample) {
  Bytes b;
  b.u32(samplesPerPacket).u32(bytesPerPacket).u32(bytesPerFrame).u32(bytesPerSample);
  return b;
}

// The 36 bytes made here follow a version 2 sound entry's common part. The leading 72 is the size
// of the whole fixed structure: 16 bytes of entry header, 20 of common sound fields and these 36.
Bytes soundVersion2(double sampleRate, std::uint32_t channels, std::uint32_t bitsPerChannel, std::uint32_t flags,
                    std::uint32_t bytesPerPacket, std::uint32_t framesPerPacket) {
  std::uint64_t rateBits = 0;
  // Copying the bits gives the double's IEEE 754 pattern without a numeric conversion, and u64
  // then puts it in big-endian order: 44100.0 becomes 0x40E5888000000000.
  std::memcpy(&rateBits, &sampleRate, sizeof rateBits);
  Bytes b;
  b.u32(72)
      .u64(rateBits)
      .u32(channels)
      .u32(0x7F000000)
      .u32(bitsPerChannel)
      .u32(flags)
      .u32(bytesPerPacket)
      .u32(framesPerPacket);
  return b;
}

Box videoEntry(const char* coding, std::uint16_t width, std::uint16_t height, const Bytes& extra) {
  Bytes b;
  b.zeros(6).u16(1);
  // 0x00480000 is 72 dots per inch in 16.16, horizontally and vertically. The closing 1 is the
  // number of frames per sample.
  b.u16(0).u16(0).zeros(12).u16(width).u16(height).u32(0x00480000).u32(0x00480000).u32(0).u16(1);
  // An empty 32-byte compressor name, depth 24, and colour table id -1 for no table.
  b.zeros(32).u16(0x18).i16(-1);
  b.append(extra);
  return Box(coding, b);
}

Box timecodeEntry(std::uint32_t flags, std::uint32_t timeScale, std::uint32_t frameDuration,
                  std::uint8_t framesPerSecond, const Bytes& extra) {
  Bytes b;
  b.zeros(6).u16(1);
  b.u32(0).u32(flags).u32(timeScale).u32(frameDuration).u8(framesPerSecond).u8(0);
  b.append(extra);
  return Box("tmcd", b);
}

// Serialises boxes without a parent around them, in the Bytes form that the sample entries take as
// extra.
Bytes boxes(const std::vector<Box>& children) {
  Bytes out;
  for (const Box& child : children) child.writeTo(out);
  return out;
}

Box wave(std::vector<Box> children) { return Box("wave", std::move(children)); }

Box frma(const char* coding) { return Box("frma", Bytes().code(coding)); }

Box enda(std::uint16_t littleEndian) { return Box("enda", Bytes().u16(littleEndian)); }

Box pcmC(std::uint8_t formatFlags, std::uint8_t sampleSize) {
  return fullBox("pcmC", 0, 0, Bytes().u8(formatFlags).u8(sampleSize));
}

namespace {
// Tag, then the size in four bytes of seven bits each.
void descriptor(Bytes& out, std::uint8_t tag, const Bytes& body) {
  // Seven bits per byte leave room for 28, so the body must be shorter than 2^28 bytes. The top
  // bit marks that more size bytes follow: 200 is written as 80 80 81 48, since 200 = 1 * 128 +
  // 72.
  const auto size = static_cast<std::uint32_t>(body.size());
  out.u8(tag).u8(0x80 | ((size >> 21) & 0x7F)).u8(0x80 | ((size >> 14) & 0x7F)).u8(0x80 | ((size >> 7) & 0x7F));
  out.u8(size & 0x7F).append(body);
}
}  // namespace

// Descriptors nest and each header states its body's length, so they are built from the inside
// out. With two bytes of specificInfo, the decoder config is 13 + 7 = 20 bytes, and the ES body is
// 3 + 25 + 6 = 34.
Box esds(std::uint8_t objectTypeIndication, const std::vector<std::uint8_t>& specificInfo) {
  Bytes info;
  info.append(specificInfo);
  Bytes decoderConfig;
  decoderConfig.u8(objectTypeIndication).u8(0x15).u8(0).u16(0).u32(128000).u32(128000);
  descriptor(decoderConfig, 0x05, info);
  Bytes es;
  es.u16(1).u8(0);
  descriptor(es, 0x04, decoderConfig);
  descriptor(es, 0x06, Bytes().u8(0x02));
  Bytes body;
  descriptor(body, 0x03, es);
  return fullBox("esds", 0, 0, body);
}

Box pasp(std::uint32_t horizontalSpacing, std::uint32_t verticalSpacing) {
  return Box("pasp", Bytes().u32(horizontalSpacing).u32(verticalSpacing));
}

Box fiel(std::uint8_t count, std::uint8_t order) { return Box("fiel", Bytes().u8(count).u8(order)); }

Box colr(const char* colourType, std::uint16_t primaries, std::uint16_t transfer, std::uint16_t matrix,
         std::optional<bool> fullRange) {
  Bytes b;
  b.code(colourType).u16(primaries).u16(transfer).u16(matrix);
  // The range byte exists just when a value was given, since one form of the box ends at the
  // matrix. The flag is the byte's top bit, and the other seven are reserved.
  if (fullRange) b.u8(*fullRange ? 0x80 : 0);
  return Box("colr", b);
}

// Describes one sequence and one picture parameter set, each filled with zeros to the requested
// length. That is enough for code that walks the lengths, but the sets hold no decodable
// parameters.
Box avcC(std::uint8_t profile, std::uint8_t compatibility, std::uint8_t level, std::optional<AvcFormat> format,
         std::uint16_t sequenceSetLength, std::uint16_t pictureSetLength) {
  Bytes b;
  // The low two bits of 0xFF say that NAL unit lengths take four bytes (3 + 1). In 0xE1 below, the
  // low five bits are the count of sequence sets, one.
  b.u8(1).u8(profile).u8(compatibility).u8(level).u8(0xFF);
  b.u8(0xE1).u16(sequenceSetLength).zeros(sequenceSetLength);
  b.u8(1).u16(pictureSetLength).zeros(pictureSetLength);
  if (format) {
    // Reserved bits are ones in these bytes, and depths are stored minus 8: a 10-bit depth gives
    // 0xF8 | 2 = 0xFA. Depths below 8 would spill into the reserved bits.
    b.u8(static_cast<std::uint8_t>(0xFC | format->chromaFormat));
    b.u8(static_cast<std::uint8_t>(0xF8 | (format->bitDepthLuma - 8)));
    b.u8(static_cast<std::uint8_t>(0xF8 | (format->bitDepthChroma - 8)));
    b.u8(0);
  }
  return Box("avcC", b);
}

Box hvcC(std::uint8_t profileSpace, bool highTier, std::uint8_t profile, std::uint8_t level, std::uint8_t chromaFormat,
         std::uint8_t bitDepthLuma, std::uint8_t bitDepthChroma) {
  Bytes b;
  // Two bits of profile space, one of tier, five of profile: space 0, high tier, profile 1 gives
  // 0x21.
  b.u8(1).u8(static_cast<std::uint8_t>((profileSpace << 6) | (highTier ? 0x20 : 0) | (profile & 0x1F)));
  b.u32(0x60000000).zeros(6).u8(level);
  b.u16(0xF000).u8(0xFC).u8(static_cast<std::uint8_t>(0xFC | chromaFormat));
  b.u8(static_cast<std::uint8_t>(0xF8 | (bitDepthLuma - 8))).u8(static_cast<std::uint8_t>(0xF8 | (bitDepthChroma - 8)));
  // Frame rate unspecified, then 0x0F for one temporal layer, nested, with four-byte NAL lengths,
  // and zero parameter set arrays.
  b.u16(0).u8(0x0F).u8(0);
  return Box("hvcC", b);
}

Box dac3(std::uint8_t sampleRateCode, std::uint8_t bitStreamId, std::uint8_t bitStreamMode,
         std::uint8_t audioCodingMode, bool lfe, std::uint8_t bitRateCode) {
  // Fields of 2, 5, 3, 3, 1 and 5 bits fill 24 bits from the top, with the last five left zero.
  // Nothing is masked, so an oversized value would run into its neighbour. Codes 0, 8, 0, 7, lfe,
  // 15 give 0x103DE0, written 10 3D E0.
  const std::uint32_t bits = (std::uint32_t(sampleRateCode) << 22) | (std::uint32_t(bitStreamId) << 17) |
                             (std::uint32_t(bitStreamMode) << 14) | (std::uint32_t(audioCodingMode) << 11) |
                             (lfe ? 1u << 10 : 0u) | (std::uint32_t(bitRateCode) << 5);
  return Box("dac3", Bytes().u8(std::uint8_t(bits >> 16)).u8(std::uint8_t(bits >> 8)).u8(std::uint8_t(bits)));
}

Box dec3(std::uint16_t dataRate, const std::vector<Eac3Substream>& substreams) {
  Bytes b;
  // The count is stored minus one in three bits, so the list needs one to eight entries. A data
  // rate of 192 with one substream gives 192 << 3 = 0x0600.
  b.u16(static_cast<std::uint16_t>((dataRate << 3) | ((substreams.size() - 1) & 0x7)));
  for (const Eac3Substream& sub : substreams) {
    std::uint32_t bits = (std::uint32_t(sub.sampleRateCode) << 22) | (std::uint32_t(sub.bitStreamId) << 17) |
                         (std::uint32_t(sub.bitStreamMode) << 12) | (std::uint32_t(sub.audioCodingMode) << 9) |
                         (sub.lfe ? 1u << 8 : 0u) | (std::uint32_t(sub.dependentSubstreams) << 1);
    // Channel locations have nine bits: the ninth ends the three-byte group and the other eight
    // form an extra byte. Without dependent substreams that bit stays zero and the extra byte is
    // absent, so entries are three or four bytes long.
    if (sub.dependentSubstreams != 0) bits |= (sub.channelLocations >> 8) & 1u;
    b.u8(std::uint8_t(bits >> 16)).u8(std::uint8_t(bits >> 8)).u8(std::uint8_t(bits));
    if (sub.dependentSubstreams != 0) b.u8(static_cast<std::uint8_t>(sub.channelLocations));
  }
  return Box("dec3", b);
}

Box alacCookie(std::uint32_t frameLength, std::uint8_t bitDepth, std::uint8_t channels, std::uint32_t maxFrameBytes,
               std::uint32_t averageBitRate, std::uint32_t sampleRate) {
  Bytes b;
  b.u32(frameLength).u8(0).u8(bitDepth).u8(40).u8(10).u8(14).u8(channels).u16(255);
  b.u32(maxFrameBytes).u32(averageBitRate).u32(sampleRate);
  return fullBox("alac", 0, 0, b);
}

Box dOps(std::uint8_t channels, std::uint16_t preSkip, std::uint32_t inputSampleRate, std::int16_t outputGain,
         std::uint8_t mappingFamily, std::uint8_t streamCount, std::uint8_t coupledCount) {
  Bytes b;
  b.u8(0).u8(channels).u16(preSkip).u32(inputSampleRate).i16(outputGain).u8(mappingFamily);
  // Family 0 implies its channel layout, so the stream counts and the mapping are left out. Other
  // families map channel i to decoded channel i: six channels add 2 + 6 = 8 bytes.
  if (mappingFamily != 0) {
    b.u8(streamCount).u8(coupledCount);
    for (std::uint8_t channel = 0; channel < channels; ++channel) b.u8(channel);
  }
  return Box("dOps", b);
}

Box dfLa(std::uint32_t sampleRate, std::uint8_t channels, std::uint8_t bitsPerSample, std::uint64_t totalSamples,
         bool paddingFirst) {
  Bytes b;
  if (paddingFirst) b.u32(0x01000004).zeros(4);  // a PADDING block of 4 bytes
  b.u32(0x80000000u | 34);                       // the last block: STREAMINFO
  // Both block sizes are 4096; the six zero bytes are the minimum and maximum frame sizes, where
  // zero means unknown.
  b.u16(4096).u16(4096).zeros(6);
  // Packs 20 bits of rate, 3 of channels minus one, 5 of depth minus one and 36 of sample count.
  // 44100 Hz, 2 channels, 16 bits and no total give 0x0AC442F000000000. Channels and depth must be
  // at least 1, or the subtraction would set the bits above them.
  const std::uint64_t packed = (std::uint64_t(sampleRate) << 44) | (std::uint64_t(channels - 1) << 41) |
                               (std::uint64_t(bitsPerSample - 1) << 36) | (totalSamples & 0xFFFFFFFFFull);
  // Sixteen zero bytes stand where the MD5 goes, which completes the 34 bytes announced above: 4 +
  // 6 + 8 + 16.
  b.u64(packed).zeros(16);
  return fullBox("dfLa", 0, 0, b);
}

std::vector<std::uint8_t> audioSpecificConfig(std::uint8_t objectType, std::uint8_t rateIndex,
                                              std::uint8_t channelConfiguration, std::uint32_t explicitRate) {
  // 5 + 4 (+ 24) + 4 bits, then zero padding to whole bytes.
  std::uint64_t bits = objectType & 0x1F;
  unsigned count = 5;
  // The comma keeps the shift and its bit count in one statement; in the next line that puts both
  // under the if.
  bits = (bits << 4) | (rateIndex & 0xF), count += 4;
  if (rateIndex == 0xF) bits = (bits << 24) | (explicitRate & 0xFFFFFF), count += 24;
  bits = (bits << 4) | (channelConfiguration & 0xF), count += 4;
  const unsigned padded = (count + 7) / 8 * 8;
  // Moves the value to the top of its padded width so that the zeros end up last. Type 2, rate
  // index 4, channels 2 make 13 bits, 0x242; shifted by 3 that is 0x1210, written 12 10. With an
  // explicit rate, 37 bits become five bytes.
  bits <<= padded - count;
  std::vector<std::uint8_t> out;
  for (unsigned shift = padded; shift > 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(bits >> (shift - 8)));
  return out;
}

Box edts(const std::vector<EditEntry>& edits, std::uint8_t version) {
  Bytes f;
  f.u32(static_cast<std::uint32_t>(edits.size()));
  for (const EditEntry& edit : edits) {
    if (version == 1) {
      f.u64(edit.segmentDuration).u64(static_cast<std::uint64_t>(edit.mediaTime));
    } else {
      // A media time of -1, which marks an empty edit, keeps its meaning when narrowed, because it
      // becomes 0xFFFFFFFF.
      f.u32(static_cast<std::uint32_t>(edit.segmentDuration)).u32(static_cast<std::uint32_t>(edit.mediaTime));
    }
    f.u32(static_cast<std::uint32_t>(edit.mediaRate));
  }
  return Box("edts", {fullBox("elst", version, 0, f)});
}

Box stsd(const std::vector<Box>& entries) {
  Bytes f;
  f.u32(static_cast<std::uint32_t>(entries.size()));
  // The entries are written into the body straight after their count, so the box's size covers
  // them as plain bytes and not as children.
  for (const Box& entry : entries) entry.writeTo(f);
  return fullBox("stsd", 0, 0, f);
}

Box stts(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries) {
  Bytes f;
  f.u32(static_cast<std::uint32_t>(entries.size()));
  for (const auto& e : entries) f.u32(e.first).u32(e.second);
  return fullBox("stts", 0, 0, f);
}

Box stss(const std::vector<std::uint32_t>& sampleNumbers) {
  Bytes f;
  f.u32(static_cast<std::uint32_t>(sampleNumbers.size()));
  for (const std::uint32_t n : sampleNumbers) f.u32(n);
  return fullBox("stss", 0, 0, f);
}

Box ctts(const std::vector<std::pair<std::uint32_t, std::int32_t>>& entries, std::uint8_t version) {
  Bytes f;
  f.u32(static_cast<std::uint32_t>(entries.size()));
  // Signed offsets keep their two's complement bits in either version. The version just tells a
  // reader whether 0xFFFFFFFF means -1 or a large positive offset.
  for (const auto& entry : entries) f.u32(entry.first).u32(static_cast<std::uint32_t>(entry.second));
  return fullBox("ctts", version, 0, f);
}

Box sgpdRoll(std::int16_t rollDistance) {
  Bytes f;
  // Version 1 of the box states a default entry length, here 2 bytes, ahead of the entry count of
  // 1.
  f.code("roll").u32(2).u32(1).u16(static_cast<std::uint16_t>(rollDistance));
  return fullBox("sgpd", 1, 0, f);
}

// The count is given separately because a non-zero commonSize stands for the whole table and sizes
// is then left empty. No check ties the count to sizes.
Box stsz(std::uint32_t commonSize, std::uint32_t sampleCount, const std::vector<std::uint32_t>& sizes) {
  Bytes f;
  f.u32(commonSize).u32(sampleCount);
  for (const std::uint32_t s : sizes) f.u32(s);
  return fullBox("stsz", 0, 0, f);
}

Box stsc(const std::vector<Run>& runs) {
  Bytes f;
  f.u32(static_cast<std::uint32_t>(runs.size()));
  for (const Run& r : runs) f.u32(r.firstChunk).u32(r.samplesPerChunk).u32(r.descriptionIndex);
  return fullBox("stsc", 0, 0, f);
}

Box stco(const std::vector<std::uint32_t>& offsets) {
  Bytes f;
  f.u32(static_cast<std::uint32_t>(offsets.size()));
  for (const std::uint32_t o : offsets) f.u32(o);
  return fullBox("stco", 0, 0, f);
}

Box co64(const std::vector<std::uint64_t>& offsets) {
  Bytes f;
  f.u32(static_cast<std::uint32_t>(offsets.size()));
  for (const std::uint64_t o : offsets) f.u64(o);
  return fullBox("co64", 0, 0, f);
}

Box trex(std::uint32_t trackId, std::uint32_t defaultDuration, std::uint32_t defaultSize,
         std::uint32_t defaultDescriptionIndex, std::uint32_t defaultFlags) {
  Bytes f;
  // The description index is written before duration and size, although the parameters list it
  // after them.
  f.u32(trackId).u32(defaultDescriptionIndex).u32(defaultDuration).u32(defaultSize).u32(defaultFlags);
  return fullBox("trex", 0, 0, f);
}

Box mfhd(std::uint32_t sequenceNumber) { return fullBox("mfhd", 0, 0, Bytes().u32(sequenceNumber)); }

// Each optional field sets its flag and appends its bytes under the same condition. Readers find
// fields by flag alone, so the order of these lines is the order in the box. The last two flags
// carry no field.
Box tfhd(const FragmentHeader& header) {
  std::uint32_t flags = 0;
  Bytes f;
  f.u32(header.trackId);
  if (header.baseDataOffset) flags |= 0x000001, f.u64(*header.baseDataOffset);
  if (header.descriptionIndex) flags |= 0x000002, f.u32(*header.descriptionIndex);
  if (header.defaultDuration) flags |= 0x000008, f.u32(*header.defaultDuration);
  if (header.defaultSize) flags |= 0x000010, f.u32(*header.defaultSize);
  if (header.defaultFlags) flags |= 0x000020, f.u32(*header.defaultFlags);
  if (header.durationIsEmpty) flags |= 0x010000;
  if (header.defaultBaseIsMoof) flags |= 0x020000;
  return fullBox("tfhd", 0, flags, f);
}

Box tfdt(std::uint64_t baseMediaDecodeTime, std::uint8_t version) {
  Bytes f;
  if (version == 1) {
    f.u64(baseMediaDecodeTime);
  } else {
    f.u32(static_cast<std::uint32_t>(baseMediaDecodeTime));
  }
  return fullBox("tfdt", version, 0, f);
}

Box trun(const TrackRun& run) {
  std::uint32_t flags = 0;
  if (run.dataOffset) flags |= 0x000001;
  if (run.firstSampleFlags) flags |= 0x000004;
  if (run.withDurations) flags |= 0x000100;
  if (run.withSizes) flags |= 0x000200;
  if (run.withFlags) flags |= 0x000400;
  if (run.withCompositionOffsets) flags |= 0x000800;
  Bytes f;
  // An explicit sampleCount overrides the number in the box but not the records written, which
  // come from samples. The two can therefore differ.
  f.u32(run.sampleCount ? *run.sampleCount : static_cast<std::uint32_t>(run.samples.size()));
  if (run.dataOffset) f.u32(static_cast<std::uint32_t>(*run.dataOffset));
  if (run.firstSampleFlags) f.u32(*run.firstSampleFlags);
  // Each record holds just the fields whose flags are set. With a data offset, durations and
  // sizes, the flags are 0x301 and two samples take 4 + 4 + 2 * 8 = 24 bytes.
  for (const RunSample& sample : run.samples) {
    if (run.withDurations) f.u32(sample.duration);
    if (run.withSizes) f.u32(sample.size);
    if (run.withFlags) f.u32(sample.flags);
    if (run.withCompositionOffsets) f.u32(sample.compositionOffset);
  }
  return fullBox("trun", run.version, flags, f);
}

Box track(std::uint32_t trackId, const char* handlerType, const std::string& handlerName, std::vector<Box> sampleTables,
          std::optional<std::uint32_t> mediaTimeScale) {
  std::vector<Box> media;
  // Without a time scale the track is built with no media header at all.
  if (mediaTimeScale) media.push_back(mdhd(*mediaTimeScale));
  media.push_back(hdlr(handlerType, handlerName));
  media.push_back(Box("minf", {Box("stbl", std::move(sampleTables))}));
  return Box("trak", {tkhd(trackId), Box("mdia", std::move(media))});
}

Box track(const Box& trackHeader, const char* handlerType, std::vector<Box> sampleTables,
          std::optional<Box> mediaHeader, std::vector<Box> moreTrackBoxes) {
  std::vector<Box> media;
  if (mediaHeader) media.push_back(*mediaHeader);
  // The explicit length 8 keeps the terminating zero in the name; built from the literal alone,
  // the string would stop before it.
  media.push_back(hdlr(handlerType, std::string("Handler\0", 8)));
  media.push_back(Box("minf", {Box("stbl", std::move(sampleTables))}));
  std::vector<Box> trak{trackHeader};
  // The additional boxes, such as an edit list, land between the track header and the media.
  for (Box& box : moreTrackBoxes) trak.push_back(std::move(box));
  trak.emplace_back("mdia", std::move(media));
  return Box("trak", std::move(trak));
}

// Each media byte depends on its absolute file offset alone, so a test can check any range without
// keeping the movie. The product wraps modulo 2^64. Offset 1 gives 0x9E ^ 0x01 = 0x9F.
std::uint8_t mediaByte(std::uint64_t offset) {
  return static_cast<std::uint8_t>(((offset * 0x9E3779B97F4A7C15ull) >> 56) ^ (offset & 0xFF));
}

std::vector<std::uint8_t> BuiltMovie::bytes() const {
  std::vector<std::uint8_t> out(head);
  out.reserve(head.size() + mediaSize + tail.size());
  for (std::uint64_t i = 0; i < mediaSize; ++i) out.push_back(mediaByte(mediaOffset + i));
  // Content offsets count from the start of the file, not of the media. The tail is not there yet,
  // so each patch must end within head plus media.
  for (const auto& [offset, data] : content) std::copy(data.begin(), data.end(), out.begin() + std::ptrdiff_t(offset));
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

void BuiltMovie::writeFile(const std::string& path, bool sparse) const {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  // Writes the whole range, going on after a short pwrite. On failure it closes the descriptor
  // before throwing, and the partial file stays on disk.
  auto writeAt = [&](const std::uint8_t* data, std::uint64_t size, std::uint64_t at) {
    while (size > 0) {
      const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(at));
      if (n <= 0) {
        ::close(fd);
        throw std::runtime_error("cannot write " + path);
      }
      data += n;
      size -= static_cast<std::uint64_t>(n);
      at += static_cast<std::uint64_t>(n);
    }
  };
  writeAt(head.data(), head.size(), 0);
  // A sparse file skips the pattern, and its media reads as zeros except where content is written.
  // Otherwise blocks of at most 1 MiB keep memory use small however large the media is.
  if (!sparse) {
    std::vector<std::uint8_t> block;
    for (std::uint64_t done = 0; done < mediaSize;) {
      const std::uint64_t n = std::min<std::uint64_t>(1 << 20, mediaSize - done);
      block.resize(n);
      for (std::uint64_t i = 0; i < n; ++i) block[i] = mediaByte(mediaOffset + done + i);
      writeAt(block.data(), n, mediaOffset + done);
      done += n;
    }
  }
  // Fixes the file's length at the end of the media, which creates the hole in a sparse file. It
  // has to come before the tail is written, because it would cut the tail off.
  if (::ftruncate(fd, static_cast<off_t>(mediaOffset + mediaSize)) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot size " + path);
  }
  for (const auto& [offset, data] : content) writeAt(data.data(), data.size(), offset);
  writeAt(tail.data(), tail.size(), mediaOffset + mediaSize);
  ::close(fd);
}

namespace {

// Size of one audio chunk. A common sample size of 1 does not mean one byte: the frame size then
// comes from bytesPerFrame or, if that is zero, from channels and bits. Stereo 16-bit gives 2 * 16
// / 8 = 4, so 1024 samples take 4096 bytes.
std::uint64_t audioChunkBytes(const AudioTrackSpec& a) {
  const std::uint64_t classic =
      a.bytesPerFrame != 0 ? a.bytesPerFrame : std::uint64_t(a.entry.channels) * a.entry.bits / 8;
  const std::uint64_t perFrame = a.commonSampleSize == 1 ? classic : a.commonSampleSize;
  return perFrame * a.samplesPerChunk;
}

Box offsetTable(const MovieSpec& layout, const std::vector<std::uint64_t>& offsets) {
  if (layout.offsets64) return co64(offsets);
  // The copy narrows each offset to 32 bits, so layouts that reach past 4 GiB need offsets64.
  std::vector<std::uint32_t> narrow(offsets.begin(), offsets.end());
  return stco(narrow);
}

// A track as buildInterleavedMovie lays it out; with statesDurations its
// headers give the track's duration (in the movie's and the media's scale).
Box interleavedTrack(const MovieSpec& layout, std::uint32_t trackId, const char* handlerType,
                     const std::string& handlerName, std::vector<Box> sampleTables, std::uint32_t mediaTimeScale,
                     std::uint64_t mediaDuration, std::uint32_t width = 0, std::uint32_t height = 0) {
  if (!layout.statesDurations) return track(trackId, handlerType, handlerName, std::move(sampleTables), mediaTimeScale);
  // Multiplies before dividing to keep precision, and rounds down: 48000 ticks at 48000 per second
  // are 600 in a movie scale of 600. The media scale must not be zero.
  const std::uint64_t movieDuration = mediaDuration * layout.movieTimeScale / mediaTimeScale;
  std::vector<Box> media{mdhd(mediaTimeScale, mediaDuration), hdlr(handlerType, handlerName),
                         Box("minf", {Box("stbl", std::move(sampleTables))})};
  return Box("trak", {tkhd(trackId, 0, movieDuration, width << 16, height << 16), Box("mdia", std::move(media))});
}

// The offset lists come with the video first, if it has frames, then the audio tracks in layout
// order; buildInterleavedMovie fills them in that same order. It is called twice, and its size
// must not depend on the offset values.
Box movieBox(const MovieSpec& layout, const std::vector<std::vector<std::uint64_t>>& offsetsByTrack) {
  const std::uint32_t frames = static_cast<std::uint32_t>(layout.video.frameSizes.size());
  const std::uint64_t movieDuration =
      layout.video.mediaTimeScale == 0
          ? 0
          : std::uint64_t(frames) * layout.video.sampleDelta * layout.movieTimeScale / layout.video.mediaTimeScale;
  std::vector<Box> children{mvhd(layout.movieTimeScale, movieDuration, layout.creationTime)};
  std::size_t trackIndex = 0;
  if (frames != 0) {
    const VideoTrackSpec& v = layout.video;
    std::vector<Box> tables{stsd({videoEntry(v.coding.c_str(), v.width, v.height)}), stts({{frames, v.sampleDelta}}),
                            stsz(0, frames, v.frameSizes), stsc({{1, 1}}), offsetTable(layout, offsetsByTrack[0])};
    if (!v.compositionOffsets.empty()) tables.push_back(ctts(v.compositionOffsets));
    if (v.edits.empty()) {
      children.push_back(interleavedTrack(layout, v.trackId, "vide", layout.videoHandlerName, std::move(tables),
                                          v.mediaTimeScale, std::uint64_t(frames) * v.sampleDelta, v.width, v.height));
    } else if (!layout.statesDurations) {
      children.push_back(track(tkhd(v.trackId), "vide", std::move(tables), mdhd(v.mediaTimeScale), {edts(v.edits)}));
    } else {
      // The track lasts as long as its edits present; the media as its samples.
      std::uint64_t presented = 0;
      for (const EditEntry& edit : v.edits) presented += edit.segmentDuration;
      children.push_back(
          track(tkhd(v.trackId, 0, presented, std::uint32_t(v.width) << 16, std::uint32_t(v.height) << 16), "vide",
                std::move(tables), mdhd(v.mediaTimeScale, std::uint64_t(frames) * v.sampleDelta), {edts(v.edits)}));
    }
    ++trackIndex;
  }
  for (const AudioTrackSpec& a : layout.audio) {
    // Each video frame is paired with one chunk of every audio track, so the audio length follows
    // from the frame count. The media scale is the sample rate, which makes each sample last one
    // tick.
    const std::uint32_t samples = a.samplesPerChunk * frames;
    children.push_back(
        interleavedTrack(layout, a.trackId, "soun", layout.audioHandlerName,
                         {stsd({soundEntry(a.entry)}), stts({{samples, 1}}), stsz(a.commonSampleSize, samples),
                          stsc({{1, a.samplesPerChunk}}), offsetTable(layout, offsetsByTrack[trackIndex])},
                         a.entry.rate, samples));
    ++trackIndex;
  }
  return Box("moov", std::move(children));
}

}  // namespace

BuiltMovie buildInterleavedMovie(const MovieSpec& layout) {
  const std::size_t frames = layout.video.frameSizes.size();
  const std::size_t trackCount = (frames != 0 ? 1 : 0) + layout.audio.size();
  std::uint64_t mediaSize = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    for (const AudioTrackSpec& a : layout.audio) mediaSize += audioChunkBytes(a);
    mediaSize += layout.video.frameSizes[f];
  }
  // The header counts in the box size. Media of 0xFFFFFFF7 bytes still fits the 8-byte header, and
  // one byte more needs the 16-byte one.
  const bool largeMdat = mediaSize + 8 > 0xFFFFFFFFull;
  const std::uint64_t mdatHeader = largeMdat ? 16 : 8;

  Bytes prefix;
  if (layout.withFtyp) ftyp().writeTo(prefix);

  // Offsets do not change the size of the movie box, so one pass with
  // placeholders measures it and a second writes the real offsets.
  std::vector<std::vector<std::uint64_t>> offsets(trackCount, std::vector<std::uint64_t>(frames, 0));
  // Entry width is chosen by offsets64 and not by the values, so zeros measure the same size as
  // the real offsets.
  const std::uint64_t movieSize = movieBox(layout, offsets).size();
  const std::uint64_t mediaOffset = prefix.size() + (layout.movieFirst ? movieSize : 0) + mdatHeader;

  BuiltMovie movie;
  movie.mediaOffset = mediaOffset;
  movie.mediaSize = mediaSize;
  std::uint64_t at = mediaOffset;
  for (std::size_t f = 0; f < frames; ++f) {
    std::size_t t = frames != 0 ? 1 : 0;
    // Audio chunks precede the frame they belong to, and the chunk list follows file order. With
    // ftyp (20 bytes) and the movie box last, media starts at 28. One audio track of 4096-byte
    // chunks and frames of 1000 and 500 bytes then give chunks at 28, 4124, 5124 and 9220, ending
    // at 9720.
    for (const AudioTrackSpec& a : layout.audio) {
      offsets[t][f] = at;
      movie.chunks.push_back({a.trackId, at, audioChunkBytes(a), a.samplesPerChunk});
      at += audioChunkBytes(a);
      ++t;
    }
    offsets[0][f] = at;
    movie.chunks.push_back({layout.video.trackId, at, layout.video.frameSizes[f], 1});
    at += layout.video.frameSizes[f];
  }

  Bytes mdatHeaderBytes;
  if (largeMdat) {
    mdatHeaderBytes.u32(1).code("mdat").u64(mediaSize + 16);
  } else {
    mdatHeaderBytes.u32(static_cast<std::uint32_t>(mediaSize + 8)).code("mdat");
  }
  Bytes moov;
  movieBox(layout, offsets).writeTo(moov);

  Bytes head = prefix;
  if (layout.movieFirst) head.append(moov);
  // The mdat header closes the head, so head.size() equals mediaOffset; bytes() relies on this
  // when it appends the media straight after head.
  head.append(mdatHeaderBytes);
  movie.head = head.data;
  if (!layout.movieFirst) movie.tail = moov.data;
  return movie;
}

}  // namespace builder
}  // namespace quilm
