// Every tick the server pushes the bodies of each domain apart (every pair is
// compared) and diffs the entity store for every connected client (every slot
// visited, one lookup per visible entity).
#include <benchmark/benchmark.h>

#include <vector>

#include "core/detgen/rng.h"
#include "core/ent/replicate.h"
#include "core/ent/store.h"
#include "core/phys/separate.h"

namespace {

using namespace varnok;

float unit(RngStream& rng) { return static_cast<float>(rng.below(1u << 20)) / static_cast<float>(1u << 20); }

void BM_SeparateBodies(benchmark::State& state) {
  // Bodies scattered over 3 x 3 chunks on two levels, a quarter of them
  // crowded into one spot, a tenth unpushable.
  const auto n = static_cast<size_t>(state.range(0));
  RngStream rng = rng_stream(7, 0, 0, 0, "bodies");
  std::vector<PushBody> bodies;
  for (size_t i = 0; i < n; ++i) {
    PushBody b;
    const bool crowded = i % 4 == 0;
    b.chunk = crowded ? ChunkPos{0, 0, 0}
                      : ChunkPos{static_cast<int32_t>(rng.below(3)) - 1, 0, static_cast<int32_t>(rng.below(3)) - 1};
    b.position = crowded ? std::array<float, 3>{20 + unit(rng) * 6, 9, 20 + unit(rng) * 6}
                         : std::array<float, 3>{unit(rng) * 48, rng.below(2) ? 9.0f : 30.0f, unit(rng) * 48};
    b.width = 1.8f;
    b.height = 5.4f;
    b.pushable = i % 10 != 0;
    bodies.push_back(b);
  }
  for (auto _ : state) {
    auto pushes = separate_bodies(bodies);
    benchmark::DoNotOptimize(pushes.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_SeparateBodies)->Arg(1000)->Unit(benchmark::kMicrosecond);

// 10,000 entities over 17 x 17 chunks round the origin, 16 clients near the
// middle with the default view distance, so that each sees most of them.
struct Crowd {
  EntityStore store;
  std::vector<EntityId> ids;
  std::vector<SeenEntities> clients = std::vector<SeenEntities>(16);
  std::vector<ChunkPos> at;
  ReplicaFrame frame;

  Crowd() {
    RngStream rng = rng_stream(9, 0, 0, 0, "crowd");
    for (int i = 0; i < 10000; ++i) {
      Entity e;
      e.source = "bench";
      e.model = "bench:creature";
      e.chunk = {static_cast<int32_t>(rng.below(17)) - 8, 0, static_cast<int32_t>(rng.below(17)) - 8};
      e.offset = {unit(rng) * 48, 10, unit(rng) * 48};
      e.yaw = unit(rng) * 6.28f;
      e.collider = Collider{1.8f, 2.7f};
      if (i % 5 == 0) e.hands[0] = Stack{5, std::nullopt, std::nullopt, 27, std::nullopt};
      ids.push_back(store.insert(std::move(e)));
    }
    for (int c = 0; c < 16; ++c) at.push_back({c % 4 - 2, 0, c / 4 - 2});
  }

  // As the server ticks: the store read once, then every client's diff.
  size_t tick() {
    size_t sent = 0;
    frame.capture(store.slots(), {});
    for (size_t c = 0; c < clients.size(); ++c) {
      const EntityDiff diff = replicate::diff_entities(clients[c], frame, at[c], 8, 8, std::nullopt, "");
      sent += diff.spawns.size() + diff.states.size() + diff.despawns.size() + diff.armed.size();
    }
    return sent;
  }
};

void BM_ReplicateStill(benchmark::State& state) {
  Crowd crowd;
  crowd.tick();  // everything spawned once
  for (auto _ : state) benchmark::DoNotOptimize(crowd.tick());
  state.SetItemsProcessed(state.iterations() * 16 * 10000);
}
BENCHMARK(BM_ReplicateStill)->Unit(benchmark::kMillisecond);

void BM_ReplicateHalfMoving(benchmark::State& state) {
  // Half the entities walk 0.1 cell a tick (a state entry each), the rest creep.
  Crowd crowd;
  crowd.tick();
  float dir = 1;
  for (auto _ : state) {
    state.PauseTiming();
    dir = -dir;
    for (size_t i = 0; i < crowd.ids.size(); ++i) {
      crowd.store.get(crowd.ids[i])->offset[0] += dir * (i % 2 ? 0.1f : 0.01f);
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(crowd.tick());
  }
  state.SetItemsProcessed(state.iterations() * 16 * 10000);
}
BENCHMARK(BM_ReplicateHalfMoving)->Unit(benchmark::kMillisecond);

}  // namespace
