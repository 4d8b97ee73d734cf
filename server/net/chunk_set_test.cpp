#include "server/net/chunk_set.h"

#include <gtest/gtest.h>

#include <climits>

namespace varnok {
namespace {

TEST(ChunkSet, TheWindowAlwaysAgreesWithTheTree) {
  ChunkSet set;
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
}

TEST(ChunkSet, AWindowTooLargeOrAtTheEdgeStillAnswers) {
  ChunkSet set;
  set.insert({INT32_MAX, INT32_MAX, INT32_MAX});
  set.set_window({INT32_MAX - 1, INT32_MAX - 1, INT32_MAX - 1}, {INT32_MAX, INT32_MAX, INT32_MAX});
  EXPECT_TRUE(set.contains({INT32_MAX, INT32_MAX, INT32_MAX}));
  EXPECT_FALSE(set.contains({INT32_MAX - 1, INT32_MAX, INT32_MAX}));

  set.set_window({INT32_MIN, INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX, INT32_MAX});
  EXPECT_TRUE(set.contains({INT32_MAX, INT32_MAX, INT32_MAX}));
  EXPECT_TRUE(set.insert({0, 0, 0}));
  EXPECT_TRUE(set.contains({0, 0, 0}));
}

}  // namespace
}  // namespace varnok
