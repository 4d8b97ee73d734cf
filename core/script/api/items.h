// Item registration: `game.register_item{id, name?, texture?, description?}`.
// An item lives only in inventories. It takes its material id from the same
// counter as blocks and is filed in "varnok.blocks" like one, so every stack and
// message carries it; "varnok.items" (qualified id -> true) tells it apart.
// Its texture goes to "varnok.block_textures" as a block's does, and its name
// to a rule table {name} in "varnok.block_rules". `description` is accepted and
// kept nowhere. Everything is checked before the id is taken.
#pragma once

#include <string>

#include "core/cells.h"
#include "core/script/lua.h"

namespace varnok::script {

// register_item's work on the spec table at `table`; raises its refusals.
MaterialId register_item(lua_State* L, std::string_view mod_id, int table);

// Stores game.register_item for `mod_id` into the `game` table at `game`.
void install_register_item(lua_State* L, const std::string& mod_id, int game);

}  // namespace varnok::script
