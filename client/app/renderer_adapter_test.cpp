/*
 * Checks over a headless renderer that the adapter's star and cloud calls land in the renderer's
 * own cloud state, read back through the public member. It is skipped where no headless context
 * can be made.
 */
#include "client/app/renderer_adapter.h"

#include <gtest/gtest.h>

#include "client/render/testing/test_renderer.h"

namespace varnok::client {
namespace {

TEST(RendererAdapterSky, CloudsAndStarsReachTheDeck) {
  auto made = render::testing::test_renderer();
  if (!made) GTEST_SKIP() << "no headless context";
  RendererAdapter adapter(std::move(*made));
  // Bound after the move into the adapter; a reference taken from `*made` would watch the emptied
  // source instead.
  render::Clouds& clouds = adapter.renderer.clouds;

  adapter.reset_stars(99);
  EXPECT_EQ(clouds.seed, 99u);
  EXPECT_GT(clouds.star_entries, 0u);
  adapter.upload_stars({5, 6, 7});
  EXPECT_EQ(clouds.world_position, (std::array<int64_t, 3>{5, 6, 7}));

  CloudsFrame frame;
  frame.deck = wire::CloudDeckSpec{.base = 90, .thickness = 20, .cell = 6};
  frame.weather.cover = 0.4f;
  frame.map = std::make_shared<const wire::CloudGrid>(wire::CloudGrid{.cell = 8, .size = 1, .cover = {3}, .darkness = {},
                                                                           .stratocumulus = {}, .altocumulus = {}, .cumulonimbus = {}});
  frame.quality = 3;
  frame.seconds = 0.25f;
  adapter.set_clouds(frame);
  // The repeat separates what adds up from what does not: 0.25 + 0.25 gives 0.5 seconds, while the
  // same map pointer stays at one upload.
  adapter.set_clouds(frame);
  EXPECT_EQ(clouds.deck, frame.deck);
  EXPECT_EQ(clouds.weather->cover, 0.4f);
  EXPECT_EQ(clouds.quality, 3);
  EXPECT_EQ(clouds.seconds, 0.5f) << "the deck's clock adds each frame's seconds";
  EXPECT_EQ(clouds.map, frame.map);
  EXPECT_EQ(clouds.map_uploads, 1u);
}

}  // namespace
}  // namespace varnok::client
