// The surface of a fluid: heights at vertex columns interpolated from the fluid
// levels of the blocks around them, the flow across a block, and the merge key
// of a fluid face. Levels are 48ths of a block (1..48, 0 for no fluid), kept for
// the chunk's blocks and one layer of neighbouring blocks all round.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace varnok::client::mesher {

// Block coordinates -1..16 on each axis: the chunk and the layer around it.
inline constexpr int32_t kBoxSide = 18;
inline constexpr size_t kBoxBlocks = 18 * 18 * 18;

constexpr bool in_box(int32_t c) { return c >= -1 && c <= 16; }
constexpr size_t box_index(int32_t x, int32_t y, int32_t z) {
  return static_cast<size_t>((x + 1) + kBoxSide * (y + 1) + kBoxSide * kBoxSide * (z + 1));
}

// A block's fluid level from its amount in cells (1..27); 27 is full height.
constexpr uint8_t fluid_level(uint32_t amount) {
  const uint32_t l = amount * 48 / 27;
  return static_cast<uint8_t>(l > 48 ? 48 : (l < 1 ? 1 : l));
}

// The level and solid tables over the padded box.
struct FluidBox {
  // 0 dry, else 1..48.
  std::array<uint8_t, kBoxBlocks> level{};
  // 1 where the block holds a cell or its chunk is not held.
  std::array<uint8_t, kBoxBlocks> solid{};
};

// The surface height (1..48) at vertex column (x, z) of the cell lattice, in
// block row `by`. With no box, or a row outside it, a column reads full (48).
uint8_t surface_at(const FluidBox* box, int32_t x, int32_t z, int32_t by);

// The heights at the four top corners of the block holding fluid cell (x, y, z),
// six bits each: (-x, -z) bits 0-5, (+x, -z) 6-11, (-x, +z) 12-17, (+x, +z) 18-23.
uint32_t fluid_corner_word(const FluidBox* box, int32_t x, int32_t y, int32_t z);

// The flow at vertex (x, z) of cell row `row`, from the level difference across
// its block: 127 is full flow toward +x (or +z).
struct Flow {
  int8_t x = 0;
  int8_t z = 0;
  friend bool operator==(const Flow&, const Flow&) = default;
};
Flow flow_at(const FluidBox* box, int32_t x, int32_t z, int32_t row);
// One flow component from the levels behind and ahead of a vertex.
int8_t flow_component(int32_t behind, int32_t ahead);

// How far to lower a vertex whose cell row below is `row` to the surface height
// `surface`, in fine units; never negative.
uint16_t surface_drop(int32_t row, int32_t surface);

}  // namespace varnok::client::mesher
