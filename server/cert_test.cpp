#include "server/cert.h"

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/modload/test_mods.h"

namespace varnok {
namespace {

namespace fs = std::filesystem;
using modload::testing::TempDir;
using modload::testing::write_file;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

unsigned file_mode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 0777;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A parsed certificate, freed on scope exit.
struct Parsed {
  gnutls_x509_crt_t crt = nullptr;
  explicit Parsed(std::span<const uint8_t> der) {
    gnutls_x509_crt_init(&crt);
    gnutls_datum_t d{const_cast<uint8_t*>(der.data()), static_cast<unsigned>(der.size())};
    EXPECT_EQ(gnutls_x509_crt_import(crt, &d, GNUTLS_X509_FMT_DER), 0);
  }
  ~Parsed() { gnutls_x509_crt_deinit(crt); }
  std::string dn(bool issuer) const {
    gnutls_datum_t out{};
    EXPECT_EQ(issuer ? gnutls_x509_crt_get_issuer_dn3(crt, &out, 0) : gnutls_x509_crt_get_dn3(crt, &out, 0), 0);
    std::string text(reinterpret_cast<const char*>(out.data), out.size);
    gnutls_free(out.data);
    return text;
  }
};

TEST(ServerCertificate, CreatesAP256CertificateWithTheFixedFieldsAndOneExtension) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "worlds" / "home";
  auto created = cert::load_or_create(dir);
  ASSERT_TRUE(created.ok()) << created.error().to_error();
  const ServerCertificate& c = created.value();
  ASSERT_EQ(c.chain.size(), 1u);

  // Exactly the two files: no temporary file is left behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"server-cert.pem", "server-key.pem"}));
  EXPECT_EQ(file_mode(dir / "server-key.pem"), 0600u);

  // PEM as written: the markers, base64 lines of 64 characters, CR LF after every line.
  const std::string pem = read_file(dir / "server-cert.pem");
  ASSERT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----\r\n"));
  ASSERT_TRUE(pem.ends_with("-----END CERTIFICATE-----\r\n"));
  std::istringstream lines(replace_all(pem, "\r\n", "\n"));
  std::vector<std::size_t> lengths;
  for (std::string line; std::getline(lines, line);) lengths.push_back(line.size());
  ASSERT_GE(lengths.size(), 4u);
  for (std::size_t i = 1; i + 2 < lengths.size(); ++i) EXPECT_EQ(lengths[i], 64u) << "line " << i;
  EXPECT_LE(lengths[lengths.size() - 2], 64u);
  EXPECT_EQ(std::count(pem.begin(), pem.end(), '\n'), std::count(pem.begin(), pem.end(), '\r'));
  EXPECT_EQ(cert::read_pem_block(pem, "CERTIFICATE"), c.chain[0]);
  EXPECT_EQ(cert::read_pem_block(read_file(dir / "server-key.pem"), "PRIVATE KEY"), c.key);

  Parsed parsed(c.chain[0]);
  gnutls_x509_crt_t crt = parsed.crt;
  EXPECT_EQ(gnutls_x509_crt_get_version(crt), 3);
  unsigned bits = 0;
  EXPECT_EQ(gnutls_x509_crt_get_pk_algorithm(crt, &bits), GNUTLS_PK_ECDSA);
  gnutls_ecc_curve_t curve{};
  gnutls_datum_t x{}, y{};
  ASSERT_EQ(gnutls_x509_crt_get_pk_ecc_raw(crt, &curve, &x, &y), 0);
  EXPECT_EQ(curve, GNUTLS_ECC_CURVE_SECP256R1);
  EXPECT_EQ(gnutls_x509_crt_get_signature_algorithm(crt), GNUTLS_SIGN_ECDSA_SHA256);
  EXPECT_EQ(parsed.dn(false), "CN=Varnok server");
  EXPECT_EQ(parsed.dn(true), "CN=Varnok server");
  EXPECT_EQ(gnutls_x509_crt_get_activation_time(crt), 157766400);     // 1975-01-01 00:00:00 UTC
  EXPECT_EQ(gnutls_x509_crt_get_expiration_time(crt), 67090118400);  // 4096-01-01 00:00:00 UTC

  // One extension, the subject alternative name, holding one DNS name.
  char oid[128];
  size_t oid_size = sizeof oid;
  unsigned critical = 0;
  ASSERT_EQ(gnutls_x509_crt_get_extension_info(crt, 0, oid, &oid_size, &critical), 0);
  EXPECT_STREQ(oid, "2.5.29.17");
  oid_size = sizeof oid;
  EXPECT_EQ(gnutls_x509_crt_get_extension_info(crt, 1, oid, &oid_size, &critical),
            GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE);
  char san[64];
  size_t san_size = sizeof san;
  EXPECT_EQ(gnutls_x509_crt_get_subject_alt_name(crt, 0, san, &san_size, nullptr), GNUTLS_SAN_DNSNAME);
  EXPECT_EQ(std::string(san, san_size), "varnok-server");
  san_size = sizeof san;
  EXPECT_LT(gnutls_x509_crt_get_subject_alt_name(crt, 1, san, &san_size, nullptr), 0);

  // Serial: SHA-256 of the uncompressed point (coordinates padded to 32
  // bytes), first 20 bytes, top bit cleared.
  std::vector<uint8_t> point{0x04};
  for (const gnutls_datum_t* coord : {&x, &y}) {
    std::vector<uint8_t> v(coord->data, coord->data + coord->size);
    while (v.size() > 32 && v.front() == 0) v.erase(v.begin());
    v.insert(v.begin(), 32 - v.size(), 0);
    point.insert(point.end(), v.begin(), v.end());
  }
  gnutls_free(x.data);
  gnutls_free(y.data);
  uint8_t digest[32];
  ASSERT_EQ(gnutls_hash_fast(GNUTLS_DIG_SHA256, point.data(), point.size(), digest), 0);
  digest[0] &= 0x7F;
  uint8_t serial[40];
  size_t serial_size = sizeof serial;
  ASSERT_EQ(gnutls_x509_crt_get_serial(crt, serial, &serial_size), 0);
  // A DER integer is minimal: a leading 0x00 (one key in 128) is dropped
  // unless the next byte has its top bit set, where it keeps the number
  // positive.
  std::vector<uint8_t> expected(digest, digest + 20);
  while (expected.size() > 1 && expected[0] == 0 && expected[1] < 0x80) expected.erase(expected.begin());
  EXPECT_EQ(std::vector<uint8_t>(serial, serial + serial_size), expected);

  // The key is unencrypted PKCS#8 and belongs to the certificate, whose
  // signature it made.
  gnutls_x509_privkey_t key;
  gnutls_x509_privkey_init(&key);
  gnutls_datum_t key_der{const_cast<uint8_t*>(c.key.data()), static_cast<unsigned>(c.key.size())};
  ASSERT_EQ(gnutls_x509_privkey_import_pkcs8(key, &key_der, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN), 0);
  uint8_t key_id[64], crt_id[64];
  size_t key_id_size = sizeof key_id, crt_id_size = sizeof crt_id;
  ASSERT_EQ(gnutls_x509_privkey_get_key_id(key, 0, key_id, &key_id_size), 0);
  ASSERT_EQ(gnutls_x509_crt_get_key_id(crt, 0, crt_id, &crt_id_size), 0);
  EXPECT_EQ(std::vector<uint8_t>(key_id, key_id + key_id_size), std::vector<uint8_t>(crt_id, crt_id + crt_id_size));
  gnutls_x509_privkey_deinit(key);
  unsigned status = 0;
  ASSERT_EQ(gnutls_x509_crt_verify(crt, &crt, 1, GNUTLS_VERIFY_DISABLE_CA_SIGN, &status), 0);
  EXPECT_EQ(status, 0u);

  EXPECT_EQ(c.fingerprint, cert::fingerprint(c.chain[0]));
}

TEST(ServerCertificate, LaterStartsLoadTheSameCertificateWhateverItsLineLayout) {
  TempDir tmp;
  auto first = cert::load_or_create(tmp.path());
  ASSERT_TRUE(first.ok());
  const fs::path cert_path = tmp.path() / "server-cert.pem";
  const std::string crlf = read_file(cert_path);
  const std::string lf = replace_all(crlf, "\r\n", "\n");
  std::string one_line = "-----BEGIN CERTIFICATE-----" +
                         replace_all(crlf.substr(27, crlf.find("-----END") - 27), "\r\n", "") +
                         "-----END CERTIFICATE-----";

  struct Case {
    std::string name;
    std::string text;
  };
  const Case cases[] = {
      {"as written", crlf},
      {"LF line ends", lf},
      {"one line of base64", one_line},
      {"text around the block", "issued for the home world\n" + lf + "\ntrailing notes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(cert_path, c.text);
    auto again = cert::load_or_create(tmp.path());
    ASSERT_TRUE(again.ok()) << again.error().to_error();
    EXPECT_EQ(again.value().fingerprint, first.value().fingerprint);
    EXPECT_EQ(again.value().chain, first.value().chain);
    EXPECT_EQ(again.value().key, first.value().key);
    EXPECT_EQ(cert::fingerprint_hex(again.value()), cert::fingerprint_hex(first.value()));
  }
}

TEST(ServerCertificate, AMissingKeyGivesANewPairOverwritingTheOldCertificate) {
  TempDir tmp;
  auto first = cert::load_or_create(tmp.path());
  ASSERT_TRUE(first.ok());
  fs::remove(tmp.path() / "server-key.pem");
  auto second = cert::load_or_create(tmp.path());
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second.value().fingerprint, first.value().fingerprint);
  EXPECT_EQ(cert::read_pem_block(read_file(tmp.path() / "server-cert.pem"), "CERTIFICATE"), second.value().chain[0]);
  EXPECT_EQ(file_mode(tmp.path() / "server-key.pem"), 0600u);
}

TEST(ServerCertificate, RefusesFilesItCannotUseAndNamesTheFile) {
  const std::string cert_pem = "-----BEGIN CERTIFICATE-----\r\nQUJD\r\n-----END CERTIFICATE-----\r\n";
  const std::string key_pem = "-----BEGIN PRIVATE KEY-----\r\nQUJD\r\n-----END PRIVATE KEY-----\r\n";
  const std::string tail =
      ". Delete it and the matching key to generate a new one \u2014 every client will have to re-pin the "
      "server's fingerprint, which looks identical to an attack from their side, so say so publicly before "
      "doing it.";
  struct Case {
    std::string name;
    std::string cert;
    std::string key;
    std::string bad_file;
    std::string text_after_path;
  };
  const Case cases[] = {
      {"a character outside base64", "-----BEGIN CERTIFICATE-----\r\nQU*D\r\n-----END CERTIFICATE-----\r\n", key_pem,
       "server-cert.pem", "` is unreadable: no CERTIFICATE block found" + tail},
      {"a trusted-certificate block", replace_all(cert_pem, "CERTIFICATE", "TRUSTED CERTIFICATE"), key_pem,
       "server-cert.pem", "` is unreadable: no CERTIFICATE block found" + tail},
      {"an EC key block", cert_pem, replace_all(key_pem, "PRIVATE KEY", "EC PRIVATE KEY"), "server-key.pem",
       "` is unreadable: no PRIVATE KEY block found" + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    write_file(tmp.path() / "server-cert.pem", c.cert);
    write_file(tmp.path() / "server-key.pem", c.key);
    auto loaded = cert::load_or_create(tmp.path());
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().kind, CertError::Kind::Unreadable);
    EXPECT_EQ(loaded.error().to_error().to_string(),
              "the stored server certificate at `" + (tmp.path() / c.bad_file).string() + c.text_after_path);
    // Never replaced silently.
    EXPECT_EQ(read_file(tmp.path() / "server-cert.pem"), c.cert);
  }

  // A certificate file that is not UTF-8 cannot be read as text.
  TempDir tmp;
  write_file(tmp.path() / "server-cert.pem", "-----BEGIN CERTIFICATE-----\xff\r\n");
  write_file(tmp.path() / "server-key.pem", key_pem);
  auto loaded = cert::load_or_create(tmp.path());
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().kind, CertError::Kind::Io);
  Error error = loaded.error().to_error();
  EXPECT_EQ(error.message(), "could not access `" + (tmp.path() / "server-cert.pem").string() + "`");
  ASSERT_NE(error.cause(), nullptr);
}

TEST(ServerCertificate, IoFailuresNameThePathConcerned) {
  TempDir tmp;
  // A directory below a regular file cannot be created.
  write_file(tmp.path() / "plain", "x");
  auto under_file = cert::load_or_create(tmp.path() / "plain" / "world");
  ASSERT_FALSE(under_file.ok());
  EXPECT_EQ(under_file.error().kind, CertError::Kind::Io);
  EXPECT_EQ(under_file.error().path, tmp.path() / "plain" / "world");

  // The certificate is written before the key: with the key's name taken by a
  // directory, the certificate is in place and the key write fails.
  fs::create_directories(tmp.path() / "w" / "server-key.pem" / "inside");
  auto blocked = cert::load_or_create(tmp.path() / "w");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().message(), "could not access `" + (tmp.path() / "w" / "server-key.pem").string() + "`");
  EXPECT_TRUE(cert::read_pem_block(read_file(tmp.path() / "w" / "server-cert.pem"), "CERTIFICATE").has_value());
}

TEST(ServerCertificate, ReadsPemBlocksLeniently) {
  using Bytes = std::vector<uint8_t>;
  struct Case {
    std::string name;
    std::string text;
    std::optional<Bytes> bytes;
  };
  auto block = [](std::string body) { return "-----BEGIN X-----" + body + "-----END X-----"; };
  const Case cases[] = {
      {"plain", block("QUJD"), Bytes{'A', 'B', 'C'}},
      {"unicode white space", block("\xc2\xa0Q U\tJ\r\n\xe2\x80\x83" "D\xe3\x80\x80"), Bytes{'A', 'B', 'C'}},
      {"stops at the first =", block("QUI=*** not base64"), Bytes{'A', 'B'}},
      {"padding left out", block("QUI"), Bytes{'A', 'B'}},
      {"spare bits dropped", block("QUJDR"), Bytes{'A', 'B', 'C'}},
      {"empty body", block("\r\n"), Bytes{}},
      {"the first of two blocks", block("QQ==") + block("Qg=="), Bytes{'A'}},
      {"another character", block("QU-D"), std::nullopt},
      {"a byte that is not UTF-8", block("QU\xff" "D"), std::nullopt},
      {"no end line", "-----BEGIN X-----QUJD", std::nullopt},
      {"an end line before the begin line", "-----END X----------BEGIN X-----QUJD", std::nullopt},
      {"another label", "-----BEGIN XY-----QUJD-----END XY-----", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cert::read_pem_block(c.text, "X"), c.bytes);
  }

  // Written blocks read back for every length modulo 3.
  for (std::size_t n : {0u, 1u, 2u, 47u, 48u, 49u, 50u}) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    EXPECT_EQ(cert::read_pem_block(cert::write_pem_block(bytes, "X"), "X"), bytes) << n;
  }
  EXPECT_EQ(cert::write_pem_block(Bytes{'A', 'B'}, "X"), "-----BEGIN X-----\r\nQUI=\r\n-----END X-----\r\n");
}

TEST(ServerCertificate, FingerprintHexIsLowercaseZeroPadded) {
  ServerCertificate c;
  c.fingerprint.fill(0xAB);
  c.fingerprint[0] = 0x0A;
  c.fingerprint[31] = 0x00;
  const std::string hex = cert::fingerprint_hex(c);
  ASSERT_EQ(hex.size(), 64u);
  EXPECT_TRUE(hex.starts_with("0aab"));
  EXPECT_TRUE(hex.ends_with("ab00"));
}

}  // namespace
}  // namespace varnok
