#include "core/script/runners/tick_hooks.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/script/api/block_queries.h"
#include "core/script/budget.h"
#include "core/script/clock_stops.h"
#include "core/script/mod_ledger.h"
#include "core/script/error_reason.h"
#include "core/script/mod_vm.h"
#include "core/script/registry.h"
#include "core/script/runners/event_fields.h"
#include "core/script/runners/mod_call.h"

namespace varnok::script {

namespace {

constexpr const char* kChattersKey = "varnok.chatters";
constexpr const char* kPlacersKey = "varnok.placers";
constexpr const char* kPunchersKey = "varnok.punchers";
constexpr const char* kActorsKey = "varnok.actors";
constexpr const char* kTickersKey = "varnok.tickers";
constexpr const char* kUsersKey = "varnok.users";
constexpr const char* kUsersAnywhereKey = "varnok.users_anywhere";
// What a ticker cost lately loses a sixteenth of itself each tick.
constexpr int64_t kCostFades = 16;
// The least room a slice kept for a call not yet made is given, whatever it
// cost lately: a paused call gives back at the first point where it can,
// which may come some way past its slice's end.
constexpr std::chrono::nanoseconds kLeastRoom = std::chrono::microseconds(50);
// The least the first slice of a tick may take, however little the tick has
// left: every paused call has its turn, and goes on.
constexpr std::chrono::nanoseconds kLeastSlice = std::chrono::milliseconds(2);

// The event table with `player` set and `fill` setting the rest on the table
// at the top, or none when Lua could not build it: the action then goes ahead
// as if no mod had a handler.
std::optional<lua::Ref> build_event(ModVm& vm, const PlayerUuid& player,
                                    const std::function<void(lua_State*)>& fill) {
  auto event = player_event(vm, player.bytes());
  if (!event.ok()) return std::nullopt;
  auto filled = lua::protect(vm.lua(), [&](lua_State* L) {
    event->push(L);
    fill(L);
  });
  if (!filled.ok()) return std::nullopt;
  return std::move(event).value();
}

// Pushes the sequence filed under `key`; raises when it is not a table.
int push_list(lua_State* L, const char* key) {
  if (lua::get_named(L, key) != LUA_TTABLE) {
    lua::raise(L, "`" + std::string(key) + "` is not a list: " + lua::wrong_type(L, -1, "table").message);
  }
  return lua_gettop(L);
}

// The mod ids of the list at `list`, from 1 to the first nil; raises at an
// entry that is not a text.
std::vector<std::string> mod_ids_of(lua_State* L, int list, const char* key) {
  std::vector<std::string> ids;
  for (lua_Integer i = 1;; ++i) {
    int type = lua_rawgeti(L, list, i);
    if (type == LUA_TNIL) break;
    if (type != LUA_TSTRING) {
      lua::raise(L, std::string("`").append(key) + "` holds a value of type " + std::string(lua::type_name(L, -1)) +
                        " where a mod id belongs");
    }
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    ids.emplace_back(text, length);
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return ids;
}

// Whether the mod's listed materials name `block` exactly; entries that are
// not texts are passed over.
bool lists_block(lua_State* L, std::string_view mod_id, std::string_view block) {
  std::string key = use_materials_key(mod_id);
  int list = push_list(L, key.c_str());
  bool found = false;
  for (lua_Integer i = 1; !found; ++i) {
    int type = lua_rawgeti(L, list, i);
    if (type == LUA_TNIL) break;
    if (type == LUA_TSTRING) {
      size_t length = 0;
      const char* text = lua_tolstring(L, -1, &length);
      found = std::string_view(text, length) == block;
    }
    lua_pop(L, 1);
  }
  lua_settop(L, list - 1);
  return found;
}

// Who hears a use at a cell of `material`: first the mods that listed its
// block, through their listed handler, in load order; then every other mod
// with an unlisted handler, in load order. A mod is heard once: at a block it
// listed, only through the listed handler.
Result<std::vector<HandlerEntry>, lua::Failure> use_order(ModVm& vm, MaterialId material) {
  std::vector<HandlerEntry> order;
  auto built = lua::protect(vm.lua(), [&](lua_State* L) {
    std::optional<std::string> block = block_id_of(L, material);
    std::set<std::string, std::less<>> claimed;
    for (std::string& mod_id : mod_ids_of(L, push_list(L, kUsersScopedKey), kUsersScopedKey)) {
      if (block && lists_block(L, mod_id, *block)) {
        claimed.insert(mod_id);
        order.push_back(HandlerEntry{std::move(mod_id), true});
      }
    }
    for (std::string& mod_id : mod_ids_of(L, push_list(L, kUsersKey), kUsersKey)) {
      if (!claimed.contains(mod_id)) order.push_back(HandlerEntry{std::move(mod_id), false});
    }
  });
  if (!built.ok()) return std::move(built).error();
  return order;
}

void disable_after_tick_failure(ModVm& vm, std::vector<TickFailure>& failures, const std::string& mod_id,
                                ScriptError error, const std::optional<std::string>& repeated = std::nullopt) {
  vm.disabled_mods()->disable(mod_id, disable_reason(error, repeated));
  log_disabling(kLogTarget, *vm.disabled_mods(), "disabling mod after tick failure",
             {{"mod_id", mod_id}, {"error", error.message()}, {"reason", logged_disable_reason(error, repeated)}});
  failures.push_back(TickFailure{mod_id, std::move(error)});
}

}  // namespace

void ModVm::begin_tick() {
  tick_cpu_ = std::chrono::nanoseconds(0);
  tick_held_ = std::chrono::nanoseconds(0);
  tick_begun_ = true;
  ticks_begun_ = true;
  owed_step_taken_ = false;
  longest_owed_ = 0;
  for (const auto& [mod_id, owed] : owed_steps_) longest_owed_ = std::max(longest_owed_, owed);
}

bool ModVm::tick_bound_spent() const {
  return tick_cpu_ >= ModLedger::kTickTotal || tick_held_ >= ModLedger::kTickBound;
}

void ModVm::entry_ended(const LedgerEntry& entry, EntryKind kind, std::chrono::steady_clock::time_point began) {
  // An entry made inside another is that one's time already.
  if (kind != EntryKind::Tick || LedgerEntry::running_ledger() != nullptr) return;
  tick_cpu_ += entry.took();
  tick_held_ += budget_now() - began;
}

HookAnswer ModVm::run_on_chat(const ChatLine& line) {
  auto event = build_event(*this, line.player, [&](lua_State* L) { set_text(L, "text", line.text); });
  if (!event) return HookAnswer{};
  return ask_all(*this, "on_chat", kChattersKey, *event);
}

HookAnswer ModVm::run_on_place(const PlaceEvent& place) {
  auto event = build_event(*this, place.player, [&](lua_State* L) {
    set_text(L, "domain", place.domain);
    set_integer(L, "x", place.x);
    set_integer(L, "y", place.y);
    set_integer(L, "z", place.z);
    set_integer(L, "material", place.material);
    set_integer(L, "occupancy", place.occupancy);
    set_integer(L, "units", place.units);
    set_bool(L, "swept", place.swept);
    if (place.cells) {
      cells_to_table(L, *place.cells);
      lua_setfield(L, -2, "cells");
    }
  });
  if (!event) return HookAnswer{};
  return ask_all(*this, "on_place", kPlacersKey, *event);
}

HookAnswer ModVm::run_on_punch(const PunchEvent& punch) {
  auto event = build_event(*this, punch.attacker, [&](lua_State* L) {
    set_text(L, "attacker", punch.attacker.to_hex());
    set_integer(L, "target", static_cast<lua_Integer>(punch.target));
    if (punch.owner) set_text(L, "owner", punch.owner->to_hex());
  });
  if (!event) return HookAnswer{};
  return ask_all(*this, "on_punch", kPunchersKey, *event);
}

HookAnswer ModVm::run_on_action(const ActionEvent& action) {
  auto event = build_event(*this, action.player, [&](lua_State* L) {
    set_text(L, "id", action.id);
    set_bool(L, "pressed", action.pressed);
  });
  if (!event) return HookAnswer{};
  return ask_all(*this, "on_action", kActorsKey, *event);
}

HookAnswer ModVm::run_on_use(const UseEvent& use) {
  auto event = build_event(*this, use.player, [&](lua_State* L) {
    if (use.cell) {
      set_integer(L, "x", use.cell->x);
      set_integer(L, "y", use.cell->y);
      set_integer(L, "z", use.cell->z);
      set_integer(L, "material", use.cell->material);
    }
    set_text(L, "domain", use.domain);
    if (use.held) {
      stack_to_table(L, *use.held);
      lua_setfield(L, -2, "held");
    }
  });
  if (!event) return HookAnswer{};
  if (!use.cell) return ask_all(*this, "on_use", kUsersAnywhereKey, *event);

  auto order = use_order(*this, use.cell->material);
  if (!order.ok()) {
    log::error(kLogTarget, "could not order the on_use handlers; the use is unhandled",
               {{"error", order.error().message}});
    return HookAnswer{};
  }
  return call_handler(*this, "on_use", std::move(order).value(), *event, false);
}

Result<std::vector<TickFailure>, ScriptError> ModVm::run_on_tick(uint32_t ticks) {
  ticking_ = true;
  begin_log_window();
  // What the mods disabled last tick kept is let go of before anyone else
  // needs the room.
  release_disabled_mods();
  quota_log_->flush();
  std::vector<std::string> tickers;
  auto listed = lua::protect(lua(), [&](lua_State* L) { tickers = mod_ids_of(L, push_list(L, kTickersKey), kTickersKey); });
  if (!listed.ok()) return ScriptError::vm(listed.error());

  std::vector<TickFailure> failures;
  // Mods that together keep stretching the ticks are stopped before this
  // one, for the entry their work was in.
  for (ModLedger::Judged& judged : ledger_->tick_begins()) {
    if (disabled_->contains(judged.mod_id)) continue;
    disable_after_tick_failure(*this, failures, judged.mod_id,
                               ScriptError::budget_exceeded(judged.mod_id, std::move(judged.hook)),
                               std::move(judged.why));
  }
  // All tickers share the tick's bound with the tick's other entries: once
  // it is spent, those not yet asked wait for the next tick, which asks them
  // first and hands each the ticks it waited for. In a tick the simulation
  // began (`begin_tick`) a call runs in slices: one
  // still running when the bound is spent pauses and goes on in a later
  // tick, and while it is paused its mod's next calls wait. The mods whose
  // calls lately cost the tick more than their part of it (`kTickTotal`
  // among the tickers) are asked after the others, the cheapest of them
  // first, so that the dear ones wait first. Among those within their part,
  // which all fit the bound together, the ones whose last call did the most
  // go first: a mod that does next to nothing a tick loses next to nothing
  // by waiting. Paused calls go on before them, the oldest first and always,
  // but each slice leaves room for what the calls within their part not yet
  // made cost lately, so that a steady mod is not held up by a moment's work
  // of many mods that looked as cheap as it before they were asked, nor by
  // their paused calls. What a mod cost lately fades as ticks pass, asked or
  // not, so that none waits for ever behind others. The first call asked
  // always runs, so that every mod has its turn.
  if (!tick_begun_) {
    tick_cpu_ = std::chrono::nanoseconds(0);
    tick_held_ = std::chrono::nanoseconds(0);
  }
  tick_begun_ = false;
  // A stop skips the rest of the tick: paused calls are dropped with it.
  if (stopping()) {
    paused_ticks_.clear();
    paused_steps_.clear();
    paused_random_ticks_.clear();
    return failures;
  }
  std::erase_if(paused_ticks_, [&](const auto& paused) { return disabled_->contains(paused.first); });
  // The tickers' turn itself holds the tick too, between their calls.
  const auto turn_began = budget_now();
  const size_t count = tickers.size();
  const size_t turn = ticker_turn_ < count ? ticker_turn_ : 0;
  const auto part = ModLedger::kTickTotal / static_cast<int64_t>(std::max<size_t>(count, 1));
  std::set<std::string, std::less<>> with_paused;
  for (const auto& [mod_id, paused] : paused_ticks_) with_paused.insert(mod_id);
  struct Lately {
    bool over_part;
    std::chrono::nanoseconds cost;  // what it cost lately over its part, else its last call's CPU time
    size_t at;
  };
  std::vector<Lately> lately;
  lately.reserve(count);
  // The room kept for the calls within their part not yet made.
  std::chrono::nanoseconds reserve{0};
  for (size_t k = 0; k < count; ++k) {
    const size_t at = (turn + k) % count;
    if (with_paused.contains(tickers[at])) continue;
    auto cost = tick_cost_lately_.find(tickers[at]);
    const TickCost kept = cost != tick_cost_lately_.end() ? cost->second : TickCost{};
    const bool over = kept.lately > part;
    lately.push_back({over, over ? kept.lately : kept.last, at});
    if (!over && !disabled_->contains(tickers[at])) reserve += std::max(kept.last, kLeastRoom);
  }
  std::stable_sort(lately.begin(), lately.end(), [](const Lately& a, const Lately& b) {
    if (a.over_part != b.over_part) return !a.over_part;
    return a.over_part ? a.cost < b.cost : a.cost > b.cost;
  });
  // What a slice may take, leaving `kept` for those after it, of the tick's
  // CPU time and of its time (`ModLedger::held_bound`).
  const auto room = [&](std::chrono::nanoseconds kept, bool paused = false) {
    const auto held = std::max(tick_held_, budget_now() - turn_began);
    return SliceLimit{ModLedger::kTickTotal - tick_cpu_ - kept, ModLedger::held_bound(paused) - held - kept};
  };
  const auto at_least = [](SliceLimit limit) {
    return SliceLimit{std::max(limit.cpu, kLeastSlice), std::max(limit.held, kLeastSlice)};
  };
  const auto owe = [&](const std::string& mod_id) {
    uint32_t& owed = owed_ticks_[mod_id];
    owed = ticks > UINT32_MAX - owed ? UINT32_MAX : owed + ticks;
  };
  const auto waits = [&](const std::string& mod_id) {
    ledger_->waits(mod_id);
    auto cost = tick_cost_lately_.find(mod_id);
    if (cost != tick_cost_lately_.end()) cost->second.lately -= cost->second.lately / kCostFades;
  };
  // What a slice cost the tick: its CPU time (as its entry measured it: this
  // thread's CPU clock is a system call), or the time it held the tick on a
  // machine that gave it less; the dearest of its last slices, fading. The
  // time held counts as the middle one of its last three slices' (the
  // shorter of two, the only one): a busy machine puts the thread aside now
  // and then, inside whichever call runs, and a steady mod judged by one
  // such moment would wait behind the others' paused work until it faded,
  // while a mod that holds the tick in two slices of three does so itself.
  // Its last call by its CPU time alone: which of the cheap ones goes first
  // is not left to when the machine happened to be busy.
  const auto note_cost = [&](const std::string& mod_id, const ModCall& called,
                             std::chrono::steady_clock::time_point before) {
    TickCost& kept = tick_cost_lately_[mod_id];
    const auto held = budget_now() - before;
    auto held_as_a_rule = held;
    if (kept.held_seen == 1) held_as_a_rule = std::min(held, kept.held_before[0]);
    if (kept.held_seen >= 2) {
      const auto [low, high] = std::minmax(kept.held_before[0], kept.held_before[1]);
      held_as_a_rule = std::clamp(held, low, high);
    }
    kept.held_before = {held, kept.held_before[0]};
    kept.held_seen = std::min(kept.held_seen + 1, 2);
    const auto cost = std::max<std::chrono::nanoseconds>(called.cpu, held_as_a_rule);
    kept.lately = std::max(cost, kept.lately - kept.lately / kCostFades);
    kept.last = called.call_cpu;
  };
  // What the call came to. A paused call of a mod disabled for it is dropped.
  const auto judge = [&](const std::string& mod_id, const std::string& key, ModCall& called) {
    if (called.not_callable) {
      // A ticker whose handler is gone is that mod's loss alone; stopping here
      // would silence every ticker after it, tick after tick.
      disable_after_tick_failure(*this, failures, mod_id,
                                 ScriptError::runtime(mod_id, "on_tick", "`" + key + "`: " + *called.not_callable));
    } else if (called.raised && !called.blamed_elsewhere) {
      std::optional<std::string> repeated = called.over_share;
      if (called.clock_stop && !repeated) {
        repeated = ledger_->stop("on_tick", mod_id);
        if (!repeated) return;
      }
      disable_after_tick_failure(*this, failures, mod_id, script_error_from_lua(*called.raised, mod_id, "on_tick"),
                                 repeated);
    } else if (called.over_share) {
      disable_after_tick_failure(*this, failures, mod_id, ScriptError::budget_exceeded(mod_id, "on_tick"),
                                 called.over_share);
    }
  };
  const auto no_arguments = [](lua_State*) { return 0; };
  // Calls run in slices only where the caller begins its ticks (the
  // simulation): a tool or a test that runs a tick on its own has each call
  // run to its end.
  const auto call_ticker = [&](const std::string& mod_id, const std::string& key,
                               const std::function<int(lua_State*)>& push_args, std::optional<PausedCall>& call,
                               SliceLimit limit) -> Result<ModCall, ScriptError> {
    if (ticks_begun_) return call_filed_in_slices(*this, mod_id, key, budget_, push_args, call, limit, "on_tick");
    auto called = call_filed(*this, mod_id, key, budget_, push_args, EntryKind::Tick, "on_tick");
    if (called.ok()) called->call_cpu = called->cpu;
    return called;
  };

  bool asked = false;
  // How far past their slices' ends the paused calls ran before they could
  // give back: the room kept for the calls within their part is theirs still.
  SliceLimit overran;
  std::vector<std::pair<std::string, PausedCall>> paused_before = std::move(paused_ticks_);
  paused_ticks_.clear();
  for (auto& [mod_id, paused] : paused_before) {
    if (disabled_->contains(mod_id)) continue;
    // The server stops: paused calls are dropped.
    if (stopping()) break;
    // Its next call waits while this one is paused.
    owe(mod_id);
    // Paused calls leave at most half the bound for the others: paused work
    // goes on whatever their number.
    SliceLimit limit = room(std::min<std::chrono::nanoseconds>(reserve, ModLedger::kTickTotal / 2), true);
    if (asked && (limit.cpu.count() <= 0 || limit.held.count() <= 0)) {
      // Not a tick it waited in, to the ledger: its call is under way, and
      // what it takes a tick is what its slices take (a wave of long calls
      // through the same ticks is spread over them, not stretching them).
      auto cost = tick_cost_lately_.find(mod_id);
      if (cost != tick_cost_lately_.end()) cost->second.lately -= cost->second.lately / kCostFades;
      paused_ticks_.emplace_back(mod_id, std::move(paused));
      continue;
    }
    if (!asked) limit = at_least(limit);
    asked = true;
    std::optional<PausedCall> call = std::move(paused);
    const auto before = budget_now();
    const std::string key = handler_key("on_tick", mod_id);
    auto called = call_ticker(mod_id, key, no_arguments, call, limit);
    // The engine's own steps failed, not the mod: nothing more can run this tick.
    if (!called.ok()) return std::move(called).error();
    overran.cpu += std::max(called->cpu - limit.cpu, std::chrono::nanoseconds(0));
    overran.held += std::max<std::chrono::nanoseconds>(budget_now() - before - limit.held, std::chrono::nanoseconds(0));
    note_cost(mod_id, *called, before);
    judge(mod_id, key, *called);
    if (call && !disabled_->contains(mod_id)) paused_ticks_.emplace_back(mod_id, std::move(*call));
  }
  std::optional<size_t> first_waiting;
  for (const Lately& next : lately) {
    const size_t at = next.at;
    const std::string& mod_id = tickers[at];
    if (disabled_->contains(mod_id)) continue;
    // The server stops: what is left of the tick is skipped.
    if (stopping()) break;
    if (!next.over_part) {
      auto cost = tick_cost_lately_.find(mod_id);
      reserve -= std::max(cost != tick_cost_lately_.end() ? cost->second.last : std::chrono::nanoseconds(0),
                          kLeastRoom);
    }
    SliceLimit limit = room(next.over_part ? std::chrono::nanoseconds(0) : std::max(reserve, std::chrono::nanoseconds(0)));
    if (!next.over_part) {
      limit.cpu += overran.cpu;
      limit.held += overran.held;
    }
    if (asked && (limit.cpu.count() <= 0 || limit.held.count() <= 0)) {
      // The turn goes on in load order from the first that waited.
      const size_t from = (at + count - turn) % count;
      if (!first_waiting || from < (*first_waiting + count - turn) % count) first_waiting = at;
      owe(mod_id);
      waits(mod_id);
      continue;
    }
    if (!asked) limit = at_least(limit);
    auto owed = owed_ticks_.find(mod_id);
    const uint32_t waited = owed != owed_ticks_.end() ? owed->second : 0;
    const uint32_t given = ticks > UINT32_MAX - waited ? UINT32_MAX : waited + ticks;
    if (owed != owed_ticks_.end()) owed_ticks_.erase(owed);
    asked = true;
    const auto before = budget_now();
    const std::string key = handler_key("on_tick", mod_id);
    std::optional<PausedCall> call;
    auto called = call_ticker(
        mod_id, key,
        [&](lua_State* L) {
          lua_pushinteger(L, given);
          return 1;
        },
        call, limit);
    // The engine's own steps failed, not the mod: nothing more can run this tick.
    if (!called.ok()) return std::move(called).error();
    note_cost(mod_id, *called, before);
    judge(mod_id, key, *called);
    if (call && !disabled_->contains(mod_id)) paused_ticks_.emplace_back(mod_id, std::move(*call));
  }
  if (stopping()) paused_ticks_.clear();
  ticker_turn_ = first_waiting.value_or(0);
  quota_log_->flush();
  return failures;
}

}  // namespace varnok::script
