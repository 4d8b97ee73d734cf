// A whole tick must fit into its 50 ms: 16 players watching 2,000 entities
// that walk about, with a pool of water that keeps moving. The counter
// `budget` is the mean tick time as a share of the 50 ms budget.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/cells.h"
#include "core/light.h"
#include "core/material.h"
#include "core/persist/test_dir.h"
#include "server/fluid/store.h"
#include "server/state/shared_state.h"
#include "server/tick/joins.h"
#include "server/tick/relight.h"
#include "server/tick/serving.h"
#include "server/tick/tick.h"
#include "server/tick/world_parts.h"
#include "server/world/chunk_state.h"
#include "server/world/sim_generator.h"

namespace varnok {
namespace {

constexpr MaterialId kStone = 2;
constexpr int32_t kSide = 4;  // chunks along x and z
constexpr int kPlayers = 16;
constexpr int kEntities = 2000;

Fluids water() {
  Fluids f;
  FluidDef def;
  def.name = "bench:water";
  def.waterlogs_at = 24;
  def.tick_rate = 1;
  (void)f.register_fluid(def);
  return f;
}

PlayerUuid player(int n) {
  std::array<uint8_t, 32> bytes{};
  bytes[0] = static_cast<uint8_t>(n + 1);
  return PlayerUuid(bytes);
}

// A world file in `dir` with stone interned, on seed 1, in `slot`.
void open_world(const testing::TestDir& dir, MaterialRegistry& registry, tick::WorldSlot& slot) {
  (void)registry.intern("bench:stone");
  auto conn = sqlite::Connection::open(dir / "world.sqlite");
  if (!conn.ok()) std::abort();
  auto store = WorldStore::open(std::move(conn).value(), dir / "world.sqlite", registry);
  if (!store.ok()) std::abort();
  slot.emplace(std::move(store).value(), 1);
}

// Empties the outboxes of the first `players` players.
void drain_players(SharedState& shared, int players) {
  for (int p = 0; p < players; ++p) shared.take_messages(player(p));
}

struct BenchTick {
  testing::TestDir dir;
  MaterialRegistry registry;
  tick::WorldSlot slot;
  tick::HostState host;
  tick::TickProfiler profiler;
  std::shared_ptr<SharedState> shared = std::make_shared<SharedState>(SharedTables{});
  tick::TickMemory memory;
  world::SimGenerator generator{nullptr};
  RwGuarded<ServerEntities> entities{"entity lock"};
  RwGuarded<FluidStore> fluid{"fluid lock", water(), std::vector<AbsorbRule>{}, std::vector<MaterialId>{},
                              std::vector<MaterialId>{}};
  RwGuarded<LightStores> light{"lighting lock", LightTables{}};
  tick::WorldParts parts{entities, fluid, light};
  tick::TickContext ctx{slot, host, profiler, *shared, memory, generator, {}, nullptr, &parts};

  BenchTick() {
    open_world(dir, registry, slot);
    Fluids table = water();
    if (!slot->store().load_fluid_ids(table).ok()) std::abort();
    slot->set_fluid_table(table);
    auto& d = slot->domain_chunks("overworld");
    auto fluids = fluid.write().value();
    DomainFluid& wet = fluids->domain_fluid("overworld");
    auto store_entities = entities.write().value();
    for (int32_t cx = 0; cx < kSide; ++cx)
      for (int32_t cz = 0; cz < kSide; ++cz) {
        Chunk c = Chunk::uniform({cx, 0, cz}, 0);
        for (int32_t x = 0; x < 16; ++x)
          for (int32_t z = 0; z < 16; ++z) c.set_block({x, 0, z}, BlockState::uniform(kStone));
        d.chunks.emplace(ChunkPos{cx, 0, cz}, std::move(c));
        d.resident.insert({cx, 0, cz});
        fluid::scan_chunk_fluid(wet, {cx, 0, cz}, std::nullopt, &d);
        store_entities->spawn("overworld", {cx, 0, cz}, {});
      }
    for (int i = 0; i < kEntities; ++i) {
      Entity e;
      e.source = "bench";
      e.collider = Collider{1.8f, 2.7f};
      e.chunk = {i % kSide, 0, (i / kSide) % kSide};
      e.offset = {static_cast<float>(3 + i % 40), 3.5f, static_cast<float>(3 + (i / 40) % 40)};
      e.drive.walk = {i % 2 == 0 ? 1.0f : -1.0f, i % 3 == 0 ? 1.0f : 0.0f};
      store_entities->insert_spawned("overworld", std::move(e));
    }
    for (int p = 0; p < kPlayers; ++p) shared->insert_player(player(p), BlockPos{8 + p * 3, 1, 8});
  }

  // A spring in the middle of the pool keeps the water moving.
  void pour(uint64_t t) {
    auto fluids = fluid.write().value();
    DomainFluid& wet = fluids->domain_fluid("overworld");
    fluid::set_fluid_cell(wet, {32, 1, 32}, FluidWord::of(1, static_cast<uint16_t>(1 + t % 27)));
  }

  void drain_outboxes() { drain_players(*shared, kPlayers); }
};

void BM_FullTick(benchmark::State& state) {
  BenchTick bench;
  auto sub = bench.shared->subscribe();
  uint64_t t = 1;
  std::chrono::nanoseconds spent{0};
  for (auto _ : state) {
    bench.pour(t);
    const auto start = std::chrono::steady_clock::now();
    tick::run_tick(bench.ctx, t++);
    spent += std::chrono::steady_clock::now() - start;
    state.PauseTiming();
    bench.drain_outboxes();
    while (sub.try_next().kind != BroadcastEvent::Kind::Empty) {
    }
    state.ResumeTiming();
  }
  const double mean = static_cast<double>(spent.count()) / static_cast<double>(state.iterations());
  state.counters["budget"] = mean / 50'000'000.0;
}
BENCHMARK(BM_FullTick)->Unit(benchmark::kMillisecond);

// 256 players standing still on a stone floor, each on a block column of its
// own in one chunk, sending nothing: what a full server spends on players who
// merely stay. Every phase runs, the players' and serving included.
struct IdleTick {
  static constexpr int kIdlePlayers = 256;
  testing::TestDir dir;
  MaterialRegistry registry;
  tick::WorldSlot slot;
  tick::HostState host;
  tick::TickProfiler profiler;
  std::shared_ptr<SharedState> shared = std::make_shared<SharedState>(SharedTables{});
  tick::TickMemory memory;
  world::SimGenerator generator{nullptr};
  RwGuarded<ServerEntities> entities{"entity lock"};
  RwGuarded<FluidStore> fluid{"fluid lock"};
  RwGuarded<LightStores> light{"lighting lock", LightTables{}};
  worldgen::GenerationWaits waits;
  tick::GenerationWatch lag;
  tick::ServingParts serving{light, fluid, nullptr, waits, lag};
  tick::WorldParts parts{entities, fluid, light};
  tick::PlayerParts players;
  tick::TickContext ctx{slot, host, profiler, *shared, memory, generator, {}, &serving, &parts};

  IdleTick() {
    open_world(dir, registry, slot);
    auto& d = slot->domain_chunks("overworld");
    for (int32_t cx = -1; cx <= 1; ++cx)
      for (int32_t cy = -1; cy <= 1; ++cy)
        for (int32_t cz = -1; cz <= 1; ++cz) {
          Chunk c = Chunk::uniform({cx, cy, cz}, cy < 0 ? kStone : 0);
          if (cy == 0)
            for (int32_t x = 0; x < 16; ++x)
              for (int32_t z = 0; z < 16; ++z) c.set_block({x, 0, z}, BlockState::uniform(kStone));
          d.chunks.emplace(ChunkPos{cx, cy, cz}, std::move(c));
          d.resident.insert({cx, cy, cz});
        }
    ctx.players = &players;
    // Each with the inventory a login gives.
    for (int p = 0; p < kIdlePlayers; ++p) {
      shared->insert_player(player(p), BlockPos{p % 16, 1, p / 16});
      shared->ensure_player_views(player(p));
    }
  }

  void drain_outboxes() { drain_players(*shared, kIdlePlayers); }
};

// Wall time per phase, summed over the measured ticks.
struct PhaseClock {
  std::array<std::chrono::nanoseconds, 32> spent{};
  std::optional<tick::Phase> last;
  std::chrono::steady_clock::time_point at;

  void on_phase(tick::Phase p) {
    const auto now = std::chrono::steady_clock::now();
    if (last) spent[static_cast<size_t>(*last)] += now - at;
    last = p;
    at = now;
  }
  // Closes the tick's last phase.
  void end_tick() {
    on_phase(tick::Phase::IdentityChanges);
    last.reset();
  }
  void report(benchmark::State& state) const {
    const std::pair<const char*, tick::Phase> shown[] = {
        {"body_us", tick::Phase::BodyStepping},         {"players_us", tick::Phase::JoinsAndLeaves},
        {"serving_us", tick::Phase::ChunkServing},      {"entities_us", tick::Phase::EntityStepping},
        {"replication_us", tick::Phase::EntityReplication}};
    const double ticks = static_cast<double>(state.iterations());
    for (const auto& [name, phase] : shown)
      state.counters[name] = static_cast<double>(spent[static_cast<size_t>(phase)].count()) / 1000.0 / ticks;
  }
};

// `cold` runs each tick with the caches cleared, as a live server's tick
// finds them after 50 ms of network work: the players' records are read from
// memory then, and each walk of a map costs a miss per node.
void idle_ticks(benchmark::State& state, bool cold) {
  IdleTick bench;
  auto sub = bench.shared->subscribe();
  uint64_t t = 1;
  // The players settle onto the floor and their mirrors appear first.
  for (; t <= 40; ++t) tick::run_tick(bench.ctx, t);
  PhaseClock clock;
  bench.ctx.phase_probe = [&clock](tick::Phase p) { clock.on_phase(p); };
  std::vector<uint8_t> sweep(cold ? size_t{64} << 20 : 0);
  for (auto _ : state) {
    tick::run_tick(bench.ctx, t++);
    clock.end_tick();
    state.PauseTiming();
    bench.drain_outboxes();
    while (sub.try_next().kind != BroadcastEvent::Kind::Empty) {
    }
    for (size_t i = 0; i < sweep.size(); i += 64) sweep[i] = static_cast<uint8_t>(sweep[i] + 1);
    state.ResumeTiming();
  }
  clock.report(state);
}

void BM_IdleTick(benchmark::State& state) { idle_ticks(state, false); }
BENCHMARK(BM_IdleTick)->Unit(benchmark::kMicrosecond);

void BM_IdleTickCold(benchmark::State& state) { idle_ticks(state, true); }
BENCHMARK(BM_IdleTickCold)->Unit(benchmark::kMicrosecond);

// 256 players appear in one tick, as at a join storm, and the ticks after it
// tell everyone of everyone: `slowest_ms` is the slowest of the first 40
// ticks, `over_10ms` how many of them took longer than 10 ms. The cold run
// sweeps 64 MiB between ticks, as a server's network threads push the
// simulation's memory out of the caches between its ticks.
void join_storm(benchmark::State& state, bool cold) {
  std::chrono::nanoseconds slowest{0};
  uint64_t over = 0;
  PhaseClock clock;
  std::vector<uint8_t> sweep(cold ? size_t{64} << 20 : 0);
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<IdleTick>();
    auto sub = bench->shared->subscribe();
    bench->ctx.phase_probe = [&clock](tick::Phase p) { clock.on_phase(p); };
    state.ResumeTiming();
    for (uint64_t t = 1; t <= 40; ++t) {
      const auto start = std::chrono::steady_clock::now();
      tick::run_tick(bench->ctx, t);
      clock.end_tick();
      const std::chrono::nanoseconds took = std::chrono::steady_clock::now() - start;
      slowest = std::max(slowest, took);
      if (took > std::chrono::milliseconds(10)) ++over;
      state.PauseTiming();
      bench->drain_outboxes();
      while (sub.try_next().kind != BroadcastEvent::Kind::Empty) {
      }
      for (size_t i = 0; i < sweep.size(); i += 64) sweep[i] = static_cast<uint8_t>(sweep[i] + 1);
      state.ResumeTiming();
    }
    state.PauseTiming();
    bench.reset();
    state.ResumeTiming();
  }
  // Phases summed over the 40 ticks.
  clock.report(state);
  state.counters["slowest_ms"] = static_cast<double>(slowest.count()) / 1e6;
  state.counters["over_10ms"] = static_cast<double>(over) / static_cast<double>(state.iterations());
}

void BM_JoinStorm(benchmark::State& state) { join_storm(state, false); }
BENCHMARK(BM_JoinStorm)->Unit(benchmark::kMillisecond);

void BM_JoinStormCold(benchmark::State& state) { join_storm(state, true); }
BENCHMARK(BM_JoinStormCold)->Unit(benchmark::kMillisecond);

// Every one of 256 idle players leaves at once, as at the end of a load run:
// the one tick that sees them all gone, phase by phase.
void BM_LeaveStorm(benchmark::State& state) {
  PhaseClock clock;
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<IdleTick>();
    auto sub = bench->shared->subscribe();
    uint64_t t = 1;
    for (; t <= 40; ++t) tick::run_tick(bench->ctx, t);
    bench->drain_outboxes();
    while (sub.try_next().kind != BroadcastEvent::Kind::Empty) {
    }
    // What a connection's end does to the players map.
    if (auto present = bench->shared->players->lock(); present.ok()) (*present)->clear();
    bench->ctx.phase_probe = [&clock](tick::Phase p) { clock.on_phase(p); };
    state.ResumeTiming();
    tick::run_tick(bench->ctx, t);
    clock.end_tick();
    state.PauseTiming();
    bench.reset();
    state.ResumeTiming();
  }
  clock.report(state);
}
BENCHMARK(BM_LeaveStorm)->Unit(benchmark::kMillisecond);

// A burst of edits for the relighting phase: a stone roof of 32 x 32 blocks
// laid over (or taken off) an open pit 64 blocks deep, every roof block listed
// in one tick, so each one darkens (or lights again) a column to the floor.
// The phase relights until nothing is owed; `slowest_ms` is its slowest tick
// and `ticks` how many it took. Argument 0 lets every block be relit in the
// tick that lists it (a clock that stands still), 1 keeps to the phase's
// per-tick budget.
struct RelightBurst {
  static constexpr int32_t kRoofY = 40;
  testing::TestDir dir;
  MaterialRegistry registry;
  tick::WorldSlot slot;
  tick::HostState host;
  tick::TickProfiler profiler;
  std::shared_ptr<SharedState> shared = std::make_shared<SharedState>(SharedTables{});
  tick::TickMemory memory;
  world::SimGenerator generator{nullptr};
  RwGuarded<ServerEntities> entities{"entity lock"};
  RwGuarded<FluidStore> fluid{"fluid lock"};
  RwGuarded<LightStores> light{"lighting lock", LightTables{}};
  tick::WorldParts parts{entities, fluid, light};
  tick::TickContext ctx{slot, host, profiler, *shared, memory, generator, {}, nullptr, &parts};

  RelightBurst() {
    open_world(dir, registry, slot);
    auto& d = slot->domain_chunks("overworld");
    for (int32_t cx = 0; cx < 4; ++cx)
      for (int32_t cy = -1; cy <= 3; ++cy)
        for (int32_t cz = 0; cz < 4; ++cz) {
          d.chunks.emplace(ChunkPos{cx, cy, cz}, Chunk::uniform({cx, cy, cz}, cy < 0 ? kStone : 0));
          d.resident.insert({cx, cy, cz});
        }
    auto l = light.write().value();
    LightStore& store = l->for_domain("overworld");
    for (ChunkPos c : slot->loaded_chunks("overworld")) world::relight_chunk(store, *slot, "overworld", c, nullptr);
  }

  // Lays the roof (or takes it off) and lists every block of it.
  void edit_roof(tick::TickFrame& frame, MaterialId m) {
    for (int32_t x = 16; x < 48; ++x)
      for (int32_t z = 16; z < 48; ++z) {
        world::WorldEdit e{world::WorldEdit::WholeBlock, m, {x, kRoofY, z}, 0};
        if (!frame.the_world().apply_edit("overworld", e, generator).ok()) std::abort();
        frame.relight_at("overworld", {x, kRoofY, z});
      }
  }
};

void BM_RelightBurst(benchmark::State& state) {
  RelightBurst bench;
  auto sub = bench.shared->subscribe();
  const bool budgeted = state.range(0) != 0;
  std::function<tick::Clock::time_point()> now = [] { return tick::Clock::time_point{}; };
  if (budgeted) now = tick::Clock::now;
  std::chrono::nanoseconds slowest{0};
  uint64_t ticks = 0;
  uint64_t t = 1;
  bool roof = false;
  for (auto _ : state) {
    roof = !roof;
    bool first = true;
    do {
      tick::TickFrame frame;
      frame.tick = t++;
      frame.world.emplace(std::move(*bench.slot));
      bench.slot.reset();
      if (first) {
        state.PauseTiming();
        bench.edit_roof(frame, roof ? kStone : 0);
        state.ResumeTiming();
        first = false;
      }
      const auto start = std::chrono::steady_clock::now();
      tick::relight_phase(bench.ctx, frame, now);
      slowest = std::max<std::chrono::nanoseconds>(slowest, std::chrono::steady_clock::now() - start);
      ++ticks;
      bench.slot.emplace(std::move(frame.the_world()));
      state.PauseTiming();
      bench.profiler.begin_tick();
      while (sub.try_next().kind != BroadcastEvent::Kind::Empty) {
      }
      state.ResumeTiming();
    } while (!bench.memory.relight_owed.empty());
  }
  state.counters["slowest_ms"] = static_cast<double>(slowest.count()) / 1e6;
  state.counters["ticks"] = static_cast<double>(ticks) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RelightBurst)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varnok
