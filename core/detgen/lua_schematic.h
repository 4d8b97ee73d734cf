// Schematics as scripts build and hold them: `game.schematic`,
// `game.schematic_shapes` and the opaque `Varnok.Schematic` handle.
#pragma once

#include <memory>

#include "core/detgen/schematic.h"
#include "core/script/lua.h"

namespace varnok::detgen {

// A script's only hold on a schematic; stampers borrow it while they stamp.
struct SchematicHandle {
  static constexpr const char* kLuaName = "Varnok.Schematic";
  std::shared_ptr<const Schematic> schematic;
  // The blocks count against the maker's share of the VM's memory.
  lua::State::OutsideCharge weight;
  static void fill_metatable(lua_State* L);
};

// The most blocks one schematic holds: a 64-block cube, full.
inline constexpr size_t kMaxSchematicBlocks = 262144;

void push_schematic_function(lua_State* L);
void push_schematic_shapes_function(lua_State* L);

// ChunkBuffer:scatter(spec) (self at 1), in lua_scatter.cpp.
int buffer_scatter(lua_State* L);

}  // namespace varnok::detgen
