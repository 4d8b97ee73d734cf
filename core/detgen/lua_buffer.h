// The chunk generation buffer as generator callbacks see it: the `ChunkBuffer`
// object handed to each callback, with its direct writes.
#pragma once

#include <memory>

#include "core/detgen/buffer.h"
#include "core/script/lua.h"

namespace varnok::detgen {

// The userdata over the buffer of one chunk's generation. The mod VM keeps its
// own reference to read the buffer back; a handle a script keeps past the
// generation only reaches a buffer nobody reads any more.
struct BufferHandle {
  static constexpr const char* kLuaName = "ChunkBuffer";
  std::shared_ptr<ChunkBuffer> buffer;
  // Fills the method table.
  static void fill_metatable(lua_State* L);
};

}  // namespace varnok::detgen
