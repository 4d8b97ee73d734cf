/*
 * Drives one player's dig through the shared state by hand: a test sets a target, calls
 * advance_dig with a hardness, a cell count and a material, then reads the packed answer, the
 * progress or the stacks paid. The fixture fills the tables with two tools, one per-material speed
 * and two breaking rules, and joins player 1; player 2 never joins and stands for someone not
 * connected. The order of calls matters, because target, ticks and yield remainders stay in the
 * player's entry from one call to the next. Some tests take the players lock to set or read that
 * entry directly.
 */
#include <gtest/gtest.h>

#include "core/log.h"
#include "server/state/test_support.h"

namespace varnok {
namespace {

using testing::make_state;
using testing::player;

// Ore has no breaking rule here, so it serves as the material that pays out as itself.
constexpr MaterialId kStone = 2, kGravel = 3, kFlint = 4, kOre = 6;

Stack loose(MaterialId m, uint32_t units) { return Stack{m, std::nullopt, std::nullopt, units, std::nullopt}; }

class SharedDigs : public ::testing::Test {
 protected:
  // With nullopt a player who holds nothing has no tool at all; with a name, that tool steps in
  // until set_held_tool picks another.
  std::shared_ptr<SharedState> state_with(std::optional<std::string> default_tool) {
    SharedTables t;
    t.tools["t:hand"] = {"t:hand", 1, kBrushBlock};
    t.tools["t:pick"] = {"t:pick", 2, kBrushSubnode};
    t.tool_speeds["t:pick"] = {{kOre, 10}};
    t.default_tool = std::move(default_tool);
    t.material_ids = {{"m:gravel", kGravel}, {"m:flint", kFlint}};
    // A rule's number is what 27 dug cells pay: 27 gravel for gravel, and 4 flint for stone.
    t.breaking_rules[kGravel] = {{kGravel, 27}};
    t.breaking_rules[kStone] = {{kFlint, 4}};
    auto state = make_state(std::move(t));
    // Kept in the fixture so that the join's result outlives this function.
    joined_.emplace(state->join_player(player(1), "Ann"));
    return state;
  }
  std::optional<JoinedPlayer> joined_;
};

TEST_F(SharedDigs, WithoutAnyToolThereIsNoDig) {
  auto state = state_with(std::nullopt);
  state->set_dig_target(player(1), std::array<int32_t, 3>{1, 2, 3});
  EXPECT_EQ(state->advance_dig(player(1), 1, 27, kStone), SharedState::kDigNone);
  EXPECT_EQ(state->held_tool_brush(player(1)), 0);
  EXPECT_FALSE(state->take_dig_progress(player(1)));
  // Player 2 never joined, and gets the same answer as a joined player without a tool.
  EXPECT_EQ(state->advance_dig(player(2), 1, 27, kStone), SharedState::kDigNone);
}

TEST_F(SharedDigs, TheBitsTellFirstCellsAndTheEnd) {
  auto state = state_with("t:hand");
  EXPECT_EQ(state->held_tool_brush(player(1)), kBrushBlock);
  state->set_dig_target(player(1), std::array<int32_t, 3>{1, 2, 3});
  auto digging = state->digging_players();
  ASSERT_EQ(digging.size(), 1u);
  // A dig counts as fresh until the first advance_dig, which is why the same field is false after
  // the loop.
  EXPECT_TRUE(digging[0].fresh);
  // Hardness 0.15 at speed 1 takes 3 ticks for 27 cells: 9 a tick.
  std::vector<uint64_t> answers;
  for (int i = 0; i < 3; ++i) answers.push_back(state->advance_dig(player(1), 0.15f, 27, kStone));
  // The cell count sits in the low bits and the flags are or-ed on top: the first tick carries one
  // flag, the last the other, and the middle tick is the bare count.
  EXPECT_EQ(answers[0], 9u | SharedState::kDigFirstCells);
  EXPECT_EQ(answers[1], 9u);
  EXPECT_EQ(answers[2], 9u | SharedState::kDigFinished);
  EXPECT_FALSE(state->digging_players()[0].fresh);
  auto progress = state->take_dig_progress(player(1));
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->target, (CellPos{1, 2, 3}));
  EXPECT_EQ(progress->progress, 1.0f);
}

TEST_F(SharedDigs, APerMaterialSpeedAppliesToThatMaterialOnly) {
  auto state = state_with("t:hand");
  state->set_held_tool(player(1), "t:pick");
  state->set_dig_target(player(1), std::array<int32_t, 3>{0, 0, 0});
  // 0.5 × 20 / 10 = 1 tick for ore, so all 27 cells come at once and the same answer is both first
  // and last.
  EXPECT_EQ(state->advance_dig(player(1), 0.5f, 27, kOre), 27u | SharedState::kDigFirstCells | SharedState::kDigFinished);
  // The target is cleared first so that the same cell starts a new dig instead of carrying on with
  // the finished one.
  state->set_dig_target(player(1), std::nullopt);
  state->set_dig_target(player(1), std::array<int32_t, 3>{0, 0, 0});
  // 0.5 × 20 / 2 = 5 ticks for stone.
  EXPECT_EQ(state->advance_dig(player(1), 0.5f, 27, kStone) & SharedState::kDigCellsMask, 5u);
}

TEST_F(SharedDigs, ProgressIsTheShareOfTicksDone) {
  auto state = state_with("t:hand");
  state->set_dig_target(player(1), std::array<int32_t, 3>{0, 0, 0});
  struct Case {
    uint32_t ticks, needed;
    float progress;
  };
  // 3 of 12 ticks is a quarter; a dig that needs 0 ticks reports 1 instead of dividing by zero.
  for (Case c : {Case{3, 12, 0.25f}, Case{0, 0, 1.0f}, Case{12, 12, 1.0f}}) {
    {
      auto p = state->players->lock();
      (*p)->at(player(1)).dig.ticks = c.ticks;
      (*p)->at(player(1)).dig.needed = c.needed;
    }
    EXPECT_EQ(state->take_dig_progress(player(1))->progress, c.progress);
  }
}

TEST_F(SharedDigs, RetargetingKeepsOrClearsTheYieldState) {
  auto state = state_with("t:hand");
  // The lambda returns a copy, and the temporary guard holds the lock until that copy is made, so
  // the result can be examined without the lock.
  auto remainders = [&] { return (*state->players->lock())->at(player(1)).dig_yield.remainders; };
  state->set_dig_target(player(1), std::array<int32_t, 3>{0, 0, 0});
  // 9 stone cells earn 9 × 4 / 27 = 1⅓ flint: one is paid and the third stays behind as a
  // remainder.
  state->collect_player_stacks(player(1), {loose(kStone, 9)});
  ASSERT_FALSE(remainders().empty());
  // Another cell before any progress keeps the state; the same cell too.
  state->set_dig_target(player(1), std::array<int32_t, 3>{0, 0, 0});
  state->set_dig_target(player(1), std::array<int32_t, 3>{3, 0, 0});
  EXPECT_FALSE(remainders().empty());
  // One tick of progress is enough to make the move to the next cell a new dig, which loses the
  // saved fraction.
  state->advance_dig(player(1), 1, 27, kStone);
  state->set_dig_target(player(1), std::array<int32_t, 3>{6, 0, 0});
  EXPECT_TRUE(remainders().empty());
}

TEST_F(SharedDigs, DropsNamingUnknownBlocksLeaveThoseOut) {
  auto state = state_with("t:hand");
  // The capture has to exist before the call that logs the warning.
  log::Capture logs;
  state->store_dig_drops(player(1), std::vector<std::pair<std::string, uint32_t>>{
                                        {"m:gravel", 27}, {"m:nothing", 1}, {"m:flint", 4}});
  EXPECT_EQ((*state->players->lock())->at(player(1)).dig_yield.drops,
            (DropsTable{{kGravel, 27}, {kFlint, 4}}));
  auto warned = logs.with_message("a dig hook's `drops` names a block nobody registered; left out");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("block"), "m:nothing");

  // An empty list drops nothing, whatever the block's rule says.
  state->store_dig_drops(player(1), std::vector<std::pair<std::string, uint32_t>>{});
  EXPECT_TRUE(state->collect_player_stacks(player(1), {loose(kGravel, 27)}).empty());
}

TEST_F(SharedDigs, CutsPayTheirShareAndCarryTheFractions) {
  auto state = state_with("t:hand");
  struct Case {
    MaterialId dug;
    std::vector<uint32_t> paid;
    MaterialId paid_as;
  };
  // Stone earns 36/27 a cut: the first pays 1 and keeps 9/27, the second has 45/27, pays 1 and
  // keeps 18/27, and the third has 54/27 and pays 2. Gravel divides evenly and leaves no fraction.
  for (const Case& c : {Case{kGravel, {9, 9, 9}, kGravel}, Case{kStone, {1, 1, 2}, kFlint}}) {
    state->set_dig_target(player(1), std::nullopt);
    for (uint32_t expected : c.paid) {
      // The preview must not use up the remainders. If it did, stone's second preview would
      // already be the third step and show 2 where the cut pays 1.
      auto preview = state->settle_player_stacks(player(1), {loose(c.dug, 9)});
      auto paid = state->collect_player_stacks(player(1), {loose(c.dug, 9)});
      EXPECT_EQ(preview, paid);
      ASSERT_EQ(paid.size(), 1u);
      EXPECT_EQ(paid[0], loose(c.paid_as, expected));
    }
  }
  // No rule and no hook drops: the dug stack itself; air or nothing pays nothing.
  EXPECT_EQ(state->collect_player_stacks(player(1), {loose(kOre, 13)}), (std::vector<Stack>{loose(kOre, 13)}));
  EXPECT_TRUE(state->collect_player_stacks(player(1), {loose(0, 13), loose(kOre, 0)}).empty());
  // Not connected: the dug list comes back unchanged.
  EXPECT_EQ(state->collect_player_stacks(player(2), {loose(kStone, 3)}), (std::vector<Stack>{loose(kStone, 3)}));
}

TEST_F(SharedDigs, AFreshDigAtAWholeMaterialBecomesAWholeBlockDig) {
  auto state = state_with(std::nullopt);
  state->set_held_tool(player(1), "t:pick");
  state->set_dig_target(player(1), std::array<int32_t, 3>{0, 0, 0});
  EXPECT_EQ(state->digging_players()[0].brush, kBrushSubnode);
  // Nothing has advanced this dig yet, so it is still fresh when the call widens its brush from
  // the tool's own to the whole block.
  state->reset_player_flags(player(1));
  EXPECT_EQ(state->digging_players()[0].brush, kBrushWhole);
  state->set_dig_target(player(1), std::nullopt);
  // Without a target the same call must not bring a dig into being.
  state->reset_player_flags(player(1));
  EXPECT_TRUE(state->digging_players().empty());
}

}  // namespace
}  // namespace varnok
