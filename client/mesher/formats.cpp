/*
 * Turns merged faces into packed vertex words and reads them back. quad_corners gives a quad's
 * lattice points and emission_order its winding; the pack functions then shift each corner's
 * values into place. The decode functions undo this with the same constants from vertex_bits.h, so
 * a change to the layout has to suit both directions. shade_vertex takes the decoded fields on to
 * floats.
 */
#include "client/mesher/formats.h"

#include <algorithm>

#include "client/mesher/vertex_bits.h"

namespace varnok::client::mesher {

namespace vb = vertex_bits;

std::array<std::array<uint8_t, 3>, 4> quad_corners(const Quad& q) {
  // The layer is a cell and the face a plane between cells, so a positive face lies one further
  // along: layer 47 gives plane 48, while the negative face of layer 0 stays on plane 0.
  const auto p = static_cast<uint8_t>(q.layer + q.positive);
  const auto ue = static_cast<uint8_t>(q.u + q.du);
  const auto ve = static_cast<uint8_t>(q.v + q.dv);
  const std::array<std::array<uint8_t, 2>, 4> uv{{{q.u, q.v}, {ue, q.v}, {ue, ve}, {q.u, ve}}};
  std::array<std::array<uint8_t, 3>, 4> out{};
  for (size_t k = 0; k < 4; ++k) {
    switch (q.axis) {
      case 0:
        out[k] = {p, uv[k][0], uv[k][1]};
        break;
      case 1:
        out[k] = {uv[k][0], p, uv[k][1]};
        break;
      default:
        out[k] = {uv[k][0], uv[k][1], p};
        break;
    }
  }
  return out;
}

std::array<uint8_t, 4> emission_order(const Quad& q) {
  // For axes x and z, u cross v points along +axis, but for axis y, x cross z points along -y, so
  // that case is reversed. Both orders begin at corner 0, which keeps the shared diagonal between
  // corners 0 and 2.
  const bool forward = (q.axis == 1) != (q.positive != 0);
  return forward ? std::array<uint8_t, 4>{0, 1, 2, 3} : std::array<uint8_t, 4>{0, 3, 2, 1};
}

uint32_t pack_position_word(std::array<uint8_t, 3> pos, uint8_t axis, uint8_t positive, uint8_t occlusion,
                            uint8_t fine, bool sway) {
  // Only the occlusion is masked, so 7 packs as 3; the other values are shifted as they come and
  // must already fit their fields.
  return uint32_t{pos[0]} << vb::kXShift | uint32_t{pos[1]} << vb::kYShift | uint32_t{pos[2]} << vb::kZShift |
         uint32_t{axis} << vb::kAxisShift | uint32_t{positive} << vb::kPositiveShift |
         (uint32_t{occlusion} & vb::kOcclusionMask) << vb::kOcclusionShift | uint32_t{fine} << vb::kFineShift |
         (sway ? 1u << vb::kSwayShift : 0u);
}

uint32_t pack_material_word(MaterialId material, Light light) {
  return uint32_t{material} << vb::kMaterialShift | uint32_t{light} << vb::kLightShift;
}

uint32_t pack_surface_word(uint16_t drop, int8_t flow_x, int8_t flow_z) {
  // Widening a negative flow fills the upper bits with ones; the mask keeps them out of the other
  // fields, so -127 goes in as 0x81.
  return uint32_t{drop} << vb::kDropShift | (static_cast<uint32_t>(flow_x) & vb::kFlowMask) << vb::kFlowXShift |
         (static_cast<uint32_t>(flow_z) & vb::kFlowMask) << vb::kFlowZShift;
}

std::vector<ChunkVertex> pack_quad_vertices(std::span<const Quad> quads) {
  std::vector<ChunkVertex> out;
  out.reserve(4 * quads.size());
  for (const Quad& q : quads) {
    const auto corners = quad_corners(q);
    // A bottom face has no top edge to sway; on every other face the highest corners sway.
    const bool bottom = q.axis == 1 && q.positive == 0;
    uint8_t top = 0;
    for (const auto& c : corners) top = std::max(top, c[1]);
    for (uint8_t k : emission_order(q)) {
      // k is a corner number, not the place in the output, so position, light and occlusion stay
      // together whatever the winding.
      const bool sway = !bottom && corners[k][1] == top;
      out.push_back({pack_position_word(corners[k], q.axis, q.positive, q.corner_occlusion[k], q.corner_fine[k], sway),
                     pack_material_word(q.material, q.corner_light[k])});
    }
  }
  return out;
}

DecodedVertex decode_vertex(ChunkVertex v) {
  DecodedVertex d;
  d.pos = {static_cast<uint8_t>(v.packed >> vb::kXShift & vb::kPositionMask),
           static_cast<uint8_t>(v.packed >> vb::kYShift & vb::kPositionMask),
           static_cast<uint8_t>(v.packed >> vb::kZShift & vb::kPositionMask)};
  d.axis = static_cast<uint8_t>(v.packed >> vb::kAxisShift & vb::kAxisMask);
  d.positive = static_cast<uint8_t>(v.packed >> vb::kPositiveShift & 1u);
  d.occlusion = static_cast<uint8_t>(v.packed >> vb::kOcclusionShift & vb::kOcclusionMask);
  d.fine = static_cast<uint8_t>(v.packed >> vb::kFineShift & vb::kFineMask);
  d.sway = (v.packed >> vb::kSwayShift & 1u) != 0;
  d.material = static_cast<MaterialId>(v.material >> vb::kMaterialShift & vb::kMaterialMask);
  d.light = static_cast<Light>(v.material >> vb::kLightShift & vb::kLightMask);
  return d;
}

DecodedVertex decode_vertex(FluidVertex v) {
  DecodedVertex d = decode_vertex(ChunkVertex{v.packed, v.material});
  d.drop = static_cast<uint16_t>(v.surface >> vb::kDropShift & vb::kDropMask);
  // Going through uint8_t first turns the field's top bit back into the sign: 0x81 reads as -127.
  d.flow_x = static_cast<int8_t>(static_cast<uint8_t>(v.surface >> vb::kFlowXShift & vb::kFlowMask));
  d.flow_z = static_cast<int8_t>(static_cast<uint8_t>(v.surface >> vb::kFlowZShift & vb::kFlowMask));
  return d;
}

VertexShading shade_vertex(const DecodedVertex& v) {
  VertexShading s;
  for (size_t i = 0; i < 3; ++i) s.position[i] = static_cast<float>(v.pos[i]) / 3.0f;
  // From fine units to cells to blocks: a drop of 36 lowers the vertex by 36 / 16 / 3 = 0.75
  // block.
  s.position[1] -= static_cast<float>(v.drop) / static_cast<float>(vb::kFinePerCell) / 3.0f;
  s.normal[v.axis % 3] = v.positive ? 1.0f : -1.0f;
  static constexpr std::array<std::array<uint8_t, 2>, 3> kInPlane{{{1, 2}, {0, 2}, {0, 1}}};
  const auto& plane = kInPlane[v.axis % 3];
  // Taken from the lattice position and not the lowered one, so a drop leaves the texture
  // coordinates alone.
  s.uv = {static_cast<float>(v.pos[plane[0]]) / 3.0f, static_cast<float>(v.pos[plane[1]]) / 3.0f};
  static constexpr std::array<uint32_t, 4> kCoarse{12, 8, 4, 0};
  static constexpr std::array<uint32_t, 4> kFine{vb::kFineSunShift, vb::kFineRedShift, vb::kFineGreenShift,
                                                 vb::kFineBlueShift};
  for (size_t c = 0; c < 4; ++c) {
    const auto coarse = static_cast<float>(v.light >> kCoarse[c] & 0xF);
    const auto quarter = static_cast<float>(v.fine >> kFine[c] & 0x3);
    // Quarters add to the whole level: sun 14 with 2 quarters gives 14.5 / 15.
    s.light[c] = (coarse + quarter * 0.25f) / 15.0f;
  }
  s.occlusion = vb::kOcclusionFloor + vb::kOcclusionRange * static_cast<float>(v.occlusion) / 3.0f;
  s.flow = {static_cast<float>(v.flow_x) / vb::kFlowFull, static_cast<float>(v.flow_z) / vb::kFlowFull};
  return s;
}

}  // namespace varnok::client::mesher
