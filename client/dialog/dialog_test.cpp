// Dialog windows and trees drawn headless: measuring, layout and drawing of trees, scrolling and
// tooltips, the window shapes and their sizes, the carried stack and drops, and the road of the
// frame's events to the server.
#include <gtest/gtest.h>

#include "client/app/testing/app_harness.h"
#include "client/dialog/events.h"
#include "client/dialog/testing/dialog_harness.h"
#include "client/dialog/widgets.h"
#include "client/ingame/frame.h"
#include "client/ui/sheet.h"

namespace varnok::client::dialog {
namespace {

using testing::DialogHarness;
using testing::sized;
using testing::widget;

wui::Widget column(std::vector<wui::Widget> children, uint16_t padding = 0) {
  return widget(wui::Container{wui::Direction::Column, 0, padding, wui::Align::Start}, {}, std::move(children));
}

// ---------------------------------------------------------------------------------------------
// Measuring

TEST(DialogMeasuring, LeafSizesFollowTheWidgetKinds) {
  // Leaves are measured without drawing a dialog, so the table can state the sizes that layout
  // will work with.
  cui::UiContext ui;
  cui::ModFonts fonts;
  DialogMeasurer measurer(ui, fonts);
  struct Case {
    const char* what;
    wui::WidgetKind kind;
    wui::UiSize size;
  };
  // Slots are 36 points square. Ten of them in 4 columns need 3 rows, which makes 4 * 36 = 144 by
  // 3 * 36 = 108. Zero columns count as one, giving 10 * 36 = 360 in height, and a grid with no
  // slots still keeps one row. The 65535 case is 2359260 points high, far past what 16 bits hold,
  // so a height that wrapped would show here.
  const Case cases[] = {
      {"grid of 10 in 4 columns", wui::ItemGrid{"v", 4, 0, 10}, {144, 108}},
      {"grid without columns is one column", wui::ItemGrid{"v", 0, 0, 10}, {36, 360}},
      {"empty grid is one row high", wui::ItemGrid{"v", 3, 0, 0}, {108, 36}},
      {"grid of 65535 in one column", wui::ItemGrid{"v", 1, 0, 65535}, {36, 36 * 65535}},
      {"slot", wui::ItemSlot{"v", 0}, {36, 36}},
      {"image", wui::Image{}, {64, 64}},
      {"slider", wui::Slider{}, {160, 20}},
      {"progress", wui::Progress{}, {120, 12}},
      {"shape editor", wui::ShapeEditor{}, {192, 192}},
      {"spacer", wui::Spacer{}, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(measurer.measure_leaf(c.kind, {}), c.size) << c.what;
  }
  // Texts: the button adds its margins, an empty checkbox is the box alone.
  const wui::UiSize label = measurer.measure_leaf(wui::Label{"Hello"}, {});
  // The button's size is checked against the label's, so the label must first be shown to measure
  // something.
  EXPECT_GT(label.width, 0);
  // The margins come to 16 points across and 8 down in total, whatever the font makes of the text
  // itself.
  EXPECT_EQ(measurer.measure_leaf(wui::Button{"Hello"}, {}), (wui::UiSize{label.width + 16, label.height + 8}));
  EXPECT_EQ(measurer.measure_leaf(wui::Checkbox{"", false}, {}).width, 24);
  EXPECT_EQ(measurer.measure_leaf(wui::Checkbox{"", false}, {}).height, 16);
  // Index 5 points past the single option. The dropdown must measure as if it had no text, leaving
  // 32 points, and must not read outside the list.
  EXPECT_EQ(measurer.measure_leaf(wui::Dropdown{{"a"}, 5}, {}).width, 32) << "a choice past the options measures empty";
}

TEST(DialogMeasuring, TextSizesAreClampedTo8Through48) {
  cui::UiContext ui;
  cui::ModFonts fonts;
  DialogMeasurer measurer(ui, fonts);
  struct Case {
    std::optional<uint16_t> asked;
    float drawn;
  };
  // No size asked for gives 14. Sizes under 8 are raised to 8 and sizes over 48 lowered to 48,
  // while 8, 30 and 48 pass unchanged, which pins both ends of the range.
  const Case cases[] = {{std::nullopt, 14}, {4, 8}, {2, 8}, {8, 8}, {30, 30}, {48, 48}, {60, 48}, {100, 48}};
  for (const Case& c : cases) {
    wui::WidgetStyle style;
    style.text_size = c.asked;
    EXPECT_EQ(text_look(ui, fonts, style).size, c.drawn) << c.asked.value_or(0);
    // The second style asks outright for the size that is drawn. Equal measurements show that
    // layout applies the same clamp as drawing; otherwise a label asking for 100 would be given
    // more room than its 48-point text fills.
    wui::WidgetStyle same;
    same.text_size = static_cast<uint16_t>(c.drawn);
    EXPECT_EQ(measurer.measure_leaf(wui::Label{"Wg"}, style), measurer.measure_leaf(wui::Label{"Wg"}, same))
        << c.asked.value_or(0);
  }
}

// ---------------------------------------------------------------------------------------------
// Trees

TEST(DialogTree, ChildrenRunningPastTheTreeDrawNothing) {
  struct Case {
    uint32_t first, count;
  };
  // The tree has two nodes, so the one child range that fits is first 1, count 1. The first case
  // starts inside and runs past the end, the second starts past it. The last two add up to 1 in 32
  // bits (0xFFFFFFFF + 2 and 2 + 0xFFFFFFFF), so a bounds check on a wrapped sum would let them
  // through.
  const Case cases[] = {{1, 5}, {7, 1}, {0xFFFFFFFFu, 2}, {2, 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    DialogHarness h;
    wui::UiNode root;
    root.kind = wui::Container{};
    root.tooltip = "root";
    root.first_child = c.first;
    root.child_count = c.count;
    wui::UiNode label;
    label.kind = wui::Label{"x"};
    h.open_nodes("m:a", {root, label});
    // The one node drawn is the root. In the first case node 1 does exist, yet it is not drawn
    // either: a range that does not fit is refused whole, not cut to the part that does.
    EXPECT_EQ(h.probe.nodes.size(), 1u) << c.first << " + " << c.count;
  }
}

TEST(DialogTree, TheInnermostTooltipWins) {
  DialogHarness h;
  wui::Widget inner = sized(widget(wui::Button{"inner"}), 40, 80);
  inner.tooltip = "inner tip";
  // The padding of 20 leaves a rim where the pointer is over the outer column but not over the
  // button.
  wui::Widget outer = column({inner}, 20);
  outer.tooltip = "outer tip";
  h.open("m:tips", outer);
  h.move(h.centre(1));
  h.frame();
  EXPECT_EQ(h.probe.tooltips, (std::vector<std::string>{"inner tip"}));
  const auto& r = h.rect(0);
  // Five points in from the column's corner is within that rim, so the outer tooltip is the one
  // left to show.
  h.move(ImVec2(r.min.x + 5, r.min.y + 5));
  h.frame();
  EXPECT_EQ(h.probe.tooltips, (std::vector<std::string>{"outer tip"}));
}

TEST(DialogTree, AScrollNodeScrollsItsOverflowUnderThePointerAndClipsIt) {
  DialogHarness h;
  // A 100-point scroll whose child is 200 tall: 100 points of overflow.
  wui::Widget content = sized(column({}), 100, 200);
  wui::Widget scroll = sized(widget(wui::Scroll{}, {}, {content}), 100, 100);
  // Nodes are numbered level by level, so that siblings lie next to each other: 0 is the column, 1
  // the scroll, 2 the label and 3 the scroll's content. The indices used below follow from that.
  h.open("m:scroll", column({scroll, sized(widget(wui::Label{"below"}), 40, 100)}));
  const auto scroll_rect = h.rect(1);
  const float top = h.rect(3).min.y;
  // Before any wheel movement the content starts level with the top of the scroll, so this
  // position can serve as the zero for the offsets that follow.
  EXPECT_EQ(top, scroll_rect.min.y);

  struct Step {
    const char* what;
    ImVec2 pointer;
    float wheel;
    float offset;
  };
  const ImVec2 inside = h.centre(1), outside = h.centre(2);
  // The steps share one dialog state, so each starts from the offset the one before left. One
  // wheel unit moves 40 points. From 40, ten units down would reach 440 but stop at the overflow,
  // 200 - 100 = 100; ten units up from there would reach -300 and stop at 0.
  const Step steps[] = {
      {"down under the pointer", inside, -1, 40},
      {"not while the pointer is elsewhere", outside, -1, 40},
      {"down past the end stops at 100", inside, -10, 100},
      {"up past the top stops at 0", inside, 10, 0},
  };
  for (const Step& s : steps) {
    h.move(s.pointer);
    h.ui.io().MouseWheel = s.wheel;
    h.frame();
    EXPECT_EQ(h.states["m:scroll"].scroll_offsets[1], s.offset) << s.what;
    // The content moves up by as much as the offset grows: at offset 40 its top is 40 points above
    // where it began.
    EXPECT_EQ(h.rect(3).min.y, top - s.offset) << s.what;
  }
  // The child is drawn clipped to the scroll's rectangle.
  const auto child = h.rect(3);
  EXPECT_GE(child.clip_min.y, scroll_rect.min.y);
  EXPECT_LE(child.clip_max.y, scroll_rect.max.y);
  // The node's own rectangle stays at its full height and is not cut to the clip. Without this
  // check the two above would also pass for content that had simply been shrunk to fit.
  EXPECT_GT(child.max.y, child.clip_max.y) << "the child reaches past the clip";
}

TEST(DialogTree, AScrollWhoseChildrenFitIgnoresTheWheel) {
  DialogHarness h;
  // The child is exactly as tall as the scroll, the largest that still fits. The overflow is 0, so
  // there is nowhere to scroll to.
  wui::Widget scroll = sized(widget(wui::Scroll{}, {}, {sized(column({}), 50, 100)}), 100, 100);
  h.open("m:fits", column({scroll}));
  h.move(h.centre(1));
  h.ui.io().MouseWheel = -3;
  h.frame();
  EXPECT_EQ(h.states["m:fits"].scroll_offsets[1], 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Windows

TEST(DialogWindows, CompactDialogsAreSizedToTheirContentsWithinLimits) {
  struct Case {
    int32_t mw, mh;
    std::pair<int32_t, int32_t> size;
  };
  // On an 800 by 600 screen the size is held between 160 by 120 and 600 by 450, three quarters of
  // the screen. A request inside those limits, such as 300 by 200, is kept. The last case takes
  // extremes: a negative width rises to 160 and the largest int32_t height drops to 450.
  const Case cases[] = {{0, 0, {160, 120}}, {10, 10, {160, 120}}, {300, 200, {300, 200}}, {5000, 5000, {600, 450}},
                        {-5, 2147483647, {160, 450}}};
  for (const Case& c : cases) EXPECT_EQ(compact_size(c.mw, c.mh, 800, 600, 0), c.size) << c.mw << "x" << c.mh;

  DialogHarness h;
  // A dialog without nodes still gets a window and a region to draw in, at the smallest size.
  h.open_nodes("m:empty", {});
  ASSERT_EQ(h.probe.regions.size(), 1u);
  EXPECT_EQ(h.probe.regions[0].x, 160);
  EXPECT_EQ(h.probe.regions[0].y, 120);
}

TEST(DialogWindows, StatesLiveWhileTheirFormsAreOpen) {
  DialogHarness h;
  h.open("m:a", widget(wui::Checkbox{"c", false}, "c"));
  h.open("m:b", widget(wui::Checkbox{"c", true}, "c"));
  EXPECT_EQ(h.states.size(), 2u);
  // Taking the dialog out of the map is all the test does; the next frame must notice and forget
  // its state, while the state of "m:b" stays.
  h.dialogs.erase("m:a");
  EXPECT_TRUE(h.frame().empty());
  EXPECT_EQ(h.states.size(), 1u);
  EXPECT_TRUE(h.states.contains("m:b"));
  h.dialogs.clear();
  // A stack is carried here on purpose, since without one the two checks on drops and painting
  // would hold for the wrong reason.
  h.carried["player:main"] = wire::WireStack{5, 27, 0, {}, {}};
  EXPECT_TRUE(h.click(ImVec2(5, 5)).empty()) << "no dialog: no drop";
  EXPECT_TRUE(h.states.empty());
  EXPECT_TRUE(h.painted.empty()) << "the carried stack is drawn only under an open dialog";
}

TEST(DialogWindows, CloseSendsClosedAfterTheWidgetsEvents) {
  DialogHarness h;
  // With false the dialog takes the full panel with its header, not the compact window sized to
  // its contents.
  h.open("m:a", column({}), false);
  // The header's close button sits at the panel's top-left corner, inside the window padding.
  // The panel of an 800 x 600 screen is 600 x 450 at (100, 75); the close button is its first item.
  const ImVec2 at = cui::pause_panel_origin(DialogHarness::kWidth, DialogHarness::kHeight, 0);
  EXPECT_EQ(at.x, 100);
  EXPECT_EQ(at.y, 75);
  ASSERT_EQ(h.probe.regions.size(), 1u);
  h.ui.io();
  EXPECT_EQ(h.probe.regions[0].x, 600 - 2 * ImGui::GetStyle().WindowPadding.x) << "the tree spans the panel";
  // The offset of 20 by 16 from the corner lands inside the close button, past the window padding.
  const EventList events = h.click(ImVec2(at.x + 20, at.y + 16));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (FormEvent{"m:a", WidgetEvent{WidgetEvent::Closed{}}}));
}

TEST(DialogWindows, ACarriedStackFollowsThePointerAndDropsOnTheLastForm) {
  DialogHarness h;
  h.carried["chest"] = wire::WireStack{9, 54, 0, {}, {}};
  h.open("a:x", widget(wui::Label{"one"}));
  h.open("b:y", widget(wui::Label{"two"}));
  // The point (5, 5) is in the screen's corner, outside both windows. One click gives one drop
  // even with two dialogs open, and it goes to "b:y", the later of the two both in opening order
  // and by name.
  const EventList events = h.click(ImVec2(5, 5));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (FormEvent{"b:y", WidgetEvent{WidgetEvent::Dropped{kClickLeft}}}));
  ASSERT_EQ(h.painted.size(), 1u);
  EXPECT_EQ(h.painted[0].material, 9);
  // The icon is centred on the pointer and reaches 14.4 points each way, a square of 28.8.
  EXPECT_FLOAT_EQ(h.painted[0].min.x, 5 - 14.4f);
  EXPECT_FLOAT_EQ(h.painted[0].max.y, 5 + 14.4f);

  // Shift is held for both of the next clicks, but it only changes the code of the secondary one.
  h.ui.io().KeyShift = true;
  const EventList right = h.click(ImVec2(5, 5), 1);
  ASSERT_EQ(right.size(), 1u);
  EXPECT_EQ(right[0].event, (WidgetEvent{WidgetEvent::Dropped{kClickShiftRight}}));
  EXPECT_EQ(h.click(ImVec2(5, 5), 0)[0].event, (WidgetEvent{WidgetEvent::Dropped{kClickLeft}}))
      << "Shift does not change a primary drop";
  h.ui.io().KeyShift = false;

  // Over a window nothing drops.
  h.frame();
  // The stack is still carried, so the empty list comes from where the pointer is and not from a
  // lack of something to drop.
  EXPECT_TRUE(h.click(h.centre(0)).empty());
}

// ---------------------------------------------------------------------------------------------
// The road to the server

class DialogEvents : public ::testing::Test {
 protected:
  App& app() { return *app_harness.app; }
  // Empties the command queue without waiting. std::get throws on a command of another kind, so a
  // stray one fails the test and is not passed over.
  std::vector<net::Command::DialogEvent> sent() {
    std::vector<net::Command::DialogEvent> out;
    while (auto c = app_harness.commands->try_recv()) {
      out.push_back(std::get<net::Command::DialogEvent>(c.value().value));
    }
    return out;
  }
  client::testing::AppHarness app_harness;
};

TEST_F(DialogEvents, ADoubleClickPressesLeftThenDoubleWithOneClickSoundAFrame) {
  DialogHarness h;
  h.open("m:buttons", sized(widget(wui::Button{"Go"}, "go"), 40, 100));
  // The app has to know the dialog as open too, because the flush drops presses that belong to a
  // form it does not have.
  app().set_dialog("m:buttons", h.dialogs["m:buttons"]);
  const ImVec2 at = h.centre(0);
  h.move(at);
  std::vector<EventList> frames;
  // Press, release, press, release, with a frame for each. A button acts on release, so the second
  // and fourth frames carry the events, and the second release counts as a double press in place
  // of another left one.
  for (bool down : {true, false, true, false}) frames.push_back(h.button(0, down));
  // The in-game frame plays one click for each frame with events and queues them.
  int sounds = 0;
  for (EventList& events : frames) {
    if (events.empty()) continue;
    EXPECT_EQ(events.size(), 1u);
    ++sounds;
    app().queue_pending_commands(event_commands(std::move(events)));
  }
  EXPECT_EQ(sounds, 2) << "one in the frame of each release";
  app().flush_pending_commands();
  const auto out = sent();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].event, (WidgetEvent{WidgetEvent::Pressed{"go", kPressLeft}}));
  EXPECT_EQ(out[1].event, (WidgetEvent{WidgetEvent::Pressed{"go", kPressDouble}}));
}

TEST_F(DialogEvents, TheInGameFrameDrawsTheSessionsDialogsAndQueuesTheirEvents) {
  cui::UiContext ui;
  DrawProbe probe;
  set_draw_probe(&probe);
  wui::UiTree tree = wui::tree::build(sized(widget(wui::Button{"Go"}, "go"), 40, 100));
  app().set_dialog("m:b", net::NetEvent::Dialog{"m:b", std::move(tree.nodes), true});
  // The probe is emptied before each pass, so afterwards it describes the latest frame alone.
  auto pass = [&] {
    probe = {};
    ui.begin_frame({800, 600});
    ingame::in_game_frame(ui, app(), ingame::in_game_inputs(app()));
    ui.end_frame();
  };
  // The rectangle is read after a second pass, since an ImGui window may still be settling its
  // size in its first.
  pass();
  pass();
  ASSERT_TRUE(probe.nodes.contains(0));
  const auto r = probe.nodes.at(0);
  ui.io().MousePos = ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
  pass();
  // Button down and button up get a pass each. Set and cleared between the same two frames, the
  // press would never be seen.
  ui.io().MouseDown[0] = true;
  pass();
  ui.io().MouseDown[0] = false;
  pass();
  set_draw_probe(nullptr);
  EXPECT_TRUE(app().dialog_states.contains("m:b"));
  // Nothing is flushed in this test, so the press must still be waiting in the pending queue.
  ASSERT_EQ(app().pending_commands.size(), 1u);
  EXPECT_EQ(std::get<net::Command::DialogEvent>(app().pending_commands[0].value),
            (net::Command::DialogEvent{"m:b", WidgetEvent{WidgetEvent::Pressed{"go", kPressLeft}}}));
}

// A slot names its stack as the mod registered it, and the id only for a material registered
// without a name; the amount is written the way the HUD writes it.
TEST_F(DialogEvents, ASlotsTooltipNamesTheStackAsTheModRegisteredIt) {
  wire::MaterialEntry grass;
  grass.material = 3;
  grass.id = "meadow:grass";
  grass.name = "Grass";
  grass.placeable = true;
  grass.friction = 1.0f;
  wire::MaterialEntry nameless = grass;
  nameless.material = 4;
  nameless.id = "meadow:nameless";
  nameless.name.clear();
  wire::MaterialEntry turned = grass;
  turned.material = 5;
  // The name starts with U+202E, which makes the text after it run right to left. It is stored
  // with U+FFFD in that place.
  turned.name = "\u202Essarg";
  app().install_atlas({grass, nameless, turned}, {});
  EXPECT_EQ(app().tables.display_names.at(5), "\uFFFDssarg") << "a name cannot turn the text around";
  // A block holds 27 units, so 18 is written as a part of a block and 54 as 2 whole blocks.
  app().pushed.views["main"] = {wire::WireStack{3, 18, 0, {}, {}}, wire::WireStack{4, 54, 0, {}, {}}};
  wui::UiTree tree = wui::tree::build(widget(wui::Container{wui::Direction::Row, 0, 0, wui::Align::Start}, {},
                                             {sized(widget(wui::ItemSlot{"main", 0}), 40, 40),
                                              sized(widget(wui::ItemSlot{"main", 1}), 40, 40)}));
  app().set_dialog("m:inv", net::NetEvent::Dialog{"m:inv", std::move(tree.nodes), true});
  cui::UiContext ui;
  DrawProbe probe;
  set_draw_probe(&probe);
  auto pass = [&] {
    probe = {};
    ui.begin_frame({800, 600});
    ingame::in_game_frame(ui, app(), ingame::in_game_inputs(app()));
    ui.end_frame();
  };
  std::vector<std::string> tips;
  // Node 0 is the row, and 1 and 2 are its two slots.
  for (uint64_t node : {1, 2}) {
    pass();
    pass();
    ASSERT_TRUE(probe.nodes.contains(node));
    const auto r = probe.nodes.at(node);
    ui.io().MousePos = ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
    pass();
    // Only the pass made with the pointer on the slot is collected, so each slot adds its tooltip
    // once.
    tips.insert(tips.end(), probe.tooltips.begin(), probe.tooltips.end());
  }
  set_draw_probe(nullptr);
  EXPECT_EQ(tips, (std::vector<std::string>{"Grass\n18/27 of a block", "meadow:nameless\n2 blocks"}));
}

TEST_F(DialogEvents, EventsOfDialogsClosedBeforeTheFlushAreDroppedButClosedIsSent) {
  app().set_dialog("m:a", net::NetEvent::Dialog{"m:a", {}, false});
  app().set_dialog("m:b", net::NetEvent::Dialog{"m:b", {}, false});
  EventList frame;
  // Three events are queued for two dialogs. The click on "m:a" must survive, as its dialog stays
  // open.
  push_widget_event("m:a", frame, WidgetEvent{WidgetEvent::Clicked{"chest", 3, kClickRight}});
  push_widget_event("m:b", frame, WidgetEvent{WidgetEvent::Toggled{"t", true}});
  push_widget_event("m:b", frame, WidgetEvent{WidgetEvent::Closed{}});
  app().queue_pending_commands(event_commands(std::move(frame)));
  // The server closes m:b before the flush: its toggle goes, its close is still sent.
  app().set_dialog("m:b", std::nullopt);
  app().flush_pending_commands();
  const auto out = sent();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].dialog_form, "m:a");
  EXPECT_EQ(out[1], (net::Command::DialogEvent{"m:b", WidgetEvent{WidgetEvent::Closed{}}}));
}

TEST_F(DialogEvents, TwoDialogsShowingOnePictureShareItsTexture) {
  cui::UiContext ui;
  // The hashes serve only as two different keys; the pixel registered below is not the content
  // they were made from.
  const ContentHash shared = ContentHash::of(std::string_view("one"));
  const ContentHash missing = ContentHash::of(std::string_view("two"));
  app().pictures.register_picture(shared, cui::RgbaImage{1, 1, {255, 0, 0, 255}});
  auto dialog = [](const std::string& form, std::vector<ContentHash> hashes) {
    std::vector<wui::UiNode> nodes;
    for (const ContentHash& hash : hashes) {
      wui::UiNode node;
      node.kind = wui::Image{hash};
      nodes.push_back(node);
    }
    return net::NetEvent::Dialog{form, nodes, false};
  };
  EXPECT_TRUE(app().dialog_picture_textures(ui).empty()) << "no dialogs";
  app().set_dialog("m:a", dialog("m:a", {shared}));
  app().set_dialog("m:b", dialog("m:b", {missing, shared}));
  app().set_dialog("m:c", dialog("m:c", {missing}));
  app().set_dialog("m:d", dialog("m:d", {}));
  const auto pictures = app().dialog_picture_textures(ui);
  // Of four dialogs two get an entry. The list of "m:c" holds just the picture that never arrived
  // and "m:d" has no images, while "m:b" keeps the one of its two that did arrive.
  ASSERT_EQ(pictures.size(), 2u) << "dialogs with no picture that arrived have no entry";
  ASSERT_EQ(pictures.at("m:a").size(), 1u);
  ASSERT_EQ(pictures.at("m:b").size(), 1u);
  EXPECT_EQ(pictures.at("m:a").at(shared), pictures.at("m:b").at(shared));
  EXPECT_NE(pictures.at("m:a").at(shared).texture, 0u);
  // Both dialogs asked for the picture, yet it was uploaded once.
  EXPECT_EQ(app().pictures.texture_count(), 1u);
}

}  // namespace
}  // namespace varnok::client::dialog
