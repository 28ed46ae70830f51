// Recovery of recordings whose 'moov' was never written: builder-made
// recordings, stopped at many points, recovered under a reference of the
// same settings and other content, against the chunks of the whole
// recording cut at the stopped file's length.

#include <algorithm>
#include <iterator>
#include <string>

#include "NalWriter.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/Scanners/NalUnits.h"
#include "RecordingBuilder.h"
#include "TestSupport.h"

namespace quilm {
namespace testing {
namespace {

using builder::Box;
using builder::Bytes;
using builder::FrameCoding;
using builder::MediaHeader;
using builder::Recording;
using builder::RecordingSpec;
using Quilm::SDK::DataIO::MemoryDataSource;
using Cause = Reader::FailureCause;
using Stop = Reader::RecoveryStop;

// A source that counts the reads made through it.
class CountingSource : public Quilm::SDK::DataIO::RandomAccessDataSource {
 public:
  // Takes the bytes by value and moves them on, so a test can hand over the temporary that
  // `stopped()` returns.
  explicit CountingSource(std::vector<std::uint8_t> bytes) : inner_(std::move(bytes)) {}
  std::uint64_t absoluteOffset() const override { return inner_.absoluteOffset(); }
  bool endOfStream() const override { return inner_.endOfStream(); }
  // Counts calls, not bytes, and counts before forwarding, so a short read or one at the end of
  // the data adds one as well. Seeks and skips pass through uncounted.
  std::uint64_t read(void* destination, std::uint64_t count) override {
    ++reads;
    return inner_.read(destination, count);
  }
  void skip(std::uint64_t count) override { inner_.skip(count); }
  std::uint64_t bytesAvailable() const override { return inner_.bytesAvailable(); }
  void seek(std::uint64_t offset) override { inner_.seek(offset); }
  // Public so that a test can read the total directly. It is not reset anywhere, so it covers
  // whatever the Reader has read since construction, including reads made while chunks are being
  // listed.
  std::uint64_t reads = 0;

 private:
  MemoryDataSource inner_;
};

// The common form for both sides of a comparison: `chunksOf` fills it from the reader's chunks and
// `expectedOf` from the builder's. Equality takes in all four fields, so a chunk at the right
// place with a wrong sample count still fails.
struct Chunk {
  std::uint32_t trackId;
  std::uint64_t offset;
  std::uint64_t size;
  std::uint32_t samples;
  bool operator==(const Chunk& o) const {
    return trackId == o.trackId && offset == o.offset && size == o.size && samples == o.samples;
  }
};

// GoogleTest picks this up when it prints a failed comparison; without it a mismatch would show as
// raw object bytes. The last number printed is the sample count.
std::ostream& operator<<(std::ostream& out, const Chunk& c) {
  return out << "{track " << c.trackId << " at " << c.offset << ", " << c.size << " bytes, " << c.samples << "}";
}

// Drains the reader through `nextChunk` until that returns false, so the reader's position is used
// up afterwards: a test that needs the list twice keeps the returned vector. After `selectFrames`
// the list is that of the selection. Tests of refused references also call it, and expect an empty
// list.
std::vector<Chunk> chunksOf(Reader& reader) {
  std::vector<Chunk> chunks;
  Reader::Chunk chunk;
  while (reader.nextChunk(chunk)) chunks.push_back({chunk.trackId, chunk.offset, chunk.size, chunk.sampleCount});
  return chunks;
}

// Keeps the builder's order, which matters because the vectors are compared element by element:
// the reader has to deliver chunks in the order in which they were written, tracks interleaved.
std::vector<Chunk> expectedOf(const std::vector<builder::BuiltChunk>& built) {
  std::vector<Chunk> chunks;
  chunks.reserve(built.size());
  for (const auto& c : built) chunks.push_back({c.trackId, c.offset, c.size, c.samples});
  return chunks;
}

// A recording and a reference of the same settings: other content, and
// shorter or longer.
struct Pair {
  RecordingSpec recipe;
  Recording recording;
  Recording reference;
};

// The seed moves by 100 so that the reference shares settings but not content. An explicit audio
// length is scaled with the frames, multiplying before dividing to keep the integer result exact:
// 192000 audio frames for 40 frames become 192000 * 20 / 40 = 96000 for a reference of 20. A
// length of zero stays zero. A recipe that sets `audioFrames` needs a nonzero `frames`, the
// divisor here.
Pair pairOf(const RecordingSpec& recipe, std::uint32_t referenceFrames) {
  RecordingSpec other = recipe;
  other.seed = recipe.seed + 100;
  other.frames = referenceFrames;
  if (recipe.audioFrames != 0) other.audioFrames = recipe.audioFrames * referenceFrames / recipe.frames;
  return {recipe, builder::buildRecording(recipe), builder::buildRecording(other)};
}

// Holds a damaged file, its reference and a reader over the damaged file. The constructor does not
// start recovery: each test calls `initializeFromReference` itself, so that it can also check what
// that call throws.
struct Recovered {
  explicit Recovered(std::vector<std::uint8_t> damaged, const std::vector<std::uint8_t>& referenceBytes)
      : source(std::move(damaged)), reference(referenceBytes), reader(source, false) {}
  MemoryDataSource source;
  MemoryDataSource reference;
  // Declared after `source` because members are initialised in the order of declaration and the
  // reader is built over `source`. Destruction runs the other way, so the reader goes before the
  // data it was given.
  Reader reader;
};

// The base of most recipes here: 40 frames of the coding, with the builder's defaults for the
// rest. Tests rely on those defaults, among them a picture of 64x48, 25 frames a second and one 48
// kHz PCM track.
RecordingSpec specOf(FrameCoding coding) {
  RecordingSpec recipe;
  recipe.video = coding;
  recipe.frames = 40;
  return recipe;
}

// AAC alone, as a voice recorder writes it: about four seconds of stereo
// blocks back to back.
RecordingSpec aacAloneSpec() {
  RecordingSpec recipe;
  recipe.video = FrameCoding::None;
  recipe.aac = true;
  recipe.frames = 40;  // the reference's length is given in tenths of this
  // 192000 audio frames, four seconds at 48 kHz. `pairOf` scales this for the reference, so 20
  // tenths-of-40 frames give half of it, 96000.
  recipe.audioFrames = std::uint64_t{40} * 4800;
  return recipe;
}

// One row of the coding table. `need` goes to `builder::chunksCutAt`, which works out the chunks
// expected of a cut file; `rule` is compared with the rule that the recovery report names for its
// first track.
struct CodingCase {
  const char* name;
  RecordingSpec recipe;
  std::uint32_t referenceFrames;
  std::uint64_t need;  // the bytes its rule needs to verify a start
  const char* rule;    // of its first track
};

// Builds the table that two tests share: the one that cuts each recording at many lengths and the
// one that puts noise after whole chunks. Later recipes copy earlier ones as they are at that
// moment, so the order of the statements matters: a setting added to `hevc` below the line that
// copies it would not reach `hevcInBand`. A new row costs more than 30 recoveries in the first
// test and one per motif in the second.
std::vector<CodingCase> codingCases() {
  RecordingSpec fourChannels = specOf(FrameCoding::ProRes);
  fourChannels.audio.channels = 4;
  // 30000 / 1001 gives the 29.97 frames a second of the row's name, a rate that no whole number of
  // ticks per second states exactly.
  fourChannels.videoTimeScale = 30000;
  fourChannels.videoDelta = 1001;
  RecordingSpec littleEndian24 = specOf(FrameCoding::ProRes);
  littleEndian24.audio.coding = "in24";
  littleEndian24.audio.bits = 24;
  RecordingSpec twoTracks = specOf(FrameCoding::ProRes);
  twoTracks.audioTracks = 2;
  RecordingSpec dnxhd = specOf(FrameCoding::DnxHd);
  RecordingSpec dnxhr = specOf(FrameCoding::DnxHr);
  dnxhr.frameBytes = 5000;
  RecordingSpec jpeg = specOf(FrameCoding::Jpeg);
  RecordingSpec v210 = specOf(FrameCoding::Uncompressed);
  v210.frames = 60;
  RecordingSpec h264 = specOf(FrameCoding::H264);
  RecordingSpec h264Reordered = specOf(FrameCoding::H264);
  h264Reordered.bFrames = 2;
  // Copied after `bFrames` was set, so picture order count type 1 is exercised together with two B
  // pictures.
  RecordingSpec h264CountType1 = h264Reordered;
  h264CountType1.pocType = 1;
  // Starts from a plain recipe rather than the reordered one: under picture order count type 2 the
  // output order is the decoding order, so B pictures that need reordering cannot be coded with
  // it.
  RecordingSpec h264CountType2 = specOf(FrameCoding::H264);
  h264CountType2.pocType = 2;
  RecordingSpec h264InBand = h264Reordered;
  h264InBand.inBandParameterSets = true;
  RecordingSpec hevc = specOf(FrameCoding::Hevc);
  hevc.bFrames = 3;
  hevc.gop = 16;
  RecordingSpec hevcInBand = hevc;
  hevcInBand.inBandParameterSets = true;
  RecordingSpec h264Slices = h264Reordered;
  h264Slices.slices = 3;
  RecordingSpec hevcSlices = hevc;
  hevcSlices.slices = 2;
  RecordingSpec aacOnly = aacAloneSpec();
  RecordingSpec monoAac = aacOnly;
  monoAac.audio.channels = 1;
  RecordingSpec jpegAac = specOf(FrameCoding::Jpeg);
  jpegAac.aac = true;
  RecordingSpec h264Aac = h264Reordered;
  h264Aac.aac = true;
  RecordingSpec hevcAac = hevc;
  hevcAac.aac = true;
  RecordingSpec proresAac = specOf(FrameCoding::ProRes);
  proresAac.aac = true;
  proresAac.audio.channels = 1;
  RecordingSpec h264WideAac = h264Aac;  // 32 to 35 bands: wider than four lines, the section length escaped
  h264WideAac.aacBands = 32;
  // Starts from the builder's defaults instead of `specOf`, so the length comes from
  // `audioFrames`: 96000 frames, two seconds at 48 kHz. The chunk limit splits the sound into
  // several chunks, which gives the pattern something to repeat.
  RecordingSpec pcmOnly;
  pcmOnly.video = FrameCoding::None;
  pcmOnly.audioFrames = 96000;
  pcmOnly.chunkLimit = 16384;
  // The third column is the reference's length in frames, mostly shorter than the 40 of the
  // recording and in two rows longer, at 50, so that nothing can depend on equal lengths. The
  // fourth is 20 bytes for ProRes, 0x2C = 44 for DNxHD and DNxHR, 4 for MJPEG and 16 for H.264 and
  // HEVC. It is 0 where the first track is found by the pattern or is PCM or AAC alone.
  return {
      {"ProRes and PCM, 2 channels, 25 fps", specOf(FrameCoding::ProRes), 30, 20, "prores"},
      {"ProRes and PCM, 4 channels, 29.97 fps", fourChannels, 50, 20, "prores"},
      {"ProRes and 24-bit PCM", littleEndian24, 30, 20, "prores"},
      {"ProRes and two PCM tracks of one format", twoTracks, 30, 20, "prores"},
      {"DNxHD and PCM", dnxhd, 30, 0x2C, "dnx"},
      {"DNxHR and PCM", dnxhr, 30, 0x2C, "dnx"},
      {"MJPEG and PCM", jpeg, 30, 4, "mjpeg"},
      {"H.264 and PCM", h264, 30, 16, "h264"},
      {"H.264 with B pictures and PCM", h264Reordered, 30, 16, "h264"},
      {"H.264, picture order count type 1, and PCM", h264CountType1, 30, 16, "h264"},
      {"H.264, picture order count type 2, and PCM", h264CountType2, 30, 16, "h264"},
      {"H.264 with parameter sets in band ('avc3') and PCM", h264InBand, 30, 16, "h264"},
      {"HEVC with B pictures and PCM", hevc, 30, 16, "hevc"},
      {"HEVC with parameter sets in band ('hev1') and PCM", hevcInBand, 30, 16, "hevc"},
      {"H.264 of three slices a picture and PCM", h264Slices, 30, 16, "h264"},
      {"HEVC of two slices a picture and PCM", hevcSlices, 30, 16, "hevc"},
      {"v210 and PCM, by the pattern", v210, 40, 0, "pattern"},
      {"PCM alone, by the pattern", pcmOnly, 20, 0, "pcm"},
      {"AAC alone, stereo", aacOnly, 20, 0, "aac"},
      {"AAC alone, mono", monoAac, 30, 0, "aac"},
      {"MJPEG and AAC", jpegAac, 30, 4, "mjpeg"},
      {"ProRes and mono AAC", proresAac, 50, 20, "prores"},
      {"H.264 with B pictures and AAC", h264Aac, 30, 16, "h264"},
      {"HEVC with B pictures and AAC", hevcAac, 30, 16, "hevc"},
      {"H.264 and AAC of encoder-sized blocks (32 to 35 bands)", h264WideAac, 30, 16, "h264"},
  };
}

// Recovers each recording at 12 lengths, or 11 without video, under three forms of the 'mdat'
// header, with a fresh reader each time. The expected chunks come from the builder's own record of
// what it wrote, cut at the same length, not from a second reader.
TEST(Recovery, RecoversEveryCodingUpToTheLastCompleteSample) {
  for (const CodingCase& c : codingCases()) {
    SCOPED_TRACE(c.name);
    const Pair pair = pairOf(c.recipe, c.referenceFrames);
    const Recording& r = pair.recording;
    // The whole payload, except where a writer's end merged its last short
    // packet into the chunk before, which no pattern foretells.
    std::vector<std::uint64_t> lengths;
    if (c.recipe.video != FrameCoding::None) lengths.push_back(r.payloadEnd);
    // Cuts at twelfths of the payload fall wherever they fall: inside frames, headers or sound.
    // With a payload of 1200 bytes they would lie 100, 200 and so on up to 1100 bytes after its
    // start. Multiplying before dividing keeps the cuts evenly spread.
    for (std::uint64_t k = 1; k < 12; ++k)
      lengths.push_back(r.payloadOffset + (r.payloadEnd - r.payloadOffset) * k / 12);
    for (const std::uint64_t length : lengths) {
      // The fourth form, a 64-bit header whose size is zero, is left to
      // `TheShapeOfAStoppedRecording`.
      for (const MediaHeader header : {MediaHeader::SizeZero, MediaHeader::Stale, MediaHeader::Large}) {
        SCOPED_TRACE("cut at " + std::to_string(length) + ", header " + std::to_string(int(header)));
        Recovered recovered(r.stopped(length, header), pair.reference.complete);
        recovered.reader.initializeFromReference(recovered.reference);
        EXPECT_EQ(chunksOf(recovered.reader), expectedOf(builder::chunksCutAt(r, c.recipe, length, c.need)));
        const auto report = recovered.reader.recovery();
        ASSERT_TRUE(report);
        EXPECT_EQ(report->status, Reader::RecoveryStatus::Recovered);
        // The payload is expected at one offset for the three headers although the 64-bit one
        // takes 16 bytes instead of 8; that header therefore begins eight bytes earlier in the
        // file.
        EXPECT_EQ(report->payload.offset, r.payloadOffset);
        // The end has to be that of the data present. The stale and the 64-bit header state the
        // size of the whole recording, which reaches past a cut file, so a reader that trusted the
        // field would fail here.
        EXPECT_EQ(report->payload.end, length);
        EXPECT_EQ(report->payload.header, header == MediaHeader::Large ? 16u : 8u);
        // A box's size counts its own header, hence the 8. For a payload of 1000 bytes the stale
        // header states 1008 and the 64-bit one 1016, while the size-zero form reports 0. The
        // report gives the field as it stands in the file, even where the data has been cut
        // shorter.
        const std::uint64_t wholeSize = r.payloadEnd - r.payloadOffset + 8;
        EXPECT_EQ(report->payload.sizeField, header == MediaHeader::SizeZero ? 0
                                             : header == MediaHeader::Large  ? wholeSize + 8
                                                                             : wholeSize);
        // An assertion rather than an expectation, because `front()` on an empty list is
        // undefined.
        ASSERT_FALSE(report->tracks.empty());
        EXPECT_EQ(report->tracks.front().rule, c.rule);
        // Only the uncut length is known to end on a sample boundary. A cut at a twelfth may end
        // inside a sample, so the reason for the stop is checked elsewhere with cuts chosen for
        // it.
        if (length == r.payloadEnd) {
          EXPECT_EQ(report->stop, Stop::EndOfData);
        }
      }
    }
  }
}

// The rules at the end of the data and at bytes no rule explains.
TEST(Recovery, StopsWhereTheDataEndsOrNoRuleExplainsIt) {
  // The rows are built around one video frame, chunk 6, and the PCM chunk before it. The two
  // assertions on track IDs guard that choice: if the builder interleaved otherwise, the expected
  // counts of 6 and 7 chunks would no longer describe the rows.
  const Pair pair = pairOf(specOf(FrameCoding::ProRes), 30);
  const Recording& r = pair.recording;
  const builder::BuiltChunk& frame = r.chunks[6];  // a video frame after the first PCM
  ASSERT_EQ(frame.trackId, 1u);
  const builder::BuiltChunk& before = r.chunks[5];
  ASSERT_EQ(before.trackId, 2u);
  std::vector<std::uint8_t> garbage = r.stopped(r.payloadEnd);
  // Clears what follows the frame but leaves the file's length alone, so the stop must come from
  // what the bytes hold and not from running out of data.
  std::fill(garbage.begin() + static_cast<std::ptrdiff_t>(frame.offset + frame.size), garbage.end(), 0);
  // `chunksKept` counts chunks from the start of the recording, across tracks. `tail` is set for
  // the rows that end inside a sample; its track ID is 0 where too little is left to tell which
  // track the bytes belong to.
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t chunksKept;
    Stop stop;
    std::uint64_t stopOffset;
    std::optional<Reader::RecoveryTail> tail;
  };
  // Chunks 0 to 5 precede the frame, so a cut inside it keeps 6 and a stop right after it keeps 7.
  // One byte short, the frame's header can still be read and the tail is credited to track 1.
  // Seven bytes are fewer than the 20 that the ProRes rule needs, so that tail carries track 0.
  // Zeros after the frame are no truncation and leave no tail, although the file goes on.
  const Row rows[] = {
      {"a frame cut one byte short", r.stopped(frame.offset + frame.size - 1), 6, Stop::Truncated, frame.offset,
       Reader::RecoveryTail{1, frame.offset, frame.size - 1}},
      {"7 bytes after the last chunk", r.stopped(frame.offset + 7), 6, Stop::Truncated, frame.offset,
       Reader::RecoveryTail{0, frame.offset, 7}},
      {"zeros after a video chunk", garbage, 7, Stop::UnrecognisedData, frame.offset + frame.size, std::nullopt},
      {"every chunk whole", r.stopped(r.payloadEnd), r.chunks.size(), Stop::EndOfData, r.payloadEnd, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Recovered recovered(row.bytes, pair.reference.complete);
    recovered.reader.initializeFromReference(recovered.reference);
    const std::vector<Chunk> all = expectedOf(r.chunks);
    EXPECT_EQ(chunksOf(recovered.reader), std::vector<Chunk>(all.begin(), all.begin() + row.chunksKept));
    const auto report = recovered.reader.recovery();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->stop, row.stop);
    EXPECT_EQ(report->stopOffset, row.stopOffset);
    // Asserted, because the block below dereferences both tails once the row has one.
    ASSERT_EQ(report->tail.has_value(), row.tail.has_value());
    if (row.tail) {
      EXPECT_EQ(report->tail->trackId, row.tail->trackId);
      EXPECT_EQ(report->tail->offset, row.tail->offset);
      EXPECT_EQ(report->tail->bytes, row.tail->bytes);
    }
    // The per-track counts of the report are added up and must match the chunks delivered, so the
    // report cannot count a chunk that the map leaves out.
    std::uint64_t chunks = 0;
    for (const auto& track : report->tracks) chunks += track.chunks;
    EXPECT_EQ(chunks, row.chunksKept);
  }
}

// `gop` is the distance between sync pictures, as in the row "an IDR every 5 frames", which passes
// 5; `bFrames` is the number of B pictures between references. The length stays the 40 frames of
// `specOf`.
RecordingSpec nalSpecOf(FrameCoding coding, std::uint32_t bFrames, std::uint32_t gop) {
  RecordingSpec recipe = specOf(coding);
  recipe.bFrames = bFrames;
  recipe.gop = gop;
  return recipe;
}

// The sync samples (numbered from 1) and composition offsets of the
// recovered video track, read through its sample cursor.
struct SampleOrder {
  std::vector<std::uint64_t> sync;
  std::vector<std::int64_t> offsets;
};
// Reads track 1, the video. Without a cursor for it the result is empty, which the caller then
// notices, since it asserts as many offsets as there are frames.
SampleOrder recoveredOrderOf(Reader& reader) {
  SampleOrder order;
  auto cursor = reader.sampleCursor(1);
  if (!cursor) return order;
  Reader::Sample sample;
  while (cursor->next(sample)) {
    // The cursor numbers samples from 0 and the builder's sync list from 1, so the first sample,
    // number 0, is recorded as 1.
    if (sample.sync) order.sync.push_back(sample.number + 1);
    order.offsets.push_back(sample.compositionOffset);
  }
  return order;
}

// Sync samples come from IDR and IRAP pictures and composition offsets from
// the picture order counts of the data, whatever the reference's pattern of
// picture types: a reference with another group length and other B
// pictures gives the same.
TEST(Recovery, SyncSamplesAndCompositionOffsetsComeFromTheBitstream) {
  // The type 1 row uses one recipe for the data and the reference. That count type keeps its cycle
  // of expected differences in the sequence parameter set itself, so a reference with other B
  // pictures would state another cycle. The type 2 row can vary its group length, 6 against 10.
  RecordingSpec countType1 = nalSpecOf(FrameCoding::H264, 2, 12);
  countType1.pocType = 1;
  RecordingSpec countType2 = nalSpecOf(FrameCoding::H264, 0, 6);
  countType2.pocType = 2;
  RecordingSpec countType2Longer = countType2;
  countType2Longer.gop = 10;
  struct Row {
    const char* name;
    RecordingSpec recipe;
    RecordingSpec reference;
  };
  const Row rows[] = {
      {"H.264, an IDR every 5 frames", nalSpecOf(FrameCoding::H264, 0, 5), nalSpecOf(FrameCoding::H264, 0, 9)},
      {"H.264, two B pictures between references", nalSpecOf(FrameCoding::H264, 2, 12),
       nalSpecOf(FrameCoding::H264, 1, 7)},
      {"H.264, picture order count type 1", countType1, countType1},
      {"H.264, picture order count type 2", countType2, countType2Longer},
      {"HEVC, three B pictures between references", nalSpecOf(FrameCoding::Hevc, 3, 16),
       nalSpecOf(FrameCoding::Hevc, 1, 8)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingSpec other = row.reference;
    other.seed = row.recipe.seed + 100;
    other.frames = 30;
    const Recording r = builder::buildRecording(row.recipe);
    const Recording reference = builder::buildRecording(other);
    // A check of the rows, not of the reader: data and reference may differ in group length and B
    // pictures but have to agree on `firstShown`, so that their composition offsets are counted
    // from the same point.
    ASSERT_EQ(r.firstShown, reference.firstShown);
    // Six cuts, at sixths of the payload; the last, k = 12, is the whole of it.
    for (std::uint64_t k = 2; k <= 12; k += 2) {
      const std::uint64_t length = r.payloadOffset + (r.payloadEnd - r.payloadOffset) * k / 12;
      SCOPED_TRACE("cut at " + std::to_string(length));
      Recovered recovered(r.stopped(length), reference.complete);
      recovered.reader.initializeFromReference(recovered.reference);
      std::uint64_t frames = 0;
      // Counts the recovered video samples through the chunk list, a second route beside the
      // cursor. The two counts must agree below before the offsets are compared.
      for (const Chunk& chunk : chunksOf(recovered.reader)) frames += chunk.trackId == 1 ? chunk.samples : 0;
      // Without a single frame the comparisons below would hold for empty lists and prove nothing.
      ASSERT_GT(frames, 0u);
      const SampleOrder order = recoveredOrderOf(recovered.reader);
      ASSERT_EQ(order.offsets.size(), frames);
      std::vector<std::uint64_t> sync;
      // The builder lists the sync samples of the whole recording; those past the cut are dropped.
      // Numbers start at 1, so `s <= frames` is the right bound: with 7 frames recovered and sync
      // samples 1, 6 and 11, samples 1 and 6 remain.
      std::copy_if(r.syncSamples.begin(), r.syncSamples.end(), std::back_inserter(sync),
                   [&](std::uint64_t s) { return s <= frames; });
      EXPECT_EQ(order.sync, sync);
      EXPECT_EQ(order.offsets, std::vector<std::int64_t>(r.compositionOffsets.begin(),
                                                         r.compositionOffsets.begin() + std::ptrdiff_t(frames)));
      // The flag is expected to follow from the recovered samples alone: 2 sync samples among 7
      // frames make it true, while a cut that left nothing but sync samples would make it false.
      EXPECT_EQ(recovered.reader.trackDetails().at(1).hasNonSyncSamples, sync.size() != frames);
    }
  }
}

// Recovered H.264 and HEVC with B pictures select frames as the whole
// recording does: in presentation order through the composition offsets
// and the reference's edit, decoding from the sync sample before.
TEST(Recovery, ARecoveredStreamOfReorderedPicturesSelectsAsTheIntactOne) {
  for (const FrameCoding coding : {FrameCoding::H264, FrameCoding::Hevc}) {
    SCOPED_TRACE(coding == FrameCoding::H264 ? "H.264" : "HEVC");
    const Pair pair = pairOf(nalSpecOf(coding, 2, 12), 30);
    // Cut at the end of the payload, so no sample is lost and just the tables are missing.
    // Whatever the two readers answer differently therefore comes from the recovered map.
    Recovered recovered(pair.recording.stopped(pair.recording.payloadEnd), pair.reference.complete);
    recovered.reader.initializeFromReference(recovered.reference);
    ReaderFixture intact(pair.recording.complete);
    intact.reader.initialize();
    EXPECT_EQ(recovered.reader.duration(), intact.reader.duration());
    // Groups are 12 pictures long, so frames 13 and 26 are not at the start of one and decoding
    // has to begin at an earlier sync sample, with frames that are decoded but not kept. Frame 0
    // covers the case without a lead-in.
    for (const auto& [first, count] : {std::pair<std::uint64_t, std::int64_t>{0, 5}, {13, 7}, {26, -1}}) {
      SCOPED_TRACE("frames from " + std::to_string(first));
      // The same two readers serve the three selections in turn, so a new selection has to replace
      // the earlier one completely, including the position that `chunksOf` used up in the pass
      // before.
      const Reader::FrameSelection mine = recovered.reader.selectFrames(first, count);
      const Reader::FrameSelection theirs = intact.reader.selectFrames(first, count);
      ASSERT_EQ(mine.result, theirs.result);
      EXPECT_EQ(mine.frameCount, theirs.frameCount);
      ASSERT_EQ(mine.tracks.size(), theirs.tracks.size());
      for (std::size_t t = 0; t < mine.tracks.size(); ++t) {
        EXPECT_EQ(mine.tracks[t].trackId, theirs.tracks[t].trackId);
        EXPECT_EQ(mine.tracks[t].skipSamples, theirs.tracks[t].skipSamples);
        EXPECT_EQ(mine.tracks[t].sampleCount, theirs.tracks[t].sampleCount);
        EXPECT_EQ(mine.tracks[t].firstSyncSample, theirs.tracks[t].firstSyncSample);
        EXPECT_EQ(mine.tracks[t].leadIn, theirs.tracks[t].leadIn);
        // `keep` is compared along with the counts because, with reordered pictures, the samples
        // to show need not be one unbroken run in decoding order.
        EXPECT_EQ(mine.tracks[t].keep, theirs.tracks[t].keep);
      }
      // Called after `selectFrames` on both sides, so this compares the chunks of the selection
      // and not those of the whole recording.
      EXPECT_EQ(chunksOf(recovered.reader), chunksOf(intact.reader));
    }
  }
}

// The end of the data and bytes no rule explains, after an access unit.
TEST(Recovery, AnAccessUnitStopsTheWalkAsAFrameDoes) {
  for (const FrameCoding coding : {FrameCoding::H264, FrameCoding::Hevc}) {
    SCOPED_TRACE(coding == FrameCoding::H264 ? "H.264" : "HEVC");
    const Pair pair = pairOf(nalSpecOf(coding, 2, 12), 30);
    const Recording& r = pair.recording;
    const builder::BuiltChunk& frame = r.chunks[6];
    ASSERT_EQ(frame.trackId, 1u);
    ASSERT_EQ(r.chunks[5].trackId, 2u);
    // The first byte after the access unit. Both damaged copies start to differ from the recording
    // here, so the seven chunks up to this point stay whole in each.
    const auto after = static_cast<std::ptrdiff_t>(frame.offset + frame.size);
    std::vector<std::uint8_t> zeros = r.stopped(r.payloadEnd);
    std::fill(zeros.begin() + after, zeros.end(), 0);
    std::vector<std::uint8_t> garbage = r.stopped(r.payloadEnd);
    // A fixed start value gives the same garbage on each run, so a failure can be repeated. The
    // unsigned arithmetic wraps at 32 bits by definition, and the top byte is taken because the
    // low bits of such a generator repeat after few steps.
    std::uint32_t x = 12345;
    for (auto at = garbage.begin() + after; at != garbage.end(); ++at) {
      x = x * 1664525u + 1013904223u;
      *at = static_cast<std::uint8_t>(x >> 24);
    }
    struct Row {
      const char* name;
      std::vector<std::uint8_t> bytes;
      std::size_t chunksKept;
      Stop stop;
      std::uint64_t stopOffset;
      std::optional<Reader::RecoveryTail> tail;
    };
    // The counts follow the ProRes rows: 6 chunks before the unit, 7 with it. Random bytes and
    // zeros must end the same way, with the stop at the unit's end and no tail, because the unit
    // before them is whole and what follows is no beginning of a sample.
    const Row rows[] = {
        {"an access unit cut one byte short", r.stopped(frame.offset + frame.size - 1), 6, Stop::Truncated,
         frame.offset, Reader::RecoveryTail{1, frame.offset, frame.size - 1}},
        {"garbage after an access unit", garbage, 7, Stop::UnrecognisedData, frame.offset + frame.size, std::nullopt},
        {"zeros after an access unit", zeros, 7, Stop::UnrecognisedData, frame.offset + frame.size, std::nullopt},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      Recovered recovered(row.bytes, pair.reference.complete);
      recovered.reader.initializeFromReference(recovered.reference);
      const std::vector<Chunk> all = expectedOf(r.chunks);
      EXPECT_EQ(chunksOf(recovered.reader), std::vector<Chunk>(all.begin(), all.begin() + row.chunksKept));
      const auto report = recovered.reader.recovery();
      ASSERT_TRUE(report);
      EXPECT_EQ(report->stop, row.stop);
      EXPECT_EQ(report->stopOffset, row.stopOffset);
      ASSERT_EQ(report->tail.has_value(), row.tail.has_value());
      if (row.tail) {
        EXPECT_EQ(report->tail->trackId, row.tail->trackId);
        EXPECT_EQ(report->tail->offset, row.tail->offset);
        EXPECT_EQ(report->tail->bytes, row.tail->bytes);
      }
    }
  }
}

// Quiet PCM whose bytes read as a NAL unit's length and header, a unit
// that would end just where the next access unit starts: a check of its
// length and type alone would end the PCM there; its slice header does not
// parse, and the PCM keeps all its bytes.
TEST(Recovery, PcmThatLooksLikeNalUnitsStaysPcm) {
  struct Row {
    const char* name;
    FrameCoding coding;
    std::vector<std::uint8_t> header;  // the unit header the PCM bytes show
  };
  // The headers are well formed on their own, which is what makes them hard to tell from real
  // units. In H.264 the low five bits are the type: 0x65 gives 5, 0x41 gives 1 and 0x06 gives 6.
  // In HEVC the type sits above the lowest bit of the first byte, so 0x26 gives 19 and 0x02 gives
  // 1; the second byte, 0x01, stands for TemporalId 0.
  const Row rows[] = {
      {"an H.264 IDR slice", FrameCoding::H264, {0x65}},  {"an H.264 slice", FrameCoding::H264, {0x41}},
      {"an H.264 SEI", FrameCoding::H264, {0x06}},        {"an HEVC IDR slice", FrameCoding::Hevc, {0x26, 0x01}},
      {"an HEVC slice", FrameCoding::Hevc, {0x02, 0x01}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Pair pair = pairOf(nalSpecOf(row.coding, 2, 12), 30);
    const Recording& r = pair.recording;
    // A PCM chunk of two packets before an access unit: its second packet
    // becomes one quiet unit up to the access unit.
    const auto pcm = std::find_if(r.chunks.begin() + 1, r.chunks.end() - 1, [&](const builder::BuiltChunk& c) {
      // Looks at the chunk after `c` through its address, which works because the vector is
      // contiguous and the search stops before the last chunk, so there is a next one.
      return c.trackId == 2 && c.samples == 2048 && (&c + 1)->trackId == 1;
    });
    // `end() - 1` is the end of the range searched, and so the value that means nothing was found.
    ASSERT_NE(pcm, r.chunks.end() - 1);
    std::vector<std::uint8_t> bytes = r.stopped(r.payloadEnd);
    // A packet here is 1024 samples of 4 bytes, 4096 bytes, so this is where the second of the
    // chunk's two packets starts.
    const std::uint64_t at = pcm->offset + 4096;
    // A unit's length field does not count its own four bytes. For a chunk of 8192 bytes the
    // length is 8192 - 4096 - 4 = 4092, which makes the false unit end exactly where the true
    // access unit begins.
    const std::uint64_t unit = pcm->offset + pcm->size - at - 4;
    // The zeros go in first: the length and the header are then written over the start of the
    // packet, and a later fill would wipe them out.
    std::fill(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(pcm->offset + pcm->size), 0);
    // Most significant byte first, as the length field is stored: 4092 becomes 0, 0, 0x0F, 0xFC.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(unit >> (24 - 8 * i));
    std::copy(row.header.begin(), row.header.end(), bytes.begin() + std::ptrdiff_t(at + 4));
    Recovered recovered(bytes, pair.reference.complete);
    recovered.reader.initializeFromReference(recovered.reference);
    // The expected list is the untouched one. The change lies inside a PCM chunk and moves
    // nothing, so a walk that took the false unit for a frame would show up as a shorter PCM chunk
    // or an extra video chunk.
    EXPECT_EQ(chunksOf(recovered.reader), expectedOf(r.chunks));
    EXPECT_EQ(recovered.reader.recovery()->stop, Stop::EndOfData);
  }
}

// A reference whose parameter sets state another stream than those in the
// data's access units, or that count pictures otherwise, is refused.
TEST(Recovery, AReferenceOfAnotherStreamIsRefused) {
  // With the parameter sets in band, the data carries its own statement of width and profile,
  // which recovery can hold against the reference's.
  const auto inBand = [](FrameCoding coding, std::uint16_t width, std::uint32_t profile) {
    RecordingSpec recipe = nalSpecOf(coding, 2, 12);
    recipe.inBandParameterSets = true;
    recipe.width = width;
    recipe.profile = profile;
    return recipe;
  };
  // The recordings of this row carry no parameter sets in band, so the disagreement has to be
  // noticed from the slices, read under the reference's way of counting pictures.
  RecordingSpec countType2 = nalSpecOf(FrameCoding::H264, 0, 12);
  countType2.pocType = 2;
  struct Row {
    const char* name;
    RecordingSpec recipe;
    RecordingSpec reference;
  };
  const Row rows[] = {
      {"H.264 of another width", inBand(FrameCoding::H264, 64, 0), inBand(FrameCoding::H264, 96, 0)},
      {"H.264 of another profile", inBand(FrameCoding::H264, 64, 0), inBand(FrameCoding::H264, 64, 100)},
      {"H.264 that counts pictures otherwise", nalSpecOf(FrameCoding::H264, 0, 12), countType2},
      {"HEVC of another width", inBand(FrameCoding::Hevc, 64, 0), inBand(FrameCoding::Hevc, 96, 0)},
      {"HEVC of another profile", inBand(FrameCoding::Hevc, 64, 0), inBand(FrameCoding::Hevc, 64, 2)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Recording r = builder::buildRecording(row.recipe);
    RecordingSpec other = row.reference;
    // The content differs as well as the setting named by the row, as it would for a reference
    // recorded separately.
    other.seed += 100;
    const Recording reference = builder::buildRecording(other);
    Recovered recovered(r.stopped(r.payloadEnd / 2), reference.complete);
    expectFailure<Quilm::SDK::Exceptions::InvalidFormat>(
        [&] { recovered.reader.initializeFromReference(recovered.reference); },
        {"The reference does not describe this data.", 8});
    // A refusal must leave nothing behind: no report, and no chunks from a walk that had begun
    // before the mismatch was found.
    EXPECT_FALSE(recovered.reader.recovery());
    EXPECT_TRUE(chunksOf(recovered.reader).empty());
  }
}

// The same rules for AAC alone, whose blocks carry no length: the end of a
// block is where its walk ends, and bytes after it are explained or not by
// the walk of the next one.
TEST(Recovery, AacBlocksStopWhereTheDataEndsOrNoBlockIsThere) {
  const Pair pair = pairOf(aacAloneSpec(), 20);
  const Recording& r = pair.recording;
  // The blocks lie back to back in a single chunk, so a break shortens that one chunk instead of
  // dropping later ones. That is why the rows state a whole `Chunk` and not a count.
  ASSERT_EQ(r.chunks.size(), 1u);
  const std::vector<std::uint32_t>& sizes = r.sampleSizes.front();
  ASSERT_GT(sizes.size(), 100u);
  const std::uint32_t k = 57;  // the sample that each row breaks
  std::uint64_t start = r.payloadOffset;
  // AAC blocks have no fixed size, so the place of sample 57, counted from 0, is found by adding
  // up the sizes of the 57 samples before it.
  for (std::uint32_t s = 0; s < k; ++s) start += sizes[s];
  const std::uint64_t end = start + sizes[k];
  // Both run from the start of the payload on track 2. The first ends before the broken sample and
  // has 57 samples; the second includes it and has 58.
  const Chunk kept{2, r.payloadOffset, start - r.payloadOffset, k};
  const Chunk keptWithIt{2, r.payloadOffset, end - r.payloadOffset, k + 1};
  std::vector<std::uint8_t> zeros = r.stopped(r.payloadEnd);
  std::fill(zeros.begin() + static_cast<std::ptrdiff_t>(end), zeros.end(), 0);
  std::vector<std::uint8_t> garbage = r.stopped(r.payloadEnd);
  // Each byte depends on its position alone, so the garbage is the same on every run.
  for (std::size_t i = static_cast<std::size_t>(end); i < garbage.size(); ++i) {
    garbage[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  }
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    Chunk chunk;
    Stop stop;
    std::uint64_t stopOffset;
    std::optional<Reader::RecoveryTail> tail;
  };
  // Both cuts put the stop at the start of the unfinished block, with the rest of the file as the
  // tail. Even one byte is credited to track 2, unlike the few bytes before a video frame, which
  // get track 0. When the block is whole and something else follows, the stop moves to the block's
  // end and there is no tail.
  const Row rows[] = {
      {"a block cut one byte short", r.stopped(end - 1), kept, Stop::Truncated, start,
       Reader::RecoveryTail{2, start, sizes[k] - 1u}},
      {"a block cut after its first byte", r.stopped(start + 1), kept, Stop::Truncated, start,
       Reader::RecoveryTail{2, start, 1}},
      {"garbage after a block", garbage, keptWithIt, Stop::UnrecognisedData, end, std::nullopt},
      {"zeros after a block", zeros, keptWithIt, Stop::UnrecognisedData, end, std::nullopt},
      {"every block whole", r.stopped(r.payloadEnd), expectedOf(r.chunks).front(), Stop::EndOfData, r.payloadEnd,
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Recovered recovered(row.bytes, pair.reference.complete);
    recovered.reader.initializeFromReference(recovered.reference);
    EXPECT_EQ(chunksOf(recovered.reader), std::vector<Chunk>{row.chunk});
    const auto report = recovered.reader.recovery();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->stop, row.stop);
    EXPECT_EQ(report->stopOffset, row.stopOffset);
    ASSERT_EQ(report->tail.has_value(), row.tail.has_value());
    if (row.tail) {
      EXPECT_EQ(report->tail->trackId, row.tail->trackId);
      EXPECT_EQ(report->tail->offset, row.tail->offset);
      EXPECT_EQ(report->tail->bytes, row.tail->bytes);
    }
    ASSERT_EQ(report->tracks.size(), 1u);
    EXPECT_EQ(report->tracks.front().rule, "aac");
    // The report's sample count must match the chunk's, since a chunk of the right size could
    // still have been divided into the wrong number of blocks.
    EXPECT_EQ(report->tracks.front().samples, row.chunk.samples);
  }
}

// Samples found by the AAC walk are located inside their chunks as a
// table's are: each one's bytes.
TEST(Recovery, RecoveredAacSamplesAreLocatedInsideTheirChunks) {
  const Pair pair = pairOf(aacAloneSpec(), 20);
  const Recording& r = pair.recording;
  Recovered recovered(r.stopped(r.payloadEnd), pair.reference.complete);
  recovered.reader.initializeFromReference(recovered.reference);
  Reader::Chunk chunk;
  ASSERT_TRUE(recovered.reader.nextChunk(chunk));
  const std::vector<std::uint32_t>& sizes = r.sampleSizes.front();
  ASSERT_EQ(chunk.sampleCount, sizes.size());
  // Running sum of the sizes so far. `from` is relative to the start of the chunk, so the first
  // sample is expected at 0 and each later one where the one before it ended.
  std::uint64_t before = 0;
  for (std::uint32_t s = 0; s < chunk.sampleCount; ++s) {
    const auto bytes = recovered.reader.sampleBytes(chunk, s, 1);
    ASSERT_TRUE(bytes) << "sample " << s;
    EXPECT_EQ(bytes->from, before);
    EXPECT_EQ(bytes->length, sizes[s]);
    before += sizes[s];
  }
  // An index one past the last sample must give no result, not an empty range.
  EXPECT_FALSE(recovered.reader.sampleBytes(chunk, chunk.sampleCount, 1));
}

// The recovered map answers as the whole recording's does, for what it holds.
TEST(Recovery, TheRecoveredMapAnswersAsAnIntactFilesDoes) {
  const Pair pair = pairOf(specOf(FrameCoding::ProRes), 30);
  const Recording& r = pair.recording;
  // Cut exactly after chunk 31, so 32 chunks are whole and no sample is left in part. The map is
  // expected to hold these and nothing else.
  const builder::BuiltChunk& cut = r.chunks[31];
  Recovered recovered(r.stopped(cut.offset + cut.size), pair.reference.complete);
  const Reader::TrackMap tracks = recovered.reader.initializeFromReference(recovered.reference);
  ReaderFixture intact(r.complete);
  const Reader::TrackMap intactTracks = intact.reader.initialize();
  ASSERT_EQ(tracks.size(), intactTracks.size());
  // Walks the intact file's tracks and looks each up with `at`, which throws for a missing ID;
  // with the equal sizes asserted above, the two maps must have the same IDs.
  for (const auto& entry : intactTracks) {
    EXPECT_EQ(tracks.at(entry.first).codingName, entry.second.codingName);
    EXPECT_EQ(tracks.at(entry.first).channelCount, entry.second.channelCount);
  }
  // The duration is expected in frames of what was recovered, not the 40 that were recorded, so
  // the video samples of the kept chunks are added up here.
  std::uint64_t frames = 0;
  for (std::size_t i = 0; i <= 31; ++i) frames += r.chunks[i].trackId == 1 ? r.chunks[i].samples : 0;
  EXPECT_EQ(recovered.reader.duration(), frames);
  EXPECT_EQ(recovered.reader.editRate().num, intact.reader.editRate().num);
  EXPECT_EQ(recovered.reader.editRate().den, intact.reader.editRate().den);
  // Frames 3 to 7 are meant to lie within the part that was kept. There the shortened map and the
  // whole one have to give the same selection, skips included.
  const Reader::FrameSelection mine = recovered.reader.selectFrames(3, 5);
  const Reader::FrameSelection theirs = intact.reader.selectFrames(3, 5);
  ASSERT_EQ(mine.result, Reader::SelectionResult::Selected);
  ASSERT_EQ(mine.tracks.size(), theirs.tracks.size());
  for (std::size_t t = 0; t < mine.tracks.size(); ++t) {
    EXPECT_EQ(mine.tracks[t].trackId, theirs.tracks[t].trackId);
    EXPECT_EQ(mine.tracks[t].skipSamples, theirs.tracks[t].skipSamples);
    EXPECT_EQ(mine.tracks[t].sampleCount, theirs.tracks[t].sampleCount);
  }
  EXPECT_EQ(chunksOf(recovered.reader), chunksOf(intact.reader));
  const auto details = recovered.reader.trackDetails();
  ASSERT_TRUE(details.at(1).picture);
  EXPECT_EQ(details.at(1).picture->width, 64);
  EXPECT_EQ(details.at(1).mediaDuration, frames);
  // ProRes codes each picture by itself, so there are no samples that depend on others.
  EXPECT_EQ(details.at(1).hasNonSyncSamples, false);
  ASSERT_TRUE(recovered.reader.fileType());
  // The brand is a four-character code, hence the two spaces that pad "qt" to length.
  EXPECT_EQ(recovered.reader.fileType()->majorBrand, builder::fourcc("qt  "));
}

TEST(Recovery, AHealthyFileNeedsNoneAndKeepsItsOwnMap) {
  const Pair pair = pairOf(specOf(FrameCoding::ProRes), 30);
  // The complete file has its own 'moov'. The reference is 10 frames shorter, so chunks taken from
  // it by mistake would not match the expected list.
  Recovered recovered(pair.recording.complete, pair.reference.complete);
  recovered.reader.initializeFromReference(recovered.reference);
  ASSERT_TRUE(recovered.reader.recovery());
  EXPECT_EQ(recovered.reader.recovery()->status, Reader::RecoveryStatus::NotNeeded);
  EXPECT_EQ(chunksOf(recovered.reader), expectedOf(pair.recording.chunks));
  EXPECT_FALSE(recovered.reader.stoppedRecording());
}

TEST(Recovery, RefusesWhatItCannotRecover) {
  const Pair pair = pairOf(specOf(FrameCoding::ProRes), 30);
  RecordingSpec wider = specOf(FrameCoding::ProRes);
  wider.width = 96;
  const Recording widerReference = builder::buildRecording(wider);
  const Pair dnx = pairOf(specOf(FrameCoding::DnxHd), 30);
  RecordingSpec fourChannels = specOf(FrameCoding::ProRes);
  fourChannels.audio.channels = 4;
  const Recording fourChannelRecording = builder::buildRecording(fourChannels);
  // Half of the file, well past the first frames, so the mismatch rows that use it have complete
  // samples to be judged by.
  const auto stopped = pair.recording.stopped(pair.recording.payloadEnd / 2);
  const Recording stereoAac = builder::buildRecording(aacAloneSpec());
  RecordingSpec mono = aacAloneSpec();
  mono.audio.channels = 1;
  mono.seed = 5;
  const Recording monoAac = builder::buildRecording(mono);
  // A reference whose first AAC sample does not walk as a block of its configuration.
  std::vector<std::uint8_t> brokenAac = builder::buildRecording(aacAloneSpec()).complete;
  // A block opens with a three-bit element type. 0x40 is 0100 0000 in binary, so the type reads
  // 010 = 2, where a stereo block would open with its channel pair. The offset comes from
  // `stereoAac`, which is built from the same recipe and so has the same layout.
  brokenAac[static_cast<std::size_t>(stereoAac.payloadOffset)] = 0x40;  // a coupling channel element
  const Recording v210 = builder::buildRecording(specOf(FrameCoding::Uncompressed));
  // v210 has unused bits that give foreign data away. 2vuy fills its bytes completely and has
  // none, so its row expects a different message, one based on how the placed frames begin.
  RecordingSpec packedYuv = specOf(FrameCoding::Uncompressed);
  packedYuv.uncompressedCoding = "2vuy";
  const Recording yuv = builder::buildRecording(packedYuv);
  struct Row {
    const char* name;
    std::vector<std::uint8_t> damaged;
    std::vector<std::uint8_t> reference;
    Expected expected;
    Cause cause;
  };
  // The first pair of rows fails for lack of data, and the next ones because data and reference
  // disagree. The last row has both conditions, stereo headers under a mono reference, yet expects
  // `NoCompleteSample`: without a payload there is nothing that could contradict the reference.
  const Row rows[] = {
      {"headers only",
       pair.recording.stopped(pair.recording.payloadOffset),
       pair.reference.complete,
       {"The data holds no complete sample.", 8},
       Cause::NoCompleteSample},
      {"the first frame cut",
       pair.recording.stopped(pair.recording.payloadOffset + 100),
       pair.reference.complete,
       {"The data holds no complete sample.", 8},
       Cause::NoCompleteSample},
      {"a reference of another picture size",
       stopped,
       widerReference.complete,
       {"The reference does not describe this data.", 8},
       Cause::ReferenceMismatch},
      {"a reference of another coding",
       stopped,
       dnx.reference.complete,
       {"The reference does not describe this data.", 8},
       Cause::ReferenceMismatch},
      {"AAC under a reference of another channel configuration",
       stereoAac.stopped(stereoAac.payloadEnd),
       monoAac.complete,
       {"The reference does not describe this data.", 8},
       Cause::ReferenceMismatch},
      {"a reference whose AAC is not AAC",
       stereoAac.stopped(stereoAac.payloadEnd),
       brokenAac,
       {"The reference's samples cannot serve as a template: their headers are not those of their coding.", 8},
       Cause::ReferenceMismatch},
      {"ProRes under a reference of v210, whose words leave their top bits clear",
       stopped,
       v210.complete,
       {"The reference does not describe this data.", 8},
       Cause::ReferenceMismatch},
      {"ProRes under a reference of 2vuy, whose pattern places the ProRes frames",
       stopped,
       yuv.complete,
       {"The reference does not describe this data: its uncompressed frames start as frames of a compressed coding.",
        8},
       Cause::ReferenceMismatch},
      {"headers only, AAC",
       stereoAac.stopped(stereoAac.payloadOffset),
       monoAac.complete,
       {"The data holds no complete sample.", 8},
       Cause::NoCompleteSample},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Recovered recovered(row.damaged, row.reference);
    expectFailure<Quilm::SDK::Exceptions::InvalidFormat>(
        [&] { recovered.reader.initializeFromReference(recovered.reference); }, row.expected);
    // `expectFailure` checks class, text and number but keeps the exception to itself, so the call
    // is made a second time to get one for `failureCauseOf`. This needs a failed reader to accept
    // another attempt and to fail in the same way.
    try {
      recovered.reader.initializeFromReference(recovered.reference);
    } catch (const BaseException& e) {
      EXPECT_EQ(Reader::failureCauseOf(e), row.cause);
    }
    EXPECT_FALSE(recovered.reader.recovery());
    EXPECT_TRUE(chunksOf(recovered.reader).empty());
  }
}

// A reference of another pace: each track's samples verify, but under its
// frame or sample rate, or its tracks, one track's media time runs ahead
// of another's by more than the reference ever shows.
TEST(Recovery, AReferenceWhosePaceTheDataDoesNotKeepIsRefused) {
  // 100 frames are four seconds at 25 a second. A wrong pace shows as a gap that grows with
  // length, so the recording has to be long enough for the gap to exceed what the reference itself
  // shows between its tracks.
  const auto longer = [](RecordingSpec recipe) {
    recipe.frames = 100;
    return recipe;
  };
  const RecordingSpec prores = longer(specOf(FrameCoding::ProRes));
  RecordingSpec thirtyFrames = prores;
  thirtyFrames.videoTimeScale = 30;
  RecordingSpec cdRate = prores;
  cdRate.audio.rate = 44100;
  RecordingSpec twoPcmTracks = prores;
  twoPcmTracks.audioTracks = 2;
  RecordingSpec twoAacTracks = longer(nalSpecOf(FrameCoding::H264, 2, 12));
  twoAacTracks.aac = true;
  twoAacTracks.audioTracks = 2;
  RecordingSpec oneAacTrack = twoAacTracks;
  oneAacTrack.audioTracks = 1;
  const RecordingSpec h264Pcm = longer(nalSpecOf(FrameCoding::H264, 2, 12));
  RecordingSpec h264Aac = h264Pcm;
  h264Aac.aac = true;
  struct Row {
    const char* name;
    RecordingSpec recipe;
    RecordingSpec reference;
  };
  // In the first row, 100 frames count as 3.33 seconds at 30 a second beside four seconds of
  // sound, a gap of about 0.67 seconds. In the second, 192000 samples count as 4.35 seconds at
  // 44.1 kHz beside four seconds of video. The samples themselves are valid in both, so the timing
  // is the only thing that tells.
  const Row rows[] = {
      {"25 fps under a reference of 30", prores, thirtyFrames},
      {"48 kHz PCM under a reference of 44.1 kHz", prores, cdRate},
      {"one PCM track under a reference of two", prores, twoPcmTracks},
      {"two AAC tracks under a reference of one", twoAacTracks, oneAacTrack},
      {"PCM under a reference of AAC, whose track the walk stops before", h264Pcm, h264Aac},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Recording r = builder::buildRecording(row.recipe);
    RecordingSpec other = row.reference;
    other.seed += 100;
    other.frames = 60;
    if (other.audioFrames != 0) other.audioFrames = row.recipe.audioFrames * 60 / row.recipe.frames;
    const Recording reference = builder::buildRecording(other);
    // The payload is given whole, so neither a cut nor a missing sample can be the cause of the
    // refusal.
    Recovered recovered(r.stopped(r.payloadEnd), reference.complete);
    expectFailure<Quilm::SDK::Exceptions::InvalidFormat>(
        [&] { recovered.reader.initializeFromReference(recovered.reference); },
        {"The reference does not describe this data: its tracks do not keep the reference's pace.", 8});
    EXPECT_FALSE(recovered.reader.recovery());
    EXPECT_TRUE(chunksOf(recovered.reader).empty());
  }
}

// A reference of video alone lays its frames back to back. Data whose
// frames resume after bytes that are no frame holds a track the reference
// lacks, and is refused; zeros there are data the recorder lost, where the
// walk stops and keeps what came before.
TEST(Recovery, AReferenceWithoutATrackOfTheDataIsRefused) {
  RecordingSpec videoAlone = specOf(FrameCoding::ProRes);
  videoAlone.audioTracks = 0;
  videoAlone.chunkLimit = 1;  // a chunk per frame
  videoAlone.seed = 101;
  const Recording reference = builder::buildRecording(videoAlone);
  const Recording withSound = builder::buildRecording(specOf(FrameCoding::ProRes));
  // The PCM between the frames belongs to no track of this reference. Since whole frames follow
  // it, the data is taken to have another track and is refused, where a plain stop would have
  // quietly kept a first few frames.
  Recovered refused(withSound.stopped(withSound.payloadEnd), reference.complete);
  expectFailure<Quilm::SDK::Exceptions::InvalidFormat>(
      [&] { refused.reader.initializeFromReference(refused.reference); },
      {"The reference does not describe this data: its samples resume after bytes that none of its tracks explains.",
       8});
  EXPECT_FALSE(refused.reader.recovery());
  EXPECT_TRUE(chunksOf(refused.reader).empty());

  // Changed after `reference` was built, so the reference keeps seed 101 and the new recording
  // gets other content under the same layout.
  videoAlone.seed = 1;
  const Recording alone = builder::buildRecording(videoAlone);
  const builder::BuiltChunk& lost = alone.chunks.at(3);
  std::vector<std::uint8_t> holed = alone.stopped(alone.payloadEnd);
  // Zeroes exactly one frame, which is one chunk here. The frames after it are intact, as in the
  // refused case above; what differs is that the gap holds zeros.
  std::fill_n(holed.begin() + static_cast<std::ptrdiff_t>(lost.offset), lost.size, 0);
  Recovered recovered(holed, reference.complete);
  recovered.reader.initializeFromReference(recovered.reference);
  const auto report = recovered.reader.recovery();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->stop, Stop::UnrecognisedData);
  // The stop is at the start of the lost frame. The walk does not jump over the gap to the frames
  // that follow it.
  EXPECT_EQ(report->stopOffset, lost.offset);
}

// v210 leaves the top two bits of each 32-bit word clear: a frame the
// pattern places whose words set them is bytes no rule explains, where the
// walk stops.
TEST(Recovery, AV210FrameWhoseWordsSetTheirTopBitsStopsThePatternWalk) {
  RecordingSpec recipe = specOf(FrameCoding::Uncompressed);
  recipe.frames = 60;
  const Pair pair = pairOf(recipe, 40);
  const Recording& r = pair.recording;
  std::size_t frames = 0;
  // The loop below leaves this at the third chunk of track 1. `frames` goes up only for chunks of
  // that track, because the test of the track ID comes first and short-circuits; chunks of sound
  // just advance the index.
  std::size_t index = 0;
  while (index < r.chunks.size() && (r.chunks[index].trackId != 1 || ++frames < 3)) ++index;
  ASSERT_LT(index, r.chunks.size());
  const builder::BuiltChunk& broken = r.chunks[index];
  std::vector<std::uint8_t> bytes = r.stopped(r.payloadEnd);
  // The words are little-endian, so the high byte of the second one is byte 7 of the frame. 0x40
  // sets bit 30 of the word, one of the two that v210 leaves clear. A single such word must be
  // enough.
  bytes[static_cast<std::size_t>(broken.offset) + 7] |= 0x40;  // the second word's top bits
  Recovered recovered(bytes, pair.reference.complete);
  recovered.reader.initializeFromReference(recovered.reference);
  // `index` counts chunks of both tracks, so the sound between the earlier frames is expected to
  // be kept too.
  const std::vector<Chunk> all = expectedOf(r.chunks);
  EXPECT_EQ(chunksOf(recovered.reader),
            std::vector<Chunk>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(index)));
  const auto report = recovered.reader.recovery();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->stop, Stop::UnrecognisedData);
  EXPECT_EQ(report->stopOffset, broken.offset);
}

TEST(Recovery, AReferenceWithoutARuleIsRefusedByItsCoding) {
  // The damaged file is an ordinary ProRes recording that other tests recover; the refusal has to
  // come from the reference's 'mp4v' track. It is a `NotImplemented`, not the `InvalidFormat` of a
  // reference that does not match, because the reference itself can be read.
  builder::MovieSpec visual;
  visual.video.coding = "mp4v";
  visual.video.frameSizes = {4000, 600, 700, 4100};
  visual.audio = {builder::AudioTrackSpec()};
  const builder::BuiltMovie movie = builder::buildInterleavedMovie(visual);
  const Pair pair = pairOf(specOf(FrameCoding::ProRes), 30);
  Recovered recovered(pair.recording.stopped(pair.recording.payloadEnd), movie.bytes());
  expectFailure<Quilm::SDK::Exceptions::NotImplemented>(
      [&] { recovered.reader.initializeFromReference(recovered.reference); },
      {"A track of the reference has a coding whose samples recovery cannot find.", 37});
}

// Framed video beside a track placed only by the interleave (a second,
// uncompressed video track) is not recovered.
TEST(Recovery, AReferenceMixingFramedAndPatternTracksIsRefused) {
  const Pair pair = pairOf(specOf(FrameCoding::ProRes), 30);
  // The length is passed because the name includes its terminating zero: seven letters and the
  // zero make 8. Built from the literal alone, the string would end before it.
  const std::string name("Handler\0", 8);
  // Makes a video track of one sample of 100 bytes, in one chunk at the given file offset.
  const auto videoTrack = [&](std::uint32_t id, const char* coding, std::uint32_t offset) {
    return builder::track(id, "vide", name,
                          {builder::stsd({builder::videoEntry(coding, 64, 48)}), builder::stts({{1, 1}}),
                           builder::stsz(100, 1), builder::stsc({{1, 1}}), builder::stco({offset})},
                          25);
  };
  // The payload of 200 zero bytes starts at offset 28, after 'ftyp' and the 8-byte 'mdat' header.
  // The first track's sample takes bytes 28 to 127 and the second's 128 to 227, which are the
  // offsets passed below. The zeros are no ProRes frame, so the refusal has to be about the
  // mixture and come before the samples are judged.
  std::vector<std::uint8_t> reference = builder::file({builder::ftyp(), Box("mdat", Bytes().zeros(200))});
  const std::vector<std::uint8_t> movie =
      builder::file({Box("moov", {builder::mvhd(600, 0), videoTrack(1, "apcn", 28), videoTrack(2, "v210", 128)})});
  // 'moov' goes after the payload so that its size cannot shift the chunk offsets written inside
  // it.
  reference.insert(reference.end(), movie.begin(), movie.end());
  Recovered recovered(pair.recording.stopped(pair.recording.payloadEnd), reference);
  expectFailure<Quilm::SDK::Exceptions::NotImplemented>(
      [&] { recovered.reader.initializeFromReference(recovered.reference); },
      {"The reference mixes tracks found by their frames with tracks placed only by the interleave.", 37});
}

// An unreadable reference fails exactly as initialize fails on it.
TEST(Recovery, AnUnreadableReferenceFailsAsInitializeDoes) {
  const Pair pair = pairOf(specOf(FrameCoding::ProRes), 30);
  // One reference lacks its tables; the other ends after 10 bytes, inside its first box.
  const std::vector<std::vector<std::uint8_t>> references{
      pair.recording.stopped(pair.recording.payloadEnd),  // no 'moov'
      std::vector<std::uint8_t>(pair.reference.complete.begin(), pair.reference.complete.begin() + 10),
  };
  for (const auto& bytes : references) {
    // A plain `initialize` on the same bytes provides the expected failure, so the test states no
    // text of its own and holds when the messages change.
    ReaderFixture direct(bytes);
    std::string text;
    std::string type;
    int line = 0;
    try {
      direct.reader.initialize();
    } catch (const BaseException& e) {
      text = e.what();
      type = typeid(e).name();
      line = e.line();
    }
    // Shows that the direct attempt did throw. Otherwise there would be nothing to compare the
    // second failure with.
    ASSERT_FALSE(text.empty());
    Recovered recovered(pair.recording.stopped(pair.recording.payloadEnd), bytes);
    try {
      recovered.reader.initializeFromReference(recovered.reference);
      // Records a failure without throwing, so the handler below does not catch it and mistake it
      // for the expected exception.
      ADD_FAILURE() << "nothing was thrown";
    } catch (const BaseException& e) {
      // `text` and `type` are std::string, so these comparisons are of characters and not of
      // pointers.
      EXPECT_EQ(e.what(), text);
      EXPECT_EQ(typeid(e).name(), type);
      EXPECT_EQ(e.line(), line);
    }
  }
}

TEST(Recovery, TheShapeOfAStoppedRecording) {
  const Pair pair = pairOf(specOf(FrameCoding::ProRes), 30);
  const Recording& r = pair.recording;
  // A 64-bit header whose size is 0 is one the recorder reserved and never
  // filled in: its box, too, runs to the end of the data.
  for (const MediaHeader header :
       {MediaHeader::SizeZero, MediaHeader::Stale, MediaHeader::Large, MediaHeader::LargeZero}) {
    SCOPED_TRACE(int(header));
    // Ten bytes short of the end, so that the end reported can be told apart from the one that the
    // stale and 64-bit headers state. `stoppedRecording` is asked without any `initialize` before
    // it: the shape has to be found from the file alone.
    ReaderFixture f(r.stopped(r.payloadEnd - 10, header));
    const auto payload = f.reader.stoppedRecording();
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->offset, r.payloadOffset);
    EXPECT_EQ(payload->end, r.payloadEnd - 10);
    const bool large = header == MediaHeader::Large || header == MediaHeader::LargeZero;
    EXPECT_EQ(payload->header, large ? 16u : 8u);
    Recovered recovered(r.stopped(r.payloadEnd, header), pair.reference.complete);
    recovered.reader.initializeFromReference(recovered.reference);
    EXPECT_EQ(chunksOf(recovered.reader), expectedOf(r.chunks));
    ASSERT_TRUE(recovered.reader.recovery());
    // Both sides are truth values: the field must read zero for the two forms that were never
    // filled in and something else for the other two.
    EXPECT_EQ(recovered.reader.recovery()->payload.sizeField == 0,
              header == MediaHeader::SizeZero || header == MediaHeader::LargeZero);
  }
  ReaderFixture healthy(r.complete);
  EXPECT_FALSE(healthy.reader.stoppedRecording());
}

// The payload is read in large blocks, not a read per field: a few reads
// for the whole walk, and the same map.
TEST(Recovery, ReadsThePayloadInLargeBlocks) {
  RecordingSpec recipe = specOf(FrameCoding::ProRes);
  // Ten times the usual length, so that a read per frame would stand out clearly against the limit
  // below.
  recipe.frames = 400;
  const Pair pair = pairOf(recipe, 30);
  // Only the damaged file is counted; the reference is read through a plain source, so its tables
  // do not add to the number.
  CountingSource damaged(pair.recording.stopped(pair.recording.payloadEnd));
  MemoryDataSource reference(pair.reference.complete);
  Reader reader(damaged, false);
  reader.initializeFromReference(reference);
  EXPECT_EQ(chunksOf(reader), expectedOf(pair.recording.chunks));
  // The bound takes in the listing of the chunks as well as the walk. One read per frame would
  // already make 400, so the limit of 20 leaves room for block sizes to change but not for reading
  // field by field.
  EXPECT_LT(damaged.reads, 20u) << "payload of " << pair.recording.payloadEnd << " bytes";
}

// Two runs give the same map.
TEST(Recovery, TwoRunsGiveTheSameMap) {
  const Pair pair = pairOf(specOf(FrameCoding::Jpeg), 30);
  const auto stopped = pair.recording.stopped(pair.recording.payloadEnd * 2 / 3);
  // Separate readers over separate sources share no state, so equal maps mean that the result
  // depends on the bytes alone.
  Recovered first(stopped, pair.reference.complete);
  Recovered second(stopped, pair.reference.complete);
  first.reader.initializeFromReference(first.reference);
  second.reader.initializeFromReference(second.reference);
  const auto chunks = chunksOf(first.reader);
  // Two empty lists would be equal too, so the first must hold something.
  EXPECT_FALSE(chunks.empty());
  EXPECT_EQ(chunks, chunksOf(second.reader));
}

// Payloads nobody vouches for: whatever bytes follow two whole chunks,
// recovery keeps those and maps nothing outside the payload.
TEST(Recovery, HostilePayloadsGiveChunksInsideThem) {
  std::vector<Pair> pairs;
  // Built once per coding and used for each motif, since building the recordings does not depend
  // on the noise.
  for (const CodingCase& c : codingCases()) pairs.push_back(pairOf(c.recipe, c.referenceFrames));
  // Fills `size` bytes from a seeded generator and scatters copies of `motif` among them. The same
  // seed gives the same bytes, so a failing coding and motif, named in the trace, can be run
  // again.
  const auto noise = [](std::size_t size, std::uint32_t seed, const std::vector<std::uint8_t>& motif) {
    std::vector<std::uint8_t> bytes(size);
    // The added 1 keeps the generator from starting at zero when the seed is 0, as it is for the
    // first coding and motif.
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
      x = x * 1664525u + 1013904223u;
      bytes[i] = static_cast<std::uint8_t>(x >> 24);
      // The starts of frames the rules look for, often.
      if (!motif.empty() && (x & 0x3F) == 0 && i + motif.size() <= size) {
        // The low six bits of the generator are zero once in 64 steps. With a motif of 20 bytes
        // that is a copy in about every 83 bytes, or some 2,400 in a payload of 200000. The length
        // check in the condition keeps the last copy inside the buffer.
        std::copy(motif.begin(), motif.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i));
        // One less than the motif's length, because the loop's own increment adds the last one.
        i += motif.size() - 1;
      }
    }
    return bytes;
  };
  // The first motif is empty and gives plain noise. Each recording is tried with each motif, also
  // with those of other codings, so a rule meets starts that are not its own.
  const std::vector<std::vector<std::uint8_t>> motifs{
      {},
      {0, 0, 0x10, 0, 'i', 'c', 'p', 'f', 0, 148, 0, 0, 'f', 'm', 'p', 'g', 0, 64, 0, 48},
      {0, 0, 2, 0x80, 1},
      {0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0, 48, 0, 64},
      {0xFF, 0xD8, 0xFF, 0xDA, 0, 2, 0xFF, 0xFF, 0xFF, 0xD9},
      {0, 0, 0, 12, 0x65, 0x88, 0x84, 0x00},
      {0, 0, 0, 9, 0x26, 0x01, 0xAF, 0x00},
  };
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    const Recording& r = pairs[p].recording;
    for (std::size_t m = 0; m < motifs.size(); ++m) {
      SCOPED_TRACE("coding " + std::to_string(p) + ", motif " + std::to_string(m));
      // The whole chunks up to the second of the first chunk's track (a PCM
      // chunk counts once a verified frame follows it); the noise after them.
      std::size_t kept = 0;
      // `kept` ends up as a count, not an index. With chunks of tracks 1, 2, 1, 2 it becomes 3:
      // two video chunks and the sound between them. A recording of a single chunk, such as AAC
      // alone, stops at 1 through the size check.
      for (std::size_t seen = 0; seen < 2 && kept < r.chunks.size(); ++kept) {
        seen += r.chunks[kept].trackId == r.chunks.front().trackId ? 1 : 0;
      }
      std::vector<std::uint8_t> bytes = r.stopped(r.chunks[kept - 1].offset + r.chunks[kept - 1].size);
      // There are fewer than 31 motifs, so `p * 31 + m` gives each pair of coding and motif its
      // own seed.
      const std::vector<std::uint8_t> payload = noise(200000, static_cast<std::uint32_t>(p * 31 + m), motifs[m]);
      bytes.insert(bytes.end(), payload.begin(), payload.end());
      Recovered recovered(bytes, pairs[p].reference.complete);
      recovered.reader.initializeFromReference(recovered.reference);
      const std::vector<Chunk> chunks = chunksOf(recovered.reader);
      // At least, not exactly: noise with frame starts in it may by chance hold something that
      // passes a rule. The assertion also covers the slice of `chunks` taken below.
      ASSERT_GE(chunks.size(), kept);
      const std::vector<Chunk> whole = expectedOf(r.chunks);
      const auto first = static_cast<std::ptrdiff_t>(kept);
      EXPECT_EQ(std::vector<Chunk>(chunks.begin(), chunks.begin() + first),
                std::vector<Chunk>(whole.begin(), whole.begin() + first));
      // Chunks found in the noise may be anything, but they have to lie between the start of the
      // payload and the end of the file, or a caller would read outside the data.
      for (const Chunk& chunk : chunks) {
        EXPECT_GE(chunk.offset, r.payloadOffset);
        EXPECT_LE(chunk.offset + chunk.size, bytes.size());
      }
      const auto report = recovered.reader.recovery();
      ASSERT_TRUE(report);
      EXPECT_LE(report->stopOffset, bytes.size());
    }
  }
}

// A writer that puts several frames of different sizes in a chunk (video
// alone here; qtmux does so beside PCM): the reference's first frame is
// found inside its first chunk, and the recovered map knows each frame's
// size as the intact file's tables give it.
TEST(Recovery, ChunksOfFramesOfSeveralSizes) {
  for (const FrameCoding coding : {FrameCoding::ProRes, FrameCoding::Jpeg}) {
    SCOPED_TRACE(coding == FrameCoding::ProRes ? "ProRes" : "JPEG");
    RecordingSpec recipe = specOf(coding);
    recipe.audioTracks = 0;
    // Room for about four frames of the nominal size in a chunk. Without sound in between, the
    // frames inside a chunk have to be told apart by their own headers.
    recipe.chunkLimit = recipe.frameBytes * 4;
    const Pair pair = pairOf(recipe, 30);
    const Recording& r = pair.recording;
    ASSERT_GT(r.chunks.front().samples, 1u);
    Recovered recovered(r.stopped(r.payloadEnd), pair.reference.complete);
    recovered.reader.initializeFromReference(recovered.reference);
    // The intact reader works over this source, so it is declared first and outlives it.
    MemoryDataSource whole(r.complete);
    Reader intact(whole, false);
    intact.initialize();
    Reader::Chunk mine;
    Reader::Chunk theirs;
    std::vector<Chunk> chunks;
    // The intact reader drives the loop, which by itself would not notice extra recovered chunks;
    // the check after the loop, that `nextChunk` has no more to give, covers those.
    while (intact.nextChunk(theirs)) {
      ASSERT_TRUE(recovered.reader.nextChunk(mine));
      chunks.push_back({mine.trackId, mine.offset, mine.size, mine.sampleCount});
      for (std::uint32_t s = 0; s < theirs.sampleCount; ++s) {
        const auto expected = intact.sampleBytes(theirs, s, 1);
        const auto found = recovered.reader.sampleBytes(mine, s, 1);
        ASSERT_TRUE(expected && found);
        // Compared as a pair, so that a failure shows position and length together.
        EXPECT_EQ(std::make_pair(found->from, found->length), std::make_pair(expected->from, expected->length));
      }
    }
    EXPECT_FALSE(recovered.reader.nextChunk(mine));
    EXPECT_EQ(chunks, expectedOf(r.chunks));
  }
}

// A fuzzing finding: a sequence parameter set whose scaling list steps by
// 2,147,483,525 overflowed the list's arithmetic. Steps outside -128 .. 127
// are no scaling list's: such a set does not parse.
TEST(Recovery, AScalingListStepOutsideItsRangeIsNoParameterSet) {
  namespace MP4 = Quilm::SDK::GenericContainer::MPEG::MP4::detail;
  // Writes a complete sequence parameter set in which `step` is the only thing that varies, so a
  // set that fails to parse fails because of it.
  const auto sequence = [](std::int32_t step) {
    builder::RbspWriter rbsp;
    rbsp.bits(100, 8).bits(0, 8).bits(40, 8).ue(0);  // High profile, level 4.0, ID 0
    rbsp.ue(1).ue(0).ue(0).flag(false);              // 4:2:0, 8 bits, no lossless
    rbsp.flag(true).flag(true).se(step);             // the first 4x4 list, first step
    // A 4x4 list has 16 entries, so 15 steps follow the first. They are read only while the scale
    // is not zero: it starts at 8, and a first step of -8 would end the list early and shift the
    // fields after it. A new row should avoid that value.
    for (int k = 1; k < 16; ++k) rbsp.se(0);
    // The other seven of the eight lists of a 4:2:0 stream are marked absent.
    for (int list = 1; list < 8; ++list) rbsp.flag(false);
    rbsp.ue(0).ue(2).ue(1).flag(false);  // frame numbers of 4 bits, POC type 2, one reference
    // Sizes are stored in macroblocks less one: 3 gives 4 * 16 = 64 across and 2 gives 3 * 16 = 48
    // down.
    rbsp.ue(3).ue(2).flag(true).flag(true).flag(false).flag(false).trailing();  // 64x48
    return builder::escaped({0x67}, rbsp.take());
  };
  // The rows stand on both sides of each bound. For the last, the usual sum of scale, step and 256
  // is 8 + 2147483525 + 256 = 2147483789, above the largest 32-bit signed value of 2147483647.
  struct Row {
    std::int32_t step;
    bool parses;
  } rows[] = {{0, true}, {127, true}, {-128, true}, {128, false}, {-129, false}, {2147483525, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.step);
    const std::vector<std::uint8_t> unit = sequence(row.step);
    const auto header = MP4::readNalHeader(MP4::NalCoding::Avc, unit.data(), unit.size());
    ASSERT_TRUE(header);
    // New for each row. The sets written here share ID 0, so keeping them from row to row could
    // turn a test of parsing into one of conflicts.
    MP4::ParameterSets sets;
    bool conflict = false;
    EXPECT_EQ(MP4::readParameterSet(MP4::NalCoding::Avc, *header, unit.data(), unit.size(), sets, conflict),
              row.parses);
    // A set that does not parse must not be reported as a conflict, which is a different answer: a
    // readable set that disagrees with a known one.
    EXPECT_FALSE(conflict);
  }
}

// slice_qp_delta keeps SliceQPY within -QpBdOffsetY .. 51 (0 .. 51 at 8
// bits, pic_init_qp 26 here): a delta past it, up to the largest a code
// holds, is no slice header, and is never added to the picture's QP.
TEST(Recovery, ASliceQpDeltaOutsideItsRangeIsNoSliceHeader) {
  namespace MP4 = Quilm::SDK::GenericContainer::MPEG::MP4::detail;
  // Baseline has no chroma or scaling list fields, so the frame number size follows the ID
  // directly, unlike in the High profile set of the test above.
  builder::RbspWriter sps;
  sps.bits(66, 8).bits(0, 8).bits(30, 8).ue(0);                              // Baseline, level 3.0, ID 0
  sps.ue(0).ue(2).ue(1).flag(false);                                         // 4-bit frame numbers, POC type 2
  sps.ue(3).ue(2).flag(true).flag(true).flag(false).flag(false).trailing();  // 64x48
  builder::RbspWriter pps;
  pps.ue(0).ue(0).flag(false).flag(false).ue(0).ue(0).ue(0).flag(false).bits(0, 2);  // CAVLC, no weights
  // The first value is stored less 26, so 0 stands for a QP of 26, the number from which the rows
  // below are worked out.
  pps.se(0).se(0).se(0).flag(false).flag(false).flag(false).trailing();              // pic_init_qp 26
  MP4::ParameterSets sets;
  // The sequence set goes first because the picture set refers to it by ID. Both are collected in
  // the one `sets` that the slices are then read under.
  for (const auto& unit : {builder::escaped({0x67}, sps.take()), builder::escaped({0x68}, pps.take())}) {
    const auto header = MP4::readNalHeader(MP4::NalCoding::Avc, unit.data(), unit.size());
    ASSERT_TRUE(header);
    bool conflict = false;
    ASSERT_TRUE(MP4::readParameterSet(MP4::NalCoding::Avc, *header, unit.data(), unit.size(), sets, conflict));
  }
  const auto slice = [](std::int32_t qpDelta) {
    builder::RbspWriter rbsp;
    // The frame number takes 4 bits because the sequence set says so. Count type 2 puts no picture
    // order field in the slice, and a non-reference slice has no marking fields, so the QP delta
    // comes straight after it.
    rbsp.ue(0).ue(7).ue(0).bits(1, 4);  // the first macroblock of an I slice, PPS 0, frame 1
    rbsp.se(qpDelta).trailing();
    return builder::escaped({0x01}, rbsp.take());  // a non-reference slice of a non-IDR picture
  };
  // The bounds follow from 26: 26 + 25 = 51 and 26 - 26 = 0 are still within 0 .. 51, while 26 +
  // 26 = 52 and 26 - 27 = -1 are not. The two largest deltas must be turned down before any sum,
  // as 2147483647 + 26 does not fit in 32 bits.
  struct Row {
    std::int32_t qpDelta;
    bool parses;
  } rows[] = {{0, true}, {25, true}, {-26, true}, {26, false}, {-27, false}, {2147483647, false}, {-2147483647, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.qpDelta);
    const std::vector<std::uint8_t> unit = slice(row.qpDelta);
    const auto header = MP4::readNalHeader(MP4::NalCoding::Avc, unit.data(), unit.size());
    ASSERT_TRUE(header);
    EXPECT_EQ(MP4::readSliceHeader(MP4::NalCoding::Avc, *header, unit.data(), unit.size(), sets).has_value(),
              row.parses);
  }
}

// An HEVC slice's TemporalId stays within the sub-layers its SPS declares
// (one here): a unit header naming a higher one is no slice of the stream,
// as where an H.264 unit's byte is read as an HEVC header.
TEST(Recovery, AnHevcSliceAboveTheSequencesSubLayersIsNoSlice) {
  namespace MP4 = Quilm::SDK::GenericContainer::MPEG::MP4::detail;
  builder::NalStreamSpec recipe;
  recipe.hevc = true;
  MP4::ParameterSets sets;
  // Read in the order the builder gives them, into one `sets`. Each must be accepted, or the
  // slices below would be refused for lack of a parameter set and not for their TemporalId.
  for (const auto& unit : builder::parameterSets(recipe)) {
    const auto header = MP4::readNalHeader(MP4::NalCoding::Hevc, unit.data(), unit.size());
    ASSERT_TRUE(header);
    bool conflict = false;
    ASSERT_TRUE(MP4::readParameterSet(MP4::NalCoding::Hevc, *header, unit.data(), unit.size(), sets, conflict));
  }
  builder::PictureSpec picture;
  picture.frameNum = 1;
  picture.pictureOrder = 1;
  // 0 is the one sub-layer declared, 1 the first above it, and 6 the highest that the header's
  // three bits can state.
  for (const unsigned temporalId : {0u, 1u, 6u}) {
    SCOPED_TRACE(temporalId);
    std::vector<std::uint8_t> unit = builder::sliceUnit(recipe, picture, 16, 1);
    // The low three bits of the second header byte hold the TemporalId plus one, so 6 is written
    // as 7. The mask keeps the upper bits, which belong to the layer ID, and the slice's own bytes
    // are not touched.
    unit[1] = static_cast<std::uint8_t>((unit[1] & ~7u) | (temporalId + 1));
    const auto header = MP4::readNalHeader(MP4::NalCoding::Hevc, unit.data(), unit.size());
    ASSERT_TRUE(header);
    // The unit header alone is valid for all three values. The refusal comes a step later, when
    // `readSliceHeader` can hold the TemporalId against the sequence's parameter set.
    EXPECT_EQ(header->temporalId, temporalId);
    EXPECT_EQ(MP4::readSliceHeader(MP4::NalCoding::Hevc, *header, unit.data(), unit.size(), sets).has_value(),
              temporalId == 0);
  }
}

}  // namespace
}  // namespace testing
}  // namespace quilm
