// The instruction budget: a count hook that fires every 4096 VM instructions
// and, once the armed limit is passed, raises "varnok: instruction budget
// exceeded" at every firing until it is removed.
//
// `set_budget_hook`/`remove_budget_hook` are the raw arming, used alike by the
// mod VM and the HUD state. Entries into mod code go through `EntryBudget`,
// which knows about nesting: the outermost entry gets a fresh count, and an
// entry made while another one runs (a host function that calls back into
// mods) counts against the running one, so the hook is never re-armed or
// removed under the feet of the code that is still running.
#pragma once

#include <cstdint>
#include <optional>

#include "core/error.h"
#include "core/script/lua.h"
#include "core/script/script_error.h"

namespace varnok::script {

inline constexpr int kBudgetStep = 4096;

// Arms a fresh counter {0, limit} with a count hook every 4096 instructions
// and no other events, replacing whatever hook and counter were armed.
Result<void, lua::Failure> set_budget_hook(lua_State* L, uint32_t limit);
// Clears the hook entirely; the counter is dropped.
void remove_budget_hook(lua_State* L);

// The hook itself: adds 4096 to the armed counter and raises the budget error
// once the counter is past the limit.
void budget_hook(lua_State* L, lua_Debug* ar);

// Whether an armed counter is past its limit. The sandbox's error catchers use
// this to refuse to swallow an overrun.
bool budget_exhausted(lua_State* L);

// `set_budget_hook` with a binding failure turned into `ScriptError::vm`.
Result<void, ScriptError> install_instruction_budget(lua_State* L, uint32_t limit);

// One entry into mod code under the budget.
class EntryBudget {
 public:
  // Outermost: arms a fresh count of `limit`. Nested: joins the running count.
  static Result<EntryBudget, ScriptError> arm(lua_State* L, uint32_t limit);
  EntryBudget(EntryBudget&& other) noexcept;
  EntryBudget& operator=(EntryBudget&&) = delete;
  EntryBudget(const EntryBudget&) = delete;
  ~EntryBudget();

  // True when this entry runs inside another one and shares its count.
  bool nested() const { return nested_; }

 private:
  EntryBudget(lua_State* L, bool nested) : L_(L), nested_(nested) {}
  lua_State* L_;
  bool nested_;
};

}  // namespace varnok::script
