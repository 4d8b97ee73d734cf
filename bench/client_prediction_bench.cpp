// Reconciling the predicted own body with the server's state: 1,000 reported
// states, each replaying a full history of 64 inputs over a stone floor.
#include <benchmark/benchmark.h>

#include <memory>
#include <utility>

#include "client/app/app.h"

namespace varnok::client {
namespace {

// Gives an App a flat floor and a walked input history, then times on_player_state against a
// report older than that whole history. The renderer ignores each call, so no upload cost enters
// the figures. The saved body and the input tick are put back before each report, so all reports
// meet the same starting state.
class NullRenderer final : public RendererPort {
 public:
  void upload_chunk_mesh(ChunkPos, const mesher::ChunkMeshData&) override {}
  void drop_chunk_mesh(ChunkPos) override {}
  void set_column_tint(int32_t, int32_t, wire::Rgb8) override {}
  void set_material_tints(std::vector<MaterialOpacity>) override {}
  void store_weather(int32_t, int32_t, std::optional<wire::ChunkFog>) override {}
};

void BM_Reconcile64InputReplays(benchmark::State& state) {
  NullRenderer renderer;
  auto [event_tx, event_rx] = mpsc::channel<net::NetEvent>(net::kUnbounded);
  auto [command_tx, command_rx] = mpsc::channel<net::Command>(net::kUnbounded);
  App app(renderer, net::NetHandle(nullptr, std::move(event_rx), std::move(command_tx)));
  // Five by five chunks span blocks -32 to 47 on x and z, which keeps floor under the walk from
  // the spawn at (8, 0, 8).
  for (int x = -2; x <= 2; ++x) {
    for (int z = -2; z <= 2; ++z) {
      app.world.insert_chunk(Chunk::uniform({x, -1, z}, 1));
      app.world.insert_chunk(Chunk::uniform({x, 0, z}, 0));
    }
  }
  wire::ServerMessage::Joined joined;
  joined.spawn = BlockPos{8, 0, 8};
  joined.tick = 1000;
  app.on_joined(joined);

  // 64 inputs walking diagonally, none of them acknowledged yet.
  HeldChunks held(app.world.chunks);
  const Drive walk{{1, 1}};
  for (uint64_t tick = 1001; tick <= 1064; ++tick) {
    VoxelWorld view(&held, {}, {}, nullptr, app.body->chunk);
    phys::predict_step(*app.body, view, tick, walk, move_params(1, 1));
  }
  const PredictedBody start = *app.body;
  wire::ServerMessage::PlayerState reported;
  // One below the first predicted tick, so ticks 1001 to 1064 all count as newer than this report.
  reported.sequence = 1000;
  reported.chunk = ChunkPos{0, 0, 0};
  reported.offset = {25.5f, 0, 25.5f};
  reported.on_ground = true;

  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      *app.body = start;
      app.prediction.input_tick = 1036;
      app.on_player_state(reported);
    }
    benchmark::DoNotOptimize(app.body->body.pos);
  }
  // An item is one reconciliation, not one replayed input.
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Reconcile64InputReplays)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varnok::client
