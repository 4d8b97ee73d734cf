/*
 * Uploads chunk mesh data through a Renderer on a headless device, then reads the GPU buffers back
 * and compares them with the expected packing. Index counts, buffer sizes and the pool's counters
 * are checked alongside. The fixture gives each test its own renderer, so the counters start
 * afresh, and looks for GL errors at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "client/gpu/testing/headless.h"
#include "client/render/renderer.h"

namespace varnok::client::render {
namespace {

namespace gt = gpu::testing;
using mesher::ChunkMeshData;
using mesher::Quad;

// A 1 by 1 quad looking toward +y, with different light and occlusion at each corner. Layer and
// material are the caller's, so that a test can tell quads apart and follow their order.
Quad quad(uint8_t layer, MaterialId m) {
  Quad q;
  q.corner_light = {0xF000, 0xE100, 0xD020, 0xC003};
  q.corner_occlusion = {3, 2, 1, 0};
  q.material = m;
  q.axis = 1;
  q.layer = layer;
  q.du = 1;
  q.dv = 1;
  q.positive = 1;
  return q;
}

// Layers run from 0 to 47 and then start over, so a long list has many quads on one layer, while
// the material follows the index.
std::vector<Quad> quads(size_t n) {
  std::vector<Quad> out;
  for (size_t i = 0; i < n; ++i) out.push_back(quad(static_cast<uint8_t>(i % 48), static_cast<MaterialId>(i)));
  return out;
}

class ChunkUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const gpu::Instance* instance = gt::headless_instance();
    if (!instance) GTEST_SKIP();
    auto bundle = create_device(*instance, nullptr);
    ASSERT_TRUE(bundle.ok()) << bundle.error().message();
    renderer_ = std::make_unique<Renderer>(Renderer::create(*bundle, 0, 0, 0));
  }
  // Runs after a skipped or failed SetUp as well, when there is no renderer to ask.
  void TearDown() override {
    if (renderer_) {
      EXPECT_TRUE(gt::no_gl_errors(renderer_->gpu.device));
    }
  }

  Renderer& r() { return *renderer_; }
  // Copies the first `count` elements out of the buffer as raw bytes, so T must have the layout
  // that was uploaded. A failed read is recorded as a test failure and yields value-initialized
  // elements instead of stopping the test.
  template <typename T>
  std::vector<T> read_back(const gpu::Buffer& buffer, size_t count) {
    auto bytes = r().gpu.queue.read_buffer(buffer, 0, count * sizeof(T));
    EXPECT_TRUE(bytes.ok()) << bytes.error();
    std::vector<T> out(count);
    if (bytes) std::memcpy(out.data(), bytes->data(), count * sizeof(T));
    return out;
  }

  std::unique_ptr<Renderer> renderer_;
};

TEST_F(ChunkUploadTest, EveryPartLandsInItsOwnPooledBufferAsPacked) {
  ChunkMeshData data;
  data.opaque = quads(3);
  data.transparent = quads(2);
  data.cutout = quads(1);
  data.fluid = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
  data.model_blocks = {{5, 1, 2, 3}};
  data.open_sky = 5;
  const ChunkPos pos{2, -1, 3};
  r().upload_chunk_mesh(pos, data);

  const ChunkMesh& mesh = r().chunk_meshes.at(pos);
  for (const gpu::Buffer& b : {mesh.main, mesh.fluid, mesh.transparent, mesh.cutout}) {
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->label, "chunk-vertices");
    // The largest part, 12 main vertices of 8 bytes, takes 96 bytes, so all four parts fall in the
    // smallest class.
    EXPECT_EQ(b->size, 2048u);
    EXPECT_EQ(b->usage, gpu::BufferUsage::VERTEX | gpu::BufferUsage::COPY_DST);
  }
  EXPECT_EQ(mesh.sprites, nullptr);
  // The opaque faces look toward +y: the highest layer leads.
  const std::vector<Quad> nearest_first(data.opaque.rbegin(), data.opaque.rend());
  EXPECT_EQ(read_back<mesher::ChunkVertex>(mesh.main, 12), mesher::pack_quad_vertices(nearest_first));
  // Transparent quads are packed in the order given; only the opaque and cutout parts are grouped
  // by direction.
  EXPECT_EQ(read_back<mesher::ChunkVertex>(mesh.transparent, 8), mesher::pack_quad_vertices(data.transparent));
  EXPECT_EQ(read_back<mesher::ChunkVertex>(mesh.cutout, 4), mesher::pack_quad_vertices(data.cutout));
  EXPECT_EQ(read_back<mesher::FluidVertex>(mesh.fluid, 4), data.fluid);
  // Six indices a quad: 3 opaque, 2 transparent, 1 cutout and 1 fluid quad.
  EXPECT_EQ(mesh.main_index_count, 18u);
  EXPECT_EQ(mesh.transparent_index_count, 12u);
  EXPECT_EQ(mesh.cutout_index_count, 6u);
  EXPECT_EQ(mesh.fluid_index_count, 6u);
  // Main 96, fluid 48, transparent 64 and cutout 32 bytes: what was written, not the 8192 bytes
  // the four buffers hold.
  EXPECT_EQ(mesh.bytes_written, 8u * 12 + 12 * 4 + 8 * 8 + 8 * 4);
  EXPECT_EQ(mesh.open_sky, 5);
  EXPECT_EQ(r().model_cells.at(pos), data.model_blocks);
  // An empty list leaves no entry for the chunk, rather than an entry with an empty list.
  EXPECT_FALSE(r().flicker_cells.contains(pos));
  EXPECT_EQ(r().buffer_pool.created(), 4u);

  // The same sizes again reuse the four buffers just given back.
  r().upload_chunk_mesh(pos, data);
  EXPECT_EQ(r().buffer_pool.created(), 4u);
  EXPECT_EQ(r().buffer_pool.reused(), 4u);
  EXPECT_EQ(r().buffer_pool.idle_count(), 0u);

  // Nothing left to draw: the mesh goes, its buffers are pooled, the lists follow the data.
  ChunkMeshData empty;
  empty.flicker_blocks = {{9, 0, 0, 0}};
  r().upload_chunk_mesh(pos, empty);
  EXPECT_FALSE(r().chunk_meshes.contains(pos));
  EXPECT_EQ(r().buffer_pool.idle_count(), 4u);
  EXPECT_FALSE(r().model_cells.contains(pos));
  EXPECT_EQ(r().flicker_cells.at(pos), empty.flicker_blocks);
}

// The opaque faces are packed grouped by direction (-x, +x, -y, +y, -z, +z), each group nearest
// first from the side it faces (layers falling toward +axis, rising toward -axis), and the
// groups' bounds are kept for the draw.
TEST_F(ChunkUploadTest, OpaqueFacesArePackedGroupedByDirection) {
  ChunkMeshData data;
  // Axis and positive flag of each quad; its index serves as both layer and material.
  const std::array<std::pair<uint8_t, uint8_t>, 7> faces{{{2, 1}, {0, 0}, {1, 1}, {2, 1}, {0, 1}, {1, 1}, {0, 0}}};
  for (size_t i = 0; i < faces.size(); ++i) {
    Quad q = quad(static_cast<uint8_t>(i), static_cast<MaterialId>(i));
    q.axis = faces[i].first;
    q.positive = faces[i].second;
    data.opaque.push_back(q);
  }
  r().upload_chunk_mesh({0, 0, 0}, data);
  const ChunkMesh& mesh = r().chunk_meshes.at({0, 0, 0});
  // No quad looks toward -y or -z, so groups 2 and 4 are empty and begin where the next group
  // does: 3, 3 and 5, 5.
  EXPECT_EQ(mesh.main_faces, (std::array<uint32_t, 7>{0, 2, 3, 3, 5, 5, 7}));
  std::vector<Quad> grouped;
  // Quads 1 and 6 look toward -x, layers rising; 4 toward +x; 5 and 2 toward +y and 3 and 0 toward
  // +z, layers falling.
  for (size_t i : {1, 6, 4, 5, 2, 3, 0}) grouped.push_back(data.opaque[i]);
  EXPECT_EQ(read_back<mesher::ChunkVertex>(mesh.main, 28), mesher::pack_quad_vertices(grouped));
  EXPECT_EQ(mesh.main_index_count, 42u);
}

TEST_F(ChunkUploadTest, TheIndexBufferGrowsByPowersOfTwoOnlyWhenAMeshNeedsIt) {
  ChunkMeshData data;
  data.opaque = quads(4096);
  r().upload_chunk_mesh({0, 0, 0}, data);
  // 4096 quads fill this capacity exactly; growth starts only with one quad more.
  EXPECT_EQ(r().quad_indices.quad_capacity, 4096u);

  data.opaque.clear();
  data.cutout = quads(5000);
  r().upload_chunk_mesh({1, 0, 0}, data);
  // 5000 quads round up to 8192, and 8192 quads of six 4-byte indices make the 196,608 bytes
  // below.
  EXPECT_EQ(r().quad_indices.quad_capacity, 8192u);
  EXPECT_EQ(r().quad_indices.buffer->label, "quad-indices");
  EXPECT_EQ(r().quad_indices.buffer->size, 196608u);
  auto indices = read_back<uint32_t>(r().quad_indices.buffer, 8192 * 6);
  // The last index of the last quad names that quad's fourth vertex, 32,767, so the new buffer is
  // filled to its end.
  EXPECT_EQ(indices[8191 * 6 + 5], 8191u * 4 + 3);
  const ChunkMesh& mesh = r().chunk_meshes.at({1, 0, 0});
  // Without opaque quads a main buffer is still taken, and a request for 0 bytes gets the smallest
  // class.
  EXPECT_EQ(mesh.main->size, 2048u);
  EXPECT_EQ(mesh.main_index_count, 0u);
  EXPECT_EQ(mesh.cutout_index_count, 30000u);
  // Past 131,072 the next class is 3072 * 64 = 196,608.
  EXPECT_EQ(mesh.cutout->size, 196608u);  // 160,000 bytes of vertices
}

TEST_F(ChunkUploadTest, SpriteRunsBecomeCardInstances) {
  ChunkMeshData data;
  data.sprites = {{.material = 7, .light = 0xF123, .x = 4, .y = 9, .z = 10, .height = 6, .kind = 1},
                  {.material = 8, .light = 0x0F00, .x = 0, .y = 0, .z = 47, .height = 1, .kind = 0}};
  const ChunkPos pos{1, 0, -2};
  r().upload_chunk_mesh(pos, data);

  const ChunkMesh& mesh = r().chunk_meshes.at(pos);
  EXPECT_EQ(mesh.main->size, 2048u) << "a sprites-only mesh still has its main buffer";
  EXPECT_EQ(mesh.main_index_count, 0u);
  // The run of kind 1 becomes two crossed cards, the run of kind 0 a single one.
  ASSERT_EQ(mesh.sprite_count, 3u);
  EXPECT_EQ(mesh.bytes_written, 3u * 48);
  const auto cards = read_back<SpriteIn>(mesh.sprites, 3);
  // Run positions count in thirds of a block: x is (4 + 0.5) / 3 = 1.5, y is 9 / 3 = 3, z is 10.5
  // / 3 = 3.5 and the height 6 / 3 = 2. The world position adds 16 times the chunk, so x is 17.5
  // and z is 3.5 - 32 = -28.5.
  const SpriteIn crossed{.anchor = {1.5f, 3.0f, 3.5f, 2.0f},
                         .world = {17.5f, 3.0f, -28.5f, 0.7853982f},
                         .packed = 7u | 0xF123u << 16,
                         .flags = 1};
  EXPECT_EQ(cards[0], crossed);
  // The second card of the pair differs only in its angle, 3 pi / 4 instead of pi / 4.
  SpriteIn second = crossed;
  second.world[3] = 2.3561945f;
  EXPECT_EQ(cards[1], second);
  EXPECT_EQ(cards[2], (SpriteIn{.anchor = {0.5f / 3, 0.0f, 47.5f / 3, 1.0f / 3},
                                .world = {16.0f + 0.5f / 3, 0.0f, -32.0f + 47.5f / 3, 0.0f},
                                .packed = 8u | 0x0F00u << 16,
                                .flags = 0}));
}

}  // namespace
}  // namespace varnok::client::render
