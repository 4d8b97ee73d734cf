#include "core/script/dispatch.h"

#include <algorithm>

#include "core/log.h"
#include "core/script/budget.h"
#include "core/script/clock_stops.h"
#include "core/script/error_reason.h"
#include "core/script/mod_ledger.h"
#include "core/script/ids.h"
#include "core/script/library_costs.h"
#include "core/script/mod_vm.h"
#include "core/script/registry.h"
#include "core/script/runners/event_fields.h"
#include "core/script/runners/mod_call.h"
#include "core/text.h"

namespace varnok::script {

namespace {

using Drops = std::vector<std::pair<std::string, uint32_t>>;

// What one handler's asking came to.
struct Asked {
  enum class Outcome { Skipped, Allowed, Refused, Failed, Unreadable } outcome = Outcome::Skipped;
  std::optional<std::string> refusal;
  std::optional<Drops> drops;
  lua::Failure failure;
  bool nested = false;  // the handler ran inside another entry into mod code
  bool clock_stop = false;  // stopped by the deadline alone (budget.h)
  bool blamed_elsewhere = false;  // another mod's export overran (exports.h)
  std::optional<std::string> over_share;  // more than its CPU share (mod_ledger.h)
};

int read_drops_field(lua_State* L) {
  lua_getfield(L, 1, "drops");
  return 1;
}

lua::Failure unreadable_pair(const lua::ConversionError& error) {
  return lua::Failure{lua::Failure::Kind::Runtime,
                      "`drops` is a table of block id to units per block: " + error.message, {}};
}

// Reads the table answer at the top. Reading `drops` may run the answer's own
// metamethods, so it is protected and still under the handler's budget.
void read_table_answer(lua_State* L, const std::string& mod_id, Asked& asked) {
  lua_pushcfunction(L, &read_drops_field);
  lua_pushvalue(L, -2);
  auto read = lua::pcall(L, 1, 1);
  if (!read.ok()) {
    asked.outcome = Asked::Outcome::Unreadable;
    asked.failure = std::move(read).error();
    return;
  }
  asked.outcome = Asked::Outcome::Allowed;
  if (lua_isnil(L, -1)) return;
  if (lua_type(L, -1) != LUA_TTABLE) {
    asked.outcome = Asked::Outcome::Unreadable;
    asked.failure = lua::Failure{lua::Failure::Kind::Runtime, lua::wrong_type(L, -1, "table").message, {}};
    return;
  }
  int drops = lua_gettop(L);
  Drops pairs;
  charge_table_walk(L, drops);
  lua_pushnil(L);
  while (lua_next(L, drops) != 0) {
    auto id = lua::to_string(L, -2);
    if (!id.ok()) {
      asked.outcome = Asked::Outcome::Unreadable;
      asked.failure = unreadable_pair(id.error());
      return;
    }
    auto units = lua::to_u32(L, -1);
    if (!units.ok()) {
      asked.outcome = Asked::Outcome::Unreadable;
      asked.failure = unreadable_pair(units.error());
      return;
    }
    pairs.emplace_back(qualified_id(mod_id, *id), *units);
    lua_pop(L, 1);
  }
  std::sort(pairs.begin(), pairs.end());
  asked.drops = std::move(pairs);
}

void read_answer(lua_State* L, const std::string& mod_id, bool observe_only, Asked& asked) {
  asked.outcome = Asked::Outcome::Allowed;
  switch (lua_type(L, -1)) {
    case LUA_TBOOLEAN:
      if (!lua_toboolean(L, -1) && !observe_only) asked.outcome = Asked::Outcome::Refused;
      break;
    case LUA_TSTRING:
      if (!observe_only) {
        size_t length = 0;
        const char* bytes = lua_tolstring(L, -1, &length);
        // Only the bytes the cut can keep are repaired: a character is four
        // bytes at most, and repairing never shortens what it is given.
        std::string text = utf8_lossy(std::string_view(bytes, std::min(length, kRefusalLimit + 4)));
        asked.refusal = std::string(truncate_utf8(text, kRefusalLimit));
        asked.outcome = Asked::Outcome::Refused;
      }
      break;
    case LUA_TTABLE: read_table_answer(L, mod_id, asked); break;
    default: break;
  }
}

Asked ask_one(ModVm& vm, std::string_view hook, const HandlerEntry& entry, const lua::Ref& event, bool observe_only) {
  Asked asked;
  std::string key = entry.scoped ? scoped_handler_key(hook, entry.mod_id) : handler_key(hook, entry.mod_id);
  // Before the entry's time starts: the collection is nobody's work.
  vm.state().collect_when_due();
  // Outside the protected steps: a Lua error there unwinds without running
  // destructors.
  const auto began = budget_now();
  LedgerEntry spent(vm.ledger().get(), entry.mod_id, EntryKind::Tick, hook);
  auto ran = lua::protect(vm.lua(), [&](lua_State* L) {
    if (lua::get_named(L, key.c_str()) != LUA_TFUNCTION) return;
    const auto charging = vm.charge_to(entry.mod_id);
    auto budget = EntryBudget::arm(L, vm.budget());
    if (!budget.ok()) return;
    asked.nested = budget->nested();
    event.push(L);
    auto called = lua::pcall(L, 1, 1);
    // An overrun ends the entry even where something swallowed its error on
    // the way out.
    if (called.ok() && !asked.nested && budget_exhausted(L)) {
      lua_pop(L, 1);
      asked.outcome = Asked::Outcome::Failed;
      asked.failure = swallowed_overrun();
    } else if (!called.ok()) {
      asked.outcome = Asked::Outcome::Failed;
      asked.failure = std::move(called).error();
    }
    if (asked.outcome == Asked::Outcome::Failed) {
      asked.clock_stop = !asked.nested && stopped_by_clock_alone(L);
      asked.blamed_elsewhere = !asked.nested && overrun_blamed_elsewhere(L);
      return;
    }
    read_answer(L, entry.mod_id, observe_only, asked);
    // The budget ends here, after the answer was read.
  });
  asked.over_share = spent.finish();
  vm.entry_ended(spent, EntryKind::Tick, began);
  // The engine's own steps failed (no memory to look the handler up): the
  // handler was never asked.
  if (!ran.ok()) return Asked{};
  return asked;
}

void disable_after(ModVm& vm, HookAnswer& answer, std::string_view hook, const std::string& mod_id,
                   const lua::Failure& failure, bool unreadable, const std::optional<std::string>& repeated) {
  ScriptError error = script_error_from_lua(failure, mod_id, hook);
  vm.disabled_mods()->disable(mod_id, disable_reason(error, repeated));
  std::string message = unreadable ? "disabling mod after a " + std::string(hook) +
                                         " answer the engine could not read; the action is allowed to proceed"
                                   : "disabling mod after a " + std::string(hook) +
                                         " failure; the action is allowed to proceed";
  log_disabling(kLogTarget, *vm.disabled_mods(), message, {{"mod_id", mod_id}, {"error", error.message()}, {"reason", logged_disable_reason(error, repeated)}});
  answer.failures.emplace_back(mod_id, std::move(error));
}

std::vector<HandlerEntry> listed_entries(ModVm& vm, const char* list_key) {
  std::vector<HandlerEntry> entries;
  auto read = lua::protect(vm.lua(), [&](lua_State* L) {
    if (lua::get_named(L, list_key) != LUA_TTABLE) return;
    for (lua_Integer i = 1;; ++i) {
      int type = lua_rawgeti(L, -1, i);
      if (type == LUA_TNIL) break;
      if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        auto id = lua::to_string(L, -1);
        if (id.ok()) entries.push_back(HandlerEntry{std::move(*id), false});
      }
      lua_pop(L, 1);
    }
  });
  if (!read.ok()) entries.clear();
  return entries;
}

std::string_view brush_name(uint8_t brush) {
  switch (brush) {
    case 0: return "block";
    case 1: return "subnode";
    case 2: return "whole";
    default: return "none";
  }
}

}  // namespace

HookAnswer call_handler(ModVm& vm, std::string_view hook, std::vector<HandlerEntry> entries, const lua::Ref& event,
                        bool observe_only) {
  HookAnswer answer;
  // A player's arrival and leaving are heard even while the server stops:
  // what the mods keep of them is saved.
  const bool heard_on_stop = hook == "on_player_join" || hook == "on_player_leave";
  for (const HandlerEntry& entry : entries) {
    if (vm.disabled_mods()->contains(entry.mod_id)) continue;
    // The server stops: the rest of the tick is skipped, and an action its
    // handlers were not all asked about does not go ahead.
    if (!heard_on_stop && vm.stopping()) {
      if (!observe_only) {
        answer.allowed = false;
        answer.refusal = std::string();
        answer.drops.reset();
      }
      return answer;
    }
    Asked asked = ask_one(vm, hook, entry, event, observe_only);
    // A mod past its share of the CPU time is disabled whatever it answered.
    if (asked.over_share && (asked.outcome == Asked::Outcome::Allowed || asked.outcome == Asked::Outcome::Refused)) {
      asked.outcome = Asked::Outcome::Failed;
      asked.failure = swallowed_overrun();
    }
    switch (asked.outcome) {
      case Asked::Outcome::Skipped: break;
      case Asked::Outcome::Allowed:
        if (asked.drops) answer.drops = std::move(asked.drops);
        break;
      case Asked::Outcome::Refused:
        answer.allowed = false;
        answer.refusal = std::move(asked.refusal);
        return answer;
      case Asked::Outcome::Failed:
      case Asked::Outcome::Unreadable:
        // The running entry spent the budget or the memory: not this mod's doing.
        if (asked.nested && is_entry_limit(asked.failure)) return answer;
        // Nor is an overrun of another mod's export that it called.
        if (asked.blamed_elsewhere && !asked.over_share) break;
        std::optional<std::string> repeated = asked.over_share;
        if (asked.clock_stop && !repeated) {
          repeated = vm.ledger()->stop(hook, entry.mod_id);
          if (!repeated) break;
        }
        disable_after(vm, answer, hook, entry.mod_id, asked.failure,
                      asked.outcome == Asked::Outcome::Unreadable, repeated);
        break;
    }
  }
  return answer;
}

HookAnswer ask_all(ModVm& vm, std::string_view hook, const char* list_key, const lua::Ref& event) {
  return call_handler(vm, hook, listed_entries(vm, list_key), event, false);
}

HookAnswer notify_all(ModVm& vm, std::string_view hook, const char* list_key, const lua::Ref& event) {
  return call_handler(vm, hook, listed_entries(vm, list_key), event, true);
}

Result<lua::Ref, lua::Failure> player_event(ModVm& vm, const PlayerUuidBytes& player) {
  lua::Ref event;
  auto made = lua::protect(vm.lua(), [&](lua_State* L) {
    lua_createtable(L, 0, 1);
    set_text(L, "player", hex_of_32_bytes(player));
    event = lua::Ref::pop(L);
  });
  if (!made.ok()) return std::move(made).error();
  return event;
}

Result<lua::Ref, lua::Failure> dig_event(ModVm& vm, const DigEvent& dig) {
  lua::Ref event;
  auto made = lua::protect(vm.lua(), [&](lua_State* L) {
    lua_createtable(L, 0, 7);
    set_text(L, "player", hex_of_32_bytes(dig.player));
    set_text(L, "domain", dig.domain);
    set_integer(L, "x", dig.x);
    set_integer(L, "y", dig.y);
    set_integer(L, "z", dig.z);
    set_integer(L, "material", dig.material);
    set_text(L, "brush", brush_name(dig.brush));
    event = lua::Ref::pop(L);
  });
  if (!made.ok()) return std::move(made).error();
  return event;
}

HookAnswer run_domain_crossing(ModVm& vm, std::string_view hook, const char* list_key,
                               const DomainCrossing& crossing) {
  lua::Ref event;
  auto made = lua::protect(vm.lua(), [&](lua_State* L) {
    lua_createtable(L, 0, 3);
    set_integer(L, "entity", static_cast<lua_Integer>(crossing.entity));
    set_text(L, "from", crossing.from);
    set_text(L, "to", crossing.to);
    event = lua::Ref::pop(L);
  });
  if (!made.ok()) return HookAnswer{};
  return ask_all(vm, hook, list_key, event);
}

}  // namespace varnok::script
