#include "core/script/runners/mod_call.h"

#include <utility>

#include "core/script/budget.h"
#include "core/script/mod_vm.h"

namespace varnok::script {

Result<ModCall, ScriptError> call_filed(ModVm& vm, std::string_view mod_id, const std::string& key, uint32_t budget,
                                        const std::function<int(lua_State*)>& push_args) {
  ModCall call;
  std::optional<ScriptError> unarmed;
  auto ran = lua::protect(vm.lua(), [&](lua_State* L) {
    if (lua::get_named(L, key.c_str()) != LUA_TFUNCTION) {
      call.not_callable = lua::wrong_type(L, -1, "function").message;
      return;
    }
    const auto charging = vm.charge_to(mod_id);
    const int nargs = push_args(L);
    auto armed = EntryBudget::arm(L, budget);
    if (!armed.ok()) {
      unarmed = std::move(armed).error();
      return;
    }
    auto called = lua::pcall(L, nargs, 0);
    if (!called.ok()) {
      call.raised = std::move(called).error();
      call.clock_stop = !armed->nested() && stopped_by_clock_alone(L);
    }
  });
  if (!ran.ok()) return ScriptError::vm(ran.error());
  if (unarmed) return std::move(*unarmed);
  return call;
}

}  // namespace varnok::script
