/*
 * Runs the update check, download and staging against a local HTTPS server, a temporary install
 * root and a manifest signed with a test key. A test first publishes a manifest and its signature,
 * then either runs a thread body on its own thread or goes through the spawn functions, and
 * finally reads the outcome from the handle's status. After a spawn, the threads must be joined
 * before the status or the server's request counts are read. Request counts show which mirrors
 * were tried, and the files under the install root show what was staged.
 */
#include "client/update/update.h"

#include <gtest/gtest.h>

#include <set>

#include "client/testing/https_server.h"
#include "core/crypto.h"
#include "core/files.h"
#include "core/modload/test_mods.h"
#include "core/modload/test_release.h"

namespace varnok::client::update {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `UpdateStatus`, outside the unnamed one below. The state prints as its number in the enum: 3 is
// Available, 6 is Failed.
void PrintTo(const UpdateStatus& s, std::ostream* os) {
  *os << "{state " << static_cast<int>(s.state) << ", version \"" << s.version << "\", size " << s.size << ", done "
      << s.done << "/" << s.total << ", message \"" << s.message << "\"}";
}

namespace {

using modload::testing::ArtifactText;
using modload::testing::hex;
using modload::testing::ManifestText;
using modload::testing::TempDir;
using modload::testing::write_file;
using State = UpdateStatus::State;

constexpr std::string_view kManifestPath = "/test/manifest.json";

// The fixed seed gives the same bytes on every run, so hashes and sizes computed from one call
// hold for the whole test.
std::string archive_bytes(std::size_t n) {
  std::string out(n, '\0');
  uint32_t x = 12345;
  for (auto& c : out) {
    // Unsigned arithmetic wraps at 2^32, which serves as the generator's modulus.
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits repeat quickly: both constants are odd, so the
    // lowest bit merely alternates.
    c = static_cast<char>(x >> 24);
  }
  return out;
}

std::string blake3_hex(std::string_view bytes) {
  return hex(blake3::hash(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
}

// An installed client's root, a local HTTPS server and a key that signs.
class Updater : public ::testing::Test {
 protected:
  // The server is built from the certificate directory, so `certs_` must be declared before
  // `server_`; the body can then ask the running server for its URL and CA file.
  Updater() : server_(certs_.path()) {
    settings_.manifest_url = server_.url(kManifestPath);
    settings_.trusted_key = hex(signer_.public_key());
    settings_.ca_file = server_.ca_file();
  }

  // Publishes the manifest, signed; gives its text.
  std::string publish(const ManifestText& text, const ed25519::SigningKey& signer) {
    auto m = modload::testing::sign_manifest(text, signer);
    server_.serve(std::string(kManifestPath), m.document);
    // The signature goes out as raw bytes at the manifest's URL plus ".sig", where
    // `fetch_manifest` looks for it.
    server_.serve(std::string(kManifestPath) + ".sig", std::string(m.signature.begin(), m.signature.end()));
    return m.document;
  }
  std::string publish(const ManifestText& text) { return publish(text, signer_); }

  // A release of `archive_` offered from `mirrors`.
  ManifestText release(std::vector<std::string> mirrors, std::string version = "0.5.0") {
    // Hash and size are taken from `archive_` as it is now, so a mirror serving anything else
    // contradicts the signed manifest.
    ArtifactText a;
    a.hash = blake3_hex(archive_);
    a.size = std::to_string(archive_.size());
    a.urls = std::move(mirrors);
    ManifestText m;
    m.version = std::move(version);
    m.artifacts = {a};
    return m;
  }

  // Each call makes new shared state, so neither the check-started flag nor the download claim
  // carries over from an earlier handle.
  UpdateHandle handle() { return UpdateStatus::new_shared_with(root_.path(), settings_); }

  // Calls the thread body directly, so the status is final on return and no join is needed.
  UpdateStatus check() {
    auto h = handle();
    check_for_update(h.shared, h.install_root);
    return UpdateStatus::get(h);
  }

  // Starts from an Idle handle without a check before it: the rule that a download needs an
  // Available status belongs to `spawn_update_download`, which this bypasses.
  UpdateStatus download() {
    auto h = handle();
    download_update(root_.path(), h.shared);
    return UpdateStatus::get(h);
  }

  // Throws when "staged" does not exist, so call it only after a staging that succeeded.
  std::set<std::string> staged_files() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root_.path() / "staged"))
      names.insert(e.path().filename().string());
    return names;
  }

  TempDir root_;
  TempDir certs_;
  testing::HttpsServer server_;
  // The key whose public half the settings trust; tests that need a foreign signer use
  // `release_key(2)`.
  ed25519::SigningKey signer_ = modload::testing::release_key(1);
  UpdateSettings settings_;
  std::string archive_ = archive_bytes(200000);
};

TEST_F(Updater, CheckReportsWhatTheSignedManifestOffers) {
  const std::string sig_url = server_.url(kManifestPath) + ".sig";
  ManifestText other_target = release({server_.url("/a")});
  other_target.artifacts[0].target = "x86_64-pc-windows-msvc";

  publish(release({server_.url("/a")}));
  EXPECT_EQ(check(), UpdateStatus::available("0.5.0", archive_.size()));
  // The same version as the running build, and below it an older one: neither is offered, so a
  // signed manifest cannot lead to a downgrade.
  publish(release({server_.url("/a")}, "0.4.2"));
  EXPECT_EQ(check(), UpdateStatus::up_to_date());
  publish(release({server_.url("/a")}, "0.3.9"));
  EXPECT_EQ(check(), UpdateStatus::up_to_date());
  publish(other_target);
  EXPECT_EQ(check(), UpdateStatus::failed("version 0.5.0 has no build for this machine"));

  // The body limits: a manifest of exactly 65536 bytes reads, one more does not.
  ManifestText padded = release({server_.url("/a")});
  const std::size_t base = modload::testing::sign_manifest(padded, signer_).document.size();
  // The text around the padding is 11 characters, 10 before the p's and the closing quote, so the
  // document grows by exactly 65536 - base.
  padded.extra = ", \"pad\": \"" + std::string(65536 - base - 11, 'p') + "\"";
  ASSERT_EQ(publish(padded).size(), 65536u);
  EXPECT_EQ(check().state, State::Available);
  // Subtracting 10 instead of 11 adds one more p, giving 65537 bytes.
  padded.extra = ", \"pad\": \"" + std::string(65536 - base - 10, 'p') + "\"";
  publish(padded);
  EXPECT_EQ(check(), UpdateStatus::failed(server_.url(kManifestPath) +
                                          " sent more than the 65536 bytes it was supposed to"));

  // A manifest of normal size again, so that the failures below can come only from the signature.
  publish(release({server_.url("/a")}));
  server_.serve(std::string(kManifestPath) + ".sig", std::string(65, 's'));
  EXPECT_EQ(check(), UpdateStatus::failed(sig_url + " sent more than the 64 bytes it was supposed to"));
  // 63 bytes pass the size limit, so this one fails later, at verification, with a different
  // message.
  server_.serve(std::string(kManifestPath) + ".sig", std::string(63, 's'));
  EXPECT_EQ(check(), UpdateStatus::failed("the manifest is not signed by a key this build trusts"));
}

TEST_F(Updater, CheckFailuresThatNeverReachTheManifest) {
  const auto failed_with = [&](UpdateSettings settings) {
    auto h = UpdateStatus::new_shared_with(root_.path(), std::move(settings));
    check_for_update(h.shared, h.install_root);
    return UpdateStatus::get(h);
  };
  UpdateSettings no_key = settings_;
  // Blanks alone do not make a usable key. A good manifest is published all the same, so the
  // failure cannot come from a missing one.
  no_key.trusted_key = "  ";
  publish(release({server_.url("/a")}));
  EXPECT_EQ(failed_with(no_key), UpdateStatus::failed("this build does not check for updates"));

  UpdateSettings missing = settings_;
  missing.manifest_url = server_.url("/nowhere.json");
  const auto status = failed_with(missing);
  EXPECT_EQ(status.state, State::Failed);
  // Only the start is compared, since the rest is the transport's own wording.
  EXPECT_TRUE(status.message.starts_with("could not reach " + missing.manifest_url + ": ")) << status.message;

  // Trust comes from the certificate roots: without the test's own, the server is a stranger.
  UpdateSettings default_roots = settings_;
  default_roots.ca_file.reset();
  EXPECT_TRUE(failed_with(default_roots).message.starts_with("could not reach ")) << failed_with(default_roots).message;
}

// The settings keep trusting the first key while the manifest is signed by the second, so
// acceptance depends on "next_key" in install.json alone.
TEST_F(Updater, AnotherKeyNeedsItsPinInTheInstallRecord) {
  const auto successor = modload::testing::release_key(2);
  publish(release({server_.url("/a")}), successor);
  const auto unexpected = UpdateStatus::failed("the manifest was signed by an unexpected key");
  EXPECT_EQ(check(), unexpected);

  std::string pin = modload::release::key_pin(successor.public_key());
  // An upper-case pin must match too. The cast to unsigned char is needed because `toupper` is
  // undefined for negative values other than EOF.
  for (char& c : pin) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write_file(root_.path() / "install.json", R"({"failed_starts": 0, "next_key": ")" + pin + "\"}");
  EXPECT_EQ(check().state, State::Available);

  // A number instead of a string, an array instead of an object, and malformed JSON: each counts
  // as no pin, not as an error of its own.
  for (const char* record : {R"({"next_key": 7})", "[\"next_key\"]", "{broken"}) {
    write_file(root_.path() / "install.json", record);
    EXPECT_EQ(check(), unexpected) << record;
  }
}

TEST_F(Updater, SpawnedCheckRunsOncePerHandleAndOnlyWhenInstalled) {
  publish(release({server_.url("/a")}));
  // Without an install root neither call may start anything, so the status stays Idle.
  auto outside = UpdateStatus::new_shared_with(std::nullopt, settings_);
  spawn_update_check(outside);
  spawn_update_download(outside);
  join_update_threads();
  EXPECT_EQ(UpdateStatus::get(outside), UpdateStatus::idle());

  auto installed = handle();
  // Stands in for a front screen that asks on every frame; twenty calls must lead to one manifest
  // request.
  for (int frame = 0; frame < 20; ++frame) spawn_update_check(installed);
  join_update_threads();
  EXPECT_EQ(server_.requests(std::string(kManifestPath)), 1);
  EXPECT_EQ(UpdateStatus::get(installed).state, State::Available);
}

TEST_F(Updater, StagesTheBuildFromTheFirstMirrorThatDelivers) {
  // One byte over the signed size breaks the limit while fetching, which moves the download on to
  // the next mirror.
  server_.serve("/too-long", archive_ + "x");
  server_.serve("/good", archive_);
  const std::string manifest =
      publish(release({server_.url("/missing"), server_.url("/too-long"), server_.url("/good")}));
  // A leftover in "staged" must be gone afterwards, because the new set replaces the directory and
  // is not merged into it.
  write_file(root_.path() / "staged" / "old-build.zip", "stale");

  EXPECT_EQ(download(), UpdateStatus::staged("0.5.0"));
  EXPECT_EQ(server_.requests("/missing"), 1);
  EXPECT_EQ(server_.requests("/too-long"), 1);
  EXPECT_EQ(staged_files(), (std::set<std::string>{"update.archive", "update.json", "update.sig"}));
  EXPECT_EQ(read_file(root_.path() / "staged" / "update.archive").value_or(""), archive_);
  EXPECT_EQ(read_file(root_.path() / "staged" / "update.json").value_or(""), manifest);
  EXPECT_EQ(read_file(root_.path() / "staged" / "update.sig").value_or("").size(), 64u);
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "staged.tmp"));
}

TEST_F(Updater, APlainHttpMirrorIsRefusedWithItsManifest) {
  server_.serve("/good", archive_);
  ManifestText m = release({server_.url("/good")});
  // The second mirror would work, yet one plain http URL refuses the whole manifest, so "/good" is
  // never requested.
  m.artifacts[0].urls = {"http://plain.invalid/build.zip", server_.url("/good")};
  publish(m);
  const auto refused = UpdateStatus::failed("`http://plain.invalid/build.zip` is not an https URL");
  EXPECT_EQ(check(), refused);
  EXPECT_EQ(download(), refused);
  EXPECT_EQ(server_.requests("/good"), 0);
}

// Unlike an overlong body, a body one byte short stays within the limit and counts as delivered.
// It then fails the comparison with the manifest, which ends the download without trying "/good".
TEST_F(Updater, AShortBodyEndsTheSearchAndStagesNothing) {
  server_.serve("/short", archive_.substr(0, archive_.size() - 1));
  server_.serve("/good", archive_);
  publish(release({server_.url("/short"), server_.url("/good")}));
  EXPECT_EQ(download(), UpdateStatus::failed("the download is not the file the signed manifest describes"));
  EXPECT_EQ(server_.requests("/good"), 0);
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "staged"));
}

// The same two failing mirrors are offered in both orders, which shows that the message follows
// position and not the kind of failure.
TEST_F(Updater, WhenEveryMirrorFailsTheLastOneSpeaks) {
  server_.serve("/too-long", archive_ + "x");
  publish(release({server_.url("/missing"), server_.url("/too-long")}));
  EXPECT_EQ(download(), UpdateStatus::failed(server_.url("/too-long") + " sent more than the " +
                                             std::to_string(archive_.size()) + " bytes it was supposed to"));
  publish(release({server_.url("/too-long"), server_.url("/missing")}));
  const auto status = download();
  EXPECT_TRUE(status.message.starts_with("could not reach " + server_.url("/missing") + ": ")) << status.message;
}

TEST_F(Updater, TwoQuickDownloadRequestsStartOneDownload) {
  server_.serve("/good", archive_);
  publish(release({server_.url("/good")}));
  auto h = handle();
  spawn_update_download(h);  // not offered yet: nothing starts
  join_update_threads();
  EXPECT_EQ(server_.requests(std::string(kManifestPath)), 0);

  check_for_update(h.shared, h.install_root);
  ASSERT_EQ(UpdateStatus::get(h).state, State::Available);
  spawn_update_download(h);
  // The status may still read Available here, since the first thread may not have changed it yet;
  // the claim on the shared state is what stops a second download.
  spawn_update_download(h);
  join_update_threads();
  EXPECT_EQ(server_.requests("/good"), 1);
  EXPECT_EQ(UpdateStatus::get(h), UpdateStatus::staged("0.5.0"));
}

TEST_F(Updater, StagingChecksLengthAndHashInEitherCase) {
  ManifestText m = release({server_.url("/good")});
  // The hash is changed before signing, so the signature covers the upper-case form and only the
  // hash comparison is put to the test.
  for (char& c : m.artifacts[0].hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto signed_manifest = modload::testing::sign_manifest(m, signer_);
  const std::string sig(signed_manifest.signature.begin(), signed_manifest.signature.end());
  EXPECT_TRUE(stage_download(settings_, root_.path(), signed_manifest.document, sig, archive_).ok());

  std::string flipped = archive_;
  // One flipped bit leaves the length as it was, so only the hash can tell the difference.
  flipped[100] ^= 1;
  const auto refused = stage_download(settings_, root_.path(), signed_manifest.document, sig, flipped);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "the download is not the file the signed manifest describes");
  EXPECT_EQ(*read_file(root_.path() / "staged" / "update.archive"), archive_);  // the earlier staging stands
}

TEST_F(Updater, AStagingThatCannotBeWrittenNamesThePlace) {
  const auto signed_manifest = modload::testing::sign_manifest(release({server_.url("/good")}), signer_);
  const std::string sig(signed_manifest.signature.begin(), signed_manifest.signature.end());
  // An install root that is a file: nothing can be made beneath it.
  const auto blocked = root_.path() / "not-a-directory";
  write_file(blocked, "x");
  // Manifest, signature and archive all match, so the call gets as far as writing. The error names
  // "staged.tmp" because the files go there before the rename.
  const auto refused = stage_download(settings_, blocked, signed_manifest.document, sig, archive_);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().to_string().starts_with("cannot write the update to " +
                                                      (blocked / "staged.tmp").string() + ": "))
      << refused.error().to_string();
}

}  // namespace
}  // namespace varnok::client::update
