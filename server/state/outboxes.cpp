#include "server/state/outboxes.h"

#include <algorithm>

namespace varnok {

bool is_transient(const wire::ServerMessage& message) {
  using M = wire::ServerMessage;
  return std::holds_alternative<M::PlaySound>(message.value) ||
         std::holds_alternative<M::ParticleBursts>(message.value) ||
         std::holds_alternative<M::Flash>(message.value) || std::holds_alternative<M::Lightning>(message.value);
}

MessagePush append_to_outbox(std::vector<wire::ServerMessage>& box, std::vector<wire::ServerMessage> added) {
  const size_t kept_state = static_cast<size_t>(std::count_if(box.begin(), box.end(), [](const auto& m) {
    return !is_transient(m);
  }));
  const size_t added_state = static_cast<size_t>(std::count_if(added.begin(), added.end(), [](const auto& m) {
    return !is_transient(m);
  }));
  if (kept_state + added_state > kMessageHardBound) return {};

  const size_t first_added = box.size();
  for (auto& m : added) box.push_back(std::move(m));
  if (box.size() <= kMessageSoftBound) return {true, 0};

  // Drop the oldest transient messages until the outbox is back within its
  // soft bound or only state is left.
  size_t excess = box.size() - kMessageSoftBound;
  std::vector<wire::ServerMessage> kept;
  kept.reserve(box.size());
  MessagePush push{true, 0};
  for (size_t i = 0; i < box.size(); ++i) {
    if (excess > 0 && is_transient(box[i])) {
      --excess;
      ++push.dropped;
      if (i >= first_added) push.delivered = false;
      continue;
    }
    kept.push_back(std::move(box[i]));
  }
  box = std::move(kept);
  return push;
}

}  // namespace varnok
