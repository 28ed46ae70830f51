#pragma once

// Internal to the reader module: what initialize() learns of the movie
// beside its chunks: the tracks and their details, the movie header's
// facts, what it found cut short or left unmapped, and the top-level boxes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Values.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/TopLevelBoxes.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

struct MovieFacts {
  // The first track of each ID, over every initialize.
  TrackMap tracks_;
  TrackDetailsMap details_;
  // Where a timecode track's first sample lies, and its size.
  std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>> firstSamples_;
  // The name in the last handler reference box read inside a media box.
  std::wstring packageName_;
  std::uint64_t creationTime_ = 0;  // seconds since 1904-01-01 00:00 UTC
  // Of the last initialize:
  std::optional<FileType> fileType_;
  // 'mvhd' and 'mehd', for the movie's duration in seconds.
  std::uint64_t movieDuration_ = 0;
  std::uint32_t movieTimeScale_ = 0;
  std::optional<std::uint64_t> fragmentDuration_;
  Truncation truncation_;
  UnmappedFragments unmapped_ = UnmappedFragments::None;
  bool fragmentSamples_ = false;  // some track's samples lie in mapped movie fragments
  // Of the last walk of the top level (an initialize, or a scan):
  TopLevelBoxes topLevel_;

  // A new mapping of the file: the facts of the last one go, those kept
  // over every initialize (tracks, names, dates) and the top level stay.
  void beginMapping() {
    fileType_.reset();
    movieDuration_ = 0;
    movieTimeScale_ = 0;
    fragmentDuration_.reset();
    truncation_ = Truncation();
    unmapped_ = UnmappedFragments::None;
    fragmentSamples_ = false;
  }
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
