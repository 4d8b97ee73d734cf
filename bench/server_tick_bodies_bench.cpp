// The body phase runs every tick for every connected player: the crowd pass
// compares every pair in a domain, then each body steps under the entity,
// players and fluid locks. Sixteen players flying in circles over resident air
// is the common case of a full server.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/persist/sqlite.h"
#include "server/entity/server_entities.h"
#include "server/tick/bodies.h"
#include "server/world/rw_guarded.h"
#include "server/world/sim_generator.h"
#include "server/tick/world_parts.h"

namespace {

using namespace varnok;

// Times step_bodies for 1 or 16 players in a temporary world of 27 resident chunks. The world
// moves from its slot into one TickFrame that lasts the whole run, while the context reaches the
// players, entities and fluid by reference. Each iteration first rewrites the players' bodies and
// inputs under the players lock, and that refresh is timed along with the phase.
void BM_BodyPhase(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "varnok-bodies-XXXXXX").string();
  // mkdtemp replaces the X's in place, so from here on dir names the directory it created.
  if (mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::filesystem::path file = std::filesystem::path(dir) / "world.sqlite";
  MaterialRegistry registry;
  auto store = WorldStore::open(sqlite::Connection::open(file).value(), file, registry);
  if (!store) std::abort();
  tick::WorldSlot slot;
  slot.emplace(std::move(store).value(), 3);
  world::SimGenerator air{nullptr};
  for (int x = -1; x <= 1; ++x)
    for (int z = -1; z <= 1; ++z)
      for (int y = -1; y <= 1; ++y)
        if (!slot->ensure_chunk(kOverworld, {x, y, z}, air).ok()) std::abort();

  auto shared = std::make_shared<SharedState>(SharedTables{});
  const auto players = static_cast<int>(state.range(0));
  tick::HostState host;
  tick::TickProfiler profiler;
  tick::TickMemory memory;
  RwGuarded<ServerEntities> entities{"the entity store"};
  RwGuarded<FluidStore> fluid{"the fluid store"};
  RwGuarded<LightStores> light{"the light store", LightTables{}};
  tick::WorldParts parts{entities, fluid, light};
  tick::TickContext ctx{slot, host, profiler, *shared, memory, air, {}};
  ctx.parts = &parts;
  tick::TickFrame frame;
  frame.world.emplace(std::move(*slot));
  slot.reset();

  uint64_t n = 0;
  for (auto _ : state) {
    ++n;
    {
      // The inner block ends this lock before step_bodies runs, since the phase takes the players
      // lock itself.
      auto map = shared->players->lock();
      for (int i = 0; i < players; ++i) {
        std::array<uint8_t, 32> id{};
        id[0] = static_cast<uint8_t>(i);
        ConnectedPlayer& p = (**map)[PlayerUuid(id)];
        // Players sit 0.4 rad apart and advance 0.05 rad per iteration. Sixteen span 15 * 0.4 =
        // 6.0 rad, just under a full turn, so no two share a spot.
        const float angle = static_cast<float>(i) * 0.4f + static_cast<float>(n) * 0.05f;
        p.body = {24 + 3 * std::cos(angle), 24, 24 + 3 * std::sin(angle)};
        p.abilities = PlayerAbilities{true, 1, true, false, 1, true};
        // Keyed by the same number that frame.tick gets below.
        p.input.pending[n] = InputRecord{std::cos(angle), std::sin(angle), 0, 0, 1};
      }
    }
    frame.tick = n;
    frame.moves.clear();
    tick::step_bodies(ctx, frame);
    benchmark::DoNotOptimize(frame.moves.data());
  }
  // The world owns the open store, so it is destroyed before its directory is deleted.
  frame.world.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BodyPhase)->Arg(1)->Arg(16);

}  // namespace
