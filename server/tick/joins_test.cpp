#include "server/tick/joins.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/modload/world_option.h"
#include "core/script/api/api_test_support.h"
#include "core/script/test_support.h"
#include "server/tick/saving.h"
#include "server/tick/test_rig.h"

namespace varnok::tick {
namespace {

using varnok::testing::player;

constexpr MaterialId kStone = 2;

Stack stones(uint32_t units) { return Stack{kStone, std::nullopt, std::nullopt, units}; }

class JoinsTest : public testing::TickRig {
 protected:
  JoinsTest() {
    SharedTables tables;
    tables.inventory_views = {{"bench:bag", 28}};
    start({"m:stone"}, std::move(tables));
  }

  std::vector<std::string> stored_rows() { return query("SELECT hex(data) FROM players ORDER BY uuid"); }

  // Ada, holding 7 stones, leaves while the store refuses to write players.
  void leave_while_the_store_refuses() {
    connect(ada, {0, 0, 0});
    run(1);
    shared->put_stack(ada, {stones(7)});
    exec("CREATE TRIGGER refuse BEFORE INSERT ON players BEGIN SELECT RAISE(ABORT, 'no room'); END;");
    disconnect(ada);
    run(2);
  }

  PlayerUuid ada = player(1);
};

TEST_F(JoinsTest, AJoinRestoresWhatItCanAndCountsTheRest) {
  // Saved when the bag had 30 slots: the last two no longer exist.
  Inventory saved = shared->new_inventory();
  saved.view(kMainView)->slots[0] = stones(5);
  saved.view("bench:bag")->slots.resize(30);
  saved.view("bench:bag")->slots[28] = stones(1);
  saved.view("bench:bag")->slots[29] = stones(2);
  ASSERT_TRUE(world().save_player(ada, saved).ok());

  log::Capture capture;
  connect(ada, {0, 0, 0}, "ada");
  run(1);
  auto warned = capture.with_message("some stored stacks could not be restored");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("dropped"), "2");
  EXPECT_EQ(warned[0].field("player"), ada.to_hex());
  EXPECT_EQ(shared->main_inventory(ada), std::vector<Stack>{stones(5)});
  // The overworld exists once someone joined (the body step may have made it first).
  EXPECT_TRUE(world().find_domain(kOverworld) != nullptr);

  EXPECT_TRUE(entities.read().value()->player_entity(ada).has_value());

  // A later join reads nothing for a player already known.
  const PlayerUuid bea = player(2);
  connect(bea, {1, 0, 0}, "bea");
  log::Capture later;
  run(2);
  EXPECT_TRUE(later.with_message("some stored stacks could not be restored").empty());
  EXPECT_EQ(players.memory.known, (std::vector<PlayerUuid>{ada, bea}));
  EXPECT_EQ(players.memory.names.at(bea), "bea");
}

// A player bursts chat and leaves, before the tick saw the burst or after it
// took a share and kept a run waiting: no later tick says their lines or
// hands them to a mod, and nothing else they asked for is left to be handled.
TEST_F(JoinsTest, ALeaveDropsTheRequestsThePlayerLeftWaiting) {
  struct Case {
    const char* name;
    uint64_t ticks_before_leaving;  // ticks run between the burst and the leave
    size_t lines_said;              // while the speaker was there
  };
  const Case cases[] = {
      {"left before any tick", 0, 0},
      {"left with a run waiting", 1, kRequestShare.per_tick},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script::ModVm mods = script::testing::new_vm();
    script::testing::load(mods, "m", "heard = 0 game.register_on_chat(function() heard = heard + 1 end)");
    vm = &mods;
    const PlayerUuid bob = player(2);
    connect(bob, {0, 0, 0}, "bob");
    std::optional<JoinedPlayer> joined(shared->join_player(ada, "ada"));
    uint64_t tick = 1;
    run(tick++);
    while (watcher->try_next().kind == BroadcastEvent::Kind::Item) {
    }

    for (int i = 0; i < 40; ++i) ASSERT_TRUE(shared->push_chat(ada, "line " + std::to_string(i)));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(shared->push_punch(ada, 99));
    ASSERT_TRUE(shared->push_chat(bob, "bye ada"));
    for (uint64_t t = 0; t < c.ticks_before_leaving; ++t) run(tick++);
    joined.reset();
    // Bob's line alone is left for the tick, unless a tick took it already.
    EXPECT_EQ(shared->chats.size() + shared->punches.size(), c.ticks_before_leaving == 0 ? 1u : 0u);
    for (int t = 0; t < 12; ++t) run(tick++);

    std::vector<std::string> said;
    for (BroadcastEvent e = watcher->try_next(); e.kind == BroadcastEvent::Kind::Item; e = watcher->try_next()) {
      for (const auto& m : e.item.messages()) {
        if (const auto* chat = std::get_if<wire::ServerMessage::Chat>(&m.value)) said.push_back(chat->text);
      }
    }
    std::vector<std::string> expected;
    for (size_t i = 0; i < c.lines_said; ++i) expected.push_back("line " + std::to_string(i));
    expected.push_back("bye ada");
    EXPECT_EQ(said, expected);
    EXPECT_EQ(script::testing::eval_ok(mods, "m", "return heard"), std::to_string(c.lines_said + 1));
    EXPECT_EQ(memory.paces.chat.waiting() + memory.paces.punches.waiting(), 0u);
    disconnect(bob);
    run(tick++);
    vm = nullptr;
  }
}

TEST_F(JoinsTest, ALeaveClosesContainersBeforeTheHookAndTheSave) {
  script::ModVm mods = script::testing::new_vm();
  script::testing::load(mods, "m", R"(
    heard = {}
    game.register_on_player_leave(function(ev) heard[#heard + 1] = ev.name .. ' ' .. #ev.player end)
  )");
  vm = &mods;
  connect(ada, {0, 0, 0}, "ada");
  run(1);

  // Ada opens the chest: its slots move into her inventory as a view.
  Slots chest{"chest", {stones(9), std::nullopt}};
  {
    auto store = containers.lock_ignoring_poison();
    store->containers["chest"] = Container{std::nullopt, 2, ada};
    store->containers["barrel"] = Container{Slots{"barrel", {stones(1)}}, 1, std::nullopt};
  }
  shared->put_stack(ada, {stones(4)});
  if (auto inv = shared->inventories.lock(); inv.ok()) (*inv)->at(ada).views.push_back(chest);
  ASSERT_TRUE(dialogs->show_dialog(ada.to_hex(), "m:form", UiTree{}, false, false));

  disconnect(ada);
  run(2);
  EXPECT_EQ(script::testing::eval_ok(mods, "m", "return table.concat(heard, ',')"), "ada 64");
  {
    auto store = containers.lock_ignoring_poison();
    EXPECT_EQ(store->containers["chest"].slots, chest);
    EXPECT_FALSE(store->containers["chest"].holder.has_value());
    EXPECT_EQ(store->containers["barrel"].slots, (Slots{"barrel", {stones(1)}}));
  }
  EXPECT_FALSE(dialogs->owner_of(ada, "m:form").has_value());
  EXPECT_FALSE(shared->inventory_snapshot(ada).has_value());
  EXPECT_TRUE(players.memory.known.empty());

  // What was saved is the inventory without the chest's view.
  auto loaded = world().load_player(ada, shared->new_inventory());
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_EQ((*loaded)->inventory.view("chest"), nullptr);
  EXPECT_EQ((*loaded)->inventory.view(kMainView)->slots[0], stones(4));
}

// A connection gives its player an inventory as it joins; players who come
// and go between two ticks are never seen by the tick, and their
// inventories are let go all the same, while the inventory of a player who
// left since the last tick is still there for the leave to save.
TEST_F(JoinsTest, PlayersGoneBeforeAnyTickSawThemLeaveNoInventory) {
  const PlayerUuid stays = player(1);
  connect(stays, {0, 0, 0}, "stays");
  shared->ensure_player_views(stays);
  run(99);
  for (uint8_t i = 0; i < 50; ++i) {
    const PlayerUuid passer = player(static_cast<uint8_t>(100 + i));
    connect(passer, {0, 0, 0}, "passer");
    shared->ensure_player_views(passer);
    disconnect(passer);
  }
  const PlayerUuid leaving = player(2);
  connect(leaving, {0, 0, 0}, "leaving");
  shared->ensure_player_views(leaving);
  run(199);
  shared->put_stack(leaving, {stones(3)});
  disconnect(leaving);
  run(200);
  EXPECT_EQ(shared->inventories.lock_ignoring_poison()->size(), 1u);
  EXPECT_TRUE(shared->inventories.lock_ignoring_poison()->contains(stays));
  ASSERT_EQ(stored_rows().size(), 1u) << "the leaving player's record";
}

// Identities that come, answer the mods' settings and go leave nothing of
// theirs in the tick's memory or the mods' answers: what the server holds
// for them does not grow with how many passed.
TEST_F(JoinsTest, PassingIdentitiesLeaveNoRecordsBehind) {
  script::ModVm mods = script::testing::new_vm();
  mods.install_manifest_settings("m", std::vector<modload::ManifestSetting>{{"view", "View", "", {"near", "mid", "far"}, 1}});
  script::testing::load(mods, "m", "");
  vm = &mods;
  const PlayerUuid stays = player(1);
  connect(stays, {0, 0, 0}, "stays");
  mods.set_setting_answer(stays, "m:view", 2);
  run(1);
  uint64_t t = 2;
  for (uint8_t i = 0; i < 40; ++i) {
    const PlayerUuid passer = player(static_cast<uint8_t>(100 + i));
    connect(passer, {0, 0, 0}, "passer");
    run(t++);
    mods.set_setting_answer(passer, "m:view", 2);
    EXPECT_EQ(script::testing::eval_ok(mods, "m", "return game.setting('" + passer.to_hex() + "', 'm:view')"), "far");
    disconnect(passer);
    run(t++);
  }
  EXPECT_EQ(players.memory.known, std::vector<PlayerUuid>{stays});
  EXPECT_EQ(players.memory.names.size(), 1u);
  EXPECT_EQ(memory.chat_log.speakers(), 0u);
  // One table of answers: the player who stayed.
  EXPECT_EQ(script::testing::registry_entry(mods, "varnok.answers"), "{" + stays.to_hex() + "={m:view=2}}");
  EXPECT_EQ(script::testing::eval_ok(mods, "m", "return game.setting('" + stays.to_hex() + "', 'm:view')"), "far");
  EXPECT_EQ(script::testing::eval_ok(mods, "m", "return game.setting('" + player(100).to_hex() + "', 'm:view')"),
            "near");
  vm = nullptr;
}

TEST_F(JoinsTest, ALeaveIsWrittenByTheNextSaveAndARejoinBeforeThatReadsIt) {
  connect(ada, {0, 0, 0});
  run(1);
  shared->put_stack(ada, {stones(7)});
  disconnect(ada);
  // The leave queues the record and makes no store call of its own.
  run(2);
  EXPECT_TRUE(stored_rows().empty());
  EXPECT_EQ(world().queued_players(), 1u);

  // Back before the saving phase of the next tick wrote it: the join, which
  // comes first in that tick, reads the queued record.
  connect(ada, {0, 0, 0});
  run(3);
  EXPECT_EQ(shared->main_inventory(ada), std::vector<Stack>{stones(7)});
  EXPECT_EQ(world().queued_players(), 0u);
  EXPECT_EQ(stored_rows().size(), 1u);

  // The next leave's record (two more stones) replaces the one written.
  shared->put_stack(ada, {stones(2)});
  disconnect(ada);
  run(4);
  run(5);
  EXPECT_EQ(stored_rows().size(), 1u);
  auto loaded = world().load_player(ada, shared->new_inventory());
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_EQ((*loaded)->inventory.view(kMainView)->slots[0], stones(9));
}

TEST_F(JoinsTest, ACrowdLeavingIsWrittenInSavesOfBoundedSize) {
  std::vector<PlayerUuid> crowd;
  for (uint8_t i = 1; i <= kPlayersPerSave + 6; ++i) crowd.push_back(player(i));
  for (const PlayerUuid& p : crowd) connect(p, {0, 0, 0});
  run(1);
  for (const PlayerUuid& p : crowd) shared->put_stack(p, {stones(1)});
  for (const PlayerUuid& p : crowd) disconnect(p);
  run(2);
  run(3);
  EXPECT_EQ(stored_rows().size(), kPlayersPerSave);
  EXPECT_EQ(world().queued_players(), 6u);
  run(4);
  EXPECT_EQ(stored_rows().size(), crowd.size());
  EXPECT_EQ(world().queued_players(), 0u);
}

TEST_F(JoinsTest, AnInventoryThatFailsToSaveIsKeptAndWrittenOnceTheStoreTakesIt) {
  log::Capture capture;
  leave_while_the_store_refuses();
  run(3);
  run(4);
  // Reported once, retried quietly.
  auto reported = testing::logged_with_prefix(capture, "could not save an inventory: ");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].field("player"), ada.to_hex());
  EXPECT_TRUE(stored_rows().empty());
  EXPECT_EQ(world().queued_players(), 1u);

  exec("DROP TRIGGER refuse;");
  run(5);
  EXPECT_EQ(world().queued_players(), 0u);
  auto loaded = world().load_player(ada, shared->new_inventory());
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_EQ((*loaded)->inventory.view(kMainView)->slots[0], stones(7));
  EXPECT_EQ(stored_rows().size(), 1u);
}

TEST_F(JoinsTest, ARejoinBeforeTheRetryGetsTheUnsavedInventoryBack) {
  leave_while_the_store_refuses();
  run(3);
  connect(ada, {0, 0, 0});
  run(4);
  EXPECT_EQ(shared->main_inventory(ada), std::vector<Stack>{stones(7)});
}

TEST_F(JoinsTest, ARecordThatCouldNotBeReadIsNotOverwrittenByTheLeave) {
  exec("INSERT INTO players (uuid, version, data) VALUES ('" + ada.to_hex() + "', 3, x'03FFFF');");
  const std::vector<std::string> before = stored_rows();

  log::Capture capture;
  connect(ada, {0, 0, 0});
  run(1);
  auto failed = testing::logged_with_prefix(capture, "could not read a saved inventory: ");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("player"), ada.to_hex());

  shared->put_stack(ada, {stones(3)});
  log::Capture leave;
  disconnect(ada);
  run(2);
  EXPECT_EQ(leave.with_message("the saved inventory could not be read at join; it is kept and this session's is not saved")
                .size(),
            1u);
  EXPECT_FALSE(shared->inventory_snapshot(ada).has_value());
  // Leaves are written by the saving phase of the ticks after them: run past
  // it, so a record queued by the leave would have reached the store.
  run(3);
  run(4);
  EXPECT_EQ(world().queued_players(), 0u);
  EXPECT_EQ(stored_rows(), before);
}

TEST_F(JoinsTest, AGoneRiderBecomesALeaveDismountAtItsLastSeenPlace) {
  std::map<PlayerUuid, RiderSnapshot> riders;
  PlayerMap map;
  ConnectedPlayer riding = ConnectedPlayer::at_block({1, 2, 3}, 0);
  riding.riding = RidingRecord{"overworld", wire::Riding{.mount = 77, .chunk = {}}};
  riding.chunk = {1, 0, -1};
  riding.body = {3.0f, 6.0f, 1.5f};
  map.emplace(ada, riding);
  map.emplace(player(2), ConnectedPlayer::at_block({0, 0, 0}, 0));
  for (const auto& [uuid, p] : map)
    if (auto rider = rider_snapshot(p)) riders.emplace(uuid, *rider);
  ASSERT_EQ(riders.size(), 1u);

  EXPECT_TRUE(remove_departed_players(riders, {ada}).empty());
  auto gone = remove_departed_players(riders, {});
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].player, ada);
  EXPECT_EQ(gone[0].entity, 77u);
  EXPECT_EQ(gone[0].reason, DismountReason::Leave);
  EXPECT_EQ((std::array<double, 3>{gone[0].x, gone[0].y, gone[0].z}), (std::array<double, 3>{17.0, 2.0, -15.5}));
  EXPECT_TRUE(riders.empty());
}

}  // namespace
}  // namespace varnok::tick
