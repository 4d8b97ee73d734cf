/*
 * Drives the mod checker end to end: mods are written as real files into a temporary directory,
 * the check runs on it, and the tests compare either the returned report or the printed text and
 * exit status. Much of the expected text is matched to the letter, so a change to a message, its
 * indentation or the order of the report's sections shows up here. A check that could not run is
 * an error result, whereas a broken mod is an entry in a successful report, and the tests keep the
 * two apart.
 */
#include "server/modtools/check.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "core/modload/test_mods.h"

namespace varnok::modtools {
namespace {

using modload::testing::minimal_manifest;
using modload::testing::TempDir;
using modload::testing::write_file;

// The test framework builds a new fixture for each test, so mods do not carry over between tests.
// Within one test the directory persists, and a test that reuses a mod id clears its folder first.
class ModCheck : public ::testing::Test {
 protected:
  // The id serves as both folder name and manifest id, so a block registered as `stone` by mod
  // `beta` is reported as `beta:stone`.
  void mod(std::string_view id, std::string_view init) {
    write_file(dir_.path() / id / "mod.toml", minimal_manifest(id));
    write_file(dir_.path() / id / "init.lua", init);
  }

  // The report as the `--check-mods` mode prints it, and whether it said a mod failed.
  struct Printed {
    std::string out;
    bool failed = false;
  };
  // Runs the whole check afresh instead of formatting an existing report, so a test that also
  // calls check_mods_dir loads its mods twice.
  Printed print(const std::filesystem::path& dir) {
    std::ostringstream out;
    Printed printed;
    // The status is nonzero for a failed mod and also when the check could not run at all, so
    // `failed` covers both.
    printed.failed = run_mod_check(dir, out) != 0;
    printed.out = out.str();
    return printed;
  }

  TempDir dir_;
};

TEST_F(ModCheck, DirectoryThatIsMissingOrAFileCannotBeChecked) {
  auto missing = check_mods_dir("/nonexistent");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "no such directory: `/nonexistent`");
  // The same error through the command path: there is no mod.toml under this path, so it is
  // checked as a folder of mods, and the error is printed in place of a report.
  Printed printed = print("/nonexistent");
  EXPECT_TRUE(printed.failed);
  EXPECT_EQ(printed.out, "checking mods in `/nonexistent`\n  no such directory: `/nonexistent`\nFAILED\n");

  // A plain file gets past the existence test and is turned down by the directory test that
  // follows, hence the different message.
  write_file(dir_.path() / "f", "x");
  auto file = check_mods_dir(dir_.path() / "f");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().message(), std::string("`").append((dir_.path() / "f").string()) + "` is not a directory");
}

TEST_F(ModCheck, EmptyDirectoryWarnsTwiceAndPasses) {
  // The tick runs even with no mods, which is why the output counts 1. Warnings are kept apart
  // from failures, so two of them still end in OK and a zero status.
  Printed printed = print(dir_.path());
  std::string d = dir_.path().string();
  EXPECT_EQ(printed.out, "checking mods in `" + d + "`\n  no mods loaded\n"
                         "  ran 1 tick(s) of the mods' tick hooks\n"
                         "  warning: no blocks registered; this mod set has no placeable content\n"
                         "  warning: no mods found under `" + d + "`\nOK\n");
  EXPECT_FALSE(printed.failed);
}

TEST_F(ModCheck, FailingModIsReportedWhileTheOthersStillLoad) {
  // One mod fails while its script runs and the other registers a block, so the report must hold a
  // failure and a loaded mod at once.
  mod("alpha", "error('boom')");
  mod("beta", "game.register_block{id = 'stone', name = 'Stone'}");
  auto report = check_mods_dir(dir_.path());
  // This asserts that the check could run, not that the mods passed; their failures are inside the
  // report.
  ASSERT_TRUE(report.ok()) << report.error();
  // A mod whose init.lua failed is not listed as loaded; it is named under FAILED.
  EXPECT_EQ(report->loaded, (std::vector<std::string>{"beta 0.1.0"}));
  EXPECT_EQ(report->blocks, (std::vector<std::string>{"beta:stone"}));
  ASSERT_EQ(report->failures.size(), 1u);
  EXPECT_EQ(report->failures[0].subject, "alpha");
  // The list alone tells the author what to mend, and where.
  EXPECT_EQ(report->failures[0].message, "mod `alpha` errored in init.lua: alpha/init.lua:1: boom");

  Printed printed = print(dir_.path());
  EXPECT_TRUE(printed.failed);
  EXPECT_NE(printed.out.find("  1 mod(s) loaded, in order:\n    beta 0.1.0\n"), std::string::npos);
  // The printed id is the block's position plus 2, so the first block, at position 0, shows as id
  // 2.
  EXPECT_NE(printed.out.find("  1 block(s) registered:\n    beta:stone (id 2)\n"), std::string::npos);
  EXPECT_EQ(printed.out.find("OK"), std::string::npos);
  // The message comes from the earlier report, so this also requires the second run to word the
  // failure identically. Matching the end of the output fixes the order: tick line, failure list,
  // closing verdict.
  EXPECT_TRUE(printed.out.ends_with(
      "  ran 1 tick(s) of the mods' tick hooks\n"
      "  1 mod(s) FAILED:\n    alpha: " + report->failures[0].message +
      "\nFAILED — a live server would disable each mod that fails to load or errs in a hook and leave out each "
      "broken file or registration, saying so only in its log; a bad manifest stops it from starting when the world "
      "enables that mod.\n"))
      << printed.out;
}

TEST_F(ModCheck, FailingFirstTickIsReportedAndBlocksGetTheEnginesIds) {
  // The script itself loads without error and merely registers a hook, so the failure can first
  // appear when the check runs its single tick.
  mod("ticker", "game.register_on_tick(function() error('tock') end)");
  mod("zeta", "game.register_block{id = 'a', name = 'A'} game.register_block{id = 'b', name = 'B'}");
  auto report = check_mods_dir(dir_.path());
  ASSERT_TRUE(report.ok()) << report.error();
  // A count of one covers two more things: the ticker's failure is not repeated from the log, and
  // the ids the VM gave zeta's blocks agree with the material registry, since a mismatch would add
  // a failure.
  ASSERT_EQ(report->failures.size(), 1u);
  EXPECT_EQ(report->failures[0].subject, "ticker");
  EXPECT_EQ(report->failures[0].message, "failed on its first tick: mod `ticker` errored in on_tick: ticker/init.lua:1: tock");

  Printed printed = print(dir_.path());
  // Positions 0 and 1 print as ids 2 and 3, in registration order.
  EXPECT_NE(printed.out.find("  2 block(s) registered:\n    zeta:a (id 2)\n    zeta:b (id 3)\n"), std::string::npos)
      << printed.out;
}

// Each failure's line names the file and line of its cause, or, where the
// display form is the whole story, adds nothing to it.
TEST_F(ModCheck, EachFailureCarriesItsReasonWithFileAndLine) {
  mod("budget", "local n = 0\nwhile true do n = n + 1 end");
  mod("spinner", "local function spin()\n  while true do end\nend\ngame.register_on_tick(function() spin() end)");
  // Registration is closed before the tick runs, so registering a block from a tick hook fails
  // there and not at load.
  mod("late", "game.register_on_tick(function() game.register_block{id = 'x', name = 'X'} end)");
  mod("syntax", "local x =\nfunction end\n");
  mod("traced", "local function f() error('deep') end\nf()");
  auto report = check_mods_dir(dir_.path());
  ASSERT_TRUE(report.ok()) << report.error();
  // Keyed by mod, because the order of failures does not matter here. A mod without a failure
  // reads as an empty string, so its comparison fails instead of reading out of range.
  std::map<std::string, std::string> messages;
  for (const auto& failure : report->failures) messages[failure.subject] = failure.message;
  EXPECT_EQ(messages["budget"], "mod `budget` exceeded its instruction budget in init.lua at budget/init.lua:2");
  EXPECT_EQ(messages["spinner"],
            "failed on its first tick: mod `spinner` exceeded its instruction budget in on_tick at spinner/init.lua:2");
  EXPECT_EQ(messages["syntax"], "mod `syntax` errored in init.lua: syntax/init.lua:2: '(' expected near 'end'");
  EXPECT_EQ(messages["traced"], "mod `traced` errored in init.lua: traced/init.lua:1: deep");
  // Only the opening is compared, which shows the mod and the step that failed; the next check
  // makes sure no stack traceback follows.
  EXPECT_EQ(messages["late"].rfind("failed on its first tick: mod `late` ", 0), 0u) << messages["late"];
  EXPECT_EQ(messages["late"].find("stack traceback"), std::string::npos) << messages["late"];
}

// The engine's names come before every mod's: a mod cannot take the engine's id, and a block
// named into its namespace fails in the VM, so no later block is numbered past it.
TEST_F(ModCheck, TheEnginesNamespaceIsRefusedBeforeAnyBlockIsNumbered) {
  mod("engine", "game.register_block{id = 'air', name = 'Air'}");
  // Refusing the id does not stop the check: the result is still a report, with the refusal as its
  // one failure.
  auto refused = check_mods_dir(dir_.path());
  ASSERT_TRUE(refused.ok()) << refused.error();
  ASSERT_EQ(refused->failures.size(), 1u);
  EXPECT_EQ(refused->failures[0].subject, "engine");
  EXPECT_NE(refused->failures[0].message.find("mod at `" + (dir_.path() / "engine").string() +
                                              "` has id `engine`: that namespace is the engine's own"),
            std::string::npos)
      << refused->failures[0].message;
  // The refused mod must be gone before the second half, which expects no failures at all.
  std::filesystem::remove_all(dir_.path() / "engine");

  // The protected call returns false when the name is refused. Were it accepted, the assert would
  // fail the script, so an empty failure list proves the refusal.
  mod("zeta", "assert(not pcall(game.register_block, {id = 'engine:air', name = 'Air'})) "
              "game.register_block{id = 'a', name = 'A'}");
  auto report = check_mods_dir(dir_.path());
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_TRUE(report->failures.empty()) << report->failures[0].message;
  // The refused name must leave no entry behind in the block list.
  EXPECT_EQ(report->blocks, std::vector<std::string>{"zeta:a"});
}

// What a server start would log as an error or a warning about a mod is a
// failure of that mod, with the file it names; the other mods still pass.
TEST_F(ModCheck, WhatTheServerWouldLogAboutAModFailsIt) {
  // The failure text may span several lines: the two-file case includes the second `m:` line
  // itself, because both findings are printed under a single count of one mod.
  struct Case {
    const char* name;
    std::string init;
    std::vector<std::string> files;  // written beside init.lua, a byte each
    std::string failure;             // the line after "    m: "
  };
  // The expected texts follow the checker's layout for log events: the level, the message, then
  // the event's fields in parentheses, with `mod_id` left out because the subject already shows
  // it. The flood case logs 40 lines against a bound of 32 and must yield one finding.
  const std::vector<Case> cases = {
      {"block texture", "game.register_block{id = 'stone', name = 'Stone', textures = {all = 'textures/stone.png'}}",
       {},
       "error: block declares a texture that is not in the mod directory; clients will draw the missing-texture "
       "placeholder (path `textures/stone.png`, block `m:stone`)"},
      {"sound file", "game.register_sound{id = 'ding', file = 'sounds/ding.ogg'}", {},
       "error: sound declares a file that is not in the mod directory; clients will play nothing "
       "(path `sounds/ding.ogg`, sound `m:ding`)"},
      {"font file", "game.register_font{id = 'serif', file = 'fonts/serif.ttf'}", {},
       "error: font declares a file that is not in the mod directory; clients will draw in their own font "
       "(path `fonts/serif.ttf`, font `m:serif`)"},
      {"model texture", "game.register_model{id = 'pot', file = 'models/pot.glb', texture = 'textures/pot.png'}",
       {"models/pot.glb"},
       "warning: model declares a texture that is not in the mod directory; it will be drawn matte white "
       "(path `textures/pot.png`, model `m:pot`)"},
      // Two findings are still one mod.
      {"two files",
       "game.register_sound{id = 'a', file = 'a.ogg'} game.register_sound{id = 'b', file = 'b.ogg'}", {},
       "error: sound declares a file that is not in the mod directory; clients will play nothing "
       "(path `a.ogg`, sound `m:a`)\n"
       "    m: error: sound declares a file that is not in the mod directory; clients will play nothing "
       "(path `b.ogg`, sound `m:b`)"},
      {"block model", "game.register_block{id = 'vase', name = 'Vase', model = 'm:nothing'}", {},
       "error: block names a model nobody registered; clients will draw nothing for it "
       "(block `m:vase`, model `m:nothing`)"},
      // Met after the content tables: at the freeze, in the tool, domain and
      // sky tables and in a fresh world's pre-pass. A mod disabled there is
      // said once, not again as the VM's notice.
      {"use of an unknown block", "game.register_on_use(function() end, {materials = {'m:ghost'}})", {},
       "warning: `register_on_use` lists a block nobody registered; that entry is never asked (block `m:ghost`)"},
      {"tool speed tag", "game.register_tool{id = 'pick', brush = 'block', speeds = {['#rock'] = 2}}", {},
       "warning: register_tool: speeds names a tag no block carries; ignored (tool `m:pick`, tag `rock`)"},
      {"domain id", "game.register_domain{id = 'the-moon'}", {},
       "error: a mod's domain was refused (domain `m:the-moon`, err ``m:the-moon` is not a usable domain id: a "
       "domain id is ASCII letters, digits, `_` and `:``)"},
      {"world pre-pass", "game.register_on_world_init(function() error('no map') end)", {},
       "failed in the world pre-pass: mod `m` errored in on_world_init: m/init.lua:1: no map"},
      {"log flood", "for i = 1, 40 do game.log('line ' .. i) end", {},
       "warning: mod log output past its bound of 32 lines or 16384 bytes a tick; its further lines this tick are "
       "dropped"},
  };
  // This healthy mod stays in place for all the cases, so a count of one failed mod also shows
  // that `m` did not drag it down.
  write_file(dir_.path() / "fine" / "mod.toml", minimal_manifest("fine"));
  write_file(dir_.path() / "fine" / "init.lua", "game.register_block{id = 'a', name = 'A'}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files left by an earlier case could satisfy a path the next one expects to be missing.
    std::filesystem::remove_all(dir_.path() / "m");
    mod("m", c.init);
    for (const std::string& file : c.files) write_file(dir_.path() / "m" / file, "x");
    Printed printed = print(dir_.path());
    EXPECT_TRUE(printed.failed);
    // The expected text is held between the failure header and the closing verdict, so an extra
    // finding before or after it breaks the match.
    EXPECT_NE(printed.out.find("  1 mod(s) FAILED:\n    m: " + c.failure + "\nFAILED — "), std::string::npos)
        << printed.out;
  }

  // Once the file is there, the same mod passes.
  std::filesystem::remove_all(dir_.path() / "m");
  // This reuses the block texture case by its position, so that case has to stay first in the
  // table. The file written next is the one its script names.
  mod("m", cases[0].init);
  write_file(dir_.path() / "m" / "textures" / "stone.png", "x");
  Printed fixed = print(dir_.path());
  EXPECT_FALSE(fixed.failed) << fixed.out;
  EXPECT_TRUE(fixed.out.ends_with("\nOK\n")) << fixed.out;
}

// What a server takes without a word passes.
TEST_F(ModCheck, WhatAServerTakesSilentlyPasses) {
  struct Case {
    const char* name;
    std::string init;
    std::vector<std::string> files;  // written beside init.lua, a byte each
  };
  // In the first case one tick logs 5 lines, well under 32. The second gives one-byte files under
  // image, sound and model names, since their presence is enough to pass.
  const std::vector<Case> cases = {
      // Under the bound of 32 lines a tick.
      {"a few log lines every tick", "game.register_on_tick(function() for i = 1, 5 do game.log('tick') end end)", {}},
      // Whether a file decodes is for the clients to find out.
      {"files that are not what they say",
       "game.register_block{id = 'stone', name = 'Stone', textures = {all = 'stone.png'}} "
       "game.register_sound{id = 'ding', file = 'ding.ogg'} "
       "game.register_model{id = 'pot', file = 'pot.glb', texture = 'stone.png'}",
       {"stone.png", "ding.ogg", "pot.glb"}},
      {"a pre-pass and ticks that keep going",
       "local n = 0 game.register_on_world_init(function() n = 1 end) "
       "game.register_on_tick(function(t) n = n + t end)",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_.path() / "m");
    mod("m", c.init);
    for (const std::string& file : c.files) write_file(dir_.path() / "m" / file, "x");
    Printed printed = print(dir_.path());
    EXPECT_FALSE(printed.failed) << printed.out;
    // Two endings are accepted because no other mod is present: a case that registers no block
    // draws the warning, and the one that registers a block does not. Either way the verdict is
    // OK.
    EXPECT_TRUE(printed.out.ends_with("  ran 1 tick(s) of the mods' tick hooks\n"
                                      "  warning: no blocks registered; this mod set has no placeable content\nOK\n") ||
                printed.out.ends_with("  ran 1 tick(s) of the mods' tick hooks\nOK\n"))
        << printed.out;
  }
}

// A manifest that does not parse fails its own mod, with its file and line;
// every other mod is still loaded and checked.
TEST_F(ModCheck, ABadManifestFailsOnlyItsMod) {
  // The appended text has ten characters before the line ends, so the missing value is reported at
  // column 11.
  write_file(dir_.path() / "broken" / "mod.toml", minimal_manifest("broken") + "version = \n");
  write_file(dir_.path() / "broken" / "init.lua", "");
  // This mod loads but names a texture that does not exist, so it appears both among the loaded
  // mods and among the failed ones.
  mod("other", "game.register_block{id = 'stone', name = 'Stone', textures = {all = 'gone.png'}}");
  mod("good", "game.register_block{id = 'a', name = 'A'}");
  Printed printed = print(dir_.path());
  EXPECT_TRUE(printed.failed);
  EXPECT_NE(printed.out.find("  2 mod(s) loaded, in order:\n    good 0.1.0\n    other 0.1.0\n"), std::string::npos)
      << printed.out;
  const std::string toml = (dir_.path() / "broken" / "mod.toml").string();
  // The manifest failure comes first because those are reported before findings from the log. Its
  // cause line starts with two spaces of its own and gains six when printed, which makes the eight
  // expected here.
  EXPECT_NE(printed.out.find("  2 mod(s) FAILED:\n"
                             "    broken: could not parse `" + toml + "`\n"
                             "        caused by: line 4, column 11: cannot read the key-value pair: expected a "
                             "value, saw the end of the line\n"
                             "    other: error: block declares a texture"),
            std::string::npos)
      << printed.out;
}

TEST_F(ModCheck, UnresolvableSetGivesTheLoadersMessageWithItsCauses) {
  // The manifest parses, but it depends on a mod that is not in the directory. With no load order
  // there is nothing to check, so the whole check returns an error, unlike a bad manifest, which
  // costs one mod.
  write_file(dir_.path() / "needy" / "mod.toml", minimal_manifest("needy") + "depends = [\"ghost\"]\n");
  write_file(dir_.path() / "needy" / "init.lua", "");
  auto report = check_mods_dir(dir_.path());
  ASSERT_FALSE(report.ok());
  // Searching backwards from position 0 makes this a prefix test, leaving the wording of the cause
  // itself open.
  EXPECT_EQ(report.error().message().rfind("could not resolve mod dependencies\n  caused by: ", 0), 0u)
      << report.error().message();
}

}  // namespace
}  // namespace varnok::modtools
