#include "core/crypto.h"

#include <sodium.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <system_error>

#include "blake3.h"
#include "core/panic.h"

namespace varnok {

namespace blake3 {

static_assert(sizeof(blake3_hasher) <= 1920, "Hasher::state_ must hold a blake3_hasher");
static_assert(alignof(blake3_hasher) <= 8);

namespace {
blake3_hasher* state(unsigned char* storage) { return std::launder(reinterpret_cast<blake3_hasher*>(storage)); }
const blake3_hasher* state(const unsigned char* storage) {
  return std::launder(reinterpret_cast<const blake3_hasher*>(storage));
}
}  // namespace

Hasher::Hasher() { blake3_hasher_init(new (state_) blake3_hasher); }

Hasher& Hasher::update(std::span<const uint8_t> bytes) {
  blake3_hasher_update(state(state_), bytes.data(), bytes.size());
  return *this;
}

Hasher& Hasher::update(std::string_view text) {
  blake3_hasher_update(state(state_), text.data(), text.size());
  return *this;
}

Digest Hasher::finalize() const {
  Digest out;
  blake3_hasher_finalize(state(state_), out.data(), out.size());
  return out;
}

Digest hash(std::span<const uint8_t> bytes) { return Hasher().update(bytes).finalize(); }

Digest hash(std::string_view text) { return Hasher().update(text).finalize(); }

Digest hash_tagged(std::string_view tag, std::span<const uint8_t> bytes) {
  return Hasher().update(tag).update(bytes).finalize();
}

}  // namespace blake3

namespace ed25519 {

namespace {

// sodium_init picks the fastest code paths; it runs once, on first use, from
// whichever thread gets there first.
void ensure_sodium() {
  static const int status = sodium_init();
  if (status < 0) panic("libsodium could not be initialised");
}

constexpr PublicKey kNeutral = {1};

// RFC 8032 decoding refuses a y coordinate of p = 2^255 - 19 or more.
bool y_is_canonical(std::span<const uint8_t, 32> b) {
  if ((b[31] & 0x7F) != 0x7F) return true;
  for (int i = 30; i >= 1; --i)
    if (b[i] != 0xFF) return true;
  return b[0] < 0xED;
}

// The only points with x = 0 are y = 1 and y = p - 1; their encodings with
// the sign bit set name no point.
bool is_negative_zero_x(std::span<const uint8_t, 32> b) {
  if ((b[31] & 0x80) == 0) return false;
  static constexpr uint8_t y_one[32] = {1};
  static constexpr uint8_t y_minus_one[32] = {0xEC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  uint8_t y[32];
  std::copy(b.begin(), b.end(), y);
  y[31] &= 0x7F;
  return std::memcmp(y, y_one, 32) == 0 || std::memcmp(y, y_minus_one, 32) == 0;
}

}  // namespace

SigningKey SigningKey::from_seed(const Seed& seed) {
  ensure_sodium();
  SigningKey key;
  PublicKey pk;
  crypto_sign_seed_keypair(pk.data(), key.secret_.data(), seed.data());
  return key;
}

SigningKey::~SigningKey() { sodium_memzero(secret_.data(), secret_.size()); }

Seed SigningKey::seed() const {
  Seed s;
  std::copy_n(secret_.begin(), 32, s.begin());
  return s;
}

PublicKey SigningKey::public_key() const {
  PublicKey pk;
  std::copy_n(secret_.begin() + 32, 32, pk.begin());
  return pk;
}

Signature SigningKey::sign(std::span<const uint8_t> message) const {
  Signature sig;
  crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), secret_.data());
  return sig;
}

bool verify(const PublicKey& key, std::span<const uint8_t> message, const Signature& signature) {
  ensure_sodium();
  // libsodium's verifier (built without ED25519_COMPAT) is the strict one: it
  // refuses S >= L, small-order R and A, and non-canonical A; R is compared
  // by its encoding, so a non-canonical R never matches.
  if (check_public_key(key) != PointCheck::Valid) return false;
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
}

PointCheck check_public_key(std::span<const uint8_t> bytes) {
  ensure_sodium();
  if (bytes.size() != 32) return PointCheck::NotAPoint;
  std::span<const uint8_t, 32> b(bytes.data(), 32);
  if (!y_is_canonical(b) || is_negative_zero_x(b)) return PointCheck::NotAPoint;
  // Point addition decodes its operands and fails on an encoding that is not
  // on the curve; doubling three times gives the eightfold multiple.
  PublicKey p;
  std::copy(b.begin(), b.end(), p.begin());
  for (int i = 0; i < 3; ++i) {
    PublicKey doubled;
    if (crypto_core_ed25519_add(doubled.data(), p.data(), p.data()) != 0) return PointCheck::NotAPoint;
    p = doubled;
  }
  return p == kNeutral ? PointCheck::SmallOrder : PointCheck::Valid;
}

}  // namespace ed25519

namespace detail {

Status fill_secure_random_with(GetrandomFn source, std::span<uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    long got = source(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      int err = errno;
      if (err == EINTR) continue;
      return Error("the system's secure random source failed", Error(std::system_category().message(err)));
    }
    if (got == 0) return Error("the system's secure random source returned no bytes");
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace detail

Status fill_secure_random(std::span<uint8_t> out) {
  return detail::fill_secure_random_with(
      [](void* buffer, std::size_t length, unsigned flags) -> long { return getrandom(buffer, length, flags); },
      out);
}

}  // namespace varnok
