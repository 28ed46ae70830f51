// The report as text for people: the movie, then with --blocks a line per
// block, then the track table, each track's details and the extraction.
// A failure prints nothing more here: it goes to stderr.

#include <cinttypes>

#include "BitRates.h"
#include "BlockLines.h"
#include "BoxLines.h"
#include "Details.h"
#include "InputFile.h"
#include "RecoveryText.h"
#include "Renderer.h"
#include "ReportWords.h"
#include "Text.h"

namespace quilm {
namespace tool {

namespace {

// Builds the report as column-aligned text and hands it to an Output. begin() writes the facts
// known before any row, and end() writes the track table, the details and the outcomes of the run.
// Between them the row callbacks depend on headings written earlier: begin() heads the rows of
// block(), and sampleTrack() those of sampleLine(). beginBoxes() opens the separate box listing in
// the same way for box(). Most texts are joined in a string and written in one go, while block and
// box rows are formed directly in space taken from the Output. Facts about a track are looked up
// by its ID in the report's maps, and a missing entry leads to a blank, a zero or a skipped
// section.
std::string movieText(const Report& report) {
  const MovieFacts& movie = report.movie;
  const auto& rate = movie.editRate;
  std::string text;
  // A zero numerator stands for no video timing, so no rate is worked out. Otherwise the cast
  // below keeps the fraction: 30000/1001 prints 29.970, where whole-number division would give 29.
  if (rate.num == 0) {
    text += "Edit rate:     0/1 (no video timing)\n";
  } else {
    text += format("Edit rate:     %d/%d (%.3f frames per second)\n", rate.num, rate.den,
                   static_cast<double>(rate.num) / rate.den);
  }
  // The order of these cases matters: the first two take every movie without a frame count, so the
  // later ones may dereference movie.duration without a test of their own.
  if (!movie.duration && movie.durationSeconds) {
    text += format("Duration:      %.3f s (no video track)", *movie.durationSeconds);
    if (const auto& audio = movie.audioDuration) {
      text += format(", %" PRIu64 " samples of track %" PRIu32 " at %" PRIu32 " Hz", audio->samples, audio->trackId,
                     audio->sampleRate);
    }
    text += "\n";
  } else if (!movie.duration) {
    text += "Duration:      unknown (no video track)\n";
  } else if (movie.playedSeconds) {
    text += format("Duration:      %" PRIu64 " frames, %" PRIu64 " played, %.3f s\n", *movie.duration,
                   movie.playedFrames, *movie.playedSeconds);
  } else {
    text += format("Duration:      %" PRIu64 " frames\n", *movie.duration);
  }
  // The text below dereferences durationSeconds unchecked, so overallBitRate() must give a value
  // only when that field is set. This rate hides the edit rate of the same name inside the block.
  if (const auto rate = overallBitRate(report)) {
    text +=
        format("Bit rate:      %s (the file's size over %.3f s)\n", bitRateText(*rate).c_str(), *movie.durationSeconds);
  }
  if (!movie.creationTimeSet) {
    text += "Created:       not set\n";
  } else {
    // The parentheses are needed: + binds tighter than ?:, so without them the whole sum before
    // the question mark would become the condition.
    text += "Created:       " + dateText(movie.created, ' ') +
            (movie.utcOffset ? " " + utcOffsetText(*movie.utcOffset) : std::string()) + "\n";
  }
  // The reader's package name is the handler name of the last track's 'hdlr', whatever it says.
  if (movie.packageName.empty()) return text + "Package name:  none (no handler name in the last track's 'hdlr')\n";
  return text + "Package name:  " + printable(movie.packageName) + " (the last track's handler name, 'hdlr')\n";
}

std::string boundsText(const BoundsOutcome& bounds) {
  // The count is printed signed because --bounds accepts negative counts; framesText() prints its
  // count unsigned, after -1 has been resolved.
  std::string text =
      format("Bounds:        first frame %" PRIu64 ", count %" PRId64 ": ", bounds.firstFrame, bounds.count);
  return text + (bounds.frameInChunk
                     ? format("the first frame is frame %" PRIu64 " of its chunk\n", *bounds.frameInChunk)
                     : std::string("no range could be selected, delivering every chunk\n"));
}

// A count of ticks, with its seconds when the scale is known.
std::string ticksText(const char* name, std::int64_t ticks, std::uint32_t scale) {
  std::string text = format("%s %" PRId64, name, ticks);
  // A scale of 0 means unknown and leaves the seconds out, which also avoids dividing by it. For
  // example, 1024 ticks at 48000 give "lead-in 1024 (0.021 s)".
  if (scale != 0) text += format(" (%.3f s)", static_cast<double>(ticks) / scale);
  return text;
}

std::string framesText(const FramesOutcome& frames, const Report& report) {
  const MP4Reader::FrameSelection& selection = frames.selection;
  // What was selected, as the JSON "selection" says it (COUNT -1 becomes the
  // frames to the end).
  std::string text =
      format("Frames:        first frame %" PRIu64 ", count %" PRIu64 ": ", selection.firstFrame, selection.frameCount);
  // Any other result ends here, so the range and the track lines below are written only for a real
  // selection.
  if (selection.result != MP4Reader::SelectionResult::Selected) {
    return text + selectionText(selection.result) + ", delivering nothing\n";
  }
  // Both ends of the range are included, hence the minus one: first frame 100 with count 50 reads
  // "frames 100 to 149". The sum relies on a count of at least 1.
  text += format("frames %" PRIu64 " to %" PRIu64 "\n", selection.firstFrame,
                 selection.firstFrame + selection.frameCount - 1);
  for (const auto& t : selection.tracks) {
    text +=
        format("               track %" PRIu32 ": %" PRIu64 " sample%s, after skipping %" PRIu64 " of the first chunk",
               t.trackId, t.sampleCount, t.sampleCount == 1 ? "" : "s", t.skipSamples);
    // Where a decoder of a long-GOP track must start.
    if (t.firstSyncSample) text += format("; decoding starts at sync sample %" PRIu64, *t.firstSyncSample);
    // What the edit list of a copy needs.
    text += "; " + ticksText("lead-in", t.leadIn, t.timeScale) + ", " +
            ticksText("keep", static_cast<std::int64_t>(t.keep), t.timeScale);
    // Unlike lead-in and keep, which count in the track's own time scale, the delay counts in the
    // movie's. That scale comes from the track's details; without them it falls to 0 and the delay
    // is shown in ticks alone.
    if (t.delay != 0) {
      const auto details = report.details.find(t.trackId);
      const std::uint32_t movieScale = details == report.details.end() ? 0 : details->second.movieTimeScale.value_or(0);
      text += ", " + ticksText("delay", static_cast<std::int64_t>(t.delay), movieScale);
    }
    text += "\n";
  }
  return text;
}

// A code in the table; '-' for none (0), as for the audio fields of video.
std::string tableCode(std::uint32_t code) { return code == 0 ? std::string("-") : codeText(code); }

// Channels and Rate are what a decoder puts out (the details' audio output)
// where the details give it, else the sample entry's fields.
std::string trackRow(const MP4Reader::TrackInfo& t, const MP4Reader::TrackDetails* details, const TrackTotals& sums) {
  // Null when there are no details or they hold no audio output. Otherwise it points into the
  // caller's details, so nothing is copied.
  const MP4Reader::AudioOutput* output = details && details->audioOutput ? &*details->audioOutput : nullptr;
  const unsigned channels = output ? output->channelCount : t.channelCount;
  const std::uint32_t rate = output ? output->sampleRate : t.sampleRate;
  // One nonzero field is enough to make this an audio row. Its zero fields then print as 0, so a
  // track with 2 channels and no sample size shows 0 under Bits, while a row without any audio
  // field shows dashes.
  const bool audio = t.channelCount != 0 || t.bitsPerSample != 0 || t.sampleRate != 0 || channels != 0 || rate != 0;
  const auto audioField = [&](unsigned value) { return audio ? std::to_string(value) : std::string("-"); };
  // These widths must match the heading in trackTable() and the padding of its total line. The
  // temporary strings behind c_str() live until format() has returned.
  return format("%5" PRIu32 "  %-7s  %-6s  %3s  %8s  %4s  %7s  %8" PRIu64 "  %9" PRIu64 "  %13" PRIu64 "\n", t.trackId,
                tableCode(t.handlerType).c_str(), tableCode(t.codingName).c_str(),
                audioField(t.soundDescriptionVersion).c_str(), audioField(channels).c_str(),
                audioField(t.bitsPerSample).c_str(), audioField(rate).c_str(), sums.chunks, sums.samples, sums.bytes);
}

std::string trackTable(const Report& report) {
  std::string text = "\nTrack  Handler  Coding  Ver  Channels  Bits     Rate    Chunks    Samples          Bytes\n";
  for (const auto& entry : report.tracks) {
    const auto found = report.totals.find(entry.first);
    const auto details = report.details.find(entry.first);
    // A track without totals still gets its row, with the counts of a default TrackTotals. That
    // temporary lasts until trackRow() returns.
    text += trackRow(entry.second, details != report.details.end() ? &details->second : nullptr,
                     found != report.totals.end() ? found->second : TrackTotals());
  }
  // Chunks of tracks filed under another ID (a repeated track ID) still
  // count. Samples of different tracks are different units (video frames,
  // audio frames): the total sums chunks and bytes only.
  TrackTotals all;
  for (const auto& entry : report.totals) all.chunks += entry.second.chunks, all.bytes += entry.second.bytes;
  // The width 57 puts the sum under Chunks: that column ends at character 62, and "Total" takes
  // the first 5. The empty %9s keeps the place of Samples.
  return text + format("Total%57" PRIu64 "  %9s  %13" PRIu64 "\n", all.chunks, "", all.bytes);
}

std::string detailsSection(const Report& report) {
  std::string text;
  for (const auto& entry : report.tracks) {
    const auto found = report.details.find(entry.first);
    // Tracks without details are skipped here though they have a row in the table. The other
    // lookups are optional and reach detailsText() as an empty value, an empty string or null.
    if (found == report.details.end()) continue;
    const auto start = report.starts.find(entry.first);
    const auto error = report.startErrors.find(entry.first);
    const auto mpegAudio = report.mpegAudio.find(entry.first);
    text += detailsText(entry.second, found->second, start == report.starts.end() ? std::nullopt : start->second,
                        error == report.startErrors.end() ? std::string() : error->second,
                        trackBitRate(report, entry.first),
                        mpegAudio == report.mpegAudio.end() ? nullptr : &mpegAudio->second);
  }
  return text;
}

// The first lines: which file this is.
std::string fileText(const Report& report) {
  std::string text;
  if (report.sampleMovie) text += "Sample movie (no FILE given): " + report.file + "\n";
  return text + "File:          " +
         (report.file == InputFile::STANDARD_INPUT ? std::string("standard input") : printable(report.file)) + "\n";
}

class TextRenderer : public Renderer {
 public:
  TextRenderer(Output& out, bool listBlocks) : out_(out), listBlocks_(listBlocks) {}

  void begin(const Report& report) override {
    std::string text = fileText(report);
    text += movieText(report);
    if (report.bounds) text += boundsText(*report.bounds);
    if (report.frames) text += framesText(*report.frames, report);
    // This heading must stay last in begin(), so that the rows from block() follow directly under
    // it.
    if (listBlocks_) text += "\nBlock    Track    Samples          Offset        Size\n";
    out_ << text;
  }

  bool listsBlocks() const override { return listBlocks_; }

  void block(std::uint64_t index, const MP4Reader::Chunk& chunk) override {
    // room() reserves space for the longest line, write() fills it, and wrote() is told the
    // result. TextBlockLines::MOST must therefore cover any row that lines_ can produce.
    if (listBlocks_) out_.wrote(lines_.write(out_.room(TextBlockLines::MOST), index, chunk));
  }

  // Nothing closes the block list: the track table starts with its own empty line.
  void endBlocks() override {}

  void sampleTrack(const SampleTrack& track) override {
    // A track that cannot be listed gets this one sentence in place of a column heading.
    if (!track.listed) {
      out_ << format("\nSamples of track %" PRIu32 ": not listed (the reader cannot walk them in order)\n",
                     track.trackId);
      return;
    }
    std::string text = format("\nSamples of track %" PRIu32 " (time scale %" PRIu32, track.trackId, track.timeScale);
    // The plus flag prints the sign both ways, so a shift reads +1024 or -1024.
    if (track.timelineShift != 0) text += format(", times shifted %+" PRId64 " by the edit list", track.timelineShift);
    text += track.pcm ? "; PCM: a line per chunk, Frames its sample frames)\n" : ")\n";
    // The Frames column appears only for PCM, and sampleLine() adds its field on the same flag;
    // change the two together or the columns drift apart.
    text += track.pcm ? "Track     Sample   Frames" : "Track     Sample";
    text += "          Offset       Size          DTS          PTS   Duration    Seconds  Sync\n";
    out_ << text;
  }

  void sampleLine(const SampleTrack& track, const SampleLine& line) override {
    std::string text = format("%5" PRIu32 " %10" PRIu64, track.trackId, line.sample);
    if (track.pcm) text += format(" %8" PRIu64, line.frames);
    // A sample without a known place gets dashes in the same widths, 15 and 10, which keeps the
    // later columns aligned.
    text += line.located ? format(" %15" PRIu64 " %10" PRIu64, line.offset, line.size) : format(" %15s %10s", "-", "-");
    // A time scale of 0 shows zero seconds instead of dividing by it; a duration of 1001 at 30000
    // shows 0.033367.
    const double seconds = track.timeScale == 0 ? 0 : double(line.duration) / track.timeScale;
    text += format(" %12" PRId64 " %12" PRId64 " %10" PRIu64 " %10.6f  %s\n", line.dts, line.pts, line.duration,
                   seconds, line.sync ? "K" : "-");
    out_ << text;
  }

  void end(const Report& report) override {
    // The table and details are written on every call; the outcomes below follow only when the
    // report holds them.
    std::string text = trackTable(report) + "\n" + detailsSection(report);
    if (report.extraction) {
      const ExtractionOutcome& extraction = *report.extraction;
      text += format("\nExtracted %" PRIu64 " bytes of track %" PRIu32 " to %s\n", extraction.bytes, extraction.trackId,
                     printable(extraction.path).c_str());
    }
    if (report.recovery) text += recoveryText(*report.recovery);
    if (report.rebuilt) text += rebuiltText(*report.rebuilt);
    if (report.picture) {
      text += format("\nDrew the picture (%" PRIu64 " bytes) to %s\n", report.picture->bytes,
                     printable(report.picture->path).c_str());
    }
    out_ << text;
  }

  // Takes the place of begin() for a box listing: it names the file but writes no movie facts.
  void beginBoxes(const Report& report) override {
    out_ << fileText(report)
         << "Boxes:         offset  size  type  (a full box's version and flags, [notes]); children indented\n";
  }

  // Works as block() does: BOX_LINE_MOST must cover the longest line writeBoxText() can form.
  void box(const BoxLine& line) override { out_.wrote(writeBoxText(out_.room(BOX_LINE_MOST), line)); }

  void fail(const Report&) override {}

 private:
  Output& out_;
  bool listBlocks_;
  TextBlockLines lines_;
};

}  // namespace

// The class is local to this file, so other code obtains it here as a Renderer. The caller owns
// the result, but the renderer only refers to out, which must outlive it.
std::unique_ptr<Renderer> textRenderer(Output& out, bool listBlocks) {
  return std::make_unique<TextRenderer>(out, listBlocks);
}

}  // namespace tool
}  // namespace quilm
