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

class ModCheck : public ::testing::Test {
 protected:
  void mod(std::string_view id, std::string_view init) {
    write_file(dir_.path() / id / "mod.toml", minimal_manifest(id));
    write_file(dir_.path() / id / "init.lua", init);
  }

  // The report as the program prints it, and whether it said a mod failed.
  struct Printed {
    std::string out;
    std::string err;
    bool failed = false;
  };
  Printed print(const std::filesystem::path& dir) {
    auto report = check_mods_dir(dir);
    EXPECT_TRUE(report.ok()) << report.error();
    Printed printed;
    if (!report.ok()) return printed;
    std::ostringstream out, err;
    printed.failed = print_mod_check_report(dir, *report, out, err);
    printed.out = out.str();
    printed.err = err.str();
    return printed;
  }

  TempDir dir_;
};

TEST_F(ModCheck, DirectoryThatIsMissingOrAFileCannotBeChecked) {
  auto missing = check_mods_dir("/nonexistent");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "no such directory: `/nonexistent`");
  std::ostringstream err;
  print_mod_check_error("/nonexistent", missing.error(), err);
  EXPECT_EQ(err.str(), "checking mods in `/nonexistent`\n  no such directory: `/nonexistent`\nFAILED\n");

  write_file(dir_.path() / "f", "x");
  auto file = check_mods_dir(dir_.path() / "f");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().message(), std::string("`").append((dir_.path() / "f").string()) + "` is not a directory");
}

TEST_F(ModCheck, EmptyDirectoryWarnsTwiceAndPasses) {
  Printed printed = print(dir_.path());
  std::string d = dir_.path().string();
  EXPECT_EQ(printed.out, "checking mods in `" + d + "`\n  no mods loaded\n"
                         "  warning: no blocks registered; this mod set has no placeable content\n"
                         "  warning: no mods found under `" + d + "`\nOK\n");
  EXPECT_EQ(printed.err, "");
  EXPECT_FALSE(printed.failed);
}

TEST_F(ModCheck, FailingModIsReportedWhileTheOthersStillLoad) {
  mod("alpha", "error('boom')");
  mod("beta", "game.register_block{id = 'stone', name = 'Stone'}");
  auto report = check_mods_dir(dir_.path());
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(report->loaded, (std::vector<std::string>{"alpha 0.1.0", "beta 0.1.0"}));
  EXPECT_EQ(report->blocks, (std::vector<std::string>{"beta:stone"}));
  ASSERT_EQ(report->failures.size(), 1u);
  EXPECT_EQ(report->failures[0].subject, "alpha");
  // The list alone tells the author what to mend, and where.
  EXPECT_EQ(report->failures[0].message, "mod `alpha` errored in init.lua: alpha/init.lua:1: boom");

  Printed printed = print(dir_.path());
  EXPECT_TRUE(printed.failed);
  EXPECT_NE(printed.out.find("  2 mod(s) loaded, in order:\n    alpha 0.1.0\n    beta 0.1.0\n"), std::string::npos);
  EXPECT_NE(printed.out.find("  1 block(s) registered:\n    beta:stone (id 2)\n"), std::string::npos);
  EXPECT_EQ(printed.out.find("OK"), std::string::npos);
  EXPECT_EQ(printed.err, "  1 mod(s) FAILED:\n    alpha: " + report->failures[0].message +
                             "\nFAILED — these mods would be silently disabled on a live server (charter rule 10), "
                             "which is exactly what this command exists to surface.\n");
}

TEST_F(ModCheck, FailingFirstTickIsReportedAndBlocksGetTheEnginesIds) {
  mod("ticker", "game.register_on_tick(function() error('tock') end)");
  mod("zeta", "game.register_block{id = 'a', name = 'A'} game.register_block{id = 'b', name = 'B'}");
  auto report = check_mods_dir(dir_.path());
  ASSERT_TRUE(report.ok()) << report.error();
  ASSERT_EQ(report->failures.size(), 1u);
  EXPECT_EQ(report->failures[0].subject, "ticker");
  EXPECT_EQ(report->failures[0].message, "failed on its first tick: mod `ticker` errored in on_tick: ticker/init.lua:1: tock");

  Printed printed = print(dir_.path());
  EXPECT_NE(printed.out.find("  2 block(s) registered:\n    zeta:a (id 2)\n    zeta:b (id 3)\n"), std::string::npos)
      << printed.out;
}

// Each failure's line names the file and line of its cause, or, where the
// display form is the whole story, adds nothing to it.
TEST_F(ModCheck, EachFailureCarriesItsReasonWithFileAndLine) {
  mod("budget", "while true do end");
  mod("late", "game.register_on_tick(function() game.register_block{id = 'x', name = 'X'} end)");
  mod("syntax", "local x =\nfunction end\n");
  mod("traced", "local function f() error('deep') end\nf()");
  auto report = check_mods_dir(dir_.path());
  ASSERT_TRUE(report.ok()) << report.error();
  std::map<std::string, std::string> messages;
  for (const auto& failure : report->failures) messages[failure.subject] = failure.message;
  EXPECT_EQ(messages["budget"], "mod `budget` exceeded its instruction budget in init.lua");
  EXPECT_EQ(messages["syntax"], "mod `syntax` errored in init.lua: syntax/init.lua:2: '(' expected near 'end'");
  EXPECT_EQ(messages["traced"], "mod `traced` errored in init.lua: traced/init.lua:1: deep");
  EXPECT_EQ(messages["late"].rfind("failed on its first tick: mod `late` ", 0), 0u) << messages["late"];
  EXPECT_EQ(messages["late"].find("stack traceback"), std::string::npos) << messages["late"];
}

// The engine's names come before every mod's: a mod cannot take the engine's id, and a block
// named into its namespace fails in the VM, so no later block is numbered past it.
TEST_F(ModCheck, TheEnginesNamespaceIsRefusedBeforeAnyBlockIsNumbered) {
  mod("engine", "game.register_block{id = 'air', name = 'Air'}");
  auto refused = check_mods_dir(dir_.path());
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().to_string().find("mod at `" + (dir_.path() / "engine").string() +
                                             "` has id `engine`: that namespace is the engine's own"),
            std::string::npos)
      << refused.error().to_string();
  std::filesystem::remove_all(dir_.path() / "engine");

  mod("zeta", "assert(not pcall(game.register_block, {id = 'engine:air', name = 'Air'})) "
              "game.register_block{id = 'a', name = 'A'}");
  auto report = check_mods_dir(dir_.path());
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_TRUE(report->failures.empty()) << report->failures[0].message;
  EXPECT_EQ(report->blocks, std::vector<std::string>{"zeta:a"});
}

TEST_F(ModCheck, UnresolvableSetGivesTheLoadersMessageWithItsCauses) {
  write_file(dir_.path() / "needy" / "mod.toml", minimal_manifest("needy") + "depends = [\"ghost\"]\n");
  write_file(dir_.path() / "needy" / "init.lua", "");
  auto report = check_mods_dir(dir_.path());
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().message().rfind("could not resolve mod dependencies\n  caused by: ", 0), 0u)
      << report.error().message();
}

}  // namespace
}  // namespace varnok::modtools
