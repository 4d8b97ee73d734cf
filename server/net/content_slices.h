// Serving the mods' pushed files to one client: the hashes it asked for, in
// order, cut into slices that are compressed one by one and paced by the
// connection's step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <span>
#include <vector>

#include "core/wire/records.h"
#include "core/wire/server_message.h"

namespace varnok {
class ContentIndex;
}

namespace varnok::content {

// Raw bytes of content per slice; an item's last slice may be shorter.
inline constexpr uint64_t kSliceSize = 0x30000;
inline constexpr size_t kSlicesPerCall = 2;
// No slice starts once a connection has been sent this many raw bytes.
inline constexpr uint64_t kSendingLimit = uint64_t{1} << 29;

// One connection's requested content, by content hash.
struct ContentQueue {
  std::deque<wire::Bytes32> pending;  // still to be served, oldest first
  std::set<wire::Bytes32> queued;     // every hash ever accepted, served or not
  uint64_t offset = 0;                // bytes of the first pending item already sent
  uint64_t sent_total = 0;            // raw bytes sent on this connection, never reset
};

// Accepts each hash the index holds and this connection never asked for
// before; answers how many were accepted.
size_t queue_requests(ContentQueue& queue, std::span<const wire::Bytes32> hashes, const ContentIndex& index);

// Whether a slice of so many raw bytes may be sent now, charging it if so.
using SliceCharge = std::function<bool(uint64_t bytes)>;

// The next zero to two slices, each one complete zstd frame, in sending
// order. Each is charged to `charge`, when given, before it is compressed;
// one it refuses waits for a later call.
std::vector<wire::ServerMessage> compress_slices(ContentQueue& queue, const ContentIndex& index,
                                                 const SliceCharge& charge = {});

// The bytes the index holds under `hash`, or null. It lives in a unit of its
// own: the index's hash type and the message types' byte-array hash share a
// name, so no unit can see both.
const std::vector<uint8_t>* find_content(const ContentIndex& index, const wire::Bytes32& hash);

}  // namespace varnok::content
