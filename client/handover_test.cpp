/*
 * Tests the handover at two levels. The record tests call clear_failed_starts and
 * record_clean_start directly on text and temporary directories. The Handover tests build a small
 * install on disk, run a real client process in it and judge by two signs: the client's exit
 * status, 0 after a handover and 3 when it stayed, and the file "launched" that the launcher
 * script leaves behind.
 */
#include "client/handover.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "core/files.h"
#include "core/modload/test_mods.h"

extern char** environ;

namespace varnok::client::handover {
namespace {

using modload::testing::TempDir;
using modload::testing::write_file;

// Covers the three outcomes: a count that is not the integer 0 is rewritten whatever its type, a
// record with nothing to clear gives none, and so does text that is not one JSON object, including
// an object followed by trailing text. The nested case shows that the other keys survive, sorted
// at each depth.
TEST(ClearFailedStarts, RewritesOnlyARecordThatCountsFailures) {
  const struct {
    std::string record;
    std::optional<std::string> rewritten;
  } cases[] = {
      {R"({"next_key":"ab","failed_starts":3})", "{\n  \"failed_starts\": 0,\n  \"next_key\": \"ab\"\n}"},
      {R"({"failed_starts":0.0})", "{\n  \"failed_starts\": 0\n}"},
      {R"({"failed_starts":-1})", "{\n  \"failed_starts\": 0\n}"},
      {R"({"z":{"b":1,"a":[true]},"failed_starts":"3"})",
       "{\n  \"failed_starts\": 0,\n  \"z\": {\n    \"a\": [\n      true\n    ],\n    \"b\": 1\n  }\n}"},
      {R"({"failed_starts":0})", std::nullopt},
      {R"({"next_key":"ab"})", std::nullopt},
      {R"([{"failed_starts":3}])", std::nullopt},
      {"not json", std::nullopt},
      {R"({"failed_starts":3} trailing)", std::nullopt},
  };
  // The record is streamed into the message so that a failure names its case.
  for (const auto& c : cases) EXPECT_EQ(clear_failed_starts(c.record), c.rewritten) << c.record;
}

TEST(RecordCleanStart, ReplacesTheRecordThroughATemporaryFile) {
  TempDir root;
  const auto record = root.path() / "install.json";
  write_file(record, R"({"next_key":"ab","failed_starts":3})");
  ASSERT_TRUE(record_clean_start(root.path()).ok());
  EXPECT_EQ(*read_file(record), "{\n  \"failed_starts\": 0,\n  \"next_key\": \"ab\"\n}");
  EXPECT_FALSE(std::filesystem::exists(root.path() / "install.json.started"));
}

TEST(RecordCleanStart, LeavesARecordWithNothingToChangeUntouched) {
  TempDir root;
  const auto record = root.path() / "install.json";
  write_file(record, R"({"failed_starts": 0})");
  // Set back an hour so that any rewrite, even one with identical text, would show as a changed
  // time however coarse the file system's clock is.
  const auto stamp = std::filesystem::last_write_time(record) - std::chrono::hours(1);
  std::filesystem::last_write_time(record, stamp);
  ASSERT_TRUE(record_clean_start(root.path()).ok());
  EXPECT_EQ(*read_file(record), R"({"failed_starts": 0})");
  EXPECT_EQ(std::filesystem::last_write_time(record), stamp);

  // With no install.json at all the call still succeeds, and it must not create a record or leave
  // a temporary file.
  TempDir empty;
  ASSERT_TRUE(record_clean_start(empty.path()).ok());
  EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
}

TEST(RecordCleanStart, ReportsARecordThatCannotBeReplaced) {
  TempDir root;
  write_file(root.path() / "install.json", R"({"failed_starts": 2})");
  // A directory where the temporary record must go.
  std::filesystem::create_directory(root.path() / "install.json.started");
  // Opening a directory for writing fails, so the function returns its error before the rename and
  // the old record keeps its count of 2.
  EXPECT_FALSE(record_clean_start(root.path()).ok());
  EXPECT_EQ(*read_file(root.path() / "install.json"), R"({"failed_starts": 2})");
}

// An install with the probe client in "current" and a launcher script that
// writes down how it was started, and whether it ignores SIGPIPE (bit 12 of SigIgn).
class Handover : public ::testing::Test {
 protected:
  // The layout is what the client looks for: the program in "current" and the launcher "varnok"
  // one level up. The probe is copied so that it runs from inside this temporary install.
  void SetUp() override {
    std::filesystem::create_directories(root_.path() / "current");
    client_ = root_.path() / "current" / "client";
    std::filesystem::copy_file(VARNOK_HANDOVER_PROBE, client_);
    const auto launcher = root_.path() / "varnok";
    // The script writes to "launched.tmp" and renames it, so the polling test cannot read half an
    // answer. SIGPIPE is signal 13 and the mask counts from bit 0, hence the shift by 12.
    write_file(launcher,
               "#!/bin/sh\n"
               "out=\"$(dirname \"$0\")/launched\"\n"
               "ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)\n"
               "{ for a in \"$@\"; do echo \"arg:$a\"; done; echo \"handed_over:$VARNOK_HANDED_OVER\";"
               " echo \"sigpipe_ignored:$(( (0x$ignored >> 12) & 1 ))\"; }"
               " > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n");
    std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
  }

  // Runs the client with `a b` and the given VARNOK_* variables; gives its exit status.
  int run_client(const std::map<std::string, std::string>& markers) {
    // VARNOK_* variables of the test run itself are left out, as they would decide the handover in
    // place of `markers`.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
      if (std::strncmp(*e, "VARNOK_", 7) != 0) env.emplace_back(*e);
    for (const auto& [name, value] : markers) env.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = client_.string(), a = "a", b = "b";
    char* argv[] = {program.data(), a.data(), b.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // -1 covers both a failed spawn and death by a signal, so neither can pass for the statuses 0
    // and 3 that the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // What the launcher wrote, once it has written it.
  std::optional<std::string> launched(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      if (auto text = read_file(root_.path() / "launched")) return *text;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  TempDir root_;
  std::filesystem::path client_;
};

TEST_F(Handover, StartsTheLauncherWithTheClientsArgumentsAndEnds) {
  // The second case sets VARNOK_LAUNCHED to an empty string, which counts as not set, so the
  // handover still happens.
  for (const auto& markers : {std::map<std::string, std::string>{},
                              std::map<std::string, std::string>{{"VARNOK_LAUNCHED", ""}}}) {
    // Removes the answer of the previous round, which would otherwise satisfy the check below.
    std::filesystem::remove(root_.path() / "launched");
    EXPECT_EQ(run_client(markers), 0);
    // The client ignores SIGPIPE; the launcher it starts does not.
    EXPECT_EQ(launched(), "arg:--\narg:a\narg:b\nhanded_over:1\nsigpipe_ignored:0\n");
  }
}

// Either marker alone is enough, and its value does not matter as long as it is not empty: "0"
// stops the handover too.
TEST_F(Handover, StaysWhenStartedByTheLauncherOrAfterAHandover) {
  const std::map<std::string, std::string> cases[] = {
      {{"VARNOK_LAUNCHED", "1"}},
      {{"VARNOK_HANDED_OVER", "0"}},
  };
  for (const auto& markers : cases) {
    EXPECT_EQ(run_client(markers), 3);
    EXPECT_EQ(launched(std::chrono::milliseconds(200)), std::nullopt);
  }
}

TEST_F(Handover, AClientOutsideAnInstallOrWithoutALauncherStays) {
  // The launcher stays in place here, so only the directory's changed name can keep the client
  // from handing over. The second half turns this round: a proper install, but no launcher.
  std::filesystem::rename(root_.path() / "current", root_.path() / "Current");
  client_ = root_.path() / "Current" / "client";
  EXPECT_EQ(run_client({}), 3);
  std::filesystem::rename(root_.path() / "Current", root_.path() / "current");
  client_ = root_.path() / "current" / "client";
  std::filesystem::remove(root_.path() / "varnok");
  EXPECT_EQ(run_client({}), 3);
  // One check serves both runs, because nothing removes "launched" between them.
  EXPECT_EQ(launched(std::chrono::milliseconds(200)), std::nullopt);
}

}  // namespace
}  // namespace varnok::client::handover
