// The registry tables of content that block and item registration fill, beside
// "varnok.blocks" and "varnok.next_material" (core/script/registry.h).
#pragma once

#include "core/script/lua.h"

namespace varnok::script {

inline constexpr const char* kBlockRulesKey = "varnok.block_rules";
inline constexpr const char* kBlockTexturesKey = "varnok.block_textures";
inline constexpr const char* kItemsKey = "varnok.items";

// Pushes the named registry table and answers its absolute index; raises
// "the registry table `{key}` is missing" when it is not a table.
int push_registry_table(lua_State* L, const char* key);

}  // namespace varnok::script
