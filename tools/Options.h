#pragma once

// What the command line asks of the tool.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CutRanges.h"
#include "Warnings.h"

namespace quilm {
namespace tool {

inline constexpr char USAGE[] =
    "usage: quilm-mp4 [--require-ftyp] [--bounds FIRST COUNT | --frames FIRST COUNT] [--blocks] [--samples [TRACK]] "
    "[--boxes[=N]] [--json] "
    "[--strict[=CODE,...] | --allow=CODE,...] [-j N] [--extract TRACK --out PATH] [--picture PATH] [--recover "
    "REFERENCE] [--cut RANGES [--cut-mode exact|keyframe] [--tracks LIST] --out OUT] [FILE...]";

struct Options {
  bool requireFileType = false;
  bool blocks = false;
  // --samples [TRACK]: every sample of every track, or of TRACK.
  bool samples = false;
  std::optional<std::uint32_t> samplesTrack;
  // --boxes[=N]: the file's boxes instead of the report, N levels deep
  // (UINT32_MAX without N: every level).
  std::optional<std::uint32_t> boxLevels;
  bool json = false;
  WarningPolicy strict;
  std::optional<std::pair<std::uint64_t, std::int64_t>> bounds;
  std::optional<std::pair<std::uint64_t, std::int64_t>> frames;
  std::optional<std::uint32_t> extractTrack;
  std::string outPath;
  std::string picturePath;                      // with "%n" for each FILE's base name
  std::optional<std::string> recoverReference;  // --recover REFERENCE FILE
  // --cut RANGES: the segments to write to --out, in order.
  std::optional<std::vector<CutRange>> cut;
  std::optional<std::string> cutMode;                // "exact" or "keyframe"
  std::optional<std::set<std::uint32_t>> cutTracks;  // --tracks
  std::vector<std::string> files;
  std::optional<unsigned> jobs;
  bool sample = false;
};

// Bad arguments: exit status 2, with the usage line.
struct UsageError {
  std::string message;
};

}  // namespace tool
}  // namespace quilm
