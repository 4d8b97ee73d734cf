/*
 * Builds small mod directories under a temporary folder, indexes them with `add_mod` and checks
 * what the lookups, counts and digest list answer afterwards. Expected digests are put together by
 * hand from the tag, the mod id and the path and hash of each file in order, so a change to the
 * digest's layout or the file order shows up here. The refusal tests look at the error's kind or
 * its full text, and some also at what the index still holds after the failure.
 */
#include "core/content_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/crypto.h"
#include "core/modload/test_mods.h"

namespace varnok {
namespace {

namespace fs = std::filesystem;
using modload::testing::TempDir;
using modload::testing::write_file;

// A file of `size` zero bytes without writing them (a sparse file).
void zero_file(const fs::path& path, uintmax_t size) {
  // The file has to exist first: `resize_file` changes the length of an existing file and does not
  // create one.
  write_file(path, "");
  fs::resize_file(path, size);
}

TEST(ContentHash, IsTheTaggedOrdinaryHash) {
  // printf 'varnok:content:v1' | b3sum, and the same with "hello" after it.
  EXPECT_EQ(ContentHash::of("").to_hex(), "c316335fae37bb815aedc51ed43f9c142f3ee10c8affe7354f5f709bf26bc03b");
  EXPECT_EQ(ContentHash::of("hello").to_hex(), "1f5cba29083327c461abf5749f8d35fd537801dda6f68c762215276c11eb952f");
  // Hashes order with the first byte most significant: 00 ff comes before 01 00, where a
  // little-endian reading would put it after. `ContentIndex` keys a `std::map` on this type, so it
  // needs a consistent order.
  EXPECT_LT((ContentHash{{0x00, 0xff}}), (ContentHash{{0x01, 0x00}}));
}

TEST(ContentHash, ContentFilesGoByTheNamesExtension) {
  // Only the last extension of the last path component counts, in either letter case. A leading
  // dot alone starts no extension, so ".png" is refused while ".luarc.json" passes, and "a.png/.."
  // is judged by "..", not by "a.png".
  const std::pair<const char*, bool> cases[] = {
      {"Logo.PNG", true},       {"a/b.Jpeg", true},     {"data.tar.json", true}, {".luarc.json", true},
      {"font.TTC", true},       {"x.toml", true},       {"notes.txt", false},    {".png", false},
      {"notes.", false},        {"png", false},         {"dir/", false},         {"a.png/..", false},
      {"a\\b.png", true},       {"x.png\\", false},     {"a.b\\c", false},       {"sound.ogg.bak", false},
  };
  for (const auto& [path, content] : cases) EXPECT_EQ(is_content_file(path), content) << path;
}

// GoogleTest constructs a new fixture for each test, so each starts with an empty index and the
// exact counts below hold whatever ran before.
class ContentIndexTest : public ::testing::Test {
 protected:
  fs::path mod(const char* name) { return dir_.path() / name; }
  TempDir dir_;
  ContentIndex index_;
};

TEST_F(ContentIndexTest, IndexesTheContentFilesOfAModInComponentOrder) {
  const fs::path demo = mod("demo");
  write_file(demo / "Logo.PNG", "logo");
  write_file(demo / "notes.txt", "notes");
  write_file(demo / ".png", "hidden");
  write_file(demo / "data.tar.json", "{}");
  write_file(demo / "a.png", "a");
  write_file(demo / "a" / "b.png", "b");

  // The walk must leave out notes.txt (extension not pushed) and .png (no extension at all), which
  // leaves four files.
  auto digest = index_.add_mod("demo", demo, {});
  ASSERT_TRUE(digest.ok()) << digest.error().message();

  // a/b.png before a.png; Logo.PNG before data.tar.json (bytewise).
  blake3::Hasher expected;
  expected.update("varnok:mod-content:v1").update("demo");
  // Comparing whole path texts would give another order: '.' (0x2E) sorts before '/' (0x2F),
  // putting a.png ahead of a/b.png. By components, "a" is a prefix of "a.png" and comes first. The
  // first element spells out `std::pair` so that the type of the braced ones after it can be
  // deduced.
  for (auto [path, bytes] : {std::pair{"Logo.PNG", "logo"}, {"a/b.png", "b"}, {"a.png", "a"}, {"data.tar.json", "{}"}}) {
    // The digest takes the path with its letter case kept, then the 32 raw hash bytes, not their
    // hex text.
    expected.update(path).update(ContentHash::of(bytes).bytes);
    EXPECT_EQ(index_.file_hash("demo", path), ContentHash::of(bytes)) << path;
  }
  EXPECT_EQ(digest->bytes, expected.finalize());
  EXPECT_EQ(index_.file_hash("demo", "notes.txt"), std::nullopt);
  EXPECT_EQ(index_.file_hash("demo", ".png"), std::nullopt);
  EXPECT_EQ(index_.file_hash("demo", "logo.png"), std::nullopt);  // letter case counts
  EXPECT_EQ(index_.file_hash("demo", "a\\b.png"), ContentHash::of("b"));
  EXPECT_EQ(index_.len(), 4u);
  // 4 bytes of "logo", 1 each of "a" and "b", and 2 of "{}".
  EXPECT_EQ(index_.total_bytes(), 8u);
  ASSERT_EQ(index_.mods().size(), 1u);
  EXPECT_EQ(index_.mods()[0], std::pair(std::string("demo"), *digest));
}

TEST_F(ContentIndexTest, AModWithoutContentDigestsItsIdAlone) {
  // An existing directory with nothing in it is a success; a missing one is an `Io` error, so it
  // has to be created here.
  fs::create_directories(mod("demo"));
  auto digest = index_.add_mod("demo", mod("demo"), {});
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ(digest->to_hex(), "20ac8366d7a95facd119adb02d114556dbe177c284d115c5a6817cd28afcfc8c");
  EXPECT_EQ(index_.len(), 0u);
}

TEST_F(ContentIndexTest, EqualFilesOfTwoModsAreOneEntryOfTheFirst) {
  write_file(mod("one") / "textures" / "stone.png", "stone");
  write_file(mod("two") / "rock.png", "stone");
  // The order of these two calls decides which mod and path the shared entry carries.
  ASSERT_TRUE(index_.add_mod("one", mod("one"), {}).ok());
  ASSERT_TRUE(index_.add_mod("two", mod("two"), {}).ok());
  const ContentHash hash = ContentHash::of("stone");
  // Each mod keeps its own name for the content, although the bytes are stored and counted once.
  EXPECT_EQ(index_.file_hash("two", "rock.png"), hash);
  EXPECT_EQ(index_.file_hash("one", "textures\\stone.png"), hash);
  EXPECT_EQ(index_.len(), 1u);
  EXPECT_EQ(index_.total_bytes(), 5u);
  const ContentEntry* entry = index_.entry(hash);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->mod_id, "one");
  EXPECT_EQ(entry->path, "textures/stone.png");
  EXPECT_EQ(std::string(entry->bytes.begin(), entry->bytes.end()), "stone");
  EXPECT_EQ(index_.entry(ContentHash::of("other")), nullptr);
}

TEST_F(ContentIndexTest, LinksAreNeitherWalkedNorPushed) {
  const fs::path m = mod("m");
  write_file(dir_.path() / "secret" / "key.json", "server key");
  // The two links to this file or its directory lead to equal bytes, so pushing them by mistake
  // would leave `len()` at 1. Only the name lookups at the end can catch that; the links to the
  // key would add a second content.
  write_file(m / "real" / "inside.png", "inside");
  fs::create_directory_symlink(dir_.path() / "secret", m / "linked");
  fs::create_directory_symlink(m / "real", m / "alias");
  fs::create_symlink(dir_.path() / "secret" / "key.json", m / "key.json");
  fs::create_symlink(m / "real" / "inside.png", m / "again.png");

  ASSERT_TRUE(index_.add_mod("m", m, {}).ok());
  EXPECT_EQ(index_.len(), 1u);
  EXPECT_TRUE(index_.file_hash("m", "real/inside.png"));
  for (const char* path : {"linked/key.json", "alias/inside.png", "key.json", "again.png"}) {
    EXPECT_FALSE(index_.file_hash("m", path)) << path;
  }
}

TEST_F(ContentIndexTest, ExtraFilesAreFoundInsideTheModOnly) {
  const fs::path m = mod("m");
  write_file(m / "hud" / "main.lua", "draw()");
  write_file(m / "hud" / "config.json", "{}");
  write_file(m / "hud" / "dir" / "x.png", "x");
  write_file(dir_.path() / "other" / "x.lua", "outside");
  write_file(dir_.path() / "key.lua", "server key");
  fs::create_symlink(dir_.path() / "key.lua", m / "key.lua");
  // A fifo listed as an extra file is left out silently, whereas one that the walk finds by its
  // extension fails the whole mod, as the last test shows.
  ASSERT_EQ(::mkfifo((m / "pipe.lua").c_str(), 0600), 0);

  // config.json is both walked and listed here, yet must enter the digest once. The first name
  // uses a backslash and has to come out as hud/main.lua.
  auto digest = index_.add_mod(
      "m", m, {"hud\\main.lua", "hud/config.json", "../other/x.lua", "missing.lua", "key.lua", "hud/dir", "pipe.lua",
               "/etc/hostname"});
  ASSERT_TRUE(digest.ok()) << digest.error().message();
  EXPECT_EQ(index_.file_hash("m", "hud/main.lua"), ContentHash::of("draw()"));
  EXPECT_EQ(index_.len(), 3u);  // main.lua, config.json once, x.png

  blake3::Hasher expected;
  expected.update("varnok:mod-content:v1").update("m");
  for (auto [path, bytes] : {std::pair{"hud/config.json", "{}"}, {"hud/dir/x.png", "x"}, {"hud/main.lua", "draw()"}}) {
    expected.update(path).update(ContentHash::of(bytes).bytes);
  }
  EXPECT_EQ(digest->bytes, expected.finalize());
}

TEST_F(ContentIndexTest, RefusesAFileOverTheLimitBeforeReadingIt) {
  const fs::path m = mod("m");
  // The per-file limit is inclusive: a file of exactly 16777216 bytes is indexed.
  zero_file(m / "exact.png", kContentFileLimit);
  ASSERT_TRUE(index_.add_mod("m", m, {}).ok());
  EXPECT_TRUE(index_.file_hash("m", "exact.png"));

  const fs::path big = mod("big");
  // a.png sorts before b.png, so it is already indexed when the oversized file stops the call.
  write_file(big / "a.png", "first");
  zero_file(big / "b.png", kContentFileLimit + 1);
  auto refused = index_.add_mod("big", big, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ContentIndexError::Kind::FileTooLarge);
  EXPECT_EQ(refused.error().size, kContentFileLimit + 1);
  EXPECT_EQ(refused.error().message(),
            std::string("`").append((big / "b.png").string()) +
                "` is 16777217 bytes, over the 16777216-byte per-file limit. Shipping it would make every joining "
                "player download it before they could play.");
  // What came before the failure stays findable; the mod has no digest.
  EXPECT_EQ(index_.file_hash("big", "a.png"), ContentHash::of("first"));
  ASSERT_EQ(index_.mods().size(), 1u);
  EXPECT_EQ(index_.mods()[0].first, "m");
}

TEST_F(ContentIndexTest, CountsEveryFileTowardsTheModLimit) {
  // Eight equal files fill the limit exactly though they are one content.
  const fs::path m = mod("m");
  // The names run from a.png to h.png, and 8 × 16777216 is 134217728, exactly the per-mod limit.
  for (char c = 'a'; c < 'i'; ++c) zero_file(m / (std::string(1, c) + ".png"), kContentFileLimit);
  ASSERT_TRUE(index_.add_mod("m", m, {}).ok());
  EXPECT_EQ(index_.len(), 1u);
  EXPECT_EQ(index_.total_bytes(), kContentFileLimit);

  // z.json sorts last, so its single byte is the one that brings the total to 134217729. The count
  // starts again from zero in each `add_mod`; carried over from the first call, it would pass the
  // limit at a.png and report a larger total.
  write_file(m / "z.json", "1");
  auto refused = index_.add_mod("m", m, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ContentIndexError::Kind::ModTooLarge);
  EXPECT_EQ(refused.error().message(), "mod `m` has 134217729 bytes of content, over the 134217728-byte limit");
}

TEST_F(ContentIndexTest, AnUnreadableDirectoryIsAnIoError) {
  auto refused = index_.add_mod("gone", mod("gone"), {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ContentIndexError::Kind::Io);
  // `message()` gives only the first line; the system's reason is added as the cause by
  // `to_error()`.
  EXPECT_EQ(refused.error().to_error().to_string(),
            "could not read `" + mod("gone").string() + "`\n  caused by: No such file or directory");
  EXPECT_TRUE(index_.mods().empty());
}

TEST_F(ContentIndexTest, AFifoAmongTheFilesIsAnIoErrorAndNeverBlocks) {
  const fs::path m = mod("m");
  // `mkfifo` does not create parent directories, and no `write_file` call has made this one.
  fs::create_directories(m);
  // A plain blocking open of a fifo for reading waits for a writer. None ever comes here, so an
  // index that opened it that way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((m / "pipe.ogg").c_str(), 0600), 0);
  auto refused = index_.add_mod("m", m, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "could not read `" + (m / "pipe.ogg").string() + "`");
}

}  // namespace
}  // namespace varnok
