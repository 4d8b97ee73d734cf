/*
 * Checks key sets and login proofs by signing real messages with numbered test keys. The message
 * tests pin the byte layouts. The fixture then walks one set through a rotation and an addition,
 * and each test built on it starts from that state. Refusal tests run tables of requests in which
 * the signer, the key or the signature is varied, and compare the whole set before and after each
 * one. The last tests cover rebuilding a set from stored entries and the login proof, whose lookup
 * is replaced by small lambdas.
 */
#include "core/identity/keyset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include "core/identity/tags.h"
#include "core/identity/test_keys.h"

namespace varnok {
namespace {

using identity::PublicKey;
using testing::test_key;
using testing::TestKey;

// Base time for the fixture. Each step adds its own small offset, so a time found in an entry
// tells which step wrote it: kT0 + 1 is the rotation, kT0 + 2 the addition of C.
constexpr int64_t kT0 = 1'700'000'000;

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Does no bounds check: at + n must not pass the end of v, which is why the callers assert the
// message size first.
std::vector<uint8_t> slice(const std::vector<uint8_t>& v, std::size_t at, std::size_t n) {
  return {v.begin() + static_cast<std::ptrdiff_t>(at), v.begin() + static_cast<std::ptrdiff_t>(at + n)};
}

template <std::size_t N>
std::vector<uint8_t> vec(const std::array<uint8_t, N>& a) {
  return {a.begin(), a.end()};
}

// The result points into `entries`, so it lives no longer than that vector; a temporary lasts
// until the end of the full expression, which is enough inside one EXPECT. A missing key records a
// failure and yields a copy of the first entry, so the vector must not be empty.
const KeyEntry& entry_of(const std::vector<KeyEntry>& entries, const PublicKey& key) {
  for (const KeyEntry& e : entries)
    if (e.pubkey == key) return e;
  ADD_FAILURE() << "no entry for " << key;
  static const KeyEntry none = entries.front();
  return none;
}

TEST(KeyMessages, HaveTheirFixedLayouts) {
  TestKey key = test_key(1);
  PlayerUuid uuid = PlayerUuid::from_public_key(key.pub);
  KeyCommitment commitment = KeyCommitment::of(test_key(2).pub);

  // The offsets follow from the tag length t: UUID at t, key at t + 32, commitment at t + 64. With
  // the 17-byte add-key tag that gives 17 + 32 + 32 = 81 bytes, or 113 with a commitment.
  struct Case {
    std::string name;
    std::vector<uint8_t> message;
    std::string_view tag;
    std::size_t size;
    bool with_commitment;
  };
  const std::vector<Case> cases = {
      {"add", identity::add_key_message(uuid, key.pub, std::nullopt), identity::tags::kAddKey, 81, false},
      {"add+c", identity::add_key_message(uuid, key.pub, commitment), identity::tags::kAddKey, 113, true},
      {"rotate", identity::rotate_key_message(uuid, key.pub, std::nullopt), identity::tags::kRotateKey, 84, false},
      {"rotate+c", identity::rotate_key_message(uuid, key.pub, commitment), identity::tags::kRotateKey, 116, true},
  };
  for (const Case& c : cases) {
    // Fatal on purpose: a short message would send the slices below past its end.
    ASSERT_EQ(c.message.size(), c.size) << c.name;
    std::size_t t = c.tag.size();
    EXPECT_EQ(slice(c.message, 0, t), bytes_of(c.tag)) << c.name;
    EXPECT_EQ(slice(c.message, t, 32), vec(uuid.bytes())) << c.name;
    EXPECT_EQ(slice(c.message, t + 32, 32), vec(key.pub.bytes())) << c.name;
    if (c.with_commitment) {
      EXPECT_EQ(slice(c.message, t + 64, 32), vec(commitment.bytes)) << c.name;
    }
  }

  identity::Challenge challenge;
  challenge.fill(0xC1);
  std::vector<uint8_t> fingerprint(32, 0xF0);
  std::vector<uint8_t> login = identity::auth_challenge_message(challenge, fingerprint, 90);
  // 24 tag bytes, 32 of challenge, 32 of binding and 4 of version make 92.
  ASSERT_EQ(login.size(), 92u);
  EXPECT_EQ(slice(login, 0, 24), bytes_of(identity::tags::kLogin));
  EXPECT_EQ(slice(login, 24, 32), vec(challenge));
  EXPECT_EQ(slice(login, 56, 32), fingerprint);
  // 90 fits in one byte, so little-endian order puts it first and three zeros after it; big-endian
  // order would put it last.
  EXPECT_EQ(slice(login, 88, 4), (std::vector<uint8_t>{90, 0, 0, 0}));
}

// A set rooted at A with a commitment to B, rotated to B (so A is revoked),
// and C added by B. D is a stranger.
class KeySetTest : public ::testing::Test {
 protected:
  // The root commits to B here, otherwise the rotation below would be refused for want of a
  // commitment. The signing helpers read set_.uuid(), so they can run only in the body, once set_
  // exists.
  KeySetTest() : set_(KeySet::new_root(a_.pub, KeyCommitment::of(b_.pub), kT0)) {
    auto rotated = set_.verify_rotate(a_.pub, b_.pub, std::nullopt, rotate_sig(a_, b_.pub, std::nullopt), kT0 + 1);
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(rotated.ok());
    auto added = set_.verify_add(b_.pub, c_.pub, std::nullopt, add_sig(b_, c_.pub, std::nullopt), kT0 + 2);
    EXPECT_TRUE(added.ok());
  }

  // Signs what the caller passes, which need not match the request sent later; the refusal tables
  // use that to pair a request with a signature over different content.
  identity::Signature add_sig(const TestKey& signer, const PublicKey& key, std::optional<KeyCommitment> c) const {
    return signer.sign(identity::add_key_message(set_.uuid(), key, c));
  }
  identity::Signature rotate_sig(const TestKey& signer, const PublicKey& key, std::optional<KeyCommitment> c) const {
    return signer.sign(identity::rotate_key_message(set_.uuid(), key, c));
  }

  // Members are initialised in the order of their declaration, and set_ is built from a_ and b_,
  // so the keys must stay above it.
  TestKey a_ = test_key(0xA), b_ = test_key(0xB), c_ = test_key(0xC), d_ = test_key(0xD), e_ = test_key(0xE);
  KeySet set_;
};

TEST_F(KeySetTest, AddKeyRefusalsComeInOrderAndChangeNothing) {
  KeyCommitment commitment = KeyCommitment::of(e_.pub);
  struct Case {
    std::string name;
    const TestKey* signer;
    PublicKey new_key;
    std::optional<KeyCommitment> commitment;
    identity::Signature signature;
    KeySetError::Kind expected;
  };
  // The first four signatures are valid, so only the standing of the signer or of the new key can
  // cause the refusal. The last three use an active signer and an unknown key, which leaves the
  // signature as the only thing wrong. A revoked key counts as already authorised: adding does not
  // bring it back.
  const std::vector<Case> cases = {
      {"stranger signs", &d_, e_.pub, std::nullopt, add_sig(d_, e_.pub, std::nullopt),
       KeySetError::Kind::NotAuthorised},
      {"revoked signer, valid signature", &a_, e_.pub, std::nullopt, add_sig(a_, e_.pub, std::nullopt),
       KeySetError::Kind::SignerRevoked},
      {"active key again", &b_, c_.pub, std::nullopt, add_sig(b_, c_.pub, std::nullopt),
       KeySetError::Kind::AlreadyAuthorised},
      {"revoked key again", &b_, a_.pub, std::nullopt, add_sig(b_, a_.pub, std::nullopt),
       KeySetError::Kind::AlreadyAuthorised},
      {"commitment not signed", &b_, e_.pub, commitment, add_sig(b_, e_.pub, std::nullopt),
       KeySetError::Kind::SignatureRejected},
      {"signed by another key", &b_, e_.pub, std::nullopt, add_sig(c_, e_.pub, std::nullopt),
       KeySetError::Kind::SignatureRejected},
      {"signed as a rotation", &b_, e_.pub, std::nullopt, rotate_sig(b_, e_.pub, std::nullopt),
       KeySetError::Kind::SignatureRejected},
  };
  // The cases share one set, so a change made by one would also distort the next; the full
  // comparison after each case catches it at its source.
  const std::vector<KeyEntry> before = set_.entries();
  for (const Case& c : cases) {
    auto r = set_.verify_add(c.signer->pub, c.new_key, c.commitment, c.signature, kT0 + 50);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind, c.expected) << c.name;
    EXPECT_EQ(set_.entries(), before) << c.name;
  }
}

TEST_F(KeySetTest, AddedKeyRecordsItsSignerAndCommitment) {
  KeyCommitment commitment = KeyCommitment::of(d_.pub);
  // C was itself added by B and is not the root, yet it may add E: any active key of the set can
  // sign an addition.
  ASSERT_TRUE(set_.verify_add(c_.pub, e_.pub, commitment, add_sig(c_, e_.pub, commitment), kT0 + 9).ok());
  EXPECT_EQ(entry_of(set_.entries(), e_.pub), (KeyEntry{e_.pub, commitment, kT0 + 9, c_.pub, std::nullopt}));
  // The UUID still comes from A although A is revoked; B, which replaced it, has no influence on
  // it.
  EXPECT_EQ(set_.uuid(), PlayerUuid::from_public_key(a_.pub));
  EXPECT_NE(set_.uuid(), PlayerUuid::from_public_key(b_.pub));
}

TEST_F(KeySetTest, RotateRefusalsComeInOrderAndChangeNothing) {
  // C has no commitment; give E one to D so the later checks can be reached.
  KeyCommitment to_d = KeyCommitment::of(d_.pub);
  // E becomes the one active key with a successor, so the cases below that name E get past the
  // commitment check and reach the mismatch and signature checks.
  ASSERT_TRUE(set_.verify_add(b_.pub, e_.pub, to_d, add_sig(b_, e_.pub, to_d), kT0 + 3).ok());
  KeyCommitment next = KeyCommitment::of(a_.pub);
  struct Case {
    std::string name;
    PublicKey current;
    PublicKey proposed;
    std::optional<KeyCommitment> next;
    identity::Signature signature;
    KeySetError::Kind expected;
  };
  // The first four requests are signed correctly by their current key, so their refusals come from
  // the state of the set. The fifth names the right successor but is signed by that successor
  // instead of the current key. The last passes a next commitment that the signature does not
  // cover.
  const std::vector<Case> cases = {
      {"stranger", d_.pub, e_.pub, std::nullopt, rotate_sig(d_, e_.pub, std::nullopt),
       KeySetError::Kind::NotAuthorised},
      {"revoked current", a_.pub, b_.pub, std::nullopt, rotate_sig(a_, b_.pub, std::nullopt),
       KeySetError::Kind::SignerRevoked},
      {"no commitment, valid signature", c_.pub, d_.pub, std::nullopt, rotate_sig(c_, d_.pub, std::nullopt),
       KeySetError::Kind::NoCommitment},
      {"not the committed successor", e_.pub, c_.pub, std::nullopt, rotate_sig(e_, c_.pub, std::nullopt),
       KeySetError::Kind::CommitmentMismatch},
      {"signed by the successor", e_.pub, d_.pub, std::nullopt, rotate_sig(d_, d_.pub, std::nullopt),
       KeySetError::Kind::SignatureRejected},
      {"next commitment not signed", e_.pub, d_.pub, next, rotate_sig(e_, d_.pub, std::nullopt),
       KeySetError::Kind::SignatureRejected},
  };
  const std::vector<KeyEntry> before = set_.entries();
  for (const Case& c : cases) {
    auto r = set_.verify_rotate(c.current, c.proposed, c.next, c.signature, kT0 + 50);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind, c.expected) << c.name;
    EXPECT_EQ(set_.entries(), before) << c.name;
  }
  EXPECT_EQ(KeySetError::of(KeySetError::Kind::NoCommitment).message(),
            "this key has no pre-committed successor and therefore cannot be rotated. Add a new key signed by an "
            "existing one, or ask an admin for a rebind.");
}

TEST_F(KeySetTest, RotationRevokesThePreviousKeyAndChainsTheNext) {
  // The fixture rotated A to B at kT0 + 1.
  std::vector<KeyEntry> entries = set_.entries();
  EXPECT_EQ(entry_of(entries, a_.pub).revoked_at, kT0 + 1);
  EXPECT_EQ(entry_of(entries, b_.pub), (KeyEntry{b_.pub, std::nullopt, kT0 + 1, a_.pub, std::nullopt}));

  KeyCommitment to_e = KeyCommitment::of(e_.pub);
  KeyCommitment e_next = KeyCommitment::of(d_.pub);
  ASSERT_TRUE(set_.verify_add(b_.pub, d_.pub, to_e, add_sig(b_, d_.pub, to_e), kT0 + 5).ok());
  auto rotation = set_.verify_rotate(d_.pub, e_.pub, e_next, rotate_sig(d_, e_.pub, e_next), kT0 + 6);
  ASSERT_TRUE(rotation.ok()) << rotation.error().message();
  // The result carries the commitment of the new key, not the one just used up: D was bound to E,
  // and E is now bound to D.
  EXPECT_EQ(rotation.value(), (Rotation{d_.pub, e_.pub, kT0 + 6, e_next}));
  entries = set_.entries();
  EXPECT_EQ(entry_of(entries, d_.pub).revoked_at, kT0 + 6);
  EXPECT_EQ(entry_of(entries, e_.pub), (KeyEntry{e_.pub, e_next, kT0 + 6, d_.pub, std::nullopt}));

  // E may now rotate back to D, whose revoked entry is replaced by a fresh one.
  auto back = set_.verify_rotate(e_.pub, d_.pub, std::nullopt, rotate_sig(e_, d_.pub, std::nullopt), kT0 + 7);
  ASSERT_TRUE(back.ok());
  // The time is kT0 + 7, the adder is E and the revocation is gone, so nothing of the entry
  // revoked at kT0 + 6 remains.
  EXPECT_EQ(entry_of(set_.entries(), d_.pub), (KeyEntry{d_.pub, std::nullopt, kT0 + 7, e_.pub, std::nullopt}));
}

TEST_F(KeySetTest, RebindRevokesEveryActiveKeyAndKeepsTheUuid) {
  PlayerUuid uuid = set_.uuid();
  set_.rebind(d_.pub, kT0 + 20);
  std::vector<KeyEntry> entries = set_.entries();
  // A, B and C stay as revoked entries and D joins them: a rebind removes no entry.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entry_of(entries, a_.pub).revoked_at, kT0 + 1);  // revoked earlier: keeps its time
  EXPECT_EQ(entry_of(entries, b_.pub).revoked_at, kT0 + 20);
  EXPECT_EQ(entry_of(entries, c_.pub).revoked_at, kT0 + 20);
  // The adder is the root A even though A was revoked long before.
  EXPECT_EQ(entry_of(entries, d_.pub), (KeyEntry{d_.pub, std::nullopt, kT0 + 20, a_.pub, std::nullopt}));
  EXPECT_EQ(set_.uuid(), uuid);
  EXPECT_EQ(set_.root_key(), a_.pub);
}

TEST_F(KeySetTest, ReactivatedRootKeyStillMarksTheRootOfTheStoredSet) {
  // A stored set finds its root by the missing adder; a rebind back to the
  // root must not give it one, or a reload would lose the identity's UUID.
  set_.rebind(a_.pub, kT0 + 30);
  std::vector<KeyEntry> entries = set_.entries();
  EXPECT_EQ(entry_of(entries, a_.pub), (KeyEntry{a_.pub, std::nullopt, kT0 + 30, std::nullopt, std::nullopt}));

  // Stored order is by added time, then key.
  std::sort(entries.begin(), entries.end(), [](const KeyEntry& x, const KeyEntry& y) {
    // entries() comes in key order, while from_entries expects stored order. Here that is B at +1,
    // C at +2 and A at +30, so the root is last and must be found behind two entries that have
    // adders.
    return std::tie(x.added_at, x.pubkey) < std::tie(y.added_at, y.pubkey);
  });
  auto reloaded = KeySet::from_entries(entries);
  ASSERT_TRUE(reloaded.ok());
  EXPECT_EQ(reloaded->uuid(), set_.uuid());
  EXPECT_EQ(reloaded->entries(), set_.entries());
}

TEST(KeySet, FromEntriesTakesTheFirstEntryWithoutAnAdderAsRoot) {
  TestKey a = test_key(1), b = test_key(2), c = test_key(3);
  // B is passed over because it has an adder. C comes before A and has none, so C is the root,
  // though it is revoked and A is active: revocation plays no part in the choice.
  std::vector<KeyEntry> entries = {
      {b.pub, std::nullopt, 5, a.pub, std::nullopt},
      {c.pub, std::nullopt, 6, std::nullopt, 9},
      {a.pub, std::nullopt, 7, std::nullopt, std::nullopt},
  };
  auto set = KeySet::from_entries(entries);
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->root_key(), c.pub);
  EXPECT_EQ(set->uuid(), PlayerUuid::from_public_key(c.pub));
  EXPECT_EQ(set->entries().size(), 3u);

  // Leaves B alone, whose adder is not in the list, so no entry can serve as the root.
  entries.erase(entries.begin() + 1, entries.end());
  auto rootless = KeySet::from_entries(entries);
  ASSERT_FALSE(rootless.ok());
  EXPECT_EQ(rootless.error().message(), "that key is not part of this identity");
}

// A signature is R in bytes 0 to 31 and S in bytes 32 to 63, little-endian. L is the order of the
// base point, so S + L satisfies the same equation as S and only the range check on S can refuse
// it. The sum fits in 32 bytes, since both parts are below 2^253.
std::array<uint8_t, 64> with_s_plus_l(const identity::Signature& sig) {
  // L = 2^252 + 27742317777372353535851937790883648493, little-endian.
  static constexpr uint8_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                     0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                     0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  identity::Signature out = sig;
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    // Adds byte by byte with carry: 0x20 + 0xed = 0x10d stores 0x0d and carries 1.
    unsigned sum = unsigned{sig[32 + i]} + kL[i] + carry;
    out[32 + i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
  return out;
}

TEST(LoginProof, AnyChangedFieldFailsVerification) {
  TestKey key = test_key(7);
  identity::Challenge challenge;
  challenge.fill(0x42);
  std::vector<uint8_t> binding(32, 0x99);
  identity::Signature sig = key.sign(identity::auth_challenge_message(challenge, binding, 90));
  // Shows that the unchanged proof passes, so each refusal below is due to the one field that was
  // changed.
  ASSERT_TRUE(identity::verify_auth_challenge(key.pub, challenge, binding, 90, sig).ok());

  identity::Challenge other_challenge = challenge;
  other_challenge[31] ^= 1;
  std::vector<uint8_t> other_binding = binding;
  other_binding[0] ^= 1;
  identity::Signature flipped = sig;
  // Byte 5 lies in R; the S half is covered by the S + L case.
  flipped[5] ^= 1;
  struct Case {
    std::string name;
    PublicKey key;
    identity::Challenge challenge;
    std::vector<uint8_t> binding;
    uint32_t version;
    identity::Signature signature;
  };
  // The shorter binding repeats the same byte, so only the length of the message differs, 91 bytes
  // instead of 92.
  const std::vector<Case> cases = {
      {"challenge", key.pub, other_challenge, binding, 90, sig},
      {"binding", key.pub, challenge, other_binding, 90, sig},
      {"binding length", key.pub, challenge, std::vector<uint8_t>(31, 0x99), 90, sig},
      {"version", key.pub, challenge, binding, 91, sig},
      {"key", test_key(8).pub, challenge, binding, 90, sig},
      {"signature bit", key.pub, challenge, binding, 90, flipped},
      {"S + L", key.pub, challenge, binding, 90, with_s_plus_l(sig)},
  };
  for (const Case& c : cases) {
    auto r = identity::verify_auth_challenge(c.key, c.challenge, c.binding, c.version, c.signature);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), "signature verification failed") << c.name;
  }
}

TEST(LoginProof, NamesTheHoldingIdentityOrTheOneTheKeyWouldFound) {
  TestKey key = test_key(7);
  identity::Challenge challenge{};
  std::vector<uint8_t> binding(32, 1);
  identity::Signature sig = key.sign(identity::auth_challenge_message(challenge, binding, 90));
  // The holder's UUID comes from key 1, not key 7, so the result shows whether it was taken from
  // the lookup or derived from the login key.
  PlayerUuid holder = PlayerUuid::from_public_key(test_key(1).pub);

  identity::KeyLookup held = [&](const PublicKey& k) -> std::optional<PlayerUuid> {
    if (k == key.pub) return holder;
    return std::nullopt;
  };
  identity::KeyLookup nobody = [](const PublicKey&) -> std::optional<PlayerUuid> { return std::nullopt; };

  auto known = identity::verify_login_proof(held, key.pub, challenge, binding, 90, sig);
  ASSERT_TRUE(known.ok());
  EXPECT_EQ(known.value(), (identity::LoginProof{holder, false}));
  auto fresh = identity::verify_login_proof(nobody, key.pub, challenge, binding, 90, sig);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(fresh.value(), (identity::LoginProof{PlayerUuid::from_public_key(key.pub), true}));
  // Signed for version 90 and checked for 89: a lookup that knows the key does not make up for a
  // failed signature.
  auto refused = identity::verify_login_proof(held, key.pub, challenge, binding, 89, sig);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), IdentityError::verification_failed());
}

}  // namespace
}  // namespace varnok
