/*
 * Calls the dialog functions from Lua as mod `m` and checks both what reaches the dialog port and
 * what Lua gets back. `RecordingPorts` logs a request as a line of text, so an empty log shows
 * that a refusal came before the port was asked. `HoverCapture` takes its place where the hover
 * lines themselves are compared. A test has to install its port first; until then the slot is
 * empty and valid calls answer false.
 */
#include "core/script/api/dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/script/api/api_test_support.h"
#include "core/script/testing/recording_ports.h"

namespace varnok::script {
namespace {

using testing::RecordingPorts;

// Keeps the last hover list it was sent.
class HoverCapture final : public DialogPort {
 public:
  std::vector<HoverLine> lines;
  bool show_dialog(std::string_view, std::string_view, const UiTree&, bool, bool) override { return true; }
  bool close_dialog(std::string_view, std::string_view) override { return true; }
  bool set_hover(std::string_view, const std::vector<HoverLine>& sent) override {
    lines = sent;
    return true;
  }
};

// The mod `m`, with a block `stone`.
class Dialogs : public testing::ModFixture {
 protected:
  // The block's id stays in the Lua global `stone`, which later chunks of the same test return or
  // use as a key.
  Dialogs() : ModFixture("m") { run("stone = game.register_block{id = 'stone'}"); }

  // The show and update calls of `spec` (Lua table text), in that order.
  std::vector<std::string> both(const std::string& spec) {
    return {"return game.show_dialog(" + spec + ")", "return game.update_dialog(" + spec + ")"};
  }

  RecordingPorts ports_;
};

TEST_F(Dialogs, ShowAndUpdateSendTheSameRequestButForTheFlag) {
  ports_.install(vm_);
  const std::string spec = "{player = 'p', form = 'shop', tree = {type = 'label', text = 'hi'}}";
  for (const std::string& call : both(spec)) EXPECT_EQ(run(call), "true");
  EXPECT_EQ(run("return game.show_dialog{player = 'p', form = 'm:shop', compact = true,"
                "  tree = {type = 'container', children = {{type = 'button', text = 'buy'}}}}"),
            "true");
  // The port now says no, and that answer is passed on to Lua although the request is still
  // recorded. `close_dialog` below answers true regardless of this flag.
  ports_.dialog->shown = false;
  // The player's text is passed on without a check of its form, and `m:a:b` is accepted because
  // its namespace is `m`.
  EXPECT_EQ(run("return game.update_dialog{player = 'not a uuid', form = 'm:a:b', tree = {type = 'spacer'}}"), "false");
  // `close_dialog` does not read `tree`, so a wrong type there does no harm.
  EXPECT_EQ(run("return game.close_dialog{player = 'p', form = 'shop', tree = 5}"), "true");
  // The last two words of a show line are `compact` and the update flag. The first two lines
  // differ only in the update flag, and `shop` arrives as `m:shop`.
  EXPECT_EQ(ports_.calls(), (std::vector<std::string>{
                                "show_dialog p m:shop false false",
                                "show_dialog p m:shop false true",
                                "show_dialog p m:shop true false",
                                "show_dialog not a uuid m:a:b false true",
                                "close_dialog p m:shop",
                            }));
}

TEST_F(Dialogs, RefusalsComeBeforeThePortIsAsked) {
  ports_.install(vm_);
  const std::string long_label = "{type = 'label', text = string.rep('x', 1025)}";
  struct Case {
    std::string spec;
    std::string error;
  };
  // The sizes sit one past their limits: 1025 bytes in a label, and 4096 spacers that make 4097
  // widgets with their container.
  const std::vector<Case> cases = {
      {"{player = 'p', form = 'x:shop', tree = {type = 'spacer'}}",
       "mod `m` may not register into namespace `x`: a mod owns only its own id as a namespace"},
      {"{player = 'p', form = 'shop', tree = " + long_label + "}", "a label of 1025 bytes is over the limit of 1024"},
      {"{player = 'p', form = 'shop', tree = {type = 'container', children = {" + long_label + "}}}",
       "a label of 1025 bytes is over the limit of 1024"},
      {"{player = 'p', form = 'shop', tree = (function() local t = {} for i = 1, 4096 do t[i] = {type = 'spacer'} "
       "end return {type = 'container', children = t} end)()}",
       "dialog has 4097 widgets, over the limit of 4096"},
      {"{player = 'p', form = 'shop'}", "field `tree`: expected table, got nil"},
      {"{form = 'shop', tree = {type = 'spacer'}}", "field `player`: expected string, got nil"},
      {"{player = 'p', tree = {type = 'spacer'}}", "field `form`: expected string, got nil"},
      {"{player = 'p', form = 'shop', tree = {type = 'spacer'}, compact = 'yes'}",
       "field `compact`: expected boolean, got string"},
  };
  for (const Case& c : cases) {
    for (const std::string& call : both(c.spec)) {
      EXPECT_NE(error_of(call).find(c.error), std::string::npos) << call << "\n  " << error_of(call);
    }
  }
  EXPECT_NE(error_of("return game.show_dialog('p')").find("bad argument #1"), std::string::npos);
  EXPECT_EQ(error_of("return game.close_dialog{player = 'p', form = 'other:shop'}"),
            "mod `m` may not register into namespace `other`: a mod owns only its own id as a namespace");
  // A single check covers the calls above: the log is empty, so none of them got to the port.
  EXPECT_TRUE(ports_.calls().empty());
}

// A client refuses a whole message holding text that is not UTF-8 and drops
// the connection: every text of a dialog is checked where the mod hands it in.
TEST_F(Dialogs, TextsThatAreNotUtf8AreRefusedBeforeThePortIsAsked) {
  ports_.install(vm_);
  const std::string kNotUtf8 = "expected text, got a string that is not valid UTF-8";
  // Backslashes are doubled so that Lua, not C++, decodes the decimal escapes. Byte 255 never
  // occurs in UTF-8, 192 128 is an overlong form of the zero byte, and 237 160 128 encodes the
  // surrogate U+D800. The last two are shaped like multi-byte sequences, so a check of lead and
  // continuation bytes alone would let them through.
  const std::vector<std::string> trees = {
      "{type = 'label', text = '\\255'}",
      "{type = 'button', text = 'ok\\192\\128'}",
      "{type = 'text_input', placeholder = '\\237\\160\\128'}",
      "{type = 'text_input', initial = '\\255'}",
      "{type = 'label', text = 'a', name = '\\255'}",
      "{type = 'label', text = 'a', tooltip = '\\255'}",
      "{type = 'label', text = 'a', style = {font = '\\255'}}",
      "{type = 'dropdown', options = {'a', '\\255'}}",
      "{type = 'container', children = {{type = 'label', text = '\\255'}}}",
  };
  for (const std::string& tree : trees) {
    for (const std::string& call : both("{player = 'p', form = 'shop', tree = " + tree + "}")) {
      EXPECT_NE(error_of(call).find(kNotUtf8), std::string::npos) << call << "\n  " << error_of(call);
    }
  }
  EXPECT_TRUE(ports_.calls().empty());
  // 195 169 is the valid two-byte form of U+00E9, so text beyond ASCII passes.
  EXPECT_EQ(run("return game.show_dialog{player = 'p', form = 'shop', tree = {type = 'label', text = 'caf\\195\\169'}}"),
            "true");
}

TEST_F(Dialogs, HoverLinesAreCappedAndSentInMaterialOrder) {
  auto capture = std::make_shared<HoverCapture>();
  vm_.set_dialog_port(capture);
  EXPECT_EQ(run("return game.set_hover('p', {[9] = 'nine', [3] = 'three', ['m:stone'] = 'rock'})"), "true");
  const MaterialId stone = static_cast<MaterialId>(std::stoi(run("return stone")));
  std::vector<HoverLine> expected{{3, "three"}, {9, "nine"}, {stone, "rock"}};
  // The test does not fix the id that `stone` gets, so the expected lines are sorted here instead
  // of being written in order.
  std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.material < b.material; });
  EXPECT_EQ(capture->lines, expected);

  // A numeric id and the block id of one material are one line.
  EXPECT_EQ(run("return game.set_hover('p', {[stone] = 'a', ['m:stone'] = 'b'})"), "true");
  ASSERT_EQ(capture->lines.size(), 1u);
  EXPECT_EQ(capture->lines[0].material, stone);

  // Both caps at their last allowed value: 256 lines of 256 bytes. As lines are sent in material
  // order, the last one is for material 256.
  EXPECT_EQ(run("local t = {} for i = 1, 256 do t[i] = string.rep('y', 256) end return game.set_hover('p', t)"),
            "true");
  EXPECT_EQ(capture->lines.size(), 256u);
  EXPECT_EQ(capture->lines.back(), (HoverLine{256, std::string(256, 'y')}));

  // An empty list is still sent to the port, where it replaces the lines of the call before.
  for (const char* nothing : {"nil", "{}"}) {
    EXPECT_EQ(run(std::string("return game.set_hover('p', ") + nothing + ")"), "true");
    EXPECT_TRUE(capture->lines.empty()) << nothing;
  }

  // A mark for the refusals below: had one of them reached the port, this list would be replaced
  // and the final check would fail.
  capture->lines = {{1, "kept"}};
  EXPECT_EQ(error_of("local t = {} for i = 1, 257 do t[i] = 'z' end return game.set_hover('p', t)"),
            "set_hover: 257 lines, over the cap of 256");
  EXPECT_EQ(error_of("return game.set_hover('p', {[3] = string.rep('y', 257)})"),
            "set_hover: the line for material 3 is 257 bytes, over the cap of 256");
  EXPECT_EQ(error_of("return game.set_hover('p', {[70000] = 'x'})"), "material id 70000 is out of range");
  EXPECT_EQ(error_of("return game.set_hover('p', {['m:nothing'] = 'x'})"), "no block registered with id `m:nothing`");
  EXPECT_NE(error_of("return game.set_hover('p', 5)").find("bad argument #2"), std::string::npos);
  EXPECT_EQ(capture->lines, (std::vector<HoverLine>{{1, "kept"}}));
}

TEST_F(Dialogs, WithoutAWorldEveryCallChecksThenAnswersFalse) {
  const std::vector<std::string> calls = {
      "return game.show_dialog{player = 'p', form = 'f', tree = {type = 'spacer'}}",
      "return game.update_dialog{player = 'p', form = 'f', tree = {type = 'spacer'}}",
      "return game.close_dialog{player = 'p', form = 'f'}",
      "return game.set_hover('p', {[1] = 'x'})",
  };
  // No port is installed yet, so these valid calls answer false without raising.
  for (const std::string& call : calls) EXPECT_EQ(run(call), "false") << call;
  // The checks do not depend on a port: a line of 257 bytes raises here too.
  EXPECT_EQ(error_of("return game.set_hover('p', {[1] = string.rep('y', 257)})"),
            "set_hover: the line for material 1 is 257 bytes, over the cap of 256");
  EXPECT_NE(error_of("return game.show_dialog{player = 'p', form = 'q:f', tree = {type = 'spacer'}}").find("`q`"),
            std::string::npos);

  ports_.install(vm_);
  // To a mod a poisoned slot looks like an empty one: the calls answer false, and the recorder
  // behind it sees nothing.
  testing::poison(*vm_.slots().dialog);
  for (const std::string& call : calls) EXPECT_EQ(run(call), "false") << call;
  EXPECT_TRUE(ports_.calls().empty());
}

}  // namespace
}  // namespace varnok::script
