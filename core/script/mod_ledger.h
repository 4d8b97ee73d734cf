// One record per mod for the whole world: the simulation VM and every
// generation worker's VM charge the same one. A mod's work that no
// instruction count sees (a rehash inside one instruction, a library call
// nothing charges) is still thread CPU time on some thread, and a mod that
// keeps the deadline busy in one VM after another is still one mod.
//
// What is kept: the thread CPU time each entry of the mod took, by kind
// (ticks and event hooks on the simulation thread, chunks on the generation
// workers), and the deadline stops of its entries across every VM
// (clock_stops.h). Tick work is counted per tick that ran, over the last
// `kTicksInWindow` ticks, whatever time they took: a slow machine, whose
// ticks are fewer, does not widen what the mods may take in each. Chunk work
// is counted over the last `kWindow` of the budget's clock. Thread CPU time
// is the time the thread ran, not the time that passed: a busy machine makes
// entries late but does not make them dearer, so it disables nobody.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/script/clock_stops.h"

namespace varnok::script {

// The clock entries' CPU time is read from: the calling thread's CPU time
// unless a test sets its own (null sets the thread's clock back).
using CpuClock = std::chrono::nanoseconds (*)();
void set_cpu_clock(CpuClock clock);
std::chrono::nanoseconds thread_cpu_now();

// Chunk is a chunk's generator; ChunkTint and ChunkFog are the hooks asked
// for the same chunk's looks, whose time is the chunk's too. Start: the
// world's pre-pass and the like, whose budget is the start's and whose time
// is judged by their count and deadline alone.
enum class EntryKind { Tick, Chunk, ChunkTint, ChunkFog, Start };

class ModLedger {
 public:
  // The chunk hooks' window.
  static constexpr std::chrono::seconds kWindow{10};
  // The ticks tick work is judged over: 10 s at 20 ticks a second.
  static constexpr int64_t kTicksInWindow = 200;
  // A quarter of a 50 ms tick, on average over the window's ticks: every
  // mod's tick work together has to fit into the tick.
  static constexpr std::chrono::microseconds kTickShare{12'500};
  // What every mod's tick work may take together, on average over the
  // window's ticks: the rest of the tick is the engine's. Past it, a mod that
  // took more than its part of it (this divided among the mods with tick
  // work in the window) is disabled, however far under its own share: twenty
  // mods each at a fraction of the tick add up to many ticks. It is also the
  // tick's own bound: once the tick's hooks took this much, the tickers not
  // yet asked wait for the next tick (`kTickBound`).
  static constexpr std::chrono::microseconds kTickTotal{30'000};
  // The tick's hooks take turns once they took `kTickTotal` of CPU time, or
  // this much of the budget's clock on a machine too busy to give them the
  // CPU time: the mods not yet asked wait for the next tick, which asks them
  // first. The tick then lasts at most this, one entry's deadline and the
  // engine's own work, whatever the number of mods. Twice `kTickTotal`: a
  // machine loaded to twice its cores still gives the hooks all of it, and
  // one loaded more keeps the ticks' pace by giving them less.
  static constexpr std::chrono::milliseconds kTickBound{60};
  // The tick's time a slice may hold it to: `kTickBound`, or `kTickTotal`
  // for a call paused in an earlier tick. Paused work is a moment's work of
  // mods spread over the ticks after it: on a busy machine it goes on over
  // more of them, and the ticks keep their pace meanwhile.
  static constexpr std::chrono::nanoseconds held_bound(bool paused) {
    return paused ? std::chrono::nanoseconds(kTickTotal) : std::chrono::nanoseconds(kTickBound);
  }
  // Waiting spreads a moment's work of many mods over ticks, but mods that
  // each take more than the tick holds would keep every tick long by turns.
  // So each tick looks at the last `kBurstTicks`: what each mod took there
  // for each tick it did not wait in is what it would take every tick. Once
  // all mods' tick work together took more in the window than one mod may,
  // and what they would take every tick is more than `kBurstFactor` times
  // `kTickTotal`, the mods that would take the most are disabled until the
  // rest would take no more than `kTickTotal`. A mod is disabled so only
  // when it would take more than its part of `kTickTotal` (this divided among
  // the mods with tick work in those ticks). Work spread thin in time (a
  // spike every few seconds) is what the window's total judges: spread over
  // the ticks by waiting, it comes to little for each tick. The factor leaves
  // room for a moment's work of every mod at once (a player joining) on top
  // of a steady load under the total; what goes on for longer the window's
  // total judges.
  static constexpr int64_t kBurstTicks = 60;
  static constexpr int64_t kBurstFactor = 2;
  // What a chunk's generator may take on average: its instruction budget
  // runs in about 200 ms.
  static constexpr std::chrono::milliseconds kChunkShare{250};
  // What every mod's chunk hooks may take together for one chunk, on average
  // over the window: twice one generator's share. Past it, the mods that take
  // the most a chunk are disabled until the rest fit, those over their part
  // of it (this divided among the mods with chunk work) only.
  static constexpr std::chrono::milliseconds kChunkTotal{500};
  // A generator is judged on its average once its chunks in the window took
  // this much together; one slow chunk is no pattern. What a mod's tint and
  // fog hooks take is added to its chunks' time: each hook is asked once a
  // chunk, so a mod counts as many chunks as its most asked hook was, and
  // spreading a chunk's work over its hooks gains it nothing. Against the
  // chunks' total a mod is judged once its chunks took that much, or from
  // its `kChunkPattern`th chunk on.
  static constexpr std::chrono::seconds kChunkEvidence{1};
  static constexpr size_t kChunkPattern = 3;

  // Charges one entry of `mod_id` that took `cpu`, to the tick now running
  // or at the budget's clock (chunks). Nothing while the mod keeps to its
  // share; otherwise the words that say why it is to be disabled, and its
  // record starts afresh. `hook` names a tick's entry (on_tick,
  // on_entity_step, random_tick, an event's hook), for the judgement below.
  std::optional<std::string> charge(std::string_view mod_id, EntryKind kind, std::chrono::nanoseconds cpu,
                                    std::string_view hook = {});

  // A tick of the simulation begins (its VM says so before its hooks run):
  // the mods to disable before it, each with the words why, when the tick
  // work of all of them did not fit the last `kBurstTicks`. Their records
  // start afresh. Work charged from here on is this tick's.
  struct Judged {
    std::string mod_id;
    std::string why;
    // The entry most of that work was in, over those ticks; "on_tick" where
    // no entry was named.
    std::string hook;
  };
  std::vector<Judged> tick_begins();

  // The mod's tick hook was not asked in the tick now running: it waits for
  // the next one, the tick's bound being spent.
  void waits(const std::string& mod_id);

  // The deadline stops of every VM's entries (`ClockStops::stop`).
  std::optional<std::string> stop(std::string_view hook, const std::string& mod_id);

  // The CPU time charged to the mod within the window; the chunk hooks
  // answer their time together.
  std::chrono::nanoseconds spent(std::string_view mod_id, EntryKind kind);

 private:
  // Tick entries are kept in buckets of `kTickBucket` ticks, chunk entries in
  // buckets of `kChunkBucket` of the budget's clock, so that a mod entered
  // thousands of times a tick keeps a record of fixed size.
  static constexpr int64_t kTickBucket = 2;
  static constexpr std::chrono::milliseconds kChunkBucket{100};
  // Entries counted by the hook that made them: the generator, the tinter
  // and the fogger of a chunk (a tick's are all counted as the first).
  static constexpr size_t kCounted = 3;
  // `at` is a tick's number, or the budget's clock in nanoseconds.
  struct Bucket {
    int64_t at = 0;
    std::chrono::nanoseconds cpu{0};
    std::array<size_t, kCounted> entries{};
    int64_t waited = 0;  // ticks the mod's tick hook waited in
  };
  struct Spent {
    std::deque<Bucket> buckets;
    std::chrono::nanoseconds total{0};
    std::array<size_t, kCounted> entries{};
    Bucket& at(int64_t at, int64_t width);
    void add(int64_t at, int64_t width, std::chrono::nanoseconds cpu, size_t counted);
    void forget_before(int64_t since);
    // The CPU time and the waited ticks of the buckets begun at `since` or later.
    std::chrono::nanoseconds since(int64_t since) const;
    int64_t waited_since(int64_t since) const;
    // The chunks the entries were for: each hook is asked once a chunk.
    size_t chunks() const;
  };
  struct Record {
    Spent tick;
    Spent chunk;
    // The tick work of the last `kBurstTicks` by the entry it was in.
    std::vector<std::pair<std::string, Spent>> tick_by_hook;
  };

  // The first tick of the window; under the lock.
  int64_t window_start() const { return tick_ - kTicksInWindow + 1; }
  // The words why a mod that took `spent` of tick time is to be disabled
  // while all mods together took more than they may in the window; nothing
  // while they did not, or while it kept to its part. Under the lock.
  std::optional<std::string> over_its_part(std::chrono::nanoseconds spent);
  // The same for a mod whose chunks take `average` each, against the chunks'
  // total. Under the lock.
  std::optional<std::string> over_chunk_part(std::string_view mod_id, std::chrono::nanoseconds average,
                                             int64_t since);

  std::mutex mutex_;
  std::map<std::string, Record, std::less<>> records_;
  // The number of the tick now running: the ticks begun so far.
  int64_t tick_ = 0;
  ClockStops stops_;
};

using ModLedgerHandle = std::shared_ptr<ModLedger>;

// The thread CPU time of one entry into a mod's code, charged to its ledger
// when the entry ends, less the time spent in entries made inside it: an
// export of another mod that it calls is that mod's time, not the caller's.
// Entries nest per thread.
class LedgerEntry {
 public:
  // An entry of `mod_id`; without a ledger nothing is charged. `hook`, the
  // entry's name to the ledger, outlives the entry.
  LedgerEntry(ModLedger* ledger, std::string mod_id, EntryKind kind, std::string_view hook = {});
  // An entry into `mod_id`'s code from inside the entry running on this
  // thread, charged to the same ledger as the same kind and entry; nothing
  // when no entry runs. The id outlives the entry, which owns no memory: an
  // entry made on a fiber that is dropped while it waits is never ended.
  static LedgerEntry inside(std::string_view mod_id) { return LedgerEntry(Inside{}, mod_id); }
  LedgerEntry(const LedgerEntry&) = delete;
  LedgerEntry& operator=(const LedgerEntry&) = delete;
  ~LedgerEntry();

  // Ends the entry and charges it: the words why its mod is to be disabled,
  // as `ModLedger::charge` answers. Later calls answer nothing.
  std::optional<std::string> finish();
  // Opens a finished entry inside again, within the entry running on this
  // thread now: an entry inside another whose fiber gave the thread back
  // finishes its part so far (charging it), and goes on in the entry of the
  // next slice when the fiber is taken up.
  void go_on();
  // The thread CPU time the finished entry took, the entries made inside it
  // included.
  std::chrono::nanoseconds took() const { return took_; }
  // The thread CPU time the entry began at; 0 without a ledger.
  std::chrono::nanoseconds started() const { return started_; }

  // The ledger of the entry running on this thread, or null.
  static ModLedger* running_ledger();

 private:
  struct Inside {};
  LedgerEntry(Inside, std::string_view mod_id);
  void open();
  ModLedger* ledger_ = nullptr;
  std::string owned_id_;
  std::string_view mod_id_;
  EntryKind kind_ = EntryKind::Tick;
  std::string_view hook_;
  std::chrono::nanoseconds started_{0};
  std::chrono::nanoseconds inner_{0};
  std::chrono::nanoseconds took_{0};
  LedgerEntry* outer_ = nullptr;
  bool open_ = false;
};

}  // namespace varnok::script
