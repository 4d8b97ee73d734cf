#include "core/script/exports.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "core/log.h"
#include "core/script/budget.h"
#include "core/script/clock_stops.h"
#include "core/script/mod_ledger.h"
#include "core/script/crossing.h"
#include "core/script/error_reason.h"
#include "core/script/fiber.h"
#include "core/script/registry.h"
#include "core/script/script_error.h"
#include "core/text.h"

namespace varnok::script {

namespace {

void push_text(lua_State* L, std::string_view text) { lua_pushlstring(L, text.data(), text.size()); }

std::string address_form(const char* kind, const void* p) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "(%p)", p);
  return kind + std::string(buffer);
}

void disable_owner(const DisabledModsHandle& disabled, const std::string& owner, const std::string& reader,
                   const ScriptError& error, const std::optional<std::string>& repeated) {
  log_disabling(kLogTarget, *disabled, "disabling mod after a failure in a function it exported",
                {{"mod_id", owner}, {"caller", reader}, {"error", error.message()},
                 {"reason", logged_disable_reason(error, repeated)}});
  disabled->disable(owner, disable_reason(error, repeated));
}

// An overrun that ended the entry inside the owner's function. The entry
// ends whoever is blamed; the owner is blamed when its own code spent most of
// what the entry spent (a caller that spent nearly all of it and then calls
// an export cannot pin its overrun on the library), and only the innermost
// export is: the ones it unwinds through are not.
//
// Answers whether this call was blamed. Inside a mod's load no ledger runs:
// there a stop by the deadline alone is the owner's when the thread was
// running the owner's code for most of the time the call took, which a busy
// machine does not make so.
bool settle_overrun(lua_State* L, const BudgetMark& mark, std::chrono::nanoseconds cpu_at, const std::string& owner,
                    const std::string& reader, const DisabledModsHandle& disabled) {
  if (overrun_blamed_elsewhere(L) || !overran_since(L, mark)) return false;
  blame_overrun_elsewhere(L);
  const ScriptError error = ScriptError::budget_exceeded(owner, "an exported function");
  std::optional<std::string> repeated;
  if (stopped_by_clock_alone(L)) {
    ModLedger* ledger = LedgerEntry::running_ledger();
    repeated = ledger != nullptr ? ledger->stop("an exported function", owner) : std::nullopt;
    const bool ran_its_time =
        goes_on_after_blame(L) && 2 * (thread_cpu_now() - cpu_at) >= budget_now() - mark.at;
    if (!repeated && !ran_its_time) {
      if (ledger == nullptr) log_clock_stop("an exported function", owner);
      return true;
    }
  }
  disable_owner(disabled, owner, reader, error, repeated);
  return true;
}

// Ends the owner's turn so far (`spent`), charging it, and disables the
// owner when that puts it past its share.
void charge_owners_turn(LedgerEntry& spent, const std::string& owner, const std::string& reader,
                        const DisabledModsHandle& disabled) {
  const std::optional<std::string> over_share = spent.finish();
  if (over_share && !disabled->contains(owner)) {
    disable_owner(disabled, owner, reader, ScriptError::budget_exceeded(owner, "an exported function"), over_share);
  }
}

// The owner's code running for the reader on the fiber of an entry in
// slices: its turn's time is charged to the owner at each pause, as at its
// end, and the time the entry waits is not the call's.
class OwnersTurn : FiberLocal {
 public:
  OwnersTurn(LedgerEntry& spent, BudgetMark& mark, const std::string& owner, const std::string& reader,
             const DisabledModsHandle& disabled)
      : spent_(spent), mark_(mark), owner_(owner), reader_(reader), disabled_(disabled) {}

 private:
  void set_aside() override {
    charge_owners_turn(spent_, owner_, reader_, disabled_);
    set_aside_at_ = budget_now();
  }
  void take_up() override {
    spent_.go_on();
    mark_.at += budget_now() - set_aside_at_;
  }

  LedgerEntry& spent_;
  BudgetMark& mark_;
  const std::string& owner_;
  const std::string& reader_;
  const DisabledModsHandle& disabled_;
  std::chrono::steady_clock::time_point set_aside_at_;
};

// Runs the owner's code for the reader: the function at `fn` with the
// arguments above it, already crossed to the owner. Leaves its results
// (`nresults` of them, or all with LUA_MULTRET), crossed back to the reader,
// on top and answers how many; raises what the reader is to see when the
// code fails. See exports.h for who answers for which failure.
int run_owners_code(lua_State* L, int fn, int nresults, const std::string& owner, const std::string& reader,
                    const DisabledModsHandle& disabled) {
  // Raises, ending the entry, when the chain of exports is too deep already.
  const ExportNesting nesting(L);
  const int nargs = lua_gettop(L) - fn;
  // Raised once everything below is gone.
  bool raise_top = false;
  {
    BudgetMark mark = budget_mark(L);
    // Only a load weighs what the call took against its deadline; reading
    // the thread's clock is a system call, the dearest part of a crossing.
    const std::chrono::nanoseconds cpu_at = goes_on_after_blame(L) ? thread_cpu_now() : std::chrono::nanoseconds{0};
    // The owner's code runs on the owner's time.
    LedgerEntry spent = LedgerEntry::inside(owner);
    int status = LUA_OK;
    {
      // The owner's code may pause where the caller's could: the crossing
      // holds nothing of the world's meanwhile.
      const lua::PausableHostCall pausable(L);
      const OwnersTurn turn(spent, mark, owner, reader, disabled);
      // No message handler: an ordinary error goes back to the caller, who
      // may want none of a traceback's cost.
      status = lua_pcall(L, nargs, nresults, 0);
    }
    charge_owners_turn(spent, owner, reader, disabled);
    if (status != LUA_OK) {
      const lua::Failure failure{status == LUA_ERRMEM ? lua::Failure::Kind::Memory : lua::Failure::Kind::Runtime,
                                 lua::error_text(L, -1), {}};
      raise_top = true;
      if (nested_exports_exceeded(L)) {
        // The entry's own doing, whichever mod's code met the bound.
        lua_pop(L, 1);
        lua_pushlstring(L, kNestedExportsText.data(), kNestedExportsText.size());
      } else if (budget_exhausted(L)) {
        lua_pop(L, 1);
        if (settle_overrun(L, mark, cpu_at, owner, reader, disabled) && goes_on_after_blame(L)) {
          // The caller's entry goes on with what it had before the call; the
          // call fails with an error of its own that names the library.
          rewind_budget(L, mark);
          const std::string cause = ScriptError::budget_exceeded(owner, "an exported function").message();
          lua_pushlstring(L, cause.data(), cause.size());
        } else {
          lua_pushlstring(L, kBudgetExceededText.data(), kBudgetExceededText.size());
        }
      } else if (is_entry_limit(failure)) {
        lua_pop(L, 1);
        lua_pushlstring(L, failure.message.data(), failure.message.size());
      } else {
        // An ordinary error (a bad argument the caller passed, an error the
        // caller's own callback raised) is the caller's to handle, as if
        // the function were its own: it crosses back like a result, and the
        // unwinding it took so far is charged. A stack overflow met in a
        // chain of them ends the entry instead.
        end_chain_of_exports_at_stack_overflow(L, -1);
        wrap_export(L, -1, owner, reader, disabled);
        lua_remove(L, -2);
        charge_budget(L, kErrorCost);
        lua::State::of(L).crossed_error = lua_type(L, -1) == LUA_TSTRING ? lua_topointer(L, -1) : nullptr;
      }
    }
  }
  if (raise_top) return lua_error(L);
  const int count = lua_gettop(L) - fn + 1;
  luaL_checkstack(L, count + LUA_MINSTACK, "too many results from an exported function");
  for (int i = fn; i < fn + count; ++i) wrap_export(L, i, owner, reader, disabled);
  return count;
}

// Calls the owner's function (captured value 1) for the reader.
int call_exported(lua_State* L, const std::string& owner, const std::string& reader,
                  const DisabledModsHandle& disabled) {
  if (disabled->contains(owner)) return 0;
  int nargs = lua_gettop(L);
  luaL_checkstack(L, nargs + LUA_MINSTACK, "too many arguments to an exported function");
  lua_pushvalue(L, lua::captured(1));
  const int fn = lua_gettop(L);
  // The caller's values reach the owner the way the owner's reach the caller.
  for (int i = 1; i <= nargs; ++i) wrap_export(L, i, reader, owner, disabled);
  return run_owners_code(L, fn, LUA_MULTRET, owner, reader, disabled);
}

// As Lua's own reads, which give up on a longer chain of `__index` tables.
constexpr int kMostIndexLinks = 2000;

// Reads the key at `key`, already crossed to the owner, from the raw table
// (captured value 1) for the reader, as an ordinary read would: through the
// chain of `__index` tables, and, where the chain ends in a function, by
// calling it. That function is the owner's code, run as a call of an
// exported function is; a table on the way that is another mod's proxy reads
// through its own crossing. Pushes the value for the reader.
void read_for_reader(lua_State* L, int key, const std::string& owner, const std::string& reader,
                     const DisabledModsHandle& disabled) {
  const int raw = lua::captured(1);
  int at = raw;
  for (int link = 0;; ++link) {
    lua_pushvalue(L, key);
    if (lua_rawget(L, at) != LUA_TNIL || !lua_getmetatable(L, at)) break;
    lua_pushliteral(L, "__index");
    const int handler = lua_rawget(L, -2);
    if (handler == LUA_TNIL) {
      lua_pop(L, 2);
      break;
    }
    if (handler == LUA_TTABLE) {
      if (link + 1 >= kMostIndexLinks) lua::raise(L, "'__index' chain too long; possible loop");
      charge_budget(L, 1);
      // Only the table the walk stands at stays on the stack.
      if (at != raw) lua_remove(L, at);
      lua_replace(L, -3);
      lua_pop(L, 1);
      at = lua_gettop(L);
      continue;
    }
    if (handler == LUA_TFUNCTION) {
      // A disabled owner's code runs no more: its reads find nothing there.
      if (disabled->contains(owner)) {
        lua_pushnil(L);
        return;
      }
      const int fn = lua_gettop(L);
      lua_pushvalue(L, at);
      lua_pushvalue(L, key);
      // Already crossed back to the reader.
      run_owners_code(L, fn, 1, owner, reader, disabled);
      return;
    }
    // Anything else is indexed as Lua would: a string by the string library.
    lua_pushvalue(L, key);
    lua_gettable(L, -2);
    break;
  }
  wrap_export(L, -1, owner, reader, disabled);
}

// The raw table is captured value 1 of each operation.
void push_index(lua_State* L, const std::string& owner, const std::string& reader,
                const DisabledModsHandle& disabled) {
  lua::push_function(
      L,
      [owner, reader, disabled](lua_State* L) {
        // A key that is a value of either mod's own is seen as the owner
        // sees it: its own table back home, the reader's read-only.
        int key = 2;
        const int kind = lua_type(L, key);
        if (kind == LUA_TTABLE || kind == LUA_TFUNCTION) {
          wrap_export(L, key, reader, owner, disabled);
          key = lua_gettop(L);
        }
        read_for_reader(L, key, owner, reader, disabled);
        return 1;
      },
      1);
}

void push_newindex(lua_State* L, const std::string& owner) {
  lua::push_function(L, [owner](lua_State* L) -> int {
    lua::raise(L, "the exports of `" + owner + "` are read-only (writing " + key_debug_form(L, 2) + ")");
  });
}

void push_len(lua_State* L) {
  lua::push_function(
      L,
      [](lua_State* L) {
        lua_pushinteger(L, static_cast<lua_Integer>(lua_rawlen(L, lua::captured(1))));
        return 1;
      },
      1);
}

constexpr uint64_t kInstructionsPerSnapshotEntry = 8;

void push_pairs(lua_State* L, const std::string& owner, const std::string& reader,
                const DisabledModsHandle& disabled) {
  lua::push_function(
      L,
      [owner, reader, disabled](lua_State* L) {
        int raw = lua::captured(1);
        lua_createtable(L, 0, 0);
        int snapshot = lua_gettop(L);
        // The snapshot copies and wraps every entry in this one call.
        WorkMeter meter(L);
        lua_pushnil(L);
        while (lua_next(L, raw) != 0) {
          meter.spend(kInstructionsPerSnapshotEntry);
          lua_pushvalue(L, -2);
          wrap_export(L, -2, owner, reader, disabled);
          lua_rawset(L, snapshot);
          lua_pop(L, 1);
        }
        // The state's own `next`: no mod can have replaced it.
        lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
        lua_getfield(L, -1, "next");
        lua_remove(L, -2);
        lua_pushvalue(L, snapshot);
        lua_pushnil(L);
        return 3;
      },
      1);
}

void push_export_function(lua_State* L, const std::string& mod_id) {
  lua::push_function(L, [mod_id](lua_State* L) {
    lua::check_table(L, 1);
    if (registration_closed(L)) {
      lua::raise(L, "mod `" + mod_id + "`: game.export is for the registration window; the registries are frozen");
    }
    if (lua::get_named(L, kExportsKey) != LUA_TTABLE) {
      lua_pop(L, 1);
      lua_createtable(L, 0, 1);
    }
    int exports = lua_gettop(L);
    push_text(L, mod_id);
    if (lua_rawget(L, exports) != LUA_TNIL) {
      lua::raise(L, "mod `" + mod_id + "`: game.export was already called; export one table, built before you call it");
    }
    lua_pop(L, 1);
    // By reference: what the owner changes later is what readers see.
    push_text(L, mod_id);
    lua_pushvalue(L, 1);
    lua_rawset(L, exports);
    lua::set_named(L, kExportsKey);
    return 0;
  });
}

// Pushes the proxy of `wanted`'s exports for the reader, when it may have them.
bool push_exports_of(lua_State* L, const std::string& reader, const std::string& wanted,
                     const DisabledModsHandle& disabled) {
  // Only a declared dependency's exports can be had.
  if (lua::get_named(L, kDepsKey) != LUA_TTABLE) return false;
  push_text(L, reader);
  if (lua_rawget(L, -2) != LUA_TTABLE) return false;
  push_text(L, wanted);
  lua_rawget(L, -2);
  if (!lua_toboolean(L, -1)) return false;
  if (disabled->contains(wanted)) return false;
  if (lua::get_named(L, kExportsKey) != LUA_TTABLE) return false;
  push_text(L, wanted);
  if (lua_rawget(L, -2) == LUA_TNIL) return false;
  wrap_export(L, -1, wanted, reader, disabled);
  return true;
}

void push_exports_function(lua_State* L, const std::string& mod_id, const DisabledModsHandle& disabled) {
  lua::push_function(L, [mod_id, disabled](lua_State* L) {
    std::string wanted(lua::check_string(L, 1));
    if (!push_exports_of(L, mod_id, wanted, disabled)) lua_pushnil(L);
    return 1;
  });
}

}  // namespace

void readonly_proxy(lua_State* L, int table_idx, std::string_view owner_view, std::string_view reader_view,
                    const DisabledModsHandle& disabled) {
  table_idx = lua_absindex(L, table_idx);
  const std::string owner(owner_view);
  const std::string reader(reader_view);
  luaL_checkstack(L, LUA_MINSTACK, "not enough stack to make a read-only proxy");
  lua_createtable(L, 0, 0);
  int proxy = lua_gettop(L);
  lua_createtable(L, 0, 5);
  lua_pushvalue(L, table_idx);
  push_index(L, owner, reader, disabled);
  lua_setfield(L, -2, "__index");
  push_newindex(L, owner);
  lua_setfield(L, -2, "__newindex");
  lua_pushvalue(L, table_idx);
  push_len(L);
  lua_setfield(L, -2, "__len");
  lua_pushvalue(L, table_idx);
  push_pairs(L, owner, reader, disabled);
  lua_setfield(L, -2, "__pairs");
  push_text(L, kProxyMetatableText);
  lua_setfield(L, -2, "__metatable");
  lua_setmetatable(L, proxy);
  crossed_proxy(L, proxy, table_idx, owner);
}

void exported_function(lua_State* L, int fn_idx, std::string_view owner_view, std::string_view reader_view,
                       const DisabledModsHandle& disabled) {
  fn_idx = lua_absindex(L, fn_idx);
  luaL_checkstack(L, LUA_MINSTACK, "not enough stack to wrap an exported function");
  lua_pushvalue(L, fn_idx);
  lua::push_function(
      L,
      [owner = std::string(owner_view), reader = std::string(reader_view), disabled](lua_State* L) {
        return call_exported(L, owner, reader, disabled);
      },
      1);
  crossed_proxy(L, -1, fn_idx, owner_view);
}

std::string key_debug_form(lua_State* L, int idx) {
  switch (lua_type(L, idx)) {
    case LUA_TNONE:
    case LUA_TNIL: return "Nil";
    case LUA_TBOOLEAN: return lua_toboolean(L, idx) ? "Boolean(true)" : "Boolean(false)";
    case LUA_TNUMBER: {
      if (lua_isinteger(L, idx)) return "Integer(" + std::to_string(lua_tointeger(L, idx)) + ")";
      double value = lua_tonumber(L, idx);
      std::string text = format_f64(value);
      if (text.find_first_of(".NI") == std::string::npos && text.find("inf") == std::string::npos) text += ".0";
      return "Number(" + text + ")";
    }
    case LUA_TSTRING: {
      size_t length = 0;
      const char* bytes = lua_tolstring(L, idx, &length);
      // Repairing and quoting a key of any length: an instruction a byte.
      charge_budget(L, length + 1);
      return "String(" + debug_quoted(utf8_lossy(std::string_view(bytes, length))) + ")";
    }
    case LUA_TTABLE: return address_form("Table", lua_topointer(L, idx));
    case LUA_TFUNCTION: return address_form("Function", lua_topointer(L, idx));
    case LUA_TLIGHTUSERDATA: return address_form("LightUserData", lua_touserdata(L, idx));
    case LUA_TUSERDATA: return address_form("UserData", lua_touserdata(L, idx));
    case LUA_TTHREAD: return address_form("Thread", lua_topointer(L, idx));
    default: return "Other";
  }
}

void install_export_api(lua_State* L, const DisabledModsHandle& disabled, const std::string& mod_id, int game) {
  game = lua_absindex(L, game);
  push_export_function(L, mod_id);
  lua_setfield(L, game, "export");
  push_exports_function(L, mod_id, disabled);
  lua_setfield(L, game, "exports");
}

}  // namespace varnok::script
