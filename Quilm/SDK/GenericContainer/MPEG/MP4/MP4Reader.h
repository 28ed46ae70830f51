#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "Quilm/SDK/DataIO/DataSource.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/FailureCause.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Values.h"
#include "Quilm/SDK/Templates/Rational.h"
#include "Quilm/SDK/Types/Timestamp.h"

#if defined(_WIN32)
#define QUILM_MP4_API __declspec(dllexport)
#else
#define QUILM_MP4_API __attribute__((visibility("default")))
#endif

namespace Quilm::SDK::GenericContainer::MPEG::MP4 {

// Reads the structure of an ISO base media (MP4 / QuickTime) file and hands
// out every chunk of every track, in file order, as a value over the data
// source. Media bytes are never read by the reader itself.
//
// Lifecycle: construct over a source that outlives the reader and every value
// it hands out; initialize(); optionally setBounds(); nextEditBlock() until a
// block comes back without a value. One thread at a time.
class QUILM_MP4_API MP4Reader {
 public:
  // The values the reader hands out (MP4Values.h), under the names hosts
  // spell them by: MP4Reader::TrackInfo is TrackInfo.
  using Codes = MP4::Codes;
  using ValuePointer = MP4::ValuePointer;
  using EditBlock = MP4::EditBlock;
  using TrackInfo = MP4::TrackInfo;
  using TrackMap = MP4::TrackMap;
  using PcmByteOrder = MP4::PcmByteOrder;
  using PcmSampleType = MP4::PcmSampleType;
  using PcmFormat = MP4::PcmFormat;
  using Mpeg4Audio = MP4::Mpeg4Audio;
  using PixelAspect = MP4::PixelAspect;
  using FieldInfo = MP4::FieldInfo;
  using ColourInfo = MP4::ColourInfo;
  using Picture = MP4::Picture;
  using Edit = MP4::Edit;
  using EditList = MP4::EditList;
  using TimecodeDescription = MP4::TimecodeDescription;
  using Timecode = MP4::Timecode;
  using MpegAudioHeader = MP4::MpegAudioHeader;
  using UnreadableBox = MP4::UnreadableBox;
  using TrackReference = MP4::TrackReference;
  using BoxLine = MP4::BoxLine;
  using BoxSink = MP4::BoxSink;
  using AvcConfiguration = MP4::AvcConfiguration;
  using HevcConfiguration = MP4::HevcConfiguration;
  using Ac3Configuration = MP4::Ac3Configuration;
  using Eac3Configuration = MP4::Eac3Configuration;
  using AlacConfiguration = MP4::AlacConfiguration;
  using OpusConfiguration = MP4::OpusConfiguration;
  using FlacConfiguration = MP4::FlacConfiguration;
  using AudioFactSource = MP4::AudioFactSource;
  using AudioOutput = MP4::AudioOutput;
  using PartialFrameRuns = MP4::PartialFrameRuns;
  using SampleDurations = MP4::SampleDurations;
  using GopStructure = MP4::GopStructure;
  using TrackDetails = MP4::TrackDetails;
  using TrackDetailsMap = MP4::TrackDetailsMap;
  using FileType = MP4::FileType;
  using Truncation = MP4::Truncation;
  using TopLevelBox = MP4::TopLevelBox;
  static constexpr std::size_t TOP_LEVEL_BOXES_KEPT = MP4::TOP_LEVEL_BOXES_KEPT;
  using TrackSelection = MP4::TrackSelection;
  using SelectionResult = MP4::SelectionResult;
  using FrameSelection = MP4::FrameSelection;
  using RecoveryPayload = MP4::RecoveryPayload;
  using RecoveryStatus = MP4::RecoveryStatus;
  using RecoveryStop = MP4::RecoveryStop;
  using RecoveryTail = MP4::RecoveryTail;
  using RecoveredTrack = MP4::RecoveredTrack;
  using RecoveryReport = MP4::RecoveryReport;
  using Chunk = MP4::Chunk;
  using SampleBytes = MP4::SampleBytes;
  using Sample = MP4::Sample;
  using UnmappedFragments = MP4::UnmappedFragments;

  using FailureCause = MP4::FailureCause;
  // The cause an exception carries (Unknown for one the reader did not throw).
  static FailureCause failureCauseOf(const Exceptions::BaseException& e) noexcept;
  // A stable name for programs: "no-movie-box", "truncated", ...
  static const char* failureCauseName(FailureCause cause) noexcept;
  // The name of an MPEG-4 audio object type (Mpeg4Audio::audioObjectType),
  // the one codingDescription gives MPEG-4 audio: "AAC LC", "HE-AAC", ...;
  // empty for a type without one.
  static const char* audioObjectTypeName(std::uint8_t type) noexcept;

  // With checkFileType set, initialize() requires the file to start with 'ftyp'.
  MP4Reader(DataIO::RandomAccessDataSource& source, bool checkFileType);
  ~MP4Reader();
  MP4Reader(const MP4Reader&) = delete;
  MP4Reader& operator=(const MP4Reader&) = delete;

  // Reads the file's structure; returns its tracks by track ID.
  TrackMap initialize();
  // Recovery mode, instead of initialize(), for a file whose 'moov' was
  // never written: the reference (a healthy recording made with the same
  // settings) is read as initialize() reads a file, and throws what it
  // throws; its tracks, sample descriptions and interleave are then found
  // again in this file's media data, and mapped so that delivery,
  // selection and the queries answer as they do for an intact file. A file
  // whose 'moov' is readable is mapped as initialize() maps it (status
  // NotNeeded). Returns the tracks, which are the reference's.
  TrackMap initializeFromReference(DataIO::RandomAccessDataSource& reference);
  // What the last initializeFromReference found; unset before one.
  std::optional<RecoveryReport> recovery() const;
  // Where the media data of a stopped recording lies: set when the file's
  // top-level boxes hold an 'mdat' and no 'moov'. Reads the box headers
  // through the source now.
  std::optional<RecoveryPayload> stoppedRecording();
  // Restricts delivery to the chunks around frames firstFrame .. firstFrame +
  // count (count -1: to the end). Returns the first frame's index inside its
  // chunk, 0 for an empty range, or all ones when no range could be chosen.
  std::uint64_t setBounds(std::uint64_t firstFrame, std::int64_t count);
  // Selects frames firstFrame .. firstFrame + count - 1 of the video track
  // as a player shows them (count -1: to its end): numbered in presentation
  // order, of the samples that present inside its edit list. Of every other
  // timed track, the samples whose presented spans overlap theirs on the
  // movie's timeline, compared exactly in integers. Delivery then gives, in
  // file order, only the chunks that hold selected samples, whatever the
  // interleave. Never throws.
  // initialize() and setBounds() end the selection.
  FrameSelection selectFrames(std::uint64_t firstFrame, std::int64_t count);
  // Fills editBlock with the next chunk; its value is null when none is left.
  void nextEditBlock(EditBlock& editBlock);
  // Moves on exactly as nextEditBlock does (the same chunks, in the same
  // order, after the same bounds or selection; the two may be mixed), but
  // gives the chunk's place instead of a value: for a host that needs only
  // the map. False, with chunk unchanged, once no chunk is left.
  bool nextChunk(Chunk& chunk);
  // The next chunks, as nextChunk would give them one by one, into out: as
  // many as are left, up to capacity; returns how many. 0 once none is left.
  // The calls mix with nextChunk and nextEditBlock; for a host that wants
  // the whole map fast, a few hundred chunks a call.
  std::size_t nextChunks(Chunk* out, std::size_t capacity);
  // Steps through the samples of one track in decode order, reading listed
  // sizes from the file a slice at a time (the table is never held whole).
  // Valid while the reader lives and until the next initialize.
  class SampleCursor {
   public:
    SampleCursor(SampleCursor&& other) noexcept;
    SampleCursor& operator=(SampleCursor&& other) noexcept;
    SampleCursor(const SampleCursor&) = delete;
    SampleCursor& operator=(const SampleCursor&) = delete;
    ~SampleCursor();

    // The samples in the track's chunks.
    std::uint64_t sampleCount() const;
    // The track's media time scale.
    std::uint32_t timeScale() const;
    // What the track's edit list, when the reader applies it, adds to a
    // sample's media times to place them on the movie's timeline, in media
    // ticks: the leading empty edit (rounded to the nearest tick) less where
    // the shown media begins. 0 for a track whose list is not applied.
    std::int64_t timelineShift() const;
    // The next sample; false, with `sample` unchanged, once none is left.
    // Throws as delivery does when listed sizes cannot be read.
    bool next(Sample& sample);
    // The next call to next() gives sample `number` (none, past the last).
    void seek(std::uint64_t number);

   private:
    friend class MP4Reader;
    struct State;
    explicit SampleCursor(State* state) : state_(state) {}
    State* state_;
  };
  // A cursor over the samples of one track of the last initialize (or
  // initializeFromReference); unset for a track it did not map, and for
  // one whose chunks the map holds out of their sample order.
  std::optional<SampleCursor> sampleCursor(std::uint32_t trackId);
  // For a chunk as nextChunk gave it. Samples of one size are answered at
  // once. Otherwise their sizes are read now, through the source, from the
  // table that lists them ('stsz', or the fragment run's own 'trun'): 4
  // bytes for each of the chunk's first first + count samples, and for a
  // chunk of the 'moov' tables a walk over its table's chunks before it;
  // nothing is kept. A recovered map's sizes are taken from the map, after
  // the same walk. Unset when first + count passes the chunk's samples,
  // for a chunk the reader does not hold as given, and where the sizes
  // cannot be found or do not fit in the chunk (a table whose chunks lie
  // out of offset order, or that a second initialize mapped again; a 'trun'
  // stored after its data or 4 GiB or more before it; PCM that is not whole
  // frames). Throws as delivery does when the bytes cannot be read.
  std::optional<SampleBytes> sampleBytes(const Chunk& chunk, std::uint32_t first, std::uint32_t count);
  // While a selection of frames is active (after selectFrames, until the
  // next initialize or setBounds): of a chunk as nextChunk gave it, the
  // bytes of the samples the selection copies, from its first selected
  // sample (counted from the chunk's offset) on. The whole chunk where all
  // its samples are selected, except PCM, which is cut to whole sample
  // frames. Asked for every delivered chunk in order, each costs a step;
  // the first and last chunk of a track read their sizes as sampleBytes
  // does. Unset without a selection, for a track without selected
  // samples, and where sampleBytes cannot place them.
  std::optional<SampleBytes> selectedBytes(const Chunk& chunk);

  std::uint64_t duration() const;  // in frames
  // The frames a player shows of the first video track, in presentation
  // order inside its edit list (when the reader applies it), and the sum
  // of their shown durations in seconds: what selectFrames numbers. 0 and
  // unset without video.
  std::uint64_t playedFrames() const;
  std::optional<double> playedSeconds() const;
  Templates::Rational<int> editRate() const;
  const wchar_t* packageName() const;
  Types::Timestamp originalCreationDate() const;
  // The movie header's creation time as read: seconds since 1904-01-01
  // 00:00 UTC; 0 when the writer left it unset.
  std::uint64_t creationTime() const;
  // The local time zone's offset from UTC, in seconds east, at the creation
  // time (that of originalCreationDate). Unset for a creation time of 0 and
  // for one that the calendar cannot represent.
  std::optional<std::int32_t> creationDateUtcOffset() const;
  // What the last initialize found cut short.
  Truncation truncation() const;
  // Movie fragments of the last initialize that the reader does not map.
  UnmappedFragments unmappedFragments() const;
  // The movie's duration in seconds, of the last initialize: 'mvhd'
  // (duration over time scale); when it says 0 (or all ones, unknown), the
  // 'mehd' in 'mvex'; else the longest track's durationSeconds. Unset when
  // none of these gives one.
  std::optional<double> durationSeconds() const;
  // The 'ftyp' box the file of the last initialize starts with; unset for
  // a file that starts otherwise, or whose 'ftyp' is too short for its two
  // fixed fields or lies partly beyond the end of the file. At most the
  // first 64 compatible brands are kept.
  std::optional<FileType> fileType() const;
  // The top-level boxes of the last initialize, in file order, as its walk
  // passed them (nothing is read now): from the first box through 'moov'
  // and on to the end of the file, up to and with the first box the file
  // does not hold whole, and up to a box smaller than its own header (what
  // follows is no known box). A walk that failed leaves the boxes it
  // passed. initializeFromReference and stoppedRecording leave the boxes of
  // their scan of the file (an initializeFromReference that needs no
  // recovery, those of its initialize). The first TOP_LEVEL_BOXES_KEPT are
  // kept; topLevelBoxesLeftOut() counts the boxes passed after them.
  std::vector<TopLevelBox> topLevelBoxes() const;
  std::uint64_t topLevelBoxesLeftOut() const;
  // The details of the tracks of the last initialize, by track ID (the
  // same tracks as its track map).
  TrackDetailsMap trackDetails() const;
  // The start timecode of a 'tmcd' track: its first sample's 4 bytes, read
  // through the source now. Unset for a track without a timecode
  // description or without samples, and in counter mode. Throws as
  // delivery does when the bytes cannot be read.
  std::optional<Timecode> startTimecode(std::uint32_t trackId);
  // The first frame header of an MPEG-1/2 audio track ('.mp3', or an 'esds'
  // naming MPEG-1 or MPEG-2 audio): its first sample's first 4 bytes, read
  // through the source now. Unset for another track, a track without
  // samples in its sample tables, a first sample shorter than 4 bytes, or
  // bytes that are not a frame header. Throws as delivery does when the
  // bytes cannot be read.
  std::optional<MpegAudioHeader> firstMpegAudioHeader(std::uint32_t trackId);
  // Every box of the source from offset 0, in file order, `levels` deep (1:
  // the top level only; at most BOX_TREE_MOST_LEVELS), to `sink` as each is
  // walked: the usual containers and the sample entries of 'stsd' are
  // entered, every other box (an 'mdat' among them) is a line whose body is
  // not read. Malformed sizes are noted and never stop the walk; it ends at
  // the end of the source. Needs no initialize, and leaves the map as it
  // was. Throws what the source throws.
  void walkBoxes(std::uint32_t levels, BoxSink& sink);

  static void* operator new(std::size_t size);
  static void* operator new[](std::size_t size);
  static void operator delete(void* pointer, std::size_t size) noexcept;
  static void operator delete[](void* pointer, std::size_t size) noexcept;
  static void* operator new(std::size_t size, void* place) noexcept;
  static void* operator new[](std::size_t size, void* place) noexcept;
  static void operator delete(void* pointer, void* place) noexcept;
  static void operator delete[](void* pointer, void* place) noexcept;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4
