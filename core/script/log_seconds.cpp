/*
 * Keeps a count of lines and bytes for each mod, and answers for a new line whether to write it,
 * to say once that the bound is passed, or to drop it.
 */
#include "core/script/log_seconds.h"

#include <atomic>

namespace varnok::script {
namespace {

std::atomic<ModLogClock> log_clock{nullptr};

std::chrono::steady_clock::time_point log_now() {
  ModLogClock clock = log_clock.load(std::memory_order_relaxed);
  return clock != nullptr ? clock() : std::chrono::steady_clock::now();
}

}  // namespace

void set_mod_log_clock(ModLogClock clock) { log_clock.store(clock, std::memory_order_relaxed); }

ModLogSeconds::Verdict ModLogSeconds::charge(std::string_view mod_id, size_t bytes) {
  const auto now = log_now();
  std::lock_guard lock(mutex_);
  auto found = counts_.find(mod_id);
  if (found == counts_.end()) found = counts_.emplace(std::string(mod_id), Count{now}).first;
  Count& count = found->second;
  if (now - count.began >= std::chrono::seconds(1)) count = Count{now};
  if (count.cut) return Verdict::Drop;
  // With 65,530 bytes counted, a line of 6 still fits and one of 10 is cut. `cut` then holds until
  // a new second replaces the count.
  if (count.lines >= kModLogLinesPerSecond || count.bytes + bytes > kModLogBytesPerSecond) {
    count.cut = true;
    return Verdict::Cut;
  }
  ++count.lines;
  count.bytes += bytes;
  return Verdict::Write;
}

}  // namespace varnok::script
