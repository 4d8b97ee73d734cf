#include "core/script/runners/mod_call.h"

#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "core/script/budget.h"
#include "core/script/fiber.h"
#include "core/script/mod_vm.h"

namespace varnok::script {

// One slice's resume of a call's coroutine, made on a fiber: a call that
// gives back inside a C function leaves the fiber there, and its next slice
// takes the fiber up where it stopped.
struct FiberResume {
  FiberResume(lua_State* from, lua_State* co, int nargs)
      : fiber([this, from, co, nargs] { resumed = lua::resume(from, co, nargs); }) {}
  std::optional<Result<bool, lua::Failure>> resumed;
  Fiber fiber;
  // What the fiber holds of its stack while it waits, on the mod's memory.
  std::optional<lua::State::OutsideCharge> stack_charge;
};

lua::Failure swallowed_overrun() {
  return lua::Failure{lua::Failure::Kind::Runtime, std::string(kBudgetExceededText), {}};
}

Result<ModCall, ScriptError> call_filed(ModVm& vm, std::string_view mod_id, const std::string& key, uint32_t budget,
                                        const std::function<int(lua_State*)>& push_args, EntryKind kind,
                                        std::string_view hook) {
  return call_pushed(
      vm, mod_id, [&](lua_State* L) { return lua::get_named(L, key.c_str()); }, budget, push_args, kind, hook);
}

Result<ModCall, ScriptError> call_pushed(ModVm& vm, std::string_view mod_id, const PushCallee& push_callee,
                                         uint32_t budget, const std::function<int(lua_State*)>& push_args,
                                         EntryKind kind, std::string_view hook) {
  // Before the entry's time starts: the collection is nobody's work.
  vm.state().collect_when_due();
  ModCall call;
  std::optional<ScriptError> unarmed;
  // Outside the protected steps: a Lua error there unwinds without running
  // destructors.
  const auto began = budget_now();
  LedgerEntry spent(vm.ledger().get(), std::string(mod_id), kind, hook);
  auto ran = lua::protect(vm.lua(), [&](lua_State* L) {
    if (push_callee(L) != LUA_TFUNCTION) {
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

namespace {

// While it lives, `co` is the state's entry thread (lua.h).
class EntryThread {
 public:
  EntryThread(lua::State& state, lua_State* co) : state_(state), previous_(state.entry_thread) {
    state.entry_thread = co;
  }
  EntryThread(const EntryThread&) = delete;
  EntryThread& operator=(const EntryThread&) = delete;
  ~EntryThread() { state_.entry_thread = previous_; }

 private:
  lua::State& state_;
  lua_State* previous_;
};

// Disarms the budget armed for a slice when the steps around it fail.
class SliceBudget {
 public:
  explicit SliceBudget(lua_State* L) : L_(L) {}
  SliceBudget(const SliceBudget&) = delete;
  SliceBudget& operator=(const SliceBudget&) = delete;
  ~SliceBudget() {
    if (L_ != nullptr) remove_budget_hook(L_);
  }
  // The budget is set aside or removed already.
  void release() { L_ = nullptr; }

 private:
  lua_State* L_;
};

}  // namespace

Result<ModCall, ScriptError> call_filed_in_slices(ModVm& vm, std::string_view mod_id, const std::string& key,
                                                  uint32_t budget, const std::function<int(lua_State*)>& push_args,
                                                  std::optional<PausedCall>& paused, SliceLimit limit,
                                                  std::string_view hook) {
  return call_pushed_in_slices(
      vm, mod_id, [&](lua_State* L) { return lua::get_named(L, key.c_str()); }, budget, push_args, paused, limit,
      hook);
}

Result<ModCall, ScriptError> call_pushed_in_slices(ModVm& vm, std::string_view mod_id, const PushCallee& push_callee,
                                                   uint32_t budget, const std::function<int(lua_State*)>& push_args,
                                                   std::optional<PausedCall>& paused, SliceLimit limit,
                                                   std::string_view hook) {
  std::optional<PausedCall> entry = std::move(paused);
  paused.reset();
  // Inside another entry its count is that one's, which cannot be set aside.
  if (lua::State::of(vm.lua()).budget != nullptr) {
    return call_pushed(vm, mod_id, push_callee, budget, push_args, EntryKind::Tick, hook);
  }
  const bool resuming = entry.has_value();
  const std::chrono::nanoseconds before = resuming ? entry->cpu : std::chrono::nanoseconds(0);
  // Before the slice's time starts: the collection is nobody's work.
  vm.state().collect_when_due();
  ModCall call;
  std::optional<ScriptError> unarmed;
  const auto began = budget_now();
  LedgerEntry spent(vm.ledger().get(), std::string(mod_id), EntryKind::Tick, hook);
  std::optional<std::map<std::string, PausedCall, std::less<>>::iterator> spare_thread;
  auto ran = lua::protect(vm.lua(), [&](lua_State* L) {
    const auto charging = vm.charge_to(mod_id);
    int nargs = 0;
    if (!resuming) {
      if (push_callee(L) != LUA_TFUNCTION) {
        call.not_callable = lua::wrong_type(L, -1, "function").message;
        return;
      }
      // A mod's thread is made on its memory account and serves its later
      // calls: what its stack grows to is the mod's.
      auto& spare = vm.spare_entry_threads();
      auto kept = spare.find(mod_id);
      if (kept == spare.end()) {
        PausedCall made;
        made.thread = lua_newthread(L);
        made.thread_ref = lua::Ref::pop(L);
        kept = spare.emplace(std::string(mod_id), std::move(made)).first;
      }
      // The thread stays the mod's spare unless the call pauses or fails.
      spare_thread = kept;
      entry.emplace();
      entry->thread = kept->second.thread;
      lua_xmove(L, entry->thread, 1);
      nargs = push_args(L);
      lua_xmove(L, entry->thread, nargs);
      auto armed = set_budget_hook(L, budget);
      if (!armed.ok()) {
        unarmed = ScriptError::vm(armed.error());
        lua_settop(entry->thread, 0);
        entry.reset();
        return;
      }
    } else {
      auto armed = take_budget_up(L, std::move(entry->budget));
      if (!armed.ok()) {
        unarmed = ScriptError::vm(armed.error());
        entry.reset();
        return;
      }
    }
    SliceBudget armed(L);
    lua_State* co = entry->thread;
    const auto cpu_began = spent.started().count() != 0 ? spent.started() : thread_cpu_now();
    pause_entry_at(L, SliceEnd{co, budget_now() + limit.held, cpu_began + limit.cpu, true});
    lua_sethook(co, &budget_hook, LUA_MASKCOUNT, kBudgetStep);
    Result<bool, lua::Failure> resumed = false;
    bool left_on_fiber = false;
    {
      EntryThread marked(lua::State::of(L), co);
      RunningThread running(L, co);
      // A resume a Lua error unwound past left its link behind.
      lua::State::of(L).resumed_by.clear();
      std::shared_ptr<FiberResume> on_fiber = std::move(entry->on_fiber);
      if (!on_fiber) on_fiber = std::make_shared<FiberResume>(L, co, nargs);
      if (on_fiber->fiber.resume()) {
        resumed = std::move(*on_fiber->resumed);
      } else {
        left_on_fiber = true;
        entry->on_fiber = std::move(on_fiber);
      }
    }
    lua_sethook(co, nullptr, 0, 0);
    if (left_on_fiber) {
      // The stack a paused call holds is its mod's memory; a mod that may not
      // hold it fails as at a refused allocation.
      FiberResume& waiting = *entry->on_fiber;
      waiting.stack_charge.reset();
      auto charged = lua::protect(L, [&](lua_State* L) {
        waiting.stack_charge.emplace(lua::State::OutsideCharge::take(L, waiting.fiber.stack_held()));
      });
      if (!charged.ok()) {
        left_on_fiber = false;
        resumed = std::move(charged).error();
        entry->on_fiber.reset();
      }
    }
    if (left_on_fiber || (resumed.ok() && *resumed && entry_paused(L))) {
      call.paused = true;
      entry->budget = set_budget_aside(L);
      armed.release();
      if (spare_thread) {
        entry->thread_ref = std::move((*spare_thread)->second.thread_ref);
        vm.spare_entry_threads().erase(*spare_thread);
      }
      return;
    }
    if (!resumed.ok()) {
      call.raised = std::move(resumed).error();
    } else if (*resumed) {
      call.raised = lua::Failure{lua::Failure::Kind::Runtime, "attempt to yield from outside a coroutine", {}};
    }
    // An overrun ends the entry even where something swallowed its error on
    // the way out.
    if (!call.raised && budget_exhausted(L)) call.raised = swallowed_overrun();
    if (call.raised) {
      call.clock_stop = stopped_by_clock_alone(L);
      call.blamed_elsewhere = overrun_blamed_elsewhere(L);
      // A coroutine that failed (or gave back on its own) is let go of as
      // it stands: nothing it left to close runs outside its budget.
      if (spare_thread) vm.spare_entry_threads().erase(*spare_thread);
      entry.reset();
    } else {
      lua_settop(co, 0);
      if (!spare_thread) vm.spare_entry_threads()[std::string(mod_id)] = std::move(*entry);
      entry.reset();
    }
  });
  call.over_share = spent.finish();
  call.cpu = spent.took();
  vm.entry_ended(spent, EntryKind::Tick, began);
  call.call_cpu = before + call.cpu;
  if (entry) entry->cpu = call.call_cpu;
  if (!ran.ok()) return ScriptError::vm(ran.error());
  if (unarmed) return std::move(*unarmed);
  if (call.paused) paused = std::move(entry);
  return call;
}

}  // namespace varnok::script
