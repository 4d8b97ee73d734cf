// Fluid registration: `game.register_fluid(spec)` checks a mod's spec table
// into a `FluidSpec` and files it in "varnok.fluids" under the qualified fluid
// id, a new table with every field present:
//
//   material         string   the qualified id of the block a full block of it is drawn as
//   waterlogs_at     integer  1..27: terrain cells of a block before the fluid treats it as floor
//   tick_rate        integer  1..255: simulation ticks between its updates
//   evaporates       integer  0..2^32-1: one in how many fluid ticks an open block loses a cell; 0 never
//   opacity          number   0..1, a single-precision value widened (0.72 is the float nearest it)
//   light_falloff    integer  0..15: light levels a block of it takes out
//   washes           boolean  whether it sweeps away blocks that wash away
//   color_r, color_g, color_b  integers 0..255
//
// The entry maps field for field onto `FluidDef` (core/material.h). Whether
// the material names a registered block is not looked up here, and the world's
// fluid ids (at most 15) are given out when the server reads the table.
//
// An optional number that does not convert to its field's type (a negative
// `waterlogs_at`, a `tick_rate` of 300, a table for `opacity`) takes the
// default; one that converts but lies outside its range is refused.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/script/lua.h"

namespace varnok::script {

inline constexpr const char* kFluidsKey = "varnok.fluids";

struct FluidSpec {
  static constexpr std::array<std::string_view, 9> kFields = {
      "id", "material", "waterlogs_at", "tick_rate", "evaporates", "opacity", "light_falloff", "washes", "color"};

  std::string id;        // qualified
  std::string material;  // qualified, in the calling mod's namespace
  uint32_t waterlogs_at = 14;
  uint8_t tick_rate = 1;
  uint32_t evaporates = 0;
  std::array<uint8_t, 3> color = {255, 255, 255};
  float opacity = 0.72f;
  uint8_t light_falloff = 0;
  bool washes = true;

  // Checks the spec table at `table` for `mod_id`, the window and the id's
  // freedom included, raising the first refusal. Files nothing.
  static FluidSpec read(lua_State* L, std::string_view mod_id, int table);

  // The optional `color` table of the spec at `table`: white when absent; each
  // of r, g, b an optional integer (255 when absent) within 0..255. `id` is
  // the qualified fluid id its messages name. Raises.
  static std::array<uint8_t, 3> parse_colour(lua_State* L, int table, std::string_view id);
};

// Stores game.register_fluid for `mod_id` into the `game` table at `game`.
void install_register_fluid(lua_State* L, const std::string& mod_id, int game);

}  // namespace varnok::script
