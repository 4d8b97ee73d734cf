/*
 * Checks the pin store against real files in a temporary directory: the digest's text, the exact
 * bytes a save writes, which lines a load keeps, and the failures of load and save. Small helpers
 * write raw contents and read them back, so the tests compare bytes on disk as well as what the
 * store reports.
 */
#include "client/trust/known_hosts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/files.h"
#include "core/log.h"
#include "core/persist/test_dir.h"

namespace varnok::client::trust {
namespace {

// Holds both digits and letters, so its upper-case spelling differs as text yet has to parse to
// the same fingerprint.
constexpr std::string_view kHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

Fingerprint filled(uint8_t b) {
  Fingerprint f{};
  f.fill(b);
  return f;
}

std::string read(const std::filesystem::path& path) { return read_file(path).value(); }

// Returns void because ASSERT_TRUE needs that; a failure ends only this helper and the calling
// test runs on.
void write(const std::filesystem::path& path, std::string_view text) { ASSERT_TRUE(replace_file(path, text).ok()); }

TEST(KnownHosts, HexDigestWritesLowerCaseNibblesHighFirst) {
  Fingerprint bytes{};
  EXPECT_EQ(hex_digest(bytes), std::string(64, '0'));
  bytes[0] = 0xAB;
  EXPECT_EQ(hex_digest(bytes), "ab" + std::string(62, '0'));
}

TEST(KnownHosts, SavesTheHeaderThenOneSortedLinePerAddress) {
  testing::TestDir dir;
  const auto path = dir.path() / "data" / "known-hosts";
  auto store = KnownHosts::load(path);
  ASSERT_TRUE(store.ok());
  ASSERT_TRUE(store->entries().empty());
  // Saving the empty store has to create the missing data directory. The result is the bare
  // header, reused below as the expected start of the filled file.
  ASSERT_TRUE(store->save().ok());
  const std::string header = read(path);
  EXPECT_EQ(header.size(), 256u);
  EXPECT_EQ(header.substr(0, 46), "# Varnok known servers. One line per address:\n");

  // Inserted against the sorted order: '1' is 0x31 and '[' is 0x5B, so the IPv4 line comes first
  // in the file.
  store->insert("[::1]:9", filled(0xAB));
  store->insert("127.0.0.1:47811", filled(0x01));
  ASSERT_TRUE(store->save().ok());
  EXPECT_EQ(read(path), header + "127.0.0.1:47811 " + "0101010101010101010101010101010101010101010101010101010101010101\n" +
                            "[::1]:9 abababababababababababababababababababababababababababababababab\n");
}

TEST(KnownHosts, ReadsWhatItCanAndWarnsOnlyAboutBadFingerprints) {
  testing::TestDir dir;
  const auto path = dir.path() / "known-hosts";
  const std::string upper = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
  // Three lines earn a warning: 63 digits, 65 digits, and 64 characters ending in g. The comment,
  // the blank line and the lone address pass silently, while b:2 loads despite its tab, upper
  // case, extra field and carriage return.
  write(path, std::string("  # a comment after spaces\r\n") +  //
                  "\n" +                                          //
                  "address-only\n" +                              //
                  "short:1 " + std::string(kHex.substr(1)) + "\n" +
                  "long:1 " + std::string(kHex) + "0\n" +
                  "odd:1 " + std::string(kHex.substr(1)) + "g\n" +
                  "b:2\t" + upper + " extra field\r\n" +
                  "a:1 " + std::string(64, '0') + "\n" +
                  "a:1 " + std::string(kHex));  // no line feed: the later line counts
  log::Capture capture;
  auto store = KnownHosts::load(path);
  ASSERT_TRUE(store.ok());
  const auto warnings = capture.with_message("skipping an unreadable known-hosts entry");
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0].field("line"), "short:1 " + std::string(kHex.substr(1)));
  EXPECT_EQ(warnings[0].target, "client::trust");

  // Nine lines leave two entries, since the second a:1 replaces the zero fingerprint of the first.
  ASSERT_EQ(store->entries().size(), 2u);
  EXPECT_EQ(hex_digest(*store->lookup("a:1")), kHex);
  EXPECT_EQ(hex_digest(*store->lookup("b:2")), kHex);
  EXPECT_FALSE(store->lookup("address-only").has_value());
  EXPECT_FALSE(store->lookup("A:1").has_value());

  // Comments, skipped lines, extra fields and upper case do not survive a save.
  ASSERT_TRUE(store->save().ok());
  const std::string saved = read(path);
  EXPECT_EQ(saved.substr(256), "a:1 " + std::string(kHex) + "\nb:2 " + std::string(kHex) + "\n");
}

TEST(KnownHosts, AFileThatCannotBeReadIsRefusedAndLeftAlone) {
  testing::TestDir dir;
  // Not UTF-8, and a directory where the file should be (root reads any file).
  const auto not_text = dir.path() / "not-text";
  // The first line is a valid entry, so this shows that bad bytes refuse the whole file instead of
  // being skipped like a bad line.
  write(not_text, "127.0.0.1:1 " + std::string(kHex) + "\n\xff\xfe\n");
  const auto directory = dir.path() / "a-directory";
  std::filesystem::create_directory(directory);
  for (const auto& path : {not_text, directory}) {
    auto store = KnownHosts::load(path);
    ASSERT_FALSE(store.ok()) << path;
    EXPECT_EQ(store.error().message(), "known-hosts file `" + path.string() + "` is unusable");
    EXPECT_NE(store.error().to_error().cause(), nullptr);
  }
  EXPECT_EQ(read(not_text), "127.0.0.1:1 " + std::string(kHex) + "\n\xff\xfe\n");

  // A save whose directory cannot be made names that directory.
  write(dir.path() / "file", "x");
  // A regular file stands where a parent directory is needed, so sub cannot be created.
  auto saved = KnownHosts::empty(dir.path() / "file" / "sub" / "known-hosts").save();
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().path, dir.path() / "file" / "sub");
}

}  // namespace
}  // namespace varnok::client::trust
