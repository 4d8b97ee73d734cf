#include <gtest/gtest.h>

#include <memory>

#include "client/app/app.h"
#include "client/app/testing/app_harness.h"
#include "core/log.h"

namespace varnok::client {
namespace {

using net::NetEvent;

class Mirror : public ::testing::Test {
 protected:
  App& app() { return *h.app; }
  void send(NetEvent event) { ASSERT_TRUE(h.events->send(std::move(event)).ok()); }
  void send_layers(ChunkPos pos) {
    send(NetEvent{NetEvent::ChunkLight{pos, std::make_unique<LightLayer>(LightLayer::uniform(7))}});
    FluidLayer wet;
    ASSERT_TRUE(wet.set(0, 0, 0, FluidWord::of(1, 27)));
    send(NetEvent{NetEvent::ChunkFluid{pos, std::make_unique<FluidLayer>(wet)}});
  }
  void send_all(ChunkPos pos) {
    send_layers(pos);
    send(NetEvent{NetEvent::ChunkSummary{pos, std::make_unique<ChunkSummary>(ChunkSummary::from_samples(5, {1}).value())}});
  }
  testing::AppHarness h;
};

// Light, fluid and far tiles are kept within the view and a margin of two
// chunks around it (far tiles in a disc four views wide, at most as far as
// the fog can reach, and no more than four layers up or down); beyond,
// nothing is stored, and what the view leaves behind as it moves is dropped.
TEST_F(Mirror, KeepsWorldDataOnlyWithinTheViewAndAMargin) {
  app().requested_view = ViewDistance{8, 4};
  app().camera_chunk = {0, 0, 0};
  struct Case {
    ChunkPos pos;
    bool layers;  // light and fluid kept
    bool tile;    // horizon tile kept
  };
  const Case cases[] = {
      {{10, 6, -10}, true, true},      // the corner of view and margin
      {{11, 0, 0}, false, true},       // past it for layers, far terrain reaches 34
      {{0, 7, 0}, false, false},       // too high for both
      {{-24, 0, 24}, false, true},
      {{-25, 0, 25}, false, false},    // inside the square, outside the disc
      {{0, 0, -35}, false, false},
      {{58000, 0, 0}, false, false},
      {{0, -2147483647 - 1, 0}, false, false},
  };
  for (const Case& c : cases) send_all(c.pos);
  log::Capture capture;
  ASSERT_TRUE(app().apply_server_messages());
  for (const Case& c : cases) {
    EXPECT_EQ(app().world.light.contains(c.pos), c.layers) << c.pos.x << " " << c.pos.y << " " << c.pos.z;
    EXPECT_EQ(app().world.fluid.contains(c.pos), c.layers) << c.pos.x << " " << c.pos.y << " " << c.pos.z;
    EXPECT_EQ(app().world.horizon.tiles.contains(c.pos), c.tile) << c.pos.x << " " << c.pos.y << " " << c.pos.z;
  }
  EXPECT_EQ(capture.with_message("the server sent world data far outside the view; the client does not keep it").size(),
            1u)
      << "one line for the session, however much is refused";
  EXPECT_EQ(app().mirror_refused, 7u * 2 + 5);

  // The granted view is the one in force; a chunk held far away keeps its layers.
  app().granted_view = ViewDistance{2, 2};
  app().world.chunks.insert_or_assign(ChunkPos{9, 0, 0}, Chunk::uniform({9, 0, 0}, 1));
  send_layers({9, 0, 0});
  send_all({5, 0, 0});
  ASSERT_TRUE(app().apply_server_messages());
  EXPECT_TRUE(app().world.light.contains({9, 0, 0}) && app().world.fluid.contains({9, 0, 0}));
  EXPECT_FALSE(app().world.light.contains({5, 0, 0}));
  EXPECT_TRUE(app().world.horizon.tiles.contains({5, 0, 0}));

  // The camera moves on: the next frame lets go of what lies behind.
  app().world.chunks.erase(ChunkPos{9, 0, 0});
  app().camera_chunk = {40, 0, 0};
  app().remesh_within_budget();
  EXPECT_TRUE(app().world.light.empty());
  EXPECT_TRUE(app().world.fluid.empty());
  EXPECT_FALSE(app().world.horizon.tiles.contains({-24, 0, 24}));
  EXPECT_FALSE(app().world.horizon.tiles.contains({5, 0, 0}));
  EXPECT_FALSE(app().world.horizon.tiles.contains({11, 0, 0})) << "far terrain reaches four views of 2";
  EXPECT_FALSE(app().world.horizon.tiles.contains({10, 6, -10})) << "too high for a view of 2";
  const std::vector<ChunkPos>& dropped = h.renderer.dropped;
  EXPECT_NE(std::find(dropped.begin(), dropped.end(), ChunkPos{-24, 0, 24}), dropped.end()) << "its mesh goes too";
  send_all({48, 0, 0});
  ASSERT_TRUE(app().apply_server_messages());
  EXPECT_TRUE(app().world.horizon.tiles.contains({48, 0, 0})) << "within reach of where the camera is now";
}

}  // namespace
}  // namespace varnok::client
