/*
 * Builds GnuTLS sessions for QUIC in both roles. ServerTls and ClientTls each prepare credentials
 * and a priority once in create(), then new_session() passes them to the shared start_session(). A
 * client session calls back into verify_server_certificate() during the handshake, which finds the
 * connection's own check through the SessionRef stored in the session. That reference must
 * therefore stay valid for as long as the handshake can run.
 */
#include "core/transport/tls.h"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "core/transport/quic.h"

namespace varnok::transport::detail {

namespace {

// TLS 1.3 only with the library's default suites and groups. QUIC forbids the
// middlebox-compatibility ChangeCipherSpec, so that mode is off.
constexpr const char* kPriority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

Error tls_error(std::string_view what, int code) {
  return Error(std::string(what) + ": " + gnutls_strerror(code));
}

// The datum borrows the text without copying it, so the text must outlive the call that reads it.
// The const_cast only satisfies GnuTLS's non-const field.
gnutls_datum_t datum(std::string_view text) {
  return gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                        static_cast<unsigned>(text.size())};
}

// Shared session set-up of both roles.
Result<TlsSession> start_session(unsigned flags, gnutls_priority_t priority,
                                 gnutls_certificate_credentials_t credentials, SessionRef* ref,
                                 std::string_view alpn, unsigned alpn_flags) {
  gnutls_session_t raw = nullptr;
  // QUIC does not use the TLS EndOfEarlyData message, so GnuTLS is told to leave it out.
  if (int rv = gnutls_init(&raw, flags | GNUTLS_NO_END_OF_EARLY_DATA); rv != 0) {
    return tls_error("could not start a TLS session", rv);
  }
  TlsSession session(raw);
  if (int rv = gnutls_priority_set(raw, priority); rv != 0) return tls_error("could not set the TLS priorities", rv);
  // The role comes from the same flags given to gnutls_init. A failure here carries no GnuTLS
  // code, hence the plain error text.
  int rv = (flags & GNUTLS_SERVER) != 0 ? ngtcp2_crypto_gnutls_configure_server_session(raw)
                                        : ngtcp2_crypto_gnutls_configure_client_session(raw);
  if (rv != 0) return Error("could not prepare the TLS session for QUIC");
  // Must be set before the handshake, since the certificate callback reads this pointer back.
  gnutls_session_set_ptr(raw, ref);
  // GnuTLS keeps a pointer to the credentials rather than a copy, so the ServerTls or ClientTls
  // that owns them must outlive the session.
  if (int rv2 = gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, credentials); rv2 != 0) {
    return tls_error("could not attach the TLS credentials", rv2);
  }
  gnutls_datum_t protocol = datum(alpn);
  if (int rv2 = gnutls_alpn_set_protocols(raw, &protocol, 1, alpn_flags); rv2 != 0) {
    return tls_error("could not set the application protocol", rv2);
  }
  return session;
}

// Hands the server's leaf certificate to the client's check. GnuTLS itself
// trusts nothing here: the check is the whole of the client's trust.
int verify_server_certificate(gnutls_session_t session) {
  auto* ref = static_cast<SessionRef*>(gnutls_session_get_ptr(session));
  // With no check to ask, the handshake fails instead of accepting the certificate. The refused
  // flag stays unset, which keeps this case apart from a certificate that was missing or turned
  // down.
  if (ref == nullptr || ref->check == nullptr || !*ref->check) return GNUTLS_E_CERTIFICATE_ERROR;
  unsigned count = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &count);
  if (certs == nullptr || count == 0) {
    ref->refused = true;
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  // Only the first certificate, the server's own, is passed on; the rest of the chain is ignored.
  // The span points into GnuTLS's memory, so a check that needs the bytes later must copy them.
  bool accepted = (*ref->check)(std::span<const std::uint8_t>(certs[0].data, certs[0].size));
  if (!accepted) {
    ref->refused = true;
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  // Zero lets the handshake go on; a nonzero result ends it.
  return 0;
}

}  // namespace

Result<std::shared_ptr<ServerTls>> ServerTls::create(std::string_view certificate_pem,
                                                     std::string_view private_key_pem) {
  std::shared_ptr<ServerTls> tls(new ServerTls());
  if (int rv = gnutls_certificate_allocate_credentials(&tls->credentials_); rv != 0) {
    // Returning the error destroys the half-built object, and the null keeps its destructor from
    // freeing credentials that were never allocated.
    tls->credentials_ = nullptr;
    return tls_error("could not allocate TLS credentials", rv);
  }
  gnutls_datum_t cert = datum(certificate_pem);
  gnutls_datum_t key = datum(private_key_pem);
  if (int rv = gnutls_certificate_set_x509_key_mem2(tls->credentials_, &cert, &key, GNUTLS_X509_FMT_PEM,
                                                    nullptr, 0);
      rv < 0) {
    return tls_error("the certificate or its key cannot be used", rv);
  }
  if (int rv = gnutls_priority_init(&tls->priority_, kPriority, nullptr); rv != 0) {
    tls->priority_ = nullptr;
    return tls_error("could not set up TLS 1.3", rv);
  }
  return tls;
}

ServerTls::~ServerTls() {
  if (priority_ != nullptr) gnutls_priority_deinit(priority_);
  if (credentials_ != nullptr) gnutls_certificate_free_credentials(credentials_);
}

Result<TlsSession> ServerTls::new_session(SessionRef* ref) const {
  // Mandatory: without it a client offering some other protocol id would
  // still be let in.
  return start_session(GNUTLS_SERVER, priority_, credentials_, ref, kAlpn, GNUTLS_ALPN_MANDATORY);
}

Result<std::shared_ptr<ClientTls>> ClientTls::create(std::string alpn) {
  std::shared_ptr<ClientTls> tls(new ClientTls());
  tls->alpn_ = std::move(alpn);
  if (int rv = gnutls_certificate_allocate_credentials(&tls->credentials_); rv != 0) {
    tls->credentials_ = nullptr;
    return tls_error("could not allocate TLS credentials", rv);
  }
  // The callback belongs to the credentials and so serves every session made from them; what
  // differs per connection comes from its SessionRef.
  gnutls_certificate_set_verify_function(tls->credentials_, verify_server_certificate);
  if (int rv = gnutls_priority_init(&tls->priority_, kPriority, nullptr); rv != 0) {
    tls->priority_ = nullptr;
    return tls_error("could not set up TLS 1.3", rv);
  }
  return tls;
}

ClientTls::~ClientTls() {
  if (priority_ != nullptr) gnutls_priority_deinit(priority_);
  if (credentials_ != nullptr) gnutls_certificate_free_credentials(credentials_);
}

Result<TlsSession> ClientTls::new_session(SessionRef* ref) const {
  return start_session(GNUTLS_CLIENT, priority_, credentials_, ref, alpn_, 0);
}

}  // namespace varnok::transport::detail
