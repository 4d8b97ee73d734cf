/*
 * Exercises the App's side of a session through the harness's channels: events are queued on the
 * sending end, one or two calls to apply_server_messages run them through their handlers, and the
 * App's state, the renderer's record and the captured log are then checked. Because the drain
 * stops once kDrainBudget has passed on the App's clock, a test that expects its whole queue
 * applied by one call needs that queue to fit the budget. The last test goes the other way,
 * reading from the command channel what send_action put there.
 */
#include <gtest/gtest.h>

#include <memory>

#include "client/app/app.h"
#include "client/app/testing/app_harness.h"
#include "core/log.h"

namespace varnok::client {
namespace {

using net::NetEvent;

// gtest builds a new fixture for each test, so no queued event or App state carries over from one
// to the next.
class Drain : public ::testing::Test {
 protected:
  App& app() { return *h.app; }
  // ASSERT_TRUE needs a void function; when it fails it returns from this helper only, and the
  // test body runs on.
  void send(NetEvent event) { ASSERT_TRUE(h.events->send(std::move(event)).ok()); }
  // Filled with material 1, so that a later change to another material can be told from the chunk
  // as it came.
  static NetEvent chunk(ChunkPos pos) {
    return NetEvent{NetEvent::ChunkData{pos, std::make_unique<Chunk>(Chunk::uniform(pos, 1)), {}, std::nullopt}};
  }
  static NetEvent light(ChunkPos pos) {
    return NetEvent{NetEvent::ChunkLight{pos, std::make_unique<LightLayer>(LightLayer::uniform(7))}};
  }
  testing::AppHarness h;
};

TEST_F(Drain, AnEmptyChannelChangesNothing) {
  EXPECT_TRUE(app().apply_server_messages());
  EXPECT_TRUE(app().notices.empty());
  EXPECT_TRUE(app().world.chunks.empty());
}

TEST_F(Drain, DisconnectEndsTheSessionAndLeavesTheRestUnapplied) {
  send(NetEvent{NetEvent::Notice{"a"}});
  send(NetEvent{NetEvent::Disconnected{"bye"}});
  send(chunk({0, 0, 0}));
  // False is the end of the session. The second notice comes from the disconnect itself, and the
  // chunk behind it is still in the queue.
  EXPECT_FALSE(app().apply_server_messages());
  ASSERT_EQ(app().notices.size(), 2u);
  EXPECT_EQ(app().notices[0].text, "a");
  EXPECT_EQ(app().notices[1].text, "disconnected: bye");
  EXPECT_FALSE(app().world.holds({0, 0, 0}));
}

TEST_F(Drain, AppliesInChannelOrder) {
  send(light({0, 0, 0}));  // light before its chunk is kept all the same
  send(chunk({0, 0, 0}));
  send(chunk({1, 0, 0}));
  send(NetEvent{NetEvent::ChunkUnload{{1, 0, 0}}});
  send(chunk({1, 0, 0}));
  // Cell {3, 3, 3} lies inside block {1, 1, 1}. The chunk was sent as material 1, so reading 5
  // there shows the change was applied after the chunk, not lost before it.
  send(NetEvent{NetEvent::BlockChanged{wire::BlockChange{wire::BlockChange::Block{{1, 1, 1}, 5}}, std::nullopt}});
  EXPECT_TRUE(app().apply_server_messages());
  EXPECT_TRUE(app().world.holds({1, 0, 0})) << "unload then chunk leaves the new chunk";
  EXPECT_TRUE(app().world.light.contains({0, 0, 0}));
  EXPECT_EQ(app().world.chunks.at({0, 0, 0}).cell_material({3, 3, 3}), 5);
  // One drop, from the unload; sending the chunk again afterwards adds none.
  EXPECT_EQ(h.renderer.dropped, (std::vector<ChunkPos>{{1, 0, 0}}));
}

TEST_F(Drain, AClosedChannelReadsAsAnEmptyOne) {
  send(NetEvent{NetEvent::Notice{"last"}});
  // Dropping the sender closes the channel with the notice still queued. The first drain delivers
  // it, the second finds nothing, and both return true because no Disconnected was seen.
  h.events.reset();
  EXPECT_TRUE(app().apply_server_messages());
  EXPECT_TRUE(app().apply_server_messages());
  EXPECT_EQ(app().notices.size(), 1u);
}

TEST_F(Drain, ConnectedAndDomainChanged) {
  send(NetEvent{NetEvent::Connected{"1.2.3.4:47811", std::string(64, 'a'), true}});
  send(chunk({0, 0, 0}));
  send(NetEvent{
      NetEvent::ChunkSummary{{8, 0, 0}, std::make_unique<ChunkSummary>(ChunkSummary::from_samples(5, {1}).value())}});
  send(NetEvent{NetEvent::DomainChanged{"cave"}});
  // Set up before the drain, since the line it looks for is logged while the events are applied.
  log::Capture capture;
  EXPECT_TRUE(app().apply_server_messages());
  // The fingerprint is 64 characters long: the label keeps the first 12, the notice the first 16.
  EXPECT_EQ(app().connection_label, "1.2.3.4:47811 aaaaaaaaaaaa");
  EXPECT_EQ(app().notices.at(0).text, "first connection to 1.2.3.4:47811: pinned certificate aaaaaaaaaaaaaaaa\u2026");
  // The chunk held in full and the one held only as a summary both leave the renderer when the
  // domain changes.
  EXPECT_EQ(h.renderer.dropped, (std::vector<ChunkPos>{{0, 0, 0}, {8, 0, 0}}));
  EXPECT_EQ(capture.with_message("moved to another domain").size(), 1u);
  EXPECT_EQ(app().pending_domain, "cave");
}

TEST_F(Drain, ChatGoesToTheLogAndTheLog) {
  log::Capture capture;
  send(NetEvent{NetEvent::Chat{std::nullopt, "hello there"}});
  EXPECT_TRUE(app().apply_server_messages());
  ASSERT_EQ(app().chat.lines().size(), 1u);
  EXPECT_EQ(app().chat.lines()[0].text, "hello there");
  EXPECT_EQ(capture.with_message("hello there").size(), 1u);
}

// A player's line is kept under the name the server gave it, or the speaker's id when a server
// sends none; the server's own lines have no speaker.
TEST_F(Drain, APlayersLineKeepsWhoSpoke) {
  PlayerUuid ada(std::array<uint8_t, 32>{0xab, 0xcd});
  log::Capture capture;
  send(NetEvent{NetEvent::Chat{ada, "second msg", "Ada"}});
  send(NetEvent{NetEvent::Chat{ada, "nameless", ""}});
  // A name without a speaker's id is ignored, so the server cannot make its own line look like a
  // player's.
  send(NetEvent{NetEvent::Chat{std::nullopt, "the server speaks", "Mallory"}});
  EXPECT_TRUE(app().apply_server_messages());
  ASSERT_EQ(app().chat.lines().size(), 3u);
  EXPECT_EQ(app().chat.lines()[0].speaker, "Ada");
  EXPECT_EQ(app().chat.lines()[0].text, "second msg");
  EXPECT_EQ(app().chat.lines()[1].speaker, "player " + ada.short_form());
  EXPECT_EQ(app().chat.lines()[2].speaker, "");
  auto logged = capture.with_message("second msg");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].field("from"), "Ada");
}

TEST_F(Drain, DialogsOpenReplaceAndClose) {
  send(NetEvent{NetEvent::Dialog{"shop", {}, false}});
  send(NetEvent{NetEvent::Dialog{"bank", {}, false}});
  // The same form again replaces the open dialog, and the compact flag tells the second from the
  // first.
  send(NetEvent{NetEvent::Dialog{"shop", {}, true}});
  send(NetEvent{NetEvent::CloseDialog{"bank"}});
  send(NetEvent{NetEvent::CloseDialog{"never-open"}});
  EXPECT_TRUE(app().apply_server_messages());
  ASSERT_EQ(app().open_dialogs.size(), 1u);
  EXPECT_TRUE(app().open_dialogs.at("shop").compact);
}

TEST(SendAction, OnlyModActionsReachTheServer) {
  testing::AppHarness h;
  // Only the second entry carries a mod id, which is what send_action looks for. An id missing
  // from the table, such as "m:nothing", is dropped as well.
  h.app->keys.actions = {{"jump", "Jump", std::nullopt, std::nullopt}, {"m:wave", "Wave", "m", std::nullopt}};
  h.app->send_action("jump", true);
  h.app->send_action("m:nothing", true);
  h.app->send_action("m:wave", true);
  h.app->send_action("m:wave", false);

  std::vector<net::Command::Action> sent;
  while (auto c = h.commands->try_recv()) sent.push_back(std::get<net::Command::Action>(c.value().value));
  EXPECT_EQ(sent, (std::vector<net::Command::Action>{{"m:wave", true}, {"m:wave", false}}));

  h.commands.reset();  // the session has gone: the command is dropped quietly
  h.app->send_action("m:wave", true);
}

}  // namespace
}  // namespace varnok::client
