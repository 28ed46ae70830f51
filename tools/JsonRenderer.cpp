// The report as one JSON document on one line. The document is begun
// before delivery and its "editBlocks" are written as they come; a failure
// ends the document already begun with its "error" and "warnings", or makes
// a document of its own, which keeps the warnings given before it too.

#include <cinttypes>

#include "BitRates.h"
#include "BlockLines.h"
#include "BoxLines.h"
#include "Details.h"
#include "Json.h"
#include "RecoveryText.h"
#include "Renderer.h"
#include "ReportWords.h"
#include "Text.h"

namespace quilm {
namespace tool {

namespace {

// "file" (and "fileBytes" when the name is not UTF-8) as JSON members.
std::string fileFields(const std::string& file) {
  // The returned text ends in ", " so that the caller can append the next member directly; a
  // document therefore never ends right after these fields.
  std::string fields = "\"file\": ";
  appendJsonString(fields, file);
  // appendJsonString puts U+FFFD in place of a malformed byte, which loses the real name, so the
  // exact bytes follow in hex: the bytes 61 FF give "fileBytes": "61ff". A name that is valid
  // UTF-8 has no such member.
  if (!isValidUtf8(file)) fields += ", \"fileBytes\": \"" + hexBytes(file) + "\"";
  return fields + ", ";
}

std::string trackJson(const Report& report, const MP4Reader::TrackInfo& t) {
  const auto found = report.details.find(t.trackId);
  // Points into the report's own entry instead of copying it. The end() test has to come first,
  // since a track without details has nothing to dereference.
  const MP4Reader::AudioOutput* output =
      found != report.details.end() && found->second.audioOutput ? &*found->second.audioOutput : nullptr;
  // What a decoder puts out; the sample entry's own fields are in the details.
  const unsigned channels = output ? output->channelCount : t.channelCount;
  const std::uint32_t rate = output ? output->sampleRate : t.sampleRate;
  std::string doc =
      format("{\"trackId\": %" PRIu32
             ", \"handlerType\": %s, \"codingName\": %s, \"channelCount\": %u, "
             "\"bitsPerSample\": %u, \"sampleRate\": %" PRIu32 ", \"soundDescriptionVersion\": %u, \"details\": ",
             t.trackId, jsonString(codeText(t.handlerType)).c_str(), jsonString(codeText(t.codingName)).c_str(),
             channels, t.bitsPerSample, rate, t.soundDescriptionVersion);
  const auto start = report.starts.find(t.trackId);
  const auto mpegAudio = report.mpegAudio.find(t.trackId);
  // Without a details entry the member is null, and a start or MPEG audio header found for the
  // track is not shown. With one, a missing start is passed on as nullopt and a missing header as
  // a null pointer.
  doc += found == report.details.end()
             ? std::string("null")
             : detailsJson(t, found->second, start == report.starts.end() ? std::nullopt : start->second,
                           mpegAudio == report.mpegAudio.end() ? nullptr : &mpegAudio->second);
  return doc + "}";
}

std::string tracksJson(const Report& report) {
  std::string doc = "\"tracks\": [";
  bool first = true;
  for (const auto& entry : report.tracks) {
    doc += first ? "" : ", ";
    first = false;
    doc += trackJson(report, entry.second);
  }
  return doc + "]";
}

// Each member brings its comma in front, so this text must follow another member; in begin() that
// is "tracks". Unknown values are written as null rather than left out, which keeps the set of
// keys the same for every movie.
std::string movieJson(const MovieFacts& movie) {
  std::string doc = format(", \"editRate\": {\"num\": %d, \"den\": %d}", movie.editRate.num, movie.editRate.den);
  doc += ", \"duration\": " + jsonOptional(movie.duration);
  doc += format(", \"playedFrames\": %" PRIu64, movie.playedFrames);
  doc += ", \"playedSeconds\": " + secondsJson(movie.playedSeconds);
  doc += ", \"creationDate\": " + jsonString(dateText(movie.created, 'T'));
  doc += ", \"creationDateOffset\": " +
         (movie.utcOffset ? jsonString(utcOffsetText(*movie.utcOffset)) : std::string("null"));
  doc += ", \"creationTimeSet\": " + jsonBool(movie.creationTimeSet);
  doc += ", \"packageName\": " + jsonString(movie.packageName);
  doc += ", \"durationSeconds\": " + secondsJson(movie.durationSeconds);
  doc += ", \"audioDuration\": ";
  doc += movie.audioDuration
             ? format("{\"trackId\": %" PRIu32 ", \"sampleRate\": %" PRIu32 ", \"samples\": %" PRIu64 "}",
                      movie.audioDuration->trackId, movie.audioDuration->sampleRate, movie.audioDuration->samples)
             : std::string("null");
  return doc + ", \"fileType\": " + (movie.fileType ? fileTypeJson(*movie.fileType) : std::string("null"));
}

// "result" is the frame within the chunk, or null when none was found. The count is printed
// signed, the first frame unsigned.
std::string boundsJson(const BoundsOutcome& bounds) {
  return format(", \"bounds\": {\"firstFrame\": %" PRIu64 ", \"count\": %" PRId64 ", \"result\": ", bounds.firstFrame,
                bounds.count) +
         jsonOptional(bounds.frameInChunk) + "}";
}

std::string selectionJson(const MP4Reader::FrameSelection& selection) {
  std::string doc =
      format(", \"selection\": {\"firstFrame\": %" PRIu64 ", \"count\": %" PRIu64 ", \"result\": %s, \"tracks\": [",
             selection.firstFrame, selection.frameCount, jsonString(selectionText(selection.result)).c_str());
  for (std::size_t i = 0; i < selection.tracks.size(); ++i) {
    const auto& t = selection.tracks[i];
    doc += format("%s{\"trackId\": %" PRIu32 ", \"skipSamples\": %" PRIu64 ", \"sampleCount\": %" PRIu64,
                  i == 0 ? "" : ", ", t.trackId, t.skipSamples, t.sampleCount);
    doc += ", \"firstSyncSample\": " + jsonOptional(t.firstSyncSample);
    doc +=
        format(", \"leadIn\": %" PRId64 ", \"keep\": %" PRIu64 ", \"timeScale\": %" PRIu32 ", \"delay\": %" PRIu64 "}",
               t.leadIn, t.keep, t.timeScale, t.delay);
  }
  return doc + "]}";
}

std::string extractionJson(const ExtractionOutcome& extraction) {
  return format(", \"extract\": {\"trackId\": %" PRIu32 ", \"path\": ", extraction.trackId) +
         jsonString(extraction.path) +
         format(", \"chunks\": %" PRIu64 ", \"bytes\": %" PRIu64 "}", extraction.chunks, extraction.bytes);
}

// Known once every chunk was counted: after the blocks.
std::string trackBitRatesJson(const Report& report) {
  std::string out = ", \"trackBitRates\": [";
  bool first = true;
  for (const auto& entry : report.tracks) {
    out += first ? "" : ", ";
    first = false;
    out += format("{\"trackId\": %" PRIu32 ", \"bitRate\": ", entry.first) +
           jsonOptional(trackBitRate(report, entry.first)) + "}";
  }
  return out + "]";
}

// The array is written even when there are no warnings, as "warnings": []. It opens with a comma,
// so a member must come before it.
std::string warningsJson(const std::vector<Warning>& warnings) {
  std::string out = ", \"warnings\": [";
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    out += i != 0 ? ", {\"code\": " : "{\"code\": ";
    appendJsonString(out, warnings[i].code);
    out += ", \"text\": ";
    appendJsonString(out, warnings[i].text);
    out += "}";
  }
  return out + "]";
}

// The name written as the error's "class". A bad path and a usage error share one name, and a
// reader failure leaves the switch to return the class name it carries.
std::string className(const Failure& failure) {
  switch (failure.kind) {
    case Failure::Kind::BadPath:
    case Failure::Kind::Usage:
      return "Usage";
    case Failure::Kind::Tool:
      return "Tool";
    case Failure::Kind::Reader:
      break;
  }
  return failure.className;
}

// A reader failure gives its own code with source, line and cause; other kinds give their status
// as the code and leave those members out. There is no comma in front: fail() needs the object
// both as a continuation and right after fileFields(), which already ends in one.
std::string errorJson(const Failure& failure) {
  const bool reader = failure.kind == Failure::Kind::Reader;
  std::string error = "\"error\": {\"class\": " + jsonString(className(failure)) +
                      format(", \"code\": %d, \"text\": ", reader ? failure.code : failure.status);
  appendJsonString(error, failure.text);
  if (reader) {
    error += ", \"source\": " + jsonString(failure.source) + format(", \"line\": %d", failure.line);
    error += ", \"cause\": " + jsonString(failure.cause);
    if (failure.reference) error += ", \"reference\": " + jsonString(*failure.reference);
  }
  if (failure.hint) error += ", \"hint\": " + jsonString(*failure.hint);
  return error + "}";
}

// Writes the document piece by piece and cannot take text back, so the flags below record which
// arrays are still open. fail() relies on them to close exactly those.
class JsonRenderer : public Renderer {
 public:
  explicit JsonRenderer(Output& out) : out_(out) {}

  // Leaves the object and "editBlocks" open: block() fills the array, endBlocks() closes it and
  // end() closes the object. Bounds and selection are left out when absent, not written as null.
  void begin(const Report& report) override {
    std::string doc = "{" + fileFields(report.file) + tracksJson(report) + movieJson(report.movie) +
                      ", \"bitRate\": " + jsonOptional(overallBitRate(report));
    if (report.bounds) doc += boundsJson(*report.bounds);
    if (report.frames) doc += selectionJson(report.frames->selection);
    out_ << doc << ", \"editBlocks\": [";
    begun_ = true;
    inBlocks_ = true;
  }

  // Written in place into the output buffer: a long movie has millions of
  // blocks.
  void block(std::uint64_t index, const MP4Reader::Chunk& chunk) override {
    out_.wrote(lines_.write(out_.room(JsonBlockLines::MOST), index == 0, chunk));
  }

  // Clearing the flag matters as much as the bracket: a later fail() would otherwise close the
  // array a second time.
  void endBlocks() override {
    out_ << "]";
    inBlocks_ = false;
  }

  void beginSamples() override {
    out_ << ", \"samples\": [";
    samplesOpen_ = true;
  }

  // No call marks the end of a track, so the start of the next one closes the one before;
  // endSamples() closes the last.
  void sampleTrack(const SampleTrack& track) override {
    closeSampleTrack();
    out_ << (firstTrack_ ? "" : ", ")
         << format("{\"trackId\": %" PRIu32 ", \"listed\": %s", track.trackId, jsonBool(track.listed).c_str());
    firstTrack_ = false;
    // An unlisted track is a finished object at once, such as {"trackId": 3, "listed": false}.
    // trackOpen_ stays false, so closeSampleTrack() adds nothing to it later.
    if (!track.listed) {
      out_ << "}";
      return;
    }
    out_ << format(", \"timeScale\": %" PRIu32 ", \"timelineShift\": %" PRId64 ", \"pcm\": %s, \"samples\": [",
                   track.timeScale, track.timelineShift, jsonBool(track.pcm).c_str());
    trackOpen_ = true;
    // Reset for each track, as each has its own "samples" array whose first line takes no comma.
    firstLine_ = true;
  }

  void sampleLine(const SampleTrack& track, const SampleLine& line) override {
    std::string text = firstLine_ ? "{" : ", {";
    firstLine_ = false;
    text += format("\"sample\": %" PRIu64, line.sample);
    if (track.pcm) text += format(", \"frames\": %" PRIu64, line.frames);
    // A sample without a location keeps both keys, with null values.
    text += line.located ? format(", \"offset\": %" PRIu64 ", \"size\": %" PRIu64, line.offset, line.size)
                         : std::string(", \"offset\": null, \"size\": null");
    text += format(", \"dts\": %" PRId64 ", \"pts\": %" PRId64 ", \"duration\": %" PRIu64, line.dts, line.pts,
                   line.duration);
    // A time scale of 0 gives null instead of a division by zero. Otherwise a duration of 1001 at
    // a time scale of 30000 is about 0.0334 seconds.
    text += ", \"durationSeconds\": " +
            secondsJson(track.timeScale == 0 ? std::nullopt
                                             : std::optional<double>(double(line.duration) / track.timeScale));
    text += ", \"sync\": " + jsonBool(line.sync) + "}";
    out_ << text;
  }

  void endSamples() override {
    closeSampleTrack();
    out_ << "]";
    samplesOpen_ = false;
  }

  // Starts a document of a different shape, used instead of begin(). report.fileSize must be set,
  // as it is dereferenced unchecked.
  void beginBoxes(const Report& report) override {
    out_ << "{" << fileFields(report.file) << format("\"fileSize\": %" PRIu64 ", \"boxes\": [", *report.fileSize);
    begun_ = true;
    boxesOpen_ = true;
  }

  void box(const BoxLine& line) override {
    out_.wrote(writeBoxJson(out_.room(BOX_LINE_MOST), line, firstBox_));
    firstBox_ = false;
  }

  // Closes the whole document, newline included, so end() must not follow a box listing.
  void endBoxes() override {
    out_ << "]}\n";
    boxesOpen_ = false;
  }

  // Expects the block and sample arrays to be closed already, for it closes only the object.
  // Extraction, picture, recovery and rebuild appear only when the report has them.
  void end(const Report& report) override {
    if (report.extraction) out_ << extractionJson(*report.extraction);
    if (report.picture) {
      out_ << ", \"picture\": {\"path\": " << jsonString(report.picture->path)
           << format(", \"bytes\": %" PRIu64 "}", report.picture->bytes);
    }
    if (report.recovery) out_ << recoveryJson(*report.recovery);
    if (report.rebuilt) out_ << rebuiltJson(*report.rebuilt);
    out_ << trackBitRatesJson(report);
    out_ << warningsJson(report.warnings) << "}\n";
  }

  // report.failure must be set. Before anything was written the error gets a complete document;
  // afterwards the open arrays are closed from the inside out. A failure within a track's samples
  // writes "]}" for the track, "]" for the outer array, then the error, the warnings and the final
  // brace.
  void fail(const Report& report) override {
    const std::string error = errorJson(*report.failure);
    if (!begun_) {
      out_ << "{" << fileFields(report.file) << error << warningsJson(report.warnings) << "}\n";
      return;
    }
    if (inBlocks_ || boxesOpen_) out_ << "]";
    if (samplesOpen_) endSamples();
    out_ << ", " << error << warningsJson(report.warnings) << "}\n";
  }

 private:
  // Borrowed, not owned: the output must outlive the renderer.
  Output& out_;
  JsonBlockLines lines_;
  // Set by begin() and beginBoxes() and never cleared, so one renderer serves one document.
  bool begun_ = false;
  bool inBlocks_ = false;
  // Within "samples": the array, a track's own "samples", its first line.
  bool samplesOpen_ = false;
  bool trackOpen_ = false;
  bool firstTrack_ = true;
  bool firstLine_ = true;
  // Within "boxes": the array, and its first line.
  bool boxesOpen_ = false;
  bool firstBox_ = true;

  // Does nothing when no track is open, so it can be called before the first track and after an
  // unlisted one.
  void closeSampleTrack() {
    if (trackOpen_) out_ << "]}";
    trackOpen_ = false;
  }
};

}  // namespace

std::unique_ptr<Renderer> jsonRenderer(Output& out) { return std::make_unique<JsonRenderer>(out); }

}  // namespace tool
}  // namespace quilm
