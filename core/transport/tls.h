// TLS 1.3 sessions for QUIC connections (GnuTLS). Only the transport's own
// sources include this header.
#pragma once

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace varnok::transport::detail {

using CertificateCheck = std::function<bool(std::span<const std::uint8_t> leaf_der)>;

// What a session's user pointer points at. The QUIC crypto layer reads the
// pointer as its connection reference, so that reference comes first.
struct SessionRef {
  ngtcp2_crypto_conn_ref conn_ref{};
  const CertificateCheck* check = nullptr;  // client sessions only
  bool refused = false;                     // the check refused the server's certificate
};
static_assert(offsetof(SessionRef, conn_ref) == 0);

// Owns one gnutls session.
class TlsSession {
 public:
  TlsSession() = default;
  explicit TlsSession(gnutls_session_t session) : session_(session) {}
  TlsSession(TlsSession&& other) noexcept : session_(std::exchange(other.session_, nullptr)) {}
  TlsSession& operator=(TlsSession&& other) noexcept {
    std::swap(session_, other.session_);
    return *this;
  }
  ~TlsSession() {
    if (session_ != nullptr) gnutls_deinit(session_);
  }
  gnutls_session_t get() const { return session_; }

 private:
  gnutls_session_t session_ = nullptr;
};

// The server's certificate, key and protocol settings, shared by its sessions.
class ServerTls {
 public:
  // Fails with the TLS layer's text when the certificate or key cannot be used.
  static Result<std::shared_ptr<ServerTls>> create(std::string_view certificate_pem,
                                                   std::string_view private_key_pem);
  ~ServerTls();
  ServerTls(const ServerTls&) = delete;
  ServerTls& operator=(const ServerTls&) = delete;

  // A session that accepts only clients offering kAlpn.
  Result<TlsSession> new_session(SessionRef* ref) const;

 private:
  ServerTls() = default;
  gnutls_certificate_credentials_t credentials_ = nullptr;
  gnutls_priority_t priority_ = nullptr;
};

// The client's settings: the offered protocol id and the certificate check.
class ClientTls {
 public:
  static Result<std::shared_ptr<ClientTls>> create(std::string alpn);
  ~ClientTls();
  ClientTls(const ClientTls&) = delete;
  ClientTls& operator=(const ClientTls&) = delete;

  // `ref->check` decides on the server's certificate.
  Result<TlsSession> new_session(SessionRef* ref) const;

 private:
  ClientTls() = default;
  std::string alpn_;
  gnutls_certificate_credentials_t credentials_ = nullptr;
  gnutls_priority_t priority_ = nullptr;
};

}  // namespace varnok::transport::detail
