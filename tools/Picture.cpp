/*
 * Draws how a file's tracks are interleaved as an SVG in which each pixel column stands for an
 * equal share of the bytes. PictureRenderer passes chunks to an InterleaveMap, which turns byte
 * ranges into columns through Columns and keeps merged runs of columns, so the picture does not
 * grow with the number of chunks. The gaps are found by walking forward through the file, so
 * chunks have to be mapped in file order and the mapping finished before drawing. SvgWriter then
 * reads the map and the report and builds the text, which PictureRenderer writes to a file under a
 * lock shared by all renderers.
 */
#include "Picture.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <mutex>

#include "Json.h"
#include "Text.h"

namespace quilm {
namespace tool {

namespace {

// The layout, in pixels.
constexpr int LEFT = 330;  // the lanes' labels
constexpr int RIGHT = 30;
// One pixel for each column between the margins, which is why x() only has to add LEFT.
constexpr int WIDTH = LEFT + static_cast<int>(PICTURE_COLUMNS) + RIGHT;
// Leaves room above for the two lines of text, and for the flags and the selection's frame, which
// reach a few pixels above the band.
constexpr int BAND_TOP = 70;
constexpr int LANE = 22;     // from one lane's top to the next
constexpr int MARK = 14;     // a chunk mark's height
// Drawn one pixel below the mark: 14 + 1 + 5 = 20, which stays inside the 22 of a lane.
constexpr int SELECTED = 5;  // the selection strip below it
constexpr int TIME_BAND = 220;

// Colours of the Okabe-Ito set, which colour-blind readers tell apart,
// chosen so that their greys differ too; the media-time lines also differ
// by their dashes. Structure is in greys, gaps are hatched.
// Eight colours a reader with a colour vision deficiency still tells apart,
// and eight dash patterns: lane k takes colour k mod 8 and a dash that
// shifts every eight lanes, so no two of the first 64 lanes look alike.
constexpr const char* TRACK_COLOURS[] = {"#0072B2", "#E69F00", "#1A1A1A", "#D55E00",
                                         "#009E73", "#CC79A7", "#56B4E9", "#8C6D1F"};
constexpr const char* TRACK_DASHES[] = {"none", "9 4", "2 3", "12 3 2 3", "6 2", "1 2", "15 5", "4 2 1 2"};
constexpr std::size_t STYLES = std::size(TRACK_COLOURS);
// Both tables are indexed modulo STYLES, so they have to be equally long.
static_assert(std::size(TRACK_DASHES) == STYLES);
const char* trackColour(std::size_t lane) { return TRACK_COLOURS[lane % STYLES]; }
// Lane 8 has the colour of lane 0 again, but dash (8 + 1) mod 8 = 1 where lane 0 has dash 0.
const char* trackDash(std::size_t lane) { return TRACK_DASHES[(lane + lane / STYLES) % STYLES]; }
// A 'moov' or 'moof' narrower than this many columns gets a flag above
// the box lane, so that faststart and fragment layouts show at a glance.
constexpr std::uint32_t FLAG_WIDTH = 3;
// The order matters: BOX_COLOURS runs parallel to it, and boxLane takes the first two, 'moov' and
// 'moof', as the dark kinds that may get a flag.
constexpr const char* BOX_KINDS[] = {"moov", "moof", "mdat", "other"};
constexpr const char* BOX_COLOURS[] = {"#333333", "#777777", "#BBBBBB", "#E6E6E6"};
constexpr const char* SELECTION_COLOUR = "#000000";
constexpr const char* OPTION = "--picture";

// Text for SVG: valid UTF-8 without the two characters XML forbids
// (U+FFFE, U+FFFF: U+FFFD instead), control characters as escapes, markup
// escaped.
std::string xmlText(const std::string& text) {
  std::string shown = printable(validUtf8(text));
  // U+FFFE and U+FFFF are EF BF BE and EF BF BF in UTF-8, so changing the third byte to BD makes
  // U+FFFD in place, with the length unchanged. Other characters that begin with EF BF are left
  // alone.
  for (std::size_t at = shown.find("\xEF\xBF"); at != std::string::npos; at = shown.find("\xEF\xBF", at + 1)) {
    if (at + 2 < shown.size() && (shown[at + 2] == '\xBE' || shown[at + 2] == '\xBF')) shown[at + 2] = '\xBD';
  }
  std::string out;
  for (const char c : shown) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      // Quotes are escaped too, so the text is well formed inside an attribute as well as between
      // tags.
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Returns one of the names in BOX_KINDS, which are also the keys under which boxLane looks up the
// runs.
const char* boxKind(std::uint32_t type) {
  const std::string code = codeText(type);
  for (const char* kind : BOX_KINDS) {
    if (code == kind) return kind;
  }
  return "other";
}

// Where the offsets of a tick lie, and what they say.
std::string offsetText(std::uint64_t offset) {
  if (offset >= (std::uint64_t{1} << 30)) return format("%.2f GiB", double(offset) / double(1 << 30));
  if (offset >= (std::uint64_t{1} << 20)) return format("%.2f MiB", double(offset) / double(1 << 20));
  if (offset >= (std::uint64_t{1} << 10)) return format("%.2f KiB", double(offset) / double(1 << 10));
  return format("%" PRIu64 " B", offset);
}

std::string trackLabel(const Report& report, std::uint32_t trackId, const TrackMarks& marks) {
  std::string label = format("track %" PRIu32, trackId);
  const auto info = report.tracks.find(trackId);
  if (info != report.tracks.end()) {
    label += ": " + codeText(info->second.handlerType) + " " + codeText(info->second.codingName);
  }
  const auto details = report.details.find(trackId);
  if (details != report.details.end() && !details->second.codingDescription.empty()) {
    label += " (" + details->second.codingDescription + ")";
  }
  // An unknown or zero file size is taken as 1, so nothing is divided by zero. A track with 250 of
  // 1000 bytes shows 25.0%.
  const double share = 100.0 * double(marks.bytes) / double(std::max<std::uint64_t>(report.fileSize.value_or(1), 1));
  return label + format(", %.1f%% of the bytes", share);
}

// The seconds a track's samples last on average; unset without a duration.
std::optional<double> secondsPerSample(const Report& report, std::uint32_t trackId, const TrackMarks& marks) {
  const auto details = report.details.find(trackId);
  // Samples are those counted while mapping, so a track without chunks has no average. Ten seconds
  // over 250 samples give 0.04.
  if (details == report.details.end() || !details->second.durationSeconds || marks.samples == 0) return std::nullopt;
  return *details->second.durationSeconds / double(marks.samples);
}

// The SVG, element by element.
class SvgWriter {
 public:
  // The second loop replaces the empty marks set by the first, so the order of the two matters.
  // The pointers lead into `map`, which has to outlive the writer.
  SvgWriter(const Report& report, const InterleaveMap& map) : report_(report), map_(map) {
    // A lane for every track, with chunks or without.
    for (const auto& entry : report.tracks) tracks_[entry.first] = &NO_MARKS;
    for (const auto& entry : map.tracks()) tracks_[entry.first] = &entry.second;
  }

  // Works out the heights first, because the drawing methods read them from the members. Two
  // tracks give a lane top of 92, a band bottom of 136, a time band from 216, a legend from 486
  // and a height of 606. SVG paints in document order, so the gaps come first and the selection
  // and recovery marks lie over the lanes. The text is moved out at the end, so a writer serves
  // for one picture.
  std::string write() {
    const std::size_t lanes = tracks_.size();
    laneTop_ = BAND_TOP + LANE;  // the box lane comes first
    bandBottom_ = laneTop_ + static_cast<int>(lanes) * LANE;
    timeTop_ = bandBottom_ + 80;
    const int legendTop = timeTop_ + TIME_BAND + 50;
    // The legend has a row for each track and three more: boxes, gaps and delivered chunks. A row
    // added in legend() has to be added here too.
    const int height = legendTop + LANE * static_cast<int>(lanes + 3) + 10;
    const std::string title =
        xmlText(report_.file) + format(", %" PRIu64 " bytes: how its tracks are interleaved", map_.fileSize());
    out_ += format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
        "font-family=\"sans-serif\" font-size=\"12\">\n",
        WIDTH, height, WIDTH, height);
    out_ += "<title>" + title + "</title>\n";
    out_ +=
        "<defs><pattern id=\"gap\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\">"
        "<rect width=\"6\" height=\"6\" fill=\"#FFFFFF\"/>"
        "<path d=\"M0,6 L6,0\" stroke=\"#555555\" stroke-width=\"1.5\"/></pattern>";
    // Stops a long label 8 pixels before the first column, so that it cannot run into the marks.
    out_ += format("<clipPath id=\"labels\"><rect x=\"0\" y=\"0\" width=\"%d\" height=\"%d\"/></clipPath></defs>\n",
                   LEFT - 8, height);
    out_ += "<rect width=\"100%\" height=\"100%\" fill=\"#FFFFFF\"/>\n";
    out_ += "<text x=\"10\" y=\"24\" font-size=\"16\" font-weight=\"bold\">" + title + "</text>\n";
    out_ += format(
        "<text x=\"10\" y=\"44\">The file from offset 0 (left) to its end (right): one column is %.1f bytes. "
        "Below, the media time each byte plays.</text>\n",
        double(map_.fileSize()) / PICTURE_COLUMNS);
    gaps();
    boxLane();
    trackLanes();
    offsetAxis();
    selection();
    recoveryStop();
    timeBand();
    legend(legendTop);
    out_ += "</svg>\n";
    // A member is not moved by a plain return, so without std::move the whole text would be
    // copied.
    return std::move(out_);
  }

 private:
  static int x(std::uint32_t column) { return LEFT + static_cast<int>(column); }

  // Numbers by hand: a picture has thousands of marks and points.
  void number(std::int64_t value) {
    // A 64-bit number takes at most 20 characters with its sign, so the conversion cannot run out
    // of room and its error code is not needed.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, static_cast<std::size_t>(end - digits));
  }
  // To one decimal.
  void tenths(double value) {
    // Rounded once to whole tenths and then split, so that carries come out right: 9.96 becomes
    // 100 and prints "10.0". The sign is written by itself because -0.3 has a whole part of 0,
    // which would lose it.
    const auto scaled = static_cast<std::int64_t>(std::llround(value * 10));
    if (scaled < 0) out_ += '-';
    const std::int64_t magnitude = scaled < 0 ? -scaled : scaled;
    number(magnitude / 10);
    out_ += '.';
    out_ += static_cast<char>('0' + magnitude % 10);
  }

  // `data` is put in as it stands, so it has to be ready-made attributes with a leading space.
  // Runs include their last column: a run from 5 to 5 is one pixel wide.
  void rect(const char* cls, const std::string& data, const ColumnRun& run, int y, int height, const char* fill) {
    out_ += "<rect class=\"";
    out_ += cls;
    out_ += '"';
    out_ += data;
    out_ += " x=\"";
    number(x(run.first));
    out_ += "\" y=\"";
    number(y);
    out_ += "\" width=\"";
    number(run.last - run.first + 1);
    out_ += "\" height=\"";
    number(height);
    out_ += "\" fill=\"";
    out_ += fill;
    out_ += "\"/>\n";
  }

  void gaps() {
    out_ += "<g class=\"gaps\">\n";
    // Hatched over the full height of the band, before any lane is drawn, so that the marks of
    // boxes and chunks stay visible on top.
    for (const ColumnRun& run : map_.gaps().runs()) rect("gap", "", run, BAND_TOP, bandBottom_ - BAND_TOP, "url(#gap)");
    out_ += "</g>\n";
  }

  void boxLane() {
    out_ += format("<g class=\"lane\" data-lane=\"boxes\"><text x=\"10\" y=\"%d\">top-level boxes</text>\n",
                   BAND_TOP + MARK - 2);
    // Where two kinds share a column the later one is painted over the earlier; the flag above the
    // lane still shows a narrow 'moov' or 'moof'.
    for (std::size_t kind = 0; kind < std::size(BOX_KINDS); ++kind) {
      const auto runs = map_.boxes().find(BOX_KINDS[kind]);
      if (runs == map_.boxes().end()) continue;
      const std::string data = format(" data-box=\"%s\"", BOX_KINDS[kind]);
      for (const ColumnRun& run : runs->second.runs()) {
        rect("box", data, run, BAND_TOP, MARK, BOX_COLOURS[kind]);
        if (kind < 2 && run.last - run.first + 1 < FLAG_WIDTH) flag(data, run, BOX_COLOURS[kind]);
        // A name where it fits, in a grey that reads on the mark.
        if (run.last - run.first + 1 >= 36) {
          out_ += format("<text x=\"%d\" y=\"%d\" fill=\"%s\">%s</text>\n", x(run.first) + 3, BAND_TOP + MARK - 3,
                         kind < 2 ? "#FFFFFF" : "#000000", BOX_KINDS[kind]);
        }
      }
    }
    out_ += "</g>\n";
  }

  // A mark above the box lane, FLAG_WIDTH columns wide, centred on the run.
  void flag(const std::string& data, const ColumnRun& run, const char* fill) {
    // A run of columns 500 to 501 gets a flag over 499 to 501. At column 0 the start is held at 0,
    // since the subtraction would wrap around. At the last column the flag reaches one pixel into
    // the right margin.
    const std::uint32_t middle = run.first + (run.last - run.first) / 2;
    const std::uint32_t first = middle < FLAG_WIDTH / 2 ? 0 : middle - FLAG_WIDTH / 2;
    rect("box-flag", data, ColumnRun{first, first + FLAG_WIDTH - 1}, BAND_TOP - 7, 6, fill);
  }

  // A recovery's stop: where the walk ended, and the bytes of the payload
  // after it that no rule explained, left out of the rebuilt map.
  void recoveryStop() {
    // Without a successful recovery nothing is drawn, not even an empty group.
    if (!report_.recovery || report_.recovery->report.status != MP4Reader::RecoveryStatus::Recovered) return;
    const MP4Reader::RecoveryReport& recovery = report_.recovery->report;
    const Columns columns(map_.fileSize());
    out_ += "<g class=\"recovery\">";
    // The frame is drawn only when the payload goes on after the stop; the line and the text come
    // either way.
    if (recovery.payload.end > recovery.stopOffset) {
      const auto [first, last] = columns.span(recovery.stopOffset, recovery.payload.end - recovery.stopOffset);
      out_ += format("<rect class=\"left-out\" x=\"%d\" y=\"%d\" width=\"%" PRIu32
                     "\" height=\"%d\" fill=\"none\" stroke=\"#D55E00\" stroke-dasharray=\"3 2\"/>",
                     x(first), BAND_TOP, last - first + 1, bandBottom_ - BAND_TOP);
    }
    const int at = x(columns.of(recovery.stopOffset));
    out_ += format(
        "<line class=\"stop\" x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#D55E00\" "
        "stroke-width=\"2\"/>",
        at, BAND_TOP - 8, at, bandBottom_ + 2);
    std::string text = format("recovery stopped at byte %" PRIu64, recovery.stopOffset);
    if (recovery.tail) text += format(", a tail of %" PRIu64 " bytes", recovery.tail->bytes);
    if (recovery.payload.end > recovery.stopOffset) {
      text += format(", %" PRIu64 " bytes left out", recovery.payload.end - recovery.stopOffset);
    }
    // In the right half the text ends at the line instead of starting there, so that it does not
    // run off the picture.
    out_ += format("<text x=\"%d\" y=\"%d\" text-anchor=\"%s\">", at, bandBottom_ + 60,
                   at > LEFT + static_cast<int>(PICTURE_COLUMNS) / 2 ? "end" : "start") +
            xmlText(text) + "</text></g>\n";
  }

  // The colour follows the lane's position, not the track ID. timeBand and legend count through
  // `tracks_` in the same way, and have to, or their colours would no longer match these lanes.
  void trackLanes() {
    int y = laneTop_;
    std::size_t lane = 0;
    for (const auto& entry : tracks_) {
      const char* colour = trackColour(lane);
      const std::string data = format(" data-track=\"%" PRIu32 "\"", entry.first);
      out_ += "<g class=\"lane\"" + data + ">";
      // The label is cut where the marks begin; the legend gives it whole.
      out_ += format("<text x=\"10\" y=\"%d\" clip-path=\"url(#labels)\">", y + MARK - 2) +
              xmlText(trackLabel(report_, entry.first, *entry.second)) + "</text>\n";
      for (const ColumnRun& run : entry.second->chunks.runs()) rect("chunk", data, run, y, MARK, colour);
      for (const ColumnRun& run : entry.second->selected.runs()) {
        rect("selected", data, run, y + MARK + 1, SELECTED, SELECTION_COLOUR);
      }
      out_ += "</g>\n";
      y += LANE;
      ++lane;
    }
  }

  void offsetAxis() {
    const int y = bandBottom_ + 4;
    out_ += "<g class=\"axis\">\n";
    for (int quarter = 0; quarter <= 4; ++quarter) {
      const int at = LEFT + static_cast<int>(PICTURE_COLUMNS) * quarter / 4;
      // Dividing before multiplying keeps the product from overflowing but drops a remainder, so
      // the last tick prints the file size itself: 1003 bytes give 250, 500, 750 and 1003.
      const std::uint64_t offset = map_.fileSize() / 4 * static_cast<std::uint64_t>(quarter);
      out_ += format("<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#000000\"/>", at, y, at, y + 6);
      // The outer labels are anchored inwards, so they stay within the width of the band.
      out_ += format("<text x=\"%d\" y=\"%d\" text-anchor=\"%s\">%s</text>\n", at, y + 20,
                     quarter == 0   ? "start"
                     : quarter == 4 ? "end"
                                    : "middle",
                     offsetText(quarter == 4 ? map_.fileSize() : offset).c_str());
    }
    out_ += "</g>\n";
  }

  void selection() {
    const auto span = map_.selectionSpan();
    // No chunk was marked as selected, so there is nothing to frame.
    if (!span) return;
    const Columns columns(map_.fileSize());
    const auto [first, last] = columns.span(span->first, span->second - span->first);
    std::string what = "delivered";
    if (report_.frames) {
      // Both ends are included: 5 frames from frame 10 on read "frames 10 to 14". A frame
      // selection is named in preference to bounds.
      what = format("frames %" PRIu64 " to %" PRIu64, report_.frames->selection.firstFrame,
                    report_.frames->selection.firstFrame + report_.frames->selection.frameCount - 1);
    } else if (report_.bounds) {
      what = format("bounds from frame %" PRIu64, report_.bounds->firstFrame);
    }
    out_ += format("<g class=\"selection\"><rect class=\"span\" x=\"%d\" y=\"%d\" width=\"%" PRIu32
                   "\" height=\"%d\" fill=\"none\" stroke=\"%s\" stroke-dasharray=\"4 2\"/>",
                   x(first), BAND_TOP - 4, last - first + 1, bandBottom_ - BAND_TOP + 4, SELECTION_COLOUR);
    out_ += format("<text x=\"%d\" y=\"%d\">selection: %s, bytes %" PRIu64 " to %" PRIu64 "</text></g>\n", x(first),
                   bandBottom_ + 44, what.c_str(), span->first, span->second);
  }

  void timeBand() {
    // A first pass finds the longest track, because all lines share one time scale and the axis is
    // labelled with it.
    double longest = 0;
    for (const auto& entry : tracks_) {
      const auto perSample = secondsPerSample(report_, entry.first, *entry.second);
      if (perSample) longest = std::max(longest, *perSample * double(entry.second->samples));
    }
    const int bottom = timeTop_ + TIME_BAND;
    out_ += format("<g class=\"media-time\"><text x=\"10\" y=\"%d\">media time of each byte</text>", timeTop_ + 12);
    out_ += format("<rect class=\"time-axis\" x=\"%d\" y=\"%d\" width=\"%" PRIu32
                   "\" height=\"%d\" fill=\"none\" stroke=\"#999999\"/>",
                   LEFT, timeTop_, PICTURE_COLUMNS, TIME_BAND);
    out_ += format("<text x=\"%d\" y=\"%d\" text-anchor=\"end\">0 s</text>", LEFT - 6, bottom);
    out_ += format("<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%.3f s</text>\n", LEFT - 6, timeTop_ + 12, longest);
    std::size_t lane = 0;
    for (const auto& entry : tracks_) {
      // Counted before the track may be skipped, so that a track without a duration still uses up
      // its colour and the later ones keep theirs.
      const std::size_t style = lane++;
      const auto perSample = secondsPerSample(report_, entry.first, *entry.second);
      // Also keeps the division by `longest` below from dividing by zero.
      if (!perSample || longest <= 0) continue;
      out_ += format("<polyline class=\"time\" data-track=\"%" PRIu32
                     "\" fill=\"none\" stroke=\"%s\" "
                     "stroke-width=\"1.5\" stroke-dasharray=\"%s\" points=\"",
                     entry.first, trackColour(style), trackDash(style));
      for (const auto& [column, samples] : entry.second->progress) {
        const double seconds = *perSample * double(samples);
        number(x(column));
        out_ += ',';
        // SVG's y grows downwards, so time 0 lies at the bottom; a time at half of the longest is
        // drawn 110 pixels above it.
        tenths(bottom - seconds / longest * TIME_BAND);
        out_ += ' ';
      }
      out_ += "\"/>\n";
    }
    out_ += "</g>\n";
  }

  // `shape` is finished SVG and goes in unchanged, while `text` is plain and gets escaped here.
  // The text starts at 70, clear of shapes that are up to 62 wide.
  void swatch(int y, const std::string& shape, const std::string& text) {
    out_ += shape + format("<text x=\"%d\" y=\"%d\">", LEFT + 70, y + 11) + xmlText(text) + "</text>\n";
  }

  void legend(int top) {
    out_ += format("<g class=\"legend\"><text x=\"10\" y=\"%d\" font-weight=\"bold\">legend</text>\n", top + 11);
    int y = top;
    std::size_t lane = 0;
    for (const auto& entry : tracks_) {
      const std::size_t style = lane++;
      const char* colour = trackColour(style);
      swatch(y,
             format("<rect x=\"%d\" y=\"%d\" width=\"24\" height=\"12\" fill=\"%s\"/>"
                    "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"%s\" stroke-width=\"1.5\" "
                    "stroke-dasharray=\"%s\"/>",
                    LEFT, y, colour, LEFT + 30, y + 6, LEFT + 62, y + 6, colour, trackDash(style)),
             trackLabel(report_, entry.first, *entry.second) + ": its chunks, and the media time of its bytes");
      y += LANE;
    }
    std::string boxes;
    for (std::size_t kind = 0; kind < std::size(BOX_KINDS); ++kind) {
      // Four squares, 16 apart and 14 wide, end at 3 * 16 + 14 = 62, level with the other
      // swatches.
      boxes += format(
          "<rect x=\"%d\" y=\"%d\" width=\"14\" height=\"12\" fill=\"%s\" stroke=\"#000000\" "
          "stroke-width=\"0.5\"/>",
          LEFT + static_cast<int>(kind) * 16, y, BOX_COLOURS[kind]);
    }
    swatch(y, boxes, "top-level boxes: 'moov', 'moof', 'mdat', any other (darkest first)");
    y += LANE;
    swatch(y, format("<rect x=\"%d\" y=\"%d\" width=\"62\" height=\"12\" fill=\"url(#gap)\"/>", LEFT, y),
           "a gap: bytes that no chunk and no box but 'mdat' claims");
    y += LANE;
    swatch(y,
           format("<rect x=\"%d\" y=\"%d\" width=\"62\" height=\"%d\" fill=\"%s\"/>", LEFT, y + 4, SELECTED,
                  SELECTION_COLOUR),
           "the chunks delivered for --frames or --bounds, below their track's marks");
    out_ += "</g>\n";
  }

  // Shared by the tracks without chunks. It is static so that the pointers in `tracks_` stay
  // valid, whichever writer holds them.
  static inline const TrackMarks NO_MARKS{};

  const Report& report_;
  const InterleaveMap& map_;
  // Sorted by track ID, which fixes the order of the lanes.
  std::map<std::uint32_t, const TrackMarks*> tracks_;
  std::string out_;
  int laneTop_ = 0;
  int bandBottom_ = 0;
  int timeTop_ = 0;
};

}  // namespace

// Pattern "out/%n.svg" with file "clips/a.b.mp4" gives "out/a.b.svg": the directory and the last
// extension go. Each "%n" is replaced, and the name put in is not searched again.
std::string picturePathFor(const std::string& pattern, const std::string& file) {
  // Without a slash rfind gives npos, and npos + 1 is 0, so the whole name is kept.
  std::string base = file == "-" ? "stdin" : file.substr(file.rfind('/') + 1);
  const std::size_t dot = base.rfind('.');
  // A dot in first place starts a hidden file's name, not an extension, and stays.
  if (dot != std::string::npos && dot != 0) base.resize(dot);
  std::string path;
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    if (pattern.compare(at, 2, "%n") == 0) {
      path += base;
      ++at;
    } else {
      path += pattern[at];
    }
  }
  return path;
}

// Offsets at or past the end, and any offset in an empty file, fall in the last column, so the
// result is a valid column for every input. The cache changes although the method is const, so one
// Columns must not be used by two threads at once.
std::uint32_t Columns::of(std::uint64_t offset) const {
  if (fileSize_ == 0 || offset >= fileSize_) return PICTURE_COLUMNS - 1;
  // Chunks come in file order: most fall in the column of the one before.
  if (offset >= cachedBegin_ && offset < cachedEnd_) return cached_;
  const auto wide = [&](std::uint64_t value) { return static_cast<unsigned __int128>(value); };
  // The product of an offset and the column count may pass 64 bits, hence the wider type.
  cached_ = static_cast<std::uint32_t>(wide(offset) * PICTURE_COLUMNS / fileSize_);
  // Column c holds the offsets from ceil(c * size / columns) up to, not
  // including, ceil((c + 1) * size / columns).
  const auto start = [&](std::uint32_t column) {
    // With 10 columns over 25 bytes, offset 7 falls in column 2 (70 / 25), which holds offsets 5
    // to 7: ceil(50 / 10) = 5 and ceil(75 / 10) = 8. The bounds have to round up to agree with the
    // division above, which rounds down.
    return static_cast<std::uint64_t>((wide(column) * fileSize_ + PICTURE_COLUMNS - 1) / PICTURE_COLUMNS);
  };
  cachedBegin_ = start(cached_);
  cachedEnd_ = start(cached_ + 1);
  return cached_;
}

// Both columns are included in the result. An empty range, or one whose end would overflow, counts
// as the single byte at its offset, so even an empty chunk gets a mark one column wide.
std::pair<std::uint32_t, std::uint32_t> Columns::span(std::uint64_t offset, std::uint64_t size) const {
  const std::uint32_t first = of(offset);
  const std::uint64_t last = size == 0 || offset > UINT64_MAX - size ? offset : offset + size - 1;
  return {first, std::max(first, of(last))};
}

// Joins the new columns to the last run when they overlap or touch it: 3 to 5 and then 6 to 8
// become 3 to 8, while 10 starts a run of its own. Earlier runs are not looked at, so the runs
// stay few and apart only when the input comes in file order.
void ColumnRuns::add(std::uint32_t first, std::uint32_t last) {
  if (!runs_.empty() && first <= runs_.back().last + 1 && last + 1 >= runs_.back().first) {
    runs_.back().first = std::min(runs_.back().first, first);
    runs_.back().last = std::max(runs_.back().last, last);
    return;
  }
  runs_.push_back(ColumnRun{first, last});
}

// Records the boxes' columns for the box lane and, in `structure_`, the byte ranges that boxes
// account for, which unclaimed() later leaves out of the gaps. The boxes are expected in file
// order: the loop stops at the first one past the end.
InterleaveMap::InterleaveMap(std::uint64_t fileSize, const std::vector<MP4Reader::TopLevelBox>& boxes, bool someLeftOut)
    : fileSize_(fileSize), columns_(fileSize) {
  std::uint64_t end = 0;
  for (const MP4Reader::TopLevelBox& box : boxes) {
    if (box.offset >= fileSize) break;
    // A box that claims more than the file holds is cut at the file's end.
    const std::uint64_t size = std::min(box.size, fileSize - box.offset);
    const std::string kind = boxKind(box.type);
    const auto [first, last] = columns_.span(box.offset, size);
    boxRuns_[kind].add(first, last);
    // Of an 'mdat' only the header counts as claimed, so payload that no chunk covers shows up as
    // a gap.
    structure_.emplace_back(box.offset, box.offset + (kind == "mdat" ? box.headerSize : size));
    end = box.offset + size;
  }
  // When boxes were left out of the list, what follows the last one listed counts as claimed, so
  // that it is not shown as a gap.
  if (someLeftOut && end < fileSize) structure_.emplace_back(end, fileSize);
}

// The bytes [begin, end) hold no chunk: a gap where no box claims them.
void InterleaveMap::unclaimed(std::uint64_t begin, std::uint64_t end) {
  while (nextStructure_ < structure_.size() && structure_[nextStructure_].second <= begin) ++nextStructure_;
  // Moves `begin` past each claimed range and marks what lies before it: [100, 200) with [120,
  // 150) claimed leaves the gaps [100, 120) and [150, 200). `nextStructure_` only goes forward, so
  // calls need rising ranges; `i` is separate because a box may reach past `end` and matter to the
  // next call as well.
  for (std::size_t i = nextStructure_; i < structure_.size() && structure_[i].first < end && begin < end; ++i) {
    if (structure_[i].first > begin) {
      const auto [first, last] = columns_.span(begin, structure_[i].first - begin);
      gaps_.add(first, last);
    }
    begin = std::max(begin, structure_[i].second);
  }
  if (begin < end) {
    const auto [first, last] = columns_.span(begin, end - begin);
    gaps_.add(first, last);
  }
}

// Makes the track's marks on first use and notes them in a small table, where IDs with the same
// remainder displace each other. The table keeps pointers, so the marks must not move in memory
// when other tracks are added.
TrackMarks* InterleaveMap::findMarks(std::uint32_t trackId) {
  TrackMarks* marks = &tracks_[trackId];
  recent_[trackId % RECENT_TRACKS] = RecentTrack{trackId, marks};
  return marks;
}

void InterleaveMap::mapAcrossColumns(const MP4Reader::Chunk& chunk, TrackMarks& marks) {
  const auto [first, last] = columns_.span(chunk.offset, chunk.size);
  marks.chunks.add(first, last);
  marks.bytes += chunk.size;
  // Where the chunk starts its bytes play from the time of its first
  // sample; where it ends, up to that of its last. A column keeps the last.
  auto& progress = marks.progress;
  // A chunk of 10 samples over columns 4 to 6 adds the points (4, 0) and (6, 10); one of 5 samples
  // wholly inside column 6 then changes the last point to (6, 15). The start point has to be taken
  // before the chunk's samples are added and the end point after.
  if (progress.empty() || progress.back().first != first) progress.emplace_back(first, marks.samples);
  marks.samples += chunk.sampleCount;
  if (progress.back().first == last) {
    progress.back().second = marks.samples;
  } else {
    progress.emplace_back(last, marks.samples);
  }
  // The size is trimmed first so that the sum cannot wrap around, and then the end is held to the
  // file's.
  const std::uint64_t end = std::min(fileSize_, chunk.offset + std::min(chunk.size, UINT64_MAX - chunk.offset));
  if (chunk.offset > claimedUpTo_) unclaimed(claimedUpTo_, std::min(chunk.offset, fileSize_));
  // Taking the larger value keeps an overlapping or repeated chunk from moving the mark back and
  // making a false gap.
  claimedUpTo_ = std::max(claimedUpTo_, end);
}

void InterleaveMap::finishMapping() {
  // The bytes after the last chunk have no later chunk to reveal them as a gap. Moving the mark to
  // the end makes a second call add nothing.
  if (claimedUpTo_ < fileSize_) unclaimed(claimedUpTo_, fileSize_);
  claimedUpTo_ = fileSize_;
}

// Leaves the bytes, samples and progress alone, since they belong to the mapping and would be
// counted twice here. The span runs from the lowest start to the highest end, so it also takes in
// whatever lies between the selected chunks.
void InterleaveMap::selected(const MP4Reader::Chunk& chunk) {
  const auto [first, last] = columns_.span(chunk.offset, chunk.size);
  tracks_[chunk.trackId].selected.add(first, last);
  const std::uint64_t end = chunk.offset + std::min(chunk.size, UINT64_MAX - chunk.offset);
  if (!selectionSpan_) selectionSpan_.emplace(chunk.offset, end);
  selectionSpan_->first = std::min(selectionSpan_->first, chunk.offset);
  selectionSpan_->second = std::max(selectionSpan_->second, end);
}

std::string pictureSvg(const Report& report, const InterleaveMap& map) { return SvgWriter(report, map).write(); }

PictureRenderer::PictureRenderer(int input, const std::string& path, InterleaveMap& map, bool selecting, bool held)
    : input_(input), path_(path), map_(map), selecting_(selecting), held_(held) {
  // Done on construction, ahead of any chunk, so that an unusable path is not found out only after
  // the whole file has been read.
  ReplacingFile::check(input, path, OPTION);
}

void PictureRenderer::block(std::uint64_t, const MP4Reader::Chunk& chunk) {
  // While selecting, chunks only get their mark in the selection strips, and the map keeps the
  // gaps and counts it has.
  if (selecting_) {
    map_.selected(chunk);
  } else {
    map_.mapped(chunk);
  }
}

void PictureRenderer::endBlocks() {
  // The tail is closed only after mapping; chunks that were merely selected say nothing about
  // where gaps are.
  if (!selecting_) map_.finishMapping();
}

void PictureRenderer::end(const Report& report) {
  // Built before the lock is taken, so that renderers on other threads wait only for the writing.
  const std::string svg = pictureSvg(report, map_);
  // One picture is written at a time, however many files are read at once:
  // each is guarded from signals while it is, and the guards are few.
  static std::mutex writing;
  const std::lock_guard<std::mutex> lock(writing);
  ReplacingFile& file = written_.emplace(input_, path_, OPTION);
  file.write(svg.data(), svg.size());
  file.close();
  // A held picture stays written and closed until publish() is called. Otherwise it is published
  // at once and dropped, which leaves publish() with nothing to do.
  if (!held_) {
    file.publish();
    written_.reset();
  }
  // Set last, so an exception from any step above leaves no outcome for a picture that was not
  // written.
  outcome_ = PictureOutcome{path_, svg.size()};
}

void PictureRenderer::publish() {
  if (written_) written_->publish();
}

}  // namespace tool
}  // namespace quilm
