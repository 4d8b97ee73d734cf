/*
 * Drives a material table through installation and reads back what it leaves behind: the
 * per-material tables in App, the chunks queued for remeshing, the log lines, and the atlases and
 * tint tables the harness's renderer records. Tables go in either directly through install_atlas
 * or as network events that wait for a frame and the interval between installations. The later
 * tests need no App: they call rebuild_atlas on its own, or fill an AtlasLookup by hand and check
 * its rectangles and item sprites. Pictures are 16 texels wide and sit 8 texels inside 32-texel
 * tiles, which is where the expected coordinates come from.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "client/app/app.h"
#include "client/app/testing/app_harness.h"
#include "core/log.h"

namespace varnok::client {
namespace {

// Adjacent literals join, so this equals the warning in install_atlas although the breaks fall
// elsewhere. Keep the two texts identical: one test also asserts that this message is absent, and
// that check would pass unnoticed with a stale text.
constexpr const char* kMissing =
    "textures are missing and those materials will draw as the missing-texture chequer \u2014 the server offered "
    "more than arrived or decoded";

// Placeable with friction exactly 1 is the neutral entry: it reaches the name tables and no
// others, so whatever else a test finds in a table comes from a field it set itself.
wire::MaterialEntry entry(MaterialId id, std::string name) {
  wire::MaterialEntry e;
  e.material = id;
  e.id = std::move(name);
  e.placeable = true;
  e.friction = 1.0f;
  return e;
}

// Marks the material as having a texture on offer. install_atlas only counts whether the field is
// present for its "wanted" figure; the picture itself is passed separately, so the two can
// disagree on purpose.
wire::MaterialEntry textured(MaterialId id, std::string name) {
  wire::MaterialEntry e = entry(id, std::move(name));
  e.texture = wire::Bytes32{};
  e.texture->fill(static_cast<uint8_t>(id));
  return e;
}

texture::Image picture(uint8_t shade) { return texture::new_image(16, 16, {shade, shade, shade, 255}); }

// Each test gets its own harness, so the renderer's first recorded atlas is the first one that
// test installed.
class InstallAtlas : public ::testing::Test {
 protected:
  App& app() { return *h_.app; }
  testing::AppHarness h_;
};

TEST_F(InstallAtlas, MissingTexturesAreReportedOnceAndEveryHeldChunkRemeshed) {
  for (ChunkPos p : {ChunkPos{0, 0, 0}, ChunkPos{-4, 1, 2}}) app().world.chunks.emplace(p, Chunk::uniform(p, 1));
  // Emptied so that whatever is queued afterwards was put there by the installation.
  app().world.remesh.clear();
  const std::vector<wire::MaterialEntry> entries = {textured(1, "m:stone"), textured(2, "m:dirt"),
                                                    textured(3, "m:sand")};
  // Material 2 is offered but has no picture: three wanted, two got, which is enough for the
  // warning and rules out the "atlas built" line.
  const std::map<MaterialId, texture::Image> textures = {{1, picture(10)}, {3, picture(30)}};

  log::Capture capture;
  app().install_atlas(entries, textures);
  const auto warned = capture.with_message(kMissing);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::Warn);
  EXPECT_EQ(warned[0].target, "client::app");
  EXPECT_EQ(warned[0].field("wanted"), "3");
  EXPECT_EQ(warned[0].field("got"), "2");
  EXPECT_TRUE(capture.with_message("atlas built").empty());

  EXPECT_EQ(app().world.remesh, (std::set<ChunkPos>{{-4, 1, 2}, {0, 0, 0}}));
  ASSERT_EQ(h_.renderer.atlases.size(), 1u);
  const texture::Atlas& atlas = h_.renderer.atlases[0];
  // The highest id is 3, so there are 3 + 1 slots, with slot 0 for air. Slot 2 keeps its place and
  // shows the chequer, hence two textured slots out of four, laid out two per row.
  EXPECT_EQ(atlas.slot_tiles.size(), 4u);
  EXPECT_EQ(atlas.textured_slots, 2u);
  EXPECT_EQ(app().tables.atlas_texture_count, 2u);
  EXPECT_EQ(app().tables.atlas.tiles, atlas.slot_tiles);
  EXPECT_EQ(app().tables.atlas.tiles_per_row, 2u);
  EXPECT_TRUE(app().tables.atlas_changed);
  ASSERT_EQ(h_.renderer.tint_tables.size(), 1u);
  EXPECT_EQ(h_.renderer.tint_tables[0], entries);
}

TEST_F(InstallAtlas, LogsAtlasBuiltWhenEveryOfferedTextureArrived) {
  struct Case {
    std::vector<wire::MaterialEntry> entries;
    std::map<MaterialId, texture::Image> textures;
    const char* materials;
    const char* textures_field;
  };
  // In the second case only material 1 offers a texture but two pictures arrive: 2 is not less
  // than 1, so it counts as complete, and the logged number is that of the pictures, not of the
  // offers.
  const Case cases[] = {
      {{}, {}, "0", "0"},
      {{textured(1, "m:a"), entry(2, "m:b")}, {{1, picture(1)}, {2, picture(2)}}, "2", "2"},
  };
  for (const Case& c : cases) {
    // A capture for each pass, so that one "atlas built" line is expected every time, while the
    // App and its renderer carry over between passes.
    log::Capture capture;
    app().install_atlas(c.entries, c.textures);
    const auto built = capture.with_message("atlas built");
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(built[0].level, log::Level::Info);
    EXPECT_EQ(built[0].field("materials"), c.materials);
    EXPECT_EQ(built[0].field("textures"), c.textures_field);
    EXPECT_TRUE(capture.with_message(kMissing).empty());
  }
  // The empty table still built a one-slot atlas, holding the chequer.
  EXPECT_EQ(h_.renderer.atlases.at(0).slot_tiles.size(), 1u);
  EXPECT_EQ(h_.renderer.atlases.at(0).tiles_per_row, 1u);
}

TEST_F(InstallAtlas, EveryTableFollowsTheEntriesAndASecondTableReplacesThem) {
  wire::MaterialEntry chair = entry(4, "m:chair");
  chair.model = "m:chair_model";
  wire::MaterialEntry grass = entry(3, "m:grass");
  grass.billboard = true;
  grass.billboard_cross = true;
  grass.passable = true;
  grass.step_sound = "m:rustle";
  grass.friction = 0.999f;
  wire::MaterialEntry glass = entry(2, "m:glass");
  glass.transparent = true;
  glass.whole = true;
  glass.passable = true;
  wire::MaterialEntry torch = entry(5, "m:torch");
  torch.flicker = wire::MaterialFlicker{40, 12};
  torch.cutout = true;
  wire::MaterialEntry stick = entry(6, "m:stick");
  stick.placeable = false;
  stick.friction = 0.5f;

  // The entries come out of id order so that sorting shows: grass (3) precedes glass (2) yet
  // passable must read 2, 3, and stick (6) precedes grass in the friction list.
  app().install_atlas({stick, chair, grass, glass, torch},
                      {{2, picture(2)}, {3, picture(3)}, {5, picture(5)}, {6, picture(6)}});
  const MaterialTables& t = app().tables;
  EXPECT_EQ(t.names.at(4), "m:chair");
  EXPECT_EQ(t.names.size(), 5u);
  EXPECT_EQ(t.step_sounds, (std::map<MaterialId, std::string>{{3, "m:rustle"}}));
  EXPECT_EQ(t.items, std::set<MaterialId>{6});
  EXPECT_EQ(t.draw_sets.transparent, std::set<MaterialId>{2});
  EXPECT_EQ(t.draw_sets.cutout, std::set<MaterialId>{5});
  EXPECT_EQ(t.draw_sets.billboard, std::set<MaterialId>{3});
  EXPECT_EQ(t.draw_sets.cross, std::set<MaterialId>{3});
  EXPECT_EQ(t.draw_sets.model, std::set<MaterialId>{4});
  EXPECT_EQ(t.draw_sets.flicker, std::set<MaterialId>{5});
  // A model without the whole flag still comes off whole.
  EXPECT_EQ(t.whole, (std::set<MaterialId>{2, 4}));
  EXPECT_EQ(t.block_models, (std::map<MaterialId, std::string>{{4, "m:chair_model"}}));
  EXPECT_EQ(t.flicker, (std::map<MaterialId, std::pair<uint8_t, uint8_t>>{{5, {40, 12}}}));
  EXPECT_EQ(t.sprites, std::set<MaterialId>{3});
  EXPECT_EQ(t.passable, (std::vector<MaterialId>{2, 3}));
  // Exactly 1 is left out; 0.999 is not.
  EXPECT_EQ(t.friction, (std::vector<MaterialFriction>{{3, 0.999f}, {6, 0.5f}}));
  // Cut-out, billboard and item slots are see-through; a table of small ids has a tile per slot.
  EXPECT_EQ(h_.renderer.atlases.at(0).see_through, (std::vector<uint8_t>{0, 0, 0, 1, 0, 1, 1}));
  // Slots 1 and 4 have no picture and still own a tile each; in the layout for high ids they would
  // share tile 0.
  EXPECT_EQ(h_.renderer.atlases.at(0).slot_tiles, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}));

  // Lowered by hand, so that finding it raised below can only be the second installation's doing.
  app().tables.atlas_changed = false;
  const auto icons_before = app().tables.model_icons;
  app().install_atlas({entry(1, "m:stone")}, {});
  // The tables are assigned in place, so t refers to this same object and no longer shows the
  // first table's contents.
  const MaterialTables& u = app().tables;
  EXPECT_EQ(u.names, (std::map<MaterialId, std::string>{{1, "m:stone"}}));
  EXPECT_TRUE(u.items.empty() && u.whole.empty() && u.block_models.empty() && u.flicker.empty());
  EXPECT_TRUE(u.sprites.empty() && u.passable.empty() && u.friction.empty() && u.draw_sets.model.empty());
  EXPECT_TRUE(u.atlas_changed);
  // Compares the caches by handle and not by content, which tells a new cache from the old one
  // even when both are empty.
  EXPECT_NE(u.model_icons, icons_before);
  EXPECT_TRUE(u.model_icons->empty());
}

TEST_F(InstallAtlas, TheFrameInstallsTheLastTableOfItsDrainAndAtMostOneASecond) {
  using namespace std::chrono_literals;
  auto offer = [&](MaterialId id, std::string name) {
    // ASSERT_TRUE returns from the lambda only; the test itself goes on after a failed send.
    ASSERT_TRUE(
        h_.events->send(net::NetEvent{net::NetEvent::MaterialTextures{{textured(id, std::move(name))}, {}}}).ok());
  };
  auto frame = [&] {
    EXPECT_TRUE(app().apply_server_messages());
    app().remesh_within_budget();
  };
  log::Capture capture;
  // The ids run down from 16383 to 16383 - 49 = 16334. All differ, so a single name left over
  // proves that tables replace one another and are not merged.
  for (int i = 0; i < 50; ++i) offer(static_cast<MaterialId>(16383 - i), "m:t" + std::to_string(i));
  frame();
  ASSERT_EQ(h_.renderer.atlases.size(), 1u) << "fifty tables of one frame: one installation";
  EXPECT_EQ(app().tables.names, (std::map<MaterialId, std::string>{{16334, "m:t49"}}));
  // Forty-nine tables are passed over, but the counter is compared with 0 before it is raised, so
  // only the first of them logs.
  EXPECT_EQ(capture.with_message("the server sent material tables faster than they are taken; only the last is installed")
                .size(),
            1u);

  // The next table waits out the second since the last installation.
  offer(7, "m:next");
  // Takes the place of table 7 while both wait, so 7 is never installed.
  offer(8, "m:after");
  frame();
  // Stops one millisecond short. An offer is held back only while the elapsed time is below the
  // interval, so the further 1 ms, making exactly 1000, lets it through.
  h_.wait(999ms);
  frame();
  EXPECT_EQ(h_.renderer.atlases.size(), 1u);
  EXPECT_EQ(app().tables.names.count(8), 0u);
  h_.wait(1ms);
  frame();
  ASSERT_EQ(h_.renderer.atlases.size(), 2u);
  EXPECT_EQ(app().tables.names, (std::map<MaterialId, std::string>{{8, "m:after"}}));
  frame();
  EXPECT_EQ(h_.renderer.atlases.size(), 2u) << "nothing waiting, nothing installed";
}

TEST(RebuildAtlas, TexturesGoToTheirIdsSlotsAndServerIdsCannotBloatTheAtlas) {
  // Slots follow the entries and not the pictures: the highest entry is 2, giving three slots, so
  // picture 7 is dropped, as is picture 0 because that slot is air's.
  const texture::Atlas atlas = App::rebuild_atlas({entry(0, "engine:air"), entry(2, "m:b")},
                                                  {{0, picture(9)}, {2, picture(200)}, {7, picture(50)}});
  // Air's slot stays the chequer; a texture past the table's ids has no slot.
  EXPECT_EQ(atlas.slot_tiles.size(), 3u);
  EXPECT_EQ(atlas.textured_slots, 1u);

  // The id is widened to 32 bits before 1 is added, so 65535 does not wrap to 0; the result is
  // then held to kMaxAtlasSlots.
  const texture::Atlas bounded = App::rebuild_atlas({entry(65535, "m:far")}, {});
  EXPECT_EQ(bounded.slot_tiles.size(), App::kMaxAtlasSlots);
  EXPECT_EQ(bounded.tiles_per_row, 1u) << "no picture, no tile: only the chequer's";
}

// The atlas holds a tile for the chequer and one per material with a picture,
// whatever the ids: every slot without a picture shows tile 0.
TEST(RebuildAtlas, TilesFollowThePicturesNotTheHighestId) {
  texture::Image half = texture::new_image(16, 16, {0, 0, 0, 0});
  // Alpha is every fourth byte, starting at 3. Half of 16 x 16 x 4 bytes is 512, or 128 texels:
  // the upper eight rows.
  for (size_t i = 3; i < half.pixels.size() / 2; i += 4) half.pixels[i] = 255;  // the top rows opaque
  wire::MaterialEntry leaves = entry(16383, "m:leaves");
  leaves.cutout = true;
  wire::MaterialEntry twin = entry(9000, "m:twin");
  twin.cutout = true;
  const texture::Atlas atlas = App::rebuild_atlas(
      {entry(2, "m:plain"), leaves, twin, leaves}, {{16383, half}, {9000, half}, {40000, picture(1)}});
  // Three tiles are needed, the chequer and two pictures, so the grid is two by two and 2 x 32 =
  // 64 texels wide. Picture 40000 lies past the 16384 slots and gets none.
  EXPECT_EQ(atlas.tiles_per_row, 2u);
  EXPECT_EQ(atlas.image.width, 64u);
  EXPECT_EQ(atlas.textured_slots, 2u) << "a repeated entry takes no second tile";
  ASSERT_EQ(atlas.slot_tiles.size(), 16384u);
  EXPECT_EQ(atlas.slot_tiles[9000], 1u) << "in id order";
  EXPECT_EQ(atlas.slot_tiles[16383], 2u);
  EXPECT_EQ(atlas.slot_tiles[2], 0u);
  EXPECT_EQ(atlas.slot_tiles[5], 0u);
  // Elements left out of the braces are zero, so this reads as eight full rows with nothing below
  // them.
  EXPECT_EQ(atlas.masks[16383], (texture::SlotMask{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}));
  EXPECT_EQ(atlas.masks[2], atlas.masks[0]) << "the chequer's";
  EXPECT_EQ(atlas.see_through[16383] + atlas.see_through[9000], 2);
  // Tile 2's picture at its inset, opaque on top and clear below.
  EXPECT_EQ(atlas.image.pixels[((32 + 8) * 64 + 8) * 4 + 3], 255);
  // Tile 2 starts at row 32 and its picture at row 40, so row 52 is picture row 12, past the eight
  // opaque ones. Its alpha must stay 0 although see-through tiles are bled.
  EXPECT_EQ(atlas.image.pixels[((32 + 20) * 64 + 8) * 4 + 3], 0);

  AtlasLookup lookup = AtlasLookup::of(atlas);
  EXPECT_EQ(lookup.tile_rect(16383), (AtlasRect{8.0f / 64, 40.0f / 64, 24.0f / 64, 56.0f / 64}));
  EXPECT_EQ(lookup.tile_rect(3), lookup.tile_rect(0));
}

TEST(AtlasLookup, TileRectanglesSitInsideTheirTiles) {
  AtlasLookup none;
  EXPECT_EQ(none.tile_rect(5), kWholeAtlas);
  const std::vector<MaterialId> cells27(27, 5);
  const auto whole = none.block_uv_rects(cells27);
  ASSERT_TRUE(whole);
  for (const AtlasRect& r : *whole) EXPECT_EQ(r, kWholeAtlas);

  AtlasLookup four{.tiles = {0, 1, 2, 3, 4, 5, 6}, .masks = {}, .tiles_per_row = 4};
  // With four tiles per row, tile 5 is column 1, row 1: 32 + 8 = 40 to 40 + 16 = 56, in an atlas 4
  // x 32 = 128 texels wide.
  EXPECT_EQ(four.tile_rect(5), (AtlasRect{40.0f / 128, 40.0f / 128, 56.0f / 128, 56.0f / 128}));
  EXPECT_EQ(four.tile_rect(0), (AtlasRect{8.0f / 128, 8.0f / 128, 24.0f / 128, 24.0f / 128}));
  EXPECT_EQ(four.tile_rect(900), four.tile_rect(0)) << "past the tiles: tile 0";
  for (size_t n : {26u, 28u}) EXPECT_FALSE(four.block_uv_rects(std::vector<MaterialId>(n, 1))) << n;
  std::vector<MaterialId> mixed(27, 1);
  mixed[26] = 5;
  const auto rects = four.block_uv_rects(mixed);
  ASSERT_TRUE(rects);
  EXPECT_EQ((*rects)[0], four.tile_rect(1));
  EXPECT_EQ((*rects)[26], four.tile_rect(5));
}

TEST(AtlasLookup, ItemSpritesOfStacks) {
  texture::SlotMask mask{};
  mask[3] = 0x00F0;
  AtlasLookup lookup{.tiles = {0, 1, 2, 3}, .masks = {{}, {}, {}, mask}, .tiles_per_row = 2};
  const std::set<MaterialId> items{3};

  // An empty hand still carries its swap progress through.
  const ItemSprite none = lookup.item_sprite(std::nullopt, 0.25f, items);
  EXPECT_FALSE(none.present);
  EXPECT_EQ(none.swap_progress, 0.25f);
  EXPECT_FALSE(none.cell_rects || none.mask);

  Stack stick;
  stick.material = 3;
  const ItemSprite flat = lookup.item_sprite(stick, 0.5f, items);
  EXPECT_TRUE(flat.present);
  EXPECT_TRUE(flat.flat);
  EXPECT_EQ(flat.rect, lookup.tile_rect(3));
  EXPECT_EQ(flat.mask, mask);
  EXPECT_FALSE(flat.cell_rects);
  EXPECT_EQ(flat.occupancy, 0x7FFFFFFu);
  EXPECT_EQ(flat.swap_progress, 0.5f);

  Stack slab;
  slab.material = 1;
  // The nine lowest of the 27 bits; the shape becomes the occupancy unchanged, where the stick
  // without one reported all 27.
  slab.shape = 0x1FF;
  const ItemSprite cut = lookup.item_sprite(slab, 0, items);
  EXPECT_FALSE(cut.flat);
  EXPECT_EQ(cut.occupancy, 0x1FFu);

  // 27 cells of an item material: not flat, a rectangle per cell, non-air cells occupied.
  BlockCells cells;
  // Material 3 is in the items set, yet a stack with cells is drawn as a block. Its occupancy
  // comes from the cells, bits 0 and 13, and not from the shape, which this stack never sets.
  cells[0] = 3;
  cells[13] = 2;
  Stack carved;
  carved.material = 3;
  carved.cells = cells;
  const ItemSprite block = lookup.item_sprite(carved, 0, items);
  EXPECT_FALSE(block.flat);
  ASSERT_TRUE(block.cell_rects);
  EXPECT_EQ((*block.cell_rects)[13], lookup.tile_rect(2));
  EXPECT_EQ((*block.cell_rects)[1], lookup.tile_rect(0));
  EXPECT_EQ(block.occupancy, (1u << 0) | (1u << 13));
}

}  // namespace
}  // namespace varnok::client
