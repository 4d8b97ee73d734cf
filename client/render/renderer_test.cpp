/*
 * Exercises the renderer on a headless device: each test changes CPU-side state through r(), then
 * checks either that state or the bytes read back from the GPU. Buffers, material rows and atlas
 * levels are read through the queue, while the two bind group tests draw a probe triangle and
 * inspect its pixels. The tests also pin down which caches, meshes and figure sets a change
 * discards and which survive it. Where an update replaces a GPU resource, the bind group has to be
 * fetched from the renderer afterwards, since the old group still refers to the old resource.
 */
#include "client/render/renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <cstring>
#include <memory>

#include "client/gpu/testing/headless.h"
#include "client/render/testing/test_renderer.h"

namespace varnok::client::render {
namespace {

namespace gt = gpu::testing;

// Copies the first `count` elements out as raw bytes, so T must be trivially copyable and laid out
// like the GPU data. A failed read records a test failure and returns value-initialised elements;
// the caller can still index the result.
template <typename T>
std::vector<T> read_back(const Gpu& gpu, const gpu::Buffer& buffer, size_t count) {
  auto bytes = gpu.queue.read_buffer(buffer, 0, count * sizeof(T));
  EXPECT_TRUE(bytes.ok()) << bytes.error();
  std::vector<T> out(count);
  if (bytes) std::memcpy(out.data(), bytes->data(), count * sizeof(T));
  return out;
}

class RendererTest : public testing::RendererFixture {
 protected:
  // `size` is in bytes, and nothing is written to the buffer. The tests use these buffers for
  // their handles and sizes only.
  gpu::Buffer mesh_buffer(uint64_t size) {
    return r().gpu.device.create_buffer(
        {.label = "chunk-vertices", .size = size, .usage = gpu::BufferUsage::VERTEX | gpu::BufferUsage::COPY_DST});
  }
};

TEST_F(RendererTest, NewRendererHasItsLabelledBuffersAndEmptyMaps) {
  struct Expected {
    const gpu::Buffer& buffer;
    const char* label;
    uint64_t size;
    uint32_t usage;
  };
  using namespace gpu::BufferUsage;
  // Some sizes follow from counts used elsewhere in these tests: 4096 quads * 6 indices * 4 bytes
  // = 98304, 32 outlined cubes * 24 points * 12 bytes = 9216, and one material row of three vec4 =
  // 48. Changing a capacity means changing its size here too.
  const Expected buffers[] = {
      {r().globals_buffer, "globals", 1072, UNIFORM | COPY_DST},
      {r().chunk_instance_buffer, "chunk-instances", 6144, VERTEX | COPY_DST},
      {r().blob_shadow_buffer, "blob-shadows", 131072, VERTEX | COPY_DST},
      {r().prop_buffer, "props", 73728, VERTEX | COPY_DST},
      {r().selection_buffer, "selection", 9216, VERTEX | COPY_DST},
      {r().chunk_border_buffer, "chunk-borders", 147456, VERTEX | COPY_DST},
      {r().place_fog.buffer, "place-fog", 524288, STORAGE | COPY_DST},
      {r().material_tint_buffer, "material-tints", 48, STORAGE | COPY_DST},
      {r().quad_indices.buffer, "quad-indices", 98304, INDEX | COPY_DST},
  };
  for (const Expected& e : buffers) {
    // This has to be an ASSERT, because the checks below it dereference the handle.
    ASSERT_TRUE(e.buffer) << e.label;
    EXPECT_EQ(e.buffer->label, e.label);
    EXPECT_EQ(e.buffer->size, e.size) << e.label;
    EXPECT_EQ(e.buffer->usage, e.usage) << e.label;
  }
  EXPECT_EQ(r().quad_indices.quad_capacity, 4096u);
  // Each quad is two triangles over four consecutive vertices, so quad n uses the pattern 0 1 2 0
  // 2 3 shifted by 4n. The last of the 4096 quads therefore ends at 4095 * 4 + 3 = 16383.
  auto indices = read_back<uint32_t>(r().gpu, r().quad_indices.buffer, 4096 * 6);
  EXPECT_EQ((std::vector<uint32_t>(indices.begin(), indices.begin() + 12)),
            (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
  EXPECT_EQ(indices.back(), 4095u * 4 + 3);

  EXPECT_FALSE(r().has_figures());
  EXPECT_FALSE(r().figures.builtin.model.joints.empty());
  EXPECT_TRUE(r().chunk_meshes.empty());
  EXPECT_EQ(r().buffer_pool.idle_count(), 0u);
  EXPECT_EQ(r().depth.texture->desc.size.width, 1u);
  EXPECT_EQ(r().depth.texture->desc.size.height, 1u);
  EXPECT_EQ(r().target_format, gpu::TextureFormat::Rgba8UnormSrgb);
  EXPECT_EQ(r().lighting_mode, 1);
  EXPECT_EQ(r().shadow_quality, 2);
  EXPECT_EQ(r().atlas_sampler->desc.label, "atlas");
  EXPECT_EQ(r().world_bind_group->label, "world");
  EXPECT_EQ(r().world_bind_group->entries.size(), 7u);
  // The single starting row must already hold the default in GPU memory, not just in the CPU-side
  // table.
  EXPECT_EQ(read_back<MaterialTint>(r().gpu, r().material_tint_buffer, 1)[0], MaterialTint{});
}

// The placeholder atlas drawn through the "world" bind group's atlas view and sampler: one
// chequer tile, its sRGB bytes coming back as they went in.
TEST_F(RendererTest, PlaceholderAtlasDrawsTheChequerTile) {
  // Vertices 0, 1 and 2 land at (-1, -1), (3, -1) and (-1, 3), one triangle that covers the whole
  // clip square without a vertex buffer. The uv formula turns y over, so v is 0 at clip y = 1 and
  // 1 at clip y = -1. Sampling level 0 explicitly keeps smaller mips out of the result.
  constexpr const char* shader = R"(
layout(binding = BINDING(0, 1)) uniform sampler2D atlas;
#ifdef STAGE_VERTEX
layout(location = 0) out vec2 uv;
void vertex_main() {
  vec2 corner = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));
  gl_Position = vec4(corner, 0.5, 1.0);
  uv = vec2(corner.x * 0.5 + 0.5, 0.5 - corner.y * 0.5);
}
#endif
#ifdef STAGE_FRAGMENT
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
void fragment_main() { colour = textureLod(atlas, uv, 0.0); }
#endif
)";
  const gpu::Device& device = r().gpu.device;
  auto module = device.create_shader_module({.label = "atlas-probe.wgsl", .source = shader});
  auto pipeline = device.create_render_pipeline(
      {.label = "atlas-probe",
       .layout = device.create_pipeline_layout({.label = "atlas-probe-layout",
                                                .bind_group_layouts = {r().world_bind_layout}}),
       .vertex_module = module,
       .fragment_module = module,
       .targets = {{.format = r().target_format}}});
  ASSERT_TRUE(pipeline.ok()) << pipeline.error();
  // The target has the atlas's own 32 by 32 size, so each pixel centre falls on one texel centre.
  // Its format is sRGB like the atlas's: sampling decodes, writing encodes, and the original bytes
  // come back.
  auto target = device.create_texture({.label = "probe",
                                       .size = {32, 32, 1},
                                       .format = r().target_format,
                                       .usage = gpu::TextureUsage::RENDER_ATTACHMENT | gpu::TextureUsage::COPY_SRC});
  // The inner block destroys the pass before finish() is called on its encoder.
  auto encoder = device.create_command_encoder("frame");
  {
    auto pass = encoder.begin_render_pass({.label = "probe", .color_attachments = {{.view = device.create_view(target)}}});
    pass.set_pipeline(*pipeline);
    pass.set_bind_group(0, r().world_bind_group);
    pass.draw(3);
  }
  r().gpu.queue.submit(encoder.finish());
  gt::Image image = gt::read_rgba8(device, target);
  EXPECT_EQ(r().atlas.grid, 1u);
  EXPECT_EQ(r().atlas.side, 32u);
  // A one-tile atlas with no picture in it yields the same placeholder on the CPU, which gives the
  // expected pixels without listing them here.
  texture::Atlas placeholder = texture::build_atlas({std::nullopt}, 1);
  EXPECT_EQ(image.rgba, placeholder.image.pixels);
  EXPECT_TRUE(gt::matches_reference(image, "client/render/testdata/placeholder_atlas.png", 0));
}

// The vertex stage reads "material-tints" and the fragment stage "place-fog" through the
// "world" bind group: the rows arrive in the layout the world shader declares.
TEST_F(RendererTest, WorldBindGroupServesStorageBuffersToBothStages) {
  // The row struct is three vec4, 48 bytes, and must match MaterialTint on the CPU side. Each
  // stage reads a different buffer, and the fragment stage adds its value to the alpha handed over
  // by the vertex stage, so the final pixel is right only if both reads worked.
  constexpr const char* shader = R"(
struct MaterialTint { vec4 params; vec4 low; vec4 high; };
layout(std430, binding = BINDING(0, 3)) readonly buffer Tints { MaterialTint tints[]; };
layout(std430, binding = BINDING(0, 4)) readonly buffer Fog { vec4 fog[]; };
#ifdef STAGE_VERTEX
layout(location = 0) flat out vec4 tint;
void vertex_main() {
  vec2 corner = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));
  gl_Position = vec4(corner, 0.5, 1.0);
  tint = vec4(tints[1].high.rgb * 0.5, tints[1].params.y / 8.0);
}
#endif
#ifdef STAGE_FRAGMENT
layout(location = 0) flat in vec4 tint;
layout(location = 0) out vec4 colour;
void fragment_main() { colour = vec4(tint.rgb, tint.a + fog[2].x); }
#endif
)";
  // Slot 1 fills row 1 of the table, the row the vertex stage reads; row 0 stays at its default. A
  // buffer bound at the wrong offset would thus show.
  const MaterialRecord records[] = {{.slot = 1, .has_tint = true, .period = 2, .high = {128, 64, 0}}};
  r().rebuild_material_tints(records);
  std::array<float, 4> fog{0.5f, 0, 0, 0};
  // The offset is in bytes: two vec4 of 16 bytes each come first, so the value lands in fog[2].x.
  r().gpu.queue.write_buffer(r().place_fog.buffer, 2 * 16, std::span<const float>(fog));

  const gpu::Device& device = r().gpu.device;
  auto module = device.create_shader_module({.label = "storage-probe.wgsl", .source = shader});
  auto pipeline = device.create_render_pipeline(
      {.label = "storage-probe",
       .layout = device.create_pipeline_layout({.label = "storage-probe-layout",
                                                .bind_group_layouts = {r().world_bind_layout}}),
       .vertex_module = module,
       .fragment_module = module,
       .targets = {{.format = gpu::TextureFormat::Rgba8Unorm}}});
  ASSERT_TRUE(pipeline.ok()) << pipeline.error();
  // A plain Unorm target stores the shader's numbers without sRGB encoding. The halved colour 0.5,
  // 0.25, 0 becomes 128, 64, 0, and the alpha 0.75 * 255 = 191.25 is stored as 191.
  auto target = device.create_texture({.label = "probe",
                                       .size = {2, 2, 1},
                                       .format = gpu::TextureFormat::Rgba8Unorm,
                                       .usage = gpu::TextureUsage::RENDER_ATTACHMENT | gpu::TextureUsage::COPY_SRC});
  auto encoder = device.create_command_encoder("frame");
  {
    auto pass = encoder.begin_render_pass({.label = "probe", .color_attachments = {{.view = device.create_view(target)}}});
    pass.set_pipeline(*pipeline);
    // The group is fetched here, after the rebuild, because growing the table replaces the tint
    // buffer and with it the group's entry.
    pass.set_bind_group(0, r().world_bind_group);
    pass.draw(3);
  }
  r().gpu.queue.submit(encoder.finish());
  // high (1, 0.5, 0) halved; period 2 / 8 + 0.5 of alpha.
  EXPECT_EQ(gt::read_rgba8(device, target).pixel(1, 1), (std::array<uint8_t, 4>{128, 64, 0, 191}));
}

TEST_F(RendererTest, AtlasUploadKeepsEveryMipAndAnInterfaceView) {
  // Five tiles of which only number 2 has a picture; the rest are left empty. They need a grid 4
  // tiles wide, and at 32 pixels a tile the side is 128.
  std::vector<std::optional<texture::Image>> pictures(5);
  pictures[2] = texture::Image{std::vector<uint8_t>(16 * 16 * 4, 200), 16, 16};
  texture::Atlas atlas = texture::build_atlas(pictures, 5);
  // A weak pointer watches the old texture without keeping it alive. The old bind group is held on
  // purpose across the replacement, as it would be by a frame still using it, and has to be let go
  // before the texture can expire.
  std::weak_ptr<const gpu::TextureObject> old_texture = r().atlas.texture;
  gpu::BindGroup old_group = r().world_bind_group;
  r().replace_atlas(atlas);
  old_group.reset();
  // Released handles go on the render thread, after what was queued before them.
  gt::on_render_thread(r().gpu.device, [] {});
  EXPECT_TRUE(old_texture.expired());
  EXPECT_EQ(r().atlas.grid, 4u);
  EXPECT_EQ(r().atlas.side, 128u);
  EXPECT_NE(r().world_bind_group, nullptr);
  // Entry 1 is the atlas binding that the probe shader above samples. If the group were not
  // rebuilt, draws would go on reading the old atlas.
  EXPECT_EQ(r().world_bind_group->entries[1].texture_view, r().atlas.view);

  auto mips = texture::atlas_mips(atlas);
  const auto& desc = r().atlas.texture->desc;
  EXPECT_EQ(desc.label, "atlas");
  EXPECT_EQ(desc.format, gpu::TextureFormat::Rgba8UnormSrgb);
  // The loop indexes the mips by level, so a differing count stops the test here.
  ASSERT_EQ(desc.mip_level_count, mips.size());
  for (uint32_t level = 0; level < mips.size(); ++level) {
    auto bytes = r().gpu.queue.read_texture(r().atlas.texture, level);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(0, std::memcmp(bytes->data(), mips[level].pixels.data(), mips[level].pixels.size())) << level;
  }
  // The interface view covers the same texture but reads it as plain Unorm, so the interface gets
  // the stored bytes without sRGB decoding and no second copy is needed.
  EXPECT_EQ(r().atlas.interface_view->label, "atlas-interface");
  EXPECT_EQ(r().atlas.interface_view->format, gpu::TextureFormat::Rgba8Unorm);
  EXPECT_EQ(r().atlas.interface_view->texture, r().atlas.texture);

  // Without extra view formats the interface reads a second texture of the same bytes.
  Gpu plain = r().gpu;
  // The flag is changed on a copy of the Gpu struct, which leaves the renderer's own setting
  // alone.
  plain.view_formats = false;
  AtlasTextures separate = Renderer::upload_atlas(plain, atlas);
  ASSERT_NE(separate.interface_texture, nullptr);
  EXPECT_EQ(separate.interface_texture->desc.label, "atlas");
  EXPECT_EQ(separate.interface_texture->desc.format, gpu::TextureFormat::Rgba8Unorm);
  EXPECT_TRUE(separate.texture->desc.view_formats.empty());
  EXPECT_EQ(separate.interface_view->label, "atlas-interface");
  auto bytes = plain.queue.read_texture(separate.interface_texture, 0);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(0, std::memcmp(bytes->data(), mips[0].pixels.data(), mips[0].pixels.size()));
}

// Colours are stored as bytes where 128 means 1.0, so 255 gives 255 / 128 = 1.9921875 and a tint
// can brighten as well as darken. A column with no stored colour counts as 1.0. Corner (x, z)
// averages columns x-1 and x by z-1 and z. These values are exact in a float, which is why plain
// equality works.
TEST_F(RendererTest, CornerTintAveragesTheFourColumnsInOneTwentyEighths) {
  EXPECT_EQ(r().corner_tint(5, 5), (std::array<float, 3>{1, 1, 1}));
  for (auto [x, z] : {ColumnKey{0, 0}, ColumnKey{1, 0}, ColumnKey{0, 1}, ColumnKey{1, 1}}) {
    r().set_column_tint(x, z, {128, 255, 0});
  }
  EXPECT_EQ(r().corner_tint(1, 1), (std::array<float, 3>{1.0f, 1.9921875f, 0.0f}));
  // Corner (0, 0) sees only column (0, 0) of those; the other three count as white.
  EXPECT_EQ(r().corner_tint(0, 0), (std::array<float, 3>{1.0f, (1.9921875f + 3.0f) / 4.0f, 0.75f}));
}

TEST_F(RendererTest, ColumnTintForgetsExactlyTheNineCornersAroundAChange) {
  // Fills the cache by hand with 5 by 5 = 25 entries. It also puts back entries forgotten since
  // the last fill, so each step starts from the same count.
  auto fill_cache = [&] {
    for (int32_t x = -2; x <= 2; ++x) {
      for (int32_t z = -2; z <= 2; ++z) r().corner_cache[{x, z}] = {};
    }
  };
  r().set_column_tint(0, 0, {10, 20, 30});
  fill_cache();
  // Storing the colour a column already has must leave the cache alone; otherwise repeated updates
  // would throw away corners that are still right.
  r().set_column_tint(0, 0, {10, 20, 30});
  EXPECT_EQ(r().corner_cache.size(), 25u);
  // One changed channel is enough. The nine entries from -1 to 1 on both axes go, leaving 25 - 9 =
  // 16.
  r().set_column_tint(0, 0, {10, 20, 31});
  EXPECT_EQ(r().corner_cache.size(), 16u);
  for (int32_t x = -1; x <= 1; ++x) {
    for (int32_t z = -1; z <= 1; ++z) EXPECT_FALSE(r().corner_cache.contains({x, z}));
  }
  EXPECT_EQ(r().column_colours.at({0, 0}), (std::array<uint8_t, 3>{10, 20, 31}));
  // A column stored for the first time forgets its neighbours' corners too.
  fill_cache();
  // Column (2, 2) sits at the edge of the filled square, so only four of its nine entries, 1 and 2
  // on both axes, are there to forget: 25 - 4 = 21.
  r().set_column_tint(2, 2, {1, 1, 1});
  EXPECT_EQ(r().corner_cache.size(), 21u);
}

TEST_F(RendererTest, DroppingPoolsEveryBufferAndClearingLetsThemGo) {
  // The five sizes differ, so the byte total checked after the drop would show a buffer that was
  // missed or counted twice.
  ChunkMesh full{.main = mesh_buffer(2048), .fluid = mesh_buffer(3072), .transparent = mesh_buffer(4096),
                 .cutout = mesh_buffer(6144), .sprites = mesh_buffer(8192)};
  ChunkMesh plain{.main = mesh_buffer(2048)};
  r().chunk_meshes[{0, 0, 0}] = full;
  r().chunk_meshes[{1, 0, 0}] = plain;
  r().chunk_meshes[{2, 0, 0}] = ChunkMesh{.main = mesh_buffer(12288)};
  r().model_cells[{0, 0, 0}] = {mesher::ModelBlock{7, 1, 2, 3}};
  // This cell has no mesh stored under its key, so clearing must empty the flicker map itself and
  // not just follow the mesh keys.
  r().flicker_cells[{5, 5, 5}] = {mesher::FlickerBlock{9, 0, 0, 1}};

  r().drop_chunk_mesh({9, 9, 9});  // nothing stored: nothing changes
  EXPECT_EQ(r().chunk_meshes.size(), 3u);
  EXPECT_EQ(r().buffer_pool.idle_count(), 0u);

  // Dropping one chunk hands its five buffers to the pool for reuse and forgets its model cells
  // under the same key; the other two chunks keep theirs.
  r().drop_chunk_mesh({0, 0, 0});
  EXPECT_FALSE(r().chunk_meshes.contains({0, 0, 0}));
  EXPECT_FALSE(r().model_cells.contains({0, 0, 0}));
  EXPECT_EQ(r().buffer_pool.idle_count(), 5u);
  EXPECT_EQ(r().buffer_pool.pooled_bytes(), 2048u + 3072 + 4096 + 6144 + 8192);

  r().set_column_tint(3, 4, {1, 2, 3});
  r().corner_cache[{3, 4}] = {};
  r().place_fog.columns[{3, 4}] = FogColumn{.visibility = 20};
  // Clearing differs from dropping: the pool ends up empty too, including the five buffers put
  // there a moment ago. The stored fog column is what makes the fog grid dirty here.
  r().clear_world_meshes();
  EXPECT_TRUE(r().chunk_meshes.empty());
  EXPECT_TRUE(r().model_cells.empty());
  EXPECT_TRUE(r().flicker_cells.empty());
  EXPECT_TRUE(r().column_colours.empty());
  EXPECT_TRUE(r().corner_cache.empty());
  EXPECT_TRUE(r().place_fog.columns.empty());
  EXPECT_TRUE(r().place_fog.dirty);
  EXPECT_EQ(r().buffer_pool.idle_count(), 0u) << "the world's buffers are let go, not kept for the next";
  EXPECT_EQ(r().buffer_pool.pooled_bytes(), 0u);

  // With no fog column held, clearing leaves the fog grid as it was.
  r().place_fog.dirty = false;
  r().clear_world_meshes();
  EXPECT_FALSE(r().place_fog.dirty);
}

TEST_F(RendererTest, SelectionOutlinesTheCellsTogetherAndIsCutAtTheCapacity) {
  std::vector<std::array<float, 3>> edges;
  // A box gives 12 edges as 24 points: the loop at the lower y, the loop at the upper y, then the
  // four uprights. The size is added to the corner on each axis, so 1, 2, 3 with size 2 reaches 3,
  // 4, 5.
  Renderer::push_box_edges(edges, {1, 2, 3}, 2);
  const std::vector<std::array<float, 3>> expected = {
      {1, 2, 3}, {3, 2, 3}, {3, 2, 3}, {3, 2, 5}, {3, 2, 5}, {1, 2, 5}, {1, 2, 5}, {1, 2, 3},
      {1, 4, 3}, {3, 4, 3}, {3, 4, 3}, {3, 4, 5}, {3, 4, 5}, {1, 4, 5}, {1, 4, 5}, {1, 4, 3},
      {1, 2, 3}, {1, 4, 3}, {3, 2, 3}, {3, 4, 3}, {3, 2, 5}, {3, 4, 5}, {1, 2, 5}, {1, 4, 5}};
  EXPECT_EQ(edges, expected);

  // Separate cells are whole cubes each, cut at 32 of them.
  std::vector<std::array<float, 3>> cells;
  // Cells placed 2 apart leave a gap of one cell, so no edge is shared and each cube costs its
  // full 24 points. Of the 40 cubes 32 fit, giving 32 * 24 = 768 points.
  for (int i = 0; i < 40; ++i) cells.push_back({float(2 * i), -1, 0.5f});
  r().write_selection_boxes(cells);
  EXPECT_EQ(r().selection_count, 768u);
  auto written = read_back<std::array<float, 3>>(r().gpu, r().selection_buffer, 768);
  // The second point of the last cube kept, number 31: its x is 2 * 31 + 1 = 63. This shows that
  // the cut drops cells from the end of the list.
  EXPECT_EQ(written[24 * 31 + 1], (std::array<float, 3>{63, -1, 0.5f}));
  r().write_selection_boxes({});
  EXPECT_EQ(r().selection_count, 0u);

  // Cells that touch are outlined as one shape: no segment runs across a face they share, and
  // none is drawn twice. Camera-relative cells of a block, a third of a cell off the grid.
  auto block = [](std::initializer_list<std::array<int, 3>> skip) {
    std::vector<std::array<float, 3>> out;
    for (int x = 0; x < 3; ++x)
      for (int y = 0; y < 3; ++y)
        for (int z = 0; z < 3; ++z) {
          if (std::find(skip.begin(), skip.end(), std::array<int, 3>{x, y, z}) != skip.end()) continue;
          out.push_back({x - 7.3f, y + 0.4f, z + 12.1f});
        }
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::array<float, 3>> cells;
    uint32_t segments;
    bool diagonal = false;  // two cells meet along an edge: it touches both
  };
  // Segments are one cell long. Two cells side by side form a box with four edges of length 2 and
  // eight of length 1, so 4 * 2 + 8 = 16. Two cells that share just an edge have 12 + 12 segments
  // less the shared one, 23.
  const Case cases[] = {
      {"two cells side by side", {{0, 0, 0}, {1, 0, 0}}, 16},
      {"a whole block: its twelve edges, three cells long", block({}), 36},
      // The missing corner cell adds its three inner edges and cuts three outer ones short,
      // and the six new corners each add a bend.
      {"a block less one corner", block({{2, 2, 2}}), 36 - 3 + 3 + 6},
      {"two cells touching along an edge only", {{0, 0, 0}, {1, 1, 0}}, 23, true},
  };
  for (const Case& c : cases) {
    r().write_selection_boxes(c.cells);
    ASSERT_EQ(r().selection_count, 2 * c.segments) << c.name;
    auto lines = read_back<std::array<float, 3>>(r().gpu, r().selection_buffer, 2 * c.segments);
    std::set<std::pair<std::array<float, 3>, std::array<float, 3>>> unique;
    for (uint32_t i = 0; i < 2 * c.segments; i += 2) {
      // Putting the two ends in order makes a segment and its reverse the same entry, so a line
      // drawn twice in opposite directions is found as well.
      unique.insert(std::minmax(lines[i], lines[i + 1]));
      // A segment across a face shared by two of the cells has cells of the set on both sides
      // along the same plane: its midpoint is inside the union's face, off every edge.
      std::array<float, 3> mid{};
      for (int a = 0; a < 3; ++a) mid[a] = (lines[i][a] + lines[i + 1][a]) / 2;
      // Counts the cells whose box, borders included, holds the midpoint. An outer edge touches
      // one cell and an inner edge of a notch touches three. Two means a line across a flat face,
      // unless the cells meet diagonally, and four means a line buried inside the shape.
      int sides_in = 0;
      for (const auto& cell : c.cells) {
        bool touches = true;
        for (int a = 0; a < 3; ++a) touches = touches && mid[a] >= cell[a] - 1e-3f && mid[a] <= cell[a] + 1 + 1e-3f;
        sides_in += touches ? 1 : 0;
      }
      EXPECT_TRUE(sides_in == 1 || sides_in == 3 || (sides_in == 2 && c.diagonal)) << c.name << " segment " << i / 2;
    }
    EXPECT_EQ(unique.size(), c.segments) << c.name << ": a segment is drawn twice";
  }
}

TEST_F(RendererTest, FiguresCountOnlyWhenQueuedAndSessionSetsAreForgotten) {
  EXPECT_FALSE(r().has_figures());
  // An entry in the map is not enough: with an instance count of 0 a set has nothing to draw and
  // does not count.
  r().figures.models["mod:b"] = ModelSet{};
  r().figures.models["mod:a"] = ModelSet{};
  EXPECT_FALSE(r().has_figures());
  r().figures.models["mod:b"].instance_count = 2;
  EXPECT_TRUE(r().has_figures());
  r().figures.skins["mod:b"] = SkinPicture{{1, 2, 3, 4}, 1, 1};
  r().figures.figures["mod:b"].push_back(Figure{});

  // Forgetting clears the models, their figures and their skins together. The built-in model stays
  // loaded, and its own instance count is enough to make has_figures() true again.
  r().forget_session_figures();
  EXPECT_TRUE(r().figures.models.empty());
  EXPECT_TRUE(r().figures.figures.empty());
  EXPECT_TRUE(r().figures.skins.empty());
  EXPECT_FALSE(r().figures.builtin.model.joints.empty());
  EXPECT_FALSE(r().has_figures());
  r().figures.builtin.instance_count = 1;
  EXPECT_TRUE(r().has_figures());
}

// The table is indexed by slot, so the highest slot, 3, gives 4 rows and the unnamed ones keep the
// default. In params the first value is tone / 255, the second the period, where 0 comes out as 1,
// the third 1/12 for a swaying material, and the fourth the fluid opacity.
TEST_F(RendererTest, MaterialTintsFromRecordsAndFluidOpacities) {
  const MaterialRecord records[] = {
      {.slot = 1, .has_tint = true, .period = 0, .tone = 255, .low = {128, 0, 64}, .high = {255, 128, 128}},
      {.slot = 3, .sways = true},
  };
  r().rebuild_material_tints(records);
  ASSERT_EQ(r().material_tints.size(), 4u);
  EXPECT_EQ(r().material_tints[1].params, (std::array<float, 4>{1.0f, 1.0f, 0, 0}));
  EXPECT_EQ(r().material_tints[1].low, (std::array<float, 4>{1.0f, 0.0f, 0.5f, 0}));
  EXPECT_EQ(r().material_tints[1].high, (std::array<float, 4>{1.9921875f, 1.0f, 1.0f, 0}));
  EXPECT_EQ(r().material_tints[3].params, (std::array<float, 4>{0, 0, 1.0f / 12.0f, 0}));
  EXPECT_EQ(r().material_tints[3].low, MaterialTint{}.low);
  EXPECT_EQ(r().material_tints[0], MaterialTint{});
  EXPECT_TRUE(r().tint_any);
  EXPECT_TRUE(r().sway_any);
  EXPECT_EQ(r().material_tint_buffer->size, 4u * 48);
  EXPECT_EQ(read_back<MaterialTint>(r().gpu, r().material_tint_buffer, 4), r().material_tints);
  // The table outgrew its single row, so the buffer is a new one and the bind group must point to
  // it.
  EXPECT_EQ(r().world_bind_group->entries[3].buffer, r().material_tint_buffer);

  // An opacity past every record extends the table; a second list replaces the first.
  const FluidOpacity first[] = {{1, 0.5f}, {6, 0.0f}};
  r().set_fluid_opacities(first);
  ASSERT_EQ(r().material_tints.size(), 7u);
  EXPECT_EQ(r().material_tints[1].params[3], 1.5f);
  EXPECT_EQ(r().material_tints[1].params[0], 1.0f);  // the tint stays
  EXPECT_EQ(r().material_tints[6].params[3], 1.0f);
  EXPECT_EQ(r().material_tints[5], MaterialTint{});
  const FluidOpacity second[] = {{6, 0.25f}};
  // Slot 1 is not in the second list, so its opacity goes back to 0.0 while its tint flag still
  // holds.
  r().set_fluid_opacities(second);
  EXPECT_EQ(r().material_tints[1].params[3], 0.0f);
  EXPECT_EQ(r().material_tints[6].params[3], 1.25f);
  EXPECT_TRUE(r().tint_any);
  EXPECT_EQ(read_back<MaterialTint>(r().gpu, r().material_tint_buffer, 7), r().material_tints);

  // A later table keeps the stored opacities; no records at all leave one default row.
  r().rebuild_material_tints(std::span<const MaterialRecord>{});
  EXPECT_FALSE(r().tint_any);
  EXPECT_FALSE(r().sway_any);
  ASSERT_EQ(r().material_tints.size(), 7u);
  EXPECT_EQ(r().material_tints[6].params[3], 1.25f);
  // The order matters: the stored opacities would otherwise keep the table at 7 rows. Even with
  // nothing left, one row remains.
  r().set_fluid_opacities({});
  r().rebuild_material_tints(std::span<const MaterialRecord>{});
  EXPECT_EQ(r().material_tints, std::vector<MaterialTint>{MaterialTint{}});
  EXPECT_EQ(r().material_tint_buffer->size, 48u);
}

// Entries from the wire must give the same rows as the local records above: strength takes the
// part of tone, and scale 0 becomes 1 as period 0 does. The highest material, 4, makes 5 rows.
TEST_F(RendererTest, MaterialTintsFromTheServersTable) {
  wire::MaterialEntry tinted;
  tinted.material = 2;
  tinted.tint = wire::MaterialTint{.strength = 255, .scale = 0, .low = {128, 0, 64}, .high = {255, 128, 128}};
  wire::MaterialEntry leaves;
  leaves.material = 4;
  leaves.sway = true;
  const wire::MaterialEntry entries[] = {tinted, leaves};
  r().rebuild_material_tints(entries);
  ASSERT_EQ(r().material_tints.size(), 5u);
  EXPECT_EQ(r().material_tints[2].params, (std::array<float, 4>{1.0f, 1.0f, 0, 0}));
  EXPECT_EQ(r().material_tints[2].low, (std::array<float, 4>{1.0f, 0.0f, 0.5f, 0}));
  EXPECT_EQ(r().material_tints[2].high, (std::array<float, 4>{1.9921875f, 1.0f, 1.0f, 0}));
  EXPECT_EQ(r().material_tints[4].params, (std::array<float, 4>{0, 0, 1.0f / 12.0f, 0}));
  EXPECT_EQ(r().material_tints[3], MaterialTint{});
  EXPECT_TRUE(r().tint_any);
  EXPECT_TRUE(r().sway_any);
}

}  // namespace
}  // namespace varnok::client::render
