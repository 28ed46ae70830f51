#pragma once

// --boxes: every box of a file in file order, with its place, size and
// type, walked as it is read. Only the boxes that enclose the current one
// are held (a path from the top level down, never deeper than MAX_DEPTH),
// so a file of millions of fragments is listed in the memory of one.

#include <cstdint>
#include <optional>
#include <vector>

#include "Quilm/SDK/DataIO/DataSource.h"

namespace quilm {
namespace tool {

// What a box line says beyond its place, size and type; each a bit, and a
// word in the text and the JSON (see boxNoteNames).
enum BoxNote : unsigned {
  LARGE_SIZE = 1u << 0,  // the header holds a 64-bit size
  SIZE_ZERO = 1u << 1,   // a size of 0: the box runs to its parent's end (the end of the file at the top)
  TRUNCATED = 1u << 2,   // claims more than its parent holds: its size is the claim, its children what is there
  BAD_SIZE = 1u << 3,    // a size smaller than its own header: what follows in its parent is not walked
  NOT_A_BOX = 1u << 4,   // bytes at a parent's end too few for a box header: their offset and count
  TOO_DEEP = 1u << 5,    // a container MAX_DEPTH levels down: its children are not walked
};

// The note words in bit order.
inline constexpr const char* BOX_NOTE_NAMES[] = {"large-size", "size-0",    "truncated",
                                                 "bad-size",   "not-a-box", "too-deep"};

// One box as the walk found it.
struct BoxLine {
  std::uint32_t depth = 0;  // 0 at the top level
  std::uint64_t offset = 0;
  // Its bytes: the declared size; for a size of 0, what it runs over; for
  // bytes that are not a box, their count.
  std::uint64_t size = 0;
  std::uint32_t headerSize = 0;  // 8 or 16; 0 for bytes that are not a box
  std::optional<std::uint32_t> type;
  // A full box's version and flags, when the box holds them.
  std::optional<std::uint8_t> version;
  std::optional<std::uint32_t> flags;
  unsigned notes = 0;
};

// Takes each box line as the walk finds it.
class BoxSink {
 public:
  virtual ~BoxSink() = default;
  virtual void box(const BoxLine& line) = 0;
};

// Walks the boxes of `source` (of `fileSize` bytes) from offset 0, `levels`
// deep (1: the top level only; at most MAX_DEPTH), entering the usual
// containers and the sample entries of 'stsd'; every other box, 'mdat'
// among them, is a line of its own whose body is not read. Box headers are
// decoded by MP4BoxHeader. Malformed sizes are shown with their notes and
// never stop the walk of the levels above them; it ends at the end of the
// file. Reads throw what `source` throws.
class BoxWalk {
 public:
  static constexpr std::uint32_t MAX_DEPTH = 64;

  BoxWalk(Quilm::SDK::DataIO::RandomAccessDataSource& source, std::uint64_t fileSize, std::uint32_t levels);
  void run(BoxSink& sink);

 private:
  // How the children of an open box lie.
  enum class Children { Boxes, SampleEntries };
  // An open box whose children are being walked.
  struct Open {
    std::uint32_t type = 0;
    std::uint64_t next = 0;  // where its next child starts
    std::uint64_t end = 0;   // where its bytes end, within its parent's
    Children children = Children::Boxes;
  };
  // Where a box's children start, and how they lie; unset for a leaf.
  struct Inside {
    std::uint64_t skip = 0;  // the body bytes before the first child
    Children children = Children::Boxes;
  };

  void step(BoxSink& sink);
  std::optional<Inside> inside(BoxLine& line, std::uint64_t held, const Open& parent);
  std::uint64_t sampleEntryFields(const BoxLine& line, std::uint64_t held);
  void readFullBoxFields(BoxLine& line, std::uint64_t held);
  void noteHandler(const BoxLine& line, std::uint64_t held, const Open& parent);
  // `count` bytes at `offset` into `bytes` (at most 16); false when the file holds fewer.
  bool readAt(std::uint64_t offset, std::uint8_t* bytes, std::size_t count);

  Quilm::SDK::DataIO::RandomAccessDataSource& source_;
  std::uint64_t fileSize_;
  std::uint32_t levels_;
  std::vector<Open> path_;     // the open boxes, the file itself first
  std::uint32_t handler_ = 0;  // the handler type of the track being walked
};

}  // namespace tool
}  // namespace quilm
