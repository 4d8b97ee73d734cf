#include "core/script/runners/mod_call.h"

#include <utility>

#include "core/script/budget.h"
#include "core/script/mod_vm.h"

namespace varnok::script {

lua::Failure swallowed_overrun() {
  return lua::Failure{lua::Failure::Kind::Runtime, std::string(kBudgetExceededText), {}};
}

Result<ModCall, ScriptError> call_filed(ModVm& vm, std::string_view mod_id, const std::string& key, uint32_t budget,
                                        const std::function<int(lua_State*)>& push_args, EntryKind kind) {
  // Before the entry's time starts: the collection is nobody's work.
  vm.state().collect_when_due();
  ModCall call;
  std::optional<ScriptError> unarmed;
  // Outside the protected steps: a Lua error there unwinds without running
  // destructors.
  const auto began = budget_now();
  LedgerEntry spent(vm.ledger().get(), std::string(mod_id), kind);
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
    if (!called.ok()) call.raised = std::move(called).error();
    // An overrun ends the entry even where something swallowed its error on
    // the way out.
    if (!call.raised && !armed->nested() && budget_exhausted(L)) call.raised = swallowed_overrun();
    if (call.raised) {
      call.clock_stop = !armed->nested() && stopped_by_clock_alone(L);
      call.blamed_elsewhere = !armed->nested() && overrun_blamed_elsewhere(L);
    }
  });
  call.over_share = spent.finish();
  call.cpu = spent.took();
  vm.entry_ended(spent, kind, began);
  if (!ran.ok()) return ScriptError::vm(ran.error());
  if (unarmed) return std::move(*unarmed);
  return call;
}

}  // namespace varnok::script
