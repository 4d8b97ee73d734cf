// Per-frame uploads of the world's effects and figures: the particle pass's upload of a full
// frame (8192 records, half of them pictured by four pictures, sorted into runs) and the poses
// of 1,000 walking figures of the built-in rig. Runs headless on SDL's offscreen driver.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "client/render/particle.h"
#include "client/render/renderer.h"
#include "client/render/skinned.h"
#include "core/model/rig.h"

namespace {

using namespace varnok;
using namespace varnok::client;

// Times two CPU-to-GPU uploads against one shared headless scene: particle records through the
// pass, and figure poses through the rig's buffers. The first benchmark to ask for the scene
// builds it, and later ones reuse it. Inputs are filled before the timed loops, so only the upload
// calls are measured.
struct Scene {
  gpu::Instance instance;
  std::unique_ptr<render::Renderer> renderer;
  render::ParticlePass pass;
  render::ModelSet rig;
};

Scene* scene() {
  // The static's initialiser runs once, so a failed setup is remembered as null and not tried
  // again. The scene then lives until the process ends.
  static Scene* made = []() -> Scene* {
    // Must come before the instance is created; the final 0 keeps a driver already set in the
    // environment.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    auto instance = gpu::Instance::create_headless();
    if (!instance) return nullptr;
    auto bundle = render::create_device(*instance, nullptr);
    if (!bundle) return nullptr;
    auto renderer = std::make_unique<render::Renderer>(render::Renderer::create(*bundle, 0, 64, 64));
    render::ParticlePass pass = render::ParticlePass::create(*renderer);
    render::ModelSet rig = render::SkinnedFigures::create_buffers(renderer->gpu, model::build_player_rig());
    return new Scene{std::move(instance).value(), std::move(renderer), std::move(pass), std::move(rig)};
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
    // Rows of 64 along x: record 8191 lands at x 63, z 127.
    records[i].centre = {static_cast<float>(i % 64), 1, static_cast<float>(i / 64), 0.2f};
    records[i].colour = {1, 1, 1, 1};
    // Odd records get a picture, and an odd i modulo 8 is 1, 3, 5 or 7, hence four pictures;
    // record 11 gets 3.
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

void BM_WritePoses(benchmark::State& state) {
  Scene* s = scene();
  if (!s) {
    state.SkipWithError("no headless GL 4.5 context");
    return;
  }
  std::vector<render::Figure> figures(1000);
  // Motions cycle through 0, 1 and 2 while times run from 0 to 9.99, so neighbouring figures
  // differ in pose.
  for (size_t i = 0; i < figures.size(); ++i) {
    figures[i].motion = static_cast<uint8_t>(i % 3);
    figures[i].time = 0.01f * static_cast<float>(i);
    figures[i].right_hand = i % 2;
  }
  for (auto _ : state) {
    render::SkinnedFigures::write_poses(s->rig, s->renderer->gpu, figures);
    benchmark::DoNotOptimize(s->rig.instance_count);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(figures.size()));
}
BENCHMARK(BM_WritePoses);

}  // namespace
