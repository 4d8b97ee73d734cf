#include "core/transport/quic.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <ctime>
#include <future>
#include <string_view>
#include <tuple>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/panic.h"
#include "core/transport/quic_detail.h"

namespace varnok::transport {
namespace {

// Connection ids in the order of their length, then their bytes.
struct CidOrder {
  bool operator()(const detail::CidKey& a, const detail::CidKey& b) const {
    return std::tie(a.size, a.bytes) < std::tie(b.size, b.bytes);
  }
};

using namespace std::chrono_literals;

// A throwaway self-signed ECDSA P-256 certificate.
struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
  std::vector<std::uint8_t> der;
};

const TestCertificate& test_certificate() {
  static const TestCertificate made = [] {
    TestCertificate out;
    gnutls_x509_privkey_t key;
    gnutls_x509_crt_t crt;
    EXPECT_EQ(gnutls_x509_privkey_init(&key), 0);
    EXPECT_EQ(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
              0);
    EXPECT_EQ(gnutls_x509_crt_init(&crt), 0);
    EXPECT_EQ(gnutls_x509_crt_set_version(crt, 3), 0);
    unsigned char serial[] = {1};
    EXPECT_EQ(gnutls_x509_crt_set_serial(crt, serial, sizeof serial), 0);
    std::time_t now = std::time(nullptr);
    EXPECT_EQ(gnutls_x509_crt_set_activation_time(crt, now - 3600), 0);
    EXPECT_EQ(gnutls_x509_crt_set_expiration_time(crt, now + 86400), 0);
    EXPECT_EQ(gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, "varnok test", 11), 0);
    EXPECT_EQ(gnutls_x509_crt_set_key(crt, key), 0);
    EXPECT_EQ(gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0), 0);
    gnutls_datum_t d{};
    EXPECT_EQ(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &d), 0);
    out.cert_pem.assign(reinterpret_cast<char*>(d.data), d.size);
    gnutls_free(d.data);
    EXPECT_EQ(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &d), 0);
    out.der.assign(d.data, d.data + d.size);
    gnutls_free(d.data);
    EXPECT_EQ(gnutls_x509_privkey_export2_pkcs8(key, GNUTLS_X509_FMT_PEM, nullptr, GNUTLS_PKCS_PLAIN, &d), 0);
    out.key_pem.assign(reinterpret_cast<char*>(d.data), d.size);
    gnutls_free(d.data);
    gnutls_x509_crt_deinit(crt);
    gnutls_x509_privkey_deinit(key);
    return out;
  }();
  return made;
}

const SocketAddress kAnyLocalPort = *SocketAddress::parse("127.0.0.1:0");

ServerConfig server_config(TransportOptions transport = {}, std::function<bool()> stopping = {}) {
  ServerConfig config;
  config.certificate_pem = test_certificate().cert_pem;
  config.private_key_pem = test_certificate().key_pem;
  config.transport = transport;
  config.stopping = std::move(stopping);
  return config;
}

// A server on 127.0.0.1 with its network thread; closes and joins when it
// goes. Each connection runs `handler` on a thread of its own, which may wait
// on the connection's blocking calls; when it returns, the connection is
// closed (code 0, no reason).
class RunningServer {
 public:
  explicit RunningServer(ConnectionHandler handler, ServerConfig config = server_config()) {
    auto on_connection = [this, handler = std::move(handler)](Connection connection) {
      std::lock_guard lock(handlers_mutex_);
      handlers_.push_back(OwnedThread::spawn("handler", [handler, connection]() mutable {
        handler(connection);
        connection.close(0, {});
      }));
    };
    auto bound = Server::bind(kAnyLocalPort, std::move(config), std::move(on_connection));
    if (!bound.ok()) panic(bound.error().to_error().to_string());
    server_.emplace(std::move(bound).value());
    port_ = server_->local_address()->port();
    thread_ = OwnedThread::spawn("network", [this] { server_->run(); });
  }
  ~RunningServer() {
    server_->close();
    join();
  }
  std::uint16_t port() const { return port_; }
  Server& server() { return *server_; }
  // The network thread, then every handler (their connections have ended).
  std::optional<std::string> join() {
    auto panicked = thread_.joinable() ? thread_.join() : std::nullopt;
    std::lock_guard lock(handlers_mutex_);
    for (auto& handler : handlers_) {
      if (auto failed = handler.join(); failed && !panicked) panicked = failed;
    }
    handlers_.clear();
    return panicked;
  }

 private:
  std::mutex handlers_mutex_;
  std::vector<OwnedThread> handlers_;
  std::optional<Server> server_;
  std::uint16_t port_ = 0;
  OwnedThread thread_;
};

ClientConfig client_config(std::vector<std::uint8_t>* seen = nullptr) {
  ClientConfig config;
  config.verify_certificate = [seen](std::span<const std::uint8_t> der) {
    if (seen != nullptr) seen->assign(der.begin(), der.end());
    return true;
  };
  return config;
}

std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

// Reads until the peer finishes the stream.
Result<std::vector<std::uint8_t>, TransportError> read_to_end(Stream& stream) {
  std::vector<std::uint8_t> all;
  std::array<std::uint8_t, 4096> buffer;
  for (;;) {
    auto n = stream.read_some(buffer);
    if (!n.ok()) return n.error();
    if (*n == 0) return all;
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

// Bytes in both directions, each well beyond the other side's receive window,
// so the transfer finishes only if reading returns flow-control credit.
TEST(QuicTransport, ExchangesBytesBothWaysBeyondTheReceiveWindow) {
  TransportOptions small;
  small.receive_window = 64 * 1024;
  small.send_buffer = 256 * 1024;
  const auto upload = pattern(1'000'000, 1);
  const auto download = pattern(1'300'000, 2);

  log::Capture capture;
  std::promise<std::vector<std::uint8_t>> received;
  std::promise<SocketAddress> remote;
  RunningServer server(
      [&](Connection conn) {
        remote.set_value(conn.remote());
        auto stream = conn.accept_stream();
        ASSERT_TRUE(stream.ok()) << stream.error().message();
        auto got = read_to_end(*stream);
        ASSERT_TRUE(got.ok()) << got.error().message();
        received.set_value(*got);
        ASSERT_TRUE(stream->write_all(download).ok());
        ASSERT_TRUE(stream->finish().ok());
        EXPECT_TRUE(stream->wait_acknowledged(10s));
      },
      server_config(small));

  std::vector<std::uint8_t> seen_certificate;
  ClientConfig config = client_config(&seen_certificate);
  config.transport = small;
  auto client = Client::connect("127.0.0.1", server.port(), config);
  ASSERT_TRUE(client.ok()) << client.error().message();
  EXPECT_EQ(seen_certificate, test_certificate().der);
  EXPECT_EQ(client->connection().remote(), (*SocketAddress::parse("127.0.0.1:" + std::to_string(server.port()))));

  auto stream = client->connection().open_stream();
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  ASSERT_TRUE(stream->write_all(upload).ok());
  ASSERT_TRUE(stream->finish().ok());
  auto got = read_to_end(*stream);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_TRUE(*got == download);
  EXPECT_TRUE(received.get_future().get() == upload);
  EXPECT_EQ(remote.get_future().get().ip_string(), "127.0.0.1");

  // The connection has one stream.
  auto second = client->connection().open_stream();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, TransportError::Kind::StreamTaken);

  // The handler's end closes the connection with code 0 and no reason.
  CloseInfo closed = client->connection().wait_closed();
  EXPECT_EQ(closed.kind, CloseInfo::Kind::Application);
  EXPECT_TRUE(closed.by_peer);
  EXPECT_EQ(closed.code, 0u);
  EXPECT_EQ(closed.reason, "");

  auto listening = capture.with_message("listening for QUIC connections");
  ASSERT_EQ(listening.size(), 1u);
  EXPECT_EQ(listening[0].field("addr"), "127.0.0.1:" + std::to_string(server.port()));
}

// Many clients at once: the server reads their datagrams many at a time and
// must hand each to its own connection, so every client gets back exactly
// the bytes it sent.
TEST(QuicTransport, EchoesEveryClientsOwnBytesWhenManyTalkAtOnce) {
  constexpr int kClients = 12;
  RunningServer server([](Connection conn) {
    auto stream = conn.accept_stream();
    ASSERT_TRUE(stream.ok()) << stream.error().message();
    auto got = read_to_end(*stream);
    ASSERT_TRUE(got.ok()) << got.error().message();
    ASSERT_TRUE(stream->write_all(*got).ok());
    ASSERT_TRUE(stream->finish().ok());
    EXPECT_TRUE(stream->wait_acknowledged(10s));
  });
  std::vector<std::future<bool>> echoed;
  for (int i = 0; i < kClients; ++i) {
    echoed.push_back(std::async(std::launch::async, [&server, i] {
      const auto sent = pattern(150'000 + 997 * static_cast<std::size_t>(i), static_cast<std::uint8_t>(10 + i));
      auto client = Client::connect("127.0.0.1", server.port(), client_config());
      if (!client.ok()) return false;
      auto stream = client->connection().open_stream();
      if (!stream.ok() || !stream->write_all(sent).ok() || !stream->finish().ok()) return false;
      auto got = read_to_end(*stream);
      return got.ok() && *got == sent;
    }));
  }
  for (int i = 0; i < kClients; ++i) EXPECT_TRUE(echoed[i].get()) << "client " << i;
}

// Clients on one shared network thread: each connection keeps its own bytes
// while all talk at once; one ending (its client gone, another closed, a
// handshake that timed out) leaves the rest working; and the thread outlives the
// handle it was started with for as long as a client is on it.
TEST(QuicTransport, ClientsSharingANetworkThreadKeepTheirOwnBytesAndOutliveOneAnother) {
  constexpr int kClients = 4;
  // Echoes everything it reads until the peer finishes, then finishes too.
  RunningServer server([](Connection conn) {
    auto stream = conn.accept_stream();
    ASSERT_TRUE(stream.ok()) << stream.error().message();
    std::array<std::uint8_t, 4096> buffer;
    for (;;) {
      auto n = stream->read_some(buffer);
      if (!n.ok() || *n == 0) break;
      if (!stream->write_all(std::span(buffer).first(*n)).ok()) return;
    }
    if (stream->finish().ok()) stream->wait_acknowledged(10s);
  });

  auto thread = ClientThread::start("shared-quic");
  std::mutex seen_mutex;
  std::set<std::thread::id> network_threads;
  std::vector<std::optional<Client>> clients(kClients);
  std::vector<Stream> streams(kClients);
  for (int i = 0; i < kClients; ++i) {
    ClientConfig config = client_config();
    config.shared_thread = thread;
    auto client = Client::connect("127.0.0.1", server.port(), config);
    ASSERT_TRUE(client.ok()) << client.error().message();
    clients[i].emplace(std::move(client).value());
    const auto caller = std::this_thread::get_id();
    clients[i]->connection().set_waker([&, caller] {
      if (std::this_thread::get_id() == caller) return;
      std::lock_guard lock(seen_mutex);
      network_threads.insert(std::this_thread::get_id());
    });
    auto stream = clients[i]->connection().open_stream();
    ASSERT_TRUE(stream.ok()) << stream.error().message();
    streams[i] = *stream;
  }

  // Every client writes and reads back bytes of its own, all at once; with
  // `finish` the exchange ends in the echo's end.
  const auto exchange = [&](const std::vector<int>& who, std::uint8_t seed, bool finish) {
    std::vector<std::future<bool>> echoed;
    for (int i : who) {
      echoed.push_back(std::async(std::launch::async, [&, i] {
        const auto sent = pattern(120'000 + 1'013 * static_cast<std::size_t>(i), static_cast<std::uint8_t>(seed + i));
        if (!streams[i].write_all(sent).ok()) return false;
        if (finish) {
          if (!streams[i].finish().ok()) return false;
          auto got = read_to_end(streams[i]);
          return got.ok() && *got == sent;
        }
        std::vector<std::uint8_t> got(sent.size());
        for (std::size_t at = 0; at < got.size();) {
          auto n = streams[i].read_some(std::span(got).subspan(at));
          if (!n.ok() || *n == 0) return false;
          at += *n;
        }
        return got == sent;
      }));
    }
    for (std::size_t k = 0; k < who.size(); ++k) EXPECT_TRUE(echoed[k].get()) << "client " << who[k];
  };
  exchange({0, 1, 2, 3}, 20, false);
  {
    std::lock_guard lock(seen_mutex);
    EXPECT_EQ(network_threads.size(), 1u);
  }

  // One client goes, another closes its connection, a third connection is
  // refused at its handshake; none of it touches the others.
  Connection gone = clients[0]->connection();
  clients[0].reset();
  EXPECT_TRUE(gone.close_info().has_value());
  clients[1]->connection().close(7, "done here");
  const auto closed = clients[1]->connection().wait_closed_for(5s);
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(closed->code, 7u);
  EXPECT_FALSE(closed->by_peer);
  // A peer that never answers: a socket nobody reads.
  const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t size = sizeof at;
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&at), &size), 0);
  ClientConfig unanswered = client_config();
  unanswered.transport.handshake_timeout = 200ms;
  unanswered.shared_thread = thread;
  auto timed_out = Client::connect("127.0.0.1", ntohs(at.sin_port), unanswered);
  ::close(silent);
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().kind, TransportError::Kind::Handshake);

  // The clients still on it keep the thread going without the first handle.
  thread.reset();
  exchange({2, 3}, 40, true);
  EXPECT_FALSE(clients[1]->connection().open_stream().ok());
  {
    std::lock_guard lock(seen_mutex);
    EXPECT_EQ(network_threads.size(), 1u);
  }
  clients.clear();
}

// Between a client and the server: passes datagrams both ways, except that
// once told to, it drops everything the server sends for a while, or the
// server's next few datagrams.
class BlackoutRelay {
 public:
  BlackoutRelay(std::uint16_t server_port, std::chrono::milliseconds blackout) : blackout_(blackout) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) panic("the relay could not bind");
    socklen_t size = sizeof at;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size);
    port_ = ntohs(at.sin_port);
    server_ = at;
    server_.sin_port = htons(server_port);
    thread_ = OwnedThread::spawn("relay", [this] { run(); });
  }
  ~BlackoutRelay() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // The blackout begins with the server's next datagram.
  void arm() { armed_ = true; }
  // Drops the server's next `count` datagrams, then passes them again.
  void drop_next(std::size_t count) { to_drop_ += count; }
  std::size_t dropped() const { return dropped_; }

 private:
  void run() {
    std::array<std::uint8_t, 65536> buffer;
    sockaddr_in client{};
    std::optional<std::chrono::steady_clock::time_point> dark_until;
    while (!stop_) {
      pollfd wait{fd_, POLLIN, 0};
      if (::poll(&wait, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n < 0) continue;
      const bool from_server = from.sin_port == server_.sin_port;
      if (!from_server) client = from;
      if (from_server && to_drop_ > 0) {
        --to_drop_;
        ++dropped_;
        continue;
      }
      if (from_server && armed_) {
        const auto now = std::chrono::steady_clock::now();
        if (!dark_until) dark_until = now + blackout_;
        if (now < *dark_until) {
          ++dropped_;
          continue;
        }
      }
      const sockaddr_in& to = from_server ? client : server_;
      ::sendto(fd_, buffer.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
  }

  const std::chrono::milliseconds blackout_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  sockaddr_in server_{};
  std::atomic<bool> stop_ = false;
  std::atomic<bool> armed_ = false;
  std::atomic<std::size_t> to_drop_ = 0;
  std::atomic<std::size_t> dropped_ = 0;
  OwnedThread thread_;
};

// Everything the server sends in the middle of a transfer is lost, and no
// acknowledgement comes back to reveal it: only the server's loss timers,
// firing when due, send it again.
TEST(QuicTransport, TimersRecoverATransferWhoseMiddleWasLostWhole) {
  const auto download = pattern(400'000, 3);
  std::unique_ptr<BlackoutRelay> relay;
  RunningServer server([&](Connection conn) {
    auto stream = conn.accept_stream();
    ASSERT_TRUE(stream.ok()) << stream.error().message();
    std::array<std::uint8_t, 2> go;
    ASSERT_TRUE(stream->read_some(go).ok());
    relay->arm();
    ASSERT_TRUE(stream->write_all(download).ok());
    ASSERT_TRUE(stream->finish().ok());
    EXPECT_TRUE(stream->wait_acknowledged(20s));
  });
  relay = std::make_unique<BlackoutRelay>(server.port(), 300ms);
  auto client = Client::connect("127.0.0.1", relay->port(), client_config());
  ASSERT_TRUE(client.ok()) << client.error().message();
  auto stream = client->connection().open_stream();
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  const std::uint8_t go[] = {'g', 'o'};
  ASSERT_TRUE(stream->write_all(go).ok());
  auto reading = std::async(std::launch::async, [&] { return read_to_end(*stream); });
  if (reading.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "the transfer stalled after the loss";
    client->connection().close(1, "stalled");
  }
  auto got = reading.get();
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_TRUE(*got == download);
  EXPECT_GT(relay->dropped(), 0u);
}

// A quiet connection where the server sends a small message now and then,
// as a game server does to an idle player: when one is lost and the client
// sends nothing that could reveal it (no keep-alives), only the server's loss
// timer sends it again, and it must do so long before the idle timeout.
TEST(QuicTransport, TimersResendALoneMessageLostOnAQuietConnection) {
  // Which of the messages are lost: the first datagram after a quiet spell,
  // two in a row (the timer's second try), one after a delivered one.
  constexpr std::array<std::size_t, 5> kDropped = {1, 0, 2, 0, 1};
  constexpr std::size_t kMessage = 40;
  std::unique_ptr<BlackoutRelay> relay;
  RunningServer server([&](Connection conn) {
    auto stream = conn.accept_stream();
    ASSERT_TRUE(stream.ok()) << stream.error().message();
    std::array<std::uint8_t, 1> go;
    ASSERT_TRUE(stream->read_some(go).ok());
    for (std::size_t round = 0; round < kDropped.size(); ++round) {
      // Long enough for every acknowledgement of the round before to be in.
      std::this_thread::sleep_for(50ms);
      relay->drop_next(kDropped[round]);
      const auto message = pattern(kMessage, static_cast<std::uint8_t>(round));
      ASSERT_TRUE(stream->queue(message).ok());
      // The timer's tries come within a second even after two losses; the
      // idle timeout is 30 s away.
      EXPECT_TRUE(stream->wait_acknowledged(3s)) << "round " << round << " was not resent in time";
    }
    ASSERT_TRUE(stream->finish().ok());
    stream->wait_acknowledged(10s);
  });
  relay = std::make_unique<BlackoutRelay>(server.port(), 0ms);
  ClientConfig silent = client_config();
  silent.transport.keep_alive = 0ms;
  auto client = Client::connect("127.0.0.1", relay->port(), silent);
  ASSERT_TRUE(client.ok()) << client.error().message();
  auto stream = client->connection().open_stream();
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  const std::array<std::uint8_t, 1> go{1};
  ASSERT_TRUE(stream->write_all(go).ok());
  auto reading = std::async(std::launch::async, [&] { return read_to_end(*stream); });
  if (reading.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "the messages stalled after a loss";
    client->connection().close(1, "stalled");
  }
  auto got = reading.get();
  ASSERT_TRUE(got.ok()) << got.error().message();
  std::vector<std::uint8_t> expected;
  for (std::size_t round = 0; round < kDropped.size(); ++round) {
    const auto message = pattern(kMessage, static_cast<std::uint8_t>(round));
    expected.insert(expected.end(), message.begin(), message.end());
  }
  EXPECT_TRUE(*got == expected);
  EXPECT_EQ(relay->dropped(), 4u);
}

// The calls that never wait, driven only by the connection's waker: the
// stream is taken when it opens, every byte read as it comes, and the answer
// queued in small writes well past the send buffer, which must arrive whole
// and in order.
TEST(QuicTransport, AWakerDrivenSideReadsAndQueuesWithoutWaiting) {
  TransportOptions small;
  small.receive_window = 64 * 1024;
  small.send_buffer = 64 * 1024;
  const auto upload = pattern(300'000, 3);
  const auto download = pattern(700'001, 4);

  std::mutex m;
  std::condition_variable woken;
  std::size_t wakes = 0;
  std::optional<Connection> accepted;
  std::optional<Server> bound_server;
  auto bound = Server::bind(kAnyLocalPort, server_config(small), [&](Connection connection) {
    {
      std::lock_guard lock(m);
      accepted = connection;
    }
    connection.set_waker([&] {
      std::lock_guard lock(m);
      ++wakes;
      woken.notify_all();
    });
  });
  ASSERT_TRUE(bound.ok());
  bound_server.emplace(std::move(bound).value());
  const std::uint16_t port = bound_server->local_address()->port();
  OwnedThread network = OwnedThread::spawn("network", [&] { bound_server->run(); });

  std::vector<std::uint8_t> received;
  // The client reads the download only once all of it is queued, so its
  // receive window holds most of it back unacknowledged whatever the speed
  // of either side. Kept however the driver ends, so the client never waits
  // for nothing.
  std::promise<void> all_queued;
  std::future<void> queued = all_queued.get_future();
  OwnedThread driver = OwnedThread::spawn("driver", [&] {
    struct Tell {
      std::promise<void>& promise;
      bool told = false;
      void now() {
        if (!std::exchange(told, true)) promise.set_value();
      }
      ~Tell() { now(); }
    } tell{all_queued};
    std::size_t seen = 0;
    const auto next_wake = [&] {
      std::unique_lock lock(m);
      woken.wait(lock, [&] { return wakes != seen; });
      seen = wakes;
      return *accepted;
    };
    Connection connection = next_wake();
    std::optional<Stream> stream;
    while (!stream) {
      auto opened = connection.try_accept_stream();
      ASSERT_TRUE(opened.ok()) << opened.error().message();
      if (*opened) stream = **opened;
      else next_wake();
    }
    std::array<std::uint8_t, 1000> buffer;
    for (bool done = false; !done;) {
      auto n = stream->try_read(buffer);
      ASSERT_TRUE(n.ok()) << n.error().message();
      if (!*n) {
        next_wake();
      } else if (**n == 0) {
        done = true;
      } else {
        received.insert(received.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(**n));
      }
    }
    for (std::size_t at = 0; at < download.size(); at += 37) {
      const std::size_t n = std::min<std::size_t>(37, download.size() - at);
      ASSERT_TRUE(stream->queue(std::span(download).subspan(at, n)).ok());
    }
    EXPECT_GT(stream->unacknowledged(), small.send_buffer);
    ASSERT_TRUE(stream->finish().ok());
    tell.now();
    while (!stream->acknowledged()) next_wake();
    EXPECT_EQ(stream->unacknowledged(), 0u);
  });

  ClientConfig config = client_config();
  config.transport = small;
  auto client = Client::connect("127.0.0.1", port, config);
  ASSERT_TRUE(client.ok()) << client.error().message();
  auto stream = client->connection().open_stream();
  ASSERT_TRUE(stream.ok());
  ASSERT_TRUE(stream->write_all(upload).ok());
  ASSERT_TRUE(stream->finish().ok());
  queued.wait();
  auto got = read_to_end(*stream);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_TRUE(*got == download);
  EXPECT_FALSE(driver.join());
  EXPECT_TRUE(received == upload);
  bound_server->close();
  EXPECT_FALSE(network.join());
}

// A user that waits on acknowledgements only at times is not woken by every
// one of them, but is as soon as it asks; blocking waiters hear of them either way.
TEST(QuicTransport, AcknowledgementsWakeOnlyAUserThatAsksForThem) {
  const auto first = pattern(200'000, 5);
  const auto second = pattern(200'000, 6);
  std::atomic<int> wakes{0};
  std::promise<std::pair<int, int>> counted;
  std::future<std::pair<int, int>> counts = counted.get_future();
  RunningServer server([&](Connection connection) {
    auto stream = connection.accept_stream();
    ASSERT_TRUE(stream.ok());
    std::array<std::uint8_t, 1> hello;
    ASSERT_TRUE(stream->read_some(hello).ok());
    // The client sends nothing more: from here only acknowledgements (and
    // the stream's end) change the connection.
    connection.set_waker([&] { ++wakes; });
    stream->wake_on_acknowledgements(false);
    const int before_quiet = wakes.load();
    ASSERT_TRUE(stream->queue(first).ok());
    ASSERT_TRUE(stream->wait_acknowledged(10s));
    const int quiet = wakes.load() - before_quiet;
    stream->wake_on_acknowledgements(true);
    const int before_heard = wakes.load();
    ASSERT_TRUE(stream->queue(second).ok());
    ASSERT_TRUE(stream->wait_acknowledged(10s));
    counted.set_value({quiet, wakes.load() - before_heard});
    ASSERT_TRUE(stream->finish().ok());
    ASSERT_TRUE(stream->wait_acknowledged(10s));
  });

  auto client = Client::connect("127.0.0.1", server.port(), client_config());
  ASSERT_TRUE(client.ok()) << client.error().message();
  auto stream = client->connection().open_stream();
  ASSERT_TRUE(stream.ok());
  const std::array<std::uint8_t, 1> hello{7};
  ASSERT_TRUE(stream->write_all(hello).ok());
  auto got = read_to_end(*stream);
  ASSERT_TRUE(got.ok()) << got.error().message();
  std::vector<std::uint8_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_TRUE(*got == expected);
  ASSERT_EQ(counts.wait_for(10s), std::future_status::ready);
  const auto [quiet, heard] = counts.get();
  EXPECT_EQ(quiet, 0);
  EXPECT_GT(heard, 0);
}

// A reader that stops holds the writer's bytes back by its flow control: the
// writer sees its stream blocked, is woken when it becomes so, and sees the
// limit grow once the reader takes bytes again; with everything sent, the
// stream is no longer blocked.
TEST(QuicTransport, AStreamTheReaderHoldsBackIsSeenBlockedUntilTheReaderTakesBytes) {
  constexpr std::size_t kWindow = 16 * 1024;
  const auto bytes = pattern(3 * kWindow, 9);
  std::promise<void> client_may_read;
  std::promise<std::pair<Stream::Flow, Stream::Flow>> seen;
  auto seen_future = seen.get_future();
  RunningServer server([&](Connection connection) {
    auto stream = connection.accept_stream();
    ASSERT_TRUE(stream.ok());
    std::array<std::uint8_t, 1> hello;
    ASSERT_TRUE(stream->read_some(hello).ok());
    EXPECT_FALSE(stream->flow().blocked);
    std::mutex m;
    std::condition_variable woken;
    int wakes = 0;
    connection.set_waker([&] {
      std::lock_guard lock(m);
      ++wakes;
      woken.notify_all();
    });
    stream->wake_on_acknowledgements(false);
    int before;
    {
      std::lock_guard lock(m);
      before = wakes;  // the one call that setting the waker makes
    }
    ASSERT_TRUE(stream->queue(bytes).ok());
    {
      std::unique_lock lock(m);
      ASSERT_TRUE(woken.wait_for(lock, 10s, [&] { return wakes > before && stream->flow().blocked; }));
    }
    // The waker must not outlive what it refers to.
    connection.set_waker([] {});
    const Stream::Flow held = stream->flow();
    client_may_read.set_value();
    for (int i = 0; i < 1000 && stream->flow().limit == held.limit; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(stream->wait_acknowledged(10s));
    seen.set_value({held, stream->flow()});
    ASSERT_TRUE(stream->finish().ok());
    stream->wait_acknowledged(10s);
  });

  ClientConfig config = client_config();
  config.transport.receive_window = kWindow;
  auto client = Client::connect("127.0.0.1", server.port(), config);
  ASSERT_TRUE(client.ok()) << client.error().message();
  auto stream = client->connection().open_stream();
  ASSERT_TRUE(stream.ok());
  const std::array<std::uint8_t, 1> hello{3};
  ASSERT_TRUE(stream->write_all(hello).ok());
  client_may_read.get_future().wait();
  auto got = read_to_end(*stream);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_TRUE(*got == bytes);
  ASSERT_EQ(seen_future.wait_for(10s), std::future_status::ready);
  const auto [held, after] = seen_future.get();
  EXPECT_TRUE(held.blocked);
  EXPECT_EQ(held.limit, kWindow) << "the peer's whole window and no more";
  EXPECT_FALSE(after.blocked);
  EXPECT_GE(after.limit, bytes.size());
}

// Staged bytes leave with the next send or queue, in the order written.
TEST(QuicTransport, StagedBytesLeaveWithTheNextSendOrQueue) {
  const auto bytes = [](std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  std::promise<bool> first_delivered;
  std::future<bool> delivered = first_delivered.get_future();
  RunningServer server([&](Connection connection) {
    auto stream = connection.accept_stream();
    ASSERT_TRUE(stream.ok());
    ASSERT_TRUE(stream->stage(bytes("he")).ok());
    ASSERT_TRUE(stream->stage(bytes("llo")).ok());
    stream->send_staged();
    // Well inside the client's first keep-alive, whose arrival would send
    // whatever waits: only `send_staged` can have sent these.
    first_delivered.set_value(stream->wait_acknowledged(5s));
    ASSERT_TRUE(stream->stage(bytes(" wor")).ok());
    ASSERT_TRUE(stream->queue(bytes("ld")).ok());
    ASSERT_TRUE(stream->wait_acknowledged(10s));
    ASSERT_TRUE(stream->stage(bytes("!")).ok());
    ASSERT_TRUE(stream->finish().ok());
    stream->wait_acknowledged(10s);
  });

  auto client = Client::connect("127.0.0.1", server.port(), client_config());
  ASSERT_TRUE(client.ok()) << client.error().message();
  auto stream = client->connection().open_stream();
  ASSERT_TRUE(stream.ok());
  const std::array<std::uint8_t, 1> hello{1};
  ASSERT_TRUE(stream->write_all(hello).ok());
  ASSERT_EQ(delivered.wait_for(15s), std::future_status::ready);
  EXPECT_TRUE(delivered.get()) << "staged bytes were never sent";
  auto got = read_to_end(*stream);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(std::string(got->begin(), got->end()), "hello world!");
}

TEST(QuicTransport, RefusesClientsWithoutTheProtocolOrTrustAndServesOthers) {
  log::Capture capture;
  RunningServer server([](Connection conn) {
    auto stream = conn.accept_stream();
    if (!stream.ok()) return;
    std::array<std::uint8_t, 16> buffer;
    auto n = stream->read_some(buffer);
    if (!n.ok() || *n == 0) return;
    (void)stream->write_all(std::span(buffer.data(), *n));
    (void)stream->finish();
    stream->wait_acknowledged(5s);
  });

  ClientConfig h3 = client_config();
  h3.alpn = "h3";
  auto refused = Client::connect("127.0.0.1", server.port(), h3);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, TransportError::Kind::Handshake);
  EXPECT_TRUE(refused.error().close.by_peer);
  EXPECT_EQ(refused.error().close.kind, CloseInfo::Kind::Transport);
  // TLS alert no_application_protocol (120) as a QUIC crypto error.
  EXPECT_EQ(refused.error().close.code, 0x100u + 120u);

  ClientConfig distrusting = client_config();
  distrusting.verify_certificate = [](std::span<const std::uint8_t>) { return false; };
  auto distrusted = Client::connect("127.0.0.1", server.port(), distrusting);
  ASSERT_FALSE(distrusted.ok());
  EXPECT_EQ(distrusted.error().kind, TransportError::Kind::CertificateRefused);

  ClientConfig unchecked;
  auto no_check = Client::connect("127.0.0.1", server.port(), unchecked);
  ASSERT_FALSE(no_check.ok());
  EXPECT_EQ(no_check.error().kind, TransportError::Kind::NoCertificateCheck);

  auto client = Client::connect("127.0.0.1", server.port(), client_config());
  ASSERT_TRUE(client.ok()) << client.error().message();
  auto stream = client->connection().open_stream();
  ASSERT_TRUE(stream.ok());
  const std::vector<std::uint8_t> hello = {'h', 'e', 'l', 'l', 'o'};
  ASSERT_TRUE(stream->write_all(hello).ok());
  auto echoed = read_to_end(*stream);
  ASSERT_TRUE(echoed.ok()) << echoed.error().message();
  EXPECT_EQ(*echoed, hello);

  auto failures = capture.events();
  std::erase_if(failures, [](const log::Event& e) { return !e.message.starts_with("handshake failed: "); });
  ASSERT_GE(failures.size(), 2u);
  EXPECT_EQ(failures[0].level, log::Level::Debug);
  EXPECT_THAT(failures[0].message, testing::HasSubstr("TLS alert"));
  EXPECT_TRUE(failures[0].field("remote").has_value());
}

// A handler that reads until its connection ends.
ConnectionHandler reader_until_closed(std::promise<void>& greeted, std::promise<TransportError>& ended) {
  return [&](Connection conn) {
    auto stream = conn.accept_stream();
    if (!stream.ok()) return;
    std::array<std::uint8_t, 64> buffer;
    auto n = stream->read_some(buffer);
    if (n.ok() && *n > 0) greeted.set_value();
    for (;;) {
      auto more = stream->read_some(buffer);
      if (!more.ok()) {
        ended.set_value(more.error());
        return;
      }
      if (*more == 0) return;
    }
  };
}

Result<Client, TransportError> connect_and_greet(std::uint16_t port, ClientConfig config = client_config()) {
  auto client = Client::connect("127.0.0.1", port, std::move(config));
  if (!client.ok()) return client;
  auto stream = client->connection().open_stream();
  if (!stream.ok()) return stream.error();
  const std::uint8_t hi[] = {'h', 'i'};
  if (auto written = stream->write_all(hi); !written.ok()) return written.error();
  return client;
}

void expect_shutdown_close(const CloseInfo& closed) {
  EXPECT_EQ(closed.kind, CloseInfo::Kind::Application);
  EXPECT_TRUE(closed.by_peer);
  EXPECT_EQ(closed.code, kShutdownCode);
  EXPECT_EQ(closed.reason, kShutdownReason);
}

// A raw UDP socket on loopback, to speak to the server below QUIC.
class RawSocket {
 public:
  RawSocket() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {}
  ~RawSocket() { ::close(fd_); }
  void send_to(std::uint16_t port, const std::vector<std::uint8_t>& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(bytes.size()));
  }
  // The next datagram; none when nothing comes for a long while.
  std::optional<std::vector<std::uint8_t>> receive() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10'000) != 1) return std::nullopt;
    std::vector<std::uint8_t> bytes(65536);
    const ssize_t n = ::recv(fd_, bytes.data(), bytes.size(), 0);
    if (n < 0) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(n));
    return bytes;
  }

 private:
  int fd_;
};

// A long-header packet of `version` with the given ids, padded to `size`.
std::vector<std::uint8_t> long_header(std::uint32_t version, const std::vector<std::uint8_t>& dcid,
                                      const std::vector<std::uint8_t>& scid, std::size_t size) {
  std::vector<std::uint8_t> out{0xC3};
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(version >> shift));
  out.push_back(static_cast<std::uint8_t>(dcid.size()));
  out.insert(out.end(), dcid.begin(), dcid.end());
  out.push_back(static_cast<std::uint8_t>(scid.size()));
  out.insert(out.end(), scid.begin(), scid.end());
  if (out.size() < size) out.resize(size, 0);
  return out;
}

// A client trying a version the server does not speak is told which it
// does: one Version Negotiation packet per packet, the ids swapped, never
// larger than what asked for it. A datagram too small to open a connection,
// and a Version Negotiation packet itself, get no answer; the server still
// serves its clients.
TEST(QuicTransport, AnUnknownVersionIsAnsweredWithTheVersionsTheServerSpeaks) {
  std::promise<void> greeted;
  std::promise<TransportError> ended;
  RunningServer server(reader_until_closed(greeted, ended));
  RawSocket raw;
  const std::vector<std::uint8_t> small_id(8, 0x11);
  // Answered at once if at all, so each would come before the answer to
  // the packet after it.
  raw.send_to(server.port(), long_header(0x1a2a3a4a, small_id, small_id, 1199));
  raw.send_to(server.port(), long_header(0, small_id, small_id, 1200));
  struct Case {
    std::vector<std::uint8_t> dcid, scid;
    std::size_t size;
  };
  const Case cases[] = {
      {std::vector<std::uint8_t>(8, 0xD1), std::vector<std::uint8_t>(8, 0x51), 1200},
      {std::vector<std::uint8_t>(20, 0xD2), {}, 1252},
      // Ids longer than QUIC v1 allows are still another version's to use.
      {std::vector<std::uint8_t>(255, 0xD3), std::vector<std::uint8_t>(255, 0x53), 1200},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> sent = long_header(0x0a0a0a0a, c.dcid, c.scid, c.size);
    raw.send_to(server.port(), sent);
    auto answer = raw.receive();
    ASSERT_TRUE(answer) << "no answer to a packet of an unknown version";
    const std::vector<std::uint8_t>& a = *answer;
    EXPECT_LE(a.size(), sent.size());
    ASSERT_GE(a.size(), 7u);
    EXPECT_NE(a[0] & 0x80, 0) << "a long header";
    EXPECT_EQ(std::vector<std::uint8_t>(a.begin() + 1, a.begin() + 5), std::vector<std::uint8_t>(4, 0))
        << "version 0: Version Negotiation";
    std::size_t at = 5;
    ASSERT_EQ(a[at], c.scid.size()) << "the sender's own id comes back as the destination";
    EXPECT_EQ(std::vector<std::uint8_t>(a.begin() + at + 1, a.begin() + at + 1 + a[at]), c.scid);
    at += 1 + a[at];
    ASSERT_EQ(a[at], c.dcid.size());
    EXPECT_EQ(std::vector<std::uint8_t>(a.begin() + at + 1, a.begin() + at + 1 + a[at]), c.dcid);
    at += 1 + a[at];
    ASSERT_EQ((a.size() - at) % 4, 0u);
    bool v1 = false;
    for (; at < a.size(); at += 4) v1 = v1 || (a[at] == 0 && a[at + 1] == 0 && a[at + 2] == 0 && a[at + 3] == 1);
    EXPECT_TRUE(v1) << "QUIC v1 is offered";
  }

  auto client = connect_and_greet(server.port());
  ASSERT_TRUE(client.ok()) << client.error().message();
  greeted.get_future().wait();
  client->connection().close(0, "done");
}

TEST(QuicTransport, CloseEndsEveryConnectionWithTheShutdownReasonAndDrains) {
  std::promise<void> greeted;
  std::promise<TransportError> ended;
  RunningServer server(reader_until_closed(greeted, ended));
  auto client = connect_and_greet(server.port());
  ASSERT_TRUE(client.ok()) << client.error().message();
  greeted.get_future().wait();

  server.server().close();
  expect_shutdown_close(client->connection().wait_closed());
  EXPECT_EQ(ended.get_future().get().kind, TransportError::Kind::Closed);
  // The network thread ends once every connection has drained.
  EXPECT_EQ(server.join(), std::nullopt);

  ClientConfig impatient = client_config();
  impatient.transport.handshake_timeout = 200ms;
  auto later = Client::connect("127.0.0.1", server.port(), impatient);
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().kind, TransportError::Kind::Handshake);
}

TEST(QuicTransport, RefusesNewConnectionsOnceStoppingThenClosesTheRest) {
  std::atomic<bool> stopping = false;
  std::promise<void> greeted;
  std::promise<TransportError> ended;
  RunningServer server(reader_until_closed(greeted, ended), server_config({}, [&] { return stopping.load(); }));
  auto client = connect_and_greet(server.port());
  ASSERT_TRUE(client.ok()) << client.error().message();
  greeted.get_future().wait();

  stopping = true;
  auto refused = Client::connect("127.0.0.1", server.port(), client_config());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, TransportError::Kind::Handshake);
  EXPECT_EQ(refused.error().close.kind, CloseInfo::Kind::Transport);
  EXPECT_TRUE(refused.error().close.by_peer);
  EXPECT_EQ(refused.error().close.code, 0x2u);  // CONNECTION_REFUSED

  expect_shutdown_close(client->connection().wait_closed());
  EXPECT_EQ(server.join(), std::nullopt);
}

// A server connection sends no keep-alives until asked, so a silent client
// runs into the idle timeout; once asked, the server holds it open.
TEST(QuicTransport, ServerKeepAlivesStartOnlyWhenAsked) {
  TransportOptions quick;
  quick.idle_timeout = 400ms;
  quick.keep_alive = 50ms;
  std::atomic<int> served = 0;
  RunningServer server(
      [&](Connection connection) {
        if (served++ > 0) connection.start_keep_alive();
        connection.wait_closed();
      },
      server_config(quick));
  ClientConfig silent = client_config();
  silent.transport.keep_alive = 0ms;

  auto left_alone = Client::connect("127.0.0.1", server.port(), silent);
  ASSERT_TRUE(left_alone.ok()) << left_alone.error().message();
  auto ended = left_alone->connection().wait_closed_for(10s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->kind, CloseInfo::Kind::IdleTimeout) << ended->to_string();

  auto kept = Client::connect("127.0.0.1", server.port(), silent);
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  EXPECT_FALSE(kept->connection().wait_closed_for(2s)) << "several idle timeouts passed";
}

TEST(QuicTransport, AcceptingAStreamGivesUpAtItsDeadline) {
  std::promise<TransportError::Kind> outcome;
  RunningServer server([&](Connection connection) {
    auto stream = connection.accept_stream(std::chrono::steady_clock::now() + 100ms);
    // Read before the outcome lets the test end, which closes the client.
    const bool still_open = !connection.close_info();
    outcome.set_value(stream.ok() ? TransportError::Kind::Closed : stream.error().kind);
    EXPECT_TRUE(still_open) << "the connection stays open";
  });
  auto client = Client::connect("127.0.0.1", server.port(), client_config());
  ASSERT_TRUE(client.ok()) << client.error().message();
  EXPECT_EQ(outcome.get_future().get(), TransportError::Kind::StreamNotOpened);
}

TEST(QuicTransport, BindReportsTheAddressWithTheCause) {
  auto first = Server::bind(kAnyLocalPort, server_config(), [](Connection) {});
  ASSERT_TRUE(first.ok());
  SocketAddress taken = *first->local_address();

  auto second = Server::bind(taken, server_config(), [](Connection) {});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, EndpointError::Kind::Bind);
  Error error = second.error().to_error();
  EXPECT_EQ(error.message(), "could not bind 127.0.0.1:" + std::to_string(taken.port()));
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_EQ(error.cause()->message(), "Address already in use");

  ServerConfig broken = server_config();
  broken.private_key_pem = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
  auto tls = Server::bind(kAnyLocalPort, broken, [](Connection) {});
  ASSERT_FALSE(tls.ok());
  EXPECT_EQ(tls.error().kind, EndpointError::Kind::Tls);
  EXPECT_EQ(tls.error().message(), "could not configure TLS from the server certificate");
}


TransportOptions slow_handshakes() {
  TransportOptions options;
  options.handshake_timeout = std::chrono::seconds(120);
  return options;
}

// Peers on one network that each send a real client's first Initial and
// never go on: they read nothing the server sends back but the first answer
// to each, which tells a Retry from anything else.
class SilentPeers {
 public:
  explicit SilentPeers(const std::string& local) : endpoint_(std::make_shared<detail::Endpoint>(TransportOptions{})) {
    std::error_code ec;
    const auto opened = endpoint_->open(asio::ip::udp::endpoint(asio::ip::make_address(local, ec), 0));
    if (ec || !opened.ok()) panic("could not bind a silent peer on " + local);
    auto tls = detail::ClientTls::create(std::string(kAlpn));
    if (!tls.ok()) panic("no client TLS");
    tls_ = std::move(tls).value();
  }
  ~SilentPeers() { endpoint_->remove_all(CloseInfo{}); }

  struct Answers {
    std::size_t retries = 0;
    std::size_t others = 0;
  };
  // Sends `count` Initials, each of a connection of its own, and waits until
  // each has had its first answer.
  Answers send(std::uint16_t port, std::size_t count) {
    const asio::ip::udp::endpoint target(asio::ip::make_address_v4("127.0.0.1"), port);
    std::set<detail::CidKey, CidOrder> waiting;
    for (std::size_t i = 0; i < count; ++i) {
      auto state = std::make_shared<detail::Conn>(detail::to_socket_address(target), endpoint_, 1u << 20);
      auto conn = std::make_shared<detail::QuicConn>(*endpoint_, state, tls_);
      state->quic = conn;
      endpoint_->conns.insert(conn);
      detail::AddressStorage remote;
      const ngtcp2_path path = endpoint_->path_from(target, remote);
      if (!conn->start_client(path, *tls_, [](std::span<const std::uint8_t>) { return true; }).ok()) {
        panic("could not start a silent peer");
      }
      conn->flush();
      endpoint_->send_pending();
      std::array<ngtcp2_cid, 4> scids;
      const std::size_t n = ngtcp2_conn_get_scid(conn->raw(), scids.data());
      if (n > 0) waiting.insert(detail::cid_key(scids[0].data, scids[0].datalen));
    }
    Answers answers;
    std::vector<std::uint8_t> datagram(65536);
    const int fd = endpoint_->socket.native_handle();
    while (!waiting.empty()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20'000) != 1) break;
      const ssize_t got = ::recv(fd, datagram.data(), datagram.size(), 0);
      // A long header: flags, version, then the id it is sent to (ours).
      if (got < 7 || (datagram[0] & 0x80) == 0) continue;
      const std::size_t length = datagram[5];
      if (static_cast<std::size_t>(got) < 6 + length) continue;
      if (waiting.erase(detail::cid_key(datagram.data() + 6, length)) == 0) continue;
      if (((datagram[0] >> 4) & 0x3) == 0x3) {
        ++answers.retries;
      } else {
        ++answers.others;
      }
    }
    EXPECT_TRUE(waiting.empty()) << waiting.size() << " Initials had no answer";
    return answers;
  }

 private:
  std::shared_ptr<detail::Endpoint> endpoint_;
  std::shared_ptr<detail::ClientTls> tls_;
};

// Handshakes under way are capped at 1,024 in all: a flood of Initials
// that never go on, from 40 networks (each under its own cap), fills the cap
// and the rest are refused, each refusal told to the server, and so is a
// player's handshake while the flood holds the cap.
TEST(QuicTransport, HandshakesThatNeverGoOnAreCappedInAll) {
  std::atomic<std::size_t> refused{0};
  ServerConfig config = server_config(slow_handshakes());
  // Every address taken as it comes, as before addresses were proven.
  config.unproven_handshakes = std::numeric_limits<std::size_t>::max();
  config.refused_handshake = [&](const SocketAddress&) { refused.fetch_add(1); };
  RunningServer server([](Connection) {}, std::move(config));
  std::vector<std::unique_ptr<SilentPeers>> networks;
  std::size_t answered = 0;
  for (int n = 0; n < 40; ++n) {
    networks.push_back(std::make_unique<SilentPeers>("127.0." + std::to_string(40 + n) + ".1"));
    const SilentPeers::Answers answers = networks.back()->send(server.port(), 28);
    EXPECT_EQ(answers.retries, 0u);
    answered += answers.others;
  }
  EXPECT_EQ(answered, 40u * 28);
  for (int i = 0; i < 1000 && refused.load() < 40u * 28 - 1024; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(refused.load(), 40u * 28 - 1024) << "all past the 1,024th refused";
  auto player = Client::connect("127.0.0.1", server.port(), client_config());
  ASSERT_FALSE(player.ok());
  EXPECT_EQ(player.error().close.code, 0x2u) << player.error().message();
  // Told on the network thread once the refusal is on its way.
  for (int i = 0; i < 1000 && refused.load() < 40u * 28 - 1024 + 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(refused.load(), 40u * 28 - 1024 + 1);
}

// Past a few handshakes from unproven addresses, a newcomer is sent a
// Retry and kept only once it answers from its address: the same flood
// holds a few handshakes and no more, nobody is refused, and a player, on a
// network of the flood or another, connects through its Retry at once. A
// server that asks every client to prove its address serves them as well.
TEST(QuicTransport, AFloodOfInitialsThatNeverGoOnKeepsNoPlayerOut) {
  for (const std::size_t unproven : {std::size_t{64}, std::size_t{0}}) {
    std::atomic<std::size_t> refused{0};
    ServerConfig config = server_config(slow_handshakes());
    config.unproven_handshakes = unproven;
    config.refused_handshake = [&](const SocketAddress&) { refused.fetch_add(1); };
    std::promise<void> greeted;
    std::promise<TransportError> ended;
    RunningServer server(reader_until_closed(greeted, ended), std::move(config));
    std::vector<std::unique_ptr<SilentPeers>> networks;
    std::size_t retries = 0;
    for (int n = 0; n < 40; ++n) {
      networks.push_back(std::make_unique<SilentPeers>("127.0." + std::to_string(40 + n) + ".1"));
      retries += networks.back()->send(server.port(), 28).retries;
    }
    EXPECT_EQ(retries, 40u * 28 - unproven) << unproven;
    EXPECT_EQ(refused.load(), 0u) << unproven;
    ClientConfig from_the_flood = client_config();
    from_the_flood.local = *SocketAddress::parse("127.0.40.9:0");
    auto player = connect_and_greet(server.port(), std::move(from_the_flood));
    ASSERT_TRUE(player.ok()) << unproven << ": " << player.error().message();
    greeted.get_future().wait();
    player->connection().close(0, "done");
  }
}


// A clock that moves only when the test moves it.
class ManualClock {
 public:
  ManualClock() : at_(std::chrono::steady_clock::now().time_since_epoch().count()) {}
  std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at_.load()));
  }
  void advance(std::chrono::steady_clock::duration by) { at_.fetch_add(by.count()); }
  std::function<std::chrono::steady_clock::time_point()> function() {
    return [this] { return now(); };
  }

 private:
  std::atomic<std::chrono::steady_clock::duration::rep> at_;
};

// Clients on one address whose every step the test takes by hand: each
// sends its first Initial, and goes on only with what the test hands it,
// so it can answer a Retry with a token of the test's choosing, or answer
// it and stall.
class HandDrivenClients {
 public:
  HandDrivenClients(const std::string& local, std::uint16_t port)
      : endpoint_(std::make_shared<detail::Endpoint>(TransportOptions{})),
        target_(asio::ip::make_address_v4("127.0.0.1"), port) {
    std::error_code ec;
    const auto opened = endpoint_->open(asio::ip::udp::endpoint(asio::ip::make_address(local, ec), 0));
    if (ec || !opened.ok()) panic("could not bind hand-driven clients on " + local);
    auto tls = detail::ClientTls::create(std::string(kAlpn));
    if (!tls.ok()) panic("no client TLS");
    tls_ = std::move(tls).value();
  }
  ~HandDrivenClients() { endpoint_->remove_all(CloseInfo{}); }

  // Starts a client, which sends its first Initial; its number.
  std::size_t start() {
    auto state = std::make_shared<detail::Conn>(detail::to_socket_address(target_), endpoint_, 1u << 20);
    auto conn = std::make_shared<detail::QuicConn>(*endpoint_, state, tls_);
    state->quic = conn;
    endpoint_->conns.insert(conn);
    detail::AddressStorage remote;
    const ngtcp2_path path = endpoint_->path_from(target_, remote);
    if (!conn->start_client(path, *tls_, [](std::span<const std::uint8_t>) { return true; }).ok()) {
      panic("could not start a hand-driven client");
    }
    ngtcp2_cid scid;
    if (ngtcp2_conn_get_scid(conn->raw(), &scid) != 1) panic("a client with more than one id");
    by_id_.emplace(detail::cid_key(scid.data, scid.datalen), clients_.size());
    clients_.push_back(conn);
    conn->flush();
    endpoint_->send_pending();
    return clients_.size() - 1;
  }

  // The first datagram the server sent to each of `clients` after the last
  // call, in the order of `clients`; none for those that heard nothing.
  std::vector<std::optional<std::vector<std::uint8_t>>> first_answers(const std::vector<std::size_t>& clients) {
    std::map<std::size_t, std::optional<std::vector<std::uint8_t>>> heard;
    for (std::size_t i : clients) heard.emplace(i, std::nullopt);
    std::size_t waiting = clients.size();
    std::vector<std::uint8_t> datagram(65536);
    const int fd = endpoint_->socket.native_handle();
    while (waiting > 0) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20'000) != 1) break;
      const ssize_t got = ::recv(fd, datagram.data(), datagram.size(), 0);
      // A long header: flags, version, then the id it is sent to (ours).
      if (got < 7 || (datagram[0] & 0x80) == 0 || static_cast<std::size_t>(got) < 6u + datagram[5]) continue;
      auto to = by_id_.find(detail::cid_key(datagram.data() + 6, datagram[5]));
      if (to == by_id_.end()) continue;
      auto slot = heard.find(to->second);
      if (slot == heard.end() || slot->second) continue;
      slot->second.emplace(datagram.begin(), datagram.begin() + got);
      --waiting;
    }
    std::vector<std::optional<std::vector<std::uint8_t>>> out;
    for (std::size_t i : clients) out.push_back(std::move(heard[i]));
    return out;
  }

  // What a Retry carries: the id the server chose and the token.
  struct Retry {
    ngtcp2_cid scid{};
    std::vector<std::uint8_t> token;
  };
  static std::optional<Retry> read_retry(const std::vector<std::uint8_t>& datagram) {
    constexpr std::size_t kIntegrityTag = 16;
    if (datagram.size() < 7 || (datagram[0] & 0xF0) != 0xF0) return std::nullopt;
    std::size_t at = 5;
    at += 1 + datagram[at];  // our id
    if (at >= datagram.size()) return std::nullopt;
    Retry retry;
    retry.scid.datalen = datagram[at];
    if (retry.scid.datalen > NGTCP2_MAX_CIDLEN || at + 1 + retry.scid.datalen + kIntegrityTag > datagram.size()) {
      return std::nullopt;
    }
    std::memcpy(retry.scid.data, datagram.data() + at + 1, retry.scid.datalen);
    at += 1 + retry.scid.datalen;
    retry.token.assign(datagram.begin() + static_cast<std::ptrdiff_t>(at), datagram.end() - kIntegrityTag);
    return retry;
  }

  // Client `i` takes a Retry from the server's id `scid` with `token`, as
  // one sealed for it, and sends its Initial again with the token.
  void answer_retry(std::size_t i, const ngtcp2_cid& scid, const std::vector<std::uint8_t>& token) {
    detail::QuicConn& conn = *clients_.at(i);
    ngtcp2_cid own;
    ngtcp2_conn_get_scid(conn.raw(), &own);
    const ngtcp2_cid original = *ngtcp2_conn_get_client_initial_dcid(conn.raw());
    std::array<std::uint8_t, NGTCP2_MAX_UDP_PAYLOAD_SIZE> packet;
    const ngtcp2_ssize n = ngtcp2_crypto_write_retry(packet.data(), packet.size(), NGTCP2_PROTO_VER_V1, &own, &scid,
                                                     &original, token.data(), token.size());
    if (n <= 0) panic("could not write a Retry");
    feed(i, std::vector<std::uint8_t>(packet.begin(), packet.begin() + n));
  }

  // Hands client `i` a datagram as from the server and sends what it answers.
  void feed(std::size_t i, const std::vector<std::uint8_t>& datagram) {
    detail::AddressStorage remote;
    const ngtcp2_path path = endpoint_->path_from(target_, remote);
    clients_.at(i)->on_datagram(path, datagram.data(), datagram.size());
    endpoint_->send_pending();
  }

  std::optional<CloseInfo> closed(std::size_t i) {
    detail::Conn& state = clients_.at(i)->state();
    std::lock_guard lock(state.m);
    return state.closed;
  }

  detail::QuicConn& conn(std::size_t i) { return *clients_.at(i); }
  // Sends what client `i` has to send now.
  void flush(std::size_t i) {
    clients_.at(i)->flush();
    endpoint_->send_pending();
  }

  // Hands the next datagram the server sends to the client it is for, as
  // the client's own network thread would; false when none came within
  // `wait`.
  bool pump(std::chrono::milliseconds wait = 20s) {
    std::vector<std::uint8_t> datagram(65536);
    const int fd = endpoint_->socket.native_handle();
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return false;
    const ssize_t got = ::recv(fd, datagram.data(), datagram.size(), 0);
    if (got <= 0) return false;
    ngtcp2_version_cid vc;
    if (ngtcp2_pkt_decode_version_cid(&vc, datagram.data(), static_cast<std::size_t>(got), detail::kCidLen) != 0) {
      return true;
    }
    if (void* to = endpoint_->by_cid.find(detail::cid_key(vc.dcid, vc.dcidlen))) {
      detail::AddressStorage remote;
      const ngtcp2_path path = endpoint_->path_from(target_, remote);
      static_cast<detail::QuicConn*>(to)->on_datagram(path, datagram.data(), static_cast<std::size_t>(got));
      endpoint_->send_pending();
    }
    return true;
  }

 private:
  std::shared_ptr<detail::Endpoint> endpoint_;
  asio::ip::udp::endpoint target_;
  std::shared_ptr<detail::ClientTls> tls_;
  std::vector<std::shared_ptr<detail::QuicConn>> clients_;
  std::map<detail::CidKey, std::size_t, CidOrder> by_id_;
};

// A client that took one Retry takes no other, so a Retry token the server
// cannot vouch for (forged, made up, past its time, sealed for another
// address or by another server) is answered at once with INVALID_TOKEN; a
// token of another kind proves nothing and is answered with a Retry as if
// there were none; and nothing is kept for any of them: with
// room for two handshakes, after all of them a client that came back with
// its own token and stalled holds one, and a player still gets the other.
TEST(QuicTransport, ARetryTokenTheServerCannotVouchForIsRefusedAndHoldsNoPlace) {
  ManualClock clock;
  ServerConfig config = server_config(slow_handshakes());
  config.unproven_handshakes = 0;
  config.most_handshakes = 2;
  config.clock = clock.function();
  std::promise<void> greeted;
  std::promise<TransportError> ended;
  RunningServer server(reader_until_closed(greeted, ended), std::move(config));

  // The token of a Retry sent to another address.
  HandDrivenClients elsewhere("127.0.0.77", server.port());
  const std::size_t other = elsewhere.start();
  const auto other_answer = elsewhere.first_answers({other}).front();
  ASSERT_TRUE(other_answer);
  const auto foreign = HandDrivenClients::read_retry(*other_answer);
  ASSERT_TRUE(foreign);
  // A token another server sealed for this very address, as a server that
  // ran before this one would have.
  std::optional<HandDrivenClients::Retry> earlier;
  {
    ServerConfig before_config = server_config();
    before_config.unproven_handshakes = 0;
    RunningServer before([](Connection) {}, std::move(before_config));
    HandDrivenClients asked("127.0.0.1", before.port());
    const std::size_t one = asked.start();
    const auto answer = asked.first_answers({one}).front();
    ASSERT_TRUE(answer);
    earlier = HandDrivenClients::read_retry(*answer);
    ASSERT_TRUE(earlier);
  }

  enum class Token { Forged, MadeUp, Expired, Foreign, EarlierServer, NotARetryToken, AsGiven };
  // The clock moves only for the token answered too late: each token before
  // it is refused for what it is, not for its age.
  const std::pair<Token, const char*> cases[] = {
      {Token::Forged, "a byte changed"},
      {Token::MadeUp, "made up"},
      {Token::Foreign, "sealed for another address"},
      {Token::EarlierServer, "sealed by an earlier server"},
      {Token::NotARetryToken, "not a Retry token"},
      {Token::Expired, "answered too late"},
      {Token::AsGiven, "as given"},
  };
  HandDrivenClients peers("127.0.0.1", server.port());
  for (const auto& [token, name] : cases) {
    SCOPED_TRACE(name);
    const std::size_t peer = peers.start();
    const auto answer = peers.first_answers({peer}).front();
    ASSERT_TRUE(answer) << "no answer to an Initial";
    auto retry = HandDrivenClients::read_retry(*answer);
    ASSERT_TRUE(retry) << "every newcomer is asked to prove its address";
    ASSERT_GT(retry->token.size(), 8u);
    switch (token) {
      case Token::Forged: retry->token[retry->token.size() / 2] ^= 0x01; break;
      case Token::MadeUp: {
        std::vector<std::uint8_t> made = pattern(retry->token.size(), 7);
        made[0] = retry->token[0];  // still claims to be a Retry token
        retry->token = made;
        break;
      }
      case Token::Expired: clock.advance(11s); break;
      case Token::Foreign: retry->token = foreign->token; retry->scid = foreign->scid; break;
      case Token::EarlierServer: retry->token = earlier->token; retry->scid = earlier->scid; break;
      // Such a token would be one a server gives for a later visit, which
      // this one never does: it proves nothing, and the peer is asked again.
      case Token::NotARetryToken: retry->token[0] = NGTCP2_CRYPTO_TOKEN_MAGIC_REGULAR; break;
      case Token::AsGiven: break;
    }
    peers.answer_retry(peer, retry->scid, retry->token);
    const auto verdict = peers.first_answers({peer}).front();
    ASSERT_TRUE(verdict) << "no answer to a token";
    if (token == Token::NotARetryToken) {
      EXPECT_TRUE(HandDrivenClients::read_retry(*verdict)) << "taken as proof";
      continue;
    }
    EXPECT_FALSE(HandDrivenClients::read_retry(*verdict)) << "a second Retry";
    if (token == Token::AsGiven) {
      // Its handshake goes on; this client goes no further and keeps its place.
      EXPECT_FALSE(peers.closed(peer));
      continue;
    }
    peers.feed(peer, *verdict);
    const auto closed = peers.closed(peer);
    ASSERT_TRUE(closed) << "the token was taken";
    EXPECT_EQ(closed->kind, CloseInfo::Kind::Transport) << closed->to_string();
    EXPECT_TRUE(closed->by_peer);
    EXPECT_EQ(closed->code, NGTCP2_INVALID_TOKEN) << closed->to_string();
  }

  auto player = connect_and_greet(server.port());
  ASSERT_TRUE(player.ok()) << player.error().message();
  greeted.get_future().wait();
  player->connection().close(0, "done");
}

// A crowd from many networks, each peer answering its Retry from its own
// address and then going silent, fills every proven place. While their
// handshakes are young, newcomers are refused; once they have been under way
// for longer than a handshake takes, a player from a network of the crowd
// (whose own cap is full) takes a stalled place of that network, one from
// elsewhere gets in, and more of the crowd, on networks of their own, take
// only the stalled places of others, never a young one; a newcomer from a
// network full of young handshakes takes no other network's place.
TEST(QuicTransport, PeersThatAnswerTheirRetryAndStallKeepNoPlayerOut) {
  ManualClock clock;
  std::atomic<std::size_t> refused{0};
  ServerConfig config = server_config(slow_handshakes());
  config.unproven_handshakes = 0;
  config.handshakes_per_network = 4;
  config.most_handshakes = 24;
  config.clock = clock.function();
  config.refused_handshake = [&](const SocketAddress&) { refused.fetch_add(1); };
  std::atomic<int> served{0};
  RunningServer server(
      [&](Connection connection) {
        auto stream = connection.accept_stream();
        std::array<std::uint8_t, 2> hi;
        if (stream.ok() && stream->read_some(hi).ok()) served.fetch_add(1);
        connection.wait_closed();
      },
      std::move(config));

  std::vector<std::unique_ptr<HandDrivenClients>> crowd;
  HandDrivenClients settle("127.0.99.1", server.port());
  // Each of `count` peers on each of `networks` networks answers its Retry
  // and stalls; gives how many of them the server refused.
  const auto stall = [&](int first_network, int networks, std::size_t count) -> std::size_t {
    const std::size_t before = refused.load();
    for (int n = 0; n < networks; ++n) {
      crowd.push_back(std::make_unique<HandDrivenClients>(
          "127.0." + std::to_string(first_network + n) + ".1", server.port()));
      HandDrivenClients& peers = *crowd.back();
      std::vector<std::size_t> started;
      for (std::size_t i = 0; i < count; ++i) started.push_back(peers.start());
      const auto retries = peers.first_answers(started);
      for (std::size_t i = 0; i < count; ++i) {
        const auto retry = retries[i] ? HandDrivenClients::read_retry(*retries[i]) : std::nullopt;
        EXPECT_TRUE(retry) << "a peer was not asked to prove its address";
        if (retry) peers.answer_retry(started[i], retry->scid, retry->token);
      }
      for (const auto& answer : peers.first_answers(started)) EXPECT_TRUE(answer) << "a token had no answer";
    }
    // Each refusal is told on the network thread after its answer has gone,
    // and before the thread reads the next datagram: once one sent after
    // them all is answered, every refusal has been told.
    const std::size_t last = settle.start();
    EXPECT_TRUE(settle.first_answers({last}).front());
    return refused.load() - before;
  };
  const auto expect_refused = [&](const char* local) {
    ClientConfig from = client_config();
    from.local = *SocketAddress::parse(local);
    auto player = Client::connect("127.0.0.1", server.port(), from);
    ASSERT_FALSE(player.ok()) << local;
    EXPECT_EQ(player.error().close.code, 0x2u) << local << ": " << player.error().message();
  };
  const auto expect_in = [&](const char* local) {
    ClientConfig from = client_config();
    from.local = *SocketAddress::parse(local);
    const int before = served.load();
    auto player = connect_and_greet(server.port(), from);
    ASSERT_TRUE(player.ok()) << local << ": " << player.error().message();
    while (served.load() == before) std::this_thread::sleep_for(1ms);
    player->connection().close(0, "done");
  };

  // Seven networks of four: six fill the 24 places, the seventh finds none.
  EXPECT_EQ(stall(40, 7, 4), 4u);
  expect_refused("127.0.90.1:0");
  expect_refused("127.0.40.9:0");

  clock.advance(3s);
  // Of its own network, which is full; it is in before the next comes.
  expect_in("127.0.40.9:0");
  expect_in("127.0.90.1:0");

  // More of the crowd: a place left free, then 7 of the first crowd's.
  EXPECT_EQ(stall(50, 2, 4), 0u);
  // A network full of young handshakes gets no room, though stalled ones
  // of other networks are still there to take...
  expect_refused("127.0.50.9:0");
  // ...which a newcomer from elsewhere does.
  expect_in("127.0.92.1:0");
  // A place left free and the 15 stalled ones left, and no young one.
  EXPECT_EQ(stall(52, 5, 4), 4u);
  expect_refused("127.0.93.1:0");
}

// A stalled handshake that gives its place to a newcomer is told so, as a
// refused newcomer is, instead of being left to run into its own timeout.
TEST(QuicTransport, AStalledHandshakeThatMakesRoomIsToldItWasRefused) {
  ManualClock clock;
  ServerConfig config = server_config(slow_handshakes());
  config.unproven_handshakes = 0;
  config.most_handshakes = 1;
  config.clock = clock.function();
  std::promise<void> greeted;
  std::promise<TransportError> ended;
  RunningServer server(reader_until_closed(greeted, ended), std::move(config));
  HandDrivenClients stalled("127.0.30.1", server.port());
  const std::size_t peer = stalled.start();
  const auto retry_answer = stalled.first_answers({peer}).front();
  ASSERT_TRUE(retry_answer);
  const auto retry = HandDrivenClients::read_retry(*retry_answer);
  ASSERT_TRUE(retry);
  stalled.answer_retry(peer, retry->scid, retry->token);
  ASSERT_TRUE(stalled.first_answers({peer}).front()) << "its handshake never began";

  clock.advance(3s);
  auto player = connect_and_greet(server.port());
  ASSERT_TRUE(player.ok()) << player.error().message();
  greeted.get_future().wait();
  // What the server sent it since, its close among them.
  while (!stalled.closed(peer)) ASSERT_TRUE(stalled.pump(5s)) << "never told";
  const CloseInfo closed = *stalled.closed(peer);
  EXPECT_EQ(closed.kind, CloseInfo::Kind::Transport) << closed.to_string();
  EXPECT_TRUE(closed.by_peer);
  EXPECT_EQ(closed.code, 0x2u) << closed.to_string();  // CONNECTION_REFUSED
  player->connection().close(0, "done");
}

// Bytes a connection was sending and the peer had not yet taken are let go
// the moment the connection ends, not some probe timeouts later when its
// record is dropped: nothing sends them any more. The client here is driven
// by hand and never runs its timers, so only the end itself can let them go.
TEST(QuicTransport, AnEndedConnectionLetsGoOfWhatItWasSending) {
  TransportOptions narrow;
  narrow.receive_window = 64 * 1024;
  std::promise<void> opened;
  std::promise<void> release;
  RunningServer server(
      [&, released = release.get_future().share()](Connection connection) {
        // Takes the stream and reads none of it, so the window stays shut.
        auto stream = connection.accept_stream();
        opened.set_value();
        released.wait();
        connection.close(7, "enough");
      },
      server_config(narrow));
  HandDrivenClients peers("127.0.0.1", server.port());
  const std::size_t peer = peers.start();
  detail::QuicConn& conn = peers.conn(peer);
  const auto established = [&] {
    std::lock_guard lock(conn.state().m);
    return conn.state().established;
  };
  while (!established()) ASSERT_TRUE(peers.pump()) << "no handshake";
  conn.open_stream();
  const std::vector<std::uint8_t> bytes = pattern(1 << 20, 3);
  {
    std::lock_guard lock(conn.state().m);
    ASSERT_GE(conn.state().stream_id, 0);
    for (std::size_t at = 0; at < bytes.size(); at += detail::kWritePiece) {
      conn.state().queue_bytes(std::span(bytes).subspan(at, detail::kWritePiece));
    }
  }
  // The client's own deadlines (its pacing among them) are kept by hand
  // whenever the server is quiet; none of its timers runs of itself.
  const auto pump_until = [&](const std::function<bool()>& done) {
    for (int quiet = 0; !done() && quiet < 2000;) {
      if (peers.pump(10ms)) continue;
      ++quiet;
      conn.on_timer();
      peers.flush(peer);
    }
    return done();
  };
  peers.flush(peer);
  auto has_opened = opened.get_future();
  ASSERT_TRUE(pump_until([&] { return has_opened.wait_for(0ms) == std::future_status::ready; }))
      << "the stream never came";
  {
    std::lock_guard lock(conn.state().m);
    ASSERT_FALSE(conn.state().pieces.empty()) << "the window let everything through";
  }

  release.set_value();
  ASSERT_TRUE(pump_until([&] { return peers.closed(peer).has_value(); })) << "the close never came";
  EXPECT_EQ(peers.closed(peer)->code, 7u) << peers.closed(peer)->to_string();
  std::lock_guard lock(conn.state().m);
  EXPECT_TRUE(conn.state().pieces.empty()) << conn.state().pieces.size() << " pieces kept after the end";
}

}  // namespace
}  // namespace varnok::transport
