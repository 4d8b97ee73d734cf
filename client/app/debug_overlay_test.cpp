/*
 * Checks the overlay's wording line by line, the key texts behind its hints, and the renderer's
 * side of the far jump and the memory figures. The formatting tests fill an OverlayInputs by hand
 * and compare lines by index, so moving a line or changing its punctuation breaks them. The
 * binding test goes one step further back and builds the key map from real KeyBindings. The last
 * test needs a renderer, which its fixture supplies.
 */
#include "client/app/debug_overlay.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "client/app/actions.h"
#include "client/render/testing/test_renderer.h"

namespace varnok::client::debug {
namespace {

// Covers the small helpers at their edges: sector borders, the unit change, wrapping codes and
// both forms of each notice.
TEST(DebugOverlay, FacingSizesAndNames) {
  // Includes negative yaws, which need the wrap to a positive sector, and 6.28, just short of a
  // full turn, which must come round to north and not stop at north-west.
  const std::pair<float, std::string_view> facings[] = {
      {-0.1f, "north"}, {3.2f, "south"}, {6.28f, "north"}, {1.5707964f, "east"}, {-1.5707964f, "west"}, {0.8f, "north-east"}};
  for (auto [yaw, name] : facings) EXPECT_EQ(facing_name(yaw), name) << yaw;
  // One byte below the limit still prints in KiB, though rounding makes it 1024.
  EXPECT_EQ(format_size(1048575), "1024 KiB");
  EXPECT_EQ(format_size(1048576), "1.0 MiB");
  EXPECT_EQ(format_size(0), "0 KiB");
  EXPECT_EQ(next_lighting_mode(2), 0);
  EXPECT_EQ(next_shadow_quality(3), 0);
  // Stepping on from 3 gives 0, "off", and mode 1 must appear under its displayed name, "2
  // classic".
  EXPECT_EQ(shadow_notice(next_shadow_quality(3), 1),
            "shadows: off — but lighting mode 2 classic draws none. Press L for mode 3.");
  EXPECT_EQ(shadow_notice(1, 2), "shadows: low");
  EXPECT_EQ(teleport_notice(true, {}), "back at the origin");
  EXPECT_EQ(teleport_notice(false, {3125, 0, 3125}),
            "teleported to chunk 3125, 0, 3125 — the world came too, so this frame should be identical to the one at "
            "spawn. Any shimmer is a world coordinate that survived 50000 blocks out");
}

TEST(DebugOverlay, SixteenLinesWithAndWithoutData) {
  // A default snapshot takes the empty branches: zero frame time, no sky, no stacks, no tool and
  // no aim. Each must still yield its line.
  OverlayInputs in;
  auto lines = overlay_lines(in);
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0], "0 fps · 0 presented");
  EXPECT_EQ(lines[1], "worst frame 0.0 ms (0 fps) · worst remesh 0.0 ms over 0 chunks (0.0 mesh + 0.0 upload)");
  EXPECT_EQ(lines[7], "view 0 chunks, horizon 1: 0 held, 0 queued");
  EXPECT_EQ(lines[9], "no sky mod: permanent daylight");
  EXPECT_EQ(lines[12], "carrying nothing — dig something");
  EXPECT_EQ(lines[13], "no tools registered — nothing here can be dug");
  EXPECT_EQ(lines[14], "looking at nothing in reach");

  // The same snapshot is filled in place, so fields not set here, such as the buffer counts, keep
  // their zeros in the expected text.
  in.fps = 59.6f;
  in.presented = 60;
  in.worst_frame_ms = 20;
  // These sum to 17 against a worst frame of 20, which is where the expected "rest 3.0" comes
  // from.
  in.worst_phases_ms = {1, 2, 3, 4, 5, 1, 1};
  in.vertical_share = 0.25f;
  in.tick = 5;
  // The confirmed tick is deliberately ahead, to check that the lead prints as -2.
  in.confirmed = 7;
  in.unloaded = true;
  in.terrain_conflicts = 2;
  // With the offsets below this gives -16 + 8 = -8.0, 64 + 0.5 = 64.5 and 32 + 1 = 33.0.
  in.camera_chunk = {-1, 4, 2};
  in.camera_offset = {8, 0.5f, 1};
  in.yaw = 3.2f;
  in.flying = false;
  in.keys = {{"engine:fly", "N"}};
  in.seed = 42;
  in.view_distance = 5;
  in.has_sky = true;
  in.day_fraction = 0.5f;
  in.daylight = 1;
  // 30 units split into 1b+3n, and 3 units stay below one whole b. The selected index 1 marks the
  // second entry.
  in.stacks = {{"stone", 30}, {"#7", 3}};
  in.selected_slot = 1;
  in.tool = {{"pick", "round"}};
  // The cell across the face is printed as given; overlay_lines does not work it out from the
  // other two.
  in.aim = OverlayInputs::Aim{{1, 2, 3}, {0, 1, 0}, std::array<int64_t, 3>{-47, 194, 99}};
  in.vram.meshes = 1048576;
  lines = overlay_lines(in);
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0], "60 fps · 60 presented");
  EXPECT_EQ(lines[2], "  = net 1.0 + remesh 2.0 + advance 3.0 + acquire 4.0 + world 5.0 + hud 1.0 + present 1.0 + rest 3.0");
  EXPECT_EQ(lines[3],
            "0 mesh buffers created, 0 reused from the pool · worst correction 0.00 cells (25% vertical) · diverge 0.00 "
            "· footing 0x · tick 5/7 (lead -2) (predicted into unloaded chunks) · STALE TERRAIN 2x");
  EXPECT_EQ(lines[4], "-8.0, 64.5, 33.0  (south)  · not flying (N)");
  EXPECT_EQ(lines[5], "chunk -1, 4, 2  ·  seed 42");
  EXPECT_EQ(lines[7], "view 5 chunks, horizon 20: 0 held, 0 queued");
  // Only the start is compared, enough to show that the total equals the meshes when nothing else
  // is set.
  EXPECT_EQ(lines[8].substr(0, 40), "VRAM 1.0 MiB = meshes 1.0 MiB (0 KiB wri");
  EXPECT_EQ(lines[9], "12:00 · sun 97% up, 100% bright");
  EXPECT_EQ(lines[12], " 1:stone 1b+3n  >2:#7 0b+3n");
  EXPECT_EQ(lines[13], "digging with pick (round brush)");
  EXPECT_EQ(lines[14], "looking at cell 1,2,3 face [0, 1, 0] → -47,194,99");

  // Midnight puts the moon at its highest, while the brightness stays at 100% because daylight is
  // a separate input.
  in.day_fraction = 0;
  // Four times 10 is 40, which must be cut to 32.
  in.view_distance = 10;
  lines = overlay_lines(in);
  EXPECT_EQ(lines[9], "00:00 · moon 97% up, 100% bright");
  EXPECT_EQ(lines[7].substr(0, 26), "view 10 chunks, horizon 32");
}

// The hints name the inputs the actions are bound to, whatever they are, and leave out what is
// unbound; the tool line names what digs, which is not the stack in hand.
TEST(DebugOverlay, HintsNameTheBoundKeysAndTheToolLineTheDigging) {
  using Keys = std::map<std::string, std::string, std::less<>>;
  // Leaves the alternative teleport keys and the overlay's own key unbound, so the first case
  // shows single keys for the jumps and the "in settings" hint.
  const Keys bound = {{"engine:lighting_mode", "F5"},      {"engine:lighting_mode_alt", "L"},
                      {"engine:shadow_quality", "K"},       {"engine:third_person", "F6"},
                      {"engine:third_person_alt", "V"},     {"engine:chunk_borders", "F4"},
                      {"engine:fly", "N"},                  {"engine:time_back", "["},
                      {"engine:time_forward", "]"},         {"engine:time_resync", "\\"},
                      {"engine:material_row", "F9"},        {"engine:teleport_far", "F8"},
                      {"engine:teleport_home", "F7"},       {"engine:chat", "T"},
                      {"meadow:inventory", "E"},            {"engine:settings", "F1"},
                      {"engine:dig", "Left mouse"},         {"engine:place", "Right mouse"},
                      {"engine:next_tool", "R"},            {"engine:hotbar_1", "1"},
                      {"engine:hotbar_9", "9"}};
  // A copy with a changed key, added alternatives and removed entries. Dropping only time_back
  // checks that the remaining direction is shown alone, as "] time".
  Keys moved = bound;
  moved["engine:chat"] = "Enter";
  moved["engine:teleport_far_alt"] = "Y";
  moved["engine:teleport_home_alt"] = "H";
  moved["engine:debug_overlay"] = "F3";
  moved.erase("engine:fly");
  moved.erase("meadow:inventory");
  moved.erase("engine:time_back");
  const struct Case {
    const char* name;
    Keys keys;
    bool borders;
    std::string keys_line, flying_line, actions_line;
  } cases[] = {
      {"the default keys", bound, false,
       "keys: F5/L light · K shadows · F6/V third person · F4 borders off · N fly · [ ] time · \\ resync · F9 blocks · "
       "F8/F7 teleport · T chat · E inventory · F1 settings · this overlay: in settings",
       "0.0, 0.0, 0.0  (north)  · not flying (N)",
       "Left mouse dig · Right mouse place · R: tool · 1-9/wheel: slot · F8: jump 50,000 · F7: home"},
      {"rebound and unbound", moved, true,
       "keys: F5/L light · K shadows · F6/V third person · F4 borders ON · ] time · \\ resync · F9 blocks · "
       "F8/Y/F7/H teleport · Enter chat · F1 settings · F3 this overlay",
       "0.0, 0.0, 0.0  (north)  · not flying",
       "Left mouse dig · Right mouse place · R: tool · 1-9/wheel: slot · F8/Y: jump 50,000 · F7/H: home"},
      {"nothing bound", {}, false, "keys: this overlay: in settings", "0.0, 0.0, 0.0  (north)  · not flying",
       "wheel: slot"},
  };
  for (const Case& c : cases) {
    // Adds the case's name to any failure in the loop.
    SCOPED_TRACE(c.name);
    OverlayInputs in;
    in.keys = c.keys;
    in.borders = c.borders;
    // False and not empty, since the fly key is only shown for a player who may fly but is not
    // flying.
    in.flying = false;
    in.stacks = {{"planks", 27}};
    in.selected_slot = 0;
    in.tool = {{"Hand", "block"}};
    const std::vector<std::string> lines = overlay_lines(in);
    // Stops the test on a wrong count, before the indexing below could run past the end.
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[4], c.flying_line);
    EXPECT_EQ(lines[10], c.keys_line);
    EXPECT_EQ(lines[12], ">1:planks 1b+0n");
    EXPECT_EQ(lines[13], "digging with Hand (block brush)");
    EXPECT_EQ(lines[15], c.actions_line);
  }
}

// The overlay's key texts are the effective bindings: the player's choice over the default, a
// mod's action by its default, and nothing for an action left unbound.
TEST(DebugOverlay, KeyTextsFollowTheEffectiveBindings) {
  // Starts from the default bindings with no choices by the player.
  KeyBindings bindings{default_bindings(), {}};
  // A false result is expected here; the lookup of "meadow:inventory" below depends on the action
  // having been added.
  ASSERT_FALSE(bindings.add_mod_action({"meadow:inventory", "Open the inventory", "meadow", Binding::of_key(KeyId::KeyE)}));
  // Written straight into the player's choices, which must win over chat's default.
  bindings.user.bound["engine:chat"] = Binding::of_key(KeyId::Enter);
  const auto texts = bound_key_texts(bindings);
  // Expected texts come from display_text, so the test checks which input is chosen, not how it is
  // spelled.
  EXPECT_EQ(texts.at("engine:chat"), Binding::of_key(KeyId::Enter).display_text());
  EXPECT_EQ(texts.at("engine:teleport_far"), Binding::of_key(KeyId::F8).display_text());
  EXPECT_EQ(texts.at("engine:teleport_home"), Binding::of_key(KeyId::F7).display_text());
  EXPECT_EQ(texts.at("engine:dig"), Binding::of_mouse({}).display_text());
  EXPECT_EQ(texts.at("meadow:inventory"), Binding::of_key(KeyId::KeyE).display_text());
  // Unbound actions must be missing from the map, not present with an empty text.
  EXPECT_FALSE(texts.contains("engine:teleport_far_alt"));
  EXPECT_FALSE(texts.contains("engine:debug_overlay"));

  OverlayInputs in;
  in.keys = texts;
  const std::vector<std::string> lines = overlay_lines(in);
  // The alternative teleport actions are unbound, so each jump shows a single key with no slash.
  EXPECT_EQ(lines[15], fmt::format("{} dig · {} place · {}: tool · {}-{}/wheel: slot · {}: jump 50,000 · {}: home",
                                   texts.at("engine:dig"), texts.at("engine:place"), texts.at("engine:next_tool"),
                                   texts.at("engine:hotbar_1"), texts.at("engine:hotbar_9"),
                                   Binding::of_key(KeyId::F8).display_text(), Binding::of_key(KeyId::F7).display_text()));
  // Searches for the one hint instead of comparing the whole line, which also carries the other
  // default keys.
  EXPECT_NE(lines[10].find(fmt::format("{} chat", Binding::of_key(KeyId::Enter).display_text())), std::string::npos)
      << lines[10];
}

class DebugRenderer : public render::testing::RendererFixture {};

// Checks that a shift rekeys the meshes, model cells and flicker cells alike, and that the memory
// figures follow the buffers and the post chain.
TEST_F(DebugRenderer, ShiftMovesEveryChunkMapAndVramCountsTheChain) {
  render::Renderer& r = this->r();
  // Reuses an existing buffer as the mesh, so its size is known. The 10 written bytes differ from
  // that size, which keeps the two figures apart.
  r.chunk_meshes[{1, 2, 3}] = render::ChunkMesh{.main = r.chunk_instance_buffer, .fluid = {}, .transparent = {},
                                                .cutout = {}, .sprites = {}, .bytes_written = 10};
  r.model_cells[{1, 2, 3}] = {};
  r.flicker_cells[{1, 2, 3}] = {};
  const render::VramUsage before = r.vram_usage();
  EXPECT_EQ(before.meshes, r.chunk_instance_buffer->size);
  EXPECT_EQ(before.written, 10u);
  // No post chain has been prepared yet, so it must count nothing.
  EXPECT_EQ(before.post, 0u);
  // The instance buffer counts here as well as under meshes, because the test entry points to the
  // same one.
  EXPECT_EQ(before.shared, r.chunk_instance_buffer->size + r.quad_indices.buffer->size);

  // A zero shift must leave the entry under its old key.
  r.shift_chunk_keys({0, 0, 0});
  EXPECT_TRUE(r.chunk_meshes.contains({1, 2, 3}));
  // Adds 3125 to x and z and 0 to y, so 1, 2, 3 becomes 3126, 2, 3128.
  r.shift_chunk_keys(kFarOffset);
  EXPECT_TRUE(r.chunk_meshes.contains({3126, 2, 3128}));
  EXPECT_TRUE(r.model_cells.contains({3126, 2, 3128}));
  EXPECT_TRUE(r.flicker_cells.contains({3126, 2, 3128}));
  // A single entry shows that the mesh moved and no copy stayed under the old key.
  EXPECT_EQ(r.chunk_meshes.size(), 1u);

  // The mode and quality are set before the chain is prepared, as the expected figure below
  // includes shadow cascades.
  r.lighting_mode = 2;
  r.shadow_quality = 1;
  // At 4 x 2 the targets are tiny: 128 + 32 bytes, plus 12582912 for the cascades and 16384 for
  // the table, 12599456 in all.
  r.prepare_post_chain(4, 2);
  ASSERT_TRUE(r.post_chain);
  // Four targets of 8-byte texels (two 4 x 2, two 2 x 1), the cascades and the grade table.
  EXPECT_EQ(r.vram_usage().post, 2 * 64 + 2 * 16 + 12ull * 1024 * 1024 + 16384);
}

}  // namespace
}  // namespace varnok::client::debug
