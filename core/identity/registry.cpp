/*
 * Keeps identities and their names in memory above two tables, player_keys and player_names. With
 * a reader it works as a cache: lookups try memory first, read a missing identity in from the
 * file, and trim the least recently used beyond the capacity. Changes are made in memory and
 * marked pending; persist_changes later takes them as one batch, writes it in one transaction, and
 * settles it or marks it pending again. Identities with unwritten changes or on trial are pinned,
 * because the file could not give their state back. Even const lookups fill and reorder the maps,
 * so they are not plain reads.
 */
#include "core/identity/registry.h"

#include <algorithm>

#include "core/log.h"

namespace varnok {

namespace {

// Counted in bytes with the number suffix included; the searches in claim_name and found stop at
// the first numbered candidate above it.
constexpr std::size_t kMaxNameBytes = 32;

// The stored rows of identities. Every statement runs by itself, with no
// enclosing transaction.
namespace rows {

// Keeps the blobs at whatever length the file holds, so that a damaged column is found in
// entry_from_row and reported for its identity instead of failing the query.
struct KeyRow {
  std::vector<uint8_t> pubkey;
  std::optional<std::vector<uint8_t>> next_key_hash;
  int64_t added_at = 0;
  std::optional<std::vector<uint8_t>> added_by_pubkey;
  std::optional<int64_t> revoked_at;
};

// Absent becomes SQL NULL, not an empty blob. The difference matters on reload: the root is
// recognised by its missing adder.
sqlite::Value blob_or_null(const std::optional<std::array<uint8_t, 32>>& bytes) {
  if (!bytes) return nullptr;
  return sqlite::Blob{*bytes};
}

StoreResult<std::vector<std::string>> list_identities(WorldStore& store) {
  // The table has one row per key, hence DISTINCT. The order also decides which identities a
  // limited load keeps in memory: the first ones by UUID text.
  auto st = VARNOK_TRY(store.connection().prepare("SELECT DISTINCT uuid FROM player_keys ORDER BY uuid"));
  std::vector<std::string> out;
  while (VARNOK_TRY(st.step())) out.push_back(VARNOK_TRY(st.column_text(0)));
  return out;
}

StoreResult<std::vector<KeyRow>> load_player_keys(WorldStore& store, std::string_view uuid) {
  // The ordering is part of the contract with KeySet::from_entries, which takes the first entry
  // without an adder as the root; another order could pick another root and so another UUID.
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

StoreResult<std::vector<std::string>> names_held_by(WorldStore& store, std::string_view uuid) {
  auto st = VARNOK_TRY(
      store.connection().prepare("SELECT server_name FROM player_names WHERE uuid = ?1 ORDER BY server_name"));
  VARNOK_TRY(st.bind_all({uuid}));
  std::vector<std::string> out;
  while (VARNOK_TRY(st.step())) out.push_back(VARNOK_TRY(st.column_text(0)));
  return out;
}

StoreResult<std::optional<std::string>> holder_of_name(WorldStore& store, std::string_view name) {
  auto st = VARNOK_TRY(store.connection().prepare("SELECT uuid FROM player_names WHERE server_name = ?1"));
  VARNOK_TRY(st.bind_all({name}));
  // One step is enough: server_name is the conflict target of the upsert below, so it is unique
  // and a name has at most one row.
  if (!VARNOK_TRY(st.step())) return std::optional<std::string>();
  return std::optional<std::string>(VARNOK_TRY(st.column_text(0)));
}

// Rows are unique per identity and key, not per key, so the table itself lets several identities
// list the same active key; the caller gets them all and chooses.
StoreResult<std::vector<std::string>> holders_of_key(WorldStore& store, const identity::PublicKey& key) {
  auto st = VARNOK_TRY(store.connection().prepare(
      "SELECT uuid FROM player_keys WHERE pubkey = ?1 AND revoked_at IS NULL ORDER BY uuid"));
  VARNOK_TRY(st.bind_all({sqlite::Blob{key.bytes()}}));
  std::vector<std::string> out;
  while (VARNOK_TRY(st.step())) out.push_back(VARNOK_TRY(st.column_text(0)));
  return out;
}

StoreResult<bool> has_keys(WorldStore& store, std::string_view uuid) {
  // Asks only whether a row exists; whether the rows form a usable set is not checked here.
  auto st = VARNOK_TRY(store.connection().prepare("SELECT 1 FROM player_keys WHERE uuid = ?1 LIMIT 1"));
  VARNOK_TRY(st.bind_all({uuid}));
  return VARNOK_TRY(st.step());
}

// Writes every column, so that a key a rotation or rebind made active again
// is stored active (revoked_at back to NULL) with its new adder and time.
StoreResult<void> upsert_player_key(WorldStore& store, std::string_view uuid, const KeyEntry& entry) {
  std::optional<std::array<uint8_t, 32>> next, adder;
  if (entry.next_key_hash) next = entry.next_key_hash->bytes;
  if (entry.added_by_pubkey) adder = entry.added_by_pubkey->bytes();
  sqlite::Value revoked = nullptr;
  if (entry.revoked_at) revoked = *entry.revoked_at;
  // Because every column is overwritten, writing the same entry twice leaves the same row, which
  // lets a failed batch be written again in full.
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
  // Takes the name over from whoever holds it on the file. The decision was already made in memory
  // by take_name.
  VARNOK_TRY(store.connection().execute(
      "INSERT INTO player_names (server_name, uuid) VALUES (?1, ?2)\n"
      "             ON CONFLICT(server_name) DO UPDATE SET uuid = excluded.uuid",
      {name, uuid}));
  return {};
}

StoreResult<void> release_player_name(WorldStore& store, std::string_view name) {
  // A name that has no row deletes nothing and still succeeds, as happens when it was taken and
  // let go between two writes.
  VARNOK_TRY(store.connection().execute("DELETE FROM player_names WHERE server_name = ?1", {name}));
  return {};
}

}  // namespace rows

// A stored key column: 32 bytes that pass the public-key check, or the reason.
Result<identity::PublicKey, std::string> stored_key(const std::vector<uint8_t>& bytes) {
  // Checked first so that the reason gives the length found.
  if (bytes.size() != 32) return "expected 32 bytes, found " + std::to_string(bytes.size());
  auto key = identity::public_key_from_bytes(bytes);
  if (!key.ok()) return key.error().message();
  return key.value();
}

Result<KeyEntry, std::string> entry_from_row(const rows::KeyRow& row) {
  KeyEntry entry{VARNOK_TRY(stored_key(row.pubkey)), std::nullopt, row.added_at, std::nullopt, row.revoked_at};
  if (row.next_key_hash) {
    // A commitment is a hash, so its length is all that can be checked; the keys also go through
    // the public-key check.
    if (row.next_key_hash->size() != 32)
      return "pre-rotation commitment is " + std::to_string(row.next_key_hash->size()) + " bytes, expected 32";
    KeyCommitment commitment;
    std::copy(row.next_key_hash->begin(), row.next_key_hash->end(), commitment.bytes.begin());
    entry.next_key_hash = commitment;
  }
  if (row.added_by_pubkey) entry.added_by_pubkey = VARNOK_TRY(stored_key(*row.added_by_pubkey));
  return entry;
}

// The stored rows of one identity as a key set, or the reason they are not one.
Result<KeySet, IdentityLoadError> set_from_rows(std::string_view uuid_text, const std::vector<rows::KeyRow>& key_rows) {
  std::vector<KeyEntry> entries;
  for (const rows::KeyRow& row : key_rows) {
    auto entry = entry_from_row(row);
    // One bad row refuses the whole identity. Leaving just that row out could hide a revocation or
    // make a different key the root.
    if (!entry.ok())
      return IdentityLoadError::of(IdentityLoadError::Kind::BadKey, std::string(uuid_text), std::move(entry).error());
    entries.push_back(std::move(entry).value());
  }
  auto set = KeySet::from_entries(entries);
  if (!set.ok())
    return IdentityLoadError::of(IdentityLoadError::Kind::BadKeySet, std::string(uuid_text), set.error().message());
  return std::move(set).value();
}

constexpr std::string_view kLogTarget = "varnok::identity";

// For lookups whose bool or optional result has no room for a store error: the log line is where
// the failure is told apart from a plain miss.
void say_unread(std::string_view what, const StoreError& error) {
  log::error(kLogTarget, "could not read " + std::string(what) + " from the world: " + error.to_error().message());
}

// "requested" followed by one space and one or more ASCII digits.
bool is_numbered_form(std::string_view name, std::string_view requested) {
  // The + 2 stands for the space and at least one digit. For "Fox", "Fox 12" passes with the
  // digits "12", while "Fox " is too short and "Fox B" fails on the letter. Without the length
  // check, all_of would accept an empty run of digits.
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
  // Hands on the store's own error rather than one rebuilt from its text.
  if (kind == Kind::World && world) return world->to_error();
  return Error(message());
}

// Without a reader everything that loads stays in memory: the capacity has no effect, trim does
// nothing and lookups do not go to the file.
Result<LoadedIdentities, IdentityLoadError> IdentityRegistry::load(WorldStore& store) {
  LoadedIdentities out;
  auto uuids = rows::list_identities(store);
  if (!uuids.ok()) return IdentityLoadError::of_world(std::move(uuids).error());
  return load_into(std::move(out), store, std::move(uuids).value(), SIZE_MAX);
}

Result<LoadedIdentities, IdentityLoadError> IdentityRegistry::load(WorldStore& store, WorldStore reader,
                                                                   std::size_t capacity) {
  LoadedIdentities out;
  // The reader is kept for the lookups made after the load, while `store` serves the load itself.
  // Setting it also switches on trimming and reading in.
  out.registry.reader_ = std::make_shared<WorldStore>(std::move(reader));
  out.registry.capacity_ = capacity;
  auto uuids = rows::list_identities(store);
  if (!uuids.ok()) return IdentityLoadError::of_world(std::move(uuids).error());
  return load_into(std::move(out), store, std::move(uuids).value(), capacity);
}

Result<LoadedIdentities, IdentityLoadError> IdentityRegistry::load_into(LoadedIdentities out, WorldStore& store,
                                                                        std::vector<std::string> uuids,
                                                                        std::size_t capacity) {
  IdentityRegistry& registry = out.registry;
  // Identities left out for damage: their names are reported, not kept.
  std::set<std::string, std::less<>> damaged;
  for (const std::string& uuid_text : uuids) {
    auto key_rows = rows::load_player_keys(store, uuid_text);
    // A store failure ends the whole load, whereas a damaged identity is added to the problems and
    // the loop goes on.
    if (!key_rows.ok()) return IdentityLoadError::of_world(std::move(key_rows).error());
    auto set = set_from_rows(uuid_text, key_rows.value());
    if (!set.ok()) {
      out.problems.push_back(std::move(set).error());
      damaged.insert(uuid_text);
      continue;
    }
    // Past the capacity an identity is still read, checked and counted, just not kept. With a
    // capacity of 2 and five good identities, two are in memory and out.identities is 5.
    if (registry.identities_.size() < capacity) {
      registry.store_set(std::move(set).value());
    }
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
    bool loadable = registry.identities_.contains(uuid.value());
    // With a reader, an identity missing from memory may merely have been past the capacity, so
    // the file is asked. Damaged ones are excluded first, since they do have rows but cannot be
    // loaded.
    if (!loadable && !damaged.contains(uuid_text) && registry.reader_) {
      auto stored = rows::has_keys(store, uuid_text);
      if (!stored.ok()) return IdentityLoadError::of_world(std::move(stored).error());
      loadable = stored.value();
    }
    if (!loadable) {
      out.problems.push_back(IdentityLoadError::of(IdentityLoadError::Kind::BadKeySet, uuid_text,
                                                   "holds the name `" + name + "` but has no loadable key set"));
      continue;
    }
    // The name of an identity left on the file is counted but not indexed; read_in brings it in
    // together with the keys.
    if (registry.identities_.contains(uuid.value())) registry.add_name(std::move(name), uuid.value());
    ++out.names;
  }
  return out;
}

void IdentityRegistry::add_name(std::string name, const PlayerUuid& uuid) const {
  // Keeps names_ and held_names_ as mirror images. If the name belonged to another identity, it
  // must leave that one's set as well, or two identities would list it.
  if (auto held = names_.find(name); held != names_.end()) {
    held_names_[held->second].erase(name);
    held->second = uuid;
  } else {
    names_.emplace(name, uuid);
  }
  // The move comes last because both branches above still need the string.
  held_names_[uuid].insert(std::move(name));
}

void IdentityRegistry::touch(const PlayerUuid& uuid) const {
  if (auto at = recency_at_.find(uuid); at != recency_at_.end()) {
    // splice moves the node without copying it, so the iterators stored in recency_at_ stay valid.
    // The front is the most recent.
    recency_.splice(recency_.begin(), recency_, at->second);
    return;
  }
  recency_.push_front(uuid);
  recency_at_.emplace(uuid, recency_.begin());
}

bool IdentityRegistry::pinned(const PlayerUuid& uuid) const {
  // Four reasons to stay in memory: changed or about to be, taken into a batch not yet settled,
  // waiting to be written, or on trial. In each case reading the identity back from the file could
  // lose something.
  return dirty_.contains(uuid) || in_flight_.contains(uuid) || pending_identities_.contains(uuid) ||
         unplayed_.contains(uuid);
}

void IdentityRegistry::forget(const PlayerUuid& uuid) const {
  if (auto found = identities_.find(uuid); found != identities_.end()) {
    for (const KeyEntry& entry : found->second.entries()) {
      auto indexed = key_index_.find(entry.pubkey);
      // entries() includes revoked keys, and another identity may hold one of those as active, so
      // an index entry is removed only if it still points here.
      if (indexed != key_index_.end() && indexed->second == uuid) key_index_.erase(indexed);
    }
    identities_.erase(found);
  }
  if (auto held = held_names_.find(uuid); held != held_names_.end()) {
    for (const std::string& name : held->second) {
      auto named = names_.find(name);
      if (named != names_.end() && named->second == uuid) names_.erase(named);
    }
    held_names_.erase(held);
  }
  if (auto at = recency_at_.find(uuid); at != recency_at_.end()) {
    recency_.erase(at->second);
    recency_at_.erase(at);
  }
}

void IdentityRegistry::trim() const {
  // With fewer than two in the list there is nothing older than the most recent, and std::prev
  // needs a list that is not empty.
  if (!reader_ || recency_.size() < 2) return;
  // From the least recent end; an identity with unwritten changes stays, and
  // the most recent, always the one just asked for, is never let go.
  auto at = std::prev(recency_.end());
  while (identities_.size() > capacity_ && at != recency_.begin()) {
    // The newer neighbour and a copy of the UUID are taken first, because forget erases the node
    // that `at` points to. Example with a capacity of 2 and A, B, C, D from oldest to newest, B
    // pinned: A goes, B stays, C goes, and two are left. If too many are pinned, the cache stays
    // above its capacity.
    auto newer = std::prev(at);
    const PlayerUuid uuid = *at;
    if (!pinned(uuid)) forget(uuid);
    at = newer;
  }
}

bool IdentityRegistry::read_in(const PlayerUuid& uuid) const {
  // Call only for an identity that is not in memory: store_set would otherwise replace unwritten
  // changes with the older rows of the file.
  if (!reader_) return false;
  const std::string uuid_text = uuid.to_hex();
  auto key_rows = rows::load_player_keys(*reader_, uuid_text);
  if (!key_rows.ok()) {
    say_unread("an identity's keys", key_rows.error());
    return false;
  }
  if (key_rows->empty()) return false;
  auto set = set_from_rows(uuid_text, key_rows.value());
  // Reported once at the start; the identity stays left out.
  if (!set.ok()) return false;
  // Read before anything is stored, so a failure here leaves the maps as they were and no identity
  // appears without its names.
  auto names = rows::names_held_by(*reader_, uuid_text);
  if (!names.ok()) {
    say_unread("an identity's names", names.error());
    return false;
  }
  store_set(std::move(set).value());
  for (std::string& name : names.value()) add_name(std::move(name), uuid);
  touch(uuid);
  // May forget other identities, so iterators to them must not be kept across a call that can read
  // in. The one just read is at the front and stays.
  trim();
  return true;
}

bool IdentityRegistry::cached(const PlayerUuid& uuid) const {
  if (identities_.contains(uuid)) {
    touch(uuid);
    return true;
  }
  return read_in(uuid);
}

void IdentityRegistry::store_set(KeySet set) const {
  // Copied now because the set is moved away below. This method marks nothing as pending; that is
  // left to the callers, since read_in stores rows that are already on the file.
  const PlayerUuid uuid = set.uuid();
  if (auto old = identities_.find(uuid); old != identities_.end()) {
    // The old keys leave the index before the new active ones enter. After a rotation from A to B,
    // A is removed here and not put back, because its entry is now revoked, so A no longer leads
    // to this identity.
    for (const KeyEntry& entry : old->second.entries()) {
      auto indexed = key_index_.find(entry.pubkey);
      if (indexed != key_index_.end() && indexed->second == uuid) key_index_.erase(indexed);
    }
  }
  for (const KeyEntry& entry : set.entries())
    if (entry.active()) key_index_.insert_or_assign(entry.pubkey, uuid);
  identities_.insert_or_assign(uuid, std::move(set));
  touch(uuid);
}

bool IdentityRegistry::held_elsewhere(const identity::PublicKey& key, const PlayerUuid& uuid) const {
  // May read other identities in and trim, so a caller that is changing `uuid` marks it dirty
  // first. A key that is active in this same identity does not count as held elsewhere.
  std::optional<PlayerUuid> holder = uuid_for_key(key);
  return holder && *holder != uuid;
}

std::optional<PlayerUuid> IdentityRegistry::uuid_for_key(const identity::PublicKey& key) const {
  // The index lists active keys alone, so a revoked key misses here and goes on to the file.
  if (auto indexed = key_index_.find(key); indexed != key_index_.end()) {
    touch(indexed->second);
    return indexed->second;
  }
  if (!reader_) return std::nullopt;
  auto holders = rows::holders_of_key(*reader_, key);
  if (!holders.ok()) {
    say_unread("a key's identity", holders.error());
    return std::nullopt;
  }
  for (const std::string& text : holders.value()) {
    auto uuid = PlayerUuid::parse(text);
    // One in memory no longer lists the key as active: its change is not
    // written yet, and memory has the say.
    if (!uuid.ok() || identities_.contains(uuid.value())) continue;
    if (!read_in(uuid.value())) continue;
    // The index is asked again after the read, so the answer rests on the rebuilt set rather than
    // on the bare row.
    if (auto indexed = key_index_.find(key); indexed != key_index_.end()) return indexed->second;
  }
  return std::nullopt;
}

void IdentityRegistry::insert(KeySet set) {
  const PlayerUuid uuid = set.uuid();
  // Both marks are set before trim runs, so the new identity is already pinned. A set already held
  // under the same UUID is replaced.
  pending_identities_.insert(uuid);
  dirty_.insert(uuid);
  store_set(std::move(set));
  trim();
}

Result<void, KeySetError> IdentityRegistry::add_key(const PlayerUuid& uuid, const AddKeyRequest& request) {
  if (!cached(uuid)) return KeySetError::of(KeySetError::Kind::UnknownIdentity);
  // Held in memory while the key is looked for elsewhere, which may read
  // other identities in.
  dirty_.insert(uuid);
  // The dirty mark is what keeps `found` usable: without it, the trim inside a later lookup could
  // forget this identity.
  auto found = identities_.find(uuid);
  // The set's own checks come first, on a copy, so a refusal changes nothing.
  KeySet changed = found->second;
  VARNOK_TRY(changed.verify_add(request.signer, request.new_key, request.commitment, request.signature, request.now));
  // Comes after the signature check, so a request that is refused by the set itself causes no file
  // lookup for the key.
  if (held_elsewhere(request.new_key, uuid)) return KeySetError::of(KeySetError::Kind::KeyInUse);
  // Reached on success alone. A refusal leaves the dirty mark behind, which pins the identity but
  // gives nothing to write.
  pending_identities_.insert(uuid);
  store_set(std::move(changed));
  return {};
}

Result<Rotation, KeySetError> IdentityRegistry::rotate_key(const PlayerUuid& uuid, const RotateKeyRequest& request) {
  if (!cached(uuid)) return KeySetError::of(KeySetError::Kind::UnknownIdentity);
  // Held in memory while the key is looked for elsewhere, which may read
  // other identities in.
  dirty_.insert(uuid);
  auto found = identities_.find(uuid);
  KeySet changed = found->second;
  // Works on the copy: if the proposed key turns out to be active elsewhere, the copy is dropped
  // and the stored set still has the current key active.
  Rotation rotation = VARNOK_TRY(changed.verify_rotate(request.current, request.proposed, request.next_commitment,
                                                       request.signature, request.now));
  if (held_elsewhere(request.proposed, uuid)) return KeySetError::of(KeySetError::Kind::KeyInUse);
  pending_identities_.insert(uuid);
  store_set(std::move(changed));
  return rotation;
}

Result<void, KeySetError> IdentityRegistry::rebind(const PlayerUuid& uuid, const identity::PublicKey& new_key,
                                                   int64_t now) {
  if (!cached(uuid)) return KeySetError::of(KeySetError::Kind::UnknownIdentity);
  // Held in memory while the key is looked for elsewhere, which may read
  // other identities in.
  dirty_.insert(uuid);
  auto found = identities_.find(uuid);
  // Checked before the change, as KeySet::rebind itself has no refusal. Rebinding to a key the
  // identity already holds passes.
  if (held_elsewhere(new_key, uuid)) return KeySetError::of(KeySetError::Kind::KeyInUse);
  KeySet changed = found->second;
  changed.rebind(new_key, now);
  pending_identities_.insert(uuid);
  store_set(std::move(changed));
  return {};
}

std::optional<std::string> IdentityRegistry::name_of(const PlayerUuid& uuid) const {
  // Read in when it is only on the file; names taken for an identity with no
  // key set yet are in memory all along.
  (void)cached(uuid);
  auto held = held_names_.find(uuid);
  if (held == held_names_.end() || held->second.empty()) return std::nullopt;
  // The names are kept sorted, so with several held the answer is the first in that order and does
  // not depend on when each was taken.
  return *held->second.begin();
}

std::optional<PlayerUuid> IdentityRegistry::holder_of(std::string_view name) const {
  if (auto found = names_.find(name); found != names_.end()) {
    touch(found->second);
    return found->second;
  }
  if (!reader_) return std::nullopt;
  // Memory knows nothing of the name, but its holder may be on the file alone. The row only points
  // to a candidate; the answer comes from names_ after that identity has been read in.
  auto holder = rows::holder_of_name(*reader_, name);
  if (!holder.ok()) {
    say_unread("a name's holder", holder.error());
    return std::nullopt;
  }
  if (!holder.value()) return std::nullopt;
  auto uuid = PlayerUuid::parse(*holder.value());
  // In memory without the name: it let the name go, and that is not written yet.
  if (!uuid.ok() || identities_.contains(uuid.value()) || !read_in(uuid.value())) return std::nullopt;
  if (auto found = names_.find(name); found != names_.end()) return found->second;
  return std::nullopt;
}

Result<void, KeySetError> IdentityRegistry::take_name(std::string_view name, const PlayerUuid& uuid) {
  // The taker first, so that what it holds is in memory before it changes,
  // and held there: the lookup below may read another identity in.
  (void)cached(uuid);
  dirty_.insert(uuid);
  if (std::optional<PlayerUuid> holder = holder_of(name)) {
    // Taking a name already held changes nothing and marks no name as pending.
    if (*holder == uuid) return {};
    return KeySetError::name_taken(std::string(name));
  }
  // Fetched after the lookup, because a trim in there can erase entries of held_names_.
  std::set<std::string, std::less<>>& held = held_names_[uuid];
  // A new name replaces the first one held. An identity that holds "Fox" and takes "Wolf" leaves
  // both pending: the next write deletes the row of "Fox" and stores "Wolf". `first` must be
  // erased last, as the two lines before it still read its string.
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
  // A player keeps the name it has if that is the requested one or a numbered form of it: the
  // holder of "Fox 2" who asks for "Fox" stays "Fox 2", even when "Fox" has become free.
  if (std::optional<std::string> current = name_of(uuid);
      current && (*current == requested || is_numbered_form(*current, requested))) {
    VARNOK_TRY(take_name(*current, uuid));
    return *current;
  }
  if (take_name(requested, uuid).ok()) return std::string(requested);
  // `attempts` is the highest number tried: 3 gives "Fox", "Fox 2" and "Fox 3", while 0 or 1 tries
  // the bare name alone.
  for (uint32_t n = 2; n <= attempts; ++n) {
    std::string candidate = std::string(requested) + " " + std::to_string(n);
    // Later numbers are no shorter, so the search can end here. A 31-byte name plus " 2" already
    // makes 33.
    if (candidate.size() > kMaxNameBytes) break;
    if (take_name(candidate, uuid).ok()) return candidate;
  }
  return KeySetError::name_taken(std::string(requested));
}

Result<std::string, KeySetError> IdentityRegistry::found(KeySet set, std::string_view requested, uint32_t attempts) {
  const PlayerUuid uuid = set.uuid();
  // Only looks, without taking: the name is chosen before the set is stored, so a refusal for want
  // of a free name adds no identity.
  const auto free = [&](std::string_view name) {
    std::optional<PlayerUuid> holder = holder_of(name);
    return !holder || *holder == uuid;
  };
  std::optional<std::string> granted;
  if (free(requested)) granted = std::string(requested);
  for (uint32_t n = 2; !granted && n <= attempts; ++n) {
    std::string candidate = std::string(requested) + " " + std::to_string(n);
    if (candidate.size() > kMaxNameBytes) break;
    if (free(candidate)) granted = std::move(candidate);
  }
  if (!granted) return KeySetError::name_taken(std::string(requested));
  // Put on trial before insert, so has_pending and take_pending pass over the identity until
  // played is called.
  unplayed_[uuid] = 1;
  insert(std::move(set));
  if (auto taken = take_name(*granted, uuid); !taken.ok()) {
    // Undoes the insert: the count is 1, so this one release forgets the identity.
    let_go_unplayed(uuid);
    return std::move(taken).error();
  }
  return *granted;
}

bool IdentityRegistry::has_pending() const {
  for (const PlayerUuid& uuid : pending_identities_)
    if (!unplayed_.contains(uuid)) return true;
  for (const std::string& name : pending_names_) {
    auto holder = names_.find(name);
    // A pending name without a holder still counts, since its row has to be deleted. A name whose
    // holder is on trial does not.
    if (holder == names_.end() || !unplayed_.contains(holder->second)) return true;
  }
  return false;
}

bool IdentityRegistry::hold_unplayed(const PlayerUuid& uuid) {
  auto it = unplayed_.find(uuid);
  if (it == unplayed_.end()) return false;
  // Adds one more holder to the trial, each of which ends with its own let_go_unplayed. False
  // means the identity is not on trial.
  ++it->second;
  return true;
}

// Ends the trial whatever the count. Its keys and name were left pending throughout, so the next
// write includes them, and a later let_go_unplayed finds no trial and does nothing.
void IdentityRegistry::played(const PlayerUuid& uuid) { unplayed_.erase(uuid); }

void IdentityRegistry::let_go_unplayed(const PlayerUuid& uuid) {
  auto it = unplayed_.find(uuid);
  // The condition itself takes one holder off. With a count of 2, the first call leaves 1 and
  // returns; the second reaches 0 and goes on to forget the identity.
  if (it == unplayed_.end() || --it->second > 0) return;
  unplayed_.erase(it);
  // Nothing of it was written. A name it took stays pending: the file may
  // still hold it for an identity that let it go, and that release is owed.
  pending_identities_.erase(uuid);
  dirty_.erase(uuid);
  forget(uuid);
}

Result<void, StoreError> IdentityRegistry::persist_changes(WorldStore& store) {
  if (pending_identities_.empty() && pending_names_.empty()) return {};
  // One commit for the lot: a crowd joining at once would otherwise commit
  // each of its key and name rows by itself, while the registry is held. A
  // failure rolls everything back and keeps it pending, so the next call
  // writes it all again.
  PendingRows pending = take_pending();
  // Writes from copies held in `pending`, not from the live maps. Exactly one of settle and
  // mark_pending must follow each take_pending, or the batch's identities would stay pinned as in
  // flight.
  auto written = write_rows(store, pending);
  if (written.ok())
    settle(pending);
  else
    mark_pending(pending);
  return written;
}

IdentityRegistry::PendingRows IdentityRegistry::take_pending() {
  PendingRows rows;
  // Identities on trial, and the names they hold, stay pending.
  std::set<PlayerUuid> trial_identities;
  std::set<std::string, std::less<>> trial_names;
  for (const PlayerUuid& uuid : pending_identities_) {
    if (unplayed_.contains(uuid)) {
      trial_identities.insert(uuid);
      continue;
    }
    auto found = identities_.find(uuid);
    if (found == identities_.end()) continue;
    // Takes all entries of the identity, not just the changed ones, because a single change can
    // touch several: a rotation revokes one key and files another.
    rows.keys.emplace_back(uuid.to_hex(), found->second.entries());
    rows.identities.insert(uuid);
  }
  for (const std::string& name : pending_names_) {
    auto holder = names_.find(name);
    if (holder != names_.end() && unplayed_.contains(holder->second)) {
      trial_names.insert(name);
      continue;
    }
    // A missing holder becomes nullopt, which write_rows turns into a delete. Only the latest
    // holder is recorded, however often the name changed hands since the last write.
    if (holder != names_.end())
      rows.names.emplace_back(name, holder->second.to_hex());
    else
      rows.names.emplace_back(name, std::nullopt);
    rows.name_set.insert(name);
  }
  std::set<PlayerUuid> trial_holders;
  // Holders are tracked apart from the identities to write: a refused request or a name change
  // marks an identity dirty without any key rows to write.
  for (const PlayerUuid& uuid : dirty_) {
    if (unplayed_.contains(uuid))
      trial_holders.insert(uuid);
    else
      rows.holders.insert(uuid);
  }
  pending_identities_ = std::move(trial_identities);
  pending_names_ = std::move(trial_names);
  dirty_ = std::move(trial_holders);
  // Takes over from the dirty mark removed just above, so the identities stay pinned while the
  // batch is being written. It is a count because an identity changed again meanwhile can be part
  // of a second batch.
  for (const PlayerUuid& uuid : rows.holders) ++in_flight_[uuid];
  return rows;
}

Result<void, StoreError> IdentityRegistry::write_rows(WorldStore& store, const PendingRows& pending) {
  // Happens when all that is pending belongs to identities on trial; no transaction is opened for
  // it.
  if (pending.keys.empty() && pending.names.empty()) return {};
  auto tx = VARNOK_TRY(store.connection().begin());
  for (const auto& [uuid, entries] : pending.keys)
    for (const KeyEntry& entry : entries) VARNOK_TRY(rows::upsert_player_key(store, uuid, entry));
  // Each name occurs once in a batch, as it comes from a set, so claims and releases touch
  // different rows and their order does not matter.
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
  // Puts back only which identities and names are owed, not the copied rows, so the next batch
  // takes their state at that time, with any newer change included.
  pending_identities_.insert(pending.identities.begin(), pending.identities.end());
  pending_names_.insert(pending.name_set.begin(), pending.name_set.end());
  dirty_.insert(pending.holders.begin(), pending.holders.end());
  // Must come after the marks are back: settle lowers the in-flight counts and then trims, which
  // could otherwise forget an identity whose changes were not written.
  settle(pending);
}

void IdentityRegistry::settle(const PendingRows& pending) {
  for (const PlayerUuid& uuid : pending.holders) {
    auto at = in_flight_.find(uuid);
    if (at == in_flight_.end()) continue;
    // An identity in two batches goes from 2 to 1 here and stays pinned until the other batch
    // settles too.
    if (--at->second == 0) in_flight_.erase(at);
  }
  // Identities that were kept above the capacity until their rows were written can be let go now.
  trim();
}

}  // namespace varnok
