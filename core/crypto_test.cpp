/*
 * Checks the hashing, signature and random source wrappers against published vectors, b3sum output
 * and hand-made bad input. Small hex helpers turn the vectors into the fixed-size arrays the API
 * takes and turn results back into text, so a mismatch prints readably. The signature tests also
 * feed in encodings that a lax verifier would accept, and the random source tests replace the
 * system call with a scripted function reached through a global pointer.
 */
#include "core/crypto.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <string>
#include <vector>

namespace varnok {
namespace {

// Each pair of digits becomes one byte, so "0a" gives 10. A wrong length is recorded as a test
// failure without stopping: the loop bound keeps it inside `hex`, and bytes with no digits stay
// zero.
template <std::size_t N>
std::array<uint8_t, N> from_hex(std::string_view hex) {
  std::array<uint8_t, N> out{};
  EXPECT_EQ(hex.size(), 2 * N);
  for (std::size_t i = 0; i < N && 2 * i + 1 < hex.size(); ++i)
    out[i] = static_cast<uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return out;
}

std::string to_hex(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    // High half first, in lower case, to match the expected strings: 0xA5 becomes "a5".
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

// The span borrows the text, so the string behind it must outlive it; the callers here pass
// literals.
std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::vector<uint8_t> pattern(std::size_t n) {
  std::vector<uint8_t> v(n);
  // A period of 251 shares no factor with BLAKE3's 64-byte blocks or 1024-byte chunks, so the
  // chunks of the 5000-byte input differ from one another and mixing them up would change the
  // digest.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 251);
  return v;
}

// Expected digests come from the b3sum tool.
TEST(Blake3, MatchesReferenceDigests) {
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    const char* digest;
  };
  const std::string hello = "hello varnok";
  const Case cases[] = {
      {"empty", {}, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {"short text", {hello.begin(), hello.end()},
       "202a19b1d93296db4d4b11c9ca8aab2d88c8d9a02b5a2bdf0df5fb8407615b1c"},
      {"3000 bytes of 'a'", std::vector<uint8_t>(3000, 'a'),
       "a012abdd339b966bfbf116187ba42db7a6aea0ca9d47219b0f88efdf99cd1b2e"},
      {"5000 patterned bytes", pattern(5000), "ee78d92070de3df1c57c37002abf0a6b1a6589acdeef4d8ffac7cf3d9e8f2836"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_hex(blake3::hash(c.input)), c.digest);
    // Fed in uneven pieces that straddle block and chunk edges.
    blake3::Hasher h;
    std::span<const uint8_t> rest(c.input);
    // The pieces end at 1, 64, 128, 1128 and 2158 bytes, so the last two cross the chunk edges at
    // 1024 and 2048. Shorter inputs run out early: `min` then cuts the piece to what is left, and
    // empty updates must change nothing.
    for (std::size_t piece : {1u, 63u, 64u, 1000u, 1030u}) {
      std::size_t n = std::min(piece, rest.size());
      h.update(rest.first(n));
      rest = rest.subspan(n);
    }
    h.update(rest);
    EXPECT_EQ(to_hex(h.finalize()), c.digest);
  }
}

TEST(Blake3, TaggedHashIsTheTagFollowedByTheBytes) {
  // b3sum of the 29 bytes "varnok:content:v1hello varnok".
  EXPECT_EQ(to_hex(blake3::hash_tagged("varnok:content:v1", as_bytes("hello varnok"))),
            "e32cccf1127eba79de7b617796587240efb03d9e90ad00fc3e6dda78525b408e");
  // Equal to hashing the joined text, so no length or separator goes between tag and bytes. Adding
  // one would change all content hashes.
  EXPECT_EQ(blake3::hash("varnok:content:v1hello varnok"),
            blake3::hash_tagged("varnok:content:v1", as_bytes("hello varnok")));
}

TEST(Blake3, FinalizeLeavesTheHasherUsable) {
  blake3::Hasher h;
  h.update("hello ");
  // The hasher keeps its state inline, so this copy is independent: it still stands at "hello "
  // after the original has moved on and must reach the same digest by itself.
  blake3::Hasher copy = h;
  (void)h.finalize();
  h.update("varnok");
  EXPECT_EQ(to_hex(h.finalize()), "202a19b1d93296db4d4b11c9ca8aab2d88c8d9a02b5a2bdf0df5fb8407615b1c");
  EXPECT_EQ(copy.update("varnok").finalize(), h.finalize());
}

// RFC 8032, section 7.1, tests 1 and 2.
TEST(Ed25519, MatchesRfc8032Vectors) {
  struct Case {
    const char* seed;
    const char* public_key;
    std::vector<uint8_t> message;
    const char* signature;
  };
  // The first message is empty and the second is the single byte 0x72.
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", {},
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f05"
       "95bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", {0x72},
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb43"
       "02aeeb00d291612bb0c00"},
  };
  for (const auto& c : cases) {
    auto key = ed25519::SigningKey::from_seed(from_hex<32>(c.seed));
    EXPECT_EQ(to_hex(key.public_key()), c.public_key);
    EXPECT_EQ(to_hex(key.seed()), c.seed);
    auto sig = key.sign(c.message);
    // Ed25519 signing uses no randomness, so the exact signature can be compared, not just whether
    // it verifies.
    EXPECT_EQ(to_hex(sig), c.signature);
    EXPECT_TRUE(ed25519::verify(key.public_key(), c.message, sig));
  }
}

TEST(Ed25519, StrictVerificationRefusesMalleatedAndWeakSignatures) {
  auto key = ed25519::SigningKey::from_seed(from_hex<32>(
      "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  const auto message = as_bytes("login proof");
  const auto good = key.sign(message);
  ASSERT_TRUE(ed25519::verify(key.public_key(), message, good));

  // S + L encodes the same scalar modulo the group order; only S is canonical.
  static constexpr uint8_t L[32] = {0xED, 0xD3, 0xF5, 0x5C, 0x1A, 0x63, 0x12, 0x58, 0xD6, 0x9C, 0xF7,
                                    0xA2, 0xDE, 0xF9, 0xDE, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    0x10};
  auto malleated = good;
  unsigned carry = 0;
  // A signature is R in bytes 0 to 31 and S in bytes 32 to 63, both little-endian, so the addition
  // starts at byte 32 and carries upwards: 0x20 + 0xED = 0x10D stores 0x0D and carries 1. S is
  // below L, so the sum stays below 2^254 and no carry is left at the end.
  for (int i = 0; i < 32; ++i) {
    unsigned sum = malleated[32 + i] + L[i] + carry;
    malleated[32 + i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }

  auto flipped = good;
  // Byte 5 lies in R, so this damages the point and leaves S canonical.
  flipped[5] ^= 1;

  // With the neutral element as public key, R = B and S = 1 satisfy the
  // verification equation for every message; a lax verifier accepts them.
  ed25519::PublicKey neutral{1};
  ed25519::Signature forged{};
  const auto base = from_hex<32>("5866666666666666666666666666666666666666666666666666666666666666");
  std::copy(base.begin(), base.end(), forged.begin());
  // The lowest byte of S, which makes the scalar 1.
  forged[32] = 1;

  EXPECT_FALSE(ed25519::verify(key.public_key(), message, malleated));
  EXPECT_FALSE(ed25519::verify(key.public_key(), message, flipped));
  EXPECT_FALSE(ed25519::verify(key.public_key(), as_bytes("another message"), good));
  // `verify` refuses this key through `check_public_key`, which finds it to be of small order,
  // before the equation is tried.
  EXPECT_FALSE(ed25519::verify(neutral, message, forged));
}

TEST(Ed25519, ClassifiesPublicKeyEncodings) {
  using ed25519::PointCheck;
  struct Case {
    const char* name;
    std::string hex;
    PointCheck expected;
  };
  // 60 digits are the 30 middle bytes of an encoding; a first and a last byte around them make 32.
  const std::string ff30(60, 'f');
  // Values next to p = 2^255 - 19 test the canonical check from both sides: p - 1 begins with ec
  // and is a real point of order 2, while p begins with ed and must be refused. A decoder that
  // reduced p to 0 or p + 1 to 1 would answer `SmallOrder` instead. For the mixed-order key, three
  // doublings cancel the order 8 part but not the rest, so it stays `Valid`.
  const Case cases[] = {
      {"RFC 8032 key", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", PointCheck::Valid},
      {"base point", "5866666666666666666666666666666666666666666666666666666666666666", PointCheck::Valid},
      {"base point plus a point of order 8 (mixed order)",
       "13661d745ad63221ca5da0456fa618713511dc60668aa464e55b09a20ff7fc1d", PointCheck::Valid},
      // The eight points of small order.
      {"neutral element", "0100000000000000000000000000000000000000000000000000000000000000",
       PointCheck::SmallOrder},
      {"order 2", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", PointCheck::SmallOrder},
      {"order 4, all zero", std::string(64, '0'), PointCheck::SmallOrder},
      {"order 4, sign set", std::string(62, '0').append("80"), PointCheck::SmallOrder},
      {"order 8 a", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05", PointCheck::SmallOrder},
      {"order 8 b", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85", PointCheck::SmallOrder},
      {"order 8 c", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", PointCheck::SmallOrder},
      {"order 8 d", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa", PointCheck::SmallOrder},
      // Encodings that name no point under RFC 8032 decoding.
      {"y = 2 is not on the curve", std::string("02").append(62, '0'), PointCheck::NotAPoint},
      {"y = p (non-canonical 0)", "ed" + ff30 + "7f", PointCheck::NotAPoint},
      {"y = p + 1 (non-canonical 1)", "ee" + ff30 + "7f", PointCheck::NotAPoint},
      {"x = 0 with the sign bit set", std::string("01").append(60, '0').append("80"), PointCheck::NotAPoint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ed25519::check_public_key(from_hex<32>(c.hex)), c.expected);
  }
  // `from_hex<32>` cannot make these lengths. The size has to be tested before the bytes are
  // viewed as a 32-byte span, which would reach past the end of the 31-byte key.
  const std::vector<uint8_t> short_key(31, 0x11), long_key(33, 0x11);
  EXPECT_EQ(ed25519::check_public_key(short_key), PointCheck::NotAPoint);
  EXPECT_EQ(ed25519::check_public_key(long_key), PointCheck::NotAPoint);
}

// Scripted system call results for the random source.
struct Script {
  std::vector<long> results;  // > 0: bytes delivered; < 0: -errno
  std::size_t next = 0;
  // Counts calls made after `results` has run out as well, which `next` does not.
  std::size_t calls = 0;
};
// `GetrandomFn` is a plain function pointer with no context argument, so the script has to be
// reached through a global. It points at a local of the running test, which must set it before the
// call.
Script* g_script = nullptr;

long scripted_getrandom(void* buffer, std::size_t length, unsigned) {
  Script& s = *g_script;
  ++s.calls;
  // Once the script is used up, the whole request is delivered, so the fill loop always ends.
  long r = s.next < s.results.size() ? s.results[s.next++] : static_cast<long>(length);
  if (r < 0) {
    // Failure is reported as the system call does it: -1, with the reason in `errno`.
    errno = static_cast<int>(-r);
    return -1;
  }
  // A scripted count may exceed the request; without the cut the `memset` would write past the
  // buffer.
  r = std::min(r, static_cast<long>(length));
  std::memset(buffer, 0xA5, static_cast<std::size_t>(r));
  return r;
}

TEST(SecureRandom, ResumesAfterInterruptionsAndShortReads) {
  // Of 32 bytes, 10 leave 22 and 5 leave 17, so the scripted 100 is cut to 17. With the two
  // interruptions that makes five calls.
  Script script{{-EINTR, 10, -EINTR, 5, 100}};
  g_script = &script;
  std::array<uint8_t, 32> out{};
  auto status = detail::fill_secure_random_with(scripted_getrandom, out);
  ASSERT_TRUE(status.ok()) << status.error().to_string();
  EXPECT_EQ(script.calls, 5u);
  std::array<uint8_t, 32> expected;
  expected.fill(0xA5);
  EXPECT_EQ(out, expected);
}

TEST(SecureRandom, ReportsFailureAsAnError) {
  // Eight bytes arrive before the failure, so a partly filled buffer must still be reported as an
  // error. Only `EINTR` is retried.
  Script script{{8, -ENOSYS}};
  g_script = &script;
  std::array<uint8_t, 32> out{};
  auto status = detail::fill_secure_random_with(scripted_getrandom, out);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "the system's secure random source failed");
  ASSERT_NE(status.error().cause(), nullptr);
  EXPECT_EQ(status.error().cause()->message(), std::system_category().message(ENOSYS));
}

TEST(SecureRandom, FillsFromTheSystem) {
  std::array<uint8_t, 64> a{}, b{};
  ASSERT_TRUE(fill_secure_random(a).ok());
  ASSERT_TRUE(fill_secure_random(b).ok());
  // Two honest 64-byte draws match with probability 2^-512, so equality means the buffers were not
  // filled with random bytes.
  EXPECT_NE(a, b);
  // An empty span succeeds without a system call, as the fill loop is never entered.
  EXPECT_TRUE(fill_secure_random({}).ok());
}

}  // namespace
}  // namespace varnok
