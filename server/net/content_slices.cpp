/*
 * Turns the hashes a client asks for into compressed slices, a few per call. Requests join the
 * back of the queue, while sending works on its front item, resumes at the stored offset and moves
 * on after the last slice. All progress lives in the caller's ContentQueue, so the same queue must
 * be passed each time.
 */
#include "server/net/content_slices.h"

#include <algorithm>
#include <string>

#include "core/compress.h"
#include "core/log.h"

namespace varnok::content {

namespace {

constexpr std::string_view kTarget = "varnok_server::content";

// The offset belongs to the front item alone; left standing, it would make the next item start
// partway in.
void finish_front(ContentQueue& queue) {
  queue.pending.pop_front();
  queue.offset = 0;
}

}  // namespace

size_t queue_requests(ContentQueue& queue, std::span<const wire::Bytes32> hashes, const ContentIndex& index) {
  size_t accepted = 0;
  for (const wire::Bytes32& hash : hashes) {
    // Served at most once per connection, even when asked again later.
    if (queue.queued.contains(hash)) continue;
    // An unknown hash is not recorded, so asking again can succeed if the index holds it by then.
    if (find_content(index, hash) == nullptr) continue;
    queue.queued.insert(hash);
    queue.pending.push_back(hash);
    ++accepted;
  }
  return accepted;
}

std::vector<wire::ServerMessage> compress_slices(ContentQueue& queue, const ContentIndex& index,
                                                 const SliceCharge& charge) {
  std::vector<wire::ServerMessage> out;
  // The limit is tested before a slice is cut, so the total can pass it by up to kSliceSize - 1
  // bytes.
  while (out.size() < kSlicesPerCall && queue.sent_total < kSendingLimit && !queue.pending.empty()) {
    const wire::Bytes32 hash = queue.pending.front();
    const std::vector<uint8_t>* content = find_content(index, hash);
    if (content == nullptr) {
      finish_front(queue);
      continue;
    }
    const uint64_t length = content->size();
    const uint64_t start = std::min(queue.offset, length);
    const uint64_t end = std::min(length, start + kSliceSize);
    // An empty item skips the charge but still yields one slice. A refusal changes nothing in the
    // queue, so the next call retries the same slice.
    if (charge && end > start && !charge(end - start)) break;
    auto compressed = zstd::compress(std::span(*content).subspan(start, end - start));
    if (!compressed) {
      log::error(kTarget, "could not compress content slice: " + compressed.error().message());
      // The whole item is dropped, and its hash stays in `queued`, so this connection cannot
      // request it again.
      finish_front(queue);
      continue;
    }
    out.push_back(wire::ServerMessage::ContentChunk{hash, start, length, std::move(compressed).value()});
    queue.sent_total += end - start;
    queue.offset = end;
    // An item that fills its last slice exactly ends there, with no empty slice after it.
    if (start + kSliceSize >= length) finish_front(queue);
  }
  return out;
}

}  // namespace varnok::content
