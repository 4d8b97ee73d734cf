// The engine's cryptographic primitives: BLAKE3 hashing, Ed25519 signatures
// and the operating system's secure random source.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"

namespace varnok {

namespace blake3 {

using Digest = std::array<uint8_t, 32>;

// BLAKE3 in its ordinary (unkeyed) mode, 32 bytes of output.
Digest hash(std::span<const uint8_t> bytes);
Digest hash(std::string_view text);

// BLAKE3(tag ‖ bytes): the fixed domain-separation tag is ordinary input hashed
// ahead of the bytes, so hashes made for different purposes never collide.
Digest hash_tagged(std::string_view tag, std::span<const uint8_t> bytes);

// Incremental form for input that arrives in pieces (files, digests over many
// files); feeding the pieces gives the same digest as hashing them joined.
class Hasher {
 public:
  Hasher();
  Hasher& update(std::span<const uint8_t> bytes);
  Hasher& update(std::string_view text);
  // Leaves the hasher as it was, so more input may follow.
  Digest finalize() const;

 private:
  // The C library's hasher state, kept inline so a Hasher needs no allocation.
  alignas(8) unsigned char state_[1920];
};

}  // namespace blake3

namespace ed25519 {

using Seed = std::array<uint8_t, 32>;       // the RFC 8032 private key
using PublicKey = std::array<uint8_t, 32>;  // the standard point encoding
using Signature = std::array<uint8_t, 64>;

class SigningKey {
 public:
  static SigningKey from_seed(const Seed& seed);

  SigningKey(const SigningKey&) = default;
  SigningKey& operator=(const SigningKey&) = default;
  ~SigningKey();

  Seed seed() const;
  PublicKey public_key() const;
  // Deterministic RFC 8032 signing of the message as given.
  Signature sign(std::span<const uint8_t> message) const;

 private:
  SigningKey() = default;
  std::array<uint8_t, 64> secret_{};  // seed ‖ public key
};

// Strict verification: refuses a non-canonical scalar S, an R or public key of
// small order, and non-canonical point encodings.
bool verify(const PublicKey& key, std::span<const uint8_t> message, const Signature& signature);

enum class PointCheck {
  Valid,       // a point of the curve that is not of small order
  NotAPoint,   // not 32 bytes, or not a point by the RFC 8032 decoding
  SmallOrder,  // a point whose eightfold multiple is the neutral element
};

// How a received public key encoding stands. Points of mixed order (a prime-order
// point plus a small-order one) are Valid: they are not of small order.
PointCheck check_public_key(std::span<const uint8_t> bytes);

}  // namespace ed25519

// Fills `out` from getrandom(2). Interrupted and short reads are resumed; any
// other failure is returned, never aborted on.
Status fill_secure_random(std::span<uint8_t> out);

namespace detail {
// The random source with its system call replaced, so that interruptions,
// short reads and failures can be shown in tests.
using GetrandomFn = long (*)(void* buffer, std::size_t length, unsigned flags);
Status fill_secure_random_with(GetrandomFn source, std::span<uint8_t> out);
}  // namespace detail

}  // namespace varnok
