// One call into a mod's filed callback, as the runners that call listed mods
// one by one make it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/script/lua.h"
#include "core/script/mod_ledger.h"
#include "core/script/script_error.h"

namespace varnok::script {

class ModVm;

// What the call came to: nothing callable filed (the conversion error), the
// callback's own failure, or neither.
struct ModCall {
  std::optional<std::string> not_callable;
  std::optional<lua::Failure> raised;
  // The failure is the deadline's, met while the count was within the budget:
  // the time went to work the mod is not charged for (budget.h), and the mod
  // is not to blame.
  bool clock_stop = false;
  // The overrun was another mod's, whose export the callback called: that
  // mod is blamed for it, and this one is not (exports.h).
  bool blamed_elsewhere = false;
  // The mod's entries took more than its share of the thread's CPU time
  // (mod_ledger.h): the words that say so. The caller disables it.
  std::optional<std::string> over_share;
  // The thread CPU time the call took (of a call in slices, this slice's).
  std::chrono::nanoseconds cpu{0};
  // A call in slices that paused: it goes on in a later slice.
  bool paused = false;
  // Of a call in slices: the thread CPU time of all its slices so far.
  std::chrono::nanoseconds call_cpu{0};
};

// The resume of a call's coroutine on a fiber of its own (mod_call.cpp).
struct FiberResume;

// A call in slices between two of them: its coroutine, where it gave back,
// and its budget, set aside (budget.h). A call that gave back inside a C
// function waits on its fiber too.
struct PausedCall {
  lua::Ref thread_ref;
  lua_State* thread = nullptr;
  std::shared_ptr<lua::BudgetCounter> budget;
  std::shared_ptr<FiberResume> on_fiber;
  // The thread CPU time its slices took so far.
  std::chrono::nanoseconds cpu{0};
};

// Where a slice ends: after this much of the thread's CPU time, or of the
// budget's clock, from its start.
struct SliceLimit {
  std::chrono::nanoseconds cpu{0};
  std::chrono::nanoseconds held{0};
};

// The failure of an entry that returned although its budget ran out: some
// code on the way out caught the overrun and went on.
lua::Failure swallowed_overrun();

// Pushes the function a call is to call, answering its Lua type.
using PushCallee = std::function<int(lua_State*)>;

// Calls the function filed under `key` with the arguments `push_args` pushes
// (answering how many), under a fresh budget of `budget` instructions, and
// drops its results. Its thread CPU time is charged to the mod's ledger as
// `kind`, for the entry `hook` names (mod_ledger.h). An error is the
// engine's own: Lua could not take the steps around the call, or the budget
// could not be armed.
Result<ModCall, ScriptError> call_filed(ModVm& vm, std::string_view mod_id, const std::string& key, uint32_t budget,
                                        const std::function<int(lua_State*)>& push_args,
                                        EntryKind kind = EntryKind::Tick, std::string_view hook = {});
// The same for the function `push_callee` pushes, where it is not filed
// under a name of its own (a material's random tick).
Result<ModCall, ScriptError> call_pushed(ModVm& vm, std::string_view mod_id, const PushCallee& push_callee,
                                         uint32_t budget, const std::function<int(lua_State*)>& push_args,
                                         EntryKind kind, std::string_view hook);

// `call_filed` as a tick's call in slices: the call runs in a coroutine of
// its own, resumed on a fiber, and pauses once `limit` is spent, at the
// first point where it can (budget.h). Without `paused` it begins; with it, the paused call goes on,
// and `paused` is left empty. When the call pauses again, `paused` holds it
// and the answer says so; its CPU time is this slice's, charged to the
// ledger as a tick's, for the entry `hook` names. A call made inside
// another entry cannot pause: it runs as `call_filed` runs it.
Result<ModCall, ScriptError> call_filed_in_slices(ModVm& vm, std::string_view mod_id, const std::string& key,
                                                  uint32_t budget, const std::function<int(lua_State*)>& push_args,
                                                  std::optional<PausedCall>& paused, SliceLimit limit,
                                                  std::string_view hook);
// The same for the function `push_callee` pushes (`call_pushed`); a paused
// call goes on without it.
Result<ModCall, ScriptError> call_pushed_in_slices(ModVm& vm, std::string_view mod_id, const PushCallee& push_callee,
                                                   uint32_t budget, const std::function<int(lua_State*)>& push_args,
                                                   std::optional<PausedCall>& paused, SliceLimit limit,
                                                   std::string_view hook);

}  // namespace varnok::script
