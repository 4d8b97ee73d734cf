#include "bench/load/tick_phases.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace varnok::load {
namespace {

using Duration = std::chrono::steady_clock::duration;

constexpr std::array<const char*, kPhaseCount> kPhaseNames{
    "identity changes", "plan stamps",  "mod edits",    "player edits",  "body stepping",     "joins and leaves",
    "digging",          "placing",      "use",          "random ticks",  "domain transfers",  "slots and abilities",
    "destroyed domains", "chunk serving", "served chunk light", "punches and actions", "chat", "dialog events",
    "entity stepping",  "entity replication", "mod pours", "fluid step", "relighting", "unloading",
    "time of day",      "save chunks",  "save mod state", "save entities", "save fluid"};

double ms(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

void TickRecorder::on_phase(tick::Phase phase) {
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mutex_);
  if (phase == tick::Phase::IdentityChanges) {
    close_tick();
    tick_start_ = now;
    counted_ = open_;
  } else if (last_ && counted_) {
    samples_.phases[static_cast<std::size_t>(*last_)].push_back(now - last_start_);
  }
  last_ = phase;
  last_start_ = now;
}

void TickRecorder::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
}

TickSamples TickRecorder::split() {
  std::lock_guard lock(mutex_);
  return std::exchange(samples_, TickSamples{});
}

TickSamples TickRecorder::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
  return samples_;
}

void TickRecorder::close_tick() {
  if (tick_start_ && counted_) samples_.ticks.push_back(last_start_ - *tick_start_);
  tick_start_.reset();
  last_.reset();
}

Duration percentile(std::vector<Duration> samples, double p) {
  if (samples.empty()) return {};
  const auto at = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
  const auto nth = samples.begin() + static_cast<std::ptrdiff_t>(std::min(at, samples.size() - 1));
  std::nth_element(samples.begin(), nth, samples.end());
  return *nth;
}

void print_ticks(std::FILE* out, const TickSamples& samples, const char* while_what) {
  if (samples.ticks.empty()) return;
  const auto over = [&](Duration limit) {
    return std::count_if(samples.ticks.begin(), samples.ticks.end(), [&](Duration d) { return d > limit; });
  };
  std::fprintf(out, "ticks %s: %zu; tick p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms; %zd over 10 ms, "
               "%zd over 50 ms\n",
               while_what, samples.ticks.size(), ms(percentile(samples.ticks, 0.5)), ms(percentile(samples.ticks, 0.9)),
               ms(percentile(samples.ticks, 0.99)), ms(percentile(samples.ticks, 1.0)),
               over(std::chrono::milliseconds(10)), over(std::chrono::milliseconds(50)));

  struct Row {
    std::size_t phase;
    Duration total;
  };
  std::vector<Row> rows;
  Duration all{};
  for (std::size_t p = 0; p < kPhaseCount; ++p) {
    const auto& s = samples.phases[p];
    Duration total = std::accumulate(s.begin(), s.end(), Duration{});
    all += total;
    if (total > Duration{}) rows.push_back({p, total});
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.total > b.total; });
  if (rows.size() > 8) rows.resize(8);
  std::fprintf(out, "  %-20s %7s %9s %9s %9s %9s\n", "phase", "share", "p50 ms", "p90 ms", "p99 ms", "max ms");
  for (const Row& row : rows) {
    const auto& s = samples.phases[row.phase];
    std::fprintf(out, "  %-20s %6.1f%% %9.3f %9.3f %9.3f %9.3f\n", kPhaseNames[row.phase],
                 100.0 * ms(row.total) / std::max(ms(all), 1e-9), ms(percentile(s, 0.5)), ms(percentile(s, 0.9)),
                 ms(percentile(s, 0.99)), ms(percentile(s, 1.0)));
  }
}

}  // namespace varnok::load
