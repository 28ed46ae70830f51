// Writes the movies the tool tests run on, and a manifest of what the
// builder put into each, to a directory.
//
//   quilm-tool-fixtures DIR

#include <cstdio>
#include <fstream>
#include <string>

#include "MovieBuilder.h"
#include "RecordingBuilder.h"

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

// An MP3 track in '.mp3' entries, whose two samples start with a mono
// MPEG-1 Layer III header: the entry says 2 channels, the stream 1.
std::vector<std::uint8_t> mp3Movie() {
  const Box mdat("mdat", Bytes().u32(0xFFFB90C4).zeros(204).u32(0xFFFB90C4).zeros(204));
  const std::uint32_t media = static_cast<std::uint32_t>(ftyp().size()) + 8;
  SoundEntry mp3;
  mp3.coding = ".mp3";
  mp3.bits = 16;
  mp3.rate = 44100;
  const Box sound = track(tkhd(1, 0, 31), "soun",
                          {stsd({soundEntry(mp3)}), stts({{2, 1152}}), stsz(208, 2), stsc({{1, 2}}), stco({media})},
                          mdhd(44100, 2304));
  return file({ftyp(), mdat, Box("moov", {mvhd(600, 31), sound})});
}

// One 'mp4a' track per AudioSpecificConfig: AAC LC, LD, ELD and USAC, an
// object type without a name, and MPEG-2 AAC LC.
std::vector<std::uint8_t> aacObjectTypesMovie() {
  const std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> configurations = {
      {0x40, audioSpecificConfig(2, 3, 2)}, {0x40, audioSpecificConfig(23, 3, 2)}, {0x40, {0xF8, 0xE8, 0x40}},
      {0x40, {0xF9, 0x48, 0x40}},           {0x40, audioSpecificConfig(9, 3, 1)},  {0x67, audioSpecificConfig(2, 3, 2)},
  };
  std::vector<Box> movie{mvhd(600, 0)};
  for (std::size_t index = 0; index < configurations.size(); ++index) {
    SoundEntry aac;
    aac.coding = "mp4a";
    aac.extra = boxes({esds(configurations[index].first, configurations[index].second)});
    movie.push_back(track(static_cast<std::uint32_t>(index + 1), "soun", std::string(1, '\0'),
                          {stsd({soundEntry(aac)}), stts({}), stsz(0, 0), stsc({}), stco({})}, 48000));
  }
  return file({ftyp(), Box("moov", std::move(movie))});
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

// One fragment of two video frames (25 fps) and a PCM run of 14 bytes,
// three stereo 16-bit frames and half of one: a run that is not whole
// frames, which --frames cannot trim.
// A PCM fragment run whose first entry gives 3 frames of 16-bit stereo at
// 48 kHz 2 ticks: shorter than its frames, which the file contradicts.
std::vector<std::uint8_t> pcmShortEntryMovie() {
  const Box sound =
      track(2, "soun", std::string(1, '\0'), {stsd({soundEntry({})}), stts({}), stsz(0, 0), stsc({}), stco({})}, 48000);
  FragmentHeader soundHeader;
  soundHeader.defaultBaseIsMoof = true;
  soundHeader.trackId = 2;
  TrackRun pcm;
  pcm.withDurations = true;
  pcm.withSizes = true;
  pcm.samples = {RunSample{2, 12, 0, 0}, RunSample{3, 12, 0, 0}};
  const auto fragment = [&](std::int32_t data) {
    pcm.dataOffset = data;
    return Box("moof", {mfhd(1), Box("traf", {tfhd(soundHeader), trun(pcm)})});
  };
  const Box moof = fragment(static_cast<std::int32_t>(fragment(0).size() + 8));
  return file(
      {ftyp(), Box("moov", {mvhd(600, 0), sound, Box("mvex", {trex(2)})}), moof, Box("mdat", Bytes().zeros(24))});
}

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

// Samples of every kind, for --frames with --extract: 25 fps video and AAC
// with sizes listed per sample, PCM in frames, each sample's bytes unlike
// any other's. In 'moov' tables, chunks of several samples; in fragments,
// one 'moof' per round, PCM in packets of 1,024 frames.
struct SamplePlan {
  std::uint32_t id;
  bool video;
  const char* coding;
  std::uint32_t timeScale;
  std::uint32_t duration;  // of each sample
  std::vector<std::uint32_t> sizes;
  std::uint32_t perChunk;
};

bool isPcm(const SamplePlan& plan) { return std::string(plan.coding) == "sowt"; }

std::vector<SamplePlan> samplePlans() {
  std::vector<SamplePlan> plans{
      {1, true, "avc1", 25, 1, {}, 3}, {2, false, "mp4a", 48000, 1024, {}, 4}, {3, false, "sowt", 48000, 1, {}, 5000}};
  for (std::uint32_t k = 0; k < 12; ++k) plans[0].sizes.push_back(100 + 7 * k);
  for (std::uint32_t k = 0; k < 24; ++k) plans[1].sizes.push_back(200 + 13 * k);
  plans[2].sizes.assign(std::size_t{12} * 1920, 4);  // 12 frames of video at 48 kHz
  return plans;
}

// Each track's chunks as (first sample, samples), round by round.
std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> sampleChunks(const std::vector<SamplePlan>& plans) {
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> chunks(plans.size());
  for (std::size_t t = 0; t < plans.size(); ++t) {
    const auto total = static_cast<std::uint32_t>(plans[t].sizes.size());
    for (std::uint32_t s = 0; s < total; s += plans[t].perChunk) {
      chunks[t].emplace_back(s, std::min(plans[t].perChunk, total - s));
    }
  }
  return chunks;
}

// Every media byte says where it lies, so that a sample too many or too
// few shows.
void fillMedia(std::vector<std::uint8_t>& bytes, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t at = from; at < to; ++at) bytes[at] = mediaByte(at);
}

void writeSampleManifest(const std::string& path, const std::vector<SamplePlan>& plans,
                         const std::vector<std::vector<std::uint64_t>>& offsets) {
  std::ofstream out(path);
  out << "{\"tracks\": [";
  for (std::size_t t = 0; t < plans.size(); ++t) {
    out << (t ? ", " : "") << "{\"trackId\": " << plans[t].id << ", \"video\": " << (plans[t].video ? "true" : "false")
        << ", \"pcm\": " << (isPcm(plans[t]) ? "true" : "false") << ", \"timeScale\": " << plans[t].timeScale
        << ", \"duration\": " << plans[t].duration << ", \"samples\": [";
    for (std::size_t k = 0; k < plans[t].sizes.size(); ++k) {
      out << (k ? ", " : "") << "[" << offsets[t][k] << ", " << plans[t].sizes[k] << "]";
    }
    out << "]}";
  }
  out << "]}\n";
}

Box sampleEntryOf(const SamplePlan& plan) {
  if (plan.video) return videoEntry(plan.coding, 64, 48);
  SoundEntry entry;
  entry.coding = plan.coding;
  return soundEntry(entry);
}

void writeSampleMovie(const std::string& dir) {
  const std::vector<SamplePlan> plans = samplePlans();
  const auto chunks = sampleChunks(plans);
  std::vector<std::vector<std::uint64_t>> offsets(plans.size());
  std::vector<std::vector<std::uint32_t>> chunkOffsets(plans.size());
  const std::uint64_t media = ftyp().size() + 8;
  std::uint64_t at = media;
  for (std::size_t round = 0; round < 8; ++round) {
    for (std::size_t t = 0; t < plans.size(); ++t) {
      if (round >= chunks[t].size()) continue;
      chunkOffsets[t].push_back(static_cast<std::uint32_t>(at));
      const auto [first, n] = chunks[t][round];
      for (std::uint32_t k = first; k < first + n; ++k) offsets[t].push_back(at), at += plans[t].sizes[k];
    }
  }
  std::vector<Box> moov{mvhd(600, 0)};
  for (std::size_t t = 0; t < plans.size(); ++t) {
    const SamplePlan& plan = plans[t];
    const auto count = static_cast<std::uint32_t>(plan.sizes.size());
    std::vector<Run> runs{{1, plan.perChunk}};
    if (count % plan.perChunk != 0) {
      runs.push_back({static_cast<std::uint32_t>(chunks[t].size()), count % plan.perChunk});
    }
    // PCM counts frames of one unit each, as classic QuickTime files do.
    const Box sizes = isPcm(plan) ? stsz(1, count) : stsz(0, count, plan.sizes);
    moov.push_back(
        track(plan.id, plan.video ? "vide" : "soun", std::string(1, '\0'),
              {stsd({sampleEntryOf(plan)}), stts({{count, plan.duration}}), sizes, stsc(runs), stco(chunkOffsets[t])},
              plan.timeScale));
  }
  std::vector<std::uint8_t> bytes = file({ftyp(), Box("mdat", Bytes().zeros(at - media)), Box("moov", moov)});
  fillMedia(bytes, media, at);
  writeBytes(dir + "/samples.mov", bytes);
  writeSampleManifest(dir + "/samples.json", plans, offsets);
}

void writeFragmentedSampleMovie(const std::string& dir) {
  const std::vector<SamplePlan> plans = samplePlans();
  const auto chunks = sampleChunks(plans);
  std::vector<std::vector<std::uint64_t>> offsets(plans.size());
  std::vector<Box> moov{mvhd(600, 0)};
  std::vector<Box> extends;
  for (const SamplePlan& plan : plans) {
    moov.push_back(track(plan.id, plan.video ? "vide" : "soun", std::string(1, '\0'),
                         {stsd({sampleEntryOf(plan)}), stts({}), stsz(0, 0), stsc({}), stco({})}, plan.timeScale));
    extends.push_back(trex(plan.id));
  }
  moov.push_back(Box("mvex", extends));
  std::vector<Box> top{ftyp(), Box("moov", moov)};
  std::uint64_t at = top[0].size() + top[1].size();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> media;
  for (std::uint32_t round = 0; round < 8; ++round) {
    const auto build = [&](std::uint64_t moofSize) {
      std::vector<Box> children{mfhd(round + 1)};
      std::uint64_t data = moofSize + 8;
      for (std::size_t t = 0; t < plans.size(); ++t) {
        if (round >= chunks[t].size()) continue;
        const SamplePlan& plan = plans[t];
        const auto [first, n] = chunks[t][round];
        FragmentHeader header;
        header.trackId = plan.id;
        header.defaultBaseIsMoof = true;
        TrackRun run;
        run.dataOffset = static_cast<std::int32_t>(data);
        run.withDurations = true;
        run.withSizes = true;
        const std::uint32_t perEntry = isPcm(plan) ? 1024 : 1;
        for (std::uint32_t k = 0; k < n; k += perEntry) {
          const std::uint32_t frames = std::min(perEntry, n - k);
          run.samples.push_back(RunSample{plan.duration * frames, plan.sizes[first + k] * frames, 0, 0});
          data += std::uint64_t(plan.sizes[first + k]) * frames;
        }
        children.push_back(Box("traf", {tfhd(header), tfdt(std::uint64_t(first) * plan.duration), trun(run)}));
      }
      return std::make_pair(Box("moof", children), data - moofSize - 8);
    };
    const std::uint64_t moofSize = build(0).first.size();
    const auto [moof, mediaBytes] = build(moofSize);
    std::uint64_t data = at + moofSize + 8;
    media.emplace_back(data, data + mediaBytes);
    for (std::size_t t = 0; t < plans.size(); ++t) {
      if (round >= chunks[t].size()) continue;
      const auto [first, n] = chunks[t][round];
      for (std::uint32_t k = first; k < first + n; ++k) offsets[t].push_back(data), data += plans[t].sizes[k];
    }
    top.push_back(moof);
    top.push_back(Box("mdat", Bytes().zeros(mediaBytes)));
    at = data;
  }
  std::vector<std::uint8_t> bytes = file(top);
  for (const auto& [from, to] : media) fillMedia(bytes, from, to);
  writeBytes(dir + "/samples-fragmented.mov", bytes);
  writeSampleManifest(dir + "/samples-fragmented.json", plans, offsets);
}

// Two frames of 25 fps video, each stored before its 200 frames of 48 kHz
// stereo 16-bit PCM, after a 'free' box; `gap` bytes that no chunk holds lie
// in the 'mdat' between the first frame's audio and the second frame. The
// manifest lists the chunks and the gap.
void writeVideoFirstMovie(const std::string& dir, const std::string& name, std::uint32_t gap) {
  constexpr std::uint32_t VIDEO = 400;
  constexpr std::uint32_t AUDIO = 800;
  const Box free("free", Bytes().zeros(92));
  const std::uint32_t media = static_cast<std::uint32_t>(ftyp().size() + free.size()) + 8;
  const std::uint32_t second = media + VIDEO + AUDIO + gap;
  Bytes payload;
  payload.zeros(2 * (VIDEO + AUDIO) + gap);
  const Box video = track(
      1, "vide", std::string(1, '\0'),
      {stsd({videoEntry("avc1", 64, 48)}), stts({{2, 1}}), stsz(VIDEO, 2), stsc({{1, 1}}), stco({media, second})}, 25);
  const Box sound = track(
      2, "soun", std::string(1, '\0'),
      {stsd({soundEntry({})}), stts({{400, 1}}), stsz(1, 400), stsc({{1, 200}}), stco({media + VIDEO, second + VIDEO})},
      48000);
  writeBytes(dir + "/" + name + ".mov",
             file({ftyp(), free, Box("mdat", std::move(payload)), Box("moov", {mvhd(600, 1200), video, sound})}));
  std::ofstream out(dir + "/" + name + ".json");
  out << "{\"chunks\": [{\"trackId\": 1, \"offset\": " << media << ", \"size\": " << VIDEO
      << ", \"samples\": 1}, {\"trackId\": 2, \"offset\": " << media + VIDEO << ", \"size\": " << AUDIO
      << ", \"samples\": 200}, {\"trackId\": 1, \"offset\": " << second << ", \"size\": " << VIDEO
      << ", \"samples\": 1}, {\"trackId\": 2, \"offset\": " << second + VIDEO << ", \"size\": " << AUDIO
      << ", \"samples\": 200}], \"gap\": [" << media + VIDEO + AUDIO << ", " << second << "]}\n";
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
  writeBytes(dir + "/pcm-short-entry.mov", pcmShortEntryMovie());
  writeBytes(dir + "/many-edit-lists.mov", manyEditListsMovie());
  writeBytes(dir + "/mp3.mov", mp3Movie());
  writeBytes(dir + "/aac-object-types.mov", aacObjectTypesMovie());
  writeBytes(dir + "/no-movie.mov", file({Box("free", Bytes().text("no movie"))}));
  MovieSpec videoOnly;
  videoOnly.video.frameSizes = {100, 110, 120};
  writeMovie(dir, "video-only", buildInterleavedMovie(videoOnly));
  writeMovie(dir, "pcm-classic", pcmMovie(1));  // sizes count audio frames of one byte, as QuickTime wrote them
  writeMovie(dir, "pcm-framed", pcmMovie(4));   // sizes are the bytes of a stereo 16-bit frame
  writeVideoFirstMovie(dir, "video-first", 0);
  writeVideoFirstMovie(dir, "gap", 3000);
  writeSampleMovie(dir);
  writeFragmentedSampleMovie(dir);
  // Video whose chunks the table lists out of offset order: the reader
  // cannot say where a sample lies inside them.
  const auto media = static_cast<std::uint32_t>(ftyp().size() + 8);
  const Box reordered = track(1, "vide", std::string(1, '\0'),
                              {stsd({videoEntry("avc1", 64, 48)}), stts({{4, 1}}), stsz(0, 4, {10, 20, 30, 40}),
                               stsc({{1, 2}}), stco({media + 70, media})},
                              25);
  writeBytes(dir + "/reordered.mov",
             file({ftyp(), Box("mdat", Bytes().zeros(100)), Box("moov", {mvhd(600, 0), reordered})}));
  // H.264 Main, whose record has no format fields, with sync samples 1
  // and 3 of 4.
  const Box longGop = track(1, "vide", std::string(1, '\0'),
                            {stsd({videoEntry("avc1", 64, 48, boxes({avcC(77, 0x40, 30)}))}), stts({{4, 1}}),
                             stsz(0, 4, {10, 20, 30, 40}), stsc({{1, 4}}), stco({media}), stss({1, 3})},
                            25);
  // A sound track whose 'stsd' holds no entry beside a whole video track.
  const Box described = track(
      tkhd(1), "vide", {stsd({videoEntry("avc1", 64, 48)}), stts({{2, 1}}), stsz(10, 2), stsc({{1, 2}}), stco({media})},
      mdhd(25, 2));
  const Box undescribed = track(
      tkhd(2), "soun", {stsd({}), stts({{20, 1}}), stsz(1, 20), stsc({{1, 20}}), stco({media + 20})}, mdhd(48000, 20));
  writeBytes(dir + "/no-description.mov",
             file({ftyp(), Box("mdat", Bytes().zeros(40)), Box("moov", {mvhd(600, 48), described, undescribed})}));
  writeBytes(dir + "/long-gop.mov",
             file({ftyp(), Box("mdat", Bytes().zeros(100)), Box("moov", {mvhd(600, 96), longGop})}));
}

// Movies for --boxes. "boxes.mov": sample entries of every kind with child
// boxes after their fields, an ISO 'meta' (a full box) beside a QuickTime
// one (a plain container), a 64-bit size, a fragment, and an 'mdat' whose
// size of 0 runs it to the end of the file.
std::vector<std::uint8_t> boxLayoutsMovie() {
  SoundEntry v1;
  v1.coding = "mp4a";
  v1.version = 1;
  v1.extra = soundVersion1(1024, 0, 0, 2);
  v1.extra.append(boxes({wave({frma("mp4a"), esds(0x40, {0x12, 0x10})})}));
  SoundEntry v2;
  v2.coding = "lpcm";
  v2.version = 2;
  v2.extra = soundVersion2(96000.0, 2, 24, 0x0C, 6, 1);
  v2.extra.append(boxes({Box("chan", Bytes().zeros(12))}));
  const Box video =
      track(1, "vide", "Video", {stsd({videoEntry("avc1", 64, 48, boxes({avcC(77, 0x40, 30), pasp(1, 1)}))})});
  const Box sound = track(2, "soun", "Sound", {stsd({soundEntry({}), soundEntry(v1), soundEntry(v2)})});
  const Box timecode =
      track(3, "tmcd", "Time",
            {stsd({timecodeEntry(0, 25, 1, 25, boxes({Box("name", Bytes().u16(4).u16(0).text("tc01"))}))})});
  const Box metadata =
      track(4, "meta", "Meta",
            {stsd({Box("mebx", Bytes().zeros(6).u16(1).append(boxes({Box("keys", fullBoxBody(0, 0).u32(0))})))})});
  const Box item("\xa9too", {Box("data", Bytes().u32(1).u32(0).text("builder"))});
  const Box isoMeta("meta", fullBoxBody(0, 0), {hdlr("mdir", std::string(1, '\0')), Box("ilst", {item})});
  const Box quickTimeMeta(
      "meta", {hdlr("mdta", std::string(1, '\0')), Box("keys", fullBoxBody(0, 0).u32(0)), Box("ilst", Bytes())});
  const Box references("dinf", {fullBox("dref", 0, 0, Bytes().u32(1).append(boxes({fullBox("url ", 0, 1, Bytes())})))});
  const Box moov("moov", {mvhd(600, 0), video, sound, timecode, metadata, Box("udta", {isoMeta}), quickTimeMeta,
                          references, Box("mvex", {trex(1)})});
  FragmentHeader header;
  header.defaultBaseIsMoof = true;
  TrackRun run;
  run.dataOffset = 0;
  run.withSizes = true;
  run.samples.resize(2);
  const Box moof("moof", {mfhd(1), Box("traf", {tfhd(header), tfdt(0), trun(run)})});
  return file(
      {ftyp(), Box("free", Bytes().zeros(4)).largeSize(), moov, moof, Box("mdat", Bytes().zeros(16)).declaredSize(0)});
}

// "boxes-malformed.mov": inside 'moov', a 'udta' of 4 bytes that are no
// box, a box of size 0 inside a 'trak' (to the end of the 'trak'), one
// whose size is below its header, and one that claims more than 'moov'
// holds; the walk goes on after 'moov' at the top level.
std::vector<std::uint8_t> malformedBoxesMovie() {
  const Box trak("trak", {tkhd(1), Box("free", Bytes().zeros(8)).declaredSize(0)});
  const Box bad("trak", {Box("free", Bytes().zeros(4)).declaredSize(4), Box("skip", Bytes().zeros(8))});
  const Box moov(
      "moov", {mvhd(600, 0), Box("udta", Bytes().u32(0)), trak, bad, Box("free", Bytes().zeros(8)).declaredSize(1000)});
  return file({ftyp(), moov, Box("free", Bytes().zeros(8)).largeSize()});
}

// "boxes-deep.mov": 'udta' boxes nested 70 levels deep.
std::vector<std::uint8_t> deepBoxesMovie() {
  Box inner("free", Bytes().zeros(4));
  for (int level = 0; level < 70; ++level) inner = Box("udta", {inner});
  return file({inner});
}

void writeBoxFixtures(const std::string& dir) {
  writeBytes(dir + "/boxes.mov", boxLayoutsMovie());
  writeBytes(dir + "/boxes-malformed.mov", malformedBoxesMovie());
  writeBytes(dir + "/boxes-deep.mov", deepBoxesMovie());
}

}  // namespace

// Chunks as JSON.
void writeChunks(const std::string& path, const std::vector<BuiltChunk>& chunks, std::uint64_t payloadOffset) {
  std::ofstream out(path);
  out << "{\"chunks\": [";
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const BuiltChunk& c = chunks[i];
    out << (i ? ", " : "") << "{\"trackId\": " << c.trackId << ", \"offset\": " << c.offset << ", \"size\": " << c.size
        << ", \"samples\": " << c.samples << "}";
  }
  out << "], \"payloadOffset\": " << payloadOffset << "}\n";
}

// A recording stopped before its 'moov' at two thirds of its media data,
// with its size field 0 and with a 64-bit one, and a reference of the same
// settings; what the whole recording holds up to there; a reference of
// another picture size, and one that is no recording at all.
void writeRecordings(const std::string& dir) {
  RecordingSpec recipe;
  recipe.frames = 40;
  const Recording recording = buildRecording(recipe);
  RecordingSpec other = recipe;
  other.seed = 7;
  other.frames = 30;
  writeBytes(dir + "/recording-reference.mov", buildRecording(other).complete);
  other.width = 96;
  writeBytes(dir + "/recording-other-picture.mov", buildRecording(other).complete);
  writeBytes(dir + "/recording-whole.mov", recording.complete);
  const std::uint64_t length = recording.payloadOffset + (recording.payloadEnd - recording.payloadOffset) * 2 / 3;
  writeBytes(dir + "/recording-stopped.mov", recording.stopped(length));
  writeBytes(dir + "/recording-stopped-64.mov", recording.stopped(length, MediaHeader::Large));
  writeBytes(dir + "/recording-stale.mov", recording.stopped(length, MediaHeader::Stale));
  writeBytes(dir + "/recording-headers-only.mov", recording.stopped(recording.payloadOffset));
  writeChunks(dir + "/recording-stopped.json", chunksCutAt(recording, recipe, length, 20), recording.payloadOffset);
}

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
  writeRecordings(dir);
  writeBoxFixtures(dir);
  return 0;
}
