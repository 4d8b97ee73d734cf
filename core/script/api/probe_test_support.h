// A C++ function set as a global of a mod's sandbox, so a test can hand Lua
// values to a reader and keep what it read.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/script/lua.h"
#include "core/script/mod_vm.h"

namespace varnok::script::testing {

inline void set_probe(ModVm& vm, const std::string& mod, const char* name, lua::Function fn) {
  auto set = lua::protect(vm.lua(), [&](lua_State* L) {
    vm.environments().at(mod).push(L);
    lua::push_function(L, std::move(fn));
    lua_setfield(L, -2, name);
  });
  if (!set.ok()) ADD_FAILURE() << set.error().display();
}

}  // namespace varnok::script::testing
