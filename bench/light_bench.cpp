// Light passes: lighting chunks as they load, and relighting around edits,
// both on the simulation thread inside the tick's budget.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/chunk.h"
#include "core/light.h"
#include "core/light_alone.h"
#include "core/testing/light_world.h"

namespace varnok {
namespace {

constexpr std::string_view kDomain = "overworld";
constexpr MaterialId kStone = 2;
constexpr MaterialId kGlass = 3;
constexpr MaterialId kLamp = 4;
constexpr MaterialId kLeaves = 5;

LightTables bench_tables() {
  LightTables t;
  t.emission = {0, 0, 0, 0, light::pack(0, 15, 12, 6), 0};
  t.see_through = {0, 0, 0, 1, 0, 1};
  t.falloff = {0, 0, 0, 0, 0, 1};
  return t;
}

// Rolling terrain around y = 16..28 with scattered lamps, glass and leaves on
// the surface: one layer of solid chunks below (the shortcut), one surface
// layer, and one of open air above it.
struct Terrain {
  testing::ChunkMap chunks;
  testing::FluidMap fluids;
  int32_t columns = 0;

  explicit Terrain(int32_t n) : columns(n) {
    std::mt19937 rng(7);
    for (int32_t cx = 0; cx < n; ++cx) {
      for (int32_t cz = 0; cz < n; ++cz) {
        chunks.load(kDomain, Chunk::uniform({cx, 0, cz}, kStone));
        Chunk& surface = chunks.load(kDomain, Chunk::uniform({cx, 1, cz}, kAir));
        chunks.load(kDomain, Chunk::uniform({cx, 2, cz}, kAir));
        for (int32_t x = 0; x < 16; ++x) {
          for (int32_t z = 0; z < 16; ++z) {
            const int32_t height = 4 + static_cast<int32_t>(rng() % 9);
            for (int32_t y = 0; y < height; ++y) surface.set_block({x, y, z}, BlockState::uniform(kStone));
            const uint32_t roll = rng() % 64;
            if (roll == 0) surface.set_block({x, height, z}, BlockState::uniform(kLamp));
            if (roll == 1) surface.set_block({x, height, z}, BlockState::uniform(kGlass));
            if (roll >= 2 && roll < 6) surface.set_block({x, height, z}, BlockState::uniform(kLeaves));
          }
        }
      }
    }
  }

  // Sky first, as a column of chunks loads from the top down.
  void light_all(LightStore& store) const {
    for (int32_t cy = 2; cy >= 0; --cy) {
      for (int32_t cx = 0; cx < columns; ++cx) {
        for (int32_t cz = 0; cz < columns; ++cz) light::relight_region(store, kDomain, chunks, {cx, cy, cz}, fluids);
      }
    }
  }
};

// A whole area arriving at once: 4 × 4 columns of three chunks, lit into an
// empty store.
void BM_LightNewArea(benchmark::State& st) {
  const Terrain terrain(4);
  for (auto _ : st) {
    LightStore store(bench_tables());
    terrain.light_all(store);
    benchmark::DoNotOptimize(store.layers().size());
  }
  st.SetItemsProcessed(st.iterations() * 4 * 4 * 3);  // chunks
}
BENCHMARK(BM_LightNewArea)->Unit(benchmark::kMillisecond);

// One surface chunk (re)loaded in the middle of a lit area.
void BM_RelightSurfaceChunk(benchmark::State& st) {
  const Terrain terrain(3);
  LightStore store(bench_tables());
  terrain.light_all(store);
  const ChunkPos centre{1, 1, 1};
  size_t changed = 0;
  for (auto _ : st) {
    store.layers().erase(centre);
    changed += light::relight_region(store, kDomain, terrain.chunks, centre, terrain.fluids).size();
  }
  st.counters["changed"] = benchmark::Counter(static_cast<double>(changed), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RelightSurfaceChunk)->Unit(benchmark::kMicrosecond);

// A solid chunk under lit terrain: the shortcut.
void BM_RelightSolidChunk(benchmark::State& st) {
  const Terrain terrain(3);
  LightStore store(bench_tables());
  terrain.light_all(store);
  for (auto _ : st) {
    benchmark::DoNotOptimize(light::relight_region(store, kDomain, terrain.chunks, {1, 0, 1}, terrain.fluids));
  }
}
BENCHMARK(BM_RelightSolidChunk);

// Placing and removing a block at the top of a sunlit column `range(0)`
// chunks tall: the shadow runs down the whole column, across every chunk.
void BM_PlaceAndRemoveInTallColumn(benchmark::State& st) {
  const int32_t height = static_cast<int32_t>(st.range(0));
  testing::ChunkMap chunks;
  testing::FluidMap fluids;
  for (int32_t cx = 0; cx < 3; ++cx) {
    for (int32_t cz = 0; cz < 3; ++cz) {
      for (int32_t cy = 0; cy < height; ++cy) chunks.load(kDomain, Chunk::uniform({cx, cy, cz}, kAir));
    }
  }
  LightStore store(bench_tables());
  for (int32_t cy = height - 1; cy >= 0; --cy) {
    for (int32_t cx = 0; cx < 3; ++cx) {
      for (int32_t cz = 0; cz < 3; ++cz) light::relight_region(store, kDomain, chunks, {cx, cy, cz}, fluids);
    }
  }
  const BlockPos roof{24, 16 * height - 1, 24};
  for (auto _ : st) {
    chunks.set_block(kDomain, roof, BlockState::uniform(kStone));
    benchmark::DoNotOptimize(light::relight_changes(store, kDomain, chunks, roof, fluids));
    chunks.set_block(kDomain, roof, BlockState::uniform(kAir));
    benchmark::DoNotOptimize(light::relight_changes(store, kDomain, chunks, roof, fluids));
  }
}
BENCHMARK(BM_PlaceAndRemoveInTallColumn)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

// Placing and removing a lamp in open air: block light out to 15 blocks.
void BM_PlaceAndRemoveLamp(benchmark::State& st) {
  Terrain terrain(3);
  testing::ChunkMap& chunks = terrain.chunks;
  LightStore store(bench_tables());
  terrain.light_all(store);
  const BlockPos spot{24, 40, 24};
  for (auto _ : st) {
    chunks.set_block(kDomain, spot, BlockState::uniform(kLamp));
    benchmark::DoNotOptimize(light::relight_changes(store, kDomain, chunks, spot, terrain.fluids));
    chunks.set_block(kDomain, spot, BlockState::uniform(kAir));
    benchmark::DoNotOptimize(light::relight_changes(store, kDomain, chunks, spot, terrain.fluids));
  }
}
BENCHMARK(BM_PlaceAndRemoveLamp)->Unit(benchmark::kMicrosecond);

// The layer of a lit surface chunk as it goes out with every answer to a
// client that asks for the chunk.
void BM_EncodeSurfaceLayer(benchmark::State& st) {
  const Terrain terrain(3);
  LightStore store(bench_tables());
  terrain.light_all(store);
  const LightLayer& layer = store.layers().at({1, 1, 1});
  size_t bytes = 0;
  for (auto _ : st) {
    std::vector<uint8_t> payload = layer.encode();
    bytes += payload.size();
    benchmark::DoNotOptimize(payload.data());
  }
  st.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EncodeSurfaceLayer);

// A chunk arriving on top of a lit one, as at a join storm on layered land
// (the lower half of every chunk stone): its light alone goes in, and the sun
// the chunk below had through its open top is taken away and comes back in
// from the sides.
void BM_LightAloneOverLitChunk(benchmark::State& st) {
  testing::ChunkMap chunks;
  testing::FluidMap fluids;
  auto layered = [](ChunkPos pos) {
    Chunk chunk = Chunk::uniform(pos, kAir);
    for (int32_t x = 0; x < 16; ++x) {
      for (int32_t y = 0; y < 8; ++y) {
        for (int32_t z = 0; z < 16; ++z) chunk.set_block({x, y, z}, BlockState::uniform(kStone));
      }
    }
    return chunk;
  };
  LightStore lit(bench_tables());
  for (int32_t cx = 0; cx < 3; ++cx) {
    for (int32_t cz = 0; cz < 3; ++cz) chunks.load(kDomain, layered({cx, 0, cz}));
  }
  for (int32_t cx = 0; cx < 3; ++cx) {
    for (int32_t cz = 0; cz < 3; ++cz) light::relight_region(lit, kDomain, chunks, {cx, 0, cz}, fluids);
  }
  const ChunkPos top{1, 1, 1};
  const Chunk& arriving = chunks.load(kDomain, layered(top));
  LightStore scratch(bench_tables());
  const LightLayer alone = *light::light_alone(scratch, arriving, fluids);
  size_t changed = 0;
  for (auto _ : st) {
    st.PauseTiming();
    LightStore store = lit;
    LightLayer layer = alone;
    st.ResumeTiming();
    changed += light::relight_with_alone(store, kDomain, chunks, top, fluids, std::move(layer))->size();
  }
  st.counters["changed"] = benchmark::Counter(static_cast<double>(changed), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LightAloneOverLitChunk)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace varnok
