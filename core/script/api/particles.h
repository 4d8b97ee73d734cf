// Particle bursts and badges: `game.emit_particles(spec)` and
// `game.show_over(entity, spec)` read their spec tables into bounded records
// and hand them to the particle port, answering how many players were told.
#pragma once

#include "core/particles.h"
#include "core/script/host_slots.h"
#include "core/script/lua.h"

namespace varnok::script {

// emit_particles' spec table at `spec` as a bounded burst.
ParticleSpec read_emit_particles(lua_State* L, int spec);

// show_over's entity at `entity` and spec table at `spec` as a bounded badge.
BadgeSpec read_badge(lua_State* L, int entity, int spec);

// Sets `emit_particles` and `show_over` in the `game` table at `game`; both
// tell nobody and answer 0 while the slot holds no port or is poisoned.
void install_particle_api(lua_State* L, const HostSlotHandle<ParticlePort>& slot, int game);

}  // namespace varnok::script
