// Test fixture for the tick's world phases: a world file in a temporary
// directory with a stone material and water, the entity, fluid and light
// stores behind their locks, and frames that take the world out of its slot
// and put it back.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/cells.h"
#include "core/light.h"
#include "core/persist/test_world.h"
#include "server/state/test_support.h"
#include "server/tick/tick.h"
#include "server/tick/world_parts.h"
#include "server/world/sim_generator.h"

namespace varnok::tick::testing {

inline constexpr MaterialId kStone = 2;
inline constexpr MaterialId kGlow = 3;
inline constexpr MaterialId kSponge = 4;
inline constexpr MaterialId kWet = 5;
inline const std::string kCave = "m:cave/1";

inline LightTables light_tables() {
  LightTables t;
  t.emission.assign(6, 0);
  t.see_through.assign(6, 0);
  t.falloff.assign(6, 0);
  t.emission[kGlow] = light::pack(0, 15, 15, 15);
  return t;
}

class WorldPhaseTest : public varnok::testing::TestWorld {
 protected:
  WorldPhaseTest() {
    slot.emplace(open({"m:stone", "m:glow", "m:sponge", "m:wet"}), 7);
    EXPECT_TRUE(slot->store().load_fluid_ids(table).ok());
    slot->set_fluid_table(table);
  }

  // Water is fluid 1.
  static Fluids water_table() {
    Fluids t;
    FluidDef water;
    water.name = "m:water";
    water.waterlogs_at = 24;
    water.tick_rate = 1;
    EXPECT_TRUE(t.register_fluid(water).ok());
    return t;
  }

  // A sponge drinks water and turns wet.
  static std::vector<AbsorbRule> absorb() {
    std::vector<AbsorbRule> rules(6);
    rules[kSponge] = AbsorbRule{AbsorbRule::DrinksAndBecomes, kWet, 27, false, 0};
    return rules;
  }

  TickContext context() { return TickContext{slot, host, profiler, *shared, memory, generator, {}, nullptr, &parts}; }

  // Runs `body` with a frame of tick `tick` holding the world, as a phase sees it.
  void with_frame(uint64_t tick, const std::function<void(TickContext&, TickFrame&)>& body, bool saving = false) {
    TickContext ctx = context();
    TickFrame frame;
    frame.tick = tick;
    frame.saving = saving;
    frame.world.emplace(std::move(*slot));
    slot.reset();
    body(ctx, frame);
    slot.emplace(std::move(frame.the_world()));
  }

  void resident(const std::string& domain, ChunkPos c, MaterialId m = 0) {
    auto& d = slot->domain_chunks(domain);
    d.chunks.emplace(c, Chunk::uniform(c, m));
    d.resident.insert(c);
  }

  DomainFluid& domain_fluid(const std::string& domain = "overworld") {
    return fluid.write().value()->domain_fluid(domain);
  }

  // Every message of the broadcast items waiting for `sub`, with their
  // domain, once the chunk updates held for the tick's end have gone out.
  std::vector<std::pair<std::string, wire::ServerMessage>> drain(BroadcastSubscriber& sub) {
    shared->flush_chunk_updates();
    std::vector<std::pair<std::string, wire::ServerMessage>> out;
    for (BroadcastEvent e = sub.try_next(); e.kind != BroadcastEvent::Kind::Empty; e = sub.try_next()) {
      if (e.kind != BroadcastEvent::Kind::Item) continue;
      for (const auto& m : e.item.messages()) out.emplace_back(e.item.domain.value_or(""), m);
    }
    return out;
  }

  Fluids table = water_table();
  WorldSlot slot;
  HostState host;
  TickProfiler profiler;
  std::shared_ptr<SharedState> shared = varnok::testing::make_state();
  TickMemory memory;
  world::SimGenerator generator{nullptr};  // without mods every chunk the tick makes is air
  RwGuarded<ServerEntities> entities{"entity lock"};
  RwGuarded<FluidStore> fluid{"fluid lock", table, absorb(), std::vector<MaterialId>{}, std::vector<MaterialId>{}};
  RwGuarded<LightStores> light{"lighting lock", light_tables()};
  WorldParts parts{entities, fluid, light};
};

}  // namespace varnok::tick::testing
