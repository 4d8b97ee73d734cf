/*
 * Creates a client's hosting record on demand and takes the hosted server and its announcer down
 * in order.
 */
#include "client/program/hosting.h"

#include "client/program/handler.h"

namespace varnok::client::program {

// Deleting here, where Hosting is a complete type, runs the destructors of both optionals.
void HostingDeleter::operator()(Hosting* hosting) const { delete hosting; }

Hosting& hosting(ClientHandler& handler) {
  if (!handler.hosted) handler.hosted.reset(new Hosting());
  return *handler.hosted;
}

bool hosts_world(const ClientHandler& handler) { return handler.hosted && handler.hosted->server; }

void set_hosted_pause(ClientHandler& handler, bool paused) {
  if (!hosts_world(handler)) return;
  handler.hosted->server->control()->paused.store(paused, std::memory_order_relaxed);
}

void stop_hosting(ClientHandler& handler) {
  if (!handler.hosted) return;
  Hosting& h = *handler.hosted;
  // No beacon may name a world that is going away: the announcer stops first.
  if (h.announcer) {
    announce::stop(*h.announcer);
    h.announcer.reset();
  }
  if (h.server) {
    h.server->shutdown();
    // Only the two optionals are emptied; the record stays, so hosts_world answers false and
    // hosting() can reuse it.
    h.server.reset();
  }
}

}  // namespace varnok::client::program
