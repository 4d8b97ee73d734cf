#include "core/script/budget.h"

#include <exception>

namespace varnok::script {

void budget_hook(lua_State* L, lua_Debug*) {
  lua::BudgetCounter* budget = lua::State::of(L).budget.get();
  // A coroutine keeps the hook it was made with after the entry ends.
  if (budget == nullptr) return;
  budget->counter += kBudgetStep;
  if (budget->over()) {
    lua_pushlstring(L, kBudgetExceededText.data(), kBudgetExceededText.size());
    lua_error(L);
  }
}

Result<void, lua::Failure> set_budget_hook(lua_State* L, uint32_t limit) {
  try {
    auto counter = std::make_shared<lua::BudgetCounter>();
    counter->limit = limit;
    lua::State::of(L).budget = std::move(counter);
  } catch (const std::exception& e) {
    return lua::Failure{lua::Failure::Kind::Memory, e.what(), {}};
  }
  lua_sethook(lua::State::of(L).get(), &budget_hook, LUA_MASKCOUNT, kBudgetStep);
  return {};
}

void remove_budget_hook(lua_State* L) {
  lua::State& state = lua::State::of(L);
  lua_sethook(state.get(), nullptr, 0, 0);
  state.budget.reset();
}

bool budget_exhausted(lua_State* L) {
  const lua::BudgetCounter* budget = lua::State::of(L).budget.get();
  return budget != nullptr && budget->over();
}

Result<void, ScriptError> install_instruction_budget(lua_State* L, uint32_t limit) {
  auto armed = set_budget_hook(L, limit);
  if (!armed.ok()) return ScriptError::vm(armed.error());
  return {};
}

Result<EntryBudget, ScriptError> EntryBudget::arm(lua_State* L, uint32_t limit) {
  if (lua::State::of(L).budget != nullptr) return EntryBudget(L, true);
  auto armed = install_instruction_budget(L, limit);
  if (!armed.ok()) return std::move(armed).error();
  return EntryBudget(L, false);
}

EntryBudget::EntryBudget(EntryBudget&& other) noexcept
    : L_(std::exchange(other.L_, nullptr)), nested_(other.nested_) {}

EntryBudget::~EntryBudget() {
  if (L_ != nullptr && !nested_) remove_budget_hook(L_);
}

}  // namespace varnok::script
