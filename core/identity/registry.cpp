#include "core/identity/registry.h"

#include <algorithm>

namespace varnok {

namespace {

constexpr std::size_t kMaxNameBytes = 32;

// The stored rows of identities. Every statement runs by itself, with no
// enclosing transaction.
namespace rows {

struct KeyRow {
  std::vector<uint8_t> pubkey;
  std::optional<std::vector<uint8_t>> next_key_hash;
  int64_t added_at = 0;
  std::optional<std::vector<uint8_t>> added_by_pubkey;
  std::optional<int64_t> revoked_at;
};

sqlite::Value blob_or_null(const std::optional<std::array<uint8_t, 32>>& bytes) {
  if (!bytes) return nullptr;
  return sqlite::Blob{*bytes};
}

StoreResult<std::vector<std::string>> list_identities(WorldStore& store) {
  auto st = VARNOK_TRY(store.connection().prepare("SELECT DISTINCT uuid FROM player_keys ORDER BY uuid"));
  std::vector<std::string> out;
  while (VARNOK_TRY(st.step())) out.push_back(VARNOK_TRY(st.column_text(0)));
  return out;
}

StoreResult<std::vector<KeyRow>> load_player_keys(WorldStore& store, std::string_view uuid) {
  auto st = VARNOK_TRY(store.connection().prepare(
      "SELECT pubkey, next_key_hash, added_at, added_by_pubkey, revoked_at\n"
      "             FROM player_keys WHERE uuid = ?1\n"
      "             ORDER BY added_at, pubkey"));
  VARNOK_TRY(st.bind_all({uuid}));
  std::vector<KeyRow> out;
  while (VARNOK_TRY(st.step())) {
    KeyRow row;
    row.pubkey = VARNOK_TRY(st.column_blob(0));
    row.next_key_hash = VARNOK_TRY(st.column_blob_or_null(1));
    row.added_at = VARNOK_TRY(st.column_int(2));
    row.added_by_pubkey = VARNOK_TRY(st.column_blob_or_null(3));
    row.revoked_at = VARNOK_TRY(st.column_int_or_null(4));
    out.push_back(std::move(row));
  }
  return out;
}

StoreResult<std::vector<std::pair<std::string, std::string>>> load_player_names(WorldStore& store) {
  auto st =
      VARNOK_TRY(store.connection().prepare("SELECT server_name, uuid FROM player_names ORDER BY server_name"));
  std::vector<std::pair<std::string, std::string>> out;
  while (VARNOK_TRY(st.step())) {
    std::string name = VARNOK_TRY(st.column_text(0));
    std::string uuid = VARNOK_TRY(st.column_text(1));
    out.emplace_back(std::move(name), std::move(uuid));
  }
  return out;
}

// Writes every column, so that a key a rotation or rebind made active again
// is stored active (revoked_at back to NULL) with its new adder and time.
StoreResult<void> upsert_player_key(WorldStore& store, std::string_view uuid, const KeyEntry& entry) {
  std::optional<std::array<uint8_t, 32>> next, adder;
  if (entry.next_key_hash) next = entry.next_key_hash->bytes;
  if (entry.added_by_pubkey) adder = entry.added_by_pubkey->bytes();
  sqlite::Value revoked = nullptr;
  if (entry.revoked_at) revoked = *entry.revoked_at;
  VARNOK_TRY(store.connection().execute(
      "INSERT INTO player_keys (uuid, pubkey, next_key_hash, added_at, added_by_pubkey, revoked_at)\n"
      "             VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
      "             ON CONFLICT(uuid, pubkey) DO UPDATE SET next_key_hash = excluded.next_key_hash,\n"
      "             added_at = excluded.added_at, added_by_pubkey = excluded.added_by_pubkey,\n"
      "             revoked_at = excluded.revoked_at",
      {uuid, sqlite::Blob{entry.pubkey.bytes()}, blob_or_null(next), entry.added_at, blob_or_null(adder),
       revoked}));
  return {};
}

StoreResult<void> claim_player_name(WorldStore& store, std::string_view name, std::string_view uuid) {
  VARNOK_TRY(store.connection().execute(
      "INSERT INTO player_names (server_name, uuid) VALUES (?1, ?2)\n"
      "             ON CONFLICT(server_name) DO UPDATE SET uuid = excluded.uuid",
      {name, uuid}));
  return {};
}

StoreResult<void> release_player_name(WorldStore& store, std::string_view name) {
  VARNOK_TRY(store.connection().execute("DELETE FROM player_names WHERE server_name = ?1", {name}));
  return {};
}

}  // namespace rows

// A stored key column: 32 bytes that pass the public-key check, or the reason.
Result<identity::PublicKey, std::string> stored_key(const std::vector<uint8_t>& bytes) {
  if (bytes.size() != 32) return "expected 32 bytes, found " + std::to_string(bytes.size());
  auto key = identity::public_key_from_bytes(bytes);
  if (!key.ok()) return key.error().message();
  return key.value();
}

Result<KeyEntry, std::string> entry_from_row(const rows::KeyRow& row) {
  KeyEntry entry{VARNOK_TRY(stored_key(row.pubkey)), std::nullopt, row.added_at, std::nullopt, row.revoked_at};
  if (row.next_key_hash) {
    if (row.next_key_hash->size() != 32)
      return "pre-rotation commitment is " + std::to_string(row.next_key_hash->size()) + " bytes, expected 32";
    KeyCommitment commitment;
    std::copy(row.next_key_hash->begin(), row.next_key_hash->end(), commitment.bytes.begin());
    entry.next_key_hash = commitment;
  }
  if (row.added_by_pubkey) entry.added_by_pubkey = VARNOK_TRY(stored_key(*row.added_by_pubkey));
  return entry;
}

// "requested" followed by one space and one or more ASCII digits.
bool is_numbered_form(std::string_view name, std::string_view requested) {
  if (name.size() < requested.size() + 2 || !name.starts_with(requested) || name[requested.size()] != ' ')
    return false;
  std::string_view digits = name.substr(requested.size() + 1);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string IdentityLoadError::message() const {
  switch (kind) {
    case Kind::World: return world ? world->message() : "world store error";
    case Kind::BadUuid: return "stored identity `" + uuid + "` has an unreadable UUID: " + reason;
    case Kind::BadKey:
      return "stored identity `" + uuid + "` has an unusable public key: " + reason +
             ". The row is kept; the identity is skipped so the rest of the server can start.";
    case Kind::BadKeySet: return "stored identity `" + uuid + "` does not form a valid key set: " + reason;
  }
  return "identity load error";
}

Error IdentityLoadError::to_error() const {
  if (kind == Kind::World && world) return world->to_error();
  return Error(message());
}

Result<LoadedIdentities, IdentityLoadError> IdentityRegistry::load(WorldStore& store) {
  LoadedIdentities out;
  IdentityRegistry& registry = out.registry;

  auto uuids = rows::list_identities(store);
  if (!uuids.ok()) return IdentityLoadError::of_world(std::move(uuids).error());
  for (const std::string& uuid_text : uuids.value()) {
    auto key_rows = rows::load_player_keys(store, uuid_text);
    if (!key_rows.ok()) return IdentityLoadError::of_world(std::move(key_rows).error());

    std::vector<KeyEntry> entries;
    std::optional<std::string> bad_key;
    for (const rows::KeyRow& row : key_rows.value()) {
      auto entry = entry_from_row(row);
      if (!entry.ok()) {
        bad_key = std::move(entry).error();
        break;
      }
      entries.push_back(std::move(entry).value());
    }
    if (bad_key) {
      out.problems.push_back(IdentityLoadError::of(IdentityLoadError::Kind::BadKey, uuid_text, *bad_key));
      continue;
    }
    auto set = KeySet::from_entries(entries);
    if (!set.ok()) {
      out.problems.push_back(
          IdentityLoadError::of(IdentityLoadError::Kind::BadKeySet, uuid_text, set.error().message()));
      continue;
    }
    registry.store_set(std::move(set).value());
    ++out.identities;
  }

  auto names = rows::load_player_names(store);
  if (!names.ok()) return IdentityLoadError::of_world(std::move(names).error());
  for (auto& [name, uuid_text] : names.value()) {
    auto uuid = PlayerUuid::parse(uuid_text);
    if (!uuid.ok()) {
      out.problems.push_back(
          IdentityLoadError::of(IdentityLoadError::Kind::BadUuid, uuid_text, uuid.error().message()));
      continue;
    }
    if (!registry.contains(uuid.value())) {
      out.problems.push_back(IdentityLoadError::of(IdentityLoadError::Kind::BadKeySet, uuid_text,
                                                   "holds the name `" + name + "` but has no loadable key set"));
      continue;
    }
    if (auto held = registry.names_.find(name); held != registry.names_.end()) {
      registry.held_names_[held->second].erase(name);
      held->second = uuid.value();
    } else {
      registry.names_.emplace(name, uuid.value());
    }
    registry.held_names_[uuid.value()].insert(std::move(name));
    ++out.names;
  }
  return out;
}

void IdentityRegistry::store_set(KeySet set) {
  const PlayerUuid uuid = set.uuid();
  if (auto old = identities_.find(uuid); old != identities_.end()) {
    for (const KeyEntry& entry : old->second.entries()) {
      auto indexed = key_index_.find(entry.pubkey);
      if (indexed != key_index_.end() && indexed->second == uuid) key_index_.erase(indexed);
    }
  }
  for (const KeyEntry& entry : set.entries())
    if (entry.active()) key_index_.insert_or_assign(entry.pubkey, uuid);
  identities_.insert_or_assign(uuid, std::move(set));
}

bool IdentityRegistry::held_elsewhere(const identity::PublicKey& key, const PlayerUuid& uuid) const {
  auto indexed = key_index_.find(key);
  return indexed != key_index_.end() && indexed->second != uuid;
}

std::optional<PlayerUuid> IdentityRegistry::uuid_for_key(const identity::PublicKey& key) const {
  auto indexed = key_index_.find(key);
  if (indexed == key_index_.end()) return std::nullopt;
  return indexed->second;
}

void IdentityRegistry::insert(KeySet set) {
  pending_identities_.insert(set.uuid());
  store_set(std::move(set));
}

Result<void, KeySetError> IdentityRegistry::add_key(const PlayerUuid& uuid, const AddKeyRequest& request) {
  auto found = identities_.find(uuid);
  if (found == identities_.end()) return KeySetError::of(KeySetError::Kind::UnknownIdentity);
  // The set's own checks come first, on a copy, so a refusal changes nothing.
  KeySet changed = found->second;
  VARNOK_TRY(changed.verify_add(request.signer, request.new_key, request.commitment, request.signature, request.now));
  if (held_elsewhere(request.new_key, uuid)) return KeySetError::of(KeySetError::Kind::KeyInUse);
  pending_identities_.insert(uuid);
  store_set(std::move(changed));
  return {};
}

Result<Rotation, KeySetError> IdentityRegistry::rotate_key(const PlayerUuid& uuid, const RotateKeyRequest& request) {
  auto found = identities_.find(uuid);
  if (found == identities_.end()) return KeySetError::of(KeySetError::Kind::UnknownIdentity);
  KeySet changed = found->second;
  Rotation rotation = VARNOK_TRY(changed.verify_rotate(request.current, request.proposed, request.next_commitment,
                                                       request.signature, request.now));
  if (held_elsewhere(request.proposed, uuid)) return KeySetError::of(KeySetError::Kind::KeyInUse);
  pending_identities_.insert(uuid);
  store_set(std::move(changed));
  return rotation;
}

Result<void, KeySetError> IdentityRegistry::rebind(const PlayerUuid& uuid, const identity::PublicKey& new_key,
                                                   int64_t now) {
  auto found = identities_.find(uuid);
  if (found == identities_.end()) return KeySetError::of(KeySetError::Kind::UnknownIdentity);
  if (held_elsewhere(new_key, uuid)) return KeySetError::of(KeySetError::Kind::KeyInUse);
  KeySet changed = found->second;
  changed.rebind(new_key, now);
  pending_identities_.insert(uuid);
  store_set(std::move(changed));
  return {};
}

std::optional<std::string> IdentityRegistry::name_of(const PlayerUuid& uuid) const {
  auto held = held_names_.find(uuid);
  if (held == held_names_.end() || held->second.empty()) return std::nullopt;
  return *held->second.begin();
}

std::optional<PlayerUuid> IdentityRegistry::holder_of(std::string_view name) const {
  auto found = names_.find(name);
  if (found == names_.end()) return std::nullopt;
  return found->second;
}

Result<void, KeySetError> IdentityRegistry::take_name(std::string_view name, const PlayerUuid& uuid) {
  if (auto found = names_.find(name); found != names_.end()) {
    if (found->second == uuid) return {};
    return KeySetError::name_taken(std::string(name));
  }
  std::set<std::string, std::less<>>& held = held_names_[uuid];
  if (!held.empty()) {
    auto first = held.begin();
    names_.erase(*first);
    pending_names_.insert(*first);
    held.erase(first);
  }
  names_.emplace(std::string(name), uuid);
  held.emplace(name);
  pending_names_.emplace(name);
  return {};
}

Result<std::string, KeySetError> IdentityRegistry::claim_name(std::string_view requested, const PlayerUuid& uuid,
                                                              uint32_t attempts) {
  if (std::optional<std::string> current = name_of(uuid);
      current && (*current == requested || is_numbered_form(*current, requested))) {
    VARNOK_TRY(take_name(*current, uuid));
    return *current;
  }
  if (take_name(requested, uuid).ok()) return std::string(requested);
  for (uint32_t n = 2; n <= attempts; ++n) {
    std::string candidate = std::string(requested) + " " + std::to_string(n);
    if (candidate.size() > kMaxNameBytes) break;
    if (take_name(candidate, uuid).ok()) return candidate;
  }
  return KeySetError::name_taken(std::string(requested));
}

Result<void, StoreError> IdentityRegistry::persist_changes(WorldStore& store) {
  if (pending_identities_.empty() && pending_names_.empty()) return {};
  // One commit for the lot: a crowd joining at once would otherwise commit
  // each of its key and name rows by itself, while the registry is held. A
  // failure rolls everything back and keeps it pending, so the next call
  // writes it all again.
  PendingRows pending = take_pending();
  auto written = write_rows(store, pending);
  if (!written.ok()) mark_pending(pending);
  return written;
}

IdentityRegistry::PendingRows IdentityRegistry::take_pending() {
  PendingRows rows;
  for (const PlayerUuid& uuid : pending_identities_) {
    auto found = identities_.find(uuid);
    if (found == identities_.end()) continue;
    rows.keys.emplace_back(uuid.to_hex(), found->second.entries());
  }
  for (const std::string& name : pending_names_) {
    if (auto holder = names_.find(name); holder != names_.end())
      rows.names.emplace_back(name, holder->second.to_hex());
    else
      rows.names.emplace_back(name, std::nullopt);
  }
  rows.identities = std::move(pending_identities_);
  rows.name_set = std::move(pending_names_);
  pending_identities_.clear();
  pending_names_.clear();
  return rows;
}

Result<void, StoreError> IdentityRegistry::write_rows(WorldStore& store, const PendingRows& pending) {
  if (pending.keys.empty() && pending.names.empty()) return {};
  auto tx = VARNOK_TRY(store.connection().begin());
  for (const auto& [uuid, entries] : pending.keys)
    for (const KeyEntry& entry : entries) VARNOK_TRY(rows::upsert_player_key(store, uuid, entry));
  for (const auto& [name, holder] : pending.names) {
    if (holder) {
      VARNOK_TRY(rows::claim_player_name(store, name, *holder));
    } else {
      VARNOK_TRY(rows::release_player_name(store, name));
    }
  }
  VARNOK_TRY(tx.commit());
  return {};
}

void IdentityRegistry::mark_pending(const PendingRows& pending) {
  pending_identities_.insert(pending.identities.begin(), pending.identities.end());
  pending_names_.insert(pending.name_set.begin(), pending.name_set.end());
}

}  // namespace varnok
