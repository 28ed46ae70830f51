#pragma once

// Internal to the reader module: the pace a reference keeps between its
// tracks, and its check on what a walk recovered. A recorder writes its
// tracks' media side by side: at any point of the file each track's media
// time stays within the reference's largest lead over each other track,
// plus the longest of its own chunks. A walk under a template of another frame or
// sample rate, or that gives one track's bytes to another, drifts past it.

#include <cstdint>
#include <vector>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/PayloadWalk.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/RecoveryTemplate.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

class TrackPace {
 public:
  // Learns, over the reference's chunks in file order, the most each timed
  // audio or video track's media time led each other's, and their longest
  // chunks.
  TrackPace(const RecoveryTemplate& learned, const std::vector<ReferenceChunk>& chunks);

  // Throws the module's refusal when the walk's chunks, in file order, let a
  // track lead another by more than the reference allows, or when the walk
  // stopped at bytes no rule explains before one of the tracks had a chunk.
  void refuseLostPace(const PayloadWalkResult& walk) const;

 private:
  bool paced(std::size_t track) const { return secondsPerSample_[track] > 0; }

  std::vector<double> secondsPerSample_;  // by template index; 0: not paced
  // By template index: the most track i may lead track j, in seconds; -1
  // for a pair that is not paced.
  std::vector<std::vector<double>> allowedLead_;
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
