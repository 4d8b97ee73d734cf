// Chunk and world block positions: plain values used as map keys everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace varnok {

// A chunk's coordinates, counted in chunks (16 blocks).
struct ChunkPos {
  int32_t x = 0;
  int32_t y = 0;
  int32_t z = 0;
  friend bool operator==(const ChunkPos&, const ChunkPos&) = default;
  friend auto operator<=>(const ChunkPos&, const ChunkPos&) = default;
};

// The chunk coordinates a body may stand in on every axis (60,000 blocks each
// way from the origin).
inline constexpr int32_t kWorldEdgeMin = -3750;
inline constexpr int32_t kWorldEdgeMax = 3749;

// "ChunkPos { x: 1, y: -2, z: 3 }": how logs and error texts show a chunk.
inline std::string debug_string(ChunkPos p) {
  return "ChunkPos { x: " + std::to_string(p.x) + ", y: " + std::to_string(p.y) + ", z: " + std::to_string(p.z) +
         " }";
}

// A world block position, counted in blocks.
struct BlockPos {
  int32_t x = 0;
  int32_t y = 0;
  int32_t z = 0;
  friend bool operator==(const BlockPos&, const BlockPos&) = default;
  friend auto operator<=>(const BlockPos&, const BlockPos&) = default;
};

// A world cell position, counted in cells (a block is 3 cells along each edge).
struct CellPos {
  int32_t x = 0;
  int32_t y = 0;
  int32_t z = 0;
  friend bool operator==(const CellPos&, const CellPos&) = default;
  friend auto operator<=>(const CellPos&, const CellPos&) = default;
};

inline size_t hash_xyz(int32_t x, int32_t y, int32_t z) {
  // Multiplicative mix of the three coordinates; cheap and spreads neighbours apart.
  uint64_t h = static_cast<uint32_t>(x) * 0x9E3779B97F4A7C15ull;
  h ^= static_cast<uint32_t>(y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
  h ^= static_cast<uint32_t>(z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
  return static_cast<size_t>(h ^ (h >> 29));
}

}  // namespace varnok

template <>
struct std::hash<varnok::ChunkPos> {
  size_t operator()(const varnok::ChunkPos& p) const noexcept { return varnok::hash_xyz(p.x, p.y, p.z); }
};
template <>
struct std::hash<varnok::BlockPos> {
  size_t operator()(const varnok::BlockPos& p) const noexcept { return varnok::hash_xyz(p.x, p.y, p.z); }
};
template <>
struct std::hash<varnok::CellPos> {
  size_t operator()(const varnok::CellPos& p) const noexcept { return varnok::hash_xyz(p.x, p.y, p.z); }
};
