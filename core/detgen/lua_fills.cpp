/*
 * Turns Lua arguments into native fill calls on a chunk buffer. Each binding takes the buffer from
 * slot 1, checks and converts its arguments, charges the work of any densities it will sample, and
 * only then starts the fill, so a refused argument leaves the buffer as it was. Densities are
 * borrowed, not copied: their userdata stay on the Lua stack until the binding returns. An error
 * that a fill returns is raised as a Lua error.
 */
#include "core/detgen/lua_fills.h"

#include <string>
#include <vector>

#include "core/detgen/fill_cover.h"
#include "core/detgen/fill_fluid.h"
#include "core/detgen/fill_layers.h"
#include "core/detgen/lua_args.h"
#include "core/detgen/lua_buffer.h"
#include "core/detgen/lua_density.h"

namespace varnok::detgen {

namespace {

ChunkBuffer& self(lua_State* L) { return *lua::check_object<BufferHandle>(L, 1).buffer; }

// A density argument: a value that is not userdata is the conversion's to
// refuse, a userdata of another kind is the fill's own error.
const Density& density_arg(lua_State* L, int arg, const std::string& not_density) {
  // A plain value such as 1 ends here as a bad-argument error; a map handle is userdata too, so it
  // passes this test and gets `not_density` below.
  if (lua_type(L, arg) != LUA_TUSERDATA) lua::raise_argument_error(L, arg, lua::wrong_type(L, arg, "userdata"));
  const DensityHandle* d = lua::to_object<DensityHandle>(L, arg);
  if (d == nullptr) lua::raise(L, not_density);
  return *d->density;
}

// An optional density at the top of the stack: nil is none.
const Density* opt_density_top(lua_State* L, int arg, const char* key, const std::string& not_density) {
  // The value is left on the stack on purpose: the caller uses the raw pointer while that slot
  // still refers to its owner. `arg` only numbers the error.
  if (lua_isnil(L, -1)) return nullptr;
  if (lua_type(L, -1) != LUA_TUSERDATA) {
    lua::raise_argument_error(
        L, arg, lua::ConversionError{"field `" + std::string(key) + "`: " + lua::wrong_type(L, -1, "userdata").message});
  }
  const DensityHandle* d = lua::to_object<DensityHandle>(L, -1);
  if (d == nullptr) lua::raise(L, not_density);
  return d->density.get();
}

// Walks the list from 1 to the first nil, so a gap ends it: entries at 1, 2 and 4 give two layers.
// Fields are checked in the order material, code, to, and the first bad one raises.
std::vector<StrataLayer> read_layers(lua_State* L, int arg) {
  lua::check_table(L, arg);
  std::vector<StrataLayer> layers;
  for (lua_Integer i = 1;; ++i) {
    lua_geti(L, arg, i);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      break;
    }
    if (!lua_istable(L, -1)) lua::raise_argument_error(L, arg, lua::wrong_type(L, -1, "table"));
    // An absolute index, because every lua_getfield below pushes a value and moves what -1 means.
    const int entry = lua_gettop(L);
    StrataLayer layer;
    lua_getfield(L, entry, "material");
    const auto material = lua::to_u32(L, -1);
    // The range is tested before the cast narrows the number: 65535 is accepted, 65536 is refused.
    if (!material.ok() || *material > 0xFFFF) lua::raise(L, "fill_layers: a layer needs a numeric `material`");
    layer.material = static_cast<MaterialId>(*material);
    lua_getfield(L, entry, "code");
    const auto code = lua::to_i64(L, -1);
    if (!code.ok() || *code < INT32_MIN || *code > INT32_MAX) lua::raise(L, "fill_layers: a layer needs an integer `code`");
    layer.code = static_cast<int32_t>(*code);
    lua_getfield(L, entry, "from");
    int is_num = 0;
    // `from` is optional and lenient: a number or a numeric string is used, anything else counts
    // as depth 0. `to` has no such default.
    const lua_Number from = lua_tonumberx(L, -1, &is_num);
    layer.from = is_num ? nearest_f32(from) : 0.0f;
    lua_getfield(L, entry, "to");
    const lua_Number to = lua_tonumberx(L, -1, &is_num);
    // Infinity is a number, so `to = math.huge` passes and leaves the layer without a lower end.
    if (!is_num) lua::raise(L, "fill_layers: a layer needs a `to` depth");
    layer.to = nearest_f32(to);
    // Drops the entry and its four fields together, so the stack does not grow with the number of
    // layers.
    lua_settop(L, entry - 1);
    layers.push_back(layer);
  }
  if (layers.empty()) lua::raise(L, "fill_layers: no layers");
  return layers;
}

}  // namespace

uint8_t resolve_fluid(lua_State* L, const ChunkBuffer& buffer, std::string_view name) {
  // The match is exact and case-sensitive: with `m:water` registered, `M:water` is not found.
  const auto found = buffer.fluids().find(std::string(name));
  if (found == buffer.fluids().end()) {
    lua::raise(L, "no fluid called `" + std::string(name) +
                      "` \xE2\x80\x94 register it with game.register_fluid, and name it in full, as "
                      "\"your_mod:its_id\"");
  }
  return found->second;
}

int buffer_fill_layers(lua_State* L) {
  ChunkBuffer& b = self(L);
  const Density& depth = density_arg(L, 2, "fill_layers: `depth` is not a density");
  const Density& code = density_arg(L, 3, "fill_layers: `code` is not a density");
  const std::vector<StrataLayer> layers = read_layers(L, 4);
  // Both densities are paid for in one sum before the fill samples either of them.
  charge_work(L, density_work(depth, fill_samples(FillDetail::Smooth)) + density_work(code, fill_samples(FillDetail::Smooth)));
  if (auto r = fill_layers(b, depth, code, b.seed(), layers); !r.ok()) lua::raise(L, r.error().message());
  return 0;
}

int buffer_fill_cover(lua_State* L) {
  ChunkBuffer& b = self(L);
  const MaterialId material = check_u16(L, 2);
  // Without an options table the cover is one cell thick and no density limits it.
  uint32_t cells = 1;
  const Density* take = nullptr;
  if (lua::opt_table(L, 3)) {
    lua_getfield(L, 3, "cells");
    if (!lua_isnil(L, -1)) {
      const auto n = lua::to_u32(L, -1);
      if (!n.ok()) lua::raise_argument_error(L, 3, lua::ConversionError{"field `cells`: " + n.error().message});
      cells = *n;
      // With a maximum of 9, both 0 and 10 get this message, while -1 has already failed the
      // unsigned conversion above.
      if (cells < 1 || cells > kMaxCoverCells) {
        lua::raise(L, "fill_cover: `cells` is 1 to " + std::to_string(kMaxCoverCells) + ", not " + std::to_string(cells));
      }
    }
    lua_getfield(L, 3, "take");
    take = opt_density_top(L, 3, "take", "fill_cover: `take` is not a density");
  }
  // Only `take` costs extra here; a cover without it makes no density charge.
  if (take != nullptr) charge_work(L, density_work(*take, fill_samples(FillDetail::Sampled)));
  if (auto r = fill_cover(b, material, cells, take, b.seed()); !r.ok()) lua::raise(L, r.error().message());
  return 0;
}

int buffer_fill_fluid_below(lua_State* L) {
  ChunkBuffer& b = self(L);
  const int32_t level = check_i32(L, 2);
  const std::string_view name = lua::check_string(L, 3);
  // The name is resolved while the arguments are evaluated, so an unknown fluid raises before any
  // cell is written.
  fill_fluid_below(b, level, resolve_fluid(L, b, name));
  return 0;
}

int buffer_fill_fluid_terraced(lua_State* L) {
  ChunkBuffer& b = self(L);
  lua::check_table(L, 2);
  TerracedFluidSpec spec;
  lua_getfield(L, 2, "level");
  // `level` is required: a missing field reads as nil and ends here too.
  if (lua_type(L, -1) != LUA_TUSERDATA) lua::raise(L, "fill_fluid_terraced: `level` is a density of world heights");
  const DensityHandle* level = lua::to_object<DensityHandle>(L, -1);
  if (level == nullptr) lua::raise(L, "fill_fluid_terraced: `level` is not a density");
  spec.level = level->density.get();
  lua_getfield(L, 2, "within");
  spec.within = opt_density_top(L, 2, "within", "fill_fluid_terraced: `within` is not a density");
  lua_getfield(L, 2, "fluid");
  // Tests the type itself because lua_tolstring also converts numbers: `fluid = 1` must be
  // refused, not looked up as "1".
  if (lua_type(L, -1) != LUA_TSTRING) lua::raise(L, "fill_fluid_terraced: `fluid` is a fluid's full id");
  size_t length = 0;
  const char* name = lua_tolstring(L, -1, &length);
  spec.fluid = resolve_fluid(L, b, std::string_view(name, length));
  lua_getfield(L, 2, "lip");
  // An absent `lip` leaves the spec's own default in place.
  if (!lua_isnil(L, -1)) {
    const auto lip = lua::to_u32(L, -1);
    if (!lip.ok() || *lip > 0xFFFF) {
      lua::raise_argument_error(L, 2, lua::ConversionError{"field `lip`: " + lua::wrong_type(L, -1, "a material id").message});
    }
    spec.lip = static_cast<MaterialId>(*lip);
  }
  charge_work(L, density_work(*spec.level, fill_samples(FillDetail::Smooth)) +
                    (spec.within != nullptr ? density_work(*spec.within, fill_samples(FillDetail::Smooth)) : 0));
  // The densities stay referenced by the spec table on the stack meanwhile.
  auto lips = fill_fluid_terraced(b, b.seed(), spec);
  if (!lips.ok()) lua::raise(L, lips.error().message());
  // The count from the fill becomes the script's return value; the other three bindings return
  // nothing.
  lua_pushinteger(L, static_cast<lua_Integer>(*lips));
  return 1;
}

}  // namespace varnok::detgen
