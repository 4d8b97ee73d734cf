// The host objects that work on the shared state alone: who is told, what is
// kept, and what a call answers when it did nothing.
#include <gtest/gtest.h>

#include <cmath>

#include "server/host/dialog_host.h"
#include "server/host/player_hosts.h"
#include "server/host/presentation_hosts.h"
#include "server/host/sky_effect_host.h"
#include "server/host/wire_records.h"
#include "server/state/test_support.h"

namespace varnok::host {
namespace {

using testing::make_state;
using testing::player;

// Puts player n in the roster and the players map at block `at` of `domain`.
void join(SharedState& state, uint8_t n, BlockPos at = {0, 0, 0}, std::string domain = "overworld") {
  if (auto r = state.roster.lock(); r.ok()) (**r)[player(n)] = RosterEntry{"p" + std::to_string(n), 0};
  state.insert_player(player(n), at, 0);
  if (auto p = state.players->lock(); p.ok()) (**p)[player(n)].domain = std::move(domain);
}

size_t outbox_size(SharedState& state, uint8_t n) { return state.take_messages(player(n)).size(); }

TEST(SkyEffectHost, StandingSettingsGoOncePerChangeAndOnlyToPlayersHere) {
  auto state = make_state();
  SkyEffectHost host(state);
  const Rainbow rainbow{0.5f, 10};
  EXPECT_FALSE(host.set_rainbow(player(1), &rainbow));
  EXPECT_FALSE(state->take_rainbow(player(1)));

  join(*state, 1);
  const SkyModifier modifier{.stars = std::nullopt, .light_floor = std::nullopt, .intensity = 0.5f};
  EXPECT_TRUE(host.set_sky_modifier(player(1), &modifier));
  EXPECT_TRUE(state->take_sky_modifier(player(1)));
  EXPECT_TRUE(host.set_sky_modifier(player(1), &modifier));
  EXPECT_FALSE(state->take_sky_modifier(player(1))) << "the same value sends nothing";
  EXPECT_TRUE(host.set_sky_modifier(player(1), nullptr));
  auto cleared = state->take_sky_modifier(player(1));
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(std::get<wire::ServerMessage::SkyModifier>(cleared->value).modifier);

  testing::poison(state->clouds.guarded());
  const CloudsSpec clouds{.cover = 1, .base = std::nullopt};
  EXPECT_FALSE(host.set_clouds(player(1), &clouds)) << "nothing could be kept";
}

TEST(SkyEffectHost, OneOffEffectsReachPlayersOfTheirDomainWithinTheRadius) {
  auto state = make_state();
  SkyEffectHost host(state);
  join(*state, 1, {0, 0, 0});
  join(*state, 2, {10, 0, 0});
  join(*state, 3, {100, 0, 0});
  join(*state, 4, {0, 0, 0}, "caves");

  FlashSpec flash;
  flash.pos = {0.5, 0.0, 0.5};
  flash.radius = 20;
  EXPECT_EQ(host.flash(flash), 2u);
  EXPECT_EQ(outbox_size(*state, 1), 1u);
  EXPECT_EQ(outbox_size(*state, 3), 0u);
  EXPECT_EQ(outbox_size(*state, 4), 0u);

  flash.player = player(4);
  EXPECT_EQ(host.flash(flash), 0u) << "the named player is in another domain";
  flash.player.reset();
  flash.domain = "nether";
  EXPECT_EQ(host.flash(flash), 0u);

  LightningSpec bolt;
  bolt.from = {0.5, 300.0, 0.5};
  bolt.to = {0.5, 0.0, 0.5};
  EXPECT_EQ(host.lightning(bolt), 0u) << "measured from the top of the bolt";
  bolt.from[1] = 100;
  EXPECT_EQ(host.lightning(bolt), 3u);
}

TEST(PresentationHosts, SoundsReachOnlyTheirDomainAndLoopsEverywhereReachAll) {
  auto state = make_state();
  SoundClockHost host(state);
  join(*state, 1, {0, 0, 0});
  join(*state, 2, {0, 0, 0}, "caves");

  PlaySpec sound;
  sound.sound = "m:ping";
  EXPECT_EQ(host.play_sound(sound), 1u);
  EXPECT_EQ(outbox_size(*state, 2), 0u);
  sound.domain = "caves";
  EXPECT_EQ(host.play_sound(sound), 1u);
  EXPECT_EQ(outbox_size(*state, 2), 1u);

  LoopSpec loop;
  loop.id = "m:hum";
  loop.everywhere = true;
  EXPECT_EQ(host.play_loop(loop), 2u);
  EXPECT_EQ(host.stop_loop({.id = "m:hum", .fade_ticks = 0, .player = player(2)}), 1u);
}

TEST(PresentationHosts, TheDayClock) {
  auto none = make_state();
  SoundClockHost without_sky(none);
  EXPECT_FALSE(without_sky.time_of_day());
  EXPECT_FALSE(without_sky.set_time_of_day(0.5));

  SharedTables tables;
  SkySpec sky;
  sky.keyframes.resize(1);
  sky.day_length_ticks = 24000;
  tables.sky_table = SkyTable::build(std::span(&sky, 1));
  auto state = make_state(std::move(tables));
  SoundClockHost host(state);
  join(*state, 1);

  struct Case {
    double set;
    uint64_t clock;
  };
  for (const Case c : {Case{0.25, 6000}, Case{-0.25, 18000}, Case{1.5, 12000}, Case{3.0, 0}}) {
    EXPECT_TRUE(host.set_time_of_day(c.set)) << c.set;
    EXPECT_EQ(state->sky_clock.load(), c.clock) << c.set;
  }
  EXPECT_EQ(outbox_size(*state, 1), 4u) << "every move is told at once";
  EXPECT_FALSE(host.set_time_of_day(std::nan("")));
  state->sky_clock = 6000;
  EXPECT_DOUBLE_EQ(*host.time_of_day(), 0.25);
}

TEST(PresentationHosts, ParticlesAndBadges) {
  auto state = make_state();
  auto entities = std::make_shared<SharedEntities>("the entity store");
  ParticleHost host(state, entities);
  join(*state, 1, {0, 0, 0});
  join(*state, 2, {0, 0, 0}, "caves");

  ParticleSpec burst;
  burst.count = 4;
  EXPECT_EQ(host.emit_particles(burst), 1u);
  EXPECT_EQ(state->take_particle_bursts(player(1)).size(), 1u);

  Entity mob;
  mob.source = "m:mob";
  EntityId id = 0;
  if (auto e = entities->write(); e.ok()) id = (*e)->insert_spawned("caves", mob);
  BadgeSpec badge;
  badge.entity = id;
  EXPECT_EQ(host.show_over(badge), 1u) << "only players in the entity's domain";
  EXPECT_EQ(state->take_show_overs(player(2)).size(), 1u);
  badge.entity = id + 1;
  EXPECT_EQ(host.show_over(badge), 0u);
}

TEST(PlayerHosts, OperatorsChatAndHud) {
  SharedTables tables;
  tables.operators.insert(player(9));
  auto state = make_state(std::move(tables));
  PlayerHost host(state);
  EXPECT_TRUE(host.is_operator(player(9))) << "an operator who is not connected";
  EXPECT_FALSE(host.is_operator(player(1)));

  EXPECT_FALSE(host.chat_to(player(1), "hello"));
  EXPECT_TRUE(state->take_chat_lines(player(1)).empty());
  join(*state, 1);
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(host.chat_to(player(1), "line"));
  EXPECT_FALSE(host.chat_to(player(1), "seventeenth")) << "a dropped line is not reported as sent";

  EXPECT_FALSE(host.set_hud("m", player(2), {{"hp", 3.0}}));
  EXPECT_TRUE(host.set_hud("m", player(1), {{"hp", 3.0}, {"name", std::string("x")}, {"on", true}}));
  EXPECT_EQ(state->take_hud_values(player(1)).size(), 1u);
}

TEST(PlayerHosts, ToolsAndInventories) {
  SharedTables tables;
  tables.tools.emplace("m:pick", ToolRecord{"m:pick"});
  auto state = make_state(std::move(tables));
  ToolHost tools(state);
  InventoryHost inventories(state);

  EXPECT_FALSE(tools.set_tool(player(1), std::nullopt)) << "not connected";
  join(*state, 1);
  EXPECT_FALSE(tools.set_tool(player(1), "m:axe"));
  EXPECT_TRUE(tools.set_tool(player(1), "m:pick"));
  EXPECT_EQ(tools.get_tool(player(1)), "m:pick");
  EXPECT_TRUE(tools.set_tool(player(1), std::nullopt));
  EXPECT_EQ(tools.get_tool(player(1)), std::nullopt);

  Stack stone;
  stone.material = 2;
  stone.units = 5;
  EXPECT_EQ(inventories.give(player(2), kMainView, std::nullopt, stone), 5u) << "not connected: all left";
  EXPECT_EQ(inventories.give(player(1), kMainView, std::nullopt, stone), 0u);
  ASSERT_TRUE(inventories.held(player(1))) << "slot 0 when no slot was ever selected";
  EXPECT_EQ(inventories.held(player(1))->units, 5u);
  const size_t size = state->inventory_snapshot(player(1))->view(kMainView)->slots.size();
  EXPECT_FALSE(inventories.slot(player(1), kMainView, static_cast<uint32_t>(size)));
  EXPECT_EQ(inventories.take(player(1), kMainView, std::nullopt, stone.key(), 3), 3u);
  EXPECT_EQ(inventories.inventory(player(1), kMainView).at(0).units, 2u);
}

TEST(DialogHost, RecordsOpenDialogsByPlayerAndForm) {
  auto state = make_state();
  DialogHost host(state);
  const std::string lower = player(1).to_hex();
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  EXPECT_FALSE(host.show_dialog(lower, "a:menu", {}, false, false)) << "not connected";
  EXPECT_TRUE(state->take_messages(player(1)).empty()) << "no outbox for an absent player";

  join(*state, 1);
  EXPECT_FALSE(host.show_dialog("not a uuid", "a:menu", {}, false, false));
  EXPECT_TRUE(host.show_dialog(upper, "a:menu", {}, false, false));
  EXPECT_TRUE(host.show_dialog(lower, "b:menu", {}, false, true)) << "an update opens a dialog too";
  EXPECT_EQ(host.owner_of(player(1), "a:menu"), "a");
  EXPECT_EQ(host.owner_of(player(1), "b:menu"), "b");

  EXPECT_TRUE(host.close_dialog(lower, "a:menu"));
  EXPECT_FALSE(host.owner_of(player(1), "a:menu"));
  EXPECT_EQ(host.owner_of(player(1), "b:menu"), "b");
  state->take_messages(player(1));
  EXPECT_FALSE(host.close_dialog(lower, "a:menu"));
  const auto sent = state->take_messages(player(1));
  ASSERT_EQ(sent.size(), 1u) << "the close goes out all the same";
  EXPECT_TRUE(std::holds_alternative<wire::ServerMessage::CloseDialog>(sent[0].value));

  EXPECT_TRUE(host.set_hover(lower, {}));
  host.forget_player(player(1));
  EXPECT_FALSE(host.owner_of(player(1), "b:menu"));
}

// A close that cannot be queued leaves the dialog open on both sides: the
// record stays, so the mod still hears the player's answers, and the call
// says it failed.
TEST(DialogHost, ACloseTheOutboxRefusesKeepsTheDialogOpen) {
  auto state = make_state();
  DialogHost host(state);
  const std::string id = player(1).to_hex();
  join(*state, 1);
  ASSERT_TRUE(host.show_dialog(id, "a:menu", {}, false, false));
  while (host.set_hover(id, {})) {
  }
  EXPECT_FALSE(host.close_dialog(id, "a:menu"));
  EXPECT_EQ(host.owner_of(player(1), "a:menu"), "a");
  state->take_messages(player(1));
  EXPECT_TRUE(host.close_dialog(id, "a:menu"));
  EXPECT_FALSE(host.owner_of(player(1), "a:menu"));
}

}  // namespace
}  // namespace varnok::host
