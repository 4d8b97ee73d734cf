/*
 * Checks game.register_hud_script against real files and the registry list it writes. The fixture
 * lays out a mod directory, the cases call the function from that mod's script, and the result is
 * read back as the printed form of the whole list. Refusals are compared by message, and the list
 * is then expected to be empty, since a refused call must not leave an entry behind.
 */
#include "core/script/api/hud_scripts.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/script/api/api_test_support.h"

namespace varnok::script {
namespace {

using ::testing::HasSubstr;
using testing::registry_entry;

// Writes the files that the tests register under the directory of my_mod, the mod whose scripts
// they run.
class RegisterHudScript : public testing::ModFixture {
 protected:
  RegisterHudScript() : ModFixture("my_mod") {
    dir_.write("my_mod/h.lua", "-- hud");
    dir_.write("my_mod/hud.lua", "-- hud");
    dir_.write("my_mod/ui/other.lua", "-- hud");
  }
};

TEST_F(RegisterHudScript, KeepsOneEntryPerModThatTheLastCallRewrites) {
  // A second mod registers first and takes position 1, so the test can tell an entry rewritten in
  // place at position 2 from one that was removed and appended, or from one mod overwriting
  // another.
  testing::load(vm_, "other", "", dir_.path());
  dir_.write("other/hud.lua", "-- hud");
  testing::eval_ok(vm_, "other", "game.register_hud_script('hud.lua')");
  EXPECT_EQ(run("return game.register_hud_script('hud.lua')"), "nil");
  EXPECT_EQ(registry_entry(vm_, kHudScriptsKey),
            "{[1]={file=\"hud.lua\",mod_id=\"other\",reserve=0},[2]={file=\"hud.lua\",mod_id=\"my_mod\",reserve=0}}");
  // In Lua the doubled backslash is a single one; the stored path has a forward slash in its
  // place.
  run(R"(game.register_hud_script{file = 'ui\\other.lua', reserve = 130})");
  EXPECT_EQ(registry_entry(vm_, kHudScriptsKey),
            "{[1]={file=\"hud.lua\",mod_id=\"other\",reserve=0},"
            "[2]={file=\"ui/other.lua\",mod_id=\"my_mod\",reserve=130}}");
}

TEST_F(RegisterHudScript, ClampsTheReserveAndCutsItToAnInteger) {
  struct Case {
    std::string reserve;
    std::string kept;
  };
  // The reserve is pasted in as Lua source, so 0/0 makes NaN and 1/0 infinity. The calls share one
  // mod, so the list holds one entry throughout and each case replaces the last.
  const Case cases[] = {{"1000", "540"}, {"-5", "0"}, {"130.9", "130"}, {"0/0", "0"}, {"1/0", "540"}, {"nil", "0"}};
  for (const Case& c : cases) {
    run("game.register_hud_script{file = 'h.lua', reserve = " + c.reserve + "}");
    EXPECT_EQ(registry_entry(vm_, kHudScriptsKey), "{[1]={file=\"h.lua\",mod_id=\"my_mod\",reserve=" + c.kept + "}}")
        << c.reserve;
  }
}

TEST_F(RegisterHudScript, RefusesAnArgumentThatNamesNoFile) {
  const std::string wants = "mod `my_mod`: register_hud_script wants a file name or a table with one in it, not a ";
  struct Case {
    std::string argument;
    std::string message;
  };
  // The first five fail on the argument's type and name it; the last two are tables, which fail on
  // a field instead. The empty argument stands for a call with none at all and reads as nil.
  const Case cases[] = {
      {"", wants + "nil"},
      {"42", wants + "integer"},
      {"4.5", wants + "number"},
      {"true", wants + "boolean"},
      {"function() end", wants + "function"},
      {"{reserve = 3}", "register_hud_script: field `file`: expected string, got nil"},
      {"{file = 'h.lua', reserve = 'lots'}", "register_hud_script: field `reserve`: expected number, got string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of("game.register_hud_script(" + c.argument + ")"), c.message) << c.argument;
  }
  // A Lua escape for the byte 0xFF, which no UTF-8 text contains.
  EXPECT_THAT(error_of("game.register_hud_script('\\xff.lua')"), HasSubstr("not valid UTF-8"));
  EXPECT_EQ(registry_entry(vm_, kHudScriptsKey), "{}");
}

// The server pushes the file to every client: it must be a file of the mod.
TEST_F(RegisterHudScript, RefusesAFileOutsideTheModOrNotAFile) {
  // A link inside the mod that leads out of it: its own path looks relative and harmless, so the
  // refusal has to come from following the link.
  std::filesystem::create_symlink("/etc/passwd", mod_dir() / "out.lua");
  std::filesystem::create_symlink("h.lua", mod_dir() / "in.lua");
  std::filesystem::create_directories(mod_dir() / "dir.lua");
  // A named pipe exists and is not a directory, so it reaches the message for files that are not
  // regular.
  ASSERT_EQ(::mkfifo((mod_dir() / "pipe.lua").c_str(), 0600), 0);
  // This file exists beside the mod's directory, so its cases are refused for where it lies, not
  // for being absent.
  dir_.write("elsewhere.lua", "");
  const std::string hint = ". Paths are relative to your mod's own directory.";
  struct Case {
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      {"../elsewhere.lua", "register_hud_script: path `../elsewhere.lua` escapes the mod directory" + hint},
      {"ui/../../elsewhere.lua", "register_hud_script: path `ui/../../elsewhere.lua` escapes the mod directory" + hint},
      {"/etc/passwd", "register_hud_script: path `/etc/passwd` is absolute" + hint},
      {"C:h.lua", "register_hud_script: path `C:h.lua` is absolute" + hint},
      {" ", "register_hud_script: path ` ` is empty" + hint},
      {"out.lua", "register_hud_script: path `out.lua` escapes the mod directory" + hint},
      {"missing.lua",
       "register_hud_script: `missing.lua` is not a file in mod `my_mod`'s directory: No such file or directory"},
      {"dir.lua", "register_hud_script: `dir.lua` is not a file in mod `my_mod`'s directory: Is a directory"},
      {"pipe.lua", "register_hud_script: `pipe.lua` is not a file in mod `my_mod`'s directory: not a regular file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of("game.register_hud_script{file = '" + c.file + "'}"), c.message) << c.file;
  }
  EXPECT_EQ(registry_entry(vm_, kHudScriptsKey), "{}");
  // A link that stays inside the mod is its file.
  run("game.register_hud_script('in.lua')");
  EXPECT_EQ(registry_entry(vm_, kHudScriptsKey), "{[1]={file=\"in.lua\",mod_id=\"my_mod\",reserve=0}}");
}

TEST_F(RegisterHudScript, RefusesAFileOverTheSizeClientsTake) {
  {
    // The stream's scope ends before the script runs, which closes the file and brings its full
    // size to disk.
    std::ofstream big(mod_dir() / "big.lua", std::ios::binary);
    // Seeking to 16777216 and writing one byte gives 16777217 bytes, one over the limit, without
    // writing the contents between.
    big.seekp(16'777'216);
    big.put('\n');
  }
  EXPECT_EQ(error_of("game.register_hud_script('big.lua')"),
            "register_hud_script: `big.lua` is 16777217 bytes, and a client takes at most 16777216");
}

TEST_F(RegisterHudScript, IsClosedWithTheWindowBeforeTheArgumentIsLookedAt) {
  ASSERT_TRUE(vm_.close_registration().ok());
  // The argument 42 is wrong as well, so getting the message about closed registration proves
  // which check runs first.
  EXPECT_EQ(error_of("game.register_hud_script(42)"), "mod `my_mod`: registration is closed");
  EXPECT_EQ(registry_entry(vm_, kHudScriptsKey), "{}");
}

}  // namespace
}  // namespace varnok::script
