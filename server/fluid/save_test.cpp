/*
 * Runs fluid saves against a real world database and checks both the rows and what a later load
 * returns. The tests change cells, take the changed layers from the fluid store and pass them to
 * the save. They then query the tables directly or restart the world and read back. Taking the
 * layers also clears the change marks, so each save covers only what changed since the previous
 * take.
 */
#include "server/fluid/save.h"

#include <gtest/gtest.h>

#include "server/fluid/test_fluid_world.h"

namespace varnok {
namespace {

using FluidSaveTest = testing::FluidWorldTest;
using testing::kDomain;

TEST_F(FluidSaveTest, FluidThatFlowedOnItsOwnSurvivesARestart) {
  start();
  for (ChunkPos c : {ChunkPos{0, 0, 0}, ChunkPos{1, 0, 0}}) {
    air_chunk(c);
    floor(c, 0);
  }
  // Chunks are 16 cells wide, so x = 15 is the last column of chunk 0 and the fluid has only one
  // step to go to enter chunk 1.
  ASSERT_TRUE(fluid::set_fluid_cell(fluid(), {15, 1, 8}, FluidWord::of(1, 27)));
  // Saving here clears the mark left by placing the fluid, so the next take can only hold chunks
  // changed by the flow.
  auto saved = handle::save_fluid(*world_, fluid_store_->take_changed_layers());
  ASSERT_TRUE(saved.ok()) << saved.error().to_error();
  EXPECT_EQ(*saved, 1u);

  // Nothing but the fluid itself moves it from here on: it spreads over the
  // floor and across into the next chunk.
  for (uint64_t t = 0; t < 20; ++t) step(t);
  // Flow moves fluid without creating or losing any: the 27 placed in one cell are now spread over
  // two chunks.
  ASSERT_EQ(total_amount(), 27u);
  ASSERT_TRUE(fluid().layers.count({1, 0, 0}));
  auto changed = fluid_store_->take_changed_layers();
  ASSERT_EQ(changed.size(), 2u);
  saved = handle::save_fluid(*world_, changed);
  ASSERT_TRUE(saved.ok()) << saved.error().to_error();
  EXPECT_EQ(*saved, 2u);
  auto calls = world_->store_calls().take();
  // Two saves, one domain each, make two calls; the second wrote two chunks in a single call.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_STREQ(calls[1].name, "save fluid");

  restart();
  for (ChunkPos c : {ChunkPos{0, 0, 0}, ChunkPos{1, 0, 0}}) {
    auto stored = world_->load_fluid(kDomain, c);
    ASSERT_TRUE(stored.ok()) << stored.error().to_error();
    ASSERT_TRUE(stored->has_value());
    EXPECT_TRUE(**stored == fluid().layers.at(c)) << c.x;
  }
}

TEST_F(FluidSaveTest, GeneratedFluidWaitsForTheSaveAndANewerLayerWins) {
  start();
  FluidLayer generated;
  generated.set(1, 1, 1, FluidWord::of(1, 27));
  for (ChunkPos c : {ChunkPos{0, 0, 0}, ChunkPos{1, 0, 0}}) {
    ASSERT_TRUE(world_->adopt_generated_chunk(kDomain, c, {Chunk::uniform(c, 0), generated, false}).ok());
  }
  // Nothing reaches the store on adoption; reads are answered from memory.
  EXPECT_EQ(query("SELECT COUNT(*) FROM chunk_fluid"), std::vector<std::string>{"0"});
  auto read = world_->load_fluid(kDomain, {0, 0, 0});
  ASSERT_TRUE(read.ok() && read->has_value());
  EXPECT_TRUE(**read == generated);
  EXPECT_TRUE(world_->store_calls().take().empty());

  // The fluid of chunk 1 changed and was saved before the world's save ran.
  fluid::scan_chunk_fluid(fluid(), {1, 0, 0}, generated, world_->find_domain(kDomain));
  // x = 17 is cell 1 of chunk 1, the only wet cell of the generated layer, so clearing it leaves
  // the layer dry and its entry asks for a deletion.
  ASSERT_TRUE(fluid::set_fluid_cell(fluid(), {17, 1, 1}, FluidWord{}));
  // Must run before the batch below. It drops chunk 1's waiting generated layer; otherwise the
  // batch would write the old 27 back over the drained chunk.
  ASSERT_TRUE(handle::save_fluid(*world_, fluid_store_->take_changed_layers()).ok());
  // The whole save, not a budgeted slice of it: a slow machine would leave part for later.
  world_->save_chunk_batch(std::chrono::nanoseconds::max());
  EXPECT_TRUE(world_->pending().empty());

  restart();
  auto kept = world_->load_fluid(kDomain, {0, 0, 0});
  ASSERT_TRUE(kept.ok() && kept->has_value());
  EXPECT_TRUE(**kept == generated);
  auto drained = world_->load_fluid(kDomain, {1, 0, 0});
  ASSERT_TRUE(drained.ok());
  // Chunk 1 has no row at all, while chunk 0, which nothing touched, kept its generated fluid.
  EXPECT_FALSE(drained->has_value());
}

TEST_F(FluidSaveTest, DrainedChunkLosesItsRowAndSummaries) {
  start();
  fluid::set_fluid_cell(fluid(), {3, 3, 3}, FluidWord::of(1, 5));
  ASSERT_TRUE(handle::save_fluid(*world_, fluid_store_->take_changed_layers()).ok());
  // Inserted after the first save, since that save would itself have dropped the chunk's
  // summaries. Going through SQL also keeps them out of the store's own count.
  exec("INSERT INTO chunk_summaries (domain, level, x, y, z, data) VALUES "
       "('overworld', 1, 0, 0, 0, x'00'), ('overworld', 2, 0, 0, 0, x'00')");
  EXPECT_EQ(query("SELECT COUNT(*) FROM chunk_fluid"), std::vector<std::string>{"1"});

  fluid::set_fluid_cell(fluid(), {3, 3, 3}, FluidWord{});
  auto saved = handle::save_fluid(*world_, fluid_store_->take_changed_layers());
  ASSERT_TRUE(saved.ok()) << saved.error().to_error();
  // A deleted row counts as a chunk written.
  EXPECT_EQ(*saved, 1u);
  EXPECT_EQ(query("SELECT COUNT(*) FROM chunk_fluid"), std::vector<std::string>{"0"});
  EXPECT_EQ(query("SELECT COUNT(*) FROM chunk_summaries"), std::vector<std::string>{"0"});
  // The store never counted those rows; its count stops at zero.
  EXPECT_EQ(world_->store().summary_rows(), 0u);

  EXPECT_EQ(*handle::save_fluid(*world_, {}), 0u);
  EXPECT_EQ(world_->store_calls().take().size(), 2u);  // the empty save made no call
}

TEST_F(FluidSaveTest, AFailedSaveMarksTheChunksItDidNotWriteChangedAgain) {
  start();
  for (const char* domain : {"a", "b", "c"})
    fluid::set_fluid_cell(fluid_store_->domain_fluid(domain), {1, 1, 1}, FluidWord::of(1, 9));
  // Domains are saved in name order, so refusing b puts the failure in the middle: one domain
  // before it and one after.
  exec("CREATE TRIGGER refuse_b BEFORE INSERT ON chunk_fluid WHEN NEW.domain = 'b' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");

  std::vector<ChangedLayer> unwritten;
  auto saved = handle::save_fluid(*world_, fluid_store_->take_changed_layers(), &unwritten);
  ASSERT_FALSE(saved.ok());
  // The row of a was committed in its own transaction and survives the failure of b.
  EXPECT_EQ(query("SELECT domain FROM chunk_fluid"), std::vector<std::string>{"a"});
  ASSERT_EQ(unwritten.size(), 2u);
  EXPECT_EQ(unwritten[0].domain, "b");
  EXPECT_EQ(unwritten[1].domain, "c");
  // Both domains that were tried left their timed call; "c" was never tried.
  EXPECT_EQ(world_->store_calls().take().size(), 2u);

  // Marks only b and c again; a stays unmarked because its layer did reach the database.
  fluid_store_->mark_changed(unwritten);
  EXPECT_TRUE(fluid_store_->domain_fluid("a").fluid_changed.empty());
  EXPECT_EQ(fluid_store_->domain_fluid("b").fluid_changed, (std::set<ChunkPos>{{0, 0, 0}}));

  exec("DROP TRIGGER refuse_b");
  saved = handle::save_fluid(*world_, fluid_store_->take_changed_layers(), &unwritten);
  ASSERT_TRUE(saved.ok()) << saved.error().to_error();
  // The retry writes b and c alone, and with the rows of a already there the table ends up
  // complete.
  EXPECT_EQ(*saved, 2u);
  EXPECT_EQ(query("SELECT domain FROM chunk_fluid ORDER BY domain"), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace varnok
