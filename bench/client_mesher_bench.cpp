// Meshing one chunk as the frame's remesh step does: gathering it, running its
// mesh job to the end, and the slowest single step of that job (the budget is
// checked only between steps, so that step is the frame's worst overrun).
// Five chunks: all stone among stone, a cell checkerboard under uneven light
// (no face merges), a chunk mostly of water at many levels, a leaf canopy
// with holes (cutout faces everywhere), and rolling ground as a player mostly
// sees it (stone, dirt and grass whose surface steps up and down through the
// chunk, among neighbours of the same land, with sunlight above it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>

#include "client/app/world.h"
#include "client/mesher/job.h"
#include "core/wire/content_tables.h"

namespace varnok::client::mesher {
namespace {

constexpr MaterialId kStone = 2;
constexpr MaterialId kLeaves = 4;
constexpr MaterialId kWater = 9;
constexpr MaterialId kDirt = 5;
constexpr MaterialId kGrass = 6;
constexpr ChunkPos kHere{0, 0, 0};

enum Kind : int64_t { kAllStone, kCheckerboard, kWaterHeavy, kLeaves_, kRollingGround };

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

// The ground's height in blocks above the chunk row's floor at world column (x, z).
int32_t ground_height(int32_t x, int32_t z) {
  const double h = 8.0 + 3.0 * std::sin(x * 0.35) + 2.0 * std::cos(z * 0.27 + x * 0.1);
  return static_cast<int32_t>(std::lround(h));
}

// Stone, three blocks of dirt and a grass top, in the chunk at `pos` of a row of chunks at y 0.
Chunk rolling_chunk(ChunkPos pos) {
  Chunk chunk = Chunk::uniform(pos, kAir);
  for (uint32_t i = 0; i < kBlocksPerChunk; ++i) {
    const LocalBlockPos b = local_block_at(i);
    const int32_t top = ground_height(16 * pos.x + b.x, 16 * pos.z + b.z) - 16 * pos.y;
    if (b.y > top) continue;
    chunk.set_block(b, BlockState::uniform(b.y == top ? kGrass : b.y + 3 >= top ? kDirt : kStone));
  }
  return chunk;
}

// Full sun above the ground; under it, a little less with each block of depth.
LightLayer ground_light(ChunkPos pos) {
  LightLayer layer = LightLayer::uniform(0);
  for (uint32_t i = 0; i < kBlocksPerChunk; ++i) {
    const LocalBlockPos b = local_block_at(i);
    const int32_t depth = ground_height(16 * pos.x + b.x, 16 * pos.z + b.z) - 16 * pos.y - b.y;
    layer.set_at(i, static_cast<Light>(std::clamp(15 - std::max(depth, 0) * 3, 0, 15) << 12));
  }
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
    case kRollingGround:
      chunk = rolling_chunk(kHere);
      for (int32_t dz = -1; dz <= 1; ++dz) {
        for (int32_t dy = -1; dy <= 1; ++dy) {
          for (int32_t dx = -1; dx <= 1; ++dx) {
            const ChunkPos at{dx, dy, dz};
            s.world.light[at] = ground_light(at);
            if (at != kHere) s.world.chunks.emplace(at, rolling_chunk(at));
          }
        }
      }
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
    case kRollingGround:
      return "rolling_ground";
  }
  return "?";
}

SubNodeGrid gather(const Scene& s) {
  return SubNodeGrid::gather(s.world.chunks.at(kHere), s.world.neighbour_chunks(kHere), s.world, s.sets);
}

// As the frame's remesh step gathers: into the memory of a grid done with.
SubNodeGrid gather(const Scene& s, MeshBuffers& buffers) {
  return SubNodeGrid::gather(s.world.chunks.at(kHere), s.world.neighbour_chunks(kHere), s.world, s.sets,
                             buffers.take_grid());
}

void BM_Gather(benchmark::State& state) {
  const Scene s = build(static_cast<Kind>(state.range(0)));
  state.SetLabel(name(static_cast<Kind>(state.range(0))));
  MeshBuffers buffers;
  for (auto _ : state) {
    SubNodeGrid grid = gather(s, buffers);
    benchmark::DoNotOptimize(grid.cells().data());
    buffers.give_grid(std::move(grid));
  }
}

// FNV-1a over the bytes of every quad and fluid vertex: equal before and after a change to the
// mesher means it still gives the same mesh.
uint32_t digest(const ChunkMeshData& data) {
  uint32_t h = 2166136261u;
  auto add = [&h](const void* bytes, size_t n) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  };
  // Field by field: a quad's padding byte holds nothing.
  for (const auto* quads : {&data.opaque, &data.transparent, &data.cutout}) {
    for (const Quad& q : *quads) {
      add(q.corner_light.data(), sizeof q.corner_light);
      add(q.corner_fine.data(), 4);
      add(q.corner_occlusion.data(), 4);
      add(&q.material, sizeof q.material);
      const uint8_t rest[] = {q.axis, q.layer, q.u, q.v, q.du, q.dv, q.positive};
      add(rest, sizeof rest);
    }
  }
  add(data.fluid.data(), data.fluid.size() * sizeof(FluidVertex));
  return h;
}

// Gathers and meshes the chunk once outside the timing, for the output's size and digest: the
// digest walks every byte of the mesh, a cost that is not the mesher's.
void count_output(benchmark::State& state, const Scene& s) {
  MeshJob job(gather(s), kHere);
  const auto done = job.run(s.world, std::nullopt);
  const ChunkMeshData& data = done->data;
  state.counters["quads"] =
      static_cast<double>(data.opaque.size() + data.transparent.size() + data.cutout.size() + data.fluid.size() / 4);
  const uint32_t d = digest(data);
  state.counters["digest"] = static_cast<double>(d);
  // The counter's printed form rounds; the label shows every digit.
  char label[48];
  std::snprintf(label, sizeof label, "%s %08x", name(static_cast<Kind>(state.range(0))), d);
  state.SetLabel(label);
}

// Meshing chunk after chunk as the frame does: the buffers get the lists back once the renderer
// has uploaded them.
void BM_GatherAndMesh(benchmark::State& state) {
  const Scene s = build(static_cast<Kind>(state.range(0)));
  MeshBuffers buffers;
  for (auto _ : state) {
    MeshJob job(gather(s, buffers), kHere, &buffers);
    auto done = job.run(s.world, std::nullopt);
    benchmark::DoNotOptimize(done);
    buffers.give_back(std::move(done->data));
  }
  count_output(state, s);
}

// The calling thread's CPU time: a step's own cost, whatever else the machine runs meanwhile.
std::chrono::nanoseconds thread_cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Reports the slowest of the job's 294 steps as the iteration's time, in CPU time of this
// thread (the wall time of a step on a busy machine mostly measures the other processes; the
// slowest in wall time is the "wall_us" counter). The first step includes making the job, as
// the frame's meshing makes it before its first look at the clock.
void BM_SlowestStep(benchmark::State& state) {
  const Scene s = build(static_cast<Kind>(state.range(0)));
  state.SetLabel(name(static_cast<Kind>(state.range(0))));
  const auto spent = MeshClock::now() - std::chrono::hours(1);
  const std::function<MeshClock::time_point()> wall_clock = [] { return MeshClock::now(); };
  uint32_t which = 0;
  double wall_us = 0;
  MeshBuffers buffers;
  for (auto _ : state) {
    SubNodeGrid grid = gather(s, buffers);
    std::chrono::nanoseconds slowest{0};
    std::chrono::nanoseconds slowest_wall{0};
    auto c0 = thread_cpu();
    auto w0 = MeshClock::now();
    MeshJob job(std::move(grid), kHere, &buffers);
    for (;;) {
      auto done = job.run(s.world, MeshDeadline{spent, wall_clock});
      const auto took = thread_cpu() - c0;
      const auto wall = MeshClock::now() - w0;
      if (took > slowest) {
        slowest = took;
        which = job.steps_done();
      }
      slowest_wall = std::max<std::chrono::nanoseconds>(slowest_wall, wall);
      if (done) {
        buffers.give_back(std::move(done->data));
        break;
      }
      c0 = thread_cpu();
      w0 = MeshClock::now();
    }
    state.SetIterationTime(std::chrono::duration<double>(slowest).count());
    wall_us = std::chrono::duration<double, std::micro>(slowest_wall).count();
  }
  // 1-based; every 49th step builds a direction's face masks, the last also finishes.
  state.counters["step"] = which;
  state.counters["wall_us"] = wall_us;
}

BENCHMARK(BM_Gather)->DenseRange(kAllStone, kRollingGround)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GatherAndMesh)->DenseRange(kAllStone, kRollingGround)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SlowestStep)->DenseRange(kAllStone, kRollingGround)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace varnok::client::mesher
