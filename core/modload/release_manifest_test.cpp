/*
 * Checks the manifest rules from the outside, by building JSON text, passing it to Manifest and
 * comparing the resulting message. ManifestText and ArtifactText hold each field as text to be
 * placed in the document, which lets a test write values of the wrong type or repeat a member.
 * Later tests sign such documents to check which keys verify accepts, and the last ones cover the
 * order and the reading of versions.
 */
#include "core/modload/release_manifest.h"

#include <gtest/gtest.h>

#include "core/modload/test_release.h"

namespace varnok::modload::release {
namespace {

using testing::ArtifactText;
using testing::bytes_of;
using testing::ManifestText;

// The text of the first failure, or "ok".
std::string outcome(const std::string& document) {
  auto parsed = Manifest::parse(bytes_of(document));
  return parsed ? "ok" : parsed.error().to_string();
}

ManifestText with_artifacts(int n) {
  ManifestText m;
  // The artifacts are identical copies; parse has no rule against repeats, so only their number
  // matters.
  m.artifacts.assign(n, ArtifactText{});
  return m;
}

ManifestText with_artifact(ArtifactText a) {
  ManifestText m;
  m.artifacts = {std::move(a)};
  return m;
}

// Grows the notes until the document has exactly `size` bytes.
std::string document_of_size(std::size_t size) {
  ManifestText m;
  const std::string base = m.json();
  const std::string notes = "\"notes\": \"fixes\"";
  std::string padded = base;
  // The five letters of `fixes` give way to the filler, hence the + 5. With a base of 600 bytes
  // and a size of 65536, 64941 letters are put in: 600 - 5 + 64941 = 65536. The size must not be
  // smaller than the base, or the unsigned subtraction could wrap.
  padded.replace(padded.find(notes), notes.size(),
                 "\"notes\": \"" + std::string(size - base.size() + 5, 'n') + "\"");
  return padded;
}

TEST(ReleaseManifest, ReadsAValidDocument) {
  ManifestText m;
  // parse asks only for 64 hex digits; whether they form a usable key is left to verify.
  m.key = std::string(64, 'A');  // either letter case
  // An unknown member, even a nested one, must not make the document fail.
  m.extra = ", \"mirror\": {\"ignored\": [1, 2]}";
  auto parsed = Manifest::parse(bytes_of(m.json()));
  ASSERT_TRUE(parsed.ok()) << parsed.error().to_string();
  EXPECT_EQ(parsed->version, "0.5.0");
  EXPECT_EQ(parsed->channel, "stable");
  EXPECT_FALSE(parsed->commit.has_value());
  EXPECT_EQ(parsed->notes, "fixes");
  ASSERT_EQ(parsed->artifacts.size(), 1u);
  EXPECT_EQ(parsed->artifacts[0].size, 1000u);
  EXPECT_EQ(parsed->artifacts[0].urls, std::vector<std::string>{"https://example.invalid/build.zip"});
}

TEST(ReleaseManifest, RefusesEachBrokenRuleWithItsText) {
  ArtifactText huge;
  // One byte over the limit, paired with `biggest`, which sits exactly on it.
  huge.size = "1073741825";
  ArtifactText biggest;
  biggest.size = "1073741824";
  ArtifactText empty;
  empty.size = "0";
  ArtifactText no_hash;
  no_hash.hash = std::string(63, 'a');
  ArtifactText no_urls;
  no_urls.urls = {};
  ArtifactText five_urls;
  five_urls.urls.assign(5, "https://a.invalid/x");
  ArtifactText capital_scheme;
  capital_scheme.urls = {"HTTPS://x"};
  ArtifactText plain_http;
  // The first URL is good, so the failure shows that the check goes on to the later ones.
  plain_http.urls = {"https://ok.invalid/x", "http://x"};
  ArtifactText short_url;
  short_url.urls = {"https:/"};
  ManifestText schema2;
  schema2.schema = "2";
  ManifestText v_prefix;
  v_prefix.version = "v1.2.3";
  ManifestText plus_version;
  plus_version.version = "+1.2.3";
  ManifestText short_key;
  short_key.key = std::string(63, '0');
  ManifestText long_key;
  long_key.key = std::string(65, '0');
  ManifestText bad_next;
  // The quotes belong to the value here, because `next_key` is placed in the JSON as it stands and
  // could also be null.
  bad_next.next_key = "\"abc\"";
  ManifestText good_next;
  good_next.next_key = "\"" + std::string(64, 'F') + "\"";

  // Limits appear as pairs, the last accepted value and the first refused one, such as 16 and 17
  // artifacts. Expected messages are compared whole, so rewording one in to_string or
  // check_artifact means changing it here.
  const struct {
    std::string document;
    std::string expected;
  } cases[] = {
      {document_of_size(65536), "ok"},
      {document_of_size(65537), "the manifest is 65537 bytes, over the 65536-byte limit"},
      {schema2.json(), "the manifest is schema 2, and this build reads 1"},
      {with_artifacts(16).json(), "ok"},
      {with_artifacts(17).json(), "the manifest lists 17 builds, over the limit of 16"},
      {v_prefix.json(), "`v1.2.3` is not a version"},
      {plus_version.json(), "ok"},
      {short_key.json(), "the signing key is not 32 hex bytes"},
      {long_key.json(), "the signing key is not 32 hex bytes"},
      {bad_next.json(), "the next key's hash is not 32 hex bytes"},
      {good_next.json(), "ok"},
      {with_artifact(biggest).json(), "ok"},
      {with_artifact(huge).json(), "`build.zip` is 1073741825 bytes, over the 1073741824-byte limit"},
      {with_artifact(empty).json(), "`build.zip` is empty"},
      {with_artifact(no_hash).json(), "`build.zip` has no BLAKE3 hash"},
      {with_artifact(no_urls).json(), "`build.zip` names 0 places to fetch it from; 1 to 4 are allowed"},
      {with_artifact(five_urls).json(), "`build.zip` names 5 places to fetch it from; 1 to 4 are allowed"},
      {with_artifact(capital_scheme).json(), "`HTTPS://x` is not an https URL"},
      {with_artifact(plain_http).json(), "`http://x` is not an https URL"},
      {with_artifact(short_url).json(), "`https:/` is not an https URL"},
  };
  // The document is cut to 200 characters in the failure output, since some cases are over 65000
  // bytes long.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.document), c.expected) << c.document.substr(0, 200);
}

TEST(ReleaseManifest, ArtifactNamesMustBePlainFileNames) {
  const struct {
    std::string name;
    bool accepted;
  } cases[] = {
      {"build-0.5.0.zip", true}, {"../build.zip", false}, {"dir/build.zip", false},
      {"dir\\\\build.zip", false}, {"build..zip", false}, {"", false},
  };
  for (const auto& c : cases) {
    ArtifactText a;
    a.name = c.name;
    // The name goes into the JSON unescaped, so its two backslashes are one JSON escape. The
    // parsed name, and so the message, has a single backslash.
    const std::string shown = c.name == "dir\\\\build.zip" ? "dir\\build.zip" : c.name;
    EXPECT_EQ(outcome(with_artifact(a).json()), c.accepted ? "ok" : "`" + shown + "` is not a plain file name")
        << c.name;
  }
}

TEST(ReleaseManifest, UnreadableDocuments) {
  ManifestText repeated_top;
  // Adds a second `version` at the top level, next to the regular one.
  repeated_top.extra = ", \"version\": \"9.9.9\"";
  ArtifactText repeated_inner;
  // The text closes the first value and adds another `size`, which puts the repetition inside an
  // artifact and tests the nested object.
  repeated_inner.size = "1, \"size\": 2";
  ManifestText schema_text;
  schema_text.schema = "\"1\"";
  ManifestText schema_negative;
  schema_negative.schema = "-1";
  ManifestText schema_float;
  schema_float.schema = "1.0";
  ManifestText schema_wide;
  // One above the largest 32-bit value; it must be reported as out of range and not wrap to schema
  // 0.
  schema_wide.schema = "4294967296";
  ArtifactText size_negative;
  size_negative.size = "-5";
  const std::string cases[] = {
      repeated_top.json(),
      with_artifact(repeated_inner).json(),
      schema_text.json(),
      schema_negative.json(),
      schema_float.json(),
      schema_wide.json(),
      with_artifact(size_negative).json(),
      ManifestText{}.json() + " x",
      ManifestText{}.json() + "{}",
      "[1, 2]",
      "{\"schema\": 1}",
      "",
  };
  for (const auto& document : cases) {
    const std::string text = outcome(document);
    // Only the prefix is compared, because for syntax errors the rest is the JSON library's own
    // wording.
    EXPECT_TRUE(text.starts_with("the manifest could not be read: ")) << document << " gave " << text;
  }
  // Only JSON white space may follow the document.
  EXPECT_EQ(outcome(ManifestText{}.json() + " \t\r\n"), "ok");
}

TEST(ReleaseManifest, VerifyTrustsTheBuiltInKeyOrAPinnedSuccessor) {
  const auto trusted = testing::release_key(1);
  const auto successor = testing::release_key(2);
  const auto by_trusted = testing::sign_manifest(ManifestText{}, trusted);
  const auto by_successor = testing::sign_manifest(ManifestText{}, successor);
  // The pin is derived from the successor's public key, as a manifest would publish it in
  // `next_key`.
  const std::string pin = key_pin(successor.public_key());
  std::string upper_pin = pin;
  for (char& ch : upper_pin) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string other_pin = key_pin(testing::release_key(3).public_key());

  // The built-in key stays the same in every call, so the results differ only by signer and pin.
  auto verify = [&](const testing::SignedManifest& m, std::optional<std::string_view> pinned) {
    auto verified = Manifest::verify(bytes_of(m.document), m.signature, trusted.public_key(), pinned);
    return verified ? std::string("ok") : verified.error().to_string();
  };
  EXPECT_EQ(verify(by_trusted, std::nullopt), "ok");
  EXPECT_EQ(verify(by_successor, std::nullopt), "the manifest was signed by an unexpected key");
  EXPECT_EQ(verify(by_successor, pin), "ok");
  EXPECT_EQ(verify(by_successor, upper_pin), "ok");
  EXPECT_EQ(verify(by_successor, other_pin), "the manifest was signed by an unexpected key");
  // A pin one digit short must not match, although all its 63 digits are right.
  EXPECT_EQ(verify(by_successor, pin.substr(0, 63)), "the manifest was signed by an unexpected key");
}

TEST(ReleaseManifest, PinIsTheBlake3HexOfTheRawKeyBytes) {
  // Bytes 0 to 31 in order. key_pin only hashes them, so they need not be a real public key.
  std::array<uint8_t, 32> key{};
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
  // b3sum over the 32 bytes 00 01 .. 1f.
  EXPECT_EQ(key_pin(key), "e528e95798037df410543d9f31e396ecdd458d71b157d6014398bae32fb56c65");
}

TEST(ReleaseManifest, VerifyRefusesSignaturesThatDoNotHold) {
  const auto trusted = testing::release_key(1);
  const auto m = testing::sign_manifest(ManifestText{}, trusted);
  std::string changed = m.document;
  // The document stays valid JSON with an acceptable channel, `Stable`, so parsing and the key
  // check pass and only the signature can fail.
  changed[changed.find("stable")] = 'S';
  const std::vector<uint8_t> good(m.signature.begin(), m.signature.end());
  // Signatures of 63 and 65 bytes are refused by length. The long one starts with the whole good
  // signature, so cutting it down to size would wrongly accept it.
  const std::vector<uint8_t> short_sig(good.begin(), good.end() - 1);
  std::vector<uint8_t> long_sig = good;
  long_sig.push_back(0);
  const struct {
    std::string document;
    std::vector<uint8_t> signature;
  } cases[] = {{m.document, short_sig}, {m.document, long_sig}, {changed, good}};
  for (const auto& c : cases) {
    auto verified = Manifest::verify(bytes_of(c.document), c.signature, trusted.public_key(), std::nullopt);
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.error().to_string(), "the manifest is not signed by a key this build trusts");
  }
}

// 0.10.0 over 0.9.9 would come out the other way if versions were compared as text. `dev` cannot
// be read as a version, so any offer counts as newer.
TEST(ReleaseManifest, NewerComparesThreeNumbers) {
  const struct {
    std::string offered;
    std::string running;
    bool newer;
  } cases[] = {
      {"0.4.3", "0.4.2", true},  {"0.5.0", "0.4.2", true}, {"1.0.0", "0.4.2", true},
      {"0.4.2", "0.4.2", false}, {"0.3.9", "0.4.2", false}, {"0.10.0", "0.9.9", true},
      {"0.4.2", "dev", true},    {"+0.4.3", "0.4.2", true},
  };
  for (const auto& c : cases) {
    ManifestText text;
    text.version = c.offered;
    auto manifest = Manifest::parse(bytes_of(text.json()));
    // The offered version must pass parse first, so a bad one would stop the test here and not in
    // check_newer.
    ASSERT_TRUE(manifest.ok());
    EXPECT_EQ(manifest->check_newer(c.running).ok(), c.newer) << c.offered << " over " << c.running;
  }
  ManifestText current;
  current.version = "0.4.2";
  auto same = Manifest::parse(bytes_of(current.json()));
  auto refused = same->check_newer("0.4.2");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "the manifest offers 0.4.2, which is not newer than the installed 0.4.2");
}

// The refused texts cover too few and too many parts, empty parts, a plus without digits, signs
// and suffixes, and a number one above the 32-bit maximum. The trailing dot in `1.2.3.` counts as
// a fourth, empty part.
TEST(ReleaseVersion, ReadsThreeNumbersOnly) {
  const struct {
    std::string text;
    std::optional<ReleaseVersion> version;
  } cases[] = {
      {"1.2.3", ReleaseVersion{1, 2, 3}},
      {"01.2.3", ReleaseVersion{1, 2, 3}},
      {"+1.2.3", ReleaseVersion{1, 2, 3}},
      {"4294967295.0.0", ReleaseVersion{4294967295u, 0, 0}},
      {"4294967296.0.0", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3-beta", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"1..3", std::nullopt},
      {"1.+.3", std::nullopt},
      {"1.2.-3", std::nullopt},
      {"1.2.3.", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_release_version(c.text), c.version) << c.text;
}

}  // namespace
}  // namespace varnok::modload::release
