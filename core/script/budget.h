// The instruction budget: a count hook that fires every 4096 VM instructions
// and, once the armed limit is passed, raises "varnok: instruction budget
// exceeded" at every firing until it is removed.
//
// Counting instructions alone leaves ways to keep the thread: one library call
// can do unbounded work, and a raised error costs far more than the few
// instructions that raise it. So library functions charge their work before
// they do it (`charge_budget`), the sandbox's catchers charge every error they
// catch, and every entry also has a wall-clock deadline, checked at each
// firing and each charge, for work nothing else counts.
//
// Whom an overrun blames: the count decides. An entry whose count passes its
// limit did that work itself, since everything it can make the engine do is
// charged to it. An entry stopped by its deadline while its count was within
// the limit spent the time in work nothing charges it for: a collection cycle
// it happened to start (the collector walks what every mod left), or a busy
// machine. It is stopped, so the tick goes on, but not blamed for one such
// stop; a mod stopped so again and again is (clock_stops.h).
//
// String comparisons are charged where they happen: Lua compares strings
// segment by segment between NUL bytes with strcoll, so one `<` of two long
// strings of NULs is millions of calls inside a single instruction, and
// table.sort makes many such calls in one library call. This library's
// strcoll (collate.cpp) charges each call, by the bytes it compares, to the
// budget armed on the calling thread.
//
// `set_budget_hook`/`remove_budget_hook` are the raw arming, used alike by the
// mod VM and the HUD state. Entries into mod code go through `EntryBudget`,
// which knows about nesting: the outermost entry gets a fresh count, and an
// entry made while another one runs (a host function that calls back into
// mods) counts against the running one, so the hook is never re-armed or
// removed under the feet of the code that is still running.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/script/lua.h"
#include "core/script/script_error.h"

namespace varnok::script {

inline constexpr int kBudgetStep = 4096;
// What one raised and caught error costs, in instructions: unwinding takes
// about as long as some 650 instructions, with room for deeper stacks.
inline constexpr uint64_t kErrorCost = 1024;
// What the VM takes to run one instruction, in tenths of a nanosecond of
// thread time: work measured in time is charged at this rate.
inline constexpr uint64_t kInstructionTenthsOfNanos = 19;
// The most one measured raise is charged: some two hundred nested calls
// unwound. (A raise that was caught where nothing charged it is forgotten
// at the next catch, at no more than this.)
inline constexpr uint64_t kMostRaiseCost = 64 * kErrorCost;
// Library work in instructions: one for every 16 bytes scanned or moved
// within memory already in use.
inline constexpr uint64_t kBytesPerInstruction = 16;
// A new string's bytes: four to an instruction, charged as the allocator
// makes the string. A long string's memory comes fresh from the system, and
// writing it costs its page faults too: a 16 MiB string.sub takes some
// 0.45 ns a byte of thread time against the VM's 1.9 ns an instruction. The
// library's copies into a buffer are moved memory, at the scan rate.
inline constexpr uint64_t kCopiedBytesPerInstruction = 4;
// Each piece a copying loop adds (a repetition of string.rep, a replacement
// of gsub, an item of table.concat): a call into the buffer, some 1.3 to 1.6
// instructions' time for short pieces, 1.9 with string.rep's separator.
inline constexpr uint64_t kPieceCost = 2;

// The wall-clock time an entry armed with `limit` may take: a second, or
// 100 ns per instruction for larger limits (2 s for the server's budget).
std::chrono::nanoseconds entry_time_limit(uint32_t limit);
// The time a mod's init.lua may take: ten times an entry's. Every VM of a
// server loads the same mods side by side, often on a busy machine; the
// instruction count, which is the same in each of them, is what should
// refuse a heavy init.lua, and the clock only work that nothing counts.
std::chrono::nanoseconds load_time_limit(uint32_t limit);

// The clock deadlines are read from: the steady clock unless a test sets its
// own (null sets the steady clock back). A clock that stands still never lets
// a deadline pass, so only the count ends an entry.
using BudgetClock = std::chrono::steady_clock::time_point (*)();
void set_budget_clock(BudgetClock clock);
std::chrono::steady_clock::time_point budget_now();

// Arms a fresh counter {0, limit} with a count hook every 4096 instructions
// and no other events, replacing whatever hook and counter were armed. The
// entry's deadline is `time_limit` from now (`entry_time_limit` of the limit
// when not given); a watchdog thread makes the hook fire at the next
// instruction once it passes, however long single instructions take.
Result<void, lua::Failure> set_budget_hook(lua_State* L, uint32_t limit);
Result<void, lua::Failure> set_budget_hook(lua_State* L, uint32_t limit, std::chrono::nanoseconds time_limit);
// Clears the hook entirely; the counter is dropped and no longer watched.
void remove_budget_hook(lua_State* L);

// While it lives, `thread` (a coroutine being resumed) is the thread the
// watchdog stops when the armed entry's deadline passes; the thread before it
// is again once it goes. Without an armed budget it does nothing.
class RunningThread {
 public:
  RunningThread(lua_State* L, lua_State* thread);
  RunningThread(const RunningThread&) = delete;
  RunningThread& operator=(const RunningThread&) = delete;
  ~RunningThread();

 private:
  std::shared_ptr<lua::BudgetCounter> budget_;
  lua_State* previous_ = nullptr;
};

// Entries run in slices. A tick's entry that can wait runs as a coroutine
// of its own (`thread`): once the tick's time for mods is spent while it
// runs (`held_until` on the budget's clock, or `cpu_until` of the thread's
// CPU time), the count hook makes the coroutine give back (a yield from the
// hook), and the entry goes on in a later tick. It gives back only where
// its own coroutine runs. Where a C function lies between (a sort's
// comparator, a `gsub` replacement, an `__index` that `table.concat`
// reaches), a coroutine cannot yield: an entry resumed on a fiber of its
// own (`on_fiber`, fiber.h) then gives back its whole stack, the library's
// frames included, and so it does inside another mod's export (whose
// crossing sets aside what it keeps on the thread, lua.h). Inside a mod's
// own coroutine, or while any other engine function runs (a field read
// through `__index` by a game function), it gives back nowhere: it runs on
// to the first point past them. Its
// count, blame and deadline go on across its slices: between two, its budget
// is set aside (`set_budget_aside`) and taken up again (`take_budget_up`),
// and the deadline is moved on by the time it was set aside, so that only
// the time its slices held the thread counts.
// The most stack a call that gives back on its fiber may be using: some
// forty library calls inside each other. A call deeper than that runs on to
// a shallower point. What a paused call holds of its stack is charged to its
// mod's memory (runners/mod_call.h).
inline constexpr size_t kMostPausedStackBytes = 256 * 1024;
struct SliceEnd {
  lua_State* thread = nullptr;
  std::chrono::steady_clock::time_point held_until;
  std::chrono::nanoseconds cpu_until{0};
  bool on_fiber = false;
};
// The armed entry's slice ends at `end`.
void pause_entry_at(lua_State* L, const SliceEnd& end);
// Whether the armed entry's coroutine gave back at its slice's end.
bool entry_paused(lua_State* L);
// Disarms the entry, as `remove_budget_hook`, keeping its counter for its
// next slice.
std::shared_ptr<lua::BudgetCounter> set_budget_aside(lua_State* L);
// Arms a counter set aside, replacing whatever was armed.
Result<void, lua::Failure> take_budget_up(lua_State* L, std::shared_ptr<lua::BudgetCounter> budget);

// The hook itself: adds 4096 to the armed counter and raises the budget error
// once the counter is past the limit.
void budget_hook(lua_State* L, lua_Debug* ar);

// Whether an armed counter is past its limit. The sandbox's error catchers use
// this to refuse to swallow an overrun.
bool budget_exhausted(lua_State* L);

// What raising the error a catcher just met took, when the engine raised
// it (a refused host call, an argument error): the thread CPU time from the
// start of the raise to now, in instructions at the VM's rate, at most
// `kMostRaiseCost`; 0 for an error Lua raised itself, or without an armed
// budget. The raise is then forgotten. A refusal costs several times what
// a plain error does: its unwinding crosses the engine's frames, and an
// argument error first looks up the name of the function that refused.
uint64_t measured_raise_cost(lua_State* L);

// Whether the armed entry was ended by its deadline while its count was still
// within the limit: then the running code is not to blame (see above).
bool stopped_by_clock_alone(lua_State* L);

// Where the armed entry's count and clock stood, to tell afterwards what one
// call inside it spent (an export of another mod, whose overrun is that
// mod's and not its caller's).
struct BudgetMark {
  uint64_t counter = 0;
  std::chrono::steady_clock::time_point at;
};
BudgetMark budget_mark(lua_State* L);
// Whether the work since `mark` is what ended the armed entry: when the count
// ended it, the call ran at least half of the count; when the deadline did,
// it took at least half of the entry's time. False without an armed budget.
bool overran_since(lua_State* L, const BudgetMark& mark);
// Records that the armed entry's overrun was blamed on the mod whose code ran
// (an export's owner): the entry still ends, but its own mod is not to blame.
void blame_overrun_elsewhere(lua_State* L);
bool overrun_blamed_elsewhere(lua_State* L);
// Marks the armed entry as one that goes on past an overrun blamed
// elsewhere: a mod's load, which a library's export that overran inside it
// must not cut short. A tick's entry simply ends.
void go_on_after_blame(lua_State* L);
bool goes_on_after_blame(lua_State* L);
// Gives the armed entry back the count it had at `mark` and the time taken
// since, and lets it run on: the overrun since was another mod's.
void rewind_budget(lua_State* L, const BudgetMark& mark);

// Charges one comparison of two NUL-terminated segments to the budget armed
// on this thread, by the bytes it compares. False when it does not fit (or
// the deadline has passed): the entry is then over, stopped at its next
// instruction, and the comparison is to end at once. Without an armed budget
// on this thread it answers true.
bool charge_comparison(const char* a, const char* b);

// The same for a comparison of `bytes` bytes of two strings of equal length:
// Lua compares long strings for equality with memcmp (collate.cpp).
bool charge_compared_bytes(size_t bytes);


// Charges work that a C function is about to do. When it does not fit what is
// left of the armed budget, or the entry's deadline has passed, the entry is
// over: the budget error is raised and every later firing raises again.
// Without an armed budget it does nothing.
void charge_budget(lua_State* L, uint64_t instructions);

// Refuses, as `charge_budget` does, work of `instructions` that does not fit
// what is left of the armed budget, without counting it: for a copy straight
// into a new string, which the allocator charges as it makes the string.
void check_budget_fits(lua_State* L, uint64_t instructions);

// Charges the thread CPU time since `since` (`thread_cpu_now`, mod_ledger.h)
// to work no count sees, as the instructions the VM would have run in that
// time (ten times the entry's limit over its time), and ends the entry when
// its deadline has passed. Answers the CPU time it read. Without an armed
// budget it charges nothing.
std::chrono::nanoseconds charge_time(lua_State* L, std::chrono::nanoseconds since);

// luaL_loadbufferx of text only, under the armed budget. Compiling is one call
// whose time can grow with the square of what it compiles (a long chain of
// `elseif` clauses), so the compiler is fed its chunk a kibibyte at a time and
// the thread CPU time it took is charged (`charge_time`) before each piece; the budget
// error then ends the compile like a syntax error, with its text. Answers the
// status as luaL_loadbufferx does.
int load_budgeted(lua_State* L, std::string_view chunk, const char* name);

// Raises the budget error, "varnok: instruction budget exceeded" (or, for
// an entry ended by its nesting of exports, that error).
[[noreturn]] void raise_budget_exceeded(lua_State* L);

// Calls through other mods' exports that one entry may have running inside
// each other. Each such call is a C call of the interpreter: a cycle of them
// (a library's callback that calls the library again) would otherwise run
// into Lua's own C stack limit deep inside some library, whose error every
// level of the chain then sees. Reaching this bound, or a stack overflow
// inside a chain of exports, ends the entry as an overrun does: no pcall on
// the way out can catch it, and the entry fails with `kNestedExportsText`
// (script_error.h), the doing of the mod whose entry started the chain.
inline constexpr int kMostNestedExports = 64;

// One call through an export while it lives. Raises the nesting error, and
// ends the entry, when the armed entry already has `kMostNestedExports`
// running. Without an armed budget it counts nothing. It owns nothing: a
// call paused on its fiber that is dropped never ends it.
class ExportNesting {
 public:
  explicit ExportNesting(lua_State* L);
  ExportNesting(const ExportNesting&) = delete;
  ExportNesting& operator=(const ExportNesting&) = delete;
  ~ExportNesting();

 private:
  lua_State* L_;
  lua::BudgetCounter* budget_ = nullptr;
};

// Whether the armed entry was ended by its nesting of exports.
bool nested_exports_exceeded(lua_State* L);

// An export's function failed with the error at `idx`: when it is one of
// Lua's own stack overflows (its C stack, or its stack of values) met with
// more than one export running, a chain of exports ran into it, and the
// entry ends as at the nesting bound. Otherwise nothing happens.
void end_chain_of_exports_at_stack_overflow(lua_State* L, int idx);

// The work of one library call, paid to the armed budget ahead in blocks, so
// that the budget is checked before each block of work rather than at each
// step, and work that does not fit what is left is refused before it is done.
// What was paid and not spent is given back when the meter goes (unless the
// budget ran out meanwhile). Without an armed budget nothing is counted.
class WorkMeter {
 public:
  explicit WorkMeter(lua_State* L) : L_(L) {}
  WorkMeter(const WorkMeter&) = delete;
  WorkMeter& operator=(const WorkMeter&) = delete;
  ~WorkMeter();

  void spend(uint64_t instructions) {
    if (instructions > paid_) pay(instructions);
    paid_ -= instructions;
  }
  // Bytes scanned, at the budget's byte rate.
  void spend_bytes(size_t bytes) { spend(bytes / kBytesPerInstruction + 1); }
  // Pays ahead for up to `instructions` of work, refused when they do not fit.
  void reserve(uint64_t instructions) {
    if (instructions > paid_) pay(instructions);
  }
  // Pays ahead for work that may take up to `bytes`, refused when they do not
  // fit; what is then spent of it is still told with `spend_bytes`.
  void reserve_bytes(size_t bytes) {
    reserve(bytes / kBytesPerInstruction + 1);
  }

 private:
  void pay(uint64_t instructions);
  lua_State* L_;
  uint64_t paid_ = 0;
};

// `set_budget_hook` with a binding failure turned into `ScriptError::vm`.
Result<void, ScriptError> install_instruction_budget(lua_State* L, uint32_t limit);

// One entry into mod code under the budget.
class EntryBudget {
 public:
  // Outermost: arms a fresh count of `limit`. Nested: joins the running count.
  static Result<EntryBudget, ScriptError> arm(lua_State* L, uint32_t limit);
  // The same with a deadline `time_limit` from now.
  static Result<EntryBudget, ScriptError> arm(lua_State* L, uint32_t limit, std::chrono::nanoseconds time_limit);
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
