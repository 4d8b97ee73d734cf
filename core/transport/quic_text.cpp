// The texts of transport failures.
#include <gnutls/gnutls.h>

#include <cstdio>

#include "core/transport/quic.h"

namespace varnok::transport {

namespace {

std::string hex(std::uint64_t code) {
  // The longest result is 18 characters, "0x" and sixteen hex digits for a full 64-bit value, so
  // the buffer holds it with its terminating null.
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(code));
  return buf;
}

// The QUIC error code is itself the index into kNames, so the order of the names is the mapping: 0
// gives NO_ERROR and 16 gives NO_VIABLE_PATH. Reordering or dropping a name would mislabel the
// codes after it.
std::string transport_code_name(std::uint64_t code) {
  static constexpr const char* kNames[] = {
      "NO_ERROR",           "INTERNAL_ERROR",        "CONNECTION_REFUSED",  "FLOW_CONTROL_ERROR",
      "STREAM_LIMIT_ERROR", "STREAM_STATE_ERROR",    "FINAL_SIZE_ERROR",    "FRAME_ENCODING_ERROR",
      "TRANSPORT_PARAMETER_ERROR", "CONNECTION_ID_LIMIT_ERROR", "PROTOCOL_VIOLATION", "INVALID_TOKEN",
      "APPLICATION_ERROR",  "CRYPTO_BUFFER_EXCEEDED", "KEY_UPDATE_ERROR",   "AEAD_LIMIT_REACHED",
      "NO_VIABLE_PATH",
  };
  if (code < std::size(kNames)) return kNames[code];
  // QUIC carries a TLS alert as 0x100 plus the alert's number, so the low byte recovers it: 0x128
  // gives 0x28, alert 40.
  if (code >= 0x100 && code <= 0x1ff) {
    const char* alert = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(code & 0xff));
    // GnuTLS returns null for an alert it has no name for; the decimal number then stands in.
    return alert != nullptr ? std::string("TLS alert: ") + alert : "TLS alert " + std::to_string(code & 0xff);
  }
  return "unknown";
}

}  // namespace

std::string CloseInfo::to_string() const {
  // The two timeouts return at once and use neither the code, the reason nor the side that closed.
  // The other two kinds leave the switch to share the text built below.
  switch (kind) {
    case Kind::IdleTimeout: return "the connection was idle too long";
    case Kind::HandshakeTimeout: return "the handshake did not finish in time";
    case Kind::Application:
    case Kind::Transport: break;
  }
  std::string text = by_peer ? "closed by the peer with " : "closed locally with ";
  if (kind == Kind::Application) {
    text += "application code " + std::to_string(code);
  } else {
    // A peer's code 10 with an empty reason reads "closed by the peer with transport error 0xa
    // (PROTOCOL_VIOLATION)".
    text += "transport error " + hex(code) + " (" + transport_code_name(code) + ")";
  }
  if (!reason.empty()) text += ": " + reason;
  return text;
}

// The kind decides which other fields are read: subject for Resolve, close for Handshake and
// Closed, code for StreamReset and StreamStopped.
std::string TransportError::message() const {
  switch (kind) {
    case Kind::Resolve: return "could not resolve " + subject;
    case Kind::Socket: return "could not open a UDP socket";
    case Kind::Tls: return "could not set up TLS";
    case Kind::NoCertificateCheck: return "no check was given for the server's certificate";
    case Kind::CertificateRefused: return "the server's certificate was refused";
    case Kind::Handshake: return "the QUIC handshake failed: " + close.to_string();
    case Kind::Closed: return "the connection is closed: " + close.to_string();
    case Kind::StreamReset: return "the peer abandoned the stream with code " + std::to_string(code);
    case Kind::StreamStopped: return "the peer stopped reading the stream with code " + std::to_string(code);
    case Kind::StreamFinished: return "the stream was already finished";
    case Kind::StreamTaken: return "the connection's stream was already taken";
    case Kind::StreamRefused: return "the peer allows no stream to be opened";
    case Kind::StreamNotOpened: return "the peer opened no stream in time";
  }
  // Reached only when kind holds a value that no case above names.
  return {};
}

Error TransportError::to_error() const {
  // The cause is optional here and is dereferenced only when present.
  return cause ? Error(message(), *cause) : Error(message());
}

std::string EndpointError::message() const {
  switch (kind) {
    case Kind::Bind: return "could not bind " + address.to_string();
    case Kind::Tls: return "could not configure TLS from the server certificate";
  }
  return {};
}

Error EndpointError::to_error() const { return Error(message(), cause); }

}  // namespace varnok::transport
