// A whole tick's surroundings for the phase tests: a world file in a temporary
// directory, the shared state with the tables a test gives it, the serving and
// player parts, an optional mod VM, and readers for what the tick sent.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/log.h"
#include "core/persist/test_world.h"
#include "core/script/mod_vm.h"
#include "server/state/test_support.h"
#include "server/tick/joins.h"
#include "server/tick/serving.h"
#include "server/tick/world_parts.h"
#include "server/world/sim_generator.h"

namespace varnok::tick::testing {

// The captured events whose message starts with `prefix` (an error's text follows it).
inline std::vector<log::Event> logged_with_prefix(const log::Capture& capture, std::string_view prefix) {
  std::vector<log::Event> out;
  for (log::Event& e : capture.events()) {
    if (e.message.starts_with(prefix)) out.push_back(std::move(e));
  }
  return out;
}

class TickRig : public varnok::testing::TestWorld {
 protected:
  // The materials get runtime ids 2, 3, ... in this order.
  void start(const std::vector<std::string>& materials, SharedTables tables = {}) {
    slot.emplace(open(materials, {}), 7);
    shared = varnok::testing::make_state(std::move(tables));
    watcher.emplace(shared->subscribe());
    dialogs.emplace(shared);
    parts.containers = &containers;
    players.dialogs = &*dialogs;
  }

  world::ServerWorld& world() { return *slot; }

  void run(uint64_t tick) {
    TickContext ctx{slot, host, profiler, *shared, memory, generator, {}, &serving, &parts};
    ctx.players = &players;
    parts.vm = vm;
    run_tick(ctx, tick);
  }

  // A connected player standing in the middle of block `at`.
  void connect(const PlayerUuid& player, BlockPos at, const std::string& name = "ada") {
    if (auto r = shared->roster.lock(); r.ok()) (**r)[player] = RosterEntry{name, 1};
    shared->insert_player(player, at, 1);
  }

  void disconnect(const PlayerUuid& player) {
    if (auto p = shared->players->lock(); p.ok()) (*p)->erase(player);
  }

  std::vector<std::string> chat(const PlayerUuid& player) { return shared->take_chat_lines(player); }

  // Every block change sent since the last call, with the player it names.
  std::vector<wire::ServerMessage::BlockChanged> block_changes() {
    std::vector<wire::ServerMessage::BlockChanged> out;
    for (BroadcastEvent e = watcher->try_next(); e.kind == BroadcastEvent::Kind::Item; e = watcher->try_next()) {
      for (const wire::ServerMessage& m : e.item.messages()) {
        if (auto* changed = std::get_if<wire::ServerMessage::BlockChanged>(&m.value)) out.push_back(*changed);
      }
    }
    return out;
  }

  WorldSlot slot;
  HostState host;
  TickProfiler profiler;
  std::shared_ptr<SharedState> shared;
  std::optional<BroadcastSubscriber> watcher;
  TickMemory memory;
  world::SimGenerator generator{nullptr};  // every chunk the tick makes is air
  RwGuarded<LightStores> light{"the light store", LightTables{}};
  RwGuarded<FluidStore> fluid{"the fluid store"};
  worldgen::GenerationWaits waits;
  GenerationWatch lag;
  ServingParts serving{light, fluid, nullptr, waits, lag};
  RwGuarded<ServerEntities> entities{"entity lock"};
  WorldParts parts{entities, fluid, light};
  Guarded<ContainerStore> containers{"the container store"};
  std::optional<host::DialogHost> dialogs;
  PlayerParts players;
  script::ModVm* vm = nullptr;
};

}  // namespace varnok::tick::testing
