/*
 * Drives an EntityTable directly with hand-made spawns, states, armed entities and despawns, and
 * reads the records back. The first three tests set no total, so nothing is refused for memory
 * there; they pin down tick order, replacement and unknown ids. The last one attaches a small
 * total and runs the growing calls inside its allocation scope, to check that refusals and
 * removals give back what the records took.
 */
#include "client/app/entities.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace varnok::client {
namespace {

using std::chrono::milliseconds;

// Without a held material the main hand stays unset, which the tests use to see a hand cleared.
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

// The id must be held: at() throws for an unknown one, and that fails the test.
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
  // Tick 9 is appended after the spawn's 0; then 7 is older and the second 9 is equal, so both are
  // skipped. The time stays at 10 ms because a skipped state does not refresh the snapshot already
  // there.
  table.push_snapshots(9, both, milliseconds(10));
  table.push_snapshots(7, both, milliseconds(20));
  table.push_snapshots(9, both, milliseconds(30));
  EXPECT_EQ(ticks(table, 1), (std::vector<uint64_t>{0, 9})) << "late and repeated batches change nothing";
  EXPECT_EQ(table.entries.at(1).track.entries.back().time, milliseconds(10));
  EXPECT_FALSE(table.entries.contains(99)) << "states never create figures";

  // Six more ticks on top of 0 and 9 make eight snapshots, of which the last four, 12 to 15,
  // remain. Entity 2 is in none of these batches, so its track stays as it was: trimming is per
  // entity.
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

  // The track held tick 6 before this, and starts again at 0, so states are compared with the new
  // spawn and not with the old track.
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
  // Entity 1 was spawned with a main hand and is armed here with an off hand only, so one update
  // both clears and sets.
  armed[0].off_hand = wire::WireStack{.material = 8, .units = 2, .detail = std::nullopt, .cells = {}};
  armed[1].id = 40;
  armed[1].main_hand = wire::WireStack{.material = 9, .units = 1, .detail = std::nullopt, .cells = {}};
  table.apply_armed(armed);
  EXPECT_FALSE(table.entries.at(1).main_hand) << "a missing stack clears that hand";
  ASSERT_TRUE(table.entries.at(1).off_hand);
  EXPECT_EQ(table.entries.at(1).off_hand->material, 8);
  EXPECT_EQ(table.entries.size(), 2u);

  // The repeated 2 is already gone by its second turn, and 77 was never held; both are passed
  // over.
  const uint64_t gone[] = {2, 2, 77};
  table.remove(gone);
  ASSERT_EQ(table.entries.size(), 1u);
  EXPECT_TRUE(table.entries.contains(1));
  table.remove(gone);
  EXPECT_EQ(table.entries.size(), 1u);
}

// A long model name makes the record's size easy to choose, since the string's characters are part
// of what is counted.
wire::EntitySnapshot named(uint64_t id, std::size_t name) {
  wire::EntitySnapshot e = spawn(id);
  e.model = std::string(name, 'm');
  return e;
}

wire::WireStack detailed(std::size_t detail) {
  return wire::WireStack{.material = 2, .units = 1, .detail = std::string(detail, 'd'), .cells = {}};
}

// The table filled as the game fills it, inside the session's allocation account: every
// record is counted by what it really holds, nothing by hand, and refused past the total.
TEST(EntityTable, RecordsAreCountedByWhatTheyHoldAndGiveItAllBack) {
  // 65536 bytes, and each record takes over 1000 for its name alone, so no more than 65 fit, far
  // below kMaxEntities.
  auto total = std::make_shared<net::ContentTotal>(64 * 1024);
  EntityTable table;
  table.total = total;
  const auto in_session = [&](auto&& apply) {
    // Only allocations made while the scope lives are counted. The spawns are built outside it, so
    // the table's copies count and the test's own do not.
    const alloc::Scope scope(&total->account());
    return apply();
  };
  // Ever new ids with long names fill the total well before the count does.
  std::size_t refused = 0;
  uint64_t id = 1;
  for (; refused == 0; ++id) {
    const wire::EntitySnapshot e[] = {named(id, 1000)};
    refused = in_session([&] { return table.apply_spawns(e, milliseconds(0)); });
  }
  const std::size_t kept = table.entries.size();
  EXPECT_GT(kept, 10u);
  EXPECT_LT(kept, EntityTable::kMaxEntities);
  // The loop steps id once more after the refusal, so the refused one is id - 1.
  EXPECT_FALSE(table.entries.contains(id - 1));
  EXPECT_LE(total->held(), total->limit());
  EXPECT_EQ(total->charged(), 0u) << "nothing was charged by hand";
  EXPECT_GE(total->allocated(), kept * (1000 + sizeof(EntityRecord)));

  // Hands too large for what is left leave the old ones held and the total as it was.
  const uint64_t before = total->held();
  // At least 11 records of over 1000 bytes are held, so 60000 more would pass 71000, above the
  // limit of 65536.
  wire::ArmedEntity armed{1, detailed(60'000), std::nullopt};
  EXPECT_EQ(in_session([&] { return table.apply_armed(std::span(&armed, 1)); }), 1u);
  EXPECT_FALSE(table.entries.at(1).main_hand);
  EXPECT_EQ(total->held(), before);

  // A respawn that no longer fits takes the out-of-date record with it.
  const wire::EntitySnapshot grown[] = {named(1, 60'000)};
  EXPECT_EQ(in_session([&] { return table.apply_spawns(grown, milliseconds(1)); }), 1u);
  EXPECT_FALSE(table.entries.contains(1));
  EXPECT_LT(total->held(), before);

  // Emptied by the server's own despawns, the table holds nothing and has room again.
  std::vector<uint64_t> every;
  // The list takes in the refused id and the already erased 1, which remove passes over. It runs
  // outside the scope, yet the memory still comes off the account.
  for (uint64_t k = 1; k < id; ++k) every.push_back(k);
  table.remove(every);
  EXPECT_TRUE(table.entries.empty());
  EXPECT_EQ(total->held(), 0u);
  const wire::EntitySnapshot again[] = {named(id, 1000)};
  EXPECT_EQ(in_session([&] { return table.apply_spawns(again, milliseconds(2)); }), 0u);
  const uint64_t one = total->held();
  // Two states for one id in a batch share its tick, so the second is skipped as not newer.
  const EntityStateEntry states[] = {state(id, 1), state(id, 2)};
  // 19 batches take the track well past four, so the push and trim at full length are repeated
  // many times while the held bytes must not move.
  for (uint64_t tick = 1; tick < 20; ++tick) {
    in_session([&] {
      table.push_snapshots(tick, states, milliseconds(3));
      return 0;
    });
  }
  EXPECT_EQ(total->held(), one) << "a full track holds what it was reserved at";
  table.clear();
  EXPECT_EQ(total->held(), 0u);
}

}  // namespace
}  // namespace varnok::client
