#pragma once

// One file read and reported: what the reader says of it is gathered into
// a Report, which a renderer prints to `out` (text, or one JSON document)
// as it grows, straight to a stream or into a report held in memory; warnings and failures also go to `err` as
// "quilm-mp4: FILE: ..." lines.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "Diagnostics.h"
#include "InputFile.h"
#include "Options.h"
#include "Output.h"
#include "Renderer.h"
#include "Report.h"

namespace quilm {
namespace tool {

class Extraction;
class InterleaveMap;

class FileReport {
 public:
  FileReport(const Options& options, std::string file, Output& out, std::FILE* err);
  FileReport(const FileReport&) = delete;
  FileReport& operator=(const FileReport&) = delete;

  // The exit status for this file.
  int run();
  // False when the report could not be written out whole.
  bool outputFailed() { return !out_.flush(); }
  // Why writing the report failed (an errno), or 0.
  int outputError() const { return out_.error(); }

 private:
  int read(const InputFile& input);
  int listBoxes(MP4Reader& reader);
  void readTracks(MP4Reader& reader);
  int cut(const InputFile& input, MP4Reader& reader);
  MP4Reader::TrackMap recoverTracks(MP4Reader& reader);
  void noteStoppedRecording(MP4Reader& reader);
  bool rebuilds() const;
  void rebuild(const InputFile& input, Extraction& file);
  void readStartTimecodes(MP4Reader& reader);
  void readMpegAudioHeaders(MP4Reader& reader);
  void warnBeforeDelivery(const MP4Reader& reader);
  void warnOfTruncation(const MP4Reader::Truncation& cut);
  void warnOfUnmappedFragments(MP4Reader::UnmappedFragments fragments);
  void warnOfEditLists();
  void warnOfUnreadableDetails();
  void warnOfPartialFrameRuns();
  void warnOfShortPcmEntries();
  void warnOfMissingVideo();
  void warnOfTracksWithoutDescriptionOrDuration();
  void warnOfFramesOutOfRange();
  bool selecting() const;
  InterleaveMap mapForPicture(MP4Reader& reader, std::uint64_t fileSize);
  void chooseRange(MP4Reader& reader);
  void readMovieFacts(const MP4Reader& reader);
  std::optional<AudioDuration> audioDurationOf(double seconds) const;
  void deliver(MP4Reader& reader, std::uint64_t fileSize, Extraction* extraction, Renderer* picture);
  void finishExtraction(Extraction& extraction);
  void warnOfChunksPastTheEnd();
  void warnOfUntrimmedChunks(const PastEnd& untrimmed, bool pcm);
  void warn(const char* code, const std::string& text);
  int fail(Failure failure);

  const Options& options_;
  Report report_;
  Output& out_;
  Diagnostics diagnostics_;
  std::unique_ptr<Renderer> renderer_;
  bool stoppedRecording_ = false;       // the reader refused a file shaped as a stopped recording
  std::optional<InputFile> reference_;  // --recover
};

}  // namespace tool
}  // namespace quilm
