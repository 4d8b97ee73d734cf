// Far terrain a server streams, through the real session and App: which tiles are kept, what
// they are charged, and what happens when they do not fit.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "client/app/testing/live_session.h"
#include "core/log.h"

namespace varnok::client {
namespace {

using S = wire::ServerMessage;
using testing::LiveSession;

std::size_t log_lines_containing(const log::Capture& capture, std::string_view part) {
  std::size_t n = 0;
  for (const log::Event& e : capture.events()) n += e.message.find(part) != std::string::npos ? 1 : 0;
  return n;
}

// The finest tile, one sample a block: what a hostile server sends everywhere.
HorizonTile fine_tile() { return ChunkSummary::from_samples(1, std::vector<MaterialId>(4096, 1)).value(); }
HorizonTile coarse_tile() { return ChunkSummary::from_samples(5, {1}).value(); }

S summary_message(ChunkPos pos, const HorizonTile& tile) { return S{S::ChunkSummary{pos, tile.encode().value()}}; }

// Tiles are counted where they are kept, as near what they asked room for as a size function tells.
void expect_tiles_hold(const LiveSession& s, uint64_t held_before, uint64_t asked) {
  EXPECT_NEAR(static_cast<double>(s.total->held() - held_before), static_cast<double>(asked), asked / 20.0);
}

// Tiles are kept only where the horizon can draw them, a disc of four views and a few layers
// about the player's however tall the view, each charged to the session's total. A tile sent
// again replaces its charge; what a smaller view leaves behind, and what a domain change drops,
// gives its charge back.
TEST(LiveSessionHorizon, TilesAreKeptOnlyWhereTheHorizonDrawsAndAreCharged) {
  LiveSession s;
  log::Capture capture;
  s.say({S{S::GrantedViewDistance{8, 16}}});
  ASSERT_TRUE(s.settle());
  const uint64_t held_before = s.total->held();
  const HorizonTile tile = fine_tile();
  const uint64_t each = horizon_tile_bytes(tile);
  struct Case {
    ChunkPos pos;
    bool kept;
    bool kept_in_small_view;  // of 2/2
  };
  const Case cases[] = {
      {{9, 0, 0}, true, true},       {{3, 4, 3}, true, true},
      {{3, 5, 3}, true, false},      // the view of 2 reaches two layers and the margin
      {{20, 0, 0}, true, false},     {{0, 6, 20}, true, false},  // the highest layer kept in a view 16 tall
      {{0, 7, 20}, false, false},    {{0, -6, -20}, true, false}, {{0, -7, -20}, false, false},
      {{34, 0, 0}, true, false},     {{35, 0, 0}, false, false},
      {{24, 1, -24}, true, false},   {{25, 1, -25}, false, false},  // the disc, not its square
      {{0, 16, 0}, false, false},    {{-1000, 0, 0}, false, false},
  };
  std::vector<S> messages;
  std::size_t kept = 0;
  for (const Case& c : cases) {
    messages.push_back(summary_message(c.pos, tile));
    kept += c.kept ? 1 : 0;
  }
  s.say(std::move(messages));
  ASSERT_TRUE(s.settle());
  for (const Case& c : cases) EXPECT_EQ(s.app->world.horizon.tiles.contains(c.pos), c.kept) << debug_string(c.pos);
  expect_tiles_hold(s, held_before, kept * each);
  EXPECT_EQ(log_lines_containing(capture, "far outside the view"), 1u);

  // The same tile again and again, then a coarser one in its place.
  s.say(std::vector<S>(5, summary_message({20, 0, 0}, tile)));
  ASSERT_TRUE(s.settle());
  const uint64_t all_fine = s.total->held();
  expect_tiles_hold(s, held_before, kept * each);
  s.say({summary_message({20, 0, 0}, coarse_tile())});
  ASSERT_TRUE(s.settle());
  expect_tiles_hold(s, held_before, (kept - 1) * each + horizon_tile_bytes(coarse_tile()));
  EXPECT_LT(s.total->held(), all_fine - 8000) << "the fine tile's samples went back";

  // The view shrinks: the next frame's meshing step lets go of what lies beyond it.
  s.say({S{S::GrantedViewDistance{2, 2}}});
  ASSERT_TRUE(s.settle());
  s.app->remesh_within_budget();
  std::size_t still = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(s.app->world.horizon.tiles.contains(c.pos), c.kept_in_small_view) << debug_string(c.pos);
    still += c.kept_in_small_view ? 1 : 0;
  }
  expect_tiles_hold(s, held_before, still * each);

  s.say({S{S::DomainChanged{"elsewhere"}}});
  ASSERT_TRUE(s.settle());
  EXPECT_TRUE(s.app->world.horizon.tiles.empty());
  // Every tile's samples are back; the session's queues keep the room they grew to.
  EXPECT_LT(s.total->held(), held_before + each / 8);
}

// Tiles within the view that do not fit the session's total are refused, told once; a tile
// refused where an older one stood leaves the place empty, and a tile sent again where it is
// held still fits, its old charge given back first.
TEST(LiveSessionHorizon, TilesPastTheTotalAreRefusedWithOneNotice) {
  LiveSession s;
  log::Capture capture;
  s.say({S{S::GrantedViewDistance{8, 4}}, summary_message({0, 0, 12}, coarse_tile())});
  ASSERT_TRUE(s.settle());
  ASSERT_TRUE(s.app->world.horizon.tiles.contains({0, 0, 12}));
  const HorizonTile tile = fine_tile();
  const uint64_t each = horizon_tile_bytes(tile);
  // Room for three fine tiles and a half, besides the one in the message being applied.
  ASSERT_TRUE(s.total->charge(s.total->limit() - s.total->held() - s.total->bulk_reserve() - 4 * each - each / 2));
  const ChunkPos order[] = {{12, 0, 0}, {-12, 0, 0}, {0, 0, -12}, {0, 0, 12}, {12, 1, 12}};
  for (ChunkPos pos : order) {
    // One at a time: what waits in the session's queue is charged too.
    s.say({summary_message(pos, tile)});
    ASSERT_TRUE(s.settle());
  }
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(s.app->world.horizon.tiles.contains(order[i]), i < 3) << debug_string(order[i]);
  }
  EXPECT_EQ(s.app->tiles_refused, 2u);
  EXPECT_LE(s.total->held(), s.total->limit());
  EXPECT_EQ(log_lines_containing(capture, "more far terrain than the client holds"), 1u);

  s.say({summary_message({12, 0, 0}, tile)});
  ASSERT_TRUE(s.settle());
  EXPECT_TRUE(s.app->world.horizon.tiles.contains({12, 0, 0}));
  EXPECT_EQ(s.app->tiles_refused, 2u);
}

}  // namespace
}  // namespace varnok::client
