// The block rules and block textures, both resolved against the block id map
// and ordered by material.
#include <algorithm>
#include <cmath>

#include "core/script/api/content_registry.h"
#include "core/script/mod_vm.h"
#include "core/script/readers/fields.h"
#include "core/script/registration_window.h"
#include "core/script/registry_readers.h"

namespace varnok::script {

using namespace readers;

namespace {

// Each channel of `light_emit` is capped here: a stored 20 reads as 15.
constexpr uint8_t kMaxLightLevel = 15;
constexpr uint32_t kMaxAbsorbRate = 27;
constexpr uint8_t kMaxFlickerRate = 30;
// The tint's default period, in blocks.
constexpr double kDefaultTintScale = 32.0;
// 1.0 in 128ths, so a multiplier holding this value leaves its colour as it is.
constexpr uint8_t kUnitMultiplier = 128;

// A share 0..1 in 255ths: above 1 is 255, below 0 (and NaN) is 0.
uint8_t share_255(double value) {
  // Catching values above 1 first, infinity among them, keeps the product below in range. `fmax`
  // then turns NaN into 0, and the added half rounds: 0.25 gives 63.75 + 0.5, stored as 64.
  if (value > 1.0) return 255;
  return static_cast<uint8_t>(std::min(std::fmax(value, 0.0) * 255.0 + 0.5, 255.0));
}

// A colour multiplier in 128ths, 0..255 (1.0 is 128, just under 2.0 the most).
uint8_t multiplier_128(double value) {
  // `clamp` passes NaN through, and casting NaN to an integer is undefined, so it is answered
  // first, with the multiplier that changes nothing. Otherwise 0.9 gives 115.2 + 0.5, stored as
  // 115.
  if (std::isnan(value)) return kUnitMultiplier;
  return static_cast<uint8_t>(std::clamp(value * 128.0 + 0.5, 0.0, 255.0));
}

std::optional<BlockFlicker> flicker_of(lua_State* L, int rule) {
  std::optional<BlockFlicker> flicker;
  if (push_field(L, rule, "flicker") == LUA_TTABLE) {
    std::optional<double> depth = number_field(L, -1, "depth");
    std::optional<double> rate = number_field(L, -1, "rate");
    if (depth && rate) {
      flicker = BlockFlicker{share_255(*depth),
                             *rate > kMaxFlickerRate ? kMaxFlickerRate
                                                     : static_cast<uint8_t>(std::fmax(*rate, 1.0) + 0.5)};
    }
  }
  // `push_field` leaves one value on the stack whatever its type, so the pop stands outside the
  // table test here and in the other readers.
  lua_pop(L, 1);
  return flicker;
}

std::optional<BlockTint> tint_of(lua_State* L, int rule) {
  std::optional<BlockTint> tint;
  if (push_field(L, rule, "tint") == LUA_TTABLE) {
    const int table = lua_gettop(L);
    const double strength = number_field(L, table, "strength").value_or(0.0);
    const double scale = number_field(L, table, "scale").value_or(kDefaultTintScale);
    // An absent or non-table `low` or `high` comes back as unit multipliers, which the test for an
    // inert tint relies on.
    const wire::Rgb8 low = list_field(L, table, "low");
    const wire::Rgb8 high = list_field(L, table, "high");
    constexpr wire::Rgb8 kUnit{kUnitMultiplier, kUnitMultiplier, kUnitMultiplier};
    // A tint that changes nothing is no tint; nor is one with no period.
    const bool inert = strength <= 0.0 && low == kUnit && high == kUnit;
    if (std::isfinite(scale) && scale > 0.0 && !inert) {
      // A period under one block becomes one block. The cap is applied before the cast, as a
      // larger value would not fit 16 bits: 100000 is stored as 65535.
      const double period = std::fmax(scale, 1.0);
      tint = BlockTint{share_255(strength), period > 65535.0 ? uint16_t{65535} : static_cast<uint16_t>(period + 0.5),
                       low, high};
    }
  }
  lua_pop(L, 1);
  return tint;
}

BlockAbsorbs absorbs_of(lua_State* L, int rule) {
  BlockAbsorbs absorbs;
  if (push_field(L, rule, "absorbs") == LUA_TTABLE) {
    const int table = lua_gettop(L);
    // The limit given to `unsigned_field` is the widest there is, so a rate that is too high is
    // still read and then lowered: 40 becomes 27. A tighter limit would make it read as absent,
    // which means 0.
    absorbs.rate = static_cast<uint8_t>(
        std::min<uint64_t>(unsigned_field(L, table, "rate", UINT64_MAX).value_or(0), kMaxAbsorbRate));
    absorbs.becomes = text_field(L, table, "becomes");
    absorbs.fluid = text_field(L, table, "fluid");
  }
  lua_pop(L, 1);
  return absorbs;
}

// No `drops` table gives nullopt, while an empty table gives an empty list; callers can tell the
// two apart.
std::optional<std::vector<std::pair<std::string, uint32_t>>> drops_of(lua_State* L, int rule) {
  std::optional<std::vector<std::pair<std::string, uint32_t>>> drops;
  if (push_field(L, rule, "drops") == LUA_TTABLE) {
    drops.emplace();
    for_each_pair(L, -1, [&](int key, int value) {
      std::optional<std::string> block = text_at(L, key);
      std::optional<uint64_t> units = unsigned_at(L, value, UINT32_MAX);
      // A pair is left out when either side does not read, such as a negative count; the other
      // pairs still stand.
      if (block && units) drops->emplace_back(std::move(*block), static_cast<uint32_t>(*units));
    });
    // Lua walks a table in no fixed order, so the pairs are sorted by block id to give the same
    // list each time.
    std::stable_sort(drops->begin(), drops->end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  lua_pop(L, 1);
  return drops;
}

wire::Rgb8 light_emit_of(lua_State* L, int rule) {
  wire::Rgb8 light{};
  if (push_field(L, rule, "light_emit") == LUA_TTABLE) {
    auto channel = [&](const char* key) {
      return static_cast<uint8_t>(std::min<uint64_t>(unsigned_field(L, -1, key, UINT64_MAX).value_or(0), kMaxLightLevel));
    };
    light = {channel("r"), channel("g"), channel("b")};
  }
  lua_pop(L, 1);
  return light;
}

// Fills `out` from the block's rule table at `rule`; what it does not hold
// keeps the defaults.
void read_rule(lua_State* L, int rule, BlockRule& out) {
  // `out` must come in holding the defaults, since a field that is missing or does not read keeps
  // what is there.
  out.hardness = float_field(L, rule, "hardness").value_or(out.hardness);
  out.dominance = float_field(L, rule, "dominance").value_or(out.dominance);
  out.friction = float_field(L, rule, "friction").value_or(out.friction);
  out.shape = static_cast<uint32_t>(unsigned_field(L, rule, "shape", UINT32_MAX).value_or(out.shape));
  struct Flag {
    const char* key;
    bool* into;
  };
  // These flags take real booleans: a stored 1 or 'yes' leaves the default, whatever its truth in
  // Lua.
  for (const Flag& flag : {Flag{"transparent", &out.transparent}, Flag{"cutout", &out.cutout},
                           Flag{"washes_away", &out.washes_away}, Flag{"passable", &out.passable},
                           Flag{"sway", &out.sway}, Flag{"whole", &out.whole}, Flag{"sweeps", &out.sweeps}}) {
    *flag.into = boolean_field(L, rule, flag.key).value_or(*flag.into);
  }
  // One field sets two flags: 'cross' turns on both `billboard` and `billboard_cross`, `true` just
  // the first. From here on the readers' answers replace what `out` held, absent fields included.
  const Billboard billboard = billboard_field(L, rule);
  out.billboard = billboard != Billboard::Off;
  out.billboard_cross = billboard == Billboard::Cross;
  out.light_emit = light_emit_of(L, rule);
  // Registration keeps it within 0..15.
  out.light_falloff = static_cast<uint8_t>(unsigned_field(L, rule, "light_falloff", UINT8_MAX).value_or(0));
  out.flicker = flicker_of(L, rule);
  out.tint = tint_of(L, rule);
  out.absorbs = absorbs_of(L, rule);
  out.drops = drops_of(L, rule);
  // One entry that is not text, such as a table, empties the whole list rather than being skipped.
  // Numbers read as their text, so {'a', 3} gives "a" and "3".
  out.tags = text_list_field(L, rule, "tags").value_or(std::vector<std::string>{});
  out.step_sound = text_field(L, rule, "step_sound");
  out.model = text_field(L, rule, "model");
  out.name = text_field(L, rule, "name");
}

}  // namespace

wire::Rgb8 list_field(lua_State* L, int table, const char* key) {
  wire::Rgb8 out{kUnitMultiplier, kUnitMultiplier, kUnitMultiplier};
  if (push_field(L, table, key) == LUA_TTABLE) {
    for (int i = 0; i < 3; ++i) {
      // Lua lists count from 1. A missing or unreadable entry reads as 1.0, so a short list like
      // {0.5} gives 64, 128, 128.
      lua_rawgeti(L, -1, i + 1);
      out[i] = multiplier_128(number_at(L, -1).value_or(1.0));
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
  return out;
}

Billboard billboard_field(lua_State* L, int rule) {
  // Index 0 stands for no rule table, as with the table lookup in `read_block_rules`.
  if (rule == 0) return Billboard::Off;
  Billboard out = Billboard::Off;
  const int type = push_field(L, rule, "billboard");
  if (type == LUA_TBOOLEAN && lua_toboolean(L, -1)) {
    out = Billboard::On;
  } else if (type == LUA_TSTRING && lua::to_string(L, -1).value() == "cross") {
    out = Billboard::Cross;
  }
  lua_pop(L, 1);
  return out;
}

// The walk goes over the known block ids, not the rules table. So a block without a rule, or with
// one that is no table, still gets its defaults, and a rule for an unknown id is ignored.
std::vector<BlockRule> ModVm::read_block_rules() {
  const auto ids = block_id_map(*this);
  std::vector<std::pair<MaterialId, BlockRule>> rules;
  rules.reserve(ids.size());
  auto ran = lua::protect(lua(), [&](lua_State* L) {
    const int table = push_registry_table_or_none(L, kBlockRulesKey);
    for (const auto& [id, material] : ids) {
      BlockRule rule;
      rule.block = id;
      if (table != 0) {
        lua_pushlstring(L, id.data(), id.size());
        if (lua_rawget(L, table) == LUA_TTABLE) read_rule(L, lua_gettop(L), rule);
        lua_pop(L, 1);
      }
      rules.emplace_back(material, std::move(rule));
    }
  });
  // A Lua error gives no rules at all rather than those read before it.
  if (!ran.ok()) return {};
  // The material is carried along just for this sort and dropped below; blocks sharing one keep
  // the order of the id map.
  std::stable_sort(rules.begin(), rules.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<BlockRule> out;
  out.reserve(rules.size());
  for (auto& [material, rule] : rules) out.push_back(std::move(rule));
  return out;
}

// Unlike the rules, this walks the texture table itself, so a block without a texture has no
// entry. `ids` supplies the material to sort by, and a texture whose block is not in it is left
// out.
std::vector<BlockTextureEntry> ModVm::read_block_textures() {
  const auto ids = block_id_map(*this);
  std::vector<std::pair<MaterialId, BlockTextureEntry>> textures;
  auto ran = lua::protect(lua(), [&](lua_State* L) {
    const int table = push_registry_table_or_none(L, kBlockTexturesKey);
    if (table == 0) return;
    for_each_pair(L, table, [&](int key, int value) {
      if (auto texture = block_texture_entry(L, key, value, ids)) textures.push_back(std::move(*texture));
    });
  });
  if (!ran.ok()) return {};
  // By block id among equals, so the answer never follows table order.
  std::sort(textures.begin(), textures.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.block < b.second.block;
  });
  std::vector<BlockTextureEntry> out;
  out.reserve(textures.size());
  for (auto& [material, texture] : textures) out.push_back(std::move(texture));
  return out;
}

}  // namespace varnok::script
