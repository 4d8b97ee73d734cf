// Requests that producers leave for the tick. A push never waits: past the
// bound, or on a poisoned lock, the request is refused and dropped, so a
// flooding client costs memory only up to the bound. The tick takes a whole
// queue at once, in arrival order, under one short hold of the lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/identity/uuid.h"
#include "core/panic.h"
#include "server/state/requests.h"

namespace varnok {

// The bound of every request queue of the shared state.
inline constexpr size_t kRequestQueueBound = 4096;
// The places of the mod edit queue the engine's stamps keep for themselves.
inline constexpr size_t kStampEditPlaces = 256;

template <typename T>
class RequestQueue {
 public:
  RequestQueue(std::string name, size_t bound) : queue_(std::move(name)), bound_(bound) {}

  // False, dropping the request, when the queue is full or poisoned.
  bool push(T request) {
    auto q = queue_.lock();
    if (!q.ok() || (*q)->size() >= bound_) return false;
    (*q)->push_back(std::move(request));
    return true;
  }

  // Every queued request, oldest first; empty when poisoned.
  std::vector<T> take() {
    std::vector<T> out;
    auto q = queue_.lock();
    if (!q.ok()) return out;
    out.reserve((*q)->size());
    for (auto& r : **q) out.push_back(std::move(r));
    (*q)->clear();
    return out;
  }

  size_t size() {
    auto q = queue_.lock();
    return q.ok() ? (*q)->size() : 0;
  }

  Guarded<std::deque<T>>& guarded() { return queue_; }

 private:
  Guarded<std::deque<T>> queue_;
  size_t bound_;
};

// One player's share of a request queue. A client can send hundreds of
// thousands of valid requests a second: without a share of its own, one
// player's burst fills the queue before anyone else's requests arrive, and
// each request handled is a hook call in the tick. Each player has `queued`
// places between two ticks; the tick handles `per_tick` of a player's
// requests and keeps up to `waiting` more for its next ticks; the rest are
// refused, and the player alone is told how many.
struct RequestShare {
  size_t per_tick = 4;
  size_t waiting = 32;
  size_t queued = 64;
};

// Chat lines, punches, uses, placements, actions, dialog events and edits:
// more than a person clicks, types or presses in a tick, and a short run of
// further ones waits.
inline constexpr RequestShare kRequestShare{4, 32, 64};
// The client answers every setting it has a choice saved for at once when it
// joins (a screen holds at most 64); an answer costs the tick next to nothing.
inline constexpr RequestShare kSettingShare{16, 64, 128};

template <typename T>
struct Intake {
  // Every queued request, oldest first.
  std::vector<T> requests;
  // The players whose requests were refused since the last take, and how many.
  std::map<PlayerUuid, size_t> refused;
};

// A request queue in which every player has a share of its own (`T` names
// its player in `player`). The queue's bound caps memory however many
// players flood at once; past it a player still has room for one tick's
// requests, so even a crowd of flooders cannot lock anyone out.
template <typename T>
class PlayerQueue {
 public:
  PlayerQueue(std::string name, RequestShare share, size_t bound = kRequestQueueBound)
      : state_(std::move(name)), share_(share), bound_(bound) {}

  // False, dropping the request, past the player's share, or past the
  // queue's bound once the player has a tick's worth queued.
  bool push(T request) {
    auto q = state_.lock();
    if (!q.ok()) return false;
    State& s = **q;
    size_t& queued = s.queued[request.player];
    if (refuses(s, queued)) {
      ++s.refused[request.player];
      return false;
    }
    ++queued;
    s.requests.push_back(std::move(request));
    return true;
  }

  // Whether the player's next push would be refused until the next take.
  bool full_for(const PlayerUuid& player) {
    auto q = state_.lock();
    if (!q.ok()) return true;
    auto it = (*q)->queued.find(player);
    return refuses(**q, it == (*q)->queued.end() ? 0 : it->second);
  }
  // Refusals counted elsewhere, for the next take to report with its own.
  void add_refused(const PlayerUuid& player, size_t refused) {
    if (auto q = state_.lock(); q.ok()) (*q)->refused[player] += refused;
  }
  // Counts the takes: a player refused since the last one is refused again
  // until the next.
  uint64_t takes() const { return takes_.load(std::memory_order_acquire); }

  // Empty when poisoned.
  Intake<T> take() {
    Intake<T> out;
    auto q = state_.lock();
    if (!q.ok()) return out;
    State& s = **q;
    out.requests = std::move(s.requests);
    out.refused = std::move(s.refused);
    s.requests.clear();
    s.refused.clear();
    s.queued.clear();
    takes_.fetch_add(1, std::memory_order_acq_rel);
    return out;
  }

  // A player who left: what they sent and the tick has not taken is dropped,
  // with the refusals no one is left to be told of.
  void forget(const PlayerUuid& player) {
    auto q = state_.lock();
    if (!q.ok()) return;
    State& s = **q;
    s.refused.erase(player);
    // Every push counts into `queued` until the take: none counted, none queued.
    if (s.queued.erase(player) == 0) return;
    std::erase_if(s.requests, [&](const T& request) { return request.player == player; });
  }

  size_t size() {
    auto q = state_.lock();
    return q.ok() ? (*q)->requests.size() : 0;
  }

  const RequestShare& share() const { return share_; }

  struct State {
    std::vector<T> requests;
    std::map<PlayerUuid, size_t> queued;
    std::map<PlayerUuid, size_t> refused;
  };
  Guarded<State>& guarded() { return state_; }

 private:
  bool refuses(const State& s, size_t queued) const {
    return queued >= share_.queued || (s.requests.size() >= bound_ && queued >= share_.per_tick);
  }

  Guarded<State> state_;
  std::atomic<uint64_t> takes_{0};
  RequestShare share_;
  size_t bound_;
};

// A queue many mods write into for the tick (`T` names its mod in `maker`;
// an empty maker is the engine's own paced work, the stamps). Without shares
// one mod writing a few thousand blocks a tick fills the queue before any
// other mod's write arrives, and every other mod is refused on every tick.
// So the bound is shared out: the engine keeps `reserved` places, and each
// mod the rest divided among the mods that loaded. What one mod leaves unused
// is not lent out: a mod's writes are accepted up to its share however the
// others behave, in whatever order the mods run.
template <typename T>
class ShareQueue {
 public:
  enum class Push : uint8_t { Queued, OverShare, Poisoned };

  ShareQueue(std::string name, size_t bound, size_t reserved)
      : state_(std::move(name)), bound_(bound), reserved_(reserved < bound ? reserved : bound) {}

  // The number of mods the places are shared among; one until it is set.
  void set_sharers(size_t mods) {
    const size_t places = bound_ - reserved_;
    const size_t share = places / (mods == 0 ? 1 : mods);
    share_.store(share == 0 ? 1 : share, std::memory_order_release);
  }
  // The places one mod has between two takes.
  size_t share() const { return share_.load(std::memory_order_acquire); }
  size_t reserved() const { return reserved_; }

  Push push(T request) {
    auto q = state_.lock();
    if (!q.ok()) return Push::Poisoned;
    State& s = **q;
    const bool engine = request.maker.empty();
    size_t& queued = engine ? s.engine : s.queued[request.maker];
    if (queued >= (engine ? reserved_ : share())) return Push::OverShare;
    ++queued;
    s.requests.push_back(std::move(request));
    return Push::Queued;
  }

  // Every queued request, oldest first; the shares start again. Empty when
  // poisoned.
  std::vector<T> take() {
    auto q = state_.lock();
    if (!q.ok()) return {};
    State& s = **q;
    std::vector<T> out = std::move(s.requests);
    s.requests.clear();
    s.queued.clear();
    s.engine = 0;
    return out;
  }

  size_t size() {
    auto q = state_.lock();
    return q.ok() ? (*q)->requests.size() : 0;
  }

 private:
  struct State {
    std::vector<T> requests;
    std::map<std::string, size_t, std::less<>> queued;
    size_t engine = 0;
  };
  Guarded<State> state_;
  size_t bound_;
  size_t reserved_;
  std::atomic<size_t> share_{bound_ - reserved_};
};

}  // namespace varnok
