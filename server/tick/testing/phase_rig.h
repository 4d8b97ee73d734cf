// A tick's surroundings for testing one phase at a time over a real world
// store: the world slot, the shared state, the entity store, the host objects'
// queues and, when a test loads mods, a real mod VM.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/persist/test_world.h"
#include "core/script/mod_vm.h"
#include "core/script/test_support.h"
#include "server/domains/domain_host.h"
#include "server/state/test_support.h"
#include "server/tick/tick.h"
#include "server/world/sim_generator.h"

namespace varnok::tick::testing {

class PhaseRig : public varnok::testing::TestWorld {
 protected:
  explicit PhaseRig(std::vector<std::string> materials = {"m:stone"}, SharedTables tables = {})
      : shared(varnok::testing::make_state(std::move(tables))) {
    slot.emplace(open(materials), 7);
    shared->fill_domain_registry(registry);
    ctx.entities = &entities;
    ctx.domains = &domain_host;
    ctx.host_requests = &requests;
  }

  // A VM holding the one mod `source`, made the tick's VM.
  script::ModVm& load_mod(const std::string& mod_id, std::string_view source) {
    if (!vm) vm.emplace(script::testing::new_vm());
    script::testing::load(*vm, mod_id, source);
    ctx.vm = &*vm;
    return *vm;
  }
  // The first result of `code` in the mod's sandbox, as Lua writes it.
  std::string eval(const std::string& mod_id, std::string_view code) {
    auto got = script::testing::eval(*vm, mod_id, code);
    if (!got.ok()) return "<error>";
    return std::move(got).value();
  }

  // Runs `phase` the way the tick does: with the world out of its slot.
  template <typename F>
  void run(uint64_t tick, F&& phase) {
    TickFrame frame;
    frame.tick = tick;
    frame.world.emplace(std::move(*slot));
    slot.reset();
    phase(ctx, frame);
    ASSERT_TRUE(frame.world.has_value()) << "the phase left the world lent";
    slot.emplace(std::move(*frame.world));
  }

  world::ServerWorld& the_world() { return *slot; }

  EntityId spawn(std::string_view domain, ChunkPos chunk, std::array<float, 3> offset,
                 std::optional<PlayerUuid> owner = std::nullopt) {
    Entity e;
    e.source = "m";
    e.chunk = chunk;
    e.offset = offset;
    e.owner = owner;
    return (*entities.write().value()).insert_spawned(domain, std::move(e));
  }

  // A connected player standing at `offset` cells inside `chunk` of `domain`.
  void place_player(const PlayerUuid& player, std::string_view domain, ChunkPos chunk,
                    std::array<float, 3> offset) {
    shared->insert_player(player, BlockPos{0, 0, 0});
    auto players = shared->players->lock();
    ConnectedPlayer& p = (*players.value()).at(player);
    p.domain = std::string(domain);
    p.chunk = chunk;
    p.body = offset;
  }

  ConnectedPlayer player_record(const PlayerUuid& player) { return (*shared->players->lock().value()).at(player); }

  std::optional<script::ModVm> vm;
  WorldSlot slot;
  HostState host;
  TickProfiler profiler;
  std::shared_ptr<SharedState> shared;
  TickMemory memory;
  world::SimGenerator generator{nullptr};
  RwGuarded<ServerEntities> entities{"entity lock"};
  std::shared_ptr<SharedDomainRegistry> registry = std::make_shared<SharedDomainRegistry>();
  DomainHost domain_host{registry};
  HostRequests requests;
  TickContext ctx{slot, host, profiler, *shared, memory, generator, {}};
};

// Messages of one kind in a player's outbox, in order.
template <typename M>
std::vector<M> queued(SharedState& shared, const PlayerUuid& player) {
  std::vector<M> out;
  for (auto& m : shared.take_messages(player)) {
    if (auto* one = std::get_if<M>(&m.value)) out.push_back(std::move(*one));
  }
  return out;
}

}  // namespace varnok::tick::testing
