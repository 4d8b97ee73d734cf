/*
 * Turns the fields of a script's table into typed HUD values. A reader pushes the field with
 * lua_getfield, converts it and pops it again, so on success the Lua stack is as high as before.
 * Integer fields share one path: check_number refuses the wrong type, whole_part cuts the value to
 * 64 bits, and a clamp narrows it, so the final cast to a small type loses nothing. A wrong type
 * ends in raise_conversion, which does not return and leaves the pushed value on the stack.
 */
#include "core/script/api/hud_draw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "core/text.h"
#include "core/script/api/text_args.h"

namespace varnok::script::hud_vm {

namespace {

[[noreturn]] void raise_conversion(lua_State* L, const char* key, const lua::ConversionError& error) {
  lua::raise(L, "field `" + std::string(key) + "`: " + error.message);
}

// The number at the top of the stack cut toward zero, saturating at the
// limits of a signed 64-bit integer; none for NaN.
std::optional<int64_t> whole_part(lua_State* L) {
  // Integers skip the double below, which could not hold those beyond 2^53 exactly. A numeric
  // string is not an integer to Lua here, so "12" goes through lua_tonumber.
  if (lua_isinteger(L, -1)) return static_cast<int64_t>(lua_tointeger(L, -1));
  double x = lua_tonumber(L, -1);
  if (std::isnan(x)) return std::nullopt;
  return saturating_cast<int64_t>(x);
}


// A number, or a string that reads as one, at the top of the stack.
void check_number(lua_State* L, const char* key) {
  if (!lua_isnumber(L, -1)) raise_conversion(L, key, lua::wrong_type(L, -1, "number"));
}

// True for the second and later bytes of a UTF-8 character, whose top two bits are 10: 0xA9 & 0xC0
// is 0x80, while the lead byte 0xC3 gives 0xC0.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The value 0 to 15 of a digit, or -1 for any other byte, so callers test for a negative result
// before shifting.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

HudAnchor anchor_field(lua_State* L, int table) {
  // Both spellings of the centre are accepted, though the error message below lists one of them.
  static constexpr std::array<std::pair<std::string_view, HudAnchor>, 10> names = {{
      {"top_left", HudAnchor::TopLeft},
      {"top", HudAnchor::Top},
      {"top_right", HudAnchor::TopRight},
      {"left", HudAnchor::Left},
      {"centre", HudAnchor::Centre},
      {"center", HudAnchor::Centre},
      {"right", HudAnchor::Right},
      {"bottom_left", HudAnchor::BottomLeft},
      {"bottom", HudAnchor::Bottom},
      {"bottom_right", HudAnchor::BottomRight},
  }};
  if (lua_getfield(L, table, "anchor") == LUA_TNIL) {
    lua_pop(L, 1);
    return HudAnchor::TopLeft;
  }
  auto name = lua::to_string(L, -1);
  if (!name.ok()) raise_conversion(L, "anchor", name.error());
  // `name` holds its own copy of the text, so the Lua value can go before the comparison.
  lua_pop(L, 1);
  for (const auto& [text, anchor] : names) {
    if (*name == text) return anchor;
  }
  lua::raise(L, "`" + *name +
                    "` is not an anchor: expected one of top_left, top, top_right, left, centre, right, "
                    "bottom_left, bottom, bottom_right");
}

ContentHash parse_content_hash(lua_State* L, std::string_view text) {
  // The length counts bytes, not characters: 63 zeros are refused here, and later indexing can
  // rely on 64 bytes.
  if (text.size() != 64) {
    lua::raise(L, "`" + std::string(text) + "` is not a content hash: expected 64 hex characters, got " +
                      std::to_string(text.size()));
  }
  ContentHash hash{};
  for (size_t i = 0; i < hash.bytes.size(); ++i) {
    size_t start = 2 * i;
    size_t end = start + 2;
    // A pair must not cut a character in two, or the message below would quote half of it. In
    // "0é..." the second byte of é is text[2], the `end` of the first pair, so it stops here; in
    // "00é..." the character fills the second pair and is quoted whole. For the last pair `end` is
    // 64, hence the bounds test.
    if (is_continuation(text[start]) || (end < text.size() && is_continuation(text[end]))) {
      lua::raise(L, "a content hash must be plain ASCII hex");
    }
    int high = hex_digit(text[start]);
    int low = hex_digit(text[start + 1]);
    if (high < 0 || low < 0) lua::raise(L, std::string("`").append(text.substr(start, 2)) + "` is not hex");
    // The first digit is the high half: "0a" gives 0 << 4 | 10, which is 10.
    hash.bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return hash;
}

ui::Rgba colour_field(lua_State* L, int table, const char* key, ui::Rgba fallback) {
  int type = lua_getfield(L, table, key);
  if (type == LUA_TNIL) {
    lua_pop(L, 1);
    return fallback;
  }
  if (type != LUA_TTABLE) raise_conversion(L, key, lua::wrong_type(L, -1, "table"));
  // An absolute index, since the elements pushed below move the top of the stack.
  int colour = lua_gettop(L);
  // Starting from the fallback lets skipped elements keep their channel: {300, -5, 12.9} over 1,
  // 2, 3, 4 gives 255, 0, 12, 4.
  ui::Rgba out = fallback;
  for (lua_Integer i = 1; i <= 4; ++i) {
    int element = lua_geti(L, colour, i);  // through __index, as a script expects of its table
    if (element != LUA_TNIL) {
      check_number(L, key);
      // The clamp comes before the cast, which would otherwise wrap 300 to 44.
      if (auto whole = whole_part(L)) out[static_cast<size_t>(i - 1)] = static_cast<uint8_t>(std::clamp<int64_t>(*whole, 0, 255));
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return out;
}

std::optional<int64_t> clamped_top(lua_State* L, const char* key, int64_t low, int64_t high) {
  if (lua_isnil(L, -1)) return std::nullopt;
  check_number(L, key);
  auto whole = whole_part(L);
  if (!whole) return std::nullopt;
  return std::clamp(*whole, low, high);
}

std::optional<int64_t> clamped_field(lua_State* L, int table, const char* key, int64_t low, int64_t high) {
  lua_getfield(L, table, key);
  auto out = clamped_top(L, key, low, high);
  lua_pop(L, 1);
  return out;
}

std::optional<double> number_field(lua_State* L, int table, const char* key) {
  std::optional<double> out;
  if (lua_getfield(L, table, key) != LUA_TNIL) {
    check_number(L, key);
    out = lua_tonumber(L, -1);
  }
  lua_pop(L, 1);
  return out;
}

std::string text_field(lua_State* L, int table, const char* key) {
  std::string out;
  if (lua_getfield(L, table, key) != LUA_TNIL) {
    // The charge is made on the byte length, before the text is copied and scanned. Numbers are
    // not charged.
    if (lua_type(L, -1) == LUA_TSTRING) charge_text_check(L, lua_rawlen(L, -1));
    auto text = lua::to_string(L, -1);
    if (!text.ok()) raise_conversion(L, key, text.error());
    if (!is_valid_utf8(*text)) raise_conversion(L, key, lua::ConversionError{"expected UTF-8 text, got invalid bytes"});
    out = std::move(*text);
  }
  lua_pop(L, 1);
  return out;
}

uint16_t u16_field_or(lua_State* L, int table, const char* key, uint16_t fallback) {
  auto value = clamped_field(L, table, key, 0, 65535);
  // A value clamped to 0 is still a value: with a fallback of 48, a size of -3 gives 0, not 48.
  return value ? static_cast<uint16_t>(*value) : fallback;
}

int16_t i16_field(lua_State* L, int table, const char* key) {
  return static_cast<int16_t>(clamped_field(L, table, key, -32768, 32767).value_or(0));
}

}  // namespace varnok::script::hud_vm
