// QUIC connections for the game protocol: a UDP endpoint in the server role
// (bind, accept, refuse, close with an application code, drain) and in the
// client role (connect with a certificate check), each connection carrying one
// bidirectional stream as a byte stream.
//
// Every connection of an endpoint is driven by one network thread. The
// blocking calls below may be made from any other thread: a connection's
// stream may be read by one thread while another writes it. Event-driven
// users instead set a connection's waker and use the calls that never wait.
// Neither kind may wait on the network thread itself (the server's handler and
// the wakers run there).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/net/socket_addr.h"

namespace varnok::transport {

// The one application protocol id both sides offer.
inline constexpr std::string_view kAlpn = "varnok/1";

// What the server sends to every open connection when it stops.
inline constexpr std::uint64_t kShutdownCode = 0;
inline constexpr std::string_view kShutdownReason = "server shutting down";

// A numeric IP address and a port.
using SocketAddress = net::SocketAddr;

// Settings shared by both roles. The defaults are the game's; tests shorten them.
struct TransportOptions {
  // A connection with no packets for this long is dropped without a close.
  std::chrono::milliseconds idle_timeout{30'000};
  // A quiet connection sends a keep-alive after this long; 0 sends none. The
  // client role sends them from the start, the server role only once
  // `Connection::start_keep_alive` is called, so that a server never holds
  // open a peer that has not yet proven who it is.
  std::chrono::milliseconds keep_alive{10'000};
  // A handshake not complete after this long is given up.
  std::chrono::milliseconds handshake_timeout{10'000};
  // How many bytes the peer may send ahead of what our reader has taken, on
  // the stream and on the whole connection. Credit returns as the reader takes
  // bytes, so a reader that stops holds the peer back.
  std::uint64_t receive_window = 2u << 20;
  // How many written bytes may wait unacknowledged before `write_all` waits.
  std::uint64_t send_buffer = 2u << 20;
};

// How a connection ended.
struct CloseInfo {
  enum class Kind {
    Application,       // CONNECTION_CLOSE with an application error code
    Transport,         // CONNECTION_CLOSE with a transport error code (TLS alerts included)
    IdleTimeout,       // nothing heard for the idle timeout
    HandshakeTimeout,  // the handshake did not finish in time
  };
  Kind kind = Kind::Application;
  bool by_peer = false;  // the peer closed (false: this side did, or a timer ran out)
  std::uint64_t code = 0;
  std::string reason;

  // "closed by the peer with application code 0: server shutting down",
  // "closed locally with transport error 0x178 (TLS alert: ...)", "the connection was idle too long".
  std::string to_string() const;
};

// Failures of a connection, its stream, and the client's connect.
struct TransportError {
  enum class Kind {
    Resolve,             // the host name did not resolve
    Socket,              // the client's UDP socket could not be opened
    Tls,                 // the TLS set-up failed
    NoCertificateCheck,  // a client was given no certificate check
    CertificateRefused,  // the client's certificate check refused the server
    Handshake,           // the connection ended before its handshake finished
    Closed,              // the connection has ended
    StreamReset,         // the peer abandoned its sending half
    StreamStopped,       // the peer will read no more of our sending half
    StreamFinished,      // a write after `finish`
    StreamTaken,         // the connection's one stream was already handed out
    StreamRefused,       // the peer allows us no stream
    StreamNotOpened,     // the peer opened no stream before the deadline
  };
  Kind kind;
  CloseInfo close{};                // Handshake, Closed
  std::uint64_t code = 0;           // StreamReset, StreamStopped
  std::string subject{};            // Resolve: the host
  std::optional<Error> cause{};     // Resolve, Socket, Tls

  std::string message() const;
  Error to_error() const;
};

// The failure of `Server::bind`.
struct EndpointError {
  enum class Kind {
    Bind,  // the UDP socket could not be bound; the OS error is the cause
    Tls,   // the certificate or key could not be used; the TLS layer's error is the cause
  };
  Kind kind;
  SocketAddress address;  // Bind
  Error cause;

  // "could not bind 127.0.0.1:47811" / "could not configure TLS from the server certificate"
  std::string message() const;
  Error to_error() const;
};

namespace detail {
class Conn;
class Endpoint;
class ServerCore;
}  // namespace detail

// The one bidirectional stream of a connection: a byte stream in each direction.
// A handle; copies refer to the same stream. One thread may read while another
// writes; two threads must not read (or write) at once.
class Stream {
 public:
  Stream() = default;

  // Waits until at least one byte has arrived and copies up to `buffer.size()`
  // bytes. 0 means the peer finished its sending half and every byte before
  // that has been read (or `buffer` is empty). Bytes that arrived before the
  // connection ended are still read; after them comes the error.
  Result<std::size_t, TransportError> read_some(std::span<std::uint8_t> buffer);

  // Queues every byte for sending, in order. Waits while `send_buffer` bytes
  // are unacknowledged, so a peer that stops reading holds the writer back.
  Result<void, TransportError> write_all(std::span<const std::uint8_t> bytes);

  // Ends the sending half after the bytes already written; a second call does nothing.
  Result<void, TransportError> finish();

  // Waits at most `timeout` until the peer has acknowledged every byte written,
  // has stopped the stream, or the connection has ended. True unless the time ran out.
  bool wait_acknowledged(std::chrono::milliseconds timeout);

  // The same three without waiting, for callers woken by the connection's
  // waker. `try_read` gives none while nothing has arrived and the stream goes
  // on. `queue` takes every byte however many wait unacknowledged: the caller
  // keeps the backlog in check with `unacknowledged`. `acknowledged` is what
  // `wait_acknowledged` waits for.
  Result<std::optional<std::size_t>, TransportError> try_read(std::span<std::uint8_t> buffer);
  Result<void, TransportError> queue(std::span<const std::uint8_t> bytes);
  // `queue` without sending yet: what is staged leaves with the next
  // `send_staged` (or the next `queue`), so that the many small writes of
  // one turn go out together, without a gathering copy of their own.
  Result<void, TransportError> stage(std::span<const std::uint8_t> bytes);
  void send_staged();
  bool acknowledged() const;
  // Bytes written and not yet acknowledged by the peer.
  std::uint64_t unacknowledged() const;
  // What the peer's flow control allows: `limit`, the stream offset we may
  // send up to, grows only as the peer's reader takes bytes; `blocked` is
  // set while written bytes wait that it lets none of through. The
  // connection's waker is called when the stream becomes blocked.
  struct Flow {
    bool blocked = false;
    std::uint64_t limit = 0;
  };
  Flow flow() const;
  // Whether the connection's waker is called when the peer acknowledges
  // bytes (it is until this says otherwise). A user that waits on
  // acknowledgements only at times turns it on before it waits and then
  // checks once more, so that none slips between its check and the switch.
  void wake_on_acknowledgements(bool on);

  explicit operator bool() const { return conn_ != nullptr; }

 private:
  friend class Connection;
  explicit Stream(std::shared_ptr<detail::Conn> conn) : conn_(std::move(conn)) {}
  std::shared_ptr<detail::Conn> conn_;
};

// An established connection. A handle; copies refer to the same connection.
class Connection {
 public:
  Connection() = default;

  // The peer's address, noted when the connection began.
  const SocketAddress& remote() const;

  // Server role: waits until the peer opens its bidirectional stream, but
  // not past `deadline` when one is given (StreamNotOpened then; the
  // connection stays open). Without one, only the idle timeout ends a peer
  // that opens none.
  Result<Stream, TransportError> accept_stream(
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  // Server role, without waiting: the stream once the peer has opened it,
  // none before; failures as `accept_stream`.
  Result<std::optional<Stream>, TransportError> try_accept_stream();

  // Calls `waker` whenever the connection changes in a way a user may wait
  // for (bytes arrive or are acknowledged, the stream opens, stops or is
  // reset, the connection ends), on the network thread with no lock held; and
  // once at once on the calling thread. It must be quick and never block.
  void set_waker(std::function<void()> waker);

  // Server role: from now on a quiet connection sends keep-alives (see
  // `TransportOptions::keep_alive`). Later calls change nothing.
  void start_keep_alive();
  // Client role: opens the connection's bidirectional stream.
  Result<Stream, TransportError> open_stream();

  // Closes the connection with an application error code and a reason; the
  // peer sees both. Pending stream bytes are abandoned: call
  // `Stream::wait_acknowledged` first to deliver them. Later calls do nothing.
  void close(std::uint64_t code, std::string_view reason);

  // How the connection ended, once it has.
  std::optional<CloseInfo> close_info() const;
  // Waits until the connection has ended.
  CloseInfo wait_closed() const;
  // Waits at most `timeout`; empty when the connection is still open.
  std::optional<CloseInfo> wait_closed_for(std::chrono::milliseconds timeout) const;

  explicit operator bool() const { return conn_ != nullptr; }

 private:
  friend class detail::Endpoint;
  friend class detail::ServerCore;
  friend class Client;
  explicit Connection(std::shared_ptr<detail::Conn> conn) : conn_(std::move(conn)) {}
  std::shared_ptr<detail::Conn> conn_;
};

// Called once per connection whose handshake completed, on the network thread:
// it must hand the connection on (to a task that sets its waker) and return
// at once. The connection stays open until it is closed or times out.
using ConnectionHandler = std::function<void(Connection)>;

struct ServerConfig {
  std::string certificate_pem;  // the server's one certificate
  std::string private_key_pem;  // its private key (PKCS#8)
  TransportOptions transport;
  // Read once for every new connection before its handshake; true refuses it
  // with CONNECTION_REFUSED and closes the server (code 0, "server shutting down").
  std::function<bool()> stopping;
  // Handshakes under way are capped per network (a /24, or an IPv6 site's
  // /48) and in all; past either, a new one is refused with
  // CONNECTION_REFUSED before anything is kept for it. Only handshakes from
  // addresses the peer has proven count against the caps of a proven one,
  // and a proven newcomer that finds a cap full takes the place of the
  // oldest proven handshake that has been under way for longer than a
  // handshake takes (of its own network when that network's cap is full).
  std::size_t handshakes_per_network = 32;
  std::size_t most_handshakes = 1024;
  // Past this many handshakes under way from addresses not proven, a new
  // one is answered with a Retry and kept only once its peer answers from
  // the address it claims: a flood of Initials that never go on (or come
  // from forged addresses) holds at most this many. 0: every one.
  std::size_t unproven_handshakes = 64;
  // Told of each handshake the caps refused, on the network thread; quick.
  std::function<void(const SocketAddress& remote)> refused_handshake;
  // What Retry tokens are sealed and checked on, and the age of a handshake
  // under way is read on; none: the steady clock. Tests move it.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

// The server role: TLS 1.3 only, ALPN "varnok/1" required of every client, no
// client certificates.
class Server {
 public:
  // Binds the UDP socket and builds the TLS configuration. Nothing is read
  // from the socket until `run`.
  static Result<Server, EndpointError> bind(const SocketAddress& address, ServerConfig config,
                                            ConnectionHandler handler);

  Server(Server&&) noexcept;
  Server& operator=(Server&&) noexcept;
  // Closes, and waits for `run` to return if it is running.
  ~Server();

  // The bound address (with the port the system chose for port 0).
  std::optional<SocketAddress> local_address() const;

  // Accepts and serves connections until the server is closed, then waits
  // until no connection is left (each has finished closing). Logs "listening for QUIC connections" first. Call once, from
  // the thread that is to be the network thread.
  void run();

  // Refuses new connections and closes every open one with `code` and
  // `reason`; `run` then drains and returns. Safe from any thread; a second
  // close changes nothing.
  void close(std::uint64_t code = kShutdownCode, std::string_view reason = kShutdownReason);

 private:
  explicit Server(std::shared_ptr<detail::ServerCore> core);
  std::shared_ptr<detail::ServerCore> core_;
};

// A network thread that several clients share instead of each running one of
// its own: for a program that holds many connections at once, so that a burst
// of datagrams to all of them wakes one thread rather than one per client.
// Each client keeps its own UDP socket (and its own local address). Every
// client on the thread holds it; the thread ends when the last holder lets go.
class ClientThread {
 public:
  // Starts the thread, named `name`.
  static std::shared_ptr<ClientThread> start(std::string name);

  ClientThread(const ClientThread&) = delete;
  ClientThread& operator=(const ClientThread&) = delete;
  // Stops and joins the thread. Never from the thread itself.
  ~ClientThread();

 private:
  friend class Client;
  struct Loop;
  explicit ClientThread(std::unique_ptr<Loop> loop);
  std::unique_ptr<Loop> loop_;
};

struct ClientConfig {
  // The protocol ids offered; the game offers only kAlpn.
  std::string alpn = std::string(kAlpn);
  // Decides on the server's leaf certificate (DER). Required: the TLS layer
  // checks nothing by itself, so this is the only thing that trusts a server.
  std::function<bool(std::span<const std::uint8_t> leaf_der)> verify_certificate;
  TransportOptions transport;
  // The name of the client's network thread.
  std::string thread_name = "varnok-quic";
  // When set, the connection is driven by this shared thread instead of a
  // thread of its own (`thread_name` is then unused).
  std::shared_ptr<ClientThread> shared_thread;
  // The address to send from; none: any address of the server's family.
  std::optional<SocketAddress> local;
};

// The client role: one connection on a UDP socket of its own, driven by a
// network thread of its own or by a shared `ClientThread`.
class Client {
 public:
  // Resolves `host`, connects and waits for the handshake (at most the
  // handshake timeout).
  static Result<Client, TransportError> connect(std::string_view host, std::uint16_t port,
                                                ClientConfig config);

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  // Closes the connection (application code 0, no reason) if it is open and
  // ends the network thread, or on a shared thread waits until the thread has
  // let go of the connection and its socket. Never on the network thread.
  ~Client();

  Connection& connection() { return connection_; }

 private:
  Client() = default;
  std::shared_ptr<detail::Endpoint> endpoint_;
  Connection connection_;
  std::shared_ptr<ClientThread> shared_thread_;
};

// The connection records of this process, of either role, alive now: each
// holds its stream's unacknowledged bytes while its connection is open, and
// goes once the connection has ended and nothing refers to it.
std::size_t connection_records();

}  // namespace varnok::transport
