// Block registration: `game.register_block(spec)` checks a mod's spec table
// into a `BlockSpec`, gives the block the next material id and files it in
// three registry tables, which the server reads once the window is closed:
//
//   "varnok.blocks"         qualified id -> material id (2..65535), blocks and items
//   "varnok.block_rules"    qualified id -> rule table (below)
//   "varnok.block_textures" qualified id -> {mod = mod id, path = mod-relative path},
//                           only for a spec with `textures`
//
// The rule table holds only what the spec gave, plus `whole` always; a reader
// supplies the defaults (hardness 0.75, dominance 1, friction 1, ...):
//
//   hardness, dominance, friction   number (held at single precision)
//   light_falloff                   integer 0..15
//   light_emit                      {r, g, b}, integers 0..15, all three present
//   flicker                         {depth, rate}, numbers, both present
//   transparent, cutout, passable,  booleans, present when the spec gave them
//   sway, washes_away
//   billboard                       true, false or "cross"
//   whole                           boolean: `whole` given true, or a model
//   sweeps                          boolean, only on a whole block
//   model                           qualified model id
//   shape                           27-bit cell mask, bit x + 3y + 9z, never 0
//   absorbs                         {rate 1..27, becomes?, fluid?} (qualified ids)
//   drops                           qualified block id -> units per block (may be empty)
//   tags                            list of strings in the spec's order
//   step_sound                      qualified sound id
//   tint                            the spec's own `tint` table, unchanged
//
// Every field is checked before the material id is taken, so a refused
// registration files nothing and uses up no id. Messages name the block by the
// id as the mod wrote it ("register_block(\"stone\"): ..."); the texture texts
// and "block `{}` is already registered" name the qualified id.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cells.h"
#include "core/script/lua.h"

namespace varnok::script {

struct LightEmit {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
};

struct Flicker {
  double depth = 0.3;  // 0..1, how deep the light dips
  double rate = 8;     // 1..30 steps a second
};

enum class Billboard : uint8_t { Off, On, Cross };

struct Absorbs {
  uint32_t rate = 0;  // 1..27 cells drunk per fluid tick
  std::optional<std::string> becomes;
  std::optional<std::string> fluid;
};

// One block spec, checked. Absent optionals are fields the spec left out.
struct BlockSpec {
  // The keys a spec table may hold.
  static constexpr std::array<std::string_view, 25> kFields = {
      "id",         "name",    "description", "hardness", "dominance", "friction",    "light_falloff",
      "light_emit", "flicker", "transparent", "cutout",   "passable",  "washes_away", "sway",
      "billboard",  "model",   "whole",       "shape",    "sweeps",    "absorbs",     "drops",
      "tags",       "sounds",  "textures",    "tint"};

  std::string raw_id;  // as the mod wrote it
  std::string id;      // namespaced
  std::optional<float> hardness;
  std::optional<float> dominance;
  std::optional<float> friction;
  std::optional<uint8_t> light_falloff;
  std::optional<std::string> step_sound;
  // What players are shown for it.
  std::optional<std::string> name;
  std::optional<LightEmit> light_emit;
  std::optional<Flicker> flicker;
  std::optional<bool> transparent;
  std::optional<bool> cutout;
  std::optional<bool> passable;
  std::optional<bool> sway;
  std::optional<bool> washes_away;
  std::optional<Billboard> billboard;
  bool whole = false;
  std::optional<bool> sweeps;
  std::optional<std::string> model;
  std::optional<uint32_t> shape;
  std::optional<Absorbs> absorbs;
  // In the spec table's order; a later pair for the same qualified id wins.
  std::optional<std::vector<std::pair<std::string, uint32_t>>> drops;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> texture;  // mod-relative, slashes only
  bool tint = false;                   // the spec's `tint` table is filed as it is

  // Checks the spec table at `table` for `mod_id`, every field and the
  // registries (window open, id free), raising the first refusal. Files nothing.
  static BlockSpec read(lua_State* L, std::string_view mod_id, int table);

  // register_block's work: `read`, then the next material id, then the filing.
  static MaterialId from_table(lua_State* L, std::string_view mod_id, int table);

  // The three layers of `shape` at `value` (bottom first, nine cells each, '#'
  // or '.', white space ignored) as a 27-bit mask. Raises.
  static uint32_t parse_shape(lua_State* L, std::string_view raw_id, int value);
};

// Stores game.register_block for `mod_id` into the `game` table at `game`.
void install_register_block(lua_State* L, const std::string& mod_id, int game);

}  // namespace varnok::script
