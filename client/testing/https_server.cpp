/*
 * Makes a throwaway certificate, listens on a free loopback port and answers GET requests from one
 * background thread. The constructor finishes the credentials, PEM file and listener before
 * starting that thread, so run() and answer() use them without a lock. Bodies and request counts,
 * which both threads touch, are guarded by mutex_. The destructor joins the thread before freeing
 * what it uses.
 */
#include "client/testing/https_server.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <stdexcept>

namespace varnok::client::testing {

struct HttpsServer::Tls {
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t cert = nullptr;
  gnutls_certificate_credentials_t credentials = nullptr;
};

namespace {

// GnuTLS reports failure as a negative code, so zero and positive results pass.
void check(int rc, const char* what) {
  if (rc < 0) throw std::runtime_error(std::string(what) + ": " + gnutls_strerror(rc));
}

}  // namespace

HttpsServer::HttpsServer(const std::filesystem::path& dir) : tls_(new Tls) {
  check(gnutls_x509_privkey_init(&tls_->key), "privkey_init");
  check(gnutls_x509_privkey_generate(tls_->key, GNUTLS_PK_ECDSA,
                                     GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
        "privkey_generate");
  check(gnutls_x509_crt_init(&tls_->cert), "crt_init");
  gnutls_x509_crt_t c = tls_->cert;
  // The alternative name, basic constraints and key usage set below are extensions, which need a
  // version 3 certificate.
  check(gnutls_x509_crt_set_version(c, 3), "set_version");
  const unsigned char serial[] = {0x01, 0x23, 0x45};
  check(gnutls_x509_crt_set_serial(c, serial, sizeof serial), "set_serial");
  const time_t now = std::time(nullptr);
  check(gnutls_x509_crt_set_activation_time(c, now - 3600), "activation");
  check(gnutls_x509_crt_set_expiration_time(c, now + 86400), "expiration");
  check(gnutls_x509_crt_set_dn_by_oid(c, GNUTLS_OID_X520_COMMON_NAME, 0, "127.0.0.1", 9), "dn");
  // Clients match a numeric host against this entry, held as raw bytes; it must agree with the
  // host in url().
  const unsigned char loopback[] = {127, 0, 0, 1};
  check(gnutls_x509_crt_set_subject_alt_name(c, GNUTLS_SAN_IPADDRESS, loopback, sizeof loopback, GNUTLS_FSAN_SET),
        "san");
  // The certificate is trust root and server certificate in one, so it is a CA without a path
  // limit (-1) and its key may sign both certificates and handshakes.
  check(gnutls_x509_crt_set_basic_constraints(c, 1, -1), "basic_constraints");
  check(gnutls_x509_crt_set_key_usage(c, GNUTLS_KEY_DIGITAL_SIGNATURE | GNUTLS_KEY_KEY_CERT_SIGN), "key_usage");
  check(gnutls_x509_crt_set_key(c, tls_->key), "set_key");
  check(gnutls_x509_crt_sign2(c, c, tls_->key, GNUTLS_DIG_SHA256, 0), "sign");
  gnutls_datum_t pem{};
  check(gnutls_x509_crt_export2(c, GNUTLS_X509_FMT_PEM, &pem), "export");
  ca_file_ = dir / "test-ca.pem";
  // The temporary stream closes at the end of the statement, so the file is flushed before
  // ca_file() can be called.
  std::ofstream(ca_file_, std::ios::binary).write(reinterpret_cast<const char*>(pem.data), pem.size);
  gnutls_free(pem.data);
  check(gnutls_certificate_allocate_credentials(&tls_->credentials), "credentials");
  check(gnutls_certificate_set_x509_key(tls_->credentials, &tls_->cert, 1, tls_->key), "set_x509_key");

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 8) != 0)
    throw std::runtime_error("the test server could not listen");
  // Binding with port 0 let the kernel choose a free port; this reads it back for url().
  socklen_t length = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { run(); });
}

HttpsServer::~HttpsServer() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
  gnutls_certificate_free_credentials(tls_->credentials);
  gnutls_x509_crt_deinit(tls_->cert);
  gnutls_x509_privkey_deinit(tls_->key);
  delete tls_;
}

void HttpsServer::serve(const std::string& path, std::string body) {
  std::lock_guard lock(mutex_);
  bodies_[path] = std::move(body);
}

std::string HttpsServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

int HttpsServer::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = requests_.find(path);
  return it == requests_.end() ? 0 : it->second;
}

void HttpsServer::run() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The 50 ms limit lets the loop notice stop_ when no client comes; a blocking accept would
    // hang the destructor's join.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    answer(fd);
    ::close(fd);
  }
}

void HttpsServer::answer(int fd) {
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  gnutls_session_t session = nullptr;
  // Without GNUTLS_NO_SIGNAL, writing to a client that has hung up could raise SIGPIPE and end the
  // test program.
  if (gnutls_init(&session, GNUTLS_SERVER | GNUTLS_NO_SIGNAL) < 0) return;
  gnutls_set_default_priority(session);
  gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, tls_->credentials);
  gnutls_transport_set_int(session, fd);
  int rc;
  do {
    rc = gnutls_handshake(session);
  } while (rc < 0 && gnutls_error_is_fatal(rc) == 0);
  std::string request;
  if (rc >= 0) {
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      const ssize_t got = gnutls_record_recv(session, buffer, sizeof buffer);
      if (got == GNUTLS_E_AGAIN || got == GNUTLS_E_INTERRUPTED) continue;
      if (got <= 0) break;
      request.append(buffer, static_cast<size_t>(got));
    }
  }
  if (request.starts_with("GET ")) {
    const std::size_t end = request.find(' ', 4);
    // "GET /a HTTP/1.1" has its second space at 6, so the path is the 2 characters from 4, "/a"; a
    // query string would stay part of the key.
    const std::string path = request.substr(4, end == std::string::npos ? std::string::npos : end - 4);
    std::string reply;
    {
      std::lock_guard lock(mutex_);
      // Counted before the lookup and before sending, so a 404 counts too and a client holding its
      // reply is already included in requests().
      ++requests_[path];
      auto it = bodies_.find(path);
      if (it == bodies_.end()) {
        reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      } else {
        reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(it->second.size()) +
                "\r\nConnection: close\r\n\r\n" + it->second;
      }
    }
    for (std::size_t sent = 0; sent < reply.size();) {
      // A TLS record carries at most 16384 bytes, and a send may take fewer than offered. After a
      // retry code the same bytes are offered again, as GnuTLS requires.
      const ssize_t n = gnutls_record_send(session, reply.data() + sent, std::min<std::size_t>(reply.size() - sent, 16384));
      if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    gnutls_bye(session, GNUTLS_SHUT_WR);
  }
  gnutls_deinit(session);
}

}  // namespace varnok::client::testing
