#pragma once

// Internal to the reader module: the walk behind MP4Reader::walkBoxes.
// Every box of a file in file order, with its place, size and type, walked
// as it is read. Only the boxes that enclose the current one are held (a
// path from the top level down, never deeper than MAX_DEPTH), so a file of
// millions of fragments is listed in the memory of one.

#include <cstdint>
#include <optional>
#include <vector>

#include "Quilm/SDK/DataIO/DataSource.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Values.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// Walks the boxes of `source` (of `fileSize` bytes) from offset 0, `levels`
// deep (1: the top level only; at most MAX_DEPTH), entering the usual
// containers and the sample entries of 'stsd'; every other box, 'mdat'
// among them, is a line of its own whose body is not read. Box headers are
// decoded by MP4BoxHeader. Malformed sizes are shown with their notes and
// never stop the walk of the levels above them; it ends at the end of the
// file. Reads throw what `source` throws.
class BoxTreeWalk {
 public:
  static constexpr std::uint32_t MAX_DEPTH = BOX_TREE_MOST_LEVELS;

  BoxTreeWalk(DataIO::RandomAccessDataSource& source, std::uint64_t fileSize, std::uint32_t levels);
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

  DataIO::RandomAccessDataSource& source_;
  std::uint64_t fileSize_;
  std::uint32_t levels_;
  std::vector<Open> path_;     // the open boxes, the file itself first
  std::uint32_t handler_ = 0;  // the handler type of the track being walked
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
