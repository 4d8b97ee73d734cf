/*
 * Runs the punch, action and chat phases on a rig with real queues, entities and Lua mods. A test
 * loads its mods and places its players, pushes requests into the shared state, and runs a phase
 * under a chosen tick number. What happened is then read from the mods' globals, the players'
 * message queues, a broadcast subscriber and the captured log. Subscribers and captures are set up
 * before the phase whose output they should see. The flood tests take their limits from the shared
 * constants instead of fixed numbers.
 */
#include "server/tick/punches.h"

#include <gtest/gtest.h>


#include "core/log.h"
#include "server/tick/chat_log.h"
#include "server/tick/request_pace.h"
#include "server/tick/testing/phase_rig.h"

namespace varnok::tick {
namespace {

using varnok::testing::player;
using Chat = wire::ServerMessage::Chat;
using testing::queued;

// The limit is 13.5 squared, 182.25, and is still within reach; 13.6 squared is 184.96 and is not.
// Offsets 47.5 and 0.5 in neighbouring chunks are one cell apart, while equal offsets nine chunks
// apart are 432 cells away.
TEST(PunchReach, CountsChunksAndAllowsExactly13AndAHalfCells) {
  EXPECT_TRUE(within_punch_reach({0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {13.5f, 0, 0}));
  EXPECT_FALSE(within_punch_reach({0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {13.6f, 0, 0}));
  EXPECT_TRUE(within_punch_reach({0, 0, 0}, {47.5f, 0, 0}, {1, 0, 0}, {0.5f, 0, 0}));
  EXPECT_FALSE(within_punch_reach({0, 0, 0}, {0, 0, 0}, {9, 0, 0}, {0, 0, 0}));
}

class PlayerHooksTest : public testing::PhaseRig {
 protected:
  // run_punches takes the world back itself, so unlike hooks() nothing has to follow it.
  void punches(uint64_t t = 3) {
    run(t, [](TickContext& c, TickFrame& f) { run_punches(c, f); });
  }
  // Actions, setting answers and chat, lent as the tick lends them.
  void hooks(uint64_t t = 3) {
    run(t, [](TickContext& c, TickFrame& f) {
      run_actions_and_settings(c, f);
      run_chat(c, f);
      // The actions phase leaves the world lent so that chat can use it, and it has to be taken
      // back before the run ends.
      take_back(c, f);
    });
  }
};

TEST_F(PlayerHooksTest, APunchWithinReachOfATargetInTheSameDomainReachesOnPunch) {
  load_mod("m", R"(
    hits = {}
    game.register_on_punch(function(ev) hits[#hits + 1] = ev.target .. '/' .. tostring(ev.owner ~= nil) end)
  )");
  place_player(player(1), kOverworld, {0, 0, 0}, {0, 0, 0});
  // Exactly at the limit, and owned by player 2 so that the hook has an owner to see.
  const EntityId near = spawn(kOverworld, {0, 0, 0}, {13.5f, 0, 0}, player(2));
  const EntityId far = spawn(kOverworld, {0, 0, 0}, {13.6f, 0, 0});
  // The same chunk coordinates as the attacker but another domain, so the distance must not even
  // be looked at.
  const EntityId elsewhere = spawn("mine/1", {0, 0, 0}, {1, 0, 0});
  // Despawned before the punch is handled: its id was valid once, as when an entity vanishes while
  // a request waits in the queue.
  EntityId stale = spawn(kOverworld, {0, 0, 0}, {1, 0, 0});
  (void)(*entities.write().value()).despawn(stale);
  for (EntityId target : {near, far, elsewhere, stale}) shared->push_punch(player(1), target);
  // The target is in reach, but player 5 was never placed, so there is no position to measure
  // from.
  shared->push_punch(player(5), near);  // not connected

  log::Capture capture;
  punches(42);
  // Five punches were pushed and a single hit came through; the others must leave no trace in the
  // mod.
  EXPECT_EQ(eval("m", "return table.concat(hits, ' ')"), std::to_string(near) + "/true");
  EXPECT_EQ(player_record(player(1)).last_punch_tick, 42u);
  auto too_far = capture.with_message("a punch was thrown from further away than an arm reaches");
  // Only the punch at 13.6 cells is logged. The one in another domain and the one at a missing
  // entity are dropped without a word.
  ASSERT_EQ(too_far.size(), 1u);
  EXPECT_EQ(too_far[0].field("actor"), player(1).short_form());
  EXPECT_EQ(too_far[0].level, log::Level::Debug);
}

TEST_F(PlayerHooksTest, AFailingPunchHandlerIsReportedAndTheNextPunchRunsWithoutIt) {
  load_mod("bad", "game.register_on_punch(function() error('sore knuckles') end)");
  load_mod("m", "n = 0 game.register_on_punch(function() n = n + 1 end)");
  place_player(player(1), kOverworld, {0, 0, 0}, {0, 0, 0});
  const EntityId target = spawn(kOverworld, {0, 0, 0}, {1, 0, 0});
  // Two punches in one tick: the first makes the handler of `bad` fail, the second shows that it
  // is no longer called.
  shared->push_punch(player(1), target);
  shared->push_punch(player(1), target);
  log::Capture capture;
  punches();
  // The other mod hears both punches, including the one in which `bad` failed.
  EXPECT_EQ(eval("m", "return n"), "2");
  size_t reported = 0;
  for (const auto& e : capture.events()) {
    // The comparison adds 1 for a matching event and 0 otherwise. A second report would mean the
    // mod was still being called.
    reported += e.message.starts_with("mod disabled after an on_punch failure: ") && e.field("mod_id") == "bad";
  }
  EXPECT_EQ(reported, 1u);
}

TEST_F(PlayerHooksTest, ActionsInOrderAndSettingAnswersReachTheMods) {
  load_mod("m", R"(
    seen = {}
    game.register_on_action(function(ev) seen[#seen + 1] = ev.id .. tostring(ev.pressed) end)
  )");
  shared->actions.push({"m:jump", player(1), true});
  shared->actions.push({"m:jump", player(1), false});
  hooks();
  // The joined string pins the order as well as the flags: the press has to arrive before the
  // release.
  EXPECT_EQ(eval("m", "return table.concat(seen, ' ')"), "m:jumptrue m:jumpfalse");
  EXPECT_TRUE(shared->take_setting_changes().requests.empty());
}

TEST_F(PlayerHooksTest, ChatIsBroadcastUnlessAModRefusesItThenOnlyTheSpeakerHears) {
  // The handler covers the three kinds of answer: nothing lets the line pass, false refuses it
  // with the stock notice, and a string refuses it in the mod's own words.
  load_mod("m", R"(
    game.register_on_chat(function(ev)
      if ev.text == 'rude' then return false end
      if ev.text == 'elsewhere' then return 'not in this world, thank you' end
    end)
  )");
  place_player(player(1), kOverworld, {}, {});
  place_player(player(2), kOverworld, {}, {});
  // The others hear the line under the speaker's name.
  if (auto roster = shared->roster.lock(); roster.ok()) (**roster)[player(1)].name = "Ada";
  BroadcastSubscriber everyone = shared->subscribe();
  shared->push_chat(player(1), "hello");
  shared->push_chat(player(1), "rude");
  shared->push_chat(player(1), "elsewhere");
  hooks();

  auto notices = queued<Chat>(*shared, player(1));
  // One notice for each refused line, in the order the lines were sent; "hello" causes none.
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].text, "a mod refused that message");
  // A notice has no sender, so it cannot be mistaken for a player's line.
  EXPECT_FALSE(notices[0].from.has_value());
  EXPECT_EQ(notices[1].text, "not in this world, thank you");
  EXPECT_TRUE(queued<Chat>(*shared, player(2)).empty());

  std::vector<std::string> broadcast;
  // Reads until no item is waiting, so an extra broadcast would show up in the comparison below.
  for (BroadcastEvent e = everyone.try_next(); e.kind == BroadcastEvent::Kind::Item; e = everyone.try_next()) {
    for (const auto& m : e.item.messages()) {
      if (const auto* chat = std::get_if<Chat>(&m.value)) {
        EXPECT_EQ(chat->from, player(1));
        EXPECT_EQ(chat->name, "Ada");
        broadcast.push_back(chat->text);
      }
    }
  }
  EXPECT_EQ(broadcast, std::vector<std::string>{"hello"});
}

// A burst of lines from one player: each tick broadcasts a few of them in
// one item, a short run waits for the next ticks, the rest are refused with
// one notice to the speaker; another player's lines are not held up by it,
// even when the burst is longer than the whole chat queue.
TEST_F(PlayerHooksTest, AChatBurstGoesOutAFewLinesATickAndTheRestIsRefused) {
  load_mod("m", "heard = 0 game.register_on_chat(function() heard = heard + 1 end)");
  place_player(player(1), kOverworld, {}, {});
  place_player(player(2), kOverworld, {}, {});
  BroadcastSubscriber everyone = shared->subscribe();
  log::Capture capture;
  // A thousand lines more than the queue's bound, so some are refused at the push and others by
  // the pace. Both kinds have to end up in the one count the speaker is told.
  constexpr size_t kBurst = kRequestQueueBound + 1000;
  for (size_t i = 0; i < kBurst; ++i) shared->push_chat(player(1), "line " + std::to_string(i));
  // Sent after the burst has overrun the queue; it must still be accepted and go out in the first
  // tick.
  shared->push_chat(player(2), "meanwhile");

  std::vector<std::string> lines;
  std::vector<size_t> per_tick;
  size_t items = 0;
  for (uint64_t t = 3; t < 3 + 20; ++t) {
    // Arrives in the second tick, while lines of the burst are still waiting, and must not queue
    // behind them.
    if (t == 4) shared->push_chat(player(2), "still here");
    hooks(t);
    size_t n = 0;
    for (BroadcastEvent e = everyone.try_next(); e.kind == BroadcastEvent::Kind::Item; e = everyone.try_next()) {
      ++items;
      for (const auto& m : e.item.messages()) {
        const auto* chat = std::get_if<Chat>(&m.value);
        ASSERT_TRUE(chat);
        if (chat->from == player(1)) ++n;
        lines.push_back(chat->text);
      }
    }
    per_tick.push_back(n);
  }
  // One tick's share goes out at once and the waiting run follows, a share a tick. Were the share
  // 2 and the run 6, 8 lines would pass, 2 in each of the first four ticks.
  const size_t passed = kRequestShare.per_tick + kRequestShare.waiting;
  std::vector<size_t> expected_per_tick(20, 0);
  for (size_t i = 0; i < passed / kRequestShare.per_tick; ++i) expected_per_tick[i] = kRequestShare.per_tick;
  EXPECT_EQ(per_tick, expected_per_tick);
  EXPECT_EQ(items, passed / kRequestShare.per_tick) << "one item a tick";
  std::vector<std::string> expected;
  for (size_t i = 0; i < kRequestShare.per_tick; ++i) expected.push_back("line " + std::to_string(i));
  expected.push_back("meanwhile");
  for (size_t i = kRequestShare.per_tick; i < passed; ++i) {
    expected.push_back("line " + std::to_string(i));
    // This is the last line of the burst in the second tick, and player 2's second line follows
    // it: within a tick the other player's line comes after the burst's share.
    if (i == 2 * kRequestShare.per_tick - 1) expected.push_back("still here");
  }
  EXPECT_EQ(lines, expected);
  // The two extra lines are those of player 2.
  EXPECT_EQ(eval("m", "return heard"), std::to_string(passed + 2)) << "refused lines reach no hook";
  // Operators read each line that was handled, and only those, with who said it.
  auto logged = capture.with_message("chat");
  ASSERT_EQ(logged.size(), passed + 2);
  EXPECT_EQ(logged[0].level, log::Level::Info);
  EXPECT_EQ(logged[0].field("text"), "line 0");
  EXPECT_EQ(logged[0].field("uuid"), player(1).short_form());
  EXPECT_TRUE(logged[0].field("player"));

  auto notices = queued<Chat>(*shared, player(1));
  // A single notice over all twenty ticks: the refusals are counted together and told once.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "you are sending messages too fast; " + std::to_string(kBurst - passed) + " were not sent");
  EXPECT_FALSE(notices[0].from);
  EXPECT_TRUE(queued<Chat>(*shared, player(2)).empty());
}

// A flooder's accepted lines reach the log up to its share an interval; the
// rest are said in one line with their count when the interval ends, and a
// bystander's lines are all logged. What reaches the log is escaped, so no
// line can reorder or split the record it sits in.
TEST_F(PlayerHooksTest, ChatReachesTheLogWithinItsShareEscapedAndWhatWasLeftOutIsCounted) {
  place_player(player(1), kOverworld, {}, {});
  place_player(player(2), kOverworld, {}, {});
  log::Capture capture;
  // The default limits, so the expected counts below follow them if they change.
  const ChatLogBound::Share share;
  constexpr uint64_t kFirst = 3;
  // Two whole intervals and ten ticks more, so that two of them end during the test and a third
  // has begun.
  const uint64_t ticks = 2 * share.interval_ticks + 10;
  size_t bystander_lines = 0;
  for (uint64_t t = kFirst; t < kFirst + ticks; ++t) {
    // The text carries characters that reorder or break a line, or control a terminal; the log has
    // to show them as visible escapes.
    for (int i = 0; i < 8; ++i) shared->push_chat(player(1), "flood \xe2\x80\xae\xe2\x80\xa8\x1b");
    // Seldom enough to stay within the bystander's own share, so a missing line could only be the
    // flooder's doing.
    if (t % 100 == 0) {
      shared->push_chat(player(2), "bystander \xe2\x81\xa6");
      ++bystander_lines;
    }
    hooks(t);
  }
  size_t flooder_logged = 0, bystander_logged = 0;
  for (const log::Event& e : capture.with_message("chat")) {
    if (e.field("uuid") == player(1).short_form()) {
      ++flooder_logged;
      EXPECT_EQ(e.field("text"), "flood \\u{202e}\\u{2028}\\u{1b}");
    } else {
      ++bystander_logged;
      EXPECT_EQ(e.field("text"), "bystander \\u{2066}");
    }
  }
  EXPECT_EQ(flooder_logged, 3 * share.lines) << "one share in each of the three intervals begun";
  EXPECT_EQ(bystander_logged, bystander_lines);
  // Each interval that ended says once how much it left out: everything the
  // pace let through past the share.
  auto left_out = capture.with_message(kChatLeftOutText);
  // The third interval is still running when the test stops and has reported nothing yet. The
  // bystander left nothing out and gets no such line.
  ASSERT_EQ(left_out.size(), 2u);
  for (const log::Event& e : left_out) {
    EXPECT_EQ(e.level, log::Level::Warn);
    EXPECT_EQ(e.field("uuid"), player(1).short_form());
    // The pace passes a fixed number of lines a tick, and those beyond the log's share are
    // counted. With an interval of 100 ticks, 2 lines a tick and a share of 20, that would be 180.
    EXPECT_EQ(e.field("count"), std::to_string(share.interval_ticks * kRequestShare.per_tick - share.lines));
  }
}

// One player's flood of punches or actions against another's single one, as
// the tick takes them: the other's is heard in the first tick, the flooder's
// a share a tick while a short run waits, and the flooder alone is told how
// many were refused, those the queue refused included.
TEST_F(PlayerHooksTest, AFloodOfPunchesOrActionsGoesAShareATickAndTheOtherPlayersArePassedAtOnce) {
  // The mod counts calls by player, and take() returns a player's count and clears it, so each
  // reading covers one tick.
  load_mod("m", R"(
    by = {}
    local function hear(ev) by[ev.player] = (by[ev.player] or 0) + 1 end
    game.register_on_punch(hear)
    game.register_on_action(hear)
    function take(p) local n = by[p] or 0 by[p] = nil return n end
  )");
  place_player(player(1), kOverworld, {0, 0, 0}, {0, 0, 0});
  place_player(player(2), kOverworld, {0, 0, 0}, {0, 0, 0});
  const EntityId target = spawn(kOverworld, {0, 0, 0}, {1, 0, 0});
  // Both kinds of request go through the same checks, with their own way to push and their own
  // phase to run.
  struct Kind {
    const char* name;
    std::function<void(const PlayerUuid&)> push;
    std::function<void(TickContext&, TickFrame&)> phase;
  };
  const Kind kinds[] = {
      {"punch", [&](const PlayerUuid& p) { shared->push_punch(p, target); },
       [](TickContext& c, TickFrame& f) { run_punches(c, f); }},
      {"action", [&](const PlayerUuid& p) { shared->actions.push({"m:jump", p, true}); },
       [](TickContext& c, TickFrame& f) {
         // The action phase leaves the world lent, so the taking back belongs to it here; the
         // punch phase needs none.
         run_actions_and_settings(c, f);
         take_back(c, f);
       }},
  };
  const auto heard = [&](const PlayerUuid& p) { return std::stoul(eval("m", "return take('" + p.to_hex() + "')")); };
  constexpr size_t kFlood = 200;
  const RequestShare share = kRequestShare;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    for (size_t i = 0; i < kFlood; ++i) kind.push(player(1));
    kind.push(player(2));
    std::vector<size_t> flooder, other;
    std::vector<std::vector<Chat>> notices;
    for (uint64_t t = 10; t < 10 + 12; ++t) {
      run(t, [&](TickContext& c, TickFrame& f) {
        kind.phase(c, f);
        // Runs after the phase in the same tick, because it reports what the phase's pace has just
        // refused.
        tell_refused_requests(c, f);
      });
      flooder.push_back(heard(player(1)));
      other.push_back(heard(player(2)));
      notices.push_back(queued<Chat>(*shared, player(1)));
      EXPECT_TRUE(queued<Chat>(*shared, player(2)).empty());
    }
    // A share a tick until the waiting run is used up, then nothing: refused requests must not
    // turn up later.
    std::vector<size_t> expected(12, 0);
    for (size_t i = 0; i < (share.per_tick + share.waiting) / share.per_tick; ++i) expected[i] = share.per_tick;
    EXPECT_EQ(flooder, expected);
    std::vector<size_t> once(12, 0);
    // The single request, pushed behind 200 others, is handled in the first tick and not repeated.
    once[0] = 1;
    EXPECT_EQ(other, once);
    ASSERT_EQ(notices[0].size(), 1u);
    // Of 200 requests, one tick's share and the waiting run are kept; the rest is the number told,
    // at once and only in the first tick.
    EXPECT_EQ(notices[0][0].text, "you are sending requests too fast; " +
                                      std::to_string(kFlood - share.per_tick - share.waiting) + " were not handled");
    for (size_t i = 1; i < notices.size(); ++i) EXPECT_TRUE(notices[i].empty());
  }
}

TEST_F(PlayerHooksTest, WithoutModsChatGoesOutAndPunchesStillCount) {
  place_player(player(1), kOverworld, {0, 0, 0}, {0, 0, 0});
  // No mod is loaded here, so the hook is skipped, yet the punch is still recorded on the
  // attacker.
  shared->push_punch(player(1), spawn(kOverworld, {0, 0, 0}, {1, 0, 0}));
  punches(9);
  EXPECT_EQ(player_record(player(1)).last_punch_tick, 9u);
  BroadcastSubscriber everyone = shared->subscribe();
  shared->push_chat(player(1), "anyone?");
  hooks();
  // With no mod to ask, the hook's default answer allows the line, so it goes out.
  EXPECT_EQ(everyone.try_next().kind, BroadcastEvent::Kind::Item);
}

}  // namespace
}  // namespace varnok::tick
