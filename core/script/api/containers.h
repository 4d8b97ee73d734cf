// World containers: inventories that belong to the world rather than to a
// player (chests, furnaces, hoppers), found again by their name alone. Any
// mod may work on any container; the engine keeps the slots and conserves
// units, the mod decides where a container is and who may open it.
//
//   game.make_container(name, slots)    true when it was new (1..256 slots)
//   game.open_container(name, player)   true when the player now holds it open
//   game.close_container(name, player)  true when that player held it
//   game.container(name)                the occupied slots' stack tables, each with `slot`
//   game.container_give(name, spec)     the units that went in
//   game.container_take(name, spec)     the units that came out
//   game.break_container(name)          the stacks it held; empty while someone holds it open
//   game.container_holder(name)         the holder's UUID, or nil
//   game.containers(prefix)             the names starting with the prefix, in byte order
//
// Every argument is checked before the container slot is locked; with no
// port, or a poisoned slot, each answers false, 0, nil or an empty list.
#pragma once

#include "core/script/host_slots.h"
#include "core/script/lua.h"
#include "core/script/quota_log.h"

namespace varnok::script {

inline constexpr uint32_t kMaxContainerSlots = 256;

// A container past the mod's quota raises the refusal, counted in `quotas`.
void install_container_api(lua_State* L, const HostSlotHandle<ContainerPort>& slot, const std::string& mod_id,
                           const std::shared_ptr<QuotaLog>& quotas, int game);

}  // namespace varnok::script
