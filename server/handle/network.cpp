#include "server/handle/network.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "server/net/connection_quic.h"
#include "server/net/shared_session_host.h"

namespace varnok::handle {
namespace {

// How often the network side looks at the stop flag.
constexpr std::chrono::milliseconds kStopPoll{100};
// Connections that may wait to log in at once.
constexpr size_t kWaitingLogins = 64;

// What every connection of the endpoint shares; lives as long as the handler.
struct Sessions {
  explicit Sessions(std::shared_ptr<SharedState> state) : shared(state), host(std::move(state)) {}
  std::shared_ptr<SharedState> shared;
  SharedSessionHost host;
  LoginGate gate{kWaitingLogins};
};

}  // namespace

Result<NetworkSide, StartError> start_network(const net::SocketAddr& bind_addr, const ServerCertificate& certificate,
                                              std::shared_ptr<SharedState> shared) {
  transport::ServerConfig config;
  config.certificate_pem = cert::write_pem_block(certificate.chain.at(0), "CERTIFICATE");
  config.private_key_pem = cert::write_pem_block(certificate.key, "PRIVATE KEY");
  std::shared_ptr<SimControl> control = shared->sim;
  config.stopping = [control] { return control->stop.load(); };
  auto sessions = std::make_shared<Sessions>(std::move(shared));
  auto bound = transport::Server::bind(
      bind_addr, std::move(config),
      [sessions](transport::Connection connection) {
        serve_quic_connection(std::move(connection), sessions->shared, sessions->host, sessions->gate);
      });
  if (!bound.ok()) return StartError::endpoint(bound.error().to_error());

  NetworkSide side;
  side.endpoint = std::make_shared<transport::Server>(std::move(bound).value());
  std::optional<net::SocketAddr> local = side.endpoint->local_address();
  if (!local) return StartError::thread("network", Error("the endpoint's local address could not be read"));
  side.local_addr = *local;
  try {
    side.thread = OwnedThread::spawn("network", [endpoint = side.endpoint, control] {
      // A stop raised anywhere (the console, a simulation that died) closes
      // the endpoint too: nobody is left connected to a world that stopped.
      std::atomic<bool> ended{false};
      std::thread watch([&] {
        while (!ended.load()) {
          if (control->stop.load()) {
            close_endpoint(*endpoint);
            return;
          }
          std::this_thread::sleep_for(kStopPoll);
        }
      });
      endpoint->run();
      ended.store(true);
      watch.join();
    });
  } catch (const std::system_error& e) {
    return StartError::thread("network", Error(e.what()));
  }
  return side;
}

void close_endpoint(transport::Server& endpoint) {
  endpoint.close(transport::kShutdownCode, transport::kShutdownReason);
}

}  // namespace varnok::handle
