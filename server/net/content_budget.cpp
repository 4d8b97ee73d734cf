#include "server/net/content_budget.h"

#include <algorithm>

namespace varnok::content {

namespace {

// Not a network: the bucket every network past those on record shares.
constexpr std::string_view kOthers = "*";
// How often the networks whose buckets filled again are looked for: each
// look goes over every network on record.
constexpr auto kSweepEvery = std::chrono::seconds(1);

}  // namespace

uint64_t NetworkBudget::filled(const Bucket& bucket, Clock::time_point now) const {
  if (now <= bucket.at) return bucket.held;
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - bucket.at).count();
  const long double grown = static_cast<long double>(limits_.per_second) * static_cast<long double>(elapsed) / 1e6L;
  const long double room = static_cast<long double>(limits_.burst - bucket.held);
  return bucket.held + static_cast<uint64_t>(std::min(grown, room));
}

void NetworkBudget::forget_full(Clock::time_point now) {
  swept_ = now;
  std::erase_if(buckets_, [&](const auto& entry) { return filled(entry.second, now) >= limits_.burst; });
}

bool NetworkBudget::take(std::string_view network, uint64_t bytes, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (now - swept_ >= kSweepEvery) forget_full(now);
  auto it = buckets_.find(network);
  if (it == buckets_.end()) {
    if (buckets_.size() >= limits_.networks) forget_full(now);
    const std::string_view key = buckets_.size() >= limits_.networks ? kOthers : network;
    it = buckets_.find(key);
    if (it == buckets_.end()) it = buckets_.emplace(std::string(key), Bucket{limits_.burst, now}).first;
  }
  Bucket& bucket = it->second;
  const uint64_t held = filled(bucket, now);
  // A refusal leaves the bucket as it was, so asking often loses nothing of
  // what it gains between; time only moves it on, and a clock that went back
  // fills nothing.
  if (held < bytes) return false;
  bucket.at = std::max(bucket.at, now);
  bucket.held = held - bytes;
  return true;
}

size_t NetworkBudget::networks() const {
  std::lock_guard lock(mutex_);
  return buckets_.size();
}

}  // namespace varnok::content
