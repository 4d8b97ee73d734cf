#include "core/transport/timer_heap.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace varnok::transport::detail {
namespace {

// The heap against a plain scan of every entry, through long runs of random
// queueing, moving earlier and later, removing and serving what is due.
TEST(TimerHeap, ServesWaitsInTheOrderTheirEndsComeWhateverMovedThem) {
  struct Case {
    std::uint32_t seed;
    std::size_t entries;
    std::uint64_t span;  // ends fall in [0, span): small spans give many equal ends
  };
  const Case cases[] = {{1, 1, 10}, {2, 7, 4}, {3, 64, 1000}, {4, 300, 50}, {5, 300, 1'000'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", " << c.entries << " entries");
    std::mt19937_64 random(c.seed);
    TimerHeap heap;
    std::vector<TimerHeap::Entry> entries(c.entries);
    // Where each entry was last set to end, kept apart from the heap.
    std::vector<std::uint64_t> ends(c.entries);
    std::uint64_t now = 0;
    for (int step = 0; step < 5000; ++step) {
      const std::size_t i = random() % entries.size();
      TimerHeap::Entry& e = entries[i];
      switch (random() % 4) {
        case 0:
        case 1:
          ends[i] = now + random() % c.span;
          heap.set(e, ends[i]);
          break;
        case 2: heap.remove(e); break;
        default: {
          now += random() % (c.span / 4 + 1);
          // Everything due comes out, earliest first, and nothing else.
          std::uint64_t last = 0;
          while (TimerHeap::Entry* due = heap.pop_due(now)) {
            ASSERT_FALSE(due->queued());
            const std::uint64_t end = ends[static_cast<std::size_t>(due - entries.data())];
            ASSERT_LE(end, now);
            ASSERT_GE(end, last);
            last = end;
          }
          break;
        }
      }
      std::uint64_t earliest = UINT64_MAX;
      std::size_t queued = 0;
      for (std::size_t k = 0; k < entries.size(); ++k) {
        if (!entries[k].queued()) continue;
        ++queued;
        earliest = std::min(earliest, ends[k]);
      }
      ASSERT_EQ(heap.size(), queued);
      ASSERT_EQ(heap.earliest(), earliest);
    }
  }
}

TEST(TimerHeap, MovesAQueuedWaitInsteadOfQueueingItTwice) {
  TimerHeap heap;
  std::array<TimerHeap::Entry, 3> e;
  heap.set(e[0], 30);
  heap.set(e[1], 10);
  heap.set(e[2], 20);
  heap.set(e[1], 40);  // later: the next one is now the earliest
  EXPECT_EQ(heap.size(), 3u);
  EXPECT_EQ(heap.earliest(), 20u);
  heap.set(e[0], 5);  // earlier
  EXPECT_EQ(heap.pop_due(4), nullptr);
  EXPECT_EQ(heap.pop_due(25), &e[0]);
  EXPECT_EQ(heap.pop_due(25), &e[2]);
  EXPECT_EQ(heap.pop_due(25), nullptr);
  heap.remove(e[1]);
  heap.remove(e[1]);  // not queued: nothing happens
  EXPECT_TRUE(heap.empty());
  EXPECT_EQ(heap.earliest(), UINT64_MAX);
}

}  // namespace
}  // namespace varnok::transport::detail
