// The frame's remesh step when an explosion has edited 10 to 50 chunks: they are
// meshed nearest first until 16 ms are spent, so this is the stall
// the player sees. Each chunk holds rolling ground, half stone, half air.
#include <benchmark/benchmark.h>

#include <cmath>

#include "client/app/app.h"

namespace varnok::client {
namespace {

class NoRenderer final : public RendererPort {
 public:
  void upload_chunk_mesh(ChunkPos, const mesher::ChunkMeshData& data) override {
    quads += data.opaque.size();
  }
  void drop_chunk_mesh(ChunkPos) override {}
  void set_column_tint(int32_t, int32_t, wire::Rgb8) override {}
  void set_material_tints(std::vector<MaterialOpacity>) override {}
  void store_weather(int32_t, int32_t, std::optional<wire::ChunkFog>) override {}
  std::size_t quads = 0;
};

Chunk ground(ChunkPos pos) {
  Chunk chunk = Chunk::uniform(pos, 0);
  for (int32_t z = 0; z < 16; ++z) {
    for (int32_t x = 0; x < 16; ++x) {
      const auto top = static_cast<int32_t>(8 + 3 * std::sin(0.4 * (x + 16 * pos.x)) * std::cos(0.3 * z));
      for (int32_t y = 0; y < top; ++y) chunk.set_block({x, y, z}, BlockState::uniform(1));
    }
  }
  return chunk;
}

void BM_RemeshUrgentChunks(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  NoRenderer renderer;
  auto [event_tx, event_rx] = mpsc::channel<net::NetEvent>(net::kUnbounded);
  auto [command_tx, command_rx] = mpsc::channel<net::Command>(net::kUnbounded);
  App app(renderer, net::NetHandle(nullptr, std::move(event_rx), std::move(command_tx)));
  for (int32_t i = 0; i < count; ++i) {
    const ChunkPos pos{i % 10, 0, i / 10};
    app.world.chunks.insert_or_assign(pos, ground(pos));
  }
  std::size_t meshed = 0;
  for (auto _ : state) {
    for (const auto& [pos, chunk] : app.world.chunks) app.world.remesh_now.insert(pos);
    meshed += app.remesh_within_budget();
  }
  state.counters["chunks"] = benchmark::Counter(static_cast<double>(meshed), benchmark::Counter::kIsRate);
  benchmark::DoNotOptimize(renderer.quads);
}
BENCHMARK(BM_RemeshUrgentChunks)->Arg(10)->Arg(30)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varnok::client
