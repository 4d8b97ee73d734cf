#include "server/net/endpoint.h"

#include <utility>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "core/log.h"
#include "server/net/connection_quic.h"
#include "server/net/shared_session_host.h"

namespace varnok {

// What the network thread and its connection tasks use. The server is
// destroyed first (it is declared last), after every connection task that
// refers to the host and the gate has returned.
struct NetworkThread::Core {
  Core(std::shared_ptr<SharedState> state, std::size_t waiting_cap) : host(state), gate(waiting_cap) {}

  SharedSessionHost host;
  LoginGate gate;
  std::optional<asio::io_context> runtime;
  std::optional<transport::Server> server;
};

namespace {

transport::ServerConfig server_config(const NetworkOptions& options, const ServerCertificate& certificate,
                                      const std::shared_ptr<SharedState>& shared) {
  transport::ServerConfig config;
  if (!certificate.chain.empty()) config.certificate_pem = cert::write_pem_block(certificate.chain.front(), "CERTIFICATE");
  config.private_key_pem = cert::write_pem_block(certificate.key, "PRIVATE KEY");
  config.transport = options.transport;
  config.stopping = [sim = shared->sim] { return sim->stop.load(); };
  return config;
}

}  // namespace

// The body of thread "network": serves until the endpoint has drained, then
// ends the runtime and every task still on it.
void NetworkThread::thread_main(Core& core) {
  OwnedThread worker;
  if (core.runtime) {
    worker = OwnedThread::spawn("varnok-net", [&core] {
      auto keep_running = asio::make_work_guard(*core.runtime);
      core.runtime->run();
    });
  }
  // Runs on a panic too, so that the worker is never waited for while it runs.
  struct StopRuntime {
    NetworkThread::Core& core;
    OwnedThread& worker;
    ~StopRuntime() {
      if (!core.runtime) return;
      core.runtime->stop();
      if (auto panicked = worker.join()) {
        log::error(kEndpointTarget, "a network runtime worker panicked", {{"error", *panicked}});
      }
      core.runtime.reset();
    }
  } stop_runtime{core, worker};
  core.server->run();
}

Result<NetworkThread, transport::EndpointError> NetworkThread::start(const NetworkOptions& options,
                                                                     const ServerCertificate& certificate,
                                                                     std::shared_ptr<SharedState> shared,
                                                                     RuntimeTasks tasks) {
  auto core = std::make_unique<Core>(shared, options.waiting_cap);
  transport::ServerConfig config = server_config(options, certificate, shared);
  const ConnectionOptions connection_options = options.connection;
  Core* raw = core.get();
  auto bound = transport::Server::bind(
      options.bind_addr, std::move(config),
      [raw, shared = std::move(shared), connection_options](transport::Connection connection) {
        serve_quic_connection(std::move(connection), shared, raw->host, raw->gate, connection_options);
      });
  if (!bound.ok()) return std::move(bound).error();
  core->server.emplace(std::move(bound).value());
  // The transport has read the bound address back from the socket.
  const transport::SocketAddress local = core->server->local_address().value_or(options.bind_addr);
  if (tasks) {
    core->runtime.emplace();
    tasks(*core->runtime);
  }
  NetworkThread network(std::move(core), local);
  network.thread_ = OwnedThread::spawn("network", [raw] { thread_main(*raw); });
  return network;
}

NetworkThread::NetworkThread(std::unique_ptr<Core> core, transport::SocketAddress local_addr)
    : core_(std::move(core)), local_addr_(std::move(local_addr)) {}

NetworkThread::NetworkThread(NetworkThread&&) noexcept = default;

NetworkThread& NetworkThread::operator=(NetworkThread&& other) noexcept {
  if (this != &other) {
    (void)shutdown();
    core_ = std::move(other.core_);
    local_addr_ = std::move(other.local_addr_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

NetworkThread::~NetworkThread() { (void)shutdown(); }

void NetworkThread::close() {
  if (core_ && core_->server) core_->server->close(transport::kShutdownCode, transport::kShutdownReason);
}

std::optional<std::string> NetworkThread::shutdown() {
  if (!core_) return std::nullopt;
  close();
  std::optional<std::string> panicked;
  if (thread_.joinable()) panicked = thread_.join();
  // The connection handler held the shared state; it goes with the server.
  core_.reset();
  return panicked;
}

}  // namespace varnok
