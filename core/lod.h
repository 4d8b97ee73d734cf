// Chunk summaries: a chunk seen from afar as a small cube of samples, each the
// material that dominates a region, at five levels of coarseness; and the
// choice of level by distance.
#pragma once

#include <cstdint>
#include <functional>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/cells.h"
#include "core/compress.h"
#include "core/error.h"

namespace varnok {

class Chunk;
class FluidLayer;
class Fluids;

struct SummaryError {
  enum class Kind : uint8_t { Level, Version, Size };

  Kind kind = Kind::Level;
  uint32_t level = 0;     // Level, Size
  uint8_t version = 0;    // Version
  uint64_t expected = 0;  // Size: the sample count the level needs
  uint64_t actual = 0;    // Size: the sample count found

  std::string message() const;
  Error to_error() const { return Error(message()); }
  friend bool operator==(const SummaryError&, const SummaryError&) = default;
};

// A level-L summary cuts the chunk into n³ regions, n = 16 >> (L - 1), and
// holds one sample per region in region order (x fastest, then y, then z).
// Sample 0 is air: nothing of note in the region.
//
// The samples come from the summary's memory resource, as a chunk's blocks do.
class ChunkSummary {
 public:
  using allocator_type = std::pmr::polymorphic_allocator<>;
  static constexpr uint8_t kMinLevel = 1;
  static constexpr uint8_t kMaxLevel = 5;
  static constexpr uint8_t kFormatVersion = 1;
  static constexpr size_t kMaxEncodedBytes = 8450;

  // Regions along an edge, and samples in all, at a level 1 to 5.
  static constexpr uint32_t side(uint8_t level) { return 16u >> (level - 1); }
  static constexpr uint32_t sample_count(uint8_t level) { return side(level) * side(level) * side(level); }

  ChunkSummary(const ChunkSummary&) = default;
  ChunkSummary(ChunkSummary&&) noexcept = default;
  ChunkSummary(const ChunkSummary& other, const allocator_type& alloc)
      : level_(other.level_), samples_(other.samples_, alloc) {}
  ChunkSummary(ChunkSummary&& other, const allocator_type& alloc)
      : level_(other.level_), samples_(std::move(other.samples_), alloc) {}
  ChunkSummary& operator=(const ChunkSummary&) = default;
  ChunkSummary& operator=(ChunkSummary&&) = default;
  allocator_type get_allocator() const { return samples_.get_allocator(); }

  // Level 1: one sample per block. `fluid` is the chunk's fluid layer, or null.
  static ChunkSummary of_chunk(const Chunk& chunk, const FluidLayer* fluid, const Fluids& fluids);
  // One level coarser, or none from level 5.
  std::optional<ChunkSummary> coarser() const;
  static Result<ChunkSummary, SummaryError> from_samples(uint8_t level, std::vector<MaterialId> samples);

  // Version byte, level byte, then one zstd frame of the samples as u16
  // little-endian. Fails only when the compressor does (never on valid input
  // short of running out of memory); the caller then has nothing to send.
  Result<std::vector<uint8_t>, zstd::ZstdError> encode() const;
  static Result<ChunkSummary, SummaryError> decode(std::span<const uint8_t> bytes);

  // The same summary with every sample passed through `translate`: from the
  // run's material numbering into a world's and back.
  ChunkSummary map_materials(const std::function<MaterialId(MaterialId)>& translate) const;

  uint8_t level() const { return level_; }
  std::span<const MaterialId> samples() const { return samples_; }

  friend bool operator==(const ChunkSummary&, const ChunkSummary&) = default;

 private:
  ChunkSummary(uint8_t level, const std::vector<MaterialId>& samples)
      : level_(level), samples_(samples.begin(), samples.end()) {}

  uint8_t level_;
  std::pmr::vector<MaterialId> samples_;
};

// The caller's distances for choosing a level. `step` must not be 0.
struct LodSettings {
  uint32_t step = 0;    // chunks of distance one level covers
  uint32_t margin = 0;  // hysteresis in chunks
};

// A summary level 1 to 5, or none for full detail.
using LodChoice = std::optional<uint8_t>;

namespace lod {

// The five summaries of a chunk, level 1 first.
std::vector<ChunkSummary> build_pyramid(const Chunk& chunk, const FluidLayer* fluid, const Fluids& fluids);

// The level to show a chunk at `distance` chunks. `previous` is none when
// nothing was chosen yet; a previous choice is kept unless the new one holds
// within `margin` chunks either way.
LodChoice pick_level(const LodSettings& settings, std::optional<LodChoice> previous, uint32_t distance);

}  // namespace lod

}  // namespace varnok
