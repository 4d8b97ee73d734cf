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

// How long a Retry token proves its address: a round trip with room to spare.
constexpr auto kRetryTokenLife = std::chrono::seconds(10);
// How long a handshake from a proven address really takes: a few round
// trips on the slowest link a player uses, with a lost packet or two. One
// still under way past this has stalled, and gives its place to a newcomer
// that finds none.
constexpr auto kHandshakeGrace = std::chrono::seconds(3);

class ServerCore : public Endpoint {
 public:
  ServerCore(TransportOptions options, std::shared_ptr<ServerTls> tls, ConnectionHandler handler, ServerConfig& config)
      : Endpoint(options),
        tls_(std::move(tls)),
        handler_(std::move(handler)),
        stopping_(std::move(config.stopping)),
        refused_handshake_(std::move(config.refused_handshake)),
        per_network_(config.handshakes_per_network),
        most_(config.most_handshakes),
        unproven_(config.unproven_handshakes),
        clock_(std::move(config.clock)) {
    // Made anew by every server, so no token outlives the server that gave it.
    random_bytes(retry_secret_.data(), retry_secret_.size());
  }

  void run();
  void begin_close(std::uint64_t code, std::string reason);
  void finish_unstarted();

  std::mutex run_mutex;
  std::condition_variable run_cv;
  bool running = false;
  bool finished = false;

 private:
  enum class Verdict { Yes, Retry, No };
  struct Room {
    Verdict verdict;
    // For Yes: a stalled handshake that leaves to make the room.
    std::shared_ptr<QuicConn> displaced{};
  };

  void on_unknown(const std::uint8_t* data, std::size_t size, const ngtcp2_path& path) override;
  void on_unsupported_version(const ngtcp2_version_cid& packet, std::size_t size, const ngtcp2_path& path) override;
  void on_established(QuicConn& conn) override;
  void on_failed_handshake(QuicConn& conn, const CloseInfo& info) override;
  void on_removed() override { close_socket_when_drained(); }
  void refuse(const ngtcp2_pkt_hd& hd, const ngtcp2_path& path, std::uint64_t error = NGTCP2_CONNECTION_REFUSED);
  void send_retry(const ngtcp2_pkt_hd& hd, const ngtcp2_path& path, ngtcp2_tstamp at);
  Room room_for_handshake(const SocketAddress& remote, bool proven, ngtcp2_tstamp now) const;
  void close_socket_when_drained();
  // The server's own clock, as ngtcp2 counts time.
  ngtcp2_tstamp now() const {
    if (!clock_) return timestamp();
    return static_cast<ngtcp2_tstamp>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock_().time_since_epoch()).count());
  }

  std::shared_ptr<ServerTls> tls_;
  ConnectionHandler handler_;
  std::function<bool()> stopping_;
  std::function<void(const SocketAddress&)> refused_handshake_;
  const std::size_t per_network_;
  const std::size_t most_;
  const std::size_t unproven_;
  const std::function<std::chrono::steady_clock::time_point()> clock_;
  std::array<std::uint8_t, 32> retry_secret_{};
  bool closing_ = false;
};

// One Initial packet costs its sender nothing to send again from another
// port, and the server a connection with its TLS state until the handshake
// ends or times out: handshakes under way are capped per network and in all,
// so a peer that never finishes them holds a bounded share of memory, and a
// player's handshake from another network still finds room. Past a few
// handshakes from unproven addresses, a newcomer proves its address with a
// Retry first, which costs the server nothing kept; a proven newcomer is
// counted only against the proven, so a flood of Initials that never go on
// keeps nobody out, and those it holds end with the handshake timeout.
// Peers that do answer their Retry and then stall would hold the proven
// places for the whole handshake timeout: a proven newcomer that finds no
// room takes the place of the oldest that has been under way for longer
// than a handshake takes, so such a crowd holds its places only that long,
// and a player's handshake, which ends well within it, is never the one
// that leaves.
ServerCore::Room ServerCore::room_for_handshake(const SocketAddress& remote, bool proven, ngtcp2_tstamp now) const {
  const ngtcp2_tstamp grace =
      static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(kHandshakeGrace).count());
  std::size_t all = 0;
  std::size_t same = 0;
  std::size_t unproven = 0;
  const std::shared_ptr<QuicConn>* oldest = nullptr;
  const std::shared_ptr<QuicConn>* oldest_here = nullptr;
  for (const auto& conn : conns) {
    if (conn->announced()) continue;
    if (!conn->proven()) ++unproven;
    if (proven && !conn->proven()) continue;
    ++all;
    const bool here = net::same_network(conn->state().remote, remote);
    if (here) ++same;
    if (!proven || conn->admitted_at > now || now - conn->admitted_at < grace) continue;
    if (oldest == nullptr || conn->admitted_at < (*oldest)->admitted_at) oldest = &conn;
    if (here && (oldest_here == nullptr || conn->admitted_at < (*oldest_here)->admitted_at)) oldest_here = &conn;
  }
  if (!proven && unproven >= unproven_) return Room{Verdict::Retry};
  if (all < most_ && same < per_network_) return Room{Verdict::Yes};
  // Only one of its own network makes room on a network that is full.
  const std::shared_ptr<QuicConn>* displaced = same >= per_network_ ? oldest_here : oldest;
  if (displaced == nullptr) return Room{Verdict::No};
  return Room{Verdict::Yes, *displaced};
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
  const SocketAddress from = to_socket_address(remote);
  // A token this server never gave (a NEW_TOKEN one: none are sent) is as none.
  std::optional<ngtcp2_cid> original_dcid;
  const ngtcp2_tstamp at = now();
  if (hd.type == NGTCP2_PKT_INITIAL && hd.token.len > 0 && hd.token.base[0] == NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY) {
    ngtcp2_cid odcid;
    if (ngtcp2_crypto_verify_retry_token(&odcid, hd.token.base, hd.token.len, retry_secret_.data(),
                                         retry_secret_.size(), hd.version, path.remote.addr, path.remote.addrlen,
                                         &hd.dcid, static_cast<ngtcp2_duration>(kRetryTokenLife.count()) * NGTCP2_SECONDS,
                                         at) != 0) {
      // A client that took one Retry takes no other: it is told at once.
      refuse(hd, path, NGTCP2_INVALID_TOKEN);
      return;
    }
    original_dcid = odcid;
  }
  Room room = room_for_handshake(from, original_dcid.has_value(), at);
  switch (room.verdict) {
    case Verdict::Yes: break;
    case Verdict::Retry:
      if (hd.type == NGTCP2_PKT_INITIAL) send_retry(hd, path, at);
      return;
    case Verdict::No:
      refuse(hd, path);
      if (refused_handshake_) refused_handshake_(from);
      return;
  }
  if (room.displaced) {
    log::debug(kLogTarget, "closed a stalled handshake to make room for a newcomer",
               {{"remote", room.displaced->state().remote.to_string()}});
    // Told, as a refused newcomer is, rather than left to its own timeout.
    // While it closes it no longer counts as under way.
    room.displaced->close_transport(NGTCP2_CONNECTION_REFUSED);
  }
  auto state = std::make_shared<Conn>(from, weak_from_this(), options.send_buffer);
  auto conn = std::make_shared<QuicConn>(*this, state, tls_);
  conn->admitted_at = at;
  state->quic = conn;
  conns.insert(conn);
  if (auto started = conn->start_server(hd, path, *tls_, original_dcid ? &*original_dcid : nullptr); !started.ok()) {
    conn->remove(CloseInfo{CloseInfo::Kind::Transport, false, NGTCP2_INTERNAL_ERROR, started.error().message()});
    return;
  }
  conn->on_datagram(path, data, size);
}

// Nothing is kept: the token carries what the server needs when the client
// comes back, sealed with this server's secret, and the packet is smaller
// than the Initial that asked for it.
void ServerCore::send_retry(const ngtcp2_pkt_hd& hd, const ngtcp2_path& path, ngtcp2_tstamp at) {
  const ngtcp2_cid retry_scid = random_cid();
  std::array<std::uint8_t, NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN> token;
  const ngtcp2_ssize token_size = ngtcp2_crypto_generate_retry_token(
      token.data(), retry_secret_.data(), retry_secret_.size(), hd.version, path.remote.addr, path.remote.addrlen,
      &retry_scid, &hd.dcid, at);
  if (token_size < 0) return;
  std::array<std::uint8_t, NGTCP2_MAX_UDP_PAYLOAD_SIZE> buffer;
  const ngtcp2_ssize n = ngtcp2_crypto_write_retry(buffer.data(), buffer.size(), hd.version, &hd.scid, &retry_scid,
                                                   &hd.dcid, token.data(), static_cast<std::size_t>(token_size));
  if (n > 0) send(path.remote, buffer.data(), static_cast<std::size_t>(n));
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
// CONNECTION_REFUSED (or INVALID_TOKEN).
void ServerCore::refuse(const ngtcp2_pkt_hd& hd, const ngtcp2_path& path, std::uint64_t error) {
  std::array<std::uint8_t, NGTCP2_MAX_UDP_PAYLOAD_SIZE> buffer;
  ngtcp2_ssize n = ngtcp2_crypto_write_connection_close(buffer.data(), buffer.size(), hd.version, &hd.scid, &hd.dcid,
                                                        error, nullptr, 0);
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
  auto core = std::make_shared<detail::ServerCore>(config.transport, std::move(tls).value(), std::move(handler), config);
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
