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
  constexpr auto kTicksInWindow = std::chrono::duration_cast<std::chrono::milliseconds>(kWindow).count() / 50;
  std::optional<std::string> why;
  if (kind == EntryKind::Tick && spent.total > kTickShare * kTicksInWindow) {
    const auto tenths = kTickShare.count() / 100;
    why = "its calls took " + milliseconds_text(spent.total) + " of CPU time within " +
          std::to_string(kWindow.count()) + " seconds, more than its share of the tick (" +
          std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) +
          " ms a tick on average), in work its instruction count does not cover";
  } else if (kind != EntryKind::Tick && spent.total >= kChunkEvidence &&
             spent.total / static_cast<int64_t>(spent.chunks()) > kChunkShare) {
    why = "its chunk hooks took " + milliseconds_text(spent.total / static_cast<int64_t>(spent.chunks())) +
          " of CPU time a chunk on average over " + std::to_string(spent.chunks()) + " chunks within " +
          std::to_string(kWindow.count()) + " seconds, far more than its instruction budget allows (" +
          milliseconds_text(kChunkShare) + ")";
  }
  if (!why && kind == EntryKind::Tick) why = over_its_part(spent.total, kTickTotal * kTicksInWindow, now);
  if (why) records_.erase(it);
  return why;
}

std::optional<std::string> ModLedger::over_its_part(std::chrono::nanoseconds spent, std::chrono::nanoseconds total,
                                                    std::chrono::steady_clock::time_point now) {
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
  const auto part = std::chrono::duration_cast<std::chrono::microseconds>(kTickTotal / mods).count() / 100;
  const auto all = std::chrono::duration_cast<std::chrono::microseconds>(kTickTotal).count() / 100;
  return "its calls took " + milliseconds_text(spent) + " of CPU time within " + std::to_string(kWindow.count()) +
         " seconds, while the " + std::to_string(mods) + " mods' tick work took " + milliseconds_text(together) +
         " together, more than all of them may (" + std::to_string(all / 10) + "." + std::to_string(all % 10) +
         " ms a tick on average); its part of that is " + std::to_string(part / 10) + "." +
         std::to_string(part % 10) + " ms a tick, in work its instruction count does not cover";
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
