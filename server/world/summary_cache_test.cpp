/*
 * Checks the cache's lookups together with its byte total, since a wrong total would show only
 * later, as clearing too early or too late. The first test follows the total through puts, a
 * replacement and both kinds of forgetting. The second uses a bound of 100 bytes to reach the
 * point where everything kept is cleared.
 */
#include "server/world/summary_cache.h"

#include <gtest/gtest.h>

namespace varnok::world {
namespace {

std::vector<uint8_t> bytes_of(size_t n, uint8_t fill) { return std::vector<uint8_t>(n, fill); }

TEST(SummaryCache, KeepsLevelsApartAndForgetsByChunkAndDomain) {
  SummaryCache cache;
  cache.put("overworld", {1, 2, 3}, 1, bytes_of(10, 1));
  cache.put("overworld", {1, 2, 3}, 5, bytes_of(3, 5));
  cache.put("cellar", {1, 2, 3}, 1, bytes_of(4, 9));
  cache.put("overworld", {0, 0, 0}, 2, bytes_of(6, 2));
  // What is never kept: levels outside 1 to 5 and empty bytes.
  cache.put("overworld", {1, 2, 3}, 0, bytes_of(1, 0));
  cache.put("overworld", {1, 2, 3}, 6, bytes_of(1, 6));
  cache.put("overworld", {1, 2, 3}, 3, {});
  // 10 + 3 + 4 + 6; the three refused puts add nothing.
  EXPECT_EQ(cache.bytes(), 23u);

  // The misses cover an empty slot of a kept chunk, levels out of range, a chunk kept only in
  // another domain, and an unknown domain.
  const struct {
    const char* domain;
    ChunkPos pos;
    uint8_t level;
    std::optional<std::vector<uint8_t>> kept;
  } finds[] = {
      {"overworld", {1, 2, 3}, 1, bytes_of(10, 1)}, {"overworld", {1, 2, 3}, 5, bytes_of(3, 5)},
      {"overworld", {1, 2, 3}, 3, std::nullopt},    {"overworld", {1, 2, 3}, 0, std::nullopt},
      {"overworld", {1, 2, 3}, 6, std::nullopt},    {"cellar", {1, 2, 3}, 1, bytes_of(4, 9)},
      {"cellar", {0, 0, 0}, 2, std::nullopt},       {"nowhere", {1, 2, 3}, 1, std::nullopt},
  };
  for (const auto& f : finds) {
    const std::vector<uint8_t>* found = cache.find(f.domain, f.pos, f.level);
    EXPECT_EQ(found ? std::optional(*found) : std::nullopt, f.kept) << f.domain << " level " << int{f.level};
  }

  // A level put again replaces what was kept for it.
  cache.put("overworld", {1, 2, 3}, 1, bytes_of(2, 7));
  EXPECT_EQ(*cache.find("overworld", {1, 2, 3}, 1), bytes_of(2, 7));
  // The old 10 bytes are taken off and the new 2 added: 23 - 10 + 2.
  EXPECT_EQ(cache.bytes(), 15u);

  cache.forget("overworld", {1, 2, 3});
  EXPECT_EQ(cache.find("overworld", {1, 2, 3}, 5), nullptr);
  EXPECT_NE(cache.find("overworld", {0, 0, 0}, 2), nullptr);
  // Both remaining levels of the chunk go, 2 and 3 bytes, leaving 4 in one domain and 6 in the
  // other.
  EXPECT_EQ(cache.bytes(), 10u);
  cache.forget_domain("cellar");
  EXPECT_EQ(cache.find("cellar", {1, 2, 3}, 1), nullptr);
  EXPECT_EQ(cache.bytes(), 6u);
}

TEST(SummaryCache, StartsAgainWhenFullAndNeverHoldsMoreThanItsBound) {
  SummaryCache cache(100);
  // Ten puts of 10 bytes reach the bound exactly, which is still allowed.
  for (int32_t x = 0; x < 10; ++x) cache.put("overworld", {x, 0, 0}, 1, bytes_of(10, 1));
  EXPECT_EQ(cache.bytes(), 100u);
  EXPECT_NE(cache.find("overworld", {0, 0, 0}, 1), nullptr);

  // One more would pass the bound: what was kept goes, the new one stays.
  cache.put("overworld", {10, 0, 0}, 1, bytes_of(10, 1));
  EXPECT_EQ(cache.bytes(), 10u);
  EXPECT_EQ(cache.find("overworld", {0, 0, 0}, 1), nullptr);
  EXPECT_NE(cache.find("overworld", {10, 0, 0}, 1), nullptr);

  // Bytes larger than the whole bound are not kept at all.
  cache.put("overworld", {11, 0, 0}, 1, bytes_of(101, 1));
  // Refused before anything is cleared, so the 10 bytes already kept survive.
  EXPECT_EQ(cache.find("overworld", {11, 0, 0}, 1), nullptr);
  EXPECT_EQ(cache.bytes(), 10u);
}

}  // namespace
}  // namespace varnok::world
