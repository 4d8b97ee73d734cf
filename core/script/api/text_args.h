// Reading text that players' clients will show: it must be UTF-8, or the
// client refuses the whole message that carries it and drops the connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/script/lua.h"

namespace varnok::script {

// The conversion error for text that is not UTF-8.
extern const lua::ConversionError kNotUtf8;

// Checking a mod's text for UTF-8, with the copy the check is made on, costs
// up to half an instruction a byte: text of two-byte characters, the slowest
// to check, takes some 0.8 ns a byte against the VM's 1.9 ns an instruction.
inline constexpr size_t kCheckedTextBytesPerInstruction = 2;
// Texts shorter than this are not charged.
inline constexpr size_t kUnchargedTextBytes = 256;
// Charges the check of `bytes` bytes of text to the armed budget, before it
// is made; refused with the budget error when it does not fit.
void charge_text_check(lua_State* L, size_t bytes);
// Whether `text` is UTF-8, its check charged first.
bool is_valid_text(lua_State* L, std::string_view text);
// As `lua::to_string`, and the text must be UTF-8.
Result<std::string, lua::ConversionError> to_text(lua_State* L, int idx);
// As `opt_string_field`, and the text must be UTF-8.
std::optional<std::string> opt_text_field(lua_State* L, int table, const char* key, std::string_view context);

}  // namespace varnok::script
