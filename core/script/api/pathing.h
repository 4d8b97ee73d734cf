// Feet for mobs:
//
//   game.find_path(from, to, options)   route points (block centres, floor
//                                       height), or nil and "unreachable",
//                                       "budget" or "no world"
//   game.steer_entity(id, target, gait) true while on the way, false once
//                                       arrived, nil when nothing could be
//                                       looked at; writes only the drive
//
// The search and the steering rule are the server's; these read the
// arguments, pick the defaults and turn answers into Lua values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/ent/store.h"
#include "core/script/host_slots.h"
#include "core/script/lua.h"

namespace varnok::script {

// The whole blocks of height a body needs to pass: its collider's height in
// cells over 3, rounded up, at least 1 (1 without a collider).
uint32_t steering_clearance(const std::optional<Collider>& collider);

// Pushes game.find_path.
void push_find_path_function(lua_State* L, const std::string& mod_id, const HostSlotHandle<PathPort>& path);
// Pushes game.steer_entity.
void push_steer_entity_function(lua_State* L, const HostSlotHandle<EntityPort>& entity,
                                const HostSlotHandle<PathPort>& path);

}  // namespace varnok::script
