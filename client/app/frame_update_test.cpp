#include <gtest/gtest.h>

#include "client/app/app.h"
#include "client/app/testing/app_harness.h"

namespace varnok::client {
namespace {

class FrameUpdate : public ::testing::Test {
 protected:
  FrameUpdate() {
    app().world.chunks.emplace(ChunkPos{0, 0, 0}, Chunk::uniform({0, 0, 0}, 0));
    PredictedBody body;
    body.body.pos = {24.0f, 24.0f, 24.0f};
    app().body = body;
  }
  App& app() { return *h.app; }
  std::vector<net::Command::PlayerInput> inputs() {
    std::vector<net::Command::PlayerInput> out;
    while (auto c = h.commands->try_recv()) {
      if (auto* p = std::get_if<net::Command::PlayerInput>(&c.value().value)) out.push_back(*p);
    }
    return out;
  }
  testing::AppHarness h;
};

TEST_F(FrameUpdate, StepsTwentyTimesASecondCarryingTheRest) {
  FrameInput input;
  input.forward = 1;
  app().prepare_render(input, 0.04f);
  EXPECT_TRUE(inputs().empty());
  EXPECT_NEAR(app().step_accumulator, 0.04f, 1e-6f);

  app().prepare_render(input, 0.1f);
  const auto sent = inputs();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].seq, sent[0].seq + 1);
  EXPECT_NEAR(app().step_accumulator, 0.04f, 1e-5f);
  // Yaw 0 looks along +z.
  EXPECT_NEAR(sent[0].walk[2], 1.0f, 1e-6f);
  EXPECT_EQ(sent[0].walk[1], 0.0f);

  // A long stall steps four times and drops the rest.
  app().prepare_render(input, 0.5f);
  EXPECT_EQ(inputs().size(), 4u);
  EXPECT_EQ(app().step_accumulator, 0.0f);

  app().movement_paused = true;
  app().prepare_render(input, 0.1f);
  EXPECT_TRUE(inputs().empty());
}

TEST_F(FrameUpdate, TheViewStaysWithinItsLimits) {
  FrameInput input;
  for (float look : {1e6f, -1e6f, 3.0e3f, -7.0e3f}) {
    input.look_x = look;
    input.look_y = look;
    app().prepare_render(input, 0.0f);
    EXPECT_GE(app().pitch, -1.5697963f);
    EXPECT_LE(app().pitch, 1.5697963f);
    EXPECT_GE(app().yaw, 0.0f);
    EXPECT_LT(app().yaw, 6.2831855f);
  }
}

TEST_F(FrameUpdate, SprintOnlyWhereTheServerAllowsIt) {
  FrameInput input;
  input.forward = 1;
  input.sprint = 1;
  app().prepare_render(input, 0.05f);
  ASSERT_EQ(inputs().at(0).buttons & 2u, 2u);
  app().prediction.abilities.sprint = false;
  app().prepare_render(input, 0.05f);
  EXPECT_EQ(inputs().at(0).buttons & 2u, 0u);
}

TEST_F(FrameUpdate, WithoutABodyTheCameraFliesAndNothingIsSent) {
  app().body.reset();
  app().settings.fly_speed = 12.0f;
  FrameInput input;
  input.forward = 1;
  app().prepare_render(input, 0.25f);
  EXPECT_NEAR(app().camera_offset[2], 3.0f, 1e-4f) << "12 blocks a second from 0";
  input.sprint = 1;
  app().prepare_render(input, 0.5f);  // 24 blocks more
  EXPECT_EQ(app().camera_chunk, (ChunkPos{0, 0, 1}));
  EXPECT_NEAR(app().camera_offset[2], 11.0f, 1e-4f);
  EXPECT_TRUE(inputs().empty());
}

}  // namespace
}  // namespace varnok::client
