// The client's world mirror under a join burst: 10,000 mixed events (chunks,
// their light, fluid and block changes) queued at once and applied in one
// drain, and the remesh step's pick of the nearest dirty chunks afterwards.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <vector>

#include "client/app/app.h"

namespace varnok::client {
namespace {

using net::NetEvent;

class NullRenderer final : public RendererPort {
 public:
  void drop_chunk_mesh(ChunkPos) override {}
  void set_column_tint(int32_t, int32_t, wire::Rgb8) override {}
  void set_material_tints(std::vector<MaterialOpacity>) override {}
  void store_weather(int32_t, int32_t, std::optional<wire::ChunkFog>) override {}
};

constexpr MaterialId kStone = 1;
constexpr MaterialId kDirt = 2;
constexpr MaterialId kGrass = 3;
constexpr MaterialId kOre = 4;

// Terrain below y = 10 of chunk layer 0, with ore, a few cut blocks and a
// mixed one, so the palette is not trivial.
ChunkParts terrain_parts() {
  Chunk c = Chunk::uniform({0, 0, 0}, 0);
  for (int32_t z = 0; z < 16; ++z)
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 16; ++x) {
        const MaterialId m = y == 9 ? kGrass : y > 6 ? kDirt : (x * 7 + y * 3 + z * 5) % 23 == 0 ? kOre : kStone;
        c.set_block({x, y, z}, BlockState::uniform(m));
      }
  for (int32_t i = 0; i < 16; ++i) c.set_block({i, 10, (i * 5) % 16}, BlockState::partial(kStone, 0x1FF));
  BlockCells cells = BlockCells::filled(kStone);
  cells[13] = kOre;
  c.set_block({3, 10, 3}, BlockState::mixed(cells));
  return c.parts();
}

LightLayer lit_below() {
  LightLayer l;
  for (uint32_t i = 0; i < kBlocksPerChunk; ++i) {
    const uint32_t y = (i >> 4) & 15;
    l.set_at(i, y >= 10 ? light::kSunFull : light::pack(0, static_cast<uint8_t>(i % 5), 0, 0));
  }
  return l;
}

FluidLayer pond() {
  FluidLayer f;
  for (int32_t z = 4; z < 12; ++z)
    for (int32_t x = 4; x < 12; ++x) f.set(x, 10, z, FluidWord::of(1, 27));
  return f;
}

// A join: 25 x 25 columns of four chunks around the player, each chunk with
// its light, every fifth column with a pond, and block changes between them
// until the burst holds `count` events.
std::vector<NetEvent> join_burst(std::size_t count) {
  static const ChunkParts ground = terrain_parts();
  static const LightLayer ground_light = lit_below();
  static const FluidLayer water = pond();
  std::vector<NetEvent> out;
  out.reserve(count);
  int changes = 0;
  for (int32_t x = -12; x <= 12 && out.size() < count; ++x)
    for (int32_t z = -12; z <= 12 && out.size() < count; ++z)
      for (int32_t y = -2; y <= 1 && out.size() < count; ++y) {
        const ChunkPos pos{x, y, z};
        auto chunk = y == 0 ? std::make_unique<Chunk>(Chunk::from_parts(pos, ground).value())
                            : std::make_unique<Chunk>(Chunk::uniform(pos, y < 0 ? kStone : 0));
        out.push_back(NetEvent{NetEvent::ChunkData{pos, std::move(chunk), {128, 128, 128}, std::nullopt}});
        auto layer = y == 0  ? std::make_unique<LightLayer>(ground_light)
                     : y < 0 ? std::make_unique<LightLayer>(LightLayer::uniform(0))
                             : std::make_unique<LightLayer>(LightLayer::uniform(light::kSunFull));
        out.push_back(NetEvent{NetEvent::ChunkLight{pos, std::move(layer)}});
        if (y == 0 && (x + z) % 5 == 0) {
          out.push_back(NetEvent{NetEvent::ChunkFluid{pos, std::make_unique<FluidLayer>(water)}});
        }
        // Players digging and building while the burst arrives: blocks, cells
        // and cut blocks, some on chunk edges.
        const BlockPos b{x * 16 + (changes % 16), 9, z * 16 + (changes * 7 % 16)};
        wire::BlockChange change;
        switch (changes++ % 3) {
          case 0:
            change.value = wire::BlockChange::Block{b, kDirt};
            break;
          case 1:
            change.value = wire::BlockChange::Cell{{b.x * 3 + 1, b.y * 3 + 2, b.z * 3}, 0};
            break;
          default:
            change.value = wire::BlockChange::Partial{b, kStone, 0x7FC0};
            break;
        }
        out.push_back(NetEvent{NetEvent::BlockChanged{change, std::nullopt}});
      }
  while (out.size() < count) {
    const BlockPos b{changes % 200 - 100, 9, changes * 13 % 200 - 100};
    out.push_back(
        NetEvent{NetEvent::BlockChanged{wire::BlockChange{wire::BlockChange::Block{b, kStone}}, std::nullopt}});
    ++changes;
  }
  return out;
}

struct Session {
  Session() {
    auto [event_tx, event_rx] = mpsc::channel<NetEvent>(net::kUnbounded);
    auto [command_tx, command_rx] = mpsc::channel<net::Command>(net::kUnbounded);
    events.emplace(std::move(event_tx));
    commands.emplace(std::move(command_rx));
    app = std::make_unique<App>(renderer, net::NetHandle(nullptr, std::move(event_rx), std::move(command_tx)));
  }
  NullRenderer renderer;
  std::optional<mpsc::Sender<NetEvent>> events;
  std::optional<mpsc::Receiver<net::Command>> commands;
  std::unique_ptr<App> app;
};

// A frame applies the session's events for a share of its time only: the burst takes as many
// frames as it needs.
bool drain_all(App& app) {
  bool ok = true;
  do {
    ok = app.apply_server_messages() && ok;
  } while (app.drain_cut_short);
  return ok;
}

void BM_JoinBurstDrain(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto session = std::make_unique<Session>();
    for (NetEvent& e : join_burst(count)) (void)session->events->send(std::move(e));
    state.ResumeTiming();
    benchmark::DoNotOptimize(drain_all(*session->app));
    state.PauseTiming();
    const bool whole = session->app->world.chunks.size() == 2500;
    session.reset();
    if (!whole) {
      state.SkipWithError("the burst did not land whole");
      break;
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(BM_JoinBurstDrain)->Arg(10000)->Unit(benchmark::kMillisecond);

// A frame's pick of four chunks to mesh while the whole burst waits.
void BM_DirtyChunksAfterBurst(benchmark::State& state) {
  Session session;
  for (NetEvent& e : join_burst(10000)) (void)session.events->send(std::move(e));
  drain_all(*session.app);
  ClientWorld& world = session.app->world;
  const std::set<ChunkPos> waiting = world.remesh;
  for (auto _ : state) {
    DirtyChunks picked = world.dirty_chunks({0, 0, 0}, 4);
    benchmark::DoNotOptimize(picked);
    state.PauseTiming();
    for (ChunkPos p : picked.positions) world.remesh.insert(p);
    state.ResumeTiming();
  }
  state.counters["waiting"] = static_cast<double>(waiting.size());
}
BENCHMARK(BM_DirtyChunksAfterBurst)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace varnok::client
