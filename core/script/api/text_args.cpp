#include "core/script/api/text_args.h"

#include "core/script/api/args.h"
#include "core/script/budget.h"
#include "core/text.h"

namespace varnok::script {

const lua::ConversionError kNotUtf8{"expected text, got a string that is not valid UTF-8"};

void charge_text_check(lua_State* L, size_t bytes) {
  // A short text checks in less time than the call that hands it over takes,
  // so a script that caught an overrun may still show one.
  if (bytes < kUnchargedTextBytes) return;
  charge_budget(L, bytes / kCheckedTextBytesPerInstruction);
}

bool is_valid_text(lua_State* L, std::string_view text) {
  charge_text_check(L, text.size());
  return is_valid_utf8(text);
}

Result<std::string, lua::ConversionError> to_text(lua_State* L, int idx) {
  // Charged before the copy the check is made on.
  if (lua_type(L, idx) == LUA_TSTRING) charge_text_check(L, lua_rawlen(L, idx));
  auto text = lua::to_string(L, idx);
  if (text.ok() && !is_valid_utf8(*text)) return kNotUtf8;
  return text;
}

std::optional<std::string> opt_text_field(lua_State* L, int table, const char* key, std::string_view context) {
  // Read as any string field, so a missing or mistyped one fails the same way.
  auto text = opt_string_field(L, table, key, context);
  if (text && !is_valid_text(L, *text)) raise_field_error(L, context, key, kNotUtf8);
  return text;
}

}  // namespace varnok::script
