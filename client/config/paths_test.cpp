/*
 * Checks the path rules on temporary directory trees and under environment variables that are
 * changed for one scope. The `_in` forms get made-up install, executable and data directories, and
 * captured log events show whether a settings file was copied or the copy failed. It also covers
 * finding the install root and turning clock times into whole Unix seconds.
 */
#include "client/config/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "client/install_root.h"
#include "core/files.h"
#include "core/log.h"
#include "core/modload/test_mods.h"

namespace varnok::client::config {
namespace {

namespace fs = std::filesystem;
using modload::testing::TempDir;
using modload::testing::write_file;

// Sets or removes an environment variable for one test.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // Copied into a string before the change, because setenv or unsetenv may invalidate the
    // pointer getenv gave.
    if (const char* old = std::getenv(name)) old_ = old;
    // A null value means the variable is removed for the scope.
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  // Guards on the same variable unwind in reverse order, so each puts back what it found and the
  // outermost restores the original.
  ~EnvVar() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Not copied: the name must outlive the guard, as the string literals used here do.
  const char* name_;
  // Empty when the variable was not set, which differs from being set to an empty string.
  std::optional<std::string> old_;
};

TEST(DataDir, FollowsTheXdgBaseDirectories) {
  {
    EnvVar xdg("XDG_DATA_HOME", "/srv/d");
    EXPECT_EQ(data_dir(), fs::path("/srv/d/varnok"));
  }
  {
    EnvVar xdg("XDG_DATA_HOME", nullptr);
    EnvVar home("HOME", "/home/p");
    EXPECT_EQ(data_dir(), fs::path("/home/p/.local/share/varnok"));
    // A second guard on the same variable within the scope; HOME is still set, so the fallback
    // shows that the relative value is ignored.
    EnvVar relative("XDG_DATA_HOME", "relative");  // not a valid base directory
    EXPECT_EQ(data_dir(), fs::path("/home/p/.local/share/varnok"));
  }
  {
    // An empty value counts as unset, and with HOME gone too only the relative fallback is left.
    EnvVar xdg("XDG_DATA_HOME", "");
    EnvVar home("HOME", nullptr);
    EXPECT_EQ(data_dir(), fs::path("varnok-data"));
  }
}

TEST(InstallRoot, IsTheDirectoryAboveOneNamedExactlyCurrent) {
  EXPECT_EQ(install_root_of("/opt/varnok/current/client"), fs::path("/opt/varnok"));
  // The name must match in full and in letter case.
  EXPECT_EQ(install_root_of("/opt/varnok/Current/client"), std::nullopt);
  EXPECT_EQ(install_root_of("/opt/varnok/current2/client"), std::nullopt);
  // Here "current" has no directory above it, so there is no root to give.
  EXPECT_EQ(install_root_of("current/client"), std::nullopt);
  EXPECT_EQ(install_root_of("client"), std::nullopt);
  // The test program itself is not installed.
  EXPECT_TRUE(executable_path().has_value());
  EXPECT_EQ(install_root(), std::nullopt);
}

TEST(UnixTime, CountsWholeSecondsAndNeverGoesBelowZero) {
  using namespace std::chrono;
  // 1700000000.999 seconds is cut down to 1700000000, not rounded up.
  EXPECT_EQ(unix_seconds(system_clock::time_point(seconds(1700000000) + milliseconds(999))), 1700000000u);
  // Five seconds before the epoch gives 0 instead of wrapping round to a huge unsigned number.
  EXPECT_EQ(unix_seconds(system_clock::time_point(seconds(-5))), 0u);
  // Holds only on a machine whose clock is past that second.
  EXPECT_GT(unix_time_now(), 1700000000u);
}

TEST(SettingsPath, InstalledClientCopiesTheInstallsFileOnce) {
  TempDir dir;
  fs::path root = dir.path() / "install";
  fs::path data = dir.path() / "data" / "varnok";
  // The two files differ, so the content read back shows which one was copied.
  write_file(root / "current" / "client.toml", "menu = false\n");
  write_file(root / "previous" / "client.toml", "menu = true\n");

  // Has to exist before the call whose log events it is to catch.
  log::Capture capture;
  fs::path got = settings_path_in("client.toml", root, data);
  EXPECT_EQ(got, data / "client.toml");
  EXPECT_EQ(read_file(got).value(), "menu = false\n");
  // The install keeps its own file.
  EXPECT_TRUE(fs::exists(root / "current" / "client.toml"));
  auto moved = capture.with_message("settings moved out of the install, where an update would reset them");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].target, "client::config");
  EXPECT_EQ(moved[0].field("from"), (root / "current" / "client.toml").string());

  // Once there, the data directory's copy wins and nothing more is logged.
  write_file(root / "current" / "client.toml", "menu = true\n");
  EXPECT_EQ(settings_path_in("client.toml", root, data), data / "client.toml");
  EXPECT_EQ(read_file(got).value(), "menu = false\n");
  // Still only the event from the first call.
  EXPECT_EQ(capture.events().size(), 1u);
}

TEST(SettingsPath, InstalledClientFallsBackToPreviousThenToNothing) {
  TempDir dir;
  fs::path root = dir.path() / "install";
  fs::path data = dir.path() / "data";
  // With no "current" directory at all, "previous" is the next place searched.
  write_file(root / "previous" / "bindings.toml", "[bound]\n");
  EXPECT_EQ(read_file(settings_path_in("bindings.toml", root, data)).value(), "[bound]\n");
  // No install directory holds client.toml, so the target path is returned and no file is made.
  EXPECT_EQ(settings_path_in("client.toml", root, data), data / "client.toml");
  EXPECT_FALSE(fs::exists(data / "client.toml"));
}

TEST(SettingsPath, FailedCopyWarnsAndStillGivesTheTarget) {
  TempDir dir;
  fs::path root = dir.path() / "install";
  write_file(root / "current" / "client.toml", "menu = false\n");
  // A plain file in place of a parent directory makes the copy fail for root as well, which mode
  // bits would not do.
  write_file(dir.path() / "blocker", "a file where the data directory should be");
  fs::path data = dir.path() / "blocker" / "varnok";
  log::Capture capture;
  EXPECT_EQ(settings_path_in("client.toml", root, data), data / "client.toml");
  auto warned = capture.with_message("could not move settings out of the install; starting from the defaults");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::Warn);
  // The warning carries the reason given by the system.
  EXPECT_TRUE(warned[0].field("err").has_value());
}

TEST(ResolvePath, PrefersTheExecutablesDirectoryWhenSomethingIsThere) {
  TempDir dir;
  fs::path exe_dir = dir.path() / "bin";
  fs::path cwd = dir.path() / "work";
  // Only "game" exists beside the executable. "mods" exists nowhere, and so falls to the working
  // directory without having to be there.
  write_file(exe_dir / "game" / "x", "");
  EXPECT_EQ(resolve_path_in("game", exe_dir, cwd), exe_dir / "game");
  EXPECT_EQ(resolve_path_in("mods", exe_dir, cwd), cwd / "mods");
  EXPECT_EQ(resolve_path_in("mods", std::nullopt, cwd), cwd / "mods");
  EXPECT_EQ(resolve_path_in("/abs/mods", exe_dir, cwd), fs::path("/abs/mods"));
  // "game" does exist beside the executable, yet without a working directory the path stays
  // relative.
  EXPECT_EQ(resolve_path_in("game", exe_dir, std::nullopt), fs::path("game"));
  // Uses the real executable and working directory, so only the form of the result can be checked.
  EXPECT_TRUE(resolve_path("client.toml").is_absolute());
}

TEST(CarryOldDataDir, MovesTheOldNameIntoPlaceOnce) {
  TempDir dir;
  write_file(dir.path() / "vornak" / "worlds.toml", "world = []\n");
  fs::path target = dir.path() / "varnok";
  // The return value is the old path, which no longer exists afterwards.
  EXPECT_EQ(carry_old_data_dir(target), dir.path() / "vornak");
  EXPECT_EQ(read_file(target / "worlds.toml").value(), "world = []\n");
  EXPECT_FALSE(fs::exists(dir.path() / "vornak"));
  // The target exists after the first move, so a second call does nothing.
  EXPECT_EQ(carry_old_data_dir(target), std::nullopt);

  // The other pair of names, one level further down.
  write_file(dir.path() / "nested" / "vornak-data" / "a", "");
  EXPECT_EQ(carry_old_data_dir(dir.path() / "nested" / "varnok-data"), dir.path() / "nested" / "vornak-data");
}

TEST(CarryOldDataDir, LeavesEverythingElseAlone) {
  TempDir dir;
  // Both present: the current one wins.
  write_file(dir.path() / "vornak" / "a", "old");
  write_file(dir.path() / "varnok" / "a", "new");
  EXPECT_EQ(carry_old_data_dir(dir.path() / "varnok"), std::nullopt);
  EXPECT_EQ(read_file(dir.path() / "vornak" / "a").value(), "old");
  // An old name that is a plain file, and other names, are never moved.
  TempDir other;
  write_file(other.path() / "vornak-data", "a file");
  // Only a directory is carried across.
  EXPECT_EQ(carry_old_data_dir(other.path() / "varnok-data"), std::nullopt);
  write_file(other.path() / "vornak" / "x", "");
  // The old directory is there, but the target's name has no old counterpart, so it stays put.
  EXPECT_EQ(carry_old_data_dir(other.path() / "alice"), std::nullopt);
  EXPECT_TRUE(fs::exists(other.path() / "vornak" / "x"));
}

}  // namespace
}  // namespace varnok::client::config
