/*
 * Runs the fluid phase against a small test world and checks what it leaves in the fluid store,
 * the chunks, the log, the broadcasts and the mods. Most tests prepare a chunk, put fluid in
 * through the store's write lock, then run one or more ticks; the blocked-flow tests instead hand
 * made-up flows straight to the reporting functions. Cell amounts are small and fixed, so a sum
 * over a chunk shows whether fluid was lost or doubled. Even tick numbers matter, since the phase
 * does nothing on odd ones.
 */
#include "server/tick/fluid_phase.h"

#include <gtest/gtest.h>

#include <variant>

#include "core/log.h"
#include "core/script/mod_vm.h"
#include "core/script/test_support.h"
#include "server/fluid/save.h"
#include "server/tick/saving.h"
#include "server/tick/test_world_parts.h"

namespace varnok::tick {
namespace {

using testing::kStone;
using testing::WorldPhaseTest;

class FluidPhaseTest : public WorldPhaseTest {
 protected:
  void attach(ChunkPos c) {
    // The write handle lives only as long as this call, so the store is free again when a step
    // runs the phase.
    auto fluids = fluid.write().value();
    fluid::scan_chunk_fluid(fluids->domain_fluid("overworld"), c, std::nullopt, slot->find_domain("overworld"));
  }
  // Puts fluid in as a mod's pour would: the cell changes but the chunk is not attached, so unless
  // `attach` ran before, the chunk is listed by `unattached_chunks` until the next even tick.
  void write(BlockPos p, FluidWord w) {
    auto fluids = fluid.write().value();
    fluid::set_fluid_cell(fluids->domain_fluid("overworld"), p, w);
  }
  // One tick's fluid phase; what it sent leaves at the tick's end.
  void step(uint64_t tick) {
    with_frame(tick, [](TickContext& ctx, TickFrame& frame) { fluid_phase(ctx, frame); });
    shared->flush_chunk_updates();
  }
  // Needs a layer for the chunk: `at` throws when there is none.
  uint32_t total(ChunkPos c) {
    uint32_t sum = 0;
    const FluidLayer& layer = domain_fluid().layers.at(c);
    for (uint32_t i = 0; i < kBlocksPerChunk; ++i) sum += layer.at(i).amount();
    return sum;
  }
  // Draining uses the messages up, so a second call answers only what was sent since; messages of
  // other kinds are dropped.
  std::vector<wire::ServerMessage::ChunkFluid> chunk_fluids(BroadcastSubscriber& sub) {
    std::vector<wire::ServerMessage::ChunkFluid> out;
    for (auto& [domain, m] : drain(sub))
      if (auto* f = std::get_if<wire::ServerMessage::ChunkFluid>(&m.value)) out.push_back(*f);
    return out;
  }
};

TEST_F(FluidPhaseTest, AChunkWhoseLastFluidLeftIsSentAsTheSingleByteZero) {
  // A single air block inside stone: the 9 units have nowhere to go, so clearing that one cell
  // empties the whole layer.
  resident("overworld", {0, 0, 0}, kStone);
  slot->domain_chunks("overworld").chunks.at({0, 0, 0}).set_block({1, 1, 1}, BlockState::uniform(0));
  attach({0, 0, 0});
  write({1, 1, 1}, FluidWord::of(1, 9));
  step(2);
  // Subscribed after the first step, so the layer sent for the pour itself is not among the
  // messages counted.
  auto sub = shared->subscribe();
  write({1, 1, 1}, FluidWord{});
  step(4);
  auto sent = chunk_fluids(sub);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].chunk, (ChunkPos{0, 0, 0}));
  EXPECT_EQ(sent[0].fluid, std::vector<uint8_t>{0x00});
}

TEST_F(FluidPhaseTest, OddTicksDoNothingAndEvenTicksCountEveryDomain) {
  domain_fluid("overworld");
  domain_fluid(testing::kCave);
  step(3);
  EXPECT_TRUE(profiler.counts().empty());
  EXPECT_TRUE(profiler.details().empty());
  step(4);
  std::vector<std::string> lines;
  for (const auto& c : profiler.counts())
    if (c.group == "fluid") lines.emplace_back(c.name);
  // Two domains exist, yet each name is listed once: the lines are not repeated for each domain.
  EXPECT_EQ(lines, (std::vector<std::string>{"active", "carried", "deferred", "evaporating", "chunks"}));
}

TEST_F(FluidPhaseTest, APourIntoAChunkNotInMemoryIsLaidOverItsStoredFluid) {
  const ChunkPos c{3, 0, 3};
  FluidLayer stored;
  stored.set_at(block_index({2, 2, 2}), FluidWord::of(1, 20));
  ASSERT_TRUE(handle::save_fluid(*slot, std::vector<ChangedLayer>{{"overworld", c, stored}}).ok());
  // World block 3 * 16 + 9 = 57 lies in chunk 3 at local 9, away from the stored cell at local 2,
  // so neither amount overwrites the other.
  write({3 * 16 + 9, 2, 3 * 16 + 9}, FluidWord::of(1, 7));
  ASSERT_EQ(unattached_chunks(domain_fluid()), std::vector<ChunkPos>{c});

  step(2);
  EXPECT_NE(slot->cached_chunk("overworld", c), nullptr);
  EXPECT_EQ(domain_fluid().fluid_loaded.count(c), 1u);
  EXPECT_TRUE(unattached_chunks(domain_fluid()).empty());
  // Nothing leaves the chunk: the chunks around it are not in memory.
  EXPECT_EQ(total(c), 27u);
}

// A stored fluid row that cannot be read: one warning, and the chunk is
// attached with what the mod poured, so the pour flows, is never read again
// and reaches the store with the next fluid save.
TEST_F(FluidPhaseTest, APourIntoAChunkWhoseStoredFluidIsDamagedIsAttachedOnce) {
  const ChunkPos c{3, 0, 3};
  const std::vector<uint8_t> damaged{0xEE, 0x01, 0x02};
  ASSERT_TRUE(slot->store()
                  .connection()
                  .execute("INSERT INTO chunk_fluid (domain, x, y, z, data) VALUES (?1, ?2, ?3, ?4, ?5)",
                           {"overworld", int64_t{3}, int64_t{0}, int64_t{3}, sqlite::Blob{damaged}})
                  .ok());
  // Proves the row really is unreadable; otherwise the test would pass without reaching the
  // failure path.
  ASSERT_FALSE(slot->load_fluid("overworld", c).ok());
  // Into an air chunk of its own, so the pour has somewhere to spread.
  resident("overworld", c, 0);
  const BlockPos poured{3 * 16 + 8, 8, 3 * 16 + 8};
  write(poured, FluidWord::of(1, 27));
  log::Capture capture;
  // Ten even ticks, 2 to 20: a chunk read again on each would warn ten times.
  for (uint64_t tick = 2; tick <= 20; tick += 2) step(tick);
  size_t warned = 0;
  for (const auto& e : capture.events())
    warned += e.message.starts_with("could not load the stored fluid of a chunk a mod poured into: ") ? 1 : 0;
  EXPECT_EQ(warned, 1u);
  EXPECT_EQ(domain_fluid().fluid_loaded.count(c), 1u);
  EXPECT_TRUE(unattached_chunks(domain_fluid()).empty());
  // It flowed: the block it was poured into no longer holds all of it.
  const uint32_t at_pour = domain_fluid().layers.at(c).at(block_index(local_block_of(poured))).amount();
  EXPECT_LT(at_pour, 27u);
  EXPECT_EQ(total(c), 27u);

  // The save writes the chunk's fluid over the damaged row.
  with_frame(40, [](TickContext& ctx, TickFrame& frame) { save_fluid(ctx, frame); }, true);
  slot->settle_writes();
  auto reread = slot->load_fluid("overworld", c);
  ASSERT_TRUE(reread.ok());
  ASSERT_TRUE(reread.value().has_value());
  uint32_t stored_total = 0;
  for (uint32_t i = 0; i < kBlocksPerChunk; ++i) stored_total += reread.value()->at(i).amount();
  EXPECT_EQ(stored_total, 27u);
}

TEST_F(FluidPhaseTest, SoakedBlocksTurnIntoTheirSuccessorAndAreRelit) {
  resident("overworld", {0, 0, 0}, kStone);
  {
    auto& chunk = slot->domain_chunks("overworld").chunks.at({0, 0, 0});
    chunk.set_block({4, 4, 4}, BlockState::uniform(0));
    // The sponge lies right under the air block that takes the water, so it is what the water
    // touches below.
    chunk.set_block({4, 3, 4}, BlockState::uniform(testing::kSponge));
  }
  attach({0, 0, 0});
  write({4, 4, 4}, FluidWord::of(1, 27));
  std::vector<RelightAt> relit;
  with_frame(2, [&](TickContext& ctx, TickFrame& frame) {
    fluid_phase(ctx, frame);
    // Copied out here because the frame is handed only to this callback.
    relit = frame.relight;
  });
  EXPECT_EQ(slot->block_at("overworld", {4, 3, 4}, generator).value().cells[0], testing::kWet);
  EXPECT_EQ(relit, (std::vector<RelightAt>{{"overworld", {4, 3, 4}}}));
}

TEST_F(FluidPhaseTest, BlockedFlowsNameTheBlockAndTheFluidMet) {
  Fluids with_gone = table;
  ASSERT_TRUE(with_gone.register_placeholder("m:gone").ok());  // fluid 2, vacant
  {
    // Replaces the whole store, so the phase knows fluid 2 as a registered id that has no name.
    auto fluids = fluid.write().value();
    *fluids = FluidStore(with_gone, {}, {}, {});
  }
  resident("overworld", {0, 0, 0});
  slot->domain_chunks("overworld").chunks.at({0, 0, 0}).set_block({1, 0, 0}, BlockState::uniform(kStone));
  const std::vector<FlowEvent> flows{
      {{0, 0, 0}, {1, 0, 0}, 20, 1, false, 0},  // against stone
      {{0, 0, 0}, {0, 1, 0}, 5, 1, true, 2},    // into a fluid without a name
      {{0, 0, 0}, {0, 0, 1}, 5, 2, false, 0},   // a fluid without a name flows
  };
  std::vector<script::FluidFlow> events;
  with_frame(2, [&](TickContext& ctx, TickFrame& frame) {
    events = blocked_flow_events(ctx, frame, "overworld", flows);
  });
  // The third flow is dropped as its own fluid has no name; the second stays and only loses the
  // fluid it met.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].fluid, "m:water");
  // 0x7FFFFFF has the low 27 bits set, one for each cell of a 3 x 3 x 3 block.
  EXPECT_EQ(events[0].occupancy, 0x7FFFFFFu);
  EXPECT_EQ(events[0].blocking, kStone);
  EXPECT_EQ(events[0].meets, std::nullopt);
  EXPECT_EQ(events[1].occupancy, 0u);
  EXPECT_EQ(events[1].blocking, 0);
  EXPECT_EQ(events[1].meets, std::nullopt);
}

TEST_F(FluidPhaseTest, TheModsHearAWallOfStoneAsAllTwentySevenCellsAndTheirFailuresAreReported) {
  script::ModVm vm = script::testing::new_vm();
  script::testing::load(vm, "m", "seen = '' game.register_on_fluid_flow(function(ev) "
                                 "seen = seen .. ev.fluid .. ' ' .. ev.units .. ' ' .. tostring(ev.meets) end)");
  script::testing::load(vm, "bad", "game.register_on_fluid_flow(function(ev) error('no') end)");
  parts.vm = &vm;
  resident("overworld", {0, 0, 0});
  slot->domain_chunks("overworld").chunks.at({0, 0, 0}).set_block({1, 0, 0}, BlockState::uniform(kStone));
  const std::vector<FlowEvent> flows{{{0, 0, 0}, {1, 0, 0}, 20, 1, false, 0}};
  log::Capture capture;
  with_frame(2, [&](TickContext& ctx, TickFrame& frame) { report_blocked_flows(ctx, frame, "overworld", flows); });
  // The 27 counts the stone's occupied cells, not the 20 given in the flow; `meets` is nil as no
  // fluid was met.
  EXPECT_EQ(script::testing::eval_ok(vm, "m", "return seen"), "m:water 27 nil");
  size_t reported = 0;
  for (const auto& e : capture.events())
    reported += e.message.starts_with("mod disabled after an on_fluid_flow failure: ") ? 1 : 0;
  // The other mod's error did not keep "m" from hearing the flow, and it is logged once.
  EXPECT_EQ(reported, 1u);
  EXPECT_TRUE(slot.has_value());
}

TEST_F(FluidPhaseTest, APourIntoASparseDomainIsAttachedWithoutLoadingAnything) {
  slot->set_sparse_domains({"m:void"});
  {
    // The lock is let go at the end of this block, before the step works on the same store.
    auto fluids = fluid.write().value();
    fluid::set_fluid_cell(fluids->domain_fluid("m:void"), {1, 1, 1}, FluidWord::of(1, 5));
  }
  log::Capture capture;
  step(2);
  EXPECT_TRUE(capture.events().empty());
  EXPECT_EQ(slot->cached_chunk("m:void", {0, 0, 0}), nullptr);
  // Marked as loaded although no chunk came into memory, so the pour does not stay unattached.
  EXPECT_EQ(domain_fluid("m:void").fluid_loaded.count({0, 0, 0}), 1u);
}

}  // namespace
}  // namespace varnok::tick
