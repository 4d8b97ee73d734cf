// The broadcast channels: world updates every connection must see in order
// (block changes, chunk fluid and light, entity updates) and RCON's kicks.
// Each connection task holds a subscriber. A subscriber that falls a whole ring
// behind has lost updates it can never get back; it is told which, and the
// change journal names the chunks those items touched, so the client gets
// them again instead of carrying on with a wrong world.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/identity/uuid.h"
#include "core/pos.h"
#include "core/sync.h"
#include "core/wire/server_message.h"

namespace varnok {

inline constexpr size_t kBroadcastCapacity = 1024;
inline constexpr size_t kKickCapacity = 64;
// One tick's chunk updates (block changes, chunk light and fluid) travel in
// items of at most this many, so a large edit takes a handful of the ring's
// slots instead of overrunning it, and a tick that serves many chunks wakes
// every connection once instead of once a chunk.
inline constexpr size_t kChunkUpdatesPerItem = 512;

// The reason a connection whose client stopped reading is closed with.
inline constexpr std::string_view kBroadcastLagText = "client fell behind the broadcast stream";

struct BroadcastItem {
  // None: for every connection. Set: only for connections watching the
  // messages' chunks in that domain.
  std::optional<std::string> domain;
  // In the order the client must apply them; usually one. Shared, so that
  // every subscriber's copy of the item costs a reference, not the messages.
  std::shared_ptr<const std::vector<wire::ServerMessage>> batch;

  BroadcastItem() = default;
  BroadcastItem(std::optional<std::string> in_domain, std::vector<wire::ServerMessage> messages)
      : domain(std::move(in_domain)),
        batch(std::make_shared<const std::vector<wire::ServerMessage>>(std::move(messages))),
        encoded_(std::make_shared<Encoded>()) {}

  const std::vector<wire::ServerMessage>& messages() const {
    static const std::vector<wire::ServerMessage> kNone;
    return batch ? *batch : kNone;
  }

  // The compact encoding of message `index`, made by the first subscriber
  // that asks and shared with the rest: every connection sends the same bytes.
  const std::vector<uint8_t>& encoded(size_t index) const;

 private:
  struct Encoded {
    std::once_flag once;
    std::vector<std::vector<uint8_t>> bodies;
  };
  std::shared_ptr<Encoded> encoded_;
};

struct KickNotice {
  PlayerUuid player;
  std::string reason;
};

// What a subscriber's receive found.
struct BroadcastEvent {
  enum class Kind : uint8_t {
    Item,    // `item` holds the next item
    Resync,  // `missed` items from `first_missed` on were lost: the client's world is stale
    Empty,   // nothing new yet
    Closed,  // the server dropped the channel
  };
  Kind kind = Kind::Empty;
  BroadcastItem item;
  uint64_t missed = 0;
  uint64_t first_missed = 0;
};

// The chunk a block change lands in.
ChunkPos chunk_of_change(const wire::BlockChange& change);

// Which chunks the broadcast items touched (block changes, chunk fluid and
// light), by the items' positions in the channel, kept for many more items
// than the ring holds: a subscriber that lost items learns from it which
// chunks its client must get again. Bounded in items and in positions; what
// falls out of it is forgotten from the oldest on.
class ChangeJournal {
 public:
  // The chunks of one item: `domain` none for an item meant for every domain.
  struct Touched {
    std::optional<std::string> domain;
    std::vector<ChunkPos> chunks;
  };

  ChangeJournal(uint64_t span, size_t max_chunks) : span_(span), max_chunks_(max_chunks) {}

  // `item` went out at `position`; positions come in rising order.
  void record(uint64_t position, const BroadcastItem& item);
  // What the items from `first` to `first + count` touched, items that touched
  // nothing left out; none when some of them fell out of the journal already.
  std::optional<std::vector<Touched>> touched(uint64_t first, uint64_t count) const;

 private:
  struct Entry {
    uint64_t position = 0;
    Touched touched;
  };
  const uint64_t span_;
  const size_t max_chunks_;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
  size_t chunks_ = 0;
  // Items before it may have been forgotten.
  uint64_t floor_ = 0;
};

class BroadcastSubscriber {
 public:
  explicit BroadcastSubscriber(broadcast::Receiver<BroadcastItem> receiver) : receiver_(std::move(receiver)) {}

  // Never waits.
  BroadcastEvent try_next() { return convert(receiver_.try_recv()); }
  // Waits up to `timeout` for an item.
  template <typename Rep, typename Period>
  BroadcastEvent next_for(std::chrono::duration<Rep, Period> timeout) {
    return convert(receiver_.recv_for(timeout));
  }

  // See `broadcast::Receiver::set_waker`.
  void set_waker(std::function<void()> wake) { receiver_.set_waker(std::move(wake)); }

  // Items lost over this subscriber's life.
  uint64_t total_missed() const { return total_missed_; }

 private:
  BroadcastEvent convert(Result<BroadcastItem, broadcast::RecvError> r);
  broadcast::Receiver<BroadcastItem> receiver_;
  uint64_t total_missed_ = 0;
};

}  // namespace varnok
