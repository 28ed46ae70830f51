#pragma once

// --picture: the interleave of a file as an SVG picture. The file is a
// band of a fixed number of pixel columns from offset 0 to its size; each
// track has a lane, the top-level boxes one more. Whatever the number of
// chunks, a lane has at most one mark per column: the chunks of a column
// are merged, and so are marks of neighbouring columns.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Renderer.h"
#include "ReplacingFile.h"
#include "Report.h"

namespace quilm {
namespace tool {

// The pixel columns of the file band.
inline constexpr std::uint32_t PICTURE_COLUMNS = 1600;

// The picture's path for one FILE: every "%n" of `pattern` stands for the
// FILE's base name without its extension ("stdin" for standard input).
std::string picturePathFor(const std::string& pattern, const std::string& file);

// Which column a byte of the file falls in.
class Columns {
 public:
  explicit Columns(std::uint64_t fileSize) : fileSize_(fileSize) {}
  std::uint32_t of(std::uint64_t offset) const;
  // Whether the bytes [offset, offset + size) all lie in the column last
  // asked for: most chunks of a long file do.
  bool inCachedColumn(std::uint64_t offset, std::uint64_t size) const {
    return offset >= cachedBegin_ && size <= cachedEnd_ - offset && offset < cachedEnd_;
  }
  std::uint32_t cachedColumn() const { return cached_; }
  // The columns of the bytes [offset, offset + size), at least one.
  std::pair<std::uint32_t, std::uint32_t> span(std::uint64_t offset, std::uint64_t size) const;

 private:
  std::uint64_t fileSize_;
  // The column last asked for, and its bytes.
  mutable std::uint32_t cached_ = 0;
  mutable std::uint64_t cachedBegin_ = 0;
  mutable std::uint64_t cachedEnd_ = 0;
};

// Marks over columns first .. last, merged as they are added in order.
struct ColumnRun {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

class ColumnRuns {
 public:
  void add(std::uint32_t first, std::uint32_t last);
  const std::vector<ColumnRun>& runs() const { return runs_; }

 private:
  std::vector<ColumnRun> runs_;
};

// What the picture shows of one track.
struct TrackMarks {
  ColumnRuns chunks;
  ColumnRuns selected;
  // (column, samples of the track up to the end of its last chunk there).
  std::vector<std::pair<std::uint32_t, std::uint64_t>> progress;
  std::uint64_t bytes = 0;
  std::uint64_t samples = 0;
};

// The file's chunks and boxes on the columns, gathered as the chunks come
// in file order: every chunk of the file through mapped(), those of a
// selection or bounds through selected(). The boxes are the top-level boxes
// the reader passed (MP4Reader::topLevelBoxes), each cut at the end of the
// file; when the reader left some out, past the last it kept no box is
// drawn, and no byte there is taken for a gap.
class InterleaveMap {
 public:
  InterleaveMap(std::uint64_t fileSize, const std::vector<MP4Reader::TopLevelBox>& boxes, bool someLeftOut);

  // Inline: called for every chunk of the file. A chunk inside the column
  // where its track's last one ended, with no gap before it, only adds to
  // that column's counts.
  void mapped(const MP4Reader::Chunk& chunk) {
    TrackMarks* const marks = marksOf(chunk.trackId);
    if (chunk.offset <= claimedUpTo_ && chunk.size != 0 && columns_.inCachedColumn(chunk.offset, chunk.size) &&
        !marks->progress.empty() && marks->progress.back().first == columns_.cachedColumn()) {
      marks->bytes += chunk.size;
      marks->samples += chunk.sampleCount;
      marks->progress.back().second = marks->samples;
      claimedUpTo_ = std::max(claimedUpTo_, chunk.offset + chunk.size);
      return;
    }
    mapAcrossColumns(chunk, *marks);
  }
  void selected(const MP4Reader::Chunk& chunk);
  // After the last chunk: the bytes after it are a gap too.
  void finishMapping();

  std::uint64_t fileSize() const { return fileSize_; }
  const std::map<std::uint32_t, TrackMarks>& tracks() const { return tracks_; }
  // Bytes no chunk and no box other than 'mdat' claims ('mdat' claims its header only).
  const ColumnRuns& gaps() const { return gaps_; }
  // The boxes by kind: "moov", "moof", "mdat", "other".
  const std::map<std::string, ColumnRuns>& boxes() const { return boxRuns_; }
  // The bytes from the first selected chunk to the end of the last.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> selectionSpan() const { return selectionSpan_; }

 private:
  void unclaimed(std::uint64_t begin, std::uint64_t end);
  void mapAcrossColumns(const MP4Reader::Chunk& chunk, TrackMarks& marks);
  // Interleaved tracks alternate chunk by chunk: a track's marks are found
  // by one look at a small cache, without a search of the map.
  TrackMarks* marksOf(std::uint32_t trackId) {
    const RecentTrack& recent = recent_[trackId % RECENT_TRACKS];
    return recent.marks != nullptr && recent.trackId == trackId ? recent.marks : findMarks(trackId);
  }
  TrackMarks* findMarks(std::uint32_t trackId);

  std::uint64_t fileSize_;
  Columns columns_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> structure_;  // bytes the boxes claim, in order
  std::size_t nextStructure_ = 0;
  std::uint64_t claimedUpTo_ = 0;
  std::map<std::uint32_t, TrackMarks> tracks_;
  static constexpr std::size_t RECENT_TRACKS = 8;
  struct RecentTrack {
    std::uint32_t trackId = 0;
    TrackMarks* marks = nullptr;
  };
  std::array<RecentTrack, RECENT_TRACKS> recent_;
  ColumnRuns gaps_;
  std::map<std::string, ColumnRuns> boxRuns_;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> selectionSpan_;
};

// The SVG text of a report's picture.
std::string pictureSvg(const Report& report, const InterleaveMap& map);

// Draws the picture of a report once delivery is done: the blocks it is
// given are the file's chunks, or, when `selecting`, those of the
// selection or bounds (the file's chunks having been mapped before). PATH
// is checked when the renderer is made, and the picture goes to a
// ReplacingFile once it is drawn. A renderer made `held` keeps the written
// picture beside PATH until publish(): the run's one picture takes its path
// only once the report is out.
class PictureRenderer : public Renderer {
 public:
  PictureRenderer(int input, const std::string& path, InterleaveMap& map, bool selecting, bool held = false);

  void begin(const Report&) override {}
  void block(std::uint64_t, const MP4Reader::Chunk& chunk) override;
  void endBlocks() override;
  void end(const Report& report) override;
  void fail(const Report&) override {}

  // Once end() wrote it.
  std::optional<PictureOutcome> outcome() const { return outcome_; }
  // A held picture takes PATH's place.
  void publish();

 private:
  int input_;
  std::string path_;
  InterleaveMap& map_;
  bool selecting_;
  bool held_;
  std::optional<ReplacingFile> written_;  // held, until publish()
  std::optional<PictureOutcome> outcome_;
};

}  // namespace tool
}  // namespace quilm
