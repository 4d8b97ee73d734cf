// The client role: one connection on a UDP socket of its own, driven by a
// network thread of its own or by one that many clients share.

#include "core/transport/quic_detail.h"

#include <asio/executor_work_guard.hpp>
#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <future>

namespace varnok::transport {

using detail::Conn;
using detail::QuicConn;

// ---------------------------------------------------------------------------
// ClientThread

struct ClientThread::Loop {
  std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>();
  // Keeps `run` going while no client is on the thread.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(*io);
  OwnedThread thread;
};

ClientThread::ClientThread(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) {}

std::shared_ptr<ClientThread> ClientThread::start(std::string name) {
  auto loop = std::make_unique<Loop>();
  asio::io_context* io = loop->io.get();
  loop->thread = OwnedThread::spawn(std::move(name), [io] { io->run(); });
  return std::shared_ptr<ClientThread>(new ClientThread(std::move(loop)));
}

ClientThread::~ClientThread() {
  // Every client holds the thread, so none is left on it.
  loop_->work.reset();
  loop_->io->stop();
  if (loop_->thread.joinable()) loop_->thread.join();
}

// ---------------------------------------------------------------------------
// Client

Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&& other) noexcept {
  std::swap(endpoint_, other.endpoint_);
  std::swap(connection_, other.connection_);
  std::swap(shared_thread_, other.shared_thread_);
  return *this;
}

namespace {

// Closes every connection of the endpoint and its socket; on its network thread.
void close_endpoint(detail::Endpoint& endpoint, const CloseInfo& ending) {
  std::vector<std::shared_ptr<QuicConn>> all(endpoint.conns.begin(), endpoint.conns.end());
  for (auto& conn : all) conn->close_application(0, {});
  endpoint.remove_all(ending);
  std::error_code ignored;
  endpoint.socket.close(ignored);
}

// A set-up failure, made out of line: GCC 12 at -O3, seeing the temporary's
// close reason moved into the result, warns of it as uninitialised.
[[gnu::noinline]] TransportError setup_error(TransportError::Kind kind, std::optional<Error> cause = std::nullopt,
                                             std::string subject = {}) {
  return TransportError{kind, {}, 0, std::move(subject), std::move(cause)};
}

}  // namespace

Client::~Client() {
  if (!endpoint_) return;
  CloseInfo ending{CloseInfo::Kind::Application, false, 0, {}};
  if (shared_thread_) {
    // The thread goes on for the other clients, so the endpoint is closed and
    // dropped there: the work the close queues for it (the socket's cancelled
    // wait) runs before the second turn, which lets go of it.
    std::promise<void> gone;
    asio::io_context& io = endpoint_->io;
    asio::post(io, [endpoint = std::move(endpoint_), ending, &io, &gone]() mutable {
      close_endpoint(*endpoint, ending);
      asio::post(io, [endpoint = std::move(endpoint), &gone]() mutable {
        endpoint.reset();
        gone.set_value();
      });
    });
    gone.get_future().wait();
    return;
  }
  detail::Endpoint* endpoint = endpoint_.get();
  asio::post(endpoint->io, [endpoint, ending] { close_endpoint(*endpoint, ending); });
  if (endpoint->thread.joinable()) endpoint->thread.join();
  endpoint->remove_all(ending);
}

Result<Client, TransportError> Client::connect(std::string_view host, std::uint16_t port, ClientConfig config) {
  using Kind = TransportError::Kind;
  using asio::ip::udp;
  if (!config.verify_certificate) return setup_error(Kind::NoCertificateCheck);
  auto tls = detail::ClientTls::create(config.alpn);
  if (!tls.ok()) return setup_error(Kind::Tls, tls.error());

  std::shared_ptr<ClientThread> shared = std::move(config.shared_thread);
  auto endpoint = shared ? std::make_shared<detail::Endpoint>(config.transport, shared->loop_->io)
                         : std::make_shared<detail::Endpoint>(config.transport);
  std::error_code ec;
  udp::resolver resolver(endpoint->io);
  auto results = resolver.resolve(std::string(host), std::to_string(port), ec);
  if (ec || results.empty()) {
    return setup_error(Kind::Resolve, Error(ec ? ec.message() : "no address found"), std::string(host));
  }
  udp::endpoint target = results.begin()->endpoint();
  udp::endpoint any = target.address().is_v4() ? udp::endpoint(udp::v4(), 0) : udp::endpoint(udp::v6(), 0);
  if (config.local) {
    auto ip = asio::ip::make_address(config.local->ip_string(), ec);
    if (ec) return setup_error(Kind::Socket, Error(ec.message()));
    any = udp::endpoint(ip, config.local->port());
  }
  if (auto opened = endpoint->open(any); !opened.ok()) {
    return setup_error(Kind::Socket, Error(opened.error().message()));
  }

  auto state = std::make_shared<Conn>(detail::to_socket_address(target), endpoint, config.transport.send_buffer);
  auto conn = std::make_shared<QuicConn>(*endpoint, state, *tls);
  state->quic = conn;
  endpoint->conns.insert(conn);
  detail::AddressStorage remote;
  ngtcp2_path path = endpoint->path_from(target, remote);

  if (auto started = conn->start_client(path, **tls, std::move(config.verify_certificate)); !started.ok()) {
    // Nothing of the endpoint has reached a network thread yet.
    endpoint->remove_all(CloseInfo{CloseInfo::Kind::Application, false, 0, {}});
    return setup_error(Kind::Tls, started.error());
  }
  Client client;
  client.endpoint_ = endpoint;
  client.connection_ = Connection(state);
  client.shared_thread_ = shared;
  if (shared) {
    // The thread is running: from here on the endpoint is its alone.
    asio::post(endpoint->io, [weak_endpoint = std::weak_ptr<detail::Endpoint>(endpoint),
                              weak = std::weak_ptr<QuicConn>(conn)] {
      if (auto e = weak_endpoint.lock()) e->start_receive();
      if (auto c = weak.lock()) c->flush();
    });
  } else {
    endpoint->start_receive();
    asio::post(endpoint->io, [weak = std::weak_ptr<QuicConn>(conn)] {
      if (auto c = weak.lock()) c->flush();
    });
    detail::Endpoint* raw = endpoint.get();
    endpoint->thread = OwnedThread::spawn(config.thread_name, [raw] { raw->io.run(); });
  }
  conn.reset();

  std::optional<TransportError> failure;
  {
    std::unique_lock lock(state->m);
    state->cv.wait(lock, [&] { return state->established || state->closed.has_value(); });
    if (!state->established) {
      failure = TransportError{state->certificate_refused ? Kind::CertificateRefused : Kind::Handshake, *state->closed};
    }
  }
  if (failure) return *failure;
  return client;
}

}  // namespace varnok::transport
