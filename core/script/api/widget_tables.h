// The per-kind fields of a dialog's widget tables (`Widget::parse_kind`, in
// core/ui/widget.h) and the small value readers that dialog tables share.
// Every reader raises a Lua error on a refusal; a value of the wrong type is
// refused as "{context}: field `{key}`: {conversion error}", with the context
// "dialog widget" for widget tables and "dialog style" for style tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/script/lua.h"
#include "core/ui/widget.h"

namespace varnok::script {

// Optional whole-number fields of a fixed width.
std::optional<uint16_t> opt_u16_field(lua_State* L, int table, const char* key, std::string_view context);
std::optional<int32_t> opt_i32_field(lua_State* L, int table, const char* key, std::string_view context);

// A colour list under `key`: three or four whole numbers 0..255 (fractions
// cut toward zero), red, green, blue and alpha (255 when left out). Nil gives
// none; any other count fails with "`{key}` wants three or four numbers, got {n}".
std::optional<ui::Rgba> colour_list(lua_State* L, int table, const char* key, std::string_view context);

// A content hash under `key`: 64 hexadecimal digits, or a list of 32 byte
// values. Anything else, nil included, fails with "`{key}` must be a content
// hash: 64 hex characters, as game.content_hash answers"; a list of another
// length with "`{key}` must be 32 bytes of content hash".
ContentHash content_hash_arg(lua_State* L, int table, const char* key, std::string_view context);

}  // namespace varnok::script
