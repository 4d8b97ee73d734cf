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
// As `lua::to_string`, and the text must be UTF-8.
Result<std::string, lua::ConversionError> to_text(lua_State* L, int idx);
// As `opt_string_field`, and the text must be UTF-8.
std::optional<std::string> opt_text_field(lua_State* L, int table, const char* key, std::string_view context);

}  // namespace varnok::script
