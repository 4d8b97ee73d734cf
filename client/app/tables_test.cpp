#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "client/app/app.h"
#include "client/app/font_probe.h"
#include "client/app/testing/app_harness.h"
#include "core/log.h"

namespace varnok::client {
namespace {

using net::NetEvent;
using wire::ServerMessage;

class Tables : public ::testing::Test {
 protected:
  App& app() { return *h.app; }
  void apply(NetEvent e) {
    ASSERT_TRUE(h.events->send(std::move(e)).ok());
    ASSERT_TRUE(app().apply_server_messages());
  }
  std::vector<net::Command> commands() {
    std::vector<net::Command> out;
    for (auto c = h.commands->try_recv(); c.ok(); c = h.commands->try_recv()) out.push_back(std::move(c).value());
    return out;
  }
  testing::AppHarness h;
};

TEST_F(Tables, ActionTablesReplaceTheModsActionsAndWarnAboutWhatTheyGotWrong) {
  app().keys.actions = {ActionEntry{"engine:jump", "Jump", std::nullopt, parse_key_name("Space")}};
  log::Capture capture;
  apply(NetEvent{ServerMessage::ActionTable{{
      {"m:a", "first", "m", "KeyF"},
      {"m:a", "again", "m", "KeyG"},
      {"engine:x", "sneaky", "m", ""},
      {"n:b", "shares F", "n", "KeyF"},
      {"m:c", "unknown key", "m", "NoSuchKey"},
      {"m:d", "no key", "m", ""},
  }}});
  std::vector<std::string> ids;
  for (const ActionEntry& a : app().keys.actions) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"engine:jump", "m:a", "n:b", "m:c", "m:d"}));
  EXPECT_EQ(app().keys.find("m:a")->description, "first");
  EXPECT_FALSE(app().keys.find("m:c")->default_binding);

  std::vector<std::string> refusals;
  for (const auto& e : capture.with_message("a server's action was refused")) refusals.push_back(*e.field("err"));
  EXPECT_EQ(refusals, (std::vector<std::string>{"action `m:a` is already registered",
                                                "action `engine:x` is reserved: `engine:` belongs to the engine"}));
  const auto unknown = capture.with_message("a mod asked for a default key this client does not know");
  ASSERT_EQ(unknown.size(), 1u) << "an empty key name is silent";
  EXPECT_EQ(unknown[0].field("key"), "NoSuchKey");
  EXPECT_EQ(
      capture.with_message("`m:a` and `n:b` are both on the same key by default; only one of them will work until it is "
                           "rebound")
          .size(),
      1u);

  apply(NetEvent{ServerMessage::ActionTable{{{"m:z", "", "m", ""}}}});
  ASSERT_EQ(app().keys.actions.size(), 2u) << "a new table replaces the mods' actions";
  EXPECT_EQ(app().keys.actions[1].id, "m:z");
}

TEST_F(Tables, TheFirstDefaultToolIsSelected) {
  apply(NetEvent{ServerMessage::ToolTable{{{"a", "A", "block", false}, {"b", "B", "subnode", true},
                                           {"c", "C", "block", true}}}});
  EXPECT_EQ(app().selected_tool, 1u);
  apply(NetEvent{ServerMessage::ToolTable{{{"a", "A", "block", false}}}});
  EXPECT_EQ(app().selected_tool, 0u);
}

TEST_F(Tables, TheMainViewMakesANineSlotHotbar) {
  wire::WireStack stack;
  stack.material = 5;
  std::vector<std::optional<wire::WireStack>> four(4, stack);
  apply(NetEvent{ServerMessage::ViewSlots{"player:main", four, std::nullopt}});
  ASSERT_EQ(app().pushed.hotbar.size(), 9u);
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(app().pushed.hotbar[i].has_value(), i < 4) << i;
  apply(NetEvent{ServerMessage::ViewSlots{"chest", {}, std::nullopt}});
  EXPECT_EQ(app().pushed.hotbar.size(), 9u);
  EXPECT_EQ(app().pushed.views.size(), 2u);

  commands();
  apply(NetEvent{ServerMessage::SelectSlot{9}});
  EXPECT_EQ(app().pushed.selected_slot, 0u) << "beyond the hotbar: ignored";
  apply(NetEvent{ServerMessage::SelectSlot{3}});
  EXPECT_EQ(app().pushed.selected_slot, 3u);
  apply(NetEvent{ServerMessage::SelectSlot{3}});
  const auto sent = commands();
  ASSERT_EQ(sent.size(), 1u) << "only a change is sent";
  EXPECT_EQ(std::get<net::Command::SelectSlot>(sent[0].value).slot, 3u);
}

TEST_F(Tables, ScriptsAndFontsThatCannotBeUsedAreReportedToThePlayer) {
  apply(NetEvent{net::events::HudScript{"m", "return 1"}});
  ASSERT_EQ(app().notices.size(), 1u);
  EXPECT_EQ(app().notices.back().text, "`m` pushed a HUD script, but this client has no script runtime to run it in");

  apply(NetEvent{net::events::Font{"f", std::vector<uint8_t>(11, 0)}});
  EXPECT_EQ(app().notices.back().text,
            "font `f` is not a font this client can read; its text will draw in the client's own");
  const ui::FontBytes& good = ui::builtin_font();
  apply(NetEvent{net::events::Font{"f", *good}});
  EXPECT_EQ(app().notices.size(), 3u) << "a refused name stays refused";
  EXPECT_TRUE(app().fonts.pending.empty());
  apply(NetEvent{net::events::Font{"serif", *good}});
  EXPECT_EQ(app().notices.size(), 3u);
  ASSERT_EQ(app().fonts.pending.size(), 1u);
}

TEST_F(Tables, APushedFontIsUsableFromThePassAfterItsRegistration) {
  ui::UiContext ui;
  ASSERT_TRUE(offer_font(app().fonts, "serif", *ui::builtin_font()));
  ui.begin_frame({640, 480});
  EXPECT_TRUE(ui::rebuild_font_definitions(app().fonts, ui, ui::builtin_font()).empty());
  EXPECT_FALSE(app().fonts.family_for(ui, "serif"));
  ui.end_frame();
  ui.begin_frame({640, 480});
  EXPECT_EQ(app().fonts.family_for(ui, "serif"), "mod-font-serif");
  ui.end_frame();
  EXPECT_FALSE(offer_font(app().fonts, "serif", *ui::builtin_font())) << "registered already";
}

TEST(FontProbe, TriesTheProbeCharactersInOrder) {
  struct Case {
    std::vector<uint32_t> mapped;
    bool symbol;
    bool readable;
  };
  const std::vector<Case> cases = {
      {{'0'}, false, true},  // digits only
      {{' '}, false, true},
      {{}, false, false},
      {{0xF041}, true, true},  // a symbol font's letters
      {{0xF041}, false, false},
      {{0xF030}, true, false},  // digits are not looked for there
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> asked;
    const bool got = probe_glyphs(c.symbol, [&](uint32_t code) {
      asked.push_back(code);
      return std::find(c.mapped.begin(), c.mapped.end(), code) != c.mapped.end();
    });
    EXPECT_EQ(got, c.readable) << c.mapped.size();
  }
  std::vector<uint32_t> order;
  probe_glyphs(true, [&](uint32_t code) {
    order.push_back(code);
    return false;
  });
  EXPECT_EQ(order, (std::vector<uint32_t>{'A', 0xF041, 'a', 0xF061, '0', ' '}));
}

TEST(FontProbe, ReadsOnlyTrueTypeAndOpenType) {
  std::vector<uint8_t> font = *ui::builtin_font();
  EXPECT_TRUE(font_readable(font));
  std::vector<uint8_t> woff = font;
  woff[0] = 'w', woff[1] = 'O', woff[2] = 'F', woff[3] = 'F';
  EXPECT_FALSE(font_readable(woff));
  EXPECT_FALSE(font_readable(std::span(font).first(11)));
  EXPECT_FALSE(font_readable(std::span(font).first(4096))) << "cut short";
}

TEST_F(Tables, ThemeColoursArePremultipliedAndTransparentMeansBlack) {
  wire::ThemeEntry theme;
  theme.mod = "m";
  theme.font = "display";
  theme.text_colour = wire::Rgba{200, 100, 50, 0};
  theme.accent_colour = wire::Rgba{200, 100, 50, 255};
  theme.button_colour = wire::Rgba{255, 255, 255, 128};
  apply(NetEvent{ServerMessage::Theme{theme}});
  EXPECT_EQ(app().theme.mod_id, "m");
  EXPECT_EQ(app().theme.text, ui::rgba(0, 0, 0, 0));
  EXPECT_EQ(app().theme.accent, ui::rgba(200, 100, 50, 255));
  EXPECT_EQ(app().theme.button, ui::rgba(128, 128, 128, 128));
  EXPECT_FALSE(app().theme.background);
  apply(NetEvent{ServerMessage::Theme{std::nullopt}});
  EXPECT_TRUE(app().theme.is_empty());
}

TEST_F(Tables, SoundCuesSettingsAndHoverLinesKeepTheLaterValue) {
  apply(NetEvent{ServerMessage::SoundBindings{{{"dig", "m:a", "m"}, {"dig", "m:b", "m"}, {"step", "m:c", "m"}}}});
  EXPECT_EQ(app().pushed.sound_bindings.at("dig"), "m:b");
  apply(NetEvent{ServerMessage::HoverLines{{{7, "seven"}, {2, "two"}, {7, "later"}}}});
  EXPECT_EQ(app().pushed.hover_lines, (std::map<MaterialId, std::string>{{2, "two"}, {7, "later"}}));

  app().pushed.setting_choices = {{"m:hard", 1}, {"m:gone", 3}};
  commands();
  wire::ModSettingEntry hard;
  hard.id = "m:hard";
  apply(NetEvent{ServerMessage::ModSettings{{hard}}});
  const auto sent = commands();
  ASSERT_EQ(sent.size(), 1u);
  const auto& set = std::get<net::Command::SetSetting>(sent[0].value);
  EXPECT_EQ(set.setting_id, "m:hard");
  EXPECT_EQ(set.value, 1u);
}

TEST_F(Tables, BadgesLastAtMostThirtySeconds) {
  ServerMessage::ShowOver badge;
  badge.entity = 4;
  badge.count = 1;
  badge.seconds = 100;
  apply(NetEvent{badge});
  const SessionTime expiry = app().pushed.badges.at(4).expiry;
  EXPECT_NEAR(std::chrono::duration<double>(expiry - app().session_time()).count(), 30.0, 0.5);
  badge.seconds = std::nanf("");
  apply(NetEvent{badge});
  EXPECT_LE(app().pushed.badges.at(4).expiry, app().session_time());
  badge.count = 0;
  apply(NetEvent{badge});
  EXPECT_TRUE(app().pushed.badges.empty());
}

TEST_F(Tables, BurstsAreLitByTheMirrorAndNeverDarkerThanTheFloor) {
  wire::ParticleBurst burst;
  burst.position = {8.5, 8.5, 8.5};
  burst.count = 3;
  burst.colour = {255, 255, 255, 255};
  burst.lifetime = 1;
  apply(NetEvent{ServerMessage::ParticleBursts{{burst}}});
  ASSERT_EQ(app().particles.list.size(), 3u);
  EXPECT_FLOAT_EQ(app().particles.list[0].colour[0], 0.12f);
  EXPECT_FLOAT_EQ(app().particles.list[0].light, 1.0f) << "no light held: full sky";

  app().particles.list.clear();
  app().world.set_light({0, 0, 0}, LightLayer::uniform(0x8F00));  // sun 8, red 15
  app().daylight = 0.5f;
  apply(NetEvent{ServerMessage::ParticleBursts{{burst}}});
  ASSERT_EQ(app().particles.list.size(), 3u);
  EXPECT_FLOAT_EQ(app().particles.list[0].colour[0], 1.0f);
  EXPECT_FLOAT_EQ(app().particles.list[0].colour[1], 8.0f / 15 * 0.5f);
  EXPECT_FLOAT_EQ(app().particles.list[0].light, 8.0f / 15);

  app().particles.list.resize(Particles::kMax - 1);
  apply(NetEvent{ServerMessage::ParticleBursts{{burst}}});
  EXPECT_EQ(app().particles.list.size(), Particles::kMax) << "a full list drops the rest";
}

TEST_F(Tables, EntitiesKeepTheirFourNewestStates) {
  wire::EntitySnapshot e;
  e.id = 3;
  e.model = "m:cow";
  apply(NetEvent{ServerMessage::EntitySpawn{{e}}});
  ASSERT_TRUE(app().entities.entries.contains(3));
  for (uint64_t tick : {10, 11, 11, 9, 12, 13, 14}) {
    EntityStateEntry s;
    s.id = 3;
    s.offset = {static_cast<float>(tick), 0, 0};
    EntityStateEntry unknown = s;
    unknown.id = 99;
    apply(NetEvent{ServerMessage::EntityState{tick, {s, unknown}}});
  }
  std::vector<uint64_t> ticks;
  for (const Snapshot& s : app().entities.entries.at(3).track.entries) ticks.push_back(s.tick);
  EXPECT_EQ(ticks, (std::vector<uint64_t>{11, 12, 13, 14}));
  wire::ArmedEntity armed;
  armed.id = 3;
  armed.main_hand.emplace();
  armed.main_hand->material = 9;
  apply(NetEvent{ServerMessage::EntityArmed{{armed}}});
  EXPECT_EQ(app().entities.entries.at(3).main_hand->material, 9);
  apply(NetEvent{ServerMessage::EntityDespawn{{3, 42}}});
  EXPECT_TRUE(app().entities.entries.empty());
}

}  // namespace
}  // namespace varnok::client
