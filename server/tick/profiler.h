// Where the time of one simulation tick went, and the statistics summed over
// ticks that the minute report reads. The profiler is single-threaded and holds
// names by pointer: every name is a literal of the tick or the server world.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/world/serving_stats.h"
#include "server/world/store_calls.h"

namespace varnok::tick {

using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;

// The rule of the phases that work within a budget: after `done` pieces of
// work, begun at `start` and measured at `now`, one more of the mean cost so
// far fits when the time spent plus that mean stays within `budget`. Callers
// always do the first piece, so the work shrinks every tick.
inline bool one_more_fits(Clock::time_point start, Clock::time_point now, uint64_t done, Nanos budget) {
  const Nanos spent = now > start ? Nanos(now - start) : Nanos{0};
  return spent + spent / static_cast<int64_t>(done) <= budget;
}

struct TickSpan {
  std::string_view name;
  Nanos duration{0};
};

struct TickDetail {
  Nanos duration{0};
  std::string_view group;
  std::string_view name;
  bool listed = false;
};

struct TickCount {
  std::string_view group;
  std::string_view name;
  uint64_t value = 0;
};

struct SpanStoreTime {
  Nanos duration{0};
  std::string_view span;
  uint32_t calls = 0;
};

struct SlowStoreCall {
  std::string_view span;
  std::string_view call;
  Nanos duration{0};
};

class TickProfiler {
 public:
  // A store call this long or longer is listed by name in the phase report.
  static constexpr Nanos kSlowCall{5'000'000};

  TickProfiler();

  void begin_tick(Clock::time_point now = Clock::now());
  void mark(std::string_view name, Clock::time_point now = Clock::now());
  void add_detail(std::string_view group, std::string_view name, Nanos duration, bool listed);
  void add_count(std::string_view group, std::string_view name, uint64_t value);
  void attribute_store_calls(const std::vector<world::StoreCall>& calls);
  std::string phase_report(Clock::time_point now = Clock::now()) const;

  std::optional<uint64_t> wal_bytes;
  const std::vector<TickSpan>& spans() const { return spans_; }
  const std::vector<TickDetail>& details() const { return details_; }
  const std::vector<TickCount>& counts() const { return counts_; }
  const std::vector<SpanStoreTime>& store_by_span() const { return store_by_span_; }
  const std::vector<SlowStoreCall>& slow_store_calls() const { return slow_store_calls_; }
  Clock::time_point tick_start() const { return tick_start_; }

 private:
  std::vector<TickSpan> spans_;
  std::vector<TickDetail> details_;
  std::vector<TickCount> counts_;
  std::vector<SpanStoreTime> store_by_span_;
  std::vector<SlowStoreCall> slow_store_calls_;
  Clock::time_point tick_start_;
  Clock::time_point last_mark_;
};

// A tick over 50 ms is over budget; exactly 50 ms is not.
bool over_budget(Nanos elapsed);

// One tick's chunk-serving figures.
using ServingStats = world::ChunkServingStats;

// The text after "a tick ran over its budget — ".
std::string over_budget_text(const std::string& phase_report, const ServingStats& serving, uint64_t dirty_chunks,
                             uint64_t summary_rows);

class TickStats {
 public:
  using Key = std::pair<std::string, std::string>;
  struct Total {
    Nanos total{0};
    uint64_t occurrences = 0;
  };
  struct Sum {
    uint64_t sum = 0;
    uint64_t occurrences = 0;
  };

  void add_tick(const TickProfiler& profiler);
  void add_duration(std::string_view group, std::string_view name, Nanos duration);
  static TickStats since(const TickStats& current, const TickStats& previous);
  Nanos mean_of(std::string_view group, std::string_view name) const;
  Nanos mean_tick() const;
  std::string minute_report() const;

  uint64_t ticks = 0;
  std::map<Key, Total> durations;
  std::map<Key, Sum> counts;

 private:
  Nanos per_tick(Nanos total) const;
};

// Whether the generation workers have been nearly saturated with chunks
// waiting for several checks in a row.
class GenerationWatch {
 public:
  struct Behind {
    Nanos behind{0};
    uint64_t busy_percent = 0;
    uint32_t streak = 0;
  };
  std::optional<Behind> check(Clock::time_point now, Nanos busy_total, uint64_t workers, uint64_t waiting);

 private:
  void reset();
  std::optional<Clock::time_point> behind_since_;
  std::optional<Clock::time_point> last_check_;
  Nanos last_busy_{0};
  uint32_t streak_ = 0;
};

// The generation-behind warning message.
std::string generation_behind_text(uint64_t waiting, uint64_t in_flight, uint64_t mean_gen_micros, uint64_t workers,
                                   const GenerationWatch::Behind& behind);

// The minute report: logs what the run's statistics gained since `previous`
// (building the text only when the event is enabled), then makes `current`
// the new previous snapshot. At info only when a tick of the minute ran over
// its budget, where the means help explain it; otherwise at debug.
void report_minute(const TickStats& current, TickStats& previous, bool ran_over);

// What the operator is to make of a tick of `micros` that went over, the `overs`-th since the
// last minute report: the words that open the warning, before its figures.
std::string over_budget_verdict(uint64_t micros, uint32_t overs);
// The over-budget warning with the text of `over_budget_text`.
void warn_over_budget(const std::string& text);

void warn_generation_behind(uint64_t waiting, uint64_t in_flight, uint64_t mean_gen_micros, uint64_t workers,
                            const GenerationWatch::Behind& behind);

}  // namespace varnok::tick
