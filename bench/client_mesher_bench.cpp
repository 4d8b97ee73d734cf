// Meshing one chunk as the frame's remesh step does: gathering it, running its
// mesh job to the end, and the slowest single step of that job (the budget is
// checked only between steps, so that step is the frame's worst overrun).
// Four chunks: all stone among stone, a cell checkerboard under uneven light
// (no face merges), a chunk mostly of water at many levels, and a leaf canopy
// with holes (cutout faces everywhere).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "client/app/world.h"
#include "client/mesher/job.h"
#include "core/wire/content_tables.h"

namespace varnok::client::mesher {
namespace {

constexpr MaterialId kStone = 2;
constexpr MaterialId kLeaves = 4;
constexpr MaterialId kWater = 9;
constexpr ChunkPos kHere{0, 0, 0};

enum Kind : int64_t { kAllStone, kCheckerboard, kWaterHeavy, kLeaves_ };

uint32_t mix(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7FEB352Du;
  v ^= v >> 15;
  v *= 0x846CA68Bu;
  return v ^ (v >> 16);
}

struct Scene {
  ClientWorld world;
  MaterialDrawSets sets;
};

// Light that changes from block to block, so that no two neighbouring faces share corners.
LightLayer uneven_light() {
  LightLayer layer = LightLayer::uniform(0);
  for (uint32_t i = 0; i < kBlocksPerChunk; ++i) layer.set_at(i, static_cast<Light>(mix(i) & 0xFFFF));
  return layer;
}

Scene build(Kind kind) {
  Scene s;
  wire::FluidEntry water;
  water.index = 1;
  water.id = "water";
  water.material = kWater;
  s.world.set_fluid_table(std::span(&water, 1));
  s.sets.transparent = {kWater};
  s.sets.cutout = {kLeaves};
  Chunk chunk = Chunk::uniform(kHere, kAir);
  switch (kind) {
    case kAllStone:
      chunk = Chunk::uniform(kHere, kStone);
      for (ChunkPos step : kFaceSteps) s.world.chunks.emplace(step, Chunk::uniform(step, kStone));
      s.world.light[kHere] = LightLayer::uniform(0xF000);
      break;
    case kCheckerboard: {
      // Cell (x, y, z) is stone where x + y + z is even; blocks alternate between the two masks.
      uint32_t even = 0;
      for (uint32_t c = 0; c < kCellsPerBlock; ++c) {
        const CellCoord at = cell_coord_at(c);
        if ((at.x + at.y + at.z) % 2 == 0) even |= 1u << c;
      }
      const uint32_t odd = kOccupancyFull & ~even;
      for (uint32_t i = 0; i < kBlocksPerChunk; ++i) {
        const LocalBlockPos b = local_block_at(i);
        chunk.set_block(b, BlockState::partial(kStone, (b.x + b.y + b.z) % 2 == 0 ? even : odd));
      }
      s.world.light[kHere] = uneven_light();
      break;
    }
    case kWaterHeavy: {
      FluidLayer fluid;
      for (uint32_t i = 0; i < kBlocksPerChunk; ++i) {
        const LocalBlockPos b = local_block_at(i);
        if (b.y < 3) {
          chunk.set_block(b, BlockState::uniform(kStone));
        } else if (b.y < 14) {
          // Full below the surface, uneven amounts in the top layer.
          const uint16_t amount = b.y < 13 ? 27 : static_cast<uint16_t>(1 + mix(i) % 27);
          fluid.set(b.x, b.y, b.z, FluidWord::of(1, amount));
        }
      }
      s.world.fluid[kHere] = std::move(fluid);
      for (ChunkPos step : kFaceSteps) s.world.chunks.emplace(step, Chunk::uniform(step, kAir));
      s.world.light[kHere] = uneven_light();
      break;
    }
    case kLeaves_:
      for (uint32_t i = 0; i < kBlocksPerChunk; ++i) {
        if (mix(i) % 4 != 0) chunk.set_block(local_block_at(i), BlockState::uniform(kLeaves));
      }
      s.world.light[kHere] = uneven_light();
      break;
  }
  s.world.chunks.emplace(kHere, std::move(chunk));
  return s;
}

const char* name(Kind kind) {
  switch (kind) {
    case kAllStone:
      return "all_stone";
    case kCheckerboard:
      return "checkerboard";
    case kWaterHeavy:
      return "water_heavy";
    case kLeaves_:
      return "leaves";
  }
  return "?";
}

SubNodeGrid gather(const Scene& s) {
  return SubNodeGrid::gather(s.world.chunks.at(kHere), s.world.neighbour_chunks(kHere), s.world, s.sets);
}

void BM_Gather(benchmark::State& state) {
  const Scene s = build(static_cast<Kind>(state.range(0)));
  state.SetLabel(name(static_cast<Kind>(state.range(0))));
  for (auto _ : state) {
    SubNodeGrid grid = gather(s);
    benchmark::DoNotOptimize(grid.cells().data());
  }
}

void BM_GatherAndMesh(benchmark::State& state) {
  const Scene s = build(static_cast<Kind>(state.range(0)));
  state.SetLabel(name(static_cast<Kind>(state.range(0))));
  size_t quads = 0;
  for (auto _ : state) {
    MeshJob job(gather(s), kHere);
    auto done = job.run(s.world, std::nullopt);
    quads = done->data.opaque.size() + done->data.transparent.size() + done->data.cutout.size() +
            done->data.fluid.size() / 4;
    benchmark::DoNotOptimize(done);
  }
  state.counters["quads"] = static_cast<double>(quads);
}

// Reports the slowest of the job's 294 steps as the iteration's time.
void BM_SlowestStep(benchmark::State& state) {
  const Scene s = build(static_cast<Kind>(state.range(0)));
  state.SetLabel(name(static_cast<Kind>(state.range(0))));
  const auto spent = MeshClock::now() - std::chrono::hours(1);
  const std::function<MeshClock::time_point()> wall = [] { return MeshClock::now(); };
  uint32_t which = 0;
  for (auto _ : state) {
    MeshJob job(gather(s), kHere);
    std::chrono::nanoseconds slowest{0};
    for (;;) {
      const auto t0 = MeshClock::now();
      auto done = job.run(s.world, MeshDeadline{spent, wall});
      const auto took = MeshClock::now() - t0;
      if (took > slowest) {
        slowest = took;
        which = job.steps_done();
      }
      if (done) break;
    }
    state.SetIterationTime(std::chrono::duration<double>(slowest).count());
  }
  // 1-based; every 49th step builds a direction's face masks, the last also finishes.
  state.counters["step"] = which;
}

BENCHMARK(BM_Gather)->DenseRange(kAllStone, kLeaves_)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GatherAndMesh)->DenseRange(kAllStone, kLeaves_)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SlowestStep)->DenseRange(kAllStone, kLeaves_)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace varnok::client::mesher
