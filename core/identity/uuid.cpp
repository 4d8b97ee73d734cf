#include "core/identity/uuid.h"

#include <sodium.h>

#include <algorithm>
#include <ostream>

#include "core/identity/tags.h"
#include "core/text.h"

namespace varnok {

namespace {

std::string hex(std::span<const uint8_t> bytes) { return hex_lower(bytes); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace identity {

Result<PublicKey, IdentityError> public_key_from_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() != 32) return IdentityError::bad_public_key();
  // libsodium's check also demands the prime-order subgroup, so a key with a
  // small-order component mixed in is refused as well: such a key has no use
  // but to give one signer several distinct encodings.
  static const bool sodium_ready = sodium_init() >= 0;
  if (!sodium_ready || crypto_core_ed25519_is_valid_point(bytes.data()) != 1) return IdentityError::bad_public_key();
  ed25519::PublicKey key;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return PublicKey(key);
}

std::ostream& operator<<(std::ostream& os, const PublicKey& key) { return os << hex(key.bytes()); }

}  // namespace identity

PlayerUuid PlayerUuid::from_public_key(const identity::PublicKey& key) {
  return PlayerUuid(blake3::hash_tagged(identity::tags::kPlayerUuid, key.bytes()));
}

Result<PlayerUuid, IdentityError> PlayerUuid::parse(std::string_view text) {
  if (text.size() != 64) return IdentityError::bad_uuid(std::string(text));
  std::array<uint8_t, 32> bytes;
  for (std::size_t i = 0; i < 32; ++i) {
    int high = hex_value(text[2 * i]);
    int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return IdentityError::bad_uuid(std::string(text));
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return PlayerUuid(bytes);
}

std::string PlayerUuid::to_hex() const { return hex(bytes_); }

std::string PlayerUuid::short_form() const { return hex(std::span(bytes_).first(6)); }

std::ostream& operator<<(std::ostream& os, const PlayerUuid& uuid) {
  return os << "PlayerUuid(" << uuid.short_form() << ")";
}

}  // namespace varnok
