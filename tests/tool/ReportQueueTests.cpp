// The queue that hands out the reports of files read at once: in the order
// of the files whatever order they finish in, never more than its capacity
// in flight, each slot's buffer reused; and under threads that finish in
// any order, every report whole and in order, none claimed beyond the bound.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "ReportQueue.h"

namespace quilm {
namespace testing {
namespace {

using tool::ReportBuffer;
using tool::ReportQueue;

void write(ReportBuffer& buffer, const std::string& text) { buffer.append(text.data(), text.size()); }

std::string text(const ReportBuffer& buffer) { return std::string(buffer.data(), buffer.size()); }

// The next report in order, taken and released.
std::string takeNext(ReportQueue& queue) {
  const ReportQueue::Slot& slot = queue.next();
  std::string taken = text(slot.bytes) + " status " + std::to_string(slot.status);
  queue.release();
  return taken;
}

TEST(ReportQueue, HandsOutInTheOrderGivenWhateverOrderReportsFinish) {
  ReportQueue queue(3);
  for (std::size_t i = 0; i < 3; ++i) write(queue.claim(i), "report " + std::to_string(i));
  queue.finish(2, 1);
  queue.finish(1, 0);
  EXPECT_FALSE(queue.nextReady());  // 1 and 2 wait for 0
  queue.finish(0, 2);
  ASSERT_TRUE(queue.nextReady());
  EXPECT_EQ(takeNext(queue), "report 0 status 2");
  EXPECT_EQ(takeNext(queue), "report 1 status 0");
  EXPECT_EQ(takeNext(queue), "report 2 status 1");
  EXPECT_FALSE(queue.nextReady());
  EXPECT_EQ(queue.handedOut(), 3u);
}

TEST(ReportQueue, NoReportIsClaimedBeyondTheCapacityPastTheLastHandedOut) {
  ReportQueue queue(2);
  EXPECT_TRUE(queue.mayClaim(0));
  EXPECT_TRUE(queue.mayClaim(1));
  EXPECT_FALSE(queue.mayClaim(2));
  queue.claim(0);
  queue.claim(1);
  queue.finish(1, 0);
  // Report 1 is finished, but it waits for 0: 2 still may not start.
  EXPECT_FALSE(queue.mayClaim(2));
  queue.finish(0, 0);
  EXPECT_FALSE(queue.mayClaim(2));  // finished is not handed out
  queue.next();
  EXPECT_FALSE(queue.mayClaim(2));  // handed out, still being printed
  queue.release();
  EXPECT_TRUE(queue.mayClaim(2));
  EXPECT_FALSE(queue.mayClaim(3));
}

TEST(ReportQueue, ASlotsBufferIsReusedEmptyByTheReportThatTakesItNext) {
  ReportQueue queue(2);
  ReportBuffer& first = queue.claim(0);
  write(first, std::string(300000, 'a'));
  const std::size_t grown = first.capacity();
  queue.finish(0, 0);
  EXPECT_EQ(takeNext(queue), std::string(300000, 'a') + " status 0");
  ReportBuffer& third = queue.claim(2);
  EXPECT_EQ(&third, &first);
  EXPECT_EQ(third.size(), 0u);
  EXPECT_EQ(third.capacity(), grown);
}

TEST(ReportQueue, ThreadsFinishingInAnyOrderGiveEveryReportWholeInOrder) {
  constexpr std::size_t REPORTS = 400;
  constexpr std::size_t CAPACITY = 3;
  ReportQueue queue(CAPACITY);
  std::atomic<std::size_t> next{0};
  // Counted before each release: a claim that returns while the report
  // `capacity` before it is not yet handed out sees too small a count.
  std::atomic<std::size_t> released{0};
  std::atomic<std::size_t> beyondTheBound{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < REPORTS; i = next++) {
      ReportBuffer& buffer = queue.claim(i);
      if (i >= released.load() + CAPACITY) ++beyondTheBound;
      // Reports of different lengths finish at different times; some
      // cross the buffer's first size.
      for (std::size_t line = 0; line < (i % 7) * 2000 + 1; ++line)
        write(buffer, "line of " + std::to_string(i) + "\n");
      queue.finish(i, static_cast<int>(i % 3));
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) threads.emplace_back(work);
  std::vector<std::string> mismatches;
  for (std::size_t i = 0; i < REPORTS; ++i) {
    const ReportQueue::Slot& slot = queue.next();
    std::string expected;
    for (std::size_t line = 0; line < (i % 7) * 2000 + 1; ++line) expected += "line of " + std::to_string(i) + "\n";
    if (text(slot.bytes) != expected || slot.status != static_cast<int>(i % 3)) {
      mismatches.push_back(std::to_string(i));
    }
    ++released;
    queue.release();
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<std::string>{});
  EXPECT_EQ(beyondTheBound.load(), 0u);
  EXPECT_EQ(queue.handedOut(), REPORTS);
}

}  // namespace
}  // namespace testing
}  // namespace quilm
