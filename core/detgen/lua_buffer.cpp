/*
 * Exposes direct writes on one chunk's buffer to Lua and assembles the method table of its handle.
 * Each binding resolves the handle at argument 1 to the shared buffer, reads its remaining
 * arguments, and only then writes. Chunk-local coordinates raise an error when they fall outside
 * the chunk, while world coordinates return a boolean saying whether the write landed. The table
 * also takes in the fill methods, which have the same Lua calling convention.
 */
#include "core/detgen/lua_buffer.h"

#include <string>

#include "core/detgen/lua_args.h"
#include "core/detgen/lua_density.h"
#include "core/detgen/lua_fills.h"
#include "core/detgen/lua_schematic.h"

namespace varnok::detgen {

namespace {

// The handle stays at stack index 1 during the call and its shared pointer keeps the returned
// reference valid.
ChunkBuffer& self(lua_State* L) { return *lua::check_object<BufferHandle>(L, 1).buffer; }

std::string triple(uint32_t a, uint32_t b, uint32_t c) {
  return std::string("(").append(std::to_string(a)) + ", " + std::to_string(b) + ", " + std::to_string(c) + ")";
}

// Chunk-local block coordinates, refused when any lies outside the chunk.
LocalBlockPos check_local_block(lua_State* L, uint32_t x, uint32_t y, uint32_t z) {
  // The values are unsigned, so one upper comparison per axis covers the whole range 0 to 15.
  if (x > 15 || y > 15 || z > 15) lua::raise(L, "block " + triple(x, y, z) + " is outside the chunk");
  return {static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(z)};
}

int is_expanded(lua_State* L) {
  lua_pushboolean(L, self(L).is_expanded());
  return 1;
}

int fill_all(lua_State* L) {
  ChunkBuffer& b = self(L);
  b.fill_all(check_u16(L, 2));
  return 0;
}

int set_block(lua_State* L) {
  ChunkBuffer& b = self(L);
  const uint32_t x = check_u32(L, 2), y = check_u32(L, 3), z = check_u32(L, 4);
  // Read before the coordinates are range-checked, so a bad material is reported ahead of a block
  // outside the chunk.
  const MaterialId material = check_u16(L, 5);
  b.write_block(check_local_block(L, x, y, z), material);
  return 0;
}

int set_subnode(lua_State* L) {
  ChunkBuffer& b = self(L);
  const uint32_t bx = check_u32(L, 2), by = check_u32(L, 3), bz = check_u32(L, 4);
  const uint32_t sx = check_u32(L, 5), sy = check_u32(L, 6), sz = check_u32(L, 7);
  const MaterialId material = check_u16(L, 8);
  // Both checks come before the write, so a refused call leaves a coarse buffer coarse.
  const LocalBlockPos block = check_local_block(L, bx, by, bz);
  if (sx > 2 || sy > 2 || sz > 2) lua::raise(L, "sub-node " + triple(sx, sy, sz) + " is outside the 3x3x3 block");
  // Each block is three cells wide, so block 15 with sub-node 2 gives cell 3 * 15 + 2 = 47, the
  // last on its axis.
  b.set_cell({3 * block.x + static_cast<int32_t>(sx), 3 * block.y + static_cast<int32_t>(sy),
              3 * block.z + static_cast<int32_t>(sz)},
             material);
  return 0;
}

int set_world(lua_State* L) {
  ChunkBuffer& b = self(L);
  const BlockPos at{check_i32(L, 2), check_i32(L, 3), check_i32(L, 4)};
  const MaterialId material = check_u16(L, 5);
  // For chunk 0 on the x axis, block 15 lands and block 16 does not. A miss is a normal result, so
  // scripts can write shapes that cross chunk borders.
  const bool landed = chunk_of(at) == b.pos();
  if (landed) b.write_block(local_block_of(at), material);
  lua_pushboolean(L, landed);
  return 1;
}

int set_subnode_world(lua_State* L) {
  ChunkBuffer& b = self(L);
  const int32_t x = check_i32(L, 2), y = check_i32(L, 3), z = check_i32(L, 4);
  const MaterialId material = check_u16(L, 5);
  lua_pushboolean(L, b.set_subnode_world(x, y, z, material));
  return 1;
}

// Expects the table on top of the stack and leaves it there, since lua_setfield pops the function.
void add(lua_State* L, const char* name, int (*method)(lua_State*)) {
  lua::push_function(L, method);
  lua_setfield(L, -2, name);
}

}  // namespace

// Expects the metatable on top of the stack. The 14 presizes the method table for the entries
// below.
void BufferHandle::fill_metatable(lua_State* L) {
  lua_createtable(L, 0, 14);
  // The methods in the order the generation API lists them.
  add(L, "fill_all", fill_all);
  add(L, "fill_below_heightmap", buffer_fill_below_heightmap);
  add(L, "fill_fluid_below", buffer_fill_fluid_below);
  add(L, "fill_density", buffer_fill_density);
  add(L, "fill_layers", buffer_fill_layers);
  add(L, "fill_cover", buffer_fill_cover);
  add(L, "fill_palette", buffer_fill_palette);
  add(L, "scatter", buffer_scatter);
  add(L, "fill_fluid_terraced", buffer_fill_fluid_terraced);
  add(L, "set_block", set_block);
  add(L, "set_world", set_world);
  add(L, "set_subnode_world", set_subnode_world);
  add(L, "set_subnode", set_subnode);
  add(L, "is_expanded", is_expanded);
  lua_setfield(L, -2, "__index");
}

}  // namespace varnok::detgen
