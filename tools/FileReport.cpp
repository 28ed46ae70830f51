#include "FileReport.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "Details.h"
#include "Extraction.h"
#include "Quilm/SDK/DataIO/FileDataSource.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/Platform/Platform.h"
#include "Text.h"

namespace quilm {
namespace tool {

namespace {

namespace Exceptions = Quilm::SDK::Exceptions;
using Cause = MP4Reader::FailureCause;

constexpr std::uint64_t ALL_ONES = UINT64_MAX;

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
      break;
  }
  return std::nullopt;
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
    // Chunks come in runs of one track: the map is searched once a run.
    if (last_ == nullptr || chunk.trackId != lastTrack_) last_ = &totals_[chunk.trackId], lastTrack_ = chunk.trackId;
    ++last_->chunks;
    last_->samples += chunk.sampleCount;
    last_->bytes += chunk.size;
    if (chunk.size > fileSize_ || chunk.offset > fileSize_ - chunk.size) {
      if (pastEnd_.count++ == 0) pastEnd_.firstTrack = chunk.trackId, pastEnd_.firstOffset = chunk.offset;
    }
  }

 private:
  std::map<std::uint32_t, TrackTotals>& totals_;
  PastEnd& pastEnd_;
  std::uint64_t fileSize_;
  std::uint32_t lastTrack_ = 0;
  TrackTotals* last_ = nullptr;
};

// The selected samples of a PCM track, out of its delivered chunks: all its
// samples have one size, so the selected ones of a chunk are one byte range.
class SampleTrim {
 public:
  SampleTrim(std::uint64_t skip, std::uint64_t count) : skipLeft_(skip), samplesLeft_(count) {}

  // The bytes of the chunk to write, as (from, length).
  std::pair<std::uint64_t, std::uint64_t> part(const MP4Reader::Chunk& chunk) {
    const std::uint64_t stride = chunk.bytesPerSample;
    if (stride == 0) {  // samples of more than one size: the chunk as stored
      if (untrimmed_.count++ == 0) untrimmed_.firstTrack = chunk.trackId, untrimmed_.firstOffset = chunk.offset;
      return {0, chunk.size};
    }
    const std::uint64_t begin = std::min<std::uint64_t>(skipLeft_, chunk.sampleCount);
    const std::uint64_t take = std::min<std::uint64_t>(samplesLeft_, chunk.sampleCount - begin);
    skipLeft_ = 0;  // the skipped samples lie in the first chunk only
    samplesLeft_ -= take;
    return {begin * stride, take * stride};
  }

  // The chunks written whole, not trimmed.
  const PastEnd& untrimmed() const { return untrimmed_; }

 private:
  std::uint64_t skipLeft_;
  std::uint64_t samplesLeft_;
  PastEnd untrimmed_;
};

// With --frames, a PCM track is extracted trimmed to its selected samples.
std::optional<SampleTrim> trimOfExtraction(const Options& options, const Report& report) {
  if (!options.extractTrack || !report.frames) return std::nullopt;
  const auto details = report.details.find(*options.extractTrack);
  if (details == report.details.end() || !details->second.pcm) return std::nullopt;
  SampleTrim trim(0, 0);  // a track without selected samples gives none
  for (const auto& t : report.frames->selection.tracks) {
    if (t.trackId == *options.extractTrack) trim = SampleTrim(t.skipSamples, t.sampleCount);
  }
  return trim;
}

}  // namespace

FileReport::FileReport(const Options& options, std::string file, std::FILE* out, std::FILE* err)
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
  } catch (const Exceptions::BaseException& e) {
    Failure failure = readerFailure(e);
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
  readTracks(reader);
  warnBeforeDelivery(reader);
  chooseRange(reader);
  std::optional<Extraction> extraction;
  if (options_.extractTrack) extraction.emplace(input.descriptor(), options_.outPath);
  readMovieFacts(reader);
  renderer_->begin(report_);
  deliver(reader, fileSize, extraction ? &*extraction : nullptr);
  if (extraction) finishExtraction(*extraction);
  warnOfChunksPastTheEnd();
  renderer_->end(report_);
  if (!out_.flush()) return 1;
  const WarningPolicy& policy = options_.strict;
  return std::any_of(report_.warnings.begin(), report_.warnings.end(),
                     [&](const Warning& warning) { return policy.fails(warning); })
             ? 1
             : 0;
}

int FileReport::refuse(const std::string& text) { return fail(failureOf(Failure::Kind::System, 1, text)); }

void FileReport::readTracks(MP4Reader& reader) {
  report_.tracks = reader.initialize();
  if (options_.extractTrack && report_.tracks.count(*options_.extractTrack) == 0) {
    throw ToolError{format("--extract: the file has no track %" PRIu32, *options_.extractTrack), 2};
  }
  report_.details = reader.trackDetails();
  readStartTimecodes(reader);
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

void FileReport::warnBeforeDelivery(const MP4Reader& reader) {
  warnOfTruncation(reader.truncation());
  warnOfUnmappedFragments(reader.unmappedFragments());
  warnOfEditLists();
  warnOfUnreadableDetails();
  for (const auto& entry : report_.startErrors) {
    warn("timecode-unreadable",
         format("the start timecode of track %" PRIu32 " cannot be read: ", entry.first) + entry.second);
  }
  warnOfMissingVideo();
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

void FileReport::warnOfMissingVideo() {
  const bool hasVideo = std::any_of(report_.tracks.begin(), report_.tracks.end(), [](const auto& entry) {
    return entry.second.handlerType == MP4Reader::Codes::HANDLER_VIDEO;
  });
  if (!hasVideo && options_.bounds)
    warn("no-video", "--bounds: the file has no video track, so no frames can be bounded");
  if (!hasVideo && options_.frames)
    warn("no-video", "--frames: the file has no video track, so no frames can be selected");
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
}

// Every delivered chunk is counted, rendered and extracted as it comes;
// none is kept. The chunks come from nextChunk, which walks the chunks
// nextEditBlock walks without making a value over each.
void FileReport::deliver(MP4Reader& reader, std::uint64_t fileSize, Extraction* extraction) {
  std::optional<SampleTrim> trim = trimOfExtraction(options_, report_);
  ChunkTally tally(report_, fileSize);
  MP4Reader::Chunk chunk;
  for (std::uint64_t index = 0; reader.nextChunk(chunk); ++index) {
    tally.add(chunk);
    renderer_->block(index, chunk);
    if (extraction != nullptr && chunk.trackId == *options_.extractTrack) {
      const auto part = trim ? trim->part(chunk) : std::make_pair(std::uint64_t{0}, chunk.size);
      extraction->write(chunk.trackId, chunk.offset, chunk.size, part.first, part.second);
    }
  }
  renderer_->endBlocks();
  if (trim) warnOfUntrimmedChunks(trim->untrimmed());
}

void FileReport::warnOfUntrimmedChunks(const PastEnd& untrimmed) {
  if (untrimmed.count == 0) return;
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
