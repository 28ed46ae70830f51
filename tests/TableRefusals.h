#pragma once

// Sample tables whose runs, sizes and offsets disagree: one table, run both
// by the fold on plain tables and by the reader on the same tables in a file.

#include <cstdint>
#include <string>
#include <vector>

#include "MovieBuilder.h"

namespace quilm {
namespace testing {

struct TableRefusal {
  const char* name;
  std::vector<builder::Run> runs;
  std::uint32_t commonSize;  // 0: the sizes are listed
  std::vector<std::uint32_t> sizes;
  std::vector<std::uint32_t> offsets;
  std::string text;
  bool assertion;  // else InvalidFormat
};

inline std::vector<TableRefusal> tableRefusals() {
  const std::vector<std::uint32_t> three{10, 20, 30};
  return {
      {"chunks without runs", {}, 1, {}, three, "SampleToChunckBox holds no entries.", false},
      {"first run at chunk 2",
       {{2, 1}},
       1,
       {},
       three,
       "nextSamplesToChunckIt -> firstChunck == 1: First field in the SampleToChunckBox does not refer to first "
       "chunck.",
       false},
      {"runs never entered",
       {{1, 4}, {1, 2}, {1, 1}},
       1,
       {},
       three,
       "nextSamplesToChunckIt == samplesToChunckEnd",
       true},
      {"a run past the last chunk",
       {{1, 4}, {4, 2}},
       1,
       {},
       three,
       "nextSamplesToChunckIt == samplesToChunckEnd",
       true},
      {"second run at chunk 0", {{1, 4}, {0, 2}}, 1, {}, three, "nextSamplesToChunckIt == samplesToChunckEnd", true},
      {"third run not after the second",
       {{1, 4}, {2, 2}, {2, 1}},
       1,
       {},
       three,
       "nextSamplesToChunckIt == samplesToChunckEnd",
       true},
      {"two runs and no chunks", {{1, 4}, {2, 2}}, 1, {}, {}, "nextSamplesToChunckIt == samplesToChunckEnd", true},
      {"fewer sizes than samples", {{1, 5}}, 0, {1, 2, 3, 4}, {10}, "entriesSizeIt != entriesSizeEnd", true},
      {"more sizes than samples", {{1, 5}}, 0, {1, 2, 3, 4, 5, 6}, {10}, "entriesSizeIt == entriesSizeEnd", true},
  };
}

}  // namespace testing
}  // namespace quilm
