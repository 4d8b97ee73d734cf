// The shared state's per-tick paths with many players: fan-out under the
// players lock, one tick's block changes through the broadcast channel, and
// the per-pass takes of a connection task.
#include <array>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "server/state/shared_state.h"

namespace varnok {
namespace {

// Times SharedState through the calls that queue work and the calls that take it away again. World
// joins a chosen number of players, whose ids come from player(), which writes n big-endian into
// the first four bytes, so 258 gives 0, 0, 1, 2 and distinct numbers give distinct ids. The first
// two benchmarks send and then drain in each iteration, while the last two only take, for one
// player among the joined ones.
PlayerUuid player(uint32_t n) {
  std::array<uint8_t, 32> bytes{};
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  return PlayerUuid(bytes);
}

struct World {
  // Declared before joined, so the joined players are destroyed before this pointer is released.
  std::shared_ptr<SharedState> state = std::make_shared<SharedState>(SharedTables{});
  std::vector<JoinedPlayer> joined;
  explicit World(uint32_t players) {
    for (uint32_t i = 0; i < players; ++i) joined.push_back(state->join_player(player(i), "p"));
  }
};

void BM_SendWithinRadius(benchmark::State& s) {
  World w(static_cast<uint32_t>(s.range(0)));
  const wire::ServerMessage flash = wire::ServerMessage::Flash{1, {1, 1, 1}, 2, 10};
  for (auto _ : s) {
    benchmark::DoNotOptimize(w.state->send_within_radius("overworld", {0, 0, 0}, 64, std::nullopt, flash));
    // Emptying every player's messages keeps them from piling up over iterations; these takes are
    // part of the measured time.
    for (const JoinedPlayer& j : w.joined) benchmark::DoNotOptimize(w.state->take_messages(j.player()));
  }
}
BENCHMARK(BM_SendWithinRadius)->Arg(1)->Arg(16)->Arg(64);

// One tick that changes N blocks, read by 16 connections.
void BM_BlockChangesPerTick(benchmark::State& s) {
  World w(0);
  std::vector<BroadcastSubscriber> subs;
  // Subscribed before the first change is broadcast, and kept for the whole run.
  for (int i = 0; i < 16; ++i) subs.push_back(w.state->subscribe());
  const int n = static_cast<int>(s.range(0));
  uint64_t missed = 0;
  for (auto _ : s) {
    for (int i = 0; i < n; ++i) {
      // Each change in a tick has its own x, from 0 to n - 1, so no block repeats within the tick.
      w.state->broadcast_to_chunk_watchers(
          "overworld", wire::ServerMessage::BlockChanged{wire::BlockChange{wire::BlockChange::Block{{i, 0, 0}, 3}},
                                                         std::nullopt});
    }
    // Flushed once after all n changes and before the readers run, as one tick's batch.
    w.state->flush_chunk_updates();
    for (auto& sub : subs) {
      // Each reader drains until Empty, so the next tick starts with nothing left over from this
      // one.
      for (BroadcastEvent e = sub.try_next(); e.kind != BroadcastEvent::Kind::Empty; e = sub.try_next())
        missed += e.missed;
    }
  }
  // A total over all ticks and all 16 readers, not a figure per tick: 2 missed by each reader in
  // one tick adds 32.
  s.counters["missed"] = static_cast<double>(missed);
}
BENCHMARK(BM_BlockChangesPerTick)->Arg(64)->Arg(4096)->Arg(65536);

// What a connection task takes on every pass, for a player with nothing new.
void BM_ConnectionPassTakes(benchmark::State& s) {
  World w(static_cast<uint32_t>(s.range(0)));
  // Needs at least one joined player, since front() on an empty vector is undefined.
  const PlayerUuid me = w.joined.front().player();
  for (auto _ : s) {
    benchmark::DoNotOptimize(w.state->take_player_state(me));
    benchmark::DoNotOptimize(w.state->take_dig_progress(me));
    benchmark::DoNotOptimize(w.state->take_inventory_changed(me));
    benchmark::DoNotOptimize(w.state->take_messages(me));
    benchmark::DoNotOptimize(w.state->take_chat_lines(me));
    benchmark::DoNotOptimize(w.state->take_particle_bursts(me));
    benchmark::DoNotOptimize(w.state->take_show_overs(me));
    benchmark::DoNotOptimize(w.state->take_hud_values(me));
    benchmark::DoNotOptimize(w.state->take_sky_modifier(me));
    benchmark::DoNotOptimize(w.state->take_precipitation(me));
    benchmark::DoNotOptimize(w.state->take_rainbow(me));
    benchmark::DoNotOptimize(w.state->take_clouds(me));
    benchmark::DoNotOptimize(w.state->take_cloud_map(me));
  }
}
BENCHMARK(BM_ConnectionPassTakes)->Arg(16);

// What a connection's step reads, as it reads it, for a player with nothing
// new among many.
void BM_StepReads(benchmark::State& s) {
  World w(static_cast<uint32_t>(s.range(0)));
  const PlayerUuid me = w.joined.front().player();
  for (auto _ : s) {
    benchmark::DoNotOptimize(w.state->take_inventory_changed(me));
    // This one take stands where BM_ConnectionPassTakes makes two, take_player_state and
    // take_dig_progress.
    benchmark::DoNotOptimize(w.state->take_player_step(me));
    benchmark::DoNotOptimize(w.state->take_messages(me));
    benchmark::DoNotOptimize(w.state->take_hud_values(me));
    benchmark::DoNotOptimize(w.state->take_sky_modifier(me));
    benchmark::DoNotOptimize(w.state->take_precipitation(me));
    benchmark::DoNotOptimize(w.state->take_rainbow(me));
    benchmark::DoNotOptimize(w.state->take_cloud_map(me));
    benchmark::DoNotOptimize(w.state->take_clouds(me));
    benchmark::DoNotOptimize(w.state->take_chat_lines(me));
    benchmark::DoNotOptimize(w.state->take_particle_bursts(me));
    benchmark::DoNotOptimize(w.state->take_show_overs(me));
  }
}
// The loop reads one player in both runs, so a gap between 16 and 256 comes from the number of
// others joined.
BENCHMARK(BM_StepReads)->Arg(16)->Arg(256);

}  // namespace
}  // namespace varnok
