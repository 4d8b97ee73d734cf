// Summarising a terrain chunk (once per chunk change) and encoding its levels.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/chunk.h"
#include "core/fluid.h"
#include "core/lod.h"
#include "core/material.h"

namespace {

using namespace varnok;

constexpr MaterialId kStone = 2, kDirt = 3, kGrass = 4, kSand = 5, kWater = 6;

// Rolling ground: stone below, dirt and grass on top, cut blocks along the
// surface, a few mixed blocks, and a pond with fluid in a hollow.
struct Terrain {
  Chunk chunk = Chunk::uniform({0, 0, 0}, kAir);
  FluidLayer fluid;
  Fluids fluids;

  Terrain() {
    FluidDef water;
    water.name = "base:water";
    water.material = kWater;
    (void)fluids.register_fluid(water);
    for (int32_t z = 0; z < 16; ++z) {
      for (int32_t x = 0; x < 16; ++x) {
        int32_t top = 7 + ((x * 3 + z * 5) % 5) - 2;  // 5 to 9
        for (int32_t y = 0; y <= top; ++y) {
          MaterialId m = y < top - 2 ? kStone : (y < top ? kDirt : kGrass);
          chunk.set_block({x, y, z}, BlockState::uniform(m));
        }
        if ((x + z) % 3 == 0) chunk.set_block({x, top + 1, z}, BlockState::partial(kGrass, 0x1FF));
        if ((x * z) % 7 == 1) {
          BlockCells cells;
          for (uint32_t i = 0; i < 18; ++i) cells[i] = i % 2 ? kDirt : kSand;
          chunk.set_block({x, top + 1, z}, BlockState::mixed(cells));
        }
        if (x >= 4 && x < 10 && z >= 4 && z < 10) {
          for (int32_t y = top + 1; y <= 10; ++y) fluid.set(x, y, z, FluidWord::of(1, 27));
        }
      }
    }
  }
};

void BM_BuildPyramid(benchmark::State& state) {
  Terrain t;
  for (auto _ : state) benchmark::DoNotOptimize(lod::build_pyramid(t.chunk, &t.fluid, t.fluids));
}
BENCHMARK(BM_BuildPyramid);

void BM_OfChunk(benchmark::State& state) {
  Terrain t;
  for (auto _ : state) benchmark::DoNotOptimize(ChunkSummary::of_chunk(t.chunk, &t.fluid, t.fluids));
}
BENCHMARK(BM_OfChunk);

void BM_EncodeAllLevels(benchmark::State& state) {
  Terrain t;
  std::vector<ChunkSummary> levels = lod::build_pyramid(t.chunk, &t.fluid, t.fluids);
  for (auto _ : state) {
    for (const ChunkSummary& s : levels) benchmark::DoNotOptimize(s.encode());
  }
}
BENCHMARK(BM_EncodeAllLevels);

void BM_DecodeLevel1(benchmark::State& state) {
  Terrain t;
  std::vector<uint8_t> bytes = ChunkSummary::of_chunk(t.chunk, &t.fluid, t.fluids).encode().value();
  for (auto _ : state) benchmark::DoNotOptimize(ChunkSummary::decode(bytes));
}
BENCHMARK(BM_DecodeLevel1);

void BM_PickLevel(benchmark::State& state) {
  const LodSettings settings{4, 1};
  LodChoice previous;
  uint32_t d = 0;
  for (auto _ : state) {
    previous = lod::pick_level(settings, previous, d);
    d = (d + 1) & 127;
    benchmark::DoNotOptimize(previous);
  }
}
BENCHMARK(BM_PickLevel);

}  // namespace
