#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"

#include "Quilm/SDK/GenericContainer/MPEG/MP4/ChunkFold.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/ChunkIndex.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/SliceDataSourceAdapter.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Timeline.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/TrackDetails.h"

#include <time.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "Quilm/SDK/DataIO/MemoryBlock.h"
#include "Quilm/SDK/DataIO/Slice.h"
#include "Quilm/SDK/DataIO/SliceReader.h"
#include "Quilm/SDK/DataIO/SliceSource.h"
#include "Quilm/SDK/Essence/MPEG/MP4/MP4Types.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/Platform/Platform.h"
#include "Quilm/SDK/Templates/Enforce.h"
#include "Quilm/SDK/Templates/GrowableArray.h"
#include "Quilm/SDK/Templates/SharedPtr.h"

namespace Quilm {
namespace SDK {
namespace GenericContainer {
namespace MPEG {
namespace MP4 {

using namespace Essence::MPEG;
using Cause = FailureCause;

namespace {

const char* const kSource = "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader";

constexpr std::uint64_t ALL_ONES = std::numeric_limits<std::uint64_t>::max();

// How many of the first video samples of a movie's fragments decide its
// frame duration when its 'moov' gives none.
constexpr std::uint64_t FRAGMENT_SAMPLES_TIMED = 1024;

// Seconds between the movie epoch (1904-01-01) and the Unix epoch.
constexpr std::int64_t MOVIE_TO_UNIX_EPOCH = 2082844800;

using detail::SliceDataSourceAdapter;
using AdapterOwner = Templates::SharedPtr<DataIO::SliceSource, Templates::LockedCounter>;

// The handler name as the package name: the bytes up to the first NUL,
// without the count byte that QuickTime's counted strings put in front.
std::wstring packageNameFrom(const std::string& handlerName) {
  std::string text(handlerName.c_str());
  if (!text.empty() && static_cast<unsigned char>(text[0]) == text.size() - 1) text.erase(0, 1);
  return Platform::stringToWstring(text.c_str());
}

bool isUncompressedAudio(std::uint32_t coding) {
  return coding == fourCC("raw ") || coding == fourCC("twos") || coding == fourCC("sowt") || coding == fourCC("in24") ||
         coding == fourCC("in32") || coding == fourCC("fl32") || coding == fourCC("fl64");
}

// Bytes per sample-table unit of uncompressed audio. Classic QuickTime files
// count one unit per audio frame (common sample size 1), so the frame size
// multiplies: the description's own bytes per frame when it gives one, else
// channels x bits / 8. Files that store the frame size in 'stsz' (common
// size above 1), or list sizes per sample, already count bytes.
std::uint64_t byteFactor(const MP4Reader::TrackInfo& track, std::uint32_t descriptionBytesPerFrame,
                         std::uint32_t commonSampleSize) {
  const std::uint32_t coding = track.codingName;
  if (commonSampleSize != 1 || !(isUncompressedAudio(coding) || coding == fourCC("lpcm"))) return 1;
  if (descriptionBytesPerFrame != 0) return descriptionBytesPerFrame;
  return std::uint64_t(track.channelCount) * track.bitsPerSample / 8;
}

// What a version 1 or 2 sound description says of one audio frame.
std::uint32_t bytesPerFrameOf(const MP4SampleEntry::AudioFields& audio) {
  if (audio.hasVersion2Fields) {
    const auto& v2 = audio.version2;
    return v2.framesPerPacket == 0 ? 0 : v2.bytesPerPacket / v2.framesPerPacket;
  }
  return audio.hasVersion1Fields ? audio.version1.bytesPerFrame : 0;
}

// The track record's audio parameters: version 0 fields, corrected by what
// the newer description versions carry instead of placeholders.
void takeAudioParameters(const MP4SampleEntry& entry, MP4Reader::TrackInfo& track) {
  const MP4SampleEntry::AudioFields& audio = entry.audio;
  track.channelCount = audio.channelCount;
  track.sampleRate = audio.sampleRate;
  track.bitsPerSample = audio.bitsPerSample;
  track.soundDescriptionVersion = audio.version;
  if (entry.codingName == fourCC("in24")) track.bitsPerSample = 24;
  constexpr std::uint32_t max16 = std::numeric_limits<std::uint16_t>::max();
  if (audio.hasVersion1Fields && isUncompressedAudio(entry.codingName)) {
    const std::uint64_t bits = std::uint64_t(audio.version1.bytesPerPacket) * 8;
    if (bits != 0 && bits <= max16) track.bitsPerSample = static_cast<std::uint16_t>(bits);
  }
  if (audio.hasVersion2Fields) {
    const auto& v2 = audio.version2;
    // Values that do not fit the record are left as version 0 gave them.
    if (v2.channelCount <= max16) track.channelCount = static_cast<std::uint16_t>(v2.channelCount);
    if (v2.bitsPerChannel <= max16) track.bitsPerSample = static_cast<std::uint16_t>(v2.bitsPerChannel);
    if (v2.sampleRate >= 0 && v2.sampleRate < 4294967296.0)
      track.sampleRate = static_cast<std::uint32_t>(v2.sampleRate);
  }
}

// num/den in lowest terms when both fit `limit`; else the fraction with
// terms up to `limit` closest to it (the best of the last continued-fraction
// convergent within the limit and the semiconvergent beyond it). den > 0.
std::pair<std::uint64_t, std::uint64_t> closestFraction(std::uint64_t num, std::uint64_t den, std::uint64_t limit) {
  std::uint64_t a = num;
  std::uint64_t b = den;
  while (b != 0) {
    const std::uint64_t r = a % b;
    a = b;
    b = r;
  }
  if (a != 0) num /= a, den /= a;
  if (num <= limit && den <= limit) return {num, den};
  std::uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;  // convergents p/q, the latest in p1/q1
  std::uint64_t n = num, d = den;
  while (d != 0) {
    const std::uint64_t term = n / d;
    const unsigned __int128 p2 = p0 + static_cast<unsigned __int128>(term) * p1;
    const unsigned __int128 q2 = q0 + static_cast<unsigned __int128>(term) * q1;
    if (p2 > limit || q2 > limit) break;
    p0 = p1, q0 = q1, p1 = static_cast<std::uint64_t>(p2), q1 = static_cast<std::uint64_t>(q2);
    const std::uint64_t rest = n - term * d;
    n = d, d = rest;
  }
  // The semiconvergent with the largest step that stays within the limit.
  const std::uint64_t stepP = p1 == 0 ? ALL_ONES : (limit - p0) / p1;
  const std::uint64_t stepQ = q1 == 0 ? ALL_ONES : (limit - q0) / q1;
  const std::uint64_t step = std::min(stepP, stepQ);
  const std::uint64_t sp = p0 + step * p1, sq = q0 + step * q1;
  // |p/q - num/den| compared exactly: |p*den - q*num| / q.
  const auto distance = [&](std::uint64_t p, std::uint64_t q) {
    const unsigned __int128 left = static_cast<unsigned __int128>(p) * den;
    const unsigned __int128 right = static_cast<unsigned __int128>(q) * num;
    return std::make_pair(left > right ? left - right : right - left, q);
  };
  const auto [errorS, qS] = distance(sp, sq);
  const auto [errorC, qC] = distance(p1, q1);
  const bool semiconvergentCloser =
      sq != 0 && q1 != 0 && static_cast<unsigned __int128>(errorS) * qC < static_cast<unsigned __int128>(errorC) * qS;
  if (q1 == 0 || semiconvergentCloser) return {sp, sq};
  return {p1, q1};
}

// Gives a failure of the host-header code the reader carries (a short
// read, a failed internal check) the cause it means here; the reader's own
// checks give theirs where they throw.
template <typename Operation>
auto withCause(Operation operation) -> decltype(operation()) {
  try {
    return operation();
  } catch (Exceptions::BaseException& e) {
    if (e.cause() == 0) {
      if (dynamic_cast<const Exceptions::NotEnoughData*>(&e) != nullptr) {
        e.setCause(static_cast<int>(Cause::Truncated));
      } else if (dynamic_cast<const Exceptions::Assertion*>(&e) != nullptr) {
        e.setCause(static_cast<int>(Cause::Internal));
      }
    }
    throw;
  }
}

// The local time zone's offset from UTC at a time of the movie epoch.
std::optional<std::int32_t> utcOffsetAt(std::uint64_t movieSeconds) {
  if (movieSeconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  const std::int64_t unixSeconds = static_cast<std::int64_t>(movieSeconds) - MOVIE_TO_UNIX_EPOCH;
  const auto asTime = static_cast<time_t>(unixSeconds);
  struct tm broken {};
  if (static_cast<std::int64_t>(asTime) != unixSeconds || localtime_r(&asTime, &broken) == nullptr) return std::nullopt;
  return static_cast<std::int32_t>(broken.tm_gmtoff);
}

}  // namespace

// Hidden: the module exports the reader class, not its implementation.
struct __attribute__((visibility("hidden"))) MP4Reader::Impl {
  using EditBlockSample = detail::EditBlockSample;
  struct FrameToChunckInfo {
    std::uint64_t chunckOffset;
    std::uint32_t indexInChunck;
  };
  // The chunk map: every chunk once, ordered by offset (the first track
  // mapped keeps an offset that several share).
  using ChunkMap = detail::ChunkIndex;
  class MapSink;

  // What the walk of one 'trak' learns, passed down its walkers, so that the
  // order of a track's boxes cannot change what the reader makes of them.
  struct TrackWalk {
    TrackInfo info;
    bool hasMediaTimeScale = false;
    std::uint32_t mediaTimeScale = 0;
    std::uint32_t bytesPerFrame = 0;     // from a version 1 or 2 sound description
    bool timesEditRate = false;          // its sample duration is the edit rate's
    std::size_t timeline = NO_TIMELINE;  // its entry in walkTimelines_
    TrackDetails details;
    std::optional<std::uint32_t> presentationWidth;  // 'tkhd', for the picture details
    std::optional<std::uint32_t> presentationHeight;
    std::optional<std::vector<MP4EditListBox::Entry>> edits;
    // Where the first sample lies and its size: a timecode track's start.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> firstSample;
  };
  static constexpr std::size_t NO_TIMELINE = static_cast<std::size_t>(-1);

  // A track's defaults for the samples of its fragments ('trex').
  struct TrackExtends {
    std::uint32_t sampleDuration = 0;
    std::uint32_t sampleSize = 0;
  };
  // What the walk of 'moov', and of the fragments after it, learns.
  struct MovieWalk {
    bool hasFragments = false;                  // 'mvex': movie fragments may follow
    std::map<std::uint32_t, TrackWalk> tracks;  // the first track of each ID
    std::map<std::uint32_t, TrackExtends> extends;
    std::map<std::uint32_t, std::size_t> fragmentRuns;  // track ID: its fragments' run in the chunk map
    // The durations of the first video samples of the fragments, for a
    // movie whose 'moov' gave no frame duration.
    MP4DurationTally videoDurations{FRAGMENT_SAMPLES_TIMED};
    const TrackWalk* timedTrack = nullptr;  // the video track they belong to
  };
  // Where the walk of one 'moof' stands among its track fragments.
  struct FragmentWalk {
    std::uint64_t moofOffset;
    bool firstTrackFragment;
    std::uint64_t previousDataEnd;  // where the data of the previous track fragment ends
  };
  // How a walk of children ends besides at the parent's end: at the end of
  // the data (a 'moov' cut short), or at the first box the file does not
  // hold whole (the top level of a recording that stopped mid-write).
  enum class WalkEnd { AtParentEnd, AtEndOfData, AtCut };

  Impl(DataIO::RandomAccessDataSource& source, bool checkFileType)
      : Impl(source, checkFileType, AdapterOwner(new SliceDataSourceAdapter(source))) {}

  Impl(DataIO::RandomAccessDataSource& source, bool checkFileType, AdapterOwner adapter)
      : source_(source), reader_(adapter), checkFileType_(checkFileType) {
    // The reader keeps its own copy; this one goes, leaving the reader the
    // adapter's only owner.
    adapter.release();
  }

  TrackMap initialize();
  std::uint64_t setBounds(std::uint64_t firstFrame, std::int64_t count);
  FrameSelection selectFrames(std::uint64_t firstFrame, std::int64_t count);
  detail::Timeline& timelineOf(TrackWalk& track);
  bool selectTrack(const detail::Timeline& timeline, std::uint64_t first, std::uint64_t last, FrameSelection& out);
  void nextEditBlock(EditBlock& editBlock);
  bool atDeliverableChunk();
  bool nextChunk(Chunk& chunk);
  Templates::Rational<int> editRate() const;

  // Loads every child of a box from the reader's position up to end: visit
  // loads a child it knows and returns true, or returns false to have it
  // passed over. After each child the reader must stand at its end.
  template <typename Visit>
  void walkChildren(std::uint64_t end, WalkEnd walkEnd, Visit visit);
  std::uint64_t findMovieBox(std::uint64_t searchStart);
  void loadMovieBox(std::uint64_t searchStart);
  void loadMovieExtends(const MP4Box& mvexBox, MovieWalk& movie);
  void loadMovieFragments(std::uint64_t start, MovieWalk& movie);
  void findFragmentsWithoutExtends(std::uint64_t start);
  void loadMovieFragment(const MP4Box& moofBox, MovieWalk& movie);
  void loadTrackFragment(const MP4Box& trafBox, FragmentWalk& fragment, MovieWalk& movie);
  void loadTrackRun(const MP4Box& trunBox, const MP4TrackFragmentHeaderBox& header, std::uint64_t base,
                    std::uint64_t& dataEnd, MovieWalk& movie);
  void loadTrackBox(const MP4Box& trakBox, MovieWalk& movie);
  void loadEditBox(const MP4Box& edtsBox, TrackWalk& track);
  void fileTrackDetails(TrackWalk& track);
  std::optional<Timecode> startTimecode(std::uint32_t trackId);
  void loadMediaBox(const MP4Box& mdiaBox, TrackWalk& track);
  void loadMediaInformationBox(const MP4Box& minfBox, TrackWalk& track);
  void loadSampleTableBox(const MP4Box& stblBox, TrackWalk& track);
  void loadSampleDescription(const MP4Box& stsdBox, TrackWalk& track);
  void takeMediaTimeScale(std::uint32_t timeScale, TrackWalk& track);
  void takeVideoTiming(const MP4TimeToSampleBox& timeToSample, TrackWalk& track);
  void createMediaDataBoxEntriesMap(TrackWalk& track, const MP4SampleToChunckBox& sampleToChunck,
                                    const MP4SampleSizeBox& sampleSize, const MP4ChunckOffsetBox& chunckOffsets);
  void seekToNextBox(const MP4Box& box) { source_.seek(box.nextBox()); }
  void sealMappedChunks(bool resetRange);

  static void* operator new(std::size_t size) { return Platform::malloc_alloc::allocate(size); }
  static void* operator new[](std::size_t size) { return Platform::malloc_alloc::allocate(size); }
  static void operator delete(void* pointer, std::size_t size) noexcept {
    Platform::malloc_alloc::deallocate(pointer, size);
  }
  static void operator delete[](void* pointer, std::size_t size) noexcept {
    Platform::malloc_alloc::deallocate(pointer, size);
  }
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  static void* operator new[](std::size_t, void* place) noexcept { return place; }
  static void operator delete(void*, void*) noexcept {}
  static void operator delete[](void*, void*) noexcept {}

  DataIO::RandomAccessDataSource& source_;
  DataIO::SliceReader reader_;
  ChunkMap offsetToEditBlock_;
  ChunkMap::Cursor curEditBlock_;
  ChunkMap::Cursor endEditBlock_;
  // Frame numbers are always 0 .. n-1, so the frame map is indexed directly.
  Templates::GrowableArray<FrameToChunckInfo> frameToChunck_;
  TrackMap tracks_;
  bool checkFileType_;
  std::wstring packageName_;
  std::uint64_t movieDuration_ = ALL_ONES;
  std::uint64_t frameCount_ = ALL_ONES;
  std::uint64_t creationTime_ = 0;
  std::uint32_t timeScale_ = 0;
  std::uint32_t sampleDelta_ = 0;
  // The time scale in which sampleDelta_ counts: the media header's of the
  // track that set it, when that track has one.
  bool sampleDeltaHasMediaTimeScale_ = false;
  std::uint32_t sampleDeltaTimeScale_ = 0;
  std::uint64_t fileSize_ = 0;  // as the source reported it when initialize began
  // The tracks as a selection of frames needs them: those of the first
  // initialize that mapped any, and those the running one builds.
  std::vector<detail::Timeline> timelines_;
  std::vector<detail::Timeline> walkTimelines_;
  // The chunk offsets delivered while a selection of frames holds, per track.
  bool selecting_ = false;
  std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>> selectedChunks_;
  // Frames whose samples have no entry of their own in any table (common
  // sizes, fragment runs without sample fields), in this initialize.
  std::uint64_t framesWithoutEntries_ = 0;
  Truncation truncation_;
  UnmappedFragments unmapped_ = UnmappedFragments::None;
  // Kept as tracks_ is: the first track of each ID.
  TrackDetailsMap details_;
  std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>> timecodeSamples_;
};

// The reader's sink: chunks into the chunk map, frames into the frame map.
class MP4Reader::Impl::MapSink final : public detail::ChunkSink {
 public:
  using FrameMap = Templates::GrowableArray<FrameToChunckInfo>;
  MapSink(const MP4Reader::TrackInfo& track, detail::ChunkIndex& chunks, FrameMap& frames, bool uniformSamples)
      : track_(track), chunks_(chunks), frames_(frames), uniformSamples_(uniformSamples) {}

  void beginChunks(std::size_t chunkCount) override {
    run_ = chunks_.beginRun(track_.trackId, track_.handlerType, chunkCount, uniformSamples_);
    began_ = true;
  }
  void frame(std::uint64_t chunkOffset, std::uint32_t indexInChunk) override {
    // Filled in place: a padded temporary would be copied through the stack
    // with a partial store, which stalls on every frame.
    FrameToChunckInfo& frame = frames_.emplace_back();
    frame.chunckOffset = chunkOffset;
    frame.indexInChunck = indexInChunk;
  }
  void chunk(std::uint64_t offset, std::uint64_t size, std::uint32_t sampleCount) override {
    chunks_.add(offset, size, sampleCount);
    samples_ += sampleCount;
  }
  bool began() const { return began_; }
  std::size_t run() const { return run_; }
  std::uint64_t samples() const { return samples_; }

 private:
  const MP4Reader::TrackInfo& track_;
  detail::ChunkIndex& chunks_;
  FrameMap& frames_;
  bool uniformSamples_;
  bool began_ = false;
  std::size_t run_ = 0;
  std::uint64_t samples_ = 0;
};

namespace {

// The fold itself, for any sink; the reader instantiates it with its own
// final sink, so the per-sample calls are direct.
template <typename Sink>
std::uint64_t foldInto(const detail::SampleTables& tables, Sink& sink) {
  const auto& offsets = tables.chunkOffsets;
  const std::uint64_t chunkCount = offsets.size();
  const auto& runs = tables.runs;
  if (runs.empty()) {
    if (chunkCount == 0) return 0;
    QUILM_FAIL(Exceptions::InvalidFormat, kSource, Cause::InconsistentTables, L"SampleToChunckBox holds no entries.");
  }

  auto nextSamplesToChunckIt = runs.begin();
  const auto samplesToChunckEnd = runs.end();
  QUILM_ENFORCE(Exceptions::InvalidFormat, kSource, Cause::InconsistentTables, nextSamplesToChunckIt->firstChunck == 1, "nextSamplesToChunckIt -> firstChunck == 1", "First field in the SampleToChunckBox does not refer to first chunck.");
  std::uint32_t samplesPerChunck = nextSamplesToChunckIt->samplesPerChunck;
  ++nextSamplesToChunckIt;
  std::uint64_t nextSwitchChunck =
      nextSamplesToChunckIt != samplesToChunckEnd ? nextSamplesToChunckIt->firstChunck : chunkCount;

  // The track's chunks, one per offset read (no count of the file's is trusted).
  sink.beginChunks(offsets.size());

  auto entriesSizeIt = tables.sampleSizes.cbegin();
  const auto entriesSizeEnd = tables.sampleSizes.cend();
  const bool sizesPerSample = tables.commonSampleSize == 0;
  auto chunckOffsetIt = offsets.cbegin();
  std::uint64_t unbackedFrames = 0;

  for (std::uint64_t chunck = 1; chunck <= chunkCount; ++chunck) {
    if (chunck == nextSwitchChunck && nextSamplesToChunckIt != samplesToChunckEnd) {
      samplesPerChunck = nextSamplesToChunckIt->samplesPerChunck;
      ++nextSamplesToChunckIt;
      nextSwitchChunck = nextSamplesToChunckIt != samplesToChunckEnd ? nextSamplesToChunckIt->firstChunck : chunkCount;
    }
    const std::uint64_t offset = *chunckOffsetIt;
    ++chunckOffsetIt;
    std::uint64_t byteCount = 0;
    if (!sizesPerSample) {
      byteCount = std::uint64_t(tables.commonSampleSize) * samplesPerChunck;
      if (tables.samplesAreFrames) {
        unbackedFrames += samplesPerChunck;
        QUILM_ENFORCE(Exceptions::InvalidFormat, kSource, Cause::InconsistentTables, unbackedFrames <= tables.frameBudget, "unbackedFrames <= tables.frameBudget", L"SampleSizeBox claims more frames than the file holds bytes.");
        for (std::uint32_t k = 0; k < samplesPerChunck; ++k) sink.frame(offset, k);
      }
    } else {
      for (std::uint32_t k = 0; k < samplesPerChunck; ++k) {
        QUILM_CHECK(kSource, Cause::InconsistentTables, entriesSizeIt != entriesSizeEnd, "entriesSizeIt != entriesSizeEnd");
        byteCount += *entriesSizeIt;
        ++entriesSizeIt;
        if (tables.samplesAreFrames) sink.frame(offset, k);
      }
    }
    // Sizes wrap modulo 2^64 rather than overflow; a chunk that large cannot
    // lie in any file, and the host finds that out when it reads the value.
    sink.chunk(offset, tables.byteFactor * byteCount, samplesPerChunck);
  }

  QUILM_CHECK(kSource, Cause::InconsistentTables, nextSamplesToChunckIt == samplesToChunckEnd, "nextSamplesToChunckIt == samplesToChunckEnd");
  QUILM_CHECK(kSource, Cause::InconsistentTables, entriesSizeIt == entriesSizeEnd, "entriesSizeIt == entriesSizeEnd");
  return unbackedFrames;
}

}  // namespace

std::uint64_t detail::foldChunks(const SampleTables& tables, ChunkSink& sink) { return foldInto(tables, sink); }

// The one read of media bytes: a timecode sample holds its frame number in
// its first 4 bytes, big-endian.
std::optional<MP4Reader::Timecode> MP4Reader::Impl::startTimecode(std::uint32_t trackId) {
  const auto details = details_.find(trackId);
  const auto sample = timecodeSamples_.find(trackId);
  if (details == details_.end() || !details->second.timecode || sample == timecodeSamples_.end()) return std::nullopt;
  const TimecodeDescription& description = *details->second.timecode;
  if (description.counter) return std::nullopt;
  QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::MalformedBox, sample->second.second >= 4, L"Timecode sample is shorter than 4 bytes.");
  source_.seek(sample->second.first);
  std::uint32_t value = 0;
  reader_.readBigEndian(value);
  return detail::timecodeOf(value, description);
}

MP4Reader::TrackMap MP4Reader::Impl::initialize() {
  source_.seek(0);
  fileSize_ = source_.bytesAvailable();
  framesWithoutEntries_ = 0;
  truncation_ = Truncation();
  unmapped_ = UnmappedFragments::None;
  selecting_ = false;
  walkTimelines_.clear();
  MP4Box initialBox;
  initialBox.load(reader_);
  if (checkFileType_) {
    QUILM_ENFORCE(Exceptions::InvalidFormat, kSource, Cause::NoFileType, initialBox.type == MP4BOX_FILE_TYPE, "initialBox.type == MP4BOX_FILE_TYPE", L"Expected 'ftyp' box at the beginning of the file.");
  }
  // Without the file-type check, a movie may start right away with 'moov'.
  const bool startsWithMovie = !checkFileType_ && initialBox.type == MP4BOX_MOVIE;
  try {
    loadMovieBox(startsWithMovie ? initialBox.offset : initialBox.nextBox());
  } catch (...) {
    // The chunks mapped so far stay, and delivery goes on where it stood.
    sealMappedChunks(false);
    throw;
  }
  sealMappedChunks(true);
  if (timelines_.empty()) timelines_.swap(walkTimelines_);
  return tracks_;
}

// Orders the chunks the last initialize mapped into the chunk map. With
// resetRange, delivery then covers every chunk; otherwise the range keeps
// the offsets it had.
void MP4Reader::Impl::sealMappedChunks(bool resetRange) {
  const bool curAtEnd = curEditBlock_.atEnd();
  const bool endAtEnd = endEditBlock_.atEnd();
  const std::uint64_t curKey = curAtEnd ? 0 : curEditBlock_->first;
  const std::uint64_t endKey = endAtEnd ? 0 : endEditBlock_->first;
  offsetToEditBlock_.seal();
  if (resetRange) {
    curEditBlock_ = offsetToEditBlock_.begin();
    endEditBlock_ = offsetToEditBlock_.end();
    return;
  }
  curEditBlock_ = curAtEnd ? offsetToEditBlock_.end() : offsetToEditBlock_.lowerBound(curKey);
  endEditBlock_ = endAtEnd ? offsetToEditBlock_.end() : offsetToEditBlock_.lowerBound(endKey);
}

template <typename Visit>
void MP4Reader::Impl::walkChildren(std::uint64_t end, WalkEnd walkEnd, Visit visit) {
  while (reader_.absoluteOffset() < end && !(walkEnd != WalkEnd::AtParentEnd && reader_.endOfStream())) {
    MP4Box curBox;
    if (walkEnd != WalkEnd::AtCut) {
      curBox.load(reader_);
    } else if (!curBox.loadWhole(reader_, source_.bytesAvailable())) {
      // A fragment the recording did not finish: the walk ends here.
      const std::uint64_t held = fileSize_ > curBox.offset ? fileSize_ - curBox.offset : 0;
      if (curBox.type == MP4BOX_MOVIE_FRAGMENT && curBox.size > held) {
        truncation_ = {MP4BOX_MOVIE_FRAGMENT, curBox.size - held};
      }
      return;
    }
    if (!visit(curBox)) seekToNextBox(curBox);
    QUILM_CHECK(kSource, Cause::Internal, reader_.absoluteOffset() == curBox.nextBox(), "reader_.absoluteOffset () == curBox.nextBox ()");
  }
}

// The top-level boxes from searchStart on, the media data included, are
// passed over until 'moov'; the answer is where it starts.
std::uint64_t MP4Reader::Impl::findMovieBox(std::uint64_t searchStart) {
  source_.seek(searchStart);
  for (;;) {
    QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::NoMovieBox, !reader_.endOfStream(), L"Unable to retrieve mandatory 'moov' box");
    MP4Box mp4Box;
    mp4Box.load(reader_);
    if (mp4Box.type == MP4BOX_MOVIE) return mp4Box.offset;
    if (mp4Box.type == MP4BOX_MOVIE_FRAGMENT && unmapped_ == UnmappedFragments::None) {
      unmapped_ = UnmappedFragments::BeforeMovie;
    }
    seekToNextBox(mp4Box);
    QUILM_ENFORCE(Exceptions::InvalidFormat, kSource, Cause::NoMovieBox, reader_.absoluteOffset() == mp4Box.nextBox(), "reader_.absoluteOffset () == mp4Box.nextBox ()", L"Unable to retrieve mandatory 'moov' box");
  }
}

void MP4Reader::Impl::loadMovieBox(std::uint64_t searchStart) {
  const std::uint64_t movieBoxPosition = findMovieBox(searchStart);
  source_.seek(movieBoxPosition);
  QUILM_CHECK(kSource, Cause::Internal, reader_.absoluteOffset() == movieBoxPosition, "reader_.absoluteOffset () == movieBoxPosition");
  MP4MovieBox movieBox;
  movieBox.load(reader_);
  QUILM_CHECK(kSource, Cause::Internal, movieBox.type == MP4BOX_MOVIE, "movieBox.type == MP4BOX_MOVIE");

  // A movie cut short ends where the data ends.
  MovieWalk movie;
  bool sawMovieHeader = false;
  walkChildren(movieBox.nextBox(), WalkEnd::AtEndOfData, [&](const MP4Box& box) {
    switch (box.type) {
      case MP4BOX_MOVIE_HEADER: {
        MP4MovieHeaderBox movieHeader;
        movieHeader.loadFromHeader(box, reader_);
        creationTime_ = movieHeader.creationTime;
        timeScale_ = movieHeader.timeScale;
        movieDuration_ = movieHeader.duration;
        sawMovieHeader = true;
        return true;
      }
      case MP4BOX_TRACK:
        loadTrackBox(box, movie);
        return true;
      case MP4BOX_MOVIE_EXTENDS:
        loadMovieExtends(box, movie);
        return true;
      default:
        return false;
    }
  });
  if (movieBox.nextBox() > fileSize_) truncation_ = {MP4BOX_MOVIE, movieBox.nextBox() - fileSize_};
  // 'mvhd' may follow the tracks: its time scale is given to them all here.
  if (sawMovieHeader) {
    for (auto& entry : details_) {
      if (!entry.second.movieTimeScale) entry.second.movieTimeScale = timeScale_;
    }
  }
  // Only a movie that says fragments may follow has its fragments read.
  if (reader_.absoluteOffset() != movieBox.nextBox()) return;
  if (movie.hasFragments) {
    loadMovieFragments(movieBox.nextBox(), movie);
  } else if (unmapped_ == UnmappedFragments::None) {
    findFragmentsWithoutExtends(movieBox.nextBox());
  }
}

void MP4Reader::Impl::loadMovieExtends(const MP4Box& mvexBox, MovieWalk& movie) {
  movie.hasFragments = true;
  walkChildren(mvexBox.nextBox(), WalkEnd::AtParentEnd, [&](const MP4Box& box) {
    if (box.type != MP4BOX_TRACK_EXTENDS) return false;
    MP4TrackExtendsBox extends;
    extends.loadFromHeader(box, reader_);
    TrackExtends defaults;
    defaults.sampleDuration = extends.defaultSampleDuration;
    defaults.sampleSize = extends.defaultSampleSize;
    movie.extends.emplace(extends.trackId, defaults);
    return true;
  });
}

// The top-level boxes after 'moov', in file order: every 'moof' is read,
// everything else passed over. A box the file does not hold whole ends the
// walk: the recording stopped there.
void MP4Reader::Impl::loadMovieFragments(std::uint64_t start, MovieWalk& movie) {
  source_.seek(start);
  walkChildren(ALL_ONES, WalkEnd::AtCut, [&](const MP4Box& box) {
    if (box.type != MP4BOX_MOVIE_FRAGMENT) return false;
    loadMovieFragment(box, movie);
    return true;
  });
  // A movie whose 'moov' holds no samples ("empty moov") is timed by its
  // fragments: the most common duration of the first video samples. Not the
  // first alone: writers stretch the first sample to cover audio priming.
  const std::uint32_t duration = movie.videoDurations.mostFrequent();
  if (sampleDelta_ == 0 && duration != 0 && movie.timedTrack != nullptr) {
    sampleDelta_ = duration;
    sampleDeltaHasMediaTimeScale_ = movie.timedTrack->hasMediaTimeScale;
    sampleDeltaTimeScale_ = movie.timedTrack->mediaTimeScale;
  }
}

// A 'moof' among the top-level boxes after a 'moov' that holds no 'mvex':
// the reader maps none of it, which callers are told. Box headers only; the
// scan stops at the first box the file does not hold whole.
void MP4Reader::Impl::findFragmentsWithoutExtends(std::uint64_t start) {
  source_.seek(start);
  while (!reader_.endOfStream()) {
    MP4Box box;
    if (!box.loadWhole(reader_, source_.bytesAvailable())) return;
    if (box.type == MP4BOX_MOVIE_FRAGMENT) {
      unmapped_ = UnmappedFragments::WithoutMovieExtends;
      return;
    }
    seekToNextBox(box);
    if (reader_.absoluteOffset() != box.nextBox()) return;
  }
}

void MP4Reader::Impl::loadMovieFragment(const MP4Box& moofBox, MovieWalk& movie) {
  MP4MovieFragmentHeaderBox header;
  FragmentWalk fragment{moofBox.offset, true, moofBox.offset};
  walkChildren(moofBox.nextBox(), WalkEnd::AtParentEnd, [&](const MP4Box& box) {
    switch (box.type) {
      case MP4BOX_MOVIE_FRAGMENT_HEADER:
        header.loadFromHeader(box, reader_);
        return true;
      case MP4BOX_TRACK_FRAGMENT:
        loadTrackFragment(box, fragment, movie);
        return true;
      default:
        return false;
    }
  });
  QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::MissingBox, header.loaded, L"Unable to read file since mandatory box 'mfhd' was not found.");
}

void MP4Reader::Impl::loadTrackFragment(const MP4Box& trafBox, FragmentWalk& fragment, MovieWalk& movie) {
  MP4TrackFragmentHeaderBox header;
  // The base of the data offsets (ISO/IEC 14496-12, 8.8.7): the header's own,
  // else the 'moof' for the first track fragment or when the header says so,
  // else the end of the data of the track fragment before.
  std::uint64_t base = 0;
  std::uint64_t dataEnd = 0;
  walkChildren(trafBox.nextBox(), WalkEnd::AtParentEnd, [&](const MP4Box& box) {
    switch (box.type) {
      case MP4BOX_TRACK_FRAGMENT_HEADER: {
        header.loadFromHeader(box, reader_);
        const auto track = movie.tracks.find(header.trackId);
        QUILM_ENFORCE(Exceptions::InvalidFormat, kSource, Cause::InconsistentTables, track != movie.tracks.end(), "track != movie.tracks.end ()", L"TrackFragmentHeaderBox refers to a track that the movie does not hold.");
        if (header.has(MP4TrackFragmentHeaderBox::BASE_DATA_OFFSET_PRESENT)) {
          base = header.baseDataOffset;
        } else if (fragment.firstTrackFragment || header.has(MP4TrackFragmentHeaderBox::DEFAULT_BASE_IS_MOOF)) {
          base = fragment.moofOffset;
        } else {
          base = fragment.previousDataEnd;
        }
        dataEnd = base;
        return true;
      }
      case MP4BOX_TRACK_FRAGMENT_DECODE_TIME: {
        MP4TrackFragmentDecodeTimeBox decodeTime;
        decodeTime.loadFromHeader(box, reader_);
        return true;
      }
      case MP4BOX_TRACK_RUN:
        QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::MissingBox, header.loaded, L"Unable to read file since mandatory box 'tfhd' was not found.");
        loadTrackRun(box, header, base, dataEnd, movie);
        return true;
      default:
        return false;
    }
  });
  QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::MissingBox, header.loaded, L"Unable to read file since mandatory box 'tfhd' was not found.");
  fragment.firstTrackFragment = false;
  fragment.previousDataEnd = dataEnd;
}

// One run is one chunk: its samples' bytes, at the base plus the run's data
// offset, or right after the run before.
void MP4Reader::Impl::loadTrackRun(const MP4Box& trunBox, const MP4TrackFragmentHeaderBox& header, std::uint64_t base,
                                   std::uint64_t& dataEnd, MovieWalk& movie) {
  TrackWalk& track = movie.tracks.find(header.trackId)->second;
  TrackExtends defaults;
  const auto extends = movie.extends.find(header.trackId);
  if (extends != movie.extends.end()) defaults = extends->second;
  if (header.has(MP4TrackFragmentHeaderBox::DEFAULT_SAMPLE_DURATION_PRESENT)) {
    defaults.sampleDuration = header.defaultSampleDuration;
  }
  if (header.has(MP4TrackFragmentHeaderBox::DEFAULT_SAMPLE_SIZE_PRESENT))
    defaults.sampleSize = header.defaultSampleSize;

  const bool video = track.info.handlerType == MP4HANDLER_REFERENCE_VIDEO;
  if (video && sampleDelta_ == 0 && movie.timedTrack == nullptr) movie.timedTrack = &track;
  // The durations go to the track's timeline, and for the video track that
  // may time the movie, to its tally too.
  class Durations final : public MP4DurationSink {
   public:
    Durations(detail::Timeline& timeline, MP4DurationTally* tally) : timeline_(timeline), tally_(tally) {}
    void add(std::uint32_t duration, std::uint64_t times) override {
      timeline_.addDurations(duration, times);
      if (tally_ != nullptr) tally_->add(duration, times);
    }

   private:
    detail::Timeline& timeline_;
    MP4DurationTally* tally_;
  };
  const bool timed = movie.timedTrack == &track && !movie.videoDurations.full();
  detail::Timeline& timeline = timelineOf(track);
  Durations durations(timeline, timed ? &movie.videoDurations : nullptr);
  MP4TrackRunBox run(defaults.sampleDuration, defaults.sampleSize, &durations);
  run.loadFromHeader(trunBox, reader_);
  timeline.timed = true;
  if (video && run.bytesPerSampleEntry() == 0) {
    // Each frame takes an entry in the frame map, and a run without entries
    // of its own costs no bytes in the box: all such frames together are
    // held to the file's size, so the map never outgrows what the input bears.
    const std::uint64_t fileSize = reader_.absoluteOffset() + source_.bytesAvailable();
    const std::uint64_t frameCount = framesWithoutEntries_ + run.sampleCount;
    QUILM_ENFORCE(Exceptions::InvalidFormat, kSource, Cause::InconsistentTables, frameCount <= fileSize, "frameCount <= fileSize", L"TrackRunBox claims more frames than the file holds bytes.");
    framesWithoutEntries_ = frameCount;
  }

  std::uint64_t start = dataEnd;
  if (run.has(MP4TrackRunBox::DATA_OFFSET_PRESENT)) {
    const bool below = run.dataOffset < 0 && std::uint64_t(0) - std::uint64_t(std::int64_t(run.dataOffset)) > base;
    const bool above = run.dataOffset > 0 && std::uint64_t(run.dataOffset) > ALL_ONES - base;
    QUILM_ENFORCE(Exceptions::InvalidFormat, kSource, Cause::SizeOutOfRange, !below && !above, "!below && !above", L"TrackRunBox data lies outside the 64-bit range.");
    start = base + static_cast<std::uint64_t>(std::int64_t(run.dataOffset));
  }
  const bool sizesPerSample = run.has(MP4TrackRunBox::SAMPLE_SIZE_PRESENT);
  const std::uint64_t factor = byteFactor(track.info, track.bytesPerFrame, sizesPerSample ? 0 : defaults.sampleSize);
  const bool sizeFits = run.totalSize == 0 || factor <= ALL_ONES / run.totalSize;
  const std::uint64_t size = sizeFits ? factor * run.totalSize : 0;
  QUILM_ENFORCE(Exceptions::InvalidFormat, kSource, Cause::SizeOutOfRange, sizeFits && size <= ALL_ONES - start, "sizeFits && size <= ALL_ONES - start", L"TrackRunBox data lies outside the 64-bit range.");

  auto runNumber = movie.fragmentRuns.find(header.trackId);
  if (runNumber == movie.fragmentRuns.end()) {
    const std::size_t number = offsetToEditBlock_.beginRun(track.info.trackId, track.info.handlerType, 0, true);
    runNumber = movie.fragmentRuns.emplace(header.trackId, number).first;
    timeline.runs.push_back(number);
  }
  if (sizesPerSample) offsetToEditBlock_.markVaried(runNumber->second);
  offsetToEditBlock_.addTo(runNumber->second, start, size, run.sampleCount);
  dataEnd = start + size;
  if (video) timeline.addFrames(frameToChunck_.size(), run.sampleCount);
  timeline.samples += run.sampleCount;

  if (!video) return;
  for (std::uint32_t k = 0; k < run.sampleCount; ++k) {
    FrameToChunckInfo& frame = frameToChunck_.emplace_back();
    frame.chunckOffset = start;
    frame.indexInChunck = k;
  }
}

void MP4Reader::Impl::loadTrackBox(const MP4Box& trakBox, MovieWalk& movie) {
  TrackWalk track;
  walkChildren(trakBox.nextBox(), WalkEnd::AtParentEnd, [&](const MP4Box& box) {
    switch (box.type) {
      case MP4BOX_MEDIA:
        loadMediaBox(box, track);
        return true;
      case MP4BOX_TRACK_HEADER: {
        MP4TrackHeaderBox trackHeader;
        trackHeader.loadFromHeader(box, reader_);
        track.info.trackId = trackHeader.trackId;
        track.details.trackDuration = trackHeader.duration;
        track.presentationWidth = trackHeader.width;
        track.presentationHeight = trackHeader.height;
        return true;
      }
      case MP4BOX_EDIT:
        loadEditBox(box, track);
        return true;
      default:
        return false;
    }
  });
  tracks_.emplace(track.info.trackId, track.info);
  fileTrackDetails(track);
  movie.tracks.emplace(track.info.trackId, track);
}

void MP4Reader::Impl::loadEditBox(const MP4Box& edtsBox, TrackWalk& track) {
  walkChildren(edtsBox.nextBox(), WalkEnd::AtParentEnd, [&](const MP4Box& box) {
    if (box.type != MP4BOX_EDIT_LIST) return false;
    MP4EditListBox editList;
    editList.loadFromHeader(box, reader_);
    if (!track.edits) track.edits = std::move(editList.entries);
    return true;
  });
}

// What the walk of a track learned, in the order its boxes came: the
// details are completed once the whole track has been read.
void MP4Reader::Impl::fileTrackDetails(TrackWalk& track) {
  TrackDetails& details = track.details;
  details.trackId = track.info.trackId;
  if (details.picture) {
    details.picture->presentationWidth = track.presentationWidth;
    details.picture->presentationHeight = track.presentationHeight;
  }
  if (track.edits) details.editList = detail::editListOf(*track.edits, details.trackDuration);
  const bool filed = details_.emplace(details.trackId, details).second;
  if (filed && details.timecode && track.firstSample) timecodeSamples_.emplace(details.trackId, *track.firstSample);
}

void MP4Reader::Impl::loadMediaBox(const MP4Box& mdiaBox, TrackWalk& track) {
  walkChildren(mdiaBox.nextBox(), WalkEnd::AtParentEnd, [&](const MP4Box& box) {
    switch (box.type) {
      case MP4BOX_HANDLER_REF: {
        MP4HandlerReferenceBox handler;
        handler.loadFromHeader(box, reader_);
        track.info.handlerType = handler.handlerType;
        packageName_ = packageNameFrom(handler.name);
        return true;
      }
      case MP4BOX_MEDIA_HEADER: {
        MP4MediaHeaderBox mediaHeader;
        mediaHeader.loadFromHeader(box, reader_);
        takeMediaTimeScale(mediaHeader.timeScale, track);
        track.details.mediaTimeScale = mediaHeader.timeScale;
        track.details.mediaDuration = mediaHeader.duration;
        track.details.language = mediaHeader.language;
        track.details.isoLanguage = detail::isoLanguageOf(mediaHeader.language);
        return true;
      }
      case MP4BOX_MEDIA_INFORMATION:
        loadMediaInformationBox(box, track);
        return true;
      default:
        return false;
    }
  });
}

void MP4Reader::Impl::loadMediaInformationBox(const MP4Box& minfBox, TrackWalk& track) {
  walkChildren(minfBox.nextBox(), WalkEnd::AtParentEnd, [&](const MP4Box& box) {
    if (box.type != MP4BOX_SAMPLE_TABLE) return false;
    loadSampleTableBox(box, track);
    return true;
  });
}

void MP4Reader::Impl::loadSampleTableBox(const MP4Box& stblBox, TrackWalk& track) {
  MP4SampleToChunckBox sampleToChunck;
  MP4SampleSizeBox sampleSize;
  MP4TimeToSampleBox timeToSample;
  MP4ChunckOffsetBox chunckOffsets;
  walkChildren(stblBox.nextBox(), WalkEnd::AtParentEnd, [&](const MP4Box& box) {
    switch (box.type) {
      case MP4BOX_SAMPLE_DESCRIPTION:
        loadSampleDescription(box, track);
        return true;
      case MP4BOX_TIME_TO_SAMPLE:
        timeToSample.loadFromHeader(box, reader_);
        return true;
      case MP4BOX_SAMPLE_SIZE:
        sampleSize.loadFromHeader(box, reader_);
        return true;
      case MP4BOX_SAMPLE_TO_CHUNCK:
        sampleToChunck.loadFromHeader(box, reader_);
        return true;
      case MP4BOX_SAMPLE_OFFSET:
      case MP4BOX_SAMPLE_OFFSET_64:
        chunckOffsets.loadFromHeader(box, reader_);
        return true;
      case MP4BOX_COMPACT_SAMPLE_SIZE:
        QUILM_FAIL(Exceptions::NotImplemented, kSource, Cause::CompactSampleSizes, L"Compact sample size box is not supported.");
      default:
        return false;
    }
  });

  createMediaDataBoxEntriesMap(track, sampleToChunck, sampleSize, chunckOffsets);
  if (!track.firstSample && !chunckOffsets.chunckOffset.empty()) {
    const bool sized = sampleSize.sampleSize != 0 || !sampleSize.entriesSize.empty();
    if (sized) {
      const std::uint64_t firstSize = sampleSize.sampleSize != 0 ? sampleSize.sampleSize : sampleSize.entriesSize[0];
      track.firstSample = std::make_pair(chunckOffsets.chunckOffset[0], firstSize);
    }
  }
  if (timeToSample.loaded) {
    detail::Timeline& timeline = timelineOf(track);
    timeline.timed = true;
    const std::size_t entryCount = std::min<std::size_t>(timeToSample.entryCount, timeToSample.entries.size());
    for (std::size_t index = 0; index < entryCount; ++index) {
      timeline.addDurations(timeToSample.entries[index].second, timeToSample.entries[index].first);
    }
  }

  if (track.info.handlerType == MP4HANDLER_REFERENCE_VIDEO) {
    QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::MissingBox, timeToSample.loaded, L"Unable to read file since mandatory box 'stts' was not found.");
    takeVideoTiming(timeToSample, track);
  }
}

void MP4Reader::Impl::loadSampleDescription(const MP4Box& stsdBox, TrackWalk& track) {
  MP4SampleDescriptionBox description(track.info.handlerType);
  description.loadFromHeader(stsdBox, reader_);
  if (description.entries.empty()) return;  // no entry to take the coding from

  const MP4SampleEntry& initialEntry = description.entries.front();
  const std::size_t entryCount = std::min<std::size_t>(description.entryCount, description.entries.size());
  for (std::size_t index = 1; index < entryCount; ++index) {
    const MP4SampleEntry& currentEntry = description.entries[index];
    QUILM_ENFORCE(Exceptions::NotImplemented, kSource, Cause::MixedCodings, initialEntry.codingName == currentEntry.codingName, "initialEntry.codingName == currentEntry.codingName", L"Different codingName received in SampleDescriptionBox SampleEntry list.");
  }

  track.info.codingName = initialEntry.codingName;
  TrackDetails& details = track.details;
  switch (track.info.handlerType) {
    case MP4HANDLER_REFERENCE_AUDIO:
      takeAudioParameters(initialEntry, track.info);
      track.bytesPerFrame = bytesPerFrameOf(initialEntry.audio);
      details.soundDescriptionVersion = initialEntry.audio.version;
      details.pcm = detail::pcmFormatOf(initialEntry, track.info.bitsPerSample);
      if (initialEntry.extensions.decoder && initialEntry.codingName == fourCC("mp4a")) {
        details.mpeg4Audio = detail::mpeg4AudioOf(*initialEntry.extensions.decoder);
      }
      break;
    case MP4HANDLER_REFERENCE_VIDEO:
      details.picture = detail::pictureOf(initialEntry);
      break;
    case MP4HANDLER_REFERENCE_TIMECODE:
      if (initialEntry.codingName == fourCC("tmcd")) {
        details.timecode = detail::timecodeDescriptionOf(initialEntry.timecode);
      }
      break;
    default:
      break;
  }
}

// A track's media time scale, wherever its 'mdhd' stands among its boxes:
// when the track's sample duration is already the edit rate's, the rate
// counts in this time scale.
void MP4Reader::Impl::takeMediaTimeScale(std::uint32_t timeScale, TrackWalk& track) {
  track.hasMediaTimeScale = true;
  track.mediaTimeScale = timeScale;
  if (track.timeline != NO_TIMELINE) walkTimelines_[track.timeline].timeScale = timeScale;
  if (track.timesEditRate) {
    sampleDeltaHasMediaTimeScale_ = true;
    sampleDeltaTimeScale_ = timeScale;
  }
}

// The first video track fixes the frame count; the first non-zero video
// sample duration fixes the frame duration, in its media's time scale.
void MP4Reader::Impl::takeVideoTiming(const MP4TimeToSampleBox& timeToSample, TrackWalk& track) {
  const std::size_t entryCount = std::min<std::size_t>(timeToSample.entryCount, timeToSample.entries.size());
  std::uint64_t sampleSum = 0;
  for (std::size_t index = 0; index < entryCount; ++index) {
    const auto& entry = timeToSample.entries[index];
    sampleSum += entry.first;
    if (entry.second != 0 && sampleDelta_ == 0) {
      sampleDelta_ = entry.second;
      track.timesEditRate = true;
      sampleDeltaHasMediaTimeScale_ = track.hasMediaTimeScale;
      sampleDeltaTimeScale_ = track.mediaTimeScale;
    }
  }
  if (frameCount_ == ALL_ONES) frameCount_ = sampleSum;
}

void MP4Reader::Impl::createMediaDataBoxEntriesMap(TrackWalk& track, const MP4SampleToChunckBox& sampleToChunck,
                                                   const MP4SampleSizeBox& sampleSize,
                                                   const MP4ChunckOffsetBox& chunckOffsets) {
  QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::MissingBox, sampleToChunck.loaded, L"Unable to read file since mandatory box 'stsc' was not found.");
  QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::MissingBox, sampleSize.loaded, L"Unable to read file since mandatory box 'stsz' was not found.");
  QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::MissingBox, chunckOffsets.loaded, L"Unable to read file since mandatory box 'stco' or 'co64' were not found.");

  // The frame map holds the samples of video tracks, whether their sizes are
  // listed or common. Frames of a common size cost no bytes in the tables,
  // so all of them together are held to the file's size.
  const bool video = track.info.handlerType == MP4HANDLER_REFERENCE_VIDEO;
  const detail::SampleTables tables{sampleToChunck.samplesToChunck,
                                    sampleSize.sampleSize,
                                    sampleSize.entriesSize,
                                    chunckOffsets.chunckOffset,
                                    byteFactor(track.info, track.bytesPerFrame, sampleSize.sampleSize),
                                    video,
                                    fileSize_ - std::min(fileSize_, framesWithoutEntries_)};
  const std::uint64_t framesBefore = frameToChunck_.size();
  MapSink sink(track.info, offsetToEditBlock_, frameToChunck_, sampleSize.sampleSize != 0);
  framesWithoutEntries_ += foldInto(tables, sink);
  if (!sink.began()) return;
  detail::Timeline& timeline = timelineOf(track);
  timeline.runs.push_back(sink.run());
  if (video) timeline.addFrames(framesBefore, frameToChunck_.size() - framesBefore);
  timeline.samples += sink.samples();
}

// The track's entry among the tracks a selection of frames knows, made on
// first use.
detail::Timeline& MP4Reader::Impl::timelineOf(TrackWalk& track) {
  if (track.timeline == NO_TIMELINE) {
    track.timeline = walkTimelines_.size();
    detail::Timeline& timeline = walkTimelines_.emplace_back();
    timeline.trackId = track.info.trackId;
    timeline.handlerType = track.info.handlerType;
    timeline.timeScale = track.hasMediaTimeScale ? track.mediaTimeScale : timeScale_;
  }
  return walkTimelines_[track.timeline];
}

std::uint64_t MP4Reader::Impl::setBounds(std::uint64_t firstFrame, std::int64_t count) {
  selecting_ = false;
  curEditBlock_ = offsetToEditBlock_.begin();
  endEditBlock_ = offsetToEditBlock_.end();
  if (offsetToEditBlock_.empty() || frameToChunck_.empty()) return ALL_ONES;
  if (count == 0) {
    curEditBlock_ = offsetToEditBlock_.end();
    return 0;
  }
  if (firstFrame >= frameToChunck_.size()) return ALL_ONES;
  const FrameToChunckInfo& frame = frameToChunck_[firstFrame];
  const auto editBlockIt = offsetToEditBlock_.find(frame.chunckOffset);
  if (editBlockIt.atEnd()) return ALL_ONES;

  const auto firstChunck = offsetToEditBlock_.begin();
  QUILM_ENFORCE(Exceptions::InvalidFormat, kSource, Cause::BoundsLayout, (firstChunck->second).essenceType == MP4HANDLER_REFERENCE_AUDIO, "(firstChunck -> second).essenceType == MP4HANDLER_REFERENCE_AUDIO", L"Expected Audio as the first chunk in the file.");
  QUILM_CHECK(kSource, Cause::BoundsLayout, editBlockIt != offsetToEditBlock_.begin(), "editBlockIt != offsetToEditBlock_.begin ()");
  QUILM_ENFORCE(Exceptions::InvalidFormat, kSource, Cause::BoundsLayout, (editBlockIt->second).essenceType == MP4HANDLER_REFERENCE_VIDEO, "(editBlockIt -> second).essenceType == MP4HANDLER_REFERENCE_VIDEO", L"Expected Video for the seeked chunk.");
  curEditBlock_ = offsetToEditBlock_.before(editBlockIt);
  QUILM_ENFORCE(Exceptions::InvalidFormat, kSource, Cause::BoundsLayout, (curEditBlock_->second).essenceType == MP4HANDLER_REFERENCE_AUDIO, "(curEditBlock_ -> second).essenceType == MP4HANDLER_REFERENCE_AUDIO", L"Expected Audio for the reference chunk.");

  const std::uint64_t indexInChunck = frame.indexInChunck;
  if (count == -1) return indexInChunck;

  // The end frame wraps on purpose; an end that lies before the start (a
  // negative count, a wrapped sum, frames of a track stored earlier) leaves
  // the range open to the end of the file, so delivery can always finish.
  const std::uint64_t endFrame = firstFrame + static_cast<std::uint64_t>(count);
  if (endFrame < frameToChunck_.size()) {
    const auto endIt = offsetToEditBlock_.find(frameToChunck_[endFrame].chunckOffset);
    if (!endIt.atEnd() && endIt->first >= curEditBlock_->first) {
      endEditBlock_ = endIt;
      ++endEditBlock_;
    }
  }
  return indexInChunck;
}

MP4Reader::FrameSelection MP4Reader::Impl::selectFrames(std::uint64_t firstFrame, std::int64_t count) {
  FrameSelection selection;
  selection.firstFrame = firstFrame;
  selecting_ = true;
  selectedChunks_.clear();
  // Nothing is delivered unless something is selected.
  curEditBlock_ = offsetToEditBlock_.end();
  endEditBlock_ = offsetToEditBlock_.end();

  // The video track that holds the first frame, and its sample.
  const detail::Timeline* video = nullptr;
  bool anyFrames = false;
  std::uint64_t firstSample = 0;
  for (const detail::Timeline& timeline : timelines_) {
    for (const auto& segment : timeline.frames) {
      anyFrames = anyFrames || segment.count != 0;
      if (video == nullptr && firstFrame >= segment.firstFrame && firstFrame - segment.firstFrame < segment.count) {
        video = &timeline;
        firstSample = segment.firstSample + (firstFrame - segment.firstFrame);
      }
    }
  }
  if (!anyFrames) return selection;  // NoVideo
  if (count == 0 || count < -1) {
    selection.result = SelectionResult::EmptyRange;
    return selection;
  }
  if (video == nullptr) {
    selection.result = SelectionResult::FirstFrameOutOfRange;
    return selection;
  }
  // Frames follow their track's samples; a count past its end stops there.
  const std::uint64_t left = video->samples - firstSample;
  const std::uint64_t frames = count == -1 ? left : std::min<std::uint64_t>(left, static_cast<std::uint64_t>(count));
  const std::uint64_t lastSample = firstSample + frames - 1;
  selection.result = SelectionResult::Selected;
  selection.frameCount = frames;

  // The video span [t0, t1) in its own time scale.
  const std::uint64_t t0 = detail::decodeTime(*video, firstSample);
  const std::uint64_t t1 = detail::decodeTime(*video, lastSample + 1);
  std::uint64_t lowest = ALL_ONES;
  std::uint64_t highest = 0;
  std::map<std::uint32_t, bool> seen;
  for (const detail::Timeline& timeline : timelines_) {
    if (!seen.emplace(timeline.trackId, true).second) continue;  // the first track of an ID
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (&timeline == video) {
      first = firstSample, last = lastSample;
    } else if (!timeline.timed || timeline.timeScale == 0 || video->timeScale == 0 ||
               !detail::samplesOverlapping(timeline, t0, t1, video->timeScale, first, last)) {
      continue;
    }
    if (selectTrack(timeline, first, last, selection)) {
      const auto& range = selectedChunks_[timeline.trackId];
      lowest = std::min(lowest, range.first);
      highest = std::max(highest, range.second);
    }
  }
  std::sort(selection.tracks.begin(), selection.tracks.end(),
            [](const TrackSelection& a, const TrackSelection& b) { return a.trackId < b.trackId; });
  if (!selectedChunks_.empty()) {
    curEditBlock_ = offsetToEditBlock_.lowerBound(lowest);
    endEditBlock_ = offsetToEditBlock_.lowerBound(highest);
    if (!endEditBlock_.atEnd()) ++endEditBlock_;
  }
  return selection;
}

// Samples first .. last of a track, mapped onto its chunks in sample order:
// the chunks that hold them, and how many samples of the first come before.
bool MP4Reader::Impl::selectTrack(const detail::Timeline& timeline, std::uint64_t first, std::uint64_t last,
                                  FrameSelection& out) {
  std::uint64_t start = 0;  // the sample number of the chunk's first sample
  bool found = false;
  TrackSelection track;
  track.trackId = timeline.trackId;
  track.sampleCount = last - first + 1;
  std::pair<std::uint64_t, std::uint64_t> range{0, 0};
  for (const std::size_t run : timeline.runs) {
    offsetToEditBlock_.forEachChunkOf(run, [&](std::uint64_t offset, std::uint32_t samples) {
      const std::uint64_t end = start + samples;
      if (samples != 0 && end > first && start <= last) {
        if (!found) {
          track.skipSamples = first - start;
          range.first = offset;
          found = true;
        }
        range.second = offset;
      }
      start = end;
    });
  }
  if (!found) return false;
  selectedChunks_[timeline.trackId] = range;
  out.tracks.push_back(track);
  return true;
}

// Moves the cursor to the next chunk to deliver; false when none is left.
bool MP4Reader::Impl::atDeliverableChunk() {
  // While frames are selected, only the chunks of each track that hold its
  // selected samples are delivered.
  while (selecting_ && curEditBlock_ != endEditBlock_ && !curEditBlock_.atEnd()) {
    const auto range = selectedChunks_.find(curEditBlock_->second.trackId);
    const std::uint64_t offset = curEditBlock_->first;
    if (range != selectedChunks_.end() && offset >= range->second.first && offset <= range->second.second) break;
    ++curEditBlock_;
  }
  return !(curEditBlock_ == endEditBlock_ || curEditBlock_.atEnd());
}

bool MP4Reader::Impl::nextChunk(Chunk& chunk) {
  if (!atDeliverableChunk()) return false;
  chunk.trackId = curEditBlock_->second.trackId;
  chunk.sampleCount = curEditBlock_->second.sampleCount;
  chunk.offset = curEditBlock_->first;
  chunk.size = curEditBlock_->second.size;
  chunk.bytesPerSample = offsetToEditBlock_.bytesPerSample(curEditBlock_);
  ++curEditBlock_;
  return true;
}

void MP4Reader::Impl::nextEditBlock(EditBlock& editBlock) {
  editBlock.trackId = 0;
  editBlock.sampleCount = 0;
  editBlock.value.reset();
  if (!atDeliverableChunk()) return;

  const EditBlockSample& chunk = curEditBlock_->second;
  editBlock.trackId = chunk.trackId;
  editBlock.sampleCount = chunk.sampleCount;
  source_.seek(curEditBlock_->first);
  QUILM_CHECK(kSource, Cause::Internal, source_.absoluteOffset() == curEditBlock_->first, "source_.absoluteOffset () == curEditBlock_ -> first");
  editBlock.value.reset(new KLV::Value(source_, chunk.size));
  QUILM_CHECK(kSource, Cause::Internal, editBlock.value->absoluteOffset() == source_.absoluteOffset(), "editBlock.value -> absoluteOffset () == source_.absoluteOffset ()");
  ++curEditBlock_;
}

Templates::Rational<int> MP4Reader::Impl::editRate() const {
  Templates::Rational<int> rate;
  if (sampleDelta_ == 0) {
    rate.num = 0;
    rate.den = 1;
  } else {
    // Time scales and deltas are unsigned 32-bit: reduced as such, a rate
    // is never negative, and one whose terms do not fit int is given as the
    // closest fraction that does.
    const std::uint32_t timeScale = sampleDeltaHasMediaTimeScale_ ? sampleDeltaTimeScale_ : timeScale_;
    const auto fraction = closestFraction(timeScale, sampleDelta_, std::numeric_limits<int>::max());
    rate.num = static_cast<int>(fraction.first);
    rate.den = static_cast<int>(fraction.second);
  }
  rate.normalize();
  return rate;
}

MP4Reader::MP4Reader(DataIO::RandomAccessDataSource& source, bool checkFileType)
    : impl_(withCause([&] { return new Impl(source, checkFileType); })) {}

MP4Reader::~MP4Reader() { delete impl_; }

MP4Reader::TrackMap MP4Reader::initialize() {
  return withCause([&] { return impl_->initialize(); });
}

MP4Reader::FrameSelection MP4Reader::selectFrames(std::uint64_t firstFrame, std::int64_t count) {
  return impl_->selectFrames(firstFrame, count);
}

std::uint64_t MP4Reader::setBounds(std::uint64_t firstFrame, std::int64_t count) {
  return withCause([&] { return impl_->setBounds(firstFrame, count); });
}

void MP4Reader::nextEditBlock(EditBlock& editBlock) {
  withCause([&] { impl_->nextEditBlock(editBlock); });
}

bool MP4Reader::nextChunk(Chunk& chunk) { return impl_->nextChunk(chunk); }

std::uint64_t MP4Reader::duration() const {
  return impl_->frameToChunck_.empty() ? impl_->frameCount_ : impl_->frameToChunck_.size();
}

Templates::Rational<int> MP4Reader::editRate() const { return impl_->editRate(); }

MP4Reader::Truncation MP4Reader::truncation() const { return impl_->truncation_; }

MP4Reader::UnmappedFragments MP4Reader::unmappedFragments() const { return impl_->unmapped_; }

MP4Reader::TrackDetailsMap MP4Reader::trackDetails() const { return impl_->details_; }

std::optional<MP4Reader::Timecode> MP4Reader::startTimecode(std::uint32_t trackId) {
  return withCause([&] { return impl_->startTimecode(trackId); });
}

MP4Reader::FailureCause MP4Reader::failureCauseOf(const Exceptions::BaseException& e) noexcept {
  const int cause = e.cause();
  return cause > 0 && cause <= static_cast<int>(Cause::Internal) ? static_cast<Cause>(cause) : Cause::Unknown;
}

const char* MP4Reader::failureCauseName(FailureCause cause) noexcept {
  switch (cause) {
    case Cause::NoMovieBox:
      return "no-movie-box";
    case Cause::NoFileType:
      return "no-file-type";
    case Cause::Truncated:
      return "truncated";
    case Cause::SizeOutOfRange:
      return "size-out-of-range";
    case Cause::MalformedBox:
      return "malformed-box";
    case Cause::MissingBox:
      return "missing-box";
    case Cause::InconsistentTables:
      return "inconsistent-tables";
    case Cause::CompactSampleSizes:
      return "compact-sample-sizes";
    case Cause::MixedCodings:
      return "mixed-codings";
    case Cause::BoundsLayout:
      return "bounds-layout";
    case Cause::Internal:
      return "internal";
    case Cause::Unknown:
      break;
  }
  return "unknown";
}

const wchar_t* MP4Reader::packageName() const { return impl_->packageName_.c_str(); }

std::uint64_t MP4Reader::creationTime() const { return impl_->creationTime_; }

std::optional<std::int32_t> MP4Reader::creationDateUtcOffset() const {
  return impl_->creationTime_ == 0 ? std::nullopt : utcOffsetAt(impl_->creationTime_);
}

// Seconds since 1904 in local time. A time that the calendar conversion
// cannot represent gives an all-zero timestamp.
Types::Timestamp MP4Reader::originalCreationDate() const {
  const std::uint64_t seconds = impl_->creationTime_;
  if (seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return Types::Timestamp();
  const std::int64_t unixSeconds = static_cast<std::int64_t>(seconds) - MOVIE_TO_UNIX_EPOCH;
  const auto asTime = static_cast<time_t>(unixSeconds);
  if (static_cast<std::int64_t>(asTime) != unixSeconds) return Types::Timestamp();
  struct tm broken {};
  if (localtime_r(&asTime, &broken) == nullptr) return Types::Timestamp();
  const long long year = static_cast<long long>(broken.tm_year) + 1900;
  if (year < 0 || year > std::numeric_limits<std::uint16_t>::max()) return Types::Timestamp();
  return Types::Timestamp(static_cast<std::uint16_t>(year), static_cast<std::uint8_t>(broken.tm_mon + 1),
                          static_cast<std::uint8_t>(broken.tm_mday), static_cast<std::uint8_t>(broken.tm_hour),
                          static_cast<std::uint8_t>(broken.tm_min), static_cast<std::uint8_t>(broken.tm_sec), 0);
}

void* MP4Reader::operator new(std::size_t size) { return Platform::malloc_alloc::allocate(size); }
void* MP4Reader::operator new[](std::size_t size) { return Platform::malloc_alloc::allocate(size); }
void MP4Reader::operator delete(void* pointer, std::size_t size) noexcept {
  Platform::malloc_alloc::deallocate(pointer, size);
}
void MP4Reader::operator delete[](void* pointer, std::size_t size) noexcept {
  Platform::malloc_alloc::deallocate(pointer, size);
}
void* MP4Reader::operator new(std::size_t, void* place) noexcept { return place; }
void* MP4Reader::operator new[](std::size_t, void* place) noexcept { return place; }
void MP4Reader::operator delete(void*, void*) noexcept {}
void MP4Reader::operator delete[](void*, void*) noexcept {}

}  // namespace MP4
}  // namespace MPEG
}  // namespace GenericContainer
}  // namespace SDK
}  // namespace Quilm
