#include "client/app/entities.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace varnok::client {
namespace {

using std::chrono::milliseconds;

wire::EntitySnapshot spawn(uint64_t id, std::optional<uint16_t> held = std::nullopt) {
  wire::EntitySnapshot e;
  e.id = id;
  e.model = "mob";
  if (held) e.main_hand = wire::WireStack{.material = *held, .units = 1, .detail = std::nullopt, .cells = {}};
  return e;
}

EntityStateEntry state(uint64_t id, float x) {
  EntityStateEntry s;
  s.id = id;
  s.offset = {x, 0, 0};
  return s;
}

std::vector<uint64_t> ticks(const EntityTable& table, uint64_t id) {
  std::vector<uint64_t> out;
  for (const Snapshot& s : table.entries.at(id).track.entries) out.push_back(s.tick);
  return out;
}

TEST(EntityTable, TracksGrowOnlyWithStrictlyNewerTicksAndKeepTheLastFour) {
  EntityTable table;
  const wire::EntitySnapshot spawned[] = {spawn(1), spawn(2)};
  table.apply_spawns(spawned, milliseconds(0));
  EXPECT_EQ(ticks(table, 1), (std::vector<uint64_t>{0}));

  const EntityStateEntry same_tick_as_spawn[] = {state(1, 0.5f)};
  table.push_snapshots(0, same_tick_as_spawn, milliseconds(1));
  EXPECT_EQ(ticks(table, 1), (std::vector<uint64_t>{0})) << "the spawn's snapshot is tick 0";

  const EntityStateEntry both[] = {state(1, 1), state(2, 1), state(99, 1)};
  table.push_snapshots(9, both, milliseconds(10));
  table.push_snapshots(7, both, milliseconds(20));
  table.push_snapshots(9, both, milliseconds(30));
  EXPECT_EQ(ticks(table, 1), (std::vector<uint64_t>{0, 9})) << "late and repeated batches change nothing";
  EXPECT_EQ(table.entries.at(1).track.entries.back().time, milliseconds(10));
  EXPECT_FALSE(table.entries.contains(99)) << "states never create figures";

  for (uint64_t tick = 10; tick < 16; ++tick) {
    const EntityStateEntry one[] = {state(1, static_cast<float>(tick))};
    table.push_snapshots(tick, one, milliseconds(static_cast<int64_t>(tick) * 50));
  }
  EXPECT_EQ(ticks(table, 1), (std::vector<uint64_t>{12, 13, 14, 15}));
  EXPECT_EQ(table.entries.at(1).track.entries.back().offset[0], 15.0f);
  EXPECT_EQ(ticks(table, 2), (std::vector<uint64_t>{0, 9}));
}

TEST(EntityTable, RespawnReplacesTheWholeRecord) {
  EntityTable table;
  const wire::EntitySnapshot first[] = {spawn(5, 3)};
  table.apply_spawns(first, milliseconds(0));
  const EntityStateEntry states[] = {state(5, 1)};
  table.push_snapshots(4, states, milliseconds(5));
  table.push_snapshots(6, states, milliseconds(6));

  const wire::EntitySnapshot again[] = {spawn(5)};
  table.apply_spawns(again, milliseconds(7));
  const EntityRecord& r = table.entries.at(5);
  EXPECT_EQ(ticks(table, 5), (std::vector<uint64_t>{0}));
  EXPECT_EQ(r.track.entries[0].time, milliseconds(7));
  EXPECT_FALSE(r.main_hand) << "the old held stack goes with the old record";
}

TEST(EntityTable, ArmedAndDespawnIgnoreUnknownIds) {
  EntityTable table;
  const wire::EntitySnapshot spawned[] = {spawn(1, 3), spawn(2)};
  table.apply_spawns(spawned, milliseconds(0));

  wire::ArmedEntity armed[2];
  armed[0].id = 1;
  armed[0].off_hand = wire::WireStack{.material = 8, .units = 2, .detail = std::nullopt, .cells = {}};
  armed[1].id = 40;
  armed[1].main_hand = wire::WireStack{.material = 9, .units = 1, .detail = std::nullopt, .cells = {}};
  table.apply_armed(armed);
  EXPECT_FALSE(table.entries.at(1).main_hand) << "a missing stack clears that hand";
  ASSERT_TRUE(table.entries.at(1).off_hand);
  EXPECT_EQ(table.entries.at(1).off_hand->material, 8);
  EXPECT_EQ(table.entries.size(), 2u);

  const uint64_t gone[] = {2, 2, 77};
  table.remove(gone);
  ASSERT_EQ(table.entries.size(), 1u);
  EXPECT_TRUE(table.entries.contains(1));
  table.remove(gone);
  EXPECT_EQ(table.entries.size(), 1u);
}

}  // namespace
}  // namespace varnok::client
