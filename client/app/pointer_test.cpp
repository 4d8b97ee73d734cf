/*
 * Runs the pointer code against a harness whose clock stands still until a test moves it, in a
 * world of one chunk that starts as air. A test fills blocks, calls the App as a frame or key
 * press would, and reads the commands that came out of the queue. The eye looks straight along +x
 * from cell (0.5, 24.5, 25.5), so a filled block (2, 8, 8) is first met at cell (6, 24, 25), a
 * position that returns throughout.
 */
#include <gtest/gtest.h>

#include "client/app/app.h"
#include "client/app/testing/app_harness.h"

namespace varnok::client {
namespace {

using namespace std::chrono_literals;

constexpr MaterialId kStone = 1;
constexpr MaterialId kWood = 2;
// Minus half pi, which view_direction turns into +x.
constexpr float kYawPlusX = -1.5707964f;

class Pointer : public ::testing::Test {
 protected:
  Pointer() {
    // The lambda reads now_ through this at each call, so wait takes effect at once.
    app().clock = [this] { return *now_; };
    app().world.chunks.emplace(ChunkPos{0, 0, 0}, Chunk::uniform({0, 0, 0}, 0));
    PredictedBody body;
    // The eye sits 4.86 cells above the body's position, which puts it at y = 24.5.
    body.body.pos = {0.5f, 24.5f - 4.86f, 25.5f};
    app().body = body;
    app().yaw = kYawPlusX;
  }
  App& app() { return *h.app; }
  Chunk& chunk() { return app().world.chunks.at({0, 0, 0}); }
  void wait(SessionTime d) { *now_ += d; }
  void fill_block(LocalBlockPos b, MaterialId m) { chunk().set_block(b, BlockState::uniform(m)); }
  // Empties the queue, so each call returns just the commands sent since the one before.
  std::vector<net::Command> sent() {
    std::vector<net::Command> out;
    while (auto c = h.commands->try_recv()) out.push_back(std::move(c.value()));
    return out;
  }
  template <typename T>
  static std::vector<T> only(const std::vector<net::Command>& commands) {
    std::vector<T> out;
    for (const auto& c : commands) {
      if (const T* v = std::get_if<T>(&c.value)) out.push_back(*v);
    }
    return out;
  }

  // An empty position in the result is a dig that was cancelled.
  static std::vector<std::optional<BlockPos>> digs(const std::vector<net::Command>& commands) {
    std::vector<std::optional<BlockPos>> out;
    for (const auto& d : only<net::Command::Dig>(commands)) out.push_back(d.pos);
    return out;
  }
  using Digs = std::vector<std::optional<BlockPos>>;

  // Must stay declared before now_, whose initialiser reads h.app.
  testing::AppHarness h;
  std::shared_ptr<App::Clock::time_point> now_ = std::make_shared<App::Clock::time_point>(h.app->clock_origin + 1s);
};

TEST_F(Pointer, AFigureInReachIsPunchedEvery400msAndStopsTheDig) {
  fill_block({4, 8, 8}, kStone);  // behind the figure
  EntityRecord figure;
  figure.collider = Collider{1.8f, 5.4f};
  // The figure stands around x = 8, nearer than the stone at cell 12, so it is met first.
  figure.track.entries.push_back(Snapshot{.offset = {8.0f, 20.0f, 25.5f}});
  app().entities.entries.emplace(7, figure);
  for (int frame = 0; frame < 10; ++frame) {
    app().advance();
    wait(100ms);
  }
  const auto out = sent();
  EXPECT_EQ(only<net::Command::Punch>(out).size(), 3u) << "at 0, 400 and 800 ms";
  EXPECT_EQ(digs(out), Digs(10, std::nullopt)) << "every frame";

  // A wall nearer than the figure hides it.
  fill_block({1, 8, 8}, kStone);
  // The clock stands at 1000 ms, 200 ms after the last punch, so none is due yet. It is the dig
  // with a position, in place of a cancel, that shows the figure is hidden.
  app().advance();
  const auto behind = sent();
  EXPECT_TRUE(only<net::Command::Punch>(behind).empty());
  EXPECT_EQ(digs(behind), (Digs{BlockPos{3, 24, 25}}));
}

TEST_F(Pointer, BreakingABlockPausesBeforeTheNext) {
  fill_block({2, 8, 8}, kStone);
  fill_block({3, 8, 8}, kStone);
  app().advance();
  EXPECT_EQ(digs(sent()), (Digs{BlockPos{6, 24, 25}}));

  fill_block({2, 8, 8}, 0);  // the server broke it
  wait(16ms);
  // The held block is empty and the aim has moved on to block 3: the dig is cancelled and the
  // pause runs until 200 ms from now.
  app().advance();
  EXPECT_EQ(digs(sent()), (Digs{std::nullopt}));
  for (int frame = 0; frame < 11; ++frame) {
    wait(16ms);
    app().advance();
  }
  EXPECT_TRUE(sent().empty()) << "176 ms into the pause";
  // 176 + 24 is 200 ms exactly, and the pause is over at that moment, not after it.
  wait(24ms);
  app().advance();
  EXPECT_EQ(digs(sent()), (Digs{BlockPos{9, 24, 25}}));
}

TEST_F(Pointer, TheHeldTargetSticksWhileTheRayCrossesItsBlock) {
  fill_block({2, 8, 8}, kStone);
  fill_block({2, 8, 9}, kStone);
  app().advance();
  ASSERT_EQ(app().held_dig_target, (std::array<int32_t, 3>{6, 24, 25}));
  // Turned a little toward +z the aim moves to another cell of the block;
  // the target stays.
  app().yaw = kYawPlusX + 0.15f;
  // The ray meets the plane x = 6 after 5.5 cells, where the turn has moved it by 5.5 * tan(0.15),
  // about 0.83: z goes from 25.5 to 26.3, still in the same block.
  EXPECT_EQ(app().aim_target()->cell, (std::array<int32_t, 3>{6, 24, 26}));
  EXPECT_EQ(app().dig_target(), (std::array<int32_t, 3>{6, 24, 25}));
  // Once the ray passes beside the held block the aim decides.
  app().yaw = kYawPlusX + 0.35f;
  // Now the shift is 5.5 * tan(0.35), about 2.0, so the ray arrives at z = 27.5, past the held
  // block's end at 27.
  EXPECT_EQ(app().dig_target(), (std::array<int32_t, 3>{6, 24, 27}));
  // A held block that has gone empty gives way to the aim too.
  app().yaw = kYawPlusX;
  fill_block({2, 8, 8}, 0);
  fill_block({3, 8, 8}, kStone);
  EXPECT_EQ(app().dig_target(), (std::array<int32_t, 3>{9, 24, 25}));

  // Without a body the held target is ignored, although it is still set.
  app().body.reset();
  EXPECT_FALSE(app().dig_target());
  EXPECT_TRUE(app().outline_cells().empty());
}

TEST_F(Pointer, TheOutlineKeepsTheTargetsMaterial) {
  fill_block({2, 8, 8}, kStone);
  // Turns the far layer of the block, nine cells at x = 8, into wood, which leaves 18 of stone.
  for (int32_t y = 24; y < 27; ++y) {
    for (int32_t z = 24; z < 27; ++z) ASSERT_TRUE(chunk().set_cell({8, y, z}, kWood).ok());
  }
  const auto cells = app().outline_cells();
  ASSERT_EQ(cells.size(), 18u);
  for (const auto& c : cells) EXPECT_LT(c[0], 8) << "no wood";

  // The frame hands the outline to the renderer in cells from the camera,
  // with the world where the debug jump put it. The camera is at the eye,
  // (0.5, 24.5, 25.5) cells into the body's chunk.
  app().origin_shift = {3125, 0, 3125};
  FrameInput still;
  app().prepare_render(still, 0.0f);
  ASSERT_EQ(app().camera_chunk, (ChunkPos{3125, 0, 3125}));
  ASSERT_EQ(h.renderer.selection.size(), 18u);
  const float eye[3] = {0.5f, 24.5f, 25.5f};
  for (std::size_t i = 0; i < cells.size(); ++i) {
    for (int a = 0; a < 3; ++a) {
      // Low corners relative to the eye: cell x = 6 lies at 5.5. The shift of 3125 chunks must not
      // show up here.
      EXPECT_NEAR(h.renderer.selection[i][a], static_cast<float>(cells[i][a]) - eye[a], 1e-3f) << i << " " << a;
    }
  }
}

TEST_F(Pointer, TheOutlineFollowsTheToolsBrushAndTheWholeSet) {
  constexpr MaterialId kChair = 3;
  // The aimed block is chair cells with a wall of stone at its far side and
  // one more stone cell: ten stone cells, seventeen chair cells.
  fill_block({2, 8, 8}, kChair);
  for (int32_t y = 24; y < 27; ++y) {
    for (int32_t z = 24; z < 27; ++z) ASSERT_TRUE(chunk().set_cell({8, y, z}, kStone).ok());
  }
  // Cell (7, 24, 24) lies off the ray, so the aimed cell is still the chair at (6, 24, 25).
  ASSERT_TRUE(chunk().set_cell({7, 24, 24}, kStone).ok());
  const std::vector<wire::ToolEntry> tools{{"m:pick", "Pick", "block", false}, {"m:chisel", "Chisel", "subnode", false}};
  struct Case {
    const char* what;
    std::size_t tool;
    std::set<MaterialId> whole;
    std::size_t cells;
    MaterialId material;  // of every cell listed
  };
  // Chair in the whole set makes the cell brush take the whole block as well, so tools 0 and 1
  // agree there. Without it the brush decides: the block brush spreads over the chair cells, the
  // cell brush keeps to the aimed one.
  const Case cases[] = {
      {"block brush, chair not whole: the chair cells", 0, {}, 17, kChair},
      {"block brush, chair whole: the cells outside the whole set", 0, {kChair}, 10, kStone},
      {"cell brush, chair whole: the cells outside the whole set", 1, {kChair}, 10, kStone},
      {"cell brush, chair not whole: the aimed cell alone", 1, {kStone}, 1, kChair},
  };
  for (const Case& c : cases) {
    app().tools = tools;
    app().selected_tool = c.tool;
    app().tables.whole = c.whole;
    FrameInput still;
    app().prepare_render(still, 0.0f);
    const auto cells = app().outline_cells();
    EXPECT_EQ(cells.size(), c.cells) << c.what;
    EXPECT_EQ(h.renderer.selection.size(), c.cells) << c.what;
    for (const auto& cell : cells) EXPECT_EQ(chunk().cell_material({cell[0], cell[1], cell[2]}), c.material) << c.what;
  }

  // Aiming into a chunk that has not arrived: with the block brush the cell
  // is a target all the same, outlined alone.
  app().selected_tool = 0;
  // From x = 44.5 the ray crosses the chunk's last air cells and reaches cell 48, the first of the
  // next chunk.
  app().body->body.pos[0] = 44.5f;
  EXPECT_EQ(app().dig_target(), (std::array<int32_t, 3>{48, 24, 25}));
  EXPECT_EQ(app().outline_cells(), (std::vector<std::array<int32_t, 3>>{{48, 24, 25}}));
}

TEST_F(Pointer, TheMaterialRowStartsAtTheAimedBlock) {
  app().tables.names = {{0, "air"}, {1, "engine:unknown"}, {kWood, "wood"}, {5, "sand"}, {9, "glass"}};
  EXPECT_TRUE(app().material_row().empty()) << "nothing aimed at";
  fill_block({2, 8, 8}, kStone);
  using Row = std::vector<std::pair<BlockPos, MaterialId>>;
  // Materials 0 and 1 are left out; the rest follow in ascending id, one block further along +x
  // each.
  EXPECT_EQ(app().material_row(), (Row{{{2, 8, 8}, kWood}, {{3, 8, 8}, 5}, {{4, 8, 8}, 9}}));
  app().body.reset();
  EXPECT_TRUE(app().material_row().empty()) << "no body";
}

TEST_F(Pointer, SlotsWheelAndTools) {
  app().pushed.hotbar.resize(9);
  app().select_hotbar_slot(8);
  // Discards the command from the selection above, so the check below sees the wheel's alone.
  sent();
  // A negative delta steps forward and wraps from slot 8 to 0; the positive one below steps back
  // to 8.
  app().scroll_hotbar(-1.0f);
  EXPECT_EQ(app().pushed.selected_slot, 0);
  app().scroll_hotbar(1.0f);
  EXPECT_EQ(app().pushed.selected_slot, 8);
  EXPECT_EQ(only<net::Command::SelectSlot>(sent()),
            (std::vector<net::Command::SelectSlot>{{0}, {8}}));

  app().next_tool();
  EXPECT_TRUE(sent().empty()) << "no tools";
  app().tools = {{"a", "A", "block", true}, {"b", "B", "block", false}, {"c", "C", "subnode", false}};
  app().selected_tool = 2;
  // From the last of three tools the step wraps to index 0, and the new tool's id is sent.
  app().next_tool();
  EXPECT_EQ(app().selected_tool, 0u);
  EXPECT_EQ(only<net::Command::SelectTool>(sent()), (std::vector<net::Command::SelectTool>{{"a"}}));
}

TEST_F(Pointer, UsePlacesAgainstTheAimedFaceOrUses) {
  app().pushed.hotbar.resize(9);
  app().use_selected_slot();  // empty hand, nothing aimed
  EXPECT_EQ(only<net::Command::Use>(sent()), (std::vector<net::Command::Use>{{std::nullopt}}));

  fill_block({2, 8, 8}, kStone);
  app().pushed.hotbar[0] = wire::WireStack{.material = kWood, .units = 3, .detail = std::nullopt, .cells = {}};
  app().use_selected_slot();
  const auto places = only<net::Command::Place>(sent());
  ASSERT_EQ(places.size(), 1u);
  // One cell towards the viewer from the aimed (6, 24, 25), across its -x face.
  EXPECT_EQ(places[0].pos, (BlockPos{5, 24, 25}));
  EXPECT_EQ(places[0].material, kWood);
  // The normal's -1 stored as a byte.
  EXPECT_EQ(places[0].place_bytes, (std::array<uint8_t, 3>{0xFF, 0, 0}));

  app().tables.items = {kWood};  // used, not placed
  app().use_selected_slot();
  // A use names the aimed cell itself, not the neighbour a placement takes.
  EXPECT_EQ(only<net::Command::Use>(sent()), (std::vector<net::Command::Use>{{BlockPos{6, 24, 25}}}));
}

}  // namespace
}  // namespace varnok::client
