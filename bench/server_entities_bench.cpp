// The server's entity scans have no spatial index: every aim (each use and
// each `game.looking_at`) walks every live slot, every save groups every live
// entity by chunk, every unload scans them all, and the entity pass steps
// every body of a domain each tick.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/detgen/rng.h"
#include "core/material.h"
#include "core/phys/testing/test_world.h"
#include "server/entity/server_entities.h"
#include "server/lease/world_lease.h"

namespace {

using namespace varnok;

// A draw below 2^20 and the divisor both fit a float's 24-bit mantissa exactly, so the quotient is
// never rounded up to 1. Scaled by 48 it stays inside the chunk, whose edge is 48 cells.
float unit(RngStream& rng) { return static_cast<float>(rng.below(1u << 20)) / static_cast<float>(1u << 20); }

// `n` bodies scattered over 8 x 2 x 8 chunks, all adopted.
ServerEntities scattered(size_t n) {
  ServerEntities s;
  // The arguments are fixed, so every run scatters the same bodies, and the 1000-body case is the
  // start of the 10000-body one.
  RngStream rng = rng_stream(11, 0, 0, 0, "entities");
  for (int32_t x = 0; x < 8; ++x)
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t z = 0; z < 8; ++z) s.spawn("overworld", {x, y, z}, {});
  for (size_t i = 0; i < n; ++i) {
    Entity e;
    e.source = "m:mob";
    // Braced lists evaluate left to right, so the x, y and z draws keep their order under any
    // compiler; the offset below relies on the same rule.
    e.chunk = {static_cast<int32_t>(rng.below(8)), static_cast<int32_t>(rng.below(2)), static_cast<int32_t>(rng.below(8))};
    e.offset = {unit(rng) * 48, unit(rng) * 48, unit(rng) * 48};
    e.collider = Collider{1.8f, 1.8f};
    s.insert_spawned("overworld", std::move(e));
  }
  return s;
}

void BM_CollectSnapshots(benchmark::State& state) {
  ServerEntities s = scattered(static_cast<size_t>(state.range(0)));
  (void)s.collect_snapshots();  // the spawns' own marks
  for (auto _ : state) {
    // Marks the same 8 of the 128 chunks before each collection, so the iterations have equal work
    // to gather.
    for (int32_t x = 0; x < 8; ++x) s.mark_chunk_dirty("overworld", {x, 0, 0});
    auto rows = s.collect_snapshots();
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_CollectSnapshots)->Arg(1000)->Arg(10000);

void BM_StepAll(benchmark::State& state) {
  ServerEntities s = scattered(static_cast<size_t>(state.range(0)));
  testing::TestChunks chunks;
  // The air reaches one chunk past the bodies' own range of 0 to 7, and the floor below is three
  // cells thick with its top at y = 0.
  chunks.fill_air({-1, -1, -1}, {8, 2, 8});
  chunks.fill_cells({0, -3, 0}, {8 * 48 - 1, -1, 8 * 48 - 1}, 2);
  const BodyWorld world{&chunks, {}, {}, nullptr};
  // The bodies are not reset between iterations: each step starts from where the last one left
  // them.
  for (auto _ : state) s.step_all("overworld", world);
}
BENCHMARK(BM_StepAll)->Arg(1000)->Arg(10000);

void BM_AimOverEntities(benchmark::State& state) {
  ServerEntities s = scattered(static_cast<size_t>(state.range(0)));
  // mkdtemp writes the chosen name over the X's, so this must be a writable array, and `dir`
  // points into it.
  char dir_template[] = "/tmp/varnok-aim-bench-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::filesystem::path file = std::filesystem::path(dir) / "world.sqlite";
  MaterialRegistry registry;
  auto conn = sqlite::Connection::open(file);
  auto store = WorldStore::open(std::move(conn).value(), file, registry);
  if (!store) {
    state.SkipWithError("the world did not open");
    return;
  }
  std::optional<world::ServerWorld> w;
  w.emplace(std::move(store).value(), 1);
  for (auto _ : state) {
    auto target = WorldLease::aim(*w, &s, "overworld", {4, 0, 4}, {24, 10, 24}, {24, 14.86f, 24}, 0.1f, 0, std::nullopt);
    benchmark::DoNotOptimize(target);
  }
  // Destroys the world before its folder is removed; the optional exists so that this can happen
  // ahead of scope end.
  w.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AimOverEntities)->Arg(1000)->Arg(10000);

void BM_TakeChunkEntities(benchmark::State& state) {
  ServerEntities s = scattered(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto taken = s.take_chunk_entities("overworld", {3, 1, 3});
    state.PauseTiming();
    // Puts the taken entities back with the clock stopped, so each iteration finds the same chunk
    // filled.
    if (taken) s.spawn("overworld", {3, 1, 3}, std::move(*taken));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TakeChunkEntities)->Arg(1000)->Arg(10000);

}  // namespace
