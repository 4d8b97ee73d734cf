// Registries written by hand, for the readers' tests: what a registration
// function would have filed, or what none of them ever files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/script/mod_vm.h"

namespace varnok::script::testing {

// Sets the named registry value `key` to the Lua expression `expression`
// (evaluated with the state's globals: `math.huge`, `0/0` work).
inline void file_registry(ModVm& vm, const char* key, std::string_view expression) {
  auto filed = lua::protect(vm.lua(), [&](lua_State* L) {
    auto loaded = lua::load_text(L, "return " + std::string(expression), "=registry");
    if (!loaded.ok()) lua::raise(L, loaded.error().message);
    auto called = lua::pcall(L, 0, 1);
    if (!called.ok()) lua::raise(L, called.error().message);
    lua::set_named(L, key);
  });
  EXPECT_TRUE(filed.ok()) << expression << ": " << (filed.ok() ? "" : filed.error().message);
}

}  // namespace varnok::script::testing
