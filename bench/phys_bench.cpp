// Every body of every domain takes one movement step per tick, and a client
// replays up to 64 steps in a frame after a correction: the step, and the
// sweeps under it, are the hot path here.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "core/phys/body.h"
#include "core/phys/swim.h"
#include "core/phys/testing/test_world.h"

// Counts heap allocations, so that the benchmarks can report that a step makes none.
// (GCC takes malloc inside a replaced operator new for a mismatch with free.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<uint64_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace varnok;

constexpr MaterialId kStone = 5;
constexpr MaterialId kIce = 6;
constexpr float kWidth = 1.8f;
constexpr float kHeight = 5.4f;

// Nine chunk columns of rolling ground: heights from 20 to 27 cells in a
// pattern of lips, steps and notches, some ice, and a pond.
struct Terrain {
  testing::TestChunks chunks;
  testing::TestFluid fluid;
  std::vector<MaterialId> passable;
  std::vector<MaterialFriction> friction{{kIce, 0.2f}};

  explicit Terrain(size_t passable_count = 4) {
    for (size_t i = 0; i < passable_count; ++i) passable.push_back(static_cast<MaterialId>(100 + i));
    chunks.fill_air({-1, 0, -1}, {1, 1, 1});
    for (int32_t x = -48; x < 96; ++x) {
      for (int32_t z = -48; z < 96; z += 3) {
        const int32_t top = 20 + ((x / 3 * 7 + z / 3 * 3) % 8);
        chunks.fill_cells({x, 0, z}, {x, top - 1, z + 2}, (x + z) % 17 == 0 ? kIce : kStone);
      }
    }
    fluid.fill({4, 7, 4}, {9, 9, 9}, 1, 27);
  }
};

struct Walker {
  Body body;
  Drive drive;
};

std::vector<Walker> walkers(size_t n) {
  std::vector<Walker> out;
  for (size_t i = 0; i < n; ++i) {
    const float angle = static_cast<float>(i) * 0.7f;
    Walker w;
    w.body.pos = {static_cast<float>(i * 37 % 120) - 36.0f, 30.0f, static_cast<float>(i * 53 % 120) - 36.0f};
    w.drive.walk = {std::cos(angle), std::sin(angle)};
    w.drive.gait = static_cast<Gait>(i % 3);
    w.drive.jump = i % 5 == 0;
    out.push_back(w);
  }
  return out;
}

// Bodies walking, sprinting, sneaking and jumping over the terrain, one view
// per step as the server's tick builds them.
void BM_StepBodyOverTerrain(benchmark::State& state) {
  Terrain terrain;
  std::vector<Walker> bodies = walkers(64);
  const MoveTuning tuning;
  uint64_t step_allocations = 0;
  for (auto _ : state) {
    for (Walker& w : bodies) {
      const uint64_t before = g_allocations.load(std::memory_order_relaxed);
      VoxelWorld view(&terrain.chunks, terrain.passable, terrain.friction, &terrain.fluid, {});
      w.body = phys::step_body(view, w.body, w.drive, tuning, kWidth, kHeight);
      step_allocations += g_allocations.load(std::memory_order_relaxed) - before;
      // Turn back before leaving the loaded chunks.
      for (int a : {0, 2}) {
        if (w.body.pos[a] < -40 || w.body.pos[a] > 88) {
          w.drive.walk = {-w.drive.walk[0], -w.drive.walk[1]};
          break;
        }
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(bodies.size()));
  state.counters["allocations"] = static_cast<double>(step_allocations);
}
BENCHMARK(BM_StepBodyOverTerrain);

// One step with as many sweeps as a step can take: a big, fast, sneaking body
// half in water, walking diagonally into a two-cell wall on the ground (both
// horizontal moves hit, try to step up and fail, and the edge guard probes), a
// long passable list, and a friction lookup.
void BM_StepBodyWorstCase(benchmark::State& state) {
  Terrain terrain(static_cast<size_t>(state.range(0)));
  terrain.chunks.fill_cells({30, 0, 30}, {47, 47, 47}, kAir);
  terrain.chunks.fill_cells({30, 0, 30}, {47, 20, 47}, kStone);
  terrain.chunks.fill_cells({40, 21, 30}, {47, 22, 47}, kStone);
  terrain.chunks.fill_cells({30, 21, 40}, {47, 22, 47}, kStone);
  terrain.fluid.fill({10, 7, 10}, {15, 7, 15}, 1, 27);
  const MoveTuning tuning = MoveTuning{}.scaled(16.0f, 1.0f);
  const float width = 4.5f, height = 9.0f;
  const Body start{{37.5f, 21.0f, 37.5f}, {5.0f, 0.0f, 5.0f}, 0, true};
  const Drive drive{{1, 1}, Gait::Sneak, false, false};
  const uint64_t allocations_before = g_allocations.load();
  for (auto _ : state) {
    VoxelWorld view(&terrain.chunks, terrain.passable, terrain.friction, &terrain.fluid, {});
    Body b = phys::step_body(view, start, drive, tuning, width, height);
    benchmark::DoNotOptimize(b);
  }
  state.counters["allocations"] = static_cast<double>(g_allocations.load() - allocations_before);
}
BENCHMARK(BM_StepBodyWorstCase)->Arg(4)->Arg(64);

// A body falling at terminal speed through open air: twelve layers a step.
void BM_SweepFallingBody(benchmark::State& state) {
  testing::TestChunks column;
  column.fill_air({0, 0, 0}, {0, 3, 0});
  const Box box = phys::body_box({24, 150, 24}, kWidth, kHeight);
  for (auto _ : state) {
    VoxelWorld view(&column, {}, {}, nullptr, {});
    benchmark::DoNotOptimize(phys::sweep_axis(view, box, 1, -11.76f));
  }
}
BENCHMARK(BM_SweepFallingBody);

void BM_SubmergedFraction(benchmark::State& state) {
  Terrain terrain;
  const Box box = phys::body_box({20, 23, 20}, kWidth, kHeight);
  for (auto _ : state) {
    VoxelWorld view(&terrain.chunks, {}, {}, &terrain.fluid, {});
    benchmark::DoNotOptimize(swim::submerged_fraction(view, box));
  }
}
BENCHMARK(BM_SubmergedFraction);

}  // namespace
