// The sky and the cloud deck alone, on the software rasteriser at 1280 x 720: frames of an empty
// world (so every pixel is sky or deck) drawn through the renderer's real frame. Arguments: the
// deck (0 none, 1 the default deck at the default "coarse" quality), the camera (0 standing
// still, 1 turning a little every frame) and the lighting mode. "cpu_per_frame" is the whole
// process's CPU time a frame (the rasteriser's threads included); the "pass_*_ms" counters are
// each render pass's wall time with the device finishing every pass before the next.
#include <time.h>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "client/render/device.h"
#include "client/render/renderer.h"
#include "core/sky.h"

namespace {

using namespace varnok;
using namespace varnok::client;
using namespace varnok::client::render;

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr uint32_t kWidth = 1280, kHeight = 720;

void BM_SkyFrame(benchmark::State& state) {
  const bool deck = state.range(0) != 0, turning = state.range(1) != 0;
  const auto lighting = static_cast<uint8_t>(state.range(2));
  static auto* instance = [] {
    auto made = gpu::Instance::create_headless();
    return made ? new gpu::Instance(std::move(made).value()) : nullptr;
  }();
  if (instance == nullptr) {
    state.SkipWithError("no headless GL context");
    return;
  }
  auto bundle = create_device(*instance, nullptr);
  if (!bundle) {
    state.SkipWithError("no device");
    return;
  }
  auto renderer = std::make_unique<Renderer>(Renderer::create(std::move(bundle).value(), 0, 0, 0));
  Renderer& r = *renderer;
  r.lighting_mode = lighting;
  r.shadow_quality = 0;
  r.fog_far = 128;
  r.sun_direction = {0.3f, -0.8f, 0.52f};
  if (deck) {
    const CloudSpec d;  // the defaults a mod gets without naming any field
    r.clouds.deck = wire::CloudDeckSpec{d.base,   d.thickness, d.cell,   d.detail,  d.frequency, d.octaves,
                                        d.towers, {d.drift_x, d.drift_z}, d.evolve, d.colour,    d.shade};
    r.clouds.weather = wire::CloudState{.cover = 0.5f};
    r.clouds.quality = 1;
  }
  gpu::Texture surface = r.gpu.device.create_texture({.label = "surface",
                                                      .size = {kWidth, kHeight, 1},
                                                      .format = r.target_format,
                                                      .usage = gpu::TextureUsage::RENDER_ATTACHMENT});
  const gpu::TextureView view = r.gpu.device.create_view(surface);
  Camera camera;
  camera.local = {8, 70, 8};
  camera.pitch = 0.25f;
  camera.fov = 70.0f * 3.14159265f / 180.0f;
  // Warm: pipelines compiled, targets made.
  for (int i = 0; i < 3; ++i) r.render_frame(view, camera, kWidth, kHeight);
  r.gpu.queue.record_pass_costs(true, true);
  (void)r.gpu.queue.take_pass_costs();
  std::map<std::string, double> ms;
  const double cpu_start = process_cpu_seconds();
  for (auto _ : state) {
    if (turning) camera.yaw += 0.002f;
    r.render_frame(view, camera, kWidth, kHeight);
    for (const gpu::PassCost& pass : r.gpu.queue.take_pass_costs()) {
      ms["pass_" + pass.label + "_ms"] += pass.wall_seconds * 1e3;
    }
  }
  const double frames = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["cpu_per_frame"] = (process_cpu_seconds() - cpu_start) / frames;
  for (const auto& [name, total] : ms) state.counters[name] = total / frames;
  r.gpu.queue.record_pass_costs(false);
}
BENCHMARK(BM_SkyFrame)
    ->ArgNames({"deck", "turning", "lighting"})
    ->Args({0, 0, 1})
    ->Args({1, 0, 1})
    ->Args({1, 1, 1})
    ->Args({1, 1, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
