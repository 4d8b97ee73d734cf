// The player's own signing key, kept in a key file of exactly the 32 seed
// bytes and created on first use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/crypto.h"
#include "core/identity/error.h"
#include "core/identity/uuid.h"

namespace varnok {

class IdentityKey {
 public:
  // Reads the key file, or creates it from the secure random source when it
  // does not exist. An existing file is never truncated or replaced: a file of
  // the wrong size is refused with `KeyFileSize` and left for the user to move
  // aside. Two processes creating the key at once agree on the one that landed.
  static Result<IdentityKey, IdentityError> load_or_create(const std::filesystem::path& path);

  const identity::PublicKey& public_key() const { return public_key_; }
  // The UUID of the identity this key founds as a root key.
  PlayerUuid player_uuid() const { return PlayerUuid::from_public_key(public_key_); }
  // Deterministic Ed25519 signature of the message as given.
  ed25519::Signature sign(std::span<const uint8_t> message) const { return signing_key_.sign(message); }

 private:
  explicit IdentityKey(const ed25519::Seed& seed);
  ed25519::SigningKey signing_key_;
  identity::PublicKey public_key_;
};

}  // namespace varnok
