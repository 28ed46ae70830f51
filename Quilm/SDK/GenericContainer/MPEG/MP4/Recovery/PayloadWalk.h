#pragma once

// Internal to the reader module: the walk of a stopped recording's media
// data under a template learnt from a reference: which track each chunk
// belongs to, where it ends, and where and why the walk stopped.

#include <cstdint>
#include <optional>
#include <vector>

#include "Quilm/SDK/DataIO/DataSource.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Values.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/RecoveryTemplate.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

struct RecoveredChunk {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t samples = 0;
};

struct RecoveredTrackData {
  std::vector<RecoveredChunk> chunks;
  std::vector<std::uint32_t> sampleSizes;  // of tracks whose samples differ in size
  std::uint64_t samples = 0;
  std::uint64_t bytes = 0;
  // H.264, HEVC: per sample, its picture order count and whether it is a
  // sync sample; the samples that start the count again (IDR, BLA).
  std::vector<std::int64_t> pictureOrders;
  std::vector<bool> syncStates;
  std::vector<std::uint64_t> orderRestarts;
};

struct PayloadWalkResult {
  std::vector<RecoveredTrackData> tracks;  // as the template's tracks
  std::uint64_t stopOffset = 0;
  RecoveryStop stop = RecoveryStop::EndOfData;
  std::optional<RecoveryTail> tail;
  bool mismatch = false;  // a sample's header said it is another picture or coding than the reference's
  // One framed track alone, stopped at bytes that are not zeros: where a
  // sample of it verifies again within a bound after them. The reference
  // then lacks the track those bytes belong to.
  std::optional<std::uint64_t> resumesAt;
};

// Walks the payload [start, end) of `source`.
PayloadWalkResult walkPayload(const RecoveryTemplate& learned, DataIO::RandomAccessDataSource& source,
                              std::uint64_t start, std::uint64_t end);

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
