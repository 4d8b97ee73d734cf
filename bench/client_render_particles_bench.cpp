// The particle pass's upload of a full frame: 8192 records, half of them pictured by four
// pictures, sorted into runs and written to "particles". Runs headless on SDL's offscreen driver.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "client/render/particle.h"
#include "client/render/renderer.h"

namespace {

using namespace varnok;
using namespace varnok::client;

struct Scene {
  gpu::Instance instance;
  // Held by pointer, so the renderer's address does not change when the Scene is assembled after
  // the pass was created from it.
  std::unique_ptr<render::Renderer> renderer;
  render::ParticlePass pass;
};

// The static initialiser runs once, on the first call, and keeps its result, so a null from a
// failed set-up is returned again without another try. A made Scene is never deleted.
Scene* scene() {
  static Scene* made = []() -> Scene* {
    // The final 0 leaves a driver already set in the environment in place.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    auto instance = gpu::Instance::create_headless();
    if (!instance) return nullptr;
    auto bundle = render::create_device(*instance, nullptr);
    if (!bundle) return nullptr;
    auto renderer = std::make_unique<render::Renderer>(render::Renderer::create(*bundle, 0, 64, 64));
    render::ParticlePass pass = render::ParticlePass::create(*renderer);
    return new Scene{std::move(instance).value(), std::move(renderer), std::move(pass)};
  }();
  return made;
}

void BM_ParticleUpload(benchmark::State& state) {
  Scene* s = scene();
  if (!s) {
    state.SkipWithError("no headless GL 4.5 context");
    return;
  }
  std::vector<render::ParticleDraw> records(8192);
  for (size_t i = 0; i < records.size(); ++i) {
    // A flat grid of 64 by 128 positions: record 130 lands at x 2, z 2.
    records[i].centre = {static_cast<float>(i % 64), 1, static_cast<float>(i / 64), 0.2f};
    records[i].colour = {1, 1, 1, 1};
    // Odd i modulo 8 is 1, 3, 5 or 7, so records 1 and 9 share a picture.
    if (i % 2) {
      ContentHash h;
      h.bytes[0] = static_cast<uint8_t>(i % 8);
      records[i].picture = h;
    }
  }
  for (auto _ : state) {
    s->pass.upload(*s->renderer, records);
    benchmark::DoNotOptimize(s->pass.runs.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));
}
BENCHMARK(BM_ParticleUpload);

}  // namespace
