/*
 * Builds a synthetic recording in memory and works out what is left of it when writing stops
 * early. The recipe is turned into video and audio packets with exact decode times, which are
 * sorted, joined into chunks and laid out as one 'mdat' payload; the tables gathered on the way
 * then describe that payload in a 'moov' written after it. The payload bytes come from a hash of
 * seed and position, so the same recipe gives the same filler again. A finished Recording can be
 * cut by stopped(), and chunksCutAt() gives the chunks a reader can still expect in the first
 * bytes of the file.
 */
#include "RecordingBuilder.h"

#include <algorithm>
#include <tuple>

#include "NalWriter.h"

namespace quilm {
namespace builder {

namespace {

constexpr std::uint32_t AAC_FRAMES = 1024;  // of one raw data block

// One contiguous piece of payload: a coded picture, an AAC block or a run of PCM frames. `samples`
// is 1 for the first two and the number of audio frames for PCM, because that is how the sample
// tables count them.
struct Packet {
  std::uint32_t track;  // 0 the video, 1.. the audio tracks
  // The common denominator is videoTimeScale x audio rate. At 25 fps and 48 kHz, video frame 1 is
  // at 1 x 48000 and audio frame 1920 at 1920 x 25, the same 48000, so no rounding disturbs the
  // order.
  std::uint64_t time;   // numerator over `scale`
  std::vector<std::uint8_t> bytes;
  std::uint32_t samples;
};

// Filler that depends on the seed and the position only.
std::uint8_t filler(std::uint32_t seed, std::uint64_t index) {
  // The position is taken from 1, since seed 0 at position 0 would otherwise stay zero through
  // every step. The products wrap modulo 2^64, which unsigned arithmetic defines.
  std::uint64_t x = (index + 1) * 0x9E3779B97F4A7C15ull ^ (std::uint64_t(seed) << 32);
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 32;
  return static_cast<std::uint8_t>(x);
}

// Overwrites four bytes in place, big-endian. The vector must already hold at + 4 bytes; nothing
// is checked or grown.
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<std::uint8_t>(v >> 24);
  out[at + 1] = static_cast<std::uint8_t>(v >> 16);
  out[at + 2] = static_cast<std::uint8_t>(v >> 8);
  out[at + 3] = static_cast<std::uint8_t>(v);
}

void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v >> 8);
  out[at + 1] = static_cast<std::uint8_t>(v);
}

// Neighbouring salts start 1000003 positions apart, so blocks up to that length draw on separate
// positions.
std::vector<std::uint8_t> fill(std::size_t size, std::uint32_t seed, std::uint64_t salt) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = filler(seed, salt * 1000003 + i);
  return bytes;
}

bool isNal(FrameCoding coding) { return coding == FrameCoding::H264 || coding == FrameCoding::Hevc; }

NalStreamSpec nalStreamOf(const RecordingSpec& recipe) {
  NalStreamSpec stream;
  stream.hevc = recipe.video == FrameCoding::Hevc;
  stream.width = recipe.width;
  stream.height = recipe.height;
  // A profile of 0 in the recipe means the default: 1 for HEVC, 77 for H.264.
  stream.profile = recipe.profile != 0 ? recipe.profile : stream.hevc ? 1 : 77;
  stream.pocType = recipe.pocType;
  return stream;
}

// The pictures in decode order, each with the frame it shows: per group of
// `gop` frames an IDR, then each reference picture before the B pictures
// shown ahead of it.
struct PlannedPicture {
  // Counted over the whole recording, not within the group.
  std::uint32_t shown;
  PictureSpec picture;
};
// Gives one entry per frame, so a decode index can be used directly on the result. With 7 frames,
// a gop of 7 and 2 B pictures the references are 0, 3, 6 and the order is 0, 3, 1, 2, 6, 4, 5. The
// gop must not be 0, or the loop would not advance.
std::vector<PlannedPicture> picturePlan(const RecordingSpec& recipe) {
  std::vector<PlannedPicture> plan;
  for (std::uint32_t start = 0; start < recipe.frames; start += recipe.gop) {
    const std::uint32_t length = std::min(recipe.gop, recipe.frames - start);
    std::vector<std::uint32_t> references{0};
    for (std::uint32_t k = recipe.bFrames + 1; k < length; k += recipe.bFrames + 1) references.push_back(k);
    // The group's last frame becomes a reference even off the regular spacing, so that each B
    // picture has a later reference in its own group. With 6 frames and 2 B pictures the
    // references are 0, 3, 5.
    if (references.back() != length - 1) references.push_back(length - 1);
    std::uint32_t referencesBefore = 0;
    const auto add = [&](std::uint32_t at, bool reference) {
      PictureSpec picture;
      picture.idr = at == 0;
      picture.reference = reference;
      picture.type = at == 0 ? 'I' : reference ? 'P' : 'B';
      // The number of reference pictures before this one in its group. For the order 0, 3, 1, 2
      // that is 0, 1, 2, 2: B pictures don't raise it, so neighbours share a number.
      picture.frameNum = referencesBefore;
      const bool hevc = recipe.video == FrameCoding::Hevc;
      // H.264 counts two per frame, one for each field; HEVC counts one per picture.
      picture.pictureOrder = static_cast<std::int32_t>(hevc ? at : 2 * at);
      // What type 1 derives from the frame number: 2 per reference frame.
      const std::int32_t absolute = static_cast<std::int32_t>(referencesBefore) - (reference ? 0 : 1);
      // For the order 0, 3, 1, 2 this gives 0, 2, 2, 2: a B picture counts one less than its frame
      // number before doubling.
      picture.expectedOrder = at == 0 || absolute <= 0 ? 0 : 2 * absolute;
      // Alternates between 0 and 1, as two IDR pictures in a row must carry different ids.
      picture.idrId = (start / recipe.gop) % 2;
      plan.push_back({start + at, picture});
      // Raised only after the picture is stored, so a reference doesn't count itself.
      if (reference) ++referencesBefore;
    };
    add(0, true);
    for (std::size_t r = 1; r < references.size(); ++r) {
      add(references[r], true);
      for (std::uint32_t b = references[r - 1] + 1; b < references[r]; ++b) add(b, false);
    }
  }
  return plan;
}

// Builds one picture as length-prefixed NAL units. `n` is the decode index and only varies the
// filler and its size; what the picture is comes from `planned`.
std::vector<std::uint8_t> accessUnit(const RecordingSpec& recipe, const PlannedPicture& planned, std::uint32_t n) {
  const NalStreamSpec stream = nalStreamOf(recipe);
  std::vector<std::uint8_t> unit;
  if (planned.picture.idr && recipe.inBandParameterSets) {
    for (const auto& set : parameterSets(stream)) appendWithLength(unit, set);
  }
  // Pictures other than IDR get about a third of the bytes, and 0 to 63 more make the sizes
  // differ. The total is split evenly over the slices below, dropping the remainder, and headers
  // come on top.
  const std::size_t data =
      (planned.picture.idr ? recipe.frameBytes : recipe.frameBytes / 3) + filler(recipe.seed, n) % 64;
  for (std::uint32_t slice = 0; slice < recipe.slices; ++slice) {
    PictureSpec part = planned.picture;
    // Spreads the slices over the picture: 64x48 has 12 units, so three slices start at 0, 4 and
    // 8. Multiplying before dividing keeps the starts even when the units don't divide exactly.
    part.firstUnit = pictureUnits(stream) * slice / recipe.slices;
    // The factor 16 leaves room for 16 slices before the seed of one picture meets that of the
    // next.
    appendWithLength(unit, sliceUnit(stream, part, data / recipe.slices, recipe.seed * 7919 + n * 16 + slice));
  }
  return unit;
}

// Bits, most significant first.
class BitWriter {
 public:
  // Writes the low `count` bits of the value, at most 32; a count of 0 writes nothing, which the
  // escape prefixes below rely on.
  void put(std::uint32_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
      // A byte is added only when a bit needs it and starts as zero, so the unused bits of the
      // last byte are already padding.
      if (bits_ % 8 == 0) bytes_.push_back(0);
      if (value >> i & 1u) bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | 0x80u >> (bits_ % 8));
      ++bits_;
    }
  }
  std::vector<std::uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t bits_ = 0;
};

// Where the scale factor bands of a long window start at 48 kHz, in lines.
constexpr std::uint16_t LONG_BAND_STARTS_48K[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,
                                                  64,  72,  80,  88,  96,  108, 120, 132, 144, 160, 176, 196, 216,
                                                  240, 264, 292, 320, 352, 384, 416, 448, 480, 512, 544, 576, 608,
                                                  640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024};

// One channel stream: a long window of `bands` bands, all in one section
// of the escape codebook, every scale factor the global gain.
void aacChannelStream(BitWriter& out, std::uint32_t seed, std::uint64_t salt, unsigned bands) {
  out.put(100, 8);        // global_gain
  out.put(0, 1 + 2 + 1);  // reserved bit, only long window sequence, window shape
  out.put(bands, 6);      // max_sfb
  out.put(0, 1);          // no prediction
  out.put(11, 4);         // the section's codebook
  // The length is a sum of 5-bit fields where 31 means that another follows. So 49 bands are
  // written as 31, 18, and exactly 31 bands as 31, 0; the closing field is needed even when it is
  // zero.
  unsigned length = bands;
  for (; length >= 31; length -= 31) out.put(31, 5);  // its length, escaped past 30
  out.put(length, 5);
  for (unsigned b = 0; b < bands; ++b) out.put(0, 1);  // a scale factor difference of 0
  out.put(0, 3);                                       // no pulses, TNS or gain control
  for (unsigned word = 0; word < LONG_BAND_STARTS_48K[bands] / 2u; ++word) {
    const std::uint8_t choice = filler(seed, salt * 131 + word);
    switch (choice % 3) {
      case 0:  // the pair (0, 0)
        out.put(0x0, 4);
        break;
      case 1:  // (1, 0), and its sign
        out.put(0x5, 5);
        out.put(choice >> 7, 1);
        break;
      default:  // (16, 16): two signs, then each value's escape
        out.put(0x4, 5);
        out.put(choice >> 6 & 3u, 2);
        for (unsigned e = 0; e < 2; ++e) {
          // An escape is N ones, a zero, then N + 4 bits, and stands for 2^(N+4) plus those bits.
          // N = 2 gives 64 to 127; N is held to 8, so that values stay at or below 8191.
          const unsigned ones = (choice >> (2 * e)) % 9;
          out.put((1u << ones) - 1, ones);
          out.put(0, 1);
          // The filler has eight bits: a shorter field takes its low bits, a longer one (up to 12)
          // starts with zeros.
          out.put(filler(seed, salt * 7 + std::uint64_t(word) * 2 + e), ones + 4);
        }
    }
  }
}

}  // namespace

// Produces one raw data block that can be parsed element by element. A channel count other than 1
// is written as a pair. `n` is the block's index in its track and selects both band count and
// content; fewestBands may be 46 at most, since up to 3 are added and the band table ends at 49.
std::vector<std::uint8_t> aacBlock(std::uint16_t channels, std::uint32_t seed, std::uint64_t n, unsigned fewestBands) {
  BitWriter out;
  // From 1 to 10 bands, or from fewestBands to 3 more.
  const auto bandsOf = [&](std::uint64_t index) {
    return fewestBands == 0 ? 1u + filler(seed, index) % 10 : fewestBands + filler(seed, index) % 4;
  };
  const unsigned bands = bandsOf(n * 3);
  if (channels == 1) {
    out.put(0, 3);  // a single channel element
    out.put(0, 4);
    aacChannelStream(out, seed, n * 2, bands);
  } else {
    out.put(1, 3);  // a channel pair element, each channel with its own window
    out.put(0, 4);
    out.put(0, 1);
    // The two channels use salts 2n and 2n + 1, so neither repeats the other or the next block.
    aacChannelStream(out, seed, n * 2, bands);
    aacChannelStream(out, seed, n * 2 + 1, bandsOf(n * 3 + 1));
  }
  out.put(7, 3);  // END; the last byte's other bits stay zero
  return out.bytes();
}

// Five bits of object type, four of sampling index and four of channels, so the index straddles
// the two bytes. Stereo gives 0x11 0x90. The index is fixed to match the 48 kHz band table used
// for the blocks.
std::vector<std::uint8_t> aacConfig(std::uint16_t channels) {
  // Object type 2, sampling index 3 (48 kHz), the channel configuration.
  return {static_cast<std::uint8_t>(2 << 3 | 3 >> 1), static_cast<std::uint8_t>((3 & 1) << 7 | channels << 3)};
}

namespace {

// Makes the bytes of picture `n` in decode order. Formats with fixed headers are filled first and
// then overwritten at their offsets, so frameBytes must be large enough to hold those fields.
std::vector<std::uint8_t> videoFrame(const RecordingSpec& recipe, std::uint32_t n) {
  // Adds 0 to 252 bytes in steps of 4, for the codings whose sizes are listed per sample.
  const std::uint32_t varied = recipe.frameBytes + (filler(recipe.seed, n) % 64) * 4;
  switch (recipe.video) {
    case FrameCoding::ProRes: {
      std::vector<std::uint8_t> frame = fill(varied, recipe.seed, n + 1);
      // The leading size covers the whole frame, including these four bytes.
      put32(frame, 0, varied);
      put32(frame, 4, fourcc("icpf"));
      put16(frame, 8, 148);
      put16(frame, 10, 0);
      put32(frame, 12, fourcc("fmpg"));
      put16(frame, 16, recipe.width);
      put16(frame, 18, recipe.height);
      return frame;
    }
    case FrameCoding::DnxHd:
    case FrameCoding::DnxHr: {
      // The size stays at frameBytes here, because buildRecording() states one common sample size
      // for this coding.
      std::vector<std::uint8_t> frame = fill(recipe.frameBytes, recipe.seed, n + 1);
      const bool hr = recipe.video == FrameCoding::DnxHr;
      const std::uint8_t prefix[5] = {0, 0, 2, 0x80, static_cast<std::uint8_t>(hr ? 3 : 1)};
      std::copy(prefix, prefix + 5, frame.begin());
      put32(frame, 0x28, hr ? 1274 : 1237);
      put32(frame, frame.size() - 4, 0x600DC0DE);
      return frame;
    }
    case FrameCoding::Jpeg: {
      std::vector<std::uint8_t> frame{0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8};
      // A JPEG frame header gives the height before the width.
      frame.push_back(static_cast<std::uint8_t>(recipe.height >> 8));
      frame.push_back(static_cast<std::uint8_t>(recipe.height));
      frame.push_back(static_cast<std::uint8_t>(recipe.width >> 8));
      frame.push_back(static_cast<std::uint8_t>(recipe.width));
      const std::uint8_t components[] = {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
      frame.insert(frame.end(), components, components + sizeof components);
      const std::uint8_t scan[] = {0xFF, 0xDA, 0, 12, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 63, 0};
      frame.insert(frame.end(), scan, scan + sizeof scan);
      // Entropy-coded bytes: every 0xFF stuffed with a zero, a restart marker among them.
      const std::vector<std::uint8_t> data = fill(varied, recipe.seed, n + 1);
      for (std::size_t i = 0; i < data.size(); ++i) {
        frame.push_back(data[i]);
        // Without the stuffed zero, a random 0xFF and the byte after it would read as a marker and
        // could end the picture early. Stuffing makes the frame longer than `varied`, so sizes are
        // later taken from the finished packet.
        if (data[i] == 0xFF) frame.push_back(0);
        // Inserted after any stuffing of the middle byte, so this 0xFF 0xD0 stays a genuine marker
        // inside the scan.
        if (i == data.size() / 2) frame.insert(frame.end(), {0xFF, 0xD0});
      }
      frame.insert(frame.end(), {0xFF, 0xD9});
      return frame;
    }
    case FrameCoding::Uncompressed: {
      // v210: the top two bits of every little-endian 32-bit word are clear.
      std::vector<std::uint8_t> frame = fill(recipe.frameBytes, recipe.seed, n + 1);
      // Byte 3 of each word is its most significant one. Other uncompressed codings leave the loop
      // at once and keep the filler as it is.
      for (std::size_t i = 3; i < frame.size() && recipe.uncompressedCoding == "v210"; i += 4) frame[i] &= 0x3F;
      return frame;
    }
    case FrameCoding::H264:
    case FrameCoding::Hevc:
      // The plan is worked out again for each picture; it depends on the recipe alone, so
      // nalTrack() sees the same order.
      return accessUnit(recipe, picturePlan(recipe)[n], n);
    case FrameCoding::None:
      break;
  }
  return {};
}

const char* codingOf(FrameCoding coding) {
  switch (coding) {
    case FrameCoding::ProRes:
      return "apcn";
    case FrameCoding::DnxHd:
    case FrameCoding::DnxHr:
      return "AVdn";
    case FrameCoding::Jpeg:
      return "jpeg";
    case FrameCoding::Uncompressed:
      return "v210";
    case FrameCoding::H264:
      return "avc1";
    case FrameCoding::Hevc:
      return "hvc1";
    case FrameCoding::None:
      break;
  }
  return "none";
}

// Run-length codes the chunks for 'stsc': a run is added only where the count changes. Counts 5,
// 5, 3 give {1, 5} and {3, 3}, with chunk numbers from 1.
std::vector<Run> runsOf(const std::vector<std::uint32_t>& samplesPerChunk) {
  std::vector<Run> runs;
  for (std::size_t c = 0; c < samplesPerChunk.size(); ++c) {
    if (runs.empty() || runs.back().samplesPerChunk != samplesPerChunk[c]) {
      runs.push_back({static_cast<std::uint32_t>(c + 1), samplesPerChunk[c]});
    }
  }
  return runs;
}

// The video track of an H.264 or HEVC recording, with its sync samples,
// composition offsets and, when pictures are reordered, the edit that
// starts the media at the first one shown.
Box nalTrack(const RecordingSpec& recipe, const std::vector<std::uint32_t>& sizes,
             const std::vector<std::uint32_t>& samplesPerChunk, const std::vector<std::uint32_t>& offsets,
             Recording& recording) {
  const std::vector<PlannedPicture> plan = picturePlan(recipe);
  // The furthest a picture is decoded after its place in display order. Adding it to each offset
  // keeps them from going negative, as the version 0 'ctts' requires. It is 0 only when decode and
  // display order agree.
  std::int64_t lead = 0;
  for (std::size_t i = 0; i < plan.size(); ++i) lead = std::max<std::int64_t>(lead, std::int64_t(i) - plan[i].shown);
  std::vector<std::uint32_t> sync;
  Bytes ctts;
  // Version and flags, then the entry count; each sample gets its own entry, even when offsets
  // repeat.
  ctts.u32(0).u32(static_cast<std::uint32_t>(plan.size()));
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].picture.idr) sync.push_back(static_cast<std::uint32_t>(i + 1));
    // For the order 0, 3, 1, 2 the lead is 1 and the offsets are 1, 3, 0, 0 deltas, so display
    // times become 1, 4, 2, 3.
    const std::int64_t offset = (std::int64_t(plan[i].shown) - std::int64_t(i) + lead) * recipe.videoDelta;
    recording.compositionOffsets.push_back(offset);
    ctts.u32(1).u32(static_cast<std::uint32_t>(offset));
  }
  recording.syncSamples.assign(sync.begin(), sync.end());
  recording.firstShown = lead * recipe.videoDelta;
  const bool hevc = recipe.video == FrameCoding::Hevc;
  // The coding tells readers whether parameter sets may also stand in the stream; the decoder
  // record is written either way.
  const char* coding =
      hevc ? (recipe.inBandParameterSets ? "hev1" : "hvc1") : (recipe.inBandParameterSets ? "avc3" : "avc1");
  Bytes record;
  record.append(decoderRecord(nalStreamOf(recipe)));
  Bytes extra;
  Box(hevc ? "hvcC" : "avcC", record).writeTo(extra);
  std::vector<Box> tables{stsd({videoEntry(coding, recipe.width, recipe.height, extra)}),
                          stts({{recipe.frames, recipe.videoDelta}}), stss(sync)};
  if (lead != 0) tables.emplace_back("ctts", ctts);
  tables.push_back(stsz(0, recipe.frames, sizes));
  tables.push_back(stsc(runsOf(samplesPerChunk)));
  tables.push_back(stco(offsets));
  std::vector<Box> more;
  if (lead != 0) {
    // Edit durations are in the movie time scale, so the 1000 must match the mvhd() call in
    // buildRecording(). 50 frames at 25 per second give 2000.
    const std::uint64_t shown = std::uint64_t(recipe.frames) * recipe.videoDelta * 1000 / recipe.videoTimeScale;
    // Starts the media at `lead` deltas, the time of the first picture shown, which cancels the
    // shift added to the offsets.
    more.push_back(edts({{shown, lead * recipe.videoDelta}}));
  }
  return track(tkhd(1), "vide", std::move(tables), mdhd(recipe.videoTimeScale), std::move(more));
}

}  // namespace

// Works in a fixed order: make packets, sort them, lay out the payload while gathering the tables,
// then write the boxes from those tables. With PCM audio, audioPacketFrames must not be 0, or the
// packet loop would not advance.
Recording buildRecording(const RecordingSpec& recipe) {
  const bool withVideo = recipe.video != FrameCoding::None;
  const std::uint64_t frameBytes = std::uint64_t(recipe.audio.channels) * recipe.audio.bits / 8;
  // An explicit length wins; otherwise audio lasts as long as the video (50 frames at 25 per
  // second and 48 kHz give 96000), or one second when there is none.
  const std::uint64_t audioFrames =
      recipe.audioFrames != 0 ? recipe.audioFrames
      : withVideo ? std::uint64_t(recipe.frames) * recipe.videoDelta * recipe.audio.rate / recipe.videoTimeScale
                  : recipe.audio.rate;
  // Decode times compared exactly: video n at n * delta / scale, audio
  // packet k at k * packetFrames / rate.
  std::vector<Packet> packets;
  if (withVideo) {
    for (std::uint32_t n = 0; n < recipe.frames; ++n) {
      packets.push_back({0, std::uint64_t(n) * recipe.videoDelta * recipe.audio.rate, videoFrame(recipe, n), 1});
    }
  }
  for (std::uint32_t a = 1; a <= recipe.audioTracks; ++a) {
    const std::uint64_t packetFrames = recipe.aac ? AAC_FRAMES : recipe.audioPacketFrames;
    for (std::uint64_t first = 0, k = 0; first < audioFrames; first += packetFrames, ++k) {
      // Only the last PCM packet can be shorter. AAC ignores this and writes a full block, so its
      // track may run past audioFrames by part of a block.
      const std::uint64_t frames = std::min<std::uint64_t>(packetFrames, audioFrames - first);
      if (recipe.aac) {
        packets.push_back({a, first * recipe.videoTimeScale,
                           aacBlock(recipe.audio.channels, recipe.seed + a, k, recipe.aacBands), 1});
        continue;
      }
      packets.push_back({a, first * recipe.videoTimeScale,
                         fill(frames * frameBytes, recipe.seed + a, 7777 + k * 64 + a),
                         static_cast<std::uint32_t>(frames)});
    }
  }
  // At equal times the lower track comes first, so a picture precedes the audio that starts with
  // it.
  std::stable_sort(packets.begin(), packets.end(), [](const Packet& x, const Packet& y) {
    return std::tie(x.time, x.track) < std::tie(y.time, y.track);
  });

  Recording recording;
  Bytes head;
  ftyp().writeTo(head);
  // An empty box of 8 bytes directly before the 'mdat' header. stopped() needs this room to turn
  // the header into a 16-byte one without moving the payload.
  Box("wide", Bytes()).writeTo(head);
  recording.mediaHeaderOffset = head.size();
  recording.payloadOffset = head.size() + 8;
  std::vector<std::uint8_t> payload;
  // Index 0 belongs to the video even when there is none, so packet.track can be used as the index
  // directly.
  const std::uint32_t trackCount = recipe.audioTracks + 1;
  std::vector<std::vector<std::uint32_t>> sampleSizes(trackCount), samplesPerChunk(trackCount);
  std::vector<std::vector<std::uint32_t>> offsets(trackCount);
  for (const Packet& packet : packets) {
    const std::uint64_t offset = recording.payloadOffset + payload.size();
    BuiltChunk* last = recording.chunks.empty() ? nullptr : &recording.chunks.back();
    const std::uint32_t trackId = packet.track == 0 ? 1 : packet.track + 1;
    // A packet joins the chunk before it only if the track is the same and the sum stays below the
    // limit. With a limit of 100 and packets of 40, two are joined and the third starts a new
    // chunk; a packet above the limit still gets a chunk of its own.
    if (last != nullptr && last->trackId == trackId && last->offset + last->size == offset &&
        last->size + packet.bytes.size() < recipe.chunkLimit) {
      last->size += packet.bytes.size();
      last->samples += packet.samples;
      samplesPerChunk[packet.track].back() += packet.samples;
    } else {
      recording.chunks.push_back({trackId, offset, packet.bytes.size(), packet.samples});
      // Kept parallel to `chunks`, as chunksCutAt() looks it up by chunk index. The inner list is
      // filled for AAC only.
      recording.sampleSizes.emplace_back();
      samplesPerChunk[packet.track].push_back(packet.samples);
      offsets[packet.track].push_back(static_cast<std::uint32_t>(offset));
    }
    // PCM sizes are left out because its 'stsz' states one common size.
    if (packet.track == 0 || recipe.aac) {
      sampleSizes[packet.track].push_back(static_cast<std::uint32_t>(packet.bytes.size()));
    }
    if (packet.track != 0 && recipe.aac) {
      recording.sampleSizes.back().push_back(static_cast<std::uint32_t>(packet.bytes.size()));
    }
    payload.insert(payload.end(), packet.bytes.begin(), packet.bytes.end());
  }
  recording.payloadEnd = recording.payloadOffset + payload.size();

  std::vector<Box> movie{mvhd(1000, 0)};
  if (isNal(recipe.video)) {
    movie.push_back(nalTrack(recipe, sampleSizes[0], samplesPerChunk[0], offsets[0], recording));
  } else if (withVideo) {
    const bool constant = recipe.video == FrameCoding::DnxHd || recipe.video == FrameCoding::DnxHr ||
                          recipe.video == FrameCoding::Uncompressed;
    // The explicit length of 13 keeps the NUL in the handler name, which a plain C string
    // conversion would drop. A constant size is read from the first sample, so those codings need
    // at least one frame.
    movie.push_back(
        track(1, "vide", std::string("VideoHandler\0", 13),
              {stsd({videoEntry(recipe.video == FrameCoding::Uncompressed ? recipe.uncompressedCoding.c_str()
                                                                          : codingOf(recipe.video),
                                recipe.width, recipe.height)}),
               stts({{recipe.frames, recipe.videoDelta}}),
               constant ? stsz(static_cast<std::uint32_t>(sampleSizes[0].front()), recipe.frames)
                        : stsz(0, recipe.frames, sampleSizes[0]),
               stsc(runsOf(samplesPerChunk[0])), stco(offsets[0])},
              recipe.videoTimeScale));
  }
  for (std::uint32_t a = 1; a <= recipe.audioTracks && recipe.aac; ++a) {
    SoundEntry entry = recipe.audio;
    entry.coding = "mp4a";
    entry.extra = boxes({esds(0x40, aacConfig(recipe.audio.channels))});
    const auto blocks = static_cast<std::uint32_t>(sampleSizes[a].size());
    movie.push_back(track(a + 1, "soun", std::string("SoundHandler\0", 13),
                          {stsd({soundEntry(entry)}), stts({{blocks, AAC_FRAMES}}), stsz(0, blocks, sampleSizes[a]),
                           stsc(runsOf(samplesPerChunk[a])), stco(offsets[a])},
                          recipe.audio.rate));
  }
  // PCM counts each audio frame as a sample of duration 1, with the common size 1 of classic
  // QuickTime rather than the frame's real size in bytes.
  for (std::uint32_t a = 1; a <= recipe.audioTracks && !recipe.aac; ++a) {
    movie.push_back(
        track(a + 1, "soun", std::string("SoundHandler\0", 13),
              {stsd({soundEntry(recipe.audio)}), stts({{static_cast<std::uint32_t>(audioFrames), 1}}),
               stsz(1, static_cast<std::uint32_t>(audioFrames)), stsc(runsOf(samplesPerChunk[a])), stco(offsets[a])},
              recipe.audio.rate));
  }
  // With 'moov' last, the chunk offsets don't depend on its size. They do depend on 'mdat' having
  // an 8-byte header, as assumed for payloadOffset.
  Bytes out = head;
  Box("mdat", Bytes().append(payload)).writeTo(out);
  Box("moov", std::move(movie)).writeTo(out);
  recording.complete = std::move(out.data);
  return recording;
}

// Returns the file as it stands when writing ends after `length` bytes. The cut is capped at the
// payload's end, so 'moov' is left out whatever the length.
std::vector<std::uint8_t> Recording::stopped(std::uint64_t length, MediaHeader header) const {
  std::vector<std::uint8_t> bytes(
      complete.begin(), complete.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(length, payloadEnd)));
  const std::size_t at = static_cast<std::size_t>(mediaHeaderOffset);
  // When the cut falls before the end of the 'mdat' header there is nothing to patch, and the
  // bytes are returned as cut.
  if (bytes.size() < at + 8) return bytes;
  switch (header) {
    case MediaHeader::SizeZero:
      put32(bytes, at, 0);
      break;
    // The header keeps the size of the full payload, which reaches past the end of a shorter file.
    case MediaHeader::Stale:
      break;
    case MediaHeader::Large:
    case MediaHeader::LargeZero: {
      // The large header begins 8 bytes earlier, over 'wide', hence the + 8. With the header at 40
      // and 1000 payload bytes, payloadEnd is 1048 and the size 1016: 16 of header and 1000 of
      // media.
      const std::uint64_t size = header == MediaHeader::Large ? payloadEnd - mediaHeaderOffset + 8 : 0;
      put32(bytes, at - 8, 1);
      put32(bytes, at - 4, fourcc("mdat"));
      put32(bytes, at, static_cast<std::uint32_t>(size >> 32));
      put32(bytes, at + 4, static_cast<std::uint32_t>(size));
      break;
    }
  }
  return bytes;
}

// Lists the chunks recoverable from the first `length` bytes. Chunks are in file order, so whole
// ones are kept until the first that doesn't fit; that one may be shortened if it is audio, and
// the search ends there.
std::vector<BuiltChunk> chunksCutAt(const Recording& recording, const RecordingSpec& recipe, std::uint64_t length,
                                    std::uint64_t need) {
  const std::uint64_t frameBytes = std::uint64_t(recipe.audio.channels) * recipe.audio.bits / 8;
  const std::uint64_t packetBytes = frameBytes * recipe.audioPacketFrames;
  std::vector<BuiltChunk> kept;
  for (const BuiltChunk& chunk : recording.chunks) {
    if (chunk.offset + chunk.size <= length) {
      kept.push_back(chunk);
      continue;
    }
    const bool audio = chunk.trackId != 1 || recipe.video == FrameCoding::None;
    if (audio && recipe.aac && chunk.offset < length) {
      BuiltChunk whole{chunk.trackId, chunk.offset, 0, 0};
      // Valid only because the loop variable is a reference into recording.chunks; a copy would
      // have an unrelated address.
      const std::size_t index = static_cast<std::size_t>(&chunk - recording.chunks.data());
      for (const std::uint32_t size : recording.sampleSizes[index]) {
        // AAC blocks can't be split, so the chunk ends after the last block that fits entirely.
        if (whole.offset + whole.size + size > length) break;
        whole.size += size;
        ++whole.samples;
      }
      if (whole.samples != 0) kept.push_back(whole);
    } else if (audio && chunk.offset < length) {
      const std::uint64_t left = length - chunk.offset;
      const std::uint64_t boundary = left / packetBytes * packetBytes;
      // Falls back to the packet boundary when fewer than `need` bytes follow it, else keeps all
      // whole frames. With 4-byte frames, 7680-byte packets and 8000 bytes left, a need of 512
      // keeps 7680 and a need of 100 keeps 8000. Inside the first packet the boundary is 0 and
      // `need` plays no part.
      const std::uint64_t whole = boundary != 0 && left - boundary < need ? boundary : left / frameBytes * frameBytes;
      if (whole != 0)
        kept.push_back({chunk.trackId, chunk.offset, whole, static_cast<std::uint32_t>(whole / frameBytes)});
    }
    // Later chunks start at or beyond the cut. A video chunk that is cut is dropped whole, even if
    // it holds several pictures.
    break;
  }
  return kept;
}

}  // namespace builder
}  // namespace quilm
