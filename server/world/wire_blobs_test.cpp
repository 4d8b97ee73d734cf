#include "server/world/wire_blobs.h"

#include <gtest/gtest.h>

#include <set>

namespace varnok::world {
namespace {

WireBlobs::Blob blob_of(uint8_t b) { return std::make_shared<const std::vector<uint8_t>>(3, b); }

TEST(WireBlobs, ServesABlobOnlyForTheContentsItWasMadeFrom) {
  WireBlobs blobs;
  const auto resident = [](std::string_view, ChunkPos) { return true; };
  Chunk chunk = Chunk::uniform({1, 2, 3}, 4);
  blobs.keep("overworld", {1, 2, 3}, chunk, blob_of(7), resident);
  EXPECT_EQ(*blobs.find("overworld", {1, 2, 3}, chunk), *blob_of(7));
  EXPECT_EQ(blobs.find("nether", {1, 2, 3}, chunk), nullptr);
  EXPECT_EQ(blobs.find("overworld", {1, 2, 4}, chunk), nullptr);

  // A write, and a write undone: the contents decide, not the history.
  chunk.set_block({0, 0, 0}, BlockState::uniform(5));
  EXPECT_EQ(blobs.find("overworld", {1, 2, 3}, chunk), nullptr);
  chunk.set_block({0, 0, 0}, BlockState::uniform(4));
  ASSERT_NE(blobs.find("overworld", {1, 2, 3}, chunk), nullptr);

  blobs.drop("overworld", {1, 2, 3});
  EXPECT_EQ(blobs.find("overworld", {1, 2, 3}, chunk), nullptr);
  EXPECT_EQ(blobs.size(), 0u);
}

TEST(WireBlobs, SweepsEntriesOfChunksNoLongerResident) {
  WireBlobs blobs;
  std::set<int32_t> resident_x;
  const auto resident = [&](std::string_view, ChunkPos p) { return resident_x.contains(p.x); };
  const Chunk chunk = Chunk::uniform({0, 0, 0}, 1);
  // Entries of chunks unloaded meanwhile go at the next sweep, which comes
  // within a few hundred entries kept; resident ones stay.
  for (int32_t x = 0; x < 2000; ++x) {
    resident_x.insert(x);
    if (x >= 10) resident_x.erase(x - 10);
    blobs.keep("overworld", {x, 0, 0}, chunk, blob_of(1), resident);
  }
  EXPECT_LT(blobs.size(), 300u);
  EXPECT_NE(blobs.find("overworld", {1999, 0, 0}, chunk), nullptr);
}

}  // namespace
}  // namespace varnok::world
