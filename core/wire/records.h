// Small value records shared by both message sets: fixed byte arrays, colours,
// the client form of a stack and a change to one block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/pos.h"

namespace varnok::wire {

// The largest message body a frame may carry, in bytes.
inline constexpr size_t kMaxMessageBytes = 1048576;

// A 32-byte value sent raw: a content hash, a public key, a challenge, a
// certificate fingerprint.
using Bytes32 = std::array<uint8_t, 32>;
// A colour of four bytes r, g, b, a.
using Rgba = std::array<uint8_t, 4>;
// Three bytes r, g, b.
using Rgb8 = std::array<uint8_t, 3>;
using Vec3f = std::array<float, 3>;
using Vec3d = std::array<double, 3>;

// A 64-byte Ed25519 signature; on the wire a byte string whose length must be 64.
struct Signature {
  std::array<uint8_t, 64> bytes{};
  friend bool operator==(const Signature&, const Signature&) = default;
};

// What a slot or a hand holds, in the form a client receives: material
// numbers are the client's.
struct WireStack {
  uint16_t material = 0;
  uint32_t units = 0;
  // The 27-bit occupancy mask of a cut; 0 when the stack has no shape.
  uint32_t shape = 0;
  std::optional<std::string> detail;
  // Empty, or one client material per cell (x + 3y + 9z), 0 for an empty cell.
  std::vector<uint16_t> cells;
  friend bool operator==(const WireStack&, const WireStack&) = default;
};

// One change to the world's blocks.
// The kinds of block change, also reached as BlockChange::Block and so on.
namespace block_changes {

// The whole block becomes one material (0 empties it).
struct Block {
  BlockPos pos;
  uint16_t material = 0;
  friend bool operator==(const Block&, const Block&) = default;
};
// One cell becomes the material.
struct Cell {
  CellPos pos;
  uint16_t material = 0;
  friend bool operator==(const Cell&, const Cell&) = default;
};
// The block holds the material in the masked cells and is empty elsewhere.
struct Partial {
  BlockPos pos;
  uint16_t material = 0;
  uint32_t mask = 0;
  friend bool operator==(const Partial&, const Partial&) = default;
};

}  // namespace block_changes

struct BlockChange {
  using Block = block_changes::Block;
  using Cell = block_changes::Cell;
  using Partial = block_changes::Partial;

  std::variant<Block, Cell, Partial> value;
  friend bool operator==(const BlockChange&, const BlockChange&) = default;
};

}  // namespace varnok::wire
