// The dialog widgets, item slots and the shape editor driven through ImGui's input: kept values,
// the events each queues, slot clicks and labels, chiselling and the preview's picking.
#include <gtest/gtest.h>

#include <algorithm>

#include "client/dialog/item_slot.h"
#include "client/dialog/shape_editor.h"
#include "client/dialog/tree.h"
#include "client/dialog/testing/dialog_harness.h"
#include "client/dialog/widgets.h"
#include "core/wire/limits.h"

namespace varnok::client::dialog {
namespace {

using testing::DialogHarness;
using testing::sized;
using testing::widget;

// The row itself is node 0 of the laid-out tree, so its children are nodes 1, 2 and so on in
// h.centre and h.rect.
wui::Widget row(std::vector<wui::Widget> children) {
  return widget(wui::Container{wui::Direction::Row, 8, 0, wui::Align::Start}, {}, std::move(children));
}

// at() throws on a missing index, so an absent event fails the test instead of reading past the
// list.
WidgetEvent event_of(const EventList& events, size_t i = 0) { return events.at(i).event; }

// ---------------------------------------------------------------------------------------------
// Widgets

TEST(DialogWidgets, UnnamedCheckboxesShareOneStateAndSendNothing) {
  DialogHarness h;
  h.open("m:c", row({widget(wui::Checkbox{"a", false}), widget(wui::Checkbox{"b", true})}));
  // Both boxes look up the same unnamed entry. The first creates it as false, and the second's
  // initial true is then ignored.
  EXPECT_EQ(h.states["m:c"].checkboxes, (std::map<std::string, bool>{{"", false}})) << "the first drawn creates it";
  // Clicking the second box flips the shared entry to true, but an unnamed node queues no event.
  EXPECT_TRUE(h.click(h.centre(2)).empty());
  EXPECT_EQ(h.states["m:c"].checkboxes[""], true);
  // The same form opened with a named box: the name has no entry yet, so it starts at false and
  // one click makes it true.
  h.open("m:c", row({widget(wui::Checkbox{"a", false}, "named")}));
  const EventList toggled = h.click(h.centre(1));
  ASSERT_EQ(toggled.size(), 1u);
  EXPECT_EQ(toggled[0], (FormEvent{"m:c", WidgetEvent{WidgetEvent::Toggled{"named", true}}}));
}

TEST(DialogWidgets, ADropdownCyclesThroughItsOptions) {
  DialogHarness h;
  h.open("m:d", row({widget(wui::Dropdown{{"one", "two", "three"}, 0}, "pick"), widget(wui::Dropdown{{}, 0}, "none")}));
  std::vector<uint16_t> chosen;
  // Starting from 0, the clicks give 1, then 2, then (2 + 1) % 3 = 0. Each event carries the index
  // after the step.
  for (int i = 0; i < 3; ++i) {
    for (const FormEvent& e : h.click(h.centre(1))) chosen.push_back(std::get<WidgetEvent::Chose>(e.event.value).index);
  }
  EXPECT_EQ(chosen, (std::vector<uint16_t>{1, 2, 0}));
  EXPECT_TRUE(h.click(h.centre(2)).empty()) << "no options: clicks are ignored";
}

TEST(DialogWidgets, ASliderMovesOnClickAndReportsWhenADragEnds) {
  DialogHarness h;
  h.open("m:s", row({widget(wui::Slider{0, 100, 50}, "vol")}));
  const auto r = h.rect(1);
  const float y = (r.min.y + r.max.y) / 2;
  // A quarter of the width on a 0 to 100 slider picks 25. The pointer does not travel between
  // press and release, so no drag ends and nothing is queued.
  EXPECT_TRUE(h.click(ImVec2(r.min.x + (r.max.x - r.min.x) / 4, y)).empty()) << "a click sends nothing";
  EXPECT_EQ(h.states["m:s"].sliders["vol"], 25);

  h.move(ImVec2(r.min.x + 10, y));
  h.button(0, true);
  // The pointer leaves the box by 40 points, but the slider stays active while the button is held
  // and the fraction is clamped to 1.
  h.move(ImVec2(r.max.x + 40, y));
  EXPECT_EQ(h.states["m:s"].sliders["vol"], 100) << "the drag moves the value";
  // Letting go after moving beyond the drag threshold ends the drag, which is what queues the
  // value.
  const EventList released = h.button(0, false);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(event_of(released), (WidgetEvent{WidgetEvent::Slid{"vol", 100}}));
}

TEST(DialogWidgets, AFullRangeSliderReachesBothEnds) {
  DialogHarness h;
  // The widest range an int32_t slider can have: its span of 4294967295 overflows 32-bit
  // arithmetic.
  h.open("m:s", row({widget(wui::Slider{INT32_MIN, INT32_MAX, 0}, "wide")}));
  const auto r = h.rect(1);
  const float y = (r.min.y + r.max.y) / 2;
  struct Case {
    float x;
    int32_t value;
  };
  // Both pointers lie 30 points outside the box, so the fractions clamp to 1 and 0. INT32_MIN +
  // 4294967295 is exactly INT32_MAX, and a double holds that span without rounding.
  const Case cases[] = {{r.max.x + 30, INT32_MAX}, {r.min.x - 30, INT32_MIN}};
  for (const Case& c : cases) {
    // The press must land inside the box to make the slider active; it may leave the box
    // afterwards.
    h.move(h.centre(1));
    h.button(0, true);
    h.move(ImVec2(c.x, y));
    const EventList released = h.button(0, false);
    ASSERT_EQ(released.size(), 1u) << c.value;
    EXPECT_EQ(event_of(released), (WidgetEvent{WidgetEvent::Slid{"wide", c.value}}));
  }
}

TEST(DialogWidgets, AnUpdatedTreeKeepsThePlayersValuesUnderTheSameName) {
  DialogHarness h;
  h.open("m:s", row({widget(wui::Slider{0, 12, 0}, "amount")}));
  const auto r = h.rect(1);
  // 0.27 of 12 is 3.24, which truncates to 3. Aiming at exactly 0.25 could fall to 2 through float
  // rounding.
  h.click(ImVec2(r.min.x + (r.max.x - r.min.x) * 0.27f, (r.min.y + r.max.y) / 2));
  ASSERT_EQ(h.states["m:s"].sliders["amount"], 3);
  h.open("m:s", row({widget(wui::Slider{0, 12, 10}, "amount")}));
  // The name already has an entry, so the new tree's initial 10 is ignored; the new name below has
  // none and takes it.
  EXPECT_EQ(h.states["m:s"].sliders["amount"], 3);
  h.open("m:s", row({widget(wui::Slider{0, 12, 10}, "other")}));
  EXPECT_EQ(h.states["m:s"].sliders["other"], 10);
}

// Whether the frame drew a vertex of this colour.
bool drew_colour(const DialogHarness& h, ImU32 colour) {
  // Compares packed colours exactly over the whole frame's vertices. A false answer therefore says
  // that nothing in the frame, whichever widget it belongs to, used the colour.
  const auto& vertices = h.last_output.shapes.vertices;
  return std::any_of(vertices.begin(), vertices.end(), [&](const ImDrawVert& v) { return v.col == colour; });
}

TEST(DialogWidgets, FillsFollowTheNodesColoursAndState) {
  EXPECT_EQ(node_colour({255, 0, 0, 128}), IM_COL32(128, 0, 0, 128)) << "premultiplied";
  EXPECT_EQ(node_colour({255, 90, 7, 0}), 0u) << "alpha 0 is fully transparent";

  DialogHarness h;
  wui::Widget button = sized(widget(wui::Button{"b"}, "b"), 60, 30);
  button.style.background = wui::Rgba{200, 100, 50, 255};
  h.open("m:f", row({button, sized(widget(wui::Progress{0}), 60, 30)}));
  EXPECT_TRUE(drew_colour(h, IM_COL32(200, 100, 50, 255)));
  EXPECT_FALSE(drew_colour(h, IM_COL32(90, 160, 90, 255))) << "a progress of 0 paints only its track";
  // The hover colour must be absent before the pointer arrives, or finding it later would prove
  // nothing.
  EXPECT_FALSE(drew_colour(h, IM_COL32(255, 140, 70, 255)));
  h.move(h.centre(1));
  h.frame();
  // (The node's own background still lies under the button, as every node's does.)
  EXPECT_TRUE(drew_colour(h, IM_COL32(255, 140, 70, 255))) << "hovered: each channel times 1.4, capped";
  h.open("m:f", row({button, sized(widget(wui::Progress{1000}), 60, 30)}));
  EXPECT_TRUE(drew_colour(h, IM_COL32(90, 160, 90, 255)));
}

TEST(DialogWidgets, ATextInputHoldsAtMost512BytesCutAtACharacter) {
  struct Case {
    const char* what;
    std::u16string typed;
    size_t kept;
  };
  // 170 three-byte characters make 510 bytes and one more would need 513, so the second case stops
  // two bytes short of the limit.
  const Case cases[] = {
      {"600 ASCII bytes", std::u16string(600, u'a'), 512},
      {"200 three-byte characters", std::u16string(200, u'\u20AC'), 510},
      {"a short line", u"hi", 2},
  };
  for (const Case& c : cases) {
    // A new harness for each case, since text kept under "line" would otherwise carry over into
    // the next one.
    DialogHarness h;
    h.open("m:t", row({sized(widget(wui::TextInput{"", "type here"}, "line"), 200, 30)}));
    // The click gives the field the keyboard; characters queued without it would not reach the
    // text.
    h.click(h.centre(1));
    for (char16_t ch : c.typed) h.ui.io().AddInputCharacterUTF16(ch);
    h.frame();
    // Enter leaves the single-line field in the same frame as the key press, the pair of
    // conditions text_input needs to queue Submitted.
    const EventList submitted = h.key(ImGuiKey_Enter);
    EXPECT_EQ(h.states["m:t"].texts["line"].size(), c.kept) << c.what;
    ASSERT_EQ(submitted.size(), 1u) << c.what;
    const auto& text = std::get<WidgetEvent::Submitted>(submitted[0].event.value).dialog_text;
    EXPECT_EQ(text.size(), c.kept) << c.what;
    // The wire format's own check must accept what the field lets through, so the two length
    // limits have to agree.
    wire::ClientMessage message{wire::ClientMessage::DialogEvent{submitted[0].form, submitted[0].event}};
    EXPECT_TRUE(wire::check_client_message(message).ok()) << c.what;
  }
}

TEST(DialogWidgets, CuttingTextNeverSplitsACharacter) {
  struct Case {
    std::string text;
    size_t limit;
    std::string kept;
  };
  // The cut backs up from the first dropped byte. In the last case bytes 2 and 1 are both
  // continuations, so it reaches 0 and nothing is left.
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abcdef", 3, "abc"},
      {"a\xE2\x82\xAC", 3, "a"},           // the euro sign would be split
      {"a\xE2\x82\xAC", 4, "a\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80z", 2, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cut_at_character(c.text, c.limit), c.kept) << c.text;

  DialogHarness h;
  // 511 letters and a three-byte character make 514 bytes. Byte 512 lies inside that character, so
  // the cut falls back to 511.
  h.open("m:t", row({widget(wui::TextInput{std::string(511, 'x') + "\xE2\x82\xAC", ""}, "long")}));
  EXPECT_EQ(h.states["m:t"].texts["long"], std::string(511, 'x')) << "a long initial text is cut too";
}

// ---------------------------------------------------------------------------------------------
// Item slots

TEST(DialogSlots, CountLabelsAndTooltips) {
  struct Case {
    wire::WireStack stack;
    std::string label;
  };
  // One notation for a quantity wherever it shows, the HUD's and the guide's: whole blocks, or
  // the units under a block out of 27; the tooltip's exact amount in the same words.
  struct Amount {
    wire::WireStack stack;
    std::string label, amount;
  };
  // Units are 27ths of a block: 40 is 27 + 13. With a shape mask the amount is counted in pieces
  // of as many units as the mask has bits; 0x1FF has 9, so 27 units are 3 pieces.
  const Amount cases[] = {
      {{7, 40, 0, {}, {}}, "1", "1 block and 13/27"},   {{7, 54, 0, {}, {}}, "2", "2 blocks"},
      {{7, 28, 0, {}, {}}, "1", "1 block and 1/27"},    {{7, 27, 0, {}, {}}, "1", "1 block"},
      {{7, 18, 0, {}, {}}, "18/27", "18/27 of a block"}, {{7, 0, 0, {}, {}}, "0/27", "0/27 of a block"},
      {{7, 27, 0x1FF, {}, {}}, "3", "3 pieces"},         {{7, 9, 0x1FF, {}, {}}, "1", "1 piece"},
  };
  for (const Amount& c : cases) {
    EXPECT_EQ(stack_count_label(c.stack), c.label) << c.stack.units;
    EXPECT_EQ(stack_amount(c.stack), c.amount) << c.stack.units;
  }

  std::map<MaterialId, std::string> names{{7, "Granite"}, {8, "Oak"}};
  // Material 8 alone has a hover line, so the tooltips below show the text both with and without
  // one.
  std::map<MaterialId, std::string> hover{{8, "smells of resin"}};
  SlotIcons icons;
  icons.names = &names;
  icons.hover_lines = &hover;
  EXPECT_EQ(stack_tooltip({7, 40, 0, {}, {}}, icons), "Granite\n1 block and 13/27");
  // The mask 0x7 has three cells, so 30 units make 10 pieces.
  EXPECT_EQ(stack_tooltip({8, 30, 0x7, {}, {}}, icons), "Oak\n10 pieces\nsmells of resin");
  std::vector<uint16_t> mixed(27, 0);
  mixed[0] = 8;
  mixed[5] = 7;
  // 0x21 is bits 0 and 5, the two cells filled above, so 2 units are one piece. Granite is named
  // first although Oak has the earlier cell.
  EXPECT_EQ(stack_tooltip({8, 2, 0x21, {}, mixed}, icons), "Granite + Oak\n1 piece\nsmells of resin");
  mixed[6] = 99;
  // Bit 6 joins the mask for material 99. One unknown name withholds the whole tooltip rather than
  // leaving a gap in it.
  EXPECT_EQ(stack_tooltip({8, 3, 0x61, {}, mixed}, icons), std::nullopt) << "a material without a name";
}

TEST(DialogSlots, ASlotDrawsItsStackAndReportsClicks) {
  DialogHarness h;
  h.names[7] = "Granite";
  // Slot 0 is empty and slot 1 holds the stack, so a widget reading the wrong index would paint
  // nothing.
  h.slots["chest"] = {std::nullopt, wire::WireStack{7, 40, 0, {}, {}}};
  h.open("m:s", row({widget(wui::ItemSlot{"chest", 1}), widget(wui::ItemSlot{"nowhere", 4})}));
  h.move(h.centre(1));
  h.frame();
  // One paint for two slot widgets: the one whose view has no slots draws no stack.
  ASSERT_EQ(h.painted.size(), 1u);
  EXPECT_EQ(h.painted[0].material, 7);
  EXPECT_FLOAT_EQ(h.painted[0].min.x, h.rect(1).min.x + 8) << "inside the 2-point frame and 6 more";
  EXPECT_EQ(h.probe.tooltips, (std::vector<std::string>{"Granite\n1 block and 13/27"}));

  struct Case {
    const char* what;
    uint64_t node;
    int button;
    bool shift;
    WidgetEvent::Clicked sent;
  };
  // The last case shows that a click is reported by view name and index even when there is no such
  // view to draw from.
  const Case cases[] = {
      {"primary", 1, 0, false, {"chest", 1, kClickLeft}},
      {"secondary", 1, 1, false, {"chest", 1, kClickRight}},
      {"shift and primary", 1, 0, true, {"chest", 1, kClickShiftLeft}},
      {"shift and secondary", 1, 1, true, {"chest", 1, kClickShiftRight}},
      {"a view the client does not know", 2, 0, false, {"nowhere", 4, kClickLeft}},
  };
  for (const Case& c : cases) {
    h.ui.io().KeyShift = c.shift;
    const EventList events = h.click(h.centre(c.node), c.button);
    // Cleared again so that the modifier does not leak into the next case's click.
    h.ui.io().KeyShift = false;
    ASSERT_EQ(events.size(), 1u) << c.what;
    EXPECT_EQ(events[0], (FormEvent{"m:s", WidgetEvent{c.sent}})) << c.what;
  }
}

TEST(DialogSlots, SlotsPaintThroughTheIconPainters) {
  DialogHarness h;
  const icons::IconContext context;
  // These painters emit real geometry, so the test looks for a colour among the frame's vertices
  // instead of reading h.painted.
  h.icons = slot_icons(context, h.names, h.hover_lines);
  h.slots["chest"] = {wire::WireStack{7, 27, 0, {}, {}}};
  h.open("m:s", row({widget(wui::ItemSlot{"chest", 0})}));
  h.frame();
  // Without an atlas a cube's top face takes the material's own colour.
  const auto top = icons::face_colour(7, icons::kTopFace);
  const ImU32 wanted = IM_COL32(top[0], top[1], top[2], top[3]);
  const auto& vertices = h.last_output.shapes.vertices;
  EXPECT_TRUE(std::any_of(vertices.begin(), vertices.end(), [&](const ImDrawVert& v) { return v.col == wanted; }));
}

TEST(DialogSlots, GridCellsPastTheSlotRangeSend65535) {
  DialogHarness h;
  h.open("m:g", row({widget(wui::ItemGrid{"big", 5, 65530, 10})}));
  const auto r = h.rect(1);
  // 5 columns of 36 points are 180 wide, and 10 slots in 5 columns are 2 rows, 72 high.
  EXPECT_EQ(r.max.x - r.min.x, 180);
  EXPECT_EQ(r.max.y - r.min.y, 72);
  struct Case {
    int column, row;
    uint16_t slot;
  };
  // Cell 5, the first of row 1, is 65530 + 5 = 65535 exactly. Cell 9 would be 65539 and is capped
  // to the same slot.
  const Case cases[] = {{0, 0, 65530}, {4, 0, 65534}, {0, 1, 65535}, {4, 1, 65535}};
  for (const Case& c : cases) {
    // Adding 18 aims at the middle of a 36-point cell.
    const EventList events = h.click(ImVec2(r.min.x + 36.0f * c.column + 18, r.min.y + 36.0f * c.row + 18));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(event_of(events), (WidgetEvent{WidgetEvent::Clicked{"big", c.slot, kClickLeft}}));
  }
}

TEST(DialogSlots, AGridDrawsOnlyTheCellsInsideItsClip) {
  DialogHarness h;
  // Each slot is filled, so a drawn cell also shows up in h.painted and the count there stands for
  // the cells drawn.
  h.slots["big"].assign(65535, wire::WireStack{4, 27, 0, {}, {}});
  // 65535 slots in 8 columns are 8192 rows, 294912 points high, far more than a panel shows.
  wui::Widget grid = widget(wui::ItemGrid{"big", 8, 0, 65535});
  h.open("m:g", widget(wui::Scroll{}, {}, {grid}), false);
  // The scroll fills the panel: only the rows it shows (a partial one at each end) are drawn.
  const float shown = h.rect(0).max.y - h.rect(0).min.y;
  // Without this the upper bound below would also hold for a grid that draws nothing.
  EXPECT_GT(h.painted.size(), 0u);
  // Whole rows that fit plus a partial one at each end, times 8 columns.
  EXPECT_LE(h.painted.size(), (static_cast<size_t>(shown / 36) + 2) * 8);
  for (const auto& call : h.painted) {
    EXPECT_LT(call.min.y, h.rect(0).max.y);
    EXPECT_GT(call.max.y, h.rect(0).min.y);
  }
}

// Grids of 1,024 slots in one column, more than the panel holds: the layout shrinks each in
// proportion (4,095 of them, as a hostile server's 82 KB dialog has them, to nothing) and each
// grid draws only the cells in its own box, so a frame draws no more cells than the panel has
// room for, none of them over another grid.
TEST(DialogSlots, AGridDrawsOnlyTheCellsInsideItsOwnBox) {
  for (const size_t count : {size_t{4}, size_t{4095}}) {
    SCOPED_TRACE(count);
    DialogHarness h;
    h.slots["chest"].assign(1024, wire::WireStack{4, 27, 0, {}, {}});
    // 32 columns and 1024 slots make 32 rows, so each grid would be 1152 points high if it were
    // not shrunk.
    std::vector<wui::Widget> grids(count, widget(wui::ItemGrid{"chest", 32, 0, 1024}));
    h.open("m:g", widget(wui::Container{wui::Direction::Column, 0, 0, wui::Align::Start}, {}, std::move(grids)),
           false);
    // The container is one node and each grid another; a grid's cells are not nodes.
    ASSERT_EQ(h.probe.nodes.size(), count + 1);
    const auto& panel = h.rect(0);
    // Columns that fit across plus two partial ones, times the rows that fit down plus two partial
    // rows for each grid, as each box can cut a row at its top and its bottom.
    const size_t room = (static_cast<size_t>((panel.max.x - panel.min.x) / 36) + 2) *
                        (static_cast<size_t>((panel.max.y - panel.min.y) / 36) + 2 * count);
    EXPECT_LE(h.painted.size(), room);
    if (count == 4) {
      EXPECT_GT(h.painted.size(), 4u * 32) << "each grid shows some of its rows";
    }
    // An icon sits 8 points inside its cell; the cell must meet a grid's box (and is cut by it).
    for (const auto& call : h.painted) {
      // Taking 8 points off each side of the icon gives back the cell's edges. Node 0 is left out
      // because it is the container around the grids and would match cells that lie outside them.
      const bool meets_a_grid = std::any_of(h.probe.nodes.begin(), h.probe.nodes.end(), [&](const auto& node) {
        const auto& r = node.second;
        return node.first != 0 && call.min.x - 8 < r.max.x && call.max.x + 8 > r.min.x && call.min.y - 8 < r.max.y &&
               call.max.y + 8 > r.min.y;
      });
      ASSERT_TRUE(meets_a_grid) << "a cell at " << call.min.x << ", " << call.min.y;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Shape editor

class ShapeEditorTest : public ::testing::Test {
 protected:
  // The editor's box is 300 wide and 192 tall: the preview square is centred in it.
  void open(wui::ShapeEditor editor) { h.open("m:e", row({sized(widget(std::move(editor), "chisel"), 300, 192)})); }
  // The 192-point square sits in the middle of the 300-point box, so both have the same centre.
  ImVec2 square_centre() const { return h.centre(1); }
  float s() const { return 192.0f / 6; }
  // The top face's centre of a cell as the view shows it.
  ImVec2 top_of(int x, int y, int z) const {
    const ImVec2 c = square_centre();
    // Coordinates from the block's centre: 1.5 is taken off the cell's middle in x and z and off
    // its top in y. On screen x runs right and down, z left and down, y up. For cell (0, 0, 0)
    // that is (-1, -0.5, -1), which lands 16 points above the centre.
    const float px = x - 1.0f, py = y - 0.5f, pz = z - 1.0f;
    return ImVec2(c.x + s() * (px - pz), c.y + s() * ((px + pz) / 2 - py));
  }
  DialogState& state() { return h.states["m:e"]; }
  DialogHarness h;
};

TEST_F(ShapeEditorTest, PuttingBackOnAnEmptyEditorFillsTheCentreFromAnywhereInTheBox) {
  open({0, 4, {}});
  const auto r = h.rect(1);
  // The square starts (300 - 192) / 2 = 54 points in, so 10 points from the left edge is inside
  // the box but outside the preview.
  const EventList events = h.click(ImVec2(r.min.x + 10, (r.min.y + r.max.y) / 2), 1);
  ASSERT_EQ(events.size(), 1u);
  // Cells are numbered x + 3y + 9z, so the centre (1, 1, 1) is bit 13, which is 8192.
  EXPECT_EQ(event_of(events), (WidgetEvent{WidgetEvent::Chiselled{"chisel", 8192, {}}}));
  EXPECT_TRUE(h.click(ImVec2(r.min.x + 10, (r.min.y + r.max.y) / 2), 0).empty()) << "no cell there to take";
}

TEST_F(ShapeEditorTest, EditsLandInBlockOrientationWhateverTheView) {
  // Only block cell (2, 0, 0): one turn to the right draws it at (0, 0, 0).
  open({1u << 2, 4, {}});
  const auto r = h.rect(1);
  // Turning the view changes the kept rotation and queues nothing, as the shape itself is
  // unchanged.
  EXPECT_TRUE(h.click(ImVec2(r.max.x - 15, r.min.y + 15)).empty()) << "the turn button";
  EXPECT_EQ(state().rotations["chisel"], 1);
  const EventList taken = h.click(top_of(0, 0, 0));
  ASSERT_EQ(taken.size(), 1u);
  // The primary button takes the cell. It was the sole one, so the mask sent is 0.
  EXPECT_EQ(event_of(taken), (WidgetEvent{WidgetEvent::Chiselled{"chisel", 0, {}}}));

  // The same shape sent again keeps the player's; another replaces it and keeps the view.
  open({1u << 2, 4, {}});
  // The player's empty shape survives because the tree's mask equals the one it sent before.
  EXPECT_EQ(state().shapes["chisel"], 0u);
  open({0x7, 4, {}});
  EXPECT_EQ(state().shapes["chisel"], 0x7u);
  EXPECT_EQ(state().rotations["chisel"], 1);

  // Put back on the top of view cell (0, 0, 0) (block cell (2, 0, 0)): view cell (0, 1, 0), which
  // is block cell (2, 1, 0), bit 5.
  const EventList put = h.click(top_of(0, 0, 0), 1);
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(event_of(put), (WidgetEvent{WidgetEvent::Chiselled{"chisel", 0x7u | 1u << 5, {}}}));
}

TEST_F(ShapeEditorTest, PuttingBackPastTheBlocksEdgeChangesNothing) {
  open({1u << 24, 4, {}});  // cell (0, 2, 2): its top is the block's top
  // The cell above would have y = 3, outside 0 to 2, so nothing is queued.
  EXPECT_TRUE(h.click(top_of(0, 2, 2), 1).empty());
  EXPECT_EQ(state().shapes["chisel"], 1u << 24);
}

TEST_F(ShapeEditorTest, EditorsOfSeveralMaterialsKeepTheirCellsAndTakeTheBrush) {
  std::vector<MaterialId> cells(27, 0);
  cells[0] = 5;
  open({1, 9, cells});
  const EventList put = h.click(top_of(0, 0, 0), 1);
  ASSERT_EQ(put.size(), 1u);
  std::vector<MaterialId> expected = cells;
  // Putting back on top of cell 0 fills (0, 1, 0), index 3, with the brush 9. The mask goes from 1
  // to 1 | 8 = 0x9, and cell 0 keeps its material 5.
  expected[3] = 9;
  EXPECT_EQ(event_of(put), (WidgetEvent{WidgetEvent::Chiselled{"chisel", 0x9, expected}}));
  wire::ClientMessage message{wire::ClientMessage::DialogEvent{"m:e", event_of(put)}};
  EXPECT_TRUE(wire::check_client_message(message).ok());

  // All empty with brush 0: a put-back changes nothing.
  open({0, 0, std::vector<MaterialId>(27, 0)});
  EXPECT_TRUE(h.click(square_centre(), 1).empty());
}

TEST(BlockPreview, PicksTheNearestFaceUnderThePointer) {
  struct Case {
    const char* what;
    ImVec2 max;
    ImVec2 pointer;
    uint32_t mask;
    PreviewPick pick;
  };
  // In a 120-point square a cell's scale is 20, so the top of (0, 0, 0) is centred at (60, 50). In
  // a full block the top of (2, 2, 2) projects to the same point and wins, being nearer. The
  // 240-wide case holds that square from x = 60, which moves the point to (120, 50).
  const Case cases[] = {
      {"top", {120, 120}, {60, 50}, 1, {0, 0, 0, kFaceTop}},
      {"+x side", {120, 120}, {70, 65}, 1, {0, 0, 0, kFacePlusX}},
      {"+z side", {120, 120}, {50, 65}, 1, {0, 0, 0, kFacePlusZ}},
      {"outside", {120, 120}, {0, 0}, 1, {0, 0, 0, kFaceNone}},
      {"empty mask", {120, 120}, {60, 60}, 0, {0, 0, 0, kFaceNone}},
      {"full block: the nearest top", {120, 120}, {60, 50}, kOccupancyFull, {2, 2, 2, kFaceTop}},
      {"full block: the farthest top shows too", {120, 120}, {60, 10}, kOccupancyFull, {0, 2, 0, kFaceTop}},
      {"full block: the nearest +x side", {120, 120}, {70, 85}, kOccupancyFull, {2, 1, 2, kFacePlusX}},
      {"wide rectangle picks as its centred square", {240, 120}, {120, 50}, 1, {0, 0, 0, kFaceTop}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(block_preview_pick(ImVec2(0, 0), c.max, c.pointer, c.mask), c.pick) << c.what;
  }
}

}  // namespace
}  // namespace varnok::client::dialog
