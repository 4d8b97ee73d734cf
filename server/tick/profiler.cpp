/*
 * Measures where a server tick spends its time and turns that into log text. During a tick the
 * profiler gathers spans, details, counts and store calls; phase_report describes that tick, while
 * add_tick folds it into running totals, and a minute's means come from the difference of two such
 * totals. Names tie the data together: details and counts appear under the span whose name equals
 * their group. begin_tick drops the last tick's data, so it has to be reported and added up before
 * that. A separate watch compares the busy time of the generation workers with the time they had.
 */
#include "server/tick/profiler.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "core/log.h"

namespace varnok::tick {
namespace {

// Thresholds for leaving out noise: a tick's spans from 0.5 ms, its details and store time from
// 0.05 ms, and minute means from 0.005 ms.
constexpr Nanos kShownSpan{500'000};
constexpr Nanos kShownDetail{50'000};
constexpr Nanos kShownMean{5'000};

double ms(Nanos d) {
  return static_cast<double>(d.count() / 1'000'000'000) * 1000.0 +
         static_cast<double>(d.count() % 1'000'000'000) / 1'000'000.0;
}

std::string fixed(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

std::string ms1(Nanos d) { return fixed(ms(d), 1) + "ms"; }
std::string ms2(Nanos d) { return fixed(ms(d), 2) + "ms"; }

void join_into(std::string& out, const std::vector<std::string>& parts, std::string_view sep) {
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  join_into(out, parts, sep);
  return out;
}

std::string span_text(std::string_view name, const std::string& duration, const std::vector<std::string>& pieces) {
  std::string out(name);
  out += ' ';
  out += duration;
  if (!pieces.empty()) out += " (" + joined(pieces, "; ") + ")";
  return out;
}

// Times out of order give zero and not a negative duration, which the sums and unsigned casts
// further down rely on.
Nanos since_or_zero(Clock::time_point later, Clock::time_point earlier) {
  return later > earlier ? std::chrono::duration_cast<Nanos>(later - earlier) : Nanos{0};
}

}  // namespace

TickProfiler::TickProfiler() {
  spans_.reserve(16);
  details_.reserve(16);
  counts_.reserve(16);
  store_by_span_.reserve(8);
  begin_tick();
}

void TickProfiler::begin_tick(Clock::time_point now) {
  wal_bytes.reset();
  spans_.clear();
  details_.clear();
  counts_.clear();
  store_by_span_.clear();
  slow_store_calls_.clear();
  tick_start_ = now;
  last_mark_ = now;
}

// Called at the end of a phase, with that phase's name: the span reaches back to the previous
// mark. Marks at 3 ms and 5 ms give spans of 3 ms and 2 ms, and work left unmarked is counted into
// the next span.
void TickProfiler::mark(std::string_view name, Clock::time_point now) {
  spans_.push_back({name, since_or_zero(now, last_mark_)});
  last_mark_ = now;
}

// Repeated pairs of group and name add up in one entry, and the `listed` flag of the first call
// stays. A detail not listed is kept out of phase_report but still reaches TickStats.
void TickProfiler::add_detail(std::string_view group, std::string_view name, Nanos duration, bool listed) {
  for (auto& d : details_) {
    if (d.group == group && d.name == name) {
      d.duration += duration;
      return;
    }
  }
  details_.push_back({duration, group, name, listed});
}

void TickProfiler::add_count(std::string_view group, std::string_view name, uint64_t value) {
  for (auto& c : counts_) {
    if (c.group == group && c.name == name) {
      c.value += value;
      return;
    }
  }
  counts_.push_back({group, name, value});
}

// Has to run after the tick's marks, since it finds a call's span by adding up span lengths. With
// spans of 3 ms and 2 ms, a call that starts at 4 ms passes end = 3 and stops at end = 5, in the
// second. A call later than all spans stays with the last one; without spans it goes to
// "unmarked".
void TickProfiler::attribute_store_calls(const std::vector<world::StoreCall>& calls) {
  for (const auto& call : calls) {
    Nanos offset = since_or_zero(call.start, tick_start_);
    std::string_view span = "unmarked";
    Nanos end{0};
    for (const auto& s : spans_) {
      end += s.duration;
      span = s.name;
      // Strict, so a call that starts right on a border belongs to the span that begins there.
      if (end > offset) break;
    }
    auto it = std::find_if(store_by_span_.begin(), store_by_span_.end(),
                           [&](const SpanStoreTime& t) { return t.span == span; });
    if (it == store_by_span_.end()) {
      store_by_span_.push_back({call.duration, span, 1});
    } else {
      it->duration += call.duration;
      ++it->calls;
    }
    if (call.duration >= kSlowCall) slow_store_calls_.push_back({span, call.name, call.duration});
  }
}

std::string TickProfiler::phase_report(Clock::time_point now) const {
  std::vector<const TickSpan*> shown;
  for (const auto& s : spans_) {
    // Whole microseconds decide, so 499.9 µs is left out.
    if (std::chrono::duration_cast<std::chrono::microseconds>(s.duration) >= kShownSpan) shown.push_back(&s);
  }
  std::stable_sort(shown.begin(), shown.end(),
                   [](const TickSpan* a, const TickSpan* b) { return a->duration > b->duration; });

  std::vector<std::string> texts;
  for (const TickSpan* s : shown) {
    std::vector<std::string> pieces;
    std::vector<std::string> parts;
    for (const auto& d : details_) {
      if (d.group == s->name && d.listed && d.duration >= kShownDetail) parts.push_back(std::string(d.name) + " " + ms1(d.duration));
    }
    if (!parts.empty()) pieces.push_back(joined(parts, ", "));
    parts.clear();
    for (const auto& c : counts_) {
      if (c.group == s->name) parts.push_back(std::to_string(c.value) + " " + std::string(c.name));
    }
    if (!parts.empty()) pieces.push_back(joined(parts, ", "));
    for (const auto& t : store_by_span_) {
      if (t.span != s->name || t.duration < kShownDetail) continue;
      std::string store = "sqlite " + ms1(t.duration) + " in " + std::to_string(t.calls) + (t.calls == 1 ? " call" : " calls");
      parts.clear();
      for (const auto& slow : slow_store_calls_) {
        if (slow.span == s->name) parts.push_back(std::string(slow.call) + " " + ms1(slow.duration));
      }
      if (!parts.empty()) {
        store += ": " + joined(parts, ", ");
        // The size appears just beside slow calls, and when it was set during this tick, because
        // begin_tick clears it.
        if (wal_bytes) store += ", WAL " + fixed(static_cast<double>(*wal_bytes) / 1048576.0, 1) + " MiB";
      }
      pieces.push_back(std::move(store));
    }
    texts.push_back(span_text(s->name, ms1(s->duration), pieces));
  }
  // Runs from the start of the tick to `now`, so time after the last mark is in the total though
  // no span shows it.
  std::string out = ms1(since_or_zero(now, tick_start_)) + " total: ";
  if (texts.empty()) {
    out += "nothing over 0.5ms";
  } else {
    join_into(out, texts, ", ");
  }
  return out;
}

// Exactly 50 ms is still within budget.
bool over_budget(Nanos elapsed) { return elapsed > Nanos{50'000'000}; }

std::string over_budget_text(const std::string& phase_report, const ServingStats& s, uint64_t dirty_chunks,
                             uint64_t summary_rows) {
  std::string world = "world " + std::to_string(dirty_chunks) + " chunks dirty, " + std::to_string(summary_rows) +
                      " summary rows";
  if (s.chunks == 0 && s.summaries == 0 && s.deferred == 0 && s.to_workers == 0 && s.back == 0) {
    return phase_report + " \u2014 " + world;
  }
  std::string serving = std::to_string(s.chunks) + " chunks, " + std::to_string(s.summaries) + " summaries, " +
                        std::to_string(s.deferred) + " deferred; gen " + ms1(s.gen) + ", light " + ms1(s.light) +
                        " (relight " + ms1(s.relight) + ", broadcast " + ms1(s.broadcast) + ", locks " + ms1(s.locks) +
                        ", fluid load " + ms1(s.fluid_load) + "; " + std::to_string(s.dark_for_free) +
                        " dark for free); " + std::to_string(s.to_workers) + " to workers, " + std::to_string(s.back) +
                        " back, " + std::to_string(s.waiting) + " waiting";
  return phase_report + " \u2014 serving " + serving + " \u2014 " + world;
}

// An empty name stands for the span itself; its details and "sqlite" share the group. mean_tick
// and minute_report tell them apart by this.
void TickStats::add_duration(std::string_view group, std::string_view name, Nanos duration) {
  auto& entry = durations[Key{std::string(group), std::string(name)}];
  entry.total += duration;
  ++entry.occurrences;
}

void TickStats::add_tick(const TickProfiler& p) {
  ++ticks;
  for (const auto& s : p.spans()) add_duration(s.name, "", s.duration);
  for (const auto& d : p.details()) add_duration(d.group, d.name, d.duration);
  // "sqlite" acts as a reserved name: a detail called that would be added to the store time and
  // left out of the details.
  for (const auto& t : p.store_by_span()) add_duration(t.span, "sqlite", t.duration);
  for (const auto& c : p.counts()) {
    auto& entry = counts[Key{std::string(c.group), std::string(c.name)}];
    entry.sum += c.value;
    ++entry.occurrences;
  }
}

// Subtracts two running totals: 2400 ticks now and 1200 before leave 1200. Keys without new
// occurrences are left out, which keeps minute_report's division by occurrences from meeting a
// zero. Values that went down give zero, where an unsigned difference would wrap.
TickStats TickStats::since(const TickStats& current, const TickStats& previous) {
  TickStats d;
  d.ticks = current.ticks > previous.ticks ? current.ticks - previous.ticks : 0;
  for (const auto& [key, now] : current.durations) {
    auto it = previous.durations.find(key);
    Total before = it == previous.durations.end() ? Total{} : it->second;
    if (now.occurrences <= before.occurrences) continue;
    d.durations[key] = {now.total > before.total ? now.total - before.total : Nanos{0},
                        now.occurrences - before.occurrences};
  }
  for (const auto& [key, now] : current.counts) {
    auto it = previous.counts.find(key);
    Sum before = it == previous.counts.end() ? Sum{} : it->second;
    if (now.occurrences <= before.occurrences) continue;
    d.counts[key] = {now.sum > before.sum ? now.sum - before.sum : 0, now.occurrences - before.occurrences};
  }
  return d;
}

// Divides by all ticks, not by those in which the entry occurred: 100 ms from 10 of 1000 ticks is
// a mean of 0.1 ms. The division is unsigned, so a negative total must not get here.
Nanos TickStats::per_tick(Nanos total) const {
  if (ticks == 0) return Nanos{0};
  return Nanos{static_cast<int64_t>(static_cast<uint64_t>(total.count()) / ticks)};
}

Nanos TickStats::mean_of(std::string_view group, std::string_view name) const {
  auto it = durations.find(Key{std::string(group), std::string(name)});
  return it == durations.end() ? Nanos{0} : per_tick(it->second.total);
}

// Sums spans alone; details and store time lie under the same groups and would be counted twice.
Nanos TickStats::mean_tick() const {
  Nanos sum{0};
  for (const auto& [key, entry] : durations) {
    if (key.second.empty()) sum += entry.total;
  }
  return per_tick(sum);
}

std::string TickStats::minute_report() const {
  std::vector<std::pair<const std::string*, Nanos>> shown;
  if (ticks != 0) {
    for (const auto& [key, entry] : durations) {
      Nanos mean = per_tick(entry.total);
      if (key.second.empty() && mean >= kShownMean) shown.emplace_back(&key.first, mean);
    }
  }
  std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  std::vector<std::string> texts;
  for (const auto& [span, mean] : shown) {
    std::vector<std::string> pieces;
    std::vector<std::string> parts;
    for (const auto& [key, entry] : durations) {
      if (key.first != *span || key.second.empty() || key.second == "sqlite") continue;
      Nanos m = per_tick(entry.total);
      if (m >= kShownMean) parts.push_back(key.second + " " + ms2(m));
    }
    if (!parts.empty()) pieces.push_back(joined(parts, ", "));
    parts.clear();
    for (const auto& [key, entry] : counts) {
      // Unlike the times, counts are averaged over their occurrences: a sum of 30 from 10
      // occurrences in 100 ticks shows as 3.
      if (key.first == *span) parts.push_back(std::to_string(entry.sum / entry.occurrences) + " " + key.second);
    }
    if (!parts.empty()) pieces.push_back(joined(parts, ", "));
    Nanos store = mean_of(*span, "sqlite");
    if (store >= kShownMean) pieces.push_back("sqlite " + ms2(store));
    texts.push_back(span_text(*span, ms2(mean), pieces));
  }
  std::string out = ms2(mean_tick()) + " a tick over " + std::to_string(ticks) + " ticks: ";
  if (texts.empty()) {
    out += "nothing";
  } else {
    join_into(out, texts, ", ");
  }
  return out;
}

void GenerationWatch::reset() {
  streak_ = 0;
  behind_since_.reset();
}

// Measures the interval since the previous call, so callers pass a running busy total and not the
// time of one interval. The first call just sets the starting point, and a result comes from the
// third busy interval in a row on.
std::optional<GenerationWatch::Behind> GenerationWatch::check(Clock::time_point now, Nanos busy_total,
                                                              uint64_t workers, uint64_t waiting) {
  auto previous = last_check_;
  Nanos last_busy = last_busy_;
  last_check_ = now;
  last_busy_ = busy_total;
  if (!previous) {
    reset();
    return std::nullopt;
  }
  using Micros = std::chrono::microseconds;
  auto elapsed = static_cast<unsigned __int128>(std::chrono::duration_cast<Micros>(since_or_zero(now, *previous)).count());
  unsigned __int128 capacity = elapsed * workers;
  if (workers != 0 && capacity / workers != elapsed) capacity = ~static_cast<unsigned __int128>(0);
  // No time passed or no workers: there is no share to compute, and the division below would be by
  // zero.
  if (capacity == 0) {
    reset();
    return std::nullopt;
  }
  Nanos busy_delta = busy_total > last_busy ? busy_total - last_busy : Nanos{0};
  auto busy = static_cast<unsigned __int128>(std::chrono::duration_cast<Micros>(busy_delta).count());
  // 4 workers over 60 s have 240 s, so 228 s busy make 95 percent. The cap covers a busy total
  // that grew by more than that.
  auto percent = static_cast<uint64_t>(std::min<unsigned __int128>(busy * 100 / capacity, 100));
  // Busy workers alone do not count as behind; chunks must also be waiting. One interval that
  // fails either test starts the streak anew.
  if (waiting == 0 || percent < 90) {
    reset();
    return std::nullopt;
  }
  // Starts at the previous check, since that is where the first busy interval began. With checks a
  // minute apart the third in a row reports 180 s.
  if (streak_ == 0) behind_since_ = previous;
  if (streak_ != std::numeric_limits<uint32_t>::max()) ++streak_;
  if (streak_ < 3) return std::nullopt;
  Nanos behind = behind_since_ ? since_or_zero(now, *behind_since_) : Nanos{0};
  return Behind{behind, percent, streak_};
}

std::string generation_behind_text(uint64_t waiting, uint64_t in_flight, uint64_t mean_gen_micros, uint64_t workers,
                                   const GenerationWatch::Behind& behind) {
  return "generation behind: " + std::to_string(waiting) + " chunks waiting, " + std::to_string(in_flight) +
         " in flight, " + fixed(static_cast<double>(mean_gen_micros) / 1000.0, 1) + " ms/chunk \u2014 " +
         std::to_string(workers) + " workers generating " + std::to_string(behind.busy_percent) + "% of the time for " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(behind.behind).count()) + " s";
}

// Moves `previous` on even when the level is off, so the next report covers one interval and not
// several. With `ran_over` set the report is logged at Info, otherwise at Debug.
void report_minute(const TickStats& current, TickStats& previous, bool ran_over) {
  constexpr std::string_view kTarget = "varnok_server::handle";
  const log::Level level = ran_over ? log::Level::Info : log::Level::Debug;
  if (log::enabled(level, kTarget)) {
    const std::string text = "tick means, last minute: " + TickStats::since(current, previous).minute_report();
    if (ran_over) {
      log::info(kTarget, text);
    } else {
      log::debug(kTarget, text);
    }
  }
  previous = current;
}

// Milliseconds are cut, not rounded: 61,900 µs reads as 61 ms. From 20 slow ticks on the text asks
// for action; 19 still get the calm wording.
std::string over_budget_verdict(uint64_t micros, uint32_t overs) {
  // A slow tick now and then (a save, a burst of generation) is harmless; one in a few seconds
  // all minute long is a world that runs behind.
  constexpr uint32_t kOftenAMinute = 20;
  const std::string took = "took " + std::to_string(micros / 1000) + " ms of its 50, " + std::to_string(overs) +
                           (overs == 1 ? " such tick" : " such ticks") + " this minute: ";
  if (overs < kOftenAMinute) return took + "no need to act unless this keeps happening \u2014 ";
  return took + "the world runs slow; act on what took the time \u2014 ";
}

void warn_over_budget(const std::string& text) {
  log::warn("varnok_server::handle", "a tick ran over its budget \u2014 " + text);
}

void warn_generation_behind(uint64_t waiting, uint64_t in_flight, uint64_t mean_gen_micros, uint64_t workers,
                            const GenerationWatch::Behind& behind) {
  constexpr std::string_view kTarget = "varnok_server::handle";
  // Checked first so the text and fields are not built for nothing.
  if (!log::enabled(log::Level::Warn, kTarget)) return;
  uint64_t seconds = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(behind.behind).count());
  log::warn(kTarget, generation_behind_text(waiting, in_flight, mean_gen_micros, workers, behind),
            {{"waiting", static_cast<unsigned long long>(waiting)},
             {"in_flight", static_cast<unsigned long long>(in_flight)},
             {"ms_per_chunk", fixed(static_cast<double>(mean_gen_micros) / 1000.0, 1)},
             {"workers", static_cast<unsigned long long>(workers)},
             {"busy_percent", static_cast<unsigned long long>(behind.busy_percent)},
             {"behind_seconds", static_cast<unsigned long long>(seconds)}});
}

}  // namespace varnok::tick
