#include "core/script/budget.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/script/collate.h"
#include "core/script/fiber.h"
#include "core/script/mod_ledger.h"
#include "core/script/string_watch.h"

namespace varnok::script {

namespace {

std::atomic<BudgetClock> budget_clock{nullptr};

void mark_over(lua::BudgetCounter& budget) { budget.counter = std::max(budget.counter, budget.limit + 1); }

// The deadline has passed: the entry is over, and when its count had not
// ended it, the clock did.
void mark_late(lua::BudgetCounter& budget) {
  if (!budget.over()) budget.stopped_by_clock = true;
  mark_over(budget);
}

// The counter every arming makes, with what the watchdog reaches from its own
// thread, under `mutex`: the thread of the state that runs now (a coroutine
// while one runs), whether the entry is still armed, and whether the deadline
// has already stopped it.
struct WatchedCounter : lua::BudgetCounter {
  std::mutex mutex;
  lua_State* main = nullptr;
  lua_State* running = nullptr;
  bool armed = false;
  bool expired = false;
  std::chrono::steady_clock::time_point started;
  // Only the VM's own thread reads and writes these two.
  bool blamed_elsewhere = false;
  bool goes_on_after_blame = false;
  // Calls through exports running inside each other, and whether their
  // bound ended the entry.
  int export_depth = 0;
  bool nested_too_deep = false;
  // When the engine last started raising an error not yet caught, in
  // thread CPU time.
  bool raise_noted = false;
  std::chrono::nanoseconds raised_at{0};
  // The counter armed on this thread before this one, put back when this
  // one goes if it is still armed.
  std::weak_ptr<WatchedCounter> previous_on_thread;
  // An entry run in slices (`pause_entry_at`): where the slice running now
  // ends, whether it has ended and waits for a point where its coroutine can
  // give back, and whether it gave back there. Only the VM's own thread
  // reads and writes these.
  std::optional<SliceEnd> slice;
  bool slice_due = false;
  bool paused = false;
  // When the entry was set aside between two slices.
  std::chrono::steady_clock::time_point set_aside_at;
};

// The counter armed last on this thread, which the comparisons it makes
// charge, and its owner, which a later arming remembers.
thread_local WatchedCounter* armed_on_thread = nullptr;
thread_local std::weak_ptr<WatchedCounter> armed_on_thread_owner;

WatchedCounter* watched(lua::BudgetCounter* budget) { return static_cast<WatchedCounter*>(budget); }

// Makes the count hook fire at the very next instruction of the running
// thread (and of the main thread, which goes on when a coroutine gives
// back). Lua allows lua_sethook from another thread or a signal handler: it
// only stores the hook and sets the interpreter's trap flags. Called with
// `budget.mutex` held, so the entry cannot be disarmed or switch threads
// meanwhile.
void stop_at_next_instruction(WatchedCounter& budget) {
  lua_sethook(budget.running, &budget_hook, LUA_MASKCOUNT, 1);
  if (budget.main != budget.running) lua_sethook(budget.main, &budget_hook, LUA_MASKCOUNT, 1);
}

// One thread for the whole process that watches the deadlines of armed
// entries. A single VM instruction (a long concatenation or comparison) or
// an uncharged call can run for a long time between two firings of the count
// hook; once an entry's deadline passes, the watchdog makes the hook fire at
// the next instruction, wherever the entry is.
class Watchdog {
 public:
  static Watchdog& instance() {
    // Never destroyed: entries may be armed from threads that outlive statics.
    static Watchdog* watchdog = new Watchdog();
    return *watchdog;
  }

  void watch(const std::shared_ptr<WatchedCounter>& budget) {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    watched_.emplace(budget->deadline, budget);
    // The watchdog wakes by `wake_at_` anyway and looks again then. Entries
    // come and go many times a tick, each due seconds later than the one
    // before, so nearly none needs the watchdog woken: a wake per entry made
    // the entering thread wait for the watchdog's hold of the lock.
    if (budget->deadline < wake_at_) {
      wake_at_ = budget->deadline;
      wake_.notify_one();
    }
  }

  // A few entries are armed at a time, one per VM at most: a walk is cheap.
  void forget(const lua::BudgetCounter* budget) {
    std::lock_guard lock(mutex_);
    for (auto it = watched_.begin(); it != watched_.end(); ++it) {
      if (it->second.get() == budget) {
        watched_.erase(it);
        return;
      }
    }
  }

 private:
  Watchdog() = default;

  [[noreturn]] void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (watched_.empty()) {
        wake_at_ = std::chrono::steady_clock::time_point::max();
        wake_.wait(lock);
        continue;
      }
      auto next = watched_.begin();
      // A copy: the entry may be forgotten while the lock is let go.
      const std::chrono::steady_clock::time_point deadline = next->first;
      const auto now = budget_now();
      if (now < deadline) {
        wake_at_ = deadline;
        // A wait for the time left rather than until the deadline: a test's
        // clock that stands still then never makes this loop spin.
        wake_.wait_for(lock, deadline - now);
        continue;
      }
      std::shared_ptr<WatchedCounter> due = std::move(next->second);
      watched_.erase(next);
      lock.unlock();
      {
        std::lock_guard entry(due->mutex);
        // An entry given its time back (rewind_budget) is watched anew.
        if (due->armed && !due->expired && budget_now() >= due->deadline) {
          due->expired = true;
          stop_at_next_instruction(*due);
        }
      }
      due.reset();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<std::chrono::steady_clock::time_point, std::shared_ptr<WatchedCounter>> watched_;
  // The latest the watchdog wakes at: the deadline it sleeps until, or never
  // while nothing is watched. An entry due earlier wakes it.
  std::chrono::steady_clock::time_point wake_at_ = std::chrono::steady_clock::time_point::max();
  std::thread thread_;
};

// A new string of `bytes`: concatenation and every other way of making a long
// string copies it, and a concatenation is a single instruction to the count
// hook. Charged as copies are, and a vector made or grown as moved memory; past the limit, the entry stops at its
// next instruction rather than thousands of copies later, and so again at
// every long string it makes after catching that. Runs inside Lua's
// allocator: it may not raise.
void charge_new_string(lua::State& state, size_t bytes, bool string) {
  WatchedCounter* budget = watched(state.budget.get());
  if (budget == nullptr) return;
  budget->counter += bytes / (string ? kCopiedBytesPerInstruction : kBytesPerInstruction);
  if (budget->over()) {
    std::lock_guard lock(budget->mutex);
    stop_at_next_instruction(*budget);
  }
}

void note_raise(lua_State* L, bool raising) {
  WatchedCounter* budget = watched(lua::State::of(L).budget.get());
  if (budget == nullptr) return;
  budget->raise_noted = raising;
  if (raising) budget->raised_at = thread_cpu_now();
}

}  // namespace

void set_budget_clock(BudgetClock clock) { budget_clock.store(clock, std::memory_order_relaxed); }

std::chrono::steady_clock::time_point budget_now() {
  BudgetClock clock = budget_clock.load(std::memory_order_relaxed);
  return clock != nullptr ? clock() : std::chrono::steady_clock::now();
}

std::chrono::nanoseconds entry_time_limit(uint32_t limit) {
  return std::max<std::chrono::nanoseconds>(std::chrono::seconds(1), std::chrono::nanoseconds(uint64_t{limit} * 100));
}

std::chrono::nanoseconds load_time_limit(uint32_t limit) { return 10 * entry_time_limit(limit); }

void raise_budget_exceeded(lua_State* L) {
  const std::string_view text = nested_exports_exceeded(L) ? kNestedExportsText : kBudgetExceededText;
  lua_pushlstring(L, text.data(), text.size());
  lua_error(L);
  __builtin_unreachable();
}

namespace {

// Whether the running thread `L` can give back to the entry's coroutine:
// it is that coroutine, or a coroutine of the mod's that the sandbox's
// resumes run from it, and no C function with no way back into it lies
// between on any of them (a sort's comparator, a `gsub` replacement, an
// export of another mod). A mod's coroutine gives back through each resume
// in turn (core/script/sandbox.cpp), none of which lets the mod's code see it.
bool can_give_back(lua_State* L, const SliceEnd& slice) {
  const auto& resumed_by = lua::State::of(L).resumed_by;
  lua_State* thread = L;
  for (size_t links = 0; links <= resumed_by.size(); ++links) {
    if (!lua_isyieldable(thread)) return false;
    if (thread == slice.thread) return true;
    auto link = std::find_if(resumed_by.rbegin(), resumed_by.rend(),
                             [thread](const auto& pair) { return pair.first == thread; });
    if (link == resumed_by.rend()) return false;
    thread = link->second;
  }
  return false;
}

// Whether the running thread `L` can give back its whole stack, C frames
// and all, by leaving the fiber the entry runs on: it is the entry's own
// coroutine, no engine function runs (lua.h), and it is not too deep.
bool can_leave_fiber(lua_State* L, const SliceEnd& slice) {
  return slice.on_fiber && L == slice.thread && Fiber::current() != nullptr && lua::State::of(L).host_calls == 0 &&
         Fiber::stack_in_use() <= kMostPausedStackBytes;
}

// The slice of an entry run in slices has ended: its coroutine gives back at
// the first count firing where it can (`can_give_back`, or else
// `can_leave_fiber`). Until it can, every return on the running thread and
// on the entry's coroutine is watched: once
// one lands where it could give back, the next instruction fires the hook.
// Answers whether it gives back now; the caller then returns from the hook.
bool pause_at_slice_end(lua_State* L, WatchedCounter& budget, bool counted) {
  if (!budget.slice) return false;
  const SliceEnd& slice = *budget.slice;
  if (!budget.slice_due) {
    if (!counted) return false;
    if (budget_now() < slice.held_until && thread_cpu_now() < slice.cpu_until) return false;
    budget.slice_due = true;
  }
  const bool can = can_give_back(L, slice);
  if (counted && (can || can_leave_fiber(L, slice))) {
    budget.paused = true;
    budget.slice_due = false;
    budget.slice.reset();
    lua_sethook(L, &budget_hook, LUA_MASKCOUNT, kBudgetStep);
    if (can) {
      lua_yield(L, 0);
    } else {
      // Until the entry's next slice; the hook then returns where it fired.
      Fiber::suspend();
    }
    return true;
  }
  if (can) {
    lua_sethook(L, &budget_hook, LUA_MASKCOUNT, 1);
    return false;
  }
  for (lua_State* watched_thread : {L, slice.thread}) {
    if (lua_gethookmask(watched_thread) != (LUA_MASKCOUNT | LUA_MASKRET)) {
      lua_sethook(watched_thread, &budget_hook, LUA_MASKCOUNT | LUA_MASKRET, kBudgetStep);
    }
  }
  return false;
}

}  // namespace

void budget_hook(lua_State* L, lua_Debug* ar) {
  WatchedCounter* budget = watched(lua::State::of(L).budget.get());
  // A coroutine keeps the hook it was made with after the entry ends.
  if (budget == nullptr) return;
  if (ar->event == LUA_HOOKRET) {
    (void)pause_at_slice_end(L, *budget, false);
    return;
  }
  // Every 4096 instructions, or every one once the entry is to stop.
  const int step = std::max(lua_gethookcount(L), 1);
  budget->counter += static_cast<uint64_t>(step);
  const bool late = budget_now() > budget->deadline;
  if (late) mark_late(*budget);
  if (!budget->over()) {
    (void)pause_at_slice_end(L, *budget, true);
    return;
  }
  // A stop that a long string's charge asked for comes once; code that
  // catches it (a HUD may, and return) is counted as before. Past the
  // deadline, every instruction raises.
  if (step == 1 && !late) lua_sethook(L, &budget_hook, LUA_MASKCOUNT, kBudgetStep);
  raise_budget_exceeded(L);
}

void charge_budget(lua_State* L, uint64_t instructions) {
  lua::BudgetCounter* budget = lua::State::of(L).budget.get();
  if (budget == nullptr) return;
  // Small charges come between instructions, whose firings read the clock.
  if (budget->over() || instructions > budget->limit - budget->counter) {
    mark_over(*budget);
    raise_budget_exceeded(L);
  }
  if (instructions >= uint64_t{kBudgetStep} && budget_now() > budget->deadline) {
    mark_late(*budget);
    raise_budget_exceeded(L);
  }
  budget->counter += instructions;
}

void check_budget_fits(lua_State* L, uint64_t instructions) {
  lua::BudgetCounter* budget = lua::State::of(L).budget.get();
  if (budget == nullptr) return;
  if (budget->over() || instructions > budget->limit - budget->counter) {
    mark_over(*budget);
    raise_budget_exceeded(L);
  }
}

constexpr long double kTimeWorth = 10;

std::chrono::nanoseconds charge_time(lua_State* L, std::chrono::nanoseconds since) {
  const std::chrono::nanoseconds now = thread_cpu_now();
  WatchedCounter* budget = watched(lua::State::of(L).budget.get());
  if (budget == nullptr) return now;
  const std::chrono::nanoseconds spent = now - since;
  if (spent.count() > 0) {
    // The deadline leaves room for a busy machine: the VM runs an entry's
    // whole count in about a tenth of it, and time spent otherwise is worth
    // what the VM would have run in it. The thread's own time, which a busy
    // machine does not make longer.
    const long double share = static_cast<long double>(spent.count()) * kTimeWorth /
                              static_cast<long double>(entry_time_limit(static_cast<uint32_t>(budget->limit)).count());
    const long double worth = share * static_cast<long double>(budget->limit);
    constexpr long double kMost = static_cast<long double>(std::numeric_limits<uint64_t>::max() / 2);
    charge_budget(L, static_cast<uint64_t>(std::min(worth, kMost)));
  }
  if (budget_now() > budget->deadline) {
    mark_late(*budget);
    raise_budget_exceeded(L);
  }
  return now;
}

namespace {

// Hands the compiler its chunk a piece at a time, and charges before each
// piece the time the compiler took over the pieces before it.
struct PieceReader {
  std::string_view chunk;
  size_t given = 0;
  std::chrono::nanoseconds since;
};

constexpr size_t kCompilePiece = 1024;

const char* read_piece(lua_State* L, void* data, size_t* size) {
  auto& reader = *static_cast<PieceReader*>(data);
  reader.since = charge_time(L, reader.since);
  const size_t piece = std::min(kCompilePiece, reader.chunk.size() - reader.given);
  *size = piece;
  const char* at = reader.chunk.data() + reader.given;
  reader.given += piece;
  return piece == 0 ? nullptr : at;
}

}  // namespace

int load_budgeted(lua_State* L, std::string_view chunk, const char* name) {
  // A binary chunk is refused by the mode before anything is compiled.
  if (lua::State::of(L).budget == nullptr) return luaL_loadbufferx(L, chunk.data(), chunk.size(), name, "t");
  PieceReader reader{chunk, 0, thread_cpu_now()};
  return lua_load(L, &read_piece, &reader, name, "t");
}

void WorkMeter::pay(uint64_t instructions) {
  lua::BudgetCounter* budget = lua::State::of(L_).budget.get();
  if (budget == nullptr) {
    paid_ = instructions;
    return;
  }
  const uint64_t needed = instructions - paid_;
  // A block ahead when it fits, only what is needed when the budget is nearly spent.
  uint64_t left = budget->over() ? 0 : budget->limit - budget->counter;
  uint64_t block = needed <= left ? std::max(needed, std::min<uint64_t>(left, kBudgetStep)) : needed;
  charge_budget(L_, block);
  paid_ += block;
}

WorkMeter::~WorkMeter() {
  lua::BudgetCounter* budget = lua::State::of(L_).budget.get();
  if (budget != nullptr && !budget->over() && paid_ <= budget->counter) budget->counter -= paid_;
}

namespace {
Result<void, lua::Failure> arm_counter(lua_State* L, std::shared_ptr<WatchedCounter> counter);
}  // namespace

Result<void, lua::Failure> set_budget_hook(lua_State* L, uint32_t limit) {
  return set_budget_hook(L, limit, entry_time_limit(limit));
}

Result<void, lua::Failure> set_budget_hook(lua_State* L, uint32_t limit, std::chrono::nanoseconds time_limit) {
  lua::State& state = lua::State::of(L);
  // The entry this one replaces is no longer watched.
  if (state.budget != nullptr) remove_budget_hook(L);
  std::shared_ptr<WatchedCounter> counter;
  try {
    counter = std::make_shared<WatchedCounter>();
  } catch (const std::exception& e) {
    return lua::Failure{lua::Failure::Kind::Memory, e.what(), {}};
  }
  counter->limit = limit;
  counter->started = budget_now();
  counter->deadline = counter->started + time_limit;
  return arm_counter(L, std::move(counter));
}

namespace {

Result<void, lua::Failure> arm_counter(lua_State* L, std::shared_ptr<WatchedCounter> counter) {
  lua::State& state = lua::State::of(L);
  try {
    {
      std::lock_guard lock(counter->mutex);
      counter->main = state.get();
      counter->running = state.get();
      counter->armed = true;
      counter->expired = false;
    }
    state.budget = counter;
    counter->previous_on_thread = armed_on_thread_owner;
    armed_on_thread_owner = counter;
    armed_on_thread = counter.get();
    lua::watch_new_strings(&charge_new_string);
    lua::watch_raises(&note_raise);
    keep_charged_strcoll();
    lua_sethook(state.get(), &budget_hook, LUA_MASKCOUNT, kBudgetStep);
    Watchdog::instance().watch(counter);
  } catch (const std::exception& e) {
    remove_budget_hook(L);
    return lua::Failure{lua::Failure::Kind::Memory, e.what(), {}};
  }
  return {};
}

}  // namespace

void pause_entry_at(lua_State* L, const SliceEnd& end) {
  WatchedCounter* budget = watched(lua::State::of(L).budget.get());
  if (budget == nullptr) return;
  budget->slice = end;
  budget->slice_due = false;
  budget->paused = false;
}

bool entry_paused(lua_State* L) {
  const WatchedCounter* budget = watched(lua::State::of(L).budget.get());
  return budget != nullptr && budget->paused;
}

std::shared_ptr<lua::BudgetCounter> set_budget_aside(lua_State* L) {
  auto budget = std::static_pointer_cast<WatchedCounter>(lua::State::of(L).budget);
  if (budget == nullptr) return nullptr;
  remove_budget_hook(L);
  budget->slice.reset();
  budget->slice_due = false;
  budget->paused = false;
  budget->set_aside_at = budget_now();
  return budget;
}

Result<void, lua::Failure> take_budget_up(lua_State* L, std::shared_ptr<lua::BudgetCounter> kept) {
  auto budget = std::static_pointer_cast<WatchedCounter>(std::move(kept));
  if (lua::State::of(L).budget != nullptr) remove_budget_hook(L);
  // Only the time its slices held the thread counts against its deadline.
  const auto away = budget_now() - budget->set_aside_at;
  budget->deadline += away;
  budget->started += away;
  return arm_counter(L, std::move(budget));
}

void remove_budget_hook(lua_State* L) {
  lua::State& state = lua::State::of(L);
  std::shared_ptr<lua::BudgetCounter> budget = std::move(state.budget);
  if (budget != nullptr) {
    WatchedCounter* counter = watched(budget.get());
    if (armed_on_thread == counter) {
      std::shared_ptr<WatchedCounter> previous = counter->previous_on_thread.lock();
      if (previous != nullptr && !previous->armed) previous.reset();
      armed_on_thread = previous.get();
      armed_on_thread_owner = previous;
    }
    std::lock_guard lock(counter->mutex);
    counter->armed = false;
  }
  // After the entry is disarmed: the watchdog no longer touches the hooks.
  lua_sethook(state.get(), nullptr, 0, 0);
  if (budget != nullptr) Watchdog::instance().forget(budget.get());
}

namespace {

// A thread that takes over after the deadline stops at once; one that was
// hooked for the deadline and is left keeps its hook until it runs again.
void switch_running(WatchedCounter& budget, lua_State* thread) {
  std::lock_guard lock(budget.mutex);
  budget.running = thread;
  if (budget.armed && budget.expired) lua_sethook(thread, &budget_hook, LUA_MASKCOUNT, 1);
}

}  // namespace

RunningThread::RunningThread(lua_State* L, lua_State* thread) : budget_(lua::State::of(L).budget) {
  if (budget_ == nullptr) return;
  previous_ = L;
  switch_running(*watched(budget_.get()), thread);
}

RunningThread::~RunningThread() {
  if (budget_ != nullptr) switch_running(*watched(budget_.get()), previous_);
}

bool budget_exhausted(lua_State* L) {
  const lua::BudgetCounter* budget = lua::State::of(L).budget.get();
  return budget != nullptr && budget->over();
}

namespace {

// Ends the armed entry for the nesting of its exports.
[[noreturn]] void end_for_nesting(lua_State* L, WatchedCounter& budget) {
  budget.nested_too_deep = true;
  {
    std::lock_guard lock(budget.mutex);
    mark_over(budget);
    // Whatever swallows the error on the way out meets it again at its
    // next instruction.
    stop_at_next_instruction(budget);
  }
  raise_budget_exceeded(L);
}

}  // namespace

ExportNesting::ExportNesting(lua_State* L) : L_(L) {
  WatchedCounter* budget = watched(lua::State::of(L).budget.get());
  if (budget == nullptr) return;
  if (budget->export_depth >= kMostNestedExports) end_for_nesting(L, *budget);
  ++budget->export_depth;
  budget_ = budget;
}

void end_chain_of_exports_at_stack_overflow(lua_State* L, int idx) {
  WatchedCounter* budget = watched(lua::State::of(L).budget.get());
  if (budget == nullptr || budget->export_depth < 2 || lua_type(L, idx) != LUA_TSTRING) return;
  size_t length = 0;
  const char* text = lua_tolstring(L, idx, &length);
  const std::string_view message(text, length);
  if (!message.ends_with("stack overflow") && message != "error in error handling") return;
  // Any code can raise those words: only a stack really that deep where the chain caught it
  // is an overflow of the chain. A library's own runaway recursion unwinds to its crossing
  // before it is seen here, so it is the library's error, handed back like any other.
  constexpr int kOverflowedFrames = 48;
  lua_Debug frame;
  if (lua_getstack(L, kOverflowedFrames, &frame) == 0) return;
  end_for_nesting(L, *budget);
}

ExportNesting::~ExportNesting() {
  // The entry's counter is armed again by the time the call returns, paused
  // or not; one armed otherwise is not this call's.
  if (budget_ != nullptr && lua::State::of(L_).budget.get() == budget_) --watched(budget_)->export_depth;
}

bool nested_exports_exceeded(lua_State* L) {
  const WatchedCounter* budget = watched(lua::State::of(L).budget.get());
  return budget != nullptr && budget->nested_too_deep;
}

uint64_t measured_raise_cost(lua_State* L) {
  WatchedCounter* budget = watched(lua::State::of(L).budget.get());
  if (budget == nullptr || !budget->raise_noted) return 0;
  budget->raise_noted = false;
  const auto took = thread_cpu_now() - budget->raised_at;
  if (took.count() <= 0) return 0;
  const uint64_t instructions = static_cast<uint64_t>(took.count()) * 10 / kInstructionTenthsOfNanos;
  return std::min(instructions, kMostRaiseCost);
}

bool stopped_by_clock_alone(lua_State* L) {
  const lua::BudgetCounter* budget = lua::State::of(L).budget.get();
  return budget != nullptr && budget->stopped_by_clock;
}

BudgetMark budget_mark(lua_State* L) {
  const lua::BudgetCounter* budget = lua::State::of(L).budget.get();
  if (budget == nullptr) return BudgetMark{0, budget_now()};
  return BudgetMark{budget->counter, budget_now()};
}

bool overran_since(lua_State* L, const BudgetMark& mark) {
  const WatchedCounter* budget = watched(lua::State::of(L).budget.get());
  if (budget == nullptr || !budget->over()) return false;
  if (budget->stopped_by_clock) {
    const auto now = budget_now();
    return 2 * (now - mark.at) >= now - budget->started;
  }
  // The count is marked past the limit once over; what the call ran is up
  // to the limit.
  const uint64_t reached = std::min(budget->counter, budget->limit);
  const uint64_t before = std::min(mark.counter, reached);
  return 2 * (reached - before) >= reached;
}

void blame_overrun_elsewhere(lua_State* L) {
  if (WatchedCounter* budget = watched(lua::State::of(L).budget.get())) budget->blamed_elsewhere = true;
}

bool overrun_blamed_elsewhere(lua_State* L) {
  const WatchedCounter* budget = watched(lua::State::of(L).budget.get());
  return budget != nullptr && budget->blamed_elsewhere;
}

void go_on_after_blame(lua_State* L) {
  if (WatchedCounter* budget = watched(lua::State::of(L).budget.get())) budget->goes_on_after_blame = true;
}

bool goes_on_after_blame(lua_State* L) {
  const WatchedCounter* budget = watched(lua::State::of(L).budget.get());
  return budget != nullptr && budget->goes_on_after_blame;
}

void rewind_budget(lua_State* L, const BudgetMark& mark) {
  auto budget = std::static_pointer_cast<WatchedCounter>(lua::State::of(L).budget);
  if (budget == nullptr) return;
  Watchdog::instance().forget(budget.get());
  {
    std::lock_guard lock(budget->mutex);
    budget->counter = std::min(mark.counter, budget->limit);
    budget->stopped_by_clock = false;
    budget->blamed_elsewhere = false;
    budget->expired = false;
    budget->deadline += budget_now() - mark.at;
    // The deadline or a long string may have asked for a stop at every
    // instruction.
    lua_sethook(budget->main, &budget_hook, LUA_MASKCOUNT, kBudgetStep);
    if (budget->running != budget->main) lua_sethook(budget->running, &budget_hook, LUA_MASKCOUNT, kBudgetStep);
  }
  Watchdog::instance().watch(budget);
}

namespace {

// Work charged to the budget armed on this thread from outside any Lua call:
// false once it does not fit, and the entry is then stopped at its next
// instruction.
bool charge_on_thread(WatchedCounter& counter, uint64_t instructions) {
  WatchedCounter* budget = &counter;
  const uint64_t before = budget->counter;
  budget->counter += instructions;
  // The clock is read as often as the count hook would read it.
  const bool late = (before / kBudgetStep != budget->counter / kBudgetStep) && budget_now() > budget->deadline;
  if (!budget->over() && !late) return true;
  if (late) mark_late(*budget);
  std::lock_guard lock(budget->mutex);
  stop_at_next_instruction(*budget);
  return false;
}

}  // namespace

bool charge_comparison(const char* a, const char* b) {
  WatchedCounter* budget = armed_on_thread;
  if (budget == nullptr) return true;
  // The bytes both segments share in length: as far as any comparison of
  // them reads. Measured a page at a time, so that a short segment against a
  // long one costs the short one.
  constexpr size_t kPage = 4096;
  size_t shared = 0;
  for (;;) {
    const size_t step = std::min(strnlen(a + shared, kPage), strnlen(b + shared, kPage));
    shared += step;
    if (step < kPage) break;
  }
  return charge_on_thread(*budget, 1 + shared / kBytesPerInstruction);
}

bool charge_compared_bytes(size_t bytes) {
  WatchedCounter* budget = armed_on_thread;
  if (budget == nullptr) return true;
  return charge_on_thread(*budget, 1 + bytes / kBytesPerInstruction);
}

Result<void, ScriptError> install_instruction_budget(lua_State* L, uint32_t limit) {
  auto armed = set_budget_hook(L, limit);
  if (!armed.ok()) return ScriptError::vm(armed.error());
  return {};
}

Result<EntryBudget, ScriptError> EntryBudget::arm(lua_State* L, uint32_t limit) {
  return arm(L, limit, entry_time_limit(limit));
}

Result<EntryBudget, ScriptError> EntryBudget::arm(lua_State* L, uint32_t limit, std::chrono::nanoseconds time_limit) {
  if (lua::State::of(L).budget != nullptr) return EntryBudget(L, true);
  auto armed = set_budget_hook(L, limit, time_limit);
  if (!armed.ok()) return ScriptError::vm(armed.error());
  return EntryBudget(L, false);
}

EntryBudget::EntryBudget(EntryBudget&& other) noexcept
    : L_(std::exchange(other.L_, nullptr)), nested_(other.nested_) {}

EntryBudget::~EntryBudget() {
  if (L_ != nullptr && !nested_) remove_budget_hook(L_);
}

}  // namespace varnok::script

