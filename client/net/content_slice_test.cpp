/*
 * Feeds slices to accept_content_slice with a cache in a test directory, and compares what comes
 * back as text, so the sentences meant for the player are checked along with the outcome. The
 * fixture keeps one ContentAssets and one cache for a whole test, so later slices build on what
 * earlier ones left behind. Tests also look into `partial` to see what survived a refusal.
 */
#include "client/net/content_slice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/compress.h"
#include "core/persist/test_dir.h"

namespace varnok::client::net {
namespace {

using Bytes = std::vector<uint8_t>;
using Chunk = wire::ServerMessage::ContentChunk;

// The seed is fixed, so each run gives the same bytes, and a shorter pattern is the beginning of a
// longer one.
Bytes pattern(std::size_t n) {
  Bytes out(n);
  uint32_t x = 12345;
  for (auto& b : out) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

Bytes compressed(std::span<const uint8_t> bytes) { return zstd::compress(bytes).value(); }

Chunk slice(const ContentHash& hash, uint64_t offset, uint64_t total, Bytes data) {
  return Chunk{hash.bytes, offset, total, std::move(data)};
}

class ContentSlices : public ::testing::Test {
 protected:
  // Folds both outcomes and the error into one string, so a single EXPECT_EQ covers success and
  // failure.
  std::string accept(const Chunk& chunk) {
    auto outcome = accept_content_slice(assets, cache, chunk);
    if (!outcome.ok()) return outcome.error();
    return outcome.value() == SliceOutcome::Complete ? "complete" : "incomplete";
  }
  // Counts the entries in the cache's directory, to show that a refused asset left nothing on
  // disk.
  std::size_t files() const { return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(cache.dir()), {})); }

  testing::TestDir dir;
  // Declared after `dir`, because members are initialised in order and the cache opens a folder
  // under that path.
  cache::ContentCache cache = cache::ContentCache::open(dir.path() / "content").value();
  ContentAssets assets;
};

TEST_F(ContentSlices, JoinsSlicesInOrderChecksTheHashAndStoresTheAsset) {
  const Bytes asset = pattern(5000);
  const ContentHash hash = ContentHash::of(asset);
  const std::span<const uint8_t> all(asset);

  EXPECT_EQ(accept(slice(hash, 0, 5000, compressed(all.first(2000)))), "incomplete");
  // A slice that does not decompress leaves the half-joined bytes alone, and
  // the next slice at the old offset carries on.
  EXPECT_EQ(accept(slice(hash, 2000, 5000, Bytes{1, 2, 3})).rfind("the server sent a content slice that would not decompress: ", 0), 0u);
  // Without its last byte the frame starts well but never ends, a different failure from the three
  // stray bytes above.
  auto cut = compressed(all.subspan(2000));
  cut.pop_back();
  EXPECT_EQ(accept(slice(hash, 2000, 5000, cut)), "the server sent a content slice that would not decompress: incomplete frame");
  EXPECT_EQ(assets.partial.at(hash).size(), 2000u);
  // Two frames in one slice are both read.
  Bytes two = compressed(all.subspan(2000, 1000));
  // The first frame holds bytes 2000 to 2999 and this one 3000 to 4999. Together they are exactly
  // the 3000 bytes still lacking.
  const Bytes rest = compressed(all.subspan(3000));
  two.insert(two.end(), rest.begin(), rest.end());
  EXPECT_EQ(accept(slice(hash, 2000, 5000, two)), "complete");

  EXPECT_TRUE(assets.partial.empty());
  EXPECT_EQ(assets.arrived.at(hash), asset);
  EXPECT_EQ(cache.get(hash), asset);

  // An empty asset completes on its first, empty slice.
  const ContentHash empty = ContentHash::of(std::span<const uint8_t>{});
  // With a total of 0 the room is 0, the offset matches the empty entry, and 0 < 0 is false, so
  // the asset is complete at once.
  EXPECT_EQ(accept(slice(empty, 0, 0, compressed({}))), "complete");
}

TEST_F(ContentSlices, RefusesWhatTheServerCannotBackUp) {
  const Bytes asset = pattern(3000);
  const ContentHash hash = ContentHash::of(asset);
  const std::span<const uint8_t> all(asset);
  struct Case {
    const char* what;
    Chunk chunk;
    const char* text;
  };
  // Each case fails at a different step: the offset check, the size limit (16777217 is one byte
  // over) and the hash check in the cache. The second needs no data, since its total is refused
  // before decompression. The third has the right length, so only its content is wrong.
  const Case cases[] = {
      {"a first slice not at 0", slice(hash, 7, 3000, compressed(all.first(10))),
       "the server sent content slices out of order (offset 7 with 0 bytes held); that asset was discarded."},
      {"a total over the limit", slice(hash, 0, 16777217, Bytes{}),
       "the server offered a 16777217-byte asset, over the 16777216-byte limit; it was refused before anything was "
       "allocated for it."},
      {"bytes of another asset", slice(hash, 0, 3000, compressed(Bytes(3000, 9))),
       "a server-pushed asset was rejected: content did not match the hash it was requested by. This is the one part "
       "of a server's claim a client can check for itself, so it is refused rather than decoded."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(accept(c.chunk), c.text) << c.what;
    // The cases share a hash and a fixture, so an entry left by one would change the result of the
    // next.
    EXPECT_TRUE(assets.partial.empty()) << c.what;
    EXPECT_EQ(files(), 0u) << c.what;
  }

  // The same slice twice drops the half-joined asset.
  const Chunk first = slice(hash, 0, 3000, compressed(all.first(1000)));
  EXPECT_EQ(accept(first), "incomplete");
  // The repeat still fits the 2000 bytes of room and decompresses, so it is the offset that gets
  // it refused.
  EXPECT_EQ(accept(first),
            "the server sent content slices out of order (offset 0 with 1000 bytes held); that asset was discarded.");
  EXPECT_TRUE(assets.partial.empty());
}

TEST_F(ContentSlices, ASliceMayNotInflatePastWhatTheAssetLacks) {
  // About 1 KiB of compressed zeros that would inflate to 32 MiB.
  const Bytes bomb = compressed(Bytes(32 << 20, 0));
  // Makes sure the input really is small before the test relies on it.
  ASSERT_LE(bomb.size(), 2048u);
  const ContentHash hash = ContentHash::of(Bytes(4096, 0));
  EXPECT_EQ(accept(slice(hash, 0, 4096, bomb)),
            "the server sent a content slice that would not decompress: the data decompresses to more than 4096 bytes");

  // With bytes held, the room is what is left.
  EXPECT_EQ(accept(slice(hash, 0, 4096, compressed(Bytes(4000, 0)))), "incomplete");
  // 4096 - 4000 leaves 96, so 97 bytes are one too many. The 96 sent below fit exactly, which
  // shows that the bound itself is allowed.
  EXPECT_EQ(accept(slice(hash, 4000, 4096, compressed(Bytes(97, 0)))),
            "the server sent a content slice that would not decompress: the data decompresses to more than 96 bytes");
  EXPECT_EQ(assets.partial.at(hash).size(), 4000u);
  EXPECT_EQ(accept(slice(hash, 4000, 4096, compressed(Bytes(96, 0)))), "complete");
}

TEST_F(ContentSlices, HalfJoinedAssetsAreBoundedAltogether) {
  // Three large assets begun at once: the third slice would take what is
  // held past two of the largest, so its asset goes; the others stay.
  const Bytes piece(12 << 20, 0);
  // Each slice brings 12 MiB of an announced 16 MiB, so no asset completes. Two hold 24 MiB,
  // within the 32 MiB bound; a third would make 36.
  const Bytes packed = compressed(piece);
  std::vector<ContentHash> hashes;
  // Hashes of short names will do, because the content is not checked against them until an asset
  // is complete.
  for (std::string name : {"a", "b", "c"}) hashes.push_back(ContentHash::of(std::string_view(name)));
  EXPECT_EQ(accept(slice(hashes[0], 0, cache::kMaxItemBytes, packed)), "incomplete");
  EXPECT_EQ(accept(slice(hashes[1], 0, cache::kMaxItemBytes, packed)), "incomplete");
  EXPECT_EQ(accept(slice(hashes[2], 0, cache::kMaxItemBytes, packed)),
            "the server sent slices of more unfinished assets than the 33554432 bytes a client holds for them; that "
            "asset was discarded.");
  EXPECT_EQ(assets.partial.size(), 2u);
  EXPECT_FALSE(assets.partial.contains(hashes[2]));
  // Room again once one of them is given up.
  assets.partial.erase(hashes[0]);
  EXPECT_EQ(accept(slice(hashes[2], 0, cache::kMaxItemBytes, packed)), "incomplete");
  // An asset goes on growing within the bound: 27 MiB held.
  EXPECT_EQ(accept(slice(hashes[2], piece.size(), cache::kMaxItemBytes, compressed(Bytes(3 << 20, 0)))),
            "incomplete");
  // The second asset holds 12 MiB and the third 15, so another 12 would make 39 MiB.
  EXPECT_EQ(accept(slice(hashes[0], 0, cache::kMaxItemBytes, packed)),
            "the server sent slices of more unfinished assets than the 33554432 bytes a client holds for them; that "
            "asset was discarded.");
  EXPECT_EQ(assets.partial.size(), 2u);
}

}  // namespace
}  // namespace varnok::client::net
