// The reader end to end: structure walks, track records, chunk and frame
// maps, delivery and bounds, over builder-made files.

#include <algorithm>
#include <functional>
#include <limits>

#include "Quilm/SDK/Essence/MPEG/MP4/MP4Types.h"
#include "TableRefusals.h"
#include "TestSupport.h"

namespace quilm {
namespace testing {
namespace {

namespace Exceptions = Quilm::SDK::Exceptions;
using namespace Quilm::SDK::Essence::MPEG;
using builder::Box;
using builder::Bytes;
using builder::Run;
using builder::SoundEntry;

// The reader gives this value back as a result too: duration() of a movie without tracks, and
// setBounds() for a frame that does not exist. In ChunkMapCase it only marks a case without a
// frame count.
constexpr std::uint64_t ALL_ONES = std::numeric_limits<std::uint64_t>::max();
// Built from a count and a character because a literal "\0" turned into a std::string would stop
// at the NUL and come out empty.
const std::string NO_NAME(1, '\0');  // a handler name of a single NUL
// The assertion text for a track whose last child ends past the end the track declares. The blanks
// before the parentheses are part of the text.
const std::string POSITION_CHECK = "reader_.absoluteOffset () == curBox.nextBox ()";

// ftyp, then moov(mvhd, tracks...).
std::vector<std::uint8_t> movie(std::vector<Box> tracks, std::uint32_t timeScale = 600) {
  // The movie header stands before the tracks and 'moov' is the last box of the file. Tests that
  // cut bytes off the end count on this: what they lose belongs to the last track, and its chunk
  // offsets go first.
  std::vector<Box> children{builder::mvhd(timeScale, 0)};
  for (Box& t : tracks) children.push_back(std::move(t));
  return builder::file({builder::ftyp(), Box("moov", std::move(children))});
}

// The 'stsz' count stays 0 beside a common size, and the reader still delivers full chunks: an
// audio chunk's sample count comes from its 'stsc' run. A default SoundEntry is "twos", stereo, 16
// bit, 48000 Hz, so with a common size of 1 each sample takes 4 bytes.
std::vector<Box> audioTables(const SoundEntry& entry, std::uint32_t commonSize, const std::vector<Run>& runs,
                             const std::vector<std::uint32_t>& offsets) {
  return {builder::stsd({builder::soundEntry(entry)}), builder::stts({{1, 1}}), builder::stsz(commonSize, 0),
          builder::stsc(runs), builder::stco(offsets)};
}

// A common size of 0 makes 'stsz' list one size per sample. The default timing covers a single
// sample however many sizes are given, and the reader accepts that: frames are counted from the
// samples mapped to chunks, not from 'stts'.
std::vector<Box> videoTables(const std::vector<std::uint32_t>& sizes, const std::vector<Run>& runs,
                             const std::vector<std::uint32_t>& offsets,
                             const std::vector<std::pair<std::uint32_t, std::uint32_t>>& timing = {{1, 1}}) {
  return {builder::stsd({builder::videoEntry("avc1", 640, 480)}), builder::stts(timing),
          builder::stsz(0, static_cast<std::uint32_t>(sizes.size()), sizes), builder::stsc(runs),
          builder::stco(offsets)};
}

Box audioTrack(std::uint32_t id, const SoundEntry& entry, std::uint32_t commonSize, const std::vector<Run>& runs,
               const std::vector<std::uint32_t>& offsets) {
  return builder::track(id, "soun", "SoundHandler", audioTables(entry, commonSize, runs, offsets));
}

// No media time scale is passed on, so the edit rate of such a track counts in the movie header's
// scale. Tests that need an 'mdhd' call builder::track themselves.
Box videoTrack(std::uint32_t id, const std::vector<std::uint32_t>& sizes, const std::vector<Run>& runs,
               const std::vector<std::uint32_t>& offsets,
               const std::vector<std::pair<std::uint32_t, std::uint32_t>>& timing = {{1, 1}}) {
  return builder::track(id, "vide", "VideoHandler", videoTables(sizes, runs, offsets, timing));
}

// Fields not named here keep the builder's defaults, the sample rate among them.
SoundEntry sound(const char* coding, std::uint16_t channels, std::uint16_t bits) {
  SoundEntry e;
  e.coding = coding;
  e.channels = channels;
  e.bits = bits;
  return e;
}

// -------- File and movie structure --------

TEST(Structure, FindsTheMovieBoxAfterTheMediaData) {
  Box mdat("mdat", Bytes().zeros(5000));
  const auto bytes = builder::file(
      {builder::ftyp(), mdat, Box("moov", {builder::mvhd(600, 0), audioTrack(2, {}, 1, {{1, 10}}, {40})})});
  // The second argument turns on the check that the file starts with 'ftyp'. It is given here to
  // show that a well-formed file passes it.
  ReaderFixture f(bytes, true);
  const auto tracks = f.reader.initialize();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks.at(2).handlerType, MP4HANDLER_REFERENCE_AUDIO);
  // A DeliveredChunk reads track, samples, offset, bytes: 10 samples of 4 bytes make the 40 bytes
  // at offset 40.
  EXPECT_EQ(deliverAll(f.reader), (std::vector<DeliveredChunk>{{2, 10, 40, 40}}));
}

TEST(Structure, WithTheCheckOnTheFileMustStartWithFileType) {
  ReaderFixture f(builder::file({Box("moov", {builder::mvhd(600, 0)})}), true);
  // The number after the text goes with the exception type throughout these tests: 8 with
  // InvalidFormat, 1 with Assertion, 30 with NotEnoughData, 37 with NotImplemented.
  expectFailure<Exceptions::InvalidFormat>(
      [&] { f.reader.initialize(); },
      {"initialBox.type == MP4BOX_FILE_TYPE: Expected 'ftyp' box at the beginning of the file.", 8});
}

TEST(Structure, WithTheCheckOffAnyFirstBoxIsPassedOverButAMovieBoxIsUsed) {
  ReaderFixture freeFirst(builder::file({Box("free", Bytes().zeros(4)), Box("moov", {builder::mvhd(600, 0)})}));
  EXPECT_NO_THROW(freeFirst.reader.initialize());
  // A movie that starts right away with its movie box.
  ReaderFixture movieFirst(builder::file({Box("moov", {builder::mvhd(700, 0), audioTrack(4, {}, 1, {{1, 1}}, {9})})}));
  // Finding track 4 proves the first box was read. Had the reader passed over it like the 'free'
  // box above, there would be no movie left to find.
  const auto tracks = movieFirst.reader.initialize();
  EXPECT_EQ(tracks.count(4), 1u);
}

TEST(Structure, NoMovieBoxIsReportedByMessageAlone) {
  const std::string text = "Unable to retrieve mandatory 'moov' box";
  ReaderFixture none(builder::file({builder::ftyp(), Box("mdat", Bytes().zeros(20))}));
  expectFailure<Exceptions::InvalidFormat>([&] { none.reader.initialize(); }, {text, 8});
  // A top-level box that claims to run past the end of the data.
  Box lying("mdat", Bytes().zeros(20));
  // The walk cannot step over a box that ends past the data, so it stops there. The result is the
  // same message as for a file without 'moov', not an error about missing data.
  lying.declaredSize(100000);
  ReaderFixture past(builder::file({builder::ftyp(), lying}));
  expectFailure<Exceptions::InvalidFormat>([&] { past.reader.initialize(); }, {text, 8});
}

TEST(Structure, BoxesThatCannotBePassedOverAreRefusedAtEveryLevel) {
  const std::string text = "Box size is zero or exceeds the 64-bit range.";
  Box zero("free", Bytes().zeros(8));
  // The file format lets a size of 0 mean "to the end of the file". This reader refuses it, since
  // a step of 0 bytes would leave the walk on the same box.
  zero.declaredSize(0);
  Box wrapping("free", Bytes().zeros(8));
  // The 64-bit size form is needed to hold this value. Added to a box start of 11 or more,
  // ALL_ONES - 10 wraps past 64 bits to a small offset, which would send the walk backwards.
  wrapping.largeSize().declaredSize(ALL_ONES - 10);
  // Each bad box is tried at three depths: at the top of the file, among the children of 'moov'
  // and among a track's sample tables. All three must refuse it with the same text.
  for (const Box& bad : {zero, wrapping}) {
    ReaderFixture top(builder::file({builder::ftyp(), bad, Box("moov", std::vector<Box>{})}));
    expectFailure<Exceptions::InvalidFormat>([&] { top.reader.initialize(); }, {text, 8});
    ReaderFixture inMovie(builder::file({builder::ftyp(), Box("moov", {builder::mvhd(600, 0), bad})}));
    expectFailure<Exceptions::InvalidFormat>([&] { inMovie.reader.initialize(); }, {text, 8});
    ReaderFixture inTable(movie({builder::track(1, "soun", NO_NAME, {bad})}));
    expectFailure<Exceptions::InvalidFormat>([&] { inTable.reader.initialize(); }, {text, 8});
  }
}

TEST(Structure, MovieHeaderFieldsComeFromTheLastMovieHeader) {
  ReaderFixture none(builder::file({builder::ftyp(), Box("moov", std::vector<Box>{})}));
  // A 'moov' without a movie header is accepted. With no video track to count, duration() has
  // nothing to report and gives ALL_ONES.
  none.reader.initialize();
  EXPECT_EQ(none.reader.duration(), ALL_ONES);

  const auto bytes =
      builder::file({builder::ftyp(), Box("moov", {builder::mvhd(600, 0), builder::mvhd(25000, 0),
                                                   videoTrack(1, {10, 10}, {{1, 1}}, {100, 200}, {{2, 1000}})})});
  ReaderFixture two(bytes);
  two.reader.initialize();
  // The later header's scale gives 25000 / 1000 = 25/1. The first one's would give 600 / 1000 =
  // 3/5.
  EXPECT_EQ(two.reader.editRate(), (Quilm::SDK::Templates::Rational<int>{25, 1}));
}

TEST(Structure, UnknownMovieChildrenArePassedOverAndAShortDataEndsTheWalk) {
  Box moov("moov", {builder::mvhd(600, 0), Box("udta", Bytes().zeros(30)), audioTrack(2, {}, 1, {{1, 5}}, {1000})});
  moov.declaredSize(moov.size() + 500);  // claims more than the data holds
  ReaderFixture f(builder::file({builder::ftyp(), moov}));
  // The walk ends quietly where the data ends, although 'moov' claims 500 bytes more, and the
  // track read before that point is kept.
  EXPECT_EQ(f.reader.initialize().size(), 1u);
}

// The movie walk keeps going to the end of the data, but a 'moov' that the
// file ends inside of is reported with the bytes it lacks, also when the
// cut falls right after a child box; a whole file reports nothing.
TEST(Structure, AMovieBoxCutShortIsReported) {
  const auto whole = movie({audioTrack(2, {}, 1, {{1, 4}}, {100, 300}), audioTrack(3, {}, 1, {{1, 4}}, {200})});
  // Built with the same arguments as the second track above, because its size is the number of
  // bytes to cut. Change one and the cut no longer falls on a box boundary.
  const Box lastTrack = audioTrack(3, {}, 1, {{1, 4}}, {200});
  struct Row {
    const char* name;
    std::size_t cut;  // bytes removed from the end
  };
  // Cutting exactly the last track leaves no child half read. The only sign of the loss is that
  // 'moov' declares more than the file holds, and the shortfall equals the cut.
  const Row rows[] = {{"whole", 0}, {"right after a track", static_cast<std::size_t>(lastTrack.size())}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::uint8_t> bytes(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(row.cut));
    ReaderFixture f(bytes);
    const auto tracks = f.reader.initialize();
    EXPECT_EQ(tracks.size(), row.cut == 0 ? 2u : 1u);
    EXPECT_EQ(f.reader.truncation().boxType, row.cut == 0 ? 0u : MP4BOX_MOVIE);
    EXPECT_EQ(f.reader.truncation().missingBytes, row.cut);
  }
}

TEST(Structure, AChildThatEndsElsewhereThanDeclaredIsAnAssertion) {
  // A loaded track header that runs past the end its track declares.
  Box track("trak", {builder::tkhd(1)});
  // The track now ends 4 bytes before its header box does. The header is read to its own end, so
  // the position afterwards is 4 past the track's end and the check fails.
  // ALastChildThatRunsPastTheTrackFailsThePositionCheck covers the same overrun with a child that
  // is passed over.
  track.declaredSize(track.size() - 4);
  ReaderFixture f(builder::file({builder::ftyp(), Box("moov", {builder::mvhd(600, 0), track})}));
  expectFailure<Exceptions::Assertion>([&] { f.reader.initialize(); }, {POSITION_CHECK, 1});
}

TEST(Structure, KnownLimitASecondInitializeRestartsDeliveryAndCountsFramesAgain) {
  ReaderFixture f(movie({audioTrack(2, {}, 1, {{1, 4}}, {100, 300}), videoTrack(1, {5, 6}, {{1, 1}}, {200, 400})}));
  const auto first = f.reader.initialize();
  EXPECT_EQ(f.reader.duration(), 2u);
  // A count of 0 selects no chunks, so delivery is empty until the second initialize opens it
  // again. The 0 returned is the place of frame 1 within its chunk.
  EXPECT_EQ(f.reader.setBounds(1, 0), 0u);
  EXPECT_TRUE(deliverAll(f.reader).empty());
  const auto second = f.reader.initialize();
  EXPECT_EQ(first.size(), second.size());
  EXPECT_EQ(second.at(1).codingName, first.at(1).codingName);
  // The two frames are mapped once more and numbered on from the first two, which makes 4. The
  // chunks do not double, because a chunk whose offset is already mapped is not added again: the
  // next line still finds 4.
  EXPECT_EQ(f.reader.duration(), 4u);
  EXPECT_EQ(deliverAll(f.reader).size(), 4u);
}

// A source whose bytes the test can change under a reader.
class ChangingSource : public Quilm::SDK::DataIO::RandomAccessDataSource {
 public:
  // Memory is named here before its declaration below. That works because constructor initializers
  // and member bodies are compiled as if the class were complete.
  explicit ChangingSource(std::vector<std::uint8_t> bytes) : inner_(std::make_unique<Memory>(std::move(bytes))) {}
  void change(std::vector<std::uint8_t> bytes) {
    // The position has to be read before the old bytes are dropped. The new ones take over at the
    // same offset, so to the reader only the content changes.
    const std::uint64_t at = inner_->absoluteOffset();
    inner_ = std::make_unique<Memory>(std::move(bytes));
    inner_->seek(at);
  }
  std::uint64_t absoluteOffset() const override { return inner_->absoluteOffset(); }
  bool endOfStream() const override { return inner_->endOfStream(); }
  std::uint64_t read(void* destination, std::uint64_t count) override { return inner_->read(destination, count); }
  void skip(std::uint64_t count) override { inner_->skip(count); }
  std::uint64_t bytesAvailable() const override { return inner_->bytesAvailable(); }
  void seek(std::uint64_t offset) override { inner_->seek(offset); }

 private:
  using Memory = Quilm::SDK::DataIO::MemoryDataSource;
  // Replaced as a whole by change(). The reader is given the ChangingSource itself, so it is not
  // left pointing at the old bytes.
  std::unique_ptr<Memory> inner_;
};

// The file changes under a reader that has started delivering, and the
// second initialize fails: delivery goes on where it stood, over the chunks
// mapped before the failure as well.
TEST(Structure, AFailedSecondInitializeKeepsDeliveringWhereItStood) {
  // The chunk offsets are the last table, 4 bytes each. Taking 3 bytes off the end leaves one byte
  // of the offset 500.
  const auto original = movie({audioTrack(2, {}, 1, {{1, 4}}, {100, 300, 500})});
  auto cut = original;
  cut.resize(cut.size() - 3);  // ends inside the last table
  struct Row {
    const char* name;
    std::vector<std::uint8_t> changed;
    // Compared with the dynamic type of what was caught, so the exact class must match: a base or
    // derived exception would fail. A reference is enough, as type_info objects live as long as
    // the program.
    const std::type_info& thrown;
    // The offsets still to come after the failure. Offset 100 is missing from both rows because it
    // was handed out before the bytes changed.
    std::vector<std::uint64_t> rest;
  };
  // In the second row, track 3 is mapped before track 4's 'stz2' is refused, so its chunk at 400
  // takes its place between 300 and 500. Its other chunk, at 50, lies before the point delivery
  // has reached and is not handed out.
  const Row rows[] = {
      {"cut inside 'moov'", cut, typeid(Exceptions::NotEnoughData), {300, 500}},
      // A second track with a chunk at 400, then a table the reader refuses.
      {"a refused table after a new track",
       movie({audioTrack(2, {}, 1, {{1, 4}}, {100, 300, 500}), audioTrack(3, {}, 1, {{1, 2}}, {50, 400}),
              builder::track(4, "soun", NO_NAME, {Box("stz2", Bytes().zeros(12))})}),
       typeid(Exceptions::NotImplemented),
       {300, 400, 500}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ChangingSource source(original);
    Reader reader(source, false);
    reader.initialize();
    Reader::EditBlock block;
    // One block must be taken first. Without it delivery would still stand at the start, and going
    // on could not be told from starting over.
    reader.nextEditBlock(block);
    ASSERT_EQ(block.value->absoluteOffset(), 100u);
    source.change(row.changed);
    try {
      reader.initialize();
      ADD_FAILURE() << "no throw";
    } catch (const BaseException& e) {
      EXPECT_EQ(typeid(e), row.thrown) << e.what();
    }
    const auto rest = deliverAll(reader);
    std::vector<std::uint64_t> offsets(rest.size());
    std::transform(rest.begin(), rest.end(), offsets.begin(), [](const DeliveredChunk& c) { return c.offset; });
    EXPECT_EQ(offsets, row.rest);
  }
}

TEST(ChunkMap, TracksStoredInAnyOrderAreDeliveredByOffset) {
  // One track whose chunks descend, one that ascends, one that repeats an
  // offset of the first: delivery is by offset, and the first track mapped
  // keeps a shared offset.
  ReaderFixture f(movie({audioTrack(2, {}, 1, {{1, 1}}, {900, 700, 500, 300}),
                         audioTrack(3, {}, 1, {{1, 2}}, {200, 400, 600, 800}), audioTrack(4, {}, 1, {{1, 3}}, {700})}));
  f.reader.initialize();
  std::vector<std::pair<std::uint64_t, std::uint32_t>> seen;
  for (const auto& c : deliverAll(f.reader)) seen.emplace_back(c.offset, c.trackId);
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{
                      {200, 3}, {300, 2}, {400, 3}, {500, 2}, {600, 3}, {700, 2}, {800, 3}, {900, 2}}));
  // No track here is video, so there is no frame 0 to select, not even with the open end that -1
  // asks for.
  EXPECT_EQ(f.reader.setBounds(0, -1), ALL_ONES);
}

// -------- Tracks --------

TEST(Tracks, ARepeatedTrackIdKeepsTheFirstRecordAndMapsBothTracks) {
  SoundEntry sowt;
  sowt.coding = "sowt";
  ReaderFixture f(movie({audioTrack(5, {}, 1, {{1, 1}}, {100}), audioTrack(5, sowt, 1, {{1, 1}}, {200})}));
  const auto tracks = f.reader.initialize();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks.at(5).codingName, builder::fourcc("twos"));
  // The second track's record is dropped, but its chunk at 200 is still mapped under the shared id
  // 5. Track records go by id and chunks by offset.
  EXPECT_EQ(deliverAll(f.reader).size(), 2u);
}

TEST(Tracks, MissingPartsLeaveTheRecordEmpty) {
  // Without a 'tkhd' the record is filed under id 0.
  const Box noHeader("trak", {Box("mdia", {builder::hdlr("soun", std::string(1, '\0'))})});
  const Box noMedia("trak", {builder::tkhd(3)});
  // A track with no sample table at all is let through with an empty record. Once a track does
  // bring tables, each missing mandatory one is an error, as MandatoryTablesAreNamedInOrder shows.
  const Box noTable("trak", {builder::tkhd(4), Box("mdia", {builder::hdlr("vide", std::string(1, '\0')),
                                                            Box("minf", {Box("vmhd", Bytes().zeros(12))})})});
  ReaderFixture f(movie({noHeader, noMedia, noTable}));
  const auto tracks = f.reader.initialize();
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks.at(0).handlerType, MP4HANDLER_REFERENCE_AUDIO);
  EXPECT_EQ(tracks.at(3).handlerType, 0u);
  EXPECT_EQ(tracks.at(4).codingName, 0u);
  EXPECT_TRUE(deliverAll(f.reader).empty());
}

TEST(Tracks, ThePackageNameIsTheLastHandlerNameAsClearText) {
  struct Row {
    // The name as stored in the box. A NUL is appended separately where one is wanted, because
    // turning a literal into a std::string stops at the first NUL.
    std::string nameBytes;
    std::wstring want;
  };
  // The counted form starts with the length of the name: 0x0c is 12, the letters in
  // "SoundHandler". The count is removed only when it matches, so the 5 in the fourth row stays as
  // a character. The last row checks that two UTF-8 bytes become one wide character.
  const Row rows[] = {
      {std::string("VideoHandler") + '\0', L"VideoHandler"},
      {"\x0cSoundHandler", L"SoundHandler"},                      // QuickTime's counted form
      {std::string("\x0cSoundHandler") + '\0', L"SoundHandler"},  // counted, then a NUL at the box end
      {"\x05SoundHandler", L"\x05SoundHandler"},                  // a count that does not match is kept
      {std::string(1, '\0'), L""},
      {"Caf\xc3\xa9", L"Caf\u00e9"},
  };
  for (const Row& row : rows) {
    auto namedTrack = [](std::uint32_t id, const std::string& name) {
      return Box("trak", {builder::tkhd(id), Box("mdia", {builder::hdlr("soun", name)})});
    };
    // The first track's name "Other" must give way to the second's. This holds for the row with a
    // lone NUL too: an empty last name replaces an earlier one.
    ReaderFixture f(movie({namedTrack(1, "Other"), namedTrack(2, row.nameBytes)}));
    f.reader.initialize();
    EXPECT_EQ(std::wstring(f.reader.packageName()), row.want);
  }
}

TEST(Tracks, AHandlerInsideMediaInformationIsPassedOver) {
  // QuickTime files may carry a second 'hdlr' inside 'minf' that describes the data reference. If
  // it were read like the first, it would replace the handler type with 'dhlr' and, as the last
  // name wins, the package name with "Data".
  const Box track("trak", {builder::tkhd(1), Box("mdia", {builder::hdlr("soun", std::string("Audio") + '\0'),
                                                          Box("minf", {builder::hdlr("dhlr", "Data")})})});
  ReaderFixture f(movie({track}));
  const auto tracks = f.reader.initialize();
  EXPECT_EQ(tracks.at(1).handlerType, MP4HANDLER_REFERENCE_AUDIO);
  EXPECT_STREQ(f.reader.packageName(), L"Audio");
}

TEST(Tracks, ALastChildThatRunsPastTheTrackFailsThePositionCheck) {
  Box inner("free", Bytes().zeros(8));
  Box track("trak", {builder::tkhd(1), inner});
  // The 'free' child now ends 4 bytes past its track. The extra 'free' box after the movie
  // supplies bytes there, so passing over the child does not run out of data before the position
  // is checked.
  track.declaredSize(track.size() - 4);
  ReaderFixture f(
      builder::file({builder::ftyp(), Box("moov", {builder::mvhd(600, 0), track}), Box("free", Bytes().zeros(16))}));
  expectFailure<Exceptions::Assertion>([&] { f.reader.initialize(); }, {POSITION_CHECK, 1});
}

// -------- Sample tables --------

TEST(SampleTables, AVideoTrackSetsFrameCountAndDuration) {
  // A common video sample size adds no frames, so duration() shows the count.
  Box video =
      builder::track(1, "vide", NO_NAME,
                     {builder::stsd({builder::videoEntry("jpeg", 8, 8)}), builder::stts({{100, 1001}, {50, 1001}}),
                      builder::stsz(500, 150), builder::stsc({{1, 150}}), builder::stco({64})});
  ReaderFixture f(movie({video}, 30000));
  const auto tracks = f.reader.initialize();
  // The chunk's 150 samples and the 100 + 50 of 'stts' agree, so either way of counting gives this
  // number.
  EXPECT_EQ(f.reader.duration(), 150u);
  EXPECT_EQ(f.reader.editRate(), (Quilm::SDK::Templates::Rational<int>{30000, 1001}));
  // Channel count and sample rate belong to sound entries. A video track leaves them at 0.
  EXPECT_EQ(tracks.at(1).channelCount, 0u);
  EXPECT_EQ(tracks.at(1).sampleRate, 0u);
}

// The rate looks past the delta of 0 to the next one, 512: 12800 / 512 = 25. The second video
// track's delta has no say; it would have given 12800 / 1000 = 64/5.
TEST(SampleTables, KnownLimitTheFirstNonZeroDeltaOfTheFirstVideoTrackCounts) {
  auto tables = [](const std::vector<std::pair<std::uint32_t, std::uint32_t>>& timing) {
    return std::vector<Box>{builder::stsd({builder::videoEntry("jpeg", 8, 8)}), builder::stts(timing),
                            builder::stsz(10, 1), builder::stsc({{1, 1}}), builder::stco({64})};
  };
  ReaderFixture f(movie({builder::track(1, "vide", NO_NAME, tables({{1, 0}, {9, 512}})),
                         builder::track(2, "vide", NO_NAME, tables({{40, 1000}}))},
                        12800));
  // Both chunks lie at offset 64, so only the first track's is kept in the chunk map. The second
  // track's frame is counted all the same.
  f.reader.initialize();
  // Each track's one common-size sample is a frame, numbered across tracks.
  EXPECT_EQ(f.reader.duration(), 2u);
  EXPECT_EQ(f.reader.editRate(), (Quilm::SDK::Templates::Rational<int>{25, 1}));

  // Without frames, the first video track's time-to-sample count is the duration.
  auto noChunks = [](const std::vector<std::pair<std::uint32_t, std::uint32_t>>& timing) {
    return std::vector<Box>{builder::stsd({builder::videoEntry("jpeg", 8, 8)}), builder::stts(timing),
                            builder::stsz(10, 0), builder::stsc({}), builder::stco({})};
  };
  ReaderFixture empty(movie(
      {builder::track(1, "vide", NO_NAME, noChunks({})), builder::track(2, "vide", NO_NAME, noChunks({{4, 1}}))}));
  empty.reader.initialize();
  // The first video track lists no samples, which makes the duration 0. It is neither ALL_ONES nor
  // the 4 of the second track.
  EXPECT_EQ(empty.reader.duration(), 0u);
}

// Compressed audio lists its sizes per sample too, but only video samples
// are frames: the duration counts frames, never audio packets.
TEST(SampleTables, FramesAreVideoSamplesOnly) {
  Box aac = builder::track(
      2, "soun", NO_NAME,
      {builder::stsd({builder::soundEntry(sound("mp4a", 2, 16))}), builder::stts({{3, 1024}}),
       builder::stsz(0, 3, {300, 310, 320}), builder::stsc({{1, 2}, {2, 1}}), builder::stco({50, 6000})});
  // Two frames of 5000 bytes fill a chunk, so the second chunk starts at 1000 + 10000 = 11000. In
  // file order the chunks run 50 audio, 1000 video, 6000 audio, 11000 video: setBounds() below
  // needs audio first in the file and right before the frame's chunk.
  Box constant = builder::track(1, "vide", NO_NAME,
                                {builder::stsd({builder::videoEntry("v210", 8, 8)}), builder::stts({{4, 1}}),
                                 builder::stsz(5000, 4), builder::stsc({{1, 2}}), builder::stco({1000, 11000})},
                                25);
  ReaderFixture f(movie({aac, constant}));
  f.reader.initialize();
  EXPECT_EQ(f.reader.duration(), 4u);
  // Frame 3 is the second of the second chunk.
  EXPECT_EQ(f.reader.setBounds(3, 1), 1u);
}

// The edit rate is drawn from the deltas in 'stts', and only a video track supplies one. The same
// set of tables without 'stts' is therefore complete for sound and refused for video.
TEST(SampleTables, OnlyVideoTracksNeedTimeToSample) {
  Box audio = builder::track(
      2, "soun", NO_NAME,
      {builder::stsd({builder::soundEntry({})}), builder::stsz(1, 10), builder::stsc({{1, 10}}), builder::stco({64})});
  ReaderFixture a(movie({audio}));
  EXPECT_NO_THROW(a.reader.initialize());
  Box video = builder::track(1, "vide", NO_NAME,
                             {builder::stsd({builder::videoEntry("jpeg", 8, 8)}), builder::stsz(0, 1, {10}),
                              builder::stsc({{1, 1}}), builder::stco({64})});
  ReaderFixture v(movie({video}));
  expectFailure<Exceptions::InvalidFormat>([&] { v.reader.initialize(); },
                                           {"Unable to read file since mandatory box 'stts' was not found.", 8});
}

TEST(SampleTables, AudioParametersComeFromTheFirstEntry) {
  SoundEntry in24;
  in24.coding = "in24";
  in24.bits = 16;
  // The whole part of a sample rate in a sound entry has 16 bits. 96000 does not fit: its low 16
  // bits are 96000 - 65536 = 30464.
  in24.rate = 96000 & 0xFFFF;
  ReaderFixture f(movie({audioTrack(2, {}, 1, {{1, 1}}, {100}), audioTrack(3, in24, 1, {{1, 1}}, {200})}));
  const auto tracks = f.reader.initialize();
  EXPECT_EQ(tracks.at(2).codingName, builder::fourcc("twos"));
  EXPECT_EQ(tracks.at(2).channelCount, 2u);
  EXPECT_EQ(tracks.at(2).bitsPerSample, 16u);
  EXPECT_EQ(tracks.at(2).sampleRate, 48000u);
  // The coding name decides here: "in24" means 24 bits, although the entry's own field says 16.
  EXPECT_EQ(tracks.at(3).bitsPerSample, 24u);
}

// A track record has room for one coding, so entries may repeat it but not differ. An empty entry
// list is no error and leaves the coding and the channel count at 0.
TEST(SampleTables, AllEntriesMustShareOneCoding) {
  SoundEntry sowt;
  sowt.coding = "sowt";
  auto withEntries = [](const std::vector<Box>& entries) {
    return movie(
        {builder::track(2, "soun", NO_NAME,
                        {builder::stsd(entries), builder::stsz(1, 1), builder::stsc({{1, 1}}), builder::stco({64})})});
  };
  ReaderFixture same(withEntries({builder::soundEntry({}), builder::soundEntry({})}));
  EXPECT_NO_THROW(same.reader.initialize());
  ReaderFixture mixed(withEntries({builder::soundEntry({}), builder::soundEntry(sowt)}));
  expectFailure<Exceptions::NotImplemented>(
      [&] { mixed.reader.initialize(); },
      {"initialEntry.codingName == currentEntry.codingName: Different codingName received in SampleDescriptionBox "
       "SampleEntry list.",
       37});
  ReaderFixture none(withEntries({}));
  const auto tracks = none.reader.initialize();
  EXPECT_EQ(tracks.at(2).codingName, 0u);
  EXPECT_EQ(tracks.at(2).channelCount, 0u);
}

TEST(SampleTables, KnownLimitCompactSizesAreNotSupportedAndOtherTablesArePassedOver) {
  ReaderFixture compact(movie({builder::track(2, "soun", NO_NAME, {Box("stz2", Bytes().zeros(12))})}));
  expectFailure<Exceptions::NotImplemented>([&] { compact.reader.initialize(); },
                                            {"Compact sample size box is not supported.", 37});
  std::vector<Box> tables = videoTables({7}, {{1, 1}}, {64});
  // Tables the reader has no use for are stepped over by size. Zeros are enough as content,
  // because nothing in them is interpreted.
  tables.push_back(Box("stss", Bytes().zeros(12)));
  tables.push_back(Box("ctts", Bytes().zeros(16)));
  ReaderFixture skipped(movie({builder::track(1, "vide", NO_NAME, tables)}));
  skipped.reader.initialize();
  EXPECT_EQ(deliverAll(skipped.reader), (std::vector<DeliveredChunk>{{1, 1, 64, 7}}));
}

// -------- Chunk and frame maps --------

struct ChunkMapCase {
  const char* name;
  // The order counts: when two tracks have a chunk at the same offset, the one mapped first keeps
  // it, and frames are numbered through the tracks in this order.
  std::vector<Box> tracks;
  // In file order, that is by rising offset, whatever the order of the tracks.
  std::vector<DeliveredChunk> chunks;
  std::uint64_t frames;  // the frame map's entry count, ALL_ONES for none
};

TEST(ChunkMap, FoldsRunsSizesAndOffsetsIntoChunks) {
  // One run {1, 1024} serves all three offsets, because a run holds until the chunk where the next
  // one starts. In the video case {1, 2} covers chunks 1 and 2 and {3, 1} covers chunk 3, so the
  // sizes add up to 100 + 200, 300 + 400 and 500.
  const std::vector<std::uint32_t> three{1000, 9000, 17000};
  // Classic QuickTime sound tables give a common size of 1 for a whole PCM frame. The bytes then
  // come from channels and bits: 1024 * 2 * 2 = 4096 for "twos" and 1024 * 2 * 3 = 6144 for
  // "in24". A common size that already counts the frame's bytes is taken as it is: 1024 * 4 is
  // again 4096, not four times that.
  const ChunkMapCase cases[] = {
      {"twos stereo 16 bit, classic sizes",
       {audioTrack(2, sound("twos", 2, 16), 1, {{1, 1024}}, three)},
       {{2, 1024, 1000, 4096}, {2, 1024, 9000, 4096}, {2, 1024, 17000, 4096}},
       ALL_ONES},
      {"in24 stereo", {audioTrack(2, sound("in24", 2, 24), 1, {{1, 1024}}, {1000})}, {{2, 1024, 1000, 6144}}, ALL_ONES},
      {"sowt mono 8 bit",
       {audioTrack(2, sound("sowt", 1, 8), 1, {{1, 1024}}, {1000})},
       {{2, 1024, 1000, 1024}},
       ALL_ONES},
      {"other coding, common size 4",
       {audioTrack(2, sound("ima4", 2, 16), 4, {{1, 1024}}, {1000})},
       {{2, 1024, 1000, 4096}},
       ALL_ONES},
      {"twos whose sizes already count bytes per frame",
       {audioTrack(2, sound("twos", 2, 16), 4, {{1, 1024}}, {1000})},
       {{2, 1024, 1000, 4096}},
       ALL_ONES},
      {"in24 with six bytes per frame in the sizes",
       {audioTrack(2, sound("in24", 2, 24), 6, {{1, 1000}}, {1000})},
       {{2, 1000, 1000, 6000}},
       ALL_ONES},
      {"video with runs of two and one",
       {videoTrack(1, {100, 200, 300, 400, 500}, {{1, 2}, {3, 1}}, {5000, 6000, 7000})},
       {{1, 2, 5000, 300}, {1, 2, 6000, 700}, {1, 1, 7000, 500}},
       5},
      {"a second run that starts at chunk 1 replaces the first",
       {audioTrack(2, sound("raw ", 1, 8), 1, {{1, 4}, {1, 2}}, {10, 20, 30})},
       {{2, 2, 10, 2}, {2, 2, 20, 2}, {2, 2, 30, 2}},
       ALL_ONES},
      {"a run of no samples", {videoTrack(1, {}, {{1, 0}}, {10, 20})}, {{1, 0, 10, 0}, {1, 0, 20, 0}}, ALL_ONES},
      {"no chunks and one run", {audioTrack(2, {}, 1, {{1, 4}}, {})}, {}, ALL_ONES},
      {"no chunks and no runs", {audioTrack(2, {}, 1, {}, {})}, {}, ALL_ONES},
      {"two tracks with a chunk at one offset keep the first",
       {audioTrack(2, {}, 1, {{1, 3}}, {500}), audioTrack(3, {}, 1, {{1, 9}}, {500, 900})},
       {{2, 3, 500, 12}, {3, 9, 900, 36}},
       ALL_ONES},
      {"frames of later tracks are numbered on",
       {videoTrack(1, {1, 2, 3, 4, 5}, {{1, 1}}, {10, 20, 30, 40, 50}), videoTrack(7, {6, 7, 8}, {{1, 3}}, {60})},
       {{1, 1, 10, 1}, {1, 1, 20, 2}, {1, 1, 30, 3}, {1, 1, 40, 4}, {1, 1, 50, 5}, {7, 3, 60, 21}},
       8},
  };
  for (const ChunkMapCase& c : cases) {
    ReaderFixture f(movie(c.tracks));
    f.reader.initialize();
    EXPECT_EQ(deliverAll(f.reader), c.chunks) << c.name;
    // ALL_ONES skips the check instead of expecting that value. One such case does have a video
    // track, only with no samples, and without frames duration() falls back on the time-to-sample
    // count.
    if (c.frames != ALL_ONES) {
      EXPECT_EQ(f.reader.duration(), c.frames) << c.name;
    }
  }
}

TEST(ChunkMap, RefusesTablesThatDisagree) {
  for (const TableRefusal& row : tableRefusals()) {
    SCOPED_TRACE(row.name);
    // A common size of 0 stands for listed sizes, as in 'stsz' itself. A row of that kind needs
    // the video track, whose tables list them.
    const Box track = row.commonSize != 0 ? audioTrack(2, {}, row.commonSize, row.runs, row.offsets)
                                          : videoTrack(1, row.sizes, row.runs, row.offsets);
    ReaderFixture f(movie({track}));
    if (row.assertion) {
      expectFailure<Exceptions::Assertion>([&] { f.reader.initialize(); }, {row.text, 1});
    } else {
      expectFailure<Exceptions::InvalidFormat>([&] { f.reader.initialize(); }, {row.text, 8});
    }
  }
}

// The entries of 'stsz', 'stco' and 'co64' are read from the file while
// the tables are folded; a box whose count claims more entries than it
// holds, or fewer, or that the file cuts, is refused while the box is read,
// as its box model refuses it. The count is patched in the built file.
TEST(ChunkMap, TableBoxesWhoseEntriesDoNotFillThemAreRefusedAtTheBox) {
  // One video track with three samples, one per chunk. 'moov' ends the file and the offsets end
  // 'moov', which the cut at the end of this test relies on.
  const auto videoWith = [](Box offsets, std::uint32_t commonSize) {
    const std::vector<std::uint32_t> sizes{5, 6, 7};
    Box sampleSizes = commonSize != 0 ? builder::stsz(commonSize, 3) : builder::stsz(0, 3, sizes);
    return movie({builder::track(1, "vide", "VideoHandler",
                                 {builder::stsd({builder::videoEntry("avc1", 64, 48)}), builder::stts({{1, 3}}),
                                  std::move(sampleSizes), builder::stsc({{1, 1}}), std::move(offsets)})});
  };
  // fieldAfterType counts from the end of the four type letters. Bytes 0 to 3 are version and
  // flags, so 4 is the entry count in 'stco' and 'co64'. In 'stsz' 4 is the common size and 8 the
  // count.
  const auto patchCount = [](std::vector<std::uint8_t> bytes, const char* type, std::uint32_t fieldAfterType,
                             std::uint32_t count) {
    // The first match is taken. With a single track in the movie, each table type stands there
    // once.
    const auto at = std::search(bytes.begin(), bytes.end(), type, type + 4);
    EXPECT_NE(at, bytes.end());
    const auto field = static_cast<std::size_t>(at - bytes.begin()) + 4 + fieldAfterType;
    // Box fields are big-endian, so the highest byte goes first, with shifts of 24, 16, 8 and 0.
    for (std::size_t i = 0; i < 4; ++i) bytes[field + i] = static_cast<std::uint8_t>(count >> (24 - 8 * i));
    return bytes;
  };
  const std::string sizesText =
      "reader.absoluteOffset () == this -> nextBox (): SampleSizeBox does not match expected size.";
  // The spelling "ChunckOffsetBox" is part of the text the reader gives, and it is the same for
  // 'stco' and 'co64'.
  const std::string offsetsText =
      "reader.absoluteOffset () == this -> nextBox (): ChunckOffsetBox does not match expected size.";
  const auto stco = videoWith(builder::stco({100, 200, 300}), 0);
  // The last offset is 2^32, the first value that needs more than the 32 bits of 'stco'.
  const auto co64 = videoWith(builder::co64({100, 200, 0x100000000ull}), 0);
  const auto common = videoWith(builder::stco({100, 200, 300}), 8);
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  // The boxes keep their size and only a field changes, so count and size disagree. A common size
  // of 9 leaves no room for the three sizes still in the box, and a common size of 0 calls for
  // three that are not there. 'stco' is the last thing in the file, yet claiming a fourth entry is
  // reported as a size mismatch and not as missing data.
  const Row rows[] = {
      {"'stco' claims one more", patchCount(stco, "stco", 4, 4), offsetsText},
      {"'stco' claims one fewer", patchCount(stco, "stco", 4, 2), offsetsText},
      {"'stco' claims the most a count holds", patchCount(stco, "stco", 4, 0xFFFFFFFF), offsetsText},
      {"'co64' claims one more", patchCount(co64, "co64", 4, 4), offsetsText},
      {"'co64' claims one fewer", patchCount(co64, "co64", 4, 2), offsetsText},
      {"'stsz' claims one more", patchCount(stco, "stsz", 8, 4), sizesText},
      {"'stsz' claims one fewer", patchCount(stco, "stsz", 8, 2), sizesText},
      {"'stsz' lists sizes behind a common size", patchCount(stco, "stsz", 4, 9), sizesText},
      {"'stsz' of a common size claims to list them", patchCount(common, "stsz", 4, 0), sizesText},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReaderFixture f(row.bytes);
    expectFailure<Exceptions::InvalidFormat>([&] { f.reader.initialize(); }, {row.text, 8});
  }
  // The file ends inside the offsets ('moov' ends the file).
  for (const auto* bytes : {&stco, &co64}) {
    std::vector<std::uint8_t> cut(*bytes);
    // Six bytes take the last 'stco' offset and half of the one before, or most of the last 'co64'
    // offset. Count and declared size still agree here, so the error is about missing data
    // instead.
    cut.resize(cut.size() - 6);
    ReaderFixture f(cut);
    expectFailure<Exceptions::NotEnoughData>([&] { f.reader.initialize(); }, {NOT_ENOUGH_DATA, 30});
  }
}

TEST(ChunkMap, TheFirstChunkTextIsNarrow) {
  // The first run starts at chunk 2, which leaves chunk 1 without a sample count.
  ReaderFixture f(movie({audioTrack(2, {}, 1, {{2, 1}}, {10})}));
  try {
    f.reader.initialize();
    FAIL();
  } catch (const Exceptions::InvalidFormat& e) {
    EXPECT_FALSE(e.wideText());
  }
}

// 'stsc' is asked for first, then 'stsz', then the offsets. The first row lacks all three and
// names only 'stsc'. The other rows have no 'stsd' either, and that is not reported.
TEST(ChunkMap, MandatoryTablesAreNamedInOrder) {
  struct Row {
    std::vector<Box> tables;
    const char* text;
  };
  const Row rows[] = {
      {{builder::stsd({builder::soundEntry({})})}, "Unable to read file since mandatory box 'stsc' was not found."},
      {{builder::stsc({{1, 1}}), builder::stco({1})}, "Unable to read file since mandatory box 'stsz' was not found."},
      {{builder::stsc({{1, 1}}), builder::stsz(1, 1)},
       "Unable to read file since mandatory box 'stco' or 'co64' were not found."},
  };
  for (const Row& row : rows) {
    ReaderFixture f(movie({builder::track(2, "soun", NO_NAME, row.tables)}));
    expectFailure<Exceptions::InvalidFormat>([&] { f.reader.initialize(); }, {row.text, 8});
  }
}

TEST(ChunkMap, ChunksOfBothOffsetFormsAreOneList) {
  // Chunk numbers run on from 'stco' into 'co64', so the single run gives both chunks 2 samples.
  // The offset above 2^40 would lose its upper part if it passed through 32 bits.
  ReaderFixture f(
      movie({builder::track(2, "soun", NO_NAME,
                            {builder::stsd({builder::soundEntry(sound("raw ", 1, 8))}), builder::stsz(1, 0),
                             builder::stsc({{1, 2}}), builder::stco({100}), builder::co64({(1ull << 40) + 7})})}));
  f.reader.initialize();
  EXPECT_EQ(deliverAll(f.reader), (std::vector<DeliveredChunk>{{2, 2, 100, 2}, {2, 2, (1ull << 40) + 7, 2}}));
}

// -------- Delivery --------

TEST(Delivery, HandsOutChunksInFileOrderThenEmptyBlocks) {
  // The video track comes first in the movie but second in the file: the sound chunk fills 48 to
  // 48 + 4096 = 4144, where the video chunk starts.
  ReaderFixture f(
      movie({videoTrack(1, {9000}, {{1, 1}}, {4144}), audioTrack(2, sound("twos", 2, 16), 1, {{1, 1024}}, {48})}));
  f.reader.initialize();
  Reader::EditBlock block;
  f.reader.nextEditBlock(block);
  EXPECT_EQ(block.trackId, 2u);
  EXPECT_EQ(block.sampleCount, 1024u);
  EXPECT_EQ(block.value->absoluteOffset(), 48u);
  EXPECT_EQ(block.value->length(), 4096u);
  // Handing out a block also moves the source to the start of its chunk.
  EXPECT_EQ(f.source.absoluteOffset(), 48u);
  f.reader.nextEditBlock(block);
  EXPECT_EQ(block.trackId, 1u);
  EXPECT_EQ(block.sampleCount, 1u);
  EXPECT_EQ(block.value->absoluteOffset(), 4144u);
  EXPECT_EQ(block.value->length(), 9000u);
  // The end is a state, not an error: every further call gives an empty block. The same block
  // object is reused, so this also shows that the old track, count and value are cleared.
  for (int i = 0; i < 3; ++i) {
    f.reader.nextEditBlock(block);
    EXPECT_EQ(block.trackId, 0u);
    EXPECT_EQ(block.sampleCount, 0u);
    EXPECT_FALSE(block.value);
  }
}

TEST(Delivery, ValuesReadTheChunkBytes) {
  builder::MovieSpec layout;
  layout.video.frameSizes = {100, 50};
  builder::AudioTrackSpec a;
  a.samplesPerChunk = 10;
  layout.audio = {a};
  const builder::BuiltMovie built = builder::buildInterleavedMovie(layout);
  const std::vector<std::uint8_t> bytes = built.bytes();
  ReaderFixture f(bytes);
  f.reader.initialize();
  Reader::EditBlock block;
  // built.chunks is walked in step with delivery, so its order has to be the order in the file.
  for (const builder::BuiltChunk& chunk : built.chunks) {
    f.reader.nextEditBlock(block);
    ASSERT_TRUE(block.value);
    std::vector<std::uint8_t> data(block.value->length());
    // The offset passed to read() counts from the start of the chunk, not of the file. The buffer
    // has the value's length, so a value of the wrong length fails here as well.
    ASSERT_EQ(block.value->read(0, data.data(), data.size()), chunk.size);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin() + static_cast<long>(chunk.offset)));
  }
}

// Every chunk that nextChunk gives, from where delivery stands.
std::vector<DeliveredChunk> chunksOf(Reader& reader) {
  std::vector<DeliveredChunk> chunks;
  // DeliveredChunk has no place for bytesPerSample, so this helper drops it. The array check in
  // the next test compares that field by itself.
  Reader::Chunk chunk;
  while (reader.nextChunk(chunk)) chunks.push_back({chunk.trackId, chunk.sampleCount, chunk.offset, chunk.size});
  return chunks;
}

TEST(Delivery, NextChunkWalksWhatNextEditBlockWalks) {
  builder::MovieSpec layout;
  layout.video.frameSizes = {100, 50, 60, 70, 80};
  builder::AudioTrackSpec a;
  a.samplesPerChunk = 10;
  builder::AudioTrackSpec b = a;
  b.trackId = 3;
  layout.audio = {a, b};
  const std::vector<std::uint8_t> bytes = builder::buildInterleavedMovie(layout).bytes();
  struct Row {
    const char* name;
    // Applied to every reader after its first initialize. A row states no expected chunks: what
    // nextEditBlock delivers after the same calls is the reference for the others.
    std::function<void(Reader&)> narrow;
  };
  const std::vector<Row> rows = {
      {"everything", [](Reader&) {}},
      {"bounds", [](Reader& r) { r.setBounds(1, 2); }},
      {"bounds to the end", [](Reader& r) { r.setBounds(2, -1); }},
      {"frames", [](Reader& r) { r.selectFrames(1, 3); }},
      {"no frames", [](Reader& r) { r.selectFrames(9, 1); }},
      {"initialized twice", [](Reader& r) { r.initialize(); }},
      {"a walk begun, then initialized again",
       [](Reader& r) {
         Reader::Chunk chunk;
         // Takes one chunk before the second initialize, so the full list that follows shows that
         // the walk went back to the start.
         r.nextChunk(chunk);
         r.initialize();
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Delivery uses up a reader's position, so each way of walking gets a reader of its own over
    // the same bytes.
    ReaderFixture byValue(bytes), byPlace(bytes), mixed(bytes), inArrays(bytes), oneByOne(bytes);
    for (ReaderFixture* f : {&byValue, &byPlace, &mixed, &inArrays, &oneByOne}) {
      f->reader.initialize();
      row.narrow(f->reader);
    }
    const std::vector<DeliveredChunk> expected = deliverAll(byValue.reader);
    EXPECT_EQ(chunksOf(byPlace.reader), expected);
    // Mixed calls share one position.
    std::vector<DeliveredChunk> alternating;
    Reader::EditBlock block;
    Reader::Chunk chunk;
    // The two calls end differently, one with an empty value and the other with false. Whichever
    // has its turn when the chunks run out ends the loop.
    for (bool useValue = true;; useValue = !useValue) {
      if (useValue) {
        mixed.reader.nextEditBlock(block);
        if (!block.value) break;
        alternating.push_back({block.trackId, block.sampleCount, block.value->absoluteOffset(), block.value->length()});
      } else {
        if (!mixed.reader.nextChunk(chunk)) break;
        alternating.push_back({chunk.trackId, chunk.sampleCount, chunk.offset, chunk.size});
      }
    }
    EXPECT_EQ(alternating, expected);
    // Arrays of two give the same chunks, every field, as one call each.
    std::vector<Reader::Chunk> single;
    while (oneByOne.reader.nextChunk(chunk)) single.push_back(chunk);
    std::vector<Reader::Chunk> batched;
    Reader::Chunk pair[2];
    // nextChunks() returns how many places it filled. With an odd number of chunks the last round
    // fills one of the two, so only that part of the array may be copied; 0 means the end.
    for (std::size_t filled; (filled = inArrays.reader.nextChunks(pair, 2)) != 0;) {
      ASSERT_LE(filled, 2u);
      batched.insert(batched.end(), pair, pair + filled);
    }
    ASSERT_EQ(batched.size(), expected.size());
    for (std::size_t i = 0; i < batched.size(); ++i) {
      const DeliveredChunk got{batched[i].trackId, batched[i].sampleCount, batched[i].offset, batched[i].size};
      EXPECT_EQ(got, expected[i]) << i;
      EXPECT_EQ(batched[i].bytesPerSample, single[i].bytesPerSample) << i;
    }
    EXPECT_EQ(inArrays.reader.nextChunks(pair, 2), 0u);
    // byPlace has already been walked to its end. At that point nextChunk() returns false and
    // leaves the caller's chunk as it was.
    Reader::Chunk untouched{7, 8, 9, 10};
    EXPECT_FALSE(byPlace.reader.nextChunk(untouched));
    EXPECT_EQ(untouched.trackId, 7u);
    EXPECT_EQ(untouched.size, 10u);
  }
}

// -------- Bounds --------

// A0 V0 A1 V1 A2 V2: frames 0, 1 and 2 lie in V0, V1 and V2.
builder::BuiltMovie alternating() {
  builder::MovieSpec layout;
  // Three different sizes, so that one video chunk taken for another shows in the comparison.
  layout.video.frameSizes = {100, 110, 120};
  builder::AudioTrackSpec a;
  a.samplesPerChunk = 10;
  layout.audio = {a};
  return builder::buildInterleavedMovie(layout);
}

TEST(Bounds, SelectTheChunksAroundARangeOfFrames) {
  const builder::BuiltMovie built = alternating();
  std::vector<DeliveredChunk> all;
  for (const auto& c : built.chunks) all.push_back({c.trackId, c.samples, c.offset, c.size});
  // Half open over A0 V0 A1 V1 A2 V2, numbered 0 to 5: range(2, 6) is A1 V1 A2 V2.
  auto range = [&](std::size_t from, std::size_t to) {
    return std::vector<DeliveredChunk>(all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(to));
  };
  struct Row {
    std::uint64_t first;
    std::int64_t count;
    std::uint64_t result;
    std::vector<DeliveredChunk> chunks;
  };
  // Delivery starts at the sound chunk before the first frame's chunk and runs through the chunk
  // of frame first + count, that one included. For {1, 1} it goes from A1, before V1, to V2, which
  // holds frame 1 + 1. An end past the last frame, as in {0, 5}, means the rest of the file.
  const Row rows[] = {
      {1, 1, 0, range(2, 6)},
      {0, 1, 0, range(0, 4)},
      {0, -1, 0, all},
      {0, 5, 0, all},
      {2, 0, 0, {}},
      {7, 1, ALL_ONES, all},
      {2, -2, 0, range(4, 6)},  // an end before the start runs to the end of the file
      {1, std::numeric_limits<std::int64_t>::min(), 0, range(2, 6)},
      {2, -1, 0, range(4, 6)},
  };
  // All rows share this reader, so each setBounds() must also undo the row before. {7, 1} shows
  // it: there is no frame 7 and the call reports ALL_ONES, yet everything is delivered, although
  // the row before had selected nothing.
  ReaderFixture f(built.bytes());
  f.reader.initialize();
  for (const Row& row : rows) {
    EXPECT_EQ(f.reader.setBounds(row.first, row.count), row.result) << row.first << " " << row.count;
    EXPECT_EQ(deliverAll(f.reader), row.chunks) << row.first << " " << row.count;
  }
}

TEST(Bounds, ReportWhereTheFirstFrameLiesInItsChunk) {
  // A0 V0(frames 0, 1) A1 V1(frames 2, 3)
  ReaderFixture f(
      movie({audioTrack(2, {}, 1, {{1, 4}}, {100, 300}), videoTrack(1, {5, 5, 5, 5}, {{1, 2}}, {200, 400})}));
  f.reader.initialize();
  // Frames 2 and 3 share the chunk at 400, so frame 3 is at place 1. Delivery backs up to the
  // sound chunk at 300, which leaves two chunks.
  EXPECT_EQ(f.reader.setBounds(3, -1), 1u);
  const auto chunks = deliverAll(f.reader);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].offset, 300u);
}

TEST(Bounds, KnownLimitRefuseLayoutsTheyCannotServe) {
  struct Row {
    const char* name;
    std::vector<Box> tracks;
    std::uint64_t frame;
    std::string text;
    bool assertion;
    // Shows how far a refused call has moved delivery. Three rows still start at 100. With two
    // video chunks in a row, delivery already stands on the chunk before the frame's, at 200, when
    // that chunk turns out not to be sound.
    std::uint64_t deliveredFrom;  // offset delivery starts at afterwards
  };
  // Bounds rest on a layout where each video chunk follows a sound chunk. In the last row the
  // sound chunk at 100 was mapped first and hides the video chunk there, so frame 0 points at the
  // first chunk of the file and there is none before it to start from.
  const Row rows[] = {
      {"video first",
       {videoTrack(1, {5, 5}, {{1, 1}}, {100, 300}), audioTrack(2, {}, 1, {{1, 1}}, {200})},
       1,
       "(firstChunck -> second).essenceType == MP4HANDLER_REFERENCE_AUDIO: Expected Audio as the first chunk in the "
       "file.",
       false,
       100},
      {"two video chunks in a row",
       {audioTrack(2, {}, 1, {{1, 1}}, {100}), videoTrack(1, {5, 5}, {{1, 1}}, {200, 300})},
       1,
       "(curEditBlock_ -> second).essenceType == MP4HANDLER_REFERENCE_AUDIO: Expected Audio for the reference chunk.",
       false,
       200},
      // Frames are video samples; an audio chunk mapped first at the same
      // offset is what the frame's chunk turns out to be.
      {"frame in an audio chunk",
       {audioTrack(2, {}, 1, {{1, 1}}, {100, 200}), videoTrack(1, {5}, {{1, 1}}, {200})},
       0,
       "(editBlockIt -> second).essenceType == MP4HANDLER_REFERENCE_VIDEO: Expected Video for the seeked chunk.",
       false,
       100},
      {"frame in the first chunk",
       {audioTrack(2, {}, 1, {{1, 1}}, {100}), videoTrack(1, {5}, {{1, 1}}, {100})},
       0,
       "editBlockIt != offsetToEditBlock_.begin ()",
       true,
       100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReaderFixture f(movie(row.tracks));
    f.reader.initialize();
    if (row.assertion) {
      expectFailure<Exceptions::Assertion>([&] { f.reader.setBounds(row.frame, -1); }, {row.text, 1});
    } else {
      expectFailure<Exceptions::InvalidFormat>([&] { f.reader.setBounds(row.frame, -1); }, {row.text, 8});
    }
    const auto chunks = deliverAll(f.reader);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.front().offset, row.deliveredFrom);
  }
}

TEST(Bounds, WithoutFramesNothingCanBeSelected) {
  ReaderFixture f(movie({audioTrack(2, {}, 1, {{1, 4}}, {100, 300})}));
  f.reader.initialize();
  // Only video samples are frames, so even frame 0 does not exist here. The refusal leaves
  // delivery open over both chunks.
  EXPECT_EQ(f.reader.setBounds(0, 1), ALL_ONES);
  EXPECT_EQ(deliverAll(f.reader).size(), 2u);
}

// -------- Edit rate from the media's own time scale --------

TEST(EditRate, CountsInTheVideoMediaTimeScale) {
  struct Row {
    const char* name;
    std::uint32_t movieScale;
    // nullopt builds the track without a media header, and the movie's scale takes its place:
    // 25000 / 1000 = 25.
    std::optional<std::uint32_t> mediaScale;
    std::uint32_t delta;
    int num, den;
  };
  // In the first row the media scale gives 12800 / 512 = 25/1, where the movie's would give 1000 /
  // 512 = 125/64.
  const Row rows[] = {
      {"ffmpeg layout", 1000, 12800, 512, 25, 1},
      {"NTSC", 600, 30000, 1001, 30000, 1001},
      {"no media header", 25000, std::nullopt, 1000, 25, 1},
      {"scales that agree", 2500, 2500, 100, 25, 1},
  };
  for (const Row& row : rows) {
    Box video = builder::track(1, "vide", NO_NAME, videoTables({5}, {{1, 1}}, {100}, {{1, row.delta}}), row.mediaScale);
    ReaderFixture f(movie({video}, row.movieScale));
    f.reader.initialize();
    EXPECT_EQ(f.reader.editRate(), (Quilm::SDK::Templates::Rational<int>{row.num, row.den})) << row.name;
  }
}

// The standard fixes no order for a media box's children: a media header
// after the media information still gives the rate its time scale.
TEST(EditRate, TheMediaHeaderCountsWhereverItStands) {
  for (const bool headerFirst : {true, false}) {
    SCOPED_TRACE(headerFirst ? "mdhd before minf" : "mdhd after minf");
    Box minf("minf", {Box("stbl", videoTables({5}, {{1, 1}}, {100}, {{1, 1001}}))});
    std::vector<Box> media{builder::hdlr("vide", NO_NAME), minf};
    // Puts the header at either end of the media box. When it comes last, the deltas have been
    // read before their scale is known, so the rate cannot be settled while the sample table is
    // read: that would give 600/1001.
    media.insert(headerFirst ? media.begin() : media.end(), builder::mdhd(30000));
    ReaderFixture f(movie({Box("trak", {builder::tkhd(1), Box("mdia", media)})}, 600));
    f.reader.initialize();
    EXPECT_EQ(f.reader.editRate(), (Quilm::SDK::Templates::Rational<int>{30000, 1001}));
  }
}

// Time scales and deltas are unsigned: the rate is reduced in unsigned
// arithmetic and never turns negative; terms beyond int give the closest
// fraction whose terms fit.
TEST(EditRate, IsNeverNegativeAndClosestWhenTermsDoNotFit) {
  struct Row {
    std::uint32_t timeScale;
    std::uint32_t delta;
    int num, den;
  };
  // Reduction comes before the test for fit: 2147483648/2 becomes 1073741824/1 and is exact.
  // 3/4294967291 has no such form; the denominator divided by 3 is about 1431655763.67, so
  // 1/1431655764 is closest. The last row is just above 1, and 1/1 is slightly nearer to it than
  // 2147483647/2147483646.
  const Row rows[] = {
      {2147483648u, 1, 2147483647, 1},      {4294967295u, 1, 2147483647, 1},  {1, 2147483648u, 1, 2147483647},
      {2147483648u, 2, 1073741824, 1},      {30000, 1001, 30000, 1001},       {3, 4294967291u, 1, 1431655764},
      {4294967295u, 1001, 1540352906, 359}, {4294967295u, 4294967294u, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.timeScale) + "/" + std::to_string(row.delta));
    // Built without a media header, so the movie's time scale below is the one that counts.
    Box video = builder::track(1, "vide", NO_NAME, videoTables({5}, {{1, 1}}, {100}, {{1, row.delta}}));
    ReaderFixture f(movie({video}, row.timeScale));
    f.reader.initialize();
    EXPECT_EQ(f.reader.editRate(), (Quilm::SDK::Templates::Rational<int>{row.num, row.den}));
  }
}

TEST(EditRate, OtherTracksTimeScalesAreNeverUsed) {
  Box audio = builder::track(2, "soun", NO_NAME, audioTables({}, 1, {{1, 1}}, {50}), 48000);
  // This track decides the rate and has no media header. The fallback is the movie's 24000, not
  // the 48000 of the sound track before it or the 90000 of the video track after it.
  Box first = builder::track(1, "vide", NO_NAME, videoTables({5}, {{1, 1}}, {100}, {{1, 1001}}));
  Box second = builder::track(3, "vide", NO_NAME, videoTables({5}, {{1, 1}}, {200}, {{1, 1}}), 90000);
  ReaderFixture f(movie({audio, first, second}, 24000));
  f.reader.initialize();
  EXPECT_EQ(f.reader.editRate(), (Quilm::SDK::Templates::Rational<int>{24000, 1001}));
}

TEST(EditRate, ABadMediaHeaderSizeFails) {
  Box mdhd = builder::mdhd(12800);
  // The header now claims 4 bytes more than its fields take up. The reader does not skip the
  // surplus: after the last field its position must be the end of the box.
  mdhd.declaredSize(mdhd.size() + 4);
  Box track("trak", {builder::tkhd(1), Box("mdia", {mdhd, Box("free", Bytes().zeros(4))})});
  ReaderFixture f(movie({track}));
  expectFailure<Exceptions::InvalidFormat>(
      [&] { f.reader.initialize(); },
      {"reader.absoluteOffset () == this -> nextBox (): MediaHeaderBox does not match expected size.", 8});
}

}  // namespace
}  // namespace testing
}  // namespace quilm
