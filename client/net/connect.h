// Opening the QUIC connection to a server: TLS 1.3 with the one application
// protocol, the server's certificate pinned per address in the known-hosts
// store on first contact, and the connection's one stream opened.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "client/trust/known_hosts.h"
#include "core/error.h"
#include "core/net/socket_addr.h"
#include "core/transport/byte_stream.h"
#include "core/transport/quic.h"

namespace varnok::client::net {

using trust::Fingerprint;

// The TLS name every client presents, whatever the server's address.
inline constexpr std::string_view kServerName = "varnok-server";
// How long a server has to complete the handshake.
inline constexpr std::chrono::seconds kHandshakeTimeout{10};

struct NetError {
  enum class Kind : uint8_t {
    Connect,             // `address`, `reason`
    FingerprintChanged,  // `address`, `expected`, `actual`, `store`
    Thread,              // `cause`: the system's refusal
    KnownHosts,          // `store`, `cause`: the store's file is unusable
  };
  Kind kind = Kind::Connect;
  std::string address;
  std::string reason;
  std::string expected;
  std::string actual;
  std::string store;
  std::optional<Error> cause;

  static NetError connect(std::string address, std::string reason);
  static NetError thread(Error cause);

  // For FingerprintChanged four lines, beginning "the certificate for <address> has CHANGED.".
  std::string message() const;
  Error to_error() const;
};

// The certificate check: remembers the fingerprint of the certificate the
// server presented, and refuses it when the address has another pinned.
class RecordingVerifier {
 public:
  explicit RecordingVerifier(std::optional<Fingerprint> pinned) : pinned_(pinned) {}

  // Judges the server's end-entity certificate (DER).
  bool check(std::span<const uint8_t> leaf_der);

  const std::optional<Fingerprint>& pinned() const { return pinned_; }
  std::optional<Fingerprint> seen() const;
  // "RecordingVerifier { pinned: ..., seen: ... }"
  std::string debug() const;

 private:
  std::optional<Fingerprint> pinned_;
  mutable std::mutex mutex_;
  std::optional<Fingerprint> seen_;
};

// The transport's client settings around `verifier`: ALPN "varnok/1", no
// keep-alive, the default idle timeout and the handshake timeout above.
transport::ClientConfig client_tls_config(std::shared_ptr<RecordingVerifier> verifier);

// A connection with its stream open, handed to the session.
struct Connected {
  transport::Client client;
  transport::Connection connection;
  std::shared_ptr<transport::StreamReader> receive;
  std::shared_ptr<transport::StreamWriter> send;
  // "127.0.0.1:47811", "[::1]:47811": the key of the known-hosts store.
  std::string address;
  // What the server presented; the pin when it presented nothing; else zeros.
  Fingerprint fingerprint{};
  // A store was in use and held nothing for this address before.
  bool first_contact = false;
  // The stream both halves use, for finishing it when the player leaves.
  transport::Stream stream;
};

// Connects, waiting for the handshake at most kHandshakeTimeout. With a
// known-hosts path, the address's pin must match and a first contact is
// recorded; a store file that exists but cannot be read refuses the connect
// and is left as it is. Without one any certificate is accepted (the
// integrated server) and nothing is recorded.
Result<Connected, NetError> connect(const varnok::net::SocketAddr& address,
                                    const std::optional<std::filesystem::path>& known_hosts);

}  // namespace varnok::client::net
