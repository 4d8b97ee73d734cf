/*
 * Runs a tick's entity work: mod steppers, then body movement, then dismount hooks. Calls into the
 * mods happen between lend and take_back, with neither the entity lock nor the fluid lock held by
 * this code. Dismount failures are gathered while the hooks run and reported after take_back, so
 * one failing mod does not keep the others from hearing of a ride's end.
 */
#include "server/tick/entity_phase.h"

#include <optional>
#include <string>

#include "core/log.h"
#include "core/script/mod_vm.h"
#include "core/script/runners/player_events.h"
#include "server/tick/mod_failures.h"
#include "server/tick/world_parts.h"
#include "server/world/domain_view.h"

namespace varnok::tick {
namespace {

constexpr const char* kTarget = "varnok_server::handle";

void run_steppers(TickContext& ctx, TickFrame& frame, WorldParts& parts) {
  world::EntitiesByMod by_source;
  {
    // The ids are copied out under this lock, which ends with the scope, so it is not held while
    // the steppers run.
    auto entities = must_lock(parts.entities.read(), "entity lock");
    by_source = group_by_source(*entities);
  }
  // A step under way goes on though no entity is left.
  if (by_source.empty() && (parts.steppers == nullptr || !parts.steppers->steps_under_way())) return;
  lend(ctx, frame);
  std::vector<world::HookFailure> failures = world::step_entities(parts.steppers, by_source, 1);
  // The VM logged each failure's one error event as it disabled the mod.
  for (const world::HookFailure& f : failures)
    log::debug(kTarget, "entity step failed: " + f.error.message(), {{"mod_id", f.mod_id}});
  take_back(ctx, frame);
}

// Fluid is locked before entities. Code that needs both has to take them in this order, or two
// threads could block each other.
void step_bodies(TickFrame& frame, WorldParts& parts) {
  auto fluids = must_lock(parts.fluid.read(), "fluid lock");
  auto entities = must_lock(parts.entities.write(), "entity lock");
  const world::ServerWorld& world = frame.the_world();
  for (const std::string& domain : entities->entity_domains()) {
    const auto& fields = fluids->domains();
    auto wet = fields.find(domain);
    world::DomainChunkMap chunks(world.find_domain(domain));
    // A domain without fluid state is stepped as if dry.
    world::FluidLayerMap fluid(wet == fields.end() ? nullptr : &wet->second.layers);
    entities->step_all(domain, BodyWorld{&chunks, parts.passable, parts.friction, &fluid});
  }
}

void tell_dismounts(TickContext& ctx, TickFrame& frame, WorldParts& parts) {
  if (parts.dismount_requests != nullptr) {
    // Queued rides go behind those the frame already holds, so the mods hear of the frame's own
    // first.
    for (DismountRecord& d : parts.dismount_requests->take()) frame.dismounts.push_back(std::move(d));
  }
  if (frame.dismounts.empty()) return;
  lend(ctx, frame);
  std::vector<std::pair<std::string, script::ScriptError>> failures;
  for (const DismountRecord& d : frame.dismounts) {
    if (parts.vm == nullptr) continue;
    script::HookAnswer answer = parts.vm->run_on_dismount(
        script::Dismount{d.player, d.entity, static_cast<uint8_t>(d.reason), d.domain, {d.x, d.y, d.z}});
    for (auto& f : answer.failures) failures.push_back(std::move(f));
  }
  take_back(ctx, frame);
  report_hook_failures("on_dismount", failures);
}

}  // namespace

// An id joins the slot's index with its generation; empty slots are skipped but still count in the
// index.
world::EntitiesByMod group_by_source(const ServerEntities& entities) {
  world::EntitiesByMod out;
  const auto slots = entities.entities().slots();
  for (size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i].entity) continue;
    out[slots[i].entity->source].push_back(entity_id(static_cast<uint32_t>(i), slots[i].generation));
  }
  return out;
}

// The hook's name becomes part of the logged text, as in "mod disabled after an on_dismount
// failure: ".
void report_hook_failures(std::string_view hook,
                          std::span<const std::pair<std::string, script::ScriptError>> failures) {
  disable_failed_mods(failures, "mod disabled after an " + std::string(hook) + " failure: ");
}

void step_entity_phase(TickContext& ctx, TickFrame& frame) {
  if (ctx.parts == nullptr) return;
  WorldParts& parts = *ctx.parts;
  run_steppers(ctx, frame, parts);
  step_bodies(frame, parts);
  tell_dismounts(ctx, frame, parts);
}

}  // namespace varnok::tick
