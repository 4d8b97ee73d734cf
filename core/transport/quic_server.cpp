// The server role: accepting, refusing and closing connections on a bound
// endpoint, handing each established connection to the handler, and draining
// at the end.
#include "core/transport/quic_detail.h"

#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <condition_variable>
#include <mutex>

#include "core/log.h"
#include "core/net/network.h"


namespace varnok::transport {

namespace detail {

// ---------------------------------------------------------------------------
// Server

// Far above what players joining at once need; each handshake holds a
// connection with its TLS state until it ends or times out.
constexpr std::size_t kHandshakesPerNetwork = 32;
constexpr std::size_t kMostHandshakes = 1024;

class ServerCore : public Endpoint {
 public:
  ServerCore(TransportOptions options, std::shared_ptr<ServerTls> tls, ConnectionHandler handler,
             std::function<bool()> stopping)
      : Endpoint(options), tls_(std::move(tls)), handler_(std::move(handler)), stopping_(std::move(stopping)) {}

  void run();
  void begin_close(std::uint64_t code, std::string reason);
  void finish_unstarted();

  std::mutex run_mutex;
  std::condition_variable run_cv;
  bool running = false;
  bool finished = false;

 private:
  void on_unknown(const std::uint8_t* data, std::size_t size, const ngtcp2_path& path) override;
  void on_unsupported_version(const ngtcp2_version_cid& packet, std::size_t size, const ngtcp2_path& path) override;
  void on_established(QuicConn& conn) override;
  void on_failed_handshake(QuicConn& conn, const CloseInfo& info) override;
  void on_removed() override { close_socket_when_drained(); }
  void refuse(const ngtcp2_pkt_hd& hd, const ngtcp2_path& path);
  bool room_for_handshake(const SocketAddress& remote) const;
  void close_socket_when_drained();

  std::shared_ptr<ServerTls> tls_;
  ConnectionHandler handler_;
  std::function<bool()> stopping_;
  bool closing_ = false;
};

// One Initial packet costs its sender nothing to send again from another
// port, and the server a connection with its TLS state until the handshake
// ends or times out: handshakes under way are capped per network and in all,
// so a peer that never finishes them holds a bounded share of memory, and a
// player's handshake from another network still finds room.
bool ServerCore::room_for_handshake(const SocketAddress& remote) const {
  std::size_t all = 0;
  std::size_t same = 0;
  for (const auto& conn : conns) {
    if (conn->announced()) continue;
    ++all;
    if (net::same_network(conn->state().remote, remote)) ++same;
  }
  return all < kMostHandshakes && same < kHandshakesPerNetwork;
}

void ServerCore::on_unknown(const std::uint8_t* data, std::size_t size, const ngtcp2_path& path) {
  ngtcp2_pkt_hd hd;
  if (ngtcp2_accept(&hd, data, size) != 0) return;
  if (closing_) {
    refuse(hd, path);
    return;
  }
  if (stopping_ && stopping_()) {
    refuse(hd, path);
    begin_close(kShutdownCode, std::string(kShutdownReason));
    return;
  }
  asio::ip::udp::endpoint remote;
  std::memcpy(remote.data(), path.remote.addr, path.remote.addrlen);
  remote.resize(path.remote.addrlen);
  if (!room_for_handshake(to_socket_address(remote))) {
    refuse(hd, path);
    return;
  }
  auto state = std::make_shared<Conn>(to_socket_address(remote), weak_from_this(), options.send_buffer);
  auto conn = std::make_shared<QuicConn>(*this, state, tls_);
  state->quic = conn;
  conns.insert(conn);
  if (auto started = conn->start_server(hd, path, *tls_); !started.ok()) {
    conn->remove(CloseInfo{CloseInfo::Kind::Transport, false, NGTCP2_INTERNAL_ERROR, started.error().message()});
    return;
  }
  conn->on_datagram(path, data, size);
}

// Answered with the versions this server speaks, as a client trying another
// one needs to hear. A datagram too small to open a connection gets nothing,
// and no answer is larger than what asked for it, so a forged sender address
// cannot turn the server into an amplifier.
void ServerCore::on_unsupported_version(const ngtcp2_version_cid& packet, std::size_t size, const ngtcp2_path& path) {
  // Version 0 is a Version Negotiation packet itself: never answered.
  if (packet.version == 0 || size < NGTCP2_MAX_UDP_PAYLOAD_SIZE) return;
  std::array<std::uint8_t, NGTCP2_MAX_UDP_PAYLOAD_SIZE> buffer;
  std::uint8_t unused = 0;
  random_bytes(&unused, 1);
  const std::uint32_t versions[] = {NGTCP2_PROTO_VER_V1};
  const ngtcp2_ssize n = ngtcp2_pkt_write_version_negotiation(buffer.data(), std::min(buffer.size(), size), unused,
                                                              packet.scid, packet.scidlen, packet.dcid,
                                                              packet.dcidlen, versions, std::size(versions));
  if (n > 0) send(path.remote, buffer.data(), static_cast<std::size_t>(n));
}

// Turned away before any handshake state exists: one Initial packet with
// CONNECTION_REFUSED.
void ServerCore::refuse(const ngtcp2_pkt_hd& hd, const ngtcp2_path& path) {
  std::array<std::uint8_t, NGTCP2_MAX_UDP_PAYLOAD_SIZE> buffer;
  ngtcp2_ssize n = ngtcp2_crypto_write_connection_close(buffer.data(), buffer.size(), hd.version, &hd.scid, &hd.dcid,
                                                        NGTCP2_CONNECTION_REFUSED, nullptr, 0);
  if (n > 0) send(path.remote, buffer.data(), static_cast<std::size_t>(n));
}

void ServerCore::on_established(QuicConn& conn) { handler_(Connection(conn.shared_state())); }

void ServerCore::on_failed_handshake(QuicConn& conn, const CloseInfo& info) {
  log::debug(kLogTarget, "handshake failed: " + info.to_string(), {{"remote", conn.state().remote.to_string()}});
}

void ServerCore::begin_close(std::uint64_t code, std::string reason) {
  if (closing_) return;
  closing_ = true;
  std::vector<std::shared_ptr<QuicConn>> all(conns.begin(), conns.end());
  for (auto& conn : all) conn->close_application(code, reason);
  close_socket_when_drained();
}

void ServerCore::close_socket_when_drained() {
  if (!closing_ || !conns.empty()) return;
  std::error_code ignored;
  socket.close(ignored);
}

void ServerCore::run() {
  auto bound = bound_address();
  log::info(kLogTarget, "listening for QUIC connections",
            {{"addr", bound ? bound->to_string() : std::string("none")}});
  start_receive();
  io.run();
  remove_all(CloseInfo{});
}

void ServerCore::finish_unstarted() {
  remove_all(CloseInfo{});
  std::error_code ignored;
  socket.close(ignored);
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Server

Server::Server(std::shared_ptr<detail::ServerCore> core) : core_(std::move(core)) {}
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&& other) noexcept {
  std::swap(core_, other.core_);
  return *this;
}

Server::~Server() {
  if (!core_) return;
  close();
  std::unique_lock lock(core_->run_mutex);
  if (core_->running) {
    core_->run_cv.wait(lock, [&] { return !core_->running; });
  } else if (!core_->finished) {
    lock.unlock();
    core_->finish_unstarted();
  }
}

Result<Server, EndpointError> Server::bind(const SocketAddress& address, ServerConfig config,
                                           ConnectionHandler handler) {
  auto tls = detail::ServerTls::create(config.certificate_pem, config.private_key_pem);
  if (!tls.ok()) return EndpointError{EndpointError::Kind::Tls, address, tls.error()};
  std::error_code ec;
  auto ip = asio::ip::make_address(address.ip_string(), ec);
  if (ec) return EndpointError{EndpointError::Kind::Bind, address, Error(ec.message())};
  auto core = std::make_shared<detail::ServerCore>(config.transport, std::move(tls).value(), std::move(handler),
                                                   std::move(config.stopping));
  if (auto opened = core->open(asio::ip::udp::endpoint(ip, address.port())); !opened.ok()) {
    return EndpointError{EndpointError::Kind::Bind, address, Error(opened.error().message())};
  }
  return Server(std::move(core));
}

std::optional<SocketAddress> Server::local_address() const {
  if (!core_) return std::nullopt;
  return core_->bound_address();
}

void Server::run() {
  if (!core_) panic("an empty server was run");
  {
    std::lock_guard lock(core_->run_mutex);
    if (core_->running || core_->finished) panic("a server runs once");
    core_->running = true;
  }
  // Also on a panic, so that whoever waits for `run` to return is not left waiting.
  struct Finished {
    detail::ServerCore& core;
    ~Finished() {
      {
        std::lock_guard lock(core.run_mutex);
        core.running = false;
        core.finished = true;
      }
      core.run_cv.notify_all();
    }
  } finished{*core_};
  core_->run();
}

void Server::close(std::uint64_t code, std::string_view reason) {
  if (!core_) return;
  asio::post(core_->io, [weak = std::weak_ptr<detail::ServerCore>(core_), code, reason = std::string(reason)] {
    if (auto core = weak.lock()) core->begin_close(code, reason);
  });
}

}  // namespace varnok::transport
