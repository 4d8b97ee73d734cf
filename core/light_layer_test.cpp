/*
 * Checks the two forms of a light layer, where its array is allocated, and its payload in both
 * directions. Expected payloads come from two small writers kept apart from the encoder: one takes
 * the runs as given and can so build malformed input, the other derives them from a layer block by
 * block. A counting memory resource shows which allocations belong to a container and that they
 * are all returned. The random cases use fixed seeds, so a failing trial comes back on the next
 * run.
 */
#include "core/light_layer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory_resource>
#include <random>

#include "core/fluid.h"

namespace varnok {
namespace {

using Kind = LightPayloadError::Kind;

// Writes counts and values low byte first and checks nothing, so a count of 0 or a wrong total
// goes through as given. The pair {4095, 0} becomes FF 0F 00 00.
std::vector<uint8_t> runs_payload(std::initializer_list<std::pair<uint16_t, uint16_t>> runs) {
  std::vector<uint8_t> out{1};
  for (auto [count, value] : runs) {
    out.insert(out.end(), {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(value),
                           static_cast<uint8_t>(value >> 8)});
  }
  return out;
}

TEST(LightLayer, FirstDifferingWriteFillsTheArrayWithTheOldValue) {
  LightLayer layer = LightLayer::uniform(0xF000);
  layer.set(2, 3, 4, 0xF000);
  EXPECT_TRUE(layer.is_uniform());

  layer.set(2, 3, 4, 0x0F00);
  EXPECT_FALSE(layer.is_uniform());
  EXPECT_EQ(layer.get(2, 3, 4), 0x0F00);
  EXPECT_EQ(layer.get(0, 0, 0), 0xF000);
  EXPECT_EQ(layer.get(15, 15, 15), 0xF000);

  // Writing the old value back keeps the array, but the payload is the uniform one.
  layer.set(2, 3, 4, 0xF000);
  EXPECT_FALSE(layer.is_uniform());
  // The encoder compares the values themselves, so an array of equal values is sent in three
  // bytes: tag 0, then 0xF000 with its low byte first.
  EXPECT_EQ(layer.encode(), (std::vector<uint8_t>{0, 0x00, 0xF0}));
  EXPECT_EQ(layer, LightLayer::uniform(0xF000));
}

// Counts what is live in it, as a store's allocator would.
class CountingResource final : public std::pmr::memory_resource {
 public:
  std::size_t live = 0;

 private:
  void* do_allocate(std::size_t n, std::size_t a) override {
    live += n;
    return std::pmr::new_delete_resource()->allocate(n, a);
  }
  void do_deallocate(void* p, std::size_t n, std::size_t a) override {
    // The balance returns to 0 only if each block is given back with the size it was asked for.
    live -= n;
    std::pmr::new_delete_resource()->deallocate(p, n, a);
  }
  // Equal only to itself, so memory cannot pass between this resource and the default one; a layer
  // crossing over has to have its values copied.
  bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override { return this == &o; }
};

// A layer's per-block values come from its own resource: kept in a map built on a resource,
// decoded, copied, moved in or assigned over, the values live there and go back to it; a
// layer taken out keeps the resource it came from.
TEST(LightLayer, ValuesLiveOnTheResourceOfTheStoreHoldingThem) {
  constexpr std::size_t kValues = sizeof(std::array<Light, kBlocksPerChunk>);
  constexpr std::size_t kWords = sizeof(std::array<FluidWord, kBlocksPerChunk>);
  CountingResource counted;
  {
    std::pmr::map<int, LightLayer> light(&counted);
    std::pmr::map<int, FluidLayer> fluid(&counted);
    LightLayer lit;
    lit.set(1, 2, 3, 9);
    light.emplace(0, lit);                                          // copied in
    light.emplace(1, std::move(lit));                               // moved in from the default resource
    // Two runs of 2048 blocks (bytes 0, 8), with the values 1 and 2. They must differ, or decoding
    // would give a uniform layer with no array to count.
    light.emplace(2, LightLayer::decode(std::vector<uint8_t>{1, 0, 8, 1, 0, 0, 8, 2, 0}).value());
    // The map builds the missing layer on its own resource, and the first write of a value other
    // than 0 then allocates the array there.
    light[3].set(0, 0, 0, 5);                                       // made in place
    light.at(0) = LightLayer::uniform(4);                           // assigned over: the values go
    FluidLayer wet;
    ASSERT_TRUE(wet.set(0, 0, 0, FluidWord::of(1, 3)));
    fluid.emplace(0, wet);
    fluid[1] = std::move(wet);
    // Light layers 1, 2 and 3 still have arrays, 0 has lost its own, and both fluid layers have
    // theirs. If fewer were live, this unsigned subtraction could wrap to a huge number and fail
    // the bound below.
    const std::size_t nodes = counted.live - 3 * kValues - 2 * kWords;
    EXPECT_LT(nodes, 8 * 128u) << "the rest is the maps' nodes";
    EXPECT_EQ(light.at(1).get(1, 2, 3), 9);
    EXPECT_EQ(light.at(2).get(0, 0, 0), 1);
    EXPECT_EQ(fluid.at(1).get(0, 0, 0), FluidWord::of(1, 3));

    const std::size_t before = counted.live;
    // Move construction takes the array along with its resource, so erasing the entry afterwards
    // frees the map node but not the values.
    LightLayer taken = std::move(light.at(3));
    light.erase(3);
    EXPECT_LT(counted.live, before) << "its node went";
    EXPECT_GE(counted.live, 3 * kValues + 2 * kWords) << "a layer moved out still holds its values there";
    EXPECT_EQ(taken.get_allocator().resource(), &counted);
    // Assigning a uniform layer drops the array, while the layer keeps its counting resource.
    taken = LightLayer(LightLayer::uniform(0));
  }
  // Read only after the inner scope has closed, when both maps and the layer taken out are gone.
  EXPECT_EQ(counted.live, 0u);
}

TEST(LightPayload, EncodesUniformAndMixedLayers) {
  EXPECT_EQ(LightLayer{}.encode(), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(LightLayer::uniform(0x1234).encode(), (std::vector<uint8_t>{0, 0x34, 0x12}));

  LightLayer layer;
  layer.set(15, 15, 15, 7);
  // The last block of the chunk differs, so the final run is one block long and must still be
  // written.
  EXPECT_EQ(layer.encode(), runs_payload({{4095, 0}, {1, 7}}));
}

TEST(LightPayload, DecodesRunsOfOneValueToTheUniformForm) {
  // The two runs add up to 4096 and share a value, which only a look across runs can notice.
  LightLayer layer = LightLayer::decode(runs_payload({{1000, 9}, {3096, 9}})).value();
  EXPECT_TRUE(layer.is_uniform());
  EXPECT_EQ(layer.get(5, 5, 5), 9);
  EXPECT_TRUE(LightLayer::decode(std::vector<uint8_t>{0, 0xFF, 0xFF}).value() == LightLayer::uniform(0xFFFF));
}

TEST(LightPayload, RefusesMalformedPayloadsWithTheirTexts) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    LightPayloadError error;
    const char* text;
  };
  // Errors are listed as kind, tag, covered, expected; fields left out are 0 and must be 0 in the
  // result too. For an overrun, the covered count includes the run that went too far: 4000 + 100 =
  // 4100.
  const Case cases[] = {
      {"empty", {}, {Kind::MissingTag}, "a light payload needs at least a tag byte"},
      {"tag 0 alone", {0}, {Kind::TruncatedRun}, "a light payload ended in the middle of a run"},
      {"tag 0 and one byte", {0, 1}, {Kind::TruncatedRun}, "a light payload ended in the middle of a run"},
      {"tag 0 and three bytes", {0, 1, 2, 3}, {Kind::TruncatedRun}, "a light payload ended in the middle of a run"},
      {"tag 2", {2, 0, 0}, {Kind::UnknownEncoding, 2}, "unknown light encoding 2"},
      {"tag 1 alone", {1}, {Kind::WrongCoverage, 0, 0, 4096}, "light runs cover 0 blocks; a chunk has 4096"},
      {"two bytes into a run", {1, 0, 16}, {Kind::TruncatedRun}, "a light payload ended in the middle of a run"},
      {"count 0", runs_payload({{0, 5}}), {Kind::EmptyRun}, "a light run covers no blocks"},
      {"overrun", runs_payload({{4000, 1}, {100, 2}}), {Kind::WrongCoverage, 0, 4100, 4096},
       "light runs cover 4100 blocks; a chunk has 4096"},
      {"short", runs_payload({{4000, 1}}), {Kind::WrongCoverage, 0, 4000, 4096},
       "light runs cover 4000 blocks; a chunk has 4096"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = LightLayer::decode(c.bytes);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(result.error().message(), c.text);
  }
}

TEST(LightPayload, RandomLayersRoundTrip) {
  std::mt19937 rng(1107);
  for (int trial = 0; trial < 40; ++trial) {
    LightLayer layer = LightLayer::uniform(static_cast<Light>(rng()));
    int writes = static_cast<int>(rng() % 3000);
    uint32_t palette = 1 + rng() % 5;  // few values give long runs
    for (int i = 0; i < writes; ++i) layer.set_at(rng() % kBlocksPerChunk, static_cast<Light>(rng() % palette));
    auto decoded = LightLayer::decode(layer.encode());
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    // Compared block by block, not by form: a layer whose writes left all values equal comes back
    // uniform.
    for (uint32_t i = 0; i < kBlocksPerChunk; ++i) ASSERT_EQ(decoded.value().at(i), layer.at(i)) << i;
  }
}

// The payload written run by run, one value at a time.
std::vector<uint8_t> runs_of(const LightLayer& layer) {
  std::vector<uint8_t> out;
  const auto put = [&](uint16_t v) { out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); };
  uint32_t start = 0;
  for (uint32_t i = 1; i <= kBlocksPerChunk; ++i) {
    if (i < kBlocksPerChunk && layer.at(i) == layer.at(start)) continue;
    put(static_cast<uint16_t>(i - start));
    put(layer.at(start));
    start = i;
  }
  // Four bytes mean a single run over the whole chunk, which is sent as tag 0 and the value
  // without its count.
  if (out.size() == 4) return {0, out[2], out[3]};
  out.insert(out.begin(), 1);
  return out;
}

// Layers with runs that start at the first block, end at the last, are one
// block long or cover all but one block, in both forms.
TEST(LightPayload, EncodesEveryRunOfTheLayerInOrder) {
  std::mt19937 rng(2213);
  std::vector<LightLayer> layers;
  layers.push_back(LightLayer::uniform(0xABCD));
  // Position 0 gives runs of 1 and 4095, position 2047 gives 2047, 1 and 2048, and position 4095
  // gives 4095 and 1.
  for (uint32_t at : {0u, 1u, 2047u, 4094u, 4095u}) {
    LightLayer layer = LightLayer::uniform(0x0F00);
    layer.set_at(at, 0xF00F);
    layers.push_back(std::move(layer));
  }
  LightLayer alternating;
  // No two neighbours agree, which makes the longest payload possible: 4096 runs, 1 + 4 * 4096 =
  // 16385 bytes.
  for (uint32_t i = 0; i < kBlocksPerChunk; ++i) alternating.set_at(i, static_cast<Light>(i % 2));
  layers.push_back(std::move(alternating));
  for (int trial = 0; trial < 20; ++trial) {
    LightLayer layer;
    const int writes = static_cast<int>(rng() % 5000);
    const uint32_t palette = 1 + rng() % 4;
    for (int i = 0; i < writes; ++i) {
      layer.set_at(rng() % kBlocksPerChunk, static_cast<Light>(0x101 * (rng() % palette)));
    }
    layers.push_back(std::move(layer));
  }
  for (size_t i = 0; i < layers.size(); ++i) {
    // The index tells the layer: 0 is uniform, 1 to 5 have one odd block, 6 alternates and 7 to 26
    // are random.
    SCOPED_TRACE(i);
    EXPECT_EQ(layers[i].encode(), runs_of(layers[i]));
  }
}

}  // namespace
}  // namespace varnok
