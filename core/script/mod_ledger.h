// One record per mod for the whole world: the simulation VM and every
// generation worker's VM charge the same one. A mod's work that no
// instruction count sees (a rehash inside one instruction, a library call
// nothing charges) is still thread CPU time on some thread, and a mod that
// keeps the deadline busy in one VM after another is still one mod.
//
// What is kept: the thread CPU time each entry of the mod took, by kind
// (ticks and event hooks on the simulation thread, chunks on the generation
// workers), over the last `kWindow` of the budget's clock, and the deadline
// stops of its entries across every VM (clock_stops.h). Thread CPU time is
// the time the thread ran, not the time that passed: a busy machine makes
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
  static constexpr std::chrono::seconds kWindow{10};
  // A quarter of a 50 ms tick, on average over the window: every mod's tick
  // work together has to fit into the tick.
  static constexpr std::chrono::microseconds kTickShare{12'500};
  // What every mod's tick work may take together, on average over the window:
  // the rest of the tick is the engine's. Past it, a mod that took more than
  // its part of it (this divided among the mods with tick work in the window)
  // is disabled, however far under its own share: twenty mods each at a
  // fraction of the tick add up to many ticks.
  static constexpr std::chrono::microseconds kTickTotal{30'000};
  // The window's average lets mods that stretch every tick to many times its
  // length go on for several seconds before it is reached, and longer on a
  // loaded machine, where the simulation gets less of the time. So each tick
  // looks at the last `kBurst` too: once all mods' tick work together took
  // more in the window than one mod may, and in the last `kBurst` more than
  // `kBurstFactor` times `kTickTotal` for each tick that ran, the mods that
  // took the most there are disabled until the rest take no more than
  // `kTickTotal` a tick. One mod alone meets its own share at the same
  // moment, so this judges only what several take together, as soon as one
  // of them doing all of it would be judged. The factor leaves room for a
  // moment's work of every mod at once (a player joining) on top of a steady
  // load under the total; what goes on for longer the window's total judges.
  static constexpr std::chrono::seconds kBurst{4};
  static constexpr int64_t kBurstFactor = 2;
  // The ticks of a window at 20 ticks a second.
  static constexpr int64_t kTicksInWindow = kWindow / std::chrono::milliseconds(50);
  // What a chunk's generator may take on average: its instruction budget
  // runs in about 200 ms.
  static constexpr std::chrono::milliseconds kChunkShare{250};
  // A generator is judged on its average once its chunks in the window took
  // this much together; one slow chunk is no pattern. What a mod's tint and
  // fog hooks take is added to its chunks' time: each hook is asked once a
  // chunk, so a mod counts as many chunks as its most asked hook was, and
  // spreading a chunk's work over its hooks gains it nothing.
  static constexpr std::chrono::seconds kChunkEvidence{1};

  // Charges one entry of `mod_id` that took `cpu`, at the budget's clock.
  // Nothing while the mod keeps to its share; otherwise the words that say
  // why it is to be disabled, and its record starts afresh.
  std::optional<std::string> charge(const std::string& mod_id, EntryKind kind, std::chrono::nanoseconds cpu);

  // A tick of the simulation begins (its VM says so before its hooks run):
  // the mods to disable before it, each with the words why, when the tick
  // work of all of them did not fit the ticks of the last `kBurst`. Their
  // records start afresh.
  struct Judged {
    std::string mod_id;
    std::string why;
  };
  std::vector<Judged> tick_begins();

  // The deadline stops of every VM's entries (`ClockStops::stop`).
  std::optional<std::string> stop(std::string_view hook, const std::string& mod_id);

  // The CPU time charged to the mod within the window; the chunk hooks
  // answer their time together.
  std::chrono::nanoseconds spent(std::string_view mod_id, EntryKind kind);

 private:
  // Entries are kept in buckets of `kBucket` of the budget's clock, so that
  // a mod entered thousands of times a tick keeps a record of fixed size.
  static constexpr std::chrono::milliseconds kBucket{100};
  // Entries counted by the hook that made them: the generator, the tinter
  // and the fogger of a chunk (a tick's are all counted as the first).
  static constexpr size_t kCounted = 3;
  struct Bucket {
    std::chrono::steady_clock::time_point at;
    std::chrono::nanoseconds cpu{0};
    std::array<size_t, kCounted> entries{};
  };
  struct Spent {
    std::deque<Bucket> buckets;
    std::chrono::nanoseconds total{0};
    std::array<size_t, kCounted> entries{};
    void add(std::chrono::steady_clock::time_point now, std::chrono::nanoseconds cpu, size_t counted);
    void forget_before(std::chrono::steady_clock::time_point since);
    // The CPU time of the buckets begun at `since` or later.
    std::chrono::nanoseconds since(std::chrono::steady_clock::time_point since) const;
    // The chunks the entries were for: each hook is asked once a chunk.
    size_t chunks() const;
  };
  struct Record {
    Spent tick;
    Spent chunk;
  };

  // The words why a mod that took `spent` of tick time is to be disabled
  // while all mods together took more than they may in the window; nothing
  // while they did not, or while it kept to its part. Under the lock.
  std::optional<std::string> over_its_part(std::chrono::nanoseconds spent, std::chrono::steady_clock::time_point now);

  std::mutex mutex_;
  std::map<std::string, Record, std::less<>> records_;
  // The ticks begun in the last `kBurst` and one bucket before, counted by
  // bucket.
  std::deque<std::pair<std::chrono::steady_clock::time_point, size_t>> ticks_;
  ClockStops stops_;
};

using ModLedgerHandle = std::shared_ptr<ModLedger>;

// The thread CPU time of one entry into a mod's code, charged to its ledger
// when the entry ends, less the time spent in entries made inside it: an
// export of another mod that it calls is that mod's time, not the caller's.
// Entries nest per thread.
class LedgerEntry {
 public:
  // An entry of `mod_id`; without a ledger nothing is charged.
  LedgerEntry(ModLedger* ledger, std::string mod_id, EntryKind kind);
  // An entry into `mod_id`'s code from inside the entry running on this
  // thread, charged to the same ledger as the same kind; nothing when no
  // entry runs.
  static LedgerEntry inside(std::string mod_id) { return LedgerEntry(Inside{}, std::move(mod_id)); }
  LedgerEntry(const LedgerEntry&) = delete;
  LedgerEntry& operator=(const LedgerEntry&) = delete;
  ~LedgerEntry();

  // Ends the entry and charges it: the words why its mod is to be disabled,
  // as `ModLedger::charge` answers. Later calls answer nothing.
  std::optional<std::string> finish();

  // The ledger of the entry running on this thread, or null.
  static ModLedger* running_ledger();

 private:
  struct Inside {};
  LedgerEntry(Inside, std::string mod_id);
  void open();
  ModLedger* ledger_ = nullptr;
  std::string mod_id_;
  EntryKind kind_ = EntryKind::Tick;
  std::chrono::nanoseconds started_{0};
  std::chrono::nanoseconds inner_{0};
  LedgerEntry* outer_ = nullptr;
  bool open_ = false;
};

}  // namespace varnok::script
