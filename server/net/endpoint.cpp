#include "server/net/endpoint.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/log.h"
#include "server/net/connection_quic.h"
#include "server/net/shared_session_host.h"

namespace varnok {

// What the network thread and its connection tasks use. The server and the
// tasks go first (they are declared last), after every connection task that
// refers to the host and the gate has ended.
struct NetworkThread::Core {
  Core(std::shared_ptr<SharedState> state, const NetworkOptions& options)
      : host(state),
        gate(options.waiting_cap, LoginGate::kDefaultPerSource, options.connection.clock, LoginGate::kDefaultCooldown,
             LoginGate::Limits{.greeting = options.greeting_cap}),
        tasks(runtime, QuicServing{std::move(state), host, gate, options.connection, options.transport.send_buffer}) {}

  SharedSessionHost host;
  LoginGate gate;
  // The network runtime: connection tasks and the RCON console run on its
  // workers.
  asio::io_context runtime;
  QuicConnectionTasks tasks;
  std::optional<transport::Server> server;
};

namespace {
// One worker per processor core.
unsigned worker_count() { return std::max(1u, std::thread::hardware_concurrency()); }

constexpr auto kTrimPeriod = std::chrono::seconds(10);

// Joins come in bursts, and a join streams megabytes of chunks through the
// send queues; the allocator keeps the pages they freed, scattered between
// blocks that live on, long after the burst. Handing free pages back to the
// system now and then keeps a quiet server's memory near what it uses.
void trim_now_and_then(asio::steady_timer& timer) {
  timer.expires_after(kTrimPeriod);
  timer.async_wait([&timer](const std::error_code& ec) {
    if (ec) return;
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    trim_now_and_then(timer);
  });
}
}  // namespace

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
  auto keep_running = asio::make_work_guard(core.runtime);
  // Declared before the workers: it outlives every wait they could run.
  asio::steady_timer trim(core.runtime);
  trim_now_and_then(trim);
  std::vector<OwnedThread> workers;
  for (unsigned i = worker_count(); i > 0; --i) {
    workers.push_back(OwnedThread::spawn("varnok-net", [&core] { core.runtime.run(); }));
  }
  // Runs on a panic too, so that no worker is waited for while it runs.
  struct StopRuntime {
    NetworkThread::Core& core;
    std::vector<OwnedThread>& workers;
    ~StopRuntime() {
      core.runtime.stop();
      for (auto& worker : workers) {
        if (auto panicked = worker.join()) {
          log::error(kEndpointTarget, "a network runtime worker panicked", {{"error", *panicked}});
        }
      }
    }
  } stop_runtime{core, workers};
  core.server->run();
  // Every connection has ended, and each task ends with its connection.
  core.tasks.wait_idle();
}

Result<NetworkThread, transport::EndpointError> NetworkThread::start(const NetworkOptions& options,
                                                                     const ServerCertificate& certificate,
                                                                     std::shared_ptr<SharedState> shared,
                                                                     RuntimeTasks tasks) {
  auto core = std::make_unique<Core>(shared, options);
  transport::ServerConfig config = server_config(options, certificate, shared);
  Core* raw = core.get();
  config.refused_handshake = [raw](const transport::SocketAddress& remote) { raw->tasks.handshake_refused(remote); };
  auto bound = transport::Server::bind(options.bind_addr, std::move(config), [raw](transport::Connection connection) {
    raw->tasks.start(std::move(connection));
  });
  if (!bound.ok()) return std::move(bound).error();
  core->server.emplace(std::move(bound).value());
  // The transport has read the bound address back from the socket.
  const transport::SocketAddress local = core->server->local_address().value_or(options.bind_addr);
  if (tasks) tasks(core->runtime);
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

std::size_t NetworkThread::waiting_to_join() const { return core_ ? core_->gate.waiting() : 0; }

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
