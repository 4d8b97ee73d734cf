/*
 * Builds real mod directories on disk and runs `scan_mods_dir` over them, checking which entries
 * count, in what order they come back and how a failure reads. Each test writes into its own
 * `TempDir`, so the tests share no state.
 */
#include "core/modload/scan.h"

#include <gtest/gtest.h>

#include "core/modload/test_mods.h"

namespace varnok::modload {
namespace {

using testing::minimal_manifest;
using testing::TempDir;
using testing::write_file;
using testing::write_mod;

std::vector<std::string> ids_of(const std::vector<ScannedMod>& mods) {
  std::vector<std::string> ids;
  for (const ScannedMod& m : mods) ids.push_back(m.manifest.id);
  return ids;
}

TEST(ScanModsDir, FindsModsByManifestAndSortsThemById) {
  TempDir tmp;
  const auto& root = tmp.path();
  write_mod(root, "zeta", minimal_manifest("b"));
  write_mod(root, "alpha", minimal_manifest("a"));
  write_mod(root, "middle", minimal_manifest("ab"));
  // Three entries that must be passed over without an error: a plain file, a directory with no
  // `mod.toml`, and one whose `mod.toml` is itself a directory.
  write_file(root / "notes.txt", "not a mod");
  std::filesystem::create_directories(root / "empty_dir");
  std::filesystem::create_directories(root / "toml_is_dir" / "mod.toml");
  // A linked mod counts, under the link's own path.
  auto outside = write_mod(root.parent_path() / (root.filename().string() + "-linked"), "real", minimal_manifest("c"));
  // The target lies beside `root`, not in it, so the mod can be found through the link alone.
  std::filesystem::create_symlink(outside, root / "link");
  std::filesystem::create_symlink(root / "missing", root / "dangling");

  auto mods = manifest::scan_mods_dir(root);
  // `TempDir` removes only its own path, so this sibling is deleted by hand. It goes before the
  // first ASSERT, which would leave the test early on failure.
  std::filesystem::remove_all(outside.parent_path());
  ASSERT_TRUE(mods.ok()) << mods.error().to_error();
  // By directory name `link` would come second, but its id "c" puts it last.
  EXPECT_EQ(ids_of(*mods), (std::vector<std::string>{"a", "ab", "b", "c"}));
  EXPECT_EQ((*mods)[0].dir, root / "alpha");
  EXPECT_EQ((*mods)[3].dir, root / "link");
}

TEST(ScanModsDir, KeepsEqualIdsSideBySide) {
  TempDir tmp;
  write_mod(tmp.path(), "one", minimal_manifest("a"));
  write_mod(tmp.path(), "two", minimal_manifest("a"));
  write_mod(tmp.path(), "three", minimal_manifest("b"));
  auto mods = manifest::scan_mods_dir(tmp.path());
  ASSERT_TRUE(mods.ok());
  // Only the ids are compared: the order of a directory listing is unspecified, so either "a" may
  // come first.
  EXPECT_EQ(ids_of(*mods), (std::vector<std::string>{"a", "a", "b"}));
}

TEST(ScanModsDir, EmptyDirectoryGivesNoMods) {
  TempDir tmp;
  auto mods = manifest::scan_mods_dir(tmp.path());
  ASSERT_TRUE(mods.ok());
  EXPECT_TRUE(mods->empty());
}

TEST(ScanModsDir, FailuresEndTheWholeScan) {
  TempDir tmp;
  auto missing = manifest::scan_mods_dir(tmp.path() / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ModManifestError::Kind::Scan);
  EXPECT_EQ(missing.error().to_error().to_string(), "could not scan mod directory `" + (tmp.path() / "nope").string() +
                                                        "`\n  caused by: No such file or directory");

  // The valid mod shows that one good manifest does not rescue a scan that meets a bad one.
  write_mod(tmp.path(), "good", minimal_manifest("a"));
  write_mod(tmp.path(), "broken", "id = \n");
  auto broken = manifest::scan_mods_dir(tmp.path());
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "could not parse `" + (tmp.path() / "broken" / "mod.toml").string() + "`");
}

}  // namespace
}  // namespace varnok::modload
