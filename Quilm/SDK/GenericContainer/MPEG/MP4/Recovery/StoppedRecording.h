#pragma once

// Internal to the reader module: the shape a recording leaves when it stops
// before its index is written: top-level boxes with an 'mdat' (whose size
// may be 0, or claim more than the file holds) and no 'moov'.

#include <cstdint>
#include <optional>

#include "Quilm/SDK/DataIO/DataSource.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Values.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/TopLevelBoxes.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

struct TopLevelShape {
  bool hasMovie = false;                 // a 'moov' header among the top-level boxes
  std::optional<RecoveryPayload> media;  // the first 'mdat'
  std::optional<FileType> fileType;      // a whole 'ftyp' at the start
};

// Reads the top-level box headers (and a leading 'ftyp') through the source,
// a few bytes a box; a header that cannot be read ends the scan there. The
// boxes passed go to `boxes`, when given.
TopLevelShape scanTopLevel(DataIO::RandomAccessDataSource& source, TopLevelBoxes* boxes = nullptr);

// The media data of a stopped recording: an 'mdat' and no 'moov'.
inline std::optional<RecoveryPayload> stoppedRecordingOf(const TopLevelShape& shape) {
  if (shape.hasMovie) return std::nullopt;
  return shape.media;
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
