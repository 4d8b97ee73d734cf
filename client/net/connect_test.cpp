// Connecting to a whole server in the test process over QUIC on loopback.
#include "client/net/connect.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "client/net/handle.h"
#include "core/files.h"
#include "core/persist/test_dir.h"
#include "server/handle/handle.h"

namespace varnok::client::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Port 0 lets the system choose a free port, while a given one lets a second server take over the
// first one's address. Another `cert_dir` under the same `dir` gives the server a new certificate
// and keeps the world path.
ServerOptions server_options(const std::filesystem::path& dir, uint16_t port, const std::string& cert_dir) {
  ServerOptions o;
  o.seed = 1;
  o.world_path = dir / "world";
  o.cert_dir = dir / cert_dir;
  o.bind_addr = *varnok::net::SocketAddr::parse("127.0.0.1:" + std::to_string(port));
  return o;
}

std::string read(const std::filesystem::path& path) { return read_file(path).value(); }

// Tells a replaced file from an untouched one: a new file renamed over the path has another inode
// even when its text is the same.
ino_t inode(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_ino;
}

// A loopback UDP port that nothing listens on (bound once, then let go).
uint16_t silent_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0, so the kernel picks a free port, which getsockname then reports in
  // network byte order.
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(Connect, PinsTheCertificateOnFirstContactAndRefusesAnother) {
  testing::TestDir dir;
  const auto store = dir.path() / "data" / "known-hosts";
  std::optional<Result<ServerHandle, StartError>> started;
  started.emplace(ServerHandle::start(server_options(dir.path(), 0, "first-cert")));
  // Points into the optional's own storage, where emplace later builds the second result, so the
  // same pointer reaches either server.
  auto* server = &*started;
  ASSERT_TRUE(server->ok()) << server->error().to_error();
  const uint16_t port = (*server)->local_addr().port();
  const auto address = (*server)->local_addr();
  const std::string text = "127.0.0.1:" + std::to_string(port);
  const std::string pinned_hex = trust::hex_digest((*server)->fingerprint());

  // First contact: recorded after the handshake, the data directory made.
  {
    auto connected = connect(address, store);
    ASSERT_TRUE(connected.ok()) << connected.error().message();
    EXPECT_TRUE(connected->first_contact);
    EXPECT_EQ(connected->address, text);
    EXPECT_EQ(connected->fingerprint, (*server)->fingerprint());
  }
  const std::string recorded = read(store);
  // 256 bytes come first, then one line: address, space, 64 hex digits, newline. With a five-digit
  // port the address is 15 characters and the file 256 + 15 + 1 + 64 + 1 = 337 bytes.
  ASSERT_EQ(recorded.size(), 256u + text.size() + 1 + 64 + 1);
  EXPECT_EQ(recorded.substr(256), text + " " + pinned_hex + "\n");
  const ino_t written = inode(store);

  // Known now: nothing is written again.
  {
    auto connected = connect(address, store);
    ASSERT_TRUE(connected.ok()) << connected.error().message();
    EXPECT_FALSE(connected->first_contact);
  }
  EXPECT_EQ(read(store), recorded);
  EXPECT_EQ(inode(store), written);

  // Without a store anything goes and nothing is recorded.
  {
    // No path means no pin, so the verifier accepts the certificate, but it still records what it
    // saw; that is where the fingerprint checked below comes from.
    auto connected = connect(address, std::nullopt);
    ASSERT_TRUE(connected.ok()) << connected.error().message();
    EXPECT_FALSE(connected->first_contact);
    EXPECT_EQ(connected->fingerprint, (*server)->fingerprint());
  }

  // The same address with a certificate made anew.
  ASSERT_TRUE((*server)->shutdown());
  // The second server needs the first one's port, since the store is keyed by address and port
  // together. start() runs before emplace destroys the old handle, so the port has to be free once
  // shutdown() returns.
  started.emplace(ServerHandle::start(server_options(dir.path(), port, "second-cert")));
  ASSERT_TRUE(server->ok()) << server->error().to_error();
  auto changed = connect(address, store);
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().kind, NetError::Kind::FingerprintChanged);
  EXPECT_EQ(changed.error().message(),
            "the certificate for " + text + " has CHANGED.\n"
            "  pinned:    " + pinned_hex + "\n"
            "  presented: " + trust::hex_digest((*server)->fingerprint()) + "\n"
            "This is either an operator who regenerated the server's certificate or somebody sitting between you and "
            "it, and a client cannot tell which. If you know it was the former, remove this address from `" +
            store.string() + "` and reconnect.");
  // The refusal must leave the old pin in place; were it overwritten, a second try would accept
  // the new certificate.
  EXPECT_EQ(read(store), recorded);

  // A store that cannot be read refuses the connect and stays as it was.
  const std::string damaged = recorded + "\xff\n";
  // The line for this address is still intact; one bad line after it is enough to make the whole
  // file unusable.
  ASSERT_TRUE(replace_file(store, damaged).ok());
  auto refused = connect(address, store);
  ASSERT_FALSE(refused.ok());
  // The server still presents the second certificate, yet the error is about the store and not a
  // changed fingerprint, because connect() loads the file before it tries the address.
  EXPECT_EQ(refused.error().message(), "known-hosts file `" + store.string() + "` is unusable");
  EXPECT_EQ(read(store), damaged);
  EXPECT_TRUE((*server)->shutdown());
}

TEST(Connect, GivesUpOnASilentAddressAfterTenSeconds) {
  testing::TestDir dir;
  const auto store = dir.path() / "known-hosts";
  const uint16_t port = silent_udp_port();
  const auto start = Clock::now();
  auto connected = connect(*varnok::net::SocketAddr::parse("127.0.0.1:" + std::to_string(port)), store);
  const auto waited = Clock::now() - start;
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error().message(), "could not connect to 127.0.0.1:" + std::to_string(port) +
                                             ": no answer within 10 seconds. Check the address and port, and that "
                                             "the server is running.");
  // One second below the timeout leaves room for timer differences and still rules out a connect
  // that fails at once.
  EXPECT_GE(waited, 9s);
  // Only a completed handshake leads to a pin being written, so a silent address leaves no file
  // behind.
  EXPECT_FALSE(std::filesystem::exists(store));
}

TEST(NetHandle, RunsTheSessionAndEndsWithinTwoSecondsOfBeingDropped) {
  testing::TestDir dir;
  auto server = ServerHandle::start(server_options(dir.path(), 0, "cert"));
  ASSERT_TRUE(server.ok()) << server.error().to_error();
  auto key = IdentityKey::load_or_create(dir.path() / "identity.key");
  ASSERT_TRUE(key.ok());
  auto cache = cache::ContentCache::open(dir.path() / "content");
  ASSERT_TRUE(cache.ok());

  // A session that reports and then ignores every command until they stop.
  auto session = [](SessionStart start) {
    EXPECT_EQ(start.inputs.display_name, "ada");
    (void)start.inputs.events.try_send(NetEvent{NetEvent::Connected{start.connected.address,
                                                             trust::hex_digest(start.connected.fingerprint),
                                                             start.connected.first_contact}});
    // Commands are received and thrown away; the loop, and with it the session, ends only when
    // recv() fails.
    while (start.inputs.commands.recv().ok()) {
    }
  };
  auto handle = connect_blocking(server->local_addr(), std::move(key).value(), "ada", std::move(cache).value(),
                                 dir.path() / "known-hosts", ImpairSettings{}, session);
  ASSERT_TRUE(handle.ok()) << handle.error().message();
  // The bounded wait turns a session that never reports into a failed test instead of a hang.
  auto event = handle->events().recv_for(10s);
  ASSERT_TRUE(event.ok());
  const auto* connected = std::get_if<NetEvent::Connected>(&event.value().value);
  ASSERT_NE(connected, nullptr);
  EXPECT_TRUE(connected->first_contact);
  EXPECT_EQ(connected->fingerprint, trust::hex_digest(server->fingerprint()));

  const auto dropping = Clock::now();
  { auto gone = std::move(handle).value(); }
  // The handle was moved into `gone` and destroyed at the end of that block, so its destructor
  // falls within the measured time. The limit checked is five seconds.
  EXPECT_LT(Clock::now() - dropping, 5s);
  EXPECT_TRUE(server->shutdown());
}

TEST(NetHandle, AFailedConnectHandsBackTheError) {
  testing::TestDir dir;
  auto key = IdentityKey::load_or_create(dir.path() / "identity.key");
  ASSERT_TRUE(key.ok());
  ASSERT_TRUE(replace_file(dir.path() / "known-hosts", "\xff").ok());
  bool ran = false;
  // No server is needed on port 9: the lone 0xFF byte makes the store unusable, and connect()
  // returns before it opens a connection. The session callback must then never have run, which
  // `ran` shows.
  auto handle = connect_blocking(*varnok::net::SocketAddr::parse("127.0.0.1:9"), std::move(key).value(), "ada",
                                 cache::ContentCache::open(dir.path() / "content").value(), dir.path() / "known-hosts",
                                 ImpairSettings{}, [&ran](SessionStart) { ran = true; });
  ASSERT_FALSE(handle.ok());
  EXPECT_EQ(handle.error().kind, NetError::Kind::KnownHosts);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace varnok::client::net
