// The server's network side: the QUIC endpoint bound on the configured
// address, and thread "network" serving its connections until the endpoint
// is closed.
#pragma once

#include <memory>

#include "core/net/socket_addr.h"
#include "core/panic.h"
#include "core/transport/quic.h"
#include "server/cert.h"
#include "server/handle/options.h"
#include "server/state/shared_state.h"

namespace varnok::handle {

struct NetworkSide {
  // Shared with thread "network", which runs it.
  std::shared_ptr<transport::Server> endpoint;
  net::SocketAddr local_addr;
  OwnedThread thread;
};

// Binds the endpoint (`StartError::Endpoint`), reads its address and spawns
// thread "network" (`StartError::Thread` with "network").
Result<NetworkSide, StartError> start_network(const net::SocketAddr& bind_addr, const ServerCertificate& certificate,
                                              std::shared_ptr<SharedState> shared);

// Refuses new connections and closes every open one with "server shutting
// down"; thread "network" ends once they have drained.
void close_endpoint(transport::Server& endpoint);

}  // namespace varnok::handle
