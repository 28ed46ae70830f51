// Track details: what the sample entries, their extension boxes, 'mdhd',
// 'tkhd', 'elst' and timecode descriptions say, read through the reader.

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Details/TrackDetails.h"
#include "TestSupport.h"

namespace quilm {
namespace testing {
namespace {

using builder::Box;
using builder::Bytes;
using builder::SoundEntry;
namespace Exceptions = Quilm::SDK::Exceptions;
using Order = Reader::PcmByteOrder;
using Type = Reader::PcmSampleType;
namespace QuilmDetail = Quilm::SDK::GenericContainer::MPEG::MP4::detail;

// Empty sample tables around one sample entry.
std::vector<Box> tablesWith(const Box& entry) {
  // The time, size, chunk and offset tables describe no samples, so the movie needs no 'mdat' and
  // the sample entry is all that differs between callers.
  return {builder::stsd({entry}), builder::stts({}), builder::stsz(1, 0), builder::stsc({}), builder::stco({})};
}

// Takes the tracks by value so they can be moved into the movie. They follow 'mvhd' in the order
// given, which matters where two tracks share an ID. The movie time scale is 600 units a second.
std::vector<std::uint8_t> movieOf(std::vector<Box> tracks) {
  std::vector<Box> movie{builder::mvhd(600, 0)};
  for (Box& track : tracks) movie.push_back(std::move(track));
  return builder::file({builder::ftyp(), Box("moov", std::move(movie))});
}

// Runs the whole path from bytes to details. What initialize throws passes through to the caller,
// which the refusal tests rely on, and at() throws if the movie has no such track instead of
// giving empty details.
Reader::TrackDetails detailsOf(const std::vector<std::uint8_t>& bytes, std::uint32_t trackId = 1) {
  ReaderFixture fixture(bytes);
  fixture.reader.initialize();
  return fixture.reader.trackDetails().at(trackId);
}

// The handler type "soun" is what makes the reader take the entry as sound; the same coding under
// "vide" can mean something else, as 'raw ' does.
Reader::TrackDetails audioDetails(const SoundEntry& entry) {
  return detailsOf(movieOf({builder::track(1, "soun", "Sound", tablesWith(builder::soundEntry(entry)))}));
}

// Builds a sound entry from its coding, its stated sample size and what follows the common fields.
// Any field not set here keeps the builder's default.
SoundEntry entry(const char* coding, std::uint16_t bits, const std::vector<Box>& extensions = {},
                 std::uint16_t version = 0, const Bytes& versionFields = Bytes()) {
  SoundEntry sound;
  sound.coding = coding;
  sound.bits = bits;
  sound.version = version;
  // Version fields go in before the extension boxes, because they follow the common fields
  // directly. In the other order the reader would take box bytes for version fields.
  sound.extra = versionFields;
  sound.extra.append(builder::boxes(extensions));
  return sound;
}

// Version 2 fields for two channels at 96 kHz. The packet size is derived from the bits: 24 bits
// give 2 * 24 / 8 = 6 bytes for one frame. The entry's own 16-bit field stays as it is, so a
// result of 24 bits must come from here.
Bytes lpcmFields(std::uint32_t bits, std::uint32_t flags) {
  return builder::soundVersion2(96000.0, 2, bits, flags, 2 * bits / 8, 1);
}

// The defaults serve rows with no PCM format, whose later fields are not compared. An empty
// conflict means that the sources of the format agree.
struct PcmRow {
  const char* name;
  SoundEntry sound;
  std::optional<std::string> shortName;  // unset: no PCM format is known
  Order order = Order::BigEndian;
  Type type = Type::SignedInteger;
  std::uint16_t bits = 0;
  std::string conflict = {};
};

TEST(PcmFormat, DecidedByCodingAndItsBoxes) {
  const Bytes v1 = builder::soundVersion1(1, 4, 8, 4);
  // Rows for one coding vary one source at a time. 'twos' and 'sowt' fix their byte order, so a
  // contrary 'enda' is reported and not followed, while 'in24', 'in32' and 'fl32' do follow it and
  // are big-endian without it. The code's own width wins over the entry's bits: 'in24' said to be
  // 16 bits is still 24. In the 'lpcm' flags 1 is float, 2 big-endian and 4 signed, so 0x6 is
  // signed big-endian, and 0x5 says two things at once and is read as float.
  const std::vector<PcmRow> rows = {
      {"raw ", entry("raw ", 8), "u8", Order::BigEndian, Type::UnsignedInteger, 8},
      {"twos 16", entry("twos", 16), "s16be", Order::BigEndian, Type::SignedInteger, 16},
      {"twos 8", entry("twos", 8), "s8", Order::BigEndian, Type::SignedInteger, 8},
      {"twos 24", entry("twos", 24), "s24be", Order::BigEndian, Type::SignedInteger, 24},
      {"sowt 16", entry("sowt", 16), "s16le", Order::LittleEndian, Type::SignedInteger, 16},
      {"twos with enda 1", entry("twos", 16, {builder::enda(1)}), "s16be", Order::BigEndian, Type::SignedInteger, 16,
       "'enda' says little-endian, but 'twos' is big-endian"},
      {"sowt with enda 0", entry("sowt", 16, {builder::wave({builder::frma("sowt"), builder::enda(0)})}), "s16le",
       Order::LittleEndian, Type::SignedInteger, 16, "'enda' says big-endian, but 'sowt' is little-endian"},
      {"in24 alone", entry("in24", 16), "s24be", Order::BigEndian, Type::SignedInteger, 24},
      {"in24 wave enda 1", entry("in24", 16, {builder::wave({builder::frma("in24"), builder::enda(1)})}), "s24le",
       Order::LittleEndian, Type::SignedInteger, 24},
      {"in24 wave enda 0", entry("in24", 16, {builder::wave({builder::frma("in24"), builder::enda(0)})}), "s24be",
       Order::BigEndian, Type::SignedInteger, 24},
      {"in24 enda in the entry", entry("in24", 16, {builder::enda(1)}), "s24le", Order::LittleEndian,
       Type::SignedInteger, 24},
      {"in32 v1 wave enda 1", entry("in32", 16, {builder::wave({builder::frma("in32"), builder::enda(1)})}, 1, v1),
       "s32le", Order::LittleEndian, Type::SignedInteger, 32},
      {"fl32", entry("fl32", 32), "f32be", Order::BigEndian, Type::Float, 32},
      {"fl32 enda 1", entry("fl32", 32, {builder::wave({builder::enda(1)})}), "f32le", Order::LittleEndian, Type::Float,
       32},
      {"fl64", entry("fl64", 64), "f64be", Order::BigEndian, Type::Float, 64},
      {"fl64 said 16 bits", entry("fl64", 16), "f64be", Order::BigEndian, Type::Float, 64,
       "'fl64' holds 64-bit samples, but the entry says 16 bits"},
      {"lpcm signed big", entry("lpcm", 16, {}, 2, lpcmFields(24, 0x6)), "s24be", Order::BigEndian, Type::SignedInteger,
       24},
      {"lpcm signed little", entry("lpcm", 16, {}, 2, lpcmFields(24, 0x4)), "s24le", Order::LittleEndian,
       Type::SignedInteger, 24},
      {"lpcm float little", entry("lpcm", 16, {}, 2, lpcmFields(32, 0x1)), "f32le", Order::LittleEndian, Type::Float,
       32},
      {"lpcm float big 64", entry("lpcm", 16, {}, 2, lpcmFields(64, 0x3)), "f64be", Order::BigEndian, Type::Float, 64},
      {"lpcm unsigned", entry("lpcm", 16, {}, 2, lpcmFields(16, 0x0)), "u16le", Order::LittleEndian,
       Type::UnsignedInteger, 16},
      {"lpcm float and signed", entry("lpcm", 16, {}, 2, lpcmFields(32, 0x5)), "f32le", Order::LittleEndian,
       Type::Float, 32, "the 'lpcm' flags say both float and signed integer; float is assumed"},
      {"lpcm float of 24 bits", entry("lpcm", 16, {}, 2, lpcmFields(24, 0x1)), "f24le", Order::LittleEndian,
       Type::Float, 24, "the 'lpcm' flags say float, but samples have 24 bits"},
      {"lpcm without version 2 fields", entry("lpcm", 16), std::nullopt},
      {"ipcm little", entry("ipcm", 16, {builder::pcmC(1, 24)}), "s24le", Order::LittleEndian, Type::SignedInteger, 24},
      {"ipcm big", entry("ipcm", 16, {builder::pcmC(0, 16)}), "s16be", Order::BigEndian, Type::SignedInteger, 16},
      {"fpcm big", entry("fpcm", 32, {builder::pcmC(0, 32)}), "f32be", Order::BigEndian, Type::Float, 32},
      {"ipcm without pcmC", entry("ipcm", 16), std::nullopt},
      {"mp4a", entry("mp4a", 16, {builder::esds(0x40, builder::audioSpecificConfig(2, 3, 2))}), std::nullopt},
  };
  for (const PcmRow& row : rows) {
    SCOPED_TRACE(row.name);
    const Reader::TrackDetails details = audioDetails(row.sound);
    // Compares presence in both directions, so a format found where none is expected fails as
    // well.
    ASSERT_EQ(details.pcm.has_value(), row.shortName.has_value());
    // Must come before the lines below, which dereference both the format and the row's short
    // name.
    if (!row.shortName) continue;
    EXPECT_EQ(details.pcm->shortName, *row.shortName);
    EXPECT_EQ(details.pcm->byteOrder, row.order);
    EXPECT_EQ(details.pcm->sampleType, row.type);
    EXPECT_EQ(details.pcm->bitsPerSample, row.bits);
    EXPECT_EQ(details.pcm->conflict, row.conflict);
    // The version is reported as the entry stores it: 0 for plain entries, 1 for the 'in32' row
    // and 2 for the 'lpcm' rows that carry fields.
    EXPECT_EQ(details.soundDescriptionVersion, row.sound.version);
  }
}

// An unset field means that the configuration does not give the value, which is different from a
// value of 0: channel configuration 0 is set while the channel count beside it is not.
struct AudioConfigRow {
  const char* name;
  std::uint8_t objectTypeIndication;
  std::vector<std::uint8_t> config;
  std::optional<std::uint8_t> objectType;
  std::optional<std::uint32_t> rate;
  std::optional<std::uint8_t> configuration;
  std::optional<std::uint16_t> channels;
  std::optional<std::uint32_t> extensionRate = std::nullopt;
};

TEST(Mpeg4Audio, DecodesTheAudioSpecificConfig) {
  // The fields are bits: 5 for the object type, 4 for the rate index, 4 for the channels. F9 48 40
  // starts with 11111, an escape, so 6 more bits are read: 001010 is 10, and 32 + 10 = 42; then
  // 0100 is 44100 Hz and 0010 two channels. 2B 11 88 gives 00101 = 5 for SBR, 0110 = 24000 Hz,
  // 0010 = two channels and 0011 = 48000 Hz as the extension rate. Rate index 15 is followed by
  // the rate itself, and 13 is reserved and gives none.
  const std::vector<AudioConfigRow> rows = {
      {"LC mono 44.1 kHz", 0x40, builder::audioSpecificConfig(2, 4, 1), 2, 44100, 1, 1},
      {"LC 5.1 48 kHz", 0x40, builder::audioSpecificConfig(2, 3, 6), 2, 48000, 6, 6},
      {"configuration 7 is 8 channels", 0x40, builder::audioSpecificConfig(2, 3, 7), 2, 48000, 7, 8},
      {"configuration 0: in the bitstream", 0x40, builder::audioSpecificConfig(2, 3, 0), 2, 48000, 0, std::nullopt},
      {"escaped rate", 0x40, builder::audioSpecificConfig(2, 15, 2, 44056), 2, 44056, 2, 2},
      {"reserved rate index", 0x40, builder::audioSpecificConfig(2, 13, 2), 2, std::nullopt, 2, 2},
      {"escaped object type 42", 0x40, {0xF9, 0x48, 0x40}, 42, 44100, 2, 2},
      {"SBR: 24 kHz core, 48 kHz out", 0x40, {0x2B, 0x11, 0x88}, 5, 24000, 2, 2, 48000},
      {"MPEG-2 AAC LC indication", 0x67, builder::audioSpecificConfig(2, 4, 2), 2, 44100, 2, 2},
      {"MP3 has no AudioSpecificConfig", 0x6B, {0x12, 0x10}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const AudioConfigRow& row : rows) {
    SCOPED_TRACE(row.name);
    const Reader::TrackDetails details =
        audioDetails(entry("mp4a", 16, {builder::esds(row.objectTypeIndication, row.config)}));
    // Set for the MP3 row too, since it stands for the 'esds' as a whole. There only the object
    // type indication is filled, although two configuration bytes are present.
    ASSERT_TRUE(details.mpeg4Audio.has_value());
    const Reader::Mpeg4Audio& audio = *details.mpeg4Audio;
    EXPECT_EQ(audio.objectTypeIndication, row.objectTypeIndication);
    EXPECT_EQ(audio.audioObjectType, row.objectType);
    EXPECT_EQ(audio.sampleRate, row.rate);
    EXPECT_EQ(audio.channelConfiguration, row.configuration);
    EXPECT_EQ(audio.channelCount, row.channels);
    EXPECT_EQ(audio.extensionSampleRate, row.extensionRate);
  }
}

TEST(Mpeg4Audio, EsdsInsideWaveCountsAndTheEntryFieldsStayAsRead) {
  // QuickTime writes 'mp4a' with its 'esds' inside 'wave' and says 2
  // channels in the entry for a mono stream.
  Bytes waveBody = builder::boxes(
      {builder::frma("mp4a"), Box("mp4a", Bytes().u32(0)), builder::esds(0x40, builder::audioSpecificConfig(2, 4, 1))});
  waveBody.u32(8).u32(0);  // the terminator atom
  // A version 1 entry, so its four extra fields come first and 'wave' after them. The reader has
  // to step over those fields to find the 'esds' nested one level down.
  const SoundEntry sound = entry("mp4a", 16, {Box("wave", waveBody)}, 1, builder::soundVersion1(1024, 0, 0, 2));
  const auto bytes = movieOf({builder::track(1, "soun", "Sound", tablesWith(builder::soundEntry(sound)))});
  ReaderFixture fixture(bytes);
  const Reader::TrackMap tracks = fixture.reader.initialize();
  // The track map repeats the sample entry's count, while the details below give the
  // configuration's count of 1. Both are kept, and neither overwrites the other.
  EXPECT_EQ(tracks.at(1).channelCount, 2u);
  const auto details = fixture.reader.trackDetails().at(1);
  ASSERT_TRUE(details.mpeg4Audio);
  EXPECT_EQ(details.mpeg4Audio->channelCount, 1u);
  EXPECT_EQ(details.mpeg4Audio->sampleRate, 44100u);
  EXPECT_FALSE(details.pcm);
}

// One sound entry that initialize must refuse, with the text of the exception.
struct RefusalRow {
  const char* name;
  SoundEntry sound;
  std::string text;
};

// Boxes whose headers do not fit their entry leave no end to go on from.
TEST(SampleEntryExtensions, BoxesThatDoNotFitTheirEntryAreRefused) {
  const std::string notFit = "Sample entry extension box does not fit its entry.";
  // The first 'chan' is really 12 bytes and declares 400, past the entry's end. The second
  // declares 5, less than its 8-byte header, so a walk could not move on from it. The third breaks
  // the same rule one level down: an 'enda' of 10 bytes declares 30 and runs out of its 'wave'.
  const std::vector<RefusalRow> rows = {
      {"child larger than the entry", entry("twos", 16, {Box("chan", Bytes().zeros(4)).declaredSize(400)}), notFit},
      {"child smaller than its header", entry("twos", 16, {Box("chan", Bytes().zeros(4)).declaredSize(5)}), notFit},
      {"wave child past the wave",
       entry("in24", 24, {builder::wave({builder::frma("in24"), Box("enda", Bytes().u16(1)).declaredSize(30)})}),
       notFit},
  };
  for (const RefusalRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The details are discarded because the call has to throw. Error code 8 goes with
    // InvalidFormat wherever these tests expect it, and expectFailure also checks that the text
    // stands in the sources at the line that threw.
    expectFailure<Exceptions::InvalidFormat>([&] { audioDetails(row.sound); }, {row.text, 8});
  }
}

// Unlike the rows above, these boxes fit their entry and are wrong inside, so their end is known
// and reading can continue after them.
struct UnreadableRow {
  const char* name;
  SoundEntry sound;
  const char* boxType;
  std::string text;
};

std::vector<UnreadableRow> unreadableAudioRows() {
  // Common start of the messages from the check that a box was read exactly to its end. It fails
  // both for boxes that are too long and for boxes that are too short.
  const std::string sizeText = "reader.absoluteOffset () == this -> nextBox (): ";
  // Each box breaks its own layout. The ES descriptor claims 40 bytes where 4 follow. The cut
  // decoder configuration has 5 bytes, short of its fixed 13. A one-byte AudioSpecificConfig has 8
  // bits where the first three fields need 13. 'dac3' holds 3 bytes, so 2 and 4 are both wrong.
  // The 'dec3' count field 1 means two substreams, and bytes for one follow. 'dOps' with family 1
  // and 6 channels lacks its 6 mapping bytes. The 'dfLa' header 0x80000022 announces 34 bytes and
  // 8 are there.
  return {
      {"enda of 4 bytes", entry("in24", 24, {Box("enda", Bytes().u32(1))}), "enda",
       sizeText + "EndianBox does not match expected size."},
      {"pcmC of 3 bytes", entry("ipcm", 24, {builder::fullBox("pcmC", 0, 0, Bytes().u8(0).u8(24).u8(0))}), "pcmC",
       sizeText + "PcmConfigurationBox does not match expected size."},
      {"descriptor past its box", entry("mp4a", 16, {builder::fullBox("esds", 0, 0, Bytes().u8(3).u8(40).zeros(4))}),
       "esds", "ES descriptor does not fit its parent."},
      {"decoder configuration cut short",
       entry("mp4a", 16, {builder::fullBox("esds", 0, 0, Bytes().u8(3).u8(10).u16(1).u8(0).u8(4).u8(5).zeros(5))}),
       "esds", "ES descriptor is shorter than its fields."},
      {"AudioSpecificConfig of one byte", entry("mp4a", 16, {builder::esds(0x40, {0x12})}), "esds",
       "AudioSpecificConfig is shorter than its fields."},
      {"dac3 of 2 bytes", entry("ac-3", 16, {Box("dac3", Bytes().u16(0x1000))}), "dac3",
       sizeText + "AC3SpecificBox does not match expected size."},
      {"dac3 of 4 bytes", entry("ac-3", 16, {Box("dac3", Bytes().u32(0x10000000))}), "dac3",
       sizeText + "AC3SpecificBox does not match expected size."},
      {"dec3 with a substream cut", entry("ec-3", 16, {Box("dec3", Bytes().u16((1536 << 3) | 1).u8(0).u8(0).u8(0))}),
       "dec3", sizeText + "EC3SpecificBox does not match expected size."},
      {"alac cookie of 20 bytes", entry("alac", 16, {builder::fullBox("alac", 0, 0, Bytes().zeros(20))}), "alac",
       sizeText + "ALACSpecificBox does not match expected size."},
      {"dOps without its mapping table",
       entry("Opus", 16, {Box("dOps", Bytes().u8(0).u8(6).u16(312).u32(48000).i16(0).u8(1).u8(4).u8(2))}), "dOps",
       sizeText + "OpusSpecificBox does not match expected size."},
      {"dfLa without a last block", entry("fLaC", 16, {builder::fullBox("dfLa", 0, 0, Bytes().u32(0x01000000))}),
       "dfLa", sizeText + "FLACSpecificBox does not match expected size."},
      {"dfLa block past its box", entry("fLaC", 16, {builder::fullBox("dfLa", 0, 0, Bytes().u32(0x80000022).zeros(8))}),
       "dfLa", sizeText + "FLACSpecificBox does not match expected size."},
  };
}

// A malformed box of a known kind is noted with the text initialize once
// threw; the entry is read on after it and the tracks are mapped whole.
TEST(SampleEntryExtensions, MalformedBoxesAreNotedAndPassedOver) {
  for (const UnreadableRow& row : unreadableAudioRows()) {
    SCOPED_TRACE(row.name);
    // The malformed box comes before a good one, which is still read.
    SoundEntry sound = row.sound;
    // Appended after the malformed box, so these two are reached only if the reader resumes at the
    // declared end of the bad one.
    sound.extra.append(builder::boxes({builder::dac3(0, 8, 0, 2, false, 10), builder::pcmC(1, 16)}));
    // A full movie with video and audio chunks is used here instead of empty tables, because the
    // delivery of the media has to be checked as well as the details.
    builder::MovieSpec layout;
    layout.video.frameSizes = {100, 120, 90};
    builder::AudioTrackSpec audio;
    audio.entry = sound;
    audio.samplesPerChunk = 4;
    audio.commonSampleSize = 4;  // sizes as stored: the same for every coding
    layout.audio.push_back(audio);
    const builder::BuiltMovie built = builder::buildInterleavedMovie(layout);
    // The entry grows or shrinks with each row, which moves what follows it, so the chunk
    // positions compared below are taken from the same built movie.
    ReaderFixture fixture(built.bytes());
    ASSERT_NO_THROW(fixture.reader.initialize());
    const Reader::TrackDetails details = fixture.reader.trackDetails().at(audio.trackId);
    // Exactly one note: the bad box is reported once, and the two good boxes behind it are not
    // reported.
    ASSERT_EQ(details.unreadable.size(), 1u);
    EXPECT_EQ(details.unreadable[0].boxType, builder::fourcc(row.boxType));
    EXPECT_EQ(details.unreadable[0].text, row.text);
    // Holds for the 'esds' rows as well: a descriptor that fails halfway leaves no half-filled
    // record behind.
    EXPECT_FALSE(details.mpeg4Audio);
    // The good 'dac3' is read whatever the entry's coding is; the rows use several codings and all
    // must yield these 2 channels.
    ASSERT_TRUE(details.ac3);
    EXPECT_EQ(details.ac3->channelCount, 2u);
    // What the builder laid out is the reference: track, sample count, offset and size of each
    // chunk, in file order. A note about a box must not cost a single chunk.
    std::vector<DeliveredChunk> expected;
    for (const builder::BuiltChunk& chunk : built.chunks) {
      expected.push_back({chunk.trackId, chunk.samples, chunk.offset, chunk.size});
    }
    EXPECT_EQ(deliverAll(fixture.reader), expected);
  }
}

TEST(SampleEntryExtensions, OnlyTheFirstEightMalformedBoxesAreNoted) {
  // Twelve are four more than the eight that are noted, and the same kind is repeated, so the
  // limit is on the number of notes and not on the number of kinds.
  const std::vector<Box> malformed(12, Box("enda", Bytes().u32(1)));
  std::vector<Box> extensions = malformed;
  extensions.push_back(builder::enda(1));
  const auto details = audioDetails(entry("in24", 24, extensions));
  ASSERT_EQ(details.unreadable.size(), 8u);
  for (const Reader::UnreadableBox& box : details.unreadable) EXPECT_EQ(box.boxType, builder::fourcc("enda"));
  // Every one of them is passed over: the good one after them counts.
  ASSERT_TRUE(details.pcm);
  // Little-endian can only come from the 'enda' in thirteenth place, since 'in24' without one is
  // big-endian.
  EXPECT_EQ(details.pcm->shortName, "s24le");
}

TEST(SampleEntryExtensions, MalformedVideoBoxesAreNotedAndPassedOver) {
  const std::string sizeText = "reader.absoluteOffset () == this -> nextBox (): ";
  struct Row {
    const char* name;
    Box box;
    const char* boxType;
    std::string text;
  };
  // A 'pasp' takes 8 bytes and has 4, a 'fiel' takes 2 and has 3, and an 'nclc' colour box lacks
  // its third 16-bit code. In the 'avcC' the byte 0xE1 counts one parameter set in its low five
  // bits; its length says 40 and 4 bytes follow. The 'hvcC' ends at 20 bytes, before its 23 fixed
  // ones do.
  const std::vector<Row> rows = {
      {"pasp of 4 bytes", Box("pasp", Bytes().u32(1)), "pasp",
       sizeText + "PixelAspectRatioBox does not match expected size."},
      {"fiel of 3 bytes", Box("fiel", Bytes().u8(1).u8(0).u8(0)), "fiel",
       sizeText + "FieldInfoBox does not match expected size."},
      {"nclc colr cut short", Box("colr", Bytes().code("nclc").u16(1).u16(1)), "colr",
       sizeText + "ColourInformationBox does not match expected size."},
      {"avcC parameter set past its box",
       Box("avcC", Bytes().u8(1).u8(100).u8(0).u8(40).u8(0xFF).u8(0xE1).u16(40).zeros(4)), "avcC",
       sizeText + "AvcConfigurationBox does not match expected size."},
      {"hvcC of 20 bytes", Box("hvcC", Bytes().zeros(20)), "hvcC",
       sizeText + "HevcConfigurationBox does not match expected size."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The good 'pasp' comes second on purpose. In the first row it has the same type as the
    // malformed one, so the bad box must not use up the place of the first 'pasp'.
    const Box video = builder::videoEntry("avc1", 16, 16, builder::boxes({row.box, builder::pasp(4, 3)}));
    const auto details = detailsOf(movieOf({builder::track(1, "vide", "Video", tablesWith(video))}));
    ASSERT_EQ(details.unreadable.size(), 1u);
    EXPECT_EQ(details.unreadable[0].boxType, builder::fourcc(row.boxType));
    EXPECT_EQ(details.unreadable[0].text, row.text);
    ASSERT_TRUE(details.picture);
    // The good 'pasp' after a malformed one is the first that counts.
    ASSERT_TRUE(details.picture->pixelAspect);
    EXPECT_EQ(details.picture->pixelAspect->horizontalSpacing, 4u);
    // Also true in the 'colr' and 'avcC' rows, where the box was found but could not be read: the
    // values read before the failure are dropped.
    EXPECT_FALSE(details.picture->colour);
    EXPECT_FALSE(details.avc);
  }
}

// Video counterpart of audioDetails: track 1 with one entry of 1920 by 1080 and the given boxes,
// and with empty sample tables.
Reader::TrackDetails videoDetails(const char* coding, const std::vector<Box>& extensions) {
  const Box video = builder::videoEntry(coding, 1920, 1080, builder::boxes(extensions));
  return detailsOf(movieOf({builder::track(1, "vide", "Video", tablesWith(video))}));
}

struct AvcRow {
  const char* name;
  Box box;
  std::uint8_t profile;
  std::uint8_t level;
  std::string profileName;
  // In these three fields unset means the configuration does not say; it is not a default of 4:2:0
  // or 8 bits.
  std::optional<std::uint8_t> chromaFormat;
  std::optional<std::uint8_t> bitDepthLuma;
  std::optional<std::uint8_t> bitDepthChroma;
};

TEST(DecoderConfiguration, AvcProfileLevelAndFormat) {
  // Profile 66 becomes "Constrained Baseline" through the compatibility byte: 0xC0 includes the
  // bit 0x40, constraint set 1. High profiles may carry an extension with chroma format and bit
  // depths; without it they stay unset instead of being guessed. Main has no such extension, so
  // the 4:2:2 10-bit values appended in its second row must be ignored. Profile 99 keeps its
  // number and has an empty name.
  const std::vector<AvcRow> rows = {
      // Baseline, Main and Extended are 8-bit 4:2:0 by their profile.
      {"Main 3.1", builder::avcC(77, 0x40, 31), 77, 31, "Main", 1, 8, 8},
      {"Constrained Baseline", builder::avcC(66, 0xC0, 30), 66, 30, "Constrained Baseline", 1, 8, 8},
      {"Extended 2.0", builder::avcC(88, 0, 20), 88, 20, "Extended", 1, 8, 8},
      {"High without the extension", builder::avcC(100, 0, 40), 100, 40, "High", std::nullopt, std::nullopt,
       std::nullopt},
      {"High 10 4:2:0", builder::avcC(110, 0, 41, builder::AvcFormat{1, 10, 10}), 110, 41, "High 10", 1, 10, 10},
      {"High 4:2:2 10-bit", builder::avcC(122, 0, 42, builder::AvcFormat{2, 10, 10}), 122, 42, "High 4:2:2", 2, 10, 10},
      {"Main keeps no extension", builder::avcC(77, 0, 40, builder::AvcFormat{2, 10, 10}), 77, 40, "Main", 1, 8, 8},
      {"unknown profile", builder::avcC(99, 0, 10), 99, 10, "", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const AvcRow& row : rows) {
    SCOPED_TRACE(row.name);
    const auto details = videoDetails("avc1", {row.box, builder::pasp(1, 1)});
    // The bytes after the parameter sets, with an extension or without, must not be taken for a
    // malformed box.
    EXPECT_TRUE(details.unreadable.empty());
    ASSERT_TRUE(details.avc);
    EXPECT_EQ(details.avc->profile, row.profile);
    EXPECT_EQ(details.avc->level, row.level);
    EXPECT_EQ(details.avc->profileName, row.profileName);
    EXPECT_EQ(details.avc->chromaFormat, row.chromaFormat);
    EXPECT_EQ(details.avc->bitDepthLuma, row.bitDepthLuma);
    EXPECT_EQ(details.avc->bitDepthChroma, row.bitDepthChroma);
    // The box is passed over to its end: the 'pasp' after it is read.
    ASSERT_TRUE(details.picture->pixelAspect);
    // The name comes from the entry's coding, so it is the same for all profiles, the unknown one
    // included.
    EXPECT_EQ(details.codingDescription, "H.264");
  }
}

// One bit depth serves for luma and chroma, as the rows write the same value for both.
struct HevcRow {
  const char* name;
  Box box;
  std::uint8_t profile;
  bool highTier;
  std::uint8_t level;
  std::string profileName;
  std::uint8_t chromaFormat;
  std::uint8_t bitDepth;
};

TEST(DecoderConfiguration, HevcProfileTierAndLevel) {
  // The level is stored as thirty times its number: 123 / 30 = 4.1 and 153 / 30 = 5.1. Profile
  // numbers have their usual names only in profile space 0, so profile 1 in space 1 keeps the
  // number and gets an empty name.
  const std::vector<HevcRow> rows = {
      {"Main 4.1 main tier", builder::hvcC(0, false, 1, 123, 1, 8, 8), 1, false, 123, "Main", 1, 8},
      {"Main 10 5.1 high tier", builder::hvcC(0, true, 2, 153, 1, 10, 10), 2, true, 153, "Main 10", 1, 10},
      {"range extensions 4:2:2 12-bit", builder::hvcC(0, false, 4, 150, 2, 12, 12), 4, false, 150,
       "Format Range Extensions", 2, 12},
      {"profile space 1 is not named", builder::hvcC(1, false, 1, 90, 1, 8, 8), 1, false, 90, "", 1, 8},
      {"unknown profile", builder::hvcC(0, false, 31, 90, 1, 8, 8), 31, false, 90, "", 1, 8},
  };
  for (const HevcRow& row : rows) {
    SCOPED_TRACE(row.name);
    const auto details = videoDetails("hvc1", {row.box});
    ASSERT_TRUE(details.hevc);
    EXPECT_EQ(details.hevc->profile, row.profile);
    EXPECT_EQ(details.hevc->highTier, row.highTier);
    EXPECT_EQ(details.hevc->level, row.level);
    EXPECT_EQ(details.hevc->profileName, row.profileName);
    EXPECT_EQ(details.hevc->chromaFormat, row.chromaFormat);
    EXPECT_EQ(details.hevc->bitDepthLuma, row.bitDepth);
    EXPECT_EQ(details.hevc->bitDepthChroma, row.bitDepth);
    EXPECT_EQ(details.codingDescription, "HEVC");
  }
}

// The rate and the bit rate are optional because their codes have reserved values. The channel
// count is not: all eight coding modes define one.
struct Ac3Row {
  const char* name;
  Box box;
  std::optional<std::uint32_t> sampleRate;
  std::uint16_t channels;
  bool lfe;
  std::optional<std::uint32_t> bitRate;
};

TEST(DecoderConfiguration, Ac3ChannelsRateAndBitRate) {
  // The channels are the coding mode's plus one for LFE: mode 7 is 3/2, so 5 + 1 = 6, and mode 3
  // is 3/0, so 3 + 1 = 4. Mode 0 is two separate mono channels and counts 2. Rate codes 0, 1 and 2
  // are 48, 44.1 and 32 kHz, and 3 is reserved. Bit rate code 18 is the last defined, 640 kbit/s,
  // so 19 gives none.
  const std::vector<Ac3Row> rows = {
      {"5.1 at 48 kHz, 448 kbit/s", builder::dac3(0, 8, 0, 7, true, 15), 48000, 6, true, 448},
      {"1+1 dual mono", builder::dac3(0, 8, 0, 0, false, 0), 48000, 2, false, 32},
      {"mono at 44.1 kHz", builder::dac3(1, 8, 0, 1, false, 4), 44100, 1, false, 64},
      {"3/0 plus LFE at 32 kHz, 640 kbit/s", builder::dac3(2, 8, 0, 3, true, 18), 32000, 4, true, 640},
      {"reserved rate and bit rate codes", builder::dac3(3, 8, 0, 2, false, 19), std::nullopt, 2, false, std::nullopt},
  };
  for (const Ac3Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto details = audioDetails(entry("ac-3", 16, {row.box}));
    ASSERT_TRUE(details.ac3);
    EXPECT_EQ(details.ac3->sampleRate, row.sampleRate);
    EXPECT_EQ(details.ac3->channelCount, row.channels);
    EXPECT_EQ(details.ac3->lfe, row.lfe);
    EXPECT_EQ(details.ac3->bitRate, row.bitRate);
    // All rows write a bit stream ID of 8, so a wrong value here means that the bits before it
    // were misread.
    EXPECT_EQ(details.ac3->bitStreamId, 8u);
    EXPECT_EQ(details.codingDescription, "AC-3");
  }
}

TEST(DecoderConfiguration, Eac3TakesItsFirstIndependentSubstream) {
  builder::Eac3Substream surround;  // 3/2 plus LFE at 48 kHz
  builder::Eac3Substream withDependent;
  // A dependent substream adds channels to the independent one it belongs to. It is counted in the
  // details, but the channel count stays that of the independent substream.
  withDependent.dependentSubstreams = 1;
  withDependent.channelLocations = 0x1FF;
  builder::Eac3Substream stereo;
  stereo.audioCodingMode = 2;
  stereo.lfe = false;
  // Rate code 1 is 44.1 kHz, different from the other two, so the rate shows which substream the
  // details were taken from.
  stereo.sampleRateCode = 1;
  struct Row {
    const char* name;
    Box box;
    std::uint8_t substreams;
    std::uint16_t channels;
    std::optional<std::uint32_t> sampleRate;
    std::uint8_t dependent;
  };
  // The same stereo and 5.1 substreams appear in both orders. Behind a 5.1 stream the stereo one
  // changes nothing but the count; in first place it decides the channels and the rate.
  const std::vector<Row> rows = {
      {"one 5.1 substream", builder::dec3(640, {surround}), 1, 6, 48000, 0},
      {"with a dependent substream", builder::dec3(1024, {withDependent, stereo}), 2, 6, 48000, 1},
      {"stereo first", builder::dec3(192, {stereo, surround}), 2, 2, 44100, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto details = audioDetails(entry("ec-3", 16, {row.box}));
    ASSERT_TRUE(details.eac3);
    EXPECT_EQ(details.eac3->independentSubstreams, row.substreams);
    EXPECT_EQ(details.eac3->channelCount, row.channels);
    EXPECT_EQ(details.eac3->sampleRate, row.sampleRate);
    EXPECT_EQ(details.eac3->dependentSubstreams, row.dependent);
    EXPECT_EQ(details.codingDescription, "E-AC-3");
  }
  // Checked apart from the rows because the rate belongs to the whole box and not to a substream.
  EXPECT_EQ(audioDetails(entry("ec-3", 16, {builder::dec3(640, {surround})})).eac3->dataRate, 640u);
}

TEST(DecoderConfiguration, AlacOpusAndFlac) {
  // The ALAC cookie, in the entry and inside 'wave' as QuickTime writes it.
  for (const bool inWave : {false, true}) {
    SCOPED_TRACE(inWave ? "in wave" : "in the entry");
    // The same cookie is used bare and behind 'frma' in a 'wave', so both places have to lead to
    // equal details. Six channels and 96 kHz differ from the sample entry's fields.
    const Box cookie = builder::alacCookie(4096, 24, 6, 30000, 2000000, 96000);
    const auto details =
        audioDetails(entry("alac", 16, {inWave ? builder::wave({builder::frma("alac"), cookie}) : cookie}));
    ASSERT_TRUE(details.alac);
    EXPECT_EQ(details.alac->frameLength, 4096u);
    EXPECT_EQ(details.alac->bitDepth, 24u);
    EXPECT_EQ(details.alac->channelCount, 6u);
    EXPECT_EQ(details.alac->maxFrameBytes, 30000u);
    EXPECT_EQ(details.alac->averageBitRate, 2000000u);
    EXPECT_EQ(details.alac->sampleRate, 96000u);
    EXPECT_EQ(details.codingDescription, "Apple Lossless");
  }
  struct OpusRow {
    const char* name;
    Box box;
    std::uint8_t channels;
    std::uint8_t family;
    std::optional<std::uint8_t> streams;
    std::optional<std::uint8_t> coupled;
  };
  // The stream and coupled counts belong to the mapping table, which family 0 does not have; they
  // are then unset and not 1 and 1. With family 1, four streams of which two are coupled make 4 +
  // 2 = 6 channels.
  const std::vector<OpusRow> opusRows = {
      {"stereo, family 0", builder::dOps(2, 312, 44100, -256, 0), 2, 0, std::nullopt, std::nullopt},
      {"5.1, family 1", builder::dOps(6, 312, 44100, -256, 1, 4, 2), 6, 1, 4, 2},
  };
  for (const OpusRow& row : opusRows) {
    SCOPED_TRACE(row.name);
    const auto details = audioDetails(entry("Opus", 16, {row.box}));
    ASSERT_TRUE(details.opus);
    EXPECT_EQ(details.opus->channelCount, row.channels);
    EXPECT_EQ(details.opus->preSkip, 312u);
    EXPECT_EQ(details.opus->inputSampleRate, 44100u);
    // The gain is signed, in 1/256 dB: -256 is -1 dB. Read as unsigned it would be 65280.
    EXPECT_EQ(details.opus->outputGain, -256);
    EXPECT_EQ(details.opus->mappingFamily, row.family);
    EXPECT_EQ(details.opus->streamCount, row.streams);
    EXPECT_EQ(details.opus->coupledCount, row.coupled);
    EXPECT_EQ(details.codingDescription, "Opus");
  }
  struct FlacRow {
    const char* name;
    Box box;
    std::uint32_t rate;
    std::uint8_t channels;
    std::uint8_t bits;
    std::optional<std::uint64_t> total;
  };
  // The values need more than the common widths: 0x123456789 samples do not fit 32 bits, and
  // 655350 Hz does not fit 16. A total of 0 means unknown in FLAC and becomes unset. The second
  // row puts a padding block first, so the reader must walk the blocks to reach the stream
  // information.
  const std::vector<FlacRow> flacRows = {
      {"CD audio", builder::dfLa(44100, 2, 16, 1234567), 44100, 2, 16, 1234567},
      {"after a padding block", builder::dfLa(192000, 8, 24, 0x123456789ull, true), 192000, 8, 24, 0x123456789ull},
      {"unknown length", builder::dfLa(655350, 1, 32, 0), 655350, 1, 32, std::nullopt},
  };
  for (const FlacRow& row : flacRows) {
    SCOPED_TRACE(row.name);
    const auto details = audioDetails(entry("fLaC", 16, {row.box}));
    ASSERT_TRUE(details.flac);
    EXPECT_EQ(details.flac->sampleRate, row.rate);
    EXPECT_EQ(details.flac->channelCount, row.channels);
    EXPECT_EQ(details.flac->bitsPerSample, row.bits);
    EXPECT_EQ(details.flac->totalSamples, row.total);
    EXPECT_EQ(details.flac->maximumBlockSize, 4096u);
    EXPECT_EQ(details.codingDescription, "FLAC");
  }
}

// The description names the first entry's coding as its track's handler
// reads it: a coding of each family, the rules that hold across a family,
// and the cases on the edges of those rules.
// 'tref' lists a track's references by kind, each with the track IDs it
// names; bytes past the last whole reference box give nothing more, and
// never a failure.
TEST(TrackReferences, EachKindWithItsTrackIds) {
  // The references are listed in file order as a vector of pairs, so the order of the kinds is
  // compared as well.
  struct Row {
    const char* name;
    Box tref;
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> references;
  };
  // In the third row the first box is whole, 12 bytes with one ID. The next declares 40 bytes and
  // only 12 are left, so it is dropped entirely, and its ID 1 does not appear. The last row has 4
  // bytes, too few for a header. An empty 'hint' is different: it is a whole box and is listed
  // with no IDs.
  const Row rows[] = {
      {"timecode and chapters",
       Box("tref", {Box("tmcd", Bytes().u32(3)), Box("chap", Bytes().u32(4).u32(5))}),
       {{"tmcd", {3}}, {"chap", {4, 5}}}},
      {"a kind naming no track", Box("tref", {Box("hint", Bytes())}), {{"hint", {}}}},
      {"a reference claiming more than the box holds",
       Box("tref", Bytes().u32(12).text("tmcd").u32(7).u32(40).text("chap").u32(1)),
       {{"tmcd", {7}}}},
      {"bytes that are no box", Box("tref", Bytes().u32(3)), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Uses the track overload that takes a 'tkhd' and a list of further boxes; 'tref' goes in
    // there, as a sibling of the media and not inside it.
    const Box video = builder::track(builder::tkhd(1), "vide",
                                     {builder::stsd({builder::videoEntry("avc1", 64, 48)}), builder::stts({}),
                                      builder::stsz(0, 0), builder::stsc({}), builder::stco({})},
                                     builder::mdhd(25), {row.tref});
    ReaderFixture f(builder::file({builder::ftyp(), Box("moov", {builder::mvhd(600, 0), video})}));
    f.reader.initialize();
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> read;
    // Kept in a local so that the reference lists stay alive through the loop, however
    // trackDetails() hands out its map.
    const auto details = f.reader.trackDetails();
    for (const auto& reference : details.at(1).references) {
      // Unpacks the type from its high byte down and adds the NUL that emplace_back needs to make
      // a string of it.
      const char code[5] = {static_cast<char>(reference.type >> 24), static_cast<char>(reference.type >> 16),
                            static_cast<char>(reference.type >> 8), static_cast<char>(reference.type), '\0'};
      read.emplace_back(code, reference.trackIds);
    }
    EXPECT_EQ(read, row.references);
  }
}

// Broadcast and camera codings name their family in the code's first
// characters and their picture format in the last: each family's rule holds
// for every format it has, and a code just outside it names nothing.
TEST(CodingDescription, FamiliesOfBroadcastCodingsAreNamedByTheirRule) {
  // The prefix has three characters and each character of lasts completes one code, so a family
  // stands for as many codes as lasts is long.
  struct Family {
    const char* prefix;
    const char* lasts;  // the last characters the family uses
    std::string name;
  };
  // The eight rows make 16 + 16 + 2 + 2 + 6 + 6 + 2 + 7 = 57 codes. The third character can decide
  // the name, as 'ai5' and 'ai1' show.
  const Family families[] = {
      {"xd5", "0123456789abcdef", "XDCAM HD422 (MPEG-2)"},
      {"xdv", "0123456789abcdef", "XDCAM EX (MPEG-2)"},
      {"mx3", "np", "MPEG IMX (MPEG-2)"},
      {"mx5", "np", "MPEG IMX (MPEG-2)"},
      {"ai5", "pq2356", "AVC-Intra 50 (H.264)"},
      {"ai1", "pq2356", "AVC-Intra 100 (H.264)"},
      {"dv5", "np", "DVCPRO50"},
      {"dvh", "12356pq", "DVCPRO HD"},
  };
  for (const Family& family : families) {
    for (const char* last = family.lasts; *last != '\0'; ++last) {
      const char code[5] = {family.prefix[0], family.prefix[1], family.prefix[2], *last, '\0'};
      SCOPED_TRACE(code);
      // No decoder configuration is given, so the name can come from the code alone.
      EXPECT_EQ(videoDetails(code, {}).codingDescription, family.name);
    }
  }
  // Codes without a family rule, and codes that share a prefix but end in a character outside the
  // list. 'xdh2' shows why a prefix is not enough: it is named apart from 'xdhd'. An unknown code
  // gives an empty string, not the nearest family.
  const std::pair<const char*, std::string> single[] = {{"dvc ", "DV"},
                                                        {"dvcp", "DV"},
                                                        {"dvpp", "DVCPRO"},
                                                        {"xdhd", "XDCAM HD (MPEG-2)"},
                                                        {"xdh2", "XDCAM HD422 (MPEG-2)"},
                                                        // Just outside a family.
                                                        {"xd5z", ""},
                                                        {"mx6n", ""},
                                                        {"ai5x", ""},
                                                        {"dv5x", ""},
                                                        {"dvhz", ""}};
  for (const auto& [code, name] : single) {
    SCOPED_TRACE(code);
    EXPECT_EQ(videoDetails(code, {}).codingDescription, name);
  }
}

TEST(CodingDescription, NamesTheFirstEntrysCoding) {
  struct Row {
    const char* coding;
    std::string description;
  };
  // Whole codes looked up as they are, case included. 'raw ' is here because the handler decides
  // its meaning, and 'xyzw' gives the empty string of an unknown coding.
  const std::vector<Row> videoRows = {
      {"apch", "Apple ProRes 422 HQ"},
      {"AVdh", "Avid DNxHR"},
      {"mjpa", "Motion JPEG A"},
      {"avc1", "H.264"},
      {"hvc1", "HEVC"},
      {"v210", "Uncompressed 10-bit 4:2:2 (v210)"},
      {"raw ", "Uncompressed RGB"},  // as video; as audio, PCM
      {"xyzw", ""},
  };
  for (const Row& row : videoRows) {
    SCOPED_TRACE(row.coding);
    EXPECT_EQ(videoDetails(row.coding, {}).codingDescription, row.description);
  }
  // The two spellings of a coding, which differ only in where its parameter
  // sets are stored, name it alike.
  const std::pair<const char*, const char*> spellings[] = {{"avc1", "avc3"}, {"hvc1", "hev1"}};
  // Compares the two results with each other, so this part holds whatever the name is; the rows
  // above fix the names for 'avc1' and 'hvc1'.
  for (const auto& pair : spellings) {
    SCOPED_TRACE(pair.second);
    EXPECT_EQ(videoDetails(pair.second, {}).codingDescription, videoDetails(pair.first, {}).codingDescription);
  }
  // Uncompressed audio is named by its sample format, whatever its coding.
  const SoundEntry pcm[] = {entry("raw ", 8),  entry("twos", 16), entry("sowt", 24),
                            entry("in24", 16), entry("fl64", 64), entry("ipcm", 16, {builder::pcmC(1, 24)})};
  for (const SoundEntry& sound : pcm) {
    SCOPED_TRACE(sound.coding);
    const Reader::TrackDetails details = audioDetails(sound);
    ASSERT_TRUE(details.pcm);
    // The description is built from the decided format, so the two cannot drift apart: 'in24'
    // gives "PCM s24be", although its entry says 16 bits.
    EXPECT_EQ(details.codingDescription, "PCM " + details.pcm->shortName);
  }
  struct AudioRow {
    const char* name;
    SoundEntry sound;
    std::string description;
  };
  // For 'mp4a' the object type indication is looked at first, then the audio object type. F8 E8 40
  // is the escape 11111 and then 000111 = 7, so 32 + 7 = 39, AAC ELD. Types without a name of
  // their own, such as 9, and an entry without 'esds' fall back to "MPEG-4 Audio", as 'lpcm'
  // without its fields falls back to "PCM". 'apch' is a known code, but for video, so under a
  // sound handler it has no name.
  const std::vector<AudioRow> audioRows = {
      {".mp3", entry(".mp3", 16), "MP3"},
      {"lpcm without its fields", entry("lpcm", 16), "PCM"},
      {"mp4a LC", entry("mp4a", 16, {builder::esds(0x40, builder::audioSpecificConfig(2, 4, 2))}), "AAC LC"},
      {"mp4a HE-AAC", entry("mp4a", 16, {builder::esds(0x40, {0x2B, 0x11, 0x88})}), "HE-AAC"},
      {"mp4a object type 9", entry("mp4a", 16, {builder::esds(0x40, builder::audioSpecificConfig(9, 4, 2))}),
       "MPEG-4 Audio"},
      {"mp4a AAC LD", entry("mp4a", 16, {builder::esds(0x40, builder::audioSpecificConfig(23, 4, 2))}), "AAC LD"},
      {"mp4a AAC ELD", entry("mp4a", 16, {builder::esds(0x40, {0xF8, 0xE8, 0x40})}), "AAC ELD"},
      {"mp4a USAC", entry("mp4a", 16, {builder::esds(0x40, {0xF9, 0x48, 0x40})}), "USAC"},
      {"mp4a MPEG-2 LC", entry("mp4a", 16, {builder::esds(0x67, builder::audioSpecificConfig(2, 4, 2))}),
       "MPEG-2 AAC LC"},
      {"mp4a MP3 0x69", entry("mp4a", 16, {builder::esds(0x69, {})}), "MP3"},
      {"mp4a MP3 0x6B", entry("mp4a", 16, {builder::esds(0x6B, {})}), "MP3"},
      {"mp4a without esds", entry("mp4a", 16), "MPEG-4 Audio"},
      {"a video coding", entry("apch", 16), ""},
      {"unknown", entry("zzzz", 16), ""},
  };
  for (const AudioRow& row : audioRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(audioDetails(row.sound).codingDescription, row.description);
  }
  // A third handler: the timecode entry is named as well, though it is neither sound nor picture.
  const Box tmcd = builder::timecodeEntry(0, 25, 1, 25);
  EXPECT_EQ(detailsOf(movieOf({builder::track(1, "tmcd", "Timecode", tablesWith(tmcd))})).codingDescription,
            "Timecode");
}

TEST(ObjectTypeIndication, NamedOnItsBoundaries) {
  // Values at the edges of the named ranges, with unnamed neighbours: 0x1F and 0x6E must give an
  // empty string. 0x69 and 0x6B are both MP3, with different names for MPEG-2 and MPEG-1.
  const std::vector<std::pair<std::uint8_t, std::string>> rows = {
      {0x1F, ""},
      {0x20, "MPEG-4 Visual"},
      {0x40, "MPEG-4 Audio"},
      {0x65, "MPEG-2 Visual 4:2:2"},
      {0x66, "MPEG-2 AAC Main"},
      {0x68, "MPEG-2 AAC SSR"},
      {0x69, "MPEG-2 Audio (MP3)"},
      {0x6B, "MPEG-1 Audio (MP3)"},
      {0x6E, ""},
      {0xA5, "AC-3"},
      {0xFF, ""},
  };
  for (const auto& row : rows) {
    // Cast to int because an unsigned 8-bit value would be printed as a character. The tables
    // below need the same.
    SCOPED_TRACE(int(row.first));
    EXPECT_EQ(QuilmDetail::objectTypeName(row.first), row.second);
  }
  // Read through the reader from 'esds', for any coding that carries one.
  const auto details = audioDetails(entry("mp4a", 16, {builder::esds(0x6B, {})}));
  // The raw value is kept beside the name, so an indication without a name is still visible to
  // callers.
  EXPECT_EQ(details.objectTypeIndication, 0x6B);
  EXPECT_EQ(details.objectTypeName, "MPEG-1 Audio (MP3)");
  EXPECT_FALSE(audioDetails(entry("twos", 16)).objectTypeIndication);
}

TEST(Mpeg4Audio, ObjectTypesNamedAsTheirCodingsAreKnown) {
  // Covers the ends of the named types and the gaps between them: 6, 22, 28, 38 and 43 lie next to
  // named types and have no name. 255 is the largest value the argument can hold.
  const std::vector<std::pair<std::uint8_t, std::string>> rows = {
      {0, ""},         {1, "AAC Main"}, {2, "AAC LC"},  {3, "AAC SSR"}, {4, "AAC LTP"},    {5, "HE-AAC"},
      {6, ""},         {22, ""},        {23, "AAC LD"}, {28, ""},       {29, "HE-AAC v2"}, {38, ""},
      {39, "AAC ELD"}, {42, "USAC"},    {43, ""},       {255, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(int(row.first));
    EXPECT_EQ(Reader::audioObjectTypeName(row.first), row.second);
  }
}

TEST(Language, QuickTimeCodesOnTheTableBoundaries) {
  // Gaps and ends of the code table: 94 and 128 are the edges of the gap that holds 95 and 127,
  // and 150 is the last code before another one. 32767 stands for an unspecified language. 0x55c4
  // is the packed form of "und", not a QuickTime code, so this function gives nothing for it.
  const std::vector<std::pair<std::uint16_t, std::string>> rows = {
      {0, "eng"},   {1, "fra"},  {2, "deu"},  {3, "ita"},     {11, "jpn"},  {19, "zho"},
      {32, "rus"},  {33, "zho"}, {94, "epo"}, {95, ""},       {127, ""},    {128, "cym"},
      {150, "aze"}, {151, ""},   {1023, ""},  {32767, "und"}, {0x55c4, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first);
    EXPECT_EQ(QuilmDetail::isoLanguageOfQuickTimeCode(row.first), row.second);
  }
  // Beside the raw code and the packed code's letters, through 'mdhd'.
  struct Row {
    std::uint16_t code;
    std::string isoLanguage;
    std::string quickTimeLanguage;
  };
  // One 16-bit field has two readings. 0x15c7 is packed, three letters of 5 bits counted from 1:
  // 5, 14, 7 is "eng". The value 2 is a QuickTime code for German. In these rows just one of the
  // two strings is filled, which tells a caller how the code was read.
  for (const Row& row : std::vector<Row>{{2, "", "deu"}, {0x15c7, "eng", ""}, {32767, "", "und"}}) {
    SCOPED_TRACE(row.code);
    const auto bytes =
        movieOf({builder::track(builder::tkhd(1), "soun", tablesWith(builder::soundEntry(entry("twos", 16))),
                                builder::mdhd(48000, 0, 0, row.code))});
    const auto details = detailsOf(bytes);
    EXPECT_EQ(details.language, row.code);
    EXPECT_EQ(details.isoLanguage, row.isoLanguage);
    EXPECT_EQ(details.quickTimeLanguage, row.quickTimeLanguage);
  }
}

TEST(ColourNames, H273TablesOnTheirBoundaries) {
  struct Row {
    std::uint16_t code;
    std::string primaries;
    std::string transfer;
    std::string matrix;
  };
  // One code means different things in the three tables, so each row checks all three. Code 0
  // names a matrix, identity, but no primaries and no transfer; 9 is BT.2020 for primaries and a
  // logarithmic curve for transfer. 3, 19 and 23 are unnamed throughout, and an empty name is not
  // the same as code 2, "Unspecified".
  const std::vector<Row> rows = {
      {0, "", "", "Identity (RGB)"},
      {1, "BT.709", "BT.709", "BT.709"},
      {2, "Unspecified", "Unspecified", "Unspecified"},
      {3, "", "", ""},
      {5, "BT.470BG (BT.601 625)", "BT.470BG (gamma 2.8)", "BT.470BG (BT.601 625)"},
      {6, "SMPTE 170M (BT.601 525)", "SMPTE 170M (BT.601)", "SMPTE 170M (BT.601 525)"},
      {9, "BT.2020", "Logarithmic (100:1)", "BT.2020 non-constant luminance"},
      {12, "SMPTE EG 432-1 (Display P3)", "BT.1361", "Chromaticity-derived non-constant luminance"},
      {13, "", "IEC 61966-2-1 (sRGB)", "Chromaticity-derived constant luminance"},
      {14, "", "BT.2020 (10-bit)", "ICtCp"},
      {15, "", "BT.2020 (12-bit)", ""},
      {16, "", "PQ (SMPTE ST 2084)", ""},
      {18, "", "HLG (ARIB STD-B67)", ""},
      {19, "", "", ""},
      {22, "EBU Tech 3213-E", "", ""},
      {23, "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(QuilmDetail::colourPrimariesName(row.code), row.primaries);
    EXPECT_EQ(QuilmDetail::transferCharacteristicsName(row.code), row.transfer);
    EXPECT_EQ(QuilmDetail::matrixCoefficientsName(row.code), row.matrix);
  }
  // Goes through a real 'colr' box to show that the three codes reach the right tables: 9, 16, 9
  // would give other names if two of them were swapped.
  const auto details = videoDetails("hvc1", {builder::colr("nclx", 9, 16, 9, false)});
  ASSERT_TRUE(details.picture && details.picture->colour);
  EXPECT_EQ(details.picture->colour->primariesName, "BT.2020");
  EXPECT_EQ(details.picture->colour->transferName, "PQ (SMPTE ST 2084)");
  EXPECT_EQ(details.picture->colour->matrixName, "BT.2020 non-constant luminance");
  const auto icc = videoDetails("apch", {Box("colr", Bytes().code("prof").zeros(8))});
  // An ICC profile has no numeric codes. The colour record still exists, to say that a 'colr' was
  // found, and its names are empty.
  ASSERT_TRUE(icc.picture->colour);
  EXPECT_EQ(icc.picture->colour->primariesName, "");
}

TEST(FileType, BrandsOfTheFirstBox) {
  struct Row {
    const char* name;
    std::optional<Box> ftyp;
    // Whether fileType() gives anything. It takes a major brand and a minor version, so 8 bytes of
    // payload are the least.
    bool known;
    std::vector<std::uint32_t> compatible;
  };
  // A brand takes 4 bytes, so the 2 bytes left over in the third row are dropped without an error.
  // The first row names "qt  " as major brand and again in the list, and the list keeps it. Four
  // bytes alone hold a brand but no version, and the whole result is then unset.
  const std::vector<Row> rows = {
      {"qt with two brands",
       Box("ftyp", Bytes().code("qt  ").u32(0x20050300).code("qt  ").code("pana")),
       true,
       {builder::fourcc("qt  "), builder::fourcc("pana")}},
      {"no compatible brands", Box("ftyp", Bytes().code("qt  ").u32(0x20050300)), true, {}},
      {"a brand cut short is left out",
       Box("ftyp", Bytes().code("qt  ").u32(0x20050300).code("isom").u16(0)),
       true,
       {builder::fourcc("isom")}},
      {"too short for its fields", Box("ftyp", Bytes().code("qt  ")), false, {}},
      {"no ftyp", std::nullopt, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Box> top;
    if (row.ftyp) top.push_back(*row.ftyp);
    // A movie without tracks is enough here: initialize has to succeed, and the brands do not
    // depend on the movie.
    top.push_back(Box("moov", {builder::mvhd(600, 0)}));
    ReaderFixture fixture(builder::file(top));
    fixture.reader.initialize();
    const auto fileType = fixture.reader.fileType();
    ASSERT_EQ(fileType.has_value(), row.known);
    // The rows below this point all use the same major brand and version, so those are compared
    // with constants.
    if (!row.known) continue;
    EXPECT_EQ(fileType->majorBrand, builder::fourcc("qt  "));
    EXPECT_EQ(fileType->minorVersion, 0x20050300u);
    EXPECT_EQ(fileType->compatibleBrands, row.compatible);
  }
}

TEST(SampleEntryExtensions, PaddingAndUnknownBoxesArePassedOver) {
  // QuickTime ends some entries with 4 zero bytes; a size of 0 runs to the
  // entry's end; boxes of other kinds are skipped.
  Bytes extra = builder::boxes({Box("chan", Bytes().zeros(12)), builder::enda(1)});
  extra.u32(0);
  // The raw bytes are passed as version fields of a version 0 entry. The helper appends those
  // unchanged, which is how bytes that are not whole boxes get into the entry.
  const auto padded = audioDetails(entry("in24", 24, {}, 0, extra));
  ASSERT_TRUE(padded.pcm);
  EXPECT_EQ(padded.pcm->shortName, "s24le");
  Bytes toEnd = builder::boxes({builder::enda(1)});
  // The 'enda' has to come first: the 'free' of size 0 takes the rest of the entry, and anything
  // behind it would be part of its payload.
  toEnd.u32(0).code("free").zeros(6);
  EXPECT_EQ(audioDetails(entry("in32", 32, {}, 0, toEnd)).pcm->shortName, "s32le");
}

// A counted name in the field's fixed 32 bytes: one count byte, the text, then zeros. "Apple
// ProRes 422" gives 1 + 16 + 15. The name may have 31 characters at most; for a longer one the
// unsigned subtraction would wrap round to a huge number of zeros.
Bytes compressorName(const std::string& name) {
  Bytes b;
  b.u8(static_cast<std::uint8_t>(name.size())).text(name).zeros(31 - name.size());
  return b;
}

// A visual entry as writers lay it out, with its name and extension boxes.
Box namedVideoEntry(const char* coding, std::uint16_t width, std::uint16_t height, const Bytes& name,
                    const std::vector<Box>& extensions) {
  // The name must be exactly 32 bytes, since it lies between fixed fields. The parts add up to 78
  // bytes before the first extension box: 8, 16, 4 for the size, 8 for the two resolutions of 72
  // dpi, 4, 2, 32 for the name and 4 for depth and colour table. A depth of 0x18 is 24 bits, and
  // -1 says that no colour table follows.
  Bytes b;
  b.zeros(6).u16(1);
  b.u16(0).u16(0).zeros(12).u16(width).u16(height).u32(0x00480000).u32(0x00480000).u32(0).u16(1);
  b.append(name).u16(0x18).i16(-1);
  b.append(builder::boxes(extensions));
  return Box(coding, b);
}

TEST(Picture, SizesNameAndExtensionBoxes) {
  // The local name hides the entry() helper inside this test. The three boxes are given in the
  // order 'colr', 'fiel', 'pasp', and each must be found wherever it stands.
  const Box entry = namedVideoEntry("apcn", 720, 576, compressorName("Apple ProRes 422"),
                                    {builder::colr("nclc", 1, 1, 1), builder::fiel(2, 9), builder::pasp(16, 15)});
  // The track header gives the presentation size in 16.16 fixed point. It agrees with the pixel
  // aspect in the entry, 720 * 16 / 15 = 768, but the two come from different boxes and are
  // reported separately.
  const auto bytes = movieOf({builder::track(builder::tkhd(1, 0, 3000, 768u << 16, 576u << 16), "vide",
                                             tablesWith(entry), builder::mdhd(25, 250))});
  const Reader::TrackDetails details = detailsOf(bytes);
  ASSERT_TRUE(details.picture);
  const Reader::Picture& picture = *details.picture;
  EXPECT_EQ(picture.width, 720u);
  EXPECT_EQ(picture.height, 576u);
  EXPECT_EQ(picture.presentationWidth, 768u << 16);
  EXPECT_EQ(picture.presentationHeight, 576u << 16);
  EXPECT_EQ(picture.compressorName, "Apple ProRes 422");
  ASSERT_TRUE(picture.pixelAspect);
  EXPECT_EQ(picture.pixelAspect->horizontalSpacing, 16u);
  EXPECT_EQ(picture.pixelAspect->verticalSpacing, 15u);
  ASSERT_TRUE(picture.fields);
  EXPECT_EQ(picture.fields->count, 2u);
  EXPECT_EQ(picture.fields->order, 9u);
  ASSERT_TRUE(picture.colour);
  EXPECT_EQ(picture.colour->colourType, builder::fourcc("nclc"));
  EXPECT_EQ(picture.colour->primaries, 1u);
  EXPECT_EQ(picture.colour->matrix, 1u);
  // 'nclc' ends after its three codes and has no range flag, unlike 'nclx'.
  EXPECT_FALSE(picture.colour->fullRange);
  // A video track has neither a PCM format nor a sound description version, even though all kinds
  // of track share one details type.
  EXPECT_FALSE(details.pcm);
  EXPECT_FALSE(details.soundDescriptionVersion);
}

// The track header's matrix as stored, and what it does when it is a
// quarter turn, mirrored or not: the turn clockwise as shown and the size
// shown; any other matrix leaves them unset.
TEST(Picture, TheMatrixTurnsThePictureAsShown) {
  // The matrix mixes two fixed-point forms: most elements have 16 fraction bits, so 1.0 is
  // 0x10000, while the last column has 30, so its 1.0 is 1 << 30.
  constexpr std::int32_t ONE = 0x10000;
  constexpr std::int32_t W = 1 << 30;
  using Matrix = std::array<std::int32_t, 9>;
  struct Row {
    const char* name;
    Matrix matrix;
    std::optional<std::uint16_t> rotation;
    bool mirrored;
    std::uint32_t shownWidth;  // in pixels; 0 with no turn
    std::uint32_t shownHeight;
  };
  // The order is a, b, u, c, d, v, x, y, w, with x' = a*x + c*y + tx and y' = b*x + d*y + ty. For
  // 90 clockwise the corner (0, 0) goes to (1080, 0) and (1920, 0) to (1080, 1920): the top edge
  // becomes the right one. The sign of a*d - b*c tells mirroring: 1 for that row, -1 for "mirrored
  // then 90". The offsets bring the picture back to the origin and do not change the angle. A
  // scale, a nonzero u or a w other than 1.0 is no plain turn.
  const std::vector<Row> rows{
      {"unity", {ONE, 0, 0, 0, ONE, 0, 0, 0, W}, 0, false, 1920, 1080},
      {"90 clockwise", {0, ONE, 0, -ONE, 0, 0, 1080 * ONE, 0, W}, 90, false, 1080, 1920},
      {"180", {-ONE, 0, 0, 0, -ONE, 0, 1920 * ONE, 1080 * ONE, W}, 180, false, 1920, 1080},
      {"270 clockwise (90 anticlockwise)", {0, -ONE, 0, ONE, 0, 0, 0, 1920 * ONE, W}, 270, false, 1080, 1920},
      {"mirrored", {-ONE, 0, 0, 0, ONE, 0, 1920 * ONE, 0, W}, 0, true, 1920, 1080},
      {"mirrored then 90", {0, -ONE, 0, -ONE, 0, 0, 1080 * ONE, 1920 * ONE, W}, 90, true, 1080, 1920},
      {"mirrored then 180 (upside down)", {ONE, 0, 0, 0, -ONE, 0, 0, 1080 * ONE, W}, 180, true, 1920, 1080},
      {"mirrored then 270", {0, ONE, 0, ONE, 0, 0, 0, 0, W}, 270, true, 1080, 1920},
      {"a scale", {2 * ONE, 0, 0, 0, 2 * ONE, 0, 0, 0, W}, std::nullopt, false, 0, 0},
      {"a projection", {ONE, 0, 1, 0, ONE, 0, 0, 0, W}, std::nullopt, false, 0, 0},
      {"w not one", {ONE, 0, 0, 0, ONE, 0, 0, 0, W / 2}, std::nullopt, false, 0, 0},
      {"all zeros", {}, std::nullopt, false, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The presentation size is the unturned one in all rows, so for 90 and 270 degrees the shown
    // width and height must come out swapped.
    const Box header = builder::tkhd(1, 0, 3000, 1920u << 16, 1080u << 16, row.matrix);
    const auto bytes = movieOf(
        {builder::track(header, "vide", tablesWith(builder::videoEntry("avc1", 1920, 1080)), builder::mdhd(25))});
    const Reader::Picture picture = *detailsOf(bytes).picture;
    // Checked before the branch: the stored matrix is reported as it is, also when no turn is
    // recognised.
    EXPECT_EQ(picture.matrix, row.matrix);
    EXPECT_EQ(picture.rotation, row.rotation);
    // For an unrecognised matrix the shown size must be unset, not 0 and not the stored size. The
    // zeros in the row are placeholders and are not compared.
    if (!row.rotation) {
      EXPECT_FALSE(picture.mirrored);
      EXPECT_FALSE(picture.displayWidth);
      EXPECT_FALSE(picture.displayHeight);
      continue;
    }
    EXPECT_EQ(picture.mirrored, row.mirrored);
    EXPECT_EQ(picture.displayWidth, row.shownWidth << 16);
    EXPECT_EQ(picture.displayHeight, row.shownHeight << 16);
  }
}

// Without a presentation size the entry's size is the one turned.
TEST(Picture, ATurnWithoutAPresentationSizeTurnsTheEntrysSize) {
  // A quarter turn with no offset. The offsets are 0 here, unlike in the 90 degree row above, and
  // the turn must still be recognised.
  const std::array<std::int32_t, 9> quarter{0, 0x10000, 0, -0x10000, 0, 0, 0, 0, 1 << 30};
  // Width and height are 0 in the track header, so 640 by 480 comes from the entry. It is in whole
  // pixels there and has to be shifted to 16.16 after the swap.
  const auto bytes = movieOf({builder::track(builder::tkhd(1, 0, 0, 0, 0, quarter), "vide",
                                             tablesWith(builder::videoEntry("avc1", 640, 480)), builder::mdhd(25))});
  const Reader::Picture picture = *detailsOf(bytes).picture;
  EXPECT_EQ(picture.rotation, 90u);
  EXPECT_EQ(picture.displayWidth, 480u << 16);
  EXPECT_EQ(picture.displayHeight, 640u << 16);
}

TEST(Picture, AbsentBoxesStayUnset) {
  Bytes plainName;
  // The field is still 32 bytes, 5 + 27. Its first byte is 'H', 72, which cannot be a count within
  // 32 bytes, so the text has to be read as it stands.
  plainName.text("H.264").zeros(27);  // not counted: text up to a NUL
  // The boxes tested for, 'pasp' and 'fiel', are left out while others are present, so their
  // values must not be filled from a neighbouring box.
  const Box entry = namedVideoEntry("avc1", 1920, 1080, plainName,
                                    {Box("avcC", Bytes().zeros(8)), builder::colr("nclx", 9, 16, 9, true)});
  const Reader::TrackDetails details = detailsOf(movieOf({builder::track(1, "vide", "Video", tablesWith(entry))}));
  ASSERT_TRUE(details.picture);
  EXPECT_EQ(details.picture->compressorName, "H.264");
  EXPECT_FALSE(details.picture->pixelAspect);
  EXPECT_FALSE(details.picture->fields);
  ASSERT_TRUE(details.picture->colour);
  EXPECT_EQ(details.picture->colour->fullRange, true);
  EXPECT_EQ(details.picture->colour->transfer, 16u);
  // No 'mdhd' in this track: its media details are unknown, not zero.
  EXPECT_FALSE(details.mediaTimeScale);
  EXPECT_FALSE(details.mediaDuration);
  EXPECT_FALSE(details.language);
  EXPECT_FALSE(details.editList);
  EXPECT_FALSE(details.timecode);
  // The track header is there even without the media header, so this duration is a real 0 and not
  // an unset value.
  EXPECT_EQ(details.trackDuration, 0u);
}

TEST(MediaDetails, TimeScaleDurationLanguage) {
  struct Row {
    std::uint16_t language;
    std::string iso;
  };
  // Packed codes begin at 0x400. 0 and 2 are below that and belong to the QuickTime table, so they
  // give no ISO letters here, and neither does 0x7FFF. 0x55C4 unpacks to 21, 14, 4, which is
  // "und".
  for (const Row& row : {Row{0x15C7, "eng"}, Row{0x55C4, "und"}, Row{0, ""}, Row{2, ""}, Row{0x7FFF, ""}}) {
    SCOPED_TRACE(row.language);
    // Both headers are written in version 1, whose durations have 64 bits. The two values are
    // above 4294967295, so a reader that used the 32-bit layout or narrowed them would give other
    // numbers. The values also differ, which shows that the two headers are not confused.
    const auto bytes =
        movieOf({builder::track(builder::tkhd(1, 1, 123456789012ull), "soun", tablesWith(builder::soundEntry({})),
                                builder::mdhd(48000, 9876543210ull, 1, row.language))});
    const Reader::TrackDetails details = detailsOf(bytes);
    EXPECT_EQ(details.trackId, 1u);
    EXPECT_EQ(details.mediaTimeScale, 48000u);
    EXPECT_EQ(details.mediaDuration, 9876543210ull);
    EXPECT_EQ(details.trackDuration, 123456789012ull);
    EXPECT_EQ(details.language, row.language);
    EXPECT_EQ(details.isoLanguage, row.iso);
  }
}

// changesTimeline is the expected verdict on the whole list, not on one edit.
struct EditRow {
  const char* name;
  std::vector<builder::EditEntry> edits;
  std::uint8_t version;
  bool changesTimeline;
};

TEST(EditList, EntriesAndWhetherTheyChangeTheTimeline) {
  // At 600 units a second this is 10 seconds. Edit durations are in the movie's time scale, like
  // the one in the track header, and so can be compared with it directly; the media time scale of
  // 48000 plays no part in that.
  constexpr std::uint64_t DURATION = 6000;  // tkhd, movie time scale 600
  // The list changes nothing just when it is a single edit that starts at media time 0, runs at
  // normal speed and lasts as long as the track. Each further row breaks one of these conditions,
  // the fourth by a single unit. A media time of -1 marks an empty edit, a delay; it must stay
  // negative in 32 and in 64 bits. A list without edits also counts as a change.
  const std::vector<EditRow> rows = {
      {"one identity edit", {{DURATION, 0}}, 0, false},
      {"one identity edit, version 1", {{DURATION, 0}}, 1, false},
      {"starts into the media", {{DURATION, 1024}}, 0, true},
      {"shorter than the track", {{DURATION - 1, 0}}, 0, true},
      {"an empty edit first", {{300, -1}, {DURATION, 0}}, 0, true},
      {"an empty edit, version 1", {{300, -1}, {DURATION, 0}}, 1, true},
      {"double speed", {{DURATION, 0, 0x20000}}, 0, true},
      {"no edits", {}, 0, true},
  };
  for (const EditRow& row : rows) {
    SCOPED_TRACE(row.name);
    const auto bytes =
        movieOf({builder::track(builder::tkhd(1, 0, DURATION), "soun", tablesWith(builder::soundEntry({})),
                                builder::mdhd(48000), {builder::edts(row.edits, row.version)})});
    const Reader::TrackDetails details = detailsOf(bytes);
    ASSERT_TRUE(details.editList);
    // Asserted, because the loop below indexes both lists by the row's size.
    ASSERT_EQ(details.editList->edits.size(), row.edits.size());
    for (std::size_t i = 0; i < row.edits.size(); ++i) {
      EXPECT_EQ(details.editList->edits[i].segmentDuration, row.edits[i].segmentDuration);
      EXPECT_EQ(details.editList->edits[i].mediaTime, row.edits[i].mediaTime);
      EXPECT_EQ(details.editList->edits[i].mediaRate, row.edits[i].mediaRate);
    }
    EXPECT_EQ(details.editList->changesTimeline, row.changesTimeline);
  }
}

TEST(EditList, ACountBeyondItsBoxIsRefused) {
  Bytes fields;
  // The count says 1000 and 12 bytes follow, one version 0 entry: duration 10, media time 0, rate
  // 1.0. The count must be checked against the box before it is used to size or read anything.
  fields.u32(1000).u32(10).u32(0).u32(0x10000);
  const Box edts("edts", {builder::fullBox("elst", 0, 0, fields)});
  const auto bytes =
      movieOf({builder::track(builder::tkhd(1), "soun", tablesWith(builder::soundEntry({})), std::nullopt, {edts})});
  // An edit list is not a sample entry extension, so the failure is thrown from initialize and not
  // noted among the unreadable boxes.
  expectFailure<Exceptions::InvalidFormat>([&] { detailsOf(bytes); },
                                           {"EditListBox holds fewer entries than its entry count.", 8});
}

// A movie with a timecode track whose one sample holds `value`.
std::vector<std::uint8_t> timecodeMovie(std::uint32_t flags, std::uint8_t fps, std::uint32_t value,
                                        std::uint32_t sampleSize = 4, std::optional<std::uint32_t> offset = {}) {
  // The media data goes before the movie, so its position depends on 'ftyp' alone and is known
  // before the movie is built.
  const Box mdat("mdat", Bytes().u32(value));
  const std::uint32_t ftypSize = static_cast<std::uint32_t>(builder::ftyp().size());
  // The sample starts behind the 'ftyp' and the 8-byte 'mdat' header. A caller can give another
  // offset to point it elsewhere, for example past the end of the file.
  const std::uint32_t sampleOffset = offset ? *offset : ftypSize + 8;
  // An fps of 30 stands for the NTSC rate, 30000 / 1001, which is where drop frame is used; other
  // values are written as fps / 1. The trailing 'name' box is an extension the reader has to get
  // past.
  const Box entry = builder::timecodeEntry(flags, fps == 30 ? 30000 : fps, fps == 30 ? 1001 : 1, fps,
                                           builder::boxes({Box("name", Bytes().u16(4).u16(0).text("tape"))}));
  const Box track = builder::track(builder::tkhd(7), "tmcd",
                                   {builder::stsd({entry}), builder::stts({{1, 1}}), builder::stsz(sampleSize, 1),
                                    builder::stsc({{1, 1}}), builder::stco({sampleOffset})},
                                   builder::mdhd(fps));
  return builder::file({builder::ftyp(), mdat, Box("moov", {builder::mvhd(600, 0), track})});
}

TEST(Timecode, TheDescriptionAndTheStartReadOnDemand) {
  // Flags 0x3 are drop frame and the 24-hour wrap. The value is one hour in drop frame: 30 * 3600
  // = 108000 numbers less 2 for each of 54 minutes, 108000 - 108 = 107892.
  ReaderFixture fixture(timecodeMovie(0x3, 30, 107892));
  fixture.reader.initialize();
  const Reader::TrackDetails details = fixture.reader.trackDetails().at(7);
  ASSERT_TRUE(details.timecode);
  EXPECT_EQ(details.timecode->flags, 0x3u);
  EXPECT_TRUE(details.timecode->dropFrame);
  EXPECT_TRUE(details.timecode->wrapsAt24Hours);
  EXPECT_FALSE(details.timecode->negativeAllowed);
  EXPECT_FALSE(details.timecode->counter);
  // The exact rate, 30000 / 1001, is kept apart from the rounded 30 frames that the hours and
  // minutes are counted with.
  EXPECT_EQ(details.timecode->timeScale, 30000u);
  EXPECT_EQ(details.timecode->frameDuration, 1001u);
  EXPECT_EQ(details.timecode->framesPerSecond, 30u);
  // The details describe the track and do not hold the start; this call reads the sample from the
  // data source.
  const auto start = fixture.reader.startTimecode(7);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->hours, 1u);
  EXPECT_EQ(start->minutes, 0u);
  EXPECT_EQ(start->seconds, 0u);
  EXPECT_EQ(start->frames, 0u);
  EXPECT_TRUE(start->dropFrame);
  // The raw number is kept, so a caller can count on from it without undoing the drop-frame
  // conversion.
  EXPECT_EQ(start->frameNumber, 107892);
  // Delivery is not disturbed by the read: the timecode sample is the one chunk.
  const auto chunks = deliverAll(fixture.reader);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].trackId, 7u);
  EXPECT_EQ(chunks[0].size, 4u);
  EXPECT_FALSE(fixture.reader.startTimecode(8));  // no such track
}

TEST(Timecode, KnownLimitCounterModeAndUnknownOrUnreadableStarts) {
  {
    // Flag 0x8 marks a plain counter. Its value is not a time, so the result is empty and nothing
    // is thrown.
    ReaderFixture counter(timecodeMovie(0x8, 25, 100));
    counter.reader.initialize();
    EXPECT_FALSE(counter.reader.startTimecode(7));
  }
  {
    // With 0 frames a second there is nothing to divide the frame number by, so the start is
    // unknown.
    ReaderFixture noRate(timecodeMovie(0, 0, 100));
    noRate.reader.initialize();
    EXPECT_FALSE(noRate.reader.startTimecode(7));
  }
  {
    // The sample table says 2 bytes where the frame number takes 4. This is broken data and not an
    // unknown start, so it throws, and only when the start is asked for: initialize has passed.
    ReaderFixture small(timecodeMovie(0, 25, 100, 2));
    small.reader.initialize();
    expectFailure<Exceptions::InvalidFormat>([&] { small.reader.startTimecode(7); },
                                             {"Timecode sample is shorter than 4 bytes.", 8});
  }
  {
    // The sample lies past the end of the file (a copy cut short).
    ReaderFixture cut(timecodeMovie(0, 25, 100, 4, 1u << 20));
    cut.reader.initialize();
    // The offset is 1048576 in a file far smaller than that. The failure keeps its own type, so a
    // caller can tell a file cut short from a malformed one.
    EXPECT_THROW(cut.reader.startTimecode(7), Exceptions::NotEnoughData);
  }
}

// Expected fields for one frame number. Hours are wider than the others because a number that does
// not wrap can pass 255 of them.
struct TimecodeRow {
  const char* name;
  std::uint32_t flags;
  std::uint8_t fps;
  std::uint32_t value;
  bool negative;
  std::uint32_t hours;
  std::uint8_t minutes, seconds, frames;
};

TEST(Timecode, FrameNumbersAsHoursMinutesSecondsFrames) {
  // Drop frame skips numbers, not pictures: 2 at the start of each minute except every tenth.
  // Frame 1800 is therefore 00:01:00;02, while ten minutes take 18000 - 9 * 2 = 17982 frames and
  // end on a whole minute. At 60 it skips 4, so an hour is 216000 - 216 = 215784. 0xFFFFFFE7 is
  // -25 when signed, one second below zero. 0xFFFFFFFF taken as unsigned is 171798691 seconds and
  // 20 frames, or 47721:51:31:20.
  const std::vector<TimecodeRow> rows = {
      {"10 hours at 25", 0x0, 25, 900000, false, 10, 0, 0, 0},
      {"last frame of a second", 0x0, 25, 24, false, 0, 0, 0, 24},
      {"drop frame, one hour", 0x1, 30, 107892, false, 1, 0, 0, 0},
      {"drop frame, first minute skips 0 and 1", 0x1, 30, 1800, false, 0, 1, 0, 2},
      {"drop frame, tenth minute keeps 0", 0x1, 30, 17982, false, 0, 10, 0, 0},
      {"drop frame, end of minute nine", 0x1, 30, 17981, false, 0, 9, 59, 29},
      {"drop frame at 60", 0x1, 60, 215784, false, 1, 0, 0, 0},
      {"non-drop 30 counts every number", 0x0, 30, 108000, false, 1, 0, 0, 0},
      {"24-hour wrap", 0x2, 25, 25 * 3600 * 25, false, 1, 0, 0, 0},
      {"no wrap past 24 hours", 0x0, 25, 25 * 3600 * 25, false, 25, 0, 0, 0},
      {"negative allowed", 0x4, 25, 0xFFFFFFE7u, true, 0, 0, 1, 0},
      {"negative not allowed: unsigned", 0x0, 25, 0xFFFFFFFFu, false, 47721, 51, 31, 20},
  };
  for (const TimecodeRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The conversion is called directly with a description filled by hand. The flags and the
    // booleans derived from them are both set, so that the description is consistent whichever of
    // them is used.
    Reader::TimecodeDescription description;
    description.flags = row.flags;
    description.dropFrame = (row.flags & 1) != 0;
    description.wrapsAt24Hours = (row.flags & 2) != 0;
    description.negativeAllowed = (row.flags & 4) != 0;
    description.framesPerSecond = row.fps;
    const auto timecode = Quilm::SDK::GenericContainer::MPEG::MP4::detail::timecodeOf(row.value, description);
    ASSERT_TRUE(timecode);
    EXPECT_EQ(timecode->negative, row.negative);
    EXPECT_EQ(timecode->hours, row.hours);
    EXPECT_EQ(timecode->minutes, row.minutes);
    EXPECT_EQ(timecode->seconds, row.seconds);
    EXPECT_EQ(timecode->frames, row.frames);
  }
}

TEST(TrackDetails, SameTracksAsTheTrackMapAndTheFirstOfAnIdWins) {
  // Two tracks with the same ID and different coding, rate and duration, so each value checked
  // below tells which one was taken.
  const Box first = builder::track(builder::tkhd(3, 0, 100), "soun", tablesWith(builder::soundEntry(entry("sowt", 16))),
                                   builder::mdhd(48000));
  const Box again = builder::track(builder::tkhd(3, 0, 200), "soun", tablesWith(builder::soundEntry(entry("twos", 16))),
                                   builder::mdhd(44100));
  const Box video = builder::track(1, "vide", "Video", tablesWith(builder::videoEntry("avc1", 64, 48)));
  // The order matters: 'sowt' stands before 'twos', and the video with the lower ID comes last,
  // although a map sorted by ID would give it first.
  ReaderFixture fixture(movieOf({first, again, video}));
  const Reader::TrackMap tracks = fixture.reader.initialize();
  const Reader::TrackDetailsMap details = fixture.reader.trackDetails();
  // Three tracks but two IDs. Both maps have to drop the same track, or a caller that looks up the
  // details of a mapped track would find another one's.
  ASSERT_EQ(details.size(), tracks.size());
  for (const auto& entry : tracks) EXPECT_EQ(details.at(entry.first).trackId, entry.first);
  EXPECT_EQ(details.at(3).pcm->shortName, "s16le");
  EXPECT_EQ(details.at(3).trackDuration, 100u);
  EXPECT_EQ(details.at(1).picture->width, 64u);
}

// What a decoder puts out: the configuration's channels and rate over the
// placeholders writers leave in the sample entry (2 channels for a mono
// stream, a rate of 0 past 65535 Hz), the entry's where none says better;
// the track record keeps the entry's fields as read.
TEST(AudioOutput, TheConfigurationOverTheSampleEntrysPlaceholders) {
  using Source = Reader::AudioFactSource;
  const Source CONFIG = Source::Configuration;
  const Source ENTRY = Source::SampleEntry;
  // Source is noted separately for channels and rate because one can come from the configuration
  // while the other falls back to the entry.
  struct Row {
    const char* name;
    const char* coding;
    std::optional<Box> configuration;
    std::uint32_t entryRate;
    std::uint16_t channels;
    std::uint32_t rate;
    Source channelsFrom;
    Source rateFrom;
  };
  const auto aac = [](const std::vector<std::uint8_t>& config) { return builder::esds(0x40, config); };
  builder::Eac3Substream surround;  // 3/2 plus LFE at 48 kHz
  // EB 09 88 reads as 11101 = 29, 0110 = 24000 Hz, 0001 = one channel, 0011 = 48000 Hz: parametric
  // stereo turns the mono core into 2 channels. Channel configuration 0 leaves the count to the
  // stream, so the entry's 2 stands while the rate still comes from the configuration. A reserved
  // AC-3 rate code does the opposite. A configuration cut short decides neither. Opus puts out 48
  // kHz whatever input rate it notes. For ALAC and FLAC the entry's rate is 0, as 96000 does not
  // fit its 16 integer bits.
  const std::vector<Row> rows = {
      {"AAC LC mono", "mp4a", aac(builder::audioSpecificConfig(2, 4, 1)), 44100, 1, 44100, CONFIG, CONFIG},
      {"AAC LC 5.1 at 48 kHz", "mp4a", aac(builder::audioSpecificConfig(2, 3, 6)), 44100, 6, 48000, CONFIG, CONFIG},
      {"HE-AAC: the SBR output rate", "mp4a", aac({0x2B, 0x11, 0x88}), 24000, 2, 48000, CONFIG, CONFIG},
      {"HE-AAC v2: stereo out of a mono core", "mp4a", aac({0xEB, 0x09, 0x88}), 24000, 2, 48000, CONFIG, CONFIG},
      {"AAC channels in the stream", "mp4a", aac(builder::audioSpecificConfig(2, 3, 0)), 44100, 2, 48000, ENTRY,
       CONFIG},
      {"AAC config cut short", "mp4a", aac({0x12}), 44100, 2, 44100, ENTRY, ENTRY},
      {"MP3: its frame header says", "mp4a", builder::esds(0x6B, {}), 44100, 2, 44100, ENTRY, ENTRY},
      {"AC-3 5.1", "ac-3", builder::dac3(0, 8, 0, 7, true, 15), 44100, 6, 48000, CONFIG, CONFIG},
      {"AC-3 reserved rate code", "ac-3", builder::dac3(3, 8, 0, 1, false, 4), 44100, 1, 44100, CONFIG, ENTRY},
      {"E-AC-3 5.1", "ec-3", builder::dec3(640, {surround}), 44100, 6, 48000, CONFIG, CONFIG},
      {"ALAC 6 ch, 96 kHz", "alac", builder::alacCookie(4096, 24, 6, 30000, 2000000, 96000), 0, 6, 96000, CONFIG,
       CONFIG},
      {"Opus decodes at 48 kHz", "Opus", builder::dOps(1, 312, 44100, 0, 0), 44100, 1, 48000, CONFIG, CONFIG},
      {"FLAC 24-bit 96 kHz mono", "fLaC", builder::dfLa(96000, 1, 24, 288000), 0, 1, 96000, CONFIG, CONFIG},
      {"PCM: the entry", "twos", std::nullopt, 44100, 2, 44100, ENTRY, ENTRY},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SoundEntry sound = row.configuration ? entry(row.coding, 16, {*row.configuration}) : entry(row.coding, 16);
    // Most rows set a rate that differs from the configuration's or is 0, so the source of the
    // result can be told from its value.
    sound.rate = row.entryRate;
    const auto bytes = movieOf({builder::track(1, "soun", "Sound", tablesWith(builder::soundEntry(sound)))});
    ReaderFixture fixture(bytes);
    const Reader::TrackInfo track = fixture.reader.initialize().at(1);
    // The entry says 2 channels in all rows, also for the mono and 5.1 ones, and the track record
    // must go on saying so.
    EXPECT_EQ(track.channelCount, 2u);
    EXPECT_EQ(track.sampleRate, row.entryRate);
    const auto output = fixture.reader.trackDetails().at(1).audioOutput;
    ASSERT_TRUE(output);
    EXPECT_EQ(output->channelCount, row.channels);
    EXPECT_EQ(output->sampleRate, row.rate);
    EXPECT_EQ(output->channelsFrom, row.channelsFrom);
    EXPECT_EQ(output->rateFrom, row.rateFrom);
  }
}

TEST(AudioOutput, UnsetForTracksThatAreNotAudio) {
  const Box video = builder::track(1, "vide", "Video", tablesWith(builder::videoEntry("avc1", 64, 48)));
  // The timecode track is built from a visual entry with the code 'tmcd'. What counts is the
  // handler: a track that is not "soun" has no audio output, not one with zero channels.
  const Box timecode = builder::track(2, "tmcd", "Timecode", tablesWith(builder::videoEntry("tmcd", 0, 0)));
  ReaderFixture fixture(movieOf({video, timecode}));
  fixture.reader.initialize();
  const Reader::TrackDetailsMap details = fixture.reader.trackDetails();
  EXPECT_FALSE(details.at(1).audioOutput);
  EXPECT_FALSE(details.at(2).audioOutput);
}

// An audio track of one sample holding `word`, in a '.mp3' entry or an
// 'mp4a' entry whose 'esds' names the object type.
std::vector<std::uint8_t> mpegAudioMovie(std::uint32_t word, const char* coding = ".mp3",
                                         std::optional<std::uint8_t> objectType = {}, std::uint32_t sampleSize = 417,
                                         std::optional<std::uint32_t> offset = {}) {
  Bytes media;
  // The header word fills the first 4 bytes and zeros the rest. For a sample size below 4 the word
  // is still written whole, and it is the sample table that makes the sample shorter. The default
  // 417 is the frame length at 128 kbit/s and 44.1 kHz, 144 * 128000 / 44100 rounded down.
  media.u32(word).zeros(sampleSize > 4 ? sampleSize - 4 : 0);
  const Box mdat("mdat", media);
  const std::uint32_t sampleOffset = offset ? *offset : static_cast<std::uint32_t>(builder::ftyp().size()) + 8;
  builder::SoundEntry sound;
  sound.coding = coding;
  // Without an object type the entry has no 'esds', and the coding alone has to tell whether the
  // track is MPEG audio.
  if (objectType) sound.extra = builder::boxes({builder::esds(*objectType, {})});
  // One sample of 1152 time units at 44100 a second, the length of an MPEG-1 layer III frame.
  const Box track =
      builder::track(builder::tkhd(5), "soun",
                     {builder::stsd({builder::soundEntry(sound)}), builder::stts({{1, 1152}}),
                      builder::stsz(sampleSize, 1), builder::stsc({{1, 1}}), builder::stco({sampleOffset})},
                     builder::mdhd(44100));
  return builder::file({builder::ftyp(), mdat, Box("moov", {builder::mvhd(600, 0), track})});
}

// A version of 25 stands for MPEG-2.5, and a bit rate of 0 for free format, where the header does
// not give one.
struct MpegAudioRow {
  const char* name;
  std::uint32_t word;
  std::uint8_t version, layer;
  std::uint32_t bitRate, sampleRate;
  std::uint8_t channelMode;
  std::uint16_t channels;
  bool crc;
};

TEST(MpegAudio, TheFirstFrameHeaderReadOnDemand) {
  // Taking 0xFFFB90C4 apart: 11 sync bits, 11 for MPEG-1, 01 for layer III, 1 for no CRC, 1001 for
  // 128 kbit/s, 00 for 44.1 kHz, then 11 for mono. The rate tables depend on version and layer:
  // index 8 in 0xFFF28000 is 64 kbit/s for MPEG-2 layer III. The CRC bit is inverted, so 0 means
  // that a checksum is present. In 0xFFE31880 the version bits are 00, MPEG-2.5, which shares the
  // first 11 sync bits but not a twelfth.
  const MpegAudioRow rows[] = {
      {"MPEG-1 layer III 128 kbit/s 44.1 kHz mono", 0xFFFB90C4, 1, 3, 128000, 44100, 3, 1, false},
      {"MPEG-1 layer III 320 kbit/s 48 kHz joint stereo", 0xFFFBE464, 1, 3, 320000, 48000, 1, 2, false},
      {"MPEG-2 layer III 64 kbit/s 22.05 kHz stereo, CRC", 0xFFF28000, 2, 3, 64000, 22050, 0, 2, true},
      {"MPEG-2.5 layer III 8 kbit/s 8 kHz dual channel", 0xFFE31880, 25, 3, 8000, 8000, 2, 2, false},
      {"MPEG-1 layer II 384 kbit/s 32 kHz", 0xFFFDE800, 1, 2, 384000, 32000, 0, 2, false},
      {"MPEG-1 layer I 448 kbit/s", 0xFFFFE000, 1, 1, 448000, 44100, 0, 2, false},
      {"MPEG-2 layer I 256 kbit/s 24 kHz", 0xFFF7E400, 2, 1, 256000, 24000, 0, 2, false},
      {"free format", 0xFFFB00C0, 1, 3, 0, 44100, 3, 1, false},
  };
  for (const MpegAudioRow& row : rows) {
    SCOPED_TRACE(row.name);
    ReaderFixture fixture(mpegAudioMovie(row.word));
    fixture.reader.initialize();
    // Reads the first sample from the data source when asked, like startTimecode, so initialize
    // does not touch the media for it.
    const auto header = fixture.reader.firstMpegAudioHeader(5);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->version, row.version);
    EXPECT_EQ(header->layer, row.layer);
    EXPECT_EQ(header->bitRate, row.bitRate);
    EXPECT_EQ(header->sampleRate, row.sampleRate);
    EXPECT_EQ(header->channelMode, row.channelMode);
    EXPECT_EQ(header->channelCount, row.channels);
    EXPECT_EQ(header->crcProtected, row.crc);
    // The read leaves delivery as it was: the one sample is the one chunk.
    const auto chunks = deliverAll(fixture.reader);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].size, 417u);
  }
}

TEST(MpegAudio, OnlyMpegAudioTracksWithAFrameHeaderGiveOne) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> file;
    // The first four rows hold a valid header and vary the coding: 'mp4a' qualifies by its object
    // type, 0x6B or 0x69, and PCM not at all, so the bytes must not be guessed at. The next six
    // spoil one field of the same word: 0xCB clears a sync bit, 0xEB sets version 01, 0xF9 layer
    // 00, 0xF0 rate index 15, 0x9C sample rate index 3 and 0xC6 emphasis 10. The last has one byte
    // too few for a header.
    bool read;
  } rows[] = {
      {"'esds' naming MPEG-1 audio", mpegAudioMovie(0xFFFB90C4, "mp4a", 0x6B), true},
      {"'esds' naming MPEG-2 audio", mpegAudioMovie(0xFFFB90C4, "mp4a", 0x69), true},
      {"'esds' naming MPEG-4 audio", mpegAudioMovie(0xFFFB90C4, "mp4a", 0x40), false},
      {"PCM", mpegAudioMovie(0xFFFB90C4, "twos"), false},
      {"no frame sync", mpegAudioMovie(0xFFCB90C4), false},
      {"reserved version", mpegAudioMovie(0xFFEB90C4), false},
      {"reserved layer", mpegAudioMovie(0xFFF990C4), false},
      {"bit rate index 15", mpegAudioMovie(0xFFFBF0C4), false},
      {"sample rate index 3", mpegAudioMovie(0xFFFB9CC4), false},
      {"reserved emphasis", mpegAudioMovie(0xFFFB90C6), false},
      {"a first sample of 3 bytes", mpegAudioMovie(0xFFFB90C4, ".mp3", {}, 3), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReaderFixture fixture(row.file);
    fixture.reader.initialize();
    // A first sample that is no frame header gives an empty result and does not throw, unlike a
    // timecode sample that is too short.
    EXPECT_EQ(fixture.reader.firstMpegAudioHeader(5).has_value(), row.read);
  }
  ReaderFixture fixture(mpegAudioMovie(0xFFFB90C4));
  fixture.reader.initialize();
  EXPECT_FALSE(fixture.reader.firstMpegAudioHeader(6));  // no such track
  // The sample lies past the end of the file (a copy cut short).
  ReaderFixture cut(mpegAudioMovie(0xFFFB90C4, ".mp3", {}, 417, 1u << 20));
  cut.reader.initialize();
  // A sample that cannot be read does throw, so an empty result means that the data was there, or
  // was not asked for, and gave no header.
  EXPECT_THROW(cut.reader.firstMpegAudioHeader(5), Exceptions::NotEnoughData);
}

}  // namespace
}  // namespace testing
}  // namespace quilm
