/*
 * These tests pin down how a chunk is reduced to material samples at levels 1 to 5, how a summary
 * is encoded and decoded, and which level is picked for a distance. Most run a table of named
 * cases through one call and put the case in a SCOPED_TRACE, so a failure tells which row broke.
 * The threshold tests plant one block or one group of samples in plain air and check both its
 * sample and everything around it. The helpers at the top build the fluids and block cells that
 * the tables use.
 */
#include "core/lod.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "core/chunk.h"
#include "core/fluid.h"
#include "core/material.h"
#include "core/panic.h"

namespace varnok {
namespace {

// The samples as a list, to compare whole.
std::vector<MaterialId> list(const ChunkSummary& s) { return {s.samples().begin(), s.samples().end()}; }

constexpr MaterialId kDirt = 5;
constexpr MaterialId kStone = 7;
constexpr MaterialId kWaterBlock = 40;
constexpr MaterialId kLavaBlock = 41;

// Registration order matters: the tables refer to water as fluid 1 and lava as fluid 2, and use 3
// as an id nobody registered.
Fluids two_fluids() {
  Fluids fluids;
  FluidDef water;
  water.name = "base:water";
  water.material = kWaterBlock;
  EXPECT_TRUE(fluids.register_fluid(water).ok());
  FluidDef lava;
  lava.name = "base:lava";
  lava.material = kLavaBlock;
  EXPECT_TRUE(fluids.register_fluid(lava).ok());
  return fluids;
}

// The first `n` cells in cell order.
uint32_t first_cells(uint32_t n) { return n == 32 ? ~0u : (1u << n) - 1; }

// Lays the runs one after another from cell 0; cells after the last run keep the value a new
// BlockCells has. Nothing checks the total, so the counts must not add up to more than a block's
// cells.
BlockCells mixed_cells(std::initializer_list<std::pair<MaterialId, uint32_t>> runs) {
  BlockCells cells;
  uint32_t i = 0;
  for (auto [material, count] : runs) {
    for (uint32_t k = 0; k < count; ++k) cells[i++] = material;
  }
  return cells;
}

TEST(ChunkSummary, AirChunkGivesFiveLevelsOfZeros) {
  Fluids fluids;
  std::vector<ChunkSummary> levels = lod::build_pyramid(Chunk::uniform({0, 0, 0}, kAir), nullptr, fluids);
  ASSERT_EQ(levels.size(), 5u);
  // Each level halves the edge of the one before: 16, 8, 4, 2 and 1 samples a side, cubed.
  const size_t sizes[] = {4096, 512, 64, 8, 1};
  for (uint8_t l = 0; l < 5; ++l) {
    EXPECT_EQ(levels[l].level(), l + 1);
    EXPECT_EQ(list(levels[l]), std::vector<MaterialId>(sizes[l], kAir));
  }
}

TEST(ChunkSummary, UniformChunkGivesItsMaterialEverywhere) {
  Fluids fluids;
  for (const ChunkSummary& s : lod::build_pyramid(Chunk::uniform({1, 2, 3}, kStone), nullptr, fluids)) {
    EXPECT_EQ(list(s), std::vector<MaterialId>(ChunkSummary::sample_count(s.level()), kStone));
  }
}

// A block has 27 cells, so 9 solid cells make the third and 14 fluid cells the half. Solid cells
// count together: 5 stone and 4 dirt reach 9 and give stone, though neither would alone. The solid
// rule comes first, so 9 stone cells win over 18 of water, while 8 stone cells leave the block to
// 19 of water.
TEST(ChunkSummary, BlockSamplesNeedAThirdOfTheBlockOrHalfABlockOfFluid) {
  struct Case {
    const char* name;
    BlockState block;
    FluidWord fluid;
    MaterialId sample;
  };
  const Case cases[] = {
      {"partial of 8 cells", BlockState::partial(kStone, first_cells(8)), {}, kAir},
      {"partial of 9 cells", BlockState::partial(kStone, first_cells(9)), {}, kStone},
      {"4 stone and 4 dirt", BlockState::mixed(mixed_cells({{kStone, 4}, {kAir, 3}, {kDirt, 4}})), {}, kAir},
      {"5 stone and 4 dirt", BlockState::mixed(mixed_cells({{kDirt, 4}, {kStone, 5}})), {}, kStone},
      {"5 stone and 5 dirt: the smaller id", BlockState::mixed(mixed_cells({{kStone, 5}, {kAir, 3}, {kDirt, 5}})),
       {}, kDirt},
      {"air with 14 cells of water", BlockState::uniform(kAir), FluidWord::of(1, 14), kWaterBlock},
      {"air with 13 cells of water", BlockState::uniform(kAir), FluidWord::of(1, 13), kAir},
      {"air with 27 cells of lava", BlockState::uniform(kAir), FluidWord::of(2, 27), kLavaBlock},
      {"air with an unregistered fluid", BlockState::uniform(kAir), FluidWord::of(3, 27), kAir},
      {"sparse partial under water", BlockState::partial(kStone, first_cells(8)), FluidWord::of(1, 19), kWaterBlock},
      {"stone beats water", BlockState::partial(kStone, first_cells(9)), FluidWord::of(1, 18), kStone},
  };
  Fluids fluids = two_fluids();
  // Three different coordinates, so that swapped axes would land on another index.
  const LocalBlockPos at{3, 9, 12};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chunk chunk = Chunk::uniform({0, 0, 0}, kAir);
    chunk.set_block(at, c.block);
    FluidLayer layer;
    layer.set(at.x, at.y, at.z, c.fluid);
    ChunkSummary s = ChunkSummary::of_chunk(chunk, &layer, fluids);
    EXPECT_EQ(s.level(), 1);
    EXPECT_EQ(s.samples()[block_index(at)], c.sample);
    // The other 4095 samples must stay air, so a block that leaks into a neighbouring sample fails
    // here.
    EXPECT_EQ(std::count(s.samples().begin(), s.samples().end(), kAir), c.sample == kAir ? 4096 : 4095);
  }
  // Without a layer, the fluid rule never applies.
  Chunk chunk = Chunk::uniform({0, 0, 0}, kAir);
  // The same 8 stone cells gave water in the table above; with a null layer they fall through to
  // air.
  chunk.set_block(at, BlockState::partial(kStone, first_cells(8)));
  EXPECT_EQ(ChunkSummary::of_chunk(chunk, nullptr, fluids).samples()[block_index(at)], kAir);
}

// Four of the eight finer samples must be something other than air, whatever they are. Two stone
// and two dirt reach four together, and the tie goes to dirt, the smaller id; three stone alone
// stay air.
TEST(ChunkSummary, CoarserSamplesNeedHalfTheirEightRegions) {
  struct Case {
    const char* name;
    std::array<MaterialId, 8> finer;
    MaterialId sample;
  };
  const Case cases[] = {
      {"four stone, four air", {kStone, 0, kStone, 0, kStone, 0, kStone, 0}, kStone},
      {"three stone", {0, 0, kStone, 0, kStone, 0, kStone, 0}, kAir},
      {"two stone, two dirt", {kStone, kStone, 0, 0, kDirt, kDirt, 0, 0}, kDirt},
      {"three stone, two dirt", {kStone, kStone, kStone, 0, kDirt, kDirt, 0, 0}, kStone},
      {"eight different", {9, 8, 7, 6, 5, 4, 3, 2}, 2},
  };
  // The group sits at coarse region (3, 5, 6) of level 2, so region order
  // mistakes move it.
  const uint32_t cx = 3, cy = 5, cz = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MaterialId> fine(4096, kAir);
    for (uint32_t k = 0; k < 8; ++k) {
      // Bit 0 of k steps x, bit 1 steps y and bit 2 steps z. For k = 5 that is (7, 10, 13), which
      // is index 7 + 160 + 3328 = 3495.
      uint32_t x = 2 * cx + (k & 1), y = 2 * cy + ((k >> 1) & 1), z = 2 * cz + (k >> 2);
      fine[x + 16 * y + 256 * z] = c.finer[k];
    }
    auto coarse = ChunkSummary::from_samples(1, fine).value().coarser();
    ASSERT_TRUE(coarse.has_value());
    EXPECT_EQ(coarse->level(), 2);
    std::vector<MaterialId> expected(512, kAir);
    // Level 2 has 8 samples a side, so the group lands at 3 + 40 + 384 = 427, and the comparison
    // below wants air everywhere else.
    expected[cx + 8 * cy + 64 * cz] = c.sample;
    EXPECT_EQ(list(*coarse), expected);
  }
  // Level 5 is a single sample, so there is nothing coarser to give.
  EXPECT_FALSE(ChunkSummary::from_samples(5, {kStone}).value().coarser().has_value());
}

TEST(ChunkSummary, FromSamplesChecksLevelAndCount) {
  EXPECT_EQ(ChunkSummary::from_samples(0, {}).error().message(), "level 0 is not a summary level (1 to 5)");
  EXPECT_EQ(ChunkSummary::from_samples(6, {1}).error().message(), "level 6 is not a summary level (1 to 5)");
  EXPECT_EQ(ChunkSummary::from_samples(3, std::vector<MaterialId>(63)).error().message(),
            "a level 3 summary holds 64 cells, not 63");
}

TEST(ChunkSummary, EveryLevelRoundTripsThroughItsEncoding) {
  // The fixed seed gives the same samples on each run, so a failure can be repeated.
  std::mt19937 rng(1109);
  for (uint8_t level = 1; level <= 5; ++level) {
    SCOPED_TRACE(int{level});
    std::vector<MaterialId> samples(ChunkSummary::sample_count(level));
    // About a third of the samples take any id and the rest one of 0 to 3, so the encoding meets
    // both long-tailed and highly repetitive values.
    for (MaterialId& s : samples) s = static_cast<MaterialId>(rng() % 3 == 0 ? rng() : rng() % 4);
    ChunkSummary summary = ChunkSummary::from_samples(level, samples).value();
    std::vector<uint8_t> bytes = summary.encode().value();
    EXPECT_LE(bytes.size(), ChunkSummary::kMaxEncodedBytes);
    // The payload starts with the format version and then the level; the malformed payloads in the
    // next test are built on this two-byte header.
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], level);
    EXPECT_EQ(ChunkSummary::decode(bytes).value(), summary);
  }
}

TEST(ChunkSummary, DecodeRefusesMalformedPayloads) {
  std::vector<uint8_t> level2 = ChunkSummary::from_samples(2, std::vector<MaterialId>(512, kStone)).value().encode().value();
  // Puts a chosen header before a body taken from a valid level 2 payload, so that only the header
  // can be what is refused.
  auto with_header = [&](uint8_t version, uint8_t level, std::vector<uint8_t> body) {
    body.insert(body.begin(), {version, level});
    return body;
  };
  std::vector<uint8_t> body(level2.begin() + 2, level2.end());
  std::vector<uint8_t> trailing = level2;
  trailing.push_back(0);
  // One byte over the limit under a valid version and level, so the length is the reason for
  // refusal.
  std::vector<uint8_t> oversized(8451, 0);
  oversized[0] = 1;
  oversized[1] = 3;

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    SummaryError::Kind kind;
    const char* text;
  };
  // A missing level byte reads as level 0, which is why the two shortest payloads report a level
  // error. A frame that does not unpack exactly counts as 0 cells. The level 2 body holds 512
  // samples, yet under a level 3 header the count expected is 65, one more than fits.
  const Case cases[] = {
      {"empty", {}, SummaryError::Kind::Level, "level 0 is not a summary level (1 to 5)"},
      {"one byte", {1}, SummaryError::Kind::Level, "level 0 is not a summary level (1 to 5)"},
      {"version 2", with_header(2, 2, body), SummaryError::Kind::Version,
       "summary format version 2 is not one this build can read"},
      {"level 6", with_header(1, 6, body), SummaryError::Kind::Level, "level 6 is not a summary level (1 to 5)"},
      {"level 0", with_header(1, 0, body), SummaryError::Kind::Level, "level 0 is not a summary level (1 to 5)"},
      {"level 2 body under a level 1 header", with_header(1, 1, body), SummaryError::Kind::Size,
       "a level 1 summary holds 4096 cells, not 512"},
      {"level 2 body under a level 3 header", with_header(1, 3, body), SummaryError::Kind::Size,
       "a level 3 summary holds 64 cells, not 65"},
      {"no frame", {1, 2}, SummaryError::Kind::Size, "a level 2 summary holds 512 cells, not 0"},
      {"garbage frame", {1, 2, 0xDE, 0xAD, 0xBE, 0xEF}, SummaryError::Kind::Size,
       "a level 2 summary holds 512 cells, not 0"},
      {"a byte after the frame", trailing, SummaryError::Kind::Size, "a level 2 summary holds 512 cells, not 0"},
      {"over 8450 bytes", oversized, SummaryError::Kind::Size, "a level 3 summary holds 64 cells, not 4225"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = ChunkSummary::decode(c.bytes);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().message(), c.text);
  }
}

TEST(ChunkSummary, MaterialsMapThroughATranslation) {
  // Level 4 takes exactly eight samples; another count would make from_samples fail before the
  // mapping is reached.
  ChunkSummary s = ChunkSummary::from_samples(4, {0, kDirt, kStone, kStone, 0, 0, kDirt, 1}).value();
  ChunkSummary mapped = s.map_materials([](MaterialId m) { return m == 0 ? MaterialId{0} : MaterialId(m + 100); });
  EXPECT_EQ(mapped.level(), 4);
  EXPECT_EQ(list(mapped), (std::vector<MaterialId>{0, 105, 107, 107, 0, 0, 105, 101}));
}

// With these settings full detail reaches to distance 4 and each level starts at a doubling: 5 to
// 7 is level 1, 8 to 15 level 2, 16 to 31 level 3. The margin of 1 keeps the previous choice while
// a distance one nearer or one farther would still want it.
TEST(PickLevel, ChoosesByDistanceWithHysteresis) {
  const LodSettings s{4, 1};
  // Two kinds of empty are in play: an empty outer optional means no previous choice, while an
  // empty LodChoice means full detail.
  const std::optional<LodChoice> fresh;
  const LodChoice full;
  struct Case {
    std::optional<LodChoice> previous;
    uint32_t distance;
    LodChoice choice;
  };
  constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
  const Case cases[] = {
      {fresh, 0, full},
      {fresh, 4, full},
      {fresh, 5, 1},
      {fresh, 7, 1},
      {fresh, 8, 2},
      {fresh, 16, 3},
      {fresh, 32, 4},
      {fresh, 64, 5},
      {fresh, kMax, 5},
      // 7 wants level 1, so a level-1 chunk at 8 stays at level 1 ...
      {LodChoice{1}, 8, 1},
      // ... until 8 and 10 both want level 2.
      {LodChoice{1}, 9, 2},
      {LodChoice{2}, 7, 2},
      {LodChoice{2}, 6, 1},
      {full, 5, full},
      {full, 6, 1},
      {LodChoice{1}, 4, 1},
      {LodChoice{1}, 3, full},
      {LodChoice{3}, 3, full},  // far jumps still land
      {LodChoice{4}, kMax, 5},  // no overflow at the far end
      {LodChoice{5}, 0, full},
  };
  for (const Case& c : cases) {
    // Prints -1 for no previous choice, 0 for full detail and otherwise the level.
    SCOPED_TRACE(testing::Message() << "previous " << (c.previous ? (*c.previous ? int(**c.previous) : 0) : -1)
                                    << " distance " << c.distance);
    EXPECT_EQ(lod::pick_level(s, c.previous, c.distance), c.choice);
  }
  // With a radius of 1, level 1 would lie between 1 and 2, where there is no whole distance, so 2
  // goes straight to level 2.
  EXPECT_EQ(lod::pick_level({1, 0}, fresh, 2), LodChoice{2});
  // Distance 40 alone wants level 4, but so wide a margin keeps level 1. Wrapped arithmetic would
  // give 41 and 39, both level 4, and the choice would move.
  EXPECT_EQ(lod::pick_level({4, kMax}, LodChoice{1}, 40), LodChoice{1});
  // A zero radius is a caller's mistake and panics instead of returning a level.
  EXPECT_TRUE(catch_panic([] { (void)lod::pick_level({0, 1}, std::nullopt, 5); }).has_value());
}

}  // namespace
}  // namespace varnok
