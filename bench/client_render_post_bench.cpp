// The CPU side of one frame in the richest lighting mode: the sky's sample, the grade table's
// change check (and a rebuild when the grade moves), the cascade fit and the five post records.
#include <benchmark/benchmark.h>

#include <cmath>

#include "client/render/grade.h"
#include "client/render/post_chain.h"
#include "client/render/shadow.h"
#include "client/render/sky.h"

namespace {

using namespace varnok;
using namespace varnok::client::render;

Sky day_sky() {
  std::vector<SkyKeyframe> keys;
  for (int i = 0; i < 8; ++i) {
    SkyKeyframe k;
    k.time = static_cast<float>(i) / 8.0f;
    k.sky = {0.2f + 0.05f * i, 0.4f, 0.8f};
    k.sun = {1, 0.9f, 0.8f};
    k.intensity = 0.5f + 0.05f * i;
    k.grade.contrast = 1.0f + 0.02f * i;
    keys.push_back(k);
  }
  return Sky::create(24000, keys, {0, 0, 0});
}

void BM_BeautifulFrameCpuWork(benchmark::State& state) {
  Sky sky = day_sky();
  sky.time = 0.4f;
  shadow::Fit fit(2048);
  Camera camera;
  camera.yaw = 0.3f;
  camera.pitch = -0.2f;
  grade::Values last = grade::kIdentity;
  bool built = false;
  float dt = 1.0f / 60.0f;
  for (auto _ : state) {
    sky.advance(dt);
    const SkySample s = sky.sample();
    // The grade table's check, as the lookup table does it (a rebuild only past the tolerance).
    bool near = built;
    for (size_t i = 0; near && i < s.grade.size(); ++i) near = std::fabs(s.grade[i] - last[i]) <= grade::kTolerance;
    if (!near) {
      benchmark::DoNotOptimize(grade::build_table(s.grade));
      last = s.grade;
      built = true;
    }
    fit.fit(camera, 16.0f / 9.0f, s.light_direction);
    PostFrame f;
    f.view_projection = fit.matrices[0];
    f.sky = s.sky;
    f.sun = s.sun;
    f.light_direction = s.light_direction;
    f.grade = s.grade;
    f.rainbow = rainbow::Uniform::for_sky(0.5f, s.sun_direction);
    for (uint32_t i = 0; i < post::kUniforms; ++i) benchmark::DoNotOptimize(post::record(f, {1, 1}, {0, 0}));
    benchmark::DoNotOptimize(fit.matrices);
  }
}
BENCHMARK(BM_BeautifulFrameCpuWork);

void BM_GradeTableBuild(benchmark::State& state) {
  grade::Values g = grade::kIdentity;
  g[7] = 1.2f;
  g[9] = 1.4f;
  for (auto _ : state) benchmark::DoNotOptimize(grade::build_table(g));
}
BENCHMARK(BM_GradeTableBuild);

}  // namespace
