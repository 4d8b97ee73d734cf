#include "core/script/api/player_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/script/api/api_test_support.h"
#include "core/script/testing/recording_ports.h"

namespace varnok::script {
namespace {

using testing::RecordingPorts;

const std::string kPlayer(64, 'a');

// Keeps the last HUD set it was sent.
class HudCapture final : public PlayerPort {
 public:
  std::string mod_id;
  HudValues values;
  bool set_hud(std::string_view mod, const PlayerUuid&, const HudValues& sent) override {
    mod_id = mod;
    values = sent;
    return true;
  }
  bool is_operator(const PlayerUuid&) override { return true; }
  bool chat_to(const PlayerUuid&, std::string_view) override { return true; }
};

class PlayerApi : public testing::ModFixture {
 protected:
  PlayerApi() : ModFixture("m") { run("P = '" + kPlayer + "'"); }

  std::string short_player() const { return PlayerUuid::parse(kPlayer)->short_form(); }

  RecordingPorts ports_;
};

TEST_F(PlayerApi, HudValuesAreCheckedAndSentUnderTheModsName) {
  auto capture = std::make_shared<HudCapture>();
  vm_.set_player_port(capture);
  EXPECT_EQ(run("return game.set_hud(P, {n = 3, f = 0.5, s = 'gold', b = false})"), "true");
  EXPECT_EQ(capture->mod_id, "m");
  EXPECT_EQ(capture->values, (HudValues{{"b", false}, {"f", 0.5}, {"n", 3.0}, {"s", std::string("gold")}}));
  EXPECT_TRUE(std::holds_alternative<double>(capture->values.at("n")));

  EXPECT_EQ(run("local t = {} for i = 1, 32 do t['v' .. i] = i end return game.set_hud(P, t)"), "true");
  EXPECT_EQ(capture->values.size(), 32u);
  EXPECT_EQ(run("return game.set_hud(P, {})"), "true");
  EXPECT_TRUE(capture->values.empty());

  capture->values = {{"kept", true}};
  struct Case {
    std::string values;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"(function() local t = {} for i = 1, 33 do t['v' .. i] = i end return t end)()",
       "game.set_hud takes at most 32 values"},
      {"{[string.rep('n', 33)] = 1}",
       "game.set_hud value names are at most 32 bytes, and `" + std::string(33, 'n') + "` is longer"},
      // A name of 2 MiB (made of a KiB repeated, to keep its making within
      // the entry's budget) is refused by its length before it is copied or
      // decoded, and quoted only by its start.
      {"{[string.rep(string.rep('n', 1024), 2048)] = 1}",
       "game.set_hud value names are at most 32 bytes, and `" + std::string(33, 'n') + "` is longer"},
      {"{s = string.rep('t', 65)}", "game.set_hud text is at most 64 bytes, and `s`'s is longer"},
      {"{x = 0/0}", "game.set_hud was given `x` as a number that is not one"},
      {"{x = -math.huge}", "game.set_hud was given `x` as a number that is not one"},
      {"{t = {}}", "game.set_hud takes numbers, strings and booleans; `t` is a table"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of("return game.set_hud(P, " + c.values + ")"), c.error) << c.values;
  EXPECT_EQ(error_of("return game.set_hud('someone', {})"),
            "set_hud takes a player UUID in hex, as a hook event reports one");
  EXPECT_NE(error_of("return game.set_hud(P, nil)").find("bad argument #2"), std::string::npos);
  EXPECT_EQ(capture->values, (HudValues{{"kept", true}}));
}

TEST_F(PlayerApi, ChatLinesAndOperatorsReachThePort) {
  ports_.install(vm_);
  ports_.player->operator_ = true;
  EXPECT_EQ(run("return game.is_operator(P)"), "true");
  EXPECT_EQ(run("return game.chat_to(P, string.rep('c', 512))"), "true");
  EXPECT_EQ(error_of("return game.chat_to(P, string.rep('c', 513))"), "chat_to: a line is at most 512 bytes");
  EXPECT_EQ(error_of("return game.chat_to('x', 'hi')"),
            "chat_to takes a player UUID in hex, as a hook event reports one");
  EXPECT_EQ(error_of("return game.is_operator('x')"),
            "is_operator takes a player UUID in hex, as a hook event reports one");
  ports_.player->connected = false;
  EXPECT_EQ(run("return game.chat_to(P, 'hi')"), "false");
  EXPECT_EQ(run("return game.set_hud(P, {a = 1})"), "false");
  EXPECT_EQ(ports_.calls(), (std::vector<std::string>{
                                "is_operator " + short_player(),
                                "chat_to " + short_player() + " " + std::string(512, 'c'),
                                "chat_to " + short_player() + " hi",
                                "set_hud m " + short_player() + " 1",
                            }));
}

TEST_F(PlayerApi, WithoutAWorldEveryCallChecksThenAnswersFalse) {
  const std::vector<std::string> calls = {
      "return game.set_hud(P, {a = 1})",
      "return game.is_operator(P)",
      "return game.chat_to(P, 'hi')",
  };
  for (const std::string& call : calls) EXPECT_EQ(run(call), "false") << call;
  EXPECT_EQ(error_of("return game.chat_to(P, string.rep('c', 513))"), "chat_to: a line is at most 512 bytes");
  EXPECT_EQ(error_of("return game.set_hud(P, {t = {}})"),
            "game.set_hud takes numbers, strings and booleans; `t` is a table");

  ports_.install(vm_);
  ports_.player->operator_ = true;
  testing::poison(*vm_.slots().player);
  for (const std::string& call : calls) EXPECT_EQ(run(call), "false") << call;
  EXPECT_TRUE(ports_.calls().empty());
}

}  // namespace
}  // namespace varnok::script
