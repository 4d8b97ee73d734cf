/*
 * Checks the camera matrices on the CPU, then the uniform record that the renderer builds from
 * them. Plain tests push points through the matrix from frame_view, while the fixture tests ask a
 * live renderer for its compiled world program and for records from globals(). GL reflection
 * queries run on the render thread and hand their answers back through captured locals. The record
 * test changes fields of one renderer step by step, so its later expectations rest on the earlier
 * settings.
 */
#include "client/render/frame_uniforms.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "client/gpu/testing/headless.h"
#include "client/render/renderer.h"
#include "client/render/testing/test_renderer.h"

namespace varnok::client::render {
namespace {

// Matrices are column-major: row r of column k sits at m[k * 4 + r], so a translation occupies
// entries 12 to 14. The result stays undivided, and callers divide by its fourth component
// themselves.
std::array<float, 4> transform(const Mat4& m, std::array<float, 4> v) {
  std::array<float, 4> out{};
  for (int r = 0; r < 4; ++r) {
    for (int k = 0; k < 4; ++k) out[r] += m[k * 4 + r] * v[k];
  }
  return out;
}

TEST(FrameUniforms, ProjectionMapsNearToZeroFarToOneAndLooksAlongZAtYawZero) {
  Camera camera;
  // A quarter turn makes the tangent of the half angle 1, so the top edge of the view is the plane
  // y = z. That is why the point (0, 10, 10) below must land at exactly 1 after the division.
  camera.fov = 1.5707964f;
  camera.near = 0.05f;
  camera.far = 1000.0f;
  FrameView view = frame_view(camera, 200, 100);
  EXPECT_FLOAT_EQ(view.aspect, 2.0f);
  auto near = transform(view.view_projection, {0, 0, 0.05f, 1});
  auto far = transform(view.view_projection, {0, 0, 1000.0f, 1});
  EXPECT_NEAR(near[2] / near[3], 0.0f, 1e-6);
  EXPECT_NEAR(far[2] / far[3], 1.0f, 1e-6);
  // A point up and ahead lands in the upper half; 45 degrees up is the top edge.
  auto up = transform(view.view_projection, {0, 10, 10, 1});
  EXPECT_NEAR(up[1] / up[3], 1.0f, 1e-5);
  EXPECT_EQ(view.side, (std::array<float, 3>{1, 0, 0}));

  // A height of 0 counts as 1; a width of 0 gives an aspect of 0, raised in the matrix.
  EXPECT_FLOAT_EQ(frame_view(camera, 300, 0).aspect, 300.0f);
  FrameView flat = frame_view(camera, 0, 100);
  EXPECT_EQ(flat.aspect, 0.0f);
  // With a half-angle tangent of 1, this entry is 1 / aspect. Expecting 1000 shows that the
  // divisor was raised to 0.001 while the reported aspect stays 0.
  EXPECT_NEAR(flat.projection[0], 1.0f / 0.001f, 1e-2);

  // Straight up or down there is no horizontal side.
  EXPECT_EQ(side_vector({0, 1, 0}), (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(side_vector({0, -1, 0}), (std::array<float, 3>{0, 0, 0}));
  camera.yaw = 0.3f;
  camera.pitch = 0.2f;
  // The pitch must drop out, since the side vector is horizontal and of unit length: yaw 0.3 alone
  // gives about 0.955 in x and 0.296 in z.
  auto side = camera_side(camera);
  EXPECT_NEAR(side[0], std::cos(0.3f), 1e-6);
  EXPECT_NEAR(side[2], std::sin(0.3f), 1e-6);
}

using GlobalsTest = testing::RendererFixture;

// The world shader's block as the GL lays it out equals the C++ record byte for byte.
TEST_F(GlobalsTest, ShaderBlockLayoutEqualsTheRecord) {
  GLuint program = r().pipelines.opaque->program;
  GLuint block = GL_INVALID_INDEX;
  GLint size = 0;
  // The program lives in the render thread's context.
  auto on_gl = [&](auto&& work) { ::varnok::client::gpu::testing::on_render_thread(r().gpu.device, work); };
  // The lambda writes block and size by reference and the checks read them straight afterwards, so
  // the work has to be finished when on_gl returns.
  on_gl([&] {
    block = glGetProgramResourceIndex(program, GL_UNIFORM_BLOCK, "Globals");
    GLenum size_property = GL_BUFFER_DATA_SIZE;
    // Asking for properties of an invalid index would raise a GL error, so size keeps its 0 then.
    if (block != GL_INVALID_INDEX) {
      glGetProgramResourceiv(program, GL_UNIFORM_BLOCK, block, 1, &size_property, 1, nullptr, &size);
    }
  });
  ASSERT_NE(block, GL_INVALID_INDEX);
  EXPECT_EQ(size, 1072);
  // Two tables guard the layout. This one ties the shader to the C++ struct; the next spells
  // offsets out as numbers, so moving a field in both places alike still fails. Arrays are named
  // by their first element, as GL lists them.
  const std::pair<const char*, size_t> fields[] = {
      {"Globals.view_projection", offsetof(Globals, view_projection)},
      {"Globals.atlas_grid", offsetof(Globals, atlas_grid)},
      {"Globals.lighting_mode", offsetof(Globals, lighting_mode)},
      {"Globals.sway_any", offsetof(Globals, sway_any)},
      {"Globals.sun_colour", offsetof(Globals, sun_colour)},
      {"Globals.light_view_projection[0]", offsetof(Globals, light_view_projection)},
      {"Globals.cascade_far", offsetof(Globals, cascade_far)},
      {"Globals.camera_right", offsetof(Globals, camera_right)},
      {"Globals.fog_here", offsetof(Globals, fog_here)},
      {"Globals.fog_grid", offsetof(Globals, fog_grid)},
      {"Globals.cave_fog", offsetof(Globals, cave_fog)},
      {"Globals.flicker_meta", offsetof(Globals, flicker_meta)},
      {"Globals.flickers[0]", offsetof(Globals, flickers)},
      {"Globals.sky_hue", offsetof(Globals, sky_hue)},
      {"Globals.fog_reach", offsetof(Globals, fog_reach)},
  };
  const std::pair<const char*, int> spelled[] = {{"Globals.view_projection", 0},   {"Globals.atlas_grid", 64},
                                                 {"Globals.sun_colour", 112},       {"Globals.light_view_projection[0]", 144},
                                                 {"Globals.cascade_far", 336},      {"Globals.fog_here", 416},
                                                 {"Globals.flicker_meta", 512},     {"Globals.flickers[0]", 528}};
  auto offset_of = [&](const char* name) {
    GLuint index = GL_INVALID_INDEX;
    // An unknown name leaves -1, which matches no real offset. The check inside is an EXPECT
    // because a lambda that returns a value cannot use ASSERT.
    GLint offset = -1;
    on_gl([&] {
      index = glGetProgramResourceIndex(program, GL_UNIFORM, name);
      GLenum property = GL_OFFSET;
      if (index != GL_INVALID_INDEX) {
        glGetProgramResourceiv(program, GL_UNIFORM, index, 1, &property, 1, nullptr, &offset);
      }
    });
    EXPECT_NE(index, GL_INVALID_INDEX) << name;
    return offset;
  };
  for (auto [name, offset] : fields) EXPECT_EQ(offset_of(name), static_cast<GLint>(offset)) << name;
  for (auto [name, offset] : spelled) EXPECT_EQ(offset_of(name), offset) << name;
}

TEST_F(GlobalsTest, RecordWithoutCascadesAndTheAmbientFloor) {
  r().light_floor = 0.02f;
  r().lighting_mode = 1;
  FrameView view = frame_view(Camera{}, 64, 64);
  Globals classic = r().globals(view);
  // Ambient follows the lighting mode: the same floor of 0.02 gives 0.06 in mode 1 and 0.03 in
  // mode 0 further down. The floor itself travels unchanged in the fourth component of sun_colour.
  EXPECT_FLOAT_EQ(classic.ambient, 0.06f);
  EXPECT_EQ(classic.lighting_mode, 1u);
  EXPECT_EQ(classic.sun_colour[3], 0.02f);
  for (const Mat4& m : classic.light_view_projection) EXPECT_EQ(m, identity_matrix());
  // The first three values are 0.08, 0.28 and 1 times 160, and the last is exactly 1/2048.
  EXPECT_EQ(classic.cascade_far, (std::array<float, 4>{12.8f, 44.8f, 160.0f, 0.00048828125f}));
  EXPECT_EQ(classic.shadow_texel, (std::array<float, 4>{1, 1, 1, 0}));
  EXPECT_EQ(classic.tile, 16u);
  EXPECT_EQ(classic.padding, 8u);
  EXPECT_EQ(classic.atlas_grid, r().atlas.grid);
  EXPECT_EQ(classic.flicker_meta[0], 0u);

  r().lighting_mode = 0;
  EXPECT_FLOAT_EQ(r().globals(view).ambient, 0.03f);

  // Flat writes 1; wireframe is a pipeline state and writes 0.
  r().render_mode = 1;
  EXPECT_EQ(r().globals(view).render_mode, 1u);
  r().render_mode = 2;
  EXPECT_EQ(r().globals(view).render_mode, 0u);

  // At most 16 flickering lights reach the record, two vectors each.
  r().flicker_lights.assign(20, {1, 2, 3, 4, 5, 6, 7, 0});
  Globals lit = r().globals(view);
  EXPECT_EQ(lit.flicker_meta[0], 16u);
  // Index 31 is the second vector of the sixteenth light, 15 * 2 + 1, and carries the last four of
  // its eight values. All twenty lights are equal, so this does not tell which sixteen were kept.
  EXPECT_EQ(lit.flickers[31], (std::array<float, 4>{5, 6, 7, 0}));
}

}  // namespace
}  // namespace varnok::client::render
