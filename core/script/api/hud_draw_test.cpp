/*
 * Checks the HUD field readers from the script's side, through real Lua expressions. The fixture
 * wraps the readers in global functions that return a number or a string. eval runs one expression
 * and gives back its result or its error message as text, so the tables of cases below can list
 * values and failures side by side.
 */
#include "core/script/api/hud_draw.h"

#include <gtest/gtest.h>

#include <string>

namespace varnok::script::hud_vm {
namespace {

// A bare Lua state with the readers as globals: anchor(t), colour(t) (default
// 1, 2, 3, 4), size(t) (u16 `size`, default 48), x(t) (i16 `x`), hash(text).
class HudReaders : public ::testing::Test {
 protected:
  // The setup runs under lua::protect, so a Lua error raised while the globals are made comes back
  // as a failed result and is reported by the expectation at the end.
  HudReaders() {
    auto made = lua::protect(state_.get(), [](lua_State* L) {
      // The base library supplies setmetatable, which the __index case for colours calls.
      lua::open_library(L, LUA_GNAME, luaopen_base);
      lua::open_library(L, LUA_STRLIBNAME, luaopen_string);
      lua::push_function(L, [](lua_State* L) {
        // The enumerator goes out as its integer, so the expected results follow the order of
        // HudAnchor: 0 for top_left, 4 for the centre.
        lua_pushinteger(L, static_cast<int>(anchor_field(L, 1)));
        return 1;
      });
      lua_setglobal(L, "anchor");
      lua::push_function(L, [](lua_State* L) {
        ui::Rgba c = colour_field(L, 1, "colour", {1, 2, 3, 4});
        std::string text = std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "," +
                           std::to_string(c[3]);
        lua_pushstring(L, text.c_str());
        return 1;
      });
      lua_setglobal(L, "colour");
      lua::push_function(L, [](lua_State* L) {
        lua_pushinteger(L, u16_field_or(L, 1, "size", 48));
        return 1;
      });
      lua_setglobal(L, "size");
      lua::push_function(L, [](lua_State* L) {
        lua_pushinteger(L, i16_field(L, 1, "x"));
        return 1;
      });
      lua_setglobal(L, "x");
      lua::push_function(L, [](lua_State* L) {
        ContentHash h = parse_content_hash(L, lua::check_string(L, 1));
        // Packs the first and last bytes into one number, which shows that both ends of the text
        // were read: 0xff * 256 + 0x0a is 65290.
        lua_pushinteger(L, h.bytes[0] * 256 + h.bytes[31]);
        return 1;
      });
      lua_setglobal(L, "hash");
    });
    EXPECT_TRUE(made.ok());
  }

  // The text of the expression's value, or the message of the error it raised. The inner pcall
  // catches what a reader raises; the outer protect covers loading and the rest. An expression
  // that does not parse yields "<syntax>", which matches no expected result.
  std::string eval(const std::string& expr) {
    std::string out;
    auto ran = lua::protect(state_.get(), [&](lua_State* L) {
      if (!lua::load_text(L, "return " + expr, "=test").ok()) lua::raise(L, "<syntax>");
      auto called = lua::pcall(L, 0, 1);
      out = called.ok() ? lua::error_text(L, -1) : called.error().message;
    });
    return ran.ok() ? out : ran.error().message;
  }

  lua::State state_;
};

TEST_F(HudReaders, ReadFieldsWithTheirClampsAndDefaults) {
  struct Case {
    const char* expr;
    const char* result;
  };
  const char* not_anchor =
      "`Top` is not an anchor: expected one of top_left, top, top_right, left, centre, right, bottom_left, bottom, "
      "bottom_right";
  // 0/0 is NaN in Lua and selects the default, while 1e300, 2^70 and -1/0 lie beyond 64 bits and
  // must saturate first, then clamp to the end of the range on their own side. The setmetatable
  // case has an empty table, so its channels can come from __index alone.
  const Case cases[] = {
      {"anchor({})", "0"},
      {"anchor({anchor = 'top'})", "1"},
      {"anchor({anchor = 'centre'})", "4"},
      {"anchor({anchor = 'center'})", "4"},
      {"anchor({anchor = 'bottom_right'})", "8"},
      {"anchor({anchor = 'Top'})", not_anchor},
      {"anchor({anchor = {}})", "field `anchor`: expected string, got table"},
      {"colour({})", "1,2,3,4"},
      {"colour({colour = {300, -5, 12.9}})", "255,0,12,4"},
      {"colour({colour = {0/0, 9}})", "1,9,3,4"},
      {"colour({colour = {r = 200}})", "1,2,3,4"},
      {"colour({colour = {1, 2, 3, 4, 5}})", "1,2,3,4"},
      {"colour({colour = setmetatable({}, {__index = function(_, i) return i * 10 end})})", "10,20,30,40"},
      {"colour({colour = {1e300, -1/0}})", "255,0,3,4"},
      {"colour({colour = 5})", "field `colour`: expected table, got integer"},
      {"colour({colour = {'x'}})", "field `colour`: expected number, got string"},
      {"size({})", "48"},
      {"size({size = -3})", "0"},
      {"size({size = 70000})", "65535"},
      {"size({size = 12.9})", "12"},
      {"size({size = 0/0})", "48"},
      {"size({size = 2^70})", "65535"},
      {"size({size = 'big'})", "field `size`: expected number, got string"},
      {"x({})", "0"},
      {"x({x = 40000})", "32767"},
      {"x({x = -40000})", "-32768"},
      {"x({x = 0/0})", "0"},
      {"x({x = -2^63})", "-32768"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.expr), c.result) << c.expr;
}

TEST_F(HudReaders, ParseContentHashesOfPlainHex) {
  struct Case {
    std::string text;
    std::string result;
  };
  // 2 + 60 + 2 digits make the 64 that the parser wants, with different first and last bytes so
  // that swapped ends would show.
  std::string hex = std::string("ff").append(60, '0') + "0a";
  std::string upper = std::string("FF").append(60, '0') + "0A";
  const Case cases[] = {
      {hex, "65290"},
      {upper, "65290"},
      {std::string(63, '0'),
       std::string("`").append(63, '0') + "` is not a content hash: expected 64 hex characters, got 63"},
      // A two-byte character across two pieces, and one filling a piece.
      {std::string("0\xC3\xA9").append(61, '0'), "a content hash must be plain ASCII hex"},
      {std::string("00\xC3\xA9").append(60, '0'), "`\xC3\xA9` is not hex"},
      {std::string("0g").append(62, '0'), "`0g` is not hex"},
  };
  for (const Case& c : cases) {
    std::string quoted;
    // Writes each byte as a Lua decimal escape, such as \195, so that bytes outside ASCII reach
    // the parser unchanged. The next byte begins with its own backslash, so a short escape like
    // \48 cannot swallow a following digit.
    for (char ch : c.text) quoted.append("\\").append(std::to_string(static_cast<unsigned char>(ch)));
    EXPECT_EQ(eval("hash('" + quoted + "')"), c.result) << c.text;
  }
}

}  // namespace
}  // namespace varnok::script::hud_vm
