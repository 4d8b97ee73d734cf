/*
 * Fluid layers are saved and loaded through a WorldStore while the set of registered fluids
 * changes between sessions. Each open() starts a session with its own runtime numbering, and the
 * world's fluid table carries the meaning of stored ids from one to the next. The tests look at
 * the tables through query() as well as at returned values, because a refused write must leave the
 * stored row untouched. Summaries are followed too, since a fluid save has to drop those of its
 * chunk.
 */
#include <gtest/gtest.h>

#include "core/persist/store.h"
#include "core/persist/test_world.h"

namespace varnok {
namespace {

using WorldFluid = testing::TestWorld;

constexpr ChunkPos kPos{1, -2, 3};

// Cells not listed stay dry. An index or word that set_at rejects fails the test here instead of
// yielding a layer with less in it than intended.
FluidLayer layer_of(std::initializer_list<std::pair<uint32_t, FluidWord>> words) {
  FluidLayer layer;
  for (auto [index, word] : words) EXPECT_TRUE(layer.set_at(index, word));
  return layer;
}

// One stored summary row for the chunk, so that a write can be seen to drop it.
void put_one_summary(WorldStore& store, std::string_view domain) {
  // Stored under kPos, the chunk the tests save fluid to. Its content does not matter, only
  // whether the row is still there.
  ChunkSummary s = ChunkSummary::from_samples(5, {kAir}).value();
  ASSERT_TRUE(store.put_summary(domain, kPos, std::span(&s, 1)).ok());
}

// The world numbers water 1 and lava 2 in the first session, then gives oil 3. In the second
// session water is the third fluid, so a word stored as 1 has to come back as 3.
TEST_F(WorldFluid, RowsKeepTheirFluidsWhenTheFluidSetChanges) {
  {
    WorldStore store = open({}, {"m:water", "m:lava"});
    FluidLayer layer = layer_of({{0, FluidWord::of(fluid("m:water"), 5)}, {10, FluidWord::of(fluid("m:lava"), 27)}});
    auto saved = store.save_fluid("overworld", kPos, layer);
    ASSERT_TRUE(saved.ok()) << saved.error().to_error();
  }
  WorldStore store = open({}, {"m:lava", "m:oil", "m:water"});
  // Guards the test itself: if water still had id 1, loading would pass without any translation.
  ASSERT_NE(fluid("m:water"), 1);
  auto loaded = store.load_fluid("overworld", kPos);
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_error();
  ASSERT_TRUE(loaded->has_value());
  // fluid() answers for the current session, so this expects the new ids with the old amounts.
  EXPECT_EQ(**loaded,
            layer_of({{0, FluidWord::of(fluid("m:water"), 5)}, {10, FluidWord::of(fluid("m:lava"), 27)}}));

  // A chunk that was not saved gives success with no layer.
  auto absent = store.load_fluid("overworld", ChunkPos{0, 0, 0});
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
}

TEST_F(WorldFluid, SavingForgetsSummariesAndADryLayerDropsTheRow) {
  WorldStore store = open({}, {"m:water"});
  FluidLayer wet = layer_of({{7, FluidWord::of(fluid("m:water"), 3)}});

  put_one_summary(store, "overworld");
  ASSERT_TRUE(store.save_fluid("overworld", kPos, wet).ok());
  EXPECT_EQ(query("SELECT COUNT(*) FROM chunk_summaries"), std::vector<std::string>{"0"});
  // The store keeps its own count of summary rows, which has to follow the deletions in the table.
  EXPECT_EQ(store.summary_rows(), 0u);
  EXPECT_EQ(query("SELECT COUNT(*) FROM chunk_fluid"), std::vector<std::string>{"1"});

  // The wet save removed the first summary, so another is needed to see that the dry save drops
  // one as well.
  put_one_summary(store, "overworld");
  ASSERT_TRUE(store.save_fluid("overworld", kPos, FluidLayer{}).ok());
  EXPECT_EQ(query("SELECT COUNT(*) FROM chunk_fluid"), std::vector<std::string>{"0"});
  EXPECT_EQ(query("SELECT COUNT(*) FROM chunk_summaries"), std::vector<std::string>{"0"});
  EXPECT_EQ(store.summary_rows(), 0u);

  // Dry again, with no row left: nothing to delete, and still fine.
  ASSERT_TRUE(store.save_fluid("overworld", kPos, FluidLayer{}).ok());
}

TEST_F(WorldFluid, IdsWithoutACounterpartFail) {
  WorldStore store = open({}, {"m:water", "m:lava"});
  FluidLayer kept = layer_of({{0, FluidWord::of(fluid("m:water"), 5)}});
  ASSERT_TRUE(store.save_fluid("overworld", kPos, kept).ok());
  // The stored bytes are kept to show that the refused save below changes nothing.
  const std::vector<std::string> row = query("SELECT hex(data) FROM chunk_fluid");

  // Saving: fluid 5 was never registered in this run.
  auto saved = store.save_fluid("overworld", kPos, layer_of({{1, FluidWord::of(5, 2)}}));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().kind, StoreError::Kind::FluidId);
  EXPECT_EQ(saved.error().to_error().to_string(),
            "fluid for chunk at (1, -2, 3)\n  caused by: session fluid id 5 has no counterpart in this world's fluid "
            "table");
  EXPECT_EQ(query("SELECT hex(data) FROM chunk_fluid"), row);

  // Loading: a stored world id 9 that the world's table never gave out.
  FluidLayer stray = layer_of({{3, FluidWord::of(9, 4)}});
  // Written over a raw connection, because save_fluid translates ids and would refuse to store
  // this one. The world has given out only 1 and 2.
  ASSERT_TRUE(raw().execute("INSERT INTO chunk_fluid (domain, x, y, z, data) VALUES ('caves', 0, 0, 0, ?1)",
                            {sqlite::Blob{stray.encode()}})
                  .ok());
  auto loaded = store.load_fluid("caves", ChunkPos{0, 0, 0});
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().to_error().to_string(),
            "fluid for chunk at (0, 0, 0)\n  caused by: world fluid id 9 has no counterpart in this world's fluid "
            "table");
}

// The blob fails in FluidLayer::decode, before any translation, so the error kind is Fluid and not
// FluidId, and it carries the decoder's own error as payload.
TEST_F(WorldFluid, UndecodableRowIsAFluidError) {
  WorldStore store = open({}, {"m:water"});
  exec("INSERT INTO chunk_fluid (domain, x, y, z, data) VALUES ('caves', 1, -2, 3, x'07')");
  auto loaded = store.load_fluid("caves", kPos);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().kind, StoreError::Kind::Fluid);
  ASSERT_TRUE(loaded.error().payload.has_value());
  EXPECT_EQ(loaded.error().payload->kind, FluidPayloadError::Kind::UnknownEncoding);
  EXPECT_EQ(loaded.error().to_error().to_string(),
            "fluid for chunk at (1, -2, 3) in domain `caves`\n  caused by: " + loaded.error().payload->message());
}

TEST_F(WorldFluid, NothingMovesBeforeTheWorldsFluidIdsAreLoaded) {
  {
    // This session leaves a real fluid row behind, so the refused saves below have something they
    // could damage.
    WorldStore store = open({}, {"m:lava", "m:water"});
    ASSERT_TRUE(store.save_fluid("overworld", kPos, layer_of({{0, FluidWord::of(fluid("m:water"), 5)}})).ok());
  }
  WorldStore store = open({});  // fluids not loaded yet
  put_one_summary(store, "overworld");
  const std::vector<std::string> row = query("SELECT hex(data) FROM chunk_fluid");
  const std::string refusal =
      "fluid for chunk at (1, -2, 3) cannot be translated before the world's fluid ids are loaded";

  auto saved = store.save_fluid("overworld", kPos, layer_of({{0, FluidWord::of(1, 5)}}));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().kind, StoreError::Kind::FluidIdsNotLoaded);
  EXPECT_EQ(saved.error().to_error().to_string(), refusal);
  // A dry layer has no ids to translate, yet it is refused as well: the check comes before the dry
  // branch, which would otherwise delete the row.
  auto drained = store.save_fluid("overworld", kPos, FluidLayer{});
  ASSERT_FALSE(drained.ok());
  EXPECT_EQ(drained.error().kind, StoreError::Kind::FluidIdsNotLoaded);
  EXPECT_EQ(query("SELECT hex(data) FROM chunk_fluid"), row);
  // The summary survives both refusals, which shows that the check also comes before the summaries
  // are deleted.
  EXPECT_EQ(query("SELECT COUNT(*) FROM chunk_summaries"), std::vector<std::string>{"1"});

  auto loaded = store.load_fluid("overworld", kPos);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().to_error().to_string(), refusal);
  auto batch = to_world_ids(store, kPos, layer_of({{0, FluidWord::of(1, 5)}}));
  ASSERT_FALSE(batch.ok());
  EXPECT_EQ(batch.error().kind, StoreError::Kind::FluidIdsNotLoaded);
}

TEST_F(WorldFluid, ToWorldIdsRenumbersEveryWord) {
  {
    // Opened only to fix the world's numbering: water 1, lava 2.
    WorldStore store = open({}, {"m:water", "m:lava"});
  }
  WorldStore store = open({}, {"m:lava", "m:water"});  // runtime 1 is world 2 and back
  // Covers the first and the last cell of a chunk, and both fluids, so a swap applied to only one
  // of them would show.
  FluidLayer runtime = layer_of({{0, FluidWord::of(1, 27)}, {1, FluidWord::of(2, 1)}, {4095, FluidWord::of(1, 9)}});
  auto world = to_world_ids(store, kPos, runtime);
  ASSERT_TRUE(world.ok()) << world.error().to_error();
  // Ids 1 and 2 trade places while amounts and positions stay: the word (1, 27) becomes (2, 27).
  EXPECT_EQ(*world, layer_of({{0, FluidWord::of(2, 27)}, {1, FluidWord::of(1, 1)}, {4095, FluidWord::of(2, 9)}}));
  auto dry = to_world_ids(store, kPos, FluidLayer{});
  ASSERT_TRUE(dry.ok());
  EXPECT_TRUE(dry->is_dry());
}

}  // namespace
}  // namespace varnok
