// Acting on connected players through their bodies:
//
//   game.player_entity(player)               the id of the player's body, or nil
//   game.move_player(player, pos, look?)     whether the player was moved (and turned)
//   game.select_slot(player, slot)           whether the selection was sent (slots from 0)
//   game.set_player_abilities(player, t)     whether the player was there; nil resets
//   game.push_player(player, impulse)        whether the push landed (cells per tick)
//   game.mount(player, id, options)          true, or nil and why not
//   game.dismount(player)                    whether the player was riding
//   game.mounted(player)                     the id of what the player rides, or nil
//
// Players are named by UUID in hex. Every operation runs under the entity
// slot's lock; with no world (or a poisoned slot) each answers as if the
// player were not connected. A refused mount is an answer, not an error: two
// players reaching for one mount on the same tick is nobody's fault.
#pragma once

#include "core/script/host_slots.h"
#include "core/script/lua.h"

namespace varnok::script {

// Sets the eight functions on the `game` table at `game`.
void install_mount_api(lua_State* L, const HostSlotHandle<EntityPort>& slot, int game);

}  // namespace varnok::script
