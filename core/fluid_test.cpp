/*
 * Checks how a chunk's fluid layer stores its words and how it travels as bytes. Writes turn dry
 * words into 0 and refuse impossible ones; encode then writes runs of equal words, from which
 * decode must give the same layer back. The helpers build payloads by hand, so the expected bytes
 * do not come from the encoder under test. A word holds the fluid times 32 plus the amount: fluid
 * 15 with amount 27 is 480 + 27 = 507.
 */
#include "core/fluid.h"

#include <gtest/gtest.h>

#include <random>

#include "core/panic.h"

namespace varnok {
namespace {

using Kind = FluidPayloadError::Kind;

// One run as it stands in a payload: the count, then the word, each with its low byte first.
// run(4096, 33) gives 0, 16, 33, 0.
std::vector<uint8_t> run(uint16_t count, uint16_t word) {
  return {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(word),
          static_cast<uint8_t>(word >> 8)};
}

// Puts tag byte 1, the run encoding, before the runs. Neither counts nor words are checked, which
// lets the tests build malformed payloads too.
std::vector<uint8_t> runs_payload(std::initializer_list<std::pair<uint16_t, uint16_t>> runs) {
  std::vector<uint8_t> out{1};
  for (auto [count, word] : runs) {
    auto r = run(count, word);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

uint32_t count_wet(const FluidLayer& layer) {
  uint32_t wet = 0;
  for (uint32_t i = 0; i < kBlocksPerChunk; ++i) wet += layer.at(i).is_wet() ? 1 : 0;
  return wet;
}

TEST(FluidLayer, WetWriteCreatesTheArrayAndTheLastDryingWriteDropsIt) {
  FluidLayer layer;
  EXPECT_TRUE(layer.is_dry());
  EXPECT_TRUE(layer.set(1, 2, 3, FluidWord::of(2, 27)));
  EXPECT_FALSE(layer.is_dry());
  EXPECT_EQ(layer.wet_count(), 1u);
  EXPECT_EQ(layer.get(1, 2, 3), FluidWord::of(2, 27));
  EXPECT_EQ(layer.at(block_index({1, 2, 3})), FluidWord::of(2, 27));

  EXPECT_TRUE(layer.set(15, 15, 15, FluidWord::of(1, 3)));
  // One wet block is left, so the layer must not turn dry yet.
  EXPECT_TRUE(layer.set(1, 2, 3, FluidWord{}));
  EXPECT_EQ(layer.wet_count(), 1u);
  EXPECT_TRUE(layer.set(15, 15, 15, FluidWord{}));
  EXPECT_TRUE(layer.is_dry());
  EXPECT_EQ(layer.wet_count(), 0u);
  EXPECT_EQ(count_wet(layer), 0u);
  EXPECT_EQ(layer.get(15, 15, 15), FluidWord{});
}

// Whatever a write offers, the layer keeps only words its decoder accepts.
TEST(FluidLayer, WritesKeepOnlyWordsABlockCanBeIn) {
  struct Case {
    const char* name;
    bool start_wet;          // the block already holds fluid 1, amount 5
    uint16_t word;
    // What set must return: true only if the stored word differs afterwards.
    bool changed;
    uint16_t stored;
  };
  // Dry words, such as fluid 3 with amount 0 or amount 12 without a fluid, count as 0 and so
  // change only a wet block. Words with amount 28 or 31, fluid 16 or 200, or bit 13 set are
  // refused and leave the block as it was.
  const Case cases[] = {
      {"dry layer, dry word with a fluid id", false, FluidWord::of(3, 0).bits, false, 0},
      {"dry layer, dry word with an amount", false, 12, false, 0},
      {"dry layer, amount 28", false, FluidWord::of(1, 28).bits, false, 0},
      {"dry layer, fluid 16", false, FluidWord::of(16, 4).bits, false, 0},
      {"dry layer, bit 13 set", false, static_cast<uint16_t>(0x2000 | FluidWord::of(1, 4).bits), false, 0},
      {"dry layer, largest valid word", false, 507, true, 507},
      {"wet block, dry word is stored as 0", true, FluidWord::of(3, 0).bits, true, 0},
      {"wet block, amount 31 is refused", true, FluidWord::of(1, 31).bits, false, FluidWord::of(1, 5).bits},
      {"wet block, fluid 200 is refused", true, FluidWord::of(200, 5).bits, false, FluidWord::of(1, 5).bits},
      {"wet block, same word", true, FluidWord::of(1, 5).bits, false, FluidWord::of(1, 5).bits},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FluidLayer layer;
    if (c.start_wet) {
      // A second wet block keeps the array alive when the block under test dries.
      layer.set(0, 0, 0, FluidWord::of(2, 27));
      layer.set(4, 5, 6, FluidWord::of(1, 5));
    }
    EXPECT_EQ(layer.set(4, 5, 6, FluidWord{c.word}), c.changed);
    EXPECT_EQ(layer.get(4, 5, 6).bits, c.stored);
    // Must hold after refused writes as well: the count matches the blocks, and dry means a count
    // of 0.
    EXPECT_EQ(layer.wet_count(), count_wet(layer));
    EXPECT_EQ(layer.is_dry(), layer.wet_count() == 0);
  }
  // A dry word written over a dry word already held changes nothing.
  FluidLayer layer;
  layer.set(0, 0, 0, FluidWord::of(2, 27));
  EXPECT_FALSE(layer.set(1, 0, 0, FluidWord::of(3, 0)));
}

TEST(FluidLayer, FromWordsCountsWetWordsAndNormalises) {
  std::array<FluidWord, kBlocksPerChunk> words{};
  words[7] = FluidWord::of(5, 0);   // dry, kept as 0
  words[8] = FluidWord::of(1, 30);  // impossible, refused
  // Neither word survives, so the result must be the dry form even though the input was not all 0.
  EXPECT_TRUE(FluidLayer::from_words(words).is_dry());
  words[9] = FluidWord::of(4, 14);
  words[4095] = FluidWord::of(15, 27);
  FluidLayer layer = FluidLayer::from_words(words);
  EXPECT_EQ(layer.wet_count(), 2u);
  EXPECT_EQ(layer.at(7), FluidWord{});
  EXPECT_EQ(layer.at(8), FluidWord{});
  EXPECT_EQ(layer.at(9), FluidWord::of(4, 14));
  EXPECT_EQ(layer.at(4095), FluidWord::of(15, 27));
}

TEST(FluidLayer, CopiesAreIndependent) {
  FluidLayer a;
  a.set(3, 3, 3, FluidWord::of(1, 9));
  FluidLayer b = a;
  EXPECT_EQ(a, b);
  // If the copy shared its storage with a, this write would show in both.
  b.set(3, 3, 3, FluidWord::of(1, 10));
  EXPECT_EQ(a.get(3, 3, 3), FluidWord::of(1, 9));
  EXPECT_NE(a, b);
}

TEST(FluidLayer, CoordinatesOutsideTheChunkAreABrokenInvariant) {
  FluidLayer layer;
  // Each value lies just outside: coordinates run from 0 to 15 and flat indices from 0 to 4095.
  EXPECT_TRUE(catch_panic([&] { layer.get(16, 0, 0); }).has_value());
  EXPECT_TRUE(catch_panic([&] { layer.set(0, -1, 0, FluidWord::of(1, 1)); }).has_value());
  EXPECT_TRUE(catch_panic([&] { layer.at(4096); }).has_value());
}

TEST(FluidPayload, EncodesDryAndUniformLayersCompactly) {
  EXPECT_EQ(FluidLayer{}.encode(), std::vector<uint8_t>{0});

  std::array<FluidWord, kBlocksPerChunk> words;
  words.fill(FluidWord::of(2, 27));
  // A count of 4096 fits in 16 bits, so a uniform chunk takes one run: 1 tag byte and 4 more.
  EXPECT_EQ(FluidLayer::from_words(words).encode(), runs_payload({{4096, FluidWord::of(2, 27).bits}}));

  FluidLayer one;
  one.set(1, 0, 0, FluidWord::of(3, 4));
  // The wet block has index 1 because x varies fastest, which gives 1 + 1 + 4094 = 4096 blocks.
  EXPECT_EQ(one.encode(), runs_payload({{1, 0}, {1, FluidWord::of(3, 4).bits}, {4094, 0}}));
}

TEST(FluidPayload, DecodesAcceptedPayloads) {
  EXPECT_TRUE(FluidLayer::decode(std::vector<uint8_t>{0}).value().is_dry());
  // Runs of dry words only give the absent form.
  EXPECT_TRUE(FluidLayer::decode(runs_payload({{4096, 0}})).value().is_dry());
  EXPECT_TRUE(FluidLayer::decode(runs_payload({{96, 0}, {4000, 0}})).value().is_dry());

  // The last of the 4096 blocks is the far corner, so the final run of one must land at 15, 15,
  // 15.
  FluidLayer layer = FluidLayer::decode(runs_payload({{4095, 0}, {1, 507}})).value();
  EXPECT_EQ(layer.wet_count(), 1u);
  EXPECT_EQ(layer.get(15, 15, 15).bits, 507);
}

TEST(FluidPayload, RefusesMalformedPayloadsWithTheirTexts) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    // Filled in the order kind, tag, blocks covered, blocks expected, word; a kind uses only some
    // of them.
    FluidPayloadError error;
    const char* text;
  };
  // The rows also fix which fault wins. An empty run is reported before its word is looked at, and
  // an invalid word before the coverage, so 4000 + 200 blocks with word 539 gives InvalidWord.
  // Bytes after tag 0 count toward the coverage: two of them give 4096 + 2 = 4098.
  const Case cases[] = {
      {"empty", {}, {Kind::MissingTag}, "a fluid payload needs at least a tag byte"},
      {"tag 0 with bytes after it", {0, 7, 7}, {Kind::WrongCoverage, 0, 4098, 4096},
       "fluid runs cover 4098 blocks; a chunk has 4096"},
      {"tag 2", {2}, {Kind::UnknownEncoding, 2}, "unknown fluid encoding 2"},
      {"tag 255", {255, 0, 16, 0, 0}, {Kind::UnknownEncoding, 255}, "unknown fluid encoding 255"},
      {"tag 1 alone", {1}, {Kind::WrongCoverage, 0, 0, 4096}, "fluid runs cover 0 blocks; a chunk has 4096"},
      {"one byte into a run", {1, 0}, {Kind::TruncatedRun}, "a fluid payload ended in the middle of a run"},
      {"three bytes into a run", {1, 0, 16, 0}, {Kind::TruncatedRun}, "a fluid payload ended in the middle of a run"},
      {"count 0", runs_payload({{0, 0}}), {Kind::EmptyRun}, "a fluid run covers no blocks"},
      {"count 0 before an invalid word", runs_payload({{0, 0x21B}}), {Kind::EmptyRun},
       "a fluid run covers no blocks"},
      {"bit 9 set", runs_payload({{4096, 0x21B}}), {Kind::InvalidWord, 0, 0, 0, 0x21B},
       "fluid word 539 is not a state a block can be in"},
      {"fluid 1 amount 0", runs_payload({{4096, 0x20}}), {Kind::InvalidWord, 0, 0, 0, 0x20},
       "fluid word 32 is not a state a block can be in"},
      {"amount 28 without fluid", runs_payload({{4096, 28}}), {Kind::InvalidWord, 0, 0, 0, 28},
       "fluid word 28 is not a state a block can be in"},
      {"amount 28 of fluid 1", runs_payload({{4096, 0x3C}}), {Kind::InvalidWord, 0, 0, 0, 0x3C},
       "fluid word 60 is not a state a block can be in"},
      {"invalid word that also overruns", runs_payload({{4000, 0}, {200, 0x21B}}), {Kind::InvalidWord, 0, 0, 0, 0x21B},
       "fluid word 539 is not a state a block can be in"},
      {"overrun", runs_payload({{4000, 33}, {100, 33}}), {Kind::WrongCoverage, 0, 4100, 4096},
       "fluid runs cover 4100 blocks; a chunk has 4096"},
      {"one huge run", runs_payload({{65535, 0}}), {Kind::WrongCoverage, 0, 65535, 4096},
       "fluid runs cover 65535 blocks; a chunk has 4096"},
      {"short", runs_payload({{4000, 33}}), {Kind::WrongCoverage, 0, 4000, 4096},
       "fluid runs cover 4000 blocks; a chunk has 4096"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = FluidLayer::decode(c.bytes);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(result.error().message(), c.text);
  }
}

// Random writes, including words no block can be in and dry words with stray
// bits, always leave a layer whose payload decodes back to it.
TEST(FluidPayload, RandomLayersRoundTrip) {
  // A fixed seed lets a failing trial be repeated with the same build.
  std::mt19937 rng(1106);
  for (int trial = 0; trial < 40; ++trial) {
    FluidLayer layer;
    int writes = static_cast<int>(rng() % 3000);
    uint32_t region = 1 + rng() % kBlocksPerChunk;  // small regions give long runs
    for (int i = 0; i < writes; ++i) {
      uint32_t index = rng() % region;
      // One write in four takes any 16 bits, mostly words no block can be in; the others use
      // fluids 0 to 3 and amounts 0 to 27.
      uint16_t word = (rng() % 4 == 0) ? static_cast<uint16_t>(rng()) : FluidWord::of(rng() % 4, rng() % 28).bits;
      layer.set_at(index, FluidWord{word});
    }
    ASSERT_EQ(layer.wet_count(), count_wet(layer));
    auto decoded = FluidLayer::decode(layer.encode());
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    EXPECT_EQ(decoded.value(), layer);
    EXPECT_EQ(decoded.value().wet_count(), layer.wet_count());
  }
}

}  // namespace
}  // namespace varnok
