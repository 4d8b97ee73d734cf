/*
 * Runs read_mod_file against a real temporary tree holding one mod and, beside it, a world
 * directory with a key file. The tests cover paths that stay inside, links and texts that lead
 * out, and files that cannot be read, telling Outside from Read by the error's kind.
 */
#include "core/modload/mod_file.h"

#include <gtest/gtest.h>

#include "core/modload/test_mods.h"

namespace varnok::modload {
namespace {

using testing::TempDir;
using testing::write_file;

class ModFile : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(mod() / "fonts" / "title.ttf", "font bytes");
    write_file(world() / "server-key.pem", "secret");
  }
  // The mod sits two levels below the temporary root, so `..` twice from it reaches the directory
  // that also holds `world`.
  std::filesystem::path mod() const { return tmp_.path() / "mods" / "x"; }
  std::filesystem::path world() const { return tmp_.path() / "world"; }
  TempDir tmp_;
};

TEST_F(ModFile, ReadsFilesInsideTheModDirectory) {
  std::filesystem::create_directories(mod() / "art");
  std::filesystem::create_symlink(mod() / "fonts" / "title.ttf", mod() / "art" / "alias.ttf");
  // A link that leads out and back in again ends inside, and is fine.
  std::filesystem::create_directory_symlink(mod() / "..", mod() / "round");
  for (const char* rel :
       {"fonts/title.ttf", "fonts\\title.ttf", "./fonts//title.ttf", "art/alias.ttf", "round/x/fonts/title.ttf"}) {
    auto bytes = read_mod_file(mod(), rel);
    ASSERT_TRUE(bytes.ok()) << rel << ": " << bytes.error().to_error();
    EXPECT_EQ(*bytes, "font bytes");
  }
}

TEST_F(ModFile, RefusesLinksLeadingOutOfTheMod) {
  std::filesystem::create_symlink(world() / "server-key.pem", mod() / "fonts" / "key.ttf");
  std::filesystem::create_directory_symlink(world(), mod() / "linked_dir");
  // `up` points at the temporary root, so `up/world/server-key.pem` names an existing file. A
  // missing one would fail as Read before the containment check.
  std::filesystem::create_directory_symlink(mod() / ".." / "..", mod() / "up");
  for (const char* rel : {"fonts/key.ttf", "linked_dir/server-key.pem", "up/world/server-key.pem"}) {
    auto bytes = read_mod_file(mod(), rel);
    ASSERT_FALSE(bytes.ok()) << rel;
    EXPECT_EQ(bytes.error().kind, ModFileError::Kind::Outside) << rel;
  }
  EXPECT_EQ(read_mod_file(mod(), "fonts/key.ttf").error().message(),
            "`fonts/key.ttf` is not inside the mod directory `" + mod().string() + "`");
}

TEST_F(ModFile, RefusesPathsThatLeaveByTheirText) {
  // Joined under the mod, `/etc/passwd` or `C:x.ttf` would just be a missing file and give Read.
  // Outside therefore shows that the text check refused them.
  for (const char* rel : {"../world/server-key.pem", "/etc/passwd", "\\etc\\passwd", "C:x.ttf", ""}) {
    auto bytes = read_mod_file(mod(), rel);
    ASSERT_FALSE(bytes.ok()) << rel;
    EXPECT_EQ(bytes.error().kind, ModFileError::Kind::Outside) << rel;
  }
}

TEST_F(ModFile, MissingOrNonRegularFilesAreReadErrors) {
  // The first fails when made canonical, the second is a directory and fails the regular-file
  // check.
  for (const char* rel : {"fonts/none.ttf", "fonts", "."}) {
    auto bytes = read_mod_file(mod(), rel);
    ASSERT_FALSE(bytes.ok()) << rel;
    // The mod directory itself is not "inside" it.
    auto expected = std::string(rel) == "." ? ModFileError::Kind::Outside : ModFileError::Kind::Read;
    EXPECT_EQ(bytes.error().kind, expected) << rel;
  }
  // The message shows the joined path, and the system's reason follows as the cause.
  EXPECT_EQ(read_mod_file(mod(), "fonts/none.ttf").error().to_error().to_string(),
            "could not read `" + (mod() / "fonts" / "none.ttf").string() + "`\n  caused by: No such file or directory");
}

}  // namespace
}  // namespace varnok::modload
