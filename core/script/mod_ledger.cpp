/*
 * Keeps account of the CPU time each mod's hooks take and decides when a mod has taken too much. A
 * `LedgerEntry` on the stack times one call with the thread's CPU clock, leaves out the time of
 * entries nested in it, and charges the rest to the `ModLedger`. The ledger keeps tick work by
 * tick number and chunk work by time, both in sliding windows, and judges a mod by its own use and
 * by its part of what all mods use together. `charge` answers a reason when the mod is over;
 * `tick_begins` judges recent bursts. The records are shared between threads under one mutex.
 */
#include "core/script/mod_ledger.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "core/script/budget.h"

namespace varnok::script {

namespace {

std::atomic<CpuClock> cpu_clock{nullptr};

// The innermost open entry of this thread; the ones around it are linked through `outer_`. An
// entry must therefore finish on the thread that opened it, which its CPU clock needs as well.
thread_local LedgerEntry* running_on_thread = nullptr;

std::string milliseconds_text(std::chrono::nanoseconds time) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(time).count()) + " ms";
}

std::string tenths_of_ms(std::chrono::nanoseconds time) {
  // Cut off, not rounded: 2,370,000 ns is 2370 us, then 23 tenths, shown as "2.3 ms".
  const auto tenths = std::chrono::duration_cast<std::chrono::microseconds>(time).count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " ms";
}

}  // namespace

// A null clock brings back the system's thread clock. Relaxed order is enough, as no other data is
// published along with the pointer.
void set_cpu_clock(CpuClock clock) { cpu_clock.store(clock, std::memory_order_relaxed); }

std::chrono::nanoseconds thread_cpu_now() {
  if (CpuClock clock = cpu_clock.load(std::memory_order_relaxed)) return clock();
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return std::chrono::nanoseconds(0);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

ModLedger::Bucket& ModLedger::Spent::at(int64_t at, int64_t width) {
  // A bucket is stamped with its first entry: at width 5, entries at 0 and 3 share one and 5 opens
  // the next. A chunk charge may come slightly out of order, because its time is read before the
  // lock is taken; the difference is then negative and it joins the newest bucket, which keeps the
  // buckets sorted for `since` and `forget_before`.
  if (buckets.empty() || at - buckets.back().at >= width) buckets.push_back(Bucket{at, {}, {}, 0});
  return buckets.back();
}

void ModLedger::Spent::add(int64_t at, int64_t width, std::chrono::nanoseconds cpu, size_t counted) {
  Bucket& bucket = this->at(at, width);
  bucket.cpu += cpu;
  ++bucket.entries[counted];
  total += cpu;
  ++entries[counted];
}

std::chrono::nanoseconds ModLedger::Spent::since(int64_t since) const {
  // From the newest: the window holds far more buckets than the last ticks.
  std::chrono::nanoseconds sum{0};
  for (auto it = buckets.rbegin(); it != buckets.rend() && it->at >= since; ++it) sum += it->cpu;
  return sum;
}

int64_t ModLedger::Spent::waited_since(int64_t since) const {
  int64_t sum = 0;
  for (auto it = buckets.rbegin(); it != buckets.rend() && it->at >= since; ++it) sum += it->waited;
  return sum;
}

size_t ModLedger::Spent::chunks() const {
  // The largest count and not the sum, because one chunk can pass through several hooks: counts of
  // 4, 4 and 3 stand for 4 chunks, not 11.
  size_t most = 0;
  for (size_t count : entries) most = std::max(most, count);
  return most;
}

void ModLedger::Spent::forget_before(int64_t since) {
  while (!buckets.empty() && buckets.front().at < since) {
    // The running totals must lose exactly what the bucket added, or they would drift from the
    // buckets left in the window.
    total -= buckets.front().cpu;
    for (size_t i = 0; i < kCounted; ++i) entries[i] -= buckets.front().entries[i];
    buckets.pop_front();
  }
}

namespace {

int64_t nanoseconds_of(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

}  // namespace

std::optional<std::string> ModLedger::charge(std::string_view mod_id, EntryKind kind, std::chrono::nanoseconds cpu,
                                             std::string_view hook) {
  if (kind == EntryKind::Start) return std::nullopt;
  // The difference of two clock readings is negative when the later one fails, since
  // `thread_cpu_now` answers 0 then. Time already charged must not be given back.
  if (cpu.count() < 0) cpu = std::chrono::nanoseconds(0);
  const int64_t now = nanoseconds_of(budget_now());
  std::lock_guard lock(mutex_);
  auto it = records_.find(mod_id);
  if (it == records_.end()) it = records_.emplace(std::string(mod_id), Record{}).first;
  std::optional<std::string> why;
  if (kind == EntryKind::Tick) {
    Spent& spent = it->second.tick;
    spent.forget_before(window_start());
    spent.add(tick_, kTickBucket, cpu, 0);
    auto& by_hook = it->second.tick_by_hook;
    auto entry = std::find_if(by_hook.begin(), by_hook.end(), [&](const auto& kept) { return kept.first == hook; });
    if (entry == by_hook.end()) entry = by_hook.emplace(by_hook.end(), std::string(hook), Spent{});
    // The time per hook is only needed to name the dearest one in a burst, so it is kept for the
    // last kBurstTicks ticks instead of the whole window.
    entry->second.forget_before(tick_ - kBurstTicks + 1);
    entry->second.add(tick_, kTickBucket, cpu, 0);
    if (spent.total > kTickShare * kTicksInWindow) {
      why = "its calls took " + milliseconds_text(spent.total) + " of CPU time within the last " +
            std::to_string(kTicksInWindow) + " ticks, more than its share of the tick (" + tenths_of_ms(kTickShare) +
            " a tick on average), in work its instruction count does not cover";
    } else {
      why = over_its_part(spent.total);
    }
  } else {
    Spent& spent = it->second.chunk;
    const int64_t since = now - std::chrono::nanoseconds(kWindow).count();
    spent.forget_before(since);
    spent.add(now, std::chrono::nanoseconds(kChunkBucket).count(), cpu,
              kind == EntryKind::ChunkTint ? 1 : kind == EntryKind::ChunkFog ? 2 : 0);
    // The entry just added is counted, so the divisor is at least 1.
    const auto average = spent.total / static_cast<int64_t>(spent.chunks());
    if (spent.total >= kChunkEvidence && average > kChunkShare) {
      why = "its chunk hooks took " + milliseconds_text(average) + " of CPU time a chunk on average over " +
            std::to_string(spent.chunks()) + " chunks within " + std::to_string(kWindow.count()) +
            " seconds, far more than its instruction budget allows (" + milliseconds_text(kChunkShare) + ")";
    } else if (spent.total >= kChunkEvidence || spent.chunks() >= kChunkPattern) {
      why = over_chunk_part(mod_id, average, since);
    }
  }
  // The mod leaves the accounts along with its verdict, so its time no longer weighs on the
  // others, and a later charge would start a fresh record.
  if (why) records_.erase(it);
  return why;
}

std::optional<std::string> ModLedger::over_its_part(std::chrono::nanoseconds spent) {
  const std::chrono::nanoseconds total = kTickTotal * kTicksInWindow;
  // The mods counted are never more than the records: under the total split
  // among all of them, nobody needs to be looked at.
  if (spent * static_cast<int64_t>(records_.size()) <= total) return std::nullopt;
  std::chrono::nanoseconds together{0};
  int64_t mods = 0;
  for (auto& [id, record] : records_) {
    record.tick.forget_before(window_start());
    if (record.tick.total.count() <= 0) continue;
    together += record.tick.total;
    ++mods;
  }
  // Both must hold: all mods together are over the total, and this one is over an equal part of
  // it. With a total of 100 and mods at 70 and 40, the 70 is refused (70 * 2 > 100) and the 40 is
  // not (80). Mods without work in the window are not counted, which leaves the others a larger
  // part.
  if (together <= total || spent * mods <= total) return std::nullopt;
  return "its calls took " + milliseconds_text(spent) + " of CPU time within the last " +
         std::to_string(kTicksInWindow) + " ticks, while the " + std::to_string(mods) + " mods' tick work took " +
         milliseconds_text(together) + " together, more than all of them may (" + tenths_of_ms(kTickTotal) +
         " a tick on average); its part of that is " + tenths_of_ms(kTickTotal / mods) +
         " a tick, in work its instruction count does not cover";
}

std::optional<std::string> ModLedger::over_chunk_part(std::string_view mod_id, std::chrono::nanoseconds average,
                                                      int64_t since) {
  struct Chunky {
    std::chrono::nanoseconds average;
    const std::string* mod_id;
  };
  std::vector<Chunky> mods;
  std::chrono::nanoseconds together{0};
  for (auto& [id, record] : records_) {
    record.chunk.forget_before(since);
    const size_t chunks = record.chunk.chunks();
    if (chunks == 0 || record.chunk.total.count() <= 0) continue;
    const auto each = record.chunk.total / static_cast<int64_t>(chunks);
    mods.push_back({each, &id});
    together += each;
  }
  // At least 1, because no mod may have any chunk time on record and the division would fail.
  const auto part = kChunkTotal / static_cast<int64_t>(std::max<size_t>(mods.size(), 1));
  if (together <= kChunkTotal || average <= part) return std::nullopt;
  // The most first, and by name among equals, so that the same work is
  // judged the same way whichever worker charges first.
  std::sort(mods.begin(), mods.end(), [](const Chunky& a, const Chunky& b) {
    return a.average != b.average ? a.average > b.average : *a.mod_id < *b.mod_id;
  });
  std::chrono::nanoseconds rest = together;
  // Walks the mods as if the heaviest were taken out one by one, and answers only for `mod_id`.
  // With a total of 9 and averages of 8, 4 and 1, the part is 3; without the 8 the rest is 5,
  // which fits. So the mod at 4 is let through although it is over its part, and the one at 8 gets
  // its reason when it charges itself.
  for (const Chunky& mod : mods) {
    if (rest <= kChunkTotal || mod.average <= part) return std::nullopt;
    if (*mod.mod_id == mod_id) {
      return "its chunk hooks took " + milliseconds_text(average) + " of CPU time a chunk on average within " +
             std::to_string(kWindow.count()) + " seconds, while the " + std::to_string(mods.size()) +
             " mods' chunk hooks took " + milliseconds_text(together) + " a chunk together, more than all of them may (" +
             milliseconds_text(kChunkTotal) + "); its part of that is " + tenths_of_ms(part) +
             " a chunk, and the mods that take the most are disabled until the rest fit";
    }
    rest -= mod.average;
  }
  return std::nullopt;
}

std::vector<ModLedger::Judged> ModLedger::tick_begins() {
  std::lock_guard lock(mutex_);
  // The ticks just ended, the work charged before this one's hooks with them.
  const int64_t since = tick_ - kBurstTicks + 1;
  // Fewer ticks than kBurstTicks have passed at the start: with `tick_` at 3, at most 4 ticks (0
  // to 3) can hold work.
  const int64_t ticks = std::min<int64_t>(kBurstTicks, tick_ + 1);
  ++tick_;

  struct Lately {
    std::chrono::nanoseconds cpu;    // in the last ticks
    std::chrono::nanoseconds every;  // for each tick of them it did not wait in
    const std::string* mod_id;
  };
  std::vector<Lately> lately;
  std::chrono::nanoseconds together{0}, demand{0};
  for (auto& [id, record] : records_) {
    record.tick.forget_before(window_start());
    together += record.tick.total;
    const std::chrono::nanoseconds cpu = record.tick.since(since);
    if (cpu.count() <= 0) continue;
    // Ticks the mod waited in are left out, so that waiting does not make it look cheaper: 30 ms
    // over 10 ticks with 4 waited is 5 ms for each of 6, not 3 ms. The floor of 1 keeps the
    // division valid when it waited in all of them.
    const int64_t ran = std::max<int64_t>(1, ticks - record.tick.waited_since(since));
    lately.push_back({cpu, cpu / ran, &id});
    demand += cpu / ran;
  }
  // A burst is judged only if the whole window also holds more than one mod's share, so a short
  // peak after quiet ticks passes.
  if (together <= kTickShare * kTicksInWindow || demand <= kBurstFactor * kTickTotal) return {};
  // The most first, and by name among equals, so that the same work is
  // judged the same way whatever the order the mods ran in.
  std::sort(lately.begin(), lately.end(), [](const Lately& a, const Lately& b) {
    return a.every != b.every ? a.every > b.every : *a.mod_id < *b.mod_id;
  });
  const auto mods = static_cast<int64_t>(lately.size());
  const std::chrono::nanoseconds part = kTickTotal / mods;
  std::vector<Judged> judged;
  std::chrono::nanoseconds rest = demand;
  // The entry that took the most of the mod's work in those ticks.
  const auto dearest_hook = [&](const std::string& mod_id) {
    std::string_view hook;
    std::chrono::nanoseconds most{0};
    for (const auto& [name, spent] : records_.at(mod_id).tick_by_hook) {
      const std::chrono::nanoseconds cpu = spent.since(since);
      if (cpu > most) {
        most = cpu;
        hook = name;
      }
    }
    return std::string(hook.empty() ? std::string_view("on_tick") : hook);
  };
  // With a total of 12 and mods at 30, 10 and 5, the part is 4: the 30 goes and leaves 15, the 10
  // goes and leaves 5, and the last stays because the rest now fits.
  for (const Lately& mod : lately) {
    if (rest <= kTickTotal) break;
    if (mod.every <= part) continue;
    rest -= mod.every;
    judged.push_back({*mod.mod_id,
                      "its calls took " + milliseconds_text(mod.cpu) + " of CPU time within the last " +
                          std::to_string(ticks) + " ticks, " + tenths_of_ms(mod.every) +
                          " for each tick it was asked in, while the " + std::to_string(mods) +
                          " mods' tick work would take " + tenths_of_ms(demand) + " a tick together, more than " +
                          std::to_string(kBurstFactor) + " times what all of them may (" + tenths_of_ms(kTickTotal) +
                          " a tick); the mods that take the most are disabled until the rest fit, in work its "
                          "instruction count does not cover",
                      dearest_hook(*mod.mod_id)});
  }
  // Erased only after the loop, since `lately` points at the keys in `records_` and `dearest_hook`
  // still looks the records up.
  for (const Judged& mod : judged) records_.erase(mod.mod_id);
  return judged;
}

void ModLedger::waits(const std::string& mod_id) {
  std::lock_guard lock(mutex_);
  auto it = records_.find(mod_id);
  if (it == records_.end()) it = records_.emplace(mod_id, Record{}).first;
  it->second.tick.forget_before(window_start());
  // Marks the current tick as waited without adding CPU time, so the mod does not count as active
  // in `over_its_part`.
  ++it->second.tick.at(tick_, kTickBucket).waited;
}

std::optional<std::string> ModLedger::stop(std::string_view hook, const std::string& mod_id) {
  std::lock_guard lock(mutex_);
  return stops_.stop(hook, mod_id);
}

std::chrono::nanoseconds ModLedger::spent(std::string_view mod_id, EntryKind kind) {
  const int64_t now = nanoseconds_of(budget_now());
  std::lock_guard lock(mutex_);
  auto it = records_.find(mod_id);
  if (it == records_.end() || kind == EntryKind::Start) return std::chrono::nanoseconds(0);
  if (kind == EntryKind::Tick) {
    it->second.tick.forget_before(window_start());
    return it->second.tick.total;
  }
  it->second.chunk.forget_before(now - std::chrono::nanoseconds(kWindow).count());
  return it->second.chunk.total;
}

LedgerEntry::LedgerEntry(ModLedger* ledger, std::string mod_id, EntryKind kind, std::string_view hook)
    : ledger_(ledger), owned_id_(std::move(mod_id)), mod_id_(owned_id_), kind_(kind), hook_(hook) {
  open();
}

LedgerEntry::LedgerEntry(Inside, std::string_view mod_id) : mod_id_(mod_id) {
  // With no entry running on this thread there is no ledger to charge, so nothing is opened.
  // Otherwise the work goes to `mod_id` under the ledger, kind and hook of the entry around it.
  if (running_on_thread == nullptr) return;
  ledger_ = running_on_thread->ledger_;
  kind_ = running_on_thread->kind_;
  hook_ = running_on_thread->hook_;
  open();
}

void LedgerEntry::open() {
  if (ledger_ == nullptr) return;
  outer_ = running_on_thread;
  running_on_thread = this;
  open_ = true;
  inner_ = std::chrono::nanoseconds{0};
  // Read last, so that the bookkeeping above is not charged to the mod.
  started_ = thread_cpu_now();
}

void LedgerEntry::go_on() {
  // After `finish`, this starts timing afresh, and the next `finish` charges that stretch as an
  // entry of its own.
  if (!open_) open();
}

std::optional<std::string> LedgerEntry::finish() {
  if (!open_) return std::nullopt;
  // Cleared first, so that the destructor does not charge the same time again after an explicit
  // `finish`.
  open_ = false;
  const std::chrono::nanoseconds took = thread_cpu_now() - started_;
  took_ = took;
  // Entries end in the order they began; an entry left open by a frame
  // unwound past it is closed with its outer one.
  running_on_thread = outer_;
  // The outer entry is given the full time, nested entries included, while each charge takes off
  // its own: an outer call of 10 ms around one of 4 is charged 6, the inner one 4, and no time is
  // counted twice.
  if (outer_ != nullptr) outer_->inner_ += took;
  return ledger_->charge(mod_id_, kind_, took - inner_, hook_);
}

// The reason is dropped here, so a caller that has to act on it must call `finish` itself.
LedgerEntry::~LedgerEntry() { (void)finish(); }

ModLedger* LedgerEntry::running_ledger() { return running_on_thread != nullptr ? running_on_thread->ledger_ : nullptr; }

}  // namespace varnok::script
