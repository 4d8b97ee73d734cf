/*
 * Checks the vertex packing by decoding what it wrote: positions, winding, swaying corners and the
 * round trip of the fields, then the floats that shade_vertex derives and the index pattern for
 * quads. Quads are built with face() and compared with coordinates worked out by hand. One literal
 * vertex pins the bit layout itself, since a round trip alone would not notice it changing.
 */
#include "client/mesher/formats.h"

#include <gtest/gtest.h>

#include "client/mesher/quad_indices.h"
#include "client/mesher/vertex_bits.h"

namespace varnok::client::mesher {
namespace {

Quad face(uint8_t axis, uint8_t positive, uint8_t layer, uint8_t u, uint8_t v, uint8_t du, uint8_t dv) {
  Quad q;
  // Full sun without colour and fully open corners, so a case about geometry need not set them;
  // the quarter levels stay 0.
  q.corner_light = {0xF000, 0xF000, 0xF000, 0xF000};
  q.corner_occlusion = {3, 3, 3, 3};
  q.material = 1;
  q.axis = axis;
  q.positive = positive;
  q.layer = layer;
  q.u = u;
  q.v = v;
  q.du = du;
  q.dv = dv;
  return q;
}

TEST(PackQuadVertices, TopFaceWindsBackwardsAndSwaysEverywhere) {
  const Quad top = face(1, 1, 47, 0, 0, 48, 48);
  const auto vs = pack_quad_vertices(std::span(&top, 1));
  ASSERT_EQ(vs.size(), 4u);
  // The first word is y 48 at bit 6, axis 1 at bit 18, positive at bit 20, occlusion 3 at bit 21
  // and sway at bit 31; the second is light 0xF000 above material 1.
  EXPECT_EQ(vs[0], (ChunkVertex{0x80740C00u, 0xF0000001u}));
  const std::array<std::array<uint8_t, 3>, 4> want{{{0, 48, 0}, {0, 48, 48}, {48, 48, 48}, {48, 48, 0}}};
  for (size_t i = 0; i < 4; ++i) {
    const DecodedVertex d = decode_vertex(vs[i]);
    EXPECT_EQ(d.pos, want[i]) << "vertex " << i << " (corners emitted 0, 3, 2, 1)";
    EXPECT_TRUE(d.sway) << "vertex " << i;
  }
}

TEST(PackQuadVertices, BottomFaceWindsForwardAndNeverSways) {
  const Quad bottom = face(1, 0, 0, 0, 0, 48, 48);
  const auto vs = pack_quad_vertices(std::span(&bottom, 1));
  const std::array<std::array<uint8_t, 3>, 4> want{{{0, 0, 0}, {48, 0, 0}, {48, 0, 48}, {0, 0, 48}}};
  for (size_t i = 0; i < 4; ++i) {
    const DecodedVertex d = decode_vertex(vs[i]);
    EXPECT_EQ(d.pos, want[i]) << "vertex " << i;
    EXPECT_FALSE(d.sway) << "vertex " << i;
  }
}

TEST(PackQuadVertices, SideFacesSwayOnlyAlongTheirTopEdgeAndReachTheBoundaryPlanes) {
  struct Case {
    Quad q;
    uint8_t plane;  // expected lattice coordinate along the axis
    uint8_t top;    // expected highest y
  };
  // For axis x, y runs along u, so the top is 4 + 5 = 9; for axis z it runs along v, so the top is
  // 30 + 6 = 36. Planes 0 and 48 are the chunk's outer boundaries.
  const Case cases[] = {
      {face(0, 1, 47, 4, 10, 5, 2), 48, 9},   // +x of x = 47, rows y 4..8
      {face(0, 0, 0, 4, 10, 5, 2), 0, 9},     // -x of x = 0
      {face(2, 1, 20, 7, 30, 3, 6), 21, 36},  // +z, y runs along v 30..35
      {face(2, 0, 20, 7, 30, 3, 6), 20, 36},
  };
  for (const Case& c : cases) {
    const auto vs = pack_quad_vertices(std::span(&c.q, 1));
    int swaying = 0;
    for (const ChunkVertex& v : vs) {
      const DecodedVertex d = decode_vertex(v);
      EXPECT_EQ(d.pos[c.q.axis], c.plane);
      // Checked both ways: a corner on the top edge must sway and a lower one must not.
      EXPECT_EQ(d.sway, d.pos[1] == c.top);
      swaying += d.sway ? 1 : 0;
    }
    EXPECT_EQ(swaying, 2) << "axis " << int{c.q.axis} << " positive " << int{c.q.positive};
  }
}

// Every face's first triangle, in emission order, must turn counter-clockwise
// seen from outside: its normal points along the face's outward direction.
TEST(PackQuadVertices, EveryDirectionFacesOutward) {
  for (uint8_t axis = 0; axis < 3; ++axis) {
    for (uint8_t positive = 0; positive < 2; ++positive) {
      const Quad q = face(axis, positive, 10, 3, 5, 2, 4);
      const auto vs = pack_quad_vertices(std::span(&q, 1));
      std::array<std::array<int, 3>, 3> p{};
      for (size_t i = 0; i < 3; ++i) {
        const auto d = decode_vertex(vs[i]);
        p[i] = {d.pos[0], d.pos[1], d.pos[2]};
      }
      const std::array<int, 3> a{p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
      const std::array<int, 3> b{p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
      // The cross product of the two edges. For an axis-aligned face just the component along the
      // axis may differ from zero, and its sign must match the side.
      const std::array<int, 3> n{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
      for (uint8_t k = 0; k < 3; ++k) {
        if (k == axis) {
          EXPECT_EQ(n[k] > 0, positive == 1) << "axis " << int{axis} << " positive " << int{positive};
        } else {
          EXPECT_EQ(n[k], 0);
        }
      }
    }
  }
}

TEST(PackQuadVertices, DecoderReadsBackEveryField) {
  std::vector<Quad> quads;
  for (uint8_t axis = 0; axis < 3; ++axis) {
    Quad q = face(axis, axis % 2, static_cast<uint8_t>(13 * axis + 5), 1, 2, 3, 4);
    // The corners differ from each other, so using the emission place instead of the corner number
    // shows up. 0x1B and 0xE4 hold a different quarter level in each channel.
    q.corner_light = {0x1234, 0xFFFF, 0x0000, 0xA5C3};
    q.corner_fine = {0xFF, 0x00, 0x1B, 0xE4};
    q.corner_occlusion = {0, 1, 2, 7};  // 7 packs as 3
    // Ids from 0xFFFF down fill the 16 material bits, so a bit that is lost or runs into the light
    // is noticed.
    q.material = static_cast<MaterialId>(0xFFFF - axis);
    quads.push_back(q);
  }
  const auto vs = pack_quad_vertices(quads);
  ASSERT_EQ(vs.size(), 4 * quads.size());
  for (size_t qi = 0; qi < quads.size(); ++qi) {
    const Quad& q = quads[qi];
    const auto corners = quad_corners(q);
    const auto order = emission_order(q);
    for (size_t i = 0; i < 4; ++i) {
      // Vertices were written in emission order, so vertex i belongs to corner order[i].
      const size_t k = order[i];
      const DecodedVertex d = decode_vertex(vs[4 * qi + i]);
      EXPECT_EQ(d.pos, corners[k]);
      EXPECT_EQ(d.axis, q.axis);
      EXPECT_EQ(d.positive, q.positive);
      EXPECT_EQ(d.occlusion, q.corner_occlusion[k] & 3);
      EXPECT_EQ(d.fine, q.corner_fine[k]);
      EXPECT_EQ(d.material, q.material);
      EXPECT_EQ(d.light, q.corner_light[k]);
    }
  }
}

TEST(PackQuadVertices, FluidWordsReadBackSignedFlows) {
  // Put together from its three words here, because pack_quad_vertices writes vertices of two
  // words; the flows have opposite signs to test both.
  const FluidVertex v{pack_position_word({48, 3, 0}, 1, 1, 2, 0x40, false), pack_material_word(9, 0xF00F),
                      pack_surface_word(36, -127, 31)};
  const DecodedVertex d = decode_vertex(v);
  EXPECT_EQ(d.pos, (std::array<uint8_t, 3>{48, 3, 0}));
  EXPECT_EQ(d.material, 9);
  EXPECT_EQ(d.light, 0xF00F);
  EXPECT_EQ(d.drop, 36);
  EXPECT_EQ(d.flow_x, -127);
  EXPECT_EQ(d.flow_z, 31);
  EXPECT_FALSE(d.sway);

  const VertexShading s = shade_vertex(d);
  EXPECT_FLOAT_EQ(s.position[0], 16.0f);
  // y 3 is one block; the drop of 36 takes off 0.75 and leaves 0.25.
  EXPECT_FLOAT_EQ(s.position[1], 1.0f - 36.0f / 16.0f / 3.0f);
  EXPECT_FLOAT_EQ(s.flow[0], -1.0f);
  EXPECT_FLOAT_EQ(s.flow[1], 31.0f / 127.0f);
}

TEST(ShadeVertex, DerivesLightOcclusionNormalAndInPlaneCoordinates) {
  DecodedVertex d;
  d.pos = {3, 6, 9};
  d.axis = 0;
  d.positive = 0;
  d.occlusion = 0;
  d.light = 0xE0F1;  // sun 14, red 0, green 15, blue 1
  d.fine = 0x80 | 0x01;  // sun +2 quarters, blue +1 quarter
  VertexShading s = shade_vertex(d);
  EXPECT_FLOAT_EQ(s.light[0], 14.5f / 15.0f);
  EXPECT_FLOAT_EQ(s.light[1], 0.0f);
  EXPECT_FLOAT_EQ(s.light[2], 1.0f);
  EXPECT_FLOAT_EQ(s.light[3], 1.25f / 15.0f);
  EXPECT_FLOAT_EQ(s.occlusion, 0.35f);
  EXPECT_EQ(s.normal, (std::array<float, 3>{-1, 0, 0}));
  EXPECT_EQ(s.uv, (std::array<float, 2>{2, 3}));  // (y, z) in blocks

  // The position (3, 6, 9) is kept, so uv shows which pair an axis picks: 3 and 9 over 3 for y,
  // then 3 and 6 over 3 for z.
  d.axis = 1;
  d.positive = 1;
  d.occlusion = 3;
  s = shade_vertex(d);
  EXPECT_FLOAT_EQ(s.occlusion, 1.0f);
  EXPECT_EQ(s.normal, (std::array<float, 3>{0, 1, 0}));
  EXPECT_EQ(s.uv, (std::array<float, 2>{1, 3}));  // (x, z)
  d.axis = 2;
  EXPECT_EQ(shade_vertex(d).uv, (std::array<float, 2>{1, 2}));  // (x, y)
}

TEST(QuadIndices, TwoTrianglesPerQuad) {
  // No quads give no indices; the second quad repeats the pattern 0, 1, 2, 0, 2, 3 from its own
  // first vertex, 4.
  EXPECT_TRUE(quad_indices(0).empty());
  EXPECT_EQ(quad_indices(2), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
}

}  // namespace
}  // namespace varnok::client::mesher
