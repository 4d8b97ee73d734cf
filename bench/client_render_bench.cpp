// The frame's chunk walk over 20,000 held meshes (frustum test, distance lists, cached corner
// colours, one instance each) and the write of "chunk-instances". Runs headless on SDL's
// offscreen driver (llvmpipe when no GPU is present).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "client/render/renderer.h"

namespace {

using namespace varnok;
using namespace varnok::client;

struct Scene {
  gpu::Instance instance;
  std::unique_ptr<render::Renderer> renderer;
};

// 50 x 8 x 50 chunks around the camera, their columns coloured.
Scene* scene() {
  static Scene* made = []() -> Scene* {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    auto instance = gpu::Instance::create_headless();
    if (!instance) return nullptr;
    auto bundle = render::create_device(*instance, nullptr);
    if (!bundle) return nullptr;
    auto renderer = std::make_unique<render::Renderer>(render::Renderer::create(*bundle, 0, 1280, 720));
    for (int32_t x = -25; x < 25; ++x) {
      for (int32_t z = -25; z < 25; ++z) {
        renderer->set_column_tint(x, z, {static_cast<uint8_t>(100 + x), 128, static_cast<uint8_t>(100 + z)});
        for (int32_t y = -4; y < 4; ++y) renderer->chunk_meshes[{x, y, z}] = render::ChunkMesh{.open_sky = 1};
      }
    }
    return new Scene{std::move(instance).value(), std::move(renderer)};
  }();
  return made;
}

void BM_ChunkWalkAndInstanceWrite(benchmark::State& state) {
  Scene* s = scene();
  if (!s) {
    state.SkipWithError("no headless GL 4.5 context");
    return;
  }
  render::Renderer& r = *s->renderer;
  render::Camera camera;
  camera.chunk = {0, 0, 0};
  camera.local = {8, 8, 8};
  camera.yaw = 0.6f;
  render::FrameView view = render::frame_view(camera, 1280, 720);
  size_t visible = 0;
  render::DrawLists lists;
  for (auto _ : state) {
    r.walk_chunks(camera, view.view_projection, lists);
    r.write_chunk_instances(lists.instances);
    visible = lists.visible.size();
    benchmark::DoNotOptimize(lists.cutout_near.data());
  }
  state.counters["held"] = static_cast<double>(r.chunk_meshes.size());
  state.counters["visible"] = static_cast<double>(visible);
  state.counters["chunks/s"] =
      benchmark::Counter(static_cast<double>(r.chunk_meshes.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ChunkWalkAndInstanceWrite)->Unit(benchmark::kMicrosecond);

// The walk alone, to tell its cost from the buffer write's.
void BM_ChunkWalk(benchmark::State& state) {
  Scene* s = scene();
  if (!s) {
    state.SkipWithError("no headless GL 4.5 context");
    return;
  }
  render::Camera camera;
  camera.local = {8, 8, 8};
  camera.yaw = 0.6f;
  render::FrameView view = render::frame_view(camera, 1280, 720);
  render::DrawLists lists;
  for (auto _ : state) {
    s->renderer->walk_chunks(camera, view.view_projection, lists);
    benchmark::DoNotOptimize(lists.instances.data());
  }
}
BENCHMARK(BM_ChunkWalk)->Unit(benchmark::kMicrosecond);

}  // namespace
