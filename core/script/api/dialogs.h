// The dialog functions of `game`: show_dialog and update_dialog (one function
// made twice, differing only in the update flag it hands on), close_dialog and
// set_hover. Each reads and checks all of its arguments, raising every refusal
// before the dialog port is asked, and answers the port's yes or no; with no
// port in the slot (while mods load, in a generation worker) it answers false.
#pragma once

#include <string>

#include "core/script/host_slots.h"
#include "core/script/lua.h"

namespace varnok::script {

// The most hover lines one call sends, and the bytes of each.
inline constexpr size_t kMaxHoverLines = 256;
inline constexpr size_t kMaxHoverLineBytes = 256;

// Pushes show_dialog (`update` false) or update_dialog (`update` true) of the
// mod `mod_id`.
void make_dialog_function(lua_State* L, HostSlotHandle<DialogPort> slot, const std::string& mod_id, bool update);

// Sets show_dialog, update_dialog, close_dialog and set_hover in the table at
// `game`.
void install_dialog_api(lua_State* L, const HostSlotHandle<DialogPort>& slot, const std::string& mod_id, int game);

}  // namespace varnok::script
