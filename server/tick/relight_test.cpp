#include "server/tick/relight.h"

#include <gtest/gtest.h>

#include <variant>

#include "server/tick/test_world_parts.h"
#include "server/world/chunk_state.h"

namespace varnok::tick {
namespace {

using testing::kGlow;
using testing::WorldPhaseTest;

class RelightTest : public WorldPhaseTest {
 protected:
  // Air chunks around the origin, lit, in `domain`.
  void lit_air(const std::string& domain) {
    for (int x = -1; x <= 1; ++x)
      for (int y = -1; y <= 1; ++y)
        for (int z = -1; z <= 1; ++z) resident(domain, {x, y, z});
    auto l = light.write().value();
    for (ChunkPos c : slot->loaded_chunks(domain)) world::relight_chunk(l->for_domain(domain), *slot, domain, c, nullptr);
  }
  void edit(TickFrame& frame, const std::string& domain, BlockPos p, MaterialId m) {
    world::WorldEdit e{world::WorldEdit::WholeBlock, m, {p.x, p.y, p.z}, 0};
    ASSERT_TRUE(frame.the_world().apply_edit(domain, e, generator).ok());
    frame.relight_at(domain, p);
  }
  std::vector<uint8_t> layer(const std::string& domain, ChunkPos c) {
    auto l = light.read().value();
    return l->find(domain)->layers().at(c).encode();
  }
  std::vector<std::pair<std::string, ChunkPos>> lights_sent(BroadcastSubscriber& sub) {
    std::vector<std::pair<std::string, ChunkPos>> out;
    for (auto& [domain, m] : drain(sub))
      if (auto* l = std::get_if<wire::ServerMessage::ChunkLight>(&m.value)) out.emplace_back(domain, l->chunk);
    return out;
  }
};

TEST_F(RelightTest, TenEditsInOneChunkSendItsLightOnce) {
  lit_air("overworld");
  auto sub = shared->subscribe();
  with_frame(3, [&](TickContext& ctx, TickFrame& frame) {
    for (int i = 0; i < 10; ++i) edit(frame, "overworld", {1 + i, 8, 8}, kGlow);
    relight_phase(ctx, frame);
    EXPECT_TRUE(frame.relight.empty());
  });
  auto sent = lights_sent(sub);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), std::pair<std::string, ChunkPos>{"overworld", {0, 0, 0}}), 1);
  EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
  ASSERT_EQ(profiler.counts().size(), 1u);
  EXPECT_EQ(profiler.counts()[0].value, 10u);
}

TEST_F(RelightTest, EditsInAnInstanceAreRelitThereAndLeaveTheOverworldAlone) {
  lit_air("overworld");
  lit_air(testing::kCave);
  const std::vector<uint8_t> overworld_before = layer("overworld", {0, 0, 0});
  const std::vector<uint8_t> cave_before = layer(testing::kCave, {0, 0, 0});
  auto sub = shared->subscribe();
  with_frame(3, [&](TickContext& ctx, TickFrame& frame) {
    edit(frame, testing::kCave, {4, 4, 4}, kGlow);
    relight_phase(ctx, frame);
  });
  EXPECT_EQ(layer("overworld", {0, 0, 0}), overworld_before);
  EXPECT_NE(layer(testing::kCave, {0, 0, 0}), cave_before);
  auto sent = lights_sent(sub);
  ASSERT_FALSE(sent.empty());
  for (const auto& [domain, chunk] : sent) EXPECT_EQ(domain, testing::kCave);
}

TEST_F(RelightTest, AnEmptyListCountsNothingAndStillRecordsItsTime) {
  with_frame(3, [&](TickContext& ctx, TickFrame& frame) { relight_phase(ctx, frame); });
  EXPECT_TRUE(profiler.counts().empty());
  ASSERT_EQ(profiler.details().size(), 1u);
  EXPECT_EQ(profiler.details()[0].name, "relight");
}

}  // namespace
}  // namespace varnok::tick
