// The block queries: how a mod gets from the numbers the world holds back to
// the stable string ids, and reads what a registration said. They read
// "varnok.blocks", "varnok.block_rules" and "varnok.items" afresh at every
// call, in the registration window and after it, and change nothing.
//
//   game.get_block_id(id)      the material of a qualified id, taken as written;
//                              "no block registered with id `{}`" otherwise
//   game.block_of(material)    the qualified id of a block or item, or nil
//   game.hardness(material)    seconds to dig (0.75 when the block gave none), or nil
//   game.tags(material)        a new list of the block's tags, or nil
//   game.tagged(tag)           a new list of the blocks carrying `tag`, in
//                              material (registration) order; items carry none
#pragma once

#include <optional>
#include <string>

#include "core/cells.h"
#include "core/script/lua.h"

namespace varnok::script {

// The qualified id filed under `material` in "varnok.blocks", or none, found
// through the material index (content_registry.h). An entry of the table that
// is not a string and a material id is raised.
std::optional<std::string> block_id_of(lua_State* L, MaterialId material);

// Stores the five queries, which hold nothing, into the `game` table at `game`.
void install_block_queries(lua_State* L, int game);

}  // namespace varnok::script
