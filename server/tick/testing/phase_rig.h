// A tick's surroundings for testing the mods' phases one at a time over a
// real world store.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/script/mod_vm.h"
#include "core/script/test_support.h"
#include "server/domains/domain_host.h"
#include "server/tick/dialog_events.h"
#include "server/tick/test_world_parts.h"

namespace varnok::tick::testing {

// The world phases' fixture (materials "m:stone" = 2 and so on, the entity,
// fluid and light stores) with the host objects' queues, the dialog record
// and, once a test loads a mod, a real mod VM.
class PhaseRig : public WorldPhaseTest {
 protected:
  PhaseRig() {
    shared->fill_domain_registry(registry);
  }

  // Loads the mod into the tick's VM, made on first use.
  script::ModVm& load_mod(const std::string& mod_id, std::string_view source) {
    if (!vm) vm.emplace(script::testing::new_vm());
    script::testing::load(*vm, mod_id, source);
    parts.vm = &*vm;
    return *vm;
  }
  // The first result of `code` in the mod's sandbox, as Lua writes it.
  std::string eval(const std::string& mod_id, std::string_view code) {
    auto got = script::testing::eval(*vm, mod_id, code);
    if (!got.ok()) return "<error>";
    return std::move(got).value();
  }

  // Runs `phase` the way the tick does: with the world out of its slot.
  void run(uint64_t tick, const std::function<void(TickContext&, TickFrame&)>& phase) {
    with_frame(tick, [&](TickContext& ctx, TickFrame& frame) {
      ctx.random_tick_materials = random_tick_materials;
      ctx.domains = &domain_host;
      ctx.host_requests = &requests;
      ctx.forms = forms;
      phase(ctx, frame);
    });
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
  std::vector<MaterialId> random_tick_materials;
  std::shared_ptr<SharedDomainRegistry> registry = std::make_shared<SharedDomainRegistry>();
  DomainHost domain_host{registry};
  HostRequests requests;
  OpenForms* forms = nullptr;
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
