// The frame's scene assembly on a busy view: 1,000 entities around the
// player, moving between two buffered states, 100 of them humanoids with a
// block in each hand, 400 of an installed model, 500 without a figure (markers
// and dropped stacks); ground under all of them, light everywhere, a few
// flickering blocks and no precipitation. One iteration is one
// `App::prepare_scene` against a recording renderer.
#include <benchmark/benchmark.h>

#include <chrono>

#include "client/app/testing/app_harness.h"

namespace varnok::client {
namespace {

using namespace std::chrono_literals;

void populate(App& app, testing::FakeRenderer& renderer) {
  app.clock_origin = App::Clock::time_point{};
  app.clock = [] { return App::Clock::time_point{} + 10s; };
  PredictedBody body;
  body.chunk = ChunkPos{0, 0, 0};
  body.body.pos = {24, 0, 24};
  app.body = body;
  // Ground one chunk thick under a 5 x 5 chunk view, lit by the sky.
  for (int32_t x = -2; x <= 2; ++x) {
    for (int32_t z = -2; z <= 2; ++z) {
      app.world.chunks.emplace(ChunkPos{x, -1, z}, Chunk::uniform(ChunkPos{x, -1, z}, 7));
      app.world.chunks.emplace(ChunkPos{x, 0, z}, Chunk::uniform(ChunkPos{x, 0, z}, kAir));
      app.world.light.emplace(ChunkPos{x, 0, z}, LightLayer::uniform(Light{0xF000}));
    }
  }
  renderer.installed_models = {"m:cow"};
  app.tables.flicker = {{4, {200, 6}}};
  mesher::ChunkMeshData torches;
  for (uint8_t i = 0; i < 40; ++i) torches.flicker_blocks.push_back({4, static_cast<uint8_t>(i % 16), 1, static_cast<uint8_t>(i / 16)});
  renderer.upload_chunk_mesh(ChunkPos{0, 0, 0}, torches);

  for (uint64_t id = 1; id <= 1000; ++id) {
    EntityRecord& e = app.entities.entries[id];
    if (id <= 100) {
      e.model = "engine:humanoid";
      e.main_hand = wire::WireStack{.material = 3, .units = 1, .detail = std::nullopt, .cells = {}};
      e.off_hand = wire::WireStack{.material = 5, .units = 1, .shape = 0b111111111, .detail = std::nullopt, .cells = {}};
      e.collider = Collider{1.8f, 5.4f};
    } else if (id <= 500) {
      e.model = "m:cow";
      e.collider = Collider{2.7f, 4.2f};
    } else if (id <= 750) {
      e.item = wire::WireStack{.material = 3, .units = 1, .detail = std::nullopt, .cells = {}};
    }
    const float x = static_cast<float>((id * 37) % 200) - 76;
    const float z = static_cast<float>((id * 53) % 200) - 76;
    Snapshot a;
    a.time = 9900ms - 50ms;
    a.offset = {x, 0, z};
    a.tint = {255, 255, 255};
    a.yaw = static_cast<uint8_t>(id);
    Snapshot b = a;
    b.time = 9900ms + 50ms;
    b.tick = 1;
    b.offset[0] += 1.5f;
    e.track.entries = {a, b};
  }
}

void BM_PrepareScene(benchmark::State& state) {
  testing::AppHarness h;
  App& app = *h.app;
  populate(app, h.renderer);
  for (auto _ : state) {
    app.prepare_scene(0.5f, 1.0f / 60.0f);
    benchmark::DoNotOptimize(h.renderer.props.data());
  }
  state.counters["figures"] = static_cast<double>(h.renderer.figures.humanoids.size());
  state.counters["props"] = static_cast<double>(h.renderer.props.size());
  state.counters["shadow_tiles"] = static_cast<double>(h.renderer.blobs.size());
}
BENCHMARK(BM_PrepareScene)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace varnok::client
