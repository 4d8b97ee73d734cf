// The mods' pushed files each network may be sent over time. A connection's
// own limit ends with it, and a peer that reconnects gets a fresh one: the
// bytes are charged here instead, to the network the connection came from,
// across all its connections now and later. Each network has a bucket that
// holds up to `burst` bytes (a whole content set for a few players behind one
// address) and fills again at `per_second`; a slice is sent only once the
// bucket holds all of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace varnok::content {

class NetworkBudget {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    uint64_t burst = uint64_t{256} << 20;
    uint64_t per_second = uint64_t{4} << 20;
    // Networks on record at once. A network whose bucket has filled again
    // is forgotten (it would start full anyway), at the latest a second
    // after, once any network takes again, so the networks of pullers gone
    // are not kept; past this many the newcomers share one bucket, so a
    // crowd over many networks is held to one network's rate beside those
    // on record.
    size_t networks = 4096;
  };

  NetworkBudget() = default;
  explicit NetworkBudget(Limits limits) : limits_(limits) {}

  // Takes `bytes` from `network`'s bucket at `now`; false, taking nothing,
  // when the bucket does not hold that many yet.
  bool take(std::string_view network, uint64_t bytes, Clock::time_point now);
  // Networks on record.
  size_t networks() const;
  const Limits& limits() const { return limits_; }

 private:
  struct Bucket {
    uint64_t held = 0;
    Clock::time_point at;
  };
  // What the bucket holds by `now`.
  uint64_t filled(const Bucket& bucket, Clock::time_point now) const;
  void forget_full(Clock::time_point now);

  Limits limits_;
  mutable std::mutex mutex_;
  std::map<std::string, Bucket, std::less<>> buckets_;
  // When full buckets were last forgotten.
  Clock::time_point swept_{};
};

}  // namespace varnok::content
