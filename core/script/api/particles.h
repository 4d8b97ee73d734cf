// Particle bursts and badges: `game.emit_particles(spec)` and
// `game.show_over(entity, spec)` read their spec tables into bounded records
// and hand them to the particle port, answering how many players were told.
#pragma once

#include "core/particles.h"
#include "core/script/lua.h"

namespace varnok::script {

// emit_particles' spec table at `spec` as a bounded burst.
ParticleSpec read_emit_particles(lua_State* L, int spec);

// show_over's entity at `entity` and spec table at `spec` as a bounded badge.
BadgeSpec read_badge(lua_State* L, int entity, int spec);

}  // namespace varnok::script
