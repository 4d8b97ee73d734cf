/*
 * Runs x positions through Camera::reanchor and checks the chunk they end in and the local rest,
 * with y left alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "client/render/frame_uniforms.h"

namespace varnok::client::render {
namespace {

TEST(CameraReanchor, KeepsTheLocalPositionWithinAChunk) {
  struct Case {
    float local;
    int32_t chunk_before;
    int32_t chunk_after;
    float local_after;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 47.9999 holds two whole chunks and leaves 15.9999, while -0.5 goes one chunk down and leaves
  // 15.5.
  const Case cases[] = {
      {8.0f, 3, 3, 8.0f},
      {16.0f, 0, 1, 0.0f},
      {-0.5f, 0, -1, 15.5f},
      {47.9999f, 0, 2, 15.9999f},
      {-1e-8f, 5, 4, 15.999999f},  // would round to 16 as a float
      {32.0f, INT32_MAX - 1, INT32_MAX, 0.0f},
      // Far beyond any chunk: the step saturates, the rest is clamped.
      {1e30f, 7, INT32_MAX, 15.999999f},
      {-1e30f, 7, INT32_MIN + 7, 0.0f},
  };
  for (const Case& c : cases) {
    Camera camera;
    camera.chunk = {c.chunk_before, 0, 0};
    camera.local = {c.local, 8.0f, 8.0f};
    camera.reanchor();
    EXPECT_EQ(camera.chunk.x, c.chunk_after) << c.local;
    EXPECT_NEAR(camera.local[0], c.local_after, 1e-4f) << c.local;
    // Checked by itself because the tolerance above would accept 16 where 15.999999 is expected.
    EXPECT_LT(camera.local[0], 16.0f) << c.local;
    EXPECT_EQ(camera.chunk.y, 0);
    EXPECT_EQ(camera.local[1], 8.0f);
  }
  Camera odd;
  odd.local = {nan, 8.0f, 8.0f};
  odd.reanchor();
  EXPECT_EQ(odd.chunk, (ChunkPos{0, 0, 0})) << "not a number moves nothing";
}

}  // namespace
}  // namespace varnok::client::render
