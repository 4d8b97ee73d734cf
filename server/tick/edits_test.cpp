/*
 * Checks how mod edits, player edits and pending name claims end up in the world and the database.
 * The first test calls mod_edit_list directly with blocks built by hand, so it needs no world. The
 * others use the EditsTest fixture: they put work into the shared queues or the identity registry,
 * run a tick, and read back blocks, block changes, inventories or database rows. One of them calls
 * apply_mod_edits itself, because it has to pass its own out_of_time.
 */
#include "server/tick/edits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "server/tick/test_rig.h"

namespace varnok::tick {
namespace {

using varnok::testing::player;

// The ids run from 2 in the order of the names EditsTest passes to start; the two lists have to
// stay in step.
constexpr MaterialId kStone = 2;
constexpr MaterialId kDirt = 3;
constexpr MaterialId kTorch = 4;
constexpr MaterialId kLamp = 5;
// A cell's index is x + 3y + 9z, so the cells with y = 0 are 0 to 2, 9 to 11 and 18 to 20, which
// are the bits set here.
constexpr uint32_t kBottomLayer = 0x1C0E07;
constexpr uint32_t kTorchShape = 0x12;  // cells 1 and 4
constexpr uint32_t kLampShape = 0x412;  // cells 1, 4 and 10

SharedTables whole_tables() {
  SharedTables t;
  t.whole_materials = {{kTorch, kTorchShape}, {kLamp, kLampShape}};
  return t;
}

// Works on a copy of the block, so calls can be nested to lay one material over another; the later
// one wins where they share cells.
BlockCells with(BlockCells c, MaterialId m, uint32_t mask) {
  for (uint32_t i = 0; i < 27; ++i) {
    if (mask >> i & 1) c[i] = m;
  }
  return c;
}

ModEdit write(CellWriteKind kind, MaterialId m, uint32_t mask = 0) {
  return ModEdit{"overworld", CellWrite{kind, m, {0, 0, 0}, mask}};
}

TEST(ModEditList, WholeMaterialsAreOnlyEverWrittenInTheirOwnShape) {
  const SharedTables t = whole_tables();
  const BlockCells ground = with(BlockCells{}, kDirt, kBottomLayer);
  // Cell 13 is {1, 1, 1}, outside the lamp's shape. A lamp written here has to clear it
  // separately, since the lamp's own cells do not cover it.
  const BlockCells torch_in_ground = with(ground, kTorch, 1u << 13);  // above the floor's middle
  using E = world::WorldEdit;
  struct Case {
    const char* what;
    ModEdit request;
    std::optional<BlockCells> block;
    std::vector<E> edits;
  };
  // Of the lamp's cells 1, 4 and 10, the ground already fills 1 and 10, so over the torch only
  // cell 4, {1, 1, 0}, is left to write. The mask 0x402 picks just 1 and 10, which leaves nothing.
  // For the merges, 0x18 is cells 3 and 4, both free above the floor, and 0x100 is cell 8, free as
  // well but refused because the block holds a torch.
  const std::vector<Case> cases = {
      {"a single cell is never checked", ModEdit{"overworld", CellWrite{CellWriteKind::Cell, kTorch, {4, 5, 6}, 0}},
       torch_in_ground, {{E::Cell, kTorch, {4, 5, 6}, 0}}},
      {"a partial material as asked", write(CellWriteKind::Block, kStone), torch_in_ground,
       {{E::WholeBlock, kStone, {0, 0, 0}, 0}}},
      {"a whole material into plain ground", write(CellWriteKind::Part, kLamp, kLampShape), ground,
       {{E::MaskedBlock, kLamp, {0, 0, 0}, kLampShape}}},
      {"a whole material over an unreadable block", write(CellWriteKind::Part, kLamp, kLampShape), std::nullopt,
       {{E::MaskedBlock, kLamp, {0, 0, 0}, kLampShape}}},
      {"entirely inside the ground", write(CellWriteKind::Part, kLamp, kBottomLayer & kLampShape & 0x402),
       torch_in_ground, {}},
      // The old torch's cell outside the lamp goes first, then the lamp's
      // cells above the ground one by one.
      {"over another whole thing in ground", write(CellWriteKind::Part, kLamp, kLampShape), torch_in_ground,
       {{E::Cell, kAir, {1, 1, 1}, 0}, {E::Cell, kLamp, {1, 1, 0}, 0}}},
      {"a merge beside a whole thing writes nothing", ModEdit{"overworld", CellMerge{kStone, {0, 0, 0}, 0x100}},
       torch_in_ground, {}},
      {"a merge into an empty block is one block edit", ModEdit{"overworld", CellMerge{kStone, {0, 0, 0}, 0x3}},
       BlockCells{}, {{E::MaskedBlock, kStone, {0, 0, 0}, 0x3}}},
      {"a merge into other ground goes cell by cell", ModEdit{"overworld", CellMerge{kStone, {0, 0, 0}, 0x18}},
       ground, {{E::Cell, kStone, {0, 1, 0}, 0}, {E::Cell, kStone, {1, 1, 0}, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = mod_edit_list(t, c.request, c.block);
    ASSERT_EQ(got.size(), c.edits.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, c.edits[i].kind);
      EXPECT_EQ(got[i].material, c.edits[i].material);
      EXPECT_EQ(got[i].position, c.edits[i].position);
      EXPECT_EQ(got[i].mask, c.edits[i].mask);
    }
  }
}

class EditsTest : public testing::TickRig {
 protected:
  EditsTest() { start({"m:stone", "m:dirt", "m:torch", "m:lamp"}, whole_tables()); }
  BlockCells block(BlockPos b) { return world().block_at("overworld", b, generator).value(); }
};

TEST_F(EditsTest, ModEditsApplyInQueueOrderAndWarnAboutWholeMaterials) {
  ASSERT_TRUE(world().apply_edit("overworld", {world::WorldEdit::MaskedBlock, kTorch, {0, 0, 0}, kTorchShape},
                                 generator).ok());
  shared->mod_edits.push({"overworld", CellMerge{kStone, {0, 0, 0}, 0x100}});
  shared->mod_edits.push({"overworld", CellWrite{CellWriteKind::Block, kDirt, {1, 0, 0}, 0}});
  // Depends on the write queued before it: dirt fills the block, then stone takes cell 0. In the
  // other order the dirt would cover the stone.
  shared->mod_edits.push({"overworld", CellMerge{kStone, {1, 0, 0}, 0x1}});
  log::Capture capture;
  run(1);
  auto warned = capture.with_message(
      "a mod's merge named a block that holds a whole material; nothing is written into one (see \"Whole blocks\" "
      "in the mod guide)");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("x"), "0");
  EXPECT_EQ(block({0, 0, 0}), with(BlockCells{}, kTorch, kTorchShape));
  // The merge saw the block as the write before it left it.
  EXPECT_EQ(block({1, 0, 0}), with(BlockCells::filled(kDirt), kStone, 0x1));
  const auto changes = block_changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_FALSE(changes[0].actor.has_value());
}

// The stop's window ending halfway: the requests before it land, the rest
// leave the queue unapplied and are counted, so the stop can say how many.
TEST_F(EditsTest, ModEditsPastTheirTimeAreCountedAndLeftUnapplied) {
  for (int32_t x : {0, 16, 32, 48})
    shared->mod_edits.push({"overworld", CellWrite{CellWriteKind::Block, kDirt, {x, 0, 0}, 0}});
  // The step is called without a running tick, so the test moves the world from the slot into the
  // frame itself, and back again before it reads blocks.
  TickContext ctx{slot, host, profiler, *shared, memory, generator, {}, &serving, &parts};
  TickFrame frame;
  frame.world.emplace(std::move(*slot));
  slot.reset();
  int asked = 0;
  // The first two questions get no and the third yes, so the requests at 0 and 16 are applied and
  // the two left are counted.
  EXPECT_EQ(apply_mod_edits(ctx, frame, [&] { return ++asked > 2; }), 2u);
  slot.emplace(std::move(frame.the_world()));
  EXPECT_TRUE(shared->take_mod_edits().empty());
  for (int32_t x : {0, 16}) EXPECT_EQ(block({x, 0, 0}), BlockCells::filled(kDirt)) << x;
  for (int32_t x : {32, 48}) EXPECT_EQ(block({x, 0, 0}), BlockCells{}) << x;
}

TEST_F(EditsTest, PlayerEditsGoToTheOverworldAndCreditTheEditor) {
  const PlayerUuid ada = player(1);
  connect(ada, {4, 0, 0});
  run(1);
  ASSERT_TRUE(world().apply_edit("overworld", {world::WorldEdit::WholeBlock, kDirt, {2, 0, 0}, 0}, generator).ok());
  if (auto p = shared->players->lock(); p.ok()) (*p)->at(ada).domain = "mine/1";
  shared->push_edit({ada, {2, 0, 0}, kAir});
  // Takes the changes made so far, so that the count below covers just the player's edit.
  block_changes();
  run(2);
  EXPECT_EQ(block({2, 0, 0}), BlockCells{});
  EXPECT_EQ(shared->main_inventory(ada), (std::vector<Stack>{Stack{kDirt, std::nullopt, std::nullopt, 27}}));
  const auto changes = block_changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].actor, ada);
}

TEST_F(EditsTest, PendingNameClaimsAreWrittenByTheNextTick) {
  {
    // The scope ends the lock before the tick runs; a tick that finds the registry held leaves the
    // claims pending.
    auto registry = shared->identity_registry.lock();
    ASSERT_TRUE(registry.ok());
    ASSERT_TRUE((*registry)->take_name("ada", player(1)).ok());
  }
  run(1);
  EXPECT_EQ(query("SELECT server_name FROM player_names"), std::vector<std::string>{"ada"});
  EXPECT_FALSE(shared->identity_registry.lock().value()->has_pending());
}

// A login holds the registry while it checks a signature: the tick does not
// wait for it but leaves the changes for a tick after the login let go.
TEST_F(EditsTest, NameClaimsWaitForATickAfterALoginHoldingTheRegistryLetsGo) {
  ASSERT_TRUE(shared->identity_registry.lock().value()->take_name("ada", player(1)).ok());
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool released = false;
  bool tick_waited = false;
  // The thread takes the registry first and the mutex second. Waiting on the condition frees the
  // mutex but keeps the registry, so the test can go on while the login still holds it.
  std::thread login([&] {
    auto registry = shared->identity_registry.lock();
    std::unique_lock lock(mutex);
    held = true;
    changed.notify_all();
    // Only a tick that waits for the registry lets the bound run out.
    tick_waited = !changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
  });
  {
    std::unique_lock lock(mutex);
    // Without this wait the tick could run before the login has the registry, and would write the
    // claim at once.
    changed.wait(lock, [&] { return held; });
  }
  run(1);
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  login.join();
  EXPECT_FALSE(tick_waited) << "the tick waited for the login";
  EXPECT_TRUE(query("SELECT server_name FROM player_names").empty());
  EXPECT_TRUE(shared->identity_registry.lock().value()->has_pending());

  run(2);
  EXPECT_EQ(query("SELECT server_name FROM player_names"), std::vector<std::string>{"ada"});
  EXPECT_FALSE(shared->identity_registry.lock().value()->has_pending());
}

}  // namespace
}  // namespace varnok::tick
