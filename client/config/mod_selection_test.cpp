/*
 * Runs loading, rendering and saving of the mod selection against real files in temporary
 * directories. Lists are flattened to short strings, so one comparison covers both order and
 * switches. The failed-save test may run its body in a forked child, which reports through its
 * exit code because a failed expectation in the child would not reach the parent's results.
 */
#include "client/config/mod_selection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "core/files.h"
#include "core/modload/test_mods.h"

namespace varnok::client {
namespace {

using modload::testing::minimal_manifest;
using modload::testing::TempDir;
using modload::testing::write_file;
using modload::testing::write_mod;

// Flattens a list in its own order: alpha on and zeta off give {"alpha", "zeta (off)"}.
std::vector<std::string> ids(const ModList& list) {
  std::vector<std::string> out;
  for (const auto& e : list.mods) out.push_back(e.id + (e.enabled ? "" : " (off)"));
  return out;
}

// Fills in only the id and the switch, which is all that `render` and `save` read from an entry.
ModList list_of(std::initializer_list<std::pair<std::string, bool>> mods) {
  ModList list;
  for (const auto& [id, enabled] : mods) {
    ModList::Entry e;
    e.id = id;
    e.enabled = enabled;
    list.mods.push_back(e);
  }
  return list;
}

TEST(ModSelection, DisabledIdsSwitchModsOffAndReferenceModsComeLast) {
  TempDir dir;
  auto mods = dir.path() / "game";
  // The mods are created in an order that differs from the sorted one expected below.
  write_mod(mods, "zeta", minimal_manifest("zeta"));
  write_mod(mods, "alpha", minimal_manifest("alpha"));
  write_mod(mods, "core_b", minimal_manifest("core_b") + "reference = true\n");
  write_mod(mods, "core_a", minimal_manifest("core_a") + "reference = true\n");
  // A folder without a mod.toml must not turn up as an entry.
  std::filesystem::create_directories(mods / "not_a_mod");
  auto path = dir.path() / "mods.toml";

  // mods.toml does not exist yet, so every mod is on.
  EXPECT_EQ(ids(ModSelection::load(mods, path)),
            (std::vector<std::string>{"alpha", "zeta", "core_a", "core_b"}));

  // Holds a repeated id, an id with no mod and an unrelated key; none of them may disturb the
  // load.
  write_file(path, "disabled = [\"zeta\", \"core_a\", \"zeta\", \"gone\"]\nother = 1\n");
  ModList list = ModSelection::load(mods, path);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"alpha", "zeta (off)", "core_a (off)", "core_b"}));
  EXPECT_EQ(list.enabled_names(), (std::vector<std::string>{"alpha", "core_b"}));
  EXPECT_FALSE(list.problem.has_value());
  EXPECT_EQ(list.mods[0].manifest.name, "alpha");
  EXPECT_EQ(list.mods[0].dir, mods / "alpha");
  EXPECT_TRUE(list.mods[2].reference);

  // An id that names no installed mod is gone at the next save.
  ASSERT_TRUE(ModSelection::save(list, path).ok());
  EXPECT_EQ(read_file(path).value(), "disabled = [\n    \"zeta\",\n    \"core_a\",\n]\n");
}

TEST(ModSelection, UnreadableSelectionsSwitchNothingOff) {
  TempDir dir;
  auto mods = dir.path() / "game";
  write_mod(mods, "alpha", minimal_manifest("alpha"));
  auto path = dir.path() / "mods.toml";
  // Two values of the wrong type, an array left open, and a byte that never occurs in UTF-8. The
  // last is refused on reading, before any parsing.
  for (std::string_view text : {"disabled = 5\n", "disabled = [1]\n", "disabled = [\n", "\xff"}) {
    write_file(path, text);
    EXPECT_EQ(ids(ModSelection::load(mods, path)), (std::vector<std::string>{"alpha"})) << text;
  }
}

TEST(ModSelection, ListingProblems) {
  TempDir dir;
  // A mods directory that does not exist gives an empty list, not a problem.
  auto missing = ModSelection::load(dir.path() / "nowhere", dir.path() / "mods.toml");
  EXPECT_TRUE(missing.mods.empty());
  EXPECT_FALSE(missing.problem.has_value());

  auto mods = dir.path() / "game";
  write_mod(mods, "alpha", minimal_manifest("alpha"));
  // The value is missing after the five characters of "id = ", hence column 6 in the fault
  // expected below.
  write_mod(mods, "broken", "id = \n");
  // One broken manifest hides none of the others: it is listed apart, with
  // its file and the place of its fault.
  auto broken = ModSelection::load(mods, dir.path() / "mods.toml");
  EXPECT_EQ(ids(broken), (std::vector<std::string>{"alpha"}));
  EXPECT_FALSE(broken.problem.has_value());
  const std::filesystem::path file = mods / "broken" / "mod.toml";
  EXPECT_EQ(broken.broken, (std::vector<ModList::Broken>{
                               {file, "could not parse `" + file.string() +
                                          "`: line 1, column 6: cannot read the key-value pair: expected a value, "
                                          "saw the end of the line"}}));
}

TEST(ModSelection, ArraysTakeOneLineUpToOneId) {
  EXPECT_EQ(ModSelection::render(list_of({{"a", true}})).value(), "disabled = []\n");
  // Only the disabled id is written; `b` is on and leaves no trace.
  EXPECT_EQ(ModSelection::render(list_of({{"a", false}, {"b", true}})).value(), "disabled = [\"a\"]\n");
  EXPECT_EQ(ModSelection::render(list_of({{"a", false}, {"b", false}})).value(),
            "disabled = [\n    \"a\",\n    \"b\",\n]\n");
}

TEST(ModSelection, SaveCreatesDirectories) {
  TempDir dir;
  auto path = dir.path() / "a" / "b" / "mods.toml";
  // Neither `a` nor `b` exists beforehand, so `save` has to create both levels.
  ASSERT_TRUE(ModSelection::save(list_of({{"x", false}}), path).ok());
  EXPECT_EQ(read_file(path).value(), "disabled = [\"x\"]\n");
}

// Runs `body` without the power to write where the file mode forbids it: in a
// child that gave up root, when the tests run as root.
int exit_code_without_privilege(const std::function<int()>& body) {
  // Without root the mode bits already bind this process, so the body runs right here.
  if (::geteuid() != 0) return body();
  pid_t child = ::fork();
  // The child leaves through _exit, so it neither returns into the test runner nor runs its exit
  // handlers.
  if (child == 0) {
    // The group ids go first: once the user id is given up, the process may no longer change them.
    // Code 99 marks a failure to drop root, apart from the body's own codes.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(99);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // 98 stands for a child that did not exit normally, such as one killed by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

TEST(ModSelection, FailedSaveLeavesTheOldFileAsItWas) {
  TempDir dir;
  auto data = dir.path() / "data";
  auto path = data / "mods.toml";
  const std::string old = "disabled = [\"keep\"]\n# the player's own comment\n";
  write_file(path, old);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(data.c_str(), 0555);
  // Mode 0755 lets the unprivileged child pass through the temporary directory, while 0555 forbids
  // it to create or replace entries in `data`. The body returns 1 if the save went through, 2 if
  // the message was wrong and 0 if it failed as expected.
  int code = exit_code_without_privilege([&] {
    auto saved = ModSelection::save(list_of({{"x", false}}), path);
    if (saved.ok()) return 1;
    if (saved.error().message() != "could not write `" + path.string() + "`: Permission denied") return 2;
    return 0;
  });
  ::chmod(data.c_str(), 0755);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(path).value(), old);
  // The old file is the only entry, so the failed save left no temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data), {}), 1);
}

}  // namespace
}  // namespace varnok::client
