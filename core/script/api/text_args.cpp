#include "core/script/api/text_args.h"

#include "core/script/api/args.h"
#include "core/text.h"

namespace varnok::script {

const lua::ConversionError kNotUtf8{"expected text, got a string that is not valid UTF-8"};

Result<std::string, lua::ConversionError> to_text(lua_State* L, int idx) {
  auto text = lua::to_string(L, idx);
  if (text.ok() && !is_valid_utf8(*text)) return kNotUtf8;
  return text;
}

std::optional<std::string> opt_text_field(lua_State* L, int table, const char* key, std::string_view context) {
  // Read as any string field, so a missing or mistyped one fails the same way.
  auto text = opt_string_field(L, table, key, context);
  if (text && !is_valid_utf8(*text)) raise_field_error(L, context, key, kNotUtf8);
  return text;
}

}  // namespace varnok::script
