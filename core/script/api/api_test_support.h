// Helpers for the content API's tests: a mod loaded into a fresh VM, its
// calls' results and refusals as text, and registry entries written out in a
// canonical form that a test can compare whole.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/script/test_support.h"

namespace varnok::script::testing {

// A Lua value as canonical text: strings quoted, numbers as Lua writes them,
// tables as {key=value,...} with keys sorted ([n] for integer keys).
inline std::string describe(lua_State* L, int idx, int depth = 0) {
  idx = lua_absindex(L, idx);
  switch (lua_type(L, idx)) {
    case LUA_TSTRING: return "\"" + lua::error_text(L, idx) + "\"";
    case LUA_TTABLE: {
      if (depth > 4) return "{...}";
      std::vector<std::pair<std::string, std::string>> entries;
      lua_pushnil(L);
      while (lua_next(L, idx) != 0) {
        std::string key = lua_type(L, -2) == LUA_TSTRING ? lua::error_text(L, -2) : "[" + lua::error_text(L, -2) + "]";
        entries.emplace_back(key, describe(L, -1, depth + 1));
        lua_pop(L, 1);
      }
      std::sort(entries.begin(), entries.end());
      std::string out = "{";
      for (size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i].first + "=" + entries[i].second;
      return out + "}";
    }
    case LUA_TNUMBER: return lua::error_text(L, idx);
    case LUA_TBOOLEAN: return lua_toboolean(L, idx) ? "true" : "false";
    default: return std::string(lua::type_name(L, idx));
  }
}

// registry[table][key] described ("nil" when absent), or the whole table
// when `key` is empty.
inline std::string registry_entry(ModVm& vm, const char* table, std::string_view key = {}) {
  std::string out;
  EXPECT_TRUE(lua::protect(vm.lua(), [&](lua_State* L) {
                lua::get_named(L, table);
                if (!key.empty()) {
                  lua_pushlstring(L, key.data(), key.size());
                  lua_rawget(L, -2);
                }
                out = describe(L, -1);
              }).ok());
  return out;
}

// Sets the named registry value to an integer.
inline void set_registry_integer(ModVm& vm, const char* name, lua_Integer value) {
  EXPECT_TRUE(lua::protect(vm.lua(), [&](lua_State* L) {
                lua_pushinteger(L, value);
                lua::set_named(L, name);
              }).ok());
}

// One mod, `core` unless named, loaded with an empty init.lua from a mod
// directory of its own.
class ModFixture : public ::testing::Test {
 protected:
  explicit ModFixture(std::string mod = "core") : mod_(std::move(mod)) { load(vm_, mod_, "", dir_.path()); }

  // The first result of `code` run in the mod, as text.
  std::string run(std::string_view code) { return eval_ok(vm_, mod_, code); }

  // The message `code` fails with, or "<no error>".
  std::string error_of(std::string_view code) {
    auto result = eval(vm_, mod_, code);
    if (result.ok()) return "<no error>";
    return result.error().message;
  }

  // The mod's own directory.
  std::filesystem::path mod_dir() const { return dir_.path() / mod_; }

  ModVm vm_ = new_vm();
  TempDir dir_;
  std::string mod_;
};

}  // namespace varnok::script::testing
