/*
 * Runs the identity registry against a real SQLite world file in a test directory and compares
 * what the running registry answers with what the rows hold and what a fresh load makes of them.
 * The base fixture owns the directory, the store and four fixed keys, and its query and exec
 * helpers go through connections of their own, so they see what has been committed and not what is
 * merely pending. Nothing reaches the file until a test persists, so a test that restarts must
 * persist first or lose its changes. The second fixture loads the registry with a reader and room
 * for two identities, so that lookups have to go back to the file.
 */
#include "core/identity/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/identity/test_keys.h"
#include "core/material.h"
#include "core/persist/test_dir.h"

namespace varnok {
namespace {

namespace fs = std::filesystem;
using identity::PublicKey;
using testing::test_key;
using testing::TestKey;

// A fixed base time, so that expected rows can state each change as an offset: the change made at
// `kT0 + 2` must show exactly that in its `added_at` or `revoked_at`.
constexpr int64_t kT0 = 1'700'000'000;

class IdentityRegistryTest : public ::testing::Test {
 protected:
  IdentityRegistryTest() : store_(open_store()) {}

  // Opens the same file on each call, so a second call sees what the earlier store committed.
  // There is no store to return on a failure, hence the abort.
  WorldStore open_store() {
    fs::path file = dir_ / "world.sqlite";
    auto conn = sqlite::Connection::open(file);
    if (!conn.ok()) std::abort();
    auto store = WorldStore::open(std::move(conn).value(), file, materials_);
    if (!store.ok()) {
      // The ASSERT macros return without a value and so cannot be used in a function that returns
      // one; the failure is recorded first so that the reason is printed before the process ends.
      ADD_FAILURE() << store.error().to_error();
      std::abort();
    }
    return std::move(store).value();
  }

  // What a server restart sees: a fresh store connection and a fresh load.
  LoadedIdentities restart() {
    // The new store is opened before the assignment closes the old one. Changes still pending in a
    // running registry are not carried over, since the load reads nothing but the file.
    store_ = open_store();
    auto loaded = IdentityRegistry::load(store_);
    if (!loaded.ok()) {
      ADD_FAILURE() << loaded.error().to_error();
      std::abort();
    }
    return std::move(loaded).value();
  }

  // A failed ASSERT in here leaves this helper only; the calling test goes on with the failure
  // recorded.
  void persist(IdentityRegistry& registry) {
    auto r = registry.persist_changes(store_);
    ASSERT_TRUE(r.ok()) << r.error().to_error();
  }

  // Rows of a query through a connection of its own, columns joined by "|",
  // NULL as "NULL".
  std::vector<std::string> query(const std::string& sql) {
    auto conn = sqlite::Connection::open(dir_ / "world.sqlite").value();
    auto st = conn.prepare(sql).value();
    std::vector<std::string> out;
    while (st.step().value()) {
      std::string row;
      for (int col = 0; col < st.column_count(); ++col) {
        if (col > 0) row += "|";
        // Dispatches on the type of the stored value, not the declared column, so a test sees what
        // SQLite really keeps. Anything that is not null, integer or blob is read as text.
        switch (st.column_type(col)) {
          case sqlite::Type::Null: row += "NULL"; break;
          case sqlite::Type::Integer: row += std::to_string(st.column_int(col).value()); break;
          case sqlite::Type::Blob: {
            std::vector<uint8_t> blob = st.column_blob(col).value();
            // High half first, in upper case: the byte 0xAF gives `A` (10) and then `F` (15).
            // `hex` must produce the same form, or comparisons of key columns fail.
            for (uint8_t b : blob) {
              row.push_back("0123456789ABCDEF"[b >> 4]);
              row.push_back("0123456789ABCDEF"[b & 15]);
            }
            break;
          }
          default: row += st.column_text(col).value(); break;
        }
      }
      out.push_back(row);
    }
    return out;
  }

  // The string may hold several statements, which lets a test plant rows or a trigger behind the
  // registry's back.
  void exec(const std::string& sql) {
    auto conn = sqlite::Connection::open(dir_ / "world.sqlite").value();
    auto r = conn.execute_batch(sql);
    ASSERT_TRUE(r.ok()) << r.error().message;
  }

  // Upper case to match the blobs in `query`; the result also goes into `x'...'` literals, where
  // SQLite takes either case.
  static std::string hex(const PublicKey& key) {
    std::ostringstream os;
    os << key;
    std::string s = os.str();
    // The cast to unsigned char is needed because `toupper` is undefined for negative values,
    // which a plain char can have.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }

  // The signature covers the identity, the new key and the commitment, but not `now`. It is always
  // a genuine one by `signer`, so a refusal in these tests comes from who signed or which key is
  // asked for, not from a bad signature.
  static AddKeyRequest add_request(const PlayerUuid& uuid, const TestKey& signer, const PublicKey& new_key,
                                   std::optional<KeyCommitment> commitment, int64_t now) {
    return {signer.pub, new_key, commitment,
            signer.sign(identity::add_key_message(uuid, new_key, commitment)), now};
  }

  // Signed by the key being replaced, over the identity, the proposed key and the next commitment;
  // `next` must be the same in the message and in the request.
  static RotateKeyRequest rotate_request(const PlayerUuid& uuid, const TestKey& current, const PublicKey& proposed,
                                         std::optional<KeyCommitment> next, int64_t now) {
    return {current.pub, proposed, next, current.sign(identity::rotate_key_message(uuid, proposed, next)), now};
  }

  // The order of these three matters: the constructor fills `store_` through `open_store`, which
  // uses `dir_` and `materials_`, so both must be declared before it. Being destroyed in reverse,
  // the store also closes while the directory object still exists.
  testing::TestDir dir_;
  MaterialRegistry materials_;
  WorldStore store_;
  TestKey a_ = test_key(0xA), b_ = test_key(0xB), c_ = test_key(0xC), d_ = test_key(0xD);
};

TEST_F(IdentityRegistryTest, EmptyStoreLoadsEmpty) {
  LoadedIdentities loaded = restart();
  EXPECT_TRUE(loaded.problems.empty());
  EXPECT_EQ(loaded.identities, 0u);
  EXPECT_EQ(loaded.names, 0u);
  EXPECT_FALSE(loaded.registry.uuid_for_key(a_.pub));
}

// The commitment to B never makes B active: B is known to the set by its hash alone, so each
// restart below must find no identity for it.
TEST_F(IdentityRegistryTest, RebindsAndRotationsSurviveARestart) {
  IdentityRegistry registry;
  KeySet set = KeySet::new_root(a_.pub, KeyCommitment::of(b_.pub), kT0);
  const PlayerUuid uuid = set.uuid();
  registry.insert(std::move(set));
  ASSERT_TRUE(registry.add_key(uuid, add_request(uuid, a_, c_.pub, std::nullopt, kT0 + 1)).ok());
  persist(registry);

  // A rebind needs no signature and revokes all the active keys at once, here the root A and the
  // added C, leaving D alone.
  ASSERT_TRUE(registry.rebind(uuid, d_.pub, kT0 + 2).ok());
  EXPECT_FALSE(registry.uuid_for_key(a_.pub));
  EXPECT_FALSE(registry.uuid_for_key(c_.pub));
  EXPECT_EQ(registry.uuid_for_key(d_.pub), uuid);
  persist(registry);
  // Each key was added at a different second, so ordering by `added_at` fixes the rows as A, C, D.
  // Revoked keys keep their rows and gain a `revoked_at`.
  const std::string sql =
      "SELECT uuid, pubkey, revoked_at, added_by_pubkey, added_at FROM player_keys ORDER BY added_at, pubkey";
  const std::string u = uuid.to_hex(), t2 = std::to_string(kT0 + 2);
  EXPECT_EQ(query(sql), (std::vector<std::string>{
                            u + "|" + hex(a_.pub) + "|" + t2 + "|NULL|" + std::to_string(kT0),
                            u + "|" + hex(c_.pub) + "|" + t2 + "|" + hex(a_.pub) + "|" + std::to_string(kT0 + 1),
                            u + "|" + hex(d_.pub) + "|NULL|" + hex(a_.pub) + "|" + t2,
                        }));

  // Each step below makes a revoked key active again; a restart must see the
  // same active keys as the running registry did.
  struct Step {
    std::string name;
    std::function<void(IdentityRegistry&)> change;
    // Holds pointers to the fixture's own keys, which is why the search below can compare
    // addresses instead of key contents.
    std::vector<const TestKey*> active;
  };
  // The steps build on each other: the second starts with C active, as the first left it, and must
  // revoke C while bringing A back.
  const std::vector<Step> steps = {
      {"rebind to a revoked key", [&](IdentityRegistry& r) { ASSERT_TRUE(r.rebind(uuid, c_.pub, kT0 + 3).ok()); },
       {&c_}},
      {"rebind to the revoked root", [&](IdentityRegistry& r) { ASSERT_TRUE(r.rebind(uuid, a_.pub, kT0 + 4).ok()); },
       {&a_}},
  };
  LoadedIdentities loaded = restart();
  for (const Step& step : steps) {
    // Change, write, then load afresh, so the checks below see the file's account and not the
    // memory of the registry that made the change.
    step.change(loaded.registry);
    persist(loaded.registry);
    loaded = restart();
    EXPECT_TRUE(loaded.problems.empty()) << step.name;
    EXPECT_EQ(loaded.identities, 1u) << step.name;
    for (const TestKey* key : {&a_, &b_, &c_, &d_}) {
      bool active = std::find(step.active.begin(), step.active.end(), key) != step.active.end();
      EXPECT_EQ(loaded.registry.uuid_for_key(key->pub), active ? std::optional(uuid) : std::nullopt)
          << step.name << ": key " << key->pub;
    }
  }
}

// Reactivating a key must clear its old `revoked_at` and overwrite who added it and when;
// otherwise a restart would drop a key that the running registry accepts.
TEST_F(IdentityRegistryTest, RotationToACommittedKeyThatWasRevokedPersistsAsActive) {
  IdentityRegistry registry;
  KeySet set = KeySet::new_root(a_.pub, std::nullopt, kT0);
  const PlayerUuid uuid = set.uuid();
  registry.insert(std::move(set));
  // B (committed to C) rotates to C; C (committed to B) rotates back to B.
  ASSERT_TRUE(registry.add_key(uuid, add_request(uuid, a_, b_.pub, KeyCommitment::of(c_.pub), kT0 + 1)).ok());
  ASSERT_TRUE(
      registry.rotate_key(uuid, rotate_request(uuid, b_, c_.pub, KeyCommitment::of(b_.pub), kT0 + 2)).ok());
  // Written here while B is revoked, so that the second write has to update an existing row and
  // not just insert one.
  persist(registry);
  auto back = registry.rotate_key(uuid, rotate_request(uuid, c_, b_.pub, std::nullopt, kT0 + 3));
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back.value(), (Rotation{c_.pub, b_.pub, kT0 + 3, std::nullopt}));
  persist(registry);

  EXPECT_EQ(query("SELECT pubkey, next_key_hash, revoked_at, added_by_pubkey, added_at FROM player_keys "
                  "WHERE pubkey = x'" +
                  hex(b_.pub) + "'"),
            (std::vector<std::string>{hex(b_.pub) + "|NULL|NULL|" + hex(c_.pub) + "|" + std::to_string(kT0 + 3)}));
  LoadedIdentities loaded = restart();
  EXPECT_EQ(loaded.registry.uuid_for_key(b_.pub), uuid);
  // A rotation replaces only the key it was signed with, so the root A stays active through both
  // of them while C is retired.
  EXPECT_EQ(loaded.registry.uuid_for_key(a_.pub), uuid);
  EXPECT_FALSE(loaded.registry.uuid_for_key(c_.pub));
}

TEST_F(IdentityRegistryTest, KeyChangesCannotTakeAnotherIdentitysActiveKey) {
  IdentityRegistry registry;
  // X is rooted at A with a commitment to B; Y is rooted at B.
  KeySet x = KeySet::new_root(a_.pub, KeyCommitment::of(b_.pub), kT0);
  KeySet y = KeySet::new_root(b_.pub, std::nullopt, kT0);
  const PlayerUuid ux = x.uuid(), uy = y.uuid();
  registry.insert(std::move(x));
  registry.insert(std::move(y));
  // Derived from D but never inserted, so this UUID is well formed and yet unknown to the
  // registry.
  const PlayerUuid stranger = PlayerUuid::from_public_key(d_.pub);

  struct Case {
    std::string name;
    std::function<Result<void, KeySetError>()> request;
    KeySetError::Kind expected;
  };
  // X has committed to B, so the rotation passes X's own checks and fails just because Y holds B.
  // In the case `set's own checks first` two things are wrong, a signer that is not in X and a key
  // that Y holds, and the expected kind fixes which one is reported.
  const std::vector<Case> cases = {
      {"add another's key", [&] { return registry.add_key(ux, add_request(ux, a_, b_.pub, std::nullopt, kT0)); },
       KeySetError::Kind::KeyInUse},
      {"rotate to another's key",
       [&]() -> Result<void, KeySetError> {
         // Passes on the error and drops the `Rotation`, so that rotations fit the table's common
         // result type. A rotation that went through would return success and fail the test.
         VARNOK_TRY(registry.rotate_key(ux, rotate_request(ux, a_, b_.pub, std::nullopt, kT0)));
         return {};
       },
       KeySetError::Kind::KeyInUse},
      {"rebind to another's key", [&] { return registry.rebind(ux, b_.pub, kT0); }, KeySetError::Kind::KeyInUse},
      {"set's own checks first", [&] { return registry.add_key(ux, add_request(ux, c_, b_.pub, std::nullopt, kT0)); },
       KeySetError::Kind::NotAuthorised},
      {"unknown identity: add",
       [&] { return registry.add_key(stranger, add_request(stranger, d_, c_.pub, std::nullopt, kT0)); },
       KeySetError::Kind::UnknownIdentity},
      {"unknown identity: rotate",
       [&]() -> Result<void, KeySetError> {
         VARNOK_TRY(registry.rotate_key(stranger, rotate_request(stranger, d_, c_.pub, std::nullopt, kT0)));
         return {};
       },
       KeySetError::Kind::UnknownIdentity},
      {"unknown identity: rebind", [&] { return registry.rebind(stranger, c_.pub, kT0); },
       KeySetError::Kind::UnknownIdentity},
  };
  for (const Case& c : cases) {
    auto r = c.request();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind, c.expected) << c.name;
    // Checked after each refusal, because a key change that fails must leave the index as it was
    // for both identities.
    EXPECT_EQ(registry.uuid_for_key(a_.pub), ux) << c.name;
    EXPECT_EQ(registry.uuid_for_key(b_.pub), uy) << c.name;
  }
  EXPECT_EQ(KeySetError::of(KeySetError::Kind::KeyInUse).message(),
            "that key is already authorised for another identity");

  // A key another identity has given up is free to take.
  ASSERT_TRUE(registry.rebind(uy, c_.pub, kT0 + 1).ok());
  // The same rotation as the one refused above. The refusals left X and its commitment untouched,
  // so it passes as soon as Y has moved from B to C.
  ASSERT_TRUE(registry.rotate_key(ux, rotate_request(ux, a_, b_.pub, std::nullopt, kT0 + 2)).ok());
  EXPECT_EQ(registry.uuid_for_key(b_.pub), ux);
}

TEST_F(IdentityRegistryTest, DamagedStoredIdentitiesAreSkippedAndReported) {
  // The one real UUID here, derived from its root key A; the others are repeated digits that read
  // as 64 hex characters but come from no key.
  const std::string good = PlayerUuid::from_public_key(a_.pub).to_hex();
  const std::string short_key(64, '1'), rootless(64, '2'), bad_commitment(64, '3'), small_order(64, '4');
  // Values go in by column position: UUID, key, commitment, time added, adding key, time revoked.
  // Dropping two hex digits from B leaves 31 bytes, and dropping one from the UUID in `Torn`
  // leaves 63 characters. The last identity has one good row and one bad one, to show that a
  // single bad key costs the whole identity.
  exec("INSERT INTO player_keys VALUES ('" + good + "', x'" + hex(a_.pub) + "', NULL, 1, NULL, NULL);"
       "INSERT INTO player_keys VALUES ('" + short_key + "', x'" + hex(b_.pub).substr(2) + "', NULL, 1, NULL, NULL);"
       "INSERT INTO player_keys VALUES ('" + rootless + "', x'" + hex(c_.pub) + "', NULL, 1, x'" + hex(a_.pub) +
       "', NULL);"
       "INSERT INTO player_keys VALUES ('" + bad_commitment + "', x'" + hex(d_.pub) + "', x'00112233', 1, NULL, NULL);"
       "INSERT INTO player_keys VALUES ('" + small_order + "', x'" + hex(d_.pub) + "', NULL, 1, NULL, NULL);"
       "INSERT INTO player_keys VALUES ('" + small_order + "', zeroblob(32), NULL, 2, x'" + hex(d_.pub) + "', NULL);"
       "INSERT INTO player_names VALUES ('Gee', '" + good + "');"
       "INSERT INTO player_names VALUES ('Orphan', '" + short_key + "');"
       "INSERT INTO player_names VALUES ('Torn', '" + good.substr(1) + "');");
  // Taken before the load, to show at the end that skipping damaged identities neither repairs nor
  // deletes their rows.
  const auto rows_before = query("SELECT * FROM player_keys ORDER BY uuid, pubkey");

  LoadedIdentities loaded = restart();
  std::vector<std::string> problems;
  for (const IdentityLoadError& p : loaded.problems) problems.push_back(p.message());
  // The order counts as well: first the key sets by UUID, then the names. `Orphan` has a readable
  // UUID, but its identity was skipped over the short key, so the name falls with it.
  EXPECT_EQ(problems,
            (std::vector<std::string>{
                "stored identity `" + short_key +
                    "` has an unusable public key: expected 32 bytes, found 31. The row is kept; the identity is "
                    "skipped so the rest of the server can start.",
                "stored identity `" + rootless +
                    "` does not form a valid key set: that key is not part of this identity",
                "stored identity `" + bad_commitment +
                    "` has an unusable public key: pre-rotation commitment is 4 bytes, expected 32. The row is kept; "
                    "the identity is skipped so the rest of the server can start.",
                "stored identity `" + small_order +
                    "` has an unusable public key: malformed public key. The row is kept; the identity is skipped so "
                    "the rest of the server can start.",
                "stored identity `" + short_key +
                    "` does not form a valid key set: holds the name `Orphan` but has no loadable key set",
                "stored identity `" + good.substr(1) + "` has an unreadable UUID: `" + good.substr(1) +
                    "` is not a valid player UUID (expected 64 hex characters)",
            }));
  EXPECT_EQ(loaded.identities, 1u);
  EXPECT_EQ(loaded.names, 1u);
  EXPECT_EQ(loaded.registry.holder_of("Gee"), PlayerUuid::from_public_key(a_.pub));
  EXPECT_EQ(loaded.registry.uuid_for_key(a_.pub), PlayerUuid::from_public_key(a_.pub));
  // D stands in rows of two skipped identities, once as a perfectly good key; neither may leave it
  // in the index.
  EXPECT_FALSE(loaded.registry.uuid_for_key(d_.pub));
  EXPECT_EQ(query("SELECT * FROM player_keys ORDER BY uuid, pubkey"), rows_before);
}

// Here the row is not merely damaged content: the time is text where an integer is read, which
// counts as a store failure and not as a problem to skip.
TEST_F(IdentityRegistryTest, AColumnOfTheWrongKindEndsTheLoad) {
  exec("INSERT INTO player_keys VALUES ('" + std::string(64, '1') + "', x'" + hex(a_.pub) +
       "', NULL, 'yesterday', NULL, NULL);");
  // Loads by hand, since `restart` aborts the process when a load fails.
  store_ = open_store();
  auto loaded = IdentityRegistry::load(store_);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().kind, IdentityLoadError::Kind::World);
}

TEST_F(IdentityRegistryTest, NameClaims) {
  const PlayerUuid me = PlayerUuid::from_public_key(a_.pub);
  const PlayerUuid other = PlayerUuid::from_public_key(b_.pub);
  const PlayerUuid third = PlayerUuid::from_public_key(c_.pub);
  // With 31 bytes even the shortest suffix, ` 2`, makes 33 and passes the limit of 32. One byte
  // less gives exactly 32, so a single digit still fits.
  const std::string long31(31, 'n');
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, PlayerUuid>> held;
    std::string requested;
    uint32_t attempts;
    std::optional<std::string> granted;  // none: NameTaken
  };
  // The attempts count the plain name too, so 2 tries `Bob` and `Bob 2` and then gives up. In
  // `keeps its numbered form` the free `Bob 2` is passed over, because the claimant already holds
  // `Bob 3`.
  const std::vector<Case> cases = {
      {"free", {}, "Bob", 99, "Bob"},
      {"plain and 2 held", {{"Bob", other}, {"Bob 2", third}}, "Bob", 99, "Bob 3"},
      {"keeps its numbered form", {{"Bob", other}, {"Bob 3", me}}, "Bob", 99, "Bob 3"},
      {"keeps its own name", {{"Bob", me}}, "Bob", 99, "Bob"},
      {"a letter is no number", {{"Bob x", me}}, "Bob", 99, "Bob"},
      {"a space alone is no number", {{"Bob", other}, {"Bob ", me}}, "Bob", 99, "Bob 2"},
      {"case matters", {{"bob", other}}, "Bob", 99, "Bob"},
      {"attempts run out", {{"Bob", other}, {"Bob 2", third}}, "Bob", 2, std::nullopt},
      {"every numbered form too long", {{long31, other}}, long31, 99, std::nullopt},
      {"30 bytes fit one digit", {{long31.substr(1), other}}, long31.substr(1), 99, long31.substr(1) + " 2"},
  };
  for (const Case& c : cases) {
    IdentityRegistry registry;
    // Only the claimant has a key set. The other holders are bare UUIDs, which `take_name` accepts
    // in this registry without a reader.
    registry.insert(KeySet::new_root(a_.pub, std::nullopt, kT0));
    for (const auto& [name, holder] : c.held) ASSERT_TRUE(registry.take_name(name, holder).ok()) << c.name;
    auto claimed = registry.claim_name(c.requested, me, c.attempts);
    if (c.granted) {
      ASSERT_TRUE(claimed.ok()) << c.name << ": " << claimed.error().message();
      EXPECT_EQ(claimed.value(), *c.granted) << c.name;
      // `name_of` gives the first name in order, so this also catches a name that was not
      // released: `Bob ` with its trailing space sorts before `Bob 2` and would be the answer if
      // still held.
      EXPECT_EQ(registry.name_of(me), *c.granted) << c.name;
      EXPECT_EQ(registry.holder_of(*c.granted), me) << c.name;
    } else {
      ASSERT_FALSE(claimed.ok()) << c.name;
      // The error carries the name as requested, not the last numbered form that was tried.
      EXPECT_EQ(claimed.error(), KeySetError::name_taken(c.requested)) << c.name;
      EXPECT_EQ(claimed.error().message(), "the name `" + c.requested + "` is held by another player");
    }
  }
}

TEST_F(IdentityRegistryTest, AClaimReleasesTheOldNameInTheStore) {
  IdentityRegistry registry;
  KeySet set = KeySet::new_root(a_.pub, std::nullopt, kT0);
  const PlayerUuid uuid = set.uuid();
  registry.insert(std::move(set));
  ASSERT_EQ(registry.claim_name("Alice", uuid, 99).value_or(""), "Alice");
  // Puts `Alice` on the file, so the next write has to remove a row as well as add one. Without it
  // the test would not show that a release reaches the store.
  persist(registry);
  ASSERT_EQ(registry.claim_name("Alicia", uuid, 99).value_or(""), "Alicia");
  persist(registry);
  EXPECT_EQ(query("SELECT server_name, uuid FROM player_names"),
            (std::vector<std::string>{"Alicia|" + uuid.to_hex()}));
  EXPECT_FALSE(registry.holder_of("Alice"));
}

TEST_F(IdentityRegistryTest, NameOfAnswersTheFirstNameHeldAfterLoadsAndClaims) {
  IdentityRegistry registry;
  KeySet x = KeySet::new_root(a_.pub, std::nullopt, kT0);
  KeySet y = KeySet::new_root(b_.pub, std::nullopt, kT0);
  const PlayerUuid ux = x.uuid(), uy = y.uuid();
  registry.insert(std::move(x));
  registry.insert(std::move(y));
  // The identities must be on the file before the names planted below, or the load would report
  // those names as having no key set.
  persist(registry);
  // Rows an older server left: one identity holding two names.
  exec("INSERT INTO player_names (server_name, uuid) VALUES ('Zed', '" + ux.to_hex() + "'), ('Amy', '" +
       ux.to_hex() + "');");
  LoadedIdentities loaded = restart();
  IdentityRegistry& back = loaded.registry;
  // `Zed` was inserted first, so the answer follows the order of the names and not that of the
  // rows.
  EXPECT_EQ(back.name_of(ux), "Amy");
  EXPECT_FALSE(back.name_of(uy));

  // A claim gives up the first name only; a name another holds is refused and
  // leaves both holders as they were.
  ASSERT_TRUE(back.take_name("Bob", ux).ok());
  // X now holds `Bob` and `Zed`. Had `Amy` been kept, it would still come first.
  EXPECT_EQ(back.name_of(ux), "Bob");
  EXPECT_FALSE(back.holder_of("Amy"));
  EXPECT_FALSE(back.take_name("Zed", uy).ok());
  EXPECT_EQ(back.holder_of("Zed"), ux);
  ASSERT_TRUE(back.take_name("Cat", uy).ok());
  EXPECT_EQ(back.name_of(uy), "Cat");
  // Gives up `Bob`, by now the first name, and leaves `Zed` alone once more: taking a name drops
  // one held name, not all of them.
  ASSERT_TRUE(back.take_name("Ann", ux).ok());
  EXPECT_EQ(back.name_of(ux), "Ann");
  EXPECT_EQ(back.holder_of("Zed"), ux);
  EXPECT_FALSE(back.holder_of("Bob"));
}

TEST_F(IdentityRegistryTest, AFailedPersistKeepsEverythingPending) {
  IdentityRegistry registry;
  KeySet x = KeySet::new_root(a_.pub, std::nullopt, kT0);
  KeySet y = KeySet::new_root(b_.pub, std::nullopt, kT0);
  const PlayerUuid ux = x.uuid(), uy = y.uuid();
  registry.insert(std::move(x));
  registry.insert(std::move(y));
  // Names are written in name order, so `Amy` goes before `Zed` and there is something to roll
  // back when `Zed` is refused.
  ASSERT_TRUE(registry.take_name("Amy", ux).ok());
  ASSERT_TRUE(registry.take_name("Zed", uy).ok());
  // Statements run: key of X, key of Y, "Amy", then "Zed", which fails and
  // takes the rows written before it back with it.
  exec("CREATE TRIGGER refuse_zed BEFORE INSERT ON player_names WHEN NEW.server_name = 'Zed' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // Called directly, because the `persist` helper treats a failure as a failed test.
  auto failed = registry.persist_changes(store_);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, StoreError::Kind::Sql);
  EXPECT_TRUE(query("SELECT server_name FROM player_names").empty());
  EXPECT_EQ(query("SELECT count(*) FROM player_keys"), (std::vector<std::string>{"0"}));

  exec("DROP TRIGGER refuse_zed;");
  // Nothing has changed in the registry since the failure, so both key rows and both names can
  // only come from what it kept pending.
  persist(registry);
  EXPECT_EQ(query("SELECT count(*) FROM player_keys"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(query("SELECT server_name, uuid FROM player_names ORDER BY server_name"),
            (std::vector<std::string>{"Amy|" + ux.to_hex(), "Zed|" + uy.to_hex()}));
}

// With a reader on the file, memory keeps a few identities; one whose change
// is not yet on the file stays, and the file answers for each one let go.
class RecentIdentitiesTest : public IdentityRegistryTest {
 protected:
  // Small enough that reading in two other identities pushes out one that is free to go.
  static constexpr std::size_t kRecent = 2;

  IdentityRegistry bounded() {
    store_ = open_store();
    // The registry takes this second connection for itself and reads through it, while the tests
    // write through `store_`; it therefore finds an identity it let go only once the write is
    // committed.
    auto reader = store_.open_twin();
    if (!reader.ok()) {
      ADD_FAILURE() << reader.error().to_error();
      std::abort();
    }
    auto loaded = IdentityRegistry::load(store_, std::move(reader).value(), kRecent);
    if (!loaded.ok()) {
      ADD_FAILURE() << loaded.error().to_error();
      std::abort();
    }
    // Moved, not copied: `recency_at_` holds iterators into `recency_`, which stay valid when a
    // list is moved but would still point into the old list after a copy.
    return std::move(loaded.value().registry);
  }

  // "n<i>", built by appending: g++ 12 at -O3 warns of a bogus copy size
  // for `"n" + std::to_string(i)`.
  static std::string numbered(uint8_t i) { return std::string("n").append(std::to_string(i)); }

  // Founded as "n<i>" and written.
  std::vector<PlayerUuid> found(IdentityRegistry& registry, uint8_t first, uint8_t count) {
    std::vector<PlayerUuid> out;
    // Number i gives the key `test_key(i)` and the name `n<i>`, so a test can rebuild either from
    // the position: `ids[0]` belongs to key 1 and `n1`.
    for (uint8_t i = first; i < first + count; ++i) {
      KeySet set = KeySet::new_root(test_key(i).pub, std::nullopt, kT0);
      out.push_back(set.uuid());
      registry.insert(std::move(set));
      EXPECT_TRUE(registry.claim_name(numbered(i), out.back(), 9).ok());
    }
    // Until this write the new identities are all pending and must stay, so memory may go past its
    // bound; afterwards it can shrink to `kRecent`.
    persist(registry);
    return out;
  }

  // Reads the others in until `uuid` would have gone, were it free to.
  static void crowd(IdentityRegistry& registry, const std::vector<PlayerUuid>& others) {
    // `contains` is called for its side effect: it reads the identity in and marks it most recent,
    // pushing the others towards the end of the list.
    for (const PlayerUuid& other : others) EXPECT_TRUE(registry.contains(other));
  }
};

TEST_F(RecentIdentitiesTest, MemoryIsBoundedAndUnwrittenChangesStayUntilTheyAreOnTheFile) {
  IdentityRegistry registry = bounded();
  std::vector<PlayerUuid> ids = found(registry, 1, 6);
  EXPECT_EQ(registry.cached_identities(), kRecent);
  EXPECT_LE(registry.cached_names(), kRecent);

  // Every one is found again by key and by name, from the file.
  for (uint8_t i = 1; i <= 6; ++i) {
    SCOPED_TRACE(int(i));
    // Asked first, so the key lookup is the one that may have to go to the file; the two lookups
    // after it find the identity just read in.
    EXPECT_EQ(registry.uuid_for_key(test_key(i).pub), ids[i - 1]);
    EXPECT_EQ(registry.holder_of(numbered(i)), ids[i - 1]);
    EXPECT_EQ(registry.name_of(ids[i - 1]), numbered(i));
    EXPECT_EQ(registry.cached_identities(), kRecent);
  }
  // A miss in memory also has to be a miss on the file before the answer is none.
  EXPECT_FALSE(registry.holder_of("nobody"));
  EXPECT_FALSE(registry.uuid_for_key(test_key(99).pub));

  // n1 is renamed to "m" and not yet written: the file still says n1 holds
  // "n1", but memory has the say until the write lands.
  ASSERT_TRUE(registry.take_name("m", ids[0]).ok());
  // The rows are handed out but not written, so the identity is no longer pending and is kept by
  // the hand-over alone. Four others are then read in, twice what memory has room for, and `m` can
  // still be answered from memory only.
  IdentityRegistry::PendingRows rows = registry.take_pending();
  crowd(registry, {ids[1], ids[2], ids[3], ids[4]});
  EXPECT_EQ(registry.holder_of("m"), ids[0]);
  EXPECT_FALSE(registry.holder_of("n1")) << "released, though the file does not know yet";
  // This takes `n1` for the holder of `n6`, which gives up `n6`. Two identities now have unwritten
  // changes, which fills the bound exactly.
  ASSERT_TRUE(registry.take_name("n1", ids[5]).ok()) << "a released name is free";
  EXPECT_LE(registry.cached_identities(), kRecent);

  // A key added to n2 is in use elsewhere for any other identity, whether
  // n2 is in memory or not.
  ASSERT_TRUE(IdentityRegistry::write_rows(store_, rows).ok());
  // Settling lets the first identity leave memory again. The older rows had to be written before
  // the persist that follows: they release `n1`, and written later they would undo its new
  // holder's claim.
  registry.settle(rows);
  persist(registry);
  const TestKey extra = test_key(50);
  ASSERT_TRUE(registry.add_key(ids[1], add_request(ids[1], test_key(2), extra.pub, std::nullopt, kT0 + 1)).ok());
  persist(registry);
  // Pushes the second identity out, so the lookup of its new key has to be answered from the file.
  // That lookup brings it back in, hence the second crowd before the refused request.
  crowd(registry, {ids[2], ids[3], ids[4]});
  EXPECT_EQ(registry.uuid_for_key(extra.pub), ids[1]);
  crowd(registry, {ids[2], ids[3], ids[4]});
  // The holder of the extra key is not in memory at this point, so the refusal shows that the
  // check for a key in use consults the file too.
  auto refused = registry.add_key(ids[2], add_request(ids[2], test_key(3), extra.pub, std::nullopt, kT0 + 2));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, KeySetError::Kind::KeyInUse);
  EXPECT_LE(registry.cached_identities(), kRecent);

  // What the file ended with, read afresh.
  IdentityRegistry again = bounded();
  EXPECT_EQ(again.holder_of("m"), ids[0]);
  EXPECT_EQ(again.holder_of("n1"), ids[5]);
  // Given up when its holder took `n1`; the release must have removed the row, or the name would
  // be found here.
  EXPECT_FALSE(again.holder_of("n6"));
  EXPECT_EQ(again.uuid_for_key(extra.pub), ids[1]);
  EXPECT_LE(again.cached_identities(), kRecent);
}

}  // namespace
}  // namespace varnok
