// The field readers that the HUD's draw calls (hud.icon, hud.text, hud.image,
// hud.bar, hud.rect) are built from. HUD numbers are clamped into their range,
// never refused: a script drawing at 40000 pixels draws at the edge. A value
// of the wrong type is refused with "field `{key}`: {conversion error}".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/script/hud_frame.h"
#include "core/script/lua.h"
#include "core/ui/widget.h"

namespace varnok::script::hud_vm {

// The table's `anchor`: absent is top_left; "centre" and "center" are the
// same; any other name (case matters) fails with "`{}` is not an anchor:
// expected one of top_left, top, ...".
HudAnchor anchor_field(lua_State* L, int table);

// 64 hexadecimal digits of either case as 32 bytes. Fails with "`{}` is not a
// content hash: expected 64 hex characters, got {len}", "a content hash must
// be plain ASCII hex" (a digit pair that splits a character) or "`{}` is not
// hex" (the pair).
ContentHash parse_content_hash(lua_State* L, std::string_view text);

// The colour under `key`: the default when absent; otherwise the table's
// elements 1 to 4 (red, green, blue, alpha) replace the default's channels,
// each cut toward zero and clamped into 0..255, a nil or NaN element keeping
// the default's channel. Named fields (r, g, b, a) are not read.
ui::Rgba colour_field(lua_State* L, int table, const char* key, ui::Rgba fallback);

// The number under `key` (a string that reads as a number counts), cut
// toward zero and clamped into low..high; none when absent or NaN.
std::optional<int64_t> clamped_field(lua_State* L, int table, const char* key, int64_t low, int64_t high);
// The same for the value on top of the stack, which stays there; `key` names
// it in a conversion error.
std::optional<int64_t> clamped_top(lua_State* L, const char* key, int64_t low, int64_t high);

// The number under `key` as it is, NaN included; none when absent.
std::optional<double> number_field(lua_State* L, int table, const char* key);

// The text under `key`: a string of valid UTF-8 or a number in its text form;
// empty when absent.
std::string text_field(lua_State* L, int table, const char* key);

// A size under `key`, cut toward zero and clamped into 0..65535; absent or NaN
// gives `fallback`.
uint16_t u16_field_or(lua_State* L, int table, const char* key, uint16_t fallback);

// An offset under `key`, cut toward zero and clamped into -32768..32767;
// absent or NaN gives 0.
int16_t i16_field(lua_State* L, int table, const char* key);

}  // namespace varnok::script::hud_vm
