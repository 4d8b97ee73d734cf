// A mod VM with the generation functions in one mod's `game` table, and ways
// to hand C++ objects to that mod's scripts.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/detgen/lua_api.h"
#include "core/script/test_support.h"

namespace varnok::detgen::testing {

class GenVm {
 public:
  explicit GenVm(std::vector<std::string> mods = {"m"}) {
    for (const std::string& mod : mods) {
      script::testing::load(vm, mod, "");
      in_env(mod, [&](lua_State* L, int env) {
        lua_getfield(L, env, "game");
        install_generation_functions(L, mod, -1);
      });
    }
  }

  // Runs `body` with the mod's sandbox table at `env`.
  void in_env(const std::string& mod, const std::function<void(lua_State*, int)>& body) {
    auto ran = lua::protect(vm.lua(), [&](lua_State* L) {
      vm.environments().at(mod).push(L);
      body(L, lua_gettop(L));
    });
    if (!ran.ok()) ADD_FAILURE() << ran.error().display();
  }

  // Sets a global of the mod's sandbox to what `push` pushes.
  void set_global(const std::string& mod, const char* name, const std::function<void(lua_State*)>& push) {
    in_env(mod, [&](lua_State* L, int env) {
      push(L);
      lua_setfield(L, env, name);
    });
  }

  std::string ok(std::string_view code, const std::string& mod = "m") {
    return script::testing::eval_ok(vm, mod, code);
  }
  // The message of the error the code raises, or "<no error>".
  std::string error(std::string_view code, const std::string& mod = "m") {
    auto result = script::testing::eval(vm, mod, code);
    return result.ok() ? "<no error>" : result.error().message;
  }

  // The code's first result as text, or the message of the error it raises.
  std::string outcome(std::string_view code, const std::string& mod = "m") {
    auto result = script::testing::eval(vm, mod, code);
    return result.ok() ? *result : result.error().message;
  }
  // Checks one row of a table of cases: an empty `expected` stands for a
  // refused argument (the binding layer's "bad argument" text).
  void expect_outcome(std::string_view code, const std::string& expected, const std::string& mod = "m") {
    const std::string got = outcome(code, mod);
    if (expected.empty()) {
      EXPECT_NE(got.find("bad argument"), std::string::npos) << code << ": " << got;
    } else {
      EXPECT_EQ(got, expected) << code;
    }
  }

  script::ModVm vm = script::testing::new_vm();
};

}  // namespace varnok::detgen::testing
