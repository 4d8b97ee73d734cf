// The lenient field reads shared by the registry readers: each answers none
// where a value does not convert, and none of them raises but for a refused
// allocation. Stack indices may be relative; the stack is left as found.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/script/lua.h"

namespace varnok::script::readers {

// A string, or a number in its Lua form (never converted in place, so safe on
// a key during a traversal).
std::optional<std::string> text_at(lua_State* L, int idx);
// A number, or a string Lua reads as one.
std::optional<double> number_at(lua_State* L, int idx);
// A whole number no greater than `max`: an integer, an integral float or a
// string holding one.
std::optional<uint64_t> unsigned_at(lua_State* L, int idx, uint64_t max);

// Pushes table[key], read raw (some filed tables are a mod's own, and a
// metamethod would run mod code outside any budget), and answers its type.
int push_field(lua_State* L, int table, const char* key);

std::optional<std::string> text_field(lua_State* L, int table, const char* key);
std::optional<double> number_field(lua_State* L, int table, const char* key);
std::optional<float> float_field(lua_State* L, int table, const char* key);
std::optional<uint64_t> unsigned_field(lua_State* L, int table, const char* key, uint64_t max);
// The field's Lua truth.
bool truth_field(lua_State* L, int table, const char* key);
// The field when it is a boolean.
std::optional<bool> boolean_field(lua_State* L, int table, const char* key);
// Entries 1, 2, ... of the field up to the first nil when all of them are
// text; none when the field is not a table or one entry is not text.
std::optional<std::vector<std::string>> text_list_field(lua_State* L, int table, const char* key);

// Pushes registry[key] and answers its absolute index when it is a table;
// pushes nothing and answers 0 otherwise.
int push_registry_table_or_none(lua_State* L, const char* key);

// Calls `visit` with the index of entries 1, 2, ... of the sequence at
// `table`, up to the first nil; the entry is popped after each call.
void for_each_entry(lua_State* L, int table, const std::function<void(int entry)>& visit);
// Calls `visit` with the indices of each key and value of the table at
// `table`, in Lua's traversal order. `visit` must leave both in place.
void for_each_pair(lua_State* L, int table, const std::function<void(int key, int value)>& visit);

template <typename Record>
void sort_by_id(std::vector<Record>& records) {
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.id < b.id; });
}

// The records `read` makes of the table entries of the sequence registry
// `registry`, in order, up to `limit` records. Empty when the registry is missing.
template <typename Record, typename Read>
std::vector<Record> read_sequence(lua_State* L, const char* registry, Read read, size_t limit = SIZE_MAX) {
  std::vector<Record> out;
  auto ran = lua::protect(L, [&](lua_State* L) {
    const int table = push_registry_table_or_none(L, registry);
    if (table == 0) return;
    for_each_entry(L, table, [&](int entry) {
      if (out.size() >= limit || lua_type(L, entry) != LUA_TTABLE) return;
      if (std::optional<Record> record = read(L, entry)) out.push_back(std::move(*record));
    });
  });
  if (!ran.ok()) out.clear();
  return out;
}

// The records `read` makes of the pairs of the map registry `registry` whose key
// is text (handed over as the id), sorted by id.
template <typename Record, typename Read>
std::vector<Record> read_map_by_id(lua_State* L, const char* registry, Read read) {
  std::vector<Record> out;
  auto ran = lua::protect(L, [&](lua_State* L) {
    const int table = push_registry_table_or_none(L, registry);
    if (table == 0) return;
    for_each_pair(L, table, [&](int key, int value) {
      std::optional<std::string> id = text_at(L, key);
      if (!id) return;
      if (std::optional<Record> record = read(L, std::move(*id), value)) out.push_back(std::move(*record));
    });
  });
  if (!ran.ok()) out.clear();
  sort_by_id(out);
  return out;
}

}  // namespace varnok::script::readers
