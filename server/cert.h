// The server's long-lived self-signed certificate: created once beside the
// world (server-key.pem, server-cert.pem) and loaded on every later start, so
// the fingerprint that clients pin survives restarts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/net/cert_fingerprint.h"

namespace varnok {

struct ServerCertificate {
  // The private key, PKCS#8 DER.
  std::vector<uint8_t> key;
  // DER certificates; always exactly one, the self-signed certificate.
  std::vector<std::vector<uint8_t>> chain;
  cert::Fingerprint fingerprint{};
};

struct CertError {
  enum class Kind : uint8_t {
    Io,          // `path`, with the I/O error as `cause`
    Generate,    // the generator's error as `cause`
    Unreadable,  // `path` and `reason`
  };

  Kind kind = Kind::Io;
  std::filesystem::path path;
  std::string reason;
  std::optional<Error> cause;

  static CertError io(std::filesystem::path path, Error cause);
  static CertError generate(Error cause);
  static CertError unreadable(std::filesystem::path path, std::string reason);

  std::string message() const;
  Error to_error() const;
};

namespace cert {

inline constexpr std::string_view kKeyFile = "server-key.pem";
inline constexpr std::string_view kCertificateFile = "server-cert.pem";
// The fixed subject and issuer common name of a generated certificate.
inline constexpr std::string_view kCommonName = "Varnok server";
// The one subject alternative name; the server name clients present.
inline constexpr std::string_view kServerName = "varnok-server";

// Loads the key and certificate from `directory` when both files exist;
// otherwise creates the directory, a new key and certificate, and both files
// (the certificate first). The key file is never readable by others and
// neither file is ever left half-written.
Result<ServerCertificate, CertError> load_or_create(const std::filesystem::path& directory);

// The bytes of the first PEM block labelled exactly `label`, its base64 read
// leniently (white space anywhere, nothing after the first "="); nothing when
// there is no such block or its body holds other characters.
std::optional<std::vector<uint8_t>> read_pem_block(std::string_view text, std::string_view label);

// One PEM block: base64 lines of 64 characters, every line ending CR LF.
std::string write_pem_block(std::span<const uint8_t> der, std::string_view label);

// The fingerprint as 64 lowercase hexadecimal digits.
std::string fingerprint_hex(const ServerCertificate& certificate);

}  // namespace cert
}  // namespace varnok
