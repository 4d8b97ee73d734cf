#include "server/state/broadcast.h"

namespace varnok {

const std::vector<uint8_t>& BroadcastItem::encoded(size_t index) const {
  if (!encoded_) panic("an empty broadcast item was encoded");
  std::call_once(encoded_->once, [&] {
    for (const wire::ServerMessage& message : messages()) encoded_->bodies.push_back(wire::encode_server_message(message));
  });
  return encoded_->bodies.at(index);
}

BroadcastEvent BroadcastSubscriber::convert(Result<BroadcastItem, broadcast::RecvError> r) {
  BroadcastEvent e;
  if (r.ok()) {
    e.kind = BroadcastEvent::Kind::Item;
    e.item = std::move(r).value();
    return e;
  }
  switch (r.error().kind) {
    case broadcast::RecvError::Kind::Lagged:
      e.kind = BroadcastEvent::Kind::Resync;
      e.missed = r.error().missed;
      total_missed_ += e.missed;
      break;
    case broadcast::RecvError::Kind::Closed: e.kind = BroadcastEvent::Kind::Closed; break;
    case broadcast::RecvError::Kind::Empty:
    case broadcast::RecvError::Kind::Timeout: e.kind = BroadcastEvent::Kind::Empty; break;
  }
  return e;
}

}  // namespace varnok
