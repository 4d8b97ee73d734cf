/*
 * Checks that ChunkSet gives the same answers whether a position falls in its bit window or is
 * left to the tree. The tests insert and erase on both sides of the window's border, move the
 * window over positions already there, count changes through a table of steps, and go to the ends
 * of the 32-bit range.
 */
#include "server/net/chunk_set.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <utility>

namespace varnok {
namespace {

TEST(ChunkSet, TheWindowAlwaysAgreesWithTheTree) {
  ChunkSet set;
  // With the window set below, edge is one of its corners and outside lies one step past its x
  // limit of 3.
  const ChunkPos inside{1, 1, 1}, edge{3, -2, 3}, outside{4, 0, 0}, far{INT32_MIN, INT32_MAX, 0};
  for (const ChunkPos& p : {inside, edge, outside, far}) EXPECT_TRUE(set.insert(p));
  EXPECT_FALSE(set.insert(inside));

  // Moving the window picks up what was already there.
  set.set_window({-3, -2, -3}, {3, 2, 3});
  for (const ChunkPos& p : {inside, edge, outside, far}) EXPECT_TRUE(set.contains(p)) << debug_string(p);
  EXPECT_FALSE(set.contains(ChunkPos{0, 0, 0}));

  EXPECT_TRUE(set.erase(edge));
  EXPECT_FALSE(set.erase(edge));
  EXPECT_FALSE(set.contains(edge));
  set.erase_if([](ChunkPos p) { return p.x == 1; });
  EXPECT_FALSE(set.contains(inside));
  EXPECT_EQ(set.positions(), (std::set<ChunkPos>{far, outside}));

  // Moved away, the old window's positions are found in the tree.
  EXPECT_TRUE(set.insert(ChunkPos{0, 0, 0}));
  set.set_window({100, 100, 100}, {101, 101, 101});
  EXPECT_TRUE(set.contains(ChunkPos{0, 0, 0}));
  set.clear();
  EXPECT_FALSE(set.contains(ChunkPos{0, 0, 0}));
  EXPECT_TRUE(set.empty());

  // Outside the window, a position inserted, erased and inserted again.
  EXPECT_TRUE(set.insert(outside));
  EXPECT_TRUE(set.contains(outside));
  EXPECT_TRUE(set.erase(outside));
  EXPECT_FALSE(set.contains(outside));
  EXPECT_TRUE(set.insert(outside));
  // Takes the outside count back to zero; the insert of far then has to raise it again to be
  // found.
  set.erase_if([](ChunkPos) { return true; });
  EXPECT_FALSE(set.contains(outside));
  EXPECT_TRUE(set.insert(far));
  EXPECT_TRUE(set.contains(far));
}

TEST(ChunkSet, CountsOnlyWhatChangesTheSet) {
  ChunkSet set;
  set.set_window({-1, -1, -1}, {1, 1, 1});
  const ChunkPos inside{0, 0, 0}, outside{5, 5, 5};
  uint64_t seen = set.changes();
  const auto changed = [&] {
    const uint64_t now = set.changes();
    // exchange stores the new count and returns the old one, so a call reports changes since the
    // call before.
    return std::exchange(seen, now) != now;
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    bool changes;
  };
  // The steps share one set and run in order. Once the window has moved to (4, 4, 4), outside lies
  // in it and inside does not, so the matching erase_if removes a position beyond the window.
  const Step steps[] = {
      {"insert inside", [&] { set.insert(inside); }, true},
      {"insert it again", [&] { set.insert(inside); }, false},
      {"insert outside", [&] { set.insert(outside); }, true},
      {"erase a missing one", [&] { set.erase(ChunkPos{1, 0, 0}); }, false},
      {"move the window", [&] { set.set_window({4, 4, 4}, {6, 6, 6}); }, false},
      {"erase_if matching none", [&] { set.erase_if([](ChunkPos) { return false; }); }, false},
      {"erase_if matching one", [&] { set.erase_if([&](ChunkPos p) { return p == inside; }); }, true},
      {"clear", [&] { set.clear(); }, true},
      {"clear when empty", [&] { set.clear(); }, false},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(changed(), step.changes) << step.what;
  }
}

TEST(ChunkSet, AWindowTooLargeOrAtTheEdgeStillAnswers) {
  ChunkSet set;
  set.insert({INT32_MAX, INT32_MAX, INT32_MAX});
  set.set_window({INT32_MAX - 1, INT32_MAX - 1, INT32_MAX - 1}, {INT32_MAX, INT32_MAX, INT32_MAX});
  EXPECT_TRUE(set.contains({INT32_MAX, INT32_MAX, INT32_MAX}));
  EXPECT_FALSE(set.contains({INT32_MAX - 1, INT32_MAX, INT32_MAX}));

  // An extent of 2^32 on an axis is past kMaxWindow, so no window is kept and the tree answers.
  set.set_window({INT32_MIN, INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX, INT32_MAX});
  EXPECT_TRUE(set.contains({INT32_MAX, INT32_MAX, INT32_MAX}));
  EXPECT_TRUE(set.insert({0, 0, 0}));
  EXPECT_TRUE(set.contains({0, 0, 0}));
}

}  // namespace
}  // namespace varnok
