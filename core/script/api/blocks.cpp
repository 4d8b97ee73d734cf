/*
 * Turns the table a mod passes to `game.register_block` into a filed block and answers its
 * material number. `BlockSpec::read` checks the spec field by field into a C++ struct, raising a
 * Lua error at the first refusal and writing to no registry table itself. `BlockSpec::from_table`
 * then builds the rule and texture tables, takes a material id and only then files them under the
 * qualified id. The helpers between them read one group of fields each, and those that push spec
 * values rely on absolute stack indices. That order matters: a refused spec must leave no
 * half-registered block.
 */
#include "core/script/api/blocks.h"

#include <cmath>

#include "core/modload/unicode.h"
#include "core/script/api/args.h"
#include "core/script/api/content_registry.h"
#include "core/script/api/material_ids.h"
#include "core/script/api/mod_paths.h"
#include "core/script/api/text_args.h"
#include "core/script/ids.h"
#include "core/script/budget.h"
#include "core/script/library_costs.h"
#include "core/script/registry.h"
#include "core/text.h"

namespace varnok::script {

namespace {

// "register_block(\"{raw id}\")", the start of the block's messages.
std::string context_of(std::string_view raw_id) { return "register_block(\"" + std::string(raw_id) + "\")"; }

// Callers rely on this not returning: the code after a call takes the checked condition as met.
[[noreturn]] void refuse(lua_State* L, const std::string& context, std::string_view text) {
  lua::raise(L, context + ": " + std::string(text));
}

// A number field held at single precision, checked by `fits` on that value.
// The message shows the number as the mod wrote it.
template <typename Fits>
std::optional<float> f32_field(lua_State* L, int spec, const char* key, const std::string& context, Fits fits,
                               std::string_view refusal) {
  auto value = opt_number_field(L, spec, key, context);
  if (!value) return std::nullopt;
  // The check runs on the rounded value, because that is what gets filed. A dominance of 1e-50 is
  // positive as a double but rounds to 0 and is refused; the same hardness is accepted as 0.
  auto single = static_cast<float>(*value);
  if (!std::isfinite(single) || !fits(single)) refuse(L, context, std::string(refusal) + format_f64(*value));
  return single;
}

// The truth of a field (nil and false are false).
bool truth(lua_State* L, int spec, const char* key) { return flag_field(L, spec, key).value_or(false); }

// The length in bytes of the character at `i`: a well-formed UTF-8 sequence,
// or one byte that is not part of one.
size_t char_length(std::string_view text, size_t i) {
  auto lead = static_cast<unsigned char>(text[i]);
  // The high bits of the lead byte give the length: 0xE2 shifted right by 4 is 0xE, so three
  // bytes. A continuation byte matches no pattern and counts as one. The answer is never 0, so a
  // scan that adds it always moves on.
  size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  // The length is compared with the text's end first, so a sequence cut short counts as single
  // bytes.
  if (n == 1 || i + n > text.size() || !is_valid_utf8(text.substr(i, n))) return 1;
  return n;
}

std::string without_white_space(std::string_view text) {
  std::string out;
  for (;;) {
    auto hit = modload::find_white_space(text);
    // A hit of length 0 means no white space is left. Offsets are relative to what remains of
    // `text`, which loses the kept part and the gap at each turn.
    if (hit.length == 0) break;
    out.append(text.substr(0, hit.offset));
    text.remove_prefix(hit.offset + hit.length);
  }
  out.append(text);
  return out;
}

// Drawing options that exclude each other, and a shape that needs a whole block.
void check_drawing(lua_State* L, int spec, const std::string& context) {
  // These go by Lua truth, so `billboard = "cross"` counts as a billboard here, and so would a
  // value that read_flags later refuses for its type.
  bool transparent = truth(L, spec, "transparent");
  bool cutout = truth(L, spec, "cutout");
  bool billboard = truth(L, spec, "billboard");
  bool model = field_given(L, spec, "model");
  if (transparent && cutout) {
    refuse(L, context,
           "`transparent` is see-through everywhere and `cutout` is see-through in places; a block is one or the "
           "other");
  }
  if (billboard && (transparent || cutout)) {
    refuse(L, context,
           std::string("a `billboard` is drawn as a sprite and has no faces for `") +
               (transparent ? "transparent" : "cutout") +
               "` to apply to; declare the billboard alone (it alpha-tests already)");
  }
  if (model) {
    // `sway` is excluded only by a model; it may go with `cutout`, `transparent` or a billboard.
    for (const char* face : {"transparent", "cutout", "sway"}) {
      if (truth(L, spec, face)) {
        refuse(L, context,
               std::string("a block with a `model` is drawn as the model and has no faces for `") + face +
                   "` to apply to");
      }
    }
    if (billboard) refuse(L, context, "a block is drawn as a `model` or as a `billboard`, not both");
  }
  // A model stands in for `whole` here just as it does in read_model; the two must agree, or a
  // spec could pass one and fail the other.
  if (field_given(L, spec, "shape") && !model && !truth(L, spec, "whole")) {
    refuse(L, context,
           "`shape` needs `whole = true` (or a `model`, which implies it): a shape a chisel could take apart is a "
           "cut, and a cut is carried, not registered");
  }
}

// `id` is the qualified id, so these messages show `my_mod:stone` where most others show the id as
// the mod wrote it.
std::string read_textures(lua_State* L, std::string_view mod_id, const std::string& id, int textures) {
  charge_table_walk(L, textures);
  lua_pushnil(L);
  while (lua_next(L, textures) != 0) {
    // Keys that are not strings are passed over. lua_tolstring must not touch them: it would turn
    // a number key into a string in place and confuse the next lua_next.
    if (lua_type(L, -2) == LUA_TSTRING) {
      size_t length = 0;
      const char* text = lua_tolstring(L, -2, &length);
      std::string_view key(text, length);
      if (key != "all") {
        lua::raise(L, "register_block(\"" + id + "\"): unknown texture key `" + std::string(key) +
                          "`. Only `all` is supported; per-face textures are not implemented yet.");
      }
    }
    lua_pop(L, 1);
  }
  // lua_getfield honours metatables, so an `all` supplied through `__index` is accepted although
  // the raw walk above does not meet it.
  lua_getfield(L, textures, "all");
  auto all = lua::to_string(L, -1);
  lua_pop(L, 1);
  if (!all.ok()) {
    lua::raise(L, "register_block(\"" + id +
                      "\"): `textures` must have an `all` key naming a file, e.g. textures = { all = \"white.png\" }");
  }
  return check_texture(L, mod_id, id, *all);
}

std::optional<uint8_t> read_light_falloff(lua_State* L, int spec, const std::string& context) {
  auto value = opt_i64_field(L, spec, "light_falloff", context);
  if (!value) return std::nullopt;
  // Two ranges, two messages: 300 or -1 fails as a conversion to 8 bits, while 16 to 255 convert
  // and are then refused as too many levels.
  if (*value < 0 || *value > 255) {
    raise_field_error(L, context, "light_falloff",
                      lua::ConversionError{"number " + std::to_string(*value) + " is not an unsigned 8-bit integer"});
  }
  if (*value > 15) refuse(L, context, "light_falloff is levels lost per block, 0..=15, got " + std::to_string(*value));
  return static_cast<uint8_t>(*value);
}

void read_light(lua_State* L, int spec, const std::string& context, BlockSpec& out) {
  const int top = lua_gettop(L);
  // Both tables stay on the stack until the lua_settop at the end. A wrong type in either is
  // reported before any channel or flicker value is looked at.
  int flicker = push_opt_table_field(L, spec, "flicker", context);
  int emit = push_opt_table_field(L, spec, "light_emit", context);
  if (emit != 0) {
    std::string inner = context + ": `light_emit`";
    LightEmit light;
    for (auto [key, channel] : {std::pair{"r", &light.r}, {"g", &light.g}, {"b", &light.b}}) {
      auto value = opt_i64_field(L, emit, key, inner);
      if (!value) continue;
      // The cast covers both ends in one comparison: -1 becomes 2^64 - 1, which is above 15. The
      // message still prints the signed number.
      if (static_cast<uint64_t>(*value) > 15) {
        refuse(L, context, std::string("light_emit.") + key + " must be 0..=15, got " + std::to_string(*value));
      }
      *channel = static_cast<uint8_t>(*value);
    }
    out.light_emit = light;
  }
  if (flicker != 0) {
    if (emit == 0) refuse(L, context, "`flicker` needs `light_emit`; there is no light to flicker");
    std::string inner = context + ": `flicker`";
    Flicker f;
    // An empty `flicker` table is enough and means depth 0.3 at 8 steps a second.
    f.depth = opt_number_field(L, flicker, "depth", inner).value_or(0.3);
    f.rate = opt_number_field(L, flicker, "rate", inner).value_or(8.0);
    // Written as a negated range so that NaN, for which every comparison is false, is refused as
    // well; `depth < 0 || depth > 1` would let it through. The rate check does the same.
    if (!(f.depth >= 0.0 && f.depth <= 1.0))
      refuse(L, context, "flicker.depth must be 0..=1, got " + format_f64(f.depth));
    if (!(f.rate >= 1.0 && f.rate <= 30.0)) {
      refuse(L, context, "flicker.rate must be 1..=30 steps a second, got " + format_f64(f.rate));
    }
    out.flicker = f;
  }
  lua_settop(L, top);
}

// The flags stay optional: one that was not given is kept apart from an explicit false, and
// push_rule_table files only those given.
void read_flags(lua_State* L, int spec, BlockSpec& out) {
  out.transparent = flag_field(L, spec, "transparent");
  out.cutout = flag_field(L, spec, "cutout");
  out.passable = flag_field(L, spec, "passable");
  out.sway = flag_field(L, spec, "sway");
  out.washes_away = flag_field(L, spec, "washes_away");
  // Unlike the flags above, `billboard` is checked by type, since a string carries a meaning of
  // its own. A number is refused here, not taken as true.
  int type = lua_getfield(L, spec, "billboard");
  if (type == LUA_TBOOLEAN) {
    out.billboard = lua_toboolean(L, -1) ? Billboard::On : Billboard::Off;
  } else if (type == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    std::string_view value(text, length);
    if (value != "cross") {
      lua::raise(L, "register_block: `billboard` is true, false or \"cross\", not \"" + std::string(value) + "\"");
    }
    out.billboard = Billboard::Cross;
  } else if (type != LUA_TNIL) {
    lua::raise(L,
               "register_block: `billboard` is true, false or \"cross\", not a " + std::string(lua::type_name(L, -1)));
  }
  lua_pop(L, 1);
}

// `model`, `whole`, `sweeps` and `shape`.
void read_model(lua_State* L, std::string_view mod_id, int spec, const std::string& context, BlockSpec& out) {
  int type = lua_getfield(L, spec, "model");
  if (type == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    if (length == 0) refuse(L, context, "`model` names a registered model; it is empty");
    out.model = qualified_id(mod_id, std::string_view(text, length));
  } else if (type != LUA_TNIL) {
    refuse(L, context, "`model` is a model id (a string), not a " + std::string(lua::type_name(L, -1)));
  }
  lua_pop(L, 1);
  // A model makes the block whole even when the spec says `whole = false`.
  out.whole = truth(L, spec, "whole") || out.model.has_value();
  out.sweeps = flag_field(L, spec, "sweeps");
  // This tests whether `sweeps` was given, not its value, so `sweeps = false` on a block that is
  // not whole is refused too. It needs `out.whole` settled first.
  if (out.sweeps && !out.whole) {
    refuse(L, context, "`sweeps` is for a `whole` block (see \"Whole blocks\" in the mod guide)");
  }
  if (lua_getfield(L, spec, "shape") != LUA_TNIL) out.shape = BlockSpec::parse_shape(L, out.raw_id, -1);
  lua_pop(L, 1);
}

Absorbs read_absorbs(lua_State* L, std::string_view mod_id, int absorbs, const std::string& context) {
  static constexpr std::array<std::string_view, 3> kKeys = {"becomes", "fluid", "rate"};
  if (auto unknown = first_unknown_field(L, absorbs, kKeys))
    refuse(L, context, "unknown absorbs field `" + *unknown + "`");
  std::string inner = context + ": `absorbs`";
  Absorbs out;
  // A missing rate becomes 0 and falls into the same refusal as a written 0, so `rate` is in
  // effect required.
  out.rate = opt_u32_field(L, absorbs, "rate", inner).value_or(0);
  if (out.rate < 1 || out.rate > 27) {
    refuse(L, context,
           "absorbs.rate must be 1..=27, got " + std::to_string(out.rate) +
               ". It is how many of a block's 27 cells this drinks per fluid tick; zero is a block that does not "
               "absorb, which is what leaving `absorbs` out says.");
  }
  // The ids are only qualified, not looked up, so this step does not require the named blocks to
  // be registered already.
  if (auto becomes = opt_string_field(L, absorbs, "becomes", inner)) out.becomes = qualified_id(mod_id, *becomes);
  if (auto fluid = opt_string_field(L, absorbs, "fluid", inner)) out.fluid = qualified_id(mod_id, *fluid);
  return out;
}

std::vector<std::pair<std::string, uint32_t>> read_drops(lua_State* L, std::string_view mod_id, int drops,
                                                         const std::string& context) {
  std::vector<std::pair<std::string, uint32_t>> out;
  charge_table_walk(L, drops);
  lua_pushnil(L);
  while (lua_next(L, drops) != 0) {
    // The key's type is checked before lua_tolstring sees it, because converting a number key in
    // place would break the lua_next walk.
    if (lua_type(L, -2) != LUA_TSTRING) raise_field_error(L, context, "drops", lua::wrong_type(L, -2, "string"));
    auto units = lua::to_u32(L, -1);
    if (!units.ok()) raise_field_error(L, context, "drops", units.error());
    size_t length = 0;
    const char* key = lua_tolstring(L, -2, &length);
    // Entries follow the table's traversal order. `stone` and `my_mod:stone` are different keys
    // that qualify to one id; both are listed, and the later one wins when push_rule_table files
    // them.
    out.emplace_back(qualified_id(mod_id, std::string_view(key, length)), *units);
    lua_pop(L, 1);
  }
  return out;
}

std::vector<std::string> read_tags(lua_State* L, int tags, const std::string& context) {
  std::vector<std::string> out;
  // Read to the first nil, which an __index table can put far off.
  WorkMeter meter(L);
  // lua_geti ends the list at the first nil, so in {'a', nil, 'b'} only `a` is read. The length is
  // not known beforehand, which is why each step is paid as it is taken.
  for (lua_Integer i = 1; lua_geti(L, tags, i) != LUA_TNIL; ++i) {
    meter.spend(kWalkedSlotCost);
    auto tag = lua::to_string(L, -1);
    if (!tag.ok()) raise_field_error(L, context, "tags", tag.error());
    out.push_back(std::move(tag).value());
    lua_pop(L, 1);
  }
  // Drops the nil that ended the loop, leaving the stack as it was found.
  lua_pop(L, 1);
  return out;
}

void set_string(lua_State* L, int table, const char* key, std::string_view value) {
  // Made absolute before the push: a caller's -1 would otherwise mean the string just pushed and
  // not the table. The setters below do the same for the same reason.
  table = lua_absindex(L, table);
  lua_pushlstring(L, value.data(), value.size());
  lua_setfield(L, table, key);
}

void set_number(lua_State* L, int table, const char* key, double value) {
  table = lua_absindex(L, table);
  lua_pushnumber(L, value);
  lua_setfield(L, table, key);
}

void set_integer(lua_State* L, int table, const char* key, lua_Integer value) {
  table = lua_absindex(L, table);
  lua_pushinteger(L, value);
  lua_setfield(L, table, key);
}

void set_boolean(lua_State* L, int table, const char* key, bool value) {
  table = lua_absindex(L, table);
  lua_pushboolean(L, value);
  lua_setfield(L, table, key);
}

// Pops the top value into table[key]; ids are keyed whole, NUL bytes and all.
void set_entry(lua_State* L, int table, std::string_view key) {
  table = lua_absindex(L, table);
  lua_pushlstring(L, key.data(), key.size());
  // lua_rawset wants the key below the value, but the value was already on top, so the key is
  // moved under it. The raw write runs no metamethod.
  lua_insert(L, -2);
  lua_rawset(L, table);
}

// Pushes table[key].
int get_entry(lua_State* L, int table, std::string_view key) {
  table = lua_absindex(L, table);
  lua_pushlstring(L, key.data(), key.size());
  // One value is left on the stack even when the key is absent, a nil then, so the caller has to
  // pop in either case.
  return lua_rawget(L, table);
}

// Pushes the rule table of a checked spec; `spec` is the mod's table, whose
// `tint` is filed as it is.
void push_rule_table(lua_State* L, const BlockSpec& b, int spec) {
  // A field the spec did not give is left out of the rule, not filed with a default, so readers
  // supply their own: the `hardness` query answers 0.75 when the key is missing.
  lua_createtable(L, 0, 8);
  int rule = lua_gettop(L);
  if (b.friction) set_number(L, rule, "friction", *b.friction);
  if (b.light_falloff) set_integer(L, rule, "light_falloff", *b.light_falloff);
  if (b.step_sound) set_string(L, rule, "step_sound", *b.step_sound);
  if (b.name) set_string(L, rule, "name", *b.name);
  // Filed from single precision, so a hardness of 0.1 is stored as about 0.1000000015.
  if (b.hardness) set_number(L, rule, "hardness", *b.hardness);
  if (b.dominance) set_number(L, rule, "dominance", *b.dominance);
  if (b.light_emit) {
    lua_createtable(L, 0, 3);
    set_integer(L, -1, "r", b.light_emit->r);
    set_integer(L, -1, "g", b.light_emit->g);
    set_integer(L, -1, "b", b.light_emit->b);
    lua_setfield(L, rule, "light_emit");
  }
  if (b.flicker) {
    lua_createtable(L, 0, 2);
    set_number(L, -1, "depth", b.flicker->depth);
    set_number(L, -1, "rate", b.flicker->rate);
    lua_setfield(L, rule, "flicker");
  }
  for (auto [key, flag] : {std::pair{"transparent", &b.transparent},
                           {"cutout", &b.cutout},
                           {"passable", &b.passable},
                           {"sway", &b.sway},
                           {"washes_away", &b.washes_away}}) {
    // `flag` points to an optional: one star asks whether it was given, two stars read the
    // boolean.
    if (*flag) set_boolean(L, rule, key, **flag);
  }
  // An empty optional equals no enumerator, so a billboard that was not given fails both tests and
  // files nothing.
  if (b.billboard == Billboard::Cross) {
    set_string(L, rule, "billboard", "cross");
  } else if (b.billboard) {
    set_boolean(L, rule, "billboard", *b.billboard == Billboard::On);
  }
  // `whole` is filed for every block, since read_model always settles it to true or false.
  set_boolean(L, rule, "whole", b.whole);
  if (b.sweeps) set_boolean(L, rule, "sweeps", *b.sweeps);
  if (b.model) set_string(L, rule, "model", *b.model);
  if (b.shape) set_integer(L, rule, "shape", *b.shape);
  if (b.absorbs) {
    lua_createtable(L, 0, 3);
    set_integer(L, -1, "rate", b.absorbs->rate);
    if (b.absorbs->becomes) set_string(L, -1, "becomes", *b.absorbs->becomes);
    if (b.absorbs->fluid) set_string(L, -1, "fluid", *b.absorbs->fluid);
    lua_setfield(L, rule, "absorbs");
  }
  if (b.drops) {
    lua_createtable(L, 0, static_cast<int>(b.drops->size()));
    for (const auto& [id, units] : *b.drops) {
      lua_pushinteger(L, units);
      set_entry(L, -2, id);
    }
    lua_setfield(L, rule, "drops");
  }
  if (b.tags) {
    // A plain sequence from 1 without gaps or metatable; the `tags` query takes its raw length and
    // copies it on that basis.
    lua_createtable(L, static_cast<int>(b.tags->size()), 0);
    lua_Integer i = 0;
    for (const auto& tag : *b.tags) {
      lua_pushlstring(L, tag.data(), tag.size());
      lua_rawseti(L, -2, ++i);
    }
    lua_setfield(L, rule, "tags");
  }
  if (b.tint) {
    lua_getfield(L, spec, "tint");
    lua_setfield(L, rule, "tint");
  }
}

}  // namespace

// Packs a 3x3x3 shape into the low 27 bits of the mask. Each of the three strings is one layer,
// and its nine cells are read as three rows of three once white space is removed. The stack is
// left as it was found, so the caller still has to pop the value itself.
uint32_t BlockSpec::parse_shape(lua_State* L, std::string_view raw_id, int value) {
  const std::string context = context_of(raw_id);
  // Has to be absolute because the loop pushes an entry on each turn.
  value = lua_absindex(L, value);
  if (lua_type(L, value) != LUA_TTABLE) {
    refuse(L, context, "`shape` is a table of three strings, one layer of nine cells each, bottom first");
  }
  uint32_t mask = 0;
  bool occupied = false;
  int layers = 0;
  for (lua_Integer entry = 1; lua_geti(L, value, entry) != LUA_TNIL; ++entry) {
    // Reached only when a fourth entry exists, so three layers followed by nil pass.
    if (layers == 3) refuse(L, context, "`shape` has more than three layers; a block is three cells tall");
    auto text = lua::to_string(L, -1);
    if (!text.ok()) raise_field_error(L, context, "shape", text.error());
    lua_pop(L, 1);
    std::string cells = without_white_space(*text);
    size_t count = 0;
    // Counts characters, not bytes: eight `#` and one `é` make ten bytes but nine cells, so the
    // refusal names the bad cell and not a wrong count.
    for (size_t i = 0; i < cells.size(); i += char_length(cells, i)) ++count;
    if (count != 9) {
      refuse(L, context,
             "`shape` layer " + std::to_string(layers + 1) + " has " + std::to_string(count) + " cells, not nine");
    }
    for (uint32_t k = 0; k < 9; ++k) {
      // Nine characters of one byte each, unless one of them is the bad one.
      size_t at = 0;
      for (uint32_t skip = 0; skip < k; ++skip) at += char_length(cells, at);
      std::string_view cell = std::string_view(cells).substr(at, char_length(cells, at));
      if (cell == "#") {
        // The bit is column + 3 * layer + 9 * row. The sixth cell (k = 5: column 2, row 1) is bit
        // 11 in the bottom layer and bit 17 in the top one; the highest bit is 2 + 6 + 18 = 26.
        mask |= 1u << ((k % 3) + 3 * static_cast<uint32_t>(layers) + 9 * (k / 3));
        occupied = true;
      } else if (cell != ".") {
        refuse(L, context, "`shape` cells are `#` or `.`, not `" + utf8_lossy(cell) + "`");
      }
    }
    ++layers;
  }
  // Pops the nil that ended the loop.
  lua_pop(L, 1);
  if (layers < 3) refuse(L, context, "`shape` has " + std::to_string(layers) + " layers, not three (bottom first)");
  if (!occupied) refuse(L, context, "`shape` occupies no cell; a block of nothing is air");
  return mask;
}

// The order of the checks decides which message a mod sees when several things are wrong. Nested
// tables may stay on the stack while later fields are read; the lua_settop at the end removes them
// together.
BlockSpec BlockSpec::read(lua_State* L, std::string_view mod_id, int table) {
  const int spec = lua_absindex(L, table);
  const int top = lua_gettop(L);
  check_registration_open(L, mod_id);

  BlockSpec out;
  lua_getfield(L, spec, "id");
  auto id = lua::to_string(L, -1);
  lua_pop(L, 1);
  // `id` comes before the other fields because the messages that follow start with it.
  if (!id.ok()) lua::raise(L, "register_block: missing required field `id`");
  out.raw_id = std::move(id).value();
  const std::string context = context_of(out.raw_id);

  if (auto unknown = first_unknown_field(L, spec, kFields)) refuse(L, context, "unknown field `" + *unknown + "`");
  check_drawing(L, spec, context);
  out.name = opt_text_field(L, spec, "name", context);
  out.id = check_namespaced_id(L, mod_id, out.raw_id);
  if (int textures = push_opt_table_field(L, spec, "textures", context)) {
    out.texture = read_textures(L, mod_id, out.id, textures);
    lua_pop(L, 1);
  }
  push_registry_table(L, kBlocksKey);
  // Duplicates are refused by qualified id, so `stone` and `my_mod:stone` from the same mod
  // collide.
  if (get_entry(L, -1, out.id) != LUA_TNIL) lua::raise(L, "block `" + out.id + "` is already registered");
  lua_pop(L, 2);

  out.hardness = f32_field(
      L, spec, "hardness", context, [](float v) { return v >= 0.0f; },
      "hardness must be a non-negative number of seconds, got ");
  out.dominance = f32_field(
      L, spec, "dominance", context, [](float v) { return v > 0.0f; }, "dominance must be a positive number, got ");
  out.friction = f32_field(
      L, spec, "friction", context, [](float v) { return v >= 0.0f && v <= 1.0f; },
      "friction is a share of the ordinary grip from 0 (ice with nothing to push against) to 1 "
      "(the default), got ");
  out.light_falloff = read_light_falloff(L, spec, context);
  // Only the type is checked here. The table stays on the stack and is read further down, so the
  // steps in between may pop no more than they pushed.
  int drops = push_opt_table_field(L, spec, "drops", context);

  if (int sounds = push_opt_table_field(L, spec, "sounds", context)) {
    if (auto step = opt_string_field(L, sounds, "step", context + ": `sounds`"))
      out.step_sound = qualified_id(mod_id, *step);
    lua_pop(L, 1);
  }
  read_light(L, spec, context, out);
  read_flags(L, spec, out);
  read_model(L, mod_id, spec, context, out);
  if (int absorbs = push_opt_table_field(L, spec, "absorbs", context)) {
    out.absorbs = read_absorbs(L, mod_id, absorbs, context);
    lua_pop(L, 1);
  }
  if (drops != 0) out.drops = read_drops(L, mod_id, drops, context);
  if (int tags = push_opt_table_field(L, spec, "tags", context)) out.tags = read_tags(L, tags, context);
  if (push_opt_table_field(L, spec, "tint", context) != 0) out.tint = true;
  lua_settop(L, top);
  return out;
}

MaterialId BlockSpec::from_table(lua_State* L, std::string_view mod_id, int table) {
  const int spec = lua_absindex(L, table);
  // A refusal in here raises out of the function before any registry table is touched.
  BlockSpec block = read(L, mod_id, spec);
  const int top = lua_gettop(L);
  int blocks = push_registry_table(L, kBlocksKey);
  int rules = push_registry_table(L, kBlockRulesKey);
  int textures = push_registry_table(L, kBlockTexturesKey);
  push_rule_table(L, block, spec);
  int rule = lua_gettop(L);
  if (block.texture) {
    lua_createtable(L, 0, 2);
    set_string(L, -1, "mod", mod_id);
    set_string(L, -1, "path", *block.texture);
  }
  // Nothing that a mod's spec can make fail comes after this.
  MaterialId material = take_material_id(L, context_of(block.raw_id));
  // The texture table is still on top of the stack, and set_entry takes whatever is on top, so
  // this has to come before the rule is pushed.
  if (block.texture) set_entry(L, textures, block.id);
  // set_entry consumes its value, so a copy of the rule is pushed for it.
  lua_pushvalue(L, rule);
  set_entry(L, rules, block.id);
  file_material(L, blocks, block.id, material);
  lua_settop(L, top);
  return material;
}

void install_register_block(lua_State* L, const std::string& mod_id, int game) {
  game = lua_absindex(L, game);
  // The function holds its own copy of the mod id, so each mod's `register_block` qualifies bare
  // ids with that mod's namespace, whatever the spec says.
  lua::push_function(L, [mod_id](lua_State* L) {
    lua::check_table(L, 1);
    lua_pushinteger(L, BlockSpec::from_table(L, mod_id, 1));
    return 1;
  });
  lua_setfield(L, game, "register_block");
}

}  // namespace varnok::script
