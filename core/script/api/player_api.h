// The player functions of `game`: set_hud hands named values to the calling
// mod's own HUD script, is_operator asks after the operator list, chat_to
// sends one private chat line. Each reads the player as a UUID and checks all
// its arguments before the player port is asked; with no port in the slot it
// answers false.
#pragma once

#include <string>

#include "core/script/host_slots.h"
#include "core/script/lua.h"
#include "core/script/ports/player_port.h"

namespace varnok::script {

inline constexpr size_t kMaxHudValues = 32;
inline constexpr size_t kMaxHudNameBytes = 32;
inline constexpr size_t kMaxHudTextBytes = 64;
inline constexpr size_t kMaxChatLineBytes = 512;

// set_hud's value table at `arg`, checked entry by entry in the table's order.
HudValues read_hud_values(lua_State* L, int arg);

// Sets set_hud, is_operator and chat_to in the table at `game`.
void install_player_api(lua_State* L, const HostSlotHandle<PlayerPort>& slot, const std::string& mod_id, int game);

}  // namespace varnok::script
