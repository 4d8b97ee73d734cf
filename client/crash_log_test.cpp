// The crash log: reports appended per panic, the hook before it still run, failures swallowed,
// and an exception that ends the program reported by the terminate handler.
#include "client/crash_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace varnok::client {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path fresh_dir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("varnok-crash-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Installs the hook like the program does, and puts the hook before it back afterwards.
class CrashLog : public ::testing::Test {
 protected:
  void install(const fs::path& dir) {
    before_ = take_panic_hook();
    set_panic_hook(CrashLogHook{dir / "crash.log", before_});
  }
  void TearDown() override {
    if (before_) set_panic_hook(before_);
  }
  PanicHook before_;
};

TEST_F(CrashLog, EachPanicAppendsOneReport) {
  fs::path dir = fresh_dir("two");
  install(dir);
  unsigned line = __LINE__ + 1;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(catch_panic([] { panic("boom"); }), "boom");

  std::string log = read_file(dir / "crash.log");
  const std::string head = "---- Varnok 0.4.2 on linux x86_64 at unix ";
  size_t first = log.find(head), second = log.find(head, first + 1);
  ASSERT_EQ(first, 0u) << log;
  ASSERT_NE(second, std::string::npos) << log;
  EXPECT_EQ(log.find(head, second + 1), std::string::npos);
  for (const std::string& report : {log.substr(0, second), log.substr(second)}) {
    EXPECT_NE(report.find(" ----\nboom\nat " + std::string(__FILE__) + ":" + std::to_string(line) + ":"),
              std::string::npos)
        << report;
    EXPECT_TRUE(report.ends_with("\n\n")) << report;
    EXPECT_NE(report.find("\n  0: "), std::string::npos) << report;  // the backtrace
  }
  fs::remove_all(dir);
}

TEST_F(CrashLog, AnUnwritablePlaceLeavesNoFileAndTheMessageStillShows) {
  // A regular file where the data directory should be: nothing can be created inside it, even
  // for a process that may write anywhere.
  fs::path dir = fresh_dir("blocked");
  fs::path blocked = dir / "not-a-directory";
  std::ofstream(blocked) << "x";
  install(blocked);
  testing::internal::CaptureStderr();
  EXPECT_EQ(catch_panic([] { panic("boom"); }), "boom");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("boom"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(blocked / "crash.log"));
  fs::remove_all(dir);
}

TEST_F(CrashLog, ReportTextFollowsTheTemplate) {
  EXPECT_EQ(crash_report("(no message)", "a.cpp:1:2", 7, "  0: f"),
            "---- Varnok 0.4.2 on linux x86_64 at unix 7 ----\n(no message)\nat a.cpp:1:2\n  0: f\n\n");
}

TEST(CrashLogDeathTest, AnUncaughtExceptionIsReportedBeforeTheProgramEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test again from its start, so the place must not depend on the process.
  fs::path dir = fs::temp_directory_path() / "varnok-crash-terminate";
  fs::remove_all(dir);
  fs::create_directories(dir);
  EXPECT_DEATH(
      {
        install_crash_log(dir);
        // An exception escaping a thread's body ends the program.
        std::thread([] { throw std::runtime_error("kaput"); }).join();
      },
      "kaput");
  std::string log = read_file(dir / "crash.log");
  EXPECT_NE(log.find(" ----\nkaput\nat "), std::string::npos) << log;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace varnok::client
