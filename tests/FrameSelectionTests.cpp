// selectFrames on movies of every interleave, each checked against a naive
// reference computed sample by sample from the test's own lists: the frames
// asked for in presentation order, and of every other track the samples
// whose presented spans overlap theirs, with what a copy must keep.

#include <algorithm>
#include <functional>
#include <map>

#include "TestSupport.h"

namespace quilm {
namespace testing {
namespace {

using builder::Box;
using builder::Bytes;
using Selection = Reader::FrameSelection;

// A string holding one NUL byte, built with the count constructor: a plain "\0" literal would stop
// at its first byte and give an empty string instead.
const std::string NO_NAME(1, '\0');

// One track as the test states it: per sample its duration and size, and
// how many samples each of its chunks holds.
struct TrackSpec {
  std::uint32_t id;
  bool video;
  std::uint32_t timeScale;
  // Its length is the number of samples in the track. The sum of chunkSamples has to equal it,
  // because decodeTimes walks the chunks and indexes this list with the running sample number.
  std::vector<std::uint32_t> durations;  // per sample
  std::uint32_t sampleSize;              // bytes per sample
  bool commonSize;                       // one size in 'stsz', else listed per sample
  std::vector<std::uint32_t> chunkSamples;
  // Fragmented only: per chunk, the 'tfdt' of its fragment (none when
  // absent or empty), and the empty 'moov' table's time-to-sample entries.
  std::vector<std::optional<std::uint64_t>> chunkStarts = {};
  // Pairs of sample count and duration, in the order of an 'stts' entry. Only the empty tables of
  // a fragmented movie carry them; the reference never reads them, so a reader that let them shift
  // its decode times would disagree with it.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> moovStts = {};
  // In the reference this decides how `keep` is rounded, while `aac` decides the sample entry that
  // is written and the default preroll of one packet.
  std::string coding = "twos";  // of an audio track: PCM counts its samples as sample frames
  // Fragmented PCM only: the frames of each 'trun' entry (the last of a run
  // holds what is left), as writers put a packet of frames in one entry.
  std::uint32_t framesPerEntry = 1;
  // Per sample, its composition offset ('ctts' of that version, or the
  // fragment runs'); empty: none.
  std::vector<std::int32_t> offsets = {};
  std::uint8_t offsetsVersion = 0;
  std::vector<builder::EditEntry> edits = {};   // empty: no 'edts'
  // Written only into the full sample table. The reference reads it for either kind of movie, so a
  // track meant for buildFragmented has to leave it empty to match what its file says.
  std::vector<std::uint32_t> syncSamples = {};  // 'stss' numbers, from 1; empty: no 'stss'
  std::optional<std::int16_t> roll = {};        // a 'roll' sample group
  bool aac = false;                             // an 'mp4a' entry rather than 'twos'
};

// The same samples as compressed audio (AAC), whose samples are packets and
// whose decoder needs the packet before the first it shows.
TrackSpec compressed(TrackSpec t) {
  // Both fields change together because different code reads them: trackBox and the preroll look
  // at `aac`, the rounding of `keep` looks at `coding`.
  t.coding = "mp4a";
  t.aac = true;
  return t;
}
TrackSpec inEntriesOf(TrackSpec t, std::uint32_t frames) {
  t.framesPerEntry = frames;
  return t;
}

// The decode time of every sample: each follows the one before, unless its
// chunk states where it begins.
std::vector<std::uint64_t> decodeTimes(const TrackSpec& t) {
  // With chunks of 2 and 2 samples, durations of 10 and a start of 100 stated for the second
  // chunk, the result is 0, 10, 100, 110. Without the stated start it would be 0, 10, 20, 30.
  std::vector<std::uint64_t> times;
  std::uint64_t at = 0;
  for (std::size_t c = 0, s = 0; c < t.chunkSamples.size(); ++c) {
    // A stated time replaces the running one outright, so it can open a gap or go back. A chunk
    // without one carries on from the end of the chunk before, including after an earlier jump.
    if (c < t.chunkStarts.size() && t.chunkStarts[c]) at = *t.chunkStarts[c];
    for (std::uint32_t k = 0; k < t.chunkSamples[c]; ++k, ++s) {
      times.push_back(at);
      at += t.durations[s];
    }
  }
  return times;
}

TrackSpec withStarts(TrackSpec t, std::vector<std::optional<std::uint64_t>> starts) {
  t.chunkStarts = std::move(starts);
  return t;
}

// Builds a track from two rules: `duration` gives the ticks of sample s and `chunkSize` the
// samples of chunk c, the last chunk taking what is left. 93 samples in chunks of 10 give nine
// chunks of 10 and one of 3. `chunkSize` must not return 0, or the loop would never advance.
TrackSpec repeat(std::uint32_t id, bool video, std::uint32_t timeScale, std::uint32_t samples,
                 const std::function<std::uint32_t(std::uint32_t)>& duration, std::uint32_t sampleSize, bool commonSize,
                 const std::function<std::uint32_t(std::uint32_t)>& chunkSize) {
  // Aggregate initialization goes by position, so a field added before chunkSamples in TrackSpec
  // shifts these values. The fields after it keep their defaults.
  TrackSpec t{id, video, timeScale, {}, sampleSize, commonSize, {}};
  for (std::uint32_t s = 0; s < samples; ++s) t.durations.push_back(duration(s));
  for (std::uint32_t s = 0, c = 0; s < samples; ++c) {
    const std::uint32_t n = std::min(chunkSize(c), samples - s);
    t.chunkSamples.push_back(n);
    s += n;
  }
  return t;
}

// A chunk as the built file holds it. The offset counts from the start of the file, which is the
// form in which the reader's delivered chunks are compared.
struct Placed {
  std::uint32_t trackId;
  std::uint32_t samples;
  std::uint64_t offset;
  std::uint64_t size;
};

struct Built {
  std::vector<std::uint8_t> bytes;
  std::vector<std::vector<Placed>> chunks;  // per track, in sample order
};

// Chunks in file order: round by round, each track's next chunk, in the
// order `order` gives the tracks.
std::vector<std::pair<std::size_t, std::size_t>> interleave(const std::vector<TrackSpec>& tracks,
                                                            const std::vector<std::size_t>& order) {
  // Pairs of track index and chunk index. Tracks of 2 and 3 chunks in the order {1, 0} give (1,0)
  // (0,0) (1,1) (0,1) (1,2): a track that runs out is passed over while the others go on. A track
  // that `order` leaves out gets no chunk placed.
  std::vector<std::pair<std::size_t, std::size_t>> sequence;
  std::vector<std::size_t> next(tracks.size(), 0);
  for (bool any = true; any;) {
    any = false;
    for (const std::size_t t : order) {
      // The comma keeps both effects under the one condition: `any` is set only when a chunk was
      // placed, so the first round that places nothing ends the outer loop.
      if (next[t] < tracks[t].chunkSamples.size()) sequence.emplace_back(t, next[t]++), any = true;
    }
  }
  return sequence;
}

// Run-length entries of per-sample values.
template <typename T>
std::vector<std::pair<std::uint32_t, T>> runsOf(const std::vector<T>& values) {
  // The values 786, 512, 512 become (1, 786) (2, 512), the count first, as 'stts' and 'ctts' list
  // their entries. Only neighbours merge, so the order of the samples survives.
  std::vector<std::pair<std::uint32_t, T>> runs;
  for (const T value : values) {
    if (!runs.empty() && runs.back().second == value) {
      ++runs.back().first;
    } else {
      runs.emplace_back(1, value);
    }
  }
  return runs;
}

// Turns a spec into a 'trak' box. With `empty` set it writes the sample tables of a fragmented
// movie's 'moov', which hold no samples; offsets and sync samples are left out there, and
// buildFragmented puts the composition offsets into its runs instead.
Box trackBox(const TrackSpec& t, const std::vector<Placed>& chunks, bool empty) {
  std::vector<builder::Run> runs;
  std::vector<std::uint32_t> offsets;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    // 'stsc' states a run only where the samples per chunk change, with chunk numbers from 1. 49
    // samples in chunks of 3 give two runs: 3 samples from chunk 1 and 1 sample from chunk 17.
    if (runs.empty() || runs.back().samplesPerChunk != chunks[c].samples) {
      runs.push_back({static_cast<std::uint32_t>(c + 1), chunks[c].samples});
    }
    // 'stco' holds 32-bit offsets, so the movies built here have to stay below 4 GiB.
    offsets.push_back(static_cast<std::uint32_t>(chunks[c].offset));
  }
  const auto samples = static_cast<std::uint32_t>(t.durations.size());
  builder::SoundEntry sound;
  sound.coding = t.aac ? "mp4a" : t.coding;
  Box entry = t.video ? builder::videoEntry("avc1", 64, 48) : builder::soundEntry(sound);
  // A nonzero common size in 'stsz' stands for all samples and no list follows; a size of 0
  // announces the list. The two forms reach different paths in a reader even when the sizes are
  // equal.
  Box sizes = t.commonSize ? builder::stsz(t.sampleSize, samples)
                           : builder::stsz(0, samples, std::vector<std::uint32_t>(samples, t.sampleSize));
  std::vector<Box> tables;
  if (empty) {
    tables = {builder::stsd({entry}), builder::stts(t.moovStts), builder::stsz(0, 0), builder::stsc({}),
              builder::stco({})};
  } else {
    tables = {builder::stsd({entry}), builder::stts(runsOf(t.durations)), sizes, builder::stsc(runs),
              builder::stco(offsets)};
    if (!t.offsets.empty()) tables.push_back(builder::ctts(runsOf(t.offsets), t.offsetsVersion));
    if (!t.syncSamples.empty()) tables.push_back(builder::stss(t.syncSamples));
  }
  // Added for both kinds of movie, after the tables, so a fragmented track states its roll
  // distance in 'moov' too.
  if (t.roll) tables.push_back(builder::sgpdRoll(*t.roll));
  std::vector<Box> more;
  if (!t.edits.empty()) more.push_back(builder::edts(t.edits));
  return builder::track(builder::tkhd(t.id), t.video ? "vide" : "soun", tables, builder::mdhd(t.timeScale), more);
}

// ftyp, moov, mdat with the chunks in the given order.
Built buildMovie(const std::vector<TrackSpec>& tracks, const std::vector<std::size_t>& order) {
  Built built;
  built.chunks.resize(tracks.size());
  const auto sequence = interleave(tracks, order);
  // Offsets count from the media data, which follows 'moov': its size comes
  // from a first build with the same number of digits.
  std::uint64_t moovSize = 0;
  // The first pass places the chunks as if 'moov' had no size and only measures it. The second
  // repeats the work with the true size; the chunk counts and runs are the same in both, so the
  // measured size still holds.
  for (int pass = 0; pass < 2; ++pass) {
    // Without this the second pass would append to the first one's chunks, and both the tables and
    // the reference would see each chunk twice.
    for (auto& c : built.chunks) c.clear();
    // The 8 bytes are the size and type fields of the 'mdat' box, which stand before its first
    // media byte.
    std::uint64_t at = builder::ftyp().size() + moovSize + 8;
    for (const auto& [t, c] : sequence) {
      const std::uint64_t size = std::uint64_t(tracks[t].chunkSamples[c]) * tracks[t].sampleSize;
      built.chunks[t].push_back({tracks[t].id, tracks[t].chunkSamples[c], at, size});
      at += size;
    }
    std::vector<Box> children{builder::mvhd(600, 0)};
    for (std::size_t t = 0; t < tracks.size(); ++t) children.push_back(trackBox(tracks[t], built.chunks[t], false));
    const Box moov("moov", children);
    if (pass == 0) {
      moovSize = moov.size();
      continue;
    }
    Bytes media;
    // After the loop `at` is the end of the media, so the difference from its start is the sum of
    // the chunk sizes. The content can be zeros because the checks compare positions and sizes,
    // not bytes.
    media.zeros(at - (builder::ftyp().size() + moovSize + 8));
    built.bytes = builder::file({builder::ftyp(), moov, Box("mdat", media)});
  }
  return built;
}

// An "empty moov" movie: one 'moof' per round of chunks, each run's data in
// the 'mdat' after it.
Built buildFragmented(const std::vector<TrackSpec>& tracks, const std::vector<std::size_t>& order) {
  Built built;
  built.chunks.resize(tracks.size());
  std::vector<Box> moovChildren{builder::mvhd(600, 0)};
  std::vector<Box> trex;
  for (const TrackSpec& t : tracks) {
    moovChildren.push_back(trackBox(t, {}, true));
    trex.push_back(builder::trex(t.id));
  }
  moovChildren.push_back(Box("mvex", trex));
  std::vector<Box> top{builder::ftyp(), Box("moov", moovChildren)};
  std::uint64_t at = top[0].size() + top[1].size();
  // `next` is each track's next chunk and `sample` the number of its samples in earlier rounds.
  // The latter finds the durations and offsets of a chunk within the per-sample lists.
  std::vector<std::size_t> next(tracks.size(), 0), sample(tracks.size(), 0);
  for (std::uint32_t sequence = 1;; ++sequence) {
    std::vector<std::pair<std::size_t, std::size_t>> round;
    for (const std::size_t t : order) {
      if (next[t] < tracks[t].chunkSamples.size()) round.emplace_back(t, next[t]++);
    }
    if (round.empty()) break;
    // Called twice per round: with 0 to learn the size of the 'moof', then with that size so the
    // data offsets are right. It must leave `sample` unchanged, or the second call would read the
    // durations of the wrong samples.
    const auto build = [&](std::uint64_t moofSize) {
      std::vector<Box> children{builder::mfhd(sequence)};
      // With the fragment's own start as base, the data of the first run begins after the whole
      // 'moof' and the 8 header bytes of the 'mdat'; each further run begins where the one before
      // ends.
      std::uint64_t data = moofSize + 8;
      for (const auto& [t, c] : round) {
        builder::FragmentHeader header;
        header.trackId = tracks[t].id;
        header.defaultBaseIsMoof = true;
        builder::TrackRun run;
        run.dataOffset = static_cast<std::int32_t>(data);
        run.withDurations = true;
        run.withSizes = true;
        run.withCompositionOffsets = !tracks[t].offsets.empty();
        run.version = tracks[t].offsetsVersion;
        // One entry per sample (with its composition offset), or per packet
        // of PCM frames.
        const std::uint32_t perEntry = tracks[t].framesPerEntry;
        // A chunk of 1920 frames with 1024 per entry gives entries of 1024 and 896 frames. With 1
        // per entry each sample has its own.
        for (std::uint32_t k = 0; k < tracks[t].chunkSamples[c]; k += perEntry) {
          const std::size_t n = sample[t] + k;
          const std::uint32_t frames = std::min(perEntry, tracks[t].chunkSamples[c] - k);
          const std::int32_t offset = run.withCompositionOffsets ? tracks[t].offsets[n] : 0;
          // The duration starts at 0 and is summed over the entry's frames below. The composition
          // offset is that of the first frame, and its signed value is stored as the same 32 bits,
          // which 'trun' version 1 reads back as signed.
          builder::RunSample entry{0, frames * tracks[t].sampleSize, 0, static_cast<std::uint32_t>(offset)};
          for (std::uint32_t j = 0; j < frames; ++j) entry.duration += tracks[t].durations[n + j];
          run.samples.push_back(entry);
        }
        data += std::uint64_t(tracks[t].chunkSamples[c]) * tracks[t].sampleSize;
        std::vector<Box> traf{builder::tfhd(header)};
        if (c < tracks[t].chunkStarts.size() && tracks[t].chunkStarts[c]) {
          traf.push_back(builder::tfdt(*tracks[t].chunkStarts[c]));
        }
        traf.push_back(builder::trun(run));
        children.push_back(Box("traf", traf));
      }
      // The second value is the number of media bytes. The assumed 'moof' size is subtracted
      // again, so both calls return the same count.
      return std::make_pair(Box("moof", children), data - moofSize - 8);
    };
    const std::uint64_t moofSize = build(0).first.size();
    const auto [moof, mediaBytes] = build(moofSize);
    // From here positions count from the start of the file, not of the fragment, since this is
    // what the reference hands to the comparison.
    std::uint64_t data = at + moofSize + 8;
    for (const auto& [t, c] : round) {
      const std::uint64_t size = std::uint64_t(tracks[t].chunkSamples[c]) * tracks[t].sampleSize;
      built.chunks[t].push_back({tracks[t].id, tracks[t].chunkSamples[c], data, size});
      data += size;
      // Advanced only now, after both builds of this round have used the old value.
      sample[t] += tracks[t].chunkSamples[c];
    }
    top.push_back(moof);
    top.push_back(Box("mdat", Bytes().zeros(mediaBytes)));
    // The 'mdat' ends with its last chunk, so the next 'moof' begins right here.
    at = data;
  }
  built.bytes = builder::file(top);
  return built;
}

// What the reader should answer for one range. The played totals belong to the whole movie and are
// filled in even when the range starts past the last frame; the selection and chunks then stay at
// their defaults.
struct Expected {
  Selection selection;
  std::vector<DeliveredChunk> chunks;
  std::uint64_t playedFrames = 0;
  double playedSeconds = 0;
};

constexpr std::uint32_t MOVIE_SCALE = 600;  // the builders' 'mvhd'

// An exact fraction.
struct Fraction {
  // Values are never reduced, so each operation multiplies the denominators; 128 bits leave room
  // for the short chains of steps used here. Equality multiplies crosswise, which makes 1/2 equal
  // to 2/4.
  __int128 n;
  __int128 d = 1;
  Fraction(__int128 num = 0, __int128 den = 1) : n(num), d(den) {
    // A positive denominator is an invariant: the comparisons multiply crosswise and would turn
    // round under a negative one, and floor divides on the same assumption.
    if (d < 0) n = -n, d = -d;
  }
  friend Fraction operator+(Fraction a, Fraction b) { return {a.n * b.d + b.n * a.d, a.d * b.d}; }
  friend Fraction operator-(Fraction a, Fraction b) { return {a.n * b.d - b.n * a.d, a.d * b.d}; }
  friend Fraction operator*(Fraction a, Fraction b) { return {a.n * b.n, a.d * b.d}; }
  friend bool operator<(Fraction a, Fraction b) { return a.n * b.d < b.n * a.d; }
  friend bool operator<=(Fraction a, Fraction b) { return !(b < a); }
  friend bool operator==(Fraction a, Fraction b) { return a.n * b.d == b.n * a.d; }
  // C++ division truncates toward zero, which is the floor only for values of 0 and up. For -7/2
  // the second branch computes -((7 + 1) / 2) = -4, where plain division would give -3.
  __int128 floor() const { return n >= 0 ? n / d : -((-n + d - 1) / d); }
  // The ceiling is the negated floor of the negated value: for 7/2 the floor of -7/2 is -4, so the
  // result is 4.
  __int128 ceil() const { return -Fraction(-n, d).floor(); }
};
Fraction minOf(Fraction a, Fraction b) { return b < a ? b : a; }
Fraction maxOf(Fraction a, Fraction b) { return a < b ? b : a; }

// How a track's media maps onto the movie, by the rule: an optional leading
// empty edit, then contiguous edits at rate 1, a last one of duration 0
// running to the end; any other list is not applied.
struct Mapping {
  bool applied = false;
  // In movie ticks, the length of the leading empty edit; mediaStart below is in the track's own
  // ticks.
  Fraction delay;
  Fraction mediaStart;
  // Counted from the end of the delay. No value means the last edit runs to the end of the media.
  std::optional<Fraction> length;  // movie ticks
  // The track's ticks per second, always a whole number: movieOf divides by its numerator alone.
  Fraction scale;

  // For an edit that starts at 512 in a track of 12,800 ticks per second, media time 1024 lies
  // (1024 - 512) * 600 / 12800 = 24 movie ticks after the delay. Without an applied edit list only
  // the unit changes.
  Fraction movieOf(Fraction media) const {
    return applied ? delay + (media - mediaStart) * Fraction(MOVIE_SCALE, 1) * Fraction(1, scale.n)
                   : media * Fraction(MOVIE_SCALE, 1) * Fraction(1, scale.n);
  }
  // The exact inverse of movieOf: 24 movie ticks lead back to 512 + 24 * 12800 / 600 = 1024. With
  // fractions nothing is lost on the way, so a time can cross to the movie and back before it is
  // rounded.
  Fraction mediaOf(Fraction movie) const {
    return applied ? mediaStart + (movie - delay) * scale * Fraction(1, MOVIE_SCALE)
                   : movie * scale * Fraction(1, MOVIE_SCALE);
  }
};

Mapping mappingOf(const TrackSpec& t) {
  Mapping m;
  m.scale = Fraction(t.timeScale);
  std::size_t k = 0;
  // Only the first entry can be the empty edit. A media time of -1 at a later place fails the
  // check in the loop and the whole list is dropped.
  if (!t.edits.empty() && t.edits[0].mediaTime == -1) m.delay = Fraction(t.edits[0].segmentDuration), k = 1;
  // No edits, or a lone empty one: there is no media to map, so the stored timeline stands and the
  // delay is discarded too.
  if (k >= t.edits.size()) return Mapping{false, {}, {}, {}, m.scale};
  std::uint64_t total = 0;
  for (std::size_t e = k; e < t.edits.size(); ++e) {
    const auto& edit = t.edits[e];
    // The rate is 16.16 fixed point, so 0x10000 is 1. Each edit has to start where the one before
    // ends: 240 movie ticks at 12,800 per second are 5120, so an edit from 512 is followed by one
    // from 5632. The first media edit has no such predecessor.
    const bool ok = edit.mediaTime >= 0 && edit.mediaRate == 0x10000 &&
                    (edit.segmentDuration != 0 || e + 1 == t.edits.size()) &&
                    (e == k || Fraction(edit.mediaTime) ==
                                   Fraction(t.edits[e - 1].mediaTime) +
                                       Fraction(__int128(t.edits[e - 1].segmentDuration) * t.timeScale, MOVIE_SCALE));
    // All or nothing: one unfit edit also takes back a delay that was already read, leaving the
    // plain stored timeline.
    if (!ok) return Mapping{false, {}, {}, {}, m.scale};
    total += edit.segmentDuration;
  }
  m.applied = true;
  m.mediaStart = Fraction(t.edits[k].mediaTime);
  if (t.edits.back().segmentDuration != 0) m.length = Fraction(total);
  return m;
}

// Works out the answer in exact fractions: it numbers the frames, turns the range into a span t0
// to t1 on the movie's timeline, then finds for each track the samples, trims and chunks that
// cover the span. `tracks` must contain a video track and `built` must come from the same tracks,
// since the chunks are matched by index.
Expected reference(const std::vector<TrackSpec>& tracks, const Built& built, std::uint64_t first, std::uint64_t count) {
  Expected e;
  const TrackSpec& video = *std::find_if(tracks.begin(), tracks.end(), [](const TrackSpec& t) { return t.video; });
  const Mapping vm = mappingOf(video);
  const std::vector<std::uint64_t> videoDecode = decodeTimes(video);
  // Presentation time is decode time plus composition offset, in the track's ticks. The sum is
  // made in a signed 128-bit type because offsets can be negative.
  const auto pts = [](const TrackSpec& t, const std::vector<std::uint64_t>& decode, std::size_t s) {
    return Fraction(__int128(decode[s]) + (t.offsets.empty() ? 0 : t.offsets[s]));
  };
  // The frames: samples that present inside the edit, by presentation time.
  std::vector<std::size_t> frames;
  for (std::size_t s = 0; s < video.durations.size(); ++s) {
    const Fraction p = pts(video, videoDecode, s);
    // Only the start of a frame counts, with the edit's start included and its end excluded. For
    // an edit from 1000 and frames of 512 ticks, the frame at 512 is left out although it overlaps
    // the edit, and numbering begins at the one at 1024.
    const bool inside = !vm.applied || (vm.mediaStart <= p && (!vm.length || vm.movieOf(p) < vm.delay + *vm.length));
    if (inside) frames.push_back(s);
  }
  // From here an index into `frames` is a frame number and its value a sample index. The stable
  // sort keeps decode order between samples that present at the same time.
  std::stable_sort(frames.begin(), frames.end(), [&](std::size_t a, std::size_t b) {
    return pts(video, videoDecode, a) < pts(video, videoDecode, b);
  });
  e.playedFrames = frames.size();
  for (const std::size_t f : frames) {
    const Fraction p = pts(video, videoDecode, f);
    Fraction end = vm.movieOf(p + Fraction(video.durations[f]));
    // The last frame may outlast the edit. With frames of 24 movie ticks and an edit of 1076,
    // frame 44 starts at 1056 and shows for 20 ticks, not 24.
    if (vm.applied && vm.length) end = minOf(end, vm.delay + *vm.length);
    const Fraction shown = end - vm.movieOf(p);
    e.playedSeconds += static_cast<double>(shown.n) / static_cast<double>(shown.d) / MOVIE_SCALE;
  }
  // A caller that wants only the played totals passes a first frame past the end and gets them
  // here.
  if (first >= frames.size()) return e;
  const std::uint64_t n = std::min<std::uint64_t>(count, frames.size() - first);
  const std::size_t firstShown = frames[first], lastShown = frames[first + n - 1];
  const Fraction t0 = vm.movieOf(pts(video, videoDecode, firstShown));
  // The span ends with the last frame in presentation order. It is wider than the frames'
  // durations added up when the decode times have a gap among them.
  Fraction t1 = vm.movieOf(pts(video, videoDecode, lastShown) + Fraction(video.durations[lastShown]));
  if (vm.applied && vm.length) t1 = minOf(t1, vm.delay + *vm.length);
  e.selection.result = Reader::SelectionResult::Selected;
  e.selection.firstFrame = first;
  e.selection.frameCount = n;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    const TrackSpec& stated = tracks[t];
    const Mapping m = mappingOf(stated);
    const std::vector<std::uint64_t> decode = decodeTimes(stated);
    Reader::TrackSelection track{stated.id, 0, 0, std::nullopt};
    track.timeScale = stated.timeScale;
    std::size_t from = 0, to = 0;
    // Compared by address, so only the track whose frames are numbered takes this branch.
    if (&stated == &video) {
      const auto begin = frames.begin() + static_cast<std::ptrdiff_t>(first);
      const auto end = begin + static_cast<std::ptrdiff_t>(n);
      // Frames that are neighbours on screen need not be neighbours in the file. In the order I0
      // P3 B1 B2, frames 2 and 3 are samples 3 and 1, so samples 1 to 3 are taken.
      from = *std::min_element(begin, end);
      to = *std::max_element(begin, end);
      // The last sync sample at or before the earliest decoded frame; while
      // that presents after the first selected frame (which is then one of
      // its leading pictures), the sync sample before it.
      const auto isSync = [&](std::size_t sample) {
        // 'stss' numbers samples from 1 while the indices here start at 0. Without a table each
        // sample is a sync sample.
        return stated.syncSamples.empty() ||
               std::find(stated.syncSamples.begin(), stated.syncSamples.end(), sample + 1) != stated.syncSamples.end();
      };
      // The walk back has no lower limit of its own, so a spec that lists sync samples has to
      // include number 1.
      std::size_t sync = from;
      while (!isSync(sync)) --sync;
      const Fraction firstPresented = pts(video, videoDecode, firstShown);
      // With sync samples at 0 and 10, sample 10 presents as frame 12, and frames 10 and 11 follow
      // it in the file. A range from frame 10 has 10 as its earliest sample, yet frame 10 may need
      // pictures from before it, so the start moves back to sample 0.
      while (sync != 0 && firstPresented < pts(video, videoDecode, sync)) {
        std::size_t earlier = sync - 1;
        while (earlier != 0 && !isSync(earlier)) --earlier;
        // No earlier sync sample exists, so the one already found stays.
        if (!isSync(earlier)) break;
        sync = earlier;
      }
      from = sync;
      track.firstSyncSample = sync;
      const Fraction shownFrom = pts(video, videoDecode, firstShown);
      // The distance from the decode time of the first sample delivered to the first frame shown.
      // It is signed: when sample 99 presents at 0 but decodes at 99 * 512, the lead-in is -50688.
      track.leadIn = static_cast<std::int64_t>((shownFrom - Fraction(decode[from])).floor());
      // The end of the span is taken back to media ticks and rounded up, so the last frame is not
      // cut short: 20 movie ticks at 12,800 per second are 426.67 and become 427.
      track.keep = static_cast<std::uint64_t>((vm.mediaOf(t1) - shownFrom).ceil());
    } else {
      // A sample's presented span on the movie's timeline, inside its window.
      std::vector<std::size_t> selected;
      for (std::size_t s = 0; s < stated.durations.size(); ++s) {
        Fraction a = m.movieOf(pts(stated, decode, s));
        Fraction b = m.movieOf(pts(stated, decode, s) + Fraction(stated.durations[s]));
        // A sample without duration has an empty span and would never overlap anything; it is
        // treated as a point in time instead.
        const bool zero = stated.durations[s] == 0;
        if (m.applied) {
          // A point cannot be clipped to the window, so one before the window's start or at its
          // end and beyond is dropped.
          if (zero && (a < m.delay || (m.length && m.delay + *m.length <= a))) continue;
          a = maxOf(a, m.delay);
          if (m.length) b = minOf(b, m.delay + *m.length);
        }
        // Spans are half open: a sample that ends exactly where the frames start is not selected.
        // The test a < b removes samples that the clipping left with nothing, such as a priming
        // packet that lies wholly before the edit.
        if (zero ? (t0 <= a && a < t1) : (a < b && a < t1 && t0 < b)) selected.push_back(s);
      }
      if (selected.empty()) continue;
      // A roll distance is stated as a negative count of samples, so -2 asks for two before the
      // first one shown. It takes precedence over the single packet that AAC gets without a group.
      const std::size_t preroll = stated.roll ? std::size_t(-*stated.roll) : stated.aac ? 1 : 0;
      // Near the start of the track fewer samples precede the first one shown; the preroll is cut
      // to those there are, which also keeps the unsigned subtraction from wrapping.
      from = selected.front() - std::min(selected.front(), preroll);
      to = selected.back();
      // The later of the frames' start and the sample's own: a track that begins after the first
      // frame shows only from its own first sample. The preroll is not looked at here, so it ends
      // up in the lead-in.
      Fraction shownFrom = maxOf(m.mediaOf(t0), pts(stated, decode, selected.front()));
      Fraction shownTo = minOf(m.mediaOf(t1), pts(stated, decode, to) + Fraction(stated.durations[to]));
      if (m.applied) {
        shownFrom = maxOf(shownFrom, m.mediaStart);
        if (m.length) shownTo = minOf(shownTo, m.mediaOf(m.delay + *m.length));
      }
      // For frames 11 to 19 at 25 fps the audio shows from 21120. Packets of 1024 put that in
      // packet 20, preroll makes it 19, which decodes at 19456, and the lead-in is 1664.
      track.leadIn = static_cast<std::int64_t>(shownFrom.floor() - __int128(decode[from]));
      // PCM keeps every sample frame the span overlaps; compressed audio
      // shows for the span's length from its first instant, rounded up.
      const bool pcm = stated.coding != "mp4a";
      // For a span from 49027.5 to 50947.5, PCM keeps 50948 - 49027 = 1921 frames, counting both
      // that it only partly covers, while compressed audio keeps the length alone, 1920.
      const __int128 kept = pcm ? shownTo.ceil() - shownFrom.floor() : (shownTo - shownFrom).ceil();
      track.keep = static_cast<std::uint64_t>(std::max<__int128>(0, kept));
      // How long after the first frame the track is first heard, in movie ticks. If the frames
      // start at 240 and an empty edit holds the audio back to 300, the delay is 60.
      const Fraction late = m.movieOf(shownFrom) - t0;
      track.delay = Fraction(0) < late ? static_cast<std::uint64_t>(late.floor()) : 0;
    }
    // A selection is one unbroken run of samples, so what lies between the ends counts even if it
    // does not overlap the frames itself.
    track.sampleCount = to - from + 1;
    std::uint64_t start = 0;
    bool skipTaken = false;
    for (const Placed& chunk : built.chunks[t]) {
      // Chunks are delivered whole, so the samples before `from` in the first one come along. With
      // 10 packets per chunk and a start at packet 19, chunk 1 is delivered and skipSamples is 9.
      if (start + chunk.samples > from && start <= to) {
        if (!skipTaken) track.skipSamples = from - start, skipTaken = true;
        e.chunks.push_back({chunk.trackId, chunk.samples, chunk.offset, chunk.size});
      }
      start += chunk.samples;
    }
    e.selection.tracks.push_back(track);
  }
  // The chunks were gathered track by track; the reader delivers them in file order, whatever the
  // interleave.
  std::sort(e.chunks.begin(), e.chunks.end(),
            [](const DeliveredChunk& x, const DeliveredChunk& y) { return x.offset < y.offset; });
  std::sort(e.selection.tracks.begin(), e.selection.tracks.end(),
            [](const auto& x, const auto& y) { return x.trackId < y.trackId; });
  return e;
}

// The comparison goes through this text so that a failed check prints both selections in full. A
// field missing here would go unchecked in the tests that compare descriptions.
std::string describe(const Selection& s) {
  std::string text = "result " + std::to_string(static_cast<int>(s.result)) + ", frames " +
                     std::to_string(s.firstFrame) + "+" + std::to_string(s.frameCount) + ":";
  for (const auto& t : s.tracks) {
    text += " {track " + std::to_string(t.trackId) + " skip " + std::to_string(t.skipSamples) + " count " +
            std::to_string(t.sampleCount) +
            (t.firstSyncSample ? " sync " + std::to_string(*t.firstSyncSample) : std::string()) + " lead-in " +
            std::to_string(t.leadIn) + " keep " + std::to_string(t.keep) + " of 1/" + std::to_string(t.timeScale) +
            " delay " + std::to_string(t.delay) + "}";
  }
  return text;
}

const auto one = [](std::uint32_t) { return 1u; };
const auto constant = [](std::uint32_t value) { return [value](std::uint32_t) { return value; }; };

TEST(FrameSelection, MatchesTheNaiveReferenceOnEveryLayout) {
  // One frame per chunk at 25 fps. A frame lasts 48000 / 25 = 1920 audio samples, so `pcm` below
  // has a chunk per frame, `pcm2` one per two frames and `secondChunks` one per 25.
  const TrackSpec video25 = repeat(1, true, 25, 50, one, 4000, false, one);
  const TrackSpec pcm = repeat(2, false, 48000, 50 * 1920, one, 4, true, constant(1920));
  const TrackSpec pcm2 = repeat(3, false, 48000, 50 * 1920, one, 6, true, constant(3840));
  const TrackSpec secondChunks = repeat(2, false, 48000, 50 * 1920, one, 4, true, constant(48000));
  // 29.97 fps beside 48 kHz audio in chunks of 1601 and 1602 frames.
  const TrackSpec ntsc = repeat(1, true, 30000, 3000, constant(1001), 2000, false, one);
  // Five frames of 1001/30000 s last exactly 8008 samples at 48 kHz, which the chunks share out as
  // 1601, 1602, 1601, 1602, 1602. The audio therefore never drifts from the video over the 3000
  // frames.
  const TrackSpec ntscAudio = repeat(2, false, 48000, 3000 * 8008 / 5, one, 4, true,
                                     [](std::uint32_t c) { return c % 5 == 0 || c % 5 == 2 ? 1601u : 1602u; });
  const TrackSpec constantVideo = repeat(1, true, 25, 50, one, 9000, true, one);
  // 96000 / 1024 is 93.75, so one packet is added to the rounded-down count and the audio reaches
  // past the last frame.
  const TrackSpec aac =
      compressed(repeat(2, false, 48000, 50 * 1920 / 1024 + 1, constant(1024), 300, false, constant(10)));
  struct Row {
    const char* name;
    std::vector<TrackSpec> tracks;
    std::vector<std::size_t> order;  // track order within each round of chunks
    bool fragmented;
    std::uint64_t first;
    std::uint64_t count;
    std::size_t tracksSelected = 0;  // 0: every track
  };
  // Fragments that state their decode times ('tfdt').
  const auto every = [](std::size_t chunks, const std::function<std::uint64_t(std::size_t)>& start) {
    std::vector<std::optional<std::uint64_t>> starts;
    for (std::size_t c = 0; c < chunks; ++c) starts.emplace_back(start(c));
    return starts;
  };
  const auto at = [](std::size_t chunks, const std::map<std::size_t, std::uint64_t>& stated) {
    std::vector<std::optional<std::uint64_t>> starts(chunks);
    for (const auto& [c, time] : stated) starts[c] = time;
    return starts;
  };
  // As a writer without an edit list times H.264: the first frame longer,
  // so that the frames' starts fall between the audio's ticks.
  const TrackSpec videoLongFirst = repeat(
      1, true, 12800, 100, [](std::uint32_t s) { return s == 0 ? 786u : 512u; }, 4000, false, one);
  const TrackSpec longAac =
      compressed(repeat(2, false, 48000, 4 * 48000 / 1024, constant(1024), 300, false, constant(10)));
  const TrackSpec longPcm = repeat(3, false, 48000, 4 * 48000, one, 4, true, constant(1920));
  // The frame of chunk 20 is at time 25 instead of 20. Frames 18 to 22 then span 18 to 28, so
  // twice as much audio belongs to them as five frames would normally have.
  const TrackSpec videoGap = withStarts(video25, at(50, {{20, 25}}));
  // Chunk 10 starts one frame late, so nothing sounds during frame 10. Frames 8 to 12 take chunks
  // 8 to 11, four instead of five.
  const TrackSpec pcmGap = withStarts(pcm, at(50, {{10, 11 * 1920}}));
  // With durations of 0 and no stated times each packet sits at time 0, so none falls under frames
  // 10 to 14. The row for it expects one selected track.
  const TrackSpec zeroAac = compressed(repeat(2, false, 48000, 94, constant(0), 300, false, one));
  const TrackSpec zeroAacStated = withStarts(zeroAac, every(94, [](std::size_t c) { return c * 1024; }));
  const TrackSpec videoStatedOnce = withStarts(video25, at(50, {{5, 10}}));
  const TrackSpec pcmStatedOnce = withStarts(pcm, at(50, {{5, 5 * 1920}}));  // where it would be
  const TrackSpec pcmPackets = inEntriesOf(pcm, 1024);
  const TrackSpec ntscPackets = inEntriesOf(ntscAudio, 1024);
  const TrackSpec pcmPacketsGap = inEntriesOf(pcmGap, 1024);
  TrackSpec videoDelayed = video25, aacDelayed = aac;
  // 'stts' claims 2048 samples of duration 1 where 'stsz' has none. The fragments still have to
  // start at time 0.
  videoDelayed.moovStts = aacDelayed.moovStts = {{2048, 1}};
  const Row rows[] = {
      {"audio before video", {video25, pcm}, {1, 0}, false, 10, 5},
      {"video before audio", {video25, pcm}, {0, 1}, false, 10, 5},
      {"two audio tracks", {video25, pcm, pcm2}, {0, 2, 1}, false, 7, 20},
      {"one-second audio chunks beside one-frame video", {video25, secondChunks}, {1, 0}, false, 20, 13},
      {"29.97 fps beside 48 kHz over a long range", {ntsc, ntscAudio}, {0, 1}, false, 1001, 1998},
      {"constant-size video", {constantVideo, pcm}, {0, 1}, false, 3, 4},
      {"per-sample audio packets", {video25, aac}, {0, 1}, false, 11, 9},
      {"frames that start between the audio's ticks", {videoLongFirst, longAac, longPcm}, {0, 1, 2}, false, 34, 7},
      {"one frame between the audio's ticks", {videoLongFirst, longAac, longPcm}, {0, 1, 2}, false, 25, 1},
      {"to the end", {video25, pcm}, {0, 1}, false, 45, 100},
      {"fragmented", {video25, pcm}, {0, 1}, true, 10, 5},
      {"fragmented, audio first", {video25, aac}, {1, 0}, true, 3, 30},
      {"a gap in the video's decode times", {videoGap, pcm}, {0, 1}, true, 18, 5},
      {"a gap in the audio's decode times", {video25, pcmGap}, {1, 0}, true, 8, 5},
      {"audio of duration 0 placed by its decode times", {video25, zeroAacStated}, {0, 1}, true, 10, 5},
      {"audio of duration 0 without decode times", {video25, zeroAac}, {0, 1}, true, 10, 5, 1},
      {"fragments without a decode time after one with", {videoStatedOnce, pcmStatedOnce}, {0, 1}, true, 3, 10},
      {"time-to-sample entries past the samples of an empty moov", {videoDelayed, aacDelayed}, {0, 1}, true, 10, 5},
      // PCM in packets of 1,024 frames, the last of each run short: trimmed
      // to the frame all the same.
      {"fragmented PCM in packets", {video25, pcmPackets}, {0, 1}, true, 10, 5},
      {"fragmented PCM in packets, one frame", {video25, pcmPackets}, {1, 0}, true, 25, 1},
      {"fragmented PCM in packets to the end", {video25, pcmPackets}, {0, 1}, true, 47, 10},
      {"fragmented PCM in packets at 29.97 fps", {ntsc, ntscPackets}, {0, 1}, true, 72, 3},
      {"fragmented PCM in packets over a long range", {ntsc, ntscPackets}, {1, 0}, true, 1001, 998},
      {"fragmented PCM in packets with a gap", {video25, pcmPacketsGap}, {1, 0}, true, 9, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Built built = row.fragmented ? buildFragmented(row.tracks, row.order) : buildMovie(row.tracks, row.order);
    ReaderFixture f(built.bytes);
    f.reader.initialize();
    const Selection selection = f.reader.selectFrames(row.first, static_cast<std::int64_t>(row.count));
    const Expected expected = reference(row.tracks, built, row.first, row.count);
    // every track, or as many as the row says, has samples in the span
    ASSERT_EQ(expected.selection.tracks.size(), row.tracksSelected == 0 ? row.tracks.size() : row.tracksSelected);
    EXPECT_EQ(describe(selection), describe(expected.selection));
    EXPECT_EQ(deliverAll(f.reader), expected.chunks);
  }
}

// -------- Presentation order, composition offsets and edit lists --------

// 49 frames as an encoder with two B-frames stores them: I0 P3 B1 B2 P6 B4
// B5 ...; each sample's place in presentation order.
std::vector<std::uint32_t> presentationPlaces() {
  // Sample k of the file is frame places[k] on screen: 0, 3, 1, 2, 6, 4, 5 and so on, 1 + 16 * 3 =
  // 49 places in all.
  std::vector<std::uint32_t> places{0};
  for (std::uint32_t g = 0; g < 16; ++g) places.insert(places.end(), {3 * g + 3, 3 * g + 1, 3 * g + 2});
  return places;
}

// The offsets of those frames at 512 ticks each: version 0 delays every
// frame by one so that none is negative, version 1 does not.
std::vector<std::int32_t> reorderingOffsets(bool signedOffsets) {
  std::vector<std::int32_t> offsets;
  const auto places = presentationPlaces();
  for (std::size_t k = 0; k < places.size(); ++k) {
    // A B-frame presents one place before its place in the file: sample 2 is frame 1, giving -512
    // signed and 0 with the added frame. Sample 1 is frame 3 and gets 1024 or 1536. The casts
    // matter because the unsigned difference would wrap.
    offsets.push_back((std::int32_t(places[k]) - std::int32_t(k) + (signedOffsets ? 0 : 1)) * 512);
  }
  return offsets;
}

TEST(FrameSelection, FramesInPresentationOrderThroughEditLists) {
  constexpr std::uint64_t ALL = 1000;                      // to the end
  constexpr std::uint64_t WHOLE = std::uint64_t(49) * 24;  // the video's 49 frames in the movie's 600 ticks per second
  TrackSpec video = repeat(1, true, 12800, 49, constant(512), 1000, false, constant(3));
  video.syncSamples = {1, 11, 23, 35, 47};  // the I-frames presented at 0, 12, 24, 36 and 48
  TrackSpec bframes = video;
  bframes.offsets = reorderingOffsets(false);
  // Version 0 offsets make the first frame present at 512. Starting the edit there takes that
  // delay back, so frame 0 is at movie time 0.
  bframes.edits = {{WHOLE, 512}};
  TrackSpec signedBframes = video;
  signedBframes.offsets = reorderingOffsets(true);
  signedBframes.offsetsVersion = 1;
  // AAC of 1024 frames at 48 kHz, its first 1024 frames priming.
  TrackSpec aac = repeat(2, false, 48000, 93, constant(1024), 300, false, constant(10));
  aac.aac = true;
  aac.edits = {{WHOLE, 1024}};
  // Works on a copy, so a row can vary a track without affecting the rows after it.
  const auto with = [](TrackSpec t, const std::function<void(TrackSpec&)>& change) {
    change(t);
    return t;
  };
  const TrackSpec pcm = repeat(3, false, 48000, 49 * 1920, one, 4, true, constant(1920));
  struct Row {
    const char* name;
    std::vector<TrackSpec> tracks;
    bool fragmented;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // (first, count)
  };
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges{{0, 1}, {10, 5}, {11, 2}, {23, 14}, {40, ALL}};
  const Row rows[] = {
      {"B-frames, 'ctts' version 0 and an edit of one frame", {bframes, aac, pcm}, false, ranges},
      {"B-frames, signed 'ctts' offsets without an edit list", {signedBframes, aac}, false, ranges},
      // The fragment builder states no sample flags: every sample is a sync sample there.
      {"B-frames in fragments", {with(bframes, [](TrackSpec& t) { t.syncSamples.clear(); }), aac}, true, ranges},
      {"signed offsets in fragments",
       {with(signedBframes, [](TrackSpec& t) { t.syncSamples.clear(); }), pcm},
       true,
       ranges},
      {"an empty edit delays the audio",
       {bframes,
        with(aac,
             [](TrackSpec& t) {
               t.edits = {{300, -1}, {WHOLE, 1024}};
             }),
        with(pcm,
             [](TrackSpec& t) {
               t.edits = {{300, -1}, {WHOLE, 0}};
             })},
       false,
       {{0, 3}, {10, 5}, {12, 4}, {13, ALL}}},
      {"a copy that starts 1.3 s into its media",
       {with(video,
             [](TrackSpec& t) {
               // 780 movie ticks are 1.3 s, as are 16640 video ticks and 62400 audio samples.
               // 16640 is the middle of frame 32, so numbering begins at stored frame 33 and 16
               // frames are left, which makes 15 the last one.
               t.edits = {{WHOLE - 780, 16640}};
             }),
        with(pcm,
             [](TrackSpec& t) {
               t.edits = {{WHOLE - 780, 62400}};
             })},
       false,
       {{0, 1}, {5, 5}, {15, ALL}}},
      {"two contiguous edits",
       {with(bframes,
             [](TrackSpec& t) {
               t.edits = {{240, 512}, {WHOLE - 240, 512 + 5120}};
             }),
        aac},
       false,
       ranges},
      {"an empty edit and a last edit of duration 0 that runs to the end",
       {with(bframes,
             [](TrackSpec& t) {
               t.edits = {{12, -1}, {0, 512}};
             }),
        pcm},
       false,
       ranges},
      {"an edit that ends inside a frame",
       {with(bframes,
             [](TrackSpec& t) {
               // The edit lasts 1076 ticks of the 1176. 45 frames start inside it, and the range
               // {44, 1} asks for the last, cut to 20 of its 24 ticks.
               t.edits = {{WHOLE - 100, 512}};
             }),
        pcm},
       false,
       {{0, 1}, {40, ALL}, {44, 1}}},
      {"frames in decode order through an empty edit and an edit that ends inside a frame",
       {with(video,
             [](TrackSpec& t) {
               t.edits = {{30, -1}, {WHOLE - 100, 1000}};
             }),
        pcm},
       false,
       {{0, 1}, {10, 5}, {40, ALL}}},
      {"a rate of 0.5 is not applied: the stored timeline",
       {with(bframes,
             [](TrackSpec& t) {
               t.edits = {{WHOLE, 512, 0x8000}};
             }),
        with(pcm,
             [](TrackSpec& t) {
               t.edits = {{300, -1}, {WHOLE, 0, 0x8000}};
             })},
       false,
       ranges},
      {"media skipped between edits is not applied",
       {with(bframes,
             [](TrackSpec& t) {
               // The first edit ends at media time 512 + 5120 = 5632. Continuing at 9000 breaks
               // the contiguity rule, so the full stored timeline is expected.
               t.edits = {{240, 512}, {WHOLE - 240, 9000}};
             }),
        pcm},
       false,
       ranges},
      {"a frame presented long before it is decoded",
       {with(repeat(1, true, 12800, 100, constant(512), 1000, false, constant(3)),
             [](TrackSpec& t) {
               t.offsets.assign(100, 512);
               // 99 * 512 is this sample's decode time, so it presents at 0, one frame ahead of
               // sample 0 at 512. Frame n from 1 on is therefore sample n - 1, and frame 0 is
               // sample 99.
               t.offsets[99] = -99 * 512;  // the last decoded presents first
               t.offsetsVersion = 1;
             }),
        pcm},
       false,
       {{0, 1}, {1, 3}, {60, 40}, {98, ALL}}},
      {"an AAC roll group of two samples", {bframes, with(aac, [](TrackSpec& t) { t.roll = -2; })}, false, ranges},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::size_t> order(row.tracks.size());
    for (std::size_t t = 0; t < order.size(); ++t) order[t] = t;
    const Built built = row.fragmented ? buildFragmented(row.tracks, order) : buildMovie(row.tracks, order);
    ReaderFixture f(built.bytes);
    f.reader.initialize();
    // ALL lies past the last frame, so this call fills in only the played totals.
    const Expected whole = reference(row.tracks, built, ALL, 1);
    EXPECT_EQ(f.reader.playedFrames(), whole.playedFrames);
    ASSERT_TRUE(f.reader.playedSeconds().has_value());
    EXPECT_NEAR(*f.reader.playedSeconds(), whole.playedSeconds, 1e-9);
    for (const auto& [first, count] : row.ranges) {
      SCOPED_TRACE(std::to_string(first) + "+" + std::to_string(count));
      // The ranges run on one reader without a new initialize, so each selection must fully
      // replace the one before it.
      const Selection selection = f.reader.selectFrames(first, static_cast<std::int64_t>(count));
      const Expected expected = reference(row.tracks, built, first, count);
      EXPECT_EQ(describe(selection), describe(expected.selection));
      EXPECT_EQ(deliverAll(f.reader), expected.chunks);
    }
  }
}

// The frames a player shows, past the last of them nothing.
TEST(FrameSelection, NumbersOnlyTheFramesInsideTheEdit) {
  TrackSpec video = repeat(1, true, 25, 10, one, 100, false, one);
  // A frame lasts 24 movie ticks, so the edit covers four of them from media time 3.
  video.edits = {{std::uint64_t(24) * 4, 3}};  // frames 3 .. 6 of the media
  const Built built = buildMovie({video}, {0});
  ReaderFixture f(built.bytes);
  f.reader.initialize();
  // The duration still counts the ten ticks of the stored media; only the played frames follow the
  // edit.
  EXPECT_EQ(f.reader.duration(), 10u);
  EXPECT_EQ(f.reader.playedFrames(), 4u);
  EXPECT_EQ(f.reader.selectFrames(4, 1).result, Reader::SelectionResult::FirstFrameOutOfRange);
  // A count of -1 means to the last played frame.
  const Selection selection = f.reader.selectFrames(0, -1);
  EXPECT_EQ(selection.frameCount, 4u);
  EXPECT_EQ(describe(selection),
            "result 0, frames 0+4: {track 1 skip 0 count 4 sync 3 lead-in 0 keep 4 of 1/25 delay 0}");
}

// A decode time that goes back: the samples from the first that overlaps
// the frames to the last, in sample order, even past samples that do not.
TEST(FrameSelection, ReadsOnPastAStatedTimeThatGoesBack) {
  const TrackSpec video = repeat(1, true, 25, 50, one, 4000, false, one);
  std::vector<std::optional<std::uint64_t>> starts(50);
  starts[30] = 0;  // chunks 30 .. 49 again from time 0
  const TrackSpec audio = withStarts(repeat(2, false, 48000, 50 * 1920, one, 4, true, constant(1920)), starts);
  const Built built = buildFragmented({video, audio}, {0, 1});
  ReaderFixture f(built.bytes);
  f.reader.initialize();
  // Frames 2 and 3 span [3840, 7680) at 48 kHz: chunks 2 and 3, and 32 and 33.
  const Selection selection = f.reader.selectFrames(2, 2);
  ASSERT_EQ(selection.tracks.size(), 2u);
  EXPECT_EQ(selection.tracks[1].trackId, 2u);
  EXPECT_EQ(selection.tracks[1].skipSamples, 0u);
  // The first overlapping chunk is 2 and the last 33, so the selection runs through the 28 chunks
  // between that do not overlap or repeat: 32 chunks in all.
  EXPECT_EQ(selection.tracks[1].sampleCount, 32u * 1920);
  const std::vector<DeliveredChunk> chunks = deliverAll(f.reader);
  const auto audioChunks = std::count_if(chunks.begin(), chunks.end(), [](const auto& c) { return c.trackId == 2; });
  EXPECT_EQ(audioChunks, 32);
}

// A table that lists its chunks out of offset order: each frame still
// selects the chunk that holds it, counted within that chunk.
TEST(FrameSelection, ATableOutOfOffsetOrderSelectsTheChunkOfEachFrame) {
  const auto media = static_cast<std::uint32_t>(builder::ftyp().size() + 8);
  // Two samples per chunk. The first chunk of the table holds samples of 10 and 20 bytes at media
  // + 70, the second those of 30 and 40 at media; together they fill the 100 bytes with the later
  // samples first.
  const Box video = builder::track(
      1, "vide", std::string(1, '\0'),
      {builder::stsd({builder::videoEntry("avc1", 64, 48)}), builder::stts({{4, 1}}),
       builder::stsz(0, 4, {10, 20, 30, 40}), builder::stsc({{1, 2}}), builder::stco({media + 70, media})},
      25);
  ReaderFixture f(
      builder::file({builder::ftyp(), Box("mdat", Bytes().zeros(100)), Box("moov", {builder::mvhd(600, 0), video})}));
  f.reader.initialize();
  struct Row {
    std::uint64_t frame;
    std::uint64_t offset, skip;
  } rows[] = {{0, media + 70, 0}, {1, media + 70, 1}, {2, media, 0}, {3, media, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.frame);
    const Selection selection = f.reader.selectFrames(row.frame, 1);
    ASSERT_EQ(selection.tracks.size(), 1u);
    EXPECT_EQ(selection.tracks[0].skipSamples, row.skip);
    const std::vector<DeliveredChunk> chunks = deliverAll(f.reader);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].offset, row.offset);
  }
}

// -------- The sync sample to start decoding at --------

constexpr std::uint32_t NON_SYNC = 0x10000;        // sample_is_non_sync_sample
constexpr std::uint32_t SYNC_DEPENDS = 0x2000000;  // sync, and depends on no other sample

// What a selection from `first` and the track's details say of sync samples.
struct SyncAnswer {
  // Counted from 0, unlike the numbers in 'stss'. None means that no sync sample stands at or
  // before the first one selected.
  std::optional<std::uint64_t> firstSyncSample;
  // None means unknown, which is a different answer from false, where each sample is known to be a
  // sync sample.
  std::optional<bool> hasNonSyncSamples;
  bool operator==(const SyncAnswer& other) const {
    return firstSyncSample == other.firstSyncSample && hasNonSyncSamples == other.hasNonSyncSamples;
  }
};

std::string describe(const SyncAnswer& a) {
  return "sync " + (a.firstSyncSample ? std::to_string(*a.firstSyncSample) : std::string("none")) + ", non-sync " +
         (a.hasNonSyncSamples ? std::to_string(*a.hasNonSyncSamples) : std::string("unset"));
}

SyncAnswer answerOf(const std::vector<std::uint8_t>& bytes, std::uint64_t first) {
  ReaderFixture f(bytes);
  f.reader.initialize();
  const Selection selection = f.reader.selectFrames(first, 1);
  EXPECT_EQ(selection.result, Reader::SelectionResult::Selected);
  SyncAnswer answer;
  for (const auto& t : selection.tracks) {
    // The movies these tests build hold one track, with id 1.
    if (t.trackId == 1) answer.firstSyncSample = t.firstSyncSample;
  }
  answer.hasNonSyncSamples = f.reader.trackDetails().at(1).hasNonSyncSamples;
  return answer;
}

// Twelve video samples of 10 bytes, one per chunk, and the sync sample
// table given, if any.
std::vector<std::uint8_t> syncMovie(const std::optional<Box>& syncTable) {
  constexpr std::uint32_t SAMPLES = 12;
  const std::uint64_t head = builder::ftyp().size();
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t k = 0; k < SAMPLES; ++k)
    offsets.push_back(static_cast<std::uint32_t>(head + 8 + std::uint64_t(10) * k));
  std::vector<Box> tables{builder::stsd({builder::videoEntry("avc1", 64, 48)}), builder::stts({{SAMPLES, 1}}),
                          builder::stsz(10, SAMPLES), builder::stsc({{1, 1}}), builder::stco(offsets)};
  // Added as it is, so a caller can also pass some other box, even a malformed one, to see how the
  // reader copes with it.
  if (syncTable) tables.push_back(*syncTable);
  // 'mdat' first, so that the chunk offsets do not depend on the size of 'moov'.
  return builder::file({builder::ftyp(), Box("mdat", Bytes().zeros(std::size_t(10) * SAMPLES)),
                        Box("moov", {builder::mvhd(600, 0), builder::track(1, "vide", NO_NAME, tables, 25)})});
}

TEST(SyncSamples, TheSampleTableListsThemOrEverySampleIsOne) {
  struct Row {
    const char* name;
    std::optional<Box> syncTable;
    std::uint64_t first;
    SyncAnswer expected;
  };
  // The table counts from 1 and the answers from 0: sample 7 is number 8, the last listed number
  // up to it is 5, and the answer is 4.
  const Row rows[] = {
      {"no 'stss': every sample", std::nullopt, 7, {7, false}},
      {"every fourth", builder::stss({1, 5, 9}), 7, {4, true}},
      {"at a sync sample", builder::stss({1, 5, 9}), 8, {8, true}},
      {"before the first sync sample", builder::stss({3, 9}), 1, {std::nullopt, true}},
      {"an empty 'stss': none", builder::stss({}), 5, {std::nullopt, true}},
      {"every sample listed", builder::stss({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), 6, {6, false}},
      {"numbers past the samples, out of order or 0 passed over", builder::stss({0, 2, 40, 6, 4, 11}), 9, {5, true}},
      {"a malformed 'stss': unknown", Box("stss", Bytes().zeros(12)), 5, {std::nullopt, std::nullopt}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(describe(answerOf(syncMovie(row.syncTable), row.first)), describe(row.expected));
  }
}

// A malformed 'ctts' or 'sgpd' is passed over: the samples present at
// their decode times, and initialize reads on.
TEST(FrameSelection, PassesOverMalformedCompositionOffsetsAndGroups) {
  for (const char* type : {"ctts", "sgpd"}) {
    SCOPED_TRACE(type);
    ReaderFixture f(syncMovie(Box(type, Bytes().zeros(6))));  // too short for its fields
    f.reader.initialize();
    EXPECT_EQ(f.reader.playedFrames(), 12u);
    const Selection selection = f.reader.selectFrames(5, 2);
    EXPECT_EQ(describe(selection),
              "result 0, frames 5+2: {track 1 skip 0 count 2 sync 5 lead-in 0 keep 2 of 1/25 delay 0}");
  }
}

// Three fragments of four video samples, their flags from the track's
// defaults ('trex'), the track fragment's ('tfhd'), the run's first sample
// flags or each sample's own.
struct SyncFragments {
  // The weakest of the sources: the 'tfhd' flags replace it, a sample's own flags replace both,
  // and the first sample's flags win for the first sample of a run.
  std::uint32_t trexFlags = 0;
  std::optional<std::uint32_t> tfhdFlags;
  std::optional<std::uint32_t> firstSampleFlags;
  std::vector<std::uint32_t> sampleFlags;                     // per sample of each run; empty: none
  std::vector<std::optional<std::uint32_t>> firstOfRun = {};  // per run, instead of firstSampleFlags
};

std::vector<std::uint8_t> fragmentedSyncMovie(const SyncFragments& shape) {
  std::vector<Box> top{
      builder::ftyp(),
      Box("moov", {builder::mvhd(600, 0),
                   builder::track(1, "vide", NO_NAME,
                                  {builder::stsd({builder::videoEntry("avc1", 64, 48)}), builder::stts({}),
                                   builder::stsz(0, 0), builder::stsc({}), builder::stco({})},
                                  25),
                   Box("mvex", {builder::trex(1, 1, 10, 1, shape.trexFlags)})})};
  for (std::uint32_t fragment = 0; fragment < 3; ++fragment) {
    const auto moofWith = [&](std::int32_t dataOffset) {
      builder::FragmentHeader header;
      header.defaultBaseIsMoof = true;
      header.defaultFlags = shape.tfhdFlags;
      builder::TrackRun run;
      run.dataOffset = dataOffset;
      // An entry in firstOfRun decides for its run even when it is empty, so {none, 0, none} gives
      // first sample flags to the second run only. The shared value serves the runs past the end
      // of that list.
      run.firstSampleFlags = fragment < shape.firstOfRun.size() ? shape.firstOfRun[fragment] : shape.firstSampleFlags;
      run.withFlags = !shape.sampleFlags.empty();
      for (std::uint32_t k = 0; k < 4; ++k) run.samples.push_back({0, 0, run.withFlags ? shape.sampleFlags[k] : 0, 0});
      if (!run.withFlags) run.sampleCount = 4;
      return Box("moof", {builder::mfhd(fragment + 1), Box("traf", {builder::tfhd(header), builder::trun(run)})});
    };
    // The inner call only measures the box; the outer one then points the run past the 'moof' and
    // the 8 header bytes of the 'mdat'.
    const Box moof = moofWith(static_cast<std::int32_t>(moofWith(0).size() + 8));
    top.push_back(moof);
    // Four samples of the default size of 10 that 'trex' states.
    top.push_back(Box("mdat", Bytes().zeros(40)));
  }
  return builder::file(top);
}

TEST(SyncSamples, FragmentsStateThemInTheirSampleFlags) {
  struct Row {
    const char* name;
    SyncFragments shape;
    std::uint64_t first;
    SyncAnswer expected;
  };
  // Each fragment holds four samples, so sample 6 is the third of the second fragment and a sync
  // sample at the start of that run answers 4. Sample 3 is the last of the first fragment.
  const Row rows[] = {
      {"flags of 0 everywhere: every sample", {}, 6, {6, false}},
      {"non-sync by 'trex', each run's first sample sync", {NON_SYNC, std::nullopt, 0, {}}, 6, {4, true}},
      {"'tfhd' defaults over those of 'trex'", {0, NON_SYNC, SYNC_DEPENDS, {}}, 11, {8, true}},
      {"'tfhd' defaults of sync over non-sync 'trex'", {NON_SYNC, 0, std::nullopt, {}}, 6, {6, false}},
      {"each sample's own flags", {NON_SYNC, NON_SYNC, std::nullopt, {0, NON_SYNC, NON_SYNC, 0}}, 6, {4, true}},
      {"the first sample's flags over its own", {0, std::nullopt, NON_SYNC, {0, 0, NON_SYNC, 0}}, 6, {5, true}},
      {"no sync sample up to the first selected",
       {NON_SYNC, std::nullopt, std::nullopt, {}, {std::nullopt, 0, std::nullopt}},
       3,
       {std::nullopt, true}},
      {"a sync sample only in an earlier fragment",
       {NON_SYNC, std::nullopt, std::nullopt, {}, {std::nullopt, 0, std::nullopt}},
       10,
       {4, true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(describe(answerOf(fragmentedSyncMovie(row.shape), row.first)), describe(row.expected));
  }
}

TEST(FrameSelection, AnswersClearlyWhenNothingCanBeSelected) {
  const TrackSpec video25 = repeat(1, true, 25, 10, one, 4000, false, one);
  const TrackSpec pcm = repeat(2, false, 48000, 10 * 1920, one, 4, true, constant(1920));
  struct Row {
    const char* name;
    std::vector<TrackSpec> tracks;
    std::uint64_t first;
    std::int64_t count;
    Reader::SelectionResult result;
  };
  const Row rows[] = {
      {"no video track", {pcm}, 0, -1, Reader::SelectionResult::NoVideo},
      {"an empty video track",
       {repeat(1, true, 25, 0, one, 4000, false, one), pcm},
       0,
       -1,
       Reader::SelectionResult::NoVideo},
      {"a first frame past the end", {video25, pcm}, 10, 1, Reader::SelectionResult::FirstFrameOutOfRange},
      {"a count of 0", {video25, pcm}, 2, 0, Reader::SelectionResult::EmptyRange},
      {"a count below -1", {video25, pcm}, 2, -2, Reader::SelectionResult::EmptyRange},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A movie with a single track names track 0 twice, which places two of its chunks per round
    // and leaves their order unchanged.
    const Built built = buildMovie(row.tracks, {0, row.tracks.size() > 1 ? 1u : 0u});
    ReaderFixture f(built.bytes);
    f.reader.initialize();
    const Selection selection = f.reader.selectFrames(row.first, row.count);
    EXPECT_EQ(selection.result, row.result);
    EXPECT_TRUE(selection.tracks.empty());
    // Without a selection the reader must deliver nothing; falling back to the whole movie would
    // hand the caller data it did not ask for.
    EXPECT_TRUE(deliverAll(f.reader).empty());
  }
}

// A selection holds until setBounds or initialize, which deliver as before.
TEST(FrameSelection, EndsWithSetBoundsOrInitialize) {
  const std::vector<TrackSpec> tracks{repeat(1, true, 25, 10, one, 4000, false, one),
                                      repeat(2, false, 48000, 10 * 1920, one, 4, true, constant(1920))};
  const Built built = buildMovie(tracks, {1, 0});
  ReaderFixture f(built.bytes);
  f.reader.initialize();
  f.reader.selectFrames(4, 2);
  // Two frames with one chunk each, and the two audio chunks that sound with them.
  EXPECT_EQ(deliverAll(f.reader).size(), 4u);
  f.reader.selectFrames(4, 2);
  // Bounds from 0 to the end cover the whole file: ten video and ten audio chunks.
  f.reader.setBounds(0, -1);
  EXPECT_EQ(deliverAll(f.reader).size(), 20u);
  // Selected again so that initialize has a selection to end; setBounds has already dropped the
  // last one.
  f.reader.selectFrames(4, 2);
  f.reader.initialize();
  EXPECT_EQ(deliverAll(f.reader).size(), 20u);
}

}  // namespace
}  // namespace testing
}  // namespace quilm
