/*
 * Runs one server tick: the world moves from its slot into a TickFrame, the steps of kTickOrder
 * run over it one by one, and end_tick closes the tick. The world is in one place at a time, the
 * slot, the frame or the host's lease, and each move empties the place it left so that a use at
 * the wrong moment panics. What phases hand on to each other within the tick travels in the frame,
 * while TickMemory carries what must last into later ticks.
 */
#include "server/tick/tick.h"

#include <utility>

#include "core/panic.h"
#include "core/script/mod_vm.h"
#include "server/tick/abilities.h"
#include "server/tick/arrived.h"
#include "server/tick/bodies.h"
#include "server/tick/dig_loop.h"
#include "server/tick/crossings.h"
#include "server/tick/destroyed_domains.h"
#include "server/tick/dialog_events.h"
#include "server/tick/edits.h"
#include "server/tick/end_of_tick.h"
#include "server/tick/punches.h"
#include "server/tick/random_ticks.h"
#include "server/tick/entity_phase.h"
#include "server/tick/fluid_phase.h"
#include "server/tick/joins.h"
#include "server/tick/mod_failures.h"
#include "server/tick/placing.h"
#include "server/tick/relight.h"
#include "server/tick/replication.h"
#include "server/tick/saving.h"
#include "server/tick/serving.h"
#include "server/tick/time_of_day.h"
#include "server/tick/unloading.h"

namespace varnok::tick {

// Fetch the world through here again after a lend instead of keeping a reference across it: the
// object is moved out and a new one is put in its place.
world::ServerWorld& TickFrame::the_world() {
  if (!world) panic("the world was used while it was lent");
  return *world;
}

// Call it once per tick: it consumes the save request, so a second call could answer differently.
bool is_save_tick(uint64_t tick, TickMemory& memory) {
  // Has to come before the return, where || stops at the first true term. On tick 80 with a
  // request pending, a later exchange would be skipped, and the request would cause a second save
  // on tick 81.
  const bool requested = memory.save_requested.exchange(false);
  // Tick 0 counts as a multiple of 40. Work left over from an earlier save makes the next tick a
  // save tick too, without waiting for the next multiple.
  return requested || tick % 40 == 0 || memory.chunks_left || memory.entities_left || memory.mod_state_left ||
         memory.players_queued;
}

// Must be paired with take_back before anything calls the_world() again.
void lend(TickContext& ctx, TickFrame& frame) {
  world::ServerWorld world = std::move(frame.the_world());
  // A moved-from optional still counts as holding a value, so without the reset the_world() would
  // return a hollow world instead of panicking.
  frame.world.reset();
  ctx.host.lease.lend(std::move(world));
}

void take_back(TickContext& ctx, TickFrame& frame) { frame.world.emplace(ctx.host.lease.take_back()); }

void tell_refused_requests(TickContext& ctx, TickFrame& frame) {
  // The exchange empties the frame's list, so each refusal is told once even if this runs again in
  // the same tick.
  for (const auto& [player, refused] : std::exchange(frame.requests_refused, {})) {
    ctx.shared.push_message(player,
                            wire::ServerMessage{wire::ServerMessage::Chat{std::nullopt, requests_refused_text(refused)}});
  }
}

namespace {

// Only maps a phase to its functions. The order of the cases means nothing; kTickOrder decides
// when each one runs.
void run_phase(TickContext& ctx, TickFrame& frame, Phase phase) {
  switch (phase) {
    case Phase::BodyStepping:
      step_bodies(ctx, frame);
      break;
    case Phase::Digging:
      run_digging(ctx, frame);
      break;
    case Phase::IdentityChanges:
      persist_identities(ctx, frame);
      break;
    case Phase::PlanStamps:
      stamp_plans(ctx, frame);
      break;
    case Phase::ModEdits:
      apply_mod_edits(ctx, frame);
      break;
    case Phase::PlayerEdits:
      apply_player_edits(ctx, frame);
      break;
    case Phase::JoinsAndLeaves:
      sync_players(ctx, frame);
      break;
    case Phase::Placing:
      place_blocks(ctx, frame);
      break;
    case Phase::Use:
      use_blocks(ctx, frame);
      break;
    case Phase::ChunkServing:
      serve_chunks(ctx, frame);
      break;
    case Phase::ServedChunkLight:
      light_arrived_chunks(ctx, frame);
      break;
    case Phase::RandomTicks:
      run_random_ticks_and_player_hooks(ctx, frame);
      break;
    case Phase::DomainTransfers:
      carry_out_transfers(ctx, frame);
      break;
    case Phase::SlotsAndAbilities:
      send_slots_and_abilities(ctx, frame);
      break;
    case Phase::DestroyedDomains:
      // Two calls share one phase here, so their order is fixed by this case and not by
      // kTickOrder.
      destroy_domains(ctx, frame);
      write_domain_records(ctx, frame);
      break;
    case Phase::PunchesAndActions:
      run_punches(ctx, frame);
      run_actions_and_settings(ctx, frame);
      break;
    case Phase::Chat:
      run_chat(ctx, frame);
      break;
    case Phase::DialogEvents:
      run_dialog_events(ctx, frame);
      // Sent after the dialog events, so refusals those add to the frame go out in the same tick.
      tell_refused_requests(ctx, frame);
      break;
    case Phase::EntityStepping:
      step_entity_phase(ctx, frame);
      break;
    case Phase::EntityReplication:
      replicate_entities(ctx, frame);
      break;
    case Phase::FluidStep:
      // Each domain's poured chunks are attached at the start of its own step.
      fluid_phase(ctx, frame);
      break;
    case Phase::Relighting:
      relight_phase(ctx, frame);
      break;
    case Phase::Unloading:
      unload_phase(ctx, frame);
      break;
    case Phase::TimeOfDay:
      advance_time_of_day(ctx.shared, frame.tick);
      break;
    case Phase::SaveChunks:
      save_chunks(ctx, frame);
      break;
    case Phase::SaveModState:
      save_mod_state(ctx, frame);
      break;
    case Phase::SaveEntities:
      save_entities(ctx, frame);
      break;
    case Phase::SaveFluid:
      save_fluid(ctx, frame);
      break;
    default:
      // The other phases have their row in the order and nothing to do yet.
      break;
  }
}

}  // namespace

// The slot must hold the world on entry, and it is empty while the phases run, so phases reach the
// world through the frame.
void run_tick(TickContext& ctx, uint64_t tick) {
  if (!ctx.world_slot) panic("the world is put back at the end of every tick");
  TickFrame frame;
  frame.tick = tick;
  frame.world.emplace(std::move(*ctx.world_slot));
  // Makes the check at the top work: a slot left holding a moved-from world would pass it.
  ctx.world_slot.reset();
  // Refilled on every tick, so what one tick leaves unspent doesn't add to the next.
  ctx.host.path_allowance.store(HostState::kPathAllowance);
  ctx.profiler.begin_tick();
  // Every entry into mod code from here on shares the tick's one bound.
  if (script::ModVm* vm = hook_vm(ctx)) vm->begin_tick();
  // Read before is_save_tick, which clears the flag; read afterwards, it would miss the request
  // just consumed.
  const bool requested = ctx.memory.save_requested.load();
  frame.saving = is_save_tick(tick, ctx.memory);
  // A request made while an earlier one is watched covers what changed since.
  if (requested) ctx.memory.requested_save = TickMemory::RequestedSave{frame.the_world().failed_writes(), 0, false};

  for (const TickStep& step : kTickOrder) {
    // Skips the whole step, so on a tick that doesn't save neither the probe nor the profiler sees
    // it.
    if (step.save_only && !frame.saving) continue;
    if (step.phase) {
      // Called before the phase runs, so the probe sees the state the previous step left.
      if (ctx.phase_probe) ctx.phase_probe(*step.phase);
      run_phase(ctx, frame, *step.phase);
    } else {
      // A step without a phase does no game work; it only marks its span in the profiler.
      ctx.profiler.mark(step.span);
    }
  }
  // Outside the loop, so it runs on every tick, whether or not the tick saves.
  end_tick(ctx, frame);
}

}  // namespace varnok::tick
