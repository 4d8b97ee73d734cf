#include "server/tick/relight.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <variant>

#include "server/tick/test_world_parts.h"
#include "server/world/chunk_state.h"

namespace varnok::tick {
namespace {

using testing::kGlow;
using testing::WorldPhaseTest;

// A clock that stands still: every listed block is relit in its own tick.
Clock::time_point standing() { return Clock::time_point{}; }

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

// One world taken through a burst of edits and the ticks after it, with the
// relighting phase reading time from `now`: a roof that shades a column and
// lamps under it in the overworld, a lamp in an instance, and one more block
// listed in a later tick.
class RelightBurst : public RelightTest {
 public:
  void TestBody() override {}
  using RelightTest::memory;

  struct Outcome {
    std::map<std::pair<std::string, ChunkPos>, std::vector<uint8_t>> layers;
    // The last light each chunk was sent with.
    std::map<std::pair<std::string, ChunkPos>, std::vector<uint8_t>> sent;
    uint64_t ticks = 0;
    uint64_t relit = 0;
    bool waited_near_owed = false;
  };

  Outcome run(const std::function<Clock::time_point()>& now) {
    lit_air("overworld");
    lit_air(testing::kCave);
    auto sub = shared->subscribe();
    Outcome out;
    uint64_t tick = 3;
    auto relight = [&](TickContext& ctx, TickFrame& frame) {
      relight_phase(ctx, frame, now);
      ++out.ticks;
      for (const TickCount& c : profiler.counts())
        if (c.name == "relit") out.relit += c.value;
      profiler.begin_tick();
    };
    with_frame(tick++, [&](TickContext& ctx, TickFrame& frame) {
      for (int x = 2; x < 8; ++x)
        for (int z = 2; z < 7; ++z) {
          edit(frame, "overworld", {x, 20, z}, testing::kStone);
          if (x == 4 && z % 2 == 0) edit(frame, "overworld", {x, 5 + z, z}, kGlow);
        }
      edit(frame, testing::kCave, {4, 4, 4}, kGlow);
      relight(ctx, frame);
    });
    with_frame(tick++, [&](TickContext& ctx, TickFrame& frame) {
      out.waited_near_owed = relight_waits_near(ctx, frame, "overworld", {0, 1, 0});
      edit(frame, "overworld", {5, 12, 5}, kGlow);
      relight(ctx, frame);
    });
    while (!memory.relight_owed.empty() && out.ticks < 1000)
      with_frame(tick++, [&](TickContext& ctx, TickFrame& frame) { relight(ctx, frame); });

    for (const std::string& domain : {std::string("overworld"), testing::kCave}) {
      auto l = light.read().value();
      for (const auto& [pos, layer] : l->find(domain)->layers()) out.layers[{domain, pos}] = layer.encode();
    }
    for (auto& [domain, m] : drain(sub))
      if (auto* l = std::get_if<wire::ServerMessage::ChunkLight>(&m.value)) out.sent[{domain, l->chunk}] = l->light;
    return out;
  }
};

TEST(RelightSpread, BlocksLeftForLaterTicksEndInTheLightOfTheWholeRelight) {
  // A clock that stands still relights every block in the tick that lists it;
  // one that moves 3 ms a reading leaves all but two blocks a tick for later.
  RelightBurst whole;
  const RelightBurst::Outcome all_at_once = whole.run(standing);
  Clock::time_point t{};
  RelightBurst spread;
  const RelightBurst::Outcome over_ticks = spread.run([&t] { return t += std::chrono::milliseconds(3); });

  EXPECT_EQ(all_at_once.ticks, 2u);
  EXPECT_FALSE(all_at_once.waited_near_owed);
  EXPECT_GT(over_ticks.ticks, 10u);
  EXPECT_TRUE(over_ticks.waited_near_owed);
  EXPECT_TRUE(spread.memory.relight_owed.empty());
  // Every listed block relit exactly once: 30 roof blocks, 3 lamps, the
  // instance's lamp and the later one.
  EXPECT_EQ(all_at_once.relit, 35u);
  EXPECT_EQ(over_ticks.relit, 35u);

  ASSERT_EQ(over_ticks.layers.size(), all_at_once.layers.size());
  EXPECT_TRUE(over_ticks.layers == all_at_once.layers);
  // The watchers end up with the same light as the store, both ways.
  for (const auto& [key, bytes] : over_ticks.sent) EXPECT_EQ(bytes, over_ticks.layers.at(key));
  for (const auto& [key, bytes] : all_at_once.sent) EXPECT_EQ(bytes, all_at_once.layers.at(key));
  EXPECT_EQ(over_ticks.sent.size(), all_at_once.sent.size());
}

TEST_F(RelightTest, BlocksKeptWaitingNeverOutnumberTheBound) {
  // Blocks of chunks not in memory: each relight is cheap and changes nothing.
  Clock::time_point t{};
  auto moving = [&t] { return t += std::chrono::milliseconds(10); };
  with_frame(3, [&](TickContext& ctx, TickFrame& frame) {
    for (size_t i = 0; i < kMostRelightOwed + 40; ++i)
      frame.relight_at("overworld", {static_cast<int32_t>(i % 1000), 5000, static_cast<int32_t>(i / 1000)});
    relight_phase(ctx, frame, moving);
  });
  EXPECT_EQ(memory.relight_owed.size(), kMostRelightOwed);
  EXPECT_EQ(memory.relight_owed.back().pos, (BlockPos{static_cast<int32_t>((kMostRelightOwed + 39) % 1000), 5000,
                                                      static_cast<int32_t>((kMostRelightOwed + 39) / 1000)}));
}

TEST_F(RelightTest, TenEditsInOneChunkSendItsLightOnce) {
  lit_air("overworld");
  auto sub = shared->subscribe();
  with_frame(3, [&](TickContext& ctx, TickFrame& frame) {
    for (int i = 0; i < 10; ++i) edit(frame, "overworld", {1 + i, 8, 8}, kGlow);
    relight_phase(ctx, frame, standing);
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
    relight_phase(ctx, frame, standing);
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
