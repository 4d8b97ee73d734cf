// What the server reads back out of a closed mod VM. While mods load, every
// registration function files what it was given as a plain Lua table in a
// named registry table ("varnok.blocks", "varnok.tools", ...). Once the window
// has closed the server asks the VM for each registry (the `read_*` members of
// ModVm) and gets owned records it can keep, send to clients and hand to other
// threads; nothing in them points into the Lua state.
//
// The readers never fail, never log and never change the VM. The registration
// functions checked every entry when it was filed, so whatever does not read
// now is simply left out (an entry, or a whole registry that is not a table),
// or takes its field's fallback. Conversions follow one rule everywhere:
//   text      a string, or a number in its Lua form
//   number    a number, or a string Lua reads as one
//   unsigned  a whole number (an integer, an integral float or a numeric
//             string) within the field's range
//   truth     nil and false are false, everything else true
// The readers of the block rules read their flags as booleans only: a flag of
// another type takes its default.
//
// Lists read from a sequence keep registration order; lists read from a map
// (Lua table order, which nobody controls) are sorted, by id or by material,
// so two VMs that loaded the same mods answer the same.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/cells.h"
#include "core/script/api/blocks.h"
#include "core/script/api/fluids.h"
#include "core/script/api/tools.h"
#include "core/script/disabled_mods.h"
#include "core/script/lua.h"
#include "core/sky.h"
#include "core/wire/content_tables.h"

namespace varnok::script {

// One registered block or item and the material id it was given.
struct BlockListEntry {
  std::string id;
  MaterialId material = 0;
  friend bool operator==(const BlockListEntry&, const BlockListEntry&) = default;
};

struct ViewEntry {
  std::string id;
  uint64_t slots = 0;
  friend bool operator==(const ViewEntry&, const ViewEntry&) = default;
};

struct ModelSpec {
  std::string id;
  std::string mod_id;
  std::string file;
  float scale = 1.0f;
  std::optional<std::string> texture;
  friend bool operator==(const ModelSpec&, const ModelSpec&) = default;
};

struct SoundSpec {
  std::string id;
  std::string mod_id;
  std::string file;
  float gain = 1.0f;
  float pitch_variance = 0.0f;
  friend bool operator==(const SoundSpec&, const SoundSpec&) = default;
};

// A file a mod pushes to clients under an id: a font or a picture.
struct AssetFileEntry {
  std::string id;
  std::string mod_id;
  std::string file;  // relative to the mod's directory
  friend bool operator==(const AssetFileEntry&, const AssetFileEntry&) = default;
};
using FontSpec = AssetFileEntry;
using PictureEntry = AssetFileEntry;

// The action, binding and setting records are the ones the content tables
// carry to clients.
using ActionEntry = wire::ActionEntry;
using SoundBinding = wire::SoundBinding;
using SettingEntry = wire::ModSettingEntry;

struct DomainEntry {
  std::string id;
  bool sparse = false;
  double scale = 1.0;
  bool instanced = false;
  // Whole blocks in the universe; none: wherever the overworld is.
  std::optional<std::array<int64_t, 3>> position;
  friend bool operator==(const DomainEntry&, const DomainEntry&) = default;
};

struct HudScriptEntry {
  std::string mod_id;
  std::string file;  // relative to the mod's directory
  // Virtual pixels at the bottom of the 1080-high HUD canvas kept clear of the engine's sheets.
  uint16_t reserve = 0;
  friend bool operator==(const HudScriptEntry&, const HudScriptEntry&) = default;
};

struct BlockTextureEntry {
  std::string block;  // qualified block id
  std::string mod;    // the mod whose directory holds the file
  std::string path;   // relative to that directory
  friend bool operator==(const BlockTextureEntry&, const BlockTextureEntry&) = default;
};

using BlockFlicker = wire::MaterialFlicker;
using BlockTint = wire::MaterialTint;

struct BlockAbsorbs {
  uint8_t rate = 0;  // cells drunk per fluid tick, 0..27; 0 does not drink
  std::optional<std::string> becomes;  // block id
  std::optional<std::string> fluid;    // fluid id
  friend bool operator==(const BlockAbsorbs&, const BlockAbsorbs&) = default;
};

// Everything the server needs to know about one block, with the engine's
// defaults where its rule table said nothing.
struct BlockRule {
  std::string block;
  float hardness = 0.75f;  // seconds
  float dominance = 1.0f;
  float friction = 1.0f;  // share of the ordinary grip, 0..1
  uint32_t shape = kOccupancyFull;
  bool transparent = false;
  bool cutout = false;
  bool washes_away = false;
  bool passable = false;
  bool sway = false;
  bool billboard = false;
  bool billboard_cross = false;
  bool whole = false;
  bool sweeps = true;
  wire::Rgb8 light_emit{};  // r, g, b, each 0..15
  uint8_t light_falloff = 0;
  std::optional<BlockFlicker> flicker;
  std::optional<BlockTint> tint;
  BlockAbsorbs absorbs{};  // rate 0: does not drink
  // Block id -> units per full block, by block id. None: the block's own
  // drop rule; empty: it drops nothing.
  std::optional<std::vector<std::pair<std::string, uint32_t>>> drops;
  std::vector<std::string> tags;
  std::optional<std::string> step_sound;
  std::optional<std::string> model;
  // The name a block or an item registered for players to see.
  std::optional<std::string> name;
  friend bool operator==(const BlockRule&, const BlockRule&) = default;
};

// ---------------------------------------------------------------------------
// Entry readers: one registry entry into a record, or none when it is left
// out. Each takes stack indices, leaves the stack as it found it and raises
// nothing but a refused allocation; run them inside lua::protect.

// "varnok.domains": the key is the domain id. Left out when the key is not
// text or `kind` or `scale` does not read. `kind` "sparse" sets `sparse`;
// `instanced` is read for its truth. The position is there only when all
// three of `position_x`, `position_y`, `position_z` read as numbers, each cut
// toward zero into a signed 64-bit integer (saturating; NaN is 0).
std::optional<DomainEntry> domain_entry(lua_State* L, int key, int value);

// "varnok.block_textures": the key is the block id, which must be in `ids`;
// `mod` and `path` are required. Answers the record and the block's material.
std::optional<std::pair<MaterialId, BlockTextureEntry>> block_texture_entry(
    lua_State* L, int key, int value, const std::map<std::string, uint16_t, std::less<>>& ids);

// "varnok.actions": `id` required; `description`, `mod_id`, `default_key`
// empty when they do not read.
std::optional<ActionEntry> action_entry(lua_State* L, int entry);

// "varnok.bindings": `cue`, `sound` and `mod_id`, all required.
std::optional<SoundBinding> binding_entry(lua_State* L, int entry);

// "varnok.hud_scripts": `mod_id` and `file` required; `reserve` 0 when it
// does not read as an unsigned 16-bit number.
std::optional<HudScriptEntry> hud_script_entry(lua_State* L, int entry);

// "varnok.settings": a manifest setting (`manifest` true) of a mod in
// `disabled` is left out, as is an entry whose `id` does not read. `mod_id`,
// `name`, `description` fall back to empty text, `options` to the empty list
// (one entry that is not text spoils the list), `default` to 0.
std::optional<SettingEntry> setting_entry(lua_State* L, int entry, DisabledMods& disabled);

// The rule field `key` ("low" or "high" of a tint) as three colour
// multipliers in 128ths: each of entries 1..3 a number (1.0 when it does not
// read), v * 128 + 0.5 held to 0..255 and truncated, NaN 128. Not a table:
// 128, 128, 128.
wire::Rgb8 list_field(lua_State* L, int table, const char* key);

// The rule field `billboard` of the rule table at `rule` (0: no rule table):
// true is On, the text "cross" (exactly) Cross, anything else Off.
Billboard billboard_field(lua_State* L, int rule);

}  // namespace varnok::script
