// Bit layout of the chunk and fluid vertices. The world shader decodes the same
// words and mirrors every constant here by name; change one side, change both.
//
// ChunkVertex, two little-endian u32 words:
//   word 0: x 0-5, y 6-11, z 12-17 (cell lattice 0..48), axis 18-19, positive 20,
//           occlusion 21-22 (0 dark .. 3 open), fine light 23-30, sway 31
//   word 1: material 0-15, packed light 16-31 (sun 12-15, red 8-11, green 4-7, blue 0-3)
// FluidVertex: the two words above (sway always clear), then
//   word 2: drop 0-15 (fine units), flow_x 16-23, flow_z 24-31 (signed bytes, -127..127)
#pragma once

#include <cstdint>

namespace varnok::client::mesher::vertex_bits {

inline constexpr uint32_t kPositionBits = 6;
inline constexpr uint32_t kPositionMask = 0x3F;
inline constexpr uint32_t kXShift = 0;
inline constexpr uint32_t kYShift = 6;
inline constexpr uint32_t kZShift = 12;
inline constexpr uint32_t kAxisShift = 18;
inline constexpr uint32_t kAxisMask = 0x3;
inline constexpr uint32_t kPositiveShift = 20;
inline constexpr uint32_t kOcclusionShift = 21;
inline constexpr uint32_t kOcclusionMask = 0x3;
inline constexpr uint32_t kFineShift = 23;
inline constexpr uint32_t kFineMask = 0xFF;
inline constexpr uint32_t kSwayShift = 31;

inline constexpr uint32_t kMaterialShift = 0;
inline constexpr uint32_t kMaterialMask = 0xFFFF;
inline constexpr uint32_t kLightShift = 16;
inline constexpr uint32_t kLightMask = 0xFFFF;

inline constexpr uint32_t kDropShift = 0;
inline constexpr uint32_t kDropMask = 0xFFFF;
inline constexpr uint32_t kFlowXShift = 16;
inline constexpr uint32_t kFlowZShift = 24;
inline constexpr uint32_t kFlowMask = 0xFF;

// Within the fine light byte: two bits of quarter levels per channel.
inline constexpr uint32_t kFineSunShift = 6;
inline constexpr uint32_t kFineRedShift = 4;
inline constexpr uint32_t kFineGreenShift = 2;
inline constexpr uint32_t kFineBlueShift = 0;

// Cells on a chunk edge: a lattice coordinate of 0 or this lies on the chunk's boundary plane.
inline constexpr uint32_t kChunkLattice = 48;
// Fine units of fluid drop per cell (48 to a block).
inline constexpr uint32_t kFinePerCell = 16;

// Occlusion o shades by kOcclusionFloor + kOcclusionRange * o / 3.
inline constexpr float kOcclusionFloor = 0.35f;
inline constexpr float kOcclusionRange = 0.65f;
// Flow byte b reads as b / kFlowFull.
inline constexpr float kFlowFull = 127.0f;

}  // namespace varnok::client::mesher::vertex_bits
