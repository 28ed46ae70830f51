// --cut: the planned movie written to --out, and its report.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>

#include "Cut.h"
#include "Extraction.h"
#include "Json.h"
#include "ReplacingFile.h"
#include "Text.h"

namespace quilm {
namespace tool {

namespace {

namespace writer = Quilm::SDK::Essence::MPEG::Writer;

// The input file, read where the plan's ranges lie, followed by the bytes
// the cut made.
class CutSource final : public writer::ByteSource {
 public:
  // Holds a reference to the made bytes, so that vector must outlive the source and stay unchanged
  // while it is read. The descriptor is borrowed and not closed here.
  CutSource(int descriptor, std::uint64_t size, const std::vector<std::uint8_t>& made)
      : descriptor_(descriptor), size_(size), made_(made) {}
  std::uint64_t size() const override { return size_ + made_.size(); }
  void read(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
    std::size_t done = 0;
    // pread may return less than asked, so this repeats until the file's share is in. With size_
    // 1000, offset 990 and count 30 it reads 10 bytes, and the copy below takes the other 20 from
    // made_ at index 990 + 10 - 1000 = 0.
    while (done < count && offset + done < size_) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, size_ - offset - done));
      const ssize_t got = ::pread(descriptor_, into + done, want, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      // A return of 0 means the file ends before size_; taken as progress, it would keep the loop
      // running forever.
      if (got <= 0) throw ToolError{"--cut: the file cannot be read where its 'moov' lies", 1};
      done += static_cast<std::size_t>(got);
    }
    if (done < count)
      std::copy_n(made_.begin() + static_cast<std::ptrdiff_t>(offset + done - size_), count - done, into + done);
  }

 private:
  int descriptor_;
  std::uint64_t size_;
  const std::vector<std::uint8_t>& made_;
};

std::uint64_t sizeOf(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) throw ToolError{"--cut: the file's size cannot be found", 1};
  return static_cast<std::uint64_t>(status.st_size);
}

const char* kindName(CutTrackKind kind) {
  // There is no default case, so a compiler can warn when a kind is added without a name. Both
  // reports print these words, so a change here changes the JSON as well.
  switch (kind) {
    case CutTrackKind::Video:
      return "video";
    case CutTrackKind::Pcm:
      return "pcm";
    case CutTrackKind::Timecode:
      return "timecode";
    case CutTrackKind::Other:
      break;
  }
  return "other";
}

}  // namespace

CutOutcome writeCut(MP4Reader& reader, const MP4Reader::TrackMap& tracks, const CutRequest& request, int input,
                    const std::string& out, std::optional<Extraction>& written) {
  ReplacingFile::check(input, out, "--out");
  CutOutcome outcome;
  outcome.path = out;
  const std::uint64_t size = sizeOf(input);
  CutRequest placed = request;
  // The made bytes are addressed from the file's size on, the same boundary that CutSource and the
  // piece loop below use. All three must agree, or chunks would get the wrong bytes.
  placed.madeBytesAt = size;
  outcome.plan = planCut(reader, tracks, placed);
  writer::MovieOptions options;
  options.timeScale = outcome.plan.movieTimeScale;
  options.onlyTracksGiven = true;
  const CutSource source(input, size, outcome.plan.madeBytes);
  writer::MoviePlan movie;
  try {
    movie = writer::planMovie(source, outcome.plan.tracks, writer::MoviePlacement::MovieFirst, options);
  } catch (const writer::MovieWriteError& e) {
    throw ToolError{std::string("--cut: ") + e.what(), 1};
  }
  // emplace destroys an Extraction already held in written. If a later step throws, the new one
  // stays with the caller, unpublished.
  Extraction& file = written.emplace(input, out);
  for (const writer::MoviePiece& piece : movie.pieces) {
    // A piece without bytes of its own names a range of the source by offset and count.
    if (piece.bytes.empty()) {
      // A range may run from the file's last bytes into those the cut made.
      const std::uint64_t inFile =
          piece.sourceOffset < size ? std::min(piece.sourceCount, size - piece.sourceOffset) : 0;
      if (inFile != 0) file.write(0, piece.sourceOffset, inFile, 0, inFile);
      if (inFile != piece.sourceCount) {
        // With a 1000-byte file, a piece of 30 bytes at 990 has inFile 10 and goes on at made byte
        // 0; a piece at 1005 has inFile 0 and starts at made byte 5.
        file.append(outcome.plan.madeBytes.data() + (piece.sourceOffset + inFile - size), piece.sourceCount - inFile);
      }
    } else {
      file.append(piece.bytes.data(), piece.bytes.size());
    }
  }
  file.finish();
  outcome.bytes = file.written();
  return outcome;
}

std::string cutText(const CutOutcome& outcome) {
  std::string text =
      format("Cut %zu segment%s into %s: %" PRIu64 " bytes\n", outcome.plan.segments.size(),
             outcome.plan.segments.size() == 1 ? "" : "s", printable(outcome.path).c_str(), outcome.bytes);
  std::size_t number = 0;
  for (const CutSegment& segment : outcome.plan.segments) {
    text += format("  segment %zu, %s: frames %" PRIu64 "..%" PRIu64 ", T0 %.6f s, T1 %.6f s", ++number,
                   printable(segment.text).c_str(), segment.first, segment.last, segment.t0, segment.t1);
    // With first 96 and asked 100 the note reads 96..99. The test also keeps asked - 1 from
    // wrapping when both are 0.
    if (segment.first != segment.asked) {
      text += format(" (frames %" PRIu64 "..%" PRIu64 " added to start at a sync sample)", segment.first,
                     segment.asked - 1);
    }
    text += "\n";
    for (const CutTrackPart& part : segment.tracks) {
      text += format("    track %" PRIu32 " (%s): %" PRIu64 " presented, %" PRIu64 " samples copied, %" PRIu64
                     " hidden by the edit, T0 %.6f s, T1 %.6f s\n",
                     part.trackId, kindName(part.kind), part.presented, part.copied, part.hidden, part.t0, part.t1);
    }
  }
  return text;
}

std::string cutJson(const CutOutcome& outcome) {
  std::string json =
      ", \"cut\": {\"path\": " + jsonString(outcome.path) + format(", \"bytes\": %" PRIu64, outcome.bytes);
  json += format(", \"movieTimeScale\": %" PRIu32 ", \"videoTrack\": %" PRIu32 ", \"segments\": [",
                 outcome.plan.movieTimeScale, outcome.plan.videoTrack);
  bool firstSegment = true;
  for (const CutSegment& segment : outcome.plan.segments) {
    // The separator goes before each element but the first, so an empty list still gives a valid
    // array.
    json += firstSegment ? "" : ", ";
    firstSegment = false;
    json += "{\"range\": " + jsonString(segment.text);
    json += format(", \"first\": %" PRIu64 ", \"last\": %" PRIu64 ", \"asked\": %" PRIu64
                   ", \"t0\": %.6f, \"t1\": %.6f, \"tracks\": [",
                   segment.first, segment.last, segment.asked, segment.t0, segment.t1);
    bool firstTrack = true;
    for (const CutTrackPart& part : segment.tracks) {
      json += firstTrack ? "" : ", ";
      firstTrack = false;
      json += format("{\"track\": %" PRIu32 ", \"kind\": \"%s\", \"presented\": %" PRIu64 ", \"copied\": %" PRIu64
                     ", \"hidden\": %" PRIu64 ", \"t0\": %.6f, \"t1\": %.6f}",
                     part.trackId, kindName(part.kind), part.presented, part.copied, part.hidden, part.t0, part.t1);
    }
    json += "]}";
  }
  // Closes the segments array and the cut object; the file's own object is left open for the
  // caller.
  return json + "]}";
}

}  // namespace tool
}  // namespace quilm
