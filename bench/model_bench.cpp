// Importing a mod model that sits at every import limit, and posing many
// figures of it per frame.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "core/model/animate.h"
#include "core/model/ingest.h"
#include "core/model/rig.h"
#include "core/testing/glb_writer.h"

namespace {

using namespace varnok::model;
using nlohmann::json;

// 1,024 nodes, 64 joints, 32 clips of 16 rotation channels (512 in all), each
// channel 4,096 keyframes, 65,536 vertices and 196,608 indices, under 2 MiB:
// the channels share one pair of keyframe accessors.
std::vector<uint8_t> model_at_every_limit(const ModelLimits& limits) {
  varnok::testing::GltfBuilder b;
  const std::size_t vertices = limits.max_vertices, indices = limits.max_indices;
  std::vector<float> positions(vertices * 3);
  for (std::size_t i = 0; i < vertices; ++i) {
    positions[3 * i] = static_cast<float>(i % 256);
    positions[3 * i + 1] = static_cast<float>(i / 256);
  }
  std::vector<uint32_t> index(indices);
  for (std::size_t i = 0; i < indices; ++i) index[i] = static_cast<uint32_t>((i * 7919) % vertices);
  std::vector<uint8_t> joints(4096 * 4);
  for (std::size_t i = 0; i < joints.size(); i += 4) joints[i] = static_cast<uint8_t>((i / 4) % 64);
  const int position = b.add_floats(positions, "VEC3");
  const int joint = b.add(joints, 5121, "VEC4", 4096);
  const int index_accessor = b.add(index, 5125, "SCALAR", indices);
  b.doc()["meshes"] = json::array({{{"primitives", {{{"attributes", {{"POSITION", position}, {"JOINTS_0", joint}}},
                                                     {"indices", index_accessor}}}}}});

  const std::size_t keys = limits.max_keyframes;
  std::vector<float> times(keys), rotations(keys * 4);
  for (std::size_t k = 0; k < keys; ++k) {
    times[k] = static_cast<float>(k) / 60.0f;
    rotations[4 * k] = std::sin(times[k]) * 0.5f;
    rotations[4 * k + 3] = 1.0f;
  }
  const int input = b.add_floats(times, "SCALAR");
  const int output = b.add_floats(rotations, "VEC4");

  json nodes = json::array();
  for (std::size_t n = 0; n < limits.max_nodes; ++n) {
    json node = {{"name", "node" + std::to_string(n)}, {"translation", {0.0, 1.0, 0.0}}};
    if (n + 1 < limits.max_joints) node["children"] = {n + 1};
    nodes.push_back(node);
  }
  b.doc()["nodes"] = nodes;
  json skin_joints = json::array();
  for (std::size_t j = 0; j < limits.max_joints; ++j) skin_joints.push_back(j);
  b.doc()["skins"] = json::array({{{"joints", skin_joints}}});

  json animations = json::array();
  const std::size_t per_clip = limits.max_channels / limits.max_clips;
  for (std::size_t c = 0; c < limits.max_clips; ++c) {
    json channels = json::array();
    for (std::size_t i = 0; i < per_clip; ++i) {
      channels.push_back({{"sampler", 0}, {"target", {{"node", (c * per_clip + i) % limits.max_joints}, {"path", "rotation"}}}});
    }
    animations.push_back({{"name", "clip" + std::to_string(c)},
                          {"samplers", {{{"input", input}, {"output", output}}}},
                          {"channels", channels}});
  }
  b.doc()["animations"] = animations;
  return b.glb();
}

void BM_ImportModelAtEveryLimit(benchmark::State& state) {
  const ModelLimits limits;
  const std::vector<uint8_t> bytes = model_at_every_limit(limits);
  if (bytes.size() > limits.max_bytes) {
    state.SkipWithError("fixture over the size limit");
    return;
  }
  for (auto _ : state) {
    auto model = ingest::load_glb(bytes, limits);
    if (!model.ok()) {
      state.SkipWithError(model.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(model->vertices.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ImportModelAtEveryLimit)->Unit(benchmark::kMillisecond);

// 200 figures of one model, each at its own animation time, as a frame poses them.
void pose_figures(benchmark::State& state, const Model& model, const AnimationClip& clip) {
  for (auto _ : state) {
    for (int figure = 0; figure < 200; ++figure) {
      auto palette = animate::pose_matrices(model, &clip, 0.37f * static_cast<float>(figure));
      benchmark::DoNotOptimize(palette.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * 200);
}

void BM_Pose200FiguresOfTheLargestModel(benchmark::State& state) {
  const ModelLimits limits;
  auto model = ingest::load_glb(model_at_every_limit(limits), limits);
  if (!model.ok()) {
    state.SkipWithError(model.error().to_string().c_str());
    return;
  }
  pose_figures(state, *model, model->clips.front());
}
BENCHMARK(BM_Pose200FiguresOfTheLargestModel)->Unit(benchmark::kMicrosecond);

void BM_Pose200PlayerFigures(benchmark::State& state) {
  const Model rig = build_player_rig();
  pose_figures(state, rig, rig.clips[2]);  // "run": five channels
}
BENCHMARK(BM_Pose200PlayerFigures)->Unit(benchmark::kMicrosecond);

}  // namespace
