#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/RecoveryTemplate.h"

#include <algorithm>
#include <numeric>

#include "Quilm/SDK/Essence/MPEG/MP4/MP4BoxHeader.h"
#include "Quilm/SDK/Essence/MPEG/MP4/MP4Types.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/FailureCause.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/Scanners/AccessUnitScan.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/Scanners/BlockWindow.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/Scanners/JpegScan.h"
#include "Quilm/SDK/Templates/Enforce.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

namespace {

using Cause = FailureCause;
// The checks' stable source name, kept from before the module had folders: tools and tests print it.
const char* const kSource = "Quilm/SDK/GenericContainer/MPEG/MP4/RecoveryTemplate";
using Essence::MPEG::MP4HANDLER_REFERENCE_AUDIO;
using Essence::MPEG::MP4HANDLER_REFERENCE_TIMECODE;
using Essence::MPEG::MP4HANDLER_REFERENCE_VIDEO;
// The first sample of a reference track is read whole only up to this size.
constexpr std::uint64_t MAX_FIRST_SAMPLE = 64ull << 20;

bool oneOf(std::uint32_t coding, std::initializer_list<std::uint32_t> codes) {
  return std::find(codes.begin(), codes.end(), coding) != codes.end();
}

std::uint32_t bigEndian32(const unsigned char* bytes) {
  return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 |
         std::uint32_t(bytes[3]);
}

[[noreturn]] void refuseCoding() {
  QUILM_FAIL(Exceptions::NotImplemented, kSource, Cause::ReferenceMismatch, L"A track of the reference has a coding whose samples recovery cannot find.");
}

RecoveryRule ruleOf(const TrackInfo& info, const TrackDetails* details) {
  const std::uint32_t coding = info.codingName;
  if (info.handlerType == MP4HANDLER_REFERENCE_AUDIO && details != nullptr && details->pcm) return RecoveryRule::Pcm;
  if (info.handlerType == MP4HANDLER_REFERENCE_VIDEO) {
    if (oneOf(coding, {fourCharacterCode("apch"), fourCharacterCode("apcn"), fourCharacterCode("apcs"),
                       fourCharacterCode("apco"), fourCharacterCode("ap4h"), fourCharacterCode("ap4x")}))
      return RecoveryRule::ProRes;
    if (oneOf(coding, {fourCharacterCode("AVdn"), fourCharacterCode("AVdh")})) return RecoveryRule::Dnx;
    if (oneOf(coding, {fourCharacterCode("jpeg"), fourCharacterCode("mjpa")})) return RecoveryRule::Mjpeg;
    if (oneOf(coding, {fourCharacterCode("avc1"), fourCharacterCode("avc3")})) return RecoveryRule::Avc;
    if (oneOf(coding, {fourCharacterCode("hvc1"), fourCharacterCode("hev1")})) return RecoveryRule::Hevc;
    if (oneOf(coding, {fourCharacterCode("v210"), fourCharacterCode("2vuy"), fourCharacterCode("raw "),
                       fourCharacterCode("yuv2"), fourCharacterCode("v308"), fourCharacterCode("v408"),
                       fourCharacterCode("v410")}))
      return RecoveryRule::Pattern;
  }
  if (info.handlerType == MP4HANDLER_REFERENCE_TIMECODE && coding == fourCharacterCode("tmcd")) {
    return RecoveryRule::Pattern;
  }
  if (info.handlerType == MP4HANDLER_REFERENCE_AUDIO && coding == fourCharacterCode("mp4a") && details != nullptr &&
      details->mpeg4Audio && aacLowComplexityFacts(*details->mpeg4Audio)) {
    return RecoveryRule::Aac;
  }
  refuseCoding();
}

std::vector<unsigned char> readReference(DataIO::RandomAccessDataSource& source, std::uint64_t offset,
                                         std::uint64_t count) {
  std::vector<unsigned char> bytes(count);
  source.seek(offset);
  const std::uint64_t got = source.read(bytes.data(), count);
  bytes.resize(got);
  return bytes;
}

[[noreturn]] void refuseReference() {
  QUILM_FAIL(Exceptions::InvalidFormat, kSource, Cause::ReferenceMismatch, L"The reference's samples cannot serve as a template: their headers are not those of their coding.");
}

// The facts that verify a frame, from the reference's first sample.
void learnFrameFacts(TrackTemplate& track, const ReferenceChunk& first, DataIO::RandomAccessDataSource& source) {
  // A chunk of frames that differ in size: the first frame's end is found
  // by the scan (JPEG) inside the chunk's bytes.
  const std::uint64_t sampleSize = first.samples == 1 || first.bytesPerSample == 0 ? first.size : first.bytesPerSample;
  switch (track.rule) {
    case RecoveryRule::ProRes: {
      const auto bytes = readReference(source, first.offset, 20);
      if (bytes.size() < 20 || bigEndian32(bytes.data() + 4) != fourCharacterCode("icpf")) refuseReference();
      track.proresHeaderSize = static_cast<std::uint16_t>(bytes[8] << 8 | bytes[9]);
      track.proresCreator = bigEndian32(bytes.data() + 12);
      track.width = static_cast<std::uint16_t>(bytes[16] << 8 | bytes[17]);
      track.height = static_cast<std::uint16_t>(bytes[18] << 8 | bytes[19]);
      return;
    }
    case RecoveryRule::Dnx: {
      const auto bytes = readReference(source, first.offset, 0x2C);
      const bool knownPrefix = bytes.size() == 0x2C && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 2 &&
                               bytes[3] == 0x80 && (bytes[4] == 1 || bytes[4] == 3);
      if (!knownPrefix || track.constantSampleSize < 0x30) refuseReference();
      std::copy(bytes.begin(), bytes.begin() + 5, track.dnxPrefix);
      track.dnxCompressionId = bigEndian32(bytes.data() + 0x28);
      return;
    }
    case RecoveryRule::Mjpeg: {
      if (sampleSize == 0 || sampleSize > MAX_FIRST_SAMPLE) refuseReference();
      const auto bytes = readReference(source, first.offset, sampleSize);
      const JpegImage image = scanJpegImage(bytes.data(), bytes.size());
      if (image.verdict != JpegImage::Verdict::Whole || !image.frameSize) refuseReference();
      track.width = image.frameSize->first;
      track.height = image.frameSize->second;
      return;
    }
    case RecoveryRule::Aac: {
      // The first sample must walk as a block of the configuration, within its chunk.
      const auto bytes =
          readReference(source, first.offset, std::min<std::uint64_t>(first.size, aacLargestBlock(*track.aac)));
      const AacBlock block = measureAacRawBlock(bytes.data(), bytes.size(), *track.aac);
      const bool fits = first.samples == 1 ? block.size == first.size : block.size <= first.size;
      if (block.verdict != AacBlock::Verdict::Whole || !fits) refuseReference();
      return;
    }
    case RecoveryRule::Avc:
    case RecoveryRule::Hevc:
    case RecoveryRule::Pcm:
    case RecoveryRule::Pattern:
      return;
  }
}

// The boxes directly inside [begin, end) of `bytes`: (type, body begin, body end).
struct BoxSpan {
  std::uint32_t type;
  std::size_t begin;
  std::size_t end;
};
std::vector<BoxSpan> boxesIn(const std::vector<unsigned char>& bytes, std::size_t begin, std::size_t end) {
  std::vector<BoxSpan> boxes;
  while (begin < end) {
    const auto header = Essence::MPEG::MP4BoxHeader::decode(bytes.data() + begin, end - begin);
    if (!header) break;
    const std::uint64_t size = header->runsToTheEnd() ? end - begin : header->size;
    if (size < header->headerSize || size > end - begin) break;
    boxes.push_back({header->type, begin + header->headerSize, begin + static_cast<std::size_t>(size)});
    begin += static_cast<std::size_t>(size);
  }
  return boxes;
}
std::optional<BoxSpan> childBox(const std::vector<unsigned char>& bytes, const BoxSpan& parent, std::uint32_t type) {
  for (const BoxSpan& box : boxesIn(bytes, parent.begin, parent.end)) {
    if (box.type == type) return box;
  }
  return std::nullopt;
}

// The reference's 'moov', where its initialize found it, read whole up to a
// bound.
std::vector<unsigned char> movieBoxOf(const ReferenceMovie& reference) {
  constexpr std::uint64_t LARGEST_MOVIE = 256ull << 20;
  reference.source.seek(0);
  const std::uint64_t fileSize = reference.source.bytesAvailable();
  const std::optional<TopLevelBox>& movie = reference.movieBox;
  if (!movie || movie->offset > fileSize || movie->size > fileSize - movie->offset || movie->size > LARGEST_MOVIE) {
    refuseReference();
  }
  return readReference(reference.source, movie->offset, movie->size);
}

// The body of the decoder configuration box `type` in the first sample
// entry of track `trackId`.
std::vector<unsigned char> decoderConfigurationOf(const ReferenceMovie& reference, std::uint32_t trackId,
                                                  std::uint32_t type) {
  const std::vector<unsigned char> movie = movieBoxOf(reference);
  const std::vector<BoxSpan> top = boxesIn(movie, 0, movie.size());
  if (top.empty()) refuseReference();
  for (const BoxSpan& trak : boxesIn(movie, top.front().begin, top.front().end)) {
    if (trak.type != fourCharacterCode("trak")) continue;
    const auto tkhd = childBox(movie, trak, fourCharacterCode("tkhd"));
    if (!tkhd || tkhd->end - tkhd->begin < 24) continue;
    const std::size_t idAt = tkhd->begin + (movie[tkhd->begin] == 1 ? 20 : 12);
    if (idAt + 4 > tkhd->end || bigEndian32(movie.data() + idAt) != trackId) continue;
    std::optional<BoxSpan> box = childBox(movie, trak, fourCharacterCode("mdia"));
    for (const std::uint32_t inner :
         {fourCharacterCode("minf"), fourCharacterCode("stbl"), fourCharacterCode("stsd")}) {
      if (box) box = childBox(movie, *box, inner);
    }
    // 'stsd': version, flags and count, then the first entry; a visual
    // entry's boxes follow its 78 bytes of fields.
    constexpr std::size_t VISUAL_FIELDS = 78;
    if (!box || box->end - box->begin < 16) break;
    const std::vector<BoxSpan> entries = boxesIn(movie, box->begin + 8, box->end);
    if (entries.empty() || entries.front().end - entries.front().begin < VISUAL_FIELDS) break;
    const BoxSpan fields{entries.front().type, entries.front().begin + VISUAL_FIELDS, entries.front().end};
    if (const auto record = childBox(movie, fields, type)) {
      return std::vector<unsigned char>(movie.begin() + static_cast<std::ptrdiff_t>(record->begin),
                                        movie.begin() + static_cast<std::ptrdiff_t>(record->end));
    }
    break;
  }
  refuseReference();
}

std::int64_t gcd64(std::int64_t a, std::int64_t b) { return std::gcd(a < 0 ? -a : a, b < 0 ? -b : b); }

// The decoder configuration, and the step of the picture order count from
// the reference's first access units, which must each parse as its stream's.
void learnNalFacts(TrackTemplate& track, const ReferenceMovie& reference) {
  constexpr std::size_t LEARNT_CHUNKS = 64;
  const NalCoding coding = track.rule == RecoveryRule::Avc ? NalCoding::Avc : NalCoding::Hevc;
  const std::vector<unsigned char> body = decoderConfigurationOf(
      reference, track.info.trackId, coding == NalCoding::Avc ? fourCharacterCode("avcC") : fourCharacterCode("hvcC"));
  const std::optional<DecoderRecord> record = readDecoderRecord(coding, body.data(), body.size());
  if (!record) refuseReference();
  track.nalLengthSize = record->lengthSize;
  track.parameterSets = record->sets;
  NalStreamState state(coding);
  state.sets = record->sets;
  std::size_t seen = 0;
  std::int64_t previous = 0;
  bool any = false;
  for (const ReferenceChunk& chunk : reference.chunks) {
    if (chunk.trackId != track.info.trackId) continue;
    if (++seen > LEARNT_CHUNKS) break;
    BlockWindow window(reference.source, chunk.offset + chunk.size,
                       static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size, 1u << 20)));
    std::uint64_t at = chunk.offset;
    for (std::uint32_t s = 0; s < chunk.samples; ++s) {
      const AccessUnit unit = scanAccessUnit(window, at, nalShapeOf(track), state);
      if (unit.verdict != AccessUnit::Verdict::Whole) refuseReference();
      const std::int64_t count = takeAccessUnit(state, unit);
      if (any && !unit.firstSlice.resetsOrder) track.pocStep = gcd64(track.pocStep, count - previous);
      previous = count;
      any = true;
      at += unit.size;
    }
  }
}

const Timeline* timelineOf(const std::vector<Timeline>& timelines, std::uint32_t trackId) {
  for (const Timeline& timeline : timelines) {
    if (timeline.trackId == trackId) return &timeline;
  }
  return nullptr;
}

// The smallest period with which the sequence repeats over its length; the
// length itself when it does not repeat.
template <typename T>
std::size_t periodOf(const std::vector<T>& sequence) {
  const std::size_t n = sequence.size();
  for (std::size_t p = 1; p <= n / 2; ++p) {
    bool repeats = true;
    for (std::size_t i = 0; i + p < n && repeats; ++i) repeats = sequence[i] == sequence[i + p];
    if (repeats) return p;
  }
  return n;
}

}  // namespace

const char* ruleName(RecoveryRule rule) {
  switch (rule) {
    case RecoveryRule::Pcm:
      return "pcm";
    case RecoveryRule::ProRes:
      return "prores";
    case RecoveryRule::Dnx:
      return "dnx";
    case RecoveryRule::Mjpeg:
      return "mjpeg";
    case RecoveryRule::Pattern:
      return "pattern";
    case RecoveryRule::Avc:
      return "h264";
    case RecoveryRule::Hevc:
      return "hevc";
    case RecoveryRule::Aac:
      return "aac";
  }
  return "pattern";
}

std::optional<std::size_t> RecoveryTemplate::indexOf(std::uint32_t trackId) const {
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    if (tracks[t].info.trackId == trackId) return t;
  }
  return std::nullopt;
}

NalStreamShape nalShapeOf(const TrackTemplate& track) {
  constexpr std::uint64_t LONGEST_UNIT = 64ull << 20;
  NalStreamShape shape;
  shape.coding = track.rule == RecoveryRule::Hevc ? NalCoding::Hevc : NalCoding::Avc;
  shape.lengthSize = track.nalLengthSize;
  shape.longestUnit = std::min(std::max<std::uint64_t>(track.largestSample * 4, 1u << 20), LONGEST_UNIT);
  return shape;
}

namespace {

// Learns a template in stages, each from what the ones before it found: the
// tracks and their rules, the sizes and shapes of their chunks, the facts
// of their samples, and the interleave of their chunks.
class TemplateLearner {
 public:
  explicit TemplateLearner(const ReferenceMovie& reference) : reference_(reference) {}

  RecoveryTemplate learn() {
    QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::ReferenceMismatch, !reference_.chunks.empty(), L"The reference holds no samples to learn from.");
    learnTracks();
    const bool framed = framedSamplesLead();
    learnChunkShapes();
    learnAacChunkBounds();
    learnSampleFacts();
    learnAloneChunkBytes();
    learnInterleave(framed);
    return std::move(learned_);
  }

 private:
  std::size_t trackOf(const ReferenceChunk& chunk) const { return *learned_.indexOf(chunk.trackId); }

  // Every track with chunks takes part; the others hold nothing to find.
  void learnTracks() {
    for (const auto& entry : reference_.tracks) {
      const bool hasChunks = std::any_of(reference_.chunks.begin(), reference_.chunks.end(),
                                         [&](const ReferenceChunk& c) { return c.trackId == entry.first; });
      const Timeline* timeline = timelineOf(reference_.timelines, entry.first);
      if (!hasChunks || timeline == nullptr) continue;
      const auto details = reference_.details.find(entry.first);
      TrackTemplate track;
      track.info = entry.second;
      track.rule = ruleOf(entry.second, details == reference_.details.end() ? nullptr : &details->second);
      track.timeScale = timeline->timeScale;
      const auto firstSpan = sampleSpan(*timeline, 0);  // both ends alike for a track without durations
      track.sampleDelta = static_cast<std::uint32_t>(firstSpan.second - firstSpan.first);
      if (track.rule == RecoveryRule::Aac) track.aac = aacLowComplexityFacts(*details->second.mpeg4Audio);
      learned_.tracks.push_back(track);
    }
  }

  // Whether framed samples lead the walk. The pattern places chunks by
  // their sizes: varying frames would break the pattern, so the two are not
  // mixed.
  bool framedSamplesLead() const {
    const bool framed = std::any_of(learned_.tracks.begin(), learned_.tracks.end(), [](const TrackTemplate& t) {
      return t.rule != RecoveryRule::Pattern && t.rule != RecoveryRule::Pcm;
    });
    const bool patterned = std::any_of(learned_.tracks.begin(), learned_.tracks.end(),
                                       [](const TrackTemplate& t) { return t.rule == RecoveryRule::Pattern; });
    QUILM_FAIL_UNLESS(Exceptions::NotImplemented, kSource, Cause::ReferenceMismatch, !(framed && patterned), L"The reference mixes tracks found by their frames with tracks placed only by the interleave.");
    return framed;
  }

  // Sizes and chunk shapes, over the track's chunks but its last, which a
  // writer's end may have cut short.
  void learnChunkShapes() {
    const std::size_t tracks = learned_.tracks.size();
    chunksOf_.assign(tracks, 0);
    sampleSizes_.assign(tracks, 0);
    sizesAgree_.assign(tracks, true);
    std::vector<std::size_t> seenOf(tracks, 0);
    for (const ReferenceChunk& chunk : reference_.chunks) ++chunksOf_[trackOf(chunk)];
    for (const ReferenceChunk& chunk : reference_.chunks) {
      const std::size_t t = trackOf(chunk);
      TrackTemplate& track = learned_.tracks[t];
      const bool last = ++seenOf[t] == chunksOf_[t] && chunksOf_[t] > 1;
      track.maxChunkBytes = std::max(track.maxChunkBytes, chunk.size);
      track.maxSamplesPerChunk = std::max(track.maxSamplesPerChunk, chunk.samples);
      const std::uint64_t perSample = chunk.bytesPerSample != 0 ? chunk.bytesPerSample
                                      : chunk.samples == 1      ? chunk.size
                                                                : 0;
      track.largestSample = std::max(track.largestSample, perSample != 0 ? perSample : chunk.size);
      if (perSample == 0 || (sampleSizes_[t] != 0 && sampleSizes_[t] != perSample)) sizesAgree_[t] = false;
      if (perSample != 0) sampleSizes_[t] = perSample;
      if (!last) track.granuleBytes = std::gcd(track.granuleBytes, chunk.size);
      if (seenOf[t] == 1) track.commonSize = chunk.bytesPerSample != 0;
    }
  }

  // AAC chunks that the writer closed with the track's next sample right
  // behind them bound a chunk of back-to-back samples. ffmpeg closes a chunk
  // before it would reach 1 MiB, which a short reference never shows: that
  // bound holds unless a closed chunk contradicts it, and then the largest
  // closed chunk is the bound.
  void learnAacChunkBounds() {
    constexpr std::uint64_t WRITER_CHUNK_BOUND = (1u << 20) - 1;
    std::vector<bool> boundHolds(learned_.tracks.size(), true);
    for (std::size_t c = 0; c + 1 < reference_.chunks.size(); ++c) {
      const ReferenceChunk& chunk = reference_.chunks[c];
      const ReferenceChunk& next = reference_.chunks[c + 1];
      const std::size_t t = trackOf(chunk);
      TrackTemplate& track = learned_.tracks[t];
      if (track.rule != RecoveryRule::Aac || next.trackId != chunk.trackId ||
          next.offset != chunk.offset + chunk.size) {
        continue;
      }
      track.aacChunkBytes = std::max(track.aacChunkBytes, chunk.size);
      // The next sample is not known here, but is no larger than the next chunk.
      if (chunk.size > WRITER_CHUNK_BOUND || chunk.size + next.size <= WRITER_CHUNK_BOUND) boundHolds[t] = false;
    }
    for (std::size_t t = 0; t < learned_.tracks.size(); ++t) {
      if (learned_.tracks[t].rule == RecoveryRule::Aac && boundHolds[t])
        learned_.tracks[t].aacChunkBytes = WRITER_CHUNK_BOUND;
    }
  }

  // Per track: its samples' common size, what its frames and NAL units
  // say, and where its edit list starts the media.
  void learnSampleFacts() {
    for (std::size_t t = 0; t < learned_.tracks.size(); ++t) {
      TrackTemplate& track = learned_.tracks[t];
      if (sizesAgree_[t]) track.constantSampleSize = sampleSizes_[t];
      if (track.rule == RecoveryRule::Pcm) {
        track.unitBytes = track.constantSampleSize;
        if (track.granuleBytes == 0) track.granuleBytes = track.maxChunkBytes;
        QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::ReferenceMismatch, track.unitBytes != 0 && track.granuleBytes % track.unitBytes == 0, L"The reference's PCM chunks do not hold whole frames.");
      }
      if ((track.rule == RecoveryRule::Dnx || track.rule == RecoveryRule::Pattern) && track.constantSampleSize == 0) {
        refuseReference();
      }
      const auto first = std::find_if(reference_.chunks.begin(), reference_.chunks.end(),
                                      [&](const ReferenceChunk& c) { return c.trackId == track.info.trackId; });
      learnFrameFacts(track, *first, reference_.source);
      if (track.rule == RecoveryRule::Avc || track.rule == RecoveryRule::Hevc) {
        learnNalFacts(track, reference_);
        const auto details = reference_.details.find(track.info.trackId);
        if (details != reference_.details.end() && details->second.editList) {
          for (const Edit& edit : details->second.editList->edits) {
            if (edit.mediaTime < 0) continue;
            track.firstShown = edit.mediaTime;
            break;
          }
        }
      }
    }
  }

  // Alone, a track's samples are one run of the file: a writer closes its
  // chunks by their size (1 MiB, commonly), which a short reference held in
  // one chunk does not show; a reference of several chunks shows its own.
  void learnAloneChunkBytes() {
    if (learned_.tracks.size() == 1 && learned_.tracks.front().rule != RecoveryRule::Pcm && chunksOf_.front() == 1) {
      constexpr std::uint64_t CHUNK_BYTES = 1u << 20;
      learned_.tracks.front().aloneChunkBytes = std::max(learned_.tracks.front().maxChunkBytes + 1, CHUNK_BYTES);
    }
  }

  void learnInterleave(bool framed) {
    const std::uint64_t firstOffset = reference_.chunks.front().offset;
    learned_.firstChunkDistance = firstOffset >= reference_.payloadOffset ? firstOffset - reference_.payloadOffset : 0;
    learned_.selfDelimiting = framed;
    if (learned_.selfDelimiting) {
      learnPcmRuns();
    } else {
      learnPattern();
    }
  }

  // The PCM runs between framed samples, and the order of the PCM tracks.
  void learnPcmRuns() {
    std::uint64_t run = 0;
    for (const ReferenceChunk& chunk : reference_.chunks) {
      const std::size_t t = trackOf(chunk);
      if (learned_.tracks[t].rule == RecoveryRule::Pcm) {
        run += chunk.size;
        if (std::find(learned_.pcmOrder.begin(), learned_.pcmOrder.end(), t) == learned_.pcmOrder.end()) {
          learned_.pcmOrder.push_back(t);
        }
      } else {
        learned_.pcmRunSizes.insert(run);
        run = 0;
      }
    }
  }

  // The interleave as a sequence, without the last chunk of each track,
  // which the writer's end may have shaped otherwise.
  void learnPattern() {
    for (const ReferenceChunk& chunk : reference_.chunks) {
      learned_.pattern.push_back({trackOf(chunk), chunk.samples, chunk.size});
    }
    // Everything from the first chunk that is some track's last is the end's.
    std::vector<std::size_t> seenOf(learned_.tracks.size(), 0);
    std::size_t keep = learned_.pattern.size();
    for (std::size_t i = 0; i < learned_.pattern.size(); ++i) {
      const std::size_t t = learned_.pattern[i].track;
      if (++seenOf[t] == chunksOf_[t] && chunksOf_[t] > 1) {
        keep = i;
        break;
      }
    }
    if (keep != 0) learned_.pattern.resize(keep);
    learned_.period = periodOf(learned_.pattern);
  }

  const ReferenceMovie& reference_;
  RecoveryTemplate learned_;
  // Per track, by its index in the template: its chunks, and its samples'
  // size and whether every chunk agreed on it.
  std::vector<std::size_t> chunksOf_;
  std::vector<std::uint64_t> sampleSizes_;
  std::vector<bool> sizesAgree_;
};

}  // namespace

RecoveryTemplate learnTemplate(const ReferenceMovie& reference) { return TemplateLearner(reference).learn(); }

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
