// What the mesher hands on: merged faces (Quad), the two packed GPU vertex
// formats, sprite runs, the blocks drawn by models or flickering, and the whole
// per-chunk result. The vertex bit layout lives in vertex_bits.h.
//
// A face lies across `axis` (0 x, 1 y, 2 z); its in-plane axes (u, v) are
// (y, z) for axis x, (x, z) for axis y and (x, y) for axis z, here and in the
// world shader alike.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/cells.h"
#include "core/light_layer.h"

namespace varnok::client::mesher {

// Fine units of fluid height per cell; 48 make a block.
inline constexpr uint32_t FINE = 16;

// One merged rectangle of equal faces. Corner k in (u, v): 0 = (u, v),
// 1 = (u + du, v), 2 = (u + du, v + dv), 3 = (u, v + dv).
struct Quad {
  // Whole light levels per corner, packed as `Light`.
  std::array<Light, 4> corner_light{};
  // Quarter levels per corner: sun bits 6-7, red 4-5, green 2-3, blue 0-1.
  std::array<uint8_t, 4> corner_fine{};
  // 0 boxed in .. 3 open; only the low two bits count.
  std::array<uint8_t, 4> corner_occlusion{};
  MaterialId material = 0;
  uint8_t axis = 0;
  // The owning cell's coordinate along the axis, 0..47.
  uint8_t layer = 0;
  uint8_t u = 0;
  uint8_t v = 0;
  uint8_t du = 0;
  uint8_t dv = 0;
  // 1 when the face looks toward +axis.
  uint8_t positive = 0;
  friend bool operator==(const Quad&, const Quad&) = default;
};

// The vertex the world pass draws faces with (8 bytes).
struct ChunkVertex {
  uint32_t packed = 0;
  uint32_t material = 0;
  friend bool operator==(const ChunkVertex&, const ChunkVertex&) = default;
};
static_assert(sizeof(ChunkVertex) == 8);

// A fluid surface vertex (12 bytes): the chunk vertex words and the drop and flow word.
struct FluidVertex {
  uint32_t packed = 0;
  uint32_t material = 0;
  uint32_t surface = 0;
  friend bool operator==(const FluidVertex&, const FluidVertex&) = default;
};
static_assert(sizeof(FluidVertex) == 12);

// A vertical run of billboard cells.
struct SpriteRun {
  MaterialId material = 0;
  // Light of the block holding the lowest cell.
  Light light = 0;
  // The lowest cell, chunk-local.
  uint8_t x = 0;
  uint8_t y = 0;
  uint8_t z = 0;
  // 1..48 cells.
  uint8_t height = 0;
  // Bit 0: two crossed cards rather than one card facing the camera.
  uint8_t kind = 0;
  friend bool operator==(const SpriteRun&, const SpriteRun&) = default;
};

// A block that holds a material of the class; chunk-local block coordinates,
// and the lowest such material among the block's cells.
struct ModelBlock {
  MaterialId material = 0;
  uint8_t x = 0;
  uint8_t y = 0;
  uint8_t z = 0;
  friend bool operator==(const ModelBlock&, const ModelBlock&) = default;
};
using FlickerBlock = ModelBlock;

struct ChunkMeshData {
  std::vector<Quad> opaque;
  std::vector<Quad> transparent;
  std::vector<SpriteRun> sprites;
  // Ascending by (x, y, z).
  std::vector<ModelBlock> model_blocks;
  std::vector<FlickerBlock> flicker_blocks;
  std::vector<Quad> cutout;
  // Four per fluid face, in emission order.
  std::vector<FluidVertex> fluid;
  // Open-sky bits; the mesher leaves 0 and the remesh step fills them in.
  uint8_t open_sky = 0;
  friend bool operator==(const ChunkMeshData&, const ChunkMeshData&) = default;
};

// A quad's four corners in (x, y, z) on the cell lattice, indexed by corner.
std::array<std::array<uint8_t, 3>, 4> quad_corners(const Quad& q);
// The corners in the order their vertices are emitted, so that with the shared
// index pattern every face's front is its outward side.
std::array<uint8_t, 4> emission_order(const Quad& q);

// Four vertices per quad, in quad order and emission order.
std::vector<ChunkVertex> pack_quad_vertices(std::span<const Quad> quads);

// Word 0 of a vertex: position, axis, side, occlusion (low two bits), fine light, sway.
uint32_t pack_position_word(std::array<uint8_t, 3> pos, uint8_t axis, uint8_t positive, uint8_t occlusion,
                            uint8_t fine, bool sway);
// Word 1: material and packed light.
uint32_t pack_material_word(MaterialId material, Light light);
// Word 2 of a fluid vertex.
uint32_t pack_surface_word(uint16_t drop, int8_t flow_x, int8_t flow_z);

// Every field of a vertex read back from its words, as the world shader reads them.
struct DecodedVertex {
  std::array<uint8_t, 3> pos{};
  uint8_t axis = 0;
  uint8_t positive = 0;
  uint8_t occlusion = 0;
  uint8_t fine = 0;
  bool sway = false;
  MaterialId material = 0;
  Light light = 0;
  // Fluid vertices only.
  uint16_t drop = 0;
  int8_t flow_x = 0;
  int8_t flow_z = 0;
  friend bool operator==(const DecodedVertex&, const DecodedVertex&) = default;
};
DecodedVertex decode_vertex(ChunkVertex v);
DecodedVertex decode_vertex(FluidVertex v);

// What the shader derives from a decoded vertex.
struct VertexShading {
  // Chunk-local, in blocks; fluid vertices already lowered by their drop.
  std::array<float, 3> position{};
  std::array<float, 3> normal{};
  // The in-plane position in blocks; its fraction repeats the texture once a block.
  std::array<float, 2> uv{};
  // Sun, red, green, blue, each 0..1 (coarse plus quarter levels, over 15).
  std::array<float, 4> light{};
  float occlusion = 1;
  std::array<float, 2> flow{};
};
VertexShading shade_vertex(const DecodedVertex& v);

}  // namespace varnok::client::mesher
