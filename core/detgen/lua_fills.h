// The strata, cover and fluid fills as generator scripts call them on their
// `ChunkBuffer` (self at 1).
#pragma once

#include <string_view>

#include "core/detgen/buffer.h"
#include "core/script/lua.h"

namespace varnok::detgen {

int buffer_fill_layers(lua_State* L);
int buffer_fill_cover(lua_State* L);
int buffer_fill_fluid_below(lua_State* L);
int buffer_fill_fluid_terraced(lua_State* L);

// The runtime id of a fluid named in full, or the unknown-fluid error.
uint8_t resolve_fluid(lua_State* L, const ChunkBuffer& buffer, std::string_view name);

}  // namespace varnok::detgen
