#pragma once

// Runs of (count, value) as sample tables hold them ('stts', 'ctts').

#include <cstdint>
#include <utility>
#include <vector>

namespace quilm {
namespace tool {

// Appends `count` samples of one value to runs of (count, value).
template <typename Count, typename Value>
void addToRuns(std::vector<std::pair<Count, Value>>& runs, std::uint64_t count, Value value) {
  if (!runs.empty() && runs.back().second == value) {
    runs.back().first += static_cast<Count>(count);
  } else {
    runs.emplace_back(static_cast<Count>(count), value);
  }
}

}  // namespace tool
}  // namespace quilm
