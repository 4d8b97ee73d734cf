#include "core/script/sandbox.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "core/log.h"
#include "core/script/budget.h"
#include "core/script/collate.h"
#include "core/script/library_costs.h"
#include "core/script/mod_files.h"
#include "core/script/registry.h"
#include "core/script/script_error.h"
#include "core/text.h"

namespace varnok::script {

namespace {

// The registry slot of the catchers made once per state.
const char kCatchers = 0;

constexpr std::array<std::string_view, 6> kExcludedGlobals = {"os", "io", "ffi", "dofile", "package", "loadfile"};
constexpr std::array<const char*, 5> kCopiedLibraries = {"string", "table", "math", "utf8", "coroutine"};

bool is_memory_error(lua_State* L, int idx) {
  if (lua_type(L, idx) != LUA_TSTRING) return false;
  size_t length = 0;
  const char* text = lua_tolstring(L, idx, &length);
  return std::string_view(text, length) == kOutOfMemoryText;
}

// Raises `message` with the calling line in front, as Lua's own errors have.
[[noreturn]] void raise_at_caller(lua_State* L, std::string_view message) {
  luaL_where(L, 1);
  lua_pushlstring(L, message.data(), message.size());
  lua_concat(L, 2);
  lua_error(L);
  __builtin_unreachable();
}

// What an error costs to raise and catch, in instructions. Lua's own errors
// for a call stack grown to its limit cost far more than others: unwinding
// "C stack overflow" crosses some two hundred nested calls of the
// interpreter, each a C++ frame; "stack overflow" (and "error in error
// handling", met while handling one) follows a Lua stack of a million slots
// that was grown, walked by the collector as it grew, and is given back.
uint64_t error_cost(lua_State* L, int idx) {
  if (lua_type(L, idx) != LUA_TSTRING) return kErrorCost;
  size_t length = 0;
  const char* text = lua_tolstring(L, idx, &length);
  const std::string_view message(text, length);
  if (message.ends_with("C stack overflow")) return 256 * kErrorCost;
  if (message.ends_with("stack overflow") || message == "error in error handling") return 4096 * kErrorCost;
  return kErrorCost;
}

// A catcher met the error at `idx`. An overrun of the budget or a memory error
// is handed on, so that neither can be caught and ignored; any other error is
// charged for the unwinding it took, which may itself end the budget.
void catch_error(lua_State* L, int idx) {
  if (budget_exhausted(L)) raise_budget_exceeded(L);
  if (is_memory_error(L, idx)) {
    lua_pushvalue(L, idx);
    lua_error(L);
  }
  // Words handed back across an export were the library's to raise: the
  // unwinding they stand for, if any, happened on its side of the crossing.
  lua::State& state = lua::State::of(L);
  const bool crossed = lua_type(L, idx) == LUA_TSTRING && lua_topointer(L, idx) == state.crossed_error;
  state.crossed_error = nullptr;
  // An error the engine raised is charged what it took, when more.
  charge_budget(L, std::max(crossed ? kErrorCost : error_cost(L, idx), measured_raise_cost(L)));
}

// After pcall or coroutine.resume answered. Everything but the failures
// `catch_error` hands on comes back as the original answered.
int finish_catching(lua_State* L, int, lua_KContext) {
  if (lua_type(L, 1) == LUA_TBOOLEAN && !lua_toboolean(L, 1)) catch_error(L, 2);
  return lua_gettop(L);
}

// The original catcher is upvalue 1; calling it with a continuation keeps
// yields inside the protected function working.
int catching(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_callk(L, lua_gettop(L) - 1, LUA_MULTRET, 0, &finish_catching);
  return finish_catching(L, LUA_OK, 0);
}

// Coroutines the budget stopped. The budget's error is raised inside the
// count hook, and Lua keeps hooks off in a coroutine that such an error ends:
// whatever would run in it afterwards (its to-be-closed values, closed by
// coroutine.close or by a wrapped coroutine's error) would run unbudgeted. Its
// values are left unclosed instead. Weak keys: a thread goes with its last use.
const char kStoppedThreads = 0;

void remember_stopped(lua_State* L, int thread) {
  thread = lua_absindex(L, thread);
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kStoppedThreads) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_createtable(L, 0, 1);
    lua_createtable(L, 0, 1);
    lua_pushstring(L, engine_weak_keys_mode());
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kStoppedThreads);
  }
  lua_pushvalue(L, thread);
  lua_pushboolean(L, true);
  lua_rawset(L, -3);
  lua_pop(L, 1);
}

bool was_stopped(lua_State* L, int thread) {
  thread = lua_absindex(L, thread);
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kStoppedThreads) != LUA_TTABLE) {
    lua_pop(L, 1);
    return false;
  }
  lua_pushvalue(L, thread);
  bool stopped = lua_rawget(L, -2) != LUA_TNIL;
  lua_pop(L, 2);
  return stopped;
}

// A coroutine counts against the budget like the code that resumes it.
// A hook left at every instruction by an earlier entry's stop is set back.
void hook_thread(lua_State* L, lua_State* co) {
  if (co != nullptr && lua::State::of(L).budget != nullptr &&
      (lua_gethook(co) != &budget_hook || lua_gethookcount(co) != kBudgetStep ||
       lua_gethookmask(co) != LUA_MASKCOUNT)) {
    lua_sethook(co, &budget_hook, LUA_MASKCOUNT, kBudgetStep);
  }
}

// While it lives, `co` runs from `L` through a resume of the sandbox's: a
// pause of the entry may give back through it (budget.cpp).
class ResumedBy {
 public:
  ResumedBy(lua_State* L, lua_State* co) : state_(lua::State::of(L)), co_(co) {
    if (co_ != nullptr) state_.resumed_by.emplace_back(co, L);
  }
  ResumedBy(const ResumedBy&) = delete;
  ResumedBy& operator=(const ResumedBy&) = delete;
  ~ResumedBy() {
    if (co_ != nullptr && !state_.resumed_by.empty() && state_.resumed_by.back().first == co_) {
      state_.resumed_by.pop_back();
    }
  }

 private:
  lua::State& state_;
  lua_State* co_;
};

// The mod's coroutines a pause gave back through, which only the resume they
// gave back through goes on with when the entry goes on: another entry of the
// mod's that resumed or closed one would run the paused call's work in its
// own, or end it. Keys are weak.
const char kPassedOn = 0;
constexpr std::string_view kPassedOnText = "cannot resume a coroutine while the call it runs in is paused";

void mark_passed_on(lua_State* L, lua_State* co, bool passed) {
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kPassedOn) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_createtable(L, 0, 1);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kPassedOn);
  }
  lua_pushthread(co);
  lua_xmove(co, L, 1);
  if (passed) {
    lua_pushboolean(L, 1);
  } else {
    lua_pushnil(L);
  }
  lua_rawset(L, -3);
  lua_pop(L, 1);
}

bool passed_on(lua_State* L, lua_State* co) {
  if (co == nullptr) return false;
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kPassedOn) != LUA_TTABLE) {
    lua_pop(L, 1);
    return false;
  }
  lua_pushthread(co);
  lua_xmove(co, L, 1);
  const bool passed = lua_rawget(L, -2) != LUA_TNIL;
  lua_pop(L, 1);
  return passed;
}

int resume_after_pause(lua_State* L, int, lua_KContext);

// [1] the coroutine, [2] whether it ran, [3...] its results or its error.
// A coroutine that gave back for the entry's pause gave nothing: this thread
// gives back in turn, and goes on with it when the entry goes on.
int finish_resume(lua_State* L, int, lua_KContext) {
  if (!lua_toboolean(L, 2)) {
    if (budget_exhausted(L) && lua_type(L, 1) == LUA_TTHREAD) remember_stopped(L, 1);
    catch_error(L, 3);
  } else if (lua_gettop(L) == 2 && entry_paused(L) && lua_type(L, 1) == LUA_TTHREAD) {
    lua_settop(L, 1);
    mark_passed_on(L, lua_tothread(L, 1), true);
    return lua_yieldk(L, 0, 0, &resume_after_pause);
  }
  return lua_gettop(L) - 1;
}

// [1] the coroutine, [2...] what it is resumed with.
int resume_caught(lua_State* L) {
  lua_State* co = lua_tothread(L, 1);
  hook_thread(L, co);
  lua_pushvalue(L, 1);
  lua_insert(L, 1);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 2);
  {
    // Resuming never yields this thread, so the call comes back here.
    RunningThread running(L, co != nullptr ? co : L);
    ResumedBy link(L, co);
    lua_callk(L, lua_gettop(L) - 2, LUA_MULTRET, 0, &finish_resume);
  }
  return finish_resume(L, LUA_OK, 0);
}

// The entry goes on: so does the coroutine this thread gave back through.
int resume_after_pause(lua_State* L, int, lua_KContext) {
  lua_settop(L, 1);
  mark_passed_on(L, lua_tothread(L, 1), false);
  return resume_caught(L);
}

// coroutine.resume over the original (upvalue 1).
int catching_resume(lua_State* L) {
  if (passed_on(L, lua_tothread(L, 1))) {
    lua_pushboolean(L, 0);
    lua_pushlstring(L, kPassedOnText.data(), kPassedOnText.size());
    return 2;
  }
  return resume_caught(L);
}

int wrapped_after_pause(lua_State* L, int, lua_KContext);

// The function coroutine.wrap makes, over its coroutine (upvalue 1): Lua's
// own closes a coroutine that failed at once, hooks on or off.
int wrapped_call(lua_State* L) {
  lua_State* co = lua_tothread(L, lua_upvalueindex(1));
  if (passed_on(L, co)) luaL_error(L, "%s", kPassedOnText.data());
  hook_thread(L, co);
  const int nargs = lua_gettop(L);
  if (!lua_checkstack(co, nargs)) luaL_error(L, "too many arguments to resume");
  lua_xmove(L, co, nargs);
  int nresults = 0;
  int status = LUA_OK;
  {
    RunningThread running(L, co);
    ResumedBy link(L, co);
    status = lua_resume(co, L, nargs, &nresults);
  }
  // It gave back for the entry's pause (see finish_resume).
  if (status == LUA_YIELD && nresults == 0 && entry_paused(L)) {
    mark_passed_on(L, co, true);
    return lua_yieldk(L, 0, 0, &wrapped_after_pause);
  }
  if (status == LUA_OK || status == LUA_YIELD) {
    if (!lua_checkstack(L, nresults + 1)) {
      lua_pop(co, nresults);
      luaL_error(L, "too many results to resume");
    }
    lua_xmove(co, L, nresults);
    return nresults;
  }
  lua_xmove(co, L, 1);
  status = lua_status(co);
  const bool failed = status != LUA_OK && status != LUA_YIELD;
  if (failed && (budget_exhausted(L) || was_stopped(L, lua_upvalueindex(1)))) {
    remember_stopped(L, lua_upvalueindex(1));
    if (budget_exhausted(L)) raise_budget_exceeded(L);
    return lua_error(L);
  }
  if (failed) {
    {
      RunningThread running(L, co);
      status = lua_resetthread(co);  // closes its to-be-closed values
    }
    lua_xmove(co, L, 1);
    if (budget_exhausted(L)) raise_budget_exceeded(L);
  }
  if (status != LUA_ERRMEM && lua_type(L, -1) == LUA_TSTRING) {
    luaL_where(L, 1);
    lua_insert(L, -2);
    lua_concat(L, 2);
  }
  return lua_error(L);
}

// A mod's entry that runs in slices runs in a coroutine of the engine's
// (budget.h). To the mod's code that coroutine is the main thread, as an
// entry's thread has always been: it cannot be yielded, nor reached to be
// resumed or closed, and `coroutine.running` answers the main thread for it.
bool in_entry_thread(lua_State* L) { return lua::State::of(L).entry_thread == L; }

int guarded_yield(lua_State* L) {
  if (in_entry_thread(L)) {
    lua_pushliteral(L, "attempt to yield from outside a coroutine");
    return lua_error(L);
  }
  return lua_yield(L, lua_gettop(L));
}

int guarded_running(lua_State* L) {
  if (!in_entry_thread(L)) return lua_tocfunction(L, lua_upvalueindex(1))(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
  lua_pushboolean(L, 1);
  return 2;
}

int guarded_isyieldable(lua_State* L) {
  lua_State* co = lua_isnone(L, 1) ? L : lua_tothread(L, 1);
  if (co != nullptr && lua::State::of(L).entry_thread == co) {
    lua_pushboolean(L, 0);
    return 1;
  }
  return lua_tocfunction(L, lua_upvalueindex(1))(L);
}

int wrapped_after_pause(lua_State* L, int, lua_KContext) {
  lua_settop(L, 0);
  mark_passed_on(L, lua_tothread(L, lua_upvalueindex(1)), false);
  return wrapped_call(L);
}

int sandbox_wrap(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_State* co = lua_newthread(L);
  lua_pushvalue(L, 1);
  lua_xmove(L, co, 1);
  lua_pushcclosure(L, &wrapped_call, 1);
  return 1;
}

// coroutine.close over the original (upvalue 1), which must not close what
// the budget stopped: it answers as for any coroutine that died of an error.
int guarded_close(lua_State* L) {
  if (passed_on(L, lua_tothread(L, 1))) {
    lua_pushboolean(L, false);
    lua_pushlstring(L, kPassedOnText.data(), kPassedOnText.size());
    return 2;
  }
  if (lua_type(L, 1) == LUA_TTHREAD && was_stopped(L, 1)) {
    lua_pushboolean(L, false);
    lua_pushlstring(L, kBudgetExceededText.data(), kBudgetExceededText.size());
    return 2;
  }
  lua_State* co = lua_tothread(L, 1);
  // Its to-be-closed values run on the coroutine, counted like the code
  // that closes it.
  hook_thread(L, co);
  int results = 0;
  {
    RunningThread running(L, co != nullptr ? co : L);
    results = lua_tocfunction(L, lua_upvalueindex(1))(L);
  }
  // Lua answers a handler's error as `false, error`: an overrun in one
  // would be swallowed, and the entry would go on past its budget.
  if (budget_exhausted(L)) raise_budget_exceeded(L);
  return results;
}

// xpcall over the original pcall (upvalue 1). Lua runs a message handler
// where the error was raised, and an error raised by the count hook is raised
// with hooks off: a handler that loops would never be stopped. So the handler
// runs here instead, after the unwinding, under the budget like any code;
// an overrun never reaches it. Stack: [1] handler, [2] ok, [3] error or results.
int xpcall_handled(lua_State* L, int, lua_KContext);

int xpcall_called(lua_State* L, int, lua_KContext) {
  if (lua_toboolean(L, 2)) return lua_gettop(L) - 1;
  lua_settop(L, 3);
  catch_error(L, 3);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, 1);
  lua_pushvalue(L, 3);
  lua_callk(L, 2, 2, 0, &xpcall_handled);
  return xpcall_handled(L, LUA_OK, 0);
}

// [4] whether the handler returned, [5] its result or its error.
int xpcall_handled(lua_State* L, int, lua_KContext) {
  if (!lua_toboolean(L, 4)) {
    catch_error(L, 5);
    lua_pushboolean(L, false);
    lua_pushliteral(L, "error in error handling");
    return 2;
  }
  lua_pushboolean(L, false);
  lua_pushvalue(L, 5);
  return 2;
}

int sandbox_xpcall(lua_State* L) {
  luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_pushvalue(L, 2);
  lua_remove(L, 2);
  lua_insert(L, 1);  // [1] handler, [2] function, [3...] arguments
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 2);
  lua_callk(L, lua_gettop(L) - 2, LUA_MULTRET, 0, &xpcall_called);
  return xpcall_called(L, LUA_OK, 0);
}

// Lua runs finalizers with hooks off, at whatever moment the collector
// chooses: a finalizer a mod could set would run outside any budget. An
// object gets one only when the metatable it is given holds __gc, so the
// metatables mods set may not. Nor may they make keys weak (holds_weak_keys).
int guarded_setmetatable(lua_State* L) {
  if (lua_type(L, 2) == LUA_TTABLE && holds_finalizer(L, 2)) {
    raise_at_caller(L, "setmetatable: a mod's metatable may not have a __gc field (finalizers are not permitted)");
  }
  if (lua_type(L, 2) == LUA_TTABLE && holds_weak_keys(L, 2)) {
    raise_at_caller(L, "setmetatable: a mod's metatable may not make keys weak (a __mode holding 'k'); "
                       "weak values are permitted");
  }
  return lua_tocfunction(L, lua_upvalueindex(1))(L);  // in this frame: its errors name the caller's line
}

// The collector is shared by every mod: none may stop it or retune it. A
// collection is charged by the memory it walks.
int guarded_collectgarbage(lua_State* L) {
  std::string_view option = "collect";
  if (!lua_isnoneornil(L, 1)) option = lua::check_string(L, 1);
  if (option == "collect" || option == "step") {
    charge_budget(L, lua::State::of(L).memory_used() / kBytesPerInstruction);
  } else if (option != "count" && option != "isrunning") {
    raise_at_caller(L, "collectgarbage: option '" + std::string(option) + "' is not permitted");
  }
  return lua_tocfunction(L, lua_upvalueindex(1))(L);  // in this frame: its errors name the caller's line
}

int sandbox_load(lua_State* L) {
  std::string_view chunk = lua::check_string(L, 1);
  if (!chunk.empty() && chunk.front() == '\x1b') lua::raise(L, "load: binary chunks are not permitted");
  charge_budget(L, chunk.size());  // compiling takes a few instructions' time per byte
  const char* name = "=(load)";
  if (!lua_isnoneornil(L, 2)) name = lua::check_string(L, 2).data();
  if (load_budgeted(L, chunk, name) != LUA_OK) return lua_error(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_setupvalue(L, -2, 1);  // the chunk's _ENV
  return 1;
}

std::string require_error(std::string_view name, std::string_view what) {
  return "require(\"" + std::string(name) + "\"): " + std::string(what);
}

int run_require(lua_State* L, const std::string& mod_id, const std::filesystem::path& dir) {
  std::string name(lua::check_string(L, 1));
  std::string outside = require_error(name, "mod `" + mod_id + "` may only require files inside its own directory");
  if (name.find('\0') != std::string::npos) lua::raise(L, outside);
  std::string relative = name;
  for (char& c : relative) {
    if (c == '.') c = '/';
  }
  relative += ".lua";
  auto path = resolve_inside(dir, relative);
  if (!path) lua::raise(L, outside);
  {
    auto source = read_regular_file(*path);
    if (!source.ok()) lua::raise(L, require_error(name, source.error().message()));
    charge_budget(L, source->size());
    std::string chunk_name = "@";
    chunk_name += path->native();
    // A file that is one expression (a table constructor, say) is its value.
    std::string expression = "return ";
    expression += *source;
    if (load_budgeted(L, expression, chunk_name.c_str()) != LUA_OK) {
      // Out of budget in the first try is out of budget in the second.
      if (budget_exhausted(L)) return lua_error(L);
      lua_pop(L, 1);
      if (load_budgeted(L, *source, chunk_name.c_str()) != LUA_OK) {
        return lua_error(L);
      }
    }
  }
  lua_pushvalue(L, lua::captured(1));
  lua_setupvalue(L, -2, 1);
  lua_call(L, 0, 1);
  return 1;
}

void copy_table(lua_State* L, int source) {
  source = lua_absindex(L, source);
  lua_createtable(L, 0, 0);
  lua_pushnil(L);
  while (lua_next(L, source) != 0) {
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_rawset(L, -4);
  }
}

}  // namespace

void prepare_sandbox(lua_State* L) {
  lua_createtable(L, 0, 3);
  lua_getglobal(L, "pcall");
  lua_pushvalue(L, -1);
  lua_pushcclosure(L, &catching, 1);
  lua_setfield(L, -3, "pcall");
  lua_pushcclosure(L, &sandbox_xpcall, 1);  // over the original pcall
  lua_setfield(L, -2, "xpcall");
  if (lua_getglobal(L, LUA_COLIBNAME) == LUA_TTABLE) {
    lua_getfield(L, -1, "resume");
    lua_pushcclosure(L, &catching_resume, 1);
    lua_setfield(L, -3, "resume");
    lua_pushcfunction(L, &sandbox_wrap);
    lua_setfield(L, -2, "wrap");
    lua_getfield(L, -1, "close");
    lua_pushcclosure(L, &guarded_close, 1);
    lua_setfield(L, -2, "close");
    lua_pushcfunction(L, &guarded_yield);
    lua_setfield(L, -2, "yield");
    lua_getfield(L, -1, "running");
    lua_pushcclosure(L, &guarded_running, 1);
    lua_setfield(L, -2, "running");
    lua_getfield(L, -1, "isyieldable");
    lua_pushcclosure(L, &guarded_isyieldable, 1);
    lua_setfield(L, -2, "isyieldable");
  }
  lua_pop(L, 1);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kCatchers);

  // The state's own globals too, for scripts that see them rather than copies.
  lua_pushglobaltable(L);
  set_catchers(L, -1);
  lua_pop(L, 1);
  for (auto [name, guarded] : {std::pair{"setmetatable", &guarded_setmetatable},
                               std::pair{"collectgarbage", &guarded_collectgarbage}}) {
    if (lua_getglobal(L, name) == LUA_TFUNCTION) {
      lua_pushcclosure(L, guarded, 1);
      lua_setglobal(L, name);
    } else {
      lua_pop(L, 1);
    }
  }
  charge_library_work(L);

  // Strings share one metatable whose __index is the state's own string
  // table: no mod may reach either.
  lua_pushliteral(L, "");
  if (lua_getmetatable(L, -1)) {
    lua_pushliteral(L, "the string metatable is protected");
    lua_setfield(L, -2, "__metatable");
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

bool holds_finalizer(lua_State* L, int idx) {
  idx = lua_absindex(L, idx);
  lua_pushliteral(L, "__gc");
  bool holds = lua_rawget(L, idx) != LUA_TNIL;
  lua_pop(L, 1);
  return holds;
}

bool holds_weak_keys(lua_State* L, int idx) {
  idx = lua_absindex(L, idx);
  lua_pushliteral(L, "__mode");
  bool weak = false;
  if (lua_rawget(L, idx) == LUA_TSTRING) {
    size_t length = 0;
    const char* mode = lua_tolstring(L, -1, &length);
    // As the collector reads it: up to the first NUL.
    weak = std::string_view(mode, strnlen(mode, length)).find('k') != std::string_view::npos;
  }
  lua_pop(L, 1);
  return weak;
}

void set_catchers(lua_State* L, int env) {
  env = lua_absindex(L, env);
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kCatchers);
  lua_getfield(L, -1, "pcall");
  lua_setfield(L, env, "pcall");
  lua_getfield(L, -1, "xpcall");
  lua_setfield(L, env, "xpcall");
  if (lua_getfield(L, env, "coroutine") == LUA_TTABLE) {
    lua_getfield(L, -2, "resume");
    lua_setfield(L, -2, "resume");
  }
  lua_pop(L, 2);
}

void push_environment(lua_State* L, const std::string& mod_id, const std::filesystem::path& dir,
                      std::shared_ptr<ModLog> log) {
  lua_createtable(L, 0, 48);
  int env = lua_gettop(L);

  lua_pushglobaltable(L);
  lua_pushnil(L);
  while (lua_next(L, -2) != 0) {
    bool excluded = false;
    if (lua_type(L, -2) == LUA_TSTRING) {
      size_t length = 0;
      const char* key = lua_tolstring(L, -2, &length);
      for (std::string_view name : kExcludedGlobals) excluded = excluded || name == std::string_view(key, length);
    }
    if (excluded) {
      lua_pop(L, 1);
      continue;
    }
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_rawset(L, env);
  }
  lua_pop(L, 1);

  // A mod that rewrites string.format rewrites its own copy only.
  for (const char* library : kCopiedLibraries) {
    if (lua_getfield(L, env, library) == LUA_TTABLE) {
      copy_table(L, -1);
      lua_setfield(L, env, library);
    }
    lua_pop(L, 1);
  }

  set_catchers(L, env);

  lua_pushvalue(L, env);
  lua_setfield(L, env, "_G");
  lua_pushvalue(L, env);
  lua_pushcclosure(L, &sandbox_load, 1);
  lua_setfield(L, env, "load");
  lua_pushnil(L);
  lua_setfield(L, env, "loadstring");
  lua_pushvalue(L, env);
  lua::push_function(
      L, [mod_id, dir](lua_State* L) { return run_require(L, mod_id, dir); }, 1);
  lua_setfield(L, env, "require");
  // Lua's own print writes to standard output piece by piece, past the log.
  push_print_function(L, mod_id, std::move(log));
  lua_setfield(L, env, "print");
}

void write_mod_log(lua_State* L, ModLog& log, const std::string& mod_id, std::string_view text) {
  charge_budget(L, text.size() / kBytesPerInstruction + 1);
  if (log.counted != log.window->number) {
    log.counted = log.window->number;
    log.lines = 0;
    log.bytes = 0;
    log.cut = false;
  }
  if (log.cut) return;
  std::string_view line = truncate_utf8(text, kModLogLineBytes);
  const bool over_window = log.lines >= kModLogLinesPerWindow || log.bytes + line.size() > kModLogBytesPerWindow;
  static const std::string kWindowNote = "mod log output past its bound of " + std::to_string(kModLogLinesPerWindow) +
                                         " lines or " + std::to_string(kModLogBytesPerWindow) +
                                         " bytes a tick; its further lines this tick are dropped";
  if (over_window) log.cut = true;
  // The window's note is a line like any other to the bound over time, which
  // says once a second that it cut, whichever VM the lines come from.
  switch (log.window->seconds->charge(mod_id, over_window ? kWindowNote.size() : line.size())) {
    case ModLogSeconds::Verdict::Drop:
      return;
    case ModLogSeconds::Verdict::Cut:
      log::warn(kLogTarget,
                "mod log output past its bound of " + std::to_string(kModLogLinesPerSecond) + " lines or " +
                    std::to_string(kModLogBytesPerSecond) + " bytes a second; its further lines this second are dropped",
                {{"mod_id", mod_id}});
      return;
    case ModLogSeconds::Verdict::Write:
      break;
  }
  if (over_window) {
    log::warn(kLogTarget, kWindowNote, {{"mod_id", mod_id}});
    return;
  }
  ++log.lines;
  log.bytes += line.size();
  log::info(kLogTarget, line, {{"mod_id", mod_id}});
}

void push_log_function(lua_State* L, const std::string& mod_id, std::shared_ptr<ModLog> log) {
  lua::push_function(L, [mod_id, log = std::move(log)](lua_State* L) {
    write_mod_log(L, *log, mod_id, lua::check_string(L, 1));
    return 0;
  });
}

void push_print_function(lua_State* L, const std::string& mod_id, std::shared_ptr<ModLog> log) {
  lua::push_function(L, [mod_id, log = std::move(log)](lua_State* L) {
    const int count = lua_gettop(L);
    std::string line;
    for (int i = 1; i <= count; ++i) {
      if (i > 1) line += '\t';
      size_t length = 0;
      const char* text = luaL_tolstring(L, i, &length);
      // No more than a line's worth is kept, however much is printed.
      if (line.size() < kModLogLineBytes) line.append(text, std::min(length, kModLogLineBytes + 4));
      lua_pop(L, 1);
    }
    write_mod_log(L, *log, mod_id, line);
    return 0;
  });
}

}  // namespace varnok::script
