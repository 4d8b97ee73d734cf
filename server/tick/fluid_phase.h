// Fluid moves on every second tick, domain by domain: chunks mods poured into
// are made resident and attached first, the solver steps, watchers of every
// chunk whose fluid changed are sent its new layer, blocks that drank or were
// washed away change, and the flows that were held up reach the mods.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/fluid_solver.h"
#include "core/script/runners/player_events.h"
#include "server/fluid/store.h"
#include "server/tick/tick.h"

namespace varnok::tick {

// The chunks of a domain that hold fluid the solver has not been given: a
// mod's writes, or flow into a chunk whose stored fluid never came in; in
// ascending order. A save must keep such chunks marked (`layers_to_write`).
std::vector<ChunkPos> unattached_chunks(const DomainFluid& fluid);

// Makes each unattached chunk resident and brings its stored fluid in under
// what was written there since.
void attach_poured_chunks(TickContext& ctx, TickFrame& frame, const std::string& domain);

// The events the mods hear of the held-up flows: a flow of a fluid without a
// name is dropped, a met fluid without one is left out.
std::vector<script::FluidFlow> blocked_flow_events(TickContext& ctx, TickFrame& frame, const std::string& domain,
                                                   std::span<const FlowEvent> flows);
void report_blocked_flows(TickContext& ctx, TickFrame& frame, const std::string& domain,
                          std::span<const FlowEvent> flows);

void fluid_phase(TickContext& ctx, TickFrame& frame);

}  // namespace varnok::tick
