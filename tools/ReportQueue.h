#pragma once

// The reports of files read at once, handed out in the order of the files.
// Report i is written into slot i % capacity, which a worker may claim only
// once report i - capacity has been handed out: at most `capacity` reports
// are in flight (being written, or finished and waiting for an earlier
// one), so a slow file holds the others back instead of letting finished
// reports pile up in memory. A slot's buffer is reused by each report that
// takes it.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "Output.h"

namespace quilm {
namespace tool {

class ReportQueue {
 public:
  // A slot to a cache line: a worker moves its buffer's end with every
  // line it writes, which must not keep taking the line from the others.
  struct alignas(64) Slot {
    ReportBuffer bytes;
    int status = 0;
    bool finished = false;
    // Told when the slot is released: only the worker that waits for this
    // slot wakes, not every one.
    std::condition_variable released;
  };

  explicit ReportQueue(std::size_t capacity) : slots_(capacity > 0 ? capacity : 1) {}
  ReportQueue(const ReportQueue&) = delete;
  ReportQueue& operator=(const ReportQueue&) = delete;

  // Waits until report i may be written: its buffer, empty, the caller's
  // until finish(i).
  ReportBuffer& claim(std::size_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    Slot& slot = slots_[i % slots_.size()];
    slot.released.wait(lock, [&] { return claimable(i); });
    slot.bytes.clear();
    slot.finished = false;
    return slot.bytes;
  }

  // Report i is whole, with its exit status.
  void finish(std::size_t i, int status) {
    bool awaited = false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      Slot& slot = slots_[i % slots_.size()];
      slot.status = status;
      slot.finished = true;
      awaited = i == handedOut_;
    }
    // One reader of the queue, which waits for the next report only.
    if (awaited) nextFinished_.notify_one();
  }

  // Waits for the next report in order to be finished: it, the caller's
  // until release(). One thread only reads the queue.
  const Slot& next() {
    std::unique_lock<std::mutex> lock(mutex_);
    nextFinished_.wait(lock, [&] { return nextFinished(); });
    return slots_[handedOut_ % slots_.size()];
  }

  // The report next() gave is done with: its slot takes a later one.
  void release() {
    const std::lock_guard<std::mutex> lock(mutex_);
    Slot& slot = slots_[handedOut_ % slots_.size()];
    slot.finished = false;
    ++handedOut_;
    slot.released.notify_all();
  }

  // Whether claim(i) would go ahead now.
  bool mayClaim(std::size_t i) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return claimable(i);
  }
  // Whether next() would go ahead now.
  bool nextReady() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return nextFinished();
  }
  std::size_t handedOut() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return handedOut_;
  }
  std::size_t capacity() const { return slots_.size(); }

 private:
  bool claimable(std::size_t i) const { return i >= handedOut_ && i < handedOut_ + slots_.size(); }
  bool nextFinished() const { return slots_[handedOut_ % slots_.size()].finished; }

  std::vector<Slot> slots_;
  mutable std::mutex mutex_;
  std::condition_variable nextFinished_;
  std::size_t handedOut_ = 0;
};

}  // namespace tool
}  // namespace quilm
