#include "core/script/runners/world_steps.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string_view>

#include "core/log.h"
#include "core/pos.h"
#include "core/script/budget.h"
#include "core/script/clock_stops.h"
#include "core/script/mod_ledger.h"
#include "core/script/error_reason.h"
#include "core/script/mod_vm.h"
#include "core/script/registry.h"
#include "core/script/runners/chunk_gen.h"
#include "core/script/runners/event_fields.h"
#include "core/script/runners/mod_call.h"

namespace varnok::script {

namespace {

constexpr const char* kWorldInitKey = "varnok.world_init";
constexpr const char* kRandomTicksKey = "varnok.random_ticks";
constexpr const char* kRandomTickOwnersKey = "varnok.random_tick_owners";
constexpr uint64_t kWorldInitBudgetFactor = 1024;
constexpr const char* kRandomTickHook = "random_tick";
// The least slice of the tick's time a step let in past its bound is given,
// and the oldest paused random tick.
constexpr std::chrono::nanoseconds kLeastStepSlice = std::chrono::milliseconds(2);

// Pushes the random tick filed for `material`, answering its type.
int push_random_tick(lua_State* L, MaterialId material) {
  if (lua::get_named(L, kRandomTicksKey) != LUA_TTABLE) return lua_type(L, -1);
  const int type = lua_rawgeti(L, -1, material);
  lua_remove(L, -2);
  return type;
}

// What a random tick came to, once it ended (or the ledger judged a slice
// of it): a failure disables its owner.
std::optional<ModFailure> judge_random_tick(ModVm& vm, const std::string& owner, ModCall& called) {
  if (called.not_callable) return std::nullopt;
  std::optional<std::string> repeated = called.over_share;
  std::optional<lua::Failure> raised = std::move(called.raised);
  if (repeated && !raised) raised = swallowed_overrun();
  if (!raised || (called.blamed_elsewhere && !repeated)) return std::nullopt;
  if (called.clock_stop && !repeated) {
    repeated = vm.ledger()->stop(kRandomTickHook, owner);
    if (!repeated) return std::nullopt;
  }
  ScriptError error = script_error_from_lua(*raised, owner, kRandomTickHook);
  vm.disabled_mods()->disable(owner, disable_reason(error, repeated));
  log_disabling(kLogTarget, *vm.disabled_mods(), "disabling mod after a random_tick failure",
                {{"mod_id", owner}, {"error", error.message()}, {"reason", logged_disable_reason(error, repeated)}});
  return ModFailure{owner, std::move(error)};
}

}  // namespace

uint32_t world_init_budget(uint32_t per_call) {
  const uint64_t budget = uint64_t{per_call} * kWorldInitBudgetFactor;
  return budget > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(budget);
}

Result<std::vector<ModFailure>, ScriptError> ModVm::run_world_init() {
  begin_log_window();
  std::vector<std::string> mods;
  auto listed = lua::protect(lua(), [&](lua_State* L) {
    if (lua::get_named(L, kWorldInitKey) != LUA_TTABLE) {
      lua::raise(L, "`" + std::string(kWorldInitKey) + "`: " + lua::wrong_type(L, -1, "table").message);
    }
    mods = registry_string_list(L, -1);
  });
  if (!listed.ok()) return ScriptError::vm(listed.error());

  std::vector<ModFailure> failures;
  for (const std::string& mod_id : mods) {
    if (disabled_->contains(mod_id)) continue;
    const std::string key = handler_key("on_world_init", mod_id);
    auto called = call_filed(
        *this, mod_id, key, world_init_budget(budget_), [](lua_State*) { return 0; }, EntryKind::Start);
    if (!called.ok()) return std::move(called).error();
    if (called->not_callable) return ScriptError::vm("lua54", "`" + key + "`: " + *called->not_callable);
    if (called->raised && !called->blamed_elsewhere) {
      std::optional<std::string> repeated;
      if (called->clock_stop) {
        repeated = ledger_->stop("on_world_init", mod_id);
        if (!repeated) continue;
      }
      ScriptError error = script_error_from_lua(*called->raised, mod_id, "on_world_init");
      disabled_->disable(mod_id, disable_reason(error, repeated));
      log_disabling(kLogTarget, *disabled_, "disabling mod after a world pre-pass failure",
                 {{"mod_id", mod_id}, {"error", error.message()}, {"reason", logged_disable_reason(error, repeated)}});
      failures.emplace_back(mod_id, std::move(error));
    }
  }
  return failures;
}

SliceLimit ModVm::random_tick_room(bool paused) const {
  return SliceLimit{ModLedger::kTickTotal / 2 - tick_cpu_, ModLedger::held_bound(paused) / 2 - tick_held_};
}

HookAnswer ModVm::run_random_ticks(BlockPos block, MaterialId material) {
  std::string owner;
  bool callable = false;
  auto looked_up = lua::protect(lua(), [&](lua_State* L) {
    if (lua::get_named(L, kRandomTicksKey) != LUA_TTABLE) return;
    callable = lua_rawgeti(L, -1, material) == LUA_TFUNCTION;
    if (!callable) return;
    if (lua::get_named(L, kRandomTickOwnersKey) == LUA_TTABLE && lua_rawgeti(L, -1, material) == LUA_TSTRING) {
      size_t length = 0;
      const char* text = lua_tolstring(L, -1, &length);
      owner.assign(text, length);
    }
  });
  if (!looked_up.ok() || !callable || disabled_->contains(owner)) return HookAnswer{};
  // A random tick is a chance, not a debt: one the tick has no room for, one
  // a stop would wait for, or one of a mod whose random tick is under way,
  // is not owed. The random ticks leave half the tick's time for mods to
  // its other entries: the tickers, the steppers and the events do not wait
  // behind chances, however many come up.
  const SliceLimit limit = random_tick_room();
  if (stopping() || (ticks_begun_ && (limit.cpu.count() <= 0 || limit.held.count() <= 0))) return HookAnswer{};
  const auto under_way = [&](const auto& paused) { return paused.first == owner; };
  if (std::any_of(paused_random_ticks_.begin(), paused_random_ticks_.end(), under_way)) return HookAnswer{};

  const auto push_callee = [material](lua_State* L) { return push_random_tick(L, material); };
  const auto push_event = [&](lua_State* L) {
    lua_createtable(L, 0, 4);
    set_integer(L, "x", block.x);
    set_integer(L, "y", block.y);
    set_integer(L, "z", block.z);
    set_integer(L, "material", material);
    return 1;
  };
  std::optional<PausedCall> call;
  Result<ModCall, ScriptError> called = ModCall{};
  // In ticks the simulation begins the call runs in slices, as the tickers'
  // do; elsewhere (a tool's tick) it runs to its end.
  if (ticks_begun_) {
    called = call_pushed_in_slices(*this, owner, push_callee, budget_, push_event, call, limit, kRandomTickHook);
  } else {
    called = call_pushed(*this, owner, push_callee, budget_, push_event, EntryKind::Tick, kRandomTickHook);
  }
  // The engine's own steps failed: no tick, and nobody to blame.
  if (!called.ok()) return HookAnswer{};
  HookAnswer answer;
  if (auto failure = judge_random_tick(*this, owner, *called)) answer.failures.push_back(std::move(*failure));
  if (call && !disabled_->contains(owner)) paused_random_ticks_.emplace_back(owner, std::move(*call));
  return answer;
}

HookAnswer ModVm::go_on_random_ticks() {
  HookAnswer answer;
  if (paused_random_ticks_.empty()) return answer;
  // A stop drops them with the rest of the tick.
  if (stopping()) {
    paused_random_ticks_.clear();
    return answer;
  }
  std::vector<std::pair<std::string, PausedCall>> paused_before = std::move(paused_random_ticks_);
  paused_random_ticks_.clear();
  // Resumed, a call needs nothing pushed.
  const auto no_callee = [](lua_State* L) {
    lua_pushnil(L);
    return LUA_TNIL;
  };
  const auto no_arguments = [](lua_State*) { return 0; };
  bool first = true;
  for (auto& [owner, paused] : paused_before) {
    // A disabled mod's call is dropped with the mod.
    if (disabled_->contains(owner)) continue;
    if (stopping()) {
      paused_random_ticks_.clear();
      break;
    }
    // Paused work goes on whatever the number of paused calls, and the
    // tick's other entries whatever the paused work.
    SliceLimit limit = random_tick_room(true);
    if (first) {
      limit = SliceLimit{std::max(limit.cpu, kLeastStepSlice), std::max(limit.held, kLeastStepSlice)};
    } else if (limit.cpu.count() <= 0 || limit.held.count() <= 0) {
      paused_random_ticks_.emplace_back(owner, std::move(paused));
      continue;
    }
    first = false;
    std::optional<PausedCall> call = std::move(paused);
    auto called = call_pushed_in_slices(*this, owner, no_callee, budget_, no_arguments, call, limit, kRandomTickHook);
    if (!called.ok()) continue;
    if (auto failure = judge_random_tick(*this, owner, *called)) answer.failures.push_back(std::move(*failure));
    if (call && !disabled_->contains(owner)) paused_random_ticks_.emplace_back(owner, std::move(*call));
  }
  return answer;
}

Result<std::optional<ModFailure>, ScriptError> ModVm::step_entity(std::string_view mod_id,
                                                                  std::span<const uint64_t> entities, uint32_t dt) {
  if (disabled_->contains(mod_id)) {
    paused_steps_.erase(std::string(mod_id));
    return std::optional<ModFailure>{};
  }
  // No entities, no step; but one under way goes on, its code mid-run.
  if (entities.empty() && !paused_steps_.contains(mod_id)) return std::optional<ModFailure>{};
  const std::string key = handler_key("on_entity_step", mod_id);
  lua::Ref stepper;
  auto fetched = lua::protect(lua(), [&](lua_State* L) {
    if (lua::get_named(L, key.c_str()) == LUA_TFUNCTION) stepper = lua::Ref::pop(L);
  });
  if (!fetched.ok() || !stepper) return std::optional<ModFailure>{};
  // A stop drops the steps under way with the rest of the tick.
  if (stopping()) {
    paused_steps_.clear();
    return std::optional<ModFailure>{};
  }
  const auto owe = [&] {
    uint32_t& waited = owed_steps_[std::string(mod_id)];
    waited = dt > UINT32_MAX - waited ? UINT32_MAX : waited + dt;
  };
  // Once the tick's bound is spent the mod's entities wait, owed the time
  // they waited; the one that waited longest has its turn each tick
  // whatever, so that steppers early in the order cannot keep the later ones
  // waiting for ever. A step under way waits so too.
  if (ticks_begun_ && tick_bound_spent()) {
    auto owed = owed_steps_.find(mod_id);
    if (owed == owed_steps_.end() || owed->second < longest_owed_ || owed_step_taken_) {
      owe();
      return std::optional<ModFailure>{};
    }
    owed_step_taken_ = true;
  }
  if (auto under_way = paused_steps_.find(mod_id); under_way != paused_steps_.end()) {
    PausedStep step = std::move(under_way->second);
    paused_steps_.erase(under_way);
    // The entities gone since are not stepped; the one paused inside its
    // step goes on with it.
    std::set<uint64_t> present(entities.begin(), entities.end());
    std::vector<uint64_t> left(step.entities.begin(), step.entities.begin() + static_cast<std::ptrdiff_t>(step.next));
    for (size_t i = step.next; i < step.entities.size(); ++i) {
      if ((i == step.next && step.call) || present.contains(step.entities[i])) left.push_back(step.entities[i]);
    }
    step.entities = std::move(left);
    auto stepped = go_on_stepping(mod_id, step);
    if (!stepped.ok() || *stepped) return stepped;
    // This tick's step waits for the one under way, and for room after it.
    if (step.next < step.entities.size()) {
      paused_steps_.emplace(std::string(mod_id), std::move(step));
      owe();
      return std::optional<ModFailure>{};
    }
    if (stopping() || (ticks_begun_ && tick_bound_spent())) {
      owe();
      return std::optional<ModFailure>{};
    }
  }
  if (auto owed = owed_steps_.find(mod_id); owed != owed_steps_.end()) {
    dt = owed->second > UINT32_MAX - dt ? UINT32_MAX : owed->second + dt;
    owed_steps_.erase(owed);
  }
  PausedStep step{std::vector<uint64_t>(entities.begin(), entities.end()), dt, 0, std::nullopt};
  auto stepped = go_on_stepping(mod_id, step);
  if (stepped.ok() && !*stepped && step.next < step.entities.size()) {
    paused_steps_.emplace(std::string(mod_id), std::move(step));
  }
  return stepped;
}

Result<std::optional<ModFailure>, ScriptError> ModVm::go_on_stepping(std::string_view mod_id, PausedStep& step) {
  const std::string key = handler_key("on_entity_step", mod_id);
  const auto done = [&] {
    step.next = step.entities.size();
    step.call.reset();
  };
  bool first = true;
  while (step.next < step.entities.size()) {
    // The server stops: the entities not yet stepped are left as they are.
    if (stopping()) {
      done();
      break;
    }
    const uint64_t entity = step.entities[step.next];
    const auto push = [&](lua_State* L) {
      lua_pushinteger(L, static_cast<lua_Integer>(entity));
      lua_pushinteger(L, step.dt);
      return 2;
    };
    Result<ModCall, ScriptError> called = ModCall{};
    if (ticks_begun_) {
      // What the tick's time for mods leaves; the step let in first has a
      // slice whatever, so that each has its turn.
      SliceLimit limit{ModLedger::kTickTotal - tick_cpu_, ModLedger::held_bound(step.call.has_value()) - tick_held_};
      if (first) {
        limit = SliceLimit{std::max(limit.cpu, kLeastStepSlice), std::max(limit.held, kLeastStepSlice)};
      } else if (limit.cpu.count() <= 0 || limit.held.count() <= 0) {
        return std::optional<ModFailure>{};
      }
      called = call_filed_in_slices(*this, mod_id, key, budget_, push, step.call, limit, "on_entity_step");
    } else {
      called = call_filed(*this, mod_id, key, budget_, push, EntryKind::Tick, "on_entity_step");
    }
    first = false;
    if (!called.ok()) {
      done();
      return std::move(called).error();
    }
    // A stepper gone since is no step.
    if (called->not_callable) {
      done();
      break;
    }
    std::optional<std::string> repeated = called->over_share;
    std::optional<lua::Failure> raised = std::move(called->raised);
    // A step that paused has no result yet; only the ledger may judge it.
    if (!called->paused) ++step.next;
    if (repeated && !raised) raised = swallowed_overrun();
    if (raised && called->blamed_elsewhere && !repeated) continue;
    if (raised) {
      if (called->clock_stop && !repeated) {
        repeated = ledger_->stop("on_entity_step", std::string(mod_id));
        if (!repeated) continue;
      }
      done();
      ScriptError error = script_error_from_lua(*raised, mod_id, "on_entity_step");
      disabled_->disable(mod_id, disable_reason(error, repeated));
      log_disabling(kLogTarget, *disabled_, "disabling mod after an entity step failure",
                 {{"mod_id", mod_id}, {"error", error.message()}, {"reason", logged_disable_reason(error, repeated)}});
      return std::optional<ModFailure>(ModFailure{std::string(mod_id), std::move(error)});
    }
    if (called->paused) return std::optional<ModFailure>{};
  }
  return std::optional<ModFailure>{};
}

std::vector<std::string> ModVm::shared_table_snapshot() { return disabled_->snapshot(); }

}  // namespace varnok::script
