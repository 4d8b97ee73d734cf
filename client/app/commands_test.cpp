/*
 * Checks what the App hands to the network side for chat, dialog events and mod settings. The
 * harness holds the receiving end of the command channel, so a test acts on the App and then reads
 * what came out with sent(). Dialog events take one step more: they wait in pending_commands until
 * flush_pending_commands() sends or drops them. Resetting the harness's end of the channel stands
 * for a session that has ended.
 */
#include <gtest/gtest.h>

#include "client/app/app.h"
#include "client/app/testing/app_harness.h"
#include "core/log.h"

namespace varnok::client {
namespace {

class Commands : public ::testing::Test {
 protected:
  App& app() { return *h.app; }
  // Empties the channel, so a second call returns just what was sent since the first.
  std::vector<net::Command> sent() {
    std::vector<net::Command> out;
    while (auto c = h.commands->try_recv()) out.push_back(std::move(c.value()));
    return out;
  }
  static net::Command pressed(std::string form, std::string widget) {
    return net::Command{
        net::Command::DialogEvent{std::move(form), wire::DialogInput{wire::DialogInput::Pressed{std::move(widget), 0}}}};
  }
  static net::Command closed(std::string form) {
    return net::Command{net::Command::DialogEvent{std::move(form), wire::DialogInput{wire::DialogInput::Closed{}}}};
  }
  static net::Command::DialogEvent dialog_event(const net::Command& c) {
    return std::get<net::Command::DialogEvent>(c.value);
  }
  // Puts the dialog into the App's state directly; a waiting press is sent only while its form is
  // open there.
  void open(const std::string& form) { app().set_dialog(form, net::NetEvent::Dialog{form, {}, false}); }
  testing::AppHarness h;
};

TEST_F(Commands, ChatLinesAreTrimmedCheckedAndSent) {
  struct Case {
    std::string typed;
    std::optional<std::string> sends;
    bool stays_open;
  };
  // Exactly the limit. The length is checked after trimming, so this line with a space at both
  // ends, 514 bytes as typed, still goes out.
  const std::string longest(512, 'a');
  const std::vector<Case> cases = {
      {"  hello\t\n", "hello", false},
      // No-break space and the ideographic space are white space too.
      {"\u00a0hi there\u3000", "hi there", false},
      {"   ", std::nullopt, false},
      {" " + longest + " ", longest, false},
      {longest + "b", std::nullopt, true},
      // Answered by the game itself, not said to everyone; other slash lines are the mods'.
      {" /help ", std::nullopt, false},
      {"/home", "/home", false},
  };
  // The cases share one App, so notices and chat lines add up over the loop and are counted after
  // it.
  for (const Case& c : cases) {
    app().chat_input = c.typed;
    app().chat_open = true;
    app().submit_chat();
    const auto out = sent();
    if (c.sends) {
      ASSERT_EQ(out.size(), 1u) << c.typed;
      EXPECT_EQ(std::get<net::Command::Chat>(out[0].value).chat, *c.sends);
    } else {
      EXPECT_TRUE(out.empty()) << c.typed;
    }
    EXPECT_EQ(app().chat_open, c.stays_open) << c.typed;
    // A refused line keeps the text as it was typed, not the trimmed copy.
    EXPECT_EQ(app().chat_input, c.stays_open ? c.typed : "") << c.typed;
  }
  // Of all the cases only the line of 513 bytes gives a notice.
  ASSERT_EQ(app().notices.size(), 1u);
  EXPECT_EQ(app().notices.back().text, "that message is 513 bytes, over the 512 the protocol allows");
  ASSERT_EQ(app().chat.lines().size(), 2u) << "the help is in the chat";
  EXPECT_TRUE(app().chat.lines()[0].text.starts_with("Keys: W/A/S/D walk, Space jump, ")) << app().chat.lines()[0].text;
}

TEST_F(Commands, PendingDialogEventsAreCappedAndFlushedWhileTheirDialogIsOpen) {
  open("shop");
  std::vector<net::Command> burst;
  // More than the list holds: presses 0 to 255 fit and the last 44 are dropped.
  for (int i = 0; i < 300; ++i) burst.push_back(pressed("shop", std::to_string(i)));
  app().queue_pending_commands(std::move(burst));
  EXPECT_EQ(app().pending_commands.size(), 256u);
  std::vector<net::Command> more;
  more.push_back(pressed("shop", "late"));
  app().queue_pending_commands(std::move(more));
  EXPECT_EQ(app().pending_commands.size(), 256u) << "a full list takes nothing more";
  app().flush_pending_commands();
  EXPECT_TRUE(app().pending_commands.empty());
  const auto out = sent();
  ASSERT_EQ(out.size(), 256u);
  // The last one sent is number 255, so the earliest presses are kept and the tail of the burst is
  // lost.
  EXPECT_EQ(std::get<wire::DialogInput::Pressed>(std::get<net::Command::DialogEvent>(out[255].value).event.value)
                .widget_name,
            "255");

  // The server closes the dialog before the frame ends: the press is stale,
  // the player's closing still goes out.
  std::vector<net::Command> frame;
  frame.push_back(pressed("shop", "buy"));
  frame.push_back(closed("shop"));
  app().queue_pending_commands(std::move(frame));
  // Closes the dialog between queueing and flushing. The open check happens at the flush, which is
  // what makes the press stale.
  app().set_dialog("shop", std::nullopt);
  app().flush_pending_commands();
  const auto after = sent();
  // Only the closing is left, because a Closed event skips the check for an open dialog.
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(dialog_event(after[0]), dialog_event(closed("shop")));
}

TEST_F(Commands, CloseLastDialogPicksTheFormSortingLast) {
  EXPECT_FALSE(app().close_last_dialog());
  EXPECT_TRUE(app().pending_commands.empty());
  open("zeta");
  open("alpha");  // opened last, sorts first
  EXPECT_TRUE(app().close_last_dialog());
  ASSERT_EQ(app().pending_commands.size(), 1u);
  // The dialogs are ordered by form name and the last key is taken, so zeta is closed although
  // alpha was opened after it. The closing is only queued here; nothing is sent before a flush.
  EXPECT_EQ(dialog_event(app().pending_commands[0]), dialog_event(closed("zeta")));
}

TEST_F(Commands, ModSettingChoicesAreKeptOnceAndSentEachTime) {
  app().set_mod_setting("m:difficulty", 2);
  app().set_mod_setting("m:difficulty", 2);
  EXPECT_EQ(app().mod_setting_choices, (std::map<std::string, uint32_t>{{"m:difficulty", 2}}));
  EXPECT_TRUE(app().mod_settings_changed);
  const auto out = sent();
  // The map keeps one entry per id, but a repeated choice is sent again even when its value is the
  // same.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(std::get<net::Command::SetSetting>(out[1].value), (net::Command::SetSetting{"m:difficulty", 2}));

  h.commands.reset();  // the session task has gone: nothing fails
  app().set_mod_setting("m:difficulty", 1);
  // The choice is stored before the send, so it is kept although nobody receives the command.
  EXPECT_EQ(app().mod_setting_choices.at("m:difficulty"), 1u);
}

TEST(SessionEnd, CommandsAfterTheSessionTaskEndedAreDroppedQuietly) {
  testing::AppHarness h;
  h.commands.reset();  // the session task is gone
  h.app->send(net::Command{net::Command::SelectSlot{3}});
  h.app->submit_chat();
  // Destroys the App while the channel has no receiver, so its closing must cope with that too.
  h.app.reset();  // closing says goodbye into the void
  SUCCEED();
}

}  // namespace
}  // namespace varnok::client
