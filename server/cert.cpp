/*
 * Gives the server a lasting TLS identity: a private key and a self-signed certificate kept as two
 * PEM files in one directory. `load_or_create` reads the pair when both files are there; otherwise
 * it generates a new pair with GnuTLS, writes both files and returns the same bytes it wrote. The
 * PEM and base64 helpers convert between the files' text and the DER bytes used in memory.
 * Failures come back as a CertError, whose kind decides the wording and which of its fields are
 * filled.
 */
#include "server/cert.h"

#include <fcntl.h>
#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>
#include <utility>

#include "core/modload/unicode.h"
#include "core/script/ids.h"
#include "core/text.h"

namespace varnok {

namespace fs = std::filesystem;

// Each of the three factories fills just the fields that `message` and `to_error` use for its
// kind.
CertError CertError::io(fs::path path, Error cause) {
  CertError e;
  e.kind = Kind::Io;
  e.path = std::move(path);
  e.cause = std::move(cause);
  return e;
}

CertError CertError::generate(Error cause) {
  CertError e;
  e.kind = Kind::Generate;
  e.cause = std::move(cause);
  return e;
}

CertError CertError::unreadable(fs::path path, std::string reason) {
  CertError e;
  e.kind = Kind::Unreadable;
  e.path = std::move(path);
  e.reason = std::move(reason);
  return e;
}

std::string CertError::message() const {
  switch (kind) {
    case Kind::Io: return "could not access `" + path.string() + "`";
    case Kind::Generate: return "could not generate a server certificate";
    case Kind::Unreadable:
      return "the stored server certificate at `" + path.string() + "` is unreadable: " + reason +
             ". Delete it and the matching key to generate a new one \u2014 every client will have to re-pin the "
             "server's fingerprint, which looks identical to an attack from their side, so say so publicly before "
             "doing it.";
  }
  // Reached only if `kind` holds none of the listed values; it gives the function a result on that
  // path too.
  return "could not generate a server certificate";
}

// An unreadable certificate or key carries its reason inside the message and has no cause, so the
// plain form is used for it.
Error CertError::to_error() const {
  if (cause) return Error(message(), *cause);
  return Error(message());
}

namespace cert {

namespace {

constexpr std::string_view kCertificateLabel = "CERTIFICATE";
constexpr std::string_view kPrivateKeyLabel = "PRIVATE KEY";
// A digit's position is its 6-bit value, and `base64_value` is the inverse; the two must stay in
// step.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Takes the code as an argument, so callers must pass `errno` before another call can change it.
Error os_error(int err) { return Error(std::error_code(err, std::system_category()).message()); }

// --- base64 -----------------------------------------------------------------

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Stops at the first "=" and drops bits that do not fill a byte, so padding
// that is missing or cut short still reads.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  std::vector<uint8_t> out;
  // Text without padding may end in a partial group, which the extra 3 bytes allow for.
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t bits = 0;
  int pending = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = base64_value(c);
    if (v < 0) return std::nullopt;
    // Traced for "TQ": T is 19 and Q is 16, so `bits` is 1232 with 12 bits pending. One byte goes
    // out, 1232 >> 4 = 77 ("M"), and the 4 bits left over are dropped at the end.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<uint8_t>(bits >> pending));
      // Clears what was just written, so `bits` never holds more than 12 bits however long the
      // text is.
      bits &= (1u << pending) - 1;
    }
  }
  return out;
}

std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kBase64[(n >> shift) & 63];
  }
  // One byte left over gives two digits and "==", two give three digits and "=". The single byte
  // 0x4D becomes "TQ==".
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    uint32_t n = uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= uint32_t{bytes[i + 1]} << 8;
    out += kBase64[(n >> 18) & 63];
    out += kBase64[(n >> 12) & 63];
    out += rest == 2 ? kBase64[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// --- files ------------------------------------------------------------------

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Hands back the result of `close`, which the destructor would drop, and leaves -1 so that the
  // destructor does not close the number again.
  int release_and_close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

Result<std::string, CertError> read_text(const fs::path& path) {
  // Non-blocking, so that a FIFO at the path cannot hang the start.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return CertError::io(path, os_error(errno));
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A signal interrupted the call before any data was read, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return CertError::io(path, os_error(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // Reported as an access failure, not as an unreadable certificate, so the advice to delete the
  // files is not given here.
  if (!is_valid_utf8(text)) return CertError::io(path, Error("the file is not valid UTF-8"));
  return text;
}

// Writes a temporary file beside `path` with `mode` (set before any byte is
// written, whatever the umask), makes it durable and renames it over `path`:
// a crash leaves the old file or the new one, never a torn one, and a key is
// never readable by others even for a moment.
Result<void, CertError> write_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  // The temporary name lies in the same directory because a rename works only within one file
  // system. `mkostemp` replaces the X's in place, so `temp` then holds the real name that the
  // later calls need.
  std::string temp = path.string() + ".XXXXXX";
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return CertError::io(path, os_error(errno));
  // Takes the error code by value: the caller's `errno` is read before `unlink` can overwrite it.
  auto fail = [&](int err) {
    ::unlink(temp.c_str());
    return CertError::io(path, os_error(err));
  };
  if (::fchmod(fd.get(), mode) != 0) return fail(errno);
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    // `write` may accept fewer bytes than asked, so the next round continues from where this one
    // stopped.
    done += static_cast<std::size_t>(n);
  }
  // Must precede the rename, or a crash could leave the final name pointing at data that never
  // reached the disk.
  if (::fsync(fd.get()) != 0) return fail(errno);
  // Closed by hand because `close` can still report a failed write, and the file must not be
  // renamed into place then.
  if (fd.release_and_close() != 0) return fail(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  // Make the new name durable; a failure leaves a complete file in place.
  fs::path parent = path.parent_path();
  // A bare file name has an empty parent, which stands for the current directory.
  Fd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

// --- generation -------------------------------------------------------------

template <typename T, void (*Free)(T)>
struct GnutlsDeleter {
  // The free function is a template argument, so the deleter has no state and the null check is
  // left to `unique_ptr`.
  void operator()(T p) const { Free(p); }
};
using X509Key = std::unique_ptr<gnutls_x509_privkey_int, GnutlsDeleter<gnutls_x509_privkey_t, gnutls_x509_privkey_deinit>>;
using PrivKey = std::unique_ptr<gnutls_privkey_st, GnutlsDeleter<gnutls_privkey_t, gnutls_privkey_deinit>>;
using X509Crt = std::unique_ptr<gnutls_x509_crt_int, GnutlsDeleter<gnutls_x509_crt_t, gnutls_x509_crt_deinit>>;

// Owns memory GnuTLS allocated for an output datum.
struct Datum {
  // Starts as null, so a datum that was never filled can be freed without harm. Copies are deleted
  // because two owners would free the same memory.
  gnutls_datum_t d{nullptr, 0};
  Datum() = default;
  Datum(const Datum&) = delete;
  Datum& operator=(const Datum&) = delete;
  ~Datum() { gnutls_free(d.data); }
  std::span<const uint8_t> bytes() const { return {d.data, d.size}; }
};

CertError gnutls_failure(std::string_view step, int rc) {
  return CertError::generate(Error(std::string(step) + ": " + gnutls_strerror(rc)));
}

// Returns from the enclosing function on a negative code, which is how GnuTLS marks errors. It
// therefore fits only functions that can return a CertError, and whatever they hold must already
// have an owner by then.
#define VARNOK_GNUTLS(step, call)                     \
  do {                                                \
    if (int _rc = (call); _rc < 0) return gnutls_failure(step, _rc); \
  } while (0)

// Seconds since 1970: the year 1975 gives 1826 days, or 157766400. The year 4096 used below is
// past the range of 32 bits, so `time_t` has to be wider.
time_t utc_midnight(int year) {
  using namespace std::chrono;
  return static_cast<time_t>(sys_seconds(sys_days(std::chrono::year(year) / January / 1)).time_since_epoch().count());
}

// Both members are DER: the key as unencrypted PKCS #8, the certificate as X.509.
struct Generated {
  std::vector<uint8_t> key;
  std::vector<uint8_t> certificate;
};

// The serial number: the first 20 bytes of SHA-256 over the 65-byte
// uncompressed public point, top bit cleared so the integer is positive.
Result<std::array<uint8_t, 20>, CertError> serial_of(gnutls_privkey_t key) {
  gnutls_ecc_curve_t curve;
  Datum x, y;
  VARNOK_GNUTLS("reading the public point",
                gnutls_privkey_export_ecc_raw2(key, &curve, &x.d, &y.d, nullptr, GNUTLS_EXPORT_FLAG_NO_LZ));
  // The offsets below subtract these sizes from 32, so a longer coordinate would wrap around and
  // write outside `point`.
  if (x.d.size > 32 || y.d.size > 32) return CertError::generate(Error("the public point is not a P-256 point"));
  std::array<uint8_t, 65> point{};
  // 0x04 marks an uncompressed point; X then fills bytes 1 to 32 and Y bytes 33 to 64.
  point[0] = 0x04;
  // Coordinates are big-endian and may come shorter than 32 bytes.
  std::copy(x.bytes().begin(), x.bytes().end(), point.begin() + 1 + (32 - x.d.size));
  // A 31-byte Y starts at 34, and the zero already in byte 33 serves as its leading byte.
  std::copy(y.bytes().begin(), y.bytes().end(), point.begin() + 33 + (32 - y.d.size));
  std::array<uint8_t, 32> digest{};
  VARNOK_GNUTLS("hashing the public point", gnutls_hash_fast(GNUTLS_DIG_SHA256, point.data(), point.size(), digest.data()));
  std::array<uint8_t, 20> serial{};
  std::copy_n(digest.begin(), serial.size(), serial.begin());
  serial[0] &= 0x7F;
  return serial;
}

Result<Generated, CertError> generate() {
  // GnuTLS writes a new handle through a plain pointer. Each one is wrapped only after its init
  // call succeeded, since a failed init leaves nothing valid to free.
  gnutls_x509_privkey_t raw_key;
  VARNOK_GNUTLS("creating the key", gnutls_x509_privkey_init(&raw_key));
  X509Key x509_key(raw_key);
  // The bits argument carries the choice of curve here, not a key length.
  VARNOK_GNUTLS("generating the key", gnutls_x509_privkey_generate(x509_key.get(), GNUTLS_PK_ECDSA,
                                                                   GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0));
  gnutls_privkey_t raw_priv;
  VARNOK_GNUTLS("creating the signing key", gnutls_privkey_init(&raw_priv));
  PrivKey priv(raw_priv);
  // With flags of 0 the signing key refers to `x509_key` instead of copying it. `priv` is declared
  // later and so is destroyed first, an order that has to be kept.
  VARNOK_GNUTLS("loading the signing key", gnutls_privkey_import_x509(priv.get(), x509_key.get(), 0));
  const auto serial = VARNOK_TRY(serial_of(priv.get()));

  gnutls_x509_crt_t raw_crt;
  VARNOK_GNUTLS("creating the certificate", gnutls_x509_crt_init(&raw_crt));
  X509Crt crt(raw_crt);
  // Extensions such as the alternative name set below exist only in version 3 certificates.
  VARNOK_GNUTLS("setting the version", gnutls_x509_crt_set_version(crt.get(), 3));
  VARNOK_GNUTLS("setting the public key", gnutls_x509_crt_set_key(crt.get(), x509_key.get()));
  VARNOK_GNUTLS("setting the serial number", gnutls_x509_crt_set_serial(crt.get(), serial.data(), serial.size()));
  // Fixed dates far apart, so the certificate does not depend on the host's clock when it is made
  // and needs no renewal.
  VARNOK_GNUTLS("setting the validity", gnutls_x509_crt_set_activation_time(crt.get(), utc_midnight(1975)));
  VARNOK_GNUTLS("setting the validity", gnutls_x509_crt_set_expiration_time(crt.get(), utc_midnight(4096)));
  VARNOK_GNUTLS("setting the subject", gnutls_x509_crt_set_dn_by_oid(crt.get(), GNUTLS_OID_X520_COMMON_NAME, 0,
                                                                      kCommonName.data(), kCommonName.size()));
  // The same name as the subject, as a self-signed certificate is its own issuer.
  VARNOK_GNUTLS("setting the issuer", gnutls_x509_crt_set_issuer_dn_by_oid(crt.get(), GNUTLS_OID_X520_COMMON_NAME, 0,
                                                                            kCommonName.data(), kCommonName.size()));
  VARNOK_GNUTLS("setting the server name",
                gnutls_x509_crt_set_subject_alt_name(crt.get(), GNUTLS_SAN_DNSNAME, kServerName.data(),
                                                     static_cast<unsigned>(kServerName.size()), GNUTLS_FSAN_SET));
  // The certificate is passed as its own issuer. Signing comes after all the setters because the
  // signature covers the fields they fill.
  VARNOK_GNUTLS("signing the certificate", gnutls_x509_crt_privkey_sign(crt.get(), crt.get(), priv.get(),
                                                                         GNUTLS_DIG_SHA256, 0));

  Datum crt_der, key_der;
  VARNOK_GNUTLS("encoding the certificate", gnutls_x509_crt_export2(crt.get(), GNUTLS_X509_FMT_DER, &crt_der.d));
  VARNOK_GNUTLS("encoding the key", gnutls_x509_privkey_export2_pkcs8(x509_key.get(), GNUTLS_X509_FMT_DER, nullptr,
                                                                       GNUTLS_PKCS_PLAIN, &key_der.d));
  Generated out;
  out.key.assign(key_der.bytes().begin(), key_der.bytes().end());
  out.certificate.assign(crt_der.bytes().begin(), crt_der.bytes().end());
  // Wipes GnuTLS's copy of the key before `key_der` frees it. `gnutls_memset` is used since a
  // plain `memset` just before a free may be optimised away.
  gnutls_memset(key_der.d.data, 0, key_der.d.size);
  return out;
}

#undef VARNOK_GNUTLS

ServerCertificate make_result(std::vector<uint8_t> key, std::vector<uint8_t> certificate) {
  ServerCertificate out;
  // Must be computed before the certificate's bytes are moved into the chain below.
  out.fingerprint = fingerprint(certificate);
  out.key = std::move(key);
  out.chain.push_back(std::move(certificate));
  return out;
}

// Anything the file system reports metadata for, a directory or a dangling
// name's target included, counts as present.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

// Reads the first block with this label and ignores the text around it. A missing marker and a bad
// base64 character both give nothing, so the caller cannot tell them apart.
std::optional<std::vector<uint8_t>> read_pem_block(std::string_view text, std::string_view label) {
  const std::string begin = "-----BEGIN " + std::string(label) + "-----";
  const std::string end = "-----END " + std::string(label) + "-----";
  std::size_t start = text.find(begin);
  if (start == std::string_view::npos) return std::nullopt;
  text.remove_prefix(start + begin.size());
  std::size_t stop = text.find(end);
  if (stop == std::string_view::npos) return std::nullopt;
  std::string_view body = text.substr(0, stop);

  std::string compact;
  compact.reserve(body.size());
  while (!body.empty()) {
    auto hit = modload::find_white_space(body);
    if (hit.offset == std::string_view::npos) {
      compact.append(body);
      break;
    }
    // Joins the pieces between white space: "QUJD\r\nREVG" becomes "QUJDREVG". The hit carries its
    // own length because Unicode white space may take several bytes.
    compact.append(body.substr(0, hit.offset));
    body.remove_prefix(hit.offset + hit.length);
  }
  return base64_decode(compact);
}

std::string write_pem_block(std::span<const uint8_t> der, std::string_view label) {
  const std::string encoded = base64_encode(der);
  std::string out = "-----BEGIN " + std::string(label) + "-----\r\n";
  // 64 characters a line, with `append` cutting the last one short: 100 bytes encode to 136
  // characters, giving lines of 64, 64 and 8.
  for (std::size_t i = 0; i < encoded.size(); i += 64) {
    out.append(encoded, i, 64);
    out += "\r\n";
  }
  out += "-----END " + std::string(label) + "-----\r\n";
  return out;
}

std::string fingerprint_hex(const ServerCertificate& certificate) {
  return script::hex_of_32_bytes(certificate.fingerprint);
}

Result<ServerCertificate, CertError> load_or_create(const fs::path& directory) {
  const fs::path key_path = directory / kKeyFile;
  const fs::path certificate_path = directory / kCertificateFile;

  // Both files are needed. If either is missing, a new pair is made, an existing file of that name
  // is replaced and the fingerprint changes.
  if (present(key_path) && present(certificate_path)) {
    const std::string certificate_text = VARNOK_TRY(read_text(certificate_path));
    const std::string key_text = VARNOK_TRY(read_text(key_path));
    auto certificate = read_pem_block(certificate_text, kCertificateLabel);
    // A damaged file stops here with an error instead of leading to a new pair, because clients
    // have pinned the old fingerprint.
    if (!certificate) return CertError::unreadable(certificate_path, "no CERTIFICATE block found");
    auto key = read_pem_block(key_text, kPrivateKeyLabel);
    if (!key) return CertError::unreadable(key_path, "no PRIVATE KEY block found");
    return make_result(std::move(*key), std::move(*certificate));
  }

  std::error_code ec;
  fs::create_directories(directory, ec);
  if (ec) return CertError::io(directory, Error(ec.message()));
  // Done before any file is touched, so a failure in GnuTLS leaves the directory's files as they
  // were.
  Generated generated = VARNOK_TRY(generate());
  std::string key_pem = write_pem_block(generated.key, kPrivateKeyLabel);
  // The certificate goes first. If a first start is cut off between the two writes there is no key
  // yet, so the next start generates a fresh pair. The certificate is public and readable by all;
  // the key below is for its owner alone.
  VARNOK_TRY(write_file(certificate_path, write_pem_block(generated.certificate, kCertificateLabel),
                        S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH));
  // The result is kept instead of being returned through VARNOK_TRY, so that the key's text is
  // wiped on failure as well as on success.
  auto written = write_file(key_path, key_pem, S_IRUSR | S_IWUSR);
  gnutls_memset(key_pem.data(), 0, key_pem.size());
  if (!written.ok()) return std::move(written).error();
  return make_result(std::move(generated.key), std::move(generated.certificate));
}

}  // namespace cert
}  // namespace varnok
