/*
 * Checks the per-domain fluid records, the terrain-aware view over them, mod writes and the wake
 * scan, without running a fluid step. The helpers build a store with two fluids and a single chunk
 * of air; a test places blocks in that chunk, then reads through a FluidField or hands the chunk
 * to the scan. Results are read straight from the domain record: its layers, pending writes,
 * change set and the solver's woken positions. Woken positions pile up in a record, so a test that
 * needs a clean count uses a fresh store or another domain name.
 */
#include "server/fluid/store.h"

#include <gtest/gtest.h>

#include "core/cells.h"

namespace varnok {
namespace {

constexpr MaterialId kStone = 2;
constexpr MaterialId kGrass = 3;  // passable
constexpr MaterialId kSand = 4;   // washes away
constexpr MaterialId kSponge = 5;

// Ids follow the order of registration, from 1: water is fluid 1 and mist fluid 2, and the tests
// below use those numbers directly.
Fluids two_fluids() {
  Fluids f;
  FluidDef water;
  water.name = "m:water";
  water.waterlogs_at = 14;
  water.tick_rate = 1;
  water.washes = true;
  (void)f.register_fluid(water);
  FluidDef mist;
  mist.name = "m:mist";
  mist.waterlogs_at = 20;
  mist.evaporates = 4;
  (void)f.register_fluid(mist);
  return f;
}

// The list is indexed by material id, so its 8 entries must reach past kSponge (5); the others
// keep the default kind None. The filter value 2 counts only when `filtered` is set.
std::vector<AbsorbRule> sponge_rules(bool filtered) {
  std::vector<AbsorbRule> rules(8);
  rules[kSponge] = AbsorbRule{AbsorbRule::Drinks, 0, 3, filtered, 2};
  return rules;
}

// Sand is washable in every store made here, while grass lets fluid through only when the caller
// lists it as passable.
FluidStore make_store(bool filtered = false, std::vector<MaterialId> passable = {}) {
  return FluidStore(two_fluids(), sponge_rules(filtered), std::move(passable), {kSand});
}

// One resident chunk (0,0,0) of air, with blocks set as a test wants them.
world::DomainChunks air_chunk() {
  world::DomainChunks d;
  d.chunks.emplace(ChunkPos{0, 0, 0}, Chunk::uniform({0, 0, 0}, 0));
  d.resident.insert({0, 0, 0});
  return d;
}

// `at` throws for a chunk missing from the map, so with air_chunk's world each coordinate of p
// must be 0 to 15.
void put(world::DomainChunks& d, BlockPos p, const BlockState& s) {
  d.chunks.at(chunk_of(p)).set_block(local_block_of(p), s);
}

TEST(FluidStore, RulesFollowTheTableAndPlaceholdersKeepDefaults) {
  Fluids table = two_fluids();
  (void)table.register_placeholder("old:tar");
  FluidStore store(table, {}, {}, {});
  DomainFluid& d = store.domain_fluid("overworld");
  EXPECT_EQ(d.rules[2].waterlogs_at, 20u);
  EXPECT_EQ(d.rules[2].evaporates, 4u);
  EXPECT_EQ(d.registered[1], 1);
  // The placeholder takes id 3. Its default limit of 14 equals water's, so the registered flag is
  // what tells it from a fluid with a rule.
  EXPECT_EQ(d.registered[3], 0);  // the placeholder gets no rule
  EXPECT_EQ(d.rules[3].waterlogs_at, 14u);
  // Id 40 lies past the 16-entry array, so it has to go through rule(), which answers with the
  // defaults.
  EXPECT_EQ(d.rule(40).waterlogs_at, 14u);
  // Same address, not just equal content: a second lookup must return the existing record, or its
  // fluid would be lost.
  EXPECT_EQ(&store.domain_fluid("overworld"), &d);
}

TEST(FluidField, CountsBlockingCellsDrinkersAndWashables) {
  FluidStore store = make_store(false, {kGrass});
  DomainFluid& d = store.domain_fluid("overworld");
  world::DomainChunks chunks = air_chunk();
  put(chunks, {1, 1, 1}, BlockState::partial(kStone, 0b11111));
  BlockCells mixed = BlockCells::filled(kStone);
  for (int i = 0; i < 3; ++i) mixed[i] = 0;
  // Three air cells and four of passable grass leave 27 - 3 - 4 = 20 stone cells that block.
  for (int i = 3; i < 7; ++i) mixed[i] = kGrass;
  put(chunks, {2, 1, 1}, BlockState::mixed(mixed));
  put(chunks, {3, 1, 1}, BlockState::uniform(kSponge));
  put(chunks, {4, 1, 1}, BlockState::uniform(kSand));
  BlockCells sand_and_stone = BlockCells::filled(kSand);
  // A single stone cell among 26 of sand is enough to keep the block from washing away.
  sand_and_stone[0] = kStone;
  put(chunks, {5, 1, 1}, BlockState::mixed(sand_and_stone));
  FluidField field(d, &chunks);

  EXPECT_EQ(field.blocking_cells_at({1, 1, 1}).cells, 5u);
  EXPECT_EQ(field.blocking_cells_at({2, 1, 1}).cells, 20u);
  // x = 16 falls in chunk (1,0,0), which this world does not have.
  EXPECT_FALSE(field.blocking_cells_at({16, 1, 1}).resident);
  EXPECT_EQ(field.absorb_rate_at({3, 1, 1}, 1), 3u);
  EXPECT_EQ(field.absorb_rate_at({2, 1, 1}, 1), 0u);
  EXPECT_TRUE(field.material_at({4, 1, 1}));
  EXPECT_FALSE(field.material_at({5, 1, 1}));
  EXPECT_FALSE(field.material_at({0, 0, 0}));

  // The same terrain seen through other rules: grass is not passable here, so all 27 of its cells
  // block, and the sponge is filtered.
  FluidStore grass_blocks = make_store(true);
  DomainFluid& g = grass_blocks.domain_fluid("overworld");
  put(chunks, {6, 1, 1}, BlockState::uniform(kGrass));
  FluidField plain(g, &chunks);
  EXPECT_EQ(plain.blocking_cells_at({6, 1, 1}).cells, 27u);
  EXPECT_EQ(plain.absorb_rate_at({3, 1, 1}, 1), 0u);  // drinks only fluid 2
  EXPECT_EQ(plain.absorb_rate_at({3, 1, 1}, 2), 3u);
}

TEST(FluidField, MovingFluidKeepsLayersOnlyForWetChunks) {
  FluidStore store = make_store();
  DomainFluid& d = store.domain_fluid("overworld");
  world::DomainChunks chunks = air_chunk();
  FluidField field(d, &chunks);
  field.set_fluid({1, 1, 1}, FluidWord::of(1, 20));
  field.set_fluid({1, 0, 1}, FluidWord::of(1, 20));
  std::vector<FluidChange> changes;
  std::vector<BlockPos> washed;

  // The lower block already holds 20, so 10 more is expected to stop at 27, while the source still
  // drops by the full 10.
  fluid::move_between_cells(field, {1, 1, 1}, {1, 0, 1}, 1, 10, true, changes, washed);
  EXPECT_EQ(field.fluid_at({1, 1, 1}), FluidWord::of(1, 10));
  EXPECT_EQ(field.fluid_at({1, 0, 1}), FluidWord::of(1, 27));
  fluid::move_between_cells(field, {1, 1, 1}, {2, 1, 1}, 1, 10, true, changes, washed);
  EXPECT_EQ(field.fluid_at({1, 1, 1}), FluidWord{});
  ASSERT_EQ(changes.size(), 4u);
  // Each move records two changes, the source before the target, so index 2 is the source of the
  // second move, going from 10 to dry.
  EXPECT_EQ(changes[2], (FluidChange{1, 1, 1, FluidWord::of(1, 10), FluidWord{}}));

  // These are the last two wet blocks; drying them must drop the chunk's layer altogether, and
  // reading it afterwards gives the empty word.
  field.set_fluid({1, 0, 1}, FluidWord{});
  field.set_fluid({2, 1, 1}, FluidWord{});
  EXPECT_TRUE(d.layers.empty());
  EXPECT_EQ(field.fluid_at({2, 1, 1}), FluidWord{});
}

TEST(FluidWrites, ModWritesRecordChangesAndAlwaysWake) {
  FluidStore store = make_store();
  DomainFluid& d = store.domain_fluid("overworld");
  EXPECT_FALSE(fluid::set_fluid_cell(d, {3, 3, 3}, FluidWord{}));
  EXPECT_TRUE(d.pending.empty());
  // Writing dry over dry changes nothing and records nothing, yet wakes the block and its six
  // neighbours.
  EXPECT_EQ(d.solver.woken().size(), 7u);

  EXPECT_TRUE(fluid::set_fluid_cell(d, {3, 3, 3}, FluidWord::of(1, 27)));
  EXPECT_FALSE(fluid::set_fluid_cell(d, {3, 3, 3}, FluidWord::of(1, 27)));
  ASSERT_EQ(d.pending.size(), 1u);
  EXPECT_EQ(d.fluid_changed, (std::set<ChunkPos>{{0, 0, 0}}));

  auto changed = store.take_changed_layers();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_TRUE(changed[0].layer.has_value());
  // The harvest above emptied the change set, so this write alone marks the chunk again. It is now
  // dry and comes back without a layer, which tells the save to remove its row.
  EXPECT_TRUE(fluid::set_fluid_cell(d, {3, 3, 3}, FluidWord{}));
  changed = store.take_changed_layers();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_FALSE(changed[0].layer.has_value());
  EXPECT_TRUE(store.take_changed_layers().empty());
}


TEST(FluidWake, SettledFluidWakesNothing) {
  FluidStore store = make_store();
  world::DomainChunks chunks = air_chunk();
  std::array<FluidWord, kBlocksPerChunk> sea;
  sea.fill(FluidWord::of(1, 27));
  {
    DomainFluid& d = store.domain_fluid("sea");
    fluid::scan_chunk_fluid(d, {0, 0, 0}, FluidLayer::from_words(sea), &chunks);
    EXPECT_TRUE(d.solver.woken().empty());
    EXPECT_EQ(d.layers.size(), 1u);
  }
  {
    put(chunks, {8, 8, 8}, BlockState::uniform(kStone));
    // A new domain name gives a record with nothing woken or loaded, though the terrain is shared
    // with the scan above.
    DomainFluid& d = store.domain_fluid("sea with a rock");
    fluid::scan_chunk_fluid(d, {0, 0, 0}, FluidLayer::from_words(sea), &chunks);
    // Not a settled body any more, so every block is tested: the rock holds
    // water it has no room for and wakes; the sea around it stays asleep.
    EXPECT_EQ(d.solver.woken(), (FluidSolver::Positions{{8, 8, 8}}));
  }
  {
    DomainFluid& d = store.domain_fluid("dry");
    fluid::scan_chunk_fluid(d, {0, 0, 0}, std::nullopt, &chunks);
    // A chunk with nothing stored still counts as brought in, but gets no layer.
    EXPECT_EQ(d.fluid_loaded, (std::set<ChunkPos>{{0, 0, 0}}));
    EXPECT_TRUE(d.layers.empty());
  }
}

TEST(FluidWake, StoredFluidComesInUnderWhatWasWrittenBeforeIt) {
  FluidStore store = make_store();
  world::DomainChunks chunks = air_chunk();
  DomainFluid& d = store.domain_fluid("overworld");
  fluid::set_fluid_cell(d, {1, 0, 0}, FluidWord::of(1, 5));
  // Block 2 is both written and stored, with different fluids, and the write must win; block 1 is
  // only written and block 3 only stored, so both survive.
  fluid::set_fluid_cell(d, {2, 0, 0}, FluidWord::of(2, 9));
  FluidLayer stored;
  stored.set_at(block_index({2, 0, 0}), FluidWord::of(1, 27));
  stored.set_at(block_index({3, 0, 0}), FluidWord::of(1, 27));
  fluid::scan_chunk_fluid(d, {0, 0, 0}, stored, &chunks);
  EXPECT_EQ(d.fluid_at({1, 0, 0}), FluidWord::of(1, 5));
  EXPECT_EQ(d.fluid_at({2, 0, 0}), FluidWord::of(2, 9));
  EXPECT_EQ(d.fluid_at({3, 0, 0}), FluidWord::of(1, 27));
  // Nothing stored: the writes stay.
  fluid::set_fluid_cell(d, {0, 20, 0}, FluidWord::of(1, 4));
  // y = 20 belongs to chunk y 1 (16 to 31). The scan gets no terrain at all here.
  fluid::scan_chunk_fluid(d, {0, 1, 0}, std::nullopt, nullptr);
  EXPECT_EQ(d.fluid_at({0, 20, 0}), FluidWord::of(1, 4));
}

TEST(FluidWake, SpreadingAndDrinkingBlocksWake) {
  struct Case {
    const char* name;
    std::vector<std::pair<BlockPos, FluidWord>> fluid;
    std::vector<std::pair<BlockPos, MaterialId>> blocks;
    BlockPos probe;
    bool woken;
  };
  const FluidWord w5 = FluidWord::of(1, 5);
  // A lead of one over a neighbour (5 beside 4) is settled; a lead of two (5 beside 3) is not. The
  // ledge case has a single unit walled in on three sides, with a drop past the open one, and must
  // still wake. The sponge case is full and walled in, so only the drinker below can wake it.
  const Case cases[] = {
      {"five beside four on a floor", {{{5, 5, 5}, w5}, {{6, 5, 5}, FluidWord::of(1, 4)}},
       {{{5, 4, 5}, kStone}, {{6, 4, 5}, kStone}, {{4, 4, 5}, kStone}, {{5, 4, 4}, kStone}, {{5, 4, 6}, kStone},
        {{4, 5, 5}, kStone}, {{5, 5, 4}, kStone}, {{5, 5, 6}, kStone}},
       {5, 5, 5}, false},
      {"five beside three on a floor", {{{5, 5, 5}, w5}, {{6, 5, 5}, FluidWord::of(1, 3)}},
       {{{5, 4, 5}, kStone}, {{6, 4, 5}, kStone}, {{4, 5, 5}, kStone}, {{5, 5, 4}, kStone}, {{5, 5, 6}, kStone}},
       {5, 5, 5}, true},
      {"falls into air below", {{{5, 5, 5}, w5}}, {}, {5, 5, 5}, true},
      {"one on a ledge", {{{5, 5, 5}, FluidWord::of(1, 1)}},
       {{{5, 4, 5}, kStone}, {{4, 5, 5}, kStone}, {{5, 5, 4}, kStone}, {{5, 5, 6}, kStone}},
       {5, 5, 5}, true},
      {"a sponge below drinks", {{{5, 5, 5}, FluidWord::of(1, 27)}},
       {{{5, 4, 5}, kSponge}, {{4, 5, 5}, kStone}, {{6, 5, 5}, kStone}, {{5, 5, 4}, kStone}, {{5, 5, 6}, kStone}},
       {5, 5, 5}, true},
  };
  for (const Case& c : cases) {
    FluidStore store = make_store();
    world::DomainChunks chunks = air_chunk();
    for (auto [p, m] : c.blocks) put(chunks, p, BlockState::uniform(m));
    FluidLayer layer;
    for (auto [p, w] : c.fluid) layer.set(p.x, p.y, p.z, w);
    DomainFluid& d = store.domain_fluid("overworld");
    fluid::scan_chunk_fluid(d, {0, 0, 0}, std::move(layer), &chunks);
    // Only the probe is checked, since other wet blocks may wake too: in the first case the 4 at x
    // = 6 has open air beside it.
    EXPECT_EQ(d.solver.woken().count(c.probe) == 1, c.woken) << c.name;
  }
}

}  // namespace
}  // namespace varnok
