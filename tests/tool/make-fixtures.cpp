// Writes the movies the tool tests run on, and a manifest of what the
// builder put into each, to a directory.
//
//   quilm-tool-fixtures DIR

#include <cstdio>
#include <fstream>
#include <string>

#include "MovieBuilder.h"

using namespace quilm::builder;

namespace {

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The chunks in file order as JSON, for the tests to compare with.
void writeManifest(const std::string& path, const BuiltMovie& movie) {
  std::ofstream out(path);
  out << "{\"chunks\": [";
  for (std::size_t i = 0; i < movie.chunks.size(); ++i) {
    const BuiltChunk& c = movie.chunks[i];
    out << (i ? ", " : "") << "{\"trackId\": " << c.trackId << ", \"offset\": " << c.offset << ", \"size\": " << c.size
        << ", \"samples\": " << c.samples << "}";
  }
  out << "], \"mediaOffset\": " << movie.mediaOffset << ", \"mediaSize\": " << movie.mediaSize << "}\n";
}

std::vector<std::uint8_t> movieOf(std::vector<Box> tracks, bool withFtyp = true) {
  std::vector<Box> children{mvhd(600, 0)};
  for (Box& t : tracks) children.push_back(std::move(t));
  std::vector<Box> top;
  if (withFtyp) top.push_back(ftyp());
  top.push_back(Box("moov", std::move(children)));
  return file(top);
}

Box pcmTrack(std::uint32_t id, const std::vector<Run>& runs, const std::vector<std::uint32_t>& offsets,
             const std::string& name = std::string(1, '\0')) {
  return track(id, "soun", name, {stsd({soundEntry({})}), stts({{1, 1}}), stsz(1, 0), stsc(runs), stco(offsets)});
}

// Tracks whose details the tool shows: little-endian 'in24' through 'wave',
// an anamorphic interlaced picture, a timecode and an edit list.
std::vector<std::uint8_t> detailsMovie() {
  const Box mdat("mdat", Bytes().u32(900000).zeros(60));
  const std::uint32_t media = static_cast<std::uint32_t>(ftyp().size()) + 8;
  SoundEntry in24;
  in24.coding = "in24";
  in24.bits = 24;
  in24.extra = boxes({wave({frma("in24"), enda(1)})});
  Bytes picture;
  picture.zeros(6).u16(1).u16(0).u16(0).zeros(12).u16(720).u16(576).u32(0x00480000).u32(0x00480000).u32(0).u16(1);
  picture.u8(6).text("ProRes").zeros(25).u16(0x18).i16(-1);
  picture.append(boxes({pasp(16, 15), fiel(2, 1), colr("nclc", 5, 1, 6)}));
  const Box video =
      track(tkhd(1, 0, 1200, 768u << 16, 576u << 16), "vide",
            {stsd({Box("apcn", picture)}), stts({{2, 1}}), stsz(20, 2), stsc({{1, 2}}), stco({media + 4})},
            mdhd(25, 2, 0, 0x15C7));
  const Box sound = track(tkhd(2, 0, 1200), "soun",
                          {stsd({soundEntry(in24)}), stts({{6, 1}}), stsz(1, 6), stsc({{1, 6}}), stco({media + 44})},
                          mdhd(48000, 96000, 0, 0), {edts({{600, -1}, {600, 66240, 0x8000}})});
  const Box timecode = track(
      tkhd(3, 0, 1200), "tmcd",
      {stsd({timecodeEntry(0, 25, 1, 25)}), stts({{1, 2}}), stsz(4, 1), stsc({{1, 1}}), stco({media})}, mdhd(25, 2));
  return file({ftyp(), mdat, Box("moov", {mvhd(600, 1200), video, sound, timecode})});
}

// A video track without samples, as a fragmented movie's 'moov' holds it.
Box emptyVideoTrack() {
  return track(1, "vide", std::string(1, '\0'),
               {stsd({videoEntry("avc1", 64, 48)}), stts({}), stsz(0, 0), stsc({}), stco({})}, 12800);
}

// A fragment of two video samples (10 and 20 bytes) whose data is the
// payload of the 'mdat' right after it.
Box videoFragment() {
  const auto fragment = [](std::int32_t dataOffset) {
    FragmentHeader header;
    TrackRun run;
    run.withSizes = true;
    run.dataOffset = dataOffset;
    run.samples = {RunSample{0, 10, 0, 0}, RunSample{0, 20, 0, 0}};
    return Box("moof", {mfhd(1), Box("traf", {tfhd(header), trun(run)})});
  };
  return fragment(static_cast<std::int32_t>(fragment(0).size() + 8));
}

// One fragment of two video frames (25 fps) and a run of four PCM samples
// whose last is short, a partial frame (as ffmpeg writes fragmented PCM):
// its chunk's samples have several sizes, so --frames cannot trim it.
std::vector<std::uint8_t> pcmFragmentMovie() {
  const Box sound =
      track(2, "soun", std::string(1, '\0'), {stsd({soundEntry({})}), stts({}), stsz(0, 0), stsc({}), stco({})}, 48000);
  const auto fragment = [](std::int32_t videoData) {
    FragmentHeader videoHeader;
    videoHeader.defaultBaseIsMoof = true;
    TrackRun video;
    video.withDurations = true;
    video.withSizes = true;
    video.dataOffset = videoData;
    video.samples = {RunSample{512, 10, 0, 0}, RunSample{512, 20, 0, 0}};
    FragmentHeader soundHeader = videoHeader;
    soundHeader.trackId = 2;
    TrackRun pcm = video;
    pcm.dataOffset = videoData + 30;
    pcm.samples = {RunSample{1, 4, 0, 0}, RunSample{1, 4, 0, 0}, RunSample{1, 4, 0, 0}, RunSample{1, 2, 0, 0}};
    return Box("moof",
               {mfhd(1), Box("traf", {tfhd(videoHeader), trun(video)}), Box("traf", {tfhd(soundHeader), trun(pcm)})});
  };
  const Box moof = fragment(static_cast<std::int32_t>(fragment(0).size() + 8));
  return file({ftyp(), Box("moov", {mvhd(600, 0), emptyVideoTrack(), sound, Box("mvex", {trex(1), trex(2)})}), moof,
               Box("mdat", Bytes().zeros(44))});
}

// 600 tracks, each with an edit list, so that their warnings fill a pipe
// on stderr before delivery starts: a test that stops reading holds the
// tool between reading the index and extracting. Track 1 has one chunk of
// 1,000 stereo 16-bit frames at the start of the 'mdat'; every other track
// has one frame after it.
std::vector<std::uint8_t> manyEditListsMovie() {
  constexpr std::uint32_t TRACKS = 600;
  constexpr std::uint32_t FIRST_CHUNK = 4000;
  const std::uint32_t media = static_cast<std::uint32_t>(ftyp().size()) + 8;
  Bytes payload;
  for (std::uint32_t i = 0; i < FIRST_CHUNK + 4 * TRACKS; ++i) payload.u8(static_cast<std::uint8_t>(i * 7 + 1));
  std::vector<Box> children{mvhd(600, 1200)};
  for (std::uint32_t id = 1; id <= TRACKS; ++id) {
    const std::uint32_t frames = id == 1 ? 1000 : 1;
    const std::uint32_t offset = id == 1 ? media : media + FIRST_CHUNK + 4 * (id - 1);
    children.push_back(
        track(tkhd(id, 0, 1200), "soun",
              {stsd({soundEntry({})}), stts({{frames, 1}}), stsz(1, frames), stsc({{1, frames}}), stco({offset})},
              mdhd(48000, 96000, 0, 0), {edts({{600, -1}, {600, 0, 0x8000}})}));
  }
  return file({ftyp(), Box("mdat", std::move(payload)), Box("moov", std::move(children))});
}

// Fragments after a 'moov' that announces them: every fragment is mapped.
std::vector<std::uint8_t> fragmentedMovie() {
  return file({ftyp(), Box("moov", {mvhd(600, 0), emptyVideoTrack(), Box("mvex", {trex(1)})}), videoFragment(),
               Box("mdat", Bytes().zeros(30))});
}

// Fragments before the 'moov', which the reader never maps.
std::vector<std::uint8_t> fragmentsFirstMovie() {
  return file({ftyp(), videoFragment(), Box("mdat", Bytes().zeros(30)),
               Box("moov", {mvhd(600, 0), emptyVideoTrack(), Box("mvex", {trex(1)})})});
}

// 25 fps video beside 48 kHz stereo 16-bit PCM in chunks of two frames'
// worth (3840 samples): a selection of frames starts and ends inside chunks.
BuiltMovie pcmMovie(std::uint32_t commonSampleSize) {
  MovieSpec layout;
  layout.video.frameSizes = {50, 60, 70, 80, 90, 100};
  AudioTrackSpec pcm;
  pcm.samplesPerChunk = 3840;
  pcm.commonSampleSize = commonSampleSize;
  layout.audio = {pcm};
  return buildInterleavedMovie(layout);
}

void writeMovie(const std::string& dir, const std::string& name, const BuiltMovie& movie) {
  writeBytes(dir + "/" + name + ".mov", movie.bytes());
  writeManifest(dir + "/" + name + ".json", movie);
}

// Fragments the reader maps and those it does not, a file that holds no
// movie, a movie whose first chunk is video (which --bounds refuses), and
// PCM to trim with --frames.
void writeFragmentsBoundsAndTrims(const std::string& dir) {
  writeBytes(dir + "/fragmented.mov", fragmentedMovie());
  writeBytes(dir + "/moof-before-moov.mov", fragmentsFirstMovie());
  writeBytes(dir + "/pcm-fragment.mov", pcmFragmentMovie());
  writeBytes(dir + "/many-edit-lists.mov", manyEditListsMovie());
  writeBytes(dir + "/no-movie.mov", file({Box("free", Bytes().text("no movie"))}));
  MovieSpec videoOnly;
  videoOnly.video.frameSizes = {100, 110, 120};
  writeMovie(dir, "video-only", buildInterleavedMovie(videoOnly));
  writeMovie(dir, "pcm-classic", pcmMovie(1));  // sizes count audio frames of one byte, as QuickTime wrote them
  writeMovie(dir, "pcm-framed", pcmMovie(4));   // sizes are the bytes of a stereo 16-bit frame
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quilm-tool-fixtures DIR\n");
    return 2;
  }
  const std::string dir = argv[1];

  MovieSpec layout;
  layout.creationTime = 3792009600;  // 2024-02-29 00:00:00
  layout.video.frameSizes = {300, 120, 130, 140, 150, 160};
  AudioTrackSpec left;
  left.trackId = 2;
  left.samplesPerChunk = 100;
  AudioTrackSpec right = left;
  right.trackId = 3;
  right.entry.coding = "in24";
  right.entry.bits = 24;
  layout.audio = {left, right};
  const BuiltMovie interleaved = buildInterleavedMovie(layout);
  writeBytes(dir + "/interleaved.mov", interleaved.bytes());
  writeManifest(dir + "/interleaved.json", interleaved);

  MovieSpec alternating;
  alternating.video.frameSizes = {100, 110, 120};
  AudioTrackSpec a;
  a.samplesPerChunk = 10;
  alternating.audio = {a};
  const BuiltMovie abab = buildInterleavedMovie(alternating);
  writeBytes(dir + "/alternating.mov", abab.bytes());
  writeManifest(dir + "/alternating.json", abab);

  writeBytes(dir + "/no-ftyp.mov", movieOf({pcmTrack(2, {{1, 4}}, {8})}, false));
  std::vector<std::uint8_t> truncated = interleaved.bytes();
  truncated.resize(truncated.size() - 10);
  writeBytes(dir + "/truncated.mov", truncated);
  writeBytes(dir + "/compact.mov", movieOf({track(2, "soun", std::string(1, '\0'), {Box("stz2", Bytes().zeros(12))})}));
  writeBytes(dir + "/details.mov", detailsMovie());

  MovieSpec faststart = layout;
  faststart.movieFirst = true;
  const BuiltMovie movieFirst = buildInterleavedMovie(faststart);
  writeBytes(dir + "/faststart.mov", movieFirst.bytes());
  writeManifest(dir + "/faststart.json", movieFirst);

  // Fragments after a 'moov' that does not announce them with 'mvex'.
  const Box moof("moof", {mfhd(1), Box("traf", {tfhd({}), trun({})})});
  writeBytes(dir + "/moof-without-mvex.mov", file({ftyp(), Box("moov", {mvhd(600, 0), pcmTrack(2, {{1, 4}}, {8})}),
                                                   moof, Box("mdat", Bytes().zeros(8))}));
  writeBytes(dir + "/runs.mov", movieOf({pcmTrack(2, {{1, 4}, {9, 2}}, {40, 80})}));
  writeBytes(dir + "/past-end.mov", movieOf({pcmTrack(2, {{1, 4}}, {40, 1000000})}));
  writeBytes(dir + "/odd-name.mov", movieOf({pcmTrack(7, {{1, 4}}, {40}, "Say \"hi\"\\\x01\n\xc3\xa9")}));
  writeFragmentsBoundsAndTrims(dir);
  // One chunk of 1,600 samples of 4,294,967,295 bytes: a size of 13 digits.
  writeBytes(dir + "/huge-chunk.mov", movieOf({track(2, "soun", std::string(1, '\0'),
                                                     {stsd({soundEntry({})}), stts({{1600, 1}}),
                                                      stsz(4294967295U, 1600), stsc({{1, 1600}}), stco({36})})}));

  // Enough chunks that a report with --blocks fills a pipe long before its
  // extraction is done: a reader that stops reading holds the tool there.
  MovieSpec lengthy;
  lengthy.video.frameSizes.assign(40000, 200);
  const BuiltMovie longMovie = buildInterleavedMovie(lengthy);
  writeBytes(dir + "/long.mov", longMovie.bytes());
  writeManifest(dir + "/long.json", longMovie);
  return 0;
}
