#include "client/app/app.h"

#include <gtest/gtest.h>

#include "client/app/testing/app_harness.h"
#include "core/log.h"

namespace varnok::client {
namespace {

TEST(App, ChunksOutOfRangeLieBeyondTheViewEllipsoid) {
  testing::AppHarness h;
  App &app = *h.app;
  // The camera 11 blocks into chunk 0 along x, in the middle otherwise: chunk
  // (5, 0, 0) is centred 80 + 8 - 11 = 77 blocks away.
  app.camera_offset = {11.0f, 8.0f, 8.0f};
  EXPECT_FALSE(app.chunk_out_of_range({100, 0, 0})) << "no radii yet";
  app.fog_radii = {{64.0f, 0.0f}};
  EXPECT_FALSE(app.chunk_out_of_range({100, 0, 0})) << "a radius of 0";

  app.fog_radii = {{64.0f, 32.0f}};
  EXPECT_FALSE(app.chunk_out_of_range({5, 0, 0}));
  app.camera_offset[0] = 10.0f;  // 78 blocks
  EXPECT_TRUE(app.chunk_out_of_range({5, 0, 0}));
  EXPECT_FALSE(app.chunk_out_of_range({0, 2, 0})) << "32 blocks up: 18.14 past the chunk's radius";
  EXPECT_TRUE(app.chunk_out_of_range({0, 3, 0}));

  // The origin shift moves the mirror against the camera.
  app.origin_shift = {-5, 0, 0};
  EXPECT_FALSE(app.chunk_out_of_range({5, 0, 0}));
  app.camera_chunk = {-5, 0, 0};
  EXPECT_TRUE(app.chunk_out_of_range({5, 0, 0}));
  EXPECT_TRUE(app.chunk_out_of_range({INT32_MIN, INT32_MIN, INT32_MIN})) << "no overflow far away";
}

TEST(App, NotifyKeepsTheNewestFiveAndLogs) {
  testing::AppHarness h;
  log::Capture capture;
  for (int i = 0; i < 7; ++i) h.app->notify("n" + std::to_string(i));
  ASSERT_EQ(h.app->notices.size(), 5u);
  EXPECT_EQ(h.app->notices.front().text, "n2");
  EXPECT_EQ(h.app->notices.back().text, "n6");
  ASSERT_EQ(capture.with_message("n6").size(), 1u);
  EXPECT_EQ(capture.with_message("n6")[0].level, log::Level::Warn);
  EXPECT_EQ(capture.with_message("n6")[0].target, "client::app");
}

}  // namespace
}  // namespace varnok::client
