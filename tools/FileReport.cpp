#include "FileReport.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "BoxTree.h"
#include "Cut.h"
#include "Details.h"
#include "Extraction.h"
#include "Json.h"
#include "Picture.h"
#include "Quilm/SDK/DataIO/FileDataSource.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/Platform/Platform.h"
#include "RebuiltMovie.h"
#include "SampleListing.h"
#include "Text.h"

namespace quilm {
namespace tool {

namespace {

namespace Exceptions = Quilm::SDK::Exceptions;
using Cause = MP4Reader::FailureCause;

constexpr std::uint64_t ALL_ONES = UINT64_MAX;
constexpr char STOPPED_RECORDING_HINT[] =
    "a recording stopped before its index was written; `--recover REFERENCE FILE` can rebuild it";

std::string className(const Exceptions::BaseException& e) {
  if (dynamic_cast<const Exceptions::Assertion*>(&e) != nullptr) return "Assertion";
  if (dynamic_cast<const Exceptions::InvalidFormat*>(&e) != nullptr) return "InvalidFormat";
  if (dynamic_cast<const Exceptions::NotEnoughData*>(&e) != nullptr) return "NotEnoughData";
  if (dynamic_cast<const Exceptions::NotImplemented*>(&e) != nullptr) return "NotImplemented";
  if (dynamic_cast<const Exceptions::IOError*>(&e) != nullptr) return "IOError";
  return "BaseException";
}

// What a reader failure means in a user's words, for the causes a user can
// act on.
std::optional<std::string> hintFor(Cause cause) {
  switch (cause) {
    case Cause::NoMovieBox:
      return "this is not a movie file, or a recording cut before its index ('moov') was written";
    case Cause::BoundsLayout:
      return "--bounds needs audio stored before each video frame; use --frames, which works on any interleave";
    case Cause::NoFileType:
      return "the file does not start with 'ftyp'; without --require-ftyp a movie may start with 'moov'";
    case Cause::CompactSampleSizes:
      return "the file lists compact sample sizes ('stz2'), which are not read";
    case Cause::Truncated:
      return "the file is cut short: it ends inside its structure (an incomplete copy, or a recording still being "
             "written)";
    case Cause::SizeOutOfRange:
      return "a box's size is zero or past 64 bits, as a recording stopped before its index ('moov') was written "
             "leaves its 'mdat'";
    case Cause::Unknown:
    case Cause::MalformedBox:
    case Cause::MissingBox:
    case Cause::InconsistentTables:
    case Cause::MixedCodings:
    case Cause::Internal:
    case Cause::ReferenceMismatch:
    case Cause::NoCompleteSample:
      break;
  }
  return std::nullopt;
}

// A failure of --recover's REFERENCE, which the run tells as the reference's.
struct ReferenceFailure {
  Failure failure;
};

// What a reference the reader refused means, in a user's words.
std::string referenceHint(const std::string& path, Cause cause, bool empty) {
  const std::string reference = "the reference " + path;
  if (empty) return reference + " is empty: --recover needs a healthy recording made with the same settings";
  switch (cause) {
    case Cause::NoMovieBox:
    case Cause::SizeOutOfRange:
    case Cause::Truncated:
      return reference +
             " has no readable index ('moov'): --recover needs a healthy recording made with the same "
             "settings, not another stopped one";
    default:
      break;
  }
  return reference + " cannot be read: --recover needs a healthy recording made with the same settings";
}

Failure failureOf(Failure::Kind kind, int status, std::string text) {
  Failure failure;
  failure.kind = kind;
  failure.status = status;
  failure.text = std::move(text);
  return failure;
}

Failure readerFailure(const Exceptions::BaseException& e) {
  Failure failure = failureOf(Failure::Kind::Reader, 1, e.what());
  failure.className = className(e);
  failure.code = e.errorCode();
  failure.source = e.file();
  failure.line = e.line();
  const Cause cause = MP4Reader::failureCauseOf(e);
  failure.cause = MP4Reader::failureCauseName(cause);
  failure.hint = hintFor(cause);
  return failure;
}

// Counts every delivered chunk under its track ID, and notes the chunks
// that end past the end of the file.
class ChunkTally {
 public:
  ChunkTally(Report& report, std::uint64_t fileSize)
      : totals_(report.totals), pastEnd_(report.pastEnd), fileSize_(fileSize) {}

  void add(const MP4Reader::Chunk& chunk) {
    TrackTotals& totals = totalsOf(chunk.trackId);
    ++totals.chunks;
    totals.samples += chunk.sampleCount;
    totals.bytes += chunk.size;
    if (chunk.size > fileSize_ || chunk.offset > fileSize_ - chunk.size) {
      if (pastEnd_.count++ == 0) pastEnd_.firstTrack = chunk.trackId, pastEnd_.firstOffset = chunk.offset;
    }
  }

 private:
  // The map is searched once per track, not once per chunk: interleaved
  // tracks alternate chunk by chunk. Its entries stay where they are, so a
  // slot chosen by the ID's low bits keeps the one last found.
  struct Found {
    std::uint64_t key = 0;  // the track ID with bit 32 set; 0 while empty
    TrackTotals* totals = nullptr;
  };
  static constexpr std::size_t SLOTS = 16;

  TrackTotals& totalsOf(std::uint32_t trackId) {
    Found& found = found_[trackId % SLOTS];
    const std::uint64_t key = trackId | (std::uint64_t{1} << 32);
    if (found.key != key) found = Found{key, &totals_[trackId]};
    return *found.totals;
  }

  std::map<std::uint32_t, TrackTotals>& totals_;
  PastEnd& pastEnd_;
  std::uint64_t fileSize_;
  std::array<Found, SLOTS> found_{};
};

// The selected samples of a track, out of its delivered chunks: of the
// first from skipSamples on, sampleCount in all. The reader says where they
// lie inside a chunk; a chunk it cannot say that of is written whole.
// With --frames, the extracted track is cut to the bytes of its selected
// samples, as the reader places them; a chunk it cannot place is written
// whole, and counted.
class SelectedPart {
 public:
  SelectedPart(MP4Reader& reader, bool pcm) : reader_(reader), pcm_(pcm) {}

  // The bytes of the chunk to write, as (from, length).
  std::pair<std::uint64_t, std::uint64_t> part(const MP4Reader::Chunk& chunk) {
    const auto bytes = reader_.selectedBytes(chunk);
    if (!bytes) {
      if (untrimmed_.count++ == 0) untrimmed_.firstTrack = chunk.trackId, untrimmed_.firstOffset = chunk.offset;
      return {0, chunk.size};
    }
    return {bytes->from, bytes->length};
  }

  bool pcm() const { return pcm_; }
  // The chunks written whole, not trimmed.
  const PastEnd& untrimmed() const { return untrimmed_; }

 private:
  MP4Reader& reader_;
  bool pcm_;
  PastEnd untrimmed_;
};

std::optional<SelectedPart> trimOfExtraction(MP4Reader& reader, const Options& options, const Report& report) {
  if (!options.extractTrack || !report.frames) return std::nullopt;
  const auto details = report.details.find(*options.extractTrack);
  return SelectedPart(reader, details != report.details.end() && details->second.pcm);
}

}  // namespace

FileReport::FileReport(const Options& options, std::string file, Output& out, std::FILE* err)
    : options_(options),
      out_(out),
      diagnostics_(err, file),
      renderer_(options.json ? jsonRenderer(out_) : textRenderer(out_, options.blocks)) {
  report_.file = std::move(file);
  report_.sampleMovie = options.sample;
}

int FileReport::run() {
  std::optional<InputFile> input;
  try {
    input.emplace(report_.file);
  } catch (const UsageError& e) {
    return fail(failureOf(Failure::Kind::BadPath, 2, e.message));
  } catch (const Exceptions::BaseException& e) {
    return fail(readerFailure(e));
  }
  try {
    return read(*input);
  } catch (const ToolError& e) {
    return fail(failureOf(e.status == 2 ? Failure::Kind::Usage : Failure::Kind::Tool, e.status, e.message));
  } catch (const ReferenceFailure& e) {
    return fail(e.failure);
  } catch (const Exceptions::BaseException& e) {
    Failure failure = readerFailure(e);
    if (stoppedRecording_) failure.hint = STOPPED_RECORDING_HINT;
    // Nothing at all to read: said in plain words, not as a file cut short.
    if (report_.fileSize && *report_.fileSize == 0) {
      failure.emptyFile = true;
      failure.hint = "the file is empty: it holds no bytes at all";
    }
    return fail(std::move(failure));
  } catch (const std::exception& e) {
    return fail(failureOf(Failure::Kind::Tool, 1, e.what()));
  }
}

int FileReport::read(const InputFile& input) {
  Quilm::SDK::DataIO::FileDataSource source(input.descriptor(), report_.file);
  const std::uint64_t fileSize = source.bytesAvailable();
  report_.fileSize = fileSize;
  MP4Reader reader(source, options_.requireFileType);
  if (options_.boxLevels) return listBoxes(reader);
  try {
    readTracks(reader);
  } catch (const Exceptions::BaseException&) {
    if (!options_.recoverReference) noteStoppedRecording(reader);
    throw;
  }
  if (options_.cut) return cut(input, reader);
  warnBeforeDelivery(reader);
  std::optional<InterleaveMap> interleave;
  if (!options_.picturePath.empty()) interleave = mapForPicture(reader, fileSize);
  chooseRange(reader);
  std::optional<Extraction> extraction;
  if (options_.extractTrack) extraction.emplace(input.descriptor(), options_.outPath);
  std::optional<PictureRenderer> picture;
  if (interleave) {
    // One FILE's picture waits for its report; with several, each picture
    // is written whole as its report ends (their guards are few).
    picture.emplace(input.descriptor(), picturePathFor(options_.picturePath, report_.file), *interleave, selecting(),
                    options_.files.size() == 1);
  }
  std::optional<Extraction> rebuilt;
  if (rebuilds()) {
    checkRebuiltPath(reference_->descriptor(), options_.outPath);
    rebuilt.emplace(input.descriptor(), options_.outPath);
  }
  readMovieFacts(reader);
  warnOfFramesOutOfRange();
  renderer_->begin(report_);
  deliver(reader, fileSize, extraction ? &*extraction : nullptr, picture ? &*picture : nullptr);
  if (options_.samples) SampleListing(reader, options_, report_).run(*renderer_);
  if (extraction) finishExtraction(*extraction);
  if (picture) {
    picture->end(report_);
    report_.picture = picture->outcome();
  }
  if (rebuilt) rebuild(input, *rebuilt);
  warnOfChunksPastTheEnd();
  renderer_->end(report_);
  if (!out_.flush()) return 1;
  // The files take their paths only once the report that names them is out.
  if (extraction) extraction->publish();
  if (rebuilt) rebuilt->publish();
  if (picture) picture->publish();
  const WarningPolicy& policy = options_.strict;
  return std::any_of(report_.warnings.begin(), report_.warnings.end(),
                     [&](const Warning& warning) { return policy.fails(warning); })
             ? 1
             : 0;
}

// --boxes lists the file's boxes as they are walked, and nothing the reader
// makes of them.
int FileReport::listBoxes(MP4Reader& reader) {
  class ToRenderer final : public BoxSink {
   public:
    explicit ToRenderer(Renderer& renderer) : renderer_(renderer) {}
    void box(const BoxLine& line) override { renderer_.box(line); }

   private:
    Renderer& renderer_;
  } lines(*renderer_);
  renderer_->beginBoxes(report_);
  reader.walkBoxes(*options_.boxLevels, lines);
  renderer_->endBoxes();
  return out_.flush() ? 0 : 1;
}

// --cut writes the new movie and reports only it.
int FileReport::cut(const InputFile& input, MP4Reader& reader) {
  CutRequest request;
  request.ranges = *options_.cut;
  request.keyframe = options_.cutMode == std::string("keyframe");
  request.tracks = options_.cutTracks;
  std::optional<Extraction> written;
  const CutOutcome outcome = writeCut(reader, report_.tracks, request, input.descriptor(), options_.outPath, written);
  if (options_.json) {
    out_ << "{\"file\": " << jsonString(report_.file) << cutJson(outcome) << "}\n";
  } else {
    out_ << printable(report_.file) << "\n" << cutText(outcome);
  }
  // The movie takes OUT's place only once its report is out.
  if (!out_.flush()) return 1;
  written->publish();
  return 0;
}

// A file the reader refused may be a recording that stopped before its
// 'moov': then the failure says how to rebuild it.
void FileReport::noteStoppedRecording(MP4Reader& reader) {
  try {
    stoppedRecording_ = reader.stoppedRecording().has_value();
  } catch (const Exceptions::BaseException&) {
    stoppedRecording_ = false;
  }
}

// --recover: the reference is opened as FILE is, and read by the reader.
MP4Reader::TrackMap FileReport::recoverTracks(MP4Reader& reader) {
  const std::string& path = *options_.recoverReference;
  try {
    reference_.emplace(path);
  } catch (const UsageError& e) {
    throw ToolError{"--recover: the reference " + e.message, 2};
  }
  Quilm::SDK::DataIO::FileDataSource source(reference_->descriptor(), path);
  // The reference is read alone first, as initializeFromReference reads it:
  // what fails there is the reference's failure, and is told as such.
  try {
    MP4Reader(source, options_.requireFileType).initialize();
  } catch (const Exceptions::BaseException& e) {
    Failure failure = readerFailure(e);
    failure.reference = path;
    source.seek(0);
    failure.hint = referenceHint(path, MP4Reader::failureCauseOf(e), source.bytesAvailable() == 0);
    throw ReferenceFailure{std::move(failure)};
  }
  MP4Reader::TrackMap tracks = reader.initializeFromReference(source);
  report_.recovery = RecoveryOutcome{path, reader.recovery().value_or(MP4Reader::RecoveryReport())};
  if (report_.recovery->report.status == MP4Reader::RecoveryStatus::NotNeeded) {
    warn("recovery-not-needed",
         "--recover: the file's 'moov' is readable, so it needs no recovery; its own map is shown");
  }
  return tracks;
}

// --recover --out writes the rebuilt movie, of a file that was recovered;
// one that needed no recovery gets nothing written.
bool FileReport::rebuilds() const {
  return options_.recoverReference && !options_.extractTrack && !options_.outPath.empty() && report_.recovery &&
         report_.recovery->report.status == MP4Reader::RecoveryStatus::Recovered;
}

// The movie is rebuilt from a map of its own: the report's delivery may
// have been bounded or selected.
void FileReport::rebuild(const InputFile& input, Extraction& file) {
  Quilm::SDK::DataIO::FileDataSource source(input.descriptor(), report_.file);
  Quilm::SDK::DataIO::FileDataSource reference(reference_->descriptor(), *options_.recoverReference);
  MP4Reader reader(source, options_.requireFileType);
  reader.initializeFromReference(reference);
  // The reference's top-level boxes, as the reader's scan of the top level
  // lists them (stoppedRecording's answer itself is not needed): its 'moov'
  // is the one rebuilt.
  MP4Reader referenceScan(reference, false);
  referenceScan.stoppedRecording();
  const std::uint64_t bytes = writeRebuiltMovie(reader, report_.recovery->report, referenceScan.topLevelBoxes(),
                                                reference_->descriptor(), file);
  report_.rebuilt = RebuiltOutcome{options_.outPath, bytes};
}

void FileReport::readTracks(MP4Reader& reader) {
  report_.tracks = options_.recoverReference ? recoverTracks(reader) : reader.initialize();
  if (options_.extractTrack && report_.tracks.count(*options_.extractTrack) == 0) {
    throw ToolError{format("--extract: the file has no track %" PRIu32, *options_.extractTrack), 2};
  }
  report_.details = reader.trackDetails();
  readStartTimecodes(reader);
  readMpegAudioHeaders(reader);
}

// Start timecodes are read before delivery: the only media bytes read.
void FileReport::readStartTimecodes(MP4Reader& reader) {
  for (const auto& entry : report_.details) {
    if (!entry.second.timecode) continue;
    try {
      report_.starts[entry.first] = reader.startTimecode(entry.first);
    } catch (const Exceptions::BaseException& e) {
      report_.startErrors[entry.first] = e.what();
    }
  }
}

// What only an MPEG audio stream says (a mono MP3) is in its first frame's
// header, read like the start timecodes.
void FileReport::readMpegAudioHeaders(MP4Reader& reader) {
  for (const auto& entry : report_.tracks) {
    if (entry.second.handlerType != MP4Reader::Codes::HANDLER_AUDIO) continue;
    try {
      const auto header = reader.firstMpegAudioHeader(entry.first);
      if (!header) continue;
      report_.mpegAudio[entry.first] = *header;
      const auto details = report_.details.find(entry.first);
      if (details != report_.details.end() && details->second.audioOutput) {
        details->second.audioOutput = withFrameHeader(*details->second.audioOutput, *header);
      }
    } catch (const Exceptions::BaseException& e) {
      warn("detail-unreadable",
           format("the first MPEG audio frame header of track %" PRIu32 " cannot be read: ", entry.first) + e.what());
    }
  }
}

void FileReport::warnBeforeDelivery(const MP4Reader& reader) {
  warnOfTruncation(reader.truncation());
  warnOfUnmappedFragments(reader.unmappedFragments());
  warnOfEditLists();
  warnOfUnreadableDetails();
  warnOfPartialFrameRuns();
  warnOfShortPcmEntries();
  for (const auto& entry : report_.startErrors) {
    warn("timecode-unreadable",
         format("the start timecode of track %" PRIu32 " cannot be read: ", entry.first) + entry.second);
  }
  warnOfMissingVideo();
  warnOfTracksWithoutDescriptionOrDuration();
}

void FileReport::warnOfTruncation(const MP4Reader::Truncation& cut) {
  if (cut.missingBytes == 0) return;
  const bool movieBox = cut.boxType == MP4Reader::Codes::MOVIE;  // otherwise a fragment's 'moof'
  warn(movieBox ? "truncated-moov" : "truncated-moof",
       format("the file ends %" PRIu64 " bytes before the end of its '%s': %s", cut.missingBytes,
              codeText(cut.boxType).c_str(), movieBox ? "tracks may be missing" : "fragments may be missing"));
}

void FileReport::warnOfUnmappedFragments(MP4Reader::UnmappedFragments fragments) {
  switch (fragments) {
    case MP4Reader::UnmappedFragments::None:
      return;
    case MP4Reader::UnmappedFragments::BeforeMovie:
      warn("unmapped-fragments",
           "the file has movie fragments ('moof') before its 'moov', which the reader does not map");
      return;
    case MP4Reader::UnmappedFragments::WithoutMovieExtends:
      warn("unmapped-fragments",
           "the file has movie fragments ('moof') but its 'moov' holds no 'mvex': they are not mapped");
      return;
  }
}

void FileReport::warnOfEditLists() {
  for (const auto& entry : report_.details) {
    const MP4Reader::TrackDetails& details = entry.second;
    if (details.editList && !details.editList->applied) {
      warn("edit-list-not-applied",
           format("track %" PRIu32 " has an edit list the reader does not apply (", entry.first) +
               editListText(*details.editList, details, details.movieTimeScale.value_or(0)) +
               "); its frames and selection follow the unedited timeline");
    }
  }
}

// A malformed configuration or extension box costs its detail, not the file.
void FileReport::warnOfUnreadableDetails() {
  for (const auto& entry : report_.details) {
    for (const MP4Reader::UnreadableBox& box : entry.second.unreadable) {
      warn("detail-unreadable", format("track %" PRIu32 ": its '", entry.first) + codeText(box.boxType) +
                                    "' box cannot be read (" + box.text + "); the detail it gives is left out");
    }
  }
}

// A PCM run that ends inside a sample frame counts only its whole frames.
void FileReport::warnOfPartialFrameRuns() {
  for (const auto& entry : report_.details) {
    const auto& runs = entry.second.partialFrameRuns;
    if (!runs) continue;
    const std::string text =
        runs->count == 1
            ? format("track %" PRIu32 ": the PCM fragment run at offset %" PRIu64
                     " is not a whole number of sample frames: it is delivered whole, counting the whole frames it "
                     "holds",
                     entry.first, runs->firstOffset)
            : format("track %" PRIu32 ": %" PRIu64
                     " PCM fragment runs are not a whole number of sample frames, the first at offset %" PRIu64
                     ": each is delivered whole, counting the whole frames it holds",
                     entry.first, runs->count, runs->firstOffset);
    warn("pcm-run-not-whole-frames", text);
  }
}

// A PCM entry whose duration is shorter than its frames last contradicts
// itself: its frames are timed inside it.
void FileReport::warnOfShortPcmEntries() {
  for (const auto& entry : report_.details) {
    const auto& shorter = entry.second.pcmEntriesShorterThanFrames;
    if (!shorter) continue;
    const std::string text =
        *shorter == 1
            ? format("track %" PRIu32
                     ": a PCM fragment entry lasts less than its sample frames: its frames share its "
                     "duration",
                     entry.first)
            : format("track %" PRIu32 ": %" PRIu64
                     " PCM fragment entries last less than their sample frames: the frames of each share its duration",
                     entry.first, *shorter);
    warn("pcm-entry-shorter-than-frames", text);
  }
}

void FileReport::warnOfMissingVideo() {
  const bool hasVideo = std::any_of(report_.tracks.begin(), report_.tracks.end(), [](const auto& entry) {
    return entry.second.handlerType == MP4Reader::Codes::HANDLER_VIDEO;
  });
  if (!hasVideo && options_.bounds)
    warn("no-video", "--bounds: the file has no video track, so no frames can be bounded");
  if (!hasVideo && options_.frames)
    warn("no-video", "--frames: the file has no video track, so no frames can be selected");
}

// A track the reader keeps without a coding, or without a duration: the
// table and the JSON show what is not there as '-' or null, which says why.
// A file cut short or with fragments left unmapped was warned of already:
// its tracks' samples may lie in what is missing.
void FileReport::warnOfTracksWithoutDescriptionOrDuration() {
  const bool samplesMayBeMissing = std::any_of(report_.warnings.begin(), report_.warnings.end(), [](const Warning& w) {
    return std::strcmp(w.code, "truncated-moov") == 0 || std::strcmp(w.code, "truncated-moof") == 0 ||
           std::strcmp(w.code, "unmapped-fragments") == 0;
  });
  for (const auto& entry : report_.tracks) {
    if (entry.second.codingName == 0) {
      warn("no-sample-description",
           format("track %" PRIu32 " has no sample description (no 'stsd' entry): its coding, and for audio "
                  "its channels and rate, are unknown",
                  entry.first));
    }
    const auto details = report_.details.find(entry.first);
    if (samplesMayBeMissing || details == report_.details.end() || details->second.durationSeconds) continue;
    const std::optional<std::uint32_t>& scale = details->second.mediaTimeScale;
    const std::string why = !scale        ? "has no 'mdhd'"
                            : *scale == 0 ? "has an 'mdhd' time scale of 0"
                                          : "has no samples that last, and its 'mdhd' gives no duration";
    warn("track-duration-unknown", format("track %" PRIu32 " ", entry.first) + why + ": its duration is unknown");
  }
}

// --frames that reach past the last frame: fewer frames, or none, are selected than asked.
void FileReport::warnOfFramesOutOfRange() {
  if (!report_.frames) return;
  const FramesOutcome& frames = *report_.frames;
  const MP4Reader::FrameSelection& selection = frames.selection;
  const std::uint64_t played = report_.movie.playedFrames;
  const std::string movie = format("the movie plays %" PRIu64 " frame%s", played, played == 1 ? "" : "s");
  if (selection.result == MP4Reader::SelectionResult::FirstFrameOutOfRange) {
    warn("frames-out-of-range",
         format("--frames: the first frame asked, %" PRIu64 ", is past the end (", frames.firstFrame) + movie +
             "): nothing is delivered");
    return;
  }
  if (selection.result != MP4Reader::SelectionResult::Selected || frames.count <= 0) return;
  const auto asked = static_cast<std::uint64_t>(frames.count);
  if (selection.frameCount >= asked) return;
  warn("frames-out-of-range",
       format("--frames: %" PRIu64 " frames asked from frame %" PRIu64 ", but ", asked, frames.firstFrame) + movie +
           format(": only %" PRIu64 " %s selected", selection.frameCount, selection.frameCount == 1 ? "is" : "are"));
}

bool FileReport::selecting() const { return options_.bounds || options_.frames; }

// The picture's map of the file: its top-level boxes as the reader passed
// them, and, when a range will narrow delivery, every chunk now (a walk of
// the map the reader holds, which reads nothing of the file); otherwise
// delivery gives them.
InterleaveMap FileReport::mapForPicture(MP4Reader& reader, std::uint64_t fileSize) {
  InterleaveMap map(fileSize, reader.topLevelBoxes(), reader.topLevelBoxesLeftOut() != 0);
  if (selecting()) {
    MP4Reader::Chunk chunk;
    while (reader.nextChunk(chunk)) map.mapped(chunk);
    map.finishMapping();
  }
  return map;
}

void FileReport::chooseRange(MP4Reader& reader) {
  if (options_.bounds) {
    const auto [first, count] = *options_.bounds;
    const std::uint64_t frameInChunk = reader.setBounds(first, count);
    report_.bounds = BoundsOutcome{first, count, std::nullopt};
    if (frameInChunk != ALL_ONES) report_.bounds->frameInChunk = frameInChunk;
  }
  if (options_.frames) {
    const auto [first, count] = *options_.frames;
    report_.frames = FramesOutcome{first, count, reader.selectFrames(first, count)};
  }
}

void FileReport::readMovieFacts(const MP4Reader& reader) {
  MovieFacts& movie = report_.movie;
  movie.editRate = reader.editRate();
  const std::uint64_t duration = reader.duration();
  if (duration != ALL_ONES) movie.duration = duration;
  movie.playedFrames = reader.playedFrames();
  movie.playedSeconds = reader.playedSeconds();
  movie.created = reader.originalCreationDate();
  movie.creationTimeSet = reader.creationTime() != 0;
  movie.utcOffset = reader.creationDateUtcOffset();
  movie.packageName = Quilm::SDK::Platform::wstringToUtf8(reader.packageName());
  movie.durationSeconds = reader.durationSeconds();
  movie.fileType = reader.fileType();
  if (!movie.duration && movie.durationSeconds) movie.audioDuration = audioDurationOf(*movie.durationSeconds);
}

// The movie's seconds in sample frames of its first audio track of a known
// rate, rounded to the nearest frame.
std::optional<AudioDuration> FileReport::audioDurationOf(double seconds) const {
  for (const auto& entry : report_.details) {
    const auto& output = entry.second.audioOutput;
    if (!output || output->sampleRate == 0) continue;
    const double samples = std::round(seconds * output->sampleRate);
    if (!(samples >= 0 && samples < std::ldexp(1.0, 64))) return std::nullopt;  // NaN too
    return AudioDuration{entry.first, output->sampleRate, static_cast<std::uint64_t>(samples)};
  }
  return std::nullopt;
}

// Every delivered chunk is counted, rendered and extracted as it comes;
// none is kept. The chunks come from nextChunk, which walks the chunks
// nextEditBlock walks without making a value over each.
void FileReport::deliver(MP4Reader& reader, std::uint64_t fileSize, Extraction* extraction, Renderer* picture) {
  std::optional<SelectedPart> trim = trimOfExtraction(reader, options_, report_);
  ChunkTally tally(report_, fileSize);
  Renderer* const blocks = renderer_->listsBlocks() ? renderer_.get() : nullptr;
  MP4Reader::Chunk chunk;
  for (std::uint64_t index = 0; reader.nextChunk(chunk); ++index) {
    tally.add(chunk);
    if (blocks != nullptr) blocks->block(index, chunk);
    if (picture != nullptr) picture->block(index, chunk);
    if (extraction != nullptr && chunk.trackId == *options_.extractTrack) {
      const auto part = trim ? trim->part(chunk) : std::make_pair(std::uint64_t{0}, chunk.size);
      extraction->write(chunk.trackId, chunk.offset, chunk.size, part.first, part.second);
    }
  }
  renderer_->endBlocks();
  if (picture != nullptr) picture->endBlocks();
  if (trim) warnOfUntrimmedChunks(trim->untrimmed(), trim->pcm());
}

void FileReport::warnOfUntrimmedChunks(const PastEnd& untrimmed, bool pcm) {
  if (untrimmed.count == 0) return;
  if (!pcm) {
    warn("samples-not-located",
         format("--frames: %" PRIu64 " chunk%s of track %" PRIu32
                " cannot be cut to the selected samples (the reader cannot say where they lie in %s), the first at "
                "offset %" PRIu64 ": written whole",
                untrimmed.count, untrimmed.count == 1 ? "" : "s", untrimmed.firstTrack,
                untrimmed.count == 1 ? "it" : "them", untrimmed.firstOffset));
    return;
  }
  warn("pcm-partial-frame",
       format("--frames: %" PRIu64 " chunk%s of track %" PRIu32
              " hold%s samples of several sizes (a partial PCM frame), "
              "the first at offset %" PRIu64 ": written whole, not trimmed to the selected samples",
              untrimmed.count, untrimmed.count == 1 ? "" : "s", untrimmed.firstTrack, untrimmed.count == 1 ? "s" : "",
              untrimmed.firstOffset));
}

void FileReport::finishExtraction(Extraction& extraction) {
  extraction.finish();
  report_.extraction =
      ExtractionOutcome{*options_.extractTrack, options_.outPath, extraction.chunks(), extraction.written()};
}

void FileReport::warnOfChunksPastTheEnd() {
  const PastEnd& pastEnd = report_.pastEnd;
  if (pastEnd.count == 0) return;
  warn("chunks-past-end", format("%" PRIu64 " chunk%s run%s past the end of the file, the first (track %" PRIu32
                                 ") at offset %" PRIu64 ": the file looks truncated",
                                 pastEnd.count, pastEnd.count == 1 ? "" : "s", pastEnd.count == 1 ? "s" : "",
                                 pastEnd.firstTrack, pastEnd.firstOffset));
}

void FileReport::warn(const char* code, const std::string& text) {
  report_.warnings.push_back(Warning{code, text});
  diagnostics_.warning(report_.warnings.back());
}

// A failure goes to stderr, and to stdout as the renderer ends what it
// began (with --json, the document's "error").
int FileReport::fail(Failure failure) {
  diagnostics_.failure(failure);
  report_.failure = std::move(failure);
  renderer_->fail(report_);
  return report_.failure->status;
}

}  // namespace tool
}  // namespace quilm
