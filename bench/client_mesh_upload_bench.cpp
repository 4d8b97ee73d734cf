// Remeshing churn through the chunk upload: 64 chunks uploaded again and again with meshes
// whose sizes wander within their size classes, as edits and light changes do. After the first
// round every buffer should come from the pool: the counters show `created` flat and `reused`
// rising. Runs headless on SDL's offscreen driver (llvmpipe when no GPU is present).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "client/render/renderer.h"

namespace varnok::client::render {
namespace {

std::unique_ptr<Renderer>* renderer() {
  static auto* made = [] {
    auto* out = new std::unique_ptr<Renderer>();
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    // Kept for the whole run, like the renderer that draws through it: an
    // instance torn down at exit would unload the GL driver under the live
    // renderer and strand the driver's own allocations.
    static auto* instance = new std::optional<gpu::Instance>();
    auto created = gpu::Instance::create_headless();
    if (!created) return out;
    instance->emplace(std::move(*created));
    auto bundle = create_device(**instance, nullptr);
    if (!bundle) return out;
    *out = std::make_unique<Renderer>(Renderer::create(std::move(*bundle), 0, 0, 0));
    return out;
  }();
  return made;
}

mesher::ChunkMeshData mesh_of(uint32_t quads, uint32_t fluid_quads, uint32_t sprites) {
  mesher::ChunkMeshData data;
  for (uint32_t i = 0; i < quads; ++i) {
    mesher::Quad q;
    q.material = static_cast<MaterialId>(1 + i % 7);
    q.axis = static_cast<uint8_t>(i % 3);
    q.layer = static_cast<uint8_t>(i % 48);
    q.u = static_cast<uint8_t>(i % 47);
    q.du = q.dv = 1;
    q.positive = static_cast<uint8_t>(i & 1);
    data.opaque.push_back(q);
  }
  data.fluid.resize(size_t{fluid_quads} * 4, mesher::FluidVertex{1, 2, 3});
  for (uint32_t i = 0; i < sprites; ++i) {
    data.sprites.push_back({.material = 9, .x = static_cast<uint8_t>(i % 48), .height = 3, .kind = static_cast<uint8_t>(i & 1)});
  }
  return data;
}

void BM_RemeshChurn(benchmark::State& state) {
  Renderer* r = renderer()->get();
  if (!r) {
    state.SkipWithError("no headless GL context");
    return;
  }
  r->clear_world_meshes();
  constexpr int kChunks = 64;
  // Sizes within one class of each other: 900..1000 quads is 28,800..32,000 bytes (class 32768).
  std::vector<mesher::ChunkMeshData> variants;
  for (uint32_t v = 0; v < 4; ++v) variants.push_back(mesh_of(900 + 30 * v, 40 + v, 10 + v));
  // Warm-up: a round of each variant fills the pool (fluid of variants 2 and 3 crosses into
  // the next size class).
  size_t round = 0;
  for (; round < variants.size(); ++round) {
    for (int c = 0; c < kChunks; ++c) r->upload_chunk_mesh({c, 0, 0}, variants[(round + c) % variants.size()]);
  }
  const uint64_t created_after_warm_up = r->buffer_pool.created();
  const uint64_t reused_before = r->buffer_pool.reused();
  for (auto _ : state) {
    for (int c = 0; c < kChunks; ++c) r->upload_chunk_mesh({c, 0, 0}, variants[(round + c) % variants.size()]);
    ++round;
  }
  state.counters["created_after_warm_up"] = static_cast<double>(r->buffer_pool.created() - created_after_warm_up);
  state.counters["reused"] = static_cast<double>(r->buffer_pool.reused() - reused_before);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kChunks);
}
BENCHMARK(BM_RemeshChurn)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varnok::client::render
