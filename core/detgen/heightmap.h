// One chunk's column heights, as scripts hold them.
#pragma once

#include <cstdint>
#include <vector>

struct lua_State;

namespace varnok {

// World block heights, one per column of a chunk, column (x, z) at index
// x + 16·z. Immutable once made; it belongs to the Lua state that made it.
struct Heightmap {
  static constexpr const char* kLuaName = "Heightmap";
  std::vector<int32_t> heights;
};

}  // namespace varnok
