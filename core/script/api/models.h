// Model registration: `game.register_model{id, file, scale?, texture?}` files
// a model that entities and model blocks can be drawn as in "varnok.models",
// a list of tables {id, mod_id, file, scale, texture?}. A second call for an id
// changes that entry in place; at most 64 distinct models are pushed. The
// model file is not opened here: the content tables find it among the mod's
// pushed files, and clients import it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/script/lua.h"

namespace varnok::script {

inline constexpr const char* kModelsKey = "varnok.models";
inline constexpr size_t kModelLimit = 64;

// register_model's work on the spec table at `table`; raises its refusals.
void register_model(lua_State* L, std::string_view mod_id, int table);

// Stores game.register_model for `mod_id` into the `game` table at `game`.
void install_model_api(lua_State* L, const std::string& mod_id, int game);

}  // namespace varnok::script
