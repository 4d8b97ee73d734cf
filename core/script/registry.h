// Names the mod VM shares between its parts: the named registry values that
// more than one file reads or writes, the registration window, and the log
// target of the VM's events.
#pragma once

#include <string>
#include <string_view>

#include "core/script/lua.h"

namespace varnok::script {

inline constexpr std::string_view kLogTarget = "varnok_core::script::mod_vm";

inline constexpr const char* kFrozenKey = "varnok.frozen";
inline constexpr const char* kModDirsKey = "varnok.mod_dirs";
inline constexpr const char* kBlocksKey = "varnok.blocks";
inline constexpr const char* kSkiesKey = "varnok.skies";
inline constexpr const char* kNextMaterialKey = "varnok.next_material";
inline constexpr const char* kUsersScopedKey = "varnok.users_scoped";

// "varnok.{hook}.{mod}": the key of a mod's handler for a hook.
std::string handler_key(std::string_view hook, std::string_view mod_id);
// "varnok.{hook}.scoped.{mod}": the key of a mod's handler scoped to listed materials.
std::string scoped_handler_key(std::string_view hook, std::string_view mod_id);
// "varnok.use_materials.{mod}": the materials a mod's scoped on_use lists.
std::string use_materials_key(std::string_view mod_id);

// Whether the registration window is closed: "varnok.frozen" is the boolean
// true. Anything else, an unreadable value included, counts as open.
bool registration_closed(lua_State* L);

// Raises "mod `{mod_id}`: registration is closed" once the window is closed.
void check_registration_open(lua_State* L, std::string_view mod_id);

}  // namespace varnok::script
