/*
 * Wraps the Lua C API for the engine: memory, errors and C++ functions all cross between the two
 * languages here. A State owns the Lua state and receives its allocations through `allocate`,
 * which charges them to accounts. Functions pushed by push_function run inside `guarded`, which
 * turns C++ exceptions into Lua errors and parks a Panic in the State; protect, pcall and resume
 * bring errors back as Failure values and throw a parked Panic again once Lua has unwound. The
 * rest converts values between the two sides, checks arguments and keeps references in the
 * registry.
 */
#include "core/script/lua.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <exception>

#include "core/script/collate.h"
#include "core/script/string_watch.h"

namespace varnok::lua {

struct Internals {
  static State::Memory& memory(State& s) { return s.memory_; }
  static std::string& traceback(State& s) { return s.traceback_; }
  static std::optional<Panic>& pending_panic(State& s) { return s.pending_panic_; }
};

namespace {

std::atomic<NewStringWatcher> string_watcher{nullptr};
std::atomic<RaiseWatcher> raise_watcher{nullptr};

// Called with true just before this code raises an error, and with false once a protected call or
// a resume has brought an error back to C++.
void tell_raise(lua_State* L, bool raising) {
  if (RaiseWatcher watcher = raise_watcher.load(std::memory_order_relaxed)) watcher(L, raising);
}

// Each block carries the account it is charged to just before the bytes Lua
// sees; the header keeps the alignment malloc gives.
struct alignas(alignof(std::max_align_t)) BlockHeader {
  // Kept in the block because it may be freed or grown while another account is charging, and the
  // sums must change for the account that made it.
  State::Account account;
};

// Whether `account` may grow by `growth` bytes (see State's accounts).
bool admits(const State::Memory& memory, State::Account account, size_t growth) {
  // Below the limit any account may grow. The checks subtract instead of adding, so a huge
  // `growth` cannot wrap round and seem to fit.
  if (memory.used <= memory.limit && growth <= memory.limit - memory.used) return true;
  const size_t open = memory.accounts.size() - 1 - memory.closed;
  if (memory.accounts.size() == 1) return false;
  // Past the limit, growth is still possible up to twice the limit: freely for the engine account,
  // and for another only within its equal share. With a limit of 64 MiB and four open accounts the
  // share is 16 MiB, so an account that holds 15 may grow by 1 but not by 2. With no account
  // beside the engine's, the limit itself is the end.
  const size_t ceiling = memory.limit > SIZE_MAX / 2 ? SIZE_MAX : memory.limit * 2;
  if (memory.used > ceiling || growth > ceiling - memory.used) return false;
  if (account == State::kEngineAccount) return true;
  const size_t share = open == 0 ? memory.limit : memory.limit / open;
  const size_t held = memory.accounts[account];
  return held <= share && growth <= share - held;
}

// A new string, or a vector made or grown (a table's node array or array
// part, a stack, a string table): what fills it, or the rehash that moves
// every node of a table into it, is one VM instruction to the count hook.
// Without a block, Lua tags a new vector 0.
bool watched_block(const void* ptr, size_t osize, size_t old, size_t nsize) {
  if (ptr == nullptr) return osize == LUA_TSTRING || osize == 0;
  return nsize > old;
}

void* allocate(void* ud, void* ptr, size_t osize, size_t nsize) {
  auto* state = static_cast<State*>(ud);
  State::Memory* memory = &Internals::memory(*state);
  // A block costs its header too: for the small objects most scripts make
  // (short strings, table nodes, closures) it is a large part of what the
  // process really holds, and the limit must bound that.
  // Without a block, osize names a type.
  const size_t old = ptr == nullptr ? 0 : osize + sizeof(BlockHeader);
  // Lua holds the address just behind the header, so one header back is what malloc gave.
  BlockHeader* held = ptr == nullptr ? nullptr : static_cast<BlockHeader*>(ptr) - 1;
  const State::Account owner = held != nullptr ? held->account : memory->charging;
  if (nsize == 0) {
    std::free(held);
    memory->used -= old;
    memory->accounts[owner] -= old;
    return nullptr;
  }
  if (nsize > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  const size_t charged = nsize + sizeof(BlockHeader);
  // Only growth is checked, so a block can shrink even while the state is over its limit. With a
  // 16-byte header, a new block of 40 bytes is charged 56, and growing it to 100 asks for 60 more.
  // On null Lua runs a full collection, tries again, and then raises its memory error.
  if (charged > old && !admits(*memory, owner, charged - old)) return nullptr;
  // realloc carries the header along with the contents. When it fails the old block is still
  // valid, and the sums, changed only afterwards, still describe it.
  auto* block = static_cast<BlockHeader*>(std::realloc(held, charged));
  if (block == nullptr) return nullptr;
  block->account = owner;
  memory->used = memory->used - old + charged;
  memory->accounts[owner] = memory->accounts[owner] - old + charged;
  if (nsize >= kWatchedStringBytes && watched_block(ptr, osize, ptr == nullptr ? 0 : osize, nsize)) {
    if (NewStringWatcher watcher = string_watcher.load(std::memory_order_relaxed)) {
      watcher(*state, nsize, ptr == nullptr && osize == LUA_TSTRING);
    }
  }
  return block + 1;
}

int at_panic(lua_State* L) {
  // A panic function that returned would make Lua abort the process.
  std::string message = error_text(L, -1);
  panic("Lua raised an error outside any protected call: " + message);
}

// Runs `body` the way every function called by Lua must: C++ exceptions turn
// into Lua errors and a panic is parked until Lua has unwound.
template <typename Body>
int guarded(lua_State* L, Body&& body) {
  // The handlers only choose a text. Copying a panic or a message may itself run out of memory,
  // hence the inner tries with shorter texts. bad_alloc is caught before its base class, or it
  // would lose its own wording. Nothing catches all exceptions: where Lua raises by a C++ throw,
  // that is no std::exception and passes through untouched.
  std::string message;
  try {
    return body();
  } catch (const Panic& p) {
    try {
      Internals::pending_panic(State::of(L)) = p;
      message = "engine panic: " + p.message;
    } catch (const std::exception&) {
      message = "engine panic";
    }
  } catch (const std::bad_alloc&) {
    message = "not enough memory";
  } catch (const std::exception& e) {
    try {
      message = e.what();
    } catch (const std::exception&) {
      message = "an engine function failed";
    }
  }
  // Raised after the handlers have ended, so that the caught exception is already destroyed when
  // Lua leaves this function.
  tell_raise(L, true);
  lua_pushlstring(L, message.data(), message.size());
  return lua_error(L);
}

}  // namespace

// The refusal a running function Lua called has been left, innermost first;
// a function that calls back into Lua sees only what its own work left.
struct RefusalFrame {
  std::optional<std::string> message;
  RefusalFrame* outer = nullptr;
};

namespace {

thread_local RefusalFrame* current_refusal = nullptr;

class RefusalScope {
 public:
  RefusalScope() : frame_{std::nullopt, current_refusal} { current_refusal = &frame_; }
  // Reads `outer` from the frame and not from a copy made at the start, because take_up may have
  // linked the frame under another one meanwhile.
  ~RefusalScope() { current_refusal = frame_.outer; }
  RefusalScope(const RefusalScope&) = delete;
  RefusalScope& operator=(const RefusalScope&) = delete;
  std::optional<std::string>& message() { return frame_.message; }

 private:
  RefusalFrame frame_;
};

// One engine function running, while it lives.
class HostCall {
 public:
  explicit HostCall(State& state) : state_(state) { ++state_.host_calls; }
  HostCall(const HostCall&) = delete;
  HostCall& operator=(const HostCall&) = delete;
  ~HostCall() { --state_.host_calls; }

 private:
  State& state_;
};

int call_function(lua_State* L) {
  auto* fn = static_cast<Function*>(lua_touserdata(L, lua_upvalueindex(1)));
  return guarded(L, [&] {
    // collect_function leaves an empty Function behind, and a closure called from another
    // finaliser may still reach it.
    if (!*fn) raise(L, "this engine function was already collected");
    RefusalScope refusal;
    HostCall running(State::of(L));
    const int results = (*fn)(L);
    // A refusal left by defer_refusal is raised here, after the function's own C++ frames have
    // ended, and its results are dropped.
    if (refusal.message()) raise(L, *refusal.message());
    return results;
  });
}

}  // namespace

// Takes back the count HostCall made for the running function, so host_calls leaves it out while
// this object lives; the destructor counts it again before HostCall ends.
PausableHostCall::PausableHostCall(lua_State* L) : state_(State::of(L)), frame_(current_refusal) {
  --state_.host_calls;
}

PausableHostCall::~PausableHostCall() { ++state_.host_calls; }

// The refusal frame of the function is innermost while its call runs: only
// the frames of other pausable calls lie inside it then.
void PausableHostCall::set_aside() {
  if (frame_ != nullptr) current_refusal = frame_->outer;
}

void PausableHostCall::take_up() {
  if (frame_ == nullptr) return;
  // The function may go on under a different caller than the one it was set aside under. Linked to
  // the frame that is innermost now, its RefusalScope later restores that one and not a frame that
  // may be gone.
  frame_->outer = current_refusal;
  current_refusal = frame_;
}

namespace {

int collect_function(lua_State* L) {
  auto* fn = static_cast<Function*>(lua_touserdata(L, 1));
  // Empty rather than destroyed: a finaliser may still reach the closure.
  if (fn != nullptr) *fn = nullptr;
  return 0;
}

// Only the address matters: it is a registry key that no other code can use by chance.
const char kFunctionMetatable = 0;

int run_protected(lua_State* L) {
  auto* body = static_cast<const std::function<void(lua_State*)>*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  return guarded(L, [&] {
    (*body)(L);
    return 0;
  });
}

// The message handler of `pcall`: keeps a traceback aside and leaves the
// error value as it was.
int collect_traceback(lua_State* L) {
  // Runs as the message handler because the stack is still whole then; after lua_pcall returns,
  // the failed calls are gone. Level 1 leaves this handler out of the trace. If the copy runs out
  // of memory, only the traceback is lost.
  luaL_traceback(L, L, nullptr, 1);
  size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  try {
    Internals::traceback(State::of(L)).assign(text, length);
  } catch (const std::exception&) {
  }
  lua_pop(L, 1);
  return 1;
}

Failure::Kind kind_of(int status) {
  switch (status) {
    case LUA_ERRRUN: return Failure::Kind::Runtime;
    case LUA_ERRSYNTAX: return Failure::Kind::Syntax;
    case LUA_ERRMEM: return Failure::Kind::Memory;
    case LUA_ERRERR: return Failure::Kind::MessageHandler;
    default: return Failure::Kind::Foreign;
  }
}

Failure failure_from(lua_State* L, int status) {
  Failure failure;
  failure.kind = kind_of(status);
  // Lua raised no error value for a foreign exception, so its text is fixed instead of read from
  // the stack.
  failure.message = failure.kind == Failure::Kind::Foreign ? "a C++ exception crossed the Lua boundary"
                                                           : error_text(L, -1);
  return failure;
}

void rethrow_pending_panic(lua_State* L) {
  auto& pending = Internals::pending_panic(State::of(L));
  if (pending) {
    // Emptied before the throw, so that a caller who catches the panic does not meet it again at
    // the next call into this state. The callers restore their stack first, since nothing after
    // this runs when it throws.
    Panic p = std::move(*pending);
    pending.reset();
    throw p;
  }
}

std::string number_text(lua_State* L, int idx) {
  if (lua_isinteger(L, idx)) return std::to_string(lua_tointeger(L, idx));
  double value = lua_tonumber(L, idx);
  char buffer[64];
  // The float 3.0 prints as "3" and gets ".0", while 0.5, 1e+20, inf and nan each hold one of the
  // characters looked for and stay as they are. lua_tolstring is not used because it would turn
  // the number on the stack into a string.
  std::snprintf(buffer, sizeof buffer, "%.14g", value);
  std::string text = buffer;
  // Lua marks a float that looks like an integer with ".0".
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string Failure::display() const {
  if (traceback.empty()) return message;
  return message + "\n" + traceback;
}

namespace {

int note_caller(lua_State*) {
  script::note_lua_code(__builtin_return_address(0));
  return 0;
}

}  // namespace

State::State() {
  // Lua allocates during this call already, with `this` as the allocator's state; the members are
  // initialised before the constructor's body, so the accounts can be used.
  main_ = lua_newstate(&allocate, this);
  if (main_ == nullptr) panic("could not create a Lua state");
  *static_cast<State**>(lua_getextraspace(main_)) = this;
  lua_atpanic(main_, &at_panic);
  // Called by Lua, so that it finds where Lua's code lies from its caller.
  lua_pushcfunction(main_, &note_caller);
  if (lua_pcall(main_, 0, 0, 0) != LUA_OK) lua_settop(main_, 0);
}

State::~State() {
  // Closing runs finalisers and frees the blocks through `allocate`, so it has to happen while the
  // members still exist.
  if (main_ != nullptr) lua_close(main_);
}

State::Account State::open_account() {
  memory_.shut.push_back(false);
  memory_.accounts.push_back(0);
  return static_cast<Account>(memory_.accounts.size() - 1);
}

void State::close_account(Account account) {
  // Closing twice must not count twice, as `closed` sets the share of the others: a limit of 60
  // over three open accounts gives 20 each, and 30 once one is closed. Bytes the closed account
  // holds stay on it until they are freed.
  if (account == kEngineAccount || account >= memory_.shut.size() || memory_.shut[account]) return;
  memory_.shut[account] = true;
  ++memory_.closed;
}

size_t State::account_used(Account account) const {
  return account < memory_.accounts.size() ? memory_.accounts[account] : 0;
}

State::OutsideCharge State::OutsideCharge::take(lua_State* L, size_t bytes) {
  State& state = State::of(L);
  State::Memory& memory = Internals::memory(state);
  if (!admits(memory, memory.charging, bytes)) {
    // As a refused allocation would: collect once, then give up.
    lua_gc(L, LUA_GCCOLLECT);
    if (!admits(memory, memory.charging, bytes)) raise(L, "not enough memory");
  }
  OutsideCharge charge;
  charge.state_ = &state;
  // The account is remembered, since another may be charging by the time the destructor gives the
  // bytes back.
  charge.account_ = memory.charging;
  charge.bytes_ = bytes;
  memory.used += bytes;
  memory.accounts[charge.account_] += bytes;
  return charge;
}

State::OutsideCharge::~OutsideCharge() {
  if (state_ == nullptr) return;
  State::Memory& memory = Internals::memory(*state_);
  memory.used -= bytes_;
  memory.accounts[account_] -= bytes_;
}

size_t State::account_share() const {
  const size_t open = accounts_open();
  return open == 0 ? memory_.limit : memory_.limit / open;
}

bool State::collect_when_due() {
  Memory& memory = memory_;
  if (memory.limit == SIZE_MAX) return false;
  // Lua's own cycles free memory too; growth counts from the lowest point seen.
  memory.collected_at = std::min(memory.collected_at, memory.used);
  // With a limit of 64 MiB this collects above 48 MiB, and only after growth of at least 4 MiB.
  // From a low point of 47, a use of 50 waits and 51 collects. Without the second condition, a
  // state whose live data stays above 48 would be collected at each call.
  if (memory.used <= memory.limit - memory.limit / 4 || memory.used - memory.collected_at < memory.limit / 16) {
    return false;
  }
  // What finalisers allocate during the collection is charged to the engine, not to the account
  // that happens to be charging.
  Charging engine(*this, kEngineAccount);
  (void)protect(main_, [](lua_State* L) { lua_gc(L, LUA_GCCOLLECT); });
  memory.collected_at = memory.used;
  return true;
}

void watch_new_strings(NewStringWatcher watcher) { string_watcher.store(watcher, std::memory_order_relaxed); }

void watch_raises(RaiseWatcher watcher) { raise_watcher.store(watcher, std::memory_order_relaxed); }

State& State::of(lua_State* L) {
  // Threads copy the main thread's extra space when they are made.
  return **static_cast<State**>(lua_getextraspace(L));
}

Result<void, Failure> protect(lua_State* L, const std::function<void(lua_State*)>& body) {
  int top = lua_gettop(L);
  // Room is made first, and neither push below allocates, so nothing here can raise before
  // lua_pcall protects it.
  if (!lua_checkstack(L, 2)) return Failure{Failure::Kind::Memory, "not enough memory", {}};
  lua_pushcfunction(L, &run_protected);
  lua_pushlightuserdata(L, const_cast<std::function<void(lua_State*)>*>(&body));
  int status = lua_pcall(L, 1, 0, 0);
  std::optional<Failure> failure;
  if (status != LUA_OK) {
    tell_raise(L, false);
    failure = failure_from(L, status);
  }
  lua_settop(L, top);
  rethrow_pending_panic(L);
  if (failure) return std::move(*failure);
  return {};
}

Result<void, Failure> pcall(lua_State* L, int nargs, int nresults) {
  // The handler takes the function's place and moves it up by one. With the function at 5 and two
  // arguments at 6 and 7, the handler goes to 5; after the call the results start at 6, and
  // removing 5 moves them down to where the function was.
  int function = lua_gettop(L) - nargs;
  if (!lua_checkstack(L, 1)) {
    lua_settop(L, function - 1);
    return Failure{Failure::Kind::Memory, "not enough memory", {}};
  }
  lua_pushcfunction(L, &collect_traceback);
  lua_insert(L, function);
  State& state = State::of(L);
  // Lua does not run the handler for a memory error, so an old text left here would be attached to
  // the wrong failure.
  Internals::traceback(state).clear();
  int status = lua_pcall(L, nargs, nresults, function);
  lua_remove(L, function);
  std::optional<Failure> failure;
  if (status != LUA_OK) {
    tell_raise(L, false);
    failure = failure_from(L, status);
    failure->traceback = std::move(Internals::traceback(state));
    Internals::traceback(state).clear();
    lua_pop(L, 1);
  }
  rethrow_pending_panic(L);
  if (failure) return std::move(*failure);
  return {};
}

// Answers true when the coroutine yielded and false when it finished; what it gave lies on its own
// stack. A failed coroutine is not unwound, so its traceback can still be taken after the error,
// and is built on L.
Result<bool, Failure> resume(lua_State* L, lua_State* co, int nargs) {
  int results = 0;
  const int status = lua_resume(co, L, nargs, &results);
  if (status == LUA_OK || status == LUA_YIELD) {
    rethrow_pending_panic(L);
    return status == LUA_YIELD;
  }
  tell_raise(L, false);
  Failure failure = failure_from(co, status);
  if (failure.kind != Failure::Kind::Foreign && lua_checkstack(L, 1)) {
    luaL_traceback(L, co, nullptr, 0);
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    failure.traceback.assign(text, length);
    lua_pop(L, 1);
  }
  rethrow_pending_panic(L);
  return failure;
}

Result<void, Failure> load_text(lua_State* L, std::string_view source, const std::string& chunk_name) {
  // Mode "t" accepts source text only; a precompiled chunk is refused as a syntax error. The
  // compiled function is left on the stack on success, and nothing on failure.
  int status = luaL_loadbufferx(L, source.data(), source.size(), chunk_name.c_str(), "t");
  if (status == LUA_OK) return {};
  Failure failure = failure_from(L, status);
  lua_pop(L, 1);
  return failure;
}

void open_library(lua_State* L, const char* name, lua_CFunction open) {
  luaL_requiref(L, name, open, 1);
  lua_pop(L, 1);
}

void push_function(lua_State* L, Function fn, int captures) {
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kFunctionMetatable) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, &collect_function);
    lua_setfield(L, -2, "__gc");
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kFunctionMetatable);
  }
  void* block = lua_newuserdatauv(L, sizeof(Function), 0);
  // The Function is built before the metatable is attached, so __gc cannot run on raw bytes.
  new (block) Function(std::move(fn));
  lua_rotate(L, -2, 1);
  lua_setmetatable(L, -2);
  // With two captures the stack goes from c1, c2, block to block, c1, c2: call_function finds the
  // block at upvalue 1, and the captures are upvalues 2 and 3.
  lua_rotate(L, -(captures + 1), 1);  // the function's own state first
  lua_pushcclosure(L, &call_function, captures + 1);
}

bool defer_refusal(std::string message) {
  // Answers false when no engine function is running to raise it; of several refusals the first is
  // kept.
  if (current_refusal == nullptr) return false;
  if (!current_refusal->message) current_refusal->message = std::move(message);
  return true;
}

void raise(lua_State* L, std::string_view message) {
  tell_raise(L, true);
  // Lua copies the text before the error leaves this function, so `message` may belong to a frame
  // that is about to unwind.
  lua_pushlstring(L, message.data(), message.size());
  lua_error(L);
  __builtin_unreachable();
}

std::string_view type_name(lua_State* L, int idx) {
  switch (lua_type(L, idx)) {
    case LUA_TNONE:
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return "boolean";
    case LUA_TLIGHTUSERDATA: return "lightuserdata";
    case LUA_TNUMBER: return lua_isinteger(L, idx) ? "integer" : "number";
    case LUA_TSTRING: return "string";
    case LUA_TTABLE: return "table";
    case LUA_TFUNCTION: return "function";
    case LUA_TTHREAD: return "thread";
    case LUA_TUSERDATA: return "userdata";
    default: return "other";
  }
}

// A table or userdata is described by its type and its __tostring is not called, so no script code
// runs while an error is being reported.
std::string error_text(lua_State* L, int idx) {
  switch (lua_type(L, idx)) {
    case LUA_TSTRING: {
      size_t length = 0;
      const char* text = lua_tolstring(L, idx, &length);
      return std::string(text, length);
    }
    case LUA_TNUMBER: return number_text(L, idx);
    default: return "(error object is a " + std::string(type_name(L, idx)) + " value)";
  }
}

ConversionError wrong_type(lua_State* L, int idx, std::string_view wanted) {
  return ConversionError{"expected " + std::string(wanted) + ", got " + std::string(type_name(L, idx))};
}

Result<std::string, ConversionError> to_string(lua_State* L, int idx) {
  int type = lua_type(L, idx);
  if (type == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(L, idx, &length);
    return std::string(text, length);
  }
  if (type == LUA_TNUMBER) return number_text(L, idx);
  return wrong_type(L, idx, "string");
}

namespace {
Result<int64_t, ConversionError> whole_number(lua_State* L, int idx, std::string_view wanted) {
  if (lua_type(L, idx) != LUA_TNUMBER) return wrong_type(L, idx, wanted);
  if (lua_isinteger(L, idx)) return static_cast<int64_t>(lua_tointeger(L, idx));
  // A float passes when it is whole: 3.0 gives 3, 3.5 does not. NaN is unequal to itself and
  // infinity fails the range. The range has to be checked before the cast, which is undefined for
  // values outside it.
  double value = lua_tonumber(L, idx);
  // 2^63 is the first float past the signed range.
  if (std::trunc(value) != value || !(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) {
    return ConversionError{"number " + number_text(L, idx) + " is not " + std::string(wanted)};
  }
  return static_cast<int64_t>(value);
}
}  // namespace

Result<uint32_t, ConversionError> to_u32(lua_State* L, int idx) {
  constexpr std::string_view wanted = "an unsigned 32-bit integer";
  auto value = whole_number(L, idx, wanted);
  if (!value.ok()) return std::move(value).error();
  if (*value < 0 || *value > UINT32_MAX) {
    return ConversionError{std::string(type_name(L, idx)) + " " + number_text(L, idx) + " is not " +
                           std::string(wanted)};
  }
  return static_cast<uint32_t>(*value);
}

Result<int64_t, ConversionError> to_i64(lua_State* L, int idx) {
  return whole_number(L, idx, "a signed 64-bit integer");
}

Result<bool, ConversionError> to_bool(lua_State* L, int idx) {
  if (lua_type(L, idx) != LUA_TBOOLEAN) return wrong_type(L, idx, "boolean");
  return lua_toboolean(L, idx) != 0;
}

void raise_argument_error(lua_State* L, int arg, const ConversionError& error) {
  tell_raise(L, true);
  luaL_argerror(L, arg, error.message.c_str());
  __builtin_unreachable();
}

std::string_view check_string(lua_State* L, int arg) {
  int type = lua_type(L, arg);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) raise_argument_error(L, arg, wrong_type(L, arg, "string"));
  size_t length = 0;
  // The view points into Lua's own string, so it holds only while the value stays on the stack.
  const char* text = lua_tolstring(L, arg, &length);  // a number becomes its text in place
  return std::string_view(text, length);
}

void check_function(lua_State* L, int arg) {
  if (lua_type(L, arg) != LUA_TFUNCTION) raise_argument_error(L, arg, wrong_type(L, arg, "function"));
}

void check_table(lua_State* L, int arg) {
  if (lua_type(L, arg) != LUA_TTABLE) raise_argument_error(L, arg, wrong_type(L, arg, "table"));
}

bool opt_table(lua_State* L, int arg) {
  int type = lua_type(L, arg);
  if (type == LUA_TNONE || type == LUA_TNIL) return false;
  if (type != LUA_TTABLE) raise_argument_error(L, arg, wrong_type(L, arg, "table"));
  return true;
}

int get_named(lua_State* L, const char* key) { return lua_getfield(L, LUA_REGISTRYINDEX, key); }

void set_named(lua_State* L, const char* key) { lua_setfield(L, LUA_REGISTRYINDEX, key); }

void append(lua_State* L, int table_idx) {
  // Made absolute while the value to append still lies on top, so a table just below it is -2. The
  // store pops the value; a list of three gets it at 4.
  table_idx = lua_absindex(L, table_idx);
  lua_rawseti(L, table_idx, static_cast<lua_Integer>(lua_rawlen(L, table_idx)) + 1);
}

Ref Ref::pop(lua_State* L) {
  Ref ref;
  ref.ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
  ref.L_ = L;
  return ref;
}

Ref& Ref::operator=(Ref&& other) noexcept {
  // Without this check, a move onto itself would release the slot in reset and lose the reference.
  if (this != &other) {
    reset();
    L_ = std::exchange(other.L_, nullptr);
    ref_ = std::exchange(other.ref_, LUA_NOREF);
  }
  return *this;
}

void Ref::push(lua_State* L) const {
  if (ref_ == LUA_NOREF) {
    lua_pushnil(L);
  } else {
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
  }
}

void Ref::reset() {
  // Freeing a slot reuses entries that already exist: no allocation, no error.
  if (L_ != nullptr && ref_ != LUA_NOREF) luaL_unref(L_, LUA_REGISTRYINDEX, ref_);
  L_ = nullptr;
  ref_ = LUA_NOREF;
}

namespace detail {

namespace {
int collect_object(lua_State* L) {
  // The destroy function rides along as the upvalue.
  auto destroy = reinterpret_cast<void (*)(void*)>(lua_touserdata(L, lua_upvalueindex(1)));
  if (void* block = lua_touserdata(L, 1)) destroy(block);
  return 0;
}
}  // namespace

void push_object_metatable(lua_State* L, const void* key, const char* name, void (*destroy)(void*),
                           void (*fill)(lua_State*)) {
  // Built at the first use of `key` and shared afterwards. `fill` gets the table on top of the
  // stack and must leave it there, as the next line copies the top. It is registered last, so an
  // error on the way leaves no half-filled table to be found later.
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, key) == LUA_TTABLE) return;
  lua_pop(L, 1);
  lua_createtable(L, 0, 4);
  lua_pushlightuserdata(L, reinterpret_cast<void*>(destroy));
  lua_pushcclosure(L, &collect_object, 1);
  lua_setfield(L, -2, "__gc");
  lua_pushstring(L, name);
  lua_setfield(L, -2, "__name");
  // Every object of the type shares this table; scripts must not reach it.
  lua_pushstring(L, name);
  lua_setfield(L, -2, "__metatable");
  fill(L);
  lua_pushvalue(L, -1);
  lua_rawsetp(L, LUA_REGISTRYINDEX, key);
}

}  // namespace detail

}  // namespace varnok::lua
