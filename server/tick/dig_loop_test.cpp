/*
 * Runs the digging phase inside whole ticks, over an air world whose generator counts the chunks
 * it makes. A test writes blocks straight into the world slot, stands the digger somewhere, names
 * a target cell and then calls run_tick. The outcome is read from four places: the cells left in
 * the world, the units in the main inventory, the block changes on a subscription, and the chat
 * lines. A subscription has to exist before the ticks it is to observe, and the context is built
 * after any change of mod or shared state.
 */
#include "server/tick/dig_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cells.h"
#include "core/log.h"
#include "core/persist/test_world.h"
#include "core/script/test_support.h"
#include "server/state/test_support.h"
#include "server/tick/world_parts.h"

namespace varnok::tick {
namespace {

using varnok::testing::player;

// Air everywhere, counting every chunk it is asked to make.
class CountingGenerator : public world::ChunkGenerator {
 public:
  // Counts on every call, so a test that wants no chunk made compares the count before and after
  // its tick.
  world::GeneratedTerrain generate_with_fluid(std::string_view, uint64_t, ChunkPos pos) override {
    ++generated;
    return {Chunk::uniform(pos, kAir), std::nullopt, false};
  }
  world::Tint chunk_tint(std::string_view, uint64_t, ChunkPos) override { return {}; }
  void disable_mod(std::string_view) override {}
  std::vector<std::string> disabled_mods() override { return {}; }
  int generated = 0;
};

// Holds one joined digger, one world slot and the stores a tick needs. Contexts refer to these
// members, so none may outlive the fixture.
class DiggingTest : public varnok::testing::TestWorld {
 protected:
  // Stone at 1.5 s and tool speed 1 takes 30 ticks of 1/20 s. The campfire gets no hardness entry
  // on purpose: it digs at the default 0.75 s, which is 15 ticks.
  DiggingTest() {
    slot.emplace(open({"m:stone", "m:campfire"}), 7);
    stone = material("m:stone");
    campfire = material("m:campfire");
    SharedTables t;
    // Bits 9 to 17: the whole thing occupies nine of its block's 27 cells.
    t.whole_materials[campfire] = 0x1FF << 9;
    t.tools["t:hand"] = {"t:hand", 1, kBrushBlock};
    t.default_tool = "t:hand";
    t.material_hardness[stone] = {1.5f, 1.0f};
    shared = varnok::testing::make_state(std::move(t));
    joined.emplace(shared->join_player(digger, "Ann"));
  }

  // Binds the current shared state and mod VM, so it must be called again after either is
  // replaced; a context made before the first load_mod has a null VM.
  TickContext context() {
    TickContext ctx{slot, host, profiler, *shared, memory, generator, {}};
    parts.vm = vm ? &*vm : nullptr;
    ctx.parts = &parts;
    return ctx;
  }

  // The edit goes directly to the slot, past the queues of the shared state. A failed ASSERT here
  // leaves only this helper, and the test itself carries on.
  void place_stone(BlockPos block) {
    auto edit = slot->apply_edit(kOverworld, {world::WorldEdit::WholeBlock, stone, {block.x, block.y, block.z}, 0},
                                 generator);
    ASSERT_TRUE(edit.ok());
  }

  // Feet at `body` cells inside chunk `chunk`, held there: without gravity
  // the body phase of each tick leaves the eye where the test put it.
  void stand(ChunkPos chunk, std::array<float, 3> body) {
    auto players = shared->players->lock();
    ConnectedPlayer& p = (**players).at(digger);
    p.chunk = chunk;
    p.body = body;
    // Speed left from an earlier case would still carry a body that gravity no longer pulls.
    p.velocity = {0, 0, 0};
    p.abilities = PlayerAbilities{false, 1, true, false, 0, true};
  }

  // The read is handed the generator and so may make a chunk; the test that counts chunks looks in
  // the cache instead.
  uint32_t stone_cells(BlockPos block) {
    auto cells = slot->block_at(kOverworld, block, generator);
    EXPECT_TRUE(cells.ok());
    uint32_t n = 0;
    for (MaterialId m : cells->cells) n += m == stone;
    return n;
  }

  // One player is joined, so an empty list means that this dig has ended, whether finished or
  // refused.
  bool digging() { return !shared->digging_players().empty(); }

  // Adds up units over all stacks of the main inventory. One unit is one cell's worth, so a full
  // block counts 27.
  uint32_t carried(MaterialId m) {
    uint32_t units = 0;
    for (const Stack& s : shared->main_inventory(digger))
      if (s.material == m) units += s.units;
    return units;
  }
  uint32_t carried_stone() { return carried(stone); }

  void put_cell(CellPos c, MaterialId m) {
    ASSERT_TRUE(slot->apply_edit(kOverworld, {world::WorldEdit::Cell, m, {c.x, c.y, c.z}, 0}, generator).ok());
  }

  // The block changes a tick published, in order.
  static std::vector<wire::BlockChange> changes(BroadcastSubscriber& sub) {
    // Drains the subscription up to the first event that is not an item, so a second call returns
    // only what was published since.
    std::vector<wire::BlockChange> out;
    for (BroadcastEvent e = sub.try_next(); e.kind == BroadcastEvent::Kind::Item; e = sub.try_next())
      for (const wire::ServerMessage& m : e.item.messages())
        if (const auto* changed = std::get_if<wire::ServerMessage::BlockChanged>(&m.value))
          out.push_back(changed->change);
    return out;
  }

  // Replaces the whole VM, so hooks registered by an earlier case do not run beside the new ones.
  void load_mod(std::string_view source) {
    vm.emplace(script::testing::new_vm());
    script::testing::load(*vm, "m", source);
  }

  const PlayerUuid digger = player(1);
  WorldSlot slot;
  HostState host;
  TickProfiler profiler;
  TickMemory memory;
  CountingGenerator generator;
  MaterialId stone = 0;
  MaterialId campfire = 0;
  std::shared_ptr<SharedState> shared;
  std::optional<JoinedPlayer> joined;
  std::optional<script::ModVm> vm;
  RwGuarded<ServerEntities> entities{"the entity store"};
  RwGuarded<FluidStore> fluid{"the fluid store"};
  RwGuarded<LightStores> light{"the light store", LightTables{}};
  // Built from the three stores above and therefore declared after them: members are initialised
  // in declaration order.
  tick::WorldParts parts{entities, fluid, light};
};

// Follows one dig to its end and checks after each tick that world, inventory and published
// changes agree on the number of cells gone.
TEST_F(DiggingTest, AStoneBlockComesOffOverThirtyTicksPaidInFullAndPublishedCellByCell) {
  load_mod(R"(
    completes = 0
    game.register_on_dig_complete(function(ev) completes = completes + 1 end))");
  place_stone({0, 0, 0});
  stand({0, 0, 0}, {1.5f, 4.5f, 1.5f});
  shared->set_dig_target(digger, std::array<int32_t, 3>{1, 1, 1});
  auto sub = shared->subscribe();
  TickContext ctx = context();

  size_t changes = 0;
  for (uint32_t k = 1; k <= 30; ++k) {
    SCOPED_TRACE(k);
    run_tick(ctx, k);
    // Whole cells only, rounded down: tick 1 gives 27/30 = 0, tick 2 gives 54/30 = 1, tick 29
    // gives 26 and tick 30 the last of the 27.
    const uint32_t done = 27 * k / 30;
    EXPECT_EQ(stone_cells({0, 0, 0}), 27 - done);
    for (BroadcastEvent e = sub.try_next(); e.kind == BroadcastEvent::Kind::Item; e = sub.try_next()) {
      for (const wire::ServerMessage& m : e.item.messages()) {
        // The other phases broadcast too (the time of day every 20 ticks).
        const auto* changed = std::get_if<wire::ServerMessage::BlockChanged>(&m.value);
        if (changed == nullptr) continue;
        EXPECT_EQ(changed->actor, digger);
        const auto* cell = std::get_if<wire::BlockChange::Cell>(&changed->change.value);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->material, kAir);
        EXPECT_EQ(block_of(cell->pos), (BlockPos{0, 0, 0}));
        ++changes;
      }
    }
    EXPECT_EQ(changes, done);
    EXPECT_EQ(carried_stone(), done);
    // The hook runs once for the dig, on the tick of the first chip. That is tick 2, and the count
    // stays at 1 through tick 30.
    EXPECT_EQ(script::testing::eval(*vm, "m", "return completes").value(), k >= 2 ? "1" : "0");
    EXPECT_EQ(digging(), k < 30);
  }
  EXPECT_EQ(carried_stone(), 27u);
  EXPECT_EQ(slot->dirty_count(), 1u);
}

// Runs the same dig twice, once with stone beneath the campfire and once without, because the
// surroundings decide how the removal is published.
TEST_F(DiggingTest, AWholeThingComesOffAtOnceAndPaysOneBlockOfItself) {
  stand({0, 0, 0}, {1.5f, 4.5f, 1.5f});
  for (bool on_ground : {true, false}) {
    SCOPED_TRACE(on_ground ? "standing in ground cells" : "alone in its block");
    // Each pass has a block of its own, so the stone left by the first cannot affect the second.
    const BlockPos block{on_ground ? 2 : 4, 0, 0};
    for (int32_t i = 0; i < 9; ++i) {
      // Fills the layer at height 1, x fastest: i = 5 lands on x 2, z 1. The ground goes into the
      // layer below it.
      put_cell(world_cell(block, {i % 3, 1, i / 3}), campfire);
      if (on_ground) put_cell(world_cell(block, {i % 3, 0, i / 3}), stone);
    }
    // The inventory carries over between the passes, so the pay is measured as a difference.
    const uint32_t before = carried(campfire);
    const CellPos target = world_cell(block, {1, 1, 1});
    shared->set_dig_target(digger, std::array<int32_t, 3>{target.x, target.y, target.z});
    auto sub = shared->subscribe();
    TickContext ctx = context();
    // A hardness of 0.75 s takes 15 ticks at speed 1, and nothing comes off before the last.
    for (uint64_t k = 1; k <= 14; ++k) run_tick(ctx, k);
    EXPECT_TRUE(changes(sub).empty());
    // The tool's own brush is kBrushBlock; the target being a whole material is what switches the
    // dig to the whole brush.
    EXPECT_EQ(shared->digging_players()[0].brush, kBrushWhole);
    run_tick(ctx, 15);
    const auto published = changes(sub);
    EXPECT_FALSE(digging());
    // The pay is a full block of 27 units although the thing filled only nine cells.
    EXPECT_EQ(carried(campfire) - before, 27u);
    auto cells = slot->block_at(kOverworld, block, generator);
    ASSERT_TRUE(cells.ok());
    uint32_t stone_left = 0, campfire_left = 0;
    for (MaterialId m : cells->cells) {
      stone_left += m == stone;
      campfire_left += m == campfire;
    }
    EXPECT_EQ(campfire_left, 0u);
    EXPECT_EQ(stone_left, on_ground ? 9u : 0u);
    if (on_ground) {
      // One change for the block would wipe the stone on the clients too, so with ground present
      // the nine campfire cells are published singly.
      ASSERT_EQ(published.size(), 9u);
      for (const auto& c : published) EXPECT_TRUE(std::holds_alternative<wire::BlockChange::Cell>(c.value));
    } else {
      ASSERT_EQ(published.size(), 1u);
      EXPECT_EQ(published[0], (wire::BlockChange{wire::BlockChange::Block{block, kAir}}));
    }
  }
}

// Fills the only slot with another material, then digs a stone block that falls due within one
// tick.
TEST_F(DiggingTest, AYieldThatDoesNotFitLeavesTheBlockAlone) {
  SharedTables t;
  // The new tables hold no hardness for stone, so the default 0.75 s applies: at speed 100 that is
  // 0.15 of a tick, and the whole block is due on tick 1.
  t.tools["t:hand"] = {"t:hand", 100, kBrushBlock};
  t.default_tool = "t:hand";
  t.main_slots = 1;
  shared = varnok::testing::make_state(std::move(t));
  joined.reset();
  // The digger must join again, since the replaced shared state knows nothing of the earlier join.
  joined.emplace(shared->join_player(digger, "Ann"));
  Inventory full = shared->new_inventory();
  full.views[0].slots[0] = Stack{campfire, std::nullopt, std::nullopt, 90 * 27, std::nullopt};
  shared->store_inventory(digger, std::move(full));
  // Guards the setup: if a block of stone still fitted, the checks below would test nothing.
  ASSERT_FALSE(shared->main_has_room(digger, std::vector<Stack>{Stack{stone, std::nullopt, std::nullopt, 27, {}}}));

  place_stone({0, 0, 0});
  stand({0, 0, 0}, {1.5f, 4.5f, 1.5f});
  shared->set_dig_target(digger, std::array<int32_t, 3>{1, 1, 1});
  TickContext ctx = context();
  run_tick(ctx, 1);
  // The dig ends instead of trying again each tick, and no cell leaves the world without being
  // paid for.
  EXPECT_FALSE(digging());
  EXPECT_EQ(shared->take_chat_lines(digger), std::vector<std::string>{"you cannot carry any more"});
  EXPECT_EQ(stone_cells({0, 0, 0}), 27u);
}

TEST_F(DiggingTest, ReachEndsAtEighteenAndAHalfCellsFromTheEye) {
  // The eye sits at height 0 of the chunk, so the cell centre 18 cells up is
  // 18.5 cells away; lowering the feet by a hundredth takes it just out of reach.
  place_stone({0, 6, 0});
  struct Case {
    float feet;
    bool digs_on;
  };
  // With the eye at 0 the distance is exactly 18.5, whose square is the limit of 342.25; at -0.01
  // it is 18.51, squared about 342.62.
  for (const Case c : {Case{-kPlayerEyeHeight, true}, Case{-kPlayerEyeHeight - 0.01f, false}}) {
    SCOPED_TRACE(c.feet);
    // An x and z of 0.5 put the eye straight below the centre of the target cell, leaving height
    // as the only distance.
    stand({0, 0, 0}, {0.5f, c.feet, 0.5f});
    if (c.digs_on) {
      // The limit case depends on feet and eye height cancelling to exactly zero in float.
      ASSERT_EQ(shared->player_eye(digger)->second[1], 0.0f);
    }
    shared->set_dig_target(digger, std::array<int32_t, 3>{0, 18, 0});
    TickContext ctx = context();
    run_tick(ctx, 1);
    EXPECT_EQ(digging(), c.digs_on);
    const auto lines = shared->take_chat_lines(digger);
    EXPECT_EQ(lines, c.digs_on ? std::vector<std::string>{} : std::vector<std::string>{"that is too far away"});
    shared->set_dig_target(digger, std::nullopt);
  }
}

// A string or false ends the dig, and an empty string ends it without a chat line. True lets it
// run, and so does a hook that fails, which costs the mod its place but not the player the dig.
TEST_F(DiggingTest, OnDigStartCanEndADigWithOrWithoutAWord) {
  struct Case {
    std::string answer;
    bool digs_on;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"return 'that needs a pick'", false, {"that needs a pick"}},
      {"return false", false, {}},
      {"return ''", false, {}},
      {"return true", true, {}},
      {"error('boom')", true, {}},
  };
  place_stone({0, 0, 0});
  stand({0, 0, 0}, {1.5f, 4.5f, 1.5f});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // A fresh VM for each case, so a mod disabled by an error cannot silence the hook of another
    // case.
    load_mod("game.register_on_dig_start(function(ev) " + c.answer + " end)");
    shared->set_dig_target(digger, std::array<int32_t, 3>{1, 1, 1});
    log::Capture capture;
    TickContext ctx = context();
    run_tick(ctx, 1);
    EXPECT_EQ(digging(), c.digs_on);
    EXPECT_EQ(shared->take_chat_lines(digger), c.lines);
    const auto failures = capture.with_message(
        "mod disabled after an on_dig_start failure: mod `m` errored in on_dig_start");
    EXPECT_EQ(failures.size(), c.answer.starts_with("error") ? 1u : 0u);
    for (const auto& f : failures) EXPECT_EQ(f.field("mod_id"), "m");
    // Holds for the digs that go on as well: one tick of 30 is less than one of the 27 cells.
    EXPECT_EQ(stone_cells({0, 0, 0}), 27u);
    // Ends the digs that were allowed to go on, so that the next case starts from none.
    shared->set_dig_target(digger, std::nullopt);
  }
}

// The first target also lies past the world's edge, in chunk 10000, yet the reach message is
// expected; the second is near enough but outside, and is dropped without a word.
TEST_F(DiggingTest, AFarOrOutsideTargetIsRefusedBeforeAnyChunkIsMade) {
  struct Case {
    const char* name;
    ChunkPos stands_in;
    std::array<int32_t, 3> target;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"ten thousand chunks away", {0, 0, 0}, {480'000, 0, 0}, {"that is too far away"}},
      // Within reach of a player at the edge, but in the first chunk beyond it.
      {"beyond the edge", {3749, 0, 0}, {3750 * 48 + 1, 5, 1}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stand(c.stands_in, {47.5f, 1.0f, 1.5f});
    shared->set_dig_target(digger, c.target);
    // The target is accepted as it was sent, so it is the tick that must refuse it.
    ASSERT_TRUE(digging());
    const int before = generator.generated;
    TickContext ctx = context();
    run_tick(ctx, 1);
    EXPECT_EQ(generator.generated, before);
    // Looks only at what is already cached, so the check cannot itself make the chunk.
    EXPECT_EQ(slot->cached_chunk(kOverworld, chunk_of(CellPos{c.target[0], c.target[1], c.target[2]})), nullptr);
    EXPECT_FALSE(digging());
    EXPECT_EQ(shared->take_chat_lines(digger), c.lines);
  }
}

}  // namespace
}  // namespace varnok::tick
