// Scripts' random streams: `game.rng_stream(pos, name)` and the `Stream` object.
#pragma once

#include "core/detgen/rng.h"
#include "core/script/lua.h"

namespace varnok::detgen {

// The userdata of a `Stream`: one RngStream, drawn from by its methods.
struct StreamHandle {
  static constexpr const char* kLuaName = "Stream";
  RngStream stream;
  static void fill_metatable(lua_State* L);
};

// Pushes `game.rng_stream`: (pos, name) → a Stream of
// rng_stream(seed_arg(pos, "seed"), pos.x, pos.y, pos.z, name).
void push_rng_stream_function(lua_State* L);

}  // namespace varnok::detgen
