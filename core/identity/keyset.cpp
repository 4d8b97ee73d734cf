/*
 * Keeps the keys of one player identity and checks the signed requests that change them. A set
 * starts from a root key; verify_add and verify_rotate rebuild the signed message from their
 * arguments and the identity's UUID, and alter the set only once their checks have passed.
 * Replaced keys stay in the set with a revocation time, so they can be told from unknown ones. The
 * functions in the identity namespace build those messages and check login signatures, which lead
 * to a UUID for the key.
 */
#include "core/identity/keyset.h"

#include "core/identity/tags.h"

namespace varnok {

namespace {

void append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void append(std::vector<uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Lays out tag, UUID, key and then the commitment; an absent commitment adds no bytes. Signer and
// verifier must build the same bytes, so a change of order or tag makes existing signatures fail.
std::vector<uint8_t> key_change_message(std::string_view tag, const PlayerUuid& uuid,
                                        const identity::PublicKey& key,
                                        const std::optional<KeyCommitment>& commitment) {
  std::vector<uint8_t> out;
  out.reserve(tag.size() + 96);
  append(out, tag);
  append(out, uuid.bytes());
  append(out, key.bytes());
  if (commitment) append(out, commitment->bytes);
  return out;
}

}  // namespace

// Only a hash of the successor is kept, so the set can recognise that key later without naming it
// now.
KeyCommitment KeyCommitment::of(const identity::PublicKey& successor) {
  return KeyCommitment{blake3::hash_tagged(identity::tags::kKeyCommitment, successor.bytes())};
}

std::string KeySetError::message() const {
  switch (kind) {
    case Kind::NameTaken: return "the name `" + name + "` is held by another player";
    case Kind::UnknownIdentity: return "unknown identity";
    case Kind::NotAuthorised: return "the request is not signed by an authorised key for this identity";
    case Kind::SignerRevoked: return "the signing key has been revoked";
    case Kind::SignatureRejected: return "signature verification failed";
    case Kind::AlreadyAuthorised: return "that key is already authorised for this identity";
    case Kind::CommitmentMismatch:
      return "the proposed key does not match this key's pre-committed successor. A stolen key cannot rotate an "
             "identity away from its owner \u2014 this is that protection working.";
    case Kind::NoCommitment:
      return "this key has no pre-committed successor and therefore cannot be rotated. Add a new key signed by an "
             "existing one, or ask an admin for a rebind.";
    case Kind::NotInSet: return "that key is not part of this identity";
    case Kind::KeyInUse: return "that key is already authorised for another identity";
  }
  return "key set error";
}

KeySet KeySet::new_root(const identity::PublicKey& key, std::optional<KeyCommitment> commitment, int64_t now) {
  KeySet set(key);
  // The root entry names no adder, which is how from_entries finds it again.
  set.keys_.emplace(key, KeyEntry{key, commitment, now, std::nullopt, std::nullopt});
  return set;
}

Result<KeySet, KeySetError> KeySet::from_entries(std::span<const KeyEntry> entries) {
  const KeyEntry* root = nullptr;
  // The first entry without an adder is the root; an empty list, or one where each entry has an
  // adder, is refused.
  for (const KeyEntry& entry : entries) {
    if (!entry.added_by_pubkey) {
      root = &entry;
      break;
    }
  }
  if (root == nullptr) return KeySetError::of(KeySetError::Kind::NotInSet);
  KeySet set(root->pubkey);
  // If a key occurs twice, the later entry wins.
  for (const KeyEntry& entry : entries) set.keys_.insert_or_assign(entry.pubkey, entry);
  return set;
}

void KeySet::put_active(const identity::PublicKey& key, std::optional<KeyCommitment> next, int64_t now,
                        const identity::PublicKey& adder) {
  std::optional<identity::PublicKey> added_by;
  // The root gets no adder even when it comes back by rotation or rebind; otherwise from_entries
  // could find no root in the saved entries.
  if (key != root_key_) added_by = adder;
  keys_.insert_or_assign(key, KeyEntry{key, next, now, added_by, std::nullopt});
}

Result<void, KeySetError> KeySet::verify_add(const identity::PublicKey& signer, const identity::PublicKey& new_key,
                                             const std::optional<KeyCommitment>& commitment,
                                             const identity::Signature& signature, int64_t now) {
  auto found = keys_.find(signer);
  if (found == keys_.end()) return KeySetError::of(KeySetError::Kind::NotAuthorised);
  if (!found->second.active()) return KeySetError::of(KeySetError::Kind::SignerRevoked);
  // Revoked keys are still in the set, so adding one again ends here; verify_rotate and rebind can
  // bring one back.
  if (keys_.contains(new_key)) return KeySetError::of(KeySetError::Kind::AlreadyAuthorised);
  // The message covers this set's UUID, so a signature given for another identity does not pass.
  if (!identity::verify_signature(signer, identity::add_key_message(uuid_, new_key, commitment), signature))
    return KeySetError::of(KeySetError::Kind::SignatureRejected);
  keys_.emplace(new_key, KeyEntry{new_key, commitment, now, signer, std::nullopt});
  return {};
}

Result<Rotation, KeySetError> KeySet::verify_rotate(const identity::PublicKey& current,
                                                    const identity::PublicKey& proposed,
                                                    const std::optional<KeyCommitment>& next_commitment,
                                                    const identity::Signature& signature, int64_t now) {
  auto found = keys_.find(current);
  if (found == keys_.end()) return KeySetError::of(KeySetError::Kind::NotAuthorised);
  KeyEntry& entry = found->second;
  if (!entry.active()) return KeySetError::of(KeySetError::Kind::SignerRevoked);
  if (!entry.next_key_hash) return KeySetError::of(KeySetError::Kind::NoCommitment);
  // The commitment is compared before the signature, so a wrong successor is reported as such even
  // if the signature is bad too.
  if (KeyCommitment::of(proposed) != *entry.next_key_hash)
    return KeySetError::of(KeySetError::Kind::CommitmentMismatch);
  if (!identity::verify_signature(current, identity::rotate_key_message(uuid_, proposed, next_commitment),
                                  signature))
    return KeySetError::of(KeySetError::Kind::SignatureRejected);
  // Revoke before adding: if proposed equals current, put_active then replaces the entry with an
  // active one. In the other order the key would end up revoked.
  entry.revoked_at = now;
  // A proposed key already in the set (revoked, say) gets a fresh entry.
  put_active(proposed, next_commitment, now, current);
  return Rotation{current, proposed, now, next_commitment};
}

void KeySet::rebind(const identity::PublicKey& new_key, int64_t now) {
  // Entries revoked earlier keep their time. This loop has to run before put_active, or the new
  // key would be revoked at once.
  for (auto& [key, entry] : keys_)
    if (entry.active()) entry.revoked_at = now;
  // Without a commitment the new key cannot be rotated; verify_rotate answers NoCommitment.
  put_active(new_key, std::nullopt, now, root_key_);
}

std::vector<KeyEntry> KeySet::entries() const {
  std::vector<KeyEntry> out;
  out.reserve(keys_.size());
  for (const auto& [key, entry] : keys_) out.push_back(entry);
  return out;
}

namespace identity {

std::vector<uint8_t> add_key_message(const PlayerUuid& uuid, const PublicKey& new_key,
                                     const std::optional<KeyCommitment>& commitment) {
  return key_change_message(tags::kAddKey, uuid, new_key, commitment);
}

std::vector<uint8_t> rotate_key_message(const PlayerUuid& uuid, const PublicKey& proposed,
                                        const std::optional<KeyCommitment>& next_commitment) {
  return key_change_message(tags::kRotateKey, uuid, proposed, next_commitment);
}

std::vector<uint8_t> auth_challenge_message(const Challenge& challenge, std::span<const uint8_t> binding,
                                            uint32_t protocol_version) {
  std::vector<uint8_t> out(tags::kLogin.begin(), tags::kLogin.end());
  out.reserve(out.size() + challenge.size() + binding.size() + 4);
  append(out, challenge);
  append(out, binding);
  // The version goes in as four bytes, lowest first: 258 becomes 2, 1, 0, 0.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(protocol_version >> shift));
  return out;
}

bool verify_signature(const PublicKey& key, std::span<const uint8_t> message, const Signature& signature) {
  return ed25519::verify(key.bytes(), message, signature);
}

Result<void, IdentityError> verify_auth_challenge(const PublicKey& key, const Challenge& challenge,
                                                  std::span<const uint8_t> binding, uint32_t protocol_version,
                                                  const Signature& signature) {
  // The message is rebuilt from the caller's own challenge, so a signature over a different one
  // fails.
  if (!verify_signature(key, auth_challenge_message(challenge, binding, protocol_version), signature))
    return IdentityError::verification_failed();
  return {};
}

Result<LoginProof, IdentityError> verify_login_proof(const KeyLookup& lookup, const PublicKey& key,
                                                     const Challenge& challenge, std::span<const uint8_t> binding,
                                                     uint32_t protocol_version, const Signature& signature) {
  // Returns early on failure, so lookup is asked only about keys whose holder has proved
  // possession.
  VARNOK_TRY(verify_auth_challenge(key, challenge, binding, protocol_version, signature));
  // An added or rotated key belongs to an identity founded by another key, so the held UUID comes
  // first; deriving one from the key would give a different player.
  if (std::optional<PlayerUuid> held = lookup(key)) return LoginProof{*held, false};
  return LoginProof{PlayerUuid::from_public_key(key), true};
}

}  // namespace identity

}  // namespace varnok
