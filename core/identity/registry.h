// The server's memory of player identities: each identity's key set, an index
// from every active key to its identity, and the display names claimed on
// this server. Every change marks the identity or name pending until
// `persist_changes` writes it back.
//
// With a reader on the world file attached, only the identities that are
// connected or recent stay in memory (at most `capacity` that have nothing
// unwritten); any other is read back from the file when a login, a name or a
// key asks for it. A cached identity's keys and names in memory are the truth
// for it, and one with changes not yet written is never let go, so the file
// is the truth for every identity not in memory.
//
// The registry has no lock of its own: its owner serialises every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/identity/keyset.h"
#include "core/identity/uuid.h"
#include "core/persist/store.h"

namespace varnok {

// A stored identity or name that could not be loaded, or (`World`) a store
// failure that ended the load.
struct IdentityLoadError {
  enum class Kind : uint8_t {
    World,      // world
    BadUuid,    // uuid, reason
    BadKey,     // uuid, reason
    BadKeySet,  // uuid, reason
  };

  Kind kind = Kind::World;
  std::optional<StoreError> world;
  std::string uuid;  // the stored UUID text as found
  std::string reason;

  static IdentityLoadError of_world(StoreError e) {
    IdentityLoadError out;
    out.world = std::move(e);
    return out;
  }
  static IdentityLoadError of(Kind kind, std::string uuid, std::string reason) {
    IdentityLoadError out;
    out.kind = kind;
    out.uuid = std::move(uuid);
    out.reason = std::move(reason);
    return out;
  }

  std::string message() const;
  // `World` keeps the store error's cause chain.
  Error to_error() const;
};

struct AddKeyRequest {
  identity::PublicKey signer;
  identity::PublicKey new_key;
  std::optional<KeyCommitment> commitment;
  identity::Signature signature;
  int64_t now = 0;
};

struct RotateKeyRequest {
  identity::PublicKey current;  // the key the connection logged in with
  identity::PublicKey proposed;
  std::optional<KeyCommitment> next_commitment;
  identity::Signature signature;
  int64_t now = 0;
};

struct LoadedIdentities;

class IdentityRegistry {
 public:
  // Reads every stored identity and name. Damaged identities and names are
  // left out (their rows stay) and reported as problems; only a store
  // failure ends the load.
  // With `reader` (a connection of its own on the same world file) only the
  // first `capacity` identities are kept; the others are checked, counted and
  // left on the file for the reader to find.
  static Result<LoadedIdentities, IdentityLoadError> load(WorldStore& store);
  static Result<LoadedIdentities, IdentityLoadError> load(WorldStore& store, WorldStore reader, std::size_t capacity);

  // The identity holding `key` as an active key.
  std::optional<PlayerUuid> uuid_for_key(const identity::PublicKey& key) const;
  bool contains(const PlayerUuid& uuid) const { return cached(uuid); }
  // Files a newly founded identity.
  void insert(KeySet set);

  // Key changes are also refused with `KeyInUse` when the new key is active in
  // another identity: otherwise anyone who knows a player's public key could
  // move that player's logins to their own identity.
  Result<void, KeySetError> add_key(const PlayerUuid& uuid, const AddKeyRequest& request);
  Result<Rotation, KeySetError> rotate_key(const PlayerUuid& uuid, const RotateKeyRequest& request);
  Result<void, KeySetError> rebind(const PlayerUuid& uuid, const identity::PublicKey& new_key, int64_t now);

  // The first name in name order that the identity holds.
  std::optional<std::string> name_of(const PlayerUuid& uuid) const;
  std::optional<PlayerUuid> holder_of(std::string_view name) const;
  // Gives `name` to `uuid`, releasing the name it held; `NameTaken` when
  // another identity holds it.
  Result<void, KeySetError> take_name(std::string_view name, const PlayerUuid& uuid);
  // Grants `requested`, or failing that "requested n" for n = 2..attempts
  // (never longer than 32 bytes). An identity that already holds the name or
  // a numbered form of it keeps what it holds.
  Result<std::string, KeySetError> claim_name(std::string_view requested, const PlayerUuid& uuid,
                                              uint32_t attempts);

  // A newcomer's first login: the name is chosen as `claim_name` would,
  // before anything is filed, so a refused login leaves nothing behind. The
  // identity and its name are then held on trial, in memory only and not
  // written, until it plays (`played`) or its last connection ends without
  // playing (`let_go_unplayed`): keys that only log in use up neither rows
  // nor a name's numbered forms.
  Result<std::string, KeySetError> found(KeySet set, std::string_view requested, uint32_t attempts);
  // Another connection logged in as an identity on trial: whether it is one,
  // counted then so that it stays while any of them is here.
  bool hold_unplayed(const PlayerUuid& uuid);
  // The identity joined the world: it and its name are written from now on.
  void played(const PlayerUuid& uuid);
  // A connection of an identity on trial ended without playing; the last one
  // takes the identity and its names out of memory.
  void let_go_unplayed(const PlayerUuid& uuid);
  std::size_t unplayed() const { return unplayed_.size(); }

  // Writes the pending identities and names, one statement at a time. On a
  // failure everything stays pending, and the next call writes it all again.
  Result<void, StoreError> persist_changes(WorldStore& store);
  // The same in three steps, for a write made elsewhere while the registry
  // goes on changing: the rows as they stand now (no longer pending), their
  // write in one transaction, and after a failed write the same identities
  // and names marked pending again, so the next persist writes them as they
  // stand then.
  struct PendingRows {
    std::vector<std::pair<std::string, std::vector<KeyEntry>>> keys;  // by UUID in hex
    // Each name with its holder's UUID in hex; none releases the name.
    std::vector<std::pair<std::string, std::optional<std::string>>> names;
    // What was pending, to mark again.
    std::set<PlayerUuid> identities;
    std::set<std::string, std::less<>> name_set;
    // Identities kept in memory until these rows are on the file.
    std::set<PlayerUuid> holders;
    bool empty() const { return identities.empty() && name_set.empty(); }
  };
  PendingRows take_pending();
  static Result<void, StoreError> write_rows(WorldStore& store, const PendingRows& pending);
  void mark_pending(const PendingRows& pending);
  // After the rows were written: their identities may leave memory again.
  void settle(const PendingRows& pending);
  // Whether anything is owed to the file; what identities on trial hold is
  // not, until they play.
  bool has_pending() const;

  // What memory holds, for the operator's figures and for tests.
  std::size_t cached_identities() const { return identities_.size(); }
  std::size_t cached_names() const { return names_.size(); }

 private:
  // Files the set under its UUID and rebuilds that identity's index entries.
  void store_set(KeySet set) const;
  static Result<LoadedIdentities, IdentityLoadError> load_into(LoadedIdentities out, WorldStore& store,
                                                               std::vector<std::string> uuids, std::size_t capacity);
  // Whether `key` is active in an identity other than `uuid`.
  bool held_elsewhere(const identity::PublicKey& key, const PlayerUuid& uuid) const;
  // Whether the identity is in memory, reading it from the file when it is
  // not; marks it recent either way.
  bool cached(const PlayerUuid& uuid) const;
  void touch(const PlayerUuid& uuid) const;
  bool read_in(const PlayerUuid& uuid) const;
  void forget(const PlayerUuid& uuid) const;
  // Lets the least recent identities go down to `capacity_`, keeping those
  // with unwritten changes.
  void trim() const;
  bool pinned(const PlayerUuid& uuid) const;
  void add_name(std::string name, const PlayerUuid& uuid) const;

  // The cache is logically part of what the file holds: a lookup that fills
  // it changes nothing anyone can see, so the lookups stay const.
  mutable std::map<PlayerUuid, KeySet> identities_;
  mutable std::map<identity::PublicKey, PlayerUuid> key_index_;
  mutable std::map<std::string, PlayerUuid, std::less<>> names_;
  // `names_` the other way round, so that a name is found without walking
  // every name (entity replication asks for one per player tag it sends).
  mutable std::map<PlayerUuid, std::set<std::string, std::less<>>> held_names_;
  // Most recent first.
  mutable std::list<PlayerUuid> recency_;
  mutable std::map<PlayerUuid, std::list<PlayerUuid>::iterator> recency_at_;
  std::set<PlayerUuid> pending_identities_;
  std::set<std::string, std::less<>> pending_names_;
  // Identities whose keys or names changed and are not yet handed to a write.
  std::set<PlayerUuid> dirty_;
  // Handed to writes not yet ended, with how many.
  std::map<PlayerUuid, uint32_t> in_flight_;
  // Identities on trial, with their connections.
  std::map<PlayerUuid, uint32_t> unplayed_;
  // Shared so the registry stays movable and copy-free; absent: everything
  // stays in memory.
  std::shared_ptr<WorldStore> reader_;
  std::size_t capacity_ = SIZE_MAX;
};

struct LoadedIdentities {
  IdentityRegistry registry;
  std::vector<IdentityLoadError> problems;  // in the order found; never `World`
  std::size_t identities = 0;
  std::size_t names = 0;
};

}  // namespace varnok
