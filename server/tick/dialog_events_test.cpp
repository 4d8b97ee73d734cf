/*
 * Exercises the settling of dialog events with a working script VM and inventory, while open
 * dialogs and held containers are kept in plain maps. Of the two mods loaded, `m` writes down what
 * it hears, and `other` counts its calls to show that a mod hears nothing of forms it does not
 * own. A test fills the maps, queues events with `send`, runs a tick with `settle`, then looks at
 * the cursor, the maps and the player's outgoing messages. The translation of client cells is
 * tested apart, without a tick.
 */
#include "server/tick/dialog_events.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/log.h"
#include "server/tick/testing/phase_rig.h"

namespace varnok::tick {
namespace {

using varnok::testing::player;
using Input = wire::DialogInput;

// The script host's record of open dialogs and held containers, as plain maps.
class FormsOnRecord final : public OpenForms {
 public:
  std::optional<std::string> owner_of(const PlayerUuid& p, std::string_view form) override {
    auto it = dialogs.find({p, std::string(form)});
    if (it == dialogs.end()) return std::nullopt;
    return it->second;
  }
  void close_dialog(const PlayerUuid& p, std::string_view form) override { dialogs.erase({p, std::string(form)}); }
  std::vector<std::string> containers_held(const PlayerUuid& p) override {
    auto it = held.find(p);
    return it == held.end() ? std::vector<std::string>{} : it->second;
  }
  bool close_containers(const PlayerUuid& p) override { return held.erase(p) > 0; }
  // The map is walked in key order, by player and then by form name, which fixes the order in
  // which the dialogs of a disabled mod are closed.
  std::vector<HeldDialog> held_dialogs() override {
    std::vector<HeldDialog> out;
    for (const auto& [key, owner] : dialogs) out.push_back({key.first, key.second, owner});
    return out;
  }

  // The key is player and form, the value the owning mod; a form missing here counts as never
  // opened.
  std::map<std::pair<PlayerUuid, std::string>, std::string> dialogs;
  std::map<PlayerUuid, std::vector<std::string>> held;
};

class DialogEventsTest : public testing::PhaseRig {
 protected:
  DialogEventsTest() {
    forms = &record;
    place_player(player(1), kOverworld, {}, {});
    shared->ensure_player_views(player(1));
    // Notes each event as one word, such as `chose:1` or `dropped:5`, so a test can compare
    // everything heard in order. The return value is the answer to a drop: `keep` true claims the
    // stack, false sends it back to the player.
    load_mod("m", R"(
      seen = {}
      keep = false
      game.register_on_dialog_event(function(ev)
        local s = ev.kind
        if ev.index then s = s .. ':' .. ev.index end
        if ev.stack then s = s .. ':' .. ev.stack.units end
        if ev.cells then s = s .. ':' .. table.concat(ev.cells, ',', 1, 3) end
        seen[#seen + 1] = s
        return keep
      end)
    )");
    load_mod("other", "heard = 0 game.register_on_dialog_event(function() heard = heard + 1 end)");
  }

  // Replaces the player's whole inventory by a new one with this stack on the cursor.
  void carry(uint32_t units) {
    Inventory inv = shared->new_inventory();
    Stack stack;
    stack.material = testing::kStone;
    stack.units = units;
    inv.carried = stack;
    shared->store_inventory(player(1), std::move(inv));
  }
  std::optional<Stack> carried() { return shared->inventory_snapshot(player(1))->carried; }

  void send(std::string form, Input event) { shared->push_dialog_event({player(1), std::move(form), std::move(event)}); }
  void settle() {
    run(5, [](TickContext& c, TickFrame& f) {
      // The world has to be lent before the hooks run; `run_dialog_events` takes it back itself as
      // its last step.
      lend(c, f);
      run_dialog_events(c, f);
    });
  }
  std::string seen() { return eval("m", "return table.concat(seen, ' ')"); }

  FormsOnRecord record;
};

TEST_F(DialogEventsTest, EventsOfFormsTheServerNeverOpenedMoveNothingAndReachNoMod) {
  carry(27);
  send("m:shop", Input{Input::Dropped{0}});
  send("m:shop", Input{Input::Chose{"colour", 0}});
  settle();
  EXPECT_EQ(seen(), "");
  EXPECT_EQ(eval("other", "return heard"), "0");
  // No owner is on record for the form, so the drop was turned away before the cursor was split.
  ASSERT_TRUE(carried().has_value());
  EXPECT_EQ(carried()->units, 27u);
}

TEST_F(DialogEventsTest, OnlyTheOwnerHearsWithOneBasedIndicesAndRuntimeCells) {
  record.dialogs[{player(1), "m:shop"}] = "m";
  send("m:shop", Input{Input::Chose{"colour", 0}});
  // Cell 0 is never translated, and the mod's hook joins just the first three of the 27 cells,
  // hence `0,0,0` below.
  send("m:shop", Input{Input::Chiselled{"shape", 7, std::vector<uint16_t>(27, 0)}});
  settle();
  EXPECT_EQ(seen(), "chose:1 chiselled:0,0,0");
  EXPECT_EQ(eval("other", "return heard"), "0");
}

TEST_F(DialogEventsTest, ADropHandsTheServersCursorStackToTheModAndGivesItBackUnlessTaken) {
  record.dialogs[{player(1), "m:shop"}] = "m";
  carry(5);
  send("m:shop", Input{Input::Dropped{3}});  // shift-right: one unit
  settle();
  EXPECT_EQ(seen(), "dropped:1");
  // The split left 4 on the cursor and offered 1; with `keep` false that 1 went back, making 5
  // again.
  EXPECT_EQ(carried()->units, 5u) << "not taken: back on the cursor";

  (void)eval("m", "keep = true return 0");
  send("m:shop", Input{Input::Dropped{0}});  // left: everything
  settle();
  EXPECT_FALSE(carried().has_value());
  bool sent = false;
  for (auto& m : shared->take_messages(player(1))) sent |= std::holds_alternative<wire::ServerMessage::ViewSlots>(m.value);
  EXPECT_TRUE(sent);

  send("m:shop", Input{Input::Dropped{0}});  // nothing carried: the mod is not asked
  settle();
  EXPECT_EQ(seen(), "dropped:1 dropped:5");
}

TEST_F(DialogEventsTest, ClosingPutsTheCarriedStackBackBeforeTheModHearsAndThenForgetsTheDialog) {
  record.dialogs[{player(1), "m:shop"}] = "m";
  record.held[player(1)] = {"m:chest"};
  carry(4);
  (void)shared->take_messages(player(1));
  send("m:shop", Input{Input::Closed{}});
  send("m:shop", Input{Input::Closed{}});  // already closed: dropped
  settle();
  EXPECT_EQ(seen(), "closed");
  EXPECT_FALSE(carried().has_value());
  EXPECT_TRUE(record.dialogs.empty());
  EXPECT_TRUE(record.held.empty());
  // The mod heard it and left the window open: the server closes it for the
  // player all the same, once.
  size_t closes = 0;
  for (auto& m : shared->take_messages(player(1))) {
    if (auto* close = std::get_if<wire::ServerMessage::CloseDialog>(&m.value)) {
      EXPECT_EQ(close->form, "m:shop");
      ++closes;
    }
  }
  EXPECT_EQ(closes, 1u);
}

TEST_F(DialogEventsTest, ViewSlotsAnOutboxRefusedAreSentByALaterTick) {
  record.dialogs[{player(1), "m:shop"}] = "m";
  carry(5);
  // Fills the outbox to its bound, so the view slots sent after the drop are refused and the
  // player goes on the owed list.
  for (size_t i = 0; i < kMessageHardBound; ++i) {
    shared->push_message(player(1), wire::ServerMessage{wire::ServerMessage::SelectSlot{0}});
  }
  send("m:shop", Input{Input::Dropped{0}});
  settle();
  EXPECT_EQ(memory.view_slots_owed, std::set<PlayerUuid>{player(1)});
  (void)shared->take_messages(player(1));
  // No event is queued this time, so the message found below can only be the owed one, sent again
  // at the start of the phase.
  settle();
  EXPECT_TRUE(memory.view_slots_owed.empty());
  EXPECT_FALSE(testing::queued<wire::ServerMessage::ViewSlots>(*shared, player(1)).empty());
}

TEST(RuntimeCells, TranslatesClientIdsAndMarksUnknownOnes) {
  ClientMaterialMap map;
  map.pass_through = false;
  map.table = {0, 1, ClientMaterialMap::kNone, 2, 3};  // runtime 3 is client 2, runtime 4 client 3
  // The table is indexed by runtime id and holds client ids, so client 2 is found at index 3 and
  // client 3 at index 4; 9 is nowhere in it and 0 stays as it is.
  EXPECT_EQ(runtime_cells(map, {0, 2, 3, 9}), (std::vector<uint16_t>{0, 3, 4, ClientMaterialMap::kUnknown}));
  map.pass_through = true;
  EXPECT_EQ(runtime_cells(map, {0, 9}), (std::vector<uint16_t>{0, 9}));
}

// A mod that fails hears no more of its dialogs, so nothing else would ever
// close them: the server closes each, puts the cursor's stack back and tells
// the player why, and leaves the other mods' dialogs open.
TEST_F(DialogEventsTest, ADisabledModsDialogsCloseWithANoticeAndTheOthersStay) {
  load_mod("broken", "game.register_on_dialog_event(function(ev) error('no such field') end)");
  record.dialogs[{player(1), "broken:wave"}] = "broken";
  record.dialogs[{player(1), "broken:shop"}] = "broken";
  record.dialogs[{player(1), "m:shop"}] = "m";
  carry(9);
  (void)shared->take_messages(player(1));
  // The hook's error disables `broken` while this event is settled, and the dialogs of disabled
  // mods are closed after the events, so one tick does both.
  send("broken:wave", Input{Input::Pressed{"mark", 0}});
  settle();

  std::vector<std::string> closed;
  std::vector<std::string> notices;
  for (auto& m : shared->take_messages(player(1))) {
    if (auto* close = std::get_if<wire::ServerMessage::CloseDialog>(&m.value)) closed.push_back(close->form);
    if (auto* chat = std::get_if<wire::ServerMessage::Chat>(&m.value)) notices.push_back(chat->text);
  }
  EXPECT_EQ(closed, (std::vector<std::string>{"broken:shop", "broken:wave"}));
  EXPECT_EQ(notices, (std::vector<std::string>{
                         "the mod `broken` failed and is disabled for the rest of this session, so its dialogs were "
                         "closed (the server's log says why)"}))
      << "one notice however many dialogs it had open";
  EXPECT_EQ(record.dialogs.size(), 1u);
  EXPECT_TRUE(record.dialogs.contains({player(1), "m:shop"}));
  EXPECT_FALSE(carried().has_value()) << "the cursor's stack went back into the inventory";

  // The number of disabled mods has not changed since the last tick, so the held dialogs are not
  // looked at again.
  settle();  // closed once: no second notice
  EXPECT_TRUE(shared->take_messages(player(1)).empty());

  // A dialog the disabled mod opens no more: Escape on the other mod's still
  // closes it, and a late close of the broken one's is dropped.
  send("m:shop", Input{Input::Closed{}});
  send("broken:wave", Input{Input::Closed{}});
  settle();
  std::vector<std::string> later;
  for (auto& m : shared->take_messages(player(1))) {
    if (auto* close = std::get_if<wire::ServerMessage::CloseDialog>(&m.value)) later.push_back(close->form);
  }
  EXPECT_EQ(later, std::vector<std::string>{"m:shop"});
  EXPECT_TRUE(record.dialogs.empty());
}

}  // namespace
}  // namespace varnok::tick
