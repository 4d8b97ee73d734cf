// Ids and materials as the `game` functions read them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/script/lua.h"

namespace varnok::script {

// The id unchanged when it holds ':' anywhere, else "{mod_id}:{id}". Checks
// nothing: a qualified id may name any mod's content.
std::string qualified_id(std::string_view mod_id, std::string_view id);

// The id a register function files content under: "{mod_id}:{id}" for a bare
// name; the id unchanged (later colons included) when the text before its first
// ':' is the mod's id byte for byte. Any other namespace, the empty one of an
// id starting with ':' included, is refused: "mod `{mod_id}` may not register
// into namespace `{namespace}`: a mod owns only its own id as a namespace".
// The namespace `engine` is refused whoever asks, even a VM's mod of that id.
Result<std::string> namespaced_id(std::string_view mod_id, std::string_view id);
// `namespaced_id`, raising its refusal as a Lua error.
std::string check_namespaced_id(lua_State* L, std::string_view mod_id, std::string_view id);

// 64 lowercase hexadecimal digits, two a byte, in byte order.
std::string hex_of_32_bytes(const std::array<uint8_t, 32>& bytes);

// Reads a material argument: an integer 0..65535 ("material id {} is out of
// range" otherwise), or a block id looked up as given in "varnok.blocks" ("no
// block registered with id `{}`"); anything else is refused with "material
// must be a block id or a numeric material, got {type}". Raises.
uint16_t material_arg(lua_State* L, int idx);

}  // namespace varnok::script
