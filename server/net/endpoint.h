// The server's network side: the QUIC endpoint on the configured address and
// the thread named "network" that serves it, and the network runtime: one
// worker named "varnok-net" per processor core, on which every connection
// whose handshake completes runs its connection task, woken by events rather
// than holding a thread of its own. The endpoint refuses new connections once the simulation's stop flag is up, and at
// shutdown every connected client is closed with application code 0 and
// "server shutting down" before the thread ends.
//
// The server handle starts it after the shared state exists and stops it
// before the simulation thread:
//
//   auto network = NetworkThread::start(options, certificate, shared, spawn_rcon);
//   if (!network.ok()) return StartError::Endpoint(network.error());
//   ... network.value().local_addr() ...
//   shared->sim->stop = true;
//   if (auto panicked = network.value().shutdown()) log "the network thread panicked";
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/panic.h"
#include "core/transport/quic.h"
#include "server/cert.h"
#include "server/net/connection.h"
#include "server/state/shared_state.h"

namespace asio {
class io_context;
}

namespace varnok {

// How many connections may be between their Hello and the join at once;
// more wait their turn in the login gate's queue, and those it has no room
// or time for are closed with "too many connections waiting to log in"
// (see `LoginGate`).
inline constexpr std::size_t kDefaultWaitingCap = 64;
// How many connections may hold a place before they have said their Hello:
// a crowd that opens connections and stays silent fills these, not the
// places of those logging in.
inline constexpr std::size_t kDefaultGreetingCap = 4 * kDefaultWaitingCap;

struct NetworkOptions {
  // The UDP address to bind; port 0 lets the system choose.
  transport::SocketAddress bind_addr = *transport::SocketAddress::parse("0.0.0.0:47811");
  // Idle timeout 30 s, keep-alive every 10 s once a player is in the world,
  // and the flow-control windows. Tests shorten them.
  transport::TransportOptions transport{};
  // The login deadline (from accept) and the in-world step of each connection.
  ConnectionOptions connection{};
  std::size_t waiting_cap = kDefaultWaitingCap;
  std::size_t greeting_cap = kDefaultGreetingCap;
};

class NetworkThread {
 public:
  // Puts tasks (the RCON console) on the network thread's async runtime before
  // the thread starts. They run until the endpoint has drained at shutdown;
  // the runtime is then destroyed with every task still on it.
  using RuntimeTasks = std::function<void(asio::io_context&)>;

  // Binds the endpoint with the certificate and starts thread "network".
  // Fails with "could not bind <address>" (the OS error as cause) or "could
  // not configure TLS from the server certificate" (the TLS layer's error as
  // cause); nothing is left running then. Every connection task shares
  // `shared`, whose stop flag turns new connections away.
  static Result<NetworkThread, transport::EndpointError> start(const NetworkOptions& options,
                                                               const ServerCertificate& certificate,
                                                               std::shared_ptr<SharedState> shared,
                                                               RuntimeTasks tasks = {});

  NetworkThread(NetworkThread&&) noexcept;
  NetworkThread& operator=(NetworkThread&&) noexcept;
  // Shuts down if that was not done yet.
  ~NetworkThread();

  // The bound address, with the port the system chose for port 0.
  const transport::SocketAddress& local_addr() const { return local_addr_; }

  // Connections between accept and join holding a place of the login gate.
  std::size_t waiting_to_join() const;

  // Closes every connection with code 0 and "server shutting down" and refuses
  // new ones; the thread ends once every connection has finished closing and
  // every connection task has returned. Safe from any thread; returns at once.
  void close();

  // Closes, then waits for the thread and releases the shared state. Gives the
  // panic message when the thread panicked. A second call joins nothing and
  // gives none.
  std::optional<std::string> shutdown();

 private:
  struct Core;
  NetworkThread(std::unique_ptr<Core> core, transport::SocketAddress local_addr);
  static void thread_main(Core& core);

  std::unique_ptr<Core> core_;
  transport::SocketAddress local_addr_;
  OwnedThread thread_;
};

}  // namespace varnok
