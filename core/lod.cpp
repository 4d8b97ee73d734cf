/*
 * Reduces a chunk to ever coarser cubes of material samples, moves them to and from bytes, and
 * chooses which level to show at a distance. of_chunk takes one sample per block; coarser then
 * votes over each 2 x 2 x 2 group, and build_pyramid repeats that until one sample is left. All of
 * them share one index order, x fastest, and treat material 0 as air. pick_level needs no chunk:
 * it works on distances and the caller's previous choice.
 */
#include "core/lod.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

#include "core/chunk.h"
#include "core/fluid.h"
#include "core/material.h"
#include "core/panic.h"

namespace varnok {

namespace {

// A region of a partial or mixed block names a material only when it fills
// at least a third of the block.
constexpr uint32_t kBlockMajority = 9;
// A coarser sample needs at least half of its eight finer samples.
constexpr uint32_t kRegionMajority = 4;
// A block counts as fluid when it holds at least half a block of it.
constexpr uint16_t kFluidAmount = 14;

// The most frequent of `values` (air already dropped), a tie going to the
// smaller id; 0 when fewer than `needed` values are given.
// GCC 12 at -O3 loses the bound on `count` (at most N, by how the callers fill the array) in
// the eight-sample case and warns of reads past the array.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
template <size_t N>
MaterialId dominant(std::array<MaterialId, N>& values, size_t count, uint32_t needed) {
  // The threshold is on all the values together, not on the winner: nine cells split evenly among
  // three materials still name one of them.
  if (count < needed) return kAir;
  // Sorting puts equal ids side by side in rising order, so the strict comparison below leaves a
  // tie with the smaller id: 5, 2, 5, 2 becomes 2, 2, 5, 5 and gives 2. It reorders the caller's
  // array.
  std::sort(values.begin(), values.begin() + static_cast<ptrdiff_t>(count));
  MaterialId best = kAir;
  size_t best_run = 0;
  for (size_t i = 0; i < count;) {
    size_t j = i + 1;
    while (j < count && values[j] == values[i]) ++j;
    if (j - i > best_run) {
      best_run = j - i;
      best = values[i];
    }
    i = j;
  }
  return best;
}
#pragma GCC diagnostic pop

MaterialId block_sample(const PaletteSlot& slot, const MixedTable& mixed) {
  const SlotState& s = slot.state;
  switch (s.kind) {
    case BlockKind::Uniform:
      return s.material;
    case BlockKind::Partial: {
      // Bits outside the block's cells are masked off first, so they can't help to reach the
      // threshold.
      uint32_t cells = static_cast<uint32_t>(std::popcount(s.mask & kOccupancyFull));
      return (s.material != kAir && cells >= kBlockMajority) ? s.material : kAir;
    }
    case BlockKind::Mixed: {
      std::array<MaterialId, kCellsPerBlock> solid{};
      size_t count = 0;
      for (MaterialId m : mixed.cells()[s.mixed].cells) {
        if (m != kAir) solid[count++] = m;
      }
      return dominant(solid, count, kBlockMajority);
    }
  }
  return kAir;
}

SummaryError level_error(uint32_t level) {
  SummaryError e;
  e.kind = SummaryError::Kind::Level;
  e.level = level;
  return e;
}

SummaryError size_error(uint32_t level, uint64_t expected, uint64_t actual) {
  SummaryError e;
  e.kind = SummaryError::Kind::Size;
  e.level = level;
  e.expected = expected;
  e.actual = actual;
  return e;
}

// Must pass before side or sample_count is used: level 0 would shift by -1, which is undefined,
// and level 6 would give a side of 0.
bool is_level(uint32_t level) { return level >= ChunkSummary::kMinLevel && level <= ChunkSummary::kMaxLevel; }

}  // namespace

std::string SummaryError::message() const {
  switch (kind) {
    case Kind::Level:
      return "level " + std::to_string(level) + " is not a summary level (" +
             std::to_string(ChunkSummary::kMinLevel) + " to " + std::to_string(ChunkSummary::kMaxLevel) + ")";
    case Kind::Version:
      return "summary format version " + std::to_string(version) + " is not one this build can read";
    case Kind::Size:
      return "a level " + std::to_string(level) + " summary holds " + std::to_string(expected) + " cells, not " +
             std::to_string(actual);
  }
  return "unknown summary error";
}

ChunkSummary ChunkSummary::of_chunk(const Chunk& chunk, const FluidLayer* fluid, const Fluids& fluids) {
  // One sample per palette slot, then one lookup per block.
  std::span<const PaletteSlot> palette = chunk.palette();
  std::vector<MaterialId> by_slot(palette.size(), kAir);
  for (size_t i = 0; i < palette.size(); ++i) {
    // A slot with no refs stays air without being sampled.
    if (palette[i].refs > 0) by_slot[i] = block_sample(palette[i], chunk.mixed());
  }
  std::array<uint16_t, kBlocksPerChunk> slots;
  chunk.indices().unpack(slots);

  const std::vector<FluidDef>& defs = fluids.defs();
  bool wet = fluid != nullptr && !fluid->is_dry();
  std::vector<MaterialId> samples(kBlocksPerChunk);
  for (uint32_t i = 0; i < kBlocksPerChunk; ++i) {
    MaterialId sample = by_slot[slots[i]];
    // Fluid shows only where the solid sample came out as air, so a block with a few solid cells
    // can still read as fluid.
    if (sample == kAir && wet) {
      FluidWord word = fluid->at(i);
      // Fluid ids count from 1, with 0 for none, hence the - 1 below. An id past the table leaves
      // the block as air.
      if (word.fluid() != 0 && word.amount() >= kFluidAmount && word.fluid() <= defs.size()) {
        sample = defs[word.fluid() - 1].material;
      }
    }
    samples[i] = sample;
  }
  return ChunkSummary(1, std::move(samples));
}

std::optional<ChunkSummary> ChunkSummary::coarser() const {
  if (level_ >= kMaxLevel) return std::nullopt;
  const uint32_t n = side(level_);
  const uint32_t m = n / 2;
  std::vector<MaterialId> out(static_cast<size_t>(m) * m * m);
  for (uint32_t z = 0; z < m; ++z) {
    for (uint32_t y = 0; y < m; ++y) {
      for (uint32_t x = 0; x < m; ++x) {
        std::array<MaterialId, 8> solid{};
        size_t count = 0;
        for (uint32_t k = 0; k < 2; ++k) {
          for (uint32_t j = 0; j < 2; ++j) {
            for (uint32_t i = 0; i < 2; ++i) {
              // From level 1, n is 16 and m is 8: region (1, 2, 3) starts at sample 2 + 16 x 4 +
              // 256 x 6 = 1602 and is written to 1 + 8 x 2 + 64 x 3 = 209.
              MaterialId s = samples_[(2 * x + i) + n * (2 * y + j) + n * n * (2 * z + k)];
              if (s != kAir) solid[count++] = s;
            }
          }
        }
        // Three solid samples among five of air give air, so thin features fade out as levels
        // coarsen.
        out[x + m * y + m * m * z] = dominant(solid, count, kRegionMajority);
      }
    }
  }
  return ChunkSummary(static_cast<uint8_t>(level_ + 1), std::move(out));
}

Result<ChunkSummary, SummaryError> ChunkSummary::from_samples(uint8_t level, std::vector<MaterialId> samples) {
  if (!is_level(level)) return level_error(level);
  if (samples.size() != sample_count(level)) return size_error(level, sample_count(level), samples.size());
  return ChunkSummary(level, std::move(samples));
}

Result<std::vector<uint8_t>, zstd::ZstdError> ChunkSummary::encode() const {
  std::vector<uint8_t> raw;
  raw.reserve(samples_.size() * 2);
  for (MaterialId s : samples_) {
    // Low byte first by shifting, so the bytes are the same whatever the host's byte order.
    raw.push_back(static_cast<uint8_t>(s));
    raw.push_back(static_cast<uint8_t>(s >> 8));
  }
  std::vector<uint8_t> frame = VARNOK_TRY(zstd::compress(raw));
  std::vector<uint8_t> out;
  out.reserve(2 + frame.size());
  out.push_back(kFormatVersion);
  out.push_back(level_);
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

Result<ChunkSummary, SummaryError> ChunkSummary::decode(std::span<const uint8_t> bytes) {
  if (bytes.size() > kMaxEncodedBytes) {
    // Too long to be any summary; report what the level byte claims and the
    // samples the body would carry uncompressed.
    uint8_t level = bytes[1];
    return size_error(level, is_level(level) ? sample_count(level) : 0, (bytes.size() - 1) / 2);
  }
  if (bytes.size() < 2) return level_error(0);
  // Checked before the level, since another version need not keep the same layout after its first
  // byte.
  if (bytes[0] != kFormatVersion) {
    SummaryError e;
    e.kind = SummaryError::Kind::Version;
    e.version = bytes[0];
    return e;
  }
  uint8_t level = bytes[1];
  if (!is_level(level)) return level_error(level);
  const uint32_t count = sample_count(level);
  // The cap is exactly what the level needs, 8192 bytes at level 1 and 2 at level 5, so a small
  // frame can't unpack into a huge buffer.
  auto raw = zstd::decompress(bytes.subspan(2), size_t{count} * 2);
  if (!raw.ok()) {
    // Past the cap the true size is unknown; "at least one more" is all we know.
    bool too_large = raw.error().kind == zstd::ZstdError::Kind::TooLarge;
    return size_error(level, count, too_large ? count + 1 : 0);
  }
  const std::vector<uint8_t>& body = raw.value();
  if (body.size() != size_t{count} * 2) return size_error(level, count, (body.size() + 1) / 2);
  std::vector<MaterialId> samples(count);
  for (uint32_t i = 0; i < count; ++i) {
    samples[i] = static_cast<MaterialId>(body[2 * i] | (body[2 * i + 1] << 8));
  }
  return from_samples(level, std::move(samples));
}

ChunkSummary ChunkSummary::map_materials(const std::function<MaterialId(MaterialId)>& translate) const {
  std::vector<MaterialId> out(samples_.size());
  // Air is translated too, so translate must map 0 to 0 for empty regions to stay empty. Ties go
  // by id, so coarsening after a renumbering can choose differently than before it.
  std::transform(samples_.begin(), samples_.end(), out.begin(), translate);
  return ChunkSummary(level_, std::move(out));
}

namespace lod {

std::vector<ChunkSummary> build_pyramid(const Chunk& chunk, const FluidLayer* fluid, const Fluids& fluids) {
  std::vector<ChunkSummary> levels;
  levels.reserve(ChunkSummary::kMaxLevel);
  levels.push_back(ChunkSummary::of_chunk(chunk, fluid, fluids));
  while (auto next = levels.back().coarser()) levels.push_back(std::move(*next));
  return levels;
}

namespace {

// Each level's band is twice as wide as the one before. With step 4, distances up to 4 give full
// detail, 5 to 7 level 1, 8 to 15 level 2, 16 to 31 level 3, 32 to 63 level 4, and the rest level
// 5. The division needs a step above 0, which pick_level ensures.
LodChoice wanted(uint32_t step, uint32_t distance) {
  if (distance <= step) return std::nullopt;
  uint32_t width = static_cast<uint32_t>(std::bit_width(distance / step));
  return static_cast<uint8_t>(std::min<uint32_t>(ChunkSummary::kMaxLevel, width));
}

}  // namespace

LodChoice pick_level(const LodSettings& settings, std::optional<LodChoice> previous, uint32_t distance) {
  if (settings.step == 0) panic("a level of detail covers at least one chunk, so its step cannot be 0");
  LodChoice want = wanted(settings.step, distance);
  // The outer optional is empty when nothing was chosen yet; a previous choice of full detail is a
  // set outer optional with an empty inner one.
  if (!previous || want == *previous) return want;
  constexpr uint32_t kFar = std::numeric_limits<uint32_t>::max();
  // Both ends stop at the type's limits, as wrapping around would turn a near distance into a far
  // one.
  uint32_t nearer = distance > settings.margin ? distance - settings.margin : 0;
  uint32_t farther = distance < kFar - settings.margin ? distance + settings.margin : kFar;
  // With step 4 and margin 1, a chunk at level 1 keeps it at distance 8, because 7 still wants
  // level 1, and moves to level 2 at 9. Coming back, it keeps level 2 at 7 and returns to level 1
  // at 6.
  if (wanted(settings.step, nearer) == want && wanted(settings.step, farther) == want) return want;
  return *previous;
}

}  // namespace lod

}  // namespace varnok
