/*
 * Runs placements and uses through ticks against a small world and checks what players get: block
 * changes, chat lines and what is left in the inventory. The fixture sets up five materials and
 * one player, ada; its helpers edit the world directly or queue requests, which take effect when
 * `run` is called. Tests that need a mod load a script into their own VM and set `vm` before the
 * tick.
 */
#include "server/tick/placing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/script/test_support.h"
#include "server/tick/test_rig.h"

namespace varnok::tick {
namespace {

using varnok::testing::player;

// Ids follow the order of the names given to `start`, beginning at 2, so a name added in the
// middle shifts those after it.
constexpr MaterialId kStone = 2;
constexpr MaterialId kDirt = 3;
constexpr MaterialId kCampfire = 4;
constexpr MaterialId kTorch = 5;
constexpr MaterialId kStick = 6;
constexpr uint32_t kLine = 0x7;  // a shaped stack: the bottom row along x
// Cells are numbered x + 3y + 9z, so y = 0 gives bits 0 to 2, 9 to 11 and 18 to 20.
constexpr uint32_t kBottomLayer = 0x1C0E07;
// Bits 1 and 4: x = 1 at y = 0 and y = 1, with z = 0.
constexpr uint32_t kTorchShape = 0x12;

class PlacingTest : public testing::TickRig {
 protected:
  PlacingTest() {
    SharedTables tables;
    // A torch is two cells of the bottom row's middle, one above the other.
    tables.whole_materials = {{kCampfire, kOccupancyFull}, {kTorch, kTorchShape}};
    tables.non_sweeping_materials = {kTorch};
    tables.item_materials = {kStick};
    // Clients number materials as the server does, but know only these.
    tables.material_mapping.pass_through = false;
    // An id beyond this table, such as 999, has no runtime id, which the refusal test relies on.
    tables.material_mapping.table = {0, 1, 2, 3, 4, 5, 6};
    start({"m:stone", "m:dirt", "m:campfire", "m:torch", "m:stick"}, std::move(tables));
    // ada stands in block x = 4, so at cell 13 (13 / 3 = 4) her own body gets in the way.
    connect(ada, {4, 0, 0});
  }

  void edit(const world::WorldEdit& e) { ASSERT_TRUE(world().apply_edit("overworld", e, generator).ok()); }
  void slab(MaterialId m) { edit({world::WorldEdit::MaskedBlock, m, {0, 0, 0}, kBottomLayer}); }
  void give(Stack s) { shared->put_stack(ada, {std::move(s)}); }
  BlockCells block(BlockPos b) { return world().block_at("overworld", b, generator).value(); }

  // A placement by ada at a cell, clicked on a top face.
  void place(MaterialId m, CellPos at, uint32_t shape = 0, std::vector<uint16_t> cells = {}) {
    wire::ClientMessage::Place p;
    p.pos = {at.x, at.y, at.z};
    p.material = m;
    p.shape = shape;
    p.place_bytes = {0, 1, 0};
    p.place_cells = std::move(cells);
    shared->push_placement({ada, std::move(p)});
  }

  // Counts by material and ignores shape, so 54 plain and 27 shaped stone units make 81.
  uint32_t carried(MaterialId m) {
    uint32_t n = 0;
    for (const Stack& s : shared->main_inventory(ada)) {
      if (s.material == m) n += s.units;
    }
    return n;
  }

  PlayerUuid ada = player(1);
};

TEST_F(PlacingTest, APlainBlockOnAnotherMaterialsSlabFillsItCellByCellAndTakesWhatItPlaced) {
  // The slab fills y = 0, which leaves 18 cells; the order goes row by row through y = 1 and then
  // y = 2. With 5 units held the changes must stop after cells 3, 4, 5, 12 and 13.
  const std::vector<int> walk{3, 4, 5, 12, 13, 14, 21, 22, 23, 6, 7, 8, 15, 16, 17, 24, 25, 26};
  for (uint32_t held : {18u, 5u}) {
    SCOPED_TRACE(held);
    slab(kDirt);
    give(Stack{kStone, std::nullopt, std::nullopt, held});
    block_changes();
    place(kStone, {1, 1, 1});
    run(1);

    const uint32_t units = std::min(held, 18u);
    std::vector<int> cells;
    for (const auto& changed : block_changes()) {
      auto* cell = std::get_if<wire::BlockChange::Cell>(&changed.change.value);
      ASSERT_NE(cell, nullptr);
      EXPECT_EQ(cell->material, kStone);
      EXPECT_EQ(changed.actor, ada);
      cells.push_back(cell->pos.x + 3 * cell->pos.y + 9 * cell->pos.z);
    }
    EXPECT_EQ(cells, std::vector<int>(walk.begin(), walk.begin() + units));
    EXPECT_EQ(carried(kStone), held - units);
    EXPECT_EQ(block({0, 0, 0})[walk[units - 1]], kStone);
    EXPECT_TRUE(chat(ada).empty());
    // Clears the block, or the second round would start from the first round's stone.
    edit({world::WorldEdit::WholeBlock, kAir, {0, 0, 0}, 0});
  }
}

TEST_F(PlacingTest, TheSameMaterialsSlabBecomesOneWholeBlock) {
  slab(kStone);
  give(Stack{kStone, std::nullopt, std::nullopt, 18});
  block_changes();
  place(kStone, {1, 1, 1});
  run(1);
  const auto changes = block_changes();
  ASSERT_EQ(changes.size(), 1u);
  // The 9 slab cells and the 18 placed ones make 27 of one material, and that must go out as a
  // single block change instead of 18 cells.
  EXPECT_EQ(changes[0].change, (wire::BlockChange{wire::BlockChange::Block{{0, 0, 0}, kStone}}));
  EXPECT_EQ(carried(kStone), 0u);
}

TEST_F(PlacingTest, RefusalsReachTheRequesterAloneAndTakeNothing) {
  script::ModVm mods = script::testing::new_vm();
  // The hook sees block positions, 3 cells to a block: cell 27 is x = 9, cell 30 is x = 10 and
  // cell -3 is x = -1.
  script::testing::load(mods, "m", R"(
    game.register_on_place(function(ev)
      if ev.x == 9 then return false end
      if ev.x == 10 then return 'the spirits object' end
      if ev.x == -1 then return '' end
    end)
  )");
  vm = &mods;
  const PlayerUuid bea = player(2);
  connect(bea, {6, 0, 2});
  give(Stack{kStone, std::nullopt, std::nullopt, 54});
  give(Stack{kStick, std::nullopt, std::nullopt, 3});
  give(Stack{kTorch, std::nullopt, std::nullopt, 27});
  give(Stack{kStone, kLine, std::nullopt, 27});
  const uint32_t stone = carried(kStone);
  edit({world::WorldEdit::MaskedBlock, kTorch, {2, 0, 0}, kTorchShape});
  slab(kDirt);
  edit({world::WorldEdit::MaskedBlock, kDirt, {1, 0, 2}, kTorchShape});  // ground where a torch would go

  struct Case {
    const char* what;
    std::function<void()> request;
    std::string said;
  };
  // Cases at cell x = 28 lie in block 9, where the hook would say false. Getting their own text
  // instead shows that these requests are refused before the hook is asked.
  const Case cases[] = {
      {"unknown wire id", [&] { place(999, {28, 1, 1}); }, "you are not carrying any of that"},
      {"an item", [&] { place(kStick, {28, 1, 1}); }, "that is not something you can build with"},
      {"too far", [&] { place(kStone, {28, 1, 70}); }, "that is too far away"},
      {"a body in the way", [&] { place(kStone, {19, 1, 7}); }, "someone is standing there"},
      {"the placer's own body in the way", [&] { place(kStone, {13, 1, 1}); }, "you are standing there"},
      {"a mod says false", [&] { place(kStone, {27, 1, 1}); }, "you cannot build there"},
      {"a mod's text", [&] { place(kStone, {30, 1, 1}); }, "the spirits object"},
      {"a whole thing in the block", [&] { place(kStone, {7, 1, 1}); }, "that is one piece; it goes down whole or not at all"},
      {"a shaped whole material", [&] { place(kTorch, {28, 1, 1}, 0x7); }, "that is one piece; it goes down whole or not at all"},
      {"a torch with no free cell", [&] { place(kTorch, {4, 3, 7}); }, "this is not flat ground"},
      {"ground in the way", [&] { place(kStone, {1, 1, 1}, kLine); }, "there is already something there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.request();
    run(1);
    EXPECT_EQ(chat(ada), std::vector<std::string>{c.said});
    EXPECT_TRUE(chat(bea).empty());
    EXPECT_EQ(carried(kStone), stone);
    EXPECT_EQ(carried(kTorch), 27u);
  }
  // An empty text: the mod answered the player itself.
  place(kStone, {-3, 1, 1});
  run(1);
  EXPECT_TRUE(chat(ada).empty());
  EXPECT_EQ(carried(kStone), stone);
  // Somebody else standing where the placer stands is somebody all the same.
  const PlayerUuid cy = player(3);
  // Two equal boxes now stand on one spot. Taking ada's out of the list must leave the other, so
  // the text changes.
  connect(cy, {4, 0, 0});
  place(kStone, {13, 1, 1});
  run(1);
  EXPECT_EQ(chat(ada), std::vector<std::string>{"someone is standing there"});
  EXPECT_EQ(carried(kStone), stone);
}

TEST_F(PlacingTest, ACellBeyondTheWorldsEdgeIsRefusedBeforeItsChunkIsMade) {
  connect(ada, {59999, 0, 0});
  give(Stack{kStone, std::nullopt, std::nullopt, 27});
  // Block 60000 is one step from ada, so distance is not what stops it; the refusal comes from the
  // check of the world's edge, which gives the same text. Chunk 3750 is 60000 / 16.
  place(kStone, {60000 * 3, 1, 1});
  run(1);
  EXPECT_EQ(chat(ada), std::vector<std::string>{"that is too far away"});
  EXPECT_EQ(world().cached_chunk("overworld", {3750, 0, 0}), nullptr);
  EXPECT_EQ(carried(kStone), 27u);
}

TEST_F(PlacingTest, AFailingPlaceHookDisablesItsModAndLetsThePlacementThrough) {
  script::ModVm mods = script::testing::new_vm();
  script::testing::load(mods, "m", "game.register_on_place(function(ev) error('boom') end)");
  vm = &mods;
  give(Stack{kStone, std::nullopt, std::nullopt, 27});
  log::Capture capture;
  place(kStone, {1, 1, 1});
  run(1);
  auto disabled = testing::logged_with_prefix(capture, "mod disabled after an on_place failure: ");
  ASSERT_EQ(disabled.size(), 1u);
  EXPECT_EQ(disabled[0].field("mod_id"), "m");
  // 27 units cover the 27 cells of an empty block, so a full block with nothing left over shows
  // that the failed hook did not stop the placement.
  EXPECT_EQ(block({0, 0, 0}), BlockCells::filled(kStone));
  EXPECT_EQ(carried(kStone), 0u);
}

TEST_F(PlacingTest, ACutShortOfItsCellsGoesBackWhole) {
  BlockCells cut;
  for (uint32_t i = 0; i < 20; ++i) cut[i] = i < 10 ? kStone : kDirt;
  // 20 cells but 15 units, so the cut is 5 short.
  Stack stack = *Stack::from_cells(cut, 15);
  give(stack);
  std::vector<uint16_t> wire(cut.cells.begin(), cut.cells.end());
  place(0, {1, 1, 1}, 0, wire);
  run(1);
  EXPECT_EQ(chat(ada), std::vector<std::string>{"you are not carrying any of that"});
  EXPECT_EQ(block({0, 0, 0}), BlockCells{});
}

TEST_F(PlacingTest, UseSaysWhatTheHandHoldsWhenNobodyHandlesIt) {
  slab(kDirt);
  shared->push_use({ada, BlockPos{1, 0, 1}});
  run(1);
  EXPECT_EQ(chat(ada), std::vector<std::string>{"nothing selected to build with"});

  give(Stack{kStick, std::nullopt, std::nullopt, UNITS_PER_BLOCK});  // one stick
  shared->push_use({ada, BlockPos{1, 0, 1}});
  shared->push_use({ada, BlockPos{1, 0, 70}});
  run(2);
  EXPECT_EQ(chat(ada), (std::vector<std::string>{"that is not something you can build with", "that is too far away"}));
}

TEST_F(PlacingTest, UseAnswersWithTheHooksText) {
  script::ModVm mods = script::testing::new_vm();
  script::testing::load(mods, "m", R"(
    game.register_on_use(function(ev)
      if ev.x == nil then return 'at the sky' end
      if ev.material == 3 then return 'dirt at ' .. ev.x end
      if ev.x == 7 then return false end
      return ''
    end, {anywhere = true})
  )");
  vm = &mods;
  slab(kDirt);
  edit({world::WorldEdit::WholeBlock, kStone, {2, 0, 0}, 0});
  edit({world::WorldEdit::WholeBlock, kStone, {3, 0, 1}, 0});
  // Use positions count cells, not blocks: x = 1 lies in the dirt slab, x = 7 in the stone of
  // block 2 and x = 10 in that of block 3.
  for (BlockPos at : {BlockPos{1, 0, 1}, BlockPos{7, 0, 1}, BlockPos{10, 1, 4}, BlockPos{1, 2, 1}}) {
    shared->push_use({ada, at});
  }
  shared->push_use({ada, std::nullopt});
  // A player's fifth use of a tick waits for the next one.
  run(1);
  // Five uses were pushed, so the answer about the sky, the last of them, needs this second run.
  run(2);
  EXPECT_EQ(chat(ada), (std::vector<std::string>{"dirt at 1", "nothing selected to build with",
                                                 "nothing selected to build with", "at the sky"}));
}

}  // namespace
}  // namespace varnok::tick
