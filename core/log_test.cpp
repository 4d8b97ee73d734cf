/*
 * Runs the log layer for real and checks what comes out, either in memory through `Capture` or by
 * reading back a file it wrote. The filter tests stop at the yes or no a parsed `Filter` gives for
 * a level and target. The others log first and then compare the recorded events or the lines on
 * disk. The output set by `init` outlasts the test that set it, so a test that replaces it ends by
 * setting the plain info filter again.
 */
#include "core/log.h"
#include "core/log_file.h"

#include <stdlib.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/persist/test_dir.h"

#include <cstdlib>

namespace varnok::log {
namespace {

// One row: a filter text, the level and target of an event, and whether that event should pass.
struct FilterCase {
  const char* text;
  Level level;
  const char* target;
  bool enabled;
};

// A directive also covers the targets below its own, and the closest one wins. With
// "info,varnok_server=debug", a Debug event from "varnok_server::handle" passes by the second
// directive, while one from "client::net" falls back to info and is refused.
TEST(LogFilter, DirectivesPickTheMostSpecificTarget) {
  const FilterCase cases[] = {
      {"info", Level::Info, "server", true},
      {"info", Level::Debug, "server", false},
      {"warn", Level::Info, "varnok_server::handle", false},
      {"warn", Level::Error, "varnok_server::handle", true},
      {"info,varnok_server=debug", Level::Debug, "varnok_server::handle", true},
      {"info,varnok_server=debug", Level::Debug, "client::net", false},
      {"debug,varnok_server::rcon=off", Level::Error, "varnok_server::rcon", false},
      {"debug,varnok_server::rcon=off", Level::Debug, "varnok_server::sim", true},
      {"client::net=trace", Level::Trace, "client::net", true},
      {"client::net=trace", Level::Error, "server", false},  // no default directive: others are off
      {"TRACE", Level::Trace, "x", true},
      {" warn , server = info ", Level::Info, "server", true},
      {"varnok_server", Level::Trace, "varnok_server::world", true},  // a bare target enables every level
  };
  for (const auto& c : cases) {
    auto f = Filter::parse(c.text);
    // Stops the test here on a failed parse, since the next line dereferences `f`.
    ASSERT_TRUE(f.has_value()) << c.text;
    EXPECT_EQ(f->enabled(c.level, c.target), c.enabled) << c.text << " " << c.target;
  }
}

// Each text breaks in its own way: an unknown level, an empty target, brackets, a space inside a
// target, or no directive at all. "info,serv er=debug" shows that the good half is not kept when
// the other half is bad.
TEST(LogFilter, AnyBadDirectiveDropsTheWholeFilter) {
  for (const char* text : {"server=loud", "=info", "server[span]=info", "info,serv er=debug", "", " , "}) {
    EXPECT_FALSE(Filter::parse(text).has_value()) << text;
  }
}

// A bad value counts as a whole, as in `Filter::parse`. "trace,bad!=info" refuses Trace although
// its first directive is well formed, because the result is plain info.
TEST(LogFilter, EnvironmentFallsBackToInfo) {
  struct EnvCase {
    const char* value;  // null: unset
    Level level;
    bool enabled;
  };
  const EnvCase cases[] = {
      {nullptr, Level::Info, true},     {nullptr, Level::Debug, false},
      {"debug", Level::Debug, true},    {"info,nonsense=9", Level::Debug, false},
      {"info,nonsense=9", Level::Info, true}, {"trace,bad!=info", Level::Trace, false},
      {"\xff\xfe", Level::Info, true},  {"\xff\xfe", Level::Debug, false},
  };
  for (const auto& c : cases) {
    if (c.value == nullptr) {
      // Needed even for the first rows, as the variable may be set in the environment the tests
      // were started from.
      unsetenv("VARNOK_LOG");
    } else {
      // The last argument lets the new value overwrite the one from the row before; with 0 the
      // first value would stay for the later rows.
      setenv("VARNOK_LOG", c.value, 1);
    }
    // The text for a null value is chosen by hand because streaming a null `const char*` is
    // undefined.
    EXPECT_EQ(Filter::from_env().enabled(c.level, "server"), c.enabled) << (c.value ? c.value : "(unset)");
  }
  // Leaves nothing of the last row for later tests in the same process.
  unsetenv("VARNOK_LOG");
}

// The filter set here admits errors alone, yet both the info and the trace event must be found in
// the capture.
TEST(LogCapture, RecordsEventsWithFieldsWhateverTheFilter) {
  init(Filter::parse("error").value(), Options{});
  Capture capture;
  info("varnok_server::handle", "server listening", {{"addr", "127.0.0.1:47811"}, {"players", 3}, {"open", true}});
  trace("client::net", "quiet detail");
  auto events = capture.with_message("server listening");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, Level::Info);
  EXPECT_EQ(events[0].target, "varnok_server::handle");
  // Field values are compared as text, whatever type they were logged with: the number 3 reads "3"
  // and the bool reads "true".
  EXPECT_EQ(events[0].field("addr"), "127.0.0.1:47811");
  EXPECT_EQ(events[0].field("players"), "3");
  EXPECT_EQ(events[0].field("open"), "true");
  EXPECT_FALSE(events[0].field("missing").has_value());
  EXPECT_EQ(capture.events().size(), 2u);
  init(Filter::info(), Options{});
}

// An error is written one event a link of its chain, the fields with the
// first; a link whose text runs over several lines (a mod's words) stays one
// event, so no event is a fragment of another's text.
TEST(LogChain, EachLinkOfAnErrorIsOneEvent) {
  struct Case {
    Error error;
    std::vector<std::string> messages;
  };
  // The prefix "p: " belongs to the first link alone, and each deeper link starts with "  caused
  // by: " instead. Line feeds inside a link stay in its message.
  const std::vector<Case> cases = {
      {Error("could not save", Error("disk says no", Error("inner"))),
       {"p: could not save", "  caused by: disk says no", "  caused by: inner"}},
      {Error("one"), {"p: one"}},
      {Error("mod said a\nb", Error("line 1\nline 2")), {"p: mod said a\nb", "  caused by: line 1\nline 2"}},
  };
  for (const Case& c : cases) {
    // Made anew for each row, so `events()` holds what this row logged and nothing from the row
    // before.
    Capture capture;
    error_chain("t", "p: ", c.error, {{"mod_id", "m"}});
    const std::vector<Event> events = capture.events();
    std::vector<std::string> messages;
    for (const Event& e : events) messages.push_back(e.message);
    EXPECT_EQ(messages, c.messages);
    // Guards the `events[0]` below, which must not be read from an empty list.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].field("mod_id"), "m");
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].level, Level::Error);
      if (i > 0) {
        EXPECT_TRUE(events[i].fields.empty());
      }
    }
  }
}

// An error with its causes is written one event a line, the fields with its first line; a
// trailing line feed makes no empty event.
TEST(LogLines, EachLineOfAnErrorIsAnEventOfItsOwn) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // Only a line feed at the very end is dropped. An empty line in the middle is kept, so "a\n\nb"
  // gives three events, and an empty text still gives one event to carry the fields.
  const std::vector<Case> cases = {
      {Error("could not save", Error("disk says no", Error("inner"))).to_string(),
       {"could not save", "  caused by: disk says no", "  caused by: inner"}},
      {"one line", {"one line"}},
      {"ends\n", {"ends"}},
      {"a\n\nb", {"a", "", "b"}},
      {"", {""}},
  };
  for (const Case& c : cases) {
    Capture capture;
    error_lines("t", c.text, {{"mod_id", "m"}});
    const std::vector<Event> events = capture.events();
    std::vector<std::string> lines;
    for (const Event& e : events) lines.push_back(e.message);
    EXPECT_EQ(lines, c.lines) << c.text;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].field("mod_id"), "m");
    for (size_t i = 1; i < events.size(); ++i) EXPECT_TRUE(events[i].fields.empty());
  }
}

TEST(LogFile, EveryLineReachesTheFileWholeInTheLineLayout) {
  char path[] = "/tmp/varnok-log-XXXXXX";
  // `mkstemp` writes the chosen name over the X's, so `path` must be a writable array, and it
  // names the real file from here on.
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  init_with_file(Filter::parse("debug").value(), fd);
  info("client", "identity ready", {{"uuid", "0123456789ab"}});
  // Puts an escape byte and line feeds into both message and field, to see that text from outside
  // can neither colour the output nor start a line of its own.
  warn("client::net", "a peer said \x1b[31mhi\nforged", {{"err", "line one\nline two"}});
  trace("client", "filtered out");
  // Replacing the output closes the file.
  init(Filter::info(), Options{});
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ::unlink(path);
  // Two of the three events pass the debug filter. A line feed written raw by the warning would
  // raise the count.
  ASSERT_EQ(lines.size(), 2u);
  // The level is padded on the left to five characters, hence the space inside " INFO" and "
  // WARN".
  std::regex layout(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) .*)");
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_match(line, layout)) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  }
  EXPECT_TRUE(lines[0].ends_with(" INFO client: identity ready uuid=0123456789ab")) << lines[0];
  // Checks the text only up to the escape byte, so the test does not fix how that byte is written.
  EXPECT_NE(lines[1].find(" WARN client::net: a peer said "), std::string::npos) << lines[1];
}

// A flood of lines keeps the file and the one before it each within the cap, the newest lines
// in the file and every line whole; a file that cannot be moved aside is no longer written.
TEST(LogFile, ABoundedFileIsBegunAgainAtItsCap) {
  varnok::testing::TestDir dir;
  const std::filesystem::path path = dir.path() / "client.log";
  const std::filesystem::path previous = dir.path() / "client.1.log";
  constexpr uint64_t kCap = 4096;
  // `O_TRUNC` meets the demand of `init_with_file` that a bounded file starts empty.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  init_with_file(Filter::info(), fd, FileBound{path, previous, kCap});
  // At roughly 50 bytes a line, 300 lines come to about 15,000 bytes, enough to pass the cap
  // several times.
  for (int i = 0; i < 300; ++i) info("flood", "line", {{"n", i}});
  EXPECT_LE(std::filesystem::file_size(path), kCap);
  EXPECT_LE(std::filesystem::file_size(previous), kCap);
  // A file moved aside well before its cap would fail here.
  EXPECT_GT(std::filesystem::file_size(previous), kCap / 2);
  const auto lines_of = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  const std::vector<std::string> now = lines_of(path);
  ASSERT_FALSE(now.empty());
  EXPECT_TRUE(now.back().ends_with("flood: line n=299")) << now.back();
  const std::vector<std::string> before = lines_of(previous);
  ASSERT_FALSE(before.empty());
  // The two files together hold an unbroken run of numbers ending at 299, so no line was lost in
  // the change of files. With 63 lines in the newer and 78 in the older, for example, the older
  // starts at 299 - 63 - 78 + 1 = 159.
  EXPECT_TRUE(before.front().ends_with(" INFO flood: line n=" + std::to_string(299 - now.size() - before.size() + 1)))
      << before.front();

  // The directory goes from under the log: the next rotation cannot move the file aside.
  std::filesystem::remove_all(dir.path());
  // Writing still works at first, because the open descriptor outlives the removed name. These
  // lines alone exceed 4096 bytes, so the cap is sure to be reached.
  for (int i = 0; i < 100; ++i) info("flood", "line", {{"n", i}});
  init(Filter::info(), Options{});
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace varnok::log
