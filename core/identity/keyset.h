// One identity's keys: the root key that fixes its UUID, keys added by
// signed requests, rotations to pre-committed successors and operator
// rebinds; the signed messages of those requests and of the login proof.
//
// Every message is plain concatenated bytes (no lengths or separators):
//   add-key     tags::kAddKey    ‖ uuid ‖ new key      [‖ commitment]       81 / 113 bytes
//   rotate-key  tags::kRotateKey ‖ uuid ‖ proposed key [‖ next commitment]  84 / 116 bytes
//   login       tags::kLogin     ‖ challenge ‖ binding ‖ version (u32 LE)   60 + binding bytes
// Signatures over them are checked by strict Ed25519 verification.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/error.h"
#include "core/identity/error.h"
#include "core/identity/uuid.h"

namespace varnok {

namespace identity {
using Signature = ed25519::Signature;
using Challenge = std::array<uint8_t, 32>;
}  // namespace identity

// BLAKE3 (ordinary mode) of the commitment tag followed by a successor's
// public key: fixed in advance so that only that successor can replace a key.
struct KeyCommitment {
  std::array<uint8_t, 32> bytes{};

  static KeyCommitment of(const identity::PublicKey& successor);

  friend auto operator<=>(const KeyCommitment&, const KeyCommitment&) = default;
  friend bool operator==(const KeyCommitment&, const KeyCommitment&) = default;
};

// One key of an identity; the fields are the columns of its stored row.
struct KeyEntry {
  identity::PublicKey pubkey;
  std::optional<KeyCommitment> next_key_hash;  // absent: the key cannot be rotated
  int64_t added_at = 0;                        // seconds since 1970 UTC
  std::optional<identity::PublicKey> added_by_pubkey;  // absent only for the root key
  std::optional<int64_t> revoked_at;                   // absent while the key is active

  bool active() const { return !revoked_at.has_value(); }

  friend bool operator==(const KeyEntry&, const KeyEntry&) = default;
};

// What a successful rotation did.
struct Rotation {
  identity::PublicKey previous;
  identity::PublicKey key;
  int64_t at = 0;
  std::optional<KeyCommitment> next_commitment;

  friend bool operator==(const Rotation&, const Rotation&) = default;
};

// Refusals of key-set requests and of name claims.
struct KeySetError {
  enum class Kind : uint8_t {
    NameTaken,           // name
    UnknownIdentity,     //
    NotAuthorised,       //
    SignerRevoked,       //
    SignatureRejected,   //
    AlreadyAuthorised,   //
    CommitmentMismatch,  //
    NoCommitment,        //
    NotInSet,            //
    // The proposed key is active in another identity: taking it would move
    // that player's logins to this identity.
    KeyInUse,
  };

  Kind kind = Kind::NotAuthorised;
  std::string name;

  static KeySetError name_taken(std::string name) {
    KeySetError e{Kind::NameTaken, std::move(name)};
    return e;
  }
  static KeySetError of(Kind kind) { return KeySetError{kind, {}}; }

  std::string message() const;
  Error to_error() const { return Error(message()); }

  friend bool operator==(const KeySetError&, const KeySetError&) = default;
};

class KeySet {
 public:
  // A set whose only key is `key`, as its root.
  static KeySet new_root(const identity::PublicKey& key, std::optional<KeyCommitment> commitment, int64_t now);
  // Rebuilds a stored set; the entries come in stored order (added time, then
  // key), and the first without an adder is the root. `NotInSet` when none is.
  static Result<KeySet, KeySetError> from_entries(std::span<const KeyEntry> entries);

  // Adds `new_key` when an active key of the set signed the add-key message
  // for it. The set is unchanged on refusal.
  Result<void, KeySetError> verify_add(const identity::PublicKey& signer, const identity::PublicKey& new_key,
                                       const std::optional<KeyCommitment>& commitment,
                                       const identity::Signature& signature, int64_t now);
  // Replaces `current` by its pre-committed successor `proposed`, on a
  // rotate-key message signed by `current`. The set is unchanged on refusal.
  Result<Rotation, KeySetError> verify_rotate(const identity::PublicKey& current, const identity::PublicKey& proposed,
                                              const std::optional<KeyCommitment>& next_commitment,
                                              const identity::Signature& signature, int64_t now);
  // Revokes every active key and authorises `new_key` alone, added by the
  // root; the UUID stays.
  void rebind(const identity::PublicKey& new_key, int64_t now);

  // Every key the identity ever had, in ascending key order.
  std::vector<KeyEntry> entries() const;

  const identity::PublicKey& root_key() const { return root_key_; }
  const PlayerUuid& uuid() const { return uuid_; }

 private:
  explicit KeySet(const identity::PublicKey& root) : root_key_(root), uuid_(PlayerUuid::from_public_key(root)) {}
  // Files a fresh active entry, replacing any held under the same key. The
  // root key's entry never names an adder, even when a rotation or rebind
  // makes it active again: the missing adder is how a stored set finds its
  // root, and so its UUID.
  void put_active(const identity::PublicKey& key, std::optional<KeyCommitment> next, int64_t now,
                  const identity::PublicKey& adder);

  identity::PublicKey root_key_;
  PlayerUuid uuid_;
  std::map<identity::PublicKey, KeyEntry> keys_;
};

namespace identity {

// The signed messages, laid out as above.
std::vector<uint8_t> add_key_message(const PlayerUuid& uuid, const PublicKey& new_key,
                                     const std::optional<KeyCommitment>& commitment);
std::vector<uint8_t> rotate_key_message(const PlayerUuid& uuid, const PublicKey& proposed,
                                        const std::optional<KeyCommitment>& next_commitment);
std::vector<uint8_t> auth_challenge_message(const Challenge& challenge, std::span<const uint8_t> binding,
                                            uint32_t protocol_version);

// Strict Ed25519: a non-canonical S, a small-order R and a non-canonical R
// are refused along with any signature that does not verify.
bool verify_signature(const PublicKey& key, std::span<const uint8_t> message, const Signature& signature);

// Rebuilds the login message from what the verifier holds and checks the
// signature; `VerificationFailed` otherwise.
Result<void, IdentityError> verify_auth_challenge(const PublicKey& key, const Challenge& challenge,
                                                  std::span<const uint8_t> binding, uint32_t protocol_version,
                                                  const Signature& signature);

// For a public key, the identity that holds it as an active key, if any.
using KeyLookup = std::function<std::optional<PlayerUuid>(const PublicKey&)>;

struct LoginProof {
  PlayerUuid uuid;
  // No identity holds the key: the UUID is the one the key would found.
  bool is_new = false;

  friend bool operator==(const LoginProof&, const LoginProof&) = default;
};

// Checks the login signature, then names the identity that logs in.
Result<LoginProof, IdentityError> verify_login_proof(const KeyLookup& lookup, const PublicKey& key,
                                                     const Challenge& challenge, std::span<const uint8_t> binding,
                                                     uint32_t protocol_version, const Signature& signature);

}  // namespace identity

}  // namespace varnok
