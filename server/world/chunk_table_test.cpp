#include "server/world/chunk_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace varnok::world {
namespace {

MaterialId material_of(const Chunk& c) { return c.block_state(LocalBlockPos{0, 0, 0}).material; }

TEST(ChunkTable, ChunksKeepTheirAddressWhileOthersComeAndGo) {
  ChunkTable table;
  const ChunkPos kept{3, -1, 7};
  ASSERT_TRUE(table.emplace(kept, Chunk::uniform(kept, 5)).second);
  Chunk* address = &table.at(kept);
  // Enough others to add blocks of slots and grow the index several times.
  for (int i = 0; i < 1000; ++i) table.emplace({i, 0, 0}, Chunk::uniform({i, 0, 0}, 1));
  for (int i = 0; i < 1000; i += 2) table.erase({i, 0, 0});
  EXPECT_EQ(&table.at(kept), address);
  EXPECT_EQ(&table.find(kept)->second, address);

  // Emplacing a held position keeps the chunk held; insert_or_assign replaces it in place.
  auto [held, added] = table.emplace(kept, Chunk::uniform(kept, 9));
  EXPECT_FALSE(added);
  EXPECT_EQ(&held->second, address);
  EXPECT_EQ(material_of(table.at(kept)), 5);
  EXPECT_FALSE(table.insert_or_assign(kept, Chunk::uniform(kept, 9)).second);
  EXPECT_EQ(&table.at(kept), address);
  EXPECT_EQ(material_of(table.at(kept)), 9);
  EXPECT_EQ(table.size(), 501u);
}

// Random adds, replacements and removals over a small space of positions, so
// that slots are freed and reused and index runs collide, checked against a
// plain map: lookups, sizes and a full walk must agree at every step.
TEST(ChunkTable, MatchesAPlainMapThroughChurn) {
  ChunkTable table;
  std::map<ChunkPos, MaterialId> model;
  std::mt19937 rng(777);
  for (int step = 0; step < 6000; ++step) {
    const ChunkPos p{static_cast<int32_t>(rng() % 13) - 6, static_cast<int32_t>(rng() % 3), static_cast<int32_t>(rng() % 11) - 5};
    const MaterialId m = static_cast<MaterialId>(rng() % 50);
    const bool held = model.count(p) != 0;
    ASSERT_EQ(table.count(p), held ? 1u : 0u) << step;
    switch (rng() % 4) {
      case 0:
        ASSERT_EQ(table.erase(p), held ? 1u : 0u) << step;
        model.erase(p);
        break;
      case 1:
        ASSERT_EQ(table.insert_or_assign(p, Chunk::uniform(p, m)).second, !held) << step;
        model[p] = m;
        break;
      default:
        ASSERT_EQ(table.emplace(p, Chunk::uniform(p, m)).second, !held) << step;
        model.emplace(p, m);
        break;
    }
    ASSERT_EQ(table.size(), model.size());
    if (step % 97 == 0 || model.empty()) {
      std::map<ChunkPos, MaterialId> walked;
      const ChunkTable& read = table;
      for (const auto& [pos, chunk] : read) {
        EXPECT_EQ(chunk.pos(), pos);
        EXPECT_TRUE(walked.emplace(pos, material_of(chunk)).second) << "walked twice";
      }
      ASSERT_EQ(walked, model) << step;
    }
  }
  for (const auto& [pos, m] : model) {
    auto it = table.find(pos);
    ASSERT_NE(it, table.end());
    EXPECT_EQ(it->first, pos);
    EXPECT_EQ(material_of(it->second), m);
  }
  table.clear();
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.begin(), table.end());
  EXPECT_EQ(table.find(ChunkPos{0, 0, 0}), table.end());
}

}  // namespace
}  // namespace varnok::world
