// Writes the seed corpus of the fuzz target: movie shapes of the tests,
// each behind an options byte.
//
//   quilm-fuzz-seeds DIR

#include <cstdio>
#include <fstream>
#include <string>

#include "MovieBuilder.h"
#include "SampleMovie.h"

using namespace quilm::builder;

namespace {

// Shared by every seed() call: it numbers the files seed-0, seed-1 and so on, and ends as the
// count main prints. Inserting a seed earlier in main renames the ones after it.
int written = 0;

// Puts the options byte at offset 0 and the movie right after it, so chunk offsets inside the
// movie count from the second byte of the seed. The stream creates the file but not the directory,
// which has to exist beforehand.
void seed(const std::string& dir, std::uint8_t options, const std::vector<std::uint8_t>& movie) {
  std::ofstream out(dir + "/seed-" + std::to_string(written++), std::ios::binary);
  out.put(static_cast<char>(options));
  out.write(reinterpret_cast<const char*>(movie.data()), static_cast<std::streamsize>(movie.size()));
}

// Wraps the tracks in 'ftyp' and 'moov' with no 'mdat', so the chunk offsets its callers pass are
// free numbers that need not lead to media. The 3000000000 fits 32 unsigned bits but exceeds the
// signed maximum of 2147483647. Tracks come by value so that their boxes can be moved out.
std::vector<std::uint8_t> movieOf(std::vector<Box> tracks, std::uint8_t mvhdVersion = 0) {
  std::vector<Box> children{mvhd(600, 100, 3000000000u, mvhdVersion)};
  for (Box& t : tracks) children.push_back(std::move(t));
  return file({ftyp(), Box("moov", std::move(children))});
}

// Declares four samples whatever the runs and offsets say, which lets callers pass chunk tables
// that disagree with the sample count. The handler name is a counted string: 0x0c is 12, the
// length of "SoundHandler".
Box pcm(std::uint32_t id, const SoundEntry& e, std::vector<Run> runs, std::vector<std::uint32_t> offsets,
        std::uint32_t common = 1) {
  return track(id, "soun", "\x0cSoundHandler",
               {stsd({soundEntry(e)}), stts({{4, 1}}), stsz(common, 4), stsc(std::move(runs)), stco(offsets)}, 48000);
}

// The sample count comes from sizes, each frame lasting 512 of 12800 units, or 25 frames a second.
// The name here ends in a NUL, added separately because a literal would stop at it. The 'avcC' is
// 12 bytes long, its header plus four zeros, and the zeroed 'stss' lists no sync sample.
Box video(std::uint32_t id, std::vector<std::uint32_t> sizes, std::vector<Run> runs,
          std::vector<std::uint32_t> offsets) {
  return track(id, "vide", std::string("VideoHandler") + '\0',
               {stsd({videoEntry("avc1", 64, 48, Bytes().u32(12).code("avcC").zeros(4))}),
                stts({{static_cast<std::uint32_t>(sizes.size()), 512}}),
                stsz(0, static_cast<std::uint32_t>(sizes.size()), sizes), stsc(std::move(runs)), stco(offsets),
                Box("stss", Bytes().zeros(8))},
               12800);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quilm-fuzz-seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];

  // Two box orders by two offset widths give four movies, each written under nine option bytes: 36
  // seeds.
  for (const bool movieFirst : {false, true}) {
    for (const bool offsets64 : {false, true}) {
      MovieSpec layout;
      layout.movieFirst = movieFirst;
      layout.offsets64 = offsets64;
      layout.video.frameSizes = {40, 12, 13, 14};
      AudioTrackSpec a;
      a.samplesPerChunk = 4;
      // The copy keeps four samples per chunk but also the track id, so b needs an id of its own.
      AudioTrackSpec b = a;
      b.trackId = 3;
      b.entry.coding = "in24";
      b.entry.bits = 24;
      layout.audio = {a, b};
      const auto bytes = buildInterleavedMovie(layout).bytes();
      for (const std::uint8_t options : {0x00, 0x01, 0x02, 0x06, 0x0E, 0x16, 0x5E, 0x1E, 0x86})
        seed(dir, options, bytes);
    }
  }
  MovieSpec sample = sampleMovieSpec();
  // Keeps the first three frames only, for a smaller seed.
  sample.video.frameSizes.resize(3);
  seed(dir, 0x06, buildInterleavedMovie(sample).bytes());

  SoundEntry twos;
  SoundEntry v1 = twos;
  // 32-bit samples take 4 bytes, and the 8-byte frame holds two of them.
  v1.coding = "in32";
  v1.version = 1;
  v1.extra = soundVersion1(1, 4, 8, 2);
  SoundEntry v2;
  v2.coding = "lpcm";
  v2.version = 2;
  // A version 2 entry carries fixed values in the old fields, 3 channels and a rate of 1; the real
  // format is in the extension: 96000 Hz, 2 channels of 24 bits, hence 6 bytes a packet.
  v2.channels = 3;
  v2.rate = 1;
  v2.extra = soundVersion2(96000.0, 2, 24, 0xC, 6, 1);
  SoundEntry mp4a;
  mp4a.coding = "mp4a";
  mp4a.extra = Bytes().u32(12).code("esds").zeros(4);

  // Sound and picture chunks alternate by offset, while the sound track comes first in 'moov'
  // despite its higher id.
  seed(dir, 0x02,
       movieOf({pcm(2, twos, {{1, 2}, {3, 1}}, {100, 200, 300}), video(1, {1, 2, 3}, {{1, 1}}, {150, 250, 350})}));
  seed(dir, 0x00,
       movieOf({pcm(2, v1, {{1, 2}}, {100}), pcm(3, v2, {{1, 2}}, {200}), pcm(4, mp4a, {{1, 2}}, {300}, 4)}, 1));
  // The only run starts at chunk 2, leaving chunk 1 without one.
  seed(dir, 0x00, movieOf({pcm(2, twos, {{2, 2}}, {100})}));
  // All three runs claim to start at chunk 1.
  seed(dir, 0x00, movieOf({pcm(2, twos, {{1, 4}, {1, 2}, {1, 1}}, {10, 20, 30})}));
  // One chunk claims five samples where the size table has four.
  seed(dir, 0x00, movieOf({video(1, {1, 2, 3, 4}, {{1, 5}}, {10})}));
  // The zeroed 'stz2' has a field size of 0 and no samples, and the track has no other table.
  seed(dir, 0x00, movieOf({track(2, "soun", "", {Box("stz2", Bytes().zeros(12))})}));
  seed(dir, 0x00,
       movieOf({track(
           2, "hint", "h",
           {stsd({Box("rtp ", Bytes().zeros(6).u16(1).zeros(80))}), stsz(1, 1), stsc({{1, 1}}), co64({1ull << 40})})}));
  // Without 'ftyp' the file starts with 'moov', so chunk offset 8 points at the first child box
  // rather than at media.
  seed(dir, 0x00, file({Box("moov", {mvhd(600, 0), pcm(2, twos, {{1, 1}}, {8})})}));
  Box large("free", Bytes().zeros(8));
  // The 64-bit size form is legal for small boxes too; it makes the header 16 bytes instead of 8.
  large.largeSize();
  seed(dir, 0x00, file({ftyp(), large, Box("moov", {mvhd(600, 0)}).largeSize()}));
  // Fragmented: an empty 'moov' with 'mvex', then fragments of both base
  // rules, defaults from 'tfhd' and 'trex', and per-sample fields.
  {
    // Sample tables stay empty because the samples are declared by the fragments. The name is a
    // single zero byte, which reads as empty both as a counted and as a NUL-terminated string.
    const auto emptyTrack = [](std::uint32_t id, const char* handler, Box entry) {
      return track(id, handler, std::string(1, '\0'),
                   {stsd({std::move(entry)}), stts({}), stsz(0, 0), stsc({}), stco({})}, 12800);
    };
    SoundEntry sowt;
    sowt.coding = "sowt";
    FragmentHeader videoHeader;
    videoHeader.trackId = 1;
    videoHeader.defaultDuration = 512;
    FragmentHeader audioHeader;
    audioHeader.trackId = 2;
    audioHeader.defaultSize = 1;
    audioHeader.defaultBaseIsMoof = true;
    TrackRun frames;
    frames.dataOffset = 200;
    frames.withSizes = true;
    frames.withFlags = true;
    frames.withCompositionOffsets = true;
    // Marks the first frame as depending on no other, with the non-sync bit clear.
    frames.firstSampleFlags = 0x02000000;
    frames.samples = {{0, 1000, 0, 0}, {0, 900, 0, 512}, {0, 800, 0, 0}};
    TrackRun audioFrames;
    // The video run covers 200 to 2900 (1000 + 900 + 800 bytes), so the audio starts beyond it.
    audioFrames.dataOffset = 3000;
    audioFrames.sampleCount = 1920;
    // With no data offset, a run continues where the previous one ended: from base 64, the first
    // takes 30 bytes and the second starts at 94.
    TrackRun timed;
    timed.withDurations = true;
    timed.withSizes = true;
    timed.samples = {{786, 10, 0, 0}, {512, 20, 0, 0}};
    FragmentHeader explicitBase;
    explicitBase.trackId = 1;
    explicitBase.baseDataOffset = 64;
    std::vector<Box> top{ftyp(),
                         Box("moov", {mvhd(600, 0), emptyTrack(1, "vide", videoEntry("avc1", 64, 48)),
                                      emptyTrack(2, "soun", soundEntry(sowt)), Box("mvex", {trex(1), trex(2, 0, 4)})}),
                         Box("moof", {mfhd(1), Box("traf", {tfhd(videoHeader), tfdt(0), trun(frames)}),
                                      Box("traf", {tfhd(audioHeader), tfdt(0, 0), trun(audioFrames)})}),
                         Box("mdat", Bytes().zeros(64)),
                         Box("moof", {mfhd(2), Box("traf", {tfhd(explicitBase), trun(timed), trun(timed)})}),
                         Box("mdat", Bytes().zeros(32))};
    // The last 'mdat' takes 40 bytes with its header, so a cut of 60 also removes the final 20
    // bytes of the 'moof' before it.
    const std::vector<std::uint8_t> fragmented = file(top);
    seed(dir, 0x00, fragmented);
    seed(dir, 0x06, fragmented);
    seed(dir, 0x80, fragmented);
    // The same, cut inside the second fragment.
    seed(dir, 0x00, std::vector<std::uint8_t>(fragmented.begin(), fragmented.end() - 60));
  }
  {
    // Sample entries with extension boxes, an edit list and a timecode track.
    SoundEntry in24;
    in24.coding = "in24";
    in24.bits = 24;
    // 'enda' set to 1 makes the samples little-endian, which the coding name alone does not tell.
    in24.extra = boxes({wave({frma("in24"), enda(1), Box("chan", Bytes().zeros(12))})});
    SoundEntry aac;
    aac.coding = "mp4a";
    aac.extra = boxes({esds(0x40, audioSpecificConfig(2, 4, 1))});
    SoundEntry lpcm;
    lpcm.coding = "lpcm";
    lpcm.version = 2;
    lpcm.extra = soundVersion2(96000.0, 2, 24, 0x4, 6, 1);
    SoundEntry ipcm;
    ipcm.coding = "ipcm";
    ipcm.extra = boxes({pcmC(1, 24)});
    const Box picture = videoEntry("apcn", 720, 576, boxes({pasp(16, 15), fiel(2, 9), colr("nclx", 1, 1, 1, false)}));
    // The first four bytes are the timecode sample, a frame number; the other tracks' samples are
    // the zeros after it.
    const Box mdat("mdat", Bytes().u32(900000).zeros(28));
    // Offset of the payload of 'mdat', valid only while 'mdat' directly follows 'ftyp' and has an
    // 8-byte header.
    const std::uint32_t media = static_cast<std::uint32_t>(ftyp().size()) + 8;
    auto tables = [&](const Box& entry, std::uint32_t offset) {
      return std::vector<Box>{stsd({entry}), stts({{1, 1}}), stsz(4, 1), stsc({{1, 1}}), stco({offset})};
    };
    // The picture track's edit list is an empty edit of 300 units (media time -1), then 300 from
    // media time 2, together the movie's 600. The samples, 4 bytes each, end at media + 24, within
    // the 32-byte payload.
    const std::vector<std::uint8_t> detailed =
        file({ftyp(), mdat,
              Box("moov", {mvhd(600, 600),
                           track(tkhd(1, 0, 600, 720u << 16, 576u << 16), "vide", tables(picture, media + 4),
                                 mdhd(25, 1), {edts({{300, -1}, {300, 2}})}),
                           track(tkhd(2), "soun", tables(soundEntry(in24), media + 8), mdhd(48000)),
                           track(tkhd(3), "soun", tables(soundEntry(aac), media + 12), mdhd(48000)),
                           track(tkhd(4), "soun", tables(soundEntry(lpcm), media + 16), mdhd(96000)),
                           track(tkhd(5), "soun", tables(soundEntry(ipcm), media + 20), mdhd(48000)),
                           track(tkhd(6), "tmcd", tables(timecodeEntry(0x3, 30000, 1001, 30), media), mdhd(30000))})});
    seed(dir, 0x00, detailed);
    seed(dir, 0x02, detailed);
  }
  {
    // Decoder configurations of compressed codings, each track one sample.
    auto audio = [](const char* coding, const Box& configuration) {
      SoundEntry entry;
      entry.coding = coding;
      entry.extra = boxes({configuration});
      return soundEntry(entry);
    };
    const Box mdat("mdat", Bytes().zeros(64));
    const std::uint32_t media = static_cast<std::uint32_t>(ftyp().size()) + 8;
    auto tables = [&](const Box& entry, std::uint32_t offset) {
      return std::vector<Box>{stsd({entry}), stts({{1, 1}}), stsz(4, 1), stsc({{1, 1}}), stco({offset})};
    };
    // Order matters: the loop below treats the first two entries as video and the rest as sound.
    const std::vector<Box> entries = {
        videoEntry("avc1", 1920, 1080, boxes({avcC(110, 0, 41, AvcFormat{1, 10, 10})})),
        videoEntry("hvc1", 3840, 2160, boxes({hvcC(0, false, 2, 153, 1, 10, 10), colr("nclx", 9, 16, 9, false)})),
        audio("ac-3", dac3(0, 8, 0, 7, true, 15)),
        audio("ec-3", dec3(640, {Eac3Substream()})),
        audio("alac", alacCookie(4096, 24, 2, 20000, 1500000, 48000)),
        audio("Opus", dOps(6, 312, 48000, 0, 1, 4, 2)),
        audio("fLaC", dfLa(44100, 2, 16, 44100, true)),
    };
    std::vector<Box> moov{mvhd(600, 0)};
    for (std::uint32_t index = 0; index < entries.size(); ++index) {
      const char* handler = index < 2 ? "vide" : "soun";
      // Track ids start at 1, as 0 is not a valid id. Seven samples of 4 bytes use 28 of the 64
      // payload bytes; more than 16 entries would need a larger 'mdat'.
      moov.push_back(track(tkhd(index + 1), handler, tables(entries[index], media + 4 * index), mdhd(48000, 48000)));
    }
    // Version 1 stores the duration in 64 bits. At 600 units a second, 1200 is two seconds, while
    // 'mvhd' gives 0.
    moov.push_back(Box("mvex", {fullBox("mehd", 1, 0, Bytes().u64(1200))}));
    const std::vector<std::uint8_t> configured = file({ftyp(), mdat, Box("moov", moov)});
    seed(dir, 0x00, configured);
    seed(dir, 0x02, configured);
  }
  // A full run reports 54.
  std::printf("%d seeds\n", written);
  return 0;
}
