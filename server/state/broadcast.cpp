#include "server/state/broadcast.h"

namespace varnok {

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
