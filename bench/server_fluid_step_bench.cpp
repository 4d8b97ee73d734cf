// The fluid step runs for every domain on every second tick inside the tick's
// budget, and the wake scan runs for every chunk that loads with fluid.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <optional>

#include "core/cells.h"
#include "core/material.h"
#include "core/persist/test_dir.h"
#include "server/fluid/step.h"
#include "server/fluid/store.h"
#include "server/world/server_world.h"

namespace varnok {
namespace {

constexpr std::string_view kDomain = "overworld";
constexpr MaterialId kStone = 2;
constexpr int32_t kSide = 3;  // chunks along x and z

Fluids bench_fluids(uint32_t evaporates) {
  Fluids f;
  FluidDef water;
  water.name = "bench:water";
  water.waterlogs_at = 14;
  water.tick_rate = 1;
  water.evaporates = evaporates;
  water.washes = true;
  (void)f.register_fluid(water);
  return f;
}

// A world file in a temporary directory with kSide x kSide air chunks on a
// stone floor at y = 0.
struct BenchWorld {
  testing::TestDir dir;
  MaterialRegistry registry;
  std::optional<world::ServerWorld> world;

  BenchWorld() {
    (void)registry.intern("bench:stone");
    auto conn = sqlite::Connection::open(dir / "world.sqlite");
    if (!conn.ok()) std::abort();
    auto store = WorldStore::open(std::move(conn).value(), dir / "world.sqlite", registry);
    if (!store.ok()) std::abort();
    world.emplace(std::move(store).value(), 1);
    auto& d = world->domain_chunks(kDomain);
    for (int32_t cx = 0; cx < kSide; ++cx)
      for (int32_t cz = 0; cz < kSide; ++cz) {
        Chunk c = Chunk::uniform({cx, 0, cz}, 0);
        for (int32_t x = 0; x < 16; ++x)
          for (int32_t z = 0; z < 16; ++z) c.set_block({x, 0, z}, BlockState::uniform(kStone));
        d.chunks.emplace(ChunkPos{cx, 0, cz}, std::move(c));
        d.resident.insert({cx, 0, cz});
      }
  }
  const world::DomainChunks* chunks() const { return world->find_domain(kDomain); }
};

// Fills blocks y = 1..depth of every column with full water, nothing woken.
void fill_lake(DomainFluid& d, const world::DomainChunks* chunks, int32_t depth) {
  FluidField field(d, chunks);
  for (int32_t x = 0; x < kSide * 16; ++x)
    for (int32_t z = 0; z < kSide * 16; ++z)
      for (int32_t y = 1; y <= depth; ++y) field.set_fluid({x, y, z}, FluidWord::of(1, 27));
}

// A settled lake that a mod keeps draining one block of: the hole refills
// from around it, and the ripples stay within the per-step caps.
void BM_DisturbedLake(benchmark::State& state) {
  BenchWorld w;
  FluidStore store(bench_fluids(0), {}, {}, {});
  DomainFluid& d = store.domain_fluid(std::string(kDomain));
  fill_lake(d, w.chunks(), 4);
  uint64_t tick = 0;
  int32_t hole = 0;
  for (auto _ : state) {
    BlockPos p{8 + (hole % 32), 4, 8 + (hole / 32) % 32};
    ++hole;
    fluid::set_fluid_cell(d, p, FluidWord{});
    auto changes = fluid::step_fluids(d, kDomain, *w.world, tick++, 1);
    benchmark::DoNotOptimize(changes.data());
    d.solver.flow_events.clear();
    d.solver.washed.clear();
    d.solver.soaks.clear();
  }
}
BENCHMARK(BM_DisturbedLake);

// A full block dropped on an empty floor and left to spread for a while.
void BM_SpreadingPour(benchmark::State& state) {
  BenchWorld w;
  for (auto _ : state) {
    state.PauseTiming();
    FluidStore store(bench_fluids(0), {}, {}, {});
    DomainFluid& d = store.domain_fluid(std::string(kDomain));
    fluid::set_fluid_cell(d, {24, 1, 24}, FluidWord::of(1, 27));
    state.ResumeTiming();
    for (uint64_t t = 0; t < 40; ++t) benchmark::DoNotOptimize(fluid::step_fluids(d, kDomain, *w.world, t, 1));
  }
}
BENCHMARK(BM_SpreadingPour);

// A wide, shallow surface open to the air: every step throws one die per block.
void BM_EvaporatingSurface(benchmark::State& state) {
  BenchWorld w;
  FluidStore store(bench_fluids(static_cast<uint32_t>(state.range(0))), {}, {}, {});
  DomainFluid& d = store.domain_fluid(std::string(kDomain));
  fill_lake(d, w.chunks(), 1);
  for (int32_t x = 0; x < kSide * 16; ++x)
    for (int32_t z = 0; z < kSide * 16; ++z) d.solver.evaporating.insert({x, 1, z});
  uint64_t tick = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fluid::step_fluids(d, kDomain, *w.world, tick++, 1));
    // Keep the surface whole, so every iteration sees the same field.
    state.PauseTiming();
    fill_lake(d, w.chunks(), 1);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide * 256);
}
BENCHMARK(BM_EvaporatingSurface)->Arg(1000)->Arg(20);

// Chunks of stored fluid coming in: a settled sea wakes nothing without
// looking at a block; a sea with one rock in it tests every block.
void BM_WakeScan(benchmark::State& state) {
  BenchWorld w;
  const bool rock = state.range(0) != 0;
  world::DomainChunks sea;
  Chunk c = Chunk::uniform({0, 0, 0}, 0);
  if (rock) c.set_block({8, 8, 8}, BlockState::uniform(kStone));
  sea.chunks.emplace(ChunkPos{0, 0, 0}, std::move(c));
  std::array<FluidWord, kBlocksPerChunk> words;
  words.fill(FluidWord::of(1, 27));
  const FluidLayer layer = FluidLayer::from_words(words);
  for (auto _ : state) {
    FluidStore store(bench_fluids(0), {}, {}, {});
    DomainFluid& d = store.domain_fluid(std::string(kDomain));
    fluid::scan_chunk_fluid(d, {0, 0, 0}, layer, &sea);
    benchmark::DoNotOptimize(d.solver.woken().size());
  }
}
BENCHMARK(BM_WakeScan)->Arg(0)->Arg(1);

}  // namespace
}  // namespace varnok
