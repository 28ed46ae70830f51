#pragma once

// The lines of --boxes, text and JSON, written in place into the output
// buffer: a fragmented file has millions of boxes.
//
// Text: the line indented two spaces a level, then offset, size and type,
// a full box's "v0 flags 0x000001", and the notes in brackets, each part two
// spaces from the one before: "    1024  88  tfhd  v0 flags 0x020020".
// JSON: {"depth", "offset", "size", "headerSize", "type", "version",
// "flags", "notes"}, `type` null for bytes that are not a box, `version` and
// `flags` null but for a full box.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <string>

#include "BoxTree.h"
#include "Json.h"
#include "Text.h"

namespace quilm {
namespace tool {

// The most one line takes: the indent of the deepest level and the longest fields.
inline constexpr std::size_t BOX_LINE_MOST = 2 * BOX_TREE_MOST_LEVELS + 320;

namespace boxlines {

// Appends with snprintf at `at`; the caller's room is BOX_LINE_MOST.
template <typename... Values>
char* put(char* at, const char* end, const char* pattern, Values... values) {
  const int written = std::snprintf(at, static_cast<std::size_t>(end - at), pattern, values...);
  return written < 0 ? at : at + std::min<std::ptrdiff_t>(written, end - at - 1);
}

inline std::string typeText(const BoxLine& line) { return line.type ? codeText(*line.type) : std::string("-"); }

}  // namespace boxlines

inline char* writeBoxText(char* at, const BoxLine& line) {
  using boxlines::put;
  const char* end = at + BOX_LINE_MOST;
  at = put(at, end, "%*s%" PRIu64 "  %" PRIu64 "  %s", static_cast<int>(2 * line.depth), "", line.offset, line.size,
           boxlines::typeText(line).c_str());
  if (line.version) at = put(at, end, "  v%u flags 0x%06" PRIx32, unsigned{*line.version}, *line.flags);
  const char* separator = "  [";
  for (std::size_t bit = 0; bit < std::size(BOX_NOTE_NAMES); ++bit) {
    if ((line.notes & (1u << bit)) == 0) continue;
    at = put(at, end, "%s%s", separator, BOX_NOTE_NAMES[bit]);
    separator = ", ";
  }
  if (line.notes != 0) at = put(at, end, "]");
  return put(at, end, "\n");
}

// `first`: the first line of the array, which no comma precedes.
inline char* writeBoxJson(char* at, const BoxLine& line, bool first) {
  using boxlines::put;
  const char* end = at + BOX_LINE_MOST;
  at = put(at, end,
           "%s{\"depth\": %" PRIu32 ", \"offset\": %" PRIu64 ", \"size\": %" PRIu64 ", \"headerSize\": %" PRIu32,
           first ? "" : ", ", line.depth, line.offset, line.size, line.headerSize);
  at = put(at, end, ", \"type\": %s", line.type ? jsonString(codeText(*line.type)).c_str() : "null");
  at = line.version ? put(at, end, ", \"version\": %u, \"flags\": %" PRIu32, unsigned{*line.version}, *line.flags)
                    : put(at, end, ", \"version\": null, \"flags\": null");
  at = put(at, end, ", \"notes\": [");
  const char* separator = "";
  for (std::size_t bit = 0; bit < std::size(BOX_NOTE_NAMES); ++bit) {
    if ((line.notes & (1u << bit)) == 0) continue;
    at = put(at, end, "%s\"%s\"", separator, BOX_NOTE_NAMES[bit]);
    separator = ", ";
  }
  return put(at, end, "]}");
}

}  // namespace tool
}  // namespace quilm
