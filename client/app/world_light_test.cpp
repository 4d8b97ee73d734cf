/*
 * Checks what WorldLight answers from hand-built light layers: block lookup across chunk borders,
 * the answers where no layer is held, and which blocks light_around and light_for_body take their
 * brightest channels from. Each test fills a map of layers keyed by chunk position and wraps a
 * WorldLight around it. The map must outlive that object, which keeps a reference to it and not a
 * copy.
 */
#include "client/app/world_light.h"

#include <gtest/gtest.h>

#include <map>

namespace varnok::client {
namespace {

TEST(WorldLight, ReadsLayersAndAnswersForMissingOnes) {
  std::pmr::map<ChunkPos, LightLayer> layers;
  WorldLight none(layers);
  EXPECT_EQ(none.light_at({5, 5, 5}), 0);
  EXPECT_FLOAT_EQ(none.sun_at({5, 5, 5}), 1.0f);
  // Where sun_at answers open sky, the two brightest-of lookups give a sun of 0: they take a
  // missing layer as dark, as light_at does.
  EXPECT_EQ(none.light_around({5, 5, 5}), (LightRgbs{0, 0, 0, 0}));
  EXPECT_EQ(none.light_for_body({0.5, 0.5, 0.5}, 5.4f), (LightRgbs{0, 0, 0, 0}));

  // A chunk is 16 blocks wide, so chunk 1 spans x = 16..31, the two ends read below.
  layers.emplace(ChunkPos{1, 0, 0}, LightLayer::uniform(light::pack(6, 1, 2, 3)));
  LightLayer west;
  west.set(15, 0, 0, light::pack(9, 0, 0, 15));
  layers.emplace(ChunkPos{-1, 0, 0}, std::move(west));

  WorldLight l(layers);
  EXPECT_EQ(l.light_at({16, 0, 0}), light::pack(6, 1, 2, 3));
  EXPECT_EQ(l.light_at({31, 15, 15}), light::pack(6, 1, 2, 3)) << "uniform everywhere in its chunk";
  EXPECT_EQ(l.light_at({-1, 0, 0}), light::pack(9, 0, 0, 15)) << "x = 15 of chunk -1";
  EXPECT_FLOAT_EQ(l.sun_at({-1, 0, 0}), 9.0f / 15.0f);
  // Block -2 is x = 14 of the held chunk -1 and was not set, so it reads 0 and not the 1 of a
  // missing layer.
  EXPECT_FLOAT_EQ(l.sun_at({-2, 0, 0}), 0.0f);
}

TEST(WorldLight, AroundTakesTheBrightestNeighbourPerChannel) {
  std::pmr::map<ChunkPos, LightLayer> layers;
  LightLayer layer;
  layer.set(5, 6, 5, light::pack(15, 0, 0, 0));
  layer.set(4, 5, 5, light::pack(0, 0, 9, 0));
  layer.set(5, 5, 7, light::pack(0, 15, 0, 0));  // two away: not a neighbour
  layers.emplace(ChunkPos{0, 0, 0}, std::move(layer));
  EXPECT_EQ(WorldLight(layers).light_around({5, 5, 5}), (LightRgbs{1.0f, 0.0f, 9.0f / 15.0f, 0.0f}));
}

// Each block y shows itself in one channel, so the result tells which blocks
// a body sampled.
std::pmr::map<ChunkPos, LightLayer> layers_by_height() {
  // Block 5 gives 5 % 4 = 1 and lights red alone. The pattern repeats after four blocks, so a
  // result is unambiguous only for a body that spans fewer.
  LightLayer layer;
  for (int32_t y = 0; y < 16; ++y) {
    const uint8_t v = static_cast<uint8_t>(15);
    layer.set(0, y, 0,
              y % 4 == 0   ? light::pack(v, 0, 0, 0)
              : y % 4 == 1 ? light::pack(0, v, 0, 0)
              : y % 4 == 2 ? light::pack(0, 0, v, 0)
                           : light::pack(0, 0, 0, v));
  }
  std::pmr::map<ChunkPos, LightLayer> layers;
  layers.emplace(ChunkPos{0, 0, 0}, std::move(layer));
  return layers;
}

TEST(WorldLight, ABodySamplesNearItsFeetAndBelowItsTop) {
  const auto layers = layers_by_height();
  WorldLight l(layers);
  struct Case {
    double feet_y;
    float height;
    LightRgbs seen;  // channels of blocks y % 4 = 0, 1, 2, 3
  };
  const Case cases[] = {
      // 5.4 cells: feet + 0.05, + 0.9, + 1.75 blocks.
      {4.949, 5.4f, {1, 1, 1, 0}},  // 4.999 (4), 5.849 (5), 6.699 (6)
      {4.951, 5.4f, {0, 1, 1, 0}},  // 5.001 (5), 5.851 (5), 6.701 (6)
      {4.249, 5.4f, {1, 1, 0, 0}},  // 4.299, 5.149, 5.999 (5)
      {4.251, 5.4f, {1, 1, 1, 0}},  // 4.301, 5.151, 6.001 (6)
      // Height 0: feet + 0.05 twice, the feet block once.
      {4.96, 0.0f, {1, 1, 0, 0}},
      {4.94, 0.0f, {1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(l.light_for_body({0.5, c.feet_y, 0.5}, c.height), c.seen) << c.feet_y << " " << c.height;
  }
}

}  // namespace
}  // namespace varnok::client
