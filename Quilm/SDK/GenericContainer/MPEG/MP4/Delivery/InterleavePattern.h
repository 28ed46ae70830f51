#pragma once

// Internal to the reader module: the order in which a walk's lanes (one per
// run of chunks) take turns, learnt from the turns a merge gave. Most
// recorders interleave their tracks in one repeating order (video, audio,
// audio, ...), so once the last turns repeat with some period the walk
// takes whole periods in that order and only checks the result.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

class InterleavePattern {
 public:
  static constexpr std::size_t MOST_LANES = 16;
  static constexpr std::size_t LONGEST_PERIOD = 128;

  // A lane's turn, as a merge gave it.
  void note(std::size_t lane) {
    if (noted_ == history_.size()) {
      std::memmove(history_.data(), history_.data() + HISTORY, HISTORY);
      noted_ = HISTORY;
    }
    history_[noted_++] = static_cast<std::uint8_t>(lane);
    planned_ = false;
  }
  // The lanes changed: nothing noted so far holds.
  void forget() {
    noted_ = 0;
    period_ = 0;
    planned_ = false;
  }
  // The turns stopped following the period.
  void drop() { period_ = 0; }
  bool held() const { return period_ != 0; }

  // Looks for the shortest period the last turns repeat with, over at least
  // two periods and no fewer than MIN_WINDOW turns; true when one is found.
  bool learn() {
    for (std::size_t period = 1; period <= LONGEST_PERIOD && 2 * period <= noted_; ++period) {
      const std::size_t window = std::max(2 * period, MIN_WINDOW);
      if (window > noted_) continue;
      const std::uint8_t* const first = history_.data() + noted_ - window;
      if (std::memcmp(first, first + period, window - period) == 0) {
        period_ = period;
        planned_ = false;
        return true;
      }
    }
    return false;
  }

  // One period from the next turn on: the lane of each slot, its rank among
  // that lane's slots, and how many slots each lane has. The next turn
  // follows the last one noted by a whole period.
  std::size_t period() const { return period_; }
  std::size_t laneOf(std::size_t slot) {
    plan();
    return history_[noted_ - period_ + slot];
  }
  std::size_t rankOf(std::size_t slot) {
    plan();
    return rank_[slot];
  }
  std::size_t turnsOf(std::size_t lane) {
    plan();
    return turns_[lane];
  }

 private:
  static constexpr std::size_t HISTORY = 256;
  static constexpr std::size_t MIN_WINDOW = 24;

  void plan() {
    if (planned_) return;
    turns_.fill(0);
    for (std::size_t slot = 0; slot < period_; ++slot) {
      const std::uint8_t lane = history_[noted_ - period_ + slot];
      rank_[slot] = turns_[lane]++;
    }
    planned_ = true;
  }

  std::array<std::uint8_t, 2 * HISTORY> history_{};
  std::size_t noted_ = 0;
  std::size_t period_ = 0;  // 0: none held
  bool planned_ = false;
  std::array<std::size_t, LONGEST_PERIOD> rank_{};
  std::array<std::size_t, MOST_LANES> turns_{};
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
