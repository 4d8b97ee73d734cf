/*
 * Connects to a server in a fixed order: load the pin for the address, run the handshake with a
 * RecordingVerifier as the certificate check, record a first contact, then open the one stream.
 * The verifier is shared between the transport's callback and connect(), which reads the
 * fingerprint it saw to tell a changed certificate from other handshake failures. Failures come
 * back as a NetError, whose kind decides which fields are filled and which sentence message()
 * builds.
 */
#include "client/net/connect.h"

#include <utility>

#include "core/log.h"
#include "core/net/cert_fingerprint.h"

namespace varnok::client::net {

namespace {

constexpr std::string_view kTarget = "client::net";

std::string optional_hex(const std::optional<Fingerprint>& f) { return f ? trust::hex_digest(*f) : "none"; }

}  // namespace

NetError NetError::connect(std::string address, std::string reason) {
  NetError e;
  e.kind = Kind::Connect;
  e.address = std::move(address);
  e.reason = std::move(reason);
  return e;
}

NetError NetError::thread(Error cause) {
  NetError e;
  e.kind = Kind::Thread;
  e.cause = std::move(cause);
  return e;
}

std::string NetError::message() const {
  switch (kind) {
    case Kind::Connect:
      return "could not connect to " + address + ": " + reason;
    case Kind::FingerprintChanged:
      return "the certificate for " + address + " has CHANGED.\n  pinned:    " + expected + "\n  presented: " + actual +
             "\nThis is either an operator who regenerated the server's certificate or somebody sitting between you "
             "and it, and a client cannot tell which. If you know it was the former, remove this address from `" +
             store + "` and reconnect.";
    case Kind::Thread:
      return "could not start the network thread";
    case Kind::KnownHosts:
      return "known-hosts file `" + store + "` is unusable";
  }
  return "could not connect";
}

// The cause is carried along here because message() leaves it out for Thread and KnownHosts.
Error NetError::to_error() const {
  if (cause) return Error(message(), *cause);
  return Error(message());
}

// Records the fingerprint before judging it, so a refused certificate can still be named in the
// error after the handshake has failed. With no pin, every certificate passes.
bool RecordingVerifier::check(std::span<const uint8_t> leaf_der) {
  const Fingerprint presented = cert::fingerprint(leaf_der);
  {
    std::lock_guard lock(mutex_);
    seen_ = presented;
  }
  // Only the pin decides: a self-signed certificate has no chain, and its
  // name and validity dates prove nothing.
  return !pinned_ || *pinned_ == presented;
}

std::optional<Fingerprint> RecordingVerifier::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

// Must not be called with mutex_ held: seen() locks it, and std::mutex is not recursive.
std::string RecordingVerifier::debug() const {
  return "RecordingVerifier { pinned: " + optional_hex(pinned_) + ", seen: " + optional_hex(seen()) + " }";
}

transport::ClientConfig client_tls_config(std::shared_ptr<RecordingVerifier> verifier) {
  transport::ClientConfig config;
  config.alpn = std::string(transport::kAlpn);
  // The callback owns a share of the verifier, which therefore lives at least as long as the
  // config that holds the callback.
  config.verify_certificate = [verifier = std::move(verifier)](std::span<const uint8_t> leaf) {
    return verifier->check(leaf);
  };
  config.transport.keep_alive = std::chrono::milliseconds(0);
  config.transport.handshake_timeout = kHandshakeTimeout;
  config.thread_name = "varnok-client-net";
  return config;
}

Result<Connected, NetError> connect(const varnok::net::SocketAddr& address,
                                    const std::optional<std::filesystem::path>& known_hosts) {
  const std::string address_text = address.to_string();

  std::optional<trust::KnownHosts> store;
  std::optional<Fingerprint> pin;
  if (known_hosts) {
    auto loaded = trust::KnownHosts::load(*known_hosts);
    if (!loaded.ok()) {
      // Connecting with an empty store would trust any certificate and then
      // overwrite every pin the file holds.
      NetError e;
      e.kind = NetError::Kind::KnownHosts;
      e.store = loaded.error().path.string();
      e.cause = Error(loaded.error().io.message());
      return e;
    }
    store = std::move(loaded).value();
    // Stays empty when the store has no entry for this address, which later marks a first contact.
    pin = store->lookup(address_text);
  }

  auto verifier = std::make_shared<RecordingVerifier>(pin);
  auto client = transport::Client::connect(address.ip_string(), address.port(), client_tls_config(verifier));
  if (!client.ok()) {
    const transport::TransportError& failure = client.error();
    using Kind = transport::TransportError::Kind;
    if (failure.kind == Kind::Handshake && failure.close.kind == transport::CloseInfo::Kind::HandshakeTimeout) {
      return NetError::connect(address_text, "no answer within " + std::to_string(kHandshakeTimeout.count()) +
                                                 " seconds. Check the address and port, and that the server is running.");
    }
    // A refusal by the pin is recognised by comparing what the verifier saw with the pin, not from
    // the transport's error. `known_hosts` can be dereferenced below because a pin only ever comes
    // from a loaded store.
    const std::optional<Fingerprint> seen = verifier->seen();
    if (pin && seen && *seen != *pin) {
      NetError e;
      e.kind = NetError::Kind::FingerprintChanged;
      e.address = address_text;
      e.expected = trust::hex_digest(*pin);
      e.actual = trust::hex_digest(*seen);
      e.store = known_hosts->string();
      return e;
    }
    if (failure.cause && (failure.kind == Kind::Socket || failure.kind == Kind::Resolve)) {
      return NetError::connect(address_text, failure.cause->message());
    }
    return NetError::connect(address_text, failure.message());
  }

  Fingerprint fingerprint{};
  if (auto seen = verifier->seen()) {
    fingerprint = *seen;
  } else if (pin) {
    fingerprint = *pin;
  }
  // False both without a store and for an address already pinned. The store is touched only after
  // the handshake has succeeded, so a failed attempt records nothing.
  const bool first_contact = store.has_value() && !pin.has_value();
  if (first_contact) {
    store->insert(address_text, fingerprint);
    // A failed save is only logged: the connection goes on and is still reported as a first
    // contact.
    if (auto saved = store->save(); !saved.ok()) {
      log::warn(kTarget, "could not record the server's fingerprint: " + saved.error().message());
    }
  }

  // Taken before `client` is moved into the result. If opening the stream fails, a pin saved above
  // stays saved.
  transport::Connection connection = client.value().connection();
  auto stream = connection.open_stream();
  if (!stream.ok()) return NetError::connect(address_text, stream.error().message());

  auto receive = std::make_shared<transport::StreamReader>(connection, stream.value(), "bye");
  auto send = std::make_shared<transport::StreamWriter>(stream.value());
  return Connected{std::move(client).value(), connection, std::move(receive), std::move(send),
                   address_text, fingerprint, first_contact, stream.value()};
}

}  // namespace varnok::client::net
