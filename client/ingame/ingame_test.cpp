// The in-game interface without a GPU: the HUD canvas and its commands in the draw list, the
// chat's lines and keys, the settings body's texts and edits, the sheets' after-panel effects
// and the order of one in-game pass.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "client/front/panel.h"
#include "client/app/app.h"
#include "client/app/testing/app_harness.h"
#include "client/audio/mixer.h"
#include "client/ingame/chat_area.h"
#include "client/ingame/frame.h"
#include "client/ingame/hud_paint.h"
#include "client/ingame/pause.h"
#include "client/ingame/settings_panel.h"
#include "core/script/hud_vm.h"

namespace varnok::client::ingame {
namespace {

using script::HudAnchor;
using Clock = ChatLog::Clock;

// Splits from the lowest byte up, which is red, green, blue, alpha in ImGui's default packing.
std::array<uint8_t, 4> bytes_of(ImU32 c) {
  return {static_cast<uint8_t>(c & 0xff), static_cast<uint8_t>(c >> 8 & 0xff), static_cast<uint8_t>(c >> 16 & 0xff),
          static_cast<uint8_t>(c >> 24)};
}

// Compares the whole packed colour, alpha included, so the same hue at another opacity is not
// counted. A plain filled rectangle contributes four vertices.
size_t count_colour(const std::vector<ImDrawVert>& vertices, ImU32 colour) {
  return static_cast<size_t>(
      std::count_if(vertices.begin(), vertices.end(), [&](const ImDrawVert& v) { return v.col == colour; }));
}

// ---------------------------------------------------------------------------------------------
// HUD canvas and painting

TEST(HudCanvas, MapsAnchoredPositionsOntoA1080UnitCanvas) {
  const HudCanvas full = HudCanvas::of(1920, 1080);
  EXPECT_FLOAT_EQ(full.s, 1);
  EXPECT_FLOAT_EQ(full.width, 1920);
  const HudCanvas big = HudCanvas::of(3840, 2160);
  EXPECT_FLOAT_EQ(big.s, 2);
  EXPECT_FLOAT_EQ(big.width, 1920);
  // A height of zero must give a width of zero, not the infinity that dividing by a zero scale
  // would yield.
  EXPECT_FLOAT_EQ(HudCanvas::of(100, 0).width, 0);

  // A window that is not 16:9 changes the canvas's width and leaves its height at 1080: s = 1024 /
  // 1080 = 0.948148 and the width is 1280 / s = 1350. The ratio has no exact float, hence the
  // tolerances.
  const HudCanvas odd = HudCanvas::of(1280, 1024);
  EXPECT_NEAR(odd.s, 0.948148f, 1e-5f);
  EXPECT_NEAR(odd.width, 1350, 1e-3f);
  struct Case {
    HudAnchor anchor;
    int16_t x, y;
    float cx, cy;
  };
  // Worked on the 1350 x 1080 canvas, whose centre is (675, 540). Top with x = 5 gives 675 + 5 =
  // 680, and Bottom with (-224, 72) gives (451, 1008). The last case has a negative y on a bottom
  // anchor and lands at 1080 + 20 = 1100, below the canvas: positions are not clamped.
  const Case cases[] = {
      {HudAnchor::Bottom, -224, 72, 451, 1008},  {HudAnchor::TopLeft, 5, 6, 5, 6},
      {HudAnchor::Top, 5, 6, 680, 6},            {HudAnchor::TopRight, 8, 6, 1342, 6},
      {HudAnchor::Left, 5, -6, 5, 534},          {HudAnchor::Centre, -5, 6, 670, 546},
      {HudAnchor::Right, 8, 0, 1342, 540},       {HudAnchor::BottomLeft, 5, 6, 5, 1074},
      {HudAnchor::BottomRight, 8, -20, 1342, 1100},
  };
  for (const Case& c : cases) {
    const ImVec2 p = odd.anchored(c.anchor, c.x, c.y);
    EXPECT_NEAR(p.x, c.cx, 1e-3f) << static_cast<int>(c.anchor);
    EXPECT_NEAR(p.y, c.cy, 1e-3f) << static_cast<int>(c.anchor);
  }
}

TEST(HudCanvas, ColoursArePremultipliedWithTheEndsExact) {
  // Premultiplying by an alpha of zero wipes the colour channels too, so transparent white becomes
  // a plain zero.
  EXPECT_EQ(hud_colour(0x00ffffffu), 0u);
  EXPECT_EQ(bytes_of(hud_colour(0xff102030u)), (std::array<uint8_t, 4>{0x30, 0x20, 0x10, 255}));
  // The script's value holds red 255, green 0, blue 255 at alpha 128, so each full channel is
  // scaled down to 128. The opaque colour before it keeps its channels unchanged.
  EXPECT_EQ(bytes_of(hud_colour(0x80ff00ffu)), (std::array<uint8_t, 4>{128, 0, 128, 128}));
}

// Paints commands straight into the foreground list of a 1920 x 1080 frame. One canvas unit is one
// point there and the origin is zero, so vertex positions can be compared with canvas coordinates
// directly. The frame is open from SetUp to TearDown, because the list belongs to it.
class HudPainting : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_.begin_frame({1920, 1080});
    list_ = ImGui::GetForegroundDrawList();
    // Anti-aliasing would add fringe vertices to lines and convex shapes and so change how many
    // vertices a command leaves behind.
    list_->Flags &= ~(ImDrawListFlags_AntiAliasedFill | ImDrawListFlags_AntiAliasedLines |
                      ImDrawListFlags_AntiAliasedLinesUseTex);
  }
  void TearDown() override { ui_.end_frame(); }
  std::vector<ImDrawVert> paint(const std::vector<script::HudCommand>& commands) {
    // The list keeps growing through a test that paints several times, so the size before the call
    // marks where this call's vertices begin. They are returned as a copy, which later painting
    // cannot move.
    const int first = list_->VtxBuffer.Size;
    const HudPaintContext context{HudCanvas::of(1920, 1080), {0, 0}, &pictures_, &icons_, ui_.font_for("proportional")};
    paint_hud_commands(*list_, context, commands);
    return {list_->VtxBuffer.Data + first, list_->VtxBuffer.Data + list_->VtxBuffer.Size};
  }
  ui::UiContext ui_;
  ImDrawList* list_ = nullptr;
  std::map<ContentHash, ui::PictureTexture> pictures_;
  icons::IconContext icons_;
};

TEST_F(HudPainting, AMissingPictureIsAMagentaBoxWithABlackOutline) {
  const ContentHash absent = ContentHash::of("absent");
  const auto box = paint({script::HudImage{HudAnchor::TopLeft, 10, 20, 30, 40, absent}});
  // The fill is painted first, so its four corners lead the result: vertex 0 is the top left and
  // vertex 2 the bottom right, here (10 + 30, 20 + 40) = (40, 60).
  ASSERT_EQ(count_colour(box, IM_COL32(200, 0, 200, 255)), 4u);
  EXPECT_GT(count_colour(box, IM_COL32(0, 0, 0, 255)), 0u);
  EXPECT_EQ(box[0].pos.x, 10);
  EXPECT_EQ(box[0].pos.y, 20);
  EXPECT_EQ(box[2].pos.x, 40);
  EXPECT_EQ(box[2].pos.y, 60);

  // Once the picture is there, its texture fills the rectangle.
  pictures_[absent] = ui::PictureTexture{99, 4, 4};
  const int commands_before = list_->CmdBuffer.Size;
  const auto image = paint({script::HudImage{HudAnchor::TopLeft, 10, 20, 30, 40, absent}});
  EXPECT_EQ(image.size(), 4u);
  EXPECT_EQ(count_colour(image, IM_COL32_WHITE), 4u);
  bool textured = false;
  // ImGui may put the new texture into the last draw command if that one is still empty, so the
  // search begins one before the old count. The max keeps the index at zero when the list had no
  // commands.
  for (int i = std::max(commands_before - 1, 0); i < list_->CmdBuffer.Size; ++i) {
    textured |= ui::from_imgui(list_->CmdBuffer[i].TextureId) == 99;
  }
  EXPECT_TRUE(textured);
}

TEST_F(HudPainting, BarsRectsAndTexts) {
  const ImU32 red = IM_COL32(255, 0, 0, 255);
  const ImU32 grey = IM_COL32(20, 20, 20, 255);
  struct Case {
    uint16_t fill;
    float right;  // where the fill ends
  };
  // The bar starts at x = 100 and is 200 wide, so a fill of 500 ends at 100 + 100 = 200, and 1500
  // ends at 400, beyond the background's 300. A fill of 0 still emits a quad of zero width, which
  // is why the vertex count is eight in each case.
  for (const Case& c : {Case{0, 100}, Case{1000, 300}, Case{500, 200}, Case{1500, 400}}) {
    const auto bar = paint({script::HudBar{HudAnchor::TopLeft, 100, 10, 200, 8, c.fill, 0xff0000ffu, 0xff141414u}});
    ASSERT_EQ(bar.size(), 8u) << c.fill;
    // Vertices 0 to 3 are the background and 4 to 7 the filled part on top of it; 2 and 6 are
    // their bottom right corners.
    EXPECT_EQ(bar[0].col, grey);
    EXPECT_EQ(bar[2].pos.x, 300);
    EXPECT_EQ(bar[4].col, red);
    EXPECT_EQ(bar[6].pos.x, c.right) << c.fill;
  }
  // The Right anchor measures x inward from the right edge, 1920 - 8 = 1912, and y from the middle
  // of the height, 540.
  const auto rect = paint({script::HudRect{HudAnchor::Right, 8, 0, 50, 10, 0xff00ff00u}});
  ASSERT_EQ(rect.size(), 4u);
  EXPECT_EQ(rect[0].pos.x, 1912);  // runs off the right edge by its width
  EXPECT_EQ(rect[2].pos.x, 1962);
  EXPECT_EQ(rect[0].pos.y, 540);
  EXPECT_TRUE(paint({script::HudText{HudAnchor::TopLeft, 0, 0, 24, 0xffffffffu, ""}}).empty());
  EXPECT_FALSE(paint({script::HudText{HudAnchor::TopLeft, 0, 0, 24, 0xffffffffu, "hp"}}).empty());
  // An icon: the cube's three faces and the outline at alpha 120.
  const auto icon = paint({script::HudIcon{HudAnchor::TopLeft, 0, 0, 60, 0, 0, {}}});
  EXPECT_EQ(count_colour(icon, IM_COL32(60, 90, 120, 255)), 4u);
  EXPECT_GT(count_colour(icon, IM_COL32(0, 0, 0, 120)), 0u);
}

// ---------------------------------------------------------------------------------------------
// One in-game pass

class InGame : public ::testing::Test {
 protected:
  App& app() { return *h.app; }
  void SetUp() override {
    app().begin(config::Config{}, script::HudConfig{});
    // Set by hand, as no server takes part in these tests. While it is false the top-left overlay
    // has something to show, which would disturb the checks that expect it to be absent.
    app().prediction.joined = true;
  }
  // The map a test installs is its own object, so the pointer to it is taken back before the next
  // test draws.
  void TearDown() override { front::set_widget_map(nullptr); }
  // One pass on a 640 x 360 screen; the vertices of its foreground list.
  std::vector<ImDrawVert> pass(InGameInputs inputs, const std::function<void()>& before_end = {}) {
    // At a height of 360 points the scale is one third: three canvas units make one point. The
    // expected positions and reserves in the tests below rest on this.
    ui.begin_frame({640, 360});
    in_game_frame(ui, app(), inputs);
    const ImDrawList* fg = ImGui::GetForegroundDrawList();
    // The vertices are copied while the frame is still open, and before the callback runs, so
    // nothing the callback does shows up in the result.
    std::vector<ImDrawVert> out(fg->VtxBuffer.begin(), fg->VtxBuffer.end());
    // Checks that look at ImGui's windows go in here, after the interface has been built and
    // before the frame is closed.
    if (before_end) before_end();
    ui.end_frame();
    return out;
  }
  InGameInputs inputs() { return in_game_inputs(app()); }
  bool window_drawn(const char* name) {
    // ImGui remembers windows from earlier frames, so finding one by name proves little; Active
    // tells whether it was begun in the current frame.
    ImGuiWindow* window = ImGui::FindWindowByName(name);
    return window != nullptr && window->Active;
  }
  std::vector<net::Command> sent() {
    // Empties the channel, so each command is reported once and a second call sees just what was
    // sent in between.
    std::vector<net::Command> out;
    while (auto c = h.commands->try_recv()) out.push_back(std::move(c.value()));
    return out;
  }
  testing::AppHarness h;
  ui::UiContext ui;
};

TEST_F(InGame, AHiddenCrosshairComesBackInTheNextFrame) {
  app().body.emplace();
  app().on_hud_script("m", R"(
    local frames = 0
    hud.on_draw(function(state)
      frames = frames + 1
      if frames == 1 then hud.hide_builtin("crosshair") end
    end)
  )");
  // The script asks for the hiding in its first call alone. The first pass therefore has no white
  // vertices on the foreground list and the second has some again; a request that outlived its
  // frame would fail the second check.
  const ImU32 white = IM_COL32_WHITE;
  EXPECT_EQ(count_colour(pass(inputs()), white), 0u);
  EXPECT_GT(count_colour(pass(inputs()), white), 0u);
  // With the HUD switched off neither the list nor the crosshair is drawn.
  app().settings.hud_visible = false;
  EXPECT_EQ(count_colour(pass(inputs()), white), 0u);
}

TEST_F(InGame, TheTopLeftOverlayShowsOnlyWithSomethingToSay) {
  // Starts as the opposite of the expected answer, so a callback that did not run would fail the
  // check.
  bool drawn = true;
  pass(inputs(), [&] { drawn = window_drawn("##top-left-overlay"); });
  EXPECT_FALSE(drawn);
  app().prediction.joined = false;
  pass(inputs(), [&] { drawn = window_drawn("##top-left-overlay"); });
  EXPECT_TRUE(drawn);
  app().prediction.joined = true;
  app().notify("hello");
  pass(inputs(), [&] { drawn = window_drawn("##top-left-overlay"); });
  EXPECT_TRUE(drawn);

  // The caption of a pending domain is a window of its own, apart from the overlay, and it goes as
  // soon as the pending domain is reset.
  app().pending_domain = "nether";
  pass(inputs(), [&] { drawn = window_drawn("##domain-caption"); });
  EXPECT_TRUE(drawn);
  app().pending_domain.reset();
  pass(inputs(), [&] { drawn = window_drawn("##domain-caption"); });
  EXPECT_FALSE(drawn);
}

// A notice is shown for a while on the session's clock and then leaves the screen; the pause
// menu is not drawn over by it; a long one wraps inside the window.
TEST_F(InGame, NoticesLeaveTheScreenAndStayOffThePauseMenu) {
  const Clock::time_point arrived = *h.now;
  // The 200 letters in a row offer no space to wrap at, so this also covers text that cannot be
  // broken between words.
  app().notify("first connection to 127.0.0.1:47811: pinned certificate " + std::string(200, 'a'));
  EXPECT_EQ(inputs().notices.size(), 1u);
  float width = 0.0f;
  pass(inputs(), [&] { width = ImGui::FindWindowByName("##top-left-overlay")->Size.x; });
  EXPECT_LE(width, ImGui::GetMainViewport()->Size.x) << "the notice runs off the window";
  // Pausing filters what the inputs carry and does not remove the notice: it is back as soon as
  // the pause ends, with its time still running.
  app().paused = true;
  EXPECT_TRUE(inputs().notices.empty()) << "over the pause menu";
  app().paused = false;
  *h.now = arrived + App::kNoticeShown - std::chrono::milliseconds(1);
  EXPECT_EQ(inputs().notices.size(), 1u);
  *h.now = arrived + App::kNoticeShown;
  // The end is exclusive: one millisecond before the limit the notice is still in the inputs, at
  // exactly the limit it is not.
  EXPECT_TRUE(inputs().notices.empty());
  EXPECT_EQ(app().notices.size(), 1u) << "kept for the session, only not drawn";
}

TEST_F(InGame, DialogEventsAreQueuedAfterTheDialogsAndTheReserveFollowsTheHud) {
  app().pushed.hud_reserve = 540;
  app().set_dialog("f", net::NetEvent::Dialog{"f", {}, false});
  // No real reserve is negative, so this value would show that the dialog callback was not
  // reached.
  float reserve = -1;
  InGameInputs in = inputs();
  // Takes the place of the dialogs' drawing and answers with two events. The pass hands it the
  // reserve in points, 540 / 3 = 180, and puts the returned events into the app's pending
  // commands.
  in.dialogs = [&](ui::UiContext&, App&, const DialogStep& step) {
    reserve = step.reserve;
    EXPECT_NE(step.icons, nullptr);
    const auto event = [](std::string widget) {
      return net::Command{net::Command::DialogEvent{"f", wire::DialogInput{wire::DialogInput::Pressed{widget, 0}}}};
    };
    return std::vector<net::Command>{event("a"), event("b")};
  };
  pass(in);
  EXPECT_FLOAT_EQ(reserve, 180);
  EXPECT_EQ(app().pending_commands.size(), 2u);
  // With the HUD hidden the dialogs get the whole height back, although the pushed reserve is
  // still 540.
  app().settings.hud_visible = false;
  pass(in);
  EXPECT_FLOAT_EQ(reserve, 0);
}

// ---------------------------------------------------------------------------------------------
// Chat

TEST(ChatLines, ClosedShowsTheLastFiveFadingOpenTheLastTwelve) {
  ChatLog log;
  // The log is given its times as arguments, so any fixed point will do as the start.
  const Clock::time_point t0{};
  for (int i = 0; i < 7; ++i) log.push("line " + std::to_string(i), t0);
  // Every line pushed at once: the earlier ones now expire 0.9 s later, the last after 5 s.
  const auto closed = shown_chat_lines(log, false, t0 + std::chrono::milliseconds(100));
  // Seven lines are still visible here; the limit of five is applied separately, as the index of
  // the first line to draw: 7 - 5 = 2. With five lines or fewer that index is 0.
  ASSERT_EQ(closed.size(), 7u);
  EXPECT_EQ(first_drawn_line(closed.size(), false), 2u);
  EXPECT_EQ(first_drawn_line(3, false), 0u);
  EXPECT_EQ(first_drawn_line(5, false), 0u);

  // With half a second left a line is drawn at alpha 128.
  const auto fading = shown_chat_lines(log, false, t0 + std::chrono::milliseconds(400));
  ASSERT_EQ(fading.size(), 7u);
  // 400 ms in, an earlier line has 0.5 s of its 0.9 s left. Half of 255 is 127.5, which rounds to
  // 128. The last line still has 4.6 s and is drawn at full strength.
  EXPECT_EQ(line_alpha(fading[0].opacity), 128);
  EXPECT_EQ(line_alpha(fading[6].opacity), 255);
  EXPECT_EQ(line_alpha(0.5f), 128);
  EXPECT_EQ(line_alpha(0.0f), 0);
  EXPECT_EQ(line_alpha(2.0f), 255);
  // Not a number has to be caught before the conversion to an integer, which C++ leaves undefined
  // for it; opacities above one are capped at 255.
  EXPECT_EQ(line_alpha(std::nanf("")), 0);

  ChatLog full;
  for (int i = 0; i < 30; ++i) full.push(std::to_string(i), t0);
  const auto later = t0 + std::chrono::seconds(60);
  EXPECT_TRUE(shown_chat_lines(full, false, later).empty());
  // An open chat ignores age: a minute later all thirty lines are there at full opacity, and
  // drawing starts at 30 - 12 = 18.
  const auto open = shown_chat_lines(full, true, later);
  ASSERT_EQ(open.size(), 30u);
  EXPECT_EQ(first_drawn_line(open.size(), true), 18u);
  EXPECT_EQ(open[18].text, "18");
  EXPECT_TRUE(std::all_of(open.begin(), open.end(), [](const ShownLine& l) { return l.opacity == 1.0f; }));
}

// Every vertex the pass's windows drew in this colour.
size_t drawn_in(ImU32 colour) {
  size_t n = 0;
  // These are the windows' own lists. The foreground list is not among them, so what the HUD
  // scripts and the crosshair draw is left out of the count.
  for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
    // A window that was not begun this frame may still hold vertices from an earlier one.
    if (!window->Active) continue;
    const ImVector<ImDrawVert>& v = window->DrawList->VtxBuffer;
    n += count_colour(std::vector<ImDrawVert>(v.begin(), v.end()), colour);
  }
  return n;
}

TEST_F(InGame, AChatLineFadesOverItsLastSecondOnTheSessionsClock) {
  const Clock::time_point arrived = *h.now;
  ASSERT_TRUE(h.events->send(net::NetEvent{net::NetEvent::Chat{std::nullopt, "hello there"}}).ok());
  ASSERT_TRUE(app().apply_server_messages());
  struct Case {
    int ms;  // after the line arrived
    uint8_t alpha;
  };
  // A line lives five seconds and fades during the last: at 4500 ms half a second is left, giving
  // alpha 128, and at 4900 ms a tenth, 25.5 rounded to 26.
  for (const Case& c : {Case{0, 255}, Case{4000, 255}, Case{4500, 128}, Case{4900, 26}}) {
    *h.now = arrived + std::chrono::milliseconds(c.ms);
    size_t lines = 0;
    // White text premultiplied by its alpha has four equal channels, so the faded colour is the
    // alpha repeated.
    pass(inputs(), [&] { lines = drawn_in(IM_COL32(c.alpha, c.alpha, c.alpha, c.alpha)); });
    EXPECT_GT(lines, 0u) << c.ms;
  }
  // Five seconds on the line is gone and the chat is not drawn at all.
  *h.now = arrived + std::chrono::seconds(5);
  bool drawn = true;
  pass(inputs(), [&] { drawn = window_drawn("chat"); });
  EXPECT_FALSE(drawn);
}

// The HUD scripts draw over the band they keep at the bottom, on the foremost layer: the chat
// sits above that band, and a line longer than the area is wrapped inside it, never cut off.
TEST_F(InGame, TheChatStaysAboveTheHudsBandAndWrapsWhatIsTooLong) {
  const std::string welcome =
      "Welcome to the meadow. The left button digs, the right button places the selected block, and E opens "
      "the inventory.";
  ASSERT_TRUE(h.events->send(net::NetEvent{net::NetEvent::Chat{std::nullopt, welcome}}).ok());
  // And a line without a place to break, which must not widen the area either.
  ASSERT_TRUE(h.events->send(net::NetEvent{net::NetEvent::Chat{std::nullopt, std::string(512, 'w')}}).ok());
  ASSERT_TRUE(app().apply_server_messages());
  struct Case {
    bool hud_visible;
    uint16_t reserve;
    float band;  // in points, of the 360 the pass's screen is high
  };
  // The band is the reserve divided by three on this screen, and zero while the HUD is hidden. For
  // 130 units it is 43.3 points, so the area's bottom edge is expected at 360 - 8 - 43.3 = 308.7,
  // give or take the rounding to whole points.
  for (const Case& c : {Case{true, 130, 130.0f / 3.0f}, Case{true, 540, 180.0f}, Case{true, 0, 0.0f},
                        Case{false, 130, 0.0f}}) {
    app().settings.hud_visible = c.hud_visible;
    app().pushed.hud_reserve = c.reserve;
    ImRect area, text;
    float line_height = 0;
    // ImGui sizes a window from the contents it measured in the frame before, so the first pass
    // settles the layout and the second overwrites the measurements with the ones that are
    // checked.
    for (int settle = 0; settle < 2; ++settle) {
      pass(inputs(), [&] {
        ImGuiWindow* chat = ImGui::FindWindowByName("chat");
        ASSERT_NE(chat, nullptr);
        area = chat->Rect();
        // The lines are in a child window of the chat, and the extent of the text has to be read
        // from that child, not from the frame around it.
        ImGuiWindow* lines = chat->DC.ChildWindows.empty() ? nullptr : chat->DC.ChildWindows[0];
        ASSERT_NE(lines, nullptr);
        // Begins as an empty rectangle at the content's top left corner. The right edge then comes
        // from the region available and the bottom from the measured height of the content, so it
        // describes the wrapped text itself.
        text = ImRect(lines->ContentRegionRect.Min, lines->ContentRegionRect.Min);
        text.Max.x = lines->ContentRegionRect.Max.x;
        text.Max.y = lines->ContentRegionRect.Min.y + lines->ContentSize.y;
        line_height = ImGui::GetTextLineHeight();
      });
    }
    // Windows sit on whole points.
    EXPECT_NEAR(area.Max.y, 360.0f - 8.0f - c.band, 1.0f) << c.reserve << c.hud_visible;
    EXPECT_LE(area.Max.x, 8.0f + 420.0f + 12.0f + 0.5f);
    // The factor lies between one and two rows, so a single row fails and two pass, without
    // depending on exact spacing.
    EXPECT_GT(text.GetHeight(), 1.5f * line_height) << "the line is wrapped onto more than one row";
    EXPECT_LE(text.GetHeight(), area.GetHeight()) << "and every row of it is inside the area";
  }
  // Open with a full log over the tallest band: the area keeps its top on the screen and
  // scrolls its lines instead.
  app().settings.hud_visible = true;
  app().pushed.hud_reserve = 540;
  // Pushed at the current session time, so that none of the thirty lines has aged. Above the 180
  // point band and the 8 point margin, 172 points remain for the whole area.
  for (int i = 0; i < 30; ++i) app().chat.push("line " + std::to_string(i), *h.now);
  app().chat_open = true;
  ImRect area;
  for (int settle = 0; settle < 2; ++settle) {
    pass(inputs(), [&] { area = ImGui::FindWindowByName("chat")->Rect(); });
  }
  EXPECT_GE(area.Min.y, 0.0f);
  EXPECT_NEAR(area.Max.y, 360.0f - 8.0f - 180.0f, 1.0f);
}

// The crosshair is for aiming: it is not drawn over the pause menu, the settings or a dialog,
// and comes back once they are gone.
TEST_F(InGame, TheCrosshairStaysOffMenusAndDialogs) {
  const ImU32 white = IM_COL32_WHITE;
  EXPECT_GT(count_colour(pass(inputs()), white), 0u) << "in play";
  struct Case {
    const char* what;
    bool paused, settings_open, dialog;
  };
  for (const Case& c : {Case{"paused", true, false, false}, Case{"settings", false, true, false},
                        Case{"dialog", false, false, true}}) {
    // The dialog is set before the inputs are taken, so that they are built from an app that
    // already has it.
    if (c.dialog) app().set_dialog("inv", net::NetEvent::Dialog{"inv", {}, true});
    InGameInputs in = inputs();
    // Pause and settings are switched on in this copy alone. The app itself stays in play, so the
    // fresh inputs at the end of the loop bring the crosshair back without any undoing.
    in.paused = c.paused;
    in.settings_open = c.settings_open;
    // With no callback to draw it, the dialog leaves nothing on the screen; the crosshair has to
    // go because a dialog is open, not because one was painted.
    in.dialogs = nullptr;
    EXPECT_EQ(count_colour(pass(in), white), 0u) << c.what;
    app().set_dialog("inv", std::nullopt);
    EXPECT_GT(count_colour(pass(inputs()), white), 0u) << "after " << c.what;
  }
}

TEST_F(InGame, EnterSubmitsEvenWithEscapeAndEscapeAloneDropsTheLine) {
  struct Case {
    bool enter, escape;
    bool sends;
  };
  // The first case holds both keys in the same frame, where Enter has to win. In all three the
  // chat closes and the input is emptied; they differ in whether the line was sent.
  for (const Case& c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, true}}) {
    app().chat_open = true;
    app().chat_newly_opened = true;
    app().chat_input = "hello there";
    pass(inputs());  // the field asks for the focus
    EXPECT_FALSE(app().chat_newly_opened);
    pass(inputs());  // and has it
    ui.io().KeysDown[ImGuiKey_Enter] = c.enter;
    ui.io().KeysDown[ImGuiKey_Escape] = c.escape;
    pass(inputs());
    // The keys are released and one more pass is run, so that the next case starts with a new
    // press and not with a key still held.
    ui.io().KeysDown[ImGuiKey_Enter] = false;
    ui.io().KeysDown[ImGuiKey_Escape] = false;
    pass(inputs());
    EXPECT_FALSE(app().chat_open) << c.enter << c.escape;
    EXPECT_TRUE(app().chat_input.empty());
    // Draining the channel in each round keeps a line sent by one case from being counted for the
    // next.
    const auto out = sent();
    const bool chatted = std::any_of(out.begin(), out.end(), [](const net::Command& command) {
      auto* chat = std::get_if<net::Command::Chat>(&command.value);
      return chat && chat->chat == "hello there";
    });
    EXPECT_EQ(chatted, c.sends) << c.enter << c.escape;
  }
}

// ---------------------------------------------------------------------------------------------
// Settings body

class SettingsBody : public InGame {
 protected:
  void SetUp() override {
    InGame::SetUp();
    // Only "effects" is stored among the buses. The missing ones let the volume test tell a stored
    // value from a default that is merely displayed.
    audio_.emplace(audio::Audio::offline(Volumes{0.5f, {{"effects", 0.3f}}}, 48000));
    // The app gets a plain pointer into this fixture's member, which stays in place because the
    // optional is not filled again.
    app().audio = &*audio_;
    front::set_widget_map(&map_);
  }
  void TearDown() override {
    // The fixture's own members are destroyed before those of its base, so audio_ and map_ go
    // while the app still exists. Both pointers to them are therefore cleared here, the map's by
    // the base's TearDown.
    app().audio = nullptr;
    InGame::TearDown();
  }
  // The settings panel open, one frame; its outputs applied.
  void settings_frame(const std::function<void()>& input = {}, const std::function<void()>& before_end = {}) {
    // The recorded texts are cleared for each frame, so shows() answers for the latest one. The
    // rectangles are not cleared here.
    map_.texts.clear();
    if (input) input();
    // Taken after the input callback, so state the callback changes in the app is part of this
    // frame.
    InGameInputs in = inputs();
    in.settings_open = true;
    pass(in, before_end);
  }
  // A press and a release on the widget drawn under `name`.
  void click_on(const std::string& name) {
    // The widget must have been drawn in an earlier frame, since its recorded rectangle gives the
    // place to click. A failed assertion leaves this helper but not the test that called it.
    ASSERT_TRUE(map_.rects.contains(name)) << name;
    const ui::Response r = map_.rects.at(name);
    const ImVec2 centre{(r.min.x + r.max.x) * 0.5f, (r.min.y + r.max.y) * 0.5f};
    // Press and release need a frame each, because ImGui reads the mouse once at the start of a
    // frame and would miss a change made within it.
    settings_frame([&] {
      ui.io().MousePos = centre;
      ui.io().MouseDown[0] = true;
    });
    settings_frame([&] { ui.io().MouseDown[0] = false; });
  }
  // The vertices every window of the pass has drawn so far.
  static size_t drawn_vertices() {
    size_t count = 0;
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
      if (window->Active) count += static_cast<size_t>(window->DrawList->VtxBuffer.Size);
    }
    return count;
  }
  bool shows(std::string_view text) const {
    return std::find(map_.texts.begin(), map_.texts.end(), text) != map_.texts.end();
  }
  std::optional<audio::Audio> audio_;
  front::WidgetMap map_;
};

TEST_F(SettingsBody, TheSoundListTitleCountsSounds) {
  settings_frame();
  EXPECT_TRUE(shows("sounds \u2014 none; this server's mods make no noise"));
  app().pushed.sounds = {{"m:a", "m", std::nullopt, 1, 0}, {"m:b", "m", std::nullopt, 1, 0}, {"m:c", "m", std::nullopt, 1, 0}};
  settings_frame();
  EXPECT_TRUE(shows("sounds (3)"));
  EXPECT_FALSE(shows("mods"));  // no mod settings: no heading either

  const std::vector<SoundListEntry> entries{{"a", "x", true}, {"b", "y", false}, {"c", "x", true}};
  // Groups come in the order their mods first appear, and entries that are not adjacent still meet
  // in one group: "a" and "c" under "x", then "b" under "y".
  const auto groups = group_sounds_by_mod(entries);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].first, "x");
  EXPECT_EQ(groups[0].second.size(), 2u);
  EXPECT_EQ(groups[1].second[0].id, "b");
}

TEST_F(SettingsBody, VolumesChangeOnlyWhenASliderMoves) {
  const Volumes before = audio_->volumes;
  // Two frames without input: merely showing sliders for buses that are not stored must not write
  // their defaults into the volumes.
  settings_frame();
  settings_frame();
  EXPECT_EQ(audio_->volumes, before);
  EXPECT_FALSE(app().settings_changed);

  // Drag the "music" slider, which the stored volumes lack.
  const ui::Response music = map_.rects.at("music");
  settings_frame([&] {
    ui.io().MousePos = {music.min.x + (music.max.x - music.min.x) * 0.2f, (music.min.y + music.max.y) * 0.5f};
    ui.io().MouseDown[0] = true;
  });
  settings_frame([&] { ui.io().MouseDown[0] = false; });
  const Volumes& after = audio_->volumes;
  EXPECT_EQ(after.master, 0.5f);
  // Moving one slider stores all four buses. "effects" keeps its 0.3, the two untouched ones are
  // written with the 0.8 they were showing, and "music" drops below that because the press lands a
  // fifth of the way along its slider.
  ASSERT_EQ(after.buses.size(), 4u);
  EXPECT_EQ(after.buses.at("effects"), 0.3f);
  EXPECT_EQ(after.buses.at("ambient"), 0.8f);
  EXPECT_EQ(after.buses.at("ui"), 0.8f);
  EXPECT_LT(after.buses.at("music"), 0.8f);
  EXPECT_TRUE(app().settings_changed);
}

TEST_F(SettingsBody, KeyRowsConflictsAndSharedDefaults) {
  const Binding g = Binding::of_key(KeyId::KeyG);
  // Three actions share one default key and the fourth has neither a mod nor a key. Each later
  // action on the shared key is reported against the first, so three of them make two lines and
  // not three pairs.
  app().keys.actions = {{"m:a", "Alpha", "m", g},
                        {"m:b", "", "m", g},
                        {"m:c", "Gamma", "m", g},
                        {"engine:none", "Nothing", std::nullopt, std::nullopt}};
  EXPECT_EQ(shared_default_lines(app().keys), (std::vector<std::string>{"m:b and m:a", "m:c and m:a"}));
  // The player's own binding replaces the default when conflicts are computed, so m:c leaves the
  // conflict and a and b remain.
  app().keys.user.bound["m:c"] = Binding::of_key(KeyId::KeyH);
  const auto conflicts = app().binding_conflicts();
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0].ids, (std::vector<std::string>{"m:a", "m:b"}));
  const auto groups = binding_groups(app().keys, conflicts);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].name, "m");
  // The action without a mod is grouped under "engine".
  EXPECT_EQ(groups[1].name, "engine");
  EXPECT_TRUE(groups[0].rows[0].conflicting);
  EXPECT_FALSE(groups[0].rows[2].conflicting);
  EXPECT_TRUE(groups[0].rows[2].customised);
  EXPECT_EQ(groups[0].rows[2].binding_text, "KeyH");
  EXPECT_EQ(groups[1].rows[0].binding_text, "\u2014");
  EXPECT_FALSE(groups[1].rows[0].conflicting);

  settings_frame();
  EXPECT_TRUE(shows("KeyG is bound to m:a, m:b"));
  EXPECT_TRUE(shows("keys shared by default"));
  EXPECT_TRUE(shows("m:b and m:a"));
  EXPECT_TRUE(shows("m:b"));  // an empty label shows the id

  // A click on a key starts its capture; "reset" drops the player's binding.
  settings_frame([&] { map_.force_click = {"rebind:m:a"}; });
  EXPECT_EQ(app().rebind_action, "m:a");
  settings_frame();
  EXPECT_TRUE(shows("Press a key for m:a \u2014 Escape to cancel"));
  settings_frame([&] { map_.force_click = {"reset:m:c"}; });
  // Resetting erases the player's entry instead of storing the default in it, so the action
  // follows its default again.
  EXPECT_FALSE(app().keys.user.bound.contains("m:c"));
  EXPECT_TRUE(app().bindings_dirty);
  // settings_frame opens the panel through the inputs alone. The app's own flag has to be true
  // first, or the check after "Back" would hold without the button doing anything.
  app().settings_open = true;
  settings_frame([&] { map_.force_click = {"Back"}; });
  EXPECT_FALSE(app().settings_open);
  // The capture started for m:a above is still pending at this point, and leaving the panel has to
  // end it.
  EXPECT_FALSE(app().rebind_action.has_value());
}

TEST_F(SettingsBody, ModSettingsGroupByModInOrderOfFirstAppearance) {
  auto setting = [](std::string mod, std::string id, std::vector<std::string> options) {
    wire::ModSettingEntry e;
    e.mod = std::move(mod);
    e.id = std::move(id);
    e.name = e.id;
    e.options = std::move(options);
    return e;
  };
  // The second setting of B comes after A's, so the grouping has to gather entries that are not
  // next to each other while B keeps the first place.
  const std::vector<wire::ModSettingEntry> settings{setting("B", "B:x", {}), setting("A", "A:y", {"one", "two"}),
                                                    setting("B", "B:z", {})};
  const auto groups = group_mod_settings(settings, {{"A", "Mod A"}});
  ASSERT_EQ(groups.size(), 2u);
  // No title is given for B, so its id stands in as the heading; A has one and uses it.
  EXPECT_EQ(groups[0].title, "B");
  EXPECT_EQ(groups[0].summary, "B \u00b7 2 options");
  EXPECT_EQ(groups[0].settings.size(), 2u);
  EXPECT_EQ(groups[1].title, "Mod A");
  EXPECT_EQ(groups[1].summary, "A \u00b7 1 option");

  app().pushed.settings = settings;
  app().mod_titles = {{"A", "Mod A"}};
  settings_frame();
  EXPECT_TRUE(shows("mods"));
  EXPECT_TRUE(shows("B"));
  EXPECT_TRUE(shows("Mod A"));
}

wire::ModSettingEntry mod_setting(std::string id, std::string name, std::vector<std::string> options) {
  wire::ModSettingEntry e;
  e.mod = "m";
  e.id = std::move(id);
  e.name = std::move(name);
  // The kind follows from the options, a choice if there are some and 0 otherwise. The next test
  // overwrites it to take the two apart.
  e.kind = options.empty() ? 0 : wire::kSettingChoice;
  e.options = std::move(options);
  return e;
}

// The record's kind decides the widget, whatever options it carries; a choice without options
// is a drop-down with an empty face, and a pick answers the option's index.
TEST_F(SettingsBody, TheKindDecidesBetweenADropDownAndACheckbox) {
  struct Case {
    const char* id;
    uint8_t kind;
    std::vector<std::string> options;
    bool drop_down;
  };
  // The two middle cases cross kind and options, and the last has a kind that is not the choice
  // kind; like 0, it ends up as a checkbox.
  const Case cases[] = {{"m:choice", wire::kSettingChoice, {"a", "b"}, true},
                        {"m:bare-choice", wire::kSettingChoice, {}, true},
                        {"m:toggle-with-options", 0, {"a", "b"}, false},
                        {"m:odd-kind", 7, {}, false}};
  app().pushed.settings.clear();
  for (const Case& c : cases) {
    wire::ModSettingEntry e = mod_setting(c.id, std::string("name of ") + c.id, c.options);
    e.kind = c.kind;
    app().pushed.settings.push_back(e);
  }
  app().mod_titles = {{"m", "Mod"}};
  settings_frame();
  // A mod's rows are drawn once its section is open, so the click comes first and the frame after
  // it records their rectangles.
  click_on("section:Mod");
  settings_frame();
  for (const Case& c : cases) {
    EXPECT_EQ(map_.rects.contains(std::string("choice:") + c.id), c.drop_down) << c.id;
    EXPECT_EQ(map_.rects.contains(std::string("setting:") + c.id), !c.drop_down) << c.id;
  }
  // The checkbox of a toggle that carries options answers 1 when ticked.
  click_on("setting:m:toggle-with-options");
  EXPECT_EQ(app().mod_setting_choices.at("m:toggle-with-options"), 1u);
  // The listed choice answers the picked index; the bare one opens to an empty list.
  click_on("choice:m:choice");
  // The list opened by the click has to be drawn once before its options have rectangles to click
  // on.
  settings_frame();
  click_on("option:m:choice:1");
  EXPECT_EQ(app().mod_setting_choices.at("m:choice"), 1u);
  click_on("choice:m:bare-choice");
  settings_frame();
  EXPECT_FALSE(map_.rects.contains("option:m:bare-choice:0"));
  // Opening a list without picking from it must not record an answer.
  EXPECT_FALSE(app().mod_setting_choices.contains("m:bare-choice"));
}

// Texts from mods show whole, "##" and all: drawn with "##" in them they take as many glyphs as
// with two other characters in its place.
TEST_F(SettingsBody, ModTextsShowWhole) {
  // Each variant's settings have ids of their own, so no open state carries over.
  auto panel_vertices = [&](const std::string& mark, const std::string& tag) {
    // In an ImGui label everything from "##" on is hidden. A mod's text passed on as a label would
    // lose its tail, and with it the vertices of the missing glyphs.
    app().pushed.settings = {mod_setting("m:toggle-" + tag, "lo" + mark + "ud", {}),
                             mod_setting("m:choice-" + tag, "si" + mark + "ze", {"bi" + mark + "g", "small"})};
    app().pushed.settings[0].description = "de" + mark + "sc";
    app().mod_titles = {{"m", "Ti" + mark + "tle"}};
    settings_frame();
    settings_frame();
    click_on("section:Ti" + mark + "tle");
    click_on("choice:m:choice-" + tag);  // the drop-down open, its options listed
    size_t vertices = 0;
    settings_frame({}, [&] { vertices = drawn_vertices(); });
    EXPECT_TRUE(shows("Ti" + mark + "tle")) << mark;
    EXPECT_TRUE(map_.rects.contains("option:m:choice-" + tag + ":0")) << mark;
    // Closes the list again, so the second variant is not measured with the first one's drop-down
    // still open.
    click_on("choice:m:choice-" + tag);
    return vertices;
  };
  const size_t plain = panel_vertices("XX", "a");
  EXPECT_GT(plain, 0u);
  // Each visible glyph is one quad of four vertices whatever its shape, so "XX" and "##" have to
  // give the same total as long as nothing is cut.
  EXPECT_EQ(panel_vertices("##", "b"), plain);
}

// ---------------------------------------------------------------------------------------------
// After the sheets

TEST_F(InGame, PausePanelEffectsApplyInOrder) {
  struct Case {
    const char* what;
    PauseOutputs out;
    float scale;
    bool changed, paused, settings_open, leave;
  };
  const float kStored = 1.0f;
  // A scale of 1.30 is cut to 1.25 and counts as a change, while one that is not a number is
  // ignored and leaves the settings unchanged. When settings and resume arrive together resume
  // wins: the panel does not stay open behind a closed pause sheet.
  const Case cases[] = {
      {"nothing", {false, false, false, std::nullopt, true, false}, kStored, false, true, false, false},
      {"a scale over the top", {false, false, false, 1.30f, true, false}, 1.25f, true, true, false, false},
      {"a scale within epsilon", {false, false, false, kStored + 5e-8f, true, false}, kStored, false, true, false,
       false},
      {"a scale not a number", {false, false, false, std::nanf(""), true, false}, kStored, false, true, false,
       false},
      {"the HUD switched off", {false, false, false, std::nullopt, false, false}, kStored, true, true, false, false},
      {"settings", {false, true, false, std::nullopt, true, false}, kStored, false, true, true, false},
      {"settings and resume", {true, true, false, std::nullopt, true, false}, kStored, false, false, false, false},
      {"leave", {false, false, true, std::nullopt, true, false}, kStored, false, true, false, true},
  };
  for (const Case& c : cases) {
    // Applying the outputs changes the app, so each case first restores the fields it checks.
    app().settings.ui_scale = kStored;
    app().settings.hud_visible = true;
    app().settings.debug_overlay = false;
    app().settings_changed = false;
    app().paused = true;
    app().settings_open = false;
    app().leave_requested = false;
    app().rebind_action = "x";
    apply_pause_outputs(app(), c.out);
    EXPECT_EQ(app().settings.ui_scale, c.scale) << c.what;
    EXPECT_EQ(app().settings_changed, c.changed) << c.what;
    EXPECT_EQ(app().paused, c.paused) << c.what;
    EXPECT_EQ(app().settings_open, c.settings_open) << c.what;
    EXPECT_EQ(app().leave_requested, c.leave) << c.what;
    // A pending key capture survives as long as the game stays paused and is dropped on resuming,
    // so the expected pause state serves for both.
    EXPECT_EQ(app().rebind_action.has_value(), c.paused) << c.what;
  }
}

TEST_F(InGame, ThePauseSheetShowsTheNetworkLinesOnlyWhenOpenToIt) {
  front::WidgetMap map;
  front::set_widget_map(&map);
  InGameInputs in = inputs();
  in.paused = true;
  pass(in);
  const auto has = [&](std::string_view prefix) {
    // A prefix is compared because the address follows the fixed words in the same text.
    return std::any_of(map.texts.begin(), map.texts.end(), [&](const std::string& t) { return t.starts_with(prefix); });
  };
  EXPECT_FALSE(has("Open to your network at"));
  app().lan_address = "192.168.1.4:30000";
  // Drops the first pass's texts, so the next check can be met by the second pass alone.
  map.texts.clear();
  map.force_click = {"Settings"};
  pass(in);
  EXPECT_TRUE(has("Open to your network at  192.168.1.4:30000"));
  EXPECT_TRUE(app().settings_open);
  // The same inputs are passed again, with the pause sheet on and the settings off, so its
  // "Resume" button is drawn even though the app has just opened the settings. Resuming closes
  // those as well.
  map.force_click = {"Resume"};
  pass(in);
  EXPECT_FALSE(app().paused);
  EXPECT_FALSE(app().settings_open);
}

}  // namespace
}  // namespace varnok::client::ingame
