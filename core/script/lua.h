// A thin binding layer over the Lua 5.4 C API, for the C++ build of Lua, in
// which a Lua error is a C++ exception that unwinds our frames (destructors run).
//
// The rules, in short:
//
// * Every Lua state is a `lua::State`. It owns the lua_State, counts the bytes
//   Lua allocates against a limit, and carries the instruction budget that is
//   armed on it (see core/script/budget.h).
//
// * C++ code that Lua did not call (the VM, the hook dispatchers, tests) does
//   all its Lua work inside `protect`. Any Lua error raised in there, a refused
//   allocation included, comes back as a `Failure`. Outside `protect`, and
//   outside a function Lua called, an error has nowhere to go: the state panics.
//   Pushing, creating tables and strings, reading fields: all of these may raise.
//   The body runs as a C function of its own: it starts with an empty stack and
//   cannot see the caller's.
//
// * Functions that Lua calls are made with `push_function` from a
//   `lua::Function`, which owns whatever it captured; the collector frees it.
//   Lua values a function keeps (a table it stands for) ride along as captures.
//   Inside one, use the C API directly, read arguments with the `check_*`
//   readers and fail with `raise`. A C++ exception escaping the function becomes
//   a Lua error carrying its what() text; a `Panic` crosses Lua and is thrown
//   again by `protect` or `pcall` once Lua has unwound.
//
// * Never write `catch (...)` around Lua calls: it would catch Lua's own
//   unwinding. Catch `std::exception` (or nothing).
//
// * Userdata objects: `push_object<T>` makes a full userdata holding a T whose
//   destructor runs when Lua collects it; `to_object<T>`/`check_object<T>` read
//   it back. T names itself to scripts with `static constexpr const char*
//   kLuaName`, and may fill its metatable (methods in `__index`, operators) with
//   `static void fill_metatable(lua_State*)`, which finds the metatable on top.
//
// * Calling Lua from C++: push the function and its arguments, then `pcall`. It
//   collects a traceback on failure and leaves the results on the stack.
//
// * The registry: named values with `get_named`/`set_named`; a Lua value that
//   C++ keeps is held with a `Ref` (which must not outlive its state).
//
// * Conversions: values of the wrong type fail with one wording everywhere,
//   "expected {wanted}, got {received}", where the received type is
//   `type_name` ("integer" and "number" told apart). An argument adds Lua's
//   usual "bad argument #n to 'name' (...)" around it.
//
// A `game` function, as installers make them:
//
//   lua::push_function(L, [mod_id](lua_State* L) {
//     lua::check_function(L, 1);
//     if (registration_closed(L)) lua::raise(L, "mod `" + mod_id + "`: registration is closed");
//     ...
//     return 0;  // the number of results pushed
//   });
//   lua_setfield(L, game, "register_something");
//
// Raising with C++ objects alive is fine: they are destroyed as Lua unwinds.
#pragma once

#include <lua.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/panic.h"
#include "core/script/fiber.h"

namespace varnok::lua {

// ---------------------------------------------------------------------------
// Failures

// A Lua error that reached C++: what `protect` and `pcall` give back.
struct Failure {
  enum class Kind {
    Runtime,         // an error raised while running (LUA_ERRRUN)
    Syntax,          // a chunk that does not compile (LUA_ERRSYNTAX)
    Memory,          // an allocation refused under the memory limit (LUA_ERRMEM)
    MessageHandler,  // the error handler itself failed (LUA_ERRERR)
    Foreign,         // something other than a Lua error unwound through Lua
  };
  Kind kind = Kind::Runtime;
  std::string message;    // the error value as text
  std::string traceback;  // "stack traceback:\n..." when one was collected

  // The message, then the traceback on the following lines when there is one.
  std::string display() const;
  Error to_error() const { return Error(display()); }
};

// A value that does not convert: "expected table, got nil" and its kin.
struct ConversionError {
  std::string message;
  Error to_error() const { return Error(message); }
};

// ---------------------------------------------------------------------------
// States

// What an armed instruction budget counts into (core/script/budget.h arms it).
struct BudgetCounter {
  uint64_t counter = 0;
  uint64_t limit = 0;
  // Past this point in time the entry is over, whatever it counted.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // Set when the deadline, not the count, ended the entry: the time went to
  // work nothing counts, which the running code need not have done.
  bool stopped_by_clock = false;
  bool over() const { return counter > limit; }
};

class State {
 public:
  // A new state with no libraries open and no memory limit. Failing to create
  // a state at all is a fault of the process, not of a script: it panics.
  State();
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  lua_State* get() const { return main_; }
  // The State of any thread of the state (coroutines included).
  static State& of(lua_State* L);

  // Allocations that would take the state past `bytes` are refused, and Lua
  // raises its memory error. Shrinking and freeing always succeed.
  void set_memory_limit(size_t bytes) { memory_.limit = bytes; }
  size_t memory_limit() const { return memory_.limit; }
  size_t memory_used() const { return memory_.used; }

  // Memory accounts, so that one state can host several mods fairly. Every
  // block is charged to the account that was charging when it was made (a
  // block that grows stays its maker's) and given back to it when freed.
  // Account 0 is the engine's own. While no other account is open the limit
  // is plain. Once accounts are open, an allocation that would pass the limit
  // is refused only to an account holding more than its share (the limit
  // divided among the open accounts); the others, and the engine, may go on
  // up to twice the limit, so one mod holding much cannot starve the rest:
  // the refusal falls on the one over its share.
  using Account = uint32_t;
  static constexpr Account kEngineAccount = 0;
  Account open_account();
  // A closed account (a disabled mod's) keeps its blocks but no longer takes
  // a share of the limit from the others.
  void close_account(Account account);
  size_t account_used(Account account) const;
  size_t accounts_open() const { return memory_.accounts.size() - 1 - memory_.closed; }
  // The most one account may hold once the state is past its limit.
  size_t account_share() const;
  // While it lives, new blocks are charged to `account`.
  class Charging {
   public:
    Charging(State& state, Account account) : state_(&state), previous_(state.memory_.charging) {
      state.memory_.charging = account;
    }
    Charging(Charging&& other) noexcept : state_(std::exchange(other.state_, nullptr)), previous_(other.previous_) {}
    Charging(const Charging&) = delete;
    Charging& operator=(const Charging&) = delete;
    Charging& operator=(Charging&&) = delete;
    ~Charging() {
      if (state_ != nullptr) state_->memory_.charging = previous_;
    }

   private:
    State* state_;
    Account previous_;
  };

  // Memory the engine holds for an object of the state outside Lua's own
  // blocks (the blocks of a schematic), charged to the charging account as
  // if Lua had allocated it and given back when the charge goes. A charge the
  // account may not take raises Lua's memory error. The charge must not
  // outlive the state: it belongs inside one of the state's objects.
  class OutsideCharge {
   public:
    OutsideCharge() = default;
    static OutsideCharge take(lua_State* L, size_t bytes);
    OutsideCharge(OutsideCharge&& other) noexcept
        : state_(std::exchange(other.state_, nullptr)), account_(other.account_), bytes_(other.bytes_) {}
    OutsideCharge& operator=(OutsideCharge&&) = delete;
    OutsideCharge(const OutsideCharge&) = delete;
    ~OutsideCharge();

   private:
    State* state_ = nullptr;
    Account account_ = kEngineAccount;
    size_t bytes_ = 0;
  };

  // Lua paces its collector by the heap it found alive, not by the limit:
  // with one account holding most of the limit, a cycle ends only once the
  // others' garbage has taken the state near or past it, and their garbage
  // counts as theirs until then, so a refusal can fall on an account whose
  // live blocks are well within its share. Called between entries into
  // scripts: collects in full, charged to no account, once the state holds
  // more than three quarters of its limit and has grown by a sixteenth of it
  // since the last such collection. Answers whether it collected.
  bool collect_when_due();

  // The budget armed on this state, or null. Owned by core/script/budget.h.
  std::shared_ptr<BudgetCounter> budget;
  // The error value a crossing of exports last handed back to its caller. A
  // library's error is paid for where it was raised: the caller's catch
  // charges it as any error, however much its words read like an overflow.
  const void* crossed_error = nullptr;
  // The coroutine a mod's entry runs in when it runs in slices
  // (core/script/budget.h), while it runs: to the mod's code it is the main
  // thread, which no mod can yield or resume.
  lua_State* entry_thread = nullptr;
  // Engine functions (`push_function`) running now, one inside another,
  // but for those whose call into Lua may pause (`PausableHostCall`).
  int host_calls = 0;
  // The mod's coroutines the sandbox's resumes run now, innermost last, each
  // beside the thread that resumed it: the way a pause gives back through
  // them to the entry's thread (core/script/sandbox.cpp).
  std::vector<std::pair<lua_State*, lua_State*>> resumed_by;

  struct Memory {
    size_t used = 0;
    size_t limit = SIZE_MAX;
    std::vector<size_t> accounts = std::vector<size_t>(1, 0);  // bytes held, by account
    std::vector<bool> shut = std::vector<bool>(1, false);      // closed, by account
    size_t closed = 0;
    Account charging = kEngineAccount;
    size_t collected_at = 0;  // what the state held after the last paced collection
  };

 private:
  friend struct Internals;
  Memory memory_;
  lua_State* main_ = nullptr;
  std::string traceback_;               // set by the message handler of `pcall`
  std::optional<Panic> pending_panic_;  // a panic waiting for Lua to unwind
};

// ---------------------------------------------------------------------------
// Running Lua from C++

// Runs `body` in protected mode. The body gets a stack frame of its own, empty
// at the start. A Lua error raised inside comes back as the failure; the
// caller's stack is as it was before the call either way.
Result<void, Failure> protect(lua_State* L, const std::function<void(lua_State*)>& body);

// Resumes the coroutine `co` with the `nargs` values on top of its stack, as
// lua_resume does from `L`: true when it yielded, false when it returned
// (its results left on its stack). On failure the coroutine is dead; the
// failure carries its traceback.
Result<bool, Failure> resume(lua_State* L, lua_State* co, int nargs);

// Calls the function below the top `nargs` values, as lua_pcall does. On
// success the `nresults` results (LUA_MULTRET: all) replace function and
// arguments; on failure those are popped and the failure, with a traceback,
// is returned.
Result<void, Failure> pcall(lua_State* L, int nargs, int nresults);

// Compiles Lua text (binary chunks are refused) and pushes the function; a
// syntax error, or a memory error while compiling, is returned and nothing is
// pushed. A chunk name starting with '@' is shown as a file name.
Result<void, Failure> load_text(lua_State* L, std::string_view source, const std::string& chunk_name);

// Opens one standard library as a global (luaopen_base as "_G").
void open_library(lua_State* L, const char* name, lua_CFunction open);

// ---------------------------------------------------------------------------
// Functions Lua calls

using Function = std::function<int(lua_State*)>;

// Pushes a Lua function that runs `fn`. The top `captures` values are popped
// and kept by the function as Lua values, reachable inside it at
// `captured(1)`, `captured(2)`, ... Raises on a refused allocation.
//
// Every function of the engine's that mods call is made here: while one
// runs (`State::host_calls`), the entry it runs in does not pause on its
// fiber (core/script/budget.h), since the function may hold the world's
// state across the Lua it calls (a field read through `__index`), unless it
// says it may (`PausableHostCall`). A C
// function pushed otherwise must keep nothing across the Lua it calls but
// what lies on the Lua stack and in its own frame: a library function.
void push_function(lua_State* L, Function fn, int captures = 0);
inline int captured(int i) { return lua_upvalueindex(i + 1); }

// While it lives, the engine function whose frame makes it lets the entry it
// runs in pause on its fiber inside the Lua it calls now, as if the function
// were not running: it holds nothing of the world's across that call, and
// what its call keeps on the thread (the function's refusal frame) is set
// aside while the entry waits. Made in the function's own frame, around one
// call into Lua, once per function. (A call through another mod's export,
// core/script/exports.cpp.)
struct RefusalFrame;
class PausableHostCall : script::FiberLocal {
 public:
  explicit PausableHostCall(lua_State* L);
  ~PausableHostCall();

 private:
  void set_aside() override;
  void take_up() override;
  State& state_;
  RefusalFrame* frame_;
};

// Raises a Lua error whose value is `message`, exactly (no position added).
[[noreturn]] void raise(lua_State* L, std::string_view message);

// Leaves a refusal for the function Lua called to raise once it returns: for
// engine work that may not raise where it stands (under a host slot's lock,
// or deep in a shared record), yet must fail the mod's call that asked for it.
// The first refusal of a call is kept. Answers false when no function Lua
// called is running on this thread (the engine's own work): nobody will hear.
bool defer_refusal(std::string message);

// ---------------------------------------------------------------------------
// Values and conversions

// "nil", "boolean", "lightuserdata", "integer", "number" (a float), "string",
// "table", "function", "thread" or "userdata".
std::string_view type_name(lua_State* L, int idx);

// The text of an error value without running any metamethod: strings as
// they are, numbers in Lua's own form, other values described by their type.
std::string error_text(lua_State* L, int idx);

// The conversion error for a value of the wrong type.
ConversionError wrong_type(lua_State* L, int idx, std::string_view wanted);

// Strings and numbers (in Lua's text form) convert to text; nothing else does.
Result<std::string, ConversionError> to_string(lua_State* L, int idx);
// Integers, and floats with an integral value, in range.
Result<uint32_t, ConversionError> to_u32(lua_State* L, int idx);
Result<int64_t, ConversionError> to_i64(lua_State* L, int idx);
// Exactly a boolean.
Result<bool, ConversionError> to_bool(lua_State* L, int idx);

// Argument readers: they raise "bad argument #n to 'name' (expected ..., got ...)",
// with the calling line in front as Lua's own argument errors have.
// A string, or a number turned into its text in place; the view lives as long
// as the argument stays on the stack.
std::string_view check_string(lua_State* L, int arg);
void check_function(lua_State* L, int arg);
void check_table(lua_State* L, int arg);
// An optional table argument: false for none or nil, true for a table.
bool opt_table(lua_State* L, int arg);
[[noreturn]] void raise_argument_error(lua_State* L, int arg, const ConversionError& error);

// ---------------------------------------------------------------------------
// The registry

// Pushes registry[key] and answers its type.
int get_named(lua_State* L, const char* key);
// Pops the top value into registry[key].
void set_named(lua_State* L, const char* key);

// Appends the top value to the sequence at `table_idx` (at its raw length + 1)
// and pops it.
void append(lua_State* L, int table_idx);

// A reference from C++ to a Lua value, kept in the registry until the Ref goes.
// It must not outlive its state.
class Ref {
 public:
  Ref() = default;
  // Pops the top value and keeps it. Raises on a refused allocation.
  static Ref pop(lua_State* L);
  Ref(Ref&& other) noexcept : L_(std::exchange(other.L_, nullptr)), ref_(std::exchange(other.ref_, LUA_NOREF)) {}
  Ref& operator=(Ref&& other) noexcept;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }

  explicit operator bool() const { return ref_ != LUA_NOREF; }
  void push(lua_State* L) const;
  void reset();

 private:
  lua_State* L_ = nullptr;
  int ref_ = LUA_NOREF;
};

// ---------------------------------------------------------------------------
// Userdata objects

namespace detail {
// The metatable of one object type, made on first use: __gc runs `destroy`,
// __name and __metatable carry the type's name, `fill` adds the rest.
void push_object_metatable(lua_State* L, const void* key, const char* name, void (*destroy)(void*),
                           void (*fill)(lua_State*));

template <typename T>
struct ObjectBox {
  bool alive = false;
  alignas(T) unsigned char storage[sizeof(T)];
  T* get() { return std::launder(reinterpret_cast<T*>(storage)); }
};

template <typename T>
struct ObjectType {
  static inline const char key = 0;
  static void destroy(void* p) {
    auto* box = static_cast<ObjectBox<T>*>(p);
    // A finalised object can be reached again from another finaliser; it then
    // reads as no object at all.
    if (box->alive) {
      box->alive = false;
      box->get()->~T();
    }
  }
  static void fill(lua_State* L) {
    if constexpr (requires { T::fill_metatable(L); }) T::fill_metatable(L);
  }
};
}  // namespace detail

template <typename T, typename... Args>
T& push_object(lua_State* L, Args&&... args) {
  static_assert(alignof(T) <= alignof(void*), "Lua aligns userdata to pointers only");
  detail::push_object_metatable(L, &detail::ObjectType<T>::key, T::kLuaName, &detail::ObjectType<T>::destroy,
                                &detail::ObjectType<T>::fill);
  auto* box = static_cast<detail::ObjectBox<T>*>(lua_newuserdatauv(L, sizeof(detail::ObjectBox<T>), 0));
  box->alive = false;
  lua_rotate(L, -2, 1);  // userdata below its metatable
  lua_setmetatable(L, -2);
  new (box->storage) T(std::forward<Args>(args)...);
  box->alive = true;
  return *box->get();
}

// The object at idx, or null when it is not a live T.
template <typename T>
T* to_object(lua_State* L, int idx) {
  auto* box = static_cast<detail::ObjectBox<T>*>(lua_touserdata(L, idx));
  if (box == nullptr || lua_type(L, idx) != LUA_TUSERDATA || !lua_getmetatable(L, idx)) return nullptr;
  lua_rawgetp(L, LUA_REGISTRYINDEX, &detail::ObjectType<T>::key);
  bool same = lua_rawequal(L, -1, -2);
  lua_pop(L, 2);
  return same && box->alive ? box->get() : nullptr;
}

template <typename T>
T& check_object(lua_State* L, int arg) {
  T* object = to_object<T>(L, arg);
  if (object == nullptr) raise_argument_error(L, arg, wrong_type(L, arg, T::kLuaName));
  return *object;
}

}  // namespace varnok::lua
