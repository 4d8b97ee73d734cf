/*
 * Reads the Lua table at argument 2 into a ScatterSpec, runs scatter on the buffer at argument 1
 * with that buffer's own seed, and returns the resulting number to the script. Each field is
 * pushed, checked at the top of the stack and popped before the next one, so with several bad
 * fields the first one read decides the error. `depth` and `schematics` are required; a nil in the
 * other fields leaves the ScatterSpec default in place.
 */
#include <string>

#include "core/detgen/lua_args.h"
#include "core/detgen/lua_buffer.h"
#include "core/detgen/lua_density.h"
#include "core/detgen/lua_schematic.h"
#include "core/detgen/scatter.h"

namespace varnok::detgen {

namespace {

// The offending value must still be on top of the stack, because its type goes into the message.
// The error is reported against argument 2, the spec table.
[[noreturn]] void conversion(lua_State* L, const char* field, std::string_view wanted) {
  lua::raise_argument_error(
      L, 2, lua::ConversionError{"field `" + std::string(field) + "`: " + lua::wrong_type(L, -1, wanted).message});
}

// Reading stops at the first nil, so `{a, nil, b}` yields one schematic. An empty list raises
// nothing here.
void read_schematics(lua_State* L, ScatterSpec& spec) {
  constexpr const char* kNotAList = "scatter: `schematics` is a list from game.schematic";
  lua_getfield(L, 2, "schematics");
  if (!lua_istable(L, -1)) lua::raise(L, kNotAList);
  const int list = lua_gettop(L);
  for (lua_Integer i = 1;; ++i) {
    lua_geti(L, list, i);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      break;
    }
    if (lua_type(L, -1) != LUA_TUSERDATA) lua::raise(L, kNotAList);
    const SchematicHandle* s = lua::to_object<SchematicHandle>(L, -1);
    if (s == nullptr) lua::raise(L, "scatter: every schematic comes from game.schematic");
    spec.schematics.push_back(s->schematic);
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

}  // namespace

int buffer_scatter(lua_State* L) {
  ChunkBuffer& b = *lua::check_object<BufferHandle>(L, 1).buffer;
  lua::check_table(L, 2);
  ScatterSpec spec;
  // The densities stay referenced by the spec table on the stack.
  lua_getfield(L, 2, "depth");
  if (lua_type(L, -1) != LUA_TUSERDATA) lua::raise(L, "scatter: `depth` is the terrain density");
  const DensityHandle* depth = lua::to_object<DensityHandle>(L, -1);
  if (depth == nullptr) lua::raise(L, "scatter: `depth` is not a density");
  spec.depth = depth->density.get();
  lua_pop(L, 1);

  lua_getfield(L, 2, "stand");
  if (!lua_isnil(L, -1)) {
    if (lua_type(L, -1) != LUA_TUSERDATA) conversion(L, "stand", "userdata");
    const DensityHandle* stand = lua::to_object<DensityHandle>(L, -1);
    if (stand == nullptr) lua::raise(L, "scatter: `stand` is not a density");
    spec.stand = stand->density.get();
  }
  lua_pop(L, 1);

  read_schematics(L, spec);

  lua_getfield(L, 2, "cell");
  if (!lua_isnil(L, -1)) {
    const auto cell = lua::to_u32(L, -1);
    if (!cell.ok()) conversion(L, "cell", "an unsigned 32-bit integer");
    // A value such as 0 converts well enough and is refused here by number, while one that does
    // not convert is a bad argument.
    if (*cell < 1 || *cell > ScatterSpec::kMaxCell)
      lua::raise(L, "scatter: `cell` is 1 to 64 blocks, not " + std::to_string(*cell));
    spec.cell = *cell;
  }
  lua_pop(L, 1);

  lua_getfield(L, 2, "chance");
  if (!lua_isnil(L, -1)) {
    if (lua_type(L, -1) != LUA_TNUMBER) conversion(L, "chance", "number");
    // The type test above refuses numeric strings such as '0.5'. Numbers outside the range are
    // clamped, not refused: 1.5 becomes 1 and -0.5 becomes 0.
    float chance = nearest_f32(lua_tonumber(L, -1));
    // A NaN passes both and never places anything.
    if (chance < 0.0f) chance = 0.0f;
    if (chance > 1.0f) chance = 1.0f;
    spec.chance = chance;
  }
  lua_pop(L, 1);

  lua_getfield(L, 2, "salt");
  if (!lua_isnil(L, -1)) {
    const auto salt = lua::to_i64(L, -1);
    if (!salt.ok()) conversion(L, "salt", "integer");
    spec.salt = *salt;
  }
  lua_pop(L, 1);

  lua_getfield(L, 2, "sink");
  if (!lua_isnil(L, -1)) {
    const auto sink = lua::to_i64(L, -1);
    if (!sink.ok() || *sink < INT32_MIN || *sink > INT32_MAX) conversion(L, "sink", "a signed 32-bit integer");
    spec.sink = static_cast<int32_t>(*sink);
  }
  lua_pop(L, 1);

  auto placed = scatter(b, b.seed(), spec);
  if (!placed.ok()) lua::raise(L, placed.error().message());
  lua_pushinteger(L, static_cast<lua_Integer>(*placed));
  return 1;
}

}  // namespace varnok::detgen
