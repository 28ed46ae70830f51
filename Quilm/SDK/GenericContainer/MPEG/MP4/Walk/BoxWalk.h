#pragma once

// Internal to the reader module: what every walker of the box tree shares:
// the input, the map and facts it fills, and the walk of one box's children.

#include <cstdint>

#include "Quilm/SDK/DataIO/DataSource.h"
#include "Quilm/SDK/DataIO/SliceReader.h"
#include "Quilm/SDK/Essence/MPEG/MP4/MP4Types.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/FailureCause.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/MovieFacts.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/MovieMap.h"
#include "Quilm/SDK/Templates/Enforce.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// The checks' stable source name, kept from before the module had folders: tools and tests print it.
inline constexpr const char* WALK_SOURCE = "Quilm/SDK/GenericContainer/MPEG/MP4/BoxWalk";

// How a walk of children ends besides at the parent's end: at the end of
// the data (a 'moov' cut short), or at the first box the file does not
// hold whole (the top level of a recording that stopped mid-write).
enum class WalkEnd { AtParentEnd, AtEndOfData, AtCut };

struct WalkContext {
  DataIO::RandomAccessDataSource& source;
  DataIO::SliceReader& reader;
  MovieMap& map;
  MovieFacts& facts;
  std::uint64_t fileSize;  // as the source reported it when initialize began

  void seekToNextBox(const Essence::MPEG::MP4Box& box) { source.seek(box.nextBox()); }
  // A box of the top level whose header the walk read, whole or not.
  void noteTopLevel(const Essence::MPEG::MP4Box& box) {
    if (box.headerSize != 0) facts.topLevel_.add(box.offset, box.header(), fileSize);
  }

  // Loads every child of a box from the reader's position up to end: visit
  // loads a child it knows and returns true, or returns false to have it
  // passed over. After each child the reader must stand at its end. At a
  // box the file does not hold whole (WalkEnd::AtCut), the walk ends and
  // visit's `cut` is told of it.
  template <typename Visit, typename Cut>
  void walkChildren(std::uint64_t end, WalkEnd walkEnd, Visit visit, Cut cut) {
    using Cause = FailureCause;
    while (reader.absoluteOffset() < end && !(walkEnd != WalkEnd::AtParentEnd && reader.endOfStream())) {
      Essence::MPEG::MP4Box curBox;
      if (walkEnd != WalkEnd::AtCut) {
        curBox.load(reader);
      } else if (!curBox.loadWhole(reader, source.bytesAvailable())) {
        cut(curBox);
        return;
      }
      if (!visit(curBox)) seekToNextBox(curBox);
      QUILM_CHECK(WALK_SOURCE, Cause::Internal, reader.absoluteOffset() == curBox.nextBox(), "reader_.absoluteOffset () == curBox.nextBox ()");
    }
  }
  template <typename Visit>
  void walkChildren(std::uint64_t end, WalkEnd walkEnd, Visit visit) {
    walkChildren(end, walkEnd, visit, [](const Essence::MPEG::MP4Box&) {});
  }
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
