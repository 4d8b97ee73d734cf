#include "core/script/mod_ledger.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "core/script/budget.h"

namespace varnok::script {

namespace {

std::atomic<CpuClock> cpu_clock{nullptr};

thread_local LedgerEntry* running_on_thread = nullptr;

std::string milliseconds_text(std::chrono::nanoseconds time) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(time).count()) + " ms";
}

std::string tenths_of_ms(std::chrono::nanoseconds time) {
  const auto tenths = std::chrono::duration_cast<std::chrono::microseconds>(time).count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " ms";
}

}  // namespace

void set_cpu_clock(CpuClock clock) { cpu_clock.store(clock, std::memory_order_relaxed); }

std::chrono::nanoseconds thread_cpu_now() {
  if (CpuClock clock = cpu_clock.load(std::memory_order_relaxed)) return clock();
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return std::chrono::nanoseconds(0);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

void ModLedger::Spent::add(std::chrono::steady_clock::time_point now, std::chrono::nanoseconds cpu, size_t counted) {
  if (buckets.empty() || now - buckets.back().at >= kBucket) buckets.push_back(Bucket{now, {}, {}});
  buckets.back().cpu += cpu;
  ++buckets.back().entries[counted];
  total += cpu;
  ++entries[counted];
}

std::chrono::nanoseconds ModLedger::Spent::since(std::chrono::steady_clock::time_point since) const {
  // From the newest: the window holds far more buckets than the last seconds.
  std::chrono::nanoseconds sum{0};
  for (auto it = buckets.rbegin(); it != buckets.rend() && it->at >= since; ++it) sum += it->cpu;
  return sum;
}

size_t ModLedger::Spent::chunks() const {
  size_t most = 0;
  for (size_t count : entries) most = std::max(most, count);
  return most;
}

void ModLedger::Spent::forget_before(std::chrono::steady_clock::time_point since) {
  while (!buckets.empty() && buckets.front().at < since) {
    total -= buckets.front().cpu;
    for (size_t i = 0; i < kCounted; ++i) entries[i] -= buckets.front().entries[i];
    buckets.pop_front();
  }
}

std::optional<std::string> ModLedger::charge(const std::string& mod_id, EntryKind kind, std::chrono::nanoseconds cpu) {
  if (kind == EntryKind::Start) return std::nullopt;
  if (cpu.count() < 0) cpu = std::chrono::nanoseconds(0);
  const auto now = budget_now();
  std::lock_guard lock(mutex_);
  auto it = records_.find(mod_id);
  if (it == records_.end()) it = records_.emplace(mod_id, Record{}).first;
  Spent& spent = kind == EntryKind::Tick ? it->second.tick : it->second.chunk;
  spent.forget_before(now - kWindow);
  spent.add(now, cpu, kind == EntryKind::ChunkTint ? 1 : kind == EntryKind::ChunkFog ? 2 : 0);
  std::optional<std::string> why;
  if (kind == EntryKind::Tick && spent.total > kTickShare * kTicksInWindow) {
    why = "its calls took " + milliseconds_text(spent.total) + " of CPU time within " +
          std::to_string(kWindow.count()) + " seconds, more than its share of the tick (" + tenths_of_ms(kTickShare) +
          " a tick on average), in work its instruction count does not cover";
  } else if (kind != EntryKind::Tick && spent.total >= kChunkEvidence &&
             spent.total / static_cast<int64_t>(spent.chunks()) > kChunkShare) {
    why = "its chunk hooks took " + milliseconds_text(spent.total / static_cast<int64_t>(spent.chunks())) +
          " of CPU time a chunk on average over " + std::to_string(spent.chunks()) + " chunks within " +
          std::to_string(kWindow.count()) + " seconds, far more than its instruction budget allows (" +
          milliseconds_text(kChunkShare) + ")";
  }
  if (!why && kind == EntryKind::Tick) why = over_its_part(spent.total, now);
  if (why) records_.erase(it);
  return why;
}

std::optional<std::string> ModLedger::over_its_part(std::chrono::nanoseconds spent,
                                                    std::chrono::steady_clock::time_point now) {
  const std::chrono::nanoseconds total = kTickTotal * kTicksInWindow;
  // The mods counted are never more than the records: under the total split
  // among all of them, nobody needs to be looked at.
  if (spent * static_cast<int64_t>(records_.size()) <= total) return std::nullopt;
  std::chrono::nanoseconds together{0};
  int64_t mods = 0;
  for (auto& [id, record] : records_) {
    record.tick.forget_before(now - kWindow);
    if (record.tick.total.count() <= 0) continue;
    together += record.tick.total;
    ++mods;
  }
  if (together <= total || spent * mods <= total) return std::nullopt;
  return "its calls took " + milliseconds_text(spent) + " of CPU time within " +
         std::to_string(kWindow.count()) + " seconds, while the " + std::to_string(mods) + " mods' tick work took " +
         milliseconds_text(together) + " together, more than all of them may (" + tenths_of_ms(kTickTotal) +
         " a tick on average); its part of that is " + tenths_of_ms(kTickTotal / mods) +
         " a tick, in work its instruction count does not cover";
}

std::vector<ModLedger::Judged> ModLedger::tick_begins() {
  const auto now = budget_now();
  const auto since = now - kBurst;
  std::lock_guard lock(mutex_);
  // The ticks are counted a bucket further back than the work, and with the
  // one beginning now, whose events may have charged theirs already: a tick
  // whose work falls in the last seconds is never left out of them.
  while (!ticks_.empty() && ticks_.front().first < since - kBucket) ticks_.pop_front();
  if (ticks_.empty() || now - ticks_.back().first >= kBucket) ticks_.emplace_back(now, 0);
  ++ticks_.back().second;
  size_t ticks = 0;
  for (const auto& [at, count] : ticks_) ticks += count;

  struct Lately {
    std::chrono::nanoseconds cpu;
    const std::string* mod_id;
  };
  std::vector<Lately> lately;
  std::chrono::nanoseconds together{0}, together_lately{0};
  for (auto& [id, record] : records_) {
    record.tick.forget_before(now - kWindow);
    together += record.tick.total;
    const std::chrono::nanoseconds cpu = record.tick.since(since);
    if (cpu.count() <= 0) continue;
    lately.push_back({cpu, &id});
    together_lately += cpu;
  }
  const std::chrono::nanoseconds fits = kTickTotal * static_cast<int64_t>(ticks);
  if (together <= kTickShare * kTicksInWindow || together_lately <= kBurstFactor * fits) return {};
  // The most first, and by name among equals, so that the same work is
  // judged the same way whatever the order the mods ran in.
  std::sort(lately.begin(), lately.end(), [](const Lately& a, const Lately& b) {
    return a.cpu != b.cpu ? a.cpu > b.cpu : *a.mod_id < *b.mod_id;
  });
  const std::string mods = std::to_string(lately.size());
  std::vector<Judged> judged;
  std::chrono::nanoseconds rest = together_lately;
  for (const Lately& mod : lately) {
    if (rest <= fits) break;
    rest -= mod.cpu;
    judged.push_back({*mod.mod_id,
                      "its calls took " + milliseconds_text(mod.cpu) + " of CPU time within " +
                          std::to_string(kBurst.count()) + " seconds, in which the " + mods + " mods' tick work took " +
                          milliseconds_text(together_lately) + " together over " + std::to_string(ticks) +
                          " ticks, more than " + std::to_string(kBurstFactor) + " times what all of them may (" +
                          tenths_of_ms(kTickTotal) +
                          " a tick); the mods that took the most are disabled until the rest fit, in work its "
                          "instruction count does not cover"});
  }
  for (const Judged& mod : judged) records_.erase(mod.mod_id);
  return judged;
}

std::optional<std::string> ModLedger::stop(std::string_view hook, const std::string& mod_id) {
  std::lock_guard lock(mutex_);
  return stops_.stop(hook, mod_id);
}

std::chrono::nanoseconds ModLedger::spent(std::string_view mod_id, EntryKind kind) {
  const auto now = budget_now();
  std::lock_guard lock(mutex_);
  auto it = records_.find(mod_id);
  if (it == records_.end() || kind == EntryKind::Start) return std::chrono::nanoseconds(0);
  Spent& spent = kind == EntryKind::Tick ? it->second.tick : it->second.chunk;
  spent.forget_before(now - kWindow);
  return spent.total;
}

LedgerEntry::LedgerEntry(ModLedger* ledger, std::string mod_id, EntryKind kind)
    : ledger_(ledger), mod_id_(std::move(mod_id)), kind_(kind) {
  open();
}

LedgerEntry::LedgerEntry(Inside, std::string mod_id) : mod_id_(std::move(mod_id)) {
  if (running_on_thread == nullptr) return;
  ledger_ = running_on_thread->ledger_;
  kind_ = running_on_thread->kind_;
  open();
}

void LedgerEntry::open() {
  if (ledger_ == nullptr) return;
  outer_ = running_on_thread;
  running_on_thread = this;
  open_ = true;
  started_ = thread_cpu_now();
}

std::optional<std::string> LedgerEntry::finish() {
  if (!open_) return std::nullopt;
  open_ = false;
  const std::chrono::nanoseconds took = thread_cpu_now() - started_;
  // Entries end in the order they began; an entry left open by a frame
  // unwound past it is closed with its outer one.
  running_on_thread = outer_;
  if (outer_ != nullptr) outer_->inner_ += took;
  return ledger_->charge(mod_id_, kind_, took - inner_);
}

LedgerEntry::~LedgerEntry() { (void)finish(); }

ModLedger* LedgerEntry::running_ledger() { return running_on_thread != nullptr ? running_on_thread->ledger_ : nullptr; }

}  // namespace varnok::script
