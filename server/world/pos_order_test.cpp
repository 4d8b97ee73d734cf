#include "server/world/pos_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace varnok::world {
namespace {

TEST(PosOrder, KeepsJoiningOrderThroughRemovalsAndRejoins) {
  PosOrder order;
  const ChunkPos a{0, 0, 0}, b{1, 0, 0}, c{-1, 2, 3}, e{5, 5, 5};
  for (ChunkPos p : {a, b, c, e}) EXPECT_TRUE(order.insert(p));
  EXPECT_FALSE(order.insert(b));  // never twice
  EXPECT_EQ(order.to_vector(), (std::vector<ChunkPos>{a, b, c, e}));

  // Removing from the middle, the front and the back keeps the rest in order.
  EXPECT_TRUE(order.erase(c));
  EXPECT_FALSE(order.erase(c));
  EXPECT_EQ(order.to_vector(), (std::vector<ChunkPos>{a, b, e}));
  EXPECT_TRUE(order.erase(a));
  EXPECT_TRUE(order.erase(e));
  EXPECT_EQ(order.to_vector(), std::vector<ChunkPos>{b});
  EXPECT_EQ(order.front(), b);

  // A position that comes back joins at the end.
  order.insert(a);
  order.insert(b);
  order.insert(c);
  EXPECT_EQ(order.to_vector(), (std::vector<ChunkPos>{b, a, c}));
  EXPECT_EQ(order.next(b), a);
  EXPECT_EQ(order.next(c), std::nullopt);
  EXPECT_EQ(order.next(e), std::nullopt);
  EXPECT_FALSE(order.contains(e));
  EXPECT_TRUE(order.contains(a));
}

TEST(PosOrder, TakesFromTheFrontOldestFirst) {
  PosOrder order;
  for (int i = 0; i < 40; ++i) order.insert({i, 0, 0});
  std::vector<ChunkPos> first = order.take_front(32);
  ASSERT_EQ(first.size(), 32u);
  EXPECT_EQ(first.front(), (ChunkPos{0, 0, 0}));
  EXPECT_EQ(first.back(), (ChunkPos{31, 0, 0}));
  EXPECT_EQ(order.size(), 8u);
  EXPECT_EQ(order.front(), (ChunkPos{32, 0, 0}));
  // Put back at the end, as a failed save does.
  for (ChunkPos p : first) order.insert(p);
  EXPECT_EQ(order.take_front(100).size(), 40u);
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(order.front(), std::nullopt);
}

// Many joins and removals over a small space of positions, so that runs in the
// table collide, wrap and are shifted back on removal, checked step by step
// against a plain list.
TEST(PosOrder, MatchesAPlainListThroughChurn) {
  PosOrder order;
  std::vector<ChunkPos> model;
  std::mt19937 rng(12345);
  for (int step = 0; step < 20000; ++step) {
    const ChunkPos p{static_cast<int32_t>(rng() % 23) - 11, static_cast<int32_t>(rng() % 5), static_cast<int32_t>(rng() % 19) - 9};
    auto it = std::find(model.begin(), model.end(), p);
    const bool held = it != model.end();
    ASSERT_EQ(order.contains(p), held) << step;
    if (rng() % 3 == 0) {
      ASSERT_EQ(order.erase(p), held) << step;
      if (held) model.erase(it);
    } else {
      ASSERT_EQ(order.insert(p), !held) << step;
      if (!held) model.push_back(p);
    }
    ASSERT_EQ(order.size(), model.size());
    if (step % 997 == 0) {
      ASSERT_EQ(order.to_vector(), model) << step;
    }
  }
  EXPECT_EQ(order.to_vector(), model);
  for (size_t i = 0; i + 1 < model.size(); ++i) ASSERT_EQ(order.next(model[i]), model[i + 1]);
  order.clear();
  EXPECT_TRUE(order.empty());
  EXPECT_FALSE(order.contains(model.front()));
  EXPECT_TRUE(order.insert(model.front()));
  EXPECT_EQ(order.to_vector(), std::vector<ChunkPos>{model.front()});
}

}  // namespace
}  // namespace varnok::world
