#include "client/cache/content_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "core/persist/test_dir.h"

namespace varnok::client::cache {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(ContentCache, StoresUnderTheHashAndGivesBackOnlyWhatMatchesIt) {
  testing::TestDir dir;
  auto cache = ContentCache::open(dir.path() / "data" / "content");
  ASSERT_TRUE(cache.ok()) << cache.error().message();
  const Bytes grass = bytes_of("grass texture");
  const ContentHash hash = ContentHash::of(grass);

  EXPECT_FALSE(cache->get(hash).has_value());
  ASSERT_TRUE(cache->put(hash, grass).ok());
  EXPECT_EQ(cache->path_of(hash), dir.path() / "data" / "content" / hash.to_hex());
  EXPECT_EQ(cache->get(hash), grass);
  EXPECT_FALSE(std::filesystem::exists(cache->path_of(hash).string() + ".partial"));

  // A file copied under another asset's name is discarded with a warning.
  const Bytes stone = bytes_of("stone texture");
  const ContentHash stone_hash = ContentHash::of(stone);
  std::filesystem::copy_file(cache->path_of(hash), cache->path_of(stone_hash));
  log::Capture capture;
  EXPECT_FALSE(cache->get(stone_hash).has_value());
  const auto warned = capture.with_message("a cached asset does not match its own hash and has been discarded");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].target, "client::cache");
  EXPECT_EQ(warned[0].field("path"), cache->path_of(stone_hash).string());
  EXPECT_FALSE(std::filesystem::exists(cache->path_of(stone_hash)));

  // Bytes that do not hash to the name, or too many of them, leave no file.
  auto wrong = cache->put(stone_hash, grass);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message(),
            "content did not match the hash it was requested by. This is the one part of a server's claim a client "
            "can check for itself, so it is refused rather than decoded.");
  const Bytes huge(kMaxItemBytes + 1, 0);
  auto too_large = cache->put(ContentHash::of(huge), huge);
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(too_large.error().message(), "cached item is 16777217 bytes, over the 16777216-byte limit");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache->dir()), {}), 1);
}

TEST(ContentCache, TheSizeLimitIsInclusive) {
  testing::TestDir dir;
  auto cache = ContentCache::open(dir.path()).value();
  Bytes at_limit(kMaxItemBytes, 0x5A);
  const ContentHash hash = ContentHash::of(at_limit);
  ASSERT_TRUE(cache.put(hash, at_limit).ok());
  EXPECT_TRUE(cache.get(hash).has_value());

  // A byte more on disk: deleted and counted as missing, without a warning.
  at_limit.push_back(0);
  ASSERT_TRUE(replace_file(cache.path_of(hash), std::string_view(reinterpret_cast<const char*>(at_limit.data()),
                                                                   at_limit.size()))
                  .ok());
  log::Capture capture;
  EXPECT_EQ(cache.missing(std::vector<ContentHash>{hash}), std::vector<ContentHash>{hash});
  EXPECT_TRUE(capture.events().empty());
  EXPECT_FALSE(std::filesystem::exists(cache.path_of(hash)));
}

TEST(ContentCache, MissingListsEachAbsentHashOnceInByteOrder) {
  testing::TestDir dir;
  auto cache = ContentCache::open(dir.path()).value();
  ContentHash held = ContentHash::of(std::string_view("held"));
  ASSERT_TRUE(cache.put(held, bytes_of("held")).ok());
  ContentHash low{}, high{};
  low.bytes[0] = 0x01;
  high.bytes[0] = 0xF0;
  const std::vector<ContentHash> asked{high, held, low, high, low};
  EXPECT_EQ(cache.missing(asked), (std::vector<ContentHash>{low, high}));
  EXPECT_TRUE(cache.missing({}).empty());
}

// Sets when an asset was last used; the tests set it rather than wait for the clock.
void used_at(const ContentCache& cache, const ContentHash& hash, int minutes) {
  const auto base = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  std::filesystem::last_write_time(cache.path_of(hash), base + std::chrono::minutes(minutes));
}

TEST(ContentCache, TheDirectoryIsBoundedAndTheLeastRecentlyUsedGoFirst) {
  testing::TestDir dir;
  // Room for three assets of ten bytes.
  auto cache = ContentCache::open(dir.path(), 30).value();
  const std::string names[] = {"asset-0000", "asset-0001", "asset-0002", "asset-0003", "asset-0004"};
  std::vector<ContentHash> hashes;
  for (const std::string& name : names) hashes.push_back(ContentHash::of(std::string_view(name)));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(cache.put(hashes[i], bytes_of(names[i])).ok());
    used_at(cache, hashes[i], i);
  }
  // Reading the oldest makes it the newest.
  ASSERT_TRUE(cache.get(hashes[0]).has_value());
  ASSERT_TRUE(cache.put(hashes[3], bytes_of(names[3])).ok());
  EXPECT_FALSE(std::filesystem::exists(cache.path_of(hashes[1])));
  for (int i : {0, 2, 3}) EXPECT_TRUE(cache.get(hashes[i]).has_value()) << i;

  // The asset just stored stays even when it is the oldest by its time;
  // files that are not assets are neither counted nor deleted.
  ASSERT_TRUE(replace_file(dir.path() / "notes.txt", std::string(100, 'n')).ok());
  used_at(cache, hashes[0], 10);
  used_at(cache, hashes[2], 11);
  used_at(cache, hashes[3], 12);
  ASSERT_TRUE(cache.put(hashes[4], bytes_of(names[4])).ok());
  EXPECT_TRUE(std::filesystem::exists(cache.path_of(hashes[4])));
  EXPECT_FALSE(std::filesystem::exists(cache.path_of(hashes[0])));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "notes.txt"));

  // Opening under a smaller limit trims at once.
  auto smaller = ContentCache::open(dir.path(), 10).value();
  int left = 0;
  for (const ContentHash& hash : hashes) left += std::filesystem::exists(smaller.path_of(hash)) ? 1 : 0;
  EXPECT_EQ(left, 1);
  EXPECT_TRUE(std::filesystem::exists(smaller.path_of(hashes[4])));
  EXPECT_EQ(ContentCache::open(dir.path()).value().max_bytes(), kMaxCacheBytes);
}

// The sizes of the assets in the directory, as a fresh walk finds them.
uint64_t bytes_on_disk(const std::filesystem::path& dir) {
  uint64_t total = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().size() == 64) total += entry.file_size();
  }
  return total;
}

// The directory is walked once, when the cache opens: the writes an earlier run cut short are
// deleted there, and from then on a running total says when to trim.
TEST(ContentCache, OpeningDeletesLeftoverWritesAndKeepsARunningTotal) {
  testing::TestDir dir;
  const std::string names[] = {"asset-0000", "asset-0001", "asset-0002", "asset-0003"};
  std::vector<ContentHash> hashes;
  for (const std::string& name : names) hashes.push_back(ContentHash::of(std::string_view(name)));
  {
    auto earlier = ContentCache::open(dir.path()).value();
    ASSERT_TRUE(earlier.put(hashes[0], bytes_of(names[0])).ok());
    ASSERT_TRUE(earlier.put(hashes[1], bytes_of(names[1])).ok());
  }
  // A write cut short an hour ago, one going on now (another client's), and a file of the
  // user's that only looks like one.
  const std::filesystem::path cut_short = dir.path() / (hashes[2].to_hex() + ".partial");
  const std::filesystem::path in_progress = dir.path() / (hashes[3].to_hex() + ".partial");
  const std::filesystem::path notes = dir.path() / "notes.partial";
  for (const auto& path : {cut_short, in_progress, notes}) ASSERT_TRUE(replace_file(path, "half").ok());
  std::filesystem::last_write_time(cut_short, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));

  // Room for three assets of ten bytes.
  auto cache = ContentCache::open(dir.path(), 30).value();
  EXPECT_FALSE(std::filesystem::exists(cut_short));
  EXPECT_TRUE(std::filesystem::exists(in_progress));
  EXPECT_TRUE(std::filesystem::exists(notes));
  EXPECT_EQ(cache.total_bytes(), 20u) << "the two assets, and no partial file";

  // An asset stored again counts once; copies share the total.
  const ContentCache copy = cache;
  ASSERT_TRUE(copy.put(hashes[0], bytes_of(names[0])).ok());
  EXPECT_EQ(cache.total_bytes(), 20u);
  ASSERT_TRUE(cache.put(hashes[2], bytes_of(names[2])).ok());
  EXPECT_EQ(copy.total_bytes(), 30u);
  EXPECT_EQ(bytes_on_disk(dir.path()), 30u) << "at the limit: nothing deleted";

  // A damaged asset found by a read leaves the total with its file.
  ASSERT_TRUE(replace_file(cache.path_of(hashes[1]), "asset-XXXX").ok());
  EXPECT_FALSE(cache.get(hashes[1]).has_value());
  EXPECT_EQ(cache.total_bytes(), 20u);

  // Past the limit, the trim's walk deletes the oldest and the total is what is left.
  used_at(cache, hashes[0], 0);
  used_at(cache, hashes[2], 1);
  ASSERT_TRUE(cache.put(hashes[1], bytes_of(names[1])).ok());
  ASSERT_TRUE(cache.put(hashes[3], bytes_of(names[3])).ok());
  EXPECT_FALSE(std::filesystem::exists(cache.path_of(hashes[0])));
  EXPECT_EQ(cache.total_bytes(), 30u);
  EXPECT_EQ(bytes_on_disk(dir.path()), 30u);
}

TEST(ContentCache, ADirectoryThatCannotBeMadeIsReported) {
  testing::TestDir dir;
  ASSERT_TRUE(replace_file(dir.path() / "file", "x").ok());
  auto cache = ContentCache::open(dir.path() / "file" / "content");
  ASSERT_FALSE(cache.ok());
  EXPECT_EQ(cache.error().message(), "content cache at `" + (dir.path() / "file" / "content").string() + "` is unusable");
  EXPECT_NE(cache.error().to_error().cause(), nullptr);
}

}  // namespace
}  // namespace varnok::client::cache
