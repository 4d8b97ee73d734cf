// Runs the built `client` program and looks at its exit status, standard error and log files.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/modload/file_io.h"
#include "core/modload/test_mods.h"

namespace varnok::client::program {
namespace {

using modload::testing::TempDir;
using modload::testing::write_file;

std::string read_text(const std::filesystem::path& path) {
  auto bytes = modload::read_whole_file(path);
  return bytes.ok() ? *bytes : std::string();
}

struct Outcome {
  int status = -1;
  std::string err;
};

// Variables set for the program; none removes one.
using Environment = std::map<std::string, std::optional<std::string>>;

// Where the program's standard error goes: a file that `finish` reads, or a pipe whose reading
// end is closed before the program starts, as when the program that read it has quit.
enum class Stderr { File, Unread };

// The program started in `cwd` with its data directory under `cwd`/data (XDG_DATA_HOME) and
// the headless drivers, plus `env`, with SIGPIPE at its default whatever this test process did
// with it.
class Program {
 public:
  Program(const std::filesystem::path& cwd, Environment env = {}, Stderr stderr_kind = Stderr::File)
      : err_path_(cwd / ".client.err") {
    int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int unread[2] = {-1, -1};
    if (stderr_kind == Stderr::Unread) {
      if (::pipe2(unread, O_CLOEXEC) != 0) ADD_FAILURE() << "no pipe could be opened";
      ::close(unread[0]);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      for (const char* name : {"VARNOK_LOG", "NO_COLOR", "VARNOK_LAUNCHED", "VARNOK_HANDED_OVER",
                               "VARNOK_TRACE_FRAMES", "VARNOK_TRACE_PHYSICS"}) {
        ::unsetenv(name);
      }
      ::setenv("XDG_DATA_HOME", (cwd / "data").c_str(), 1);
      ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
      ::setenv("SDL_AUDIODRIVER", "dummy", 1);
      for (const auto& [name, value] : env) {
        if (value) {
          ::setenv(name.c_str(), value->c_str(), 1);
        } else {
          ::unsetenv(name.c_str());
        }
      }
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      ::signal(SIGPIPE, SIG_DFL);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(unread[1] >= 0 ? unread[1] : err, 2);
      char* argv[] = {const_cast<char*>(VARNOK_CLIENT_PROGRAM), nullptr};
      ::execv(VARNOK_CLIENT_PROGRAM, argv);
      ::_exit(127);
    }
    ::close(err);
    if (unread[1] >= 0) ::close(unread[1]);
  }

  // Waits until the file holds `text`, or the program ended.
  bool wait_for(const std::filesystem::path& file, std::string_view text) {
    for (int i = 0; i < 1200; ++i) {
      if (read_text(file).find(text) != std::string::npos) return true;
      if (status_ < 0 && ::waitpid(pid_, &status_, WNOHANG) != pid_) status_ = -1;
      if (status_ >= 0) return read_text(file).find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  void signal(int number) { ::kill(pid_, number); }

  // A program that has not ended within a minute is killed, so a missed exit fails the test.
  Outcome finish() {
    for (int i = 0; status_ < 0 && i < 1200; ++i) {
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) break;
      status_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
    }
    Outcome outcome;
    outcome.status = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    outcome.err = read_text(err_path_);
    return outcome;
  }

 private:
  std::filesystem::path err_path_;
  pid_t pid_ = -1;
  int status_ = -1;
};

Outcome run_client(const std::filesystem::path& cwd, Environment env = {}) {
  return Program(cwd, std::move(env)).finish();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ClientProgram, StartUpFailuresPrintTheErrorWithItsCausesAndExitOne) {
  TempDir dir;
  std::filesystem::path data = dir.path() / "data" / "varnok";

  // A settings file that does not parse: the headline and the reader's description.
  write_file(dir.path() / "client.toml", "menu = \n");
  Outcome parse = run_client(dir.path());
  EXPECT_EQ(parse.status, 1);
  std::vector<std::string> lines = lines_of(parse.err);
  ASSERT_GE(lines.size(), 2u) << parse.err;
  EXPECT_EQ(lines[0], "varnok client: could not parse config file `" + (dir.path() / "client.toml").string() + "`");
  // One cause: the reader's description, one line naming the place.
  EXPECT_TRUE(lines[1].starts_with("  caused by: line 1, column ")) << parse.err;
  EXPECT_EQ(lines.size(), 2u) << parse.err;
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("  caused by: "); }),
            1)
      << parse.err;
  std::filesystem::remove(dir.path() / "client.toml");

  // An identity key of the wrong length.
  write_file(data / "identity.key", std::string(31, 'k'));
  Outcome key = run_client(dir.path());
  EXPECT_EQ(key.status, 1);
  EXPECT_EQ(key.err, "varnok client: identity key file at `" + (data / "identity.key").string() +
                         "` is 31 bytes, expected 32\n");
  std::filesystem::remove(data / "identity.key");

  // No GL under the dummy video driver: the window cannot be made.
  Outcome window = run_client(dir.path(), {{"SDL_VIDEODRIVER", "dummy"}});
  EXPECT_EQ(window.status, 1);
  // Standard error carries the log as well; the report comes last.
  EXPECT_NE(window.err.find("\nvarnok client: could not create the window\n  caused by: "), std::string::npos)
      << window.err;
}

// With its standard error a pipe nobody reads any longer, the log lines and the report written
// there fail to be written and the client carries on as if they had been read: the log file
// has them, a failed start-up ends with status 1 and a run to the front screen with 0 on a
// close.
TEST(ClientProgram, AnErrorOutputNobodyReadsEndsNoRun) {
  TempDir dir;
  const std::filesystem::path log = dir.path() / "data" / "varnok" / "client.log";
  write_file(dir.path() / "client.toml", "menu = \n");
  EXPECT_EQ(Program(dir.path(), {}, Stderr::Unread).finish().status, 1);
  std::filesystem::remove(dir.path() / "client.toml");

  Program program(dir.path(), {{"VARNOK_LOG", "info,client=debug"}}, Stderr::Unread);
  ASSERT_TRUE(program.wait_for(log, "DEBUG client: window ready")) << read_text(log);
  program.signal(SIGTERM);
  EXPECT_EQ(program.finish().status, 0) << read_text(log);
}

// Started where no display answers, the client says so and ends instead of running on with a
// window that shows nowhere (SDL's fallback drivers draw off the screen).
TEST(ClientProgram, WithoutADisplayStartUpEndsWithTheReason) {
  struct Case {
    const char* what;
    Environment env;
    const char* report;
  };
  const Environment no_display = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
  auto with = [&](Environment more) {
    Environment env = no_display;
    env.merge(more);
    return env;
  };
  const std::vector<Case> cases = {
      {"no display named: SDL falls back to a driver that draws nowhere", with({{"SDL_VIDEODRIVER", std::nullopt}}),
       "varnok client: could not start the window system\n"
       "  caused by: no display to show a window on (DISPLAY and WAYLAND_DISPLAY name none that answers)\n"},
      {"a display that refuses", with({{"SDL_VIDEODRIVER", std::nullopt}, {"DISPLAY", "unix:/nonexistent/X0"}}),
       "varnok client: could not start the window system\n"
       "  caused by: no display to show a window on (DISPLAY and WAYLAND_DISPLAY name none that answers)\n"},
      {"the X11 driver named, with no display", with({{"SDL_VIDEODRIVER", "x11"}}),
       "varnok client: could not start the window system\n  caused by: "},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Program program(dir.path(), c.env);
    Outcome outcome = program.finish();
    EXPECT_EQ(outcome.status, 1) << c.what << "\n" << outcome.err;
    // The report is the last thing on standard error (SDL and the log may come before it).
    size_t at = outcome.err.rfind("varnok client: ");
    ASSERT_NE(at, std::string::npos) << c.what << "\n" << outcome.err;
    EXPECT_TRUE(outcome.err.substr(at).starts_with(c.report)) << c.what << "\n" << outcome.err;
    EXPECT_EQ(lines_of(outcome.err.substr(at)).size(), 2u) << c.what << "\n" << outcome.err;
  }
}

TEST(ClientProgram, LogsEveryRunAndKeepsThePreviousOne) {
  TempDir dir;
  std::filesystem::path data = dir.path() / "data" / "varnok";
  std::filesystem::create_directories(dir.path() / "saves" / "alpha");
  write_file(dir.path() / "client.toml", "world_path = \"saves/alpha\"\n");
  // Both runs end at the window, which the dummy driver cannot make.
  Environment env = {{"SDL_VIDEODRIVER", "dummy"}};

  EXPECT_EQ(run_client(dir.path(), env).status, 1);
  std::string first = read_text(data / "client.log");
  std::smatch uuid;
  ASSERT_TRUE(std::regex_search(first, uuid, std::regex(" INFO client: identity ready uuid=([0-9a-f]{12})\n")))
      << first;
  // The world that was there on the first start is listed under its directory's name.
  std::string worlds = read_text(data / "worlds.toml");
  EXPECT_NE(worlds.find("name = \"alpha\""), std::string::npos) << worlds;
  EXPECT_NE(worlds.find("saves/alpha"), std::string::npos) << worlds;

  EXPECT_EQ(run_client(dir.path(), env).status, 1);
  EXPECT_EQ(read_text(data / "client.1.log"), first);
  std::string second = read_text(data / "client.log");
  EXPECT_NE(second.find("identity ready uuid=" + uuid[1].str()), std::string::npos) << second;
  // The list exists now: nothing is added on the second start.
  EXPECT_EQ(read_text(data / "worlds.toml"), worlds);

  std::regex layout(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) .*)");
  for (const std::string& log : {first, second}) {
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    for (const std::string& line : lines_of(log)) EXPECT_TRUE(std::regex_match(line, layout)) << line;
  }
}

TEST(ClientProgram, OpensTheFrontScreenHeadlessAndExitsZeroOnAClose) {
  TempDir dir;
  std::filesystem::path log = dir.path() / "data" / "varnok" / "client.log";
  Program program(dir.path(), {{"VARNOK_LOG", "info,client=debug"}});
  ASSERT_TRUE(program.wait_for(log, "DEBUG client: window ready width=1280 height=720"))
      << read_text(log) << program.finish().err;
  // Let it draw a few frames, then ask the window to close (SDL turns SIGTERM into a quit).
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  program.signal(SIGTERM);
  Outcome outcome = program.finish();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(read_text(log).find("ERROR"), std::string::npos) << read_text(log);
}

// A client.toml in `dir` that hosts "worlds/flat" straight away, with a mod of stone below
// y = 0 in "mods".
void write_direct_start(const std::filesystem::path& dir) {
  write_file(dir / "mods/flat/mod.toml", modload::testing::minimal_manifest("flat"));
  write_file(dir / "mods/flat/init.lua", R"(
local stone = game.register_block{id = 'stone', name = 'Stone'}
game.register_on_generate(function(buf, pos)
  if pos.y < 0 then buf:fill_all(stone) end
end)
)");
  write_file(dir / "client.toml",
             "menu = false\nserver = \"embedded\"\nworld_path = \"worlds/flat\"\nmods_path = \"mods\"\n"
             "view_distance = 2\nvertical_view_distance = 2\n");
}

TEST(ClientProgram, ADirectStartHostsTheConfiguredWorldAndEntersIt) {
  TempDir dir;
  std::filesystem::path log = dir.path() / "data" / "varnok" / "client.log";
  write_direct_start(dir.path());
  Program program(dir.path(), {{"VARNOK_LOG", "info,client=debug"}});
  ASSERT_TRUE(program.wait_for(log, "DEBUG client: window ready")) << read_text(log) << program.finish().err;
  // The session's first table arrives once the join went through.
  ASSERT_TRUE(program.wait_for(log, "client::app: atlas built")) << read_text(log) << program.finish().err;
  program.signal(SIGTERM);
  Outcome outcome = program.finish();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  std::string text = read_text(log);
  EXPECT_TRUE(std::regex_search(text, std::regex(" INFO client: embedded server listening addr=127\\.0\\.0\\.1:[1-9][0-9]*\n")))
      << text;
  // The window opened straight into the world: no front screen came first.
  EXPECT_LT(text.find("embedded server listening"), text.find("window ready"));
  EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
  // Closing shut the hosted world down, which saved it.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "worlds/flat/world.sqlite"));
}

// A world a direct start hosts names its broken mods, as one opened from the front screen does.
TEST(ClientProgram, ADirectStartNamesTheHostedWorldsBrokenMods) {
  TempDir dir;
  std::filesystem::path log = dir.path() / "data" / "varnok" / "client.log";
  write_direct_start(dir.path());
  write_file(dir.path() / "mods/broken/mod.toml", modload::testing::minimal_manifest("broken"));
  write_file(dir.path() / "mods/broken/init.lua", "local x =\nfunction end\n");
  Program program(dir.path(), {{"VARNOK_LOG", "info,client=debug"}});
  ASSERT_TRUE(program.wait_for(log, "client::app: atlas built")) << read_text(log) << program.finish().err;
  program.signal(SIGTERM);
  Outcome outcome = program.finish();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  std::string text = read_text(log);
  EXPECT_TRUE(std::regex_search(text, std::regex(" WARN client::app: disabled: mod `broken` errored in init\\.lua[^\n]*"
                                                 "broken/init\\.lua:2:")))
      << text;
}

}  // namespace
}  // namespace varnok::client::program
