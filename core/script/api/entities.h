// The entities of the running world, as a mod sees them:
//
//   game.spawn_entity(spec)                  the new id, or nil
//   game.despawn_entity(id)                  whether an entity was removed
//   game.entity(id)                          the entity's table, or nil
//   game.set_entity(id, change)              whether anything changed
//   game.entities_in_radius(pos, r, source)  ids, nearest first
//   game.transfer_entity(id, domain, pos)    whether the move was accepted
//
// Positions are world blocks; the store keeps a chunk and an offset in cells.
// A position must be finite and inside the world's edge, so that no broken
// record reaches physics, the save or the clients. The bodies of connected
// players belong to their players: a mod can neither remove nor move them
// here (`game.move_player` moves a player).
#pragma once

#include <string>

#include "core/script/host_slots.h"
#include "core/script/lua.h"
#include "core/script/ports/records.h"
#include "core/script/quota_log.h"

namespace varnok::script {

// Whether a position in world blocks lies in a chunk a body may stand in;
// false for NaN and infinities.
bool inside_world(const Point& pos);

// Sets spawn_entity, despawn_entity, entity, set_entity and
// entities_in_radius on the `game` table at `game`.
// A spawn past the mod's quota raises the refusal, counted in `quotas`.
void install_entity_api(lua_State* L, const HostSlotHandle<EntityPort>& slot, const std::string& mod_id,
                        const std::shared_ptr<QuotaLog>& quotas, int game);

// Pushes game.transfer_entity.
void push_transfer_entity_function(lua_State* L, const HostSlotHandle<EntityPort>& slot);

}  // namespace varnok::script
