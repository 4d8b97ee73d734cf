/*
 * Checks the pool's size rounding, reuse window, last-in-first-out order and idle cap on plain
 * heap objects, so no device is needed. The tests pass maker() where the pool wants new buffers
 * and tell reuse from creation by its counters. Steps within a test share one pool, so their order
 * matters.
 */
#include "client/render/buffer_pool.h"

#include <gtest/gtest.h>

#include <memory>

namespace varnok::client::render {
namespace {

// A buffer that only knows its size: no device, nothing to release.
gpu::Buffer fake(uint64_t size) {
  auto b = std::make_shared<gpu::BufferObject>();
  b->label = "chunk-vertices";
  b->size = size;
  return b;
}

MakeBuffer maker() { return [](uint64_t size) { return fake(size); }; }

TEST(BufferPool, SizeClassesAreTwoAndThreeThousandTimesPowersOfTwo) {
  // Neighbouring values straddle a class boundary: 2048 fits its class exactly, while 2049 moves
  // up to 3072. A request for nothing still gets the smallest class.
  const std::pair<uint64_t, uint64_t> cases[] = {{0, 2048},     {1, 2048},     {2048, 2048},   {2049, 3072},
                                                 {3072, 3072},  {3073, 4096},  {6144, 6144},   {6145, 8192},
                                                 {12000, 12288}, {12289, 16384}, {1u << 20, 1u << 20}};
  for (auto [bytes, cls] : cases) EXPECT_EQ(BufferPool::size_class(bytes), cls) << bytes;
}

TEST(BufferPool, ServesARequestFromItsClassUpToTwiceIt) {
  BufferPool pool;
  pool.give_back(fake(6144));
  gpu::Buffer b = pool.take(2049, maker());
  EXPECT_EQ(b->size, 3072u) << "a 6144-byte buffer is twice the class: a new one is made";
  EXPECT_EQ(pool.created(), 1u);
  EXPECT_EQ(pool.reused(), 0u);

  pool.give_back(fake(4096));
  EXPECT_EQ(pool.pooled_bytes(), 6144u + 4096);
  b = pool.take(2049, maker());
  EXPECT_EQ(b->size, 4096u);
  EXPECT_EQ(pool.created(), 1u);
  EXPECT_EQ(pool.reused(), 1u);
  EXPECT_EQ(pool.pooled_bytes(), 6144u);
  // The emptied size stays listed with nothing in it and serves nothing.
  EXPECT_TRUE(pool.free_buffers().at(4096).empty());
  // The class is 3072 and only the 6144-byte buffer is idle, which is exactly twice the class and
  // so just outside the window.
  EXPECT_EQ(pool.take(3000, maker())->size, 3072u);
  EXPECT_EQ(pool.created(), 2u);
  // A class of 4096 reaches up to 8191: the 6144-byte buffer serves it.
  EXPECT_EQ(pool.take(4000, maker())->size, 6144u);
  EXPECT_EQ(pool.reused(), 2u);
  EXPECT_EQ(pool.pooled_bytes(), 0u);
}

TEST(BufferPool, HandsOutTheLastReturnedFirst) {
  BufferPool pool;
  ChunkMesh mesh{.main = fake(2048), .fluid = fake(2048), .transparent = fake(2048), .cutout = fake(2048),
                 .sprites = fake(2048)};
  // Copies of the handles, to compare with once the mesh has been moved into the pool.
  const gpu::Buffer main = mesh.main, sprites = mesh.sprites, cutout = mesh.cutout;
  pool.recycle_mesh(std::move(mesh));
  EXPECT_EQ(pool.idle_count(), 5u);
  // Given back main, fluid, transparent, sprites, cutout: cutout comes out first.
  EXPECT_EQ(pool.take(100, maker()), cutout);
  EXPECT_EQ(pool.take(100, maker()), sprites);
  // These two calls take the transparent and fluid buffers, leaving main at the bottom of the
  // stack.
  pool.take(100, maker());
  pool.take(100, maker());
  EXPECT_EQ(pool.take(100, maker()), main);
  EXPECT_EQ(pool.reused(), 5u);
  EXPECT_EQ(pool.pooled_bytes(), 0u);
}

TEST(BufferPool, ReleasesWhatWouldTakeTheIdleTotalPastSixtyFourMebibytes) {
  BufferPool pool;
  pool.give_back(fake(67'100'000));
  gpu::Buffer big = fake(12288);
  // A weak handle does not keep the buffer alive, so it expires only if the pool let the last
  // strong one go. The sum would be 67,100,000 + 12,288 = 67,112,288, over the cap of 67,108,864.
  std::weak_ptr<const gpu::BufferObject> watch = big;
  pool.give_back(std::move(big));
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(pool.pooled_bytes(), 67'100'000u);
  // 8192 more still fits under 67,108,864.
  pool.give_back(fake(8192));
  EXPECT_EQ(pool.pooled_bytes(), 67'108'192u);
  EXPECT_EQ(pool.idle_count(), 2u);
}

}  // namespace
}  // namespace varnok::client::render
