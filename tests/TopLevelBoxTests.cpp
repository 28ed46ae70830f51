// The top-level boxes the reader passed: what initialize, stoppedRecording
// and initializeFromReference leave for topLevelBoxes(), over builder files.

#include <string>
#include <tuple>
#include <vector>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/TopLevelBoxes.h"
#include "RecordingBuilder.h"
#include "TestSupport.h"

namespace quilm {
namespace testing {
namespace {

using builder::Box;
using builder::Bytes;

// (type, offset, size, header size), comparable at once.
using Listed = std::tuple<std::string, std::uint64_t, std::uint64_t, std::uint32_t>;

// Flattens the reader's list into tuples so that one comparison covers type, offset, size and
// header size, in file order. The 32-bit type is unpacked from its top byte down, so 0x6D6F6F76
// becomes "moov".
std::vector<Listed> listed(const Reader& reader) {
  std::vector<Listed> boxes;
  for (const Reader::TopLevelBox& box : reader.topLevelBoxes()) {
    const std::string type{char(box.type >> 24), char(box.type >> 16), char(box.type >> 8), char(box.type)};
    boxes.emplace_back(type, box.offset, box.size, box.headerSize);
  }
  return boxes;
}

// The boxes as the builder lays them out, one after another from 0, each
// with its own size (or the one it declares) and header.
std::vector<Listed> laidOut(const std::vector<std::pair<std::string, Box>>& boxes) {
  std::vector<Listed> out;
  // Running sum of the sizes so far; it assumes no gap between boxes, which is how a file made by
  // bytesOf from the same pairs is laid out.
  std::uint64_t offset = 0;
  for (const auto& [type, box] : boxes) {
    // The box is written out just to see which header form it took. A 64-bit size is announced by
    // the value 1 in the 32-bit size field, bytes 0, 0, 0, 1, and its header is then 16 bytes long
    // instead of 8.
    Bytes bytes;
    box.writeTo(bytes);
    const bool large = bytes.data[3] == 1 && bytes.data[0] == 0 && bytes.data[1] == 0 && bytes.data[2] == 0;
    out.emplace_back(type, offset, box.size(), large ? 16 : 8);
    offset += box.size();
  }
  return out;
}

// Drops the type labels and writes the boxes in order. Give this and laidOut the same pairs, or
// the expected offsets no longer describe the file.
std::vector<std::uint8_t> bytesOf(const std::vector<std::pair<std::string, Box>>& boxes) {
  std::vector<Box> top;
  top.reserve(boxes.size());
  for (const auto& entry : boxes) top.push_back(entry.second);
  return builder::file(top);
}

// A complete movie with one PCM track, ID 2, and no 'mvex', so it announces no fragments. Its
// chunk offset of 8 is arbitrary: the tests here look at the list of boxes and deliver no media.
Box pcmMovie() {
  return Box("moov", {builder::mvhd(600, 0),
                      builder::track(2, "soun", std::string(1, '\0'),
                                     {builder::stsd({builder::soundEntry({})}), builder::stts({{1, 1}}),
                                      builder::stsz(1, 0), builder::stsc({{1, 4}}), builder::stco({8})})});
}

// The counterpart of pcmMovie: its sample tables are empty, and 'mvex' with a 'trex' for track 1
// announces that samples come in 'moof' boxes.
Box fragmentedMovie() {
  return Box("moov", {builder::mvhd(600, 0),
                      builder::track(1, "vide", std::string(1, '\0'),
                                     {builder::stsd({builder::videoEntry("avc1", 64, 48)}), builder::stts({}),
                                      builder::stsz(0, 0), builder::stsc({}), builder::stco({})}),
                      Box("mvex", {builder::trex(1)})});
}

Box fragment() {
  builder::FragmentHeader header;
  // Track 1 is the one fragmentedMovie declares. pcmMovie has track 2 alone, so in the rows that
  // pair the two the fragment names a track the movie lacks, and the list must still hold the
  // boxes.
  header.trackId = 1;
  builder::TrackRun run;
  run.withSizes = true;
  run.samples = {{0, 4, 0, 0}};
  return Box("moof", {builder::mfhd(1), Box("traf", {builder::tfhd(header), builder::trun(run)})});
}

// The argument counts payload bytes; the header adds 8, so media(40) is a box of 48 bytes.
Box media(std::size_t bytes) { return Box("mdat", Bytes().zeros(bytes)); }

TEST(TopLevelBoxes, InitializeListsEveryBoxItPasses) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, Box>> boxes;
  };
  // Each row serves twice, as the file's contents and as the expected list. The orders differ on
  // purpose: boxes before 'moov', after it and between fragments must all be listed, once each.
  const Row rows[] = {
      {"media data before the movie",
       {{"ftyp", builder::ftyp()}, {"free", Box("free", Bytes())}, {"mdat", media(40)}, {"moov", pcmMovie()}}},
      {"the movie first, media data after it",
       {{"ftyp", builder::ftyp()}, {"moov", pcmMovie()}, {"mdat", media(40)}, {"free", Box("free", Bytes())}}},
      {"64-bit sizes",
       {{"ftyp", builder::ftyp()},
        {"mdat", media(40).largeSize()},
        {"moov", pcmMovie()},
        {"free", Box("free", Bytes().zeros(3)).largeSize()}}},
      {"no 'ftyp': the movie is listed once", {{"moov", pcmMovie()}, {"mdat", media(12)}}},
      {"fragments the movie announces",
       {{"ftyp", builder::ftyp()},
        {"moov", fragmentedMovie()},
        {"moof", fragment()},
        {"mdat", media(4)},
        {"moof", fragment()},
        {"mdat", media(4)}}},
      {"fragments past the first one the movie does not announce",
       {{"ftyp", builder::ftyp()},
        {"moov", pcmMovie()},
        {"moof", fragment()},
        {"mdat", media(4)},
        {"moof", fragment()},
        {"free", Box("free", Bytes())}}},
      {"fragments before the movie, and boxes after it",
       {{"ftyp", builder::ftyp()}, {"moof", fragment()}, {"mdat", media(4)}, {"moov", pcmMovie()}, {"mdat", media(9)}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Quilm::SDK::DataIO::MemoryDataSource source(bytesOf(row.boxes));
    // The second argument is checkFileType. It is off here because one row has no 'ftyp' at all.
    Reader reader(source, false);
    reader.initialize();
    EXPECT_EQ(listed(reader), laidOut(row.boxes));
    // Equal lists alone would not show whether the reader also counted boxes it did not list, so
    // that count has to be 0 too.
    EXPECT_EQ(reader.topLevelBoxesLeftOut(), 0u);
  }
}

// Where the file ends inside a box, or a header says no box: what the
// list holds, and where it ends.
TEST(TopLevelBoxes, TheListEndsWhereTheBoxesDo) {
  const std::vector<std::uint8_t> start = builder::file({builder::ftyp(), pcmMovie()});
  // Offset at which the first box of a row's tail begins, since the tail is appended straight
  // after the two good boxes.
  const std::uint64_t after = start.size();
  const std::uint64_t movieSize = pcmMovie().size();
  const std::vector<Listed> head{{"ftyp", 0, builder::ftyp().size(), 8},
                                 {"moov", builder::ftyp().size(), movieSize, 8}};
  // Builds an expected list from the two boxes that are present in all rows plus those the tail
  // adds; a row that adds none uses head itself.
  const auto plus = [&](std::vector<Listed> more) {
    std::vector<Listed> all = head;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  struct Row {
    const char* name;
    Bytes tail;
    std::vector<Listed> expected;
  };
  // A 32-bit size of 0 means up to the end of the file: 8 header bytes and 100 zeros give 108. A
  // 64-bit size of 0 has no such meaning and is smaller than its 16-byte header, so the list
  // stops. In the sixth row the size field 1 promises 8 more bytes and only 4 follow; in the last
  // row 4 + 3 = 7 bytes are one short of a header.
  const Row rows[] = {
      {"a size of 0 runs to the end of the file", Bytes().u32(0).code("mdat").zeros(100),
       plus({{"mdat", after, 108, 8}})},
      {"a last box cut short keeps its declared size", Bytes().u32(1000).code("mdat").zeros(100),
       plus({{"mdat", after, 1000, 8}})},
      {"a 64-bit size cut short too", Bytes().u32(1).code("mdat").u64(1ull << 40).zeros(10),
       plus({{"mdat", after, 1ull << 40, 16}})},
      {"a box smaller than its header ends the list before it",
       Bytes().u32(16).code("free").zeros(8).u32(4).code("free").zeros(40), plus({{"free", after, 16, 8}})},
      {"so does a 64-bit size of 0", Bytes().u32(1).code("mdat").u64(0).zeros(30), head},
      {"a header the file ends inside is no box", Bytes().u32(1).code("mdat").u32(0), head},
      {"nor are seven bytes", Bytes().u32(9).text("fre"), head},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::uint8_t> bytes = start;
    bytes.insert(bytes.end(), row.tail.data.begin(), row.tail.data.end());
    Quilm::SDK::DataIO::MemoryDataSource source(bytes);
    Reader reader(source, false);
    reader.initialize();
    EXPECT_EQ(listed(reader), row.expected);
  }
}

// The list as the walks fill it, box by box: sizes of every width, each
// box where the one before it ends, and what ends the list.
TEST(TopLevelBoxes, TheListKeepsEverySizeAndEndsAtWhatIsNoBox) {
  using Quilm::SDK::Essence::MPEG::MP4BoxHeader;
  using Quilm::SDK::GenericContainer::MPEG::MP4::detail::TopLevelBoxes;
  constexpr std::uint64_t GiB = 1ull << 30;
  // Makes a header without any file behind it, which lets the sizes below reach many GiB with no
  // data to store.
  const auto header = [](const char* type, std::uint64_t size, std::uint32_t headerSize = 8) {
    return MP4BoxHeader{size, builder::fourcc(type), headerSize};
  };
  TopLevelBoxes boxes;
  // Arguments are the box's offset, its header and the file's size. Each offset is the previous
  // offset plus the previous size: 20 + (GiB - 1) = 19 + GiB, then 19 + 2 GiB, then 19 + 42 GiB.
  // Sizes just below, at and far above 1 GiB are used so that a list which packs or narrows them
  // would show it.
  boxes.add(0, header("ftyp", 20), 100 * GiB);
  boxes.add(20, header("mdat", GiB - 1), 100 * GiB);
  boxes.add(20, header("mdat", GiB - 1), 100 * GiB);  // read again: noted once
  boxes.add(20 + GiB - 1, header("mdat", GiB, 16), 100 * GiB);
  boxes.add(19 + 2 * GiB, header("free", 40 * GiB), 100 * GiB);
  boxes.add(19 + 42 * GiB, header("moov", 0), 100 * GiB);  // to the end
  EXPECT_TRUE(boxes.ended());
  // This box starts exactly where the last one ended, so its position is not what keeps it out: a
  // box of size 0 has already ended the list.
  boxes.add(100 * GiB, header("free", 8), 100 * GiB);
  // The last size is derived: 100 GiB minus the offset 19 + 42 GiB leaves 58 GiB - 19.
  const std::vector<Listed> expected{{"ftyp", 0, 20, 8},
                                     {"mdat", 20, GiB - 1, 8},
                                     {"mdat", 20 + GiB - 1, GiB, 16},
                                     {"free", 19 + 2 * GiB, 40 * GiB, 8},
                                     {"moov", 19 + 42 * GiB, 58 * GiB - 19, 8}};
  const auto listedOf = [](const TopLevelBoxes& list) {
    std::vector<Listed> out;
    for (const Reader::TopLevelBox& box : list.list()) {
      const std::string type{char(box.type >> 24), char(box.type >> 16), char(box.type >> 8), char(box.type)};
      out.emplace_back(type, box.offset, box.size, box.headerSize);
    }
    return out;
  };
  EXPECT_EQ(listedOf(boxes), expected);
  EXPECT_EQ(boxes.first(builder::fourcc("moov"))->offset, 19 + 42 * GiB);
  // A type that is not in the list gives an empty result, so callers must test it before using the
  // arrow as the line above does.
  EXPECT_FALSE(boxes.first(builder::fourcc("moof")));

  // A box smaller than its header, or one away from where the last ended,
  // ends the list before it.
  for (const auto& [offset, size] : {std::make_pair(20ull, 7ull), std::make_pair(21ull, 8ull)}) {
    // The first pair has the right offset, 20, but a size of 7, below the 8-byte header. The
    // second has a valid size but starts at 21, one byte past the end of 'ftyp'.
    TopLevelBoxes cut;
    cut.add(0, header("ftyp", 20), 1000);
    cut.add(offset, header("free", size), 1000);
    // Placed where the refused box would have ended, at 27 or 29, to show that a list which has
    // ended takes nothing more.
    cut.add(offset + size, header("mdat", 16), 1000);
    EXPECT_TRUE(cut.ended());
    EXPECT_EQ(listedOf(cut), (std::vector<Listed>{{"ftyp", 0, 20, 8}}));
  }
}

// There is no 'moov' here, so initialize throws, yet the walk has already noted three boxes. The
// payloads of 4 and 20 bytes make boxes of 12 and 28, which gives 'mdat' the offset ftyp + 12.
TEST(TopLevelBoxes, AFailedInitializeLeavesTheBoxesItPassed) {
  const std::vector<std::uint8_t> bytes = builder::file({builder::ftyp(), Box("free", Bytes().zeros(4)), media(20)});
  Quilm::SDK::DataIO::MemoryDataSource source(bytes);
  Reader reader(source, false);
  EXPECT_THROW(reader.initialize(), Quilm::SDK::Exceptions::InvalidFormat);
  const std::uint64_t ftyp = builder::ftyp().size();
  EXPECT_EQ(listed(reader),
            (std::vector<Listed>{{"ftyp", 0, ftyp, 8}, {"free", ftyp, 12, 8}, {"mdat", ftyp + 12, 28, 8}}));
}

// A scan of the top level replaces the list: stoppedRecording's, and that
// of initializeFromReference over a recording that stopped before 'moov'.
TEST(TopLevelBoxes, AScanOfTheTopLevelListsItsBoxes) {
  builder::RecordingSpec recipe;
  recipe.frames = 6;
  const builder::Recording recording = builder::buildRecording(recipe);
  // Cuts the recording 9000 bytes into its payload, before the 'moov' that the complete one has.
  const std::vector<std::uint8_t> stopped = recording.stopped(recording.payloadOffset + 9000);
  const std::uint64_t header = recording.mediaHeaderOffset;
  // The 8-byte 'wide' sits directly before the 'mdat' header. That header has size 0, so the
  // expected size is whatever is left of the stopped file.
  const std::vector<Listed> scanned{
      {"ftyp", 0, header - 8, 8}, {"wide", header - 8, 8, 8}, {"mdat", header, stopped.size() - header, 8}};

  Quilm::SDK::DataIO::MemoryDataSource file(stopped);
  Quilm::SDK::DataIO::MemoryDataSource reference(recording.complete);
  Reader reader(file, false);
  reader.initializeFromReference(reference);
  // Asserted first: a recovery that failed could also leave a list, and comparing it would then
  // say nothing about the scan.
  ASSERT_EQ(reader.recovery()->status, Reader::RecoveryStatus::Recovered);
  EXPECT_EQ(listed(reader), scanned);

  // initialize refuses the 'mdat' of size 0 and keeps the boxes before it;
  // the scan after it lists the 'mdat' too.
  Reader scanning(file, false);
  EXPECT_THROW(scanning.initialize(), Quilm::SDK::Exceptions::InvalidFormat);
  // The range ends one before the last entry, so 'ftyp' and 'wide' are expected and 'mdat' is not.
  EXPECT_EQ(listed(scanning), std::vector<Listed>(scanned.begin(), scanned.end() - 1));
  ASSERT_TRUE(scanning.stoppedRecording());
  EXPECT_EQ(listed(scanning), scanned);
}

}  // namespace
}  // namespace testing
}  // namespace quilm
