// Helpers shared by the hook runners' tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>

#include "core/identity/uuid.h"
#include "core/script/lua.h"
#include "core/script/mod_vm.h"
#include "core/script/test_support.h"

namespace varnok::script::testing {

// A player whose 32 bytes are all `fill`.
inline PlayerUuid uuid(uint8_t fill) {
  std::array<uint8_t, 32> bytes;
  bytes.fill(fill);
  return PlayerUuid(bytes);
}

// `cpu()` spends 1 ms of the thread's CPU time; `work(ms)` that many, in
// pieces the count hook fires between.
inline void install_cpu(ModVm& vm) {
  ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) {
                lua::push_function(L, [](lua_State*) {
                  TestBudgetClock::spend_cpu(std::chrono::milliseconds(1));
                  return 0;
                });
                lua_setglobal(L, "cpu");
              }).ok());
}
inline constexpr const char* kWork = "local function work(ms) for _ = 1, ms do cpu() for _ = 1, 5000 do end end end ";

}  // namespace varnok::script::testing
