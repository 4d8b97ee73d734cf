// Public keys as every part of identity receives them, and the player UUID
// derived from an identity's root key.
#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "core/crypto.h"
#include "core/error.h"
#include "core/identity/error.h"

namespace varnok {

namespace identity {

// An Ed25519 public key that passed `public_key_from_bytes`: a canonical
// encoding of a point of the prime-order subgroup. The 32 bytes as received
// are what every hash, comparison and map key uses.
class PublicKey {
 public:
  const ed25519::PublicKey& bytes() const { return bytes_; }

  friend auto operator<=>(const PublicKey&, const PublicKey&) = default;
  friend bool operator==(const PublicKey&, const PublicKey&) = default;

 private:
  friend Result<PublicKey, IdentityError> public_key_from_bytes(std::span<const uint8_t> bytes);
  explicit PublicKey(const ed25519::PublicKey& bytes) : bytes_(bytes) {}
  ed25519::PublicKey bytes_;
};

// Refuses every length but 32, encodings that are not canonical points of the
// curve, and points outside the prime-order subgroup (small-order points, the
// neutral element among them, and mixed-order points alike).
Result<PublicKey, IdentityError> public_key_from_bytes(std::span<const uint8_t> bytes);

// Prints the key as 64 lowercase hex digits.
std::ostream& operator<<(std::ostream& os, const PublicKey& key);

}  // namespace identity

// 32 bytes naming one identity for good: BLAKE3 (ordinary mode) of the UUID
// tag followed by the identity's root public key. Compares by its bytes.
class PlayerUuid {
 public:
  PlayerUuid() = default;
  explicit PlayerUuid(const std::array<uint8_t, 32>& bytes) : bytes_(bytes) {}

  static PlayerUuid from_public_key(const identity::PublicKey& key);
  // 64 hex digits, either case; anything else is `BadUuid` with the whole text.
  static Result<PlayerUuid, IdentityError> parse(std::string_view text);

  // 64 lowercase hex digits.
  std::string to_hex() const;
  // The first 12 characters of the hex form, for logs and operator output.
  std::string short_form() const;

  const std::array<uint8_t, 32>& bytes() const { return bytes_; }

  // The order of the bytes. Maps keyed by players compare on every lookup:
  // the bytes are a digest, so the first eight nearly always settle it, read
  // as one number in the bytes' order instead of a call to compare 32.
  friend std::strong_ordering operator<=>(const PlayerUuid& a, const PlayerUuid& b) {
    for (size_t at = 0; at < 32; at += 8) {
      const uint64_t x = a.word(at);
      const uint64_t y = b.word(at);
      if (x != y) return x <=> y;
    }
    return std::strong_ordering::equal;
  }
  friend bool operator==(const PlayerUuid& a, const PlayerUuid& b) {
    return a.word(0) == b.word(0) && a.word(8) == b.word(8) && a.word(16) == b.word(16) && a.word(24) == b.word(24);
  }

 private:
  // Eight bytes from `at`, the first the most significant.
  uint64_t word(size_t at) const {
    uint64_t w;
    std::memcpy(&w, bytes_.data() + at, sizeof w);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w;
  }

  std::array<uint8_t, 32> bytes_{};
};

// The debug form: "PlayerUuid(" short form ")".
std::ostream& operator<<(std::ostream& os, const PlayerUuid& uuid);

}  // namespace varnok
