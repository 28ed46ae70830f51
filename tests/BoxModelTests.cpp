// Box headers, full boxes and every box class, read from builder bytes.

#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "Quilm/SDK/Essence/MPEG/MP4/MP4Types.h"
#include "TestSupport.h"

namespace quilm {
namespace testing {
namespace {

namespace Exceptions = Quilm::SDK::Exceptions;
using namespace Quilm::SDK::Essence::MPEG;
using builder::Box;
using builder::Bytes;

// Reads the header at the start of the bytes and loads box from it.
void loadInto(MP4FullBox& box, const std::vector<std::uint8_t>& bytes) {
  SliceStack s(bytes);
  MP4Box header;
  // load() leaves the reader just behind the header, where loadFromHeader() goes on with the body,
  // so the two calls must come in this order.
  header.load(s.reader);
  box.loadFromHeader(header, s.reader);
}

// The box is the whole file, so it starts at offset 0 and its end is the same number as its size.
// The tests below compare reader offsets with sizes on that ground.
std::vector<std::uint8_t> bytesOf(const Box& box) { return builder::file({box}); }

// Every box and handler constant is the big-endian integer of the four
// characters its definition in the header names, most significant first.
// The list names the constants only, for their compiled values; the
// header's constants must be exactly the listed ones, so a constant added
// without being listed fails, and no two constants share a value.
TEST(BoxCodes, EveryConstantIsItsFourCharacters) {
  // Ties a constant's spelling to its compiled value, so that both can be held against the text of
  // the header.
  struct Constant {
    const char* name;
    std::uint32_t value;
  };
// The # operator makes the string from the same token that gives the value, so name and value
// cannot drift apart in the list.
#define QUILM_CONSTANT(constant) \
  { #constant, constant }
  const Constant constants[] = {
      QUILM_CONSTANT(MP4BOX_FILE_TYPE),
      QUILM_CONSTANT(MP4BOX_MOVIE),
      QUILM_CONSTANT(MP4BOX_MOVIE_HEADER),
      QUILM_CONSTANT(MP4BOX_TRACK),
      QUILM_CONSTANT(MP4BOX_TRACK_HEADER),
      QUILM_CONSTANT(MP4BOX_MEDIA),
      QUILM_CONSTANT(MP4BOX_MEDIA_HEADER),
      QUILM_CONSTANT(MP4BOX_HANDLER_REF),
      QUILM_CONSTANT(MP4BOX_MEDIA_INFORMATION),
      QUILM_CONSTANT(MP4BOX_SAMPLE_TABLE),
      QUILM_CONSTANT(MP4BOX_SAMPLE_DESCRIPTION),
      QUILM_CONSTANT(MP4BOX_TIME_TO_SAMPLE),
      QUILM_CONSTANT(MP4BOX_SAMPLE_SIZE),
      QUILM_CONSTANT(MP4BOX_SYNC_SAMPLE),
      QUILM_CONSTANT(MP4BOX_COMPOSITION_OFFSET),
      QUILM_CONSTANT(MP4BOX_SAMPLE_GROUP_DESCRIPTION),
      QUILM_CONSTANT(MP4BOX_COMPACT_SAMPLE_SIZE),
      QUILM_CONSTANT(MP4BOX_SAMPLE_TO_CHUNCK),
      QUILM_CONSTANT(MP4BOX_SAMPLE_OFFSET),
      QUILM_CONSTANT(MP4BOX_SAMPLE_OFFSET_64),
      QUILM_CONSTANT(MP4BOX_MOVIE_EXTENDS),
      QUILM_CONSTANT(MP4BOX_TRACK_EXTENDS),
      QUILM_CONSTANT(MP4BOX_MOVIE_EXTENDS_HEADER),
      QUILM_CONSTANT(MP4BOX_MOVIE_FRAGMENT),
      QUILM_CONSTANT(MP4BOX_MOVIE_FRAGMENT_HEADER),
      QUILM_CONSTANT(MP4BOX_TRACK_FRAGMENT),
      QUILM_CONSTANT(MP4BOX_TRACK_FRAGMENT_HEADER),
      QUILM_CONSTANT(MP4BOX_TRACK_FRAGMENT_DECODE_TIME),
      QUILM_CONSTANT(MP4BOX_TRACK_RUN),
      QUILM_CONSTANT(MP4BOX_EDIT),
      QUILM_CONSTANT(MP4BOX_EDIT_LIST),
      QUILM_CONSTANT(MP4BOX_SOUND_WAVE),
      QUILM_CONSTANT(MP4BOX_ENDIAN),
      QUILM_CONSTANT(MP4BOX_PCM_CONFIGURATION),
      QUILM_CONSTANT(MP4BOX_ES_DESCRIPTOR),
      QUILM_CONSTANT(MP4BOX_PIXEL_ASPECT),
      QUILM_CONSTANT(MP4BOX_FIELD_INFO),
      QUILM_CONSTANT(MP4BOX_COLOUR),
      QUILM_CONSTANT(MP4BOX_AVC_CONFIGURATION),
      QUILM_CONSTANT(MP4BOX_HEVC_CONFIGURATION),
      QUILM_CONSTANT(MP4BOX_AC3_CONFIGURATION),
      QUILM_CONSTANT(MP4BOX_EAC3_CONFIGURATION),
      QUILM_CONSTANT(MP4BOX_ALAC_CONFIGURATION),
      QUILM_CONSTANT(MP4BOX_OPUS_CONFIGURATION),
      QUILM_CONSTANT(MP4BOX_FLAC_CONFIGURATION),
      QUILM_CONSTANT(MP4HANDLER_REFERENCE_AUDIO),
      QUILM_CONSTANT(MP4HANDLER_REFERENCE_VIDEO),
      QUILM_CONSTANT(MP4HANDLER_REFERENCE_HINT),
      QUILM_CONSTANT(MP4HANDLER_REFERENCE_TIMECODE),
  };
#undef QUILM_CONSTANT
  // The header is read as text from the source tree while the test runs, so the tree must still be
  // there. Without the text none of the checks below would mean anything, hence the assertion.
  std::ifstream header(std::string(QUILM_SOURCE_ROOT) + "/" + TYPES_SOURCE + ".h");
  ASSERT_TRUE(header) << "cannot read the header of " << TYPES_SOURCE;
  std::stringstream text;
  text << header.rdbuf();
  const std::string source = text.str();
  // Each definition's name, and the characters it is defined by (empty for
  // one defined otherwise).
  const std::regex definition(
      R"re(constexpr std::uint32_t (MP4(BOX|HANDLER)_\w+) = (fourCharacterCode\("(.{4})"\);)?)re");
  // Group 1 of the pattern is the constant's name and group 4 its four characters. The group
  // around fourCharacterCode is optional, so a constant defined in another way is still collected,
  // with an empty string.
  std::map<std::string, std::string> charactersOf;
  // The iterator keeps positions inside source, so that string has to be a named object that
  // outlives the loop.
  for (auto it = std::sregex_iterator(source.begin(), source.end(), definition); it != std::sregex_iterator(); ++it) {
    // emplace() keeps the first entry and reports false for a name that is already there.
    EXPECT_TRUE(charactersOf.emplace((*it)[1], (*it)[4]).second) << (*it)[1] << " is defined twice";
  }
  std::set<std::string> listed;
  std::set<std::uint32_t> values;
  for (const Constant& constant : constants) {
    SCOPED_TRACE(constant.name);
    EXPECT_TRUE(listed.insert(constant.name).second) << "listed twice";
    EXPECT_TRUE(values.insert(constant.value).second) << "shares its value with another constant";
    const auto found = charactersOf.find(constant.name);
    ASSERT_NE(found, charactersOf.end()) << "not defined in the header";
    const std::string& characters = found->second;
    // This stops before the value is compared: with an empty string the loop below would leave 0
    // and blame the value rather than the form of the definition.
    ASSERT_EQ(characters.size(), 4u) << "not defined by four characters";
    std::uint32_t bigEndian = 0;
    // The cast keeps a character above 0x7F from being sign-extended over the bits already
    // gathered. For 'moov' the result is 0x6D6F6F76.
    for (const char c : characters) bigEndian = bigEndian << 8 | static_cast<unsigned char>(c);
    EXPECT_EQ(constant.value, bigEndian) << "defined by \"" << characters << "\"";
  }
  std::set<std::string> defined;
  for (const auto& entry : charactersOf) defined.insert(entry.first);
  // The loop above proved that each listed name is defined. Comparing the two sets adds the other
  // direction, a defined constant that nobody listed.
  EXPECT_EQ(defined, listed);
}

TEST(BoxHeader, ReadsSizeTypeAndOffset) {
  // A hundred bytes in front put the box at an offset other than 0, so that a position counted
  // from the box instead of the file would show. The box starts at 100, its 8 header bytes end at
  // 108, and its 16 bytes end at 116.
  std::vector<std::uint8_t> bytes(100, 0);
  Bytes header;
  header.u32(16).code("mvhd").zeros(8);
  bytes.insert(bytes.end(), header.data.begin(), header.data.end());
  SliceStack s(bytes);
  s.source.seek(100);
  MP4Box box;
  box.load(s.reader);
  EXPECT_EQ(box.size, 16u);
  EXPECT_EQ(box.type, MP4BOX_MOVIE_HEADER);
  EXPECT_EQ(box.offset, 100u);
  EXPECT_EQ(box.nextBox(), 116u);
  EXPECT_EQ(s.reader.absoluteOffset(), 108u);
}

TEST(BoxHeader, TakesTheSixtyFourBitSizeAfterTheEscape) {
  Bytes header;
  // A 32-bit size of 1 says that the real size follows the type in 64 bits. The header is then 4 +
  // 4 + 8 = 16 bytes, and the size of 32 counts those as well as the 16 zeros.
  header.u32(1).code("moov").u64(32).zeros(16);
  SliceStack s(header.data);
  MP4Box box;
  box.load(s.reader);
  EXPECT_EQ(box.size, 32u);
  EXPECT_EQ(s.reader.absoluteOffset(), 16u);
}

TEST(BoxHeader, KeepsASizeSmallerThanItsHeader) {
  Bytes header;
  // The box claims to end inside its own 8-byte header. load() still takes it, because the end
  // lies past the start; a caller that needs room for a body has to check the size itself.
  header.u32(4).code("free");
  SliceStack s(header.data);
  MP4Box box;
  box.load(s.reader);
  EXPECT_EQ(box.size, 4u);
  EXPECT_EQ(box.nextBox(), 4u);
}

TEST(BoxHeader, RefusesSizesThatCannotBePassedOver) {
  const std::string text = "Box size is zero or exceeds the 64-bit range.";
  Bytes zero32, zero64, wrapping;
  zero32.u32(0).code("free");
  zero64.u32(1).code("free").u64(0);
  // This size is 2^64 - 4. From offset 8 the end would be 2^64 + 4, which wraps to 4, in front of
  // the box, and a walk that followed it would go backwards.
  wrapping.zeros(8).u32(1).code("free").u64(std::numeric_limits<std::uint64_t>::max() - 3);
  for (const Bytes* bytes : {&zero32, &zero64, &wrapping}) {
    SliceStack s(bytes->data);
    // The offset matters for this row: from 0 the same size would end below 2^64 and be accepted.
    // The address of the row tells it from the other two.
    if (bytes == &wrapping) s.source.seek(8);
    MP4Box box;
    expectFailure<Exceptions::InvalidFormat>([&] { box.load(s.reader); }, {text, 8});
  }
}

TEST(BoxHeader, AHeaderCutShortIsNotEnoughData) {
  Bytes cut;
  // The size of 1 calls for eight more bytes and four follow, so the data ends inside the header
  // and not at a size that could be judged.
  cut.u32(1).code("free").u32(0);
  SliceStack s(cut.data);
  MP4Box box;
  expectFailure<Exceptions::NotEnoughData>([&] { box.load(s.reader); }, {NOT_ENOUGH_DATA, 30});
}

// The one decoder, from a span and through the box model: the same header
// either way, and no header from bytes that do not hold all of it.
TEST(BoxHeaderDecoder, DecodesSizeTypeAndLengthFromBytes) {
  constexpr std::uint64_t ALL_ONES = std::numeric_limits<std::uint64_t>::max();
  struct Row {
    const char* name;
    Bytes bytes;
    // False where the bytes stop before the header does. The columns after it are then not
    // checked, as there is no header to compare them with.
    bool whole;
    std::uint64_t size;
    std::uint32_t headerSize;
    // True for a 32-bit size of 0. The same 0 in the 64-bit field does not carry this meaning, as
    // its row shows.
    bool toTheEnd;
    // Whether the size is at least the header's own length: 16 with a 16-byte header passes, 15
    // does not, and neither does 7 with an 8-byte one.
    bool holdsHeader;
  };
  const Row rows[] = {
      {"a 32-bit size", Bytes().u32(24).code("moov").zeros(16), true, 24, 8, false, true},
      {"the 64-bit escape", Bytes().u32(1).code("mdat").u64(0x123456789ull), true, 0x123456789ull, 16, false, true},
      {"a 64-bit size below 2^32", Bytes().u32(1).code("free").u64(16), true, 16, 16, false, true},
      {"a size of 0: to the end", Bytes().u32(0).code("mdat"), true, 0, 8, true, false},
      {"a 64-bit size of 0: not to the end", Bytes().u32(1).code("mdat").u64(0), true, 0, 16, false, false},
      {"a size below its header", Bytes().u32(7).code("free"), true, 7, 8, false, false},
      {"a 64-bit size below its header", Bytes().u32(1).code("free").u64(15), true, 15, 16, false, false},
      {"the largest 32-bit size", Bytes().u32(0xFFFFFFFF).code("free"), true, 0xFFFFFFFF, 8, false, true},
      {"the largest 64-bit size", Bytes().u32(1).code("free").u64(ALL_ONES), true, ALL_ONES, 16, false, true},
      {"seven bytes", Bytes().u32(8).text("fre"), false, 0, 0, false, false},
      {"the escape without its 64-bit size", Bytes().u32(1).code("free").u32(0), false, 0, 0, false, false},
      {"nothing", Bytes(), false, 0, 0, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<std::uint8_t>& bytes = row.bytes.data;
    const std::optional<MP4BoxHeader> header = MP4BoxHeader::decode(bytes.data(), bytes.size());
    // An assertion, since the lines below dereference the optional.
    ASSERT_EQ(header.has_value(), row.whole);
    if (!row.whole) continue;
    // The first byte is widened before the shift, because a byte of 0x80 or more moved up by 24
    // would not fit a signed int. The other three shifts stay within its range.
    EXPECT_EQ(header->type, (std::uint32_t(bytes[4]) << 24) | (bytes[5] << 16) | (bytes[6] << 8) | bytes[7]);
    EXPECT_EQ(header->size, row.size);
    EXPECT_EQ(header->headerSize, row.headerSize);
    EXPECT_EQ(header->runsToTheEnd(), row.toTheEnd);
    EXPECT_EQ(header->holdsItsHeader(), row.holdsHeader);
    // Bytes after the header change nothing; bytes short of it give none.
    std::vector<std::uint8_t> longer = bytes;
    // The added bytes are not zero, so a decoder that let them into a field would give another
    // number.
    longer.resize(bytes.size() + 5, 0xAB);
    const auto again = MP4BoxHeader::decode(longer.data(), longer.size());
    ASSERT_TRUE(again);
    EXPECT_EQ(std::make_tuple(again->type, again->size, again->headerSize),
              std::make_tuple(header->type, header->size, header->headerSize));
    // One byte short is 7 for the short form and 15 for the long one. The long form is the harder
    // case: its first 8 bytes look like a whole header until the size of 1 is understood.
    EXPECT_FALSE(MP4BoxHeader::decode(bytes.data(), header->headerSize - 1));
    // The box model reads the same header through the slice reader.
    if (!header->movesOnFrom(0)) continue;
    SliceStack s(longer);
    MP4Box box;
    box.load(s.reader);
    EXPECT_EQ(std::make_tuple(box.type, box.size, box.headerSize),
              std::make_tuple(header->type, header->size, header->headerSize));
    // The rows with a size of 0 have left the loop by now, since load() throws for them. For the
    // others the reader must stand on the first byte of the body.
    EXPECT_EQ(s.reader.absoluteOffset(), header->headerSize);
  }
}

// Where a box ends decides whether a walk can pass over it.
TEST(BoxHeaderDecoder, TellsWhetherTheEndMovesAWalkOn) {
  constexpr std::uint64_t ALL_ONES = std::numeric_limits<std::uint64_t>::max();
  // Only the size varies. The header length of 16 has no say in the answer, since sizes of 1 and 8
  // below it are still expected to move a walk on.
  const auto header = [](std::uint64_t size) { return MP4BoxHeader{size, MP4BOX_MOVIE, 16}; };
  EXPECT_TRUE(header(8).movesOnFrom(0));
  EXPECT_TRUE(header(ALL_ONES).movesOnFrom(0));
  // 2^64 - 2 plus 1 gives 2^64 - 1, the last offset that 64 bits can hold, so this is the upper
  // limit that still counts as moving on.
  EXPECT_TRUE(header(1).movesOnFrom(ALL_ONES - 1));
  EXPECT_FALSE(header(0).movesOnFrom(100));
  EXPECT_FALSE(header(2).movesOnFrom(ALL_ONES - 1));  // ends at 2^64
  // 8 plus 2^64 - 1 wraps to 7, one byte in front of the box, although the same size is accepted
  // from offset 0 above.
  EXPECT_FALSE(header(ALL_ONES).movesOnFrom(8));
}

// The refusals are the box model's, where it reads the header: exact class,
// text and code for each size a walk could not pass over.
TEST(BoxHeaderDecoder, TheBoxModelRefusesWhatCannotBePassedOver) {
  constexpr std::uint64_t ALL_ONES = std::numeric_limits<std::uint64_t>::max();
  const Expected refused{"Box size is zero or exceeds the 64-bit range.", 8};
  struct Row {
    const char* name;
    // How many zeros stand before the box. It is 8 where the size overflows only once an offset is
    // added: 2^64 - 8 is a fine size at 0 and ends at exactly 2^64 from 8.
    std::uint64_t at;
    Bytes header;
  };
  const Row rows[] = {
      {"a size of 0", 0, Bytes().u32(0).code("free")},
      {"a 64-bit size of 0", 0, Bytes().u32(1).code("free").u64(0)},
      {"an end at 2^64", 8, Bytes().u32(1).code("free").u64(ALL_ONES - 7)},
      {"an end past 2^64", 8, Bytes().u32(1).code("free").u64(ALL_ONES)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes bytes;
    bytes.zeros(row.at);
    bytes.data.insert(bytes.data.end(), row.header.data.begin(), row.header.data.end());
    // decode() succeeds for these rows, because the header is whole and readable. What gets
    // refused is where the box would end, and that depends on the offset, which decode() is not
    // given.
    const auto decoded = MP4BoxHeader::decode(bytes.data.data() + row.at, row.header.data.size());
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->movesOnFrom(row.at));
    SliceStack s(bytes.data);
    s.source.seek(row.at);
    MP4Box box;
    expectFailure<Exceptions::InvalidFormat>([&] { box.load(s.reader); }, refused);
  }
}

TEST(FullBox, SplitsTheVersionAndFlagsWord) {
  // The top byte of the word is the version and the lower 24 bits are the flags, so 0x01000005 is
  // version 1 with flags 5. 0xFF000000 must come out as version 255 and not as -1.
  const std::pair<std::uint32_t, std::pair<int, std::uint32_t>> rows[] = {
      {0x01000005, {1, 5}}, {0x00FFFFFF, {0, 16777215}}, {0xFF000000, {255, 0}}};
  for (const auto& row : rows) {
    Bytes f;
    // This zero is the entry count. An empty 'stts' loads under whatever version the word holds,
    // 255 included, which lets one class serve every row.
    f.u32(0);
    Bytes body;
    body.u32(row.first).append(f);
    MP4TimeToSampleBox box;
    // Checked before the load, so that the same check afterwards proves a change.
    EXPECT_FALSE(box.loaded);
    loadInto(box, bytesOf(Box("stts", body)));
    EXPECT_EQ(box.version, row.second.first);
    EXPECT_EQ(box.flags, row.second.second);
    EXPECT_TRUE(box.loaded);
  }
}

// One row per full-box class: a good box, its type check and its size message.
struct FullBoxCase {
  const char* name;
  // A factory and not an object, because the tests need a fresh box each time: loaded must start
  // out false, and the list boxes append to what an earlier load left in them.
  std::function<std::unique_ptr<MP4FullBox>()> make;
  // Its size is also the starting point from which the tests below derive sizes that are too long
  // or too short.
  Box good;
  // The text of the failed assertion, which is the checked expression as written in the code.
  // Changing that expression, even its spacing, changes the text expected here.
  const char* typeCheck;
  // The end of the message alone; the expression in front of it is the same for these classes and
  // is added by the test.
  const char* sizeMessage;
};

// 'stsd' is the one box that needs an argument: its bytes do not say whether its entries are
// sound, video or hints, so the handler type has to come from outside. 'stco' and 'co64' are two
// rows of one class, which therefore names both types in its check.
std::vector<FullBoxCase> fullBoxCases() {
  return {
      {"mvhd", [] { return std::make_unique<MP4MovieHeaderBox>(); }, builder::mvhd(600, 6000),
       "type == MP4BOX_MOVIE_HEADER", "MovieHeaderBox does not match expected size."},
      {"tkhd", [] { return std::make_unique<MP4TrackHeaderBox>(); }, builder::tkhd(2), "type == MP4BOX_TRACK_HEADER",
       "TrackHeaderBox does not match expected size."},
      {"mdhd", [] { return std::make_unique<MP4MediaHeaderBox>(); }, builder::mdhd(12800, 512),
       "type == MP4BOX_MEDIA_HEADER", "MediaHeaderBox does not match expected size."},
      {"hdlr", [] { return std::make_unique<MP4HandlerReferenceBox>(); }, builder::hdlr("vide", std::string(1, '\0')),
       "type == MP4BOX_HANDLER_REF", "HandlerReferenceBox does not match expected size."},
      {"stsd", [] { return std::make_unique<MP4SampleDescriptionBox>(MP4HANDLER_REFERENCE_AUDIO); },
       builder::stsd({builder::soundEntry({})}), "type == MP4BOX_SAMPLE_DESCRIPTION",
       "SampleDescriptionBox does not match expected size."},
      {"stts", [] { return std::make_unique<MP4TimeToSampleBox>(); }, builder::stts({{100, 1001}, {50, 1001}}),
       "type == MP4BOX_TIME_TO_SAMPLE", "TimeToSampleBox does not match expected size."},
      {"stsz", [] { return std::make_unique<MP4SampleSizeBox>(); }, builder::stsz(0, 3, {100, 200, 300}),
       "type == MP4BOX_SAMPLE_SIZE", "SampleSizeBox does not match expected size."},
      {"stss", [] { return std::make_unique<MP4SyncSampleBox>(); }, builder::stss({1, 25, 49}),
       "type == MP4BOX_SYNC_SAMPLE", "SyncSampleBox does not match expected size."},
      {"ctts", [] { return std::make_unique<MP4CompositionOffsetBox>(); }, builder::ctts({{1, 1024}, {2, 0}}),
       "type == MP4BOX_COMPOSITION_OFFSET", "CompositionOffsetBox does not match expected size."},
      {"stsc", [] { return std::make_unique<MP4SampleToChunckBox>(); }, builder::stsc({{1, 10}, {5, 7}}),
       "type == MP4BOX_SAMPLE_TO_CHUNCK", "SampleToChunckBox does not match expected size."},
      {"stco", [] { return std::make_unique<MP4ChunckOffsetBox>(); }, builder::stco({4096, 0xFFFFFFF0}),
       "type == MP4BOX_SAMPLE_OFFSET || type == MP4BOX_SAMPLE_OFFSET_64",
       "ChunckOffsetBox does not match expected size."},
      {"co64", [] { return std::make_unique<MP4ChunckOffsetBox>(); }, builder::co64({1ull << 32}),
       "type == MP4BOX_SAMPLE_OFFSET || type == MP4BOX_SAMPLE_OFFSET_64",
       "ChunckOffsetBox does not match expected size."},
  };
}

TEST(FullBoxClasses, LoadAGoodBoxToItsEnd) {
  for (FullBoxCase& c : fullBoxCases()) {
    auto box = c.make();
    SliceStack s(bytesOf(c.good));
    MP4Box header;
    header.load(s.reader);
    // Header and body are loaded step by step here, rather than through loadInto(), because the
    // reader is needed afterwards to see where the load stopped.
    box->loadFromHeader(header, s.reader);
    EXPECT_TRUE(box->loaded) << c.name;
    // The box starts at 0, so the reader's offset equals the box's size exactly when the load used
    // up every byte and no more.
    EXPECT_EQ(s.reader.absoluteOffset(), c.good.size()) << c.name;
  }
}

TEST(FullBoxClasses, RefuseAHeaderOfAnotherType) {
  for (FullBoxCase& c : fullBoxCases()) {
    auto box = c.make();
    Bytes body;
    // 64 bytes are fewer than some classes read; the fields of 'mvhd' take 100. The failure
    // expected is still the type check, so that check has to come before the first field.
    body.zeros(64);
    expectFailure<Exceptions::Assertion>([&] { loadInto(*box, bytesOf(Box("free", body))); }, {c.typeCheck, 1});
    EXPECT_FALSE(box->loaded) << c.name;
  }
}

TEST(FullBoxClasses, RefuseABoxFourBytesTooLongOrTooShort) {
  for (FullBoxCase& c : fullBoxCases()) {
    // The message opens with the checked expression, with the spaces as it is reported, and ends
    // with the text of the class.
    const std::string text = std::string("reader.absoluteOffset () == this -> nextBox (): ") + c.sizeMessage;
    for (const int delta : {4, -4}) {
      // A handler box may be longer than its name: padding after the NUL.
      if (delta > 0 && std::string(c.name) == "hdlr") continue;
      Box lying = c.good;
      // Only the size field changes; the body keeps its bytes. The fields read therefore end
      // somewhere other than nextBox(), by 4 bytes in the plain layouts.
      lying.declaredSize(c.good.size() + delta);
      std::vector<std::uint8_t> bytes = bytesOf(lying);
      bytes.resize(bytes.size() + 8, 0);  // room to read on, so the size check is what fails
      auto box = c.make();
      expectFailure<Exceptions::InvalidFormat>([&] { loadInto(*box, bytes); }, {text, 8});
      EXPECT_FALSE(box->loaded) << c.name << " " << delta;
    }
  }
}

TEST(FullBoxClasses, ReportTheEndOfDataInsideTheBox) {
  for (FullBoxCase& c : fullBoxCases()) {
    std::vector<std::uint8_t> bytes = bytesOf(c.good);
    // The size field still claims the full box, so the reader runs dry on the last field before
    // the size could be checked. A box that failed in this way must not report itself as loaded.
    bytes.pop_back();
    auto box = c.make();
    expectFailure<Exceptions::NotEnoughData>([&] { loadInto(*box, bytes); }, {NOT_ENOUGH_DATA, 30});
    EXPECT_FALSE(box->loaded) << c.name;
  }
}

TEST(MovieHeader, ReadsBothVersionsWithoutSignExtension) {
  MP4MovieHeaderBox v0;
  // The creation time has its top bit set. Read as signed and then widened to 64 bits, it would
  // become 2^64 - 1 instead of 4294967295.
  loadInto(v0, bytesOf(builder::mvhd(600, 6000, 0xFFFFFFFFull)));
  EXPECT_EQ(v0.timeScale, 600u);
  EXPECT_EQ(v0.duration, 6000u);
  EXPECT_EQ(v0.creationTime, 4294967295u);
  // The rate is a 16.16 fixed-point number, kept as it is stored: 0x10000 is 1.0.
  EXPECT_EQ(v0.rate, 0x10000u);
  EXPECT_EQ(v0.nextTrackId, 3u);
  EXPECT_EQ(bytesOf(builder::mvhd(600, 6000)).size(), 108u);

  MP4MovieHeaderBox v1;
  const Box box1 = builder::mvhd(90000, 1ull << 32, 5, 1);
  // Version 1 widens the two times and the duration from 4 to 8 bytes, so the box grows by 3 * 4 =
  // 12, from 108 to 120.
  EXPECT_EQ(box1.size(), 120u);
  loadInto(v1, bytesOf(box1));
  EXPECT_EQ(v1.duration, 1ull << 32);
  EXPECT_EQ(v1.creationTime, 5u);
}

TEST(MovieHeader, ReadsUnknownVersionsWithTheShortLayout) {
  // A version 2 box of 108 bytes loads; version 1 read as 108 bytes fails.
  Bytes fields = builder::fullBoxBody(2, 0);
  // 8 bytes of header, 4 of version and flags and these 96 make 108, the length of version 0.
  fields.zeros(96);
  MP4MovieHeaderBox v2;
  loadInto(v2, bytesOf(Box("mvhd", fields)));
  EXPECT_TRUE(v2.loaded);

  Bytes longer = builder::fullBoxBody(2, 0);
  // 12 bytes more than the short layout, which is the length a version 1 box would have. The wide
  // layout is taken for version 1 and not for everything above 0, so the reader stops 12 bytes
  // before the end of this box.
  longer.zeros(108);
  MP4MovieHeaderBox v2long;
  expectFailure<Exceptions::InvalidFormat>(
      [&] { loadInto(v2long, bytesOf(Box("mvhd", longer))); },
      {"reader.absoluteOffset () == this -> nextBox (): MovieHeaderBox does not match expected size.", 8});

  Bytes shortV1 = builder::fullBoxBody(1, 0);
  // More bytes than the 108 declared below, so that the wide layout finds all the data it wants.
  // It reads 120 bytes, and the failure is then the size check and not a lack of data.
  shortV1.zeros(96 + 20);
  Box declared("mvhd", shortV1);
  declared.declaredSize(108);
  MP4MovieHeaderBox v1;
  expectFailure<Exceptions::InvalidFormat>(
      [&] { loadInto(v1, bytesOf(declared)); },
      {"reader.absoluteOffset () == this -> nextBox (): MovieHeaderBox does not match expected size.", 8});
}

TEST(TrackHeader, ReadsTheTrackIdOfBothVersions) {
  MP4TrackHeaderBox v0;
  const Box box0 = builder::tkhd(2);
  EXPECT_EQ(box0.size(), 92u);
  loadInto(v0, bytesOf(box0));
  EXPECT_EQ(v0.trackId, 2u);
  EXPECT_EQ(v0.flags, 7u);

  MP4TrackHeaderBox v1;
  const Box box1 = builder::tkhd(7, 1);
  // Again 12 bytes for the two times and the duration. The times stand before the track ID, which
  // therefore moves from offset 20 in the box to 28; reading version 1 with the short layout would
  // take part of a time for the ID.
  EXPECT_EQ(box1.size(), 104u);
  loadInto(v1, bytesOf(box1));
  EXPECT_EQ(v1.trackId, 7u);
}

TEST(TrackHeader, KeepsLayerUnsigned) {
  Bytes f;
  // The first 20 bytes are the times, the ID, a reserved word and the duration, and 8 reserved
  // bytes follow, so the FFFF falls on the layer. The rest completes the 92 bytes. A stored -1
  // comes out as 65535, which a caller that compares layers has to expect.
  f.zeros(20).zeros(8).u16(0xFFFF).zeros(2 + 2 + 2 + 36 + 8);
  MP4TrackHeaderBox box;
  loadInto(box, bytesOf(builder::fullBox("tkhd", 0, 0, f)));
  EXPECT_EQ(box.layer, 65535u);
}

TEST(MediaHeader, ReadsTheTimeScaleOfBothVersions) {
  MP4MediaHeaderBox v0, v1;
  EXPECT_EQ(builder::mdhd(12800, 512).size(), 32u);
  loadInto(v0, bytesOf(builder::mdhd(12800, 512)));
  EXPECT_EQ(v0.timeScale, 12800u);
  EXPECT_EQ(v0.duration, 512u);
  // Three letters of five bits, each 0x60 below its ASCII code: 0x55C4 splits into 21, 14 and 4,
  // which is 'und'.
  EXPECT_EQ(v0.language, 0x55c4u);
  // The same three fields widen here as in the movie header, hence 32 + 12 = 44 bytes.
  EXPECT_EQ(builder::mdhd(48000, 1ull << 33, 1).size(), 44u);
  loadInto(v1, bytesOf(builder::mdhd(48000, 1ull << 33, 1)));
  EXPECT_EQ(v1.timeScale, 48000u);
  EXPECT_EQ(v1.duration, 1ull << 33);
}

TEST(HandlerReference, ReadsTheNameToItsNulOrToTheBoxEnd) {
  struct Row {
    std::string nameBytes;
    // The NUL counts as part of the name where the box has one, so size() is one more than the
    // visible characters. Comparing the name with a plain literal fails for such boxes.
    std::string wantName;
  };
  const Row rows[] = {
      {std::string("VideoHandler") + '\0', std::string("VideoHandler") + '\0'},
      {"SoundHandler", "SoundHandler"},
      {std::string(1, '\0'), std::string(1, '\0')},
      {"\x0cSoundHandler", "\x0cSoundHandler"},  // the count byte is kept as a character
  };
  for (const Row& row : rows) {
    MP4HandlerReferenceBox box;
    loadInto(box, bytesOf(builder::hdlr("vide", row.nameBytes)));
    EXPECT_EQ(box.handlerType, MP4HANDLER_REFERENCE_VIDEO);
    EXPECT_EQ(box.name, row.wantName);
  }
  // 8 bytes of header, 4 of version and flags, 20 of fixed fields and the NUL: 33 is the smallest
  // box that loads.
  EXPECT_EQ(builder::hdlr("vide", std::string(1, '\0')).size(), 33u);
}

// Writers pad the box after the name's NUL (a real file from a Debian
// package's test data does): the padding is passed over, the name ends at
// the NUL, and the box still ends where it says.
TEST(HandlerReference, PassesOverPaddingAfterTheNul) {
  MP4HandlerReferenceBox padded;
  // The length of 5 is given because a string built from the literal alone would end at its first
  // NUL and lose the padding under test.
  loadInto(padded, bytesOf(builder::hdlr("text", std::string("ab\0cd", 5))));
  EXPECT_EQ(padded.name, std::string("ab\0", 3));
  EXPECT_EQ(padded.handlerType, builder::fourcc("text"));
}

TEST(HandlerReference, ReadsOneByteEvenWithoutRoomForAName) {
  Bytes f;
  f.u32(0).code("soun").zeros(12);
  std::vector<std::uint8_t> bytes = bytesOf(builder::fullBox("hdlr", 0, 0, f));
  // The box is 32 bytes long and has no name. The load still reads one byte for it, and this extra
  // zero is that byte. It ends at 33, one past nextBox(), so the size check fails; without the
  // zero the data would run out first.
  bytes.push_back(0);
  MP4HandlerReferenceBox box;
  expectFailure<Exceptions::InvalidFormat>(
      [&] { loadInto(box, bytes); },
      {"reader.absoluteOffset () == this -> nextBox (): HandlerReferenceBox does not match expected size.", 8});
}

// Loads one sample entry for a handler type from its bytes.
MP4SampleEntry loadEntry(std::uint32_t handlerType, const std::vector<std::uint8_t>& bytes,
                         std::uint64_t* endOffset = nullptr) {
  SliceStack s(bytes);
  MP4SampleEntry entry;
  // Must be set before load(), which chooses by it whether sound, video or hint fields, or none of
  // them, follow the common ones.
  entry.handlerType = handlerType;
  entry.load(s.reader);
  // The reader lives in this function, so its last position has to be handed out for the tests
  // that check where an entry ended.
  if (endOffset != nullptr) *endOffset = s.reader.absoluteOffset();
  return entry;
}

TEST(SampleEntry, ReadsAnAudioEntryAndItsRate) {
  builder::SoundEntry twos;
  std::uint64_t end = 0;
  const Box box = builder::soundEntry(twos);
  // 8 bytes of header, 6 reserved, 2 for the data reference index and 20 of sound fields make 36.
  EXPECT_EQ(box.size(), 36u);
  const MP4SampleEntry entry = loadEntry(MP4HANDLER_REFERENCE_AUDIO, bytesOf(box), &end);
  EXPECT_EQ(entry.codingName, builder::fourcc("twos"));
  EXPECT_EQ(entry.audio.channelCount, 2u);
  EXPECT_EQ(entry.audio.bitsPerSample, 16u);
  EXPECT_EQ(entry.audio.sampleRate, 48000u);
  EXPECT_EQ(entry.dataReferenceIndex, 1u);
  EXPECT_EQ(end, 36u);

  // The fraction of the 16.16 rate is dropped: AC 44 80 00 is 44100.5.
  std::vector<std::uint8_t> bytes = bytesOf(box);
  // The rate is the last four of the entry's 36 bytes, so it starts at offset 32.
  bytes[32] = 0xAC, bytes[33] = 0x44, bytes[34] = 0x80, bytes[35] = 0x00;
  EXPECT_EQ(loadEntry(MP4HANDLER_REFERENCE_AUDIO, bytes).audio.sampleRate, 44100u);
}

TEST(SampleEntry, SkipsExtensionBoxesAndNewerFields) {
  builder::SoundEntry mp4a;
  mp4a.coding = "mp4a";
  mp4a.extra = builder::boxes({builder::esds(0x40, {0x12, 0x10})});
  std::uint64_t end = 0;
  const Box box = builder::soundEntry(mp4a);
  // The 'esds' box takes 87 - 36 = 51 bytes behind the sound fields. The load goes on to the end
  // of the entry, or the next entry of a table would be looked for inside the extension.
  EXPECT_EQ(box.size(), 87u);
  const auto audio = loadEntry(MP4HANDLER_REFERENCE_AUDIO, bytesOf(box), &end);
  EXPECT_EQ(end, 87u);
  EXPECT_EQ(audio.audio.channelCount, 2u);

  builder::SoundEntry v1;
  v1.version = 1;
  // A version 1 sound entry has four more 32-bit fields, so it is 36 + 16 = 52 bytes long. What
  // matters here is that the load ends at 52, whatever the four values are.
  v1.extra.u32(1).u32(2).u32(4).u32(2);
  EXPECT_EQ(builder::soundEntry(v1).size(), 52u);
  loadEntry(MP4HANDLER_REFERENCE_AUDIO, bytesOf(builder::soundEntry(v1)), &end);
  EXPECT_EQ(end, 52u);

  Bytes avcC;
  // Thirty zeros are no real decoder configuration, and the entry loads all the same: it passes
  // over its extension boxes without judging what they hold.
  Box("avcC", Bytes().zeros(30)).writeTo(avcC);
  const Box avc1 = builder::videoEntry("avc1", 1920, 1080, avcC);
  const auto video = loadEntry(MP4HANDLER_REFERENCE_VIDEO, bytesOf(avc1), &end);
  EXPECT_EQ(end, avc1.size());
  EXPECT_EQ(video.video.width, 1920u);
  EXPECT_EQ(video.video.height, 1080u);
  EXPECT_EQ(video.video.depth, 0x18u);
  // Stored as FFFF and kept signed, unlike the track header's layer.
  EXPECT_EQ(video.video.preDefined3, -1);
  // The 16 bytes common to the entries and 70 of video fields, with no extension box.
  EXPECT_EQ(builder::videoEntry("avc1", 1, 1).size(), 86u);
}

TEST(SampleEntry, RefusesFieldsThatRunPastItsEnd) {
  Box shortEntry = builder::soundEntry({});
  // The sound fields still reach to 36 while the entry now claims to end at 30. The bytes
  // themselves are there, so this is a wrong size and not a lack of data.
  shortEntry.declaredSize(30);
  expectFailure<Exceptions::InvalidFormat>(
      [&] { loadEntry(MP4HANDLER_REFERENCE_AUDIO, bytesOf(shortEntry)); },
      {"reader.absoluteOffset () == this -> nextBox (): SampleEntry does not match expected size.", 8});
  Box zero = builder::soundEntry({});
  // A size of 0 puts nextBox() at the entry's own start. A plain box with this size is refused by
  // its header with another message; an entry is refused by its own size check, so the two texts
  // must not be mixed up.
  zero.declaredSize(0);
  expectFailure<Exceptions::InvalidFormat>(
      [&] { loadEntry(MP4HANDLER_REFERENCE_AUDIO, bytesOf(zero)); },
      {"reader.absoluteOffset () == this -> nextBox (): SampleEntry does not match expected size.", 8});
}

TEST(SampleEntry, KeepsTheRawBytesOfAHintEntryUpToItsRoom) {
  Bytes ten;
  // 6 reserved bytes and the index come first, as in the other entries; the ten bytes behind them
  // are the hint data.
  ten.zeros(6).u16(1).text("0123456789");
  const auto small = loadEntry(MP4HANDLER_REFERENCE_HINT, bytesOf(Box("rtp ", ten)));
  EXPECT_EQ(small.hint.dataSize, 10u);
  EXPECT_EQ(small.hint.data[9], '9');

  Bytes many;
  many.zeros(6).u16(1);
  // Each byte holds its own index, so data[71] being 71 shows that the data is kept from its
  // beginning and without gaps.
  for (int i = 0; i < 100; ++i) many.u8(static_cast<std::uint8_t>(i));
  std::uint64_t end = 0;
  const auto big = loadEntry(MP4HANDLER_REFERENCE_HINT, bytesOf(Box("rtp ", many)), &end);
  EXPECT_EQ(big.hint.dataSize, MP4SampleEntry::HINT_DATA_CAPACITY);
  EXPECT_EQ(big.hint.data[71], 71);
  // 8 + 8 + 100 bytes: the reader goes to the end of the entry even though the bytes beyond the
  // capacity are dropped.
  EXPECT_EQ(end, 116u);
}

TEST(SampleEntry, ReadsOnlyTheCommonFieldsForOtherHandlers) {
  Bytes body;
  // The 40 bytes behind the index belong to a layout that is not read for this handler. They are
  // passed over, which puts the end at 8 + 8 + 40 = 56, and the sound fields keep their 0.
  body.zeros(6).u16(3).zeros(40);
  std::uint64_t end = 0;
  const auto entry = loadEntry(builder::fourcc("text"), bytesOf(Box("tx3g", body)), &end);
  EXPECT_EQ(entry.codingName, builder::fourcc("tx3g"));
  EXPECT_EQ(entry.dataReferenceIndex, 3u);
  EXPECT_EQ(entry.audio.channelCount, 0u);
  EXPECT_EQ(end, 56u);
}

TEST(SampleDescription, LoadsEveryEntryInOrder) {
  builder::SoundEntry sowt;
  sowt.coding = "sowt";
  MP4SampleDescriptionBox box(MP4HANDLER_REFERENCE_AUDIO);
  loadInto(box, bytesOf(builder::stsd({builder::soundEntry({}), builder::soundEntry(sowt)})));
  ASSERT_EQ(box.entries.size(), 2u);
  EXPECT_EQ(box.entryCount, 2u);
  EXPECT_EQ(box.entries[0].codingName, builder::fourcc("twos"));
  EXPECT_EQ(box.entries[1].codingName, builder::fourcc("sowt"));
  // The handler type given to the table is handed on to its entries, as they cannot tell from
  // their own bytes which layout they have.
  EXPECT_EQ(box.entries[1].handlerType, MP4HANDLER_REFERENCE_AUDIO);

  MP4SampleDescriptionBox empty(MP4HANDLER_REFERENCE_VIDEO);
  // Header, version word and a count of 0. A table without entries is a whole box and counts as
  // loaded, so code that wants the first entry has to check for an empty list.
  EXPECT_EQ(builder::stsd({}).size(), 16u);
  loadInto(empty, bytesOf(builder::stsd({})));
  EXPECT_TRUE(empty.entries.empty());
  EXPECT_TRUE(empty.loaded);
}

// A count beyond the box's bytes is refused where the next entry would
// begin past the box's end, after the entries that lie inside it; a box
// that claims more bytes than the data holds ends at the data.
TEST(SampleDescription, AHugeCountWithFewBytesEndsAtTheBoxOrAtTheData) {
  Bytes f;
  // The count claims 4,294,967,295 entries and one follows. Room reserved by the count alone would
  // be asked for billions of entries, so the count cannot be believed before the entries are read.
  f.u32(0xFFFFFFFF);
  builder::soundEntry({}).writeTo(f);
  const std::string pastEnd =
      "reader.absoluteOffset () == this -> nextBox (): SampleDescriptionBox does not match "
      "expected size.";
  MP4SampleDescriptionBox box(MP4HANDLER_REFERENCE_AUDIO);
  std::vector<std::uint8_t> bytes = bytesOf(builder::fullBox("stsd", 0, 0, f));
  bytes.resize(bytes.size() + 64);  // what follows the box is not read as entries
  expectFailure<Exceptions::InvalidFormat>([&] { loadInto(box, bytes); }, {pastEnd, 8});
  // The box is 16 + 36 = 52 bytes long and its one entry ends at 52, so the next would begin at
  // nextBox() and is not tried. The entry read before the failure stays in the list.
  EXPECT_EQ(box.entries.size(), 1u);
  MP4SampleDescriptionBox claims(MP4HANDLER_REFERENCE_AUDIO);
  Box longer = builder::fullBox("stsd", 0, 0, f);
  // The size now promises 64 bytes that do not exist. The end of the box no longer stops the
  // second entry, and its read meets the end of the data.
  longer.declaredSize(longer.size() + 64);
  expectFailure<Exceptions::NotEnoughData>([&] { loadInto(claims, bytesOf(longer)); }, {NOT_ENOUGH_DATA, 30});
  EXPECT_EQ(claims.entries.size(), 1u);
}

TEST(TimeToSample, ReadsItsRunsAndAppendsOnASecondLoad) {
  MP4TimeToSampleBox box;
  EXPECT_EQ(builder::stts({{100, 1001}, {50, 1001}}).size(), 32u);
  loadInto(box, bytesOf(builder::stts({{100, 1001}, {50, 1001}})));
  ASSERT_EQ(box.entries.size(), 2u);
  EXPECT_EQ(box.entries[0], std::make_pair(100u, 1001u));
  // Two neighbouring runs with the same duration stay two entries; the load does not join them.
  EXPECT_EQ(box.entries[1], std::make_pair(50u, 1001u));
  loadInto(box, bytesOf(builder::stts({{7, 1}})));
  EXPECT_EQ(box.entries.size(), 3u);
  // The list grows while the count is overwritten, so after a second load entryCount is 1 and the
  // list has 3 entries. Only after a single load do the two agree.
  EXPECT_EQ(box.entryCount, 1u);

  MP4TimeToSampleBox empty;
  loadInto(empty, bytesOf(builder::stts({})));
  EXPECT_TRUE(empty.entries.empty());
}

// Both versions keep their offsets signed: version 0 writers put a
// negative offset's two's complement there.
TEST(CompositionOffsets, ReadBothVersionsSigned) {
  for (const std::uint8_t version : {0, 1}) {
    MP4CompositionOffsetBox box;
    // In version 0 the -512 is written as 0xFFFFFE00. Read as unsigned it would move a frame by
    // over four billion units instead of slightly back.
    loadInto(box, bytesOf(builder::ctts({{3, 1024}, {1, -512}, {2, 0}}, version)));
    EXPECT_EQ(box.entries, (std::vector<std::pair<std::uint32_t, std::int32_t>>{{3, 1024}, {1, -512}, {2, 0}}));
  }
}

// Of a sample group description only a 'roll' grouping's first distance is
// kept; the rest of the box is passed over.
TEST(SampleGroupDescription, KeepsTheFirstRollDistance) {
  MP4SampleGroupDescriptionBox roll;
  loadInto(roll, bytesOf(builder::sgpdRoll(-2)));
  EXPECT_EQ(roll.groupingType, fourCharacterCode("roll"));
  EXPECT_EQ(roll.rollDistance, std::optional<std::int16_t>(-2));
  // Version 1 without a default length states each entry's length first.
  Bytes fields;
  // The grouping type, a default length of 0 and a count of 2, then twice a length of 2 with its
  // distance: FFFF is -1 and FFFC is -4. Taking the first length for a distance would give 0.
  fields.code("roll").u32(0).u32(2).u32(2).u16(0xFFFF).u32(2).u16(0xFFFC);
  MP4SampleGroupDescriptionBox lengths;
  loadInto(lengths, bytesOf(builder::fullBox("sgpd", 1, 0, fields)));
  EXPECT_EQ(lengths.rollDistance, std::optional<std::int16_t>(-1));
  Bytes other;
  // The default length of 2 stands in the box, so its entry is the bare 7. The box loads, but the
  // 7 is no roll distance and the optional stays empty.
  other.code("sync").u32(2).u32(1).u16(7);
  MP4SampleGroupDescriptionBox sync;
  loadInto(sync, bytesOf(builder::fullBox("sgpd", 1, 0, other)));
  EXPECT_EQ(sync.groupingType, fourCharacterCode("sync"));
  EXPECT_FALSE(sync.rollDistance);
}

// A count beyond the box's bytes: the entries inside the box are read,
// then the box is refused at its end, whatever follows it; a box that
// claims more bytes than the data holds ends at the data.
TEST(SampleTables, CountsBeyondTheBoxEndAtTheBoxOrAtTheData) {
  Bytes stts, stsc;
  // Both tables claim three entries and hold two, of 8 bytes here and of 12 in 'stsc' below.
  stts.u32(3).u32(1).u32(1).u32(1).u32(1);
  stsc.u32(3).u32(1).u32(1).u32(1).u32(2).u32(1).u32(1);
  const auto followed = [](const Box& box) {
    std::vector<std::uint8_t> bytes = bytesOf(box);
    // 64 zeros behind the box, outside its declared size. They would pass for a third entry if the
    // load went by the count and forgot where the box ends.
    bytes.resize(bytes.size() + 64);
    return bytes;
  };
  // Raises the size field without adding bytes. The box is taken by value because declaredSize()
  // changes it.
  const auto claiming = [](Box box) { return bytesOf(box.declaredSize(box.size() + 64)); };
  MP4TimeToSampleBox timeToSample;
  MP4SampleToChunckBox sampleToChunck;
  expectFailure<Exceptions::InvalidFormat>(
      [&] { loadInto(timeToSample, followed(builder::fullBox("stts", 0, 0, stts))); },
      {"reader.absoluteOffset () == this -> nextBox (): TimeToSampleBox does not match expected size.", 8});
  expectFailure<Exceptions::InvalidFormat>(
      [&] { loadInto(sampleToChunck, followed(builder::fullBox("stsc", 0, 0, stsc))); },
      {"reader.absoluteOffset () == this -> nextBox (): SampleToChunckBox does not match expected size.", 8});
  // What was read before the failure is left in the object, so a filled list does not prove a good
  // table; loaded does.
  EXPECT_EQ(timeToSample.entries.size(), 2u);
  EXPECT_EQ(sampleToChunck.samplesToChunck.size(), 2u);
  MP4TimeToSampleBox shortData;
  expectFailure<Exceptions::NotEnoughData>([&] { loadInto(shortData, claiming(builder::fullBox("stts", 0, 0, stts))); },
                                           {NOT_ENOUGH_DATA, 30});
  EXPECT_EQ(shortData.entries.size(), 2u);
}

TEST(SampleSize, ListsSizesOnlyWithoutACommonSize) {
  MP4SampleSizeBox common;
  loadInto(common, bytesOf(builder::stsz(1024, 500)));
  EXPECT_EQ(common.sampleSize, 1024u);
  EXPECT_EQ(common.sampleCount, 500u);
  // A common size other than 0 holds for all 500 samples and no list is kept. Code that looks up a
  // sample's size must test sampleSize before it indexes entriesSize.
  EXPECT_TRUE(common.entriesSize.empty());

  MP4SampleSizeBox listed;
  loadInto(listed, bytesOf(builder::stsz(0, 3, {100, 200, 300})));
  EXPECT_EQ(asVector(listed.entriesSize), (std::vector<std::uint32_t>{100, 200, 300}));

  // With a common size, sizes behind it are not read and fail the size check.
  Bytes f;
  f.u32(1024).u32(3).u32(1).u32(2).u32(3);
  // The load stops after the count, at 8 + 4 + 8 = 20, while the box ends at 32 behind the three
  // sizes.
  MP4SampleSizeBox lying;
  expectFailure<Exceptions::InvalidFormat>(
      [&] { loadInto(lying, bytesOf(builder::fullBox("stsz", 0, 0, f))); },
      {"reader.absoluteOffset () == this -> nextBox (): SampleSizeBox does not match expected size.", 8});
}

TEST(SampleToChunk, ReadsItsRunsInFileOrder) {
  MP4SampleToChunckBox box;
  // 16 bytes up to and including the count, then 12 for each run.
  EXPECT_EQ(builder::stsc({{1, 10, 1}, {5, 7, 1}}).size(), 40u);
  loadInto(box, bytesOf(builder::stsc({{1, 10, 1}, {5, 7, 2}})));
  ASSERT_EQ(box.samplesToChunck.size(), 2u);
  // Chunks count from 1 and a run holds until the next one starts: here chunks 1 to 4 have 10
  // samples each, and those from 5 on have 7.
  EXPECT_EQ(box.samplesToChunck[1].firstChunck, 5u);
  EXPECT_EQ(box.samplesToChunck[1].samplesPerChunck, 7u);
  EXPECT_EQ(box.samplesToChunck[1].sampleDescriptionIndex, 2u);
}

TEST(ChunkOffsets, WidenThirtyTwoBitOffsetsAndKeepSixtyFourBitOnes) {
  MP4ChunckOffsetBox narrow;
  loadInto(narrow, bytesOf(builder::stco({4096, 0xFFFFFFF0})));
  // The second offset has its top bit set, so it also shows that widening to 64 bits adds no sign.
  EXPECT_EQ(asVector(narrow.chunckOffset), (std::vector<std::uint64_t>{4096, 4294967280u}));
  MP4ChunckOffsetBox wide;
  loadInto(wide, bytesOf(builder::co64({1ull << 32, 0xFFFFFFFFFFFFFFF0ull})));
  EXPECT_EQ(asVector(wide.chunckOffset), (std::vector<std::uint64_t>{1ull << 32, 0xFFFFFFFFFFFFFFF0ull}));
  // Both forms loaded into one object end up in one list.
  loadInto(wide, bytesOf(builder::stco({7})));
  // A further load appends, whichever width it reads. An object used for a second track would
  // still hold the first one's offsets.
  EXPECT_EQ(asVector(wide.chunckOffset), (std::vector<std::uint64_t>{1ull << 32, 0xFFFFFFFFFFFFFFF0ull, 7}));
}

TEST(ChunkOffsets, TheWidthFollowsTheTypeAlone) {
  Bytes f;
  // Two 64-bit offsets under the type of the 32-bit table. Its two entries take 8 of the 16 bytes,
  // so the reader stops at 24 while the box ends at 32; the spare room does not make the load
  // switch to the wider form.
  f.u32(2).u64(1).u64(2);
  MP4ChunckOffsetBox box;
  expectFailure<Exceptions::InvalidFormat>(
      [&] { loadInto(box, bytesOf(builder::fullBox("stco", 0, 0, f))); },
      {"reader.absoluteOffset () == this -> nextBox (): ChunckOffsetBox does not match expected size.", 8});
}

}  // namespace
}  // namespace testing
}  // namespace quilm
