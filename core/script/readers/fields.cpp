/*
 * Reads single Lua values and fields into optionals and walks tables for the registry readers. The
 * `_field` functions share one pattern: `push_field` puts the value on top, an `_at` function or a
 * direct test converts it, and a pop restores the stack. The walkers hand absolute stack indices
 * to a visitor, which must leave the stack as it found it.
 */
#include "core/script/readers/fields.h"

#include "core/script/library_costs.h"
namespace varnok::script::readers {

int push_field(lua_State* L, int table, const char* key) {
  // Resolved before the push, because a relative index such as -1 would then name the key.
  table = lua_absindex(L, table);
  lua_pushstring(L, key);
  return lua_rawget(L, table);
}

std::optional<std::string> text_at(lua_State* L, int idx) {
  auto text = lua::to_string(L, idx);
  if (!text.ok()) return std::nullopt;
  return std::move(text).value();
}

std::optional<double> number_at(lua_State* L, int idx) {
  int is_number = 0;
  const lua_Number value = lua_tonumberx(L, idx, &is_number);
  // The flag is needed because a failed conversion also returns 0.
  if (!is_number) return std::nullopt;
  return static_cast<double>(value);
}

std::optional<uint64_t> unsigned_at(lua_State* L, int idx, uint64_t max) {
  int is_integer = 0;
  const lua_Integer value = lua_tointegerx(L, idx, &is_integer);
  // The sign is tested before the cast, which would turn -1 into 18446744073709551615.
  if (!is_integer || value < 0 || static_cast<uint64_t>(value) > max) return std::nullopt;
  return static_cast<uint64_t>(value);
}

std::optional<std::string> text_field(lua_State* L, int table, const char* key) {
  push_field(L, table, key);
  // The result owns its characters, so it outlives the pop.
  auto text = text_at(L, -1);
  lua_pop(L, 1);
  return text;
}

std::optional<double> number_field(lua_State* L, int table, const char* key) {
  push_field(L, table, key);
  auto number = number_at(L, -1);
  lua_pop(L, 1);
  return number;
}

std::optional<float> float_field(lua_State* L, int table, const char* key) {
  auto number = number_field(L, table, key);
  if (!number) return std::nullopt;
  return static_cast<float>(*number);
}

std::optional<uint64_t> unsigned_field(lua_State* L, int table, const char* key, uint64_t max) {
  push_field(L, table, key);
  auto value = unsigned_at(L, -1, max);
  lua_pop(L, 1);
  return value;
}

bool truth_field(lua_State* L, int table, const char* key) {
  push_field(L, table, key);
  // Lua counts just nil and false as untrue: a missing field is false, while 0 and the empty
  // string are true.
  const bool truth = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return truth;
}

std::optional<bool> boolean_field(lua_State* L, int table, const char* key) {
  std::optional<bool> out;
  // Unlike `truth_field`, this tells false from absent, and 1 gives none.
  if (push_field(L, table, key) == LUA_TBOOLEAN) out = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return out;
}

std::optional<std::vector<std::string>> text_list_field(lua_State* L, int table, const char* key) {
  std::optional<std::vector<std::string>> out;
  if (push_field(L, table, key) == LUA_TTABLE) {
    // An empty table therefore answers an empty list, not none.
    out.emplace();
    for_each_entry(L, -1, [&](int entry) {
      // The walk cannot be stopped from inside, so entries after a bad one are passed over; `out`
      // must not be dereferenced once reset.
      if (!out) return;
      auto text = text_at(L, entry);
      if (text) {
        out->push_back(std::move(*text));
      } else {
        out.reset();
      }
    });
  }
  lua_pop(L, 1);
  return out;
}

int push_registry_table_or_none(lua_State* L, const char* key) {
  if (lua::get_named(L, key) != LUA_TTABLE) {
    lua_pop(L, 1);
    // 0 is never a valid stack index, so it can stand for none. On success the table stays pushed.
    return 0;
  }
  return lua_gettop(L);
}

void for_each_entry(lua_State* L, int table, const std::function<void(int entry)>& visit) {
  table = lua_absindex(L, table);
  // Charged before the first visit, so the cost is counted ahead of the work.
  charge_table_walk(L, table);
  for (lua_Integer i = 1;; ++i) {
    if (lua_rawgeti(L, table, i) == LUA_TNIL) {
      lua_pop(L, 1);
      return;
    }
    visit(lua_gettop(L));
    lua_pop(L, 1);
  }
}

void for_each_pair(lua_State* L, int table, const std::function<void(int key, int value)>& visit) {
  table = lua_absindex(L, table);
  charge_table_walk(L, table);
  // A nil key makes `lua_next` start at the first pair.
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    visit(lua_gettop(L) - 1, lua_gettop(L));
    // Pops the value alone; the key must stay on top for the next `lua_next`.
    lua_pop(L, 1);
  }
}

}  // namespace varnok::script::readers
