/*
 * Drives an App built by a test harness, calling its handlers directly with the values a server
 * would send, and checks both the app's own state and the calls recorded by the harness's
 * renderer. Each test gets a new harness, so no state passes between tests, but within a test the
 * order of calls matters. Chunk positions come in two frames: handlers and the world mirror use
 * the server's, while the renderer is addressed with origin_shift added.
 */
#include "client/app/app.h"

#include <gtest/gtest.h>

#include "client/app/testing/app_harness.h"
#include "core/log.h"

namespace varnok::client {
namespace {

TEST(App, ChunksOutOfRangeLieBeyondTheViewEllipsoid) {
  testing::AppHarness h;
  App& app = *h.app;
  // The camera 11 blocks into chunk 0 along x, in the middle otherwise: chunk
  // (5, 0, 0) is centred 80 + 8 - 11 = 77 blocks away.
  app.camera_offset = {11.0f, 8.0f, 8.0f};
  // Without radii, or with one of them 0, no chunk counts as out of range, however far away it is.
  EXPECT_FALSE(app.chunk_out_of_range({100, 0, 0})) << "no radii yet";
  app.fog_radii = {{64.0f, 0.0f}};
  EXPECT_FALSE(app.chunk_out_of_range({100, 0, 0})) << "a radius of 0";

  app.fog_radii = {{64.0f, 32.0f}};
  // A 16-block chunk reaches 8 * sqrt(3) = 13.86 blocks from its centre, and that reach counts in
  // its favour: 77 - 13.86 = 63.14 is within 64, while the next case gives 78 - 13.86 = 64.14.
  EXPECT_FALSE(app.chunk_out_of_range({5, 0, 0}));
  app.camera_offset[0] = 10.0f;  // 78 blocks
  EXPECT_TRUE(app.chunk_out_of_range({5, 0, 0}));
  EXPECT_FALSE(app.chunk_out_of_range({0, 2, 0})) << "32 blocks up: 18.14 past the chunk's radius";
  EXPECT_TRUE(app.chunk_out_of_range({0, 3, 0}));

  // The origin shift moves the mirror against the camera.
  app.origin_shift = {-5, 0, 0};
  // Mirror chunk 5 plus the shift of -5 lands in the camera's own chunk 0. Moving the camera to
  // chunk -5 puts five chunks between them again, the 78 blocks from above.
  EXPECT_FALSE(app.chunk_out_of_range({5, 0, 0}));
  app.camera_chunk = {-5, 0, 0};
  EXPECT_TRUE(app.chunk_out_of_range({5, 0, 0}));
  EXPECT_TRUE(app.chunk_out_of_range({INT32_MIN, INT32_MIN, INT32_MIN})) << "no overflow far away";
}

TEST(App, NotifyKeepsTheNewestFiveAndLogs) {
  testing::AppHarness h;
  log::Capture capture;
  for (int i = 0; i < 7; ++i) h.app->notify(std::string("n").append(std::to_string(i)));
  ASSERT_EQ(h.app->notices.size(), 5u);
  // Seven notices go in and the list holds five, so the oldest two, n0 and n1, fall off the front.
  EXPECT_EQ(h.app->notices.front().text, "n2");
  EXPECT_EQ(h.app->notices.back().text, "n6");
  ASSERT_EQ(capture.with_message("n6").size(), 1u);
  EXPECT_EQ(capture.with_message("n6")[0].level, log::Level::Warn);
  EXPECT_EQ(capture.with_message("n6")[0].target, "client::app");
}

TEST(App, ASecondRebindRetargetsTheCapture) {
  testing::AppHarness h;
  h.app->start_rebind("jump");
  // The first capture is still waiting for a key here; the later action replaces it.
  h.app->start_rebind("m:wave");
  EXPECT_EQ(h.app->rebind_action, "m:wave");
}

class Apply : public ::testing::Test {
 protected:
  // The harness owns the App, so this reference is good only as long as the fixture lives.
  App& app() { return *h.app; }
  static HorizonTile tile() { return ChunkSummary::from_samples(5, {1}).value(); }
  testing::AppHarness h;
};

TEST_F(Apply, DomainChangeDropsEveryChunkAndHorizonMesh) {
  app().origin_shift = {3125, 0, 3125};
  app().camera_chunk = app().origin_shift;  // the mirror's origin, where the jump put the camera
  app().on_chunk_data(Chunk::uniform({0, 0, 0}, 1), {1, 2, 3}, std::nullopt);
  app().on_chunk_data(Chunk::uniform({1, 0, 0}, 1), {1, 2, 3}, std::nullopt);
  app().on_chunk_summary({9, 0, 0}, tile());
  app().on_chunk_summary({-9, 1, 0}, tile());
  app().on_chunk_light({0, 0, 0}, LightLayer::uniform(1));
  // A parked position has no mesh of its own: 20 + 3125 = 3145 is absent from the dropped list
  // below, though the parked set is still emptied.
  app().horizon_parked = {{20, 0, 0}};
  app().entities.entries[7];
  app().particles.list.resize(3);
  app().bolts.resize(2);
  app().footstep_distance = 2.5f;

  log::Capture capture;
  app().on_domain_changed("mine");
  // Chunks and horizon tiles come out as one ascending list, each moved by the shift: tile -9
  // becomes 3116 and tile 9 becomes 3134. The comparison is exact, so a position dropped twice
  // would fail.
  EXPECT_EQ(h.renderer.dropped,
            (std::vector<ChunkPos>{{3116, 1, 3125}, {3125, 0, 3125}, {3126, 0, 3125}, {3134, 0, 3125}}));
  EXPECT_TRUE(app().world.chunks.empty());
  EXPECT_TRUE(app().world.horizon.tiles.empty());
  EXPECT_TRUE(app().world.light.empty());
  EXPECT_TRUE(app().horizon_parked.empty());
  EXPECT_TRUE(app().entities.entries.empty());
  EXPECT_TRUE(app().particles.list.empty());
  EXPECT_TRUE(app().bolts.empty());
  EXPECT_EQ(app().footstep_distance, 0.0f);
  EXPECT_EQ(app().pending_domain, "mine");
  auto logged = capture.with_message("moved to another domain");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, log::Level::Info);
  EXPECT_EQ(logged[0].target, "client::app");
  EXPECT_EQ(logged[0].field("domain"), "mine");

  // The new domain's first chunk or tile takes the label down.
  app().on_chunk_light({0, 0, 0}, LightLayer::uniform(1));
  // Light alone doesn't count as arrival, so the label stays up until a tile or chunk comes.
  EXPECT_EQ(app().pending_domain, "mine");
  app().on_chunk_summary({4, 0, 0}, tile());
  EXPECT_EQ(app().pending_domain, std::nullopt);
  app().on_domain_changed("other");
  app().on_chunk_data(Chunk::uniform({0, 0, 0}, 1), {}, std::nullopt);
  EXPECT_EQ(app().pending_domain, std::nullopt);

  // A server moving the player to the same domain again and again: each move clears the
  // world, and the log says it once.
  for (int i = 0; i < 100; ++i) app().on_domain_changed("other");
  app().on_domain_changed("mine");
  EXPECT_TRUE(app().world.chunks.empty());
  // One line each for "mine", "other" and "mine" again: a name is logged anew once another domain
  // has come between.
  EXPECT_EQ(capture.with_message("moved to another domain").size(), 3u);
}

TEST_F(Apply, ChunkDataTintsItsColumnAndStoresItsWeather) {
  wire::ChunkFog fog;
  fog.visibility = 40;
  app().on_chunk_data(Chunk::uniform({2, 5, -3}, 1), {10, 20, 30}, fog);
  app().on_chunk_data(Chunk::uniform({2, 6, -3}, 1), {10, 20, 30}, std::nullopt);
  EXPECT_TRUE(app().world.holds({2, 5, -3}));
  // Tint and weather belong to a column, so y is left out and two chunks of one column make two
  // calls. A missing fog is passed on as nullopt, not skipped.
  EXPECT_EQ(h.renderer.tints, (std::vector<testing::ColumnTint>{{2, -3, {10, 20, 30}}, {2, -3, {10, 20, 30}}}));
  EXPECT_EQ(h.renderer.weather, (std::vector<testing::ColumnWeather>{{2, -3, fog}, {2, -3, std::nullopt}}));
}

TEST_F(Apply, UnloadDropsAMeshOnlyWhereSomethingWasHeld) {
  app().origin_shift = {1, 0, 0};
  app().on_chunk_data(Chunk::uniform({0, 0, 0}, 1), {}, std::nullopt);
  app().on_chunk_summary({5, 0, 0}, tile());
  app().horizon_parked = {{5, 0, 0}, {6, 0, 0}};
  app().on_chunk_unload({7, 0, 0});
  // Nothing was held at 7, so the renderer isn't called.
  EXPECT_TRUE(h.renderer.dropped.empty());
  app().on_chunk_unload({5, 0, 0});
  app().on_chunk_unload({0, 0, 0});
  // A horizon tile and a full chunk are both dropped on unload, at their shifted positions: 5
  // becomes 6 and 0 becomes 1. The parked entry for 5 goes too, while 6 stays.
  EXPECT_EQ(h.renderer.dropped, (std::vector<ChunkPos>{{6, 0, 0}, {1, 0, 0}}));
  EXPECT_EQ(app().horizon_parked, (std::set<ChunkPos>{{6, 0, 0}}));
}

// A grant is never more than the client asked for, whatever the server says; a cap is said
// once per grant, not again while the server repeats it.
TEST_F(Apply, GrantedViewDistanceIsClampedAndACapIsLogged) {
  app().requested_view = {12, 8};
  struct Case {
    uint8_t h, v;
    ViewDistance granted;
    bool logged;
  };
  // The cases share one App, so their order matters. 32x16 is logged right after 40x20 though both
  // clamp to 12x8, because the raw grant changed. 12x9 is silent: its horizontal part equals the
  // request. A grant of 0 is raised to 1.
  for (const Case& c : {Case{12, 8, {12, 8}, false}, Case{0, 0, {1, 1}, true}, Case{40, 20, {12, 8}, true},
                        Case{40, 20, {12, 8}, false}, Case{32, 16, {12, 8}, true}, Case{32, 16, {12, 8}, false},
                        Case{6, 3, {6, 3}, true}, Case{12, 9, {12, 8}, false}, Case{255, 255, {12, 8}, true}}) {
    // A new capture for each case keeps earlier lines out of the count.
    log::Capture capture;
    app().on_granted_view_distance(c.h, c.v);
    EXPECT_EQ(app().granted_view, c.granted);
    auto logged = capture.with_message("the server capped the view distance");
    ASSERT_EQ(logged.size(), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_EQ(logged[0].field("asked"), "12");
      // The log carries the server's raw number, such as 40, not the clamped 12.
      EXPECT_EQ(logged[0].field("granted"), std::to_string(c.h));
    }
  }
}

TEST_F(Apply, FluidTableReachesRendererAndMirror) {
  app().on_fluid_table({{1, "water", 30, {0, 0, 255}, 0.5f}, {2, "lava", 31, {255, 0, 0}, 0.9f}});
  EXPECT_EQ(h.renderer.material_tints, (std::vector<std::vector<MaterialOpacity>>{{{30, 0.5f}, {31, 0.9f}}}));
  // The mirror's table is indexed by fluid id and yields the material: fluid 2 gives 31.
  EXPECT_EQ(app().world.fluid_material[2], 31);
}

TEST_F(Apply, ConnectedLabelsAndNoticesFirstContact) {
  const std::string fp = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  app().on_connected("1.2.3.4:47811", fp, false);
  // The label shows the first 12 digits of the fingerprint, the notice the first 16.
  EXPECT_EQ(app().connection_label, "1.2.3.4:47811 0123456789ab");
  EXPECT_TRUE(app().notices.empty());
  app().on_connected("1.2.3.4:47811", fp, true);
  ASSERT_EQ(app().notices.size(), 1u);
  EXPECT_EQ(app().notices[0].text, "first connection to 1.2.3.4:47811: pinned certificate 0123456789abcdef\u2026");
}

}  // namespace
}  // namespace varnok::client
