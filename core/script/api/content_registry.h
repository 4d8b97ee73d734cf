// The registry tables of content that block and item registration fill, beside
// "varnok.blocks" and "varnok.next_material" (core/script/registry.h).
#pragma once

#include <string_view>

#include "core/cells.h"
#include "core/script/lua.h"

namespace varnok::script {

inline constexpr const char* kBlockRulesKey = "varnok.block_rules";
inline constexpr const char* kBlockTexturesKey = "varnok.block_textures";
inline constexpr const char* kItemsKey = "varnok.items";
// Material -> qualified id, the index by which the block queries find a block
// without walking "varnok.blocks" (a walk of 60,000 blocks takes milliseconds).
// That table stays the truth: a lookup checks the index against it, and a VM
// with no index is walked. Only `file_material` writes "varnok.blocks", so the
// index is complete; anything else that files a material must go through it.
inline constexpr const char* kBlockIdsKey = "varnok.block_ids";

// Pushes the named registry table and answers its absolute index; raises
// "the registry table `{key}` is missing" when it is not a table.
int push_registry_table(lua_State* L, const char* key);

// Files id -> material in "varnok.blocks", the table at `blocks`, and the
// reverse entry in the index.
void file_material(lua_State* L, int blocks, std::string_view id, MaterialId material);

}  // namespace varnok::script
