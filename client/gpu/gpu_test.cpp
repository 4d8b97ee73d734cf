// The GPU layer drawn headless: what it promises about clip space, depth, texture orientation,
// queue-write ordering, formats, views, samplers and vertex layouts, and what its render thread
// keeps (order, lifetimes, bounds, the instance's end), read back from llvmpipe.
#include <SDL2/SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "client/gpu/gl_internal.h"
#include "client/gpu/gpu.h"
#include "client/gpu/testing/headless.h"

namespace varnok::client::gpu {
namespace {

using testing::headless_device;
using testing::Image;
using testing::no_gl_errors;
using testing::read_rgba8;

template <typename T>
std::span<const std::byte> bytes_of(const std::vector<T>& v) {
  return std::as_bytes(std::span<const T>(v));
}

// Draws with clip-space positions from vertex buffer 0 (vec4) and a colour from the "tint"
// uniform block; shared by most cases below.
constexpr const char* kFlatShader = R"(
layout(std140, binding = BINDING(0, 0)) uniform Tint { vec4 tint; };
#ifdef STAGE_VERTEX
layout(location = 0) in vec4 position;
void vertex_main() { gl_Position = position; }
#endif
#ifdef STAGE_FRAGMENT
layout(location = 0) out vec4 colour;
void fragment_main() { colour = tint; }
#endif
)";

class GpuLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = headless_device();
    if (!device_) GTEST_SKIP();
    device_->take_errors();
  }
  void TearDown() override {
    if (device_) {
      EXPECT_TRUE(no_gl_errors(*device_));
    }
  }

  const Device& device() const { return *device_; }
  const Queue& queue() const { return device_->queue(); }

  Texture target(TextureFormat format, uint32_t width = 8, uint32_t height = 8,
                 uint32_t usage = TextureUsage::RENDER_ATTACHMENT | TextureUsage::COPY_SRC) {
    return device().create_texture({.label = "target", .size = {width, height, 1}, .format = format, .usage = usage});
  }

  Buffer vertices(const std::vector<float>& xyzw) {
    return device().create_buffer_init(
        {.label = "vertices", .size = xyzw.size() * 4, .usage = BufferUsage::VERTEX}, bytes_of(xyzw));
  }

  BindGroupLayout tint_layout() {
    return device().create_bind_group_layout(
        {.label = "tint-layout",
         .entries = {{.binding = 0, .visibility = ShaderStage::FRAGMENT, .type = BindingType::UniformBuffer}}});
  }

  struct Flat {
    RenderPipeline pipeline;
    Buffer tint;
    BindGroup group;
  };

  Flat flat_pipeline(TextureFormat format, std::optional<DepthStencilState> depth = {},
                     ColorTargetState target = {}, PrimitiveState primitive = {}) {
    Flat flat;
    auto layout = tint_layout();
    target.format = format;
    auto module = device().create_shader_module({.label = "flat.wgsl", .source = kFlatShader});
    auto pipeline = device().create_render_pipeline(
        {.label = "flat",
         .layout = device().create_pipeline_layout({.label = "flat-layout", .bind_group_layouts = {layout}}),
         .vertex_module = module,
         .buffers = {{.array_stride = 16,
                      .attributes = {{.format = VertexFormat::Float32x4, .offset = 0, .shader_location = 0}}}},
         .fragment_module = module,
         .targets = {target},
         .primitive = primitive,
         .depth_stencil = depth});
    EXPECT_TRUE(pipeline.ok()) << pipeline.error();
    if (pipeline) flat.pipeline = *pipeline;
    flat.tint = device().create_buffer({.label = "tint", .size = 16, .usage = BufferUsage::UNIFORM | BufferUsage::COPY_DST});
    flat.group = device().create_bind_group("tint", layout, {{.binding = 0, .buffer = flat.tint}});
    return flat;
  }

  void write_tint(const Flat& flat, std::array<float, 4> rgba) {
    queue().write_buffer(flat.tint, 0, std::as_bytes(std::span<const float>(rgba)));
  }

  const Device* device_ = nullptr;
};

// Two triangles covering clip-space x in [x0, x1], y in [y0, y1] at depth z (w = 1).
std::vector<float> rect(float x0, float y0, float x1, float y1, float z = 0.5f, float w = 1.0f) {
  return {x0 * w, y0 * w, z, w, x1 * w, y0 * w, z, w, x1 * w, y1 * w, z, w,
          x0 * w, y0 * w, z, w, x1 * w, y1 * w, z, w, x0 * w, y1 * w, z, w};
}

TEST_F(GpuLayer, FloatTargetKeepsClearValuesBeyondOne) {
  auto texture = target(TextureFormat::Rgba16Float, 4, 4);
  auto encoder = device().create_command_encoder("frame");
  encoder.begin_render_pass({.label = "clear",
                             .color_attachments = {{.view = device().create_view(texture),
                                                    .clear_value = {0.25, 0.5, 2.0, 1.0}}}});
  queue().submit(encoder.finish());
  auto texels = testing::read_rgba16f(device(), texture);
  ASSERT_EQ(texels.size(), 4u * 4u * 4u);
  for (size_t i = 0; i < texels.size(); i += 4) {
    ASSERT_EQ((std::array<float, 4>{texels[i], texels[i + 1], texels[i + 2], texels[i + 3]}),
              (std::array<float, 4>{0.25f, 0.5f, 2.0f, 1.0f}));
  }
}

TEST_F(GpuLayer, DepthRunsFromZeroToOneAndFarPlaneFailsLess) {
  struct Case {
    float z_over_w;
    bool drawn;
  };
  // w = 2 makes sure the division by w happens before the test: z itself is 2 * z_over_w.
  for (Case c : {Case{0.999999f, true}, Case{1.0f, false}, Case{0.0f, true}, Case{-0.001f, false}}) {
    auto colour = target(TextureFormat::Rgba8Unorm, 4, 4);
    auto depth = target(TextureFormat::Depth32Float, 4, 4, TextureUsage::RENDER_ATTACHMENT);
    auto flat = flat_pipeline(TextureFormat::Rgba8Unorm, DepthStencilState{.depth_compare = CompareFunction::Less});
    write_tint(flat, {1, 1, 1, 1});
    auto quad = vertices(rect(-1, -1, 1, 1, c.z_over_w * 2.0f, 2.0f));
    auto encoder = device().create_command_encoder("frame");
    {
      auto pass = encoder.begin_render_pass(
          {.label = "depth",
           .color_attachments = {{.view = device().create_view(colour), .clear_value = {0, 0, 0, 1}}},
           .depth_attachment = RenderPassDepthAttachment{.view = device().create_view(depth), .clear_value = 1.0f}});
      pass.set_pipeline(flat.pipeline);
      pass.set_bind_group(0, flat.group);
      pass.set_vertex_buffer(0, quad);
      pass.draw(6);
    }
    queue().submit(encoder.finish());
    EXPECT_EQ(read_rgba8(device(), colour).pixel(1, 1)[0], c.drawn ? 255 : 0) << "z/w = " << c.z_over_w;
  }
}

// Viewport and scissor rectangles count rows from the top, as every readback does.
TEST_F(GpuLayer, ViewportAndScissorCountFromTheTopLeft) {
  auto colour = target(TextureFormat::Rgba8Unorm, 8, 8);
  auto flat = flat_pipeline(TextureFormat::Rgba8Unorm);
  write_tint(flat, {1, 1, 1, 1});
  auto quad = vertices(rect(-1, -1, 1, 1));
  auto encoder = device().create_command_encoder("frame");
  {
    auto pass = encoder.begin_render_pass(
        {.label = "corners", .color_attachments = {{.view = device().create_view(colour), .clear_value = {0, 0, 0, 1}}}});
    pass.set_pipeline(flat.pipeline);
    pass.set_bind_group(0, flat.group);
    pass.set_vertex_buffer(0, quad);
    pass.set_viewport(0, 0, 4, 2, 0, 1);  // the top-left 4 x 2
    pass.draw(6);
    pass.set_viewport(0, 0, 8, 8, 0, 1);
    pass.set_scissor_rect(6, 5, 2, 3);  // the bottom-right 2 x 3
    pass.draw(6);
  }
  queue().submit(encoder.finish());
  Image image = read_rgba8(device(), colour);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      bool lit = (x < 4 && y < 2) || (x >= 6 && y >= 5);
      EXPECT_EQ(image.pixel(x, y)[0], lit ? 255 : 0) << x << "," << y;
    }
  }
}

// A constant depth bias pushes a surface back, so the same surface drawn again unbiased passes
// Less; without the bias it does not.
TEST_F(GpuLayer, DepthBiasPushesSurfacesBack) {
  for (int32_t bias : {0, 1000}) {
    auto colour = target(TextureFormat::Rgba8Unorm, 4, 4);
    auto depth = target(TextureFormat::Depth32Float, 4, 4, TextureUsage::RENDER_ATTACHMENT);
    auto biased = flat_pipeline(TextureFormat::Rgba8Unorm, DepthStencilState{.bias_constant = bias});
    auto plain = flat_pipeline(TextureFormat::Rgba8Unorm, DepthStencilState{});
    write_tint(biased, {1, 0, 0, 1});
    write_tint(plain, {0, 1, 0, 1});
    auto quad = vertices(rect(-1, -1, 1, 1, 0.5f));
    auto encoder = device().create_command_encoder("frame");
    {
      auto pass = encoder.begin_render_pass(
          {.label = "bias",
           .color_attachments = {{.view = device().create_view(colour)}},
           .depth_attachment = RenderPassDepthAttachment{.view = device().create_view(depth)}});
      pass.set_vertex_buffer(0, quad);
      pass.set_pipeline(biased.pipeline);
      pass.set_bind_group(0, biased.group);
      pass.draw(6);
      pass.set_pipeline(plain.pipeline);
      pass.set_bind_group(0, plain.group);
      pass.draw(6);
    }
    queue().submit(encoder.finish());
    EXPECT_EQ(read_rgba8(device(), colour).pixel(2, 2)[1], bias ? 255 : 0) << "bias " << bias;
  }
}

TEST_F(GpuLayer, EveryPassOfASubmitSeesTheLastQueueWrite) {
  auto first = target(TextureFormat::Rgba8Unorm, 4, 4);
  auto second = target(TextureFormat::Rgba8Unorm, 4, 4);
  auto flat = flat_pipeline(TextureFormat::Rgba8Unorm);
  auto quad = vertices(rect(-1, -1, 1, 1));
  auto encoder = device().create_command_encoder("frame");
  write_tint(flat, {1, 0, 0, 1});
  for (const auto& t : {first, second}) {
    auto pass = encoder.begin_render_pass({.label = "pass", .color_attachments = {{.view = device().create_view(t)}}});
    pass.set_pipeline(flat.pipeline);
    pass.set_bind_group(0, flat.group);
    pass.set_vertex_buffer(0, quad);
    pass.draw(6);
  }
  write_tint(flat, {0, 1, 0, 1});
  queue().submit(encoder.finish());
  for (const auto& t : {first, second}) {
    EXPECT_EQ(read_rgba8(device(), t).pixel(2, 2), (std::array<uint8_t, 4>{0, 255, 0, 255}));
  }
}

// A 4 x 4 texture whose top row is red, drawn over the top half of clip space with v running
// from 0 at clip y = 1: the top of the target shows the top rows of the texture, and row 0 of
// every readback is the top.
TEST_F(GpuLayer, TopOfClipSpaceIsRowZeroAndSamplesTheTextureTop) {
  constexpr const char* shader = R"(
layout(binding = BINDING(0, 0)) uniform sampler2D picture;
#ifdef STAGE_VERTEX
layout(location = 0) in vec4 position;
layout(location = 0) out vec2 uv;
void vertex_main() { gl_Position = position; uv = vec2(position.x * 0.5 + 0.5, 0.5 - position.y * 0.5); }
#endif
#ifdef STAGE_FRAGMENT
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
void fragment_main() { colour = texture(picture, uv); }
#endif
)";
  // Rows top to bottom: red, green, blue, white.
  std::vector<uint8_t> texels;
  for (std::array<uint8_t, 4> row : {std::array<uint8_t, 4>{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255},
                                     {255, 255, 255, 255}}) {
    for (int x = 0; x < 4; ++x) texels.insert(texels.end(), row.begin(), row.end());
  }
  auto picture = device().create_texture({.label = "picture", .size = {4, 4, 1}, .format = TextureFormat::Rgba8Unorm,
                                          .usage = TextureUsage::TEXTURE_BINDING | TextureUsage::COPY_DST});
  queue().write_texture(picture, 0, {0, 0, 0}, bytes_of(texels), 16, 4, {4, 4, 1});
  auto layout = device().create_bind_group_layout(
      {.label = "picture-layout",
       .entries = {{.binding = 0, .visibility = ShaderStage::FRAGMENT, .type = BindingType::Texture,
                    .sampler_binding = 1},
                   {.binding = 1, .visibility = ShaderStage::FRAGMENT, .type = BindingType::Sampler}}});
  auto group = device().create_bind_group(
      "picture", layout,
      {{.binding = 0, .texture_view = device().create_view(picture)},
       {.binding = 1, .sampler = device().create_sampler({.label = "nearest"})}});
  auto module = device().create_shader_module({.label = "picture.wgsl", .source = shader});
  auto pipeline = device().create_render_pipeline(
      {.label = "picture",
       .layout = device().create_pipeline_layout({.label = "picture-layout", .bind_group_layouts = {layout}}),
       .vertex_module = module,
       .buffers = {{.array_stride = 16, .attributes = {{.format = VertexFormat::Float32x4}}}},
       .fragment_module = module,
       .targets = {{.format = TextureFormat::Rgba8Unorm}},
       // Counter-clockwise in clip space is the front; culling the back keeps the quad.
       .primitive = {.cull_mode = CullMode::Back}});
  ASSERT_TRUE(pipeline.ok()) << pipeline.error();
  auto colour = target(TextureFormat::Rgba8Unorm, 8, 8);
  auto quad = vertices(rect(-1, 0, 1, 1));
  // The same quad over the bottom half, wound clockwise: culled.
  auto back = vertices(rect(1, -1, -1, 0));
  auto encoder = device().create_command_encoder("frame");
  {
    auto pass = encoder.begin_render_pass(
        {.label = "top", .color_attachments = {{.view = device().create_view(colour), .clear_value = {0, 0, 0, 1}}}});
    pass.set_pipeline(*pipeline);
    pass.set_bind_group(0, group);
    pass.set_vertex_buffer(0, quad);
    pass.draw(6);
    pass.set_vertex_buffer(0, back);
    pass.draw(6);
  }
  queue().submit(encoder.finish());
  Image image = read_rgba8(device(), colour);
  EXPECT_EQ(image.pixel(3, 0), (std::array<uint8_t, 4>{255, 0, 0, 255}));    // v < 0.25: the top row
  EXPECT_EQ(image.pixel(3, 3), (std::array<uint8_t, 4>{0, 255, 0, 255}));    // v < 0.5: the second
  EXPECT_EQ(image.pixel(3, 4), (std::array<uint8_t, 4>{0, 0, 0, 255}));      // below clip y = 0: cleared
  EXPECT_EQ(image.pixel(3, 7), (std::array<uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_TRUE(testing::matches_reference(image, "client/gpu/testdata/top_half.png", 0));
}

// sRGB targets store encoded bytes and blend in linear space; write masks and Load keep what
// they should.
TEST_F(GpuLayer, SrgbTargetBlendsAndMasksOverALoadedPass) {
  auto colour = target(TextureFormat::Rgba8UnormSrgb, 8, 8);
  auto view = device().create_view(colour);
  auto blended = flat_pipeline(TextureFormat::Rgba8UnormSrgb, {},
                               {.blend = BlendState::alpha_blending(), .write_mask = ColorWrite::ALL});
  auto red_only = flat_pipeline(TextureFormat::Rgba8UnormSrgb, {}, {.write_mask = ColorWrite::RED});
  write_tint(blended, {1, 1, 1, 0.5f});
  write_tint(red_only, {1, 1, 1, 1});
  auto left = vertices(rect(-1, -1, 0, 1));
  auto right = vertices(rect(0, -1, 1, 1));
  auto encoder = device().create_command_encoder("frame");
  {
    auto pass = encoder.begin_render_pass({.label = "clear", .color_attachments = {{.view = view, .clear_value = {0, 0, 0, 1}}}});
  }
  {
    auto pass = encoder.begin_render_pass({.label = "draw", .color_attachments = {{.view = view, .load = LoadOp::Load}}});
    pass.set_pipeline(blended.pipeline);
    pass.set_bind_group(0, blended.group);
    pass.set_vertex_buffer(0, left);
    pass.draw(6);
    pass.set_pipeline(red_only.pipeline);
    pass.set_bind_group(0, red_only.group);
    pass.set_vertex_buffer(0, right);
    pass.draw(6);
  }
  auto recorded = encoder.finish();
  EXPECT_EQ(recorded.pass_labels(), (std::vector<std::string>{"clear", "draw"}));
  queue().submit(std::move(recorded));
  Image image = read_rgba8(device(), colour);
  // Half of white over black in linear light is 0.5, which sRGB stores as 188.
  auto mixed = image.pixel(1, 4);
  EXPECT_NEAR(mixed[0], 188, 1);
  EXPECT_NEAR(mixed[1], 188, 1);
  EXPECT_EQ(image.pixel(6, 4), (std::array<uint8_t, 4>{255, 0, 0, 255}));
}

// Instance-stepped offsets and a stride-0 colour buffer that every vertex reads whole.
TEST_F(GpuLayer, InstanceStepAndStrideZeroBuffers) {
  constexpr const char* shader = R"(
#ifdef STAGE_VERTEX
layout(location = 0) in vec2 corner;
layout(location = 1) in vec2 offset;
layout(location = 2) in uvec4 rgba;
layout(location = 0) flat out uvec4 v_rgba;
void vertex_main() { gl_Position = vec4(corner + offset, 0.5, 1.0); v_rgba = rgba; }
#endif
#ifdef STAGE_FRAGMENT
layout(location = 0) flat in uvec4 v_rgba;
layout(location = 0) out vec4 colour;
void fragment_main() { colour = vec4(v_rgba) / 255.0; }
#endif
)";
  auto module = device().create_shader_module({.label = "instances.wgsl", .source = shader});
  auto pipeline = device().create_render_pipeline(
      {.label = "instances",
       .layout = device().create_pipeline_layout({.label = "instances-layout"}),
       .vertex_module = module,
       .buffers = {{.array_stride = 8, .attributes = {{.format = VertexFormat::Float32x2, .shader_location = 0}}},
                   {.array_stride = 8,
                    .step_mode = VertexStepMode::Instance,
                    .attributes = {{.format = VertexFormat::Float32x2, .shader_location = 1}}},
                   {.array_stride = 0, .attributes = {{.format = VertexFormat::Uint8x4, .shader_location = 2}}}},
       .fragment_module = module,
       .targets = {{.format = TextureFormat::Rgba8Unorm}}});
  ASSERT_TRUE(pipeline.ok()) << pipeline.error();
  // A quarter-target square at the top-left corner, moved right by the second instance.
  std::vector<float> corners = {-1, 1, -0.5f, 1, -0.5f, 0.5f, -1, 1, -0.5f, 0.5f, -1, 0.5f};
  std::vector<float> offsets = {0, 0, 1, 0};
  std::vector<uint8_t> rgba = {10, 200, 30, 255, 99, 99, 99, 99};
  auto corner_buffer = vertices(corners);
  auto offset_buffer = vertices(offsets);
  auto colour_buffer = device().create_buffer_init({.label = "colour", .size = 8, .usage = BufferUsage::VERTEX},
                                                   bytes_of(rgba));
  auto colour = target(TextureFormat::Rgba8Unorm, 8, 8);
  auto encoder = device().create_command_encoder("frame");
  {
    auto pass = encoder.begin_render_pass({.label = "instances", .color_attachments = {{.view = device().create_view(colour)}}});
    pass.set_pipeline(*pipeline);
    pass.set_vertex_buffer(0, corner_buffer);
    pass.set_vertex_buffer(1, offset_buffer);
    pass.set_vertex_buffer(2, colour_buffer);
    pass.draw(6, 2);
  }
  queue().submit(encoder.finish());
  Image image = read_rgba8(device(), colour);
  std::array<uint8_t, 4> green{10, 200, 30, 255}, none{0, 0, 0, 0};
  EXPECT_EQ(image.pixel(0, 0), green);
  EXPECT_EQ(image.pixel(4, 1), green);
  EXPECT_EQ(image.pixel(2, 0), none);
  EXPECT_EQ(image.pixel(0, 3), none);
}

// Layer views of an array texture, a 3D texture read by texel fetch, and a comparison sampler
// over a depth texture, all in one fragment: each writes one channel.
TEST_F(GpuLayer, ArrayLayerViewsVolumeTexelsAndDepthComparison) {
  constexpr const char* shader = R"(
layout(binding = BINDING(0, 0)) uniform sampler2D layer_one;
layout(binding = BINDING(0, 2)) uniform sampler3D volume;
layout(binding = BINDING(0, 3)) uniform sampler2DShadow shadow;
#ifdef STAGE_VERTEX
layout(location = 0) in vec4 position;
void vertex_main() { gl_Position = position; }
#endif
#ifdef STAGE_FRAGMENT
layout(location = 0) out vec4 colour;
void fragment_main() {
  float u = gl_FragCoord.x < 1.0 ? 0.25 : 0.75;
  colour = vec4(texture(layer_one, vec2(0.5)).r,
                texelFetch(volume, ivec3(0, 0, 1), 0).r,
                texture(shadow, vec3(u, 0.5, 0.5)),
                1.0);
}
#endif
)";
  auto layers = device().create_texture({.label = "layers", .size = {1, 1, 2}, .format = TextureFormat::R8Unorm,
                                         .usage = TextureUsage::TEXTURE_BINDING | TextureUsage::COPY_DST});
  std::vector<uint8_t> layer_values = {10, 200};
  queue().write_texture(layers, 0, {0, 0, 0}, bytes_of(layer_values), 1, 1, {1, 1, 2});
  auto volume = device().create_texture({.label = "volume", .size = {1, 1, 2}, .dimension = TextureDimension::D3,
                                         .format = TextureFormat::R8Unorm,
                                         .usage = TextureUsage::TEXTURE_BINDING | TextureUsage::COPY_DST});
  std::vector<uint8_t> slices = {0, 77};
  queue().write_texture(volume, 0, {0, 0, 0}, bytes_of(slices), 1, 1, {1, 1, 2});
  auto depth = device().create_texture({.label = "depth", .size = {2, 1, 1}, .format = TextureFormat::Depth32Float,
                                        .usage = TextureUsage::TEXTURE_BINDING | TextureUsage::COPY_DST});
  std::vector<float> depths = {0.25f, 0.75f};
  queue().write_texture(depth, 0, {0, 0, 0}, bytes_of(depths), 8, 1, {2, 1, 1});

  auto layout = device().create_bind_group_layout(
      {.label = "views-layout",
       .entries = {{.binding = 0, .visibility = ShaderStage::FRAGMENT, .type = BindingType::Texture, .sampler_binding = 1},
                   {.binding = 1, .visibility = ShaderStage::FRAGMENT, .type = BindingType::Sampler},
                   {.binding = 2, .visibility = ShaderStage::FRAGMENT, .type = BindingType::Texture,
                    .view_dimension = ViewDimension::D3},
                   {.binding = 3, .visibility = ShaderStage::FRAGMENT, .type = BindingType::Texture, .sampler_binding = 4},
                   {.binding = 4, .visibility = ShaderStage::FRAGMENT, .type = BindingType::ComparisonSampler}}});
  auto group = device().create_bind_group(
      "views", layout,
      {{.binding = 0,
        .texture_view = device().create_view(layers, {.dimension = ViewDimension::D2, .base_array_layer = 1})},
       {.binding = 1, .sampler = device().create_sampler({.label = "nearest"})},
       {.binding = 2, .texture_view = device().create_view(volume)},
       {.binding = 3, .texture_view = device().create_view(depth)},
       {.binding = 4, .sampler = device().create_sampler({.label = "compare", .compare = CompareFunction::Less})}});
  auto module = device().create_shader_module({.label = "views.wgsl", .source = shader});
  auto pipeline = device().create_render_pipeline(
      {.label = "views",
       .layout = device().create_pipeline_layout({.label = "views-layout", .bind_group_layouts = {layout}}),
       .vertex_module = module,
       .buffers = {{.array_stride = 16, .attributes = {{.format = VertexFormat::Float32x4}}}},
       .fragment_module = module,
       .targets = {{.format = TextureFormat::Rgba8Unorm}}});
  ASSERT_TRUE(pipeline.ok()) << pipeline.error();
  auto colour = target(TextureFormat::Rgba8Unorm, 2, 1);
  auto quad = vertices(rect(-1, -1, 1, 1));
  auto encoder = device().create_command_encoder("frame");
  {
    auto pass = encoder.begin_render_pass({.label = "views", .color_attachments = {{.view = device().create_view(colour)}}});
    pass.set_pipeline(*pipeline);
    pass.set_bind_group(0, group);
    pass.set_vertex_buffer(0, quad);
    pass.draw(6);
  }
  queue().submit(encoder.finish());
  Image image = read_rgba8(device(), colour);
  // Reference 0.5 against stored 0.25 fails Less; against 0.75 it passes.
  EXPECT_EQ(image.pixel(0, 0), (std::array<uint8_t, 4>{200, 77, 0, 255}));
  EXPECT_EQ(image.pixel(1, 0), (std::array<uint8_t, 4>{200, 77, 255, 255}));
}

TEST_F(GpuLayer, IndexedDrawsAndBufferReadback) {
  auto flat = flat_pipeline(TextureFormat::Rgba8Unorm);
  write_tint(flat, {0, 0, 1, 1});
  auto corners = vertices({-1, -1, 0.5f, 1, 1, -1, 0.5f, 1, 1, 1, 0.5f, 1, -1, 1, 0.5f, 1});
  std::vector<uint32_t> indices = {0, 1, 2, 0, 2, 3};
  auto index_buffer = device().create_buffer_init(
      {.label = "indices", .size = 24, .usage = BufferUsage::INDEX | BufferUsage::COPY_DST}, bytes_of(indices));
  auto read = queue().read_buffer(index_buffer, 4, 8);
  ASSERT_TRUE(read.ok()) << read.error();
  uint32_t back[2];
  std::memcpy(back, read->data(), 8);
  EXPECT_EQ(back[0], 1u);
  EXPECT_EQ(back[1], 2u);
  auto colour = target(TextureFormat::Rgba8Unorm, 4, 4);
  auto encoder = device().create_command_encoder("frame");
  {
    auto pass = encoder.begin_render_pass({.label = "indexed", .color_attachments = {{.view = device().create_view(colour)}}});
    pass.set_pipeline(flat.pipeline);
    pass.set_bind_group(0, flat.group);
    pass.set_vertex_buffer(0, corners);
    pass.set_index_buffer(index_buffer, IndexFormat::Uint32);
    pass.draw_indexed(6);
  }
  queue().submit(encoder.finish());
  Image image = read_rgba8(device(), colour);
  EXPECT_EQ(image.pixel(0, 0), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(image.pixel(3, 3), (std::array<uint8_t, 4>{0, 0, 255, 255}));
}

TEST_F(GpuLayer, CompileErrorNamesTheShaderModule) {
  auto module = device().create_shader_module({.label = "broken.wgsl", .source = "void vertex_main() { nope; }\n"});
  auto pipeline = device().create_render_pipeline(
      {.label = "broken", .layout = device().create_pipeline_layout({}), .vertex_module = module});
  ASSERT_FALSE(pipeline.ok());
  EXPECT_NE(pipeline.error().message().find("shader module \"broken.wgsl\": the vertex stage `vertex_main` does not compile"),
            std::string::npos)
      << pipeline.error();
}

// Holds the render thread up until `open` is called: the items queued meanwhile wait behind it.
class Gate {
 public:
  explicit Gate(const Device& device) : opened_(promise_.get_future().share()) {
    testing::post_to_render_thread(device, [opened = opened_] { opened.wait(); });
  }
  ~Gate() { open(); }
  void open() {
    if (!open_) promise_.set_value();
    open_ = true;
  }

 private:
  std::promise<void> promise_;
  std::shared_future<void> opened_;
  bool open_ = false;
};

TEST_F(GpuLayer, WritesLandInOrderWithTheSubmissions) {
  auto flat = flat_pipeline(TextureFormat::Rgba8Unorm);
  auto quad = vertices(rect(-1, -1, 1, 1));
  auto copy = device().create_buffer(
      {.label = "copy", .size = 16, .usage = BufferUsage::COPY_DST | BufferUsage::COPY_SRC});
  auto draw_into = [&](const Texture& t) {
    auto encoder = device().create_command_encoder("frame");
    {
      auto pass =
          encoder.begin_render_pass({.label = "pass", .color_attachments = {{.view = device().create_view(t)}}});
      pass.set_pipeline(flat.pipeline);
      pass.set_bind_group(0, flat.group);
      pass.set_vertex_buffer(0, quad);
      pass.draw(6);
    }
    encoder.copy_buffer_to_buffer(flat.tint, 0, copy, 0, 16);
    queue().submit(encoder.finish());
  };
  // Queued behind a held thread, so that nothing has run when the later writes are made.
  std::array<Texture, 3> targets{target(TextureFormat::Rgba8Unorm, 4, 4), target(TextureFormat::Rgba8Unorm, 4, 4),
                                 target(TextureFormat::Rgba8Unorm, 4, 4)};
  const std::array<std::array<float, 4>, 3> tints{{{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}}};
  {
    Gate gate(device());
    for (size_t i = 0; i < targets.size(); ++i) {
      write_tint(flat, tints[i]);
      draw_into(targets[i]);
    }
    write_tint(flat, {1, 1, 1, 1});
  }
  const std::array<std::array<uint8_t, 4>, 3> seen{{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}}};
  for (size_t i = 0; i < targets.size(); ++i) {
    EXPECT_EQ(read_rgba8(device(), targets[i]).pixel(1, 1), seen[i]) << "submission " << i;
  }
  // The copy of the last submission took the tint written before it, the buffer has the last.
  auto copied = queue().read_buffer(copy, 0, 16);
  auto tint = queue().read_buffer(flat.tint, 0, 16);
  ASSERT_TRUE(copied.ok() && tint.ok());
  std::array<float, 4> copied_tint{}, last_tint{};
  std::memcpy(copied_tint.data(), copied->data(), 16);
  std::memcpy(last_tint.data(), tint->data(), 16);
  EXPECT_EQ(copied_tint, tints[2]);
  EXPECT_EQ(last_tint, (std::array<float, 4>{1, 1, 1, 1}));
}

// Every handle a queued submission uses is dropped before the submission runs: the objects
// stay until it has drawn.
TEST_F(GpuLayer, ObjectsReleasedWhileASubmissionIsQueuedStillDraw) {
  auto colour = target(TextureFormat::Rgba8Unorm, 4, 4);
  std::weak_ptr<const RenderPipelineObject> pipeline_seen;
  std::weak_ptr<const BufferObject> quad_seen;
  {
    auto flat = flat_pipeline(TextureFormat::Rgba8Unorm);  // waits for the thread: before the gate
    Gate gate(device());
    auto quad = vertices(rect(-1, -1, 1, 1));
    pipeline_seen = flat.pipeline;
    quad_seen = quad;
    write_tint(flat, {1, 0, 1, 1});
    auto encoder = device().create_command_encoder("frame");
    {
      auto pass = encoder.begin_render_pass(
          {.label = "pass",
           .color_attachments = {{.view = device().create_view(colour), .clear_value = {0, 0, 0, 1}}}});
      pass.set_pipeline(flat.pipeline);
      pass.set_bind_group(0, flat.group);
      pass.set_vertex_buffer(0, quad);
      pass.draw(6);
    }
    queue().submit(encoder.finish());
    flat = {};
    quad.reset();
    EXPECT_FALSE(pipeline_seen.expired()) << "the queued submission keeps what it draws with";
  }
  EXPECT_EQ(read_rgba8(device(), colour).pixel(2, 2), (std::array<uint8_t, 4>{255, 0, 255, 255}));
  EXPECT_TRUE(pipeline_seen.expired());
  EXPECT_TRUE(quad_seen.expired());
}

// The device's meter: every buffer and texture is counted as made (a texture with all its
// levels and layers) and given back when its last handle goes, a queued submission's included.
TEST_F(GpuLayer, TheMeterCountsBuffersAndTexturesUntilTheirLastHandleGoes) {
  const MemoryUse before = device().memory();
  struct Case {
    TextureDescriptor desc;
    uint64_t bytes;
  };
  const uint32_t sampled = TextureUsage::TEXTURE_BINDING | TextureUsage::COPY_DST;
  const Case cases[] = {
      {{.size = {16, 8, 1}, .format = TextureFormat::Rgba8Unorm, .usage = sampled}, 16 * 8 * 4},
      {{.size = {16, 8, 1}, .mip_level_count = 5, .format = TextureFormat::Rgba8Unorm, .usage = sampled},
       (16 * 8 + 8 * 4 + 4 * 2 + 2 * 1 + 1 * 1) * 4},
      {{.size = {4, 4, 3}, .mip_level_count = 2, .format = TextureFormat::R32Float, .usage = sampled},
       (4 * 4 * 3 + 2 * 2 * 3) * 4},
      {{.size = {4, 4, 4}, .mip_level_count = 3, .dimension = TextureDimension::D3, .format = TextureFormat::R8Unorm,
        .usage = sampled},
       4 * 4 * 4 + 2 * 2 * 2 + 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(texture_bytes(c.desc), c.bytes);
    Texture t = device().create_texture(c.desc);
    EXPECT_EQ(device().memory().textures - before.textures, c.bytes);
    t.reset();
    EXPECT_EQ(device().memory(), before) << "given back as the last handle goes";
  }

  Buffer empty = device().create_buffer({.label = "empty", .size = 0, .usage = BufferUsage::VERTEX});
  EXPECT_EQ(device().memory().buffers - before.buffers, 4u) << "GL's storage of an empty buffer";
  empty.reset();

  // A buffer a queued submission draws with is held until it has run.
  auto colour = target(TextureFormat::Rgba8Unorm, 4, 4);
  const MemoryUse with_target = device().memory();
  EXPECT_EQ(with_target.textures - before.textures, 4u * 4 * 4);
  auto flat = flat_pipeline(TextureFormat::Rgba8Unorm);
  {
    Gate gate(device());
    auto quad = vertices(rect(-1, -1, 1, 1));
    const uint64_t quad_bytes = quad->counted;
    EXPECT_GE(device().memory().buffers, with_target.buffers + quad_bytes);
    auto encoder = device().create_command_encoder("frame");
    {
      auto pass = encoder.begin_render_pass(
          {.label = "pass", .color_attachments = {{.view = device().create_view(colour)}}});
      pass.set_pipeline(flat.pipeline);
      pass.set_bind_group(0, flat.group);
      pass.set_vertex_buffer(0, quad);
      pass.draw(6);
    }
    queue().submit(encoder.finish());
    const uint64_t queued = device().memory().buffers;
    quad.reset();
    EXPECT_EQ(device().memory().buffers, queued) << "the queued draw still holds it";
  }
  (void)read_rgba8(device(), colour);
  flat = {};
  colour = {};
  EXPECT_EQ(device().memory(), before);
}

// With the render thread held, a caller presenting frame after frame gets one present ahead and
// then waits in the next until the first has run.
TEST_F(GpuLayer, PresentKeepsTheCallerOneFrameAhead) {
  SDL_Window* window = SDL_CreateWindow("frames", 0, 0, 4, 4, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  {
    Surface surface(window);
    surface.configure(device(), TextureFormat::Rgba8UnormSrgb, 4, 4, false);
    std::atomic<int> returned{0};
    std::optional<Gate> gate(device());
    const uint64_t posted = testing::posted_items(device());
    std::thread presenter([&] {
      for (int i = 0; i < 3; ++i) {
        surface.present();
        returned.fetch_add(1);
      }
    });
    // The second present has been handed over; it cannot return before the first has run.
    while (testing::posted_items(device()) < posted + 2) std::this_thread::yield();
    EXPECT_LE(returned.load(), 1);
    gate.reset();
    presenter.join();
    EXPECT_EQ(returned.load(), 3);
    testing::on_render_thread(device(), [&] {
      const Instance* instance = testing::headless_instance();
      SDL_GL_MakeCurrent(instance->window(), SDL_GL_GetCurrentContext());
    });
  }
  SDL_DestroyWindow(window);
}

TEST_F(GpuLayer, AnUploadLargerThanTheStreamCapGoesThroughAlone) {
  const uint64_t cap = testing::set_stream_cap(device(), 1024);
  auto buffer = device().create_buffer({.label = "big", .size = 8192, .usage = BufferUsage::COPY_DST});
  std::vector<uint8_t> small(600, 1), big(8192, 2), tail(100, 3);
  std::thread uploader;
  {
    Gate gate(device());
    queue().write_buffer(buffer, 0, bytes_of(small));
    // Past the cap with bytes queued: this poster waits for the thread, which the gate holds.
    uploader = std::thread([&] {
      queue().write_buffer(buffer, 0, bytes_of(big));
      queue().write_buffer(buffer, 8092, bytes_of(tail));
    });
  }
  uploader.join();
  // Alone in the stream, it goes without waiting.
  queue().write_buffer(buffer, 0, bytes_of(std::vector<uint8_t>(4096, 4)));
  testing::set_stream_cap(device(), cap);
  auto read = queue().read_buffer(buffer, 0, 8192);
  ASSERT_TRUE(read.ok()) << read.error();
  std::vector<uint8_t> want(8192, 2);
  std::fill(want.begin(), want.begin() + 4096, 4);
  std::fill(want.end() - 100, want.end(), 3);
  EXPECT_TRUE(std::memcmp(read->data(), want.data(), want.size()) == 0);
}

// A render thread held up (a loaded machine, a slow driver) makes the uploader wait once a few
// frames of uploads are queued, rather than have a copy of every mesh it made wait in memory.
TEST_F(GpuLayer, UploadsWaitForAHeldRenderThreadOnceAFewFramesAreQueued) {
  constexpr uint64_t kMiB = 1 << 20;
  constexpr int kUploads = 96;
  auto buffer = device().create_buffer({.label = "meshes", .size = kMiB, .usage = BufferUsage::COPY_DST});
  const std::vector<uint8_t> mesh(kMiB, 7);
  std::atomic<int> returned{0};
  std::thread uploader;
  {
    Gate gate(device());
    uploader = std::thread([&] {
      for (int i = 0; i < kUploads; ++i) {
        queue().write_buffer(buffer, 0, bytes_of(mesh));
        returned.fetch_add(1);
      }
    });
    // Until the uploader has posted them all or made no headway for a while.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int seen = -1;
    while (returned.load() < kUploads && returned.load() != seen && std::chrono::steady_clock::now() < give_up) {
      seen = returned.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // 96 MiB made; at most a few frames of them wait for the thread.
    EXPECT_LE(static_cast<uint64_t>(returned.load()) * kMiB, 64 * kMiB);
  }
  uploader.join();
  EXPECT_EQ(returned.load(), kUploads);
}

// An instance of its own, ended with creations, uploads and submissions still queued behind a
// slow item; its objects outlive it and release nothing, and what the device is asked later
// fails or does nothing.
TEST_F(GpuLayer, AnInstanceEndsWithWorkQueuedAndObjectsOutlivingIt) {
  CurrentInstanceScope keep;
  auto made = Instance::create_headless();
  ASSERT_TRUE(made.ok()) << made.error();
  std::optional<Instance> instance(std::move(made).value());
  auto opened = Device::open_current_context("ending", 0);
  ASSERT_TRUE(opened.ok()) << opened.error();
  std::optional<Device> device(std::move(opened).value());
  Texture colour = device->create_texture(
      {.label = "target", .size = {4, 4, 1}, .format = TextureFormat::Rgba8Unorm,
       .usage = TextureUsage::RENDER_ATTACHMENT | TextureUsage::COPY_SRC});
  Buffer data = device->create_buffer({.label = "data", .size = 1 << 20, .usage = BufferUsage::COPY_DST});
  std::atomic<bool> slow_ran{false};
  testing::post_to_render_thread(*device, [&] {
    // Slow by work, not by a clock: enough uploads of its own to keep the thread busy.
    for (int i = 0; i < 64; ++i) glNamedBufferSubData(data->name, 0, 4, &i);
    slow_ran = true;
  });
  for (int frame = 0; frame < 8; ++frame) {
    device->queue().write_buffer(data, 0, bytes_of(std::vector<uint8_t>(1 << 20, static_cast<uint8_t>(frame))));
    auto encoder = device->create_command_encoder("frame");
    encoder.begin_render_pass({.label = "clear", .color_attachments = {{.view = device->create_view(colour)}}});
    device->queue().submit(encoder.finish());
  }
  instance.reset();
  EXPECT_TRUE(slow_ran) << "the stream runs out before the context goes";
  EXPECT_FALSE(device->queue().read_texture(colour).ok());
  device->queue().write_buffer(data, 0, bytes_of(std::vector<uint8_t>(16, 1)));
  EXPECT_TRUE(device->take_errors().empty());
  auto late = device->create_texture({.label = "late", .size = {2, 2, 1}, .format = TextureFormat::Rgba8Unorm});
  device.reset();
  colour.reset();
  data.reset();
  late.reset();
}

// A test program ends while the render thread still has GL work queued (the last test's deletes,
// behind a loaded machine). The driver tears its context down in the libraries' own destructors,
// after every exit handler; a render thread still calling the GL then aborts the program. By the
// time the exit handlers are done the queued work has run and the thread has stopped: a handler
// registered before the context existed, so run after the harness's, looks.
TEST(HeadlessExitDeathTest, WorkQueuedAtTheEndRunsAndTheRenderThreadStopsBeforeTheDriverGoes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static std::atomic<bool> ran{false};
        static const Device* device = nullptr;
        std::atexit([] {
          if (!ran) std::_Exit(4);
          if (!device->state()->thread->stopped()) std::_Exit(5);
        });
        device = headless_device();
        if (device == nullptr) std::_Exit(3);
        testing::post_to_render_thread(*device, [] {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          GLuint query = 0;
          glCreateQueries(GL_TIME_ELAPSED, 1, &query);
          glDeleteQueries(1, &query);
          ran = true;
        });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace varnok::client::gpu
