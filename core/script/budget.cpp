#include "core/script/budget.h"

#include <algorithm>
#include <exception>

namespace varnok::script {

namespace {

void mark_over(lua::BudgetCounter& budget) { budget.counter = std::max(budget.counter, budget.limit + 1); }

}  // namespace

std::chrono::nanoseconds entry_time_limit(uint32_t limit) {
  return std::max<std::chrono::nanoseconds>(std::chrono::seconds(1), std::chrono::nanoseconds(uint64_t{limit} * 100));
}

void raise_budget_exceeded(lua_State* L) {
  lua_pushlstring(L, kBudgetExceededText.data(), kBudgetExceededText.size());
  lua_error(L);
  __builtin_unreachable();
}

void budget_hook(lua_State* L, lua_Debug*) {
  lua::BudgetCounter* budget = lua::State::of(L).budget.get();
  // A coroutine keeps the hook it was made with after the entry ends.
  if (budget == nullptr) return;
  budget->counter += kBudgetStep;
  if (!budget->over() && std::chrono::steady_clock::now() > budget->deadline) mark_over(*budget);
  if (budget->over()) raise_budget_exceeded(L);
}

void charge_budget(lua_State* L, uint64_t instructions) {
  lua::BudgetCounter* budget = lua::State::of(L).budget.get();
  if (budget == nullptr) return;
  // Small charges come between instructions, whose firings read the clock.
  if (budget->over() || instructions > budget->limit - budget->counter ||
      (instructions >= uint64_t{kBudgetStep} && std::chrono::steady_clock::now() > budget->deadline)) {
    mark_over(*budget);
    raise_budget_exceeded(L);
  }
  budget->counter += instructions;
}

void WorkMeter::pay(uint64_t instructions) {
  lua::BudgetCounter* budget = lua::State::of(L_).budget.get();
  if (budget == nullptr) {
    paid_ = instructions;
    return;
  }
  const uint64_t needed = instructions - paid_;
  // A block ahead when it fits, only what is needed when the budget is nearly spent.
  uint64_t left = budget->over() ? 0 : budget->limit - budget->counter;
  uint64_t block = needed <= left ? std::max(needed, std::min<uint64_t>(left, kBudgetStep)) : needed;
  charge_budget(L_, block);
  paid_ += block;
}

WorkMeter::~WorkMeter() {
  lua::BudgetCounter* budget = lua::State::of(L_).budget.get();
  if (budget != nullptr && !budget->over() && paid_ <= budget->counter) budget->counter -= paid_;
}

Result<void, lua::Failure> set_budget_hook(lua_State* L, uint32_t limit) {
  try {
    auto counter = std::make_shared<lua::BudgetCounter>();
    counter->limit = limit;
    counter->deadline = std::chrono::steady_clock::now() + entry_time_limit(limit);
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
