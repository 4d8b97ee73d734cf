/*
 * Turns player and world events into Lua tables and hands them to the mods' handlers. Each hook
 * builds its event first and answers with a default `HookAnswer` when that fails, so no handler
 * meets a half-filled table. The broadcast hooks then pass the table on with the key of their
 * handler list. A dialog event concerns a single mod, so its hook makes the protected, budgeted
 * call itself and decides from the outcome whether that mod is disabled.
 */
#include "core/script/runners/player_events.h"

#include <bit>
#include <string_view>
#include <utility>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/log.h"
#include "core/script/budget.h"
#include "core/script/clock_stops.h"
#include "core/script/mod_ledger.h"
#include "core/script/error_reason.h"
#include "core/script/mod_vm.h"
#include "core/script/registry.h"
#include "core/script/registry_readers.h"
#include "core/script/runners/event_fields.h"
#include "core/script/runners/mod_call.h"
#include "core/script/stack_table.h"

namespace varnok::script {

namespace {

// Each key names the list a broadcast hook's handlers are looked up in; it has to match the key
// they were filed under.
constexpr const char* kJoinersKey = "varnok.joiners";
constexpr const char* kLeaversKey = "varnok.leavers";
constexpr const char* kMoversKey = "varnok.movers";
constexpr const char* kDismountersKey = "varnok.dismounters";
constexpr const char* kEntityUsersKey = "varnok.entity_users";
constexpr const char* kFlowersKey = "varnok.flowers";
// Dialog events have no list key: this name and the owning mod's id together make the key of one
// handler. The ledger and the error use the same name.
constexpr std::string_view kDialogHook = "on_dialog_event";

// A word's position in these arrays is its code, so reordering them changes what handlers are
// told: slot click 2 reads "shift_left", while press click 2 reads "double".
constexpr std::string_view kDismountReasons[] = {"sneak", "dismount", "gone", "leave"};
constexpr std::string_view kPressClicks[] = {"left", "right", "double"};
constexpr std::string_view kSlotClicks[] = {"left", "right", "shift_left", "shift_right"};

// A code's word; raises (so the event is not built) for a code with none.
template <size_t N>
std::string_view word_of(lua_State* L, const std::string_view (&words)[N], uint8_t code, std::string_view what) {
  // The bound is the length of the array passed in: of the four dismount reasons, code 3 gives
  // "leave" and code 4 raises.
  if (code >= N) lua::raise(L, "no " + std::string(what) + " has the code " + std::to_string(code));
  return words[code];
}

// Expects the event table on top of the stack. The new table sits above it while x, y and z are
// set, and `lua_setfield` then pops it into the event, leaving the stack as it was.
void set_block_pos(lua_State* L, const char* field, const BlockPos& pos) {
  lua_createtable(L, 0, 3);
  set_integer(L, "x", pos.x);
  set_integer(L, "y", pos.y);
  set_integer(L, "z", pos.z);
  lua_setfield(L, -2, field);
}

void set_stack(lua_State* L, const char* field, const Stack& stack) {
  stack_to_table(L, stack);
  lua_setfield(L, -2, field);
}

HookAnswer presence(ModVm& vm, std::string_view hook, const char* list_key, const PlayerPresence& who) {
  auto event = event_table(vm.lua(), 2, [&](lua_State* L) {
    set_text(L, "player", who.player.to_hex());
    set_text(L, "name", who.name);
  });
  if (!event) return HookAnswer{};
  // The player comes or goes whatever a handler answers, so no handler may
  // keep the later mods from hearing of it.
  return notify_all(vm, hook, list_key, *event);
}

// Writes straight into the event table, beside `player` and `form`, so which other fields exist
// depends on `kind`. The chain has no final else: a new input kind without a branch would compile
// and add no fields.
void fill_dialog_input(lua_State* L, const wire::DialogInput& input) {
  using namespace wire::dialog_inputs;
  std::visit(
      [&](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, Pressed>) {
          set_text(L, "kind", "pressed");
          set_text(L, "name", kind.widget_name);
          set_text(L, "click", word_of(L, kPressClicks, kind.click, "press"));
        } else if constexpr (std::is_same_v<Kind, Submitted>) {
          set_text(L, "kind", "submitted");
          set_text(L, "name", kind.widget_name);
          set_text(L, "text", kind.dialog_text);
        } else if constexpr (std::is_same_v<Kind, Toggled>) {
          set_text(L, "kind", "toggled");
          set_text(L, "name", kind.widget_name);
          set_bool(L, "checked", kind.checked);
        } else if constexpr (std::is_same_v<Kind, Slid>) {
          set_text(L, "kind", "slid");
          set_text(L, "name", kind.widget_name);
          set_integer(L, "value", kind.value);
        } else if constexpr (std::is_same_v<Kind, Chose>) {
          set_text(L, "kind", "chose");
          set_text(L, "name", kind.widget_name);
          // Lua counts from 1, so choice 0 arrives as index 1. Widening before the addition keeps
          // the sum in `lua_Integer`.
          set_integer(L, "index", lua_Integer{kind.index} + 1);
        } else if constexpr (std::is_same_v<Kind, Clicked>) {
          set_text(L, "kind", "clicked");
          set_text(L, "view", kind.view);
          set_integer(L, "index", lua_Integer{kind.slot} + 1);
          set_text(L, "click", word_of(L, kSlotClicks, kind.click, "click"));
        } else if constexpr (std::is_same_v<Kind, Chiselled>) {
          set_text(L, "kind", "chiselled");
          set_text(L, "name", kind.widget_name);
          set_integer(L, "shape", kind.chiselled_shape);
          // With no cells the field is left out, so a handler reads nil rather than an empty
          // table.
          if (!kind.chiselled_cells.empty()) {
            lua_createtable(L, static_cast<int>(kind.chiselled_cells.size()), 0);
            for (size_t i = 0; i < kind.chiselled_cells.size(); ++i) {
              lua_pushinteger(L, kind.chiselled_cells[i]);
              lua_rawseti(L, -2, static_cast<lua_Integer>(i) + 1);
            }
            lua_setfield(L, -2, "cells");
          }
        } else if constexpr (std::is_same_v<Kind, Closed>) {
          set_text(L, "kind", "closed");
        } else if constexpr (std::is_same_v<Kind, Dropped>) {
          set_text(L, "kind", "dropped");
          set_text(L, "click", word_of(L, kSlotClicks, kind.click, "click"));
        }
      },
      input.value);
}

}  // namespace

HookAnswer ModVm::run_on_player_join(const PlayerPresence& join) {
  return presence(*this, "on_player_join", kJoinersKey, join);
}

HookAnswer ModVm::run_on_player_leave(const PlayerPresence& leave) {
  return presence(*this, "on_player_leave", kLeaversKey, leave);
}

HookAnswer ModVm::run_on_player_move(const PlayerMove& move) {
  auto event = event_table(lua(), 6, [&](lua_State* L) {
    set_text(L, "player", move.player.to_hex());
    set_integer(L, "x", move.at.x);
    set_integer(L, "y", move.at.y);
    set_integer(L, "z", move.at.z);
    set_text(L, "domain", move.domain);
    // Without an earlier position the field is absent, and handlers must allow for nil.
    if (move.from) set_block_pos(L, "from", *move.from);
  });
  if (!event) return HookAnswer{};
  return notify_all(*this, "on_player_move", kMoversKey, *event);
}

HookAnswer ModVm::run_on_dismount(const Dismount& dismount) {
  auto event = event_table(lua(), 7, [&](lua_State* L) {
    set_text(L, "player", dismount.player.to_hex());
    set_integer(L, "entity", static_cast<lua_Integer>(dismount.mount));
    set_text(L, "reason", word_of(L, kDismountReasons, dismount.reason, "dismount reason"));
    set_text(L, "domain", dismount.domain);
    set_number(L, "x", dismount.at[0]);
    set_number(L, "y", dismount.at[1]);
    set_number(L, "z", dismount.at[2]);
  });
  if (!event) return HookAnswer{};
  return notify_all(*this, "on_dismount", kDismountersKey, *event);
}

// Unlike the broadcasts around it, this one goes through `ask_all`. `owner` and `held` are set
// only where the event carries them.
HookAnswer ModVm::run_on_use_entity(const UseEntity& use) {
  auto event = event_table(lua(), 4, [&](lua_State* L) {
    set_text(L, "player", use.player.to_hex());
    set_integer(L, "target", static_cast<lua_Integer>(use.target));
    if (use.owner) set_text(L, "owner", use.owner->to_hex());
    if (use.held) set_stack(L, "held", *use.held);
  });
  if (!event) return HookAnswer{};
  return ask_all(*this, "on_use_entity", kEntityUsersKey, *event);
}

HookAnswer ModVm::run_on_fluid_flow(const FluidFlow& flow) {
  std::optional<std::string> block;
  // The first entry with the blocking material gives its id. With no match, `block` stays empty
  // and the event has no such field.
  for (BlockListEntry& entry : read_blocks()) {
    if (entry.material == flow.blocking) {
      block = std::move(entry.id);
      break;
    }
  }
  auto event = event_table(lua(), 8, [&](lua_State* L) {
    set_block_pos(L, "from", flow.from);
    set_block_pos(L, "into", flow.into);
    set_text(L, "fluid", flow.fluid);
    set_integer(L, "volume", flow.volume);
    set_integer(L, "occupancy", flow.occupancy);
    // The number of set bits in the occupancy mask: 0b1011 gives 3 units.
    set_integer(L, "units", std::popcount(flow.occupancy));
    if (block) set_text(L, "block", *block);
    if (flow.meets) set_text(L, "meets", *flow.meets);
  });
  if (!event) return HookAnswer{};
  // The flow stands whatever a handler answers: every mod hears of it.
  return notify_all(*this, "on_fluid_flow", kFlowersKey, *event);
}

HookAnswer ModVm::run_on_dialog_event(const DialogEvent& dialog) {
  auto event = event_table(lua(), 8, [&](lua_State* L) {
    set_text(L, "player", dialog.player.to_hex());
    set_text(L, "form", dialog.form);
    fill_dialog_input(L, dialog.input);
    if (dialog.stack) set_stack(L, "stack", *dialog.stack);
  });
  if (!event) return HookAnswer{};
  // A dialog can outlive its mod's good standing: once the owner is disabled, its handler is not
  // called.
  if (disabled_->contains(dialog.owner_mod)) return HookAnswer{};

  const std::string key = handler_key(kDialogHook, dialog.owner_mod);
  HookAnswer answer;
  std::optional<lua::Failure> raised;
  bool clock_stop = false;
  bool blamed_elsewhere = false;
  // Outside the protected steps: a Lua error there unwinds without running
  // destructors.
  const auto began = budget_now();
  LedgerEntry spent(ledger_.get(), dialog.owner_mod, EntryKind::Tick, kDialogHook);
  auto ran = lua::protect(lua(), [&](lua_State* L) {
    // Returning early, here or when the budget cannot be armed, leaves `taken` unset and raises
    // nothing; the ledger entry is still finished below.
    if (lua::get_named(L, key.c_str()) != LUA_TFUNCTION) return;
    const auto charging = charge_to(dialog.owner_mod);
    auto budget = EntryBudget::arm(L, budget_);
    if (!budget.ok()) return;
    event->push(L);
    // Asking for exactly one result makes Lua pad a bare return with nil, so index -1 is valid
    // when the answer is read.
    auto called = lua::pcall(L, 1, 1);
    if (!called.ok()) raised = std::move(called).error();
    // An overrun ends the entry even where something swallowed its error on
    // the way out.
    if (!raised && !budget->nested() && budget_exhausted(L)) raised = swallowed_overrun();
    // In a nested call the budget belongs to the outer entry, so both flags stay false here.
    if (raised) {
      clock_stop = !budget->nested() && stopped_by_clock_alone(L);
      blamed_elsewhere = !budget->nested() && overrun_blamed_elsewhere(L);
      return;
    }
    // Only the boolean true takes the event; a truthy 1 or "yes" does not.
    answer.taken = lua_isboolean(L, -1) && lua_toboolean(L, -1);
  });
  // Holds the reason for disabling the mod even where the failure alone would be excused: being
  // over its CPU share here, or the ledger's verdict on a clock stop further down.
  std::optional<std::string> repeated = spent.finish();
  entry_ended(spent, EntryKind::Tick, began);
  if (!ran.ok()) return HookAnswer{};
  // A mod past its share of the CPU time is disabled whatever it answered.
  if (repeated && !raised) {
    // A mod over its share may have returned normally, so a failure is supplied for the error
    // built below.
    raised = swallowed_overrun();
    answer.taken = false;
  }
  // If the handler called another mod's export and that overran, the owner is spared and the
  // answer carries no failure, unless the owner is over its own share too.
  if (!raised || (blamed_elsewhere && !repeated)) return answer;
  if (clock_stop && !repeated) {
    // A stop by the clock alone is reported to the ledger, and the mod stays enabled as long as
    // that returns no text.
    repeated = ledger_->stop(kDialogHook, dialog.owner_mod);
    if (!repeated) return answer;
  }
  ScriptError error = script_error_from_lua(*raised, dialog.owner_mod, kDialogHook);
  disabled_->disable(dialog.owner_mod, disable_reason(error, repeated));
  log_disabling(kLogTarget, *disabled_, "disabling mod after a on_dialog_event failure",
                {{"mod_id", dialog.owner_mod}, {"error", error.message()},
                 {"reason", logged_disable_reason(error, repeated)}});
  // Moved only now, because the disabling and the log line above still read `error`.
  answer.failures.emplace_back(dialog.owner_mod, std::move(error));
  return answer;
}

}  // namespace varnok::script
