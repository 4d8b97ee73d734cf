/*
 * Pins down the exact verdicts of the two message checks, and of the bolt and cloud deck range
 * functions, around their limits. The two large tables build one message a row and compare the
 * whole error text, with an empty text for a pass, so wording, field names and the order of the
 * rules are held fixed. Several rows come in pairs, one at a limit and one just past it. Small
 * builders fill in passing values around the argument under test, so that a refusal points to one
 * cause.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/wire/limits.h"

namespace varnok::wire {
namespace {

using C = ClientMessage;
using S = ServerMessage;

// Ordered comparisons with NaN are false, so it shows whether a range test refuses a value it
// cannot place.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// "" when the message passes, else the error's text.
std::string client_verdict(const ClientMessage& m) {
  // Comparing texts instead of kinds also covers message(), so a reworded error breaks rows in the
  // tables.
  auto r = check_client_message(m);
  return r.ok() ? "" : r.error().message();
}
std::string server_verdict(const ServerMessage& m) {
  auto r = check_server_message(m);
  return r.ok() ? "" : r.error().message();
}

// Cells 0 to 8 are filled and the other 18 are 0, which makes the occupancy 0x1FF, the nine low
// bits. The value 5 matters only in not being 0.
std::vector<uint16_t> nine_cells() {
  std::vector<uint16_t> cells(27, 0);
  for (size_t i = 0; i < 9; ++i) cells[i] = 5;
  return cells;
}

C::DialogEvent chiselled(uint32_t shape, std::vector<uint16_t> cells) {
  return C::DialogEvent{"f", DialogInput{DialogInput::Chiselled{"w", shape, std::move(cells)}}};
}

TEST(ClientLimits, Table) {
  struct Case {
    const char* what;
    ClientMessage message;
    std::string verdict;
  };
  const std::string name32(32, 'a');
  // Rows that break two rules show which is tested first: a 257-byte detail comes before 26 cells,
  // a long form before a long widget name, and a long widget name before a long text. The expected
  // texts say bytes for lists and masks too, and a value out of range reads as 0 bytes over a
  // 0-byte limit. A mask of bit 27 alone reads as 1, its count of set bits.
  const std::vector<Case> cases = {
      {"32-byte name", C::Hello{90, {}, name32}, ""},
      {"33-byte name", C::Hello{90, {}, name32 + "a"}, "display_name is 33 bytes, over the 32-byte limit"},
      {"empty name", C::Hello{90, {}, ""}, "display_name is 0 bytes, over the 32-byte limit"},
      {"name with a line feed", C::Hello{90, {}, "Ada\n."},
       "display_name holds a control or text-direction character"},
      {"name with DEL", C::Hello{90, {}, "Ada\x7f"}, "display_name holds a control or text-direction character"},
      {"name with a C1 control", C::Hello{90, {}, "Ada\xc2\x85"},
       "display_name holds a control or text-direction character"},
      {"name with a right-to-left override", C::Hello{90, {}, "Ada\xe2\x80\xae"},
       "display_name holds a control or text-direction character"},
      {"name with a first-strong isolate", C::Hello{90, {}, "\xe2\x81\xa8x"},
       "display_name holds a control or text-direction character"},
      {"name with accents and a zero-width joiner", C::Hello{90, {}, "J\xc3\xb6rg\xe2\x80\x8d"}, ""},
      {"1024 hashes", C::ContentRequest{std::vector<Bytes32>(1024)}, ""},
      {"1025 hashes", C::ContentRequest{std::vector<Bytes32>(1025)},
       "content_request is 1025 bytes, over the 1024-byte limit"},
      {"NaN input", C::PlayerInput{0, {0, kNaN, 0}, {}, 0}, "player_input is 0 bytes, over the 0-byte limit"},
      {"infinite look", C::PlayerInput{0, {}, {kInf, 0}, 0}, "player_input is 0 bytes, over the 0-byte limit"},
      {"large finite input", C::PlayerInput{0, {3e38f, 0, 0}, {}, 0}, ""},
      {"full partial mask", C::BlockDelta{BlockChange{BlockChange::Partial{{}, 1, 0x7FFFFFF}}}, ""},
      {"mask with bit 27", C::BlockDelta{BlockChange{BlockChange::Partial{{}, 1, 0x8000000}}},
       "occupancy is 1 bytes, over the 27-byte limit"},
      {"mask of all bits", C::BlockDelta{BlockChange{BlockChange::Partial{{}, 1, 0xFFFFFFFF}}},
       "occupancy is 32 bytes, over the 27-byte limit"},
      {"513-byte chat", C::Chat{std::string(513, 'c')}, "chat is 513 bytes, over the 512-byte limit"},
      {"no tool", C::SelectTool{}, ""},
      {"33-byte tool", C::SelectTool{std::string(33, 't')}, "tool is 33 bytes, over the 32-byte limit"},
      {"place with 27 cells", C::Place{{}, 1, 0, {}, std::string(256, 'd'), std::vector<uint16_t>(27, 1)}, ""},
      {"place with 26 cells", C::Place{{}, 1, 0, {}, std::nullopt, std::vector<uint16_t>(26, 1)},
       "place_cells is 26 bytes, over the 27-byte limit"},
      {"long detail before bad cells", C::Place{{}, 1, 0, {}, std::string(257, 'd'), std::vector<uint16_t>(26, 1)},
       "place_detail is 257 bytes, over the 256-byte limit"},
      {"129-byte action", C::Action{std::string(129, 'a'), true}, "action_id is 129 bytes, over the 128-byte limit"},
      {"long form first", C::DialogEvent{std::string(129, 'f'), DialogInput{DialogInput::Pressed{std::string(200, 'w'), 0}}},
       "dialog_form is 129 bytes, over the 128-byte limit"},
      {"long widget before text",
       C::DialogEvent{"f", DialogInput{DialogInput::Submitted{std::string(129, 'w'), std::string(600, 't')}}},
       "widget_name is 129 bytes, over the 128-byte limit"},
      {"513-byte dialog text", C::DialogEvent{"f", DialogInput{DialogInput::Submitted{"w", std::string(513, 't')}}},
       "dialog_text is 513 bytes, over the 512-byte limit"},
      {"long view", C::DialogEvent{"f", DialogInput{DialogInput::Clicked{std::string(129, 'v'), 0, 0}}},
       "view is 129 bytes, over the 128-byte limit"},
      {"closed", C::DialogEvent{"f", DialogInput{DialogInput::Closed{}}}, ""},
      {"chiselled, matching", chiselled(0x1FF, nine_cells()), ""},
      {"chiselled, not matching", chiselled(0x3FF, nine_cells()),
       "chiselled `w`: shape editor mask 0x3ff is not its cells' occupancy 0x1ff"},
      {"chiselled without cells", chiselled(0x7FFFFFF, {}), ""},
      {"chiselled shape too wide", chiselled(0x8000000, {}),
       "chiselled_shape is 134217728 bytes, over the 134217727-byte limit"},
      {"chiselled with 26 cells", chiselled(0x1FF, std::vector<uint16_t>(26, 1)),
       "chiselled_cells is 26 bytes, over the 27-byte limit"},
      {"129-byte setting", C::SetSetting{std::string(129, 's'), 0}, "setting_id is 129 bytes, over the 128-byte limit"},
  };
  for (const Case& c : cases) EXPECT_EQ(client_verdict(c.message), c.verdict) << c.what;
}

// The shape is not derived from the cells, so a stack can have a wide shape and no cells, which
// keeps the cell rule out of the result.
WireStack stack_with_cells(size_t n, uint32_t shape = 0) {
  return WireStack{1, 27, shape, std::nullopt, std::vector<uint16_t>(n, 1)};
}

// The model is absent unless a row gives one. An empty string is not the same as none: it is a
// present but empty id.
MaterialEntry material(std::string id, float friction, std::optional<std::string> model = std::nullopt) {
  MaterialEntry e;
  e.id = std::move(id);
  e.friction = friction;
  e.model = std::move(model);
  return e;
}

// One end is the origin, so the point given also sets the length: bolt_to(4096, 0, 0) is 4096
// blocks long. The other fields are inside their ranges.
LightningBolt bolt_to(double x, double y, double z) {
  return LightningBolt{{0, 0, 0}, {x, y, z}, 0, {1, 1, 1}, 1, 2, 10};
}

// cover and darkness get size * size bytes, as the check demands, while strato is a plain byte
// count and may disagree with the size. The last two layers stay empty, which is allowed.
CloudGrid grid(uint8_t size, size_t strato) {
  const size_t n = size_t{size} * size;
  return CloudGrid{0, 0, 16, size, std::vector<uint8_t>(n), std::vector<uint8_t>(n), std::vector<uint8_t>(strato),
                   {}, {}};
}

// Fields not set here keep their defaults, which pass, as the row of 64 bursts shows; count is
// then the one thing that can fail.
ParticleBurst burst(uint16_t count) {
  ParticleBurst b;
  b.count = count;
  b.size = 0.5f;
  b.lifetime = 1;
  return b;
}

TEST(ServerLimits, Table) {
  struct Case {
    const char* what;
    ServerMessage message;
    std::string verdict;
  };
  EntitySnapshot held_wide;
  held_wide.main_hand = stack_with_cells(0, 0xFFFFFFFF);
  ModelEntry small{"m", "mod", std::nullopt, 0.0099f, std::nullopt};
  ModelEntry smallest{"m", "mod", std::nullopt, 0.01f, std::nullopt};
  // Its fog distance sits exactly on the lower bound. close_fog copies it and changes that one
  // field, so nothing else can be the reason it fails.
  SkyModifierState modifier{1, {1, 1, 1}, 0, 0.05f, 1, std::nullopt, std::nullopt, 0};
  SkyModifierState close_fog = modifier;
  close_fog.fog_distance = 0.049f;

  std::vector<Case> cases;
  cases.push_back({"friction 1.5", S::MaterialTable{{material("m:x", 1.5f)}},
                   "material `m:x` has friction 1.5, outside 0 to 1"});
  // The first material already has a fault, an empty model, yet the third one's friction is
  // reported, because the frictions are checked in a pass of their own before any model.
  cases.push_back({"every friction before any model",
                   S::MaterialTable{{material("m:a", 0.5f, ""), material("m:b", 0.5f), material("m:c", 1.5f)}},
                   "material `m:c` has friction 1.5, outside 0 to 1"});
  cases.push_back({"empty model", S::MaterialTable{{material("m:a", 0.5f, "")}},
                   "material `m:a` names an empty model id"});
  cases.push_back({"long model", S::MaterialTable{{material("m:a", 0.5f, std::string(129, 'm'))}},
                   "material_model is 129 bytes, over the 128-byte limit"});
  cases.push_back({"9 fonts", S::FontTable{std::vector<AssetEntry>(9)}, "font_table is 9 bytes, over the 8-byte limit"});
  cases.push_back({"model scale 0.0099", S::ModelTable{{small}}, "model_scale is 0 bytes, over the 0-byte limit"});
  cases.push_back({"model scale 0.01", S::ModelTable{{smallest}}, ""});
  cases.push_back({"33-byte default key", S::ActionTable{{ActionEntry{"a", "", "m", std::string(33, 'k')}}},
                   "action_default_key is 33 bytes, over the 32-byte limit"});
  cases.push_back({"partial mask with bit 27", S::BlockChanged{BlockChange{BlockChange::Partial{{}, 1, 0x8000000}}, {}},
                   "occupancy is 1 bytes, over the 27-byte limit"});
  cases.push_back({"stack with 26 cells", S::Inventory{{stack_with_cells(26)}},
                   "stack_cells is 26 bytes, over the 27-byte limit"});
  // The same wide shape passes in an inventory but is refused in a hand in the next two rows,
  // where the error reports the mask itself, 4294967295.
  cases.push_back({"inventory stack with a wide shape", S::Inventory{{stack_with_cells(0, 0xFFFFFFFF)}}, ""});
  cases.push_back({"held stack with a wide shape", S::EntityArmed{{ArmedEntity{1, stack_with_cells(0, 0xFFFFFFFF), {}}}},
                   "entity_hands_shape is 4294967295 bytes, over the 134217727-byte limit"});
  cases.push_back({"spawned entity holding a wide shape", S::EntitySpawn{{held_wide}},
                   "entity_hands_shape is 4294967295 bytes, over the 134217727-byte limit"});
  // Reused for two rows; each row holds its own copy, so changing the name afterwards leaves the
  // earlier row alone.
  MaterialEntry named = material("m:a", 0.5f);
  named.name = std::string(129, 'n');
  cases.push_back({"129-byte material name", S::MaterialTable{{named}}, "material_name is 129 bytes, over the 128-byte limit"});
  named.name = std::string(128, 'n');
  cases.push_back({"128-byte material name", S::MaterialTable{{named}}, ""});
  cases.push_back({"33-byte speaker name", S::Chat{PlayerUuid{}, "hi", std::string(33, 'n')},
                   "chat_name is 33 bytes, over the 32-byte limit"});
  cases.push_back({"32-byte speaker name", S::Chat{PlayerUuid{}, "hi", std::string(32, 'n')}, ""});
  cases.push_back({"dig progress 1", S::DigProgress{{}, 1}, ""});
  cases.push_back({"dig progress -0", S::DigProgress{{}, -0.0f}, ""});
  // The nearest float above 1, so the bound is tested to the last bit.
  cases.push_back({"dig progress over 1", S::DigProgress{{}, 1.0000001f}, "dig_progress is 0 bytes, over the 0-byte limit"});
  cases.push_back({"64 bursts", S::ParticleBursts{std::vector<ParticleBurst>(64, burst(1))}, ""});
  cases.push_back({"65 bursts", S::ParticleBursts{std::vector<ParticleBurst>(65, burst(1))},
                   "particles is 65 bytes, over the 64-byte limit"});
  cases.push_back({"burst of 257", S::ParticleBursts{{burst(257)}}, "particle_burst is 0 bytes, over the 0-byte limit"});
  // A size of 2 needs 4 bytes a layer, so 3 are refused, while the next row leaves the layer out
  // and passes.
  cases.push_back({"cloud map, 3-byte stratocumulus", S::CloudMap{grid(2, 3)}, "atmosphere is 0 bytes, over the 0-byte limit"});
  cases.push_back({"cloud map, no stratocumulus", S::CloudMap{grid(2, 0)}, ""});
  cases.push_back({"cloud map of 16", S::CloudMap{grid(16, 256)}, ""});
  // Its cover and darkness have the 289 bytes a size of 17 asks for, so only the size itself can
  // be the fault.
  cases.push_back({"cloud map of 17", S::CloudMap{grid(17, 0)}, "atmosphere is 0 bytes, over the 0-byte limit"});
  cases.push_back({"bolt of 4096", S::Lightning{bolt_to(4096, 0, 0)}, ""});
  // The squared length is 16777216 + 1. A float could not hold that sum and would round it back to
  // the limit; the measure uses doubles.
  cases.push_back({"bolt just over 4096", S::Lightning{bolt_to(4096, 1, 0)}, "atmosphere is 0 bytes, over the 0-byte limit"});
  cases.push_back({"bolt of 5000", S::Lightning{bolt_to(5000, 0, 0)}, "atmosphere is 0 bytes, over the 0-byte limit"});
  cases.push_back({"fog distance 0.05", S::SkyModifier{modifier}, ""});
  cases.push_back({"fog distance 0.049", S::SkyModifier{close_fog}, "atmosphere is 0 bytes, over the 0-byte limit"});
  cases.push_back({"speed NaN", S::PlayerAbilities{false, kNaN, false, false, 1}, "abilities.speed is NaN, not a number"});
  cases.push_back({"gravity -inf", S::PlayerAbilities{false, 1, false, false, -kInf},
                   "abilities.gravity is -inf, not a number"});
  cases.push_back({"badge of 17", S::ShowOver{1, {}, 17, 1, 1, {}}, "badge is 0 bytes, over the 0-byte limit"});
  cases.push_back({"reserve 541", S::HudScripts{{HudScriptEntry{"m", std::nullopt, 541}}},
                   "hud_script_reserve is 541 bytes, over the 540-byte limit"});
  // Each entry whole before the next: the first entry's reserve is the fault, not the second's id.
  cases.push_back({"reserve 541, then a long mod id",
                   S::HudScripts{{HudScriptEntry{"m", std::nullopt, 541}, HudScriptEntry{std::string(129, 'm'), std::nullopt, 0}}},
                   "hud_script_reserve is 541 bytes, over the 540-byte limit"});
  cases.push_back({"NaN hud number", S::HudValues{"m", {HudEntry{"k", HudValue{HudValue::Number{NAN}}}}},
                   "hud_value_number is 0 bytes, over the 0-byte limit"});
  cases.push_back({"33-byte setting option", S::ModSettings{{ModSettingEntry{"m", "m:s", "n", "", kSettingChoice, {std::string(33, 'o')}, 0}}},
                   "setting_option is 33 bytes, over the 32-byte limit"});
  cases.push_back({"1025 view slots", S::ViewSlots{"v", std::vector<std::optional<WireStack>>(1025), {}},
                   "view_slots is 1025 bytes, over the 1024-byte limit"});
  cases.push_back({"cave fog over 1", S::Sky{0, {}, {}, {0, 1.5f, 0}}, "atmosphere is 0 bytes, over the 0-byte limit"});
  cases.push_back({"player state NaN", S::PlayerState{0, {}, {kNaN, 0, 0}, {}, false, 0, {}},
                   "player_state is 0 bytes, over the 0-byte limit"});
  cases.push_back({"riding with no width", S::PlayerState{0, {}, {}, {}, false, 0, Riding{}},
                   "riding is 0 bytes, over the 0-byte limit"});
  // ToolTable has no overload in the server check and goes to the catch-all, so even 5000 entries
  // pass. A limit below that, if one is added, has to change this row.
  cases.push_back({"unchecked tool table", S::ToolTable{std::vector<ToolEntry>(5000)}, ""});
  cases.push_back({"facing straight up", S::Facing{0.5f, 0.25f}, ""});
  cases.push_back({"facing past straight down", S::Facing{0, -0.26f}, "facing is 0 bytes, over the 0-byte limit"});
  cases.push_back({"facing NaN", S::Facing{kNaN, 0}, "facing is 0 bytes, over the 0-byte limit"});
  for (const Case& c : cases) EXPECT_EQ(server_verdict(c.message), c.verdict) << c.what;
}

// Children are a range in the flat list of nodes: child_count nodes from index first_child on. The
// default arguments make a leaf.
ui::UiNode widget(ui::WidgetKind kind, uint32_t first_child = 0, uint32_t child_count = 0) {
  ui::UiNode node;
  node.kind = std::move(kind);
  node.first_child = first_child;
  node.child_count = child_count;
  return node;
}

// A dialog's tree is checked whole on arrival, both when it is shown and when
// it replaces an open one, and a refusal names the form.
TEST(ServerLimits, DialogTreesAreCheckedOnArrival) {
  struct Case {
    const char* what;
    std::vector<ui::UiNode> tree;
    std::string verdict;
  };
  std::vector<ui::UiNode> wide{widget(ui::Container{}, 1, 4095)};
  wide.resize(4096, widget(ui::Spacer{}));
  std::vector<ui::UiNode> too_wide = wide;
  // The 4097th node lies outside the root's range, yet the verdict names the count and not an
  // unclaimed widget.
  too_wide.push_back(widget(ui::Spacer{}));
  std::vector<ui::UiNode> deep;
  // A chain in which each node has the next as its one child. Node 32 is the last: it claims 0
  // children, so its first_child of 33, past the end, refers to nothing. That nests 33 deep, one
  // over the limit.
  for (uint32_t i = 0; i < 33; ++i) deep.push_back(widget(ui::Container{}, i + 1, i + 1 < 33 ? 1 : 0));
  ui::UiNode long_name = widget(ui::Button{"ok"});
  long_name.name = std::string(129, 'n');
  ui::UiNode longest_name = long_name;
  longest_name.name.resize(128);

  // The first three rows have faults in their child ranges. A child must come after its parent in
  // the list, which rules out a node that is its own ancestor, and may be claimed only once. In
  // the second row the root claims widgets 1 and 2, and widget 1 claims 2 again. The later rows
  // test counts, depth, lengths and a slider's value.
  const Case cases[] = {
      // Layout of these would build about 2^33 boxes before its depth cap.
      {"overlapping ranges", {widget(ui::Container{}, 0, 2), widget(ui::Container{}, 0, 2)},
       "dialog `f`: widget 0 claims child 0, which is not after it"},
      {"overlapping after the root",
       {widget(ui::Container{}, 1, 2), widget(ui::Container{}, 2, 1), widget(ui::Container{}, 3, 1),
        widget(ui::Spacer{})},
       "dialog `f`: widget 2 is claimed as a child twice"},
      {"a node that is its own child", {widget(ui::Container{}, 1, 1), widget(ui::Container{}, 1, 1)},
       "dialog `f`: widget 1 claims child 1, which is not after it"},
      {"no widgets", {}, "dialog `f`: a dialog has no widgets at all"},
      {"4096 widgets", wide, ""},
      {"4097 widgets", too_wide, "dialog `f`: dialog has 4097 widgets, over the limit of 4096"},
      {"33 deep", deep, "dialog `f`: dialog nests 33 deep, over the limit of 32"},
      {"1025 grid slots", {widget(ui::ItemGrid{"v", 8, 0, 1025})},
       "dialog `f`: grid slots has 1025 entries, over the limit of 1024"},
      {"257 options", {widget(ui::Dropdown{std::vector<std::string>(257, "o"), 0})},
       "dialog `f`: dropdown options has 257 entries, over the limit of 256"},
      {"slider past its max", {widget(ui::Slider{0, 10, 11})}, "dialog `f`: slider value 11 is outside 0..=10"},
      {"1025-byte label", {widget(ui::Label{std::string(1025, 'l')})},
       "dialog `f`: a label of 1025 bytes is over the limit of 1024"},
      {"128-byte widget name", {longest_name}, ""},
      {"129-byte widget name", {long_name}, "dialog `f`: a name of 129 bytes is over the limit of 128"},
      {"129-byte slot view", {widget(ui::ItemSlot{std::string(129, 'v'), 0})},
       "dialog `f`: a view of 129 bytes is over the limit of 128"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(server_verdict(S::ShowDialog{"f", c.tree, false}), c.verdict) << c.what;
    EXPECT_EQ(server_verdict(S::UpdateDialog{"f", c.tree, true}), c.verdict) << c.what;
  }
  // The tree here is a valid one, so only the form can fail, and it is reported as a field length
  // instead of being quoted.
  EXPECT_EQ(server_verdict(S::ShowDialog{std::string(129, 'f'), {widget(ui::Spacer{})}, false}),
            "dialog_form is 129 bytes, over the 128-byte limit");
}

TEST(ServerLimits, BoltLengthBoundIsFourThousandNinetySixBlocks) {
  EXPECT_TRUE(bolt_in_range(bolt_to(4096, 0, 0)));
  EXPECT_FALSE(bolt_in_range(bolt_to(4096, 1, 0)));
  // Both ends are the same far point, so the length is 0 and only the bound on each axis is at
  // work. Moving one end to 64096.5 breaks it, though the bolt is then just half a block long.
  LightningBolt far = bolt_to(0, 0, 0);
  far.from = {64096, 0, 0};
  far.to = {64096, 0, 0};
  EXPECT_TRUE(bolt_in_range(far));
  far.to = {64096.5, 0, 0};
  EXPECT_FALSE(bolt_in_range(far));
  LightningBolt ticks = bolt_to(1, 0, 0);
  for (uint16_t t : {0, 201}) {
    ticks.ticks = t;
    EXPECT_FALSE(bolt_in_range(ticks)) << t;
  }
  for (uint16_t t : {1, 200}) {
    ticks.ticks = t;
    EXPECT_TRUE(bolt_in_range(ticks)) << t;
  }
}

TEST(ServerLimits, CloudDeckRanges) {
  CloudDeckSpec deck{192, 64, 8, 2, 0.01f, 4, 0.5f, {1, -2}, 0.1f, {1, 1, 1}, {0.5f, 0.5f, 0.5f}};
  // The unchanged deck must pass first; otherwise the refusals below could come from some other
  // field and would prove nothing.
  EXPECT_TRUE(clouds_in_range(deck));
  CloudDeckSpec bad = deck;
  bad.frequency = 0;
  EXPECT_FALSE(clouds_in_range(bad));
  bad = deck;
  bad.octaves = 7;
  EXPECT_FALSE(clouds_in_range(bad));
  bad = deck;
  bad.drift[1] = kNaN;
  EXPECT_FALSE(clouds_in_range(bad));
}

}  // namespace
}  // namespace varnok::wire
