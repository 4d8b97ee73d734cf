// Runs the built `server` program and looks at its exit status and output.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "core/modload/file_io.h"
#include "core/modload/test_mods.h"
#include "core/persist/sqlite.h"
#include "core/script/budget.h"
#include "core/script/mod_vm.h"
#include "server/rcon/test_client.h"
#include "server/records/testing/transfer_mod.h"
#include "server/shutdown.h"
#include "server/world/server_world.h"

namespace varnok {
namespace {

using modload::testing::TempDir;
using modload::testing::write_file;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Unread: a pipe whose reading end is closed before the program starts, as when the program
// that read it has quit.
enum class Stdout { File, Terminal, Unread };

// The program started in `cwd` with `args`; `env` entries are set (an empty
// value sets the variable to ""), and VARNOK_LOG and NO_COLOR are cleared first.
// Its standard output is a file, or a terminal of its own that `finish` reads, or unread.
// It starts with SIGPIPE at its default, whatever this test process did with it.
class Program {
 public:
  Program(const std::filesystem::path& cwd, std::vector<std::string> args, std::map<std::string, std::string> env = {},
          Stdout stdout_kind = Stdout::File)
      : out_path_(cwd / ".program.out"), err_path_(cwd / ".program.err") {
    // Emptied before the child exists, so a wait for output never reads what
    // an earlier program left in the same files.
    int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int terminal = -1;
    if (stdout_kind == Stdout::Terminal && ::openpty(&terminal_, &terminal, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "no terminal could be opened";
    }
    int unread[2] = {-1, -1};
    if (stdout_kind == Stdout::Unread) {
      if (::pipe2(unread, O_CLOEXEC) != 0) ADD_FAILURE() << "no pipe could be opened";
      ::close(unread[0]);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::unsetenv("VARNOK_LOG");
      ::unsetenv("NO_COLOR");
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      ::signal(SIGPIPE, SIG_DFL);
      ::dup2(terminal >= 0 ? terminal : unread[1] >= 0 ? unread[1] : out, 1);
      ::dup2(err, 2);
      std::vector<char*> argv;
      std::string program = VARNOK_SERVER_PROGRAM;
      argv.push_back(program.data());
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out);
    ::close(err);
    if (terminal >= 0) ::close(terminal);
    if (unread[1] >= 0) ::close(unread[1]);
  }
  ~Program() {
    if (terminal_ >= 0) ::close(terminal_);
  }

  std::string out() const { return read(out_path_); }

  // Waits until standard output holds `text`, or the program ended.
  // Waits for `text` in the output past its first `from` bytes.
  bool wait_for_output(std::string_view text, size_t from = 0) {
    for (int i = 0; i < 1200; ++i) {
      if (out().find(text, from) != std::string::npos) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        return out().find(text, from) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  void signal(int number) { ::kill(pid_, number); }

  // A program that does not end by itself within a minute is killed, so a
  // missed stop fails the test instead of hanging it.
  Outcome finish() {
    int status = status_;
    for (int i = 0; status < 0 && i < 1200; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
      status = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (status < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    Outcome outcome;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = terminal_ >= 0 ? drain_terminal() : read(out_path_);
    outcome.err = read(err_path_);
    return outcome;
  }

 private:
  static std::string read(const std::filesystem::path& path) {
    auto bytes = modload::read_whole_file(path);
    return bytes.ok() ? *bytes : std::string();
  }

  // What the ended program wrote to its terminal; the read fails once nothing is left.
  std::string drain_terminal() {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(terminal_, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
  }

  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
  int terminal_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
};

Outcome run(const std::filesystem::path& cwd, std::vector<std::string> args,
            std::map<std::string, std::string> env = {}) {
  return Program(cwd, std::move(args), std::move(env)).finish();
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// When the program logged the line holding `at`, by the timestamp the program
// wrote at its start (UTC, to the microsecond); nothing when it has none.
std::optional<std::chrono::microseconds> logged_at(const std::string& log, size_t at) {
  if (at == std::string::npos) return std::nullopt;
  const size_t line = log.rfind('\n', at);
  const std::string stamp = log.substr(line == std::string::npos ? 0 : line + 1, 27);
  std::tm tm{};
  long long micros = 0;
  if (std::sscanf(stamp.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%6lldZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &micros) != 7)
    return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return std::chrono::seconds(::timegm(&tm)) + std::chrono::microseconds(micros);
}

// The lines of a program's output.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// A console client on `port`, tried again until the server's console listens (about 60 s at
// most: a server started under the sanitizers on a loaded machine may take many seconds to
// listen); the last try when none connected.
std::unique_ptr<testing::RconClient> connect_console(uint16_t port) {
  std::unique_ptr<testing::RconClient> console;
  for (int i = 0; i < 6000; ++i) {
    console = std::make_unique<testing::RconClient>(port);
    if (console->connected()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return console;
}

class ServerProgram : public ::testing::Test {
 protected:
  // A configuration "c.toml" whose world runs one mod `m` made of `init`, and
  // the server started on it.
  Program start_with_mod(const std::string& init) {
    write_file(dir_.path() / "c.toml", "bind_addr = \"127.0.0.1:0\"\nmods_path = \"mods\"\n");
    write_file(dir_.path() / "mods/m/mod.toml", modload::testing::minimal_manifest("m"));
    write_file(dir_.path() / "mods/m/init.lua", init);
    return Program(dir_.path(), {"--config", "c.toml"}, {{"NO_COLOR", "1"}});
  }

  // Beside the busy builder and the mods written already, which log "holding"
  // once they hold a tick: a stop sent then ends clean with every changed
  // chunk on disk and, by the program's own clock, within the deadline of the
  // call running plus half a second, the rest of the tick skipped.
  void stop_inside_the_held_tick();

  TempDir dir_;
};

TEST_F(ServerProgram, RefusedCommandLinesEndWithStatusTwo) {
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"--config", "a.toml", "--config", "b.toml"},
      {"--config", ""},
      {"--check-mods", ""},
      {"--create-mod", "m", "--into", ""},
      {"--check-mods", "d", "--config", "c.toml"},
      {"--create-mod", "m", "--check-mods", "d"},
      {"--create-mod", "m", "--config", "c.toml"},
      {"--name", "x", "--config", "c.toml"},
      {"--into", "t"},
      {"--config", "c.toml", "--colour"},
      {"--config"},
      {"--create-mod", "\xff"},
  };
  for (const auto& args : refused) {
    Outcome outcome = run(dir_.path(), args);
    std::string shown = ::testing::PrintToString(args);
    EXPECT_EQ(outcome.status, 2) << shown;
    EXPECT_FALSE(outcome.err.empty()) << shown;
    EXPECT_EQ(outcome.out, "") << shown;
  }
  // A mode that runs fails with 1 at worst: the command line itself was fine.
  EXPECT_EQ(run(dir_.path(), {"--check-mods", "d"}).status, 1);
  Outcome version = run(dir_.path(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "server 0.4.2\n");
  Outcome help = run(dir_.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(contains(help.out, "Headless Varnok voxel engine server"));
  EXPECT_TRUE(contains(help.out, "Required unless `--check-mods` or `--create-mod` is given."));
  EXPECT_FALSE(contains(run(dir_.path(), {"-h"}).out, "Required unless"));
}

TEST_F(ServerProgram, ConfigurationErrorsAreLoggedWithTheirCauses) {
  write_file(dir_.path() / "c.toml", "max_player = 3\n");
  Outcome typo = run(dir_.path(), {"--config", "c.toml"}, {{"NO_COLOR", "1"}});
  EXPECT_EQ(typo.status, 1);
  EXPECT_TRUE(contains(typo.out, "ERROR server: could not parse config file `c.toml`")) << typo.out;
  EXPECT_TRUE(contains(typo.out, "  caused by: ")) << typo.out;
  EXPECT_TRUE(contains(typo.out, "`max_players`")) << typo.out;
  EXPECT_FALSE(contains(typo.out, "varnok server starting"));


  write_file(dir_.path() / "c.toml", "max_players = 0\n");
  Outcome zero = run(dir_.path(), {"--config", "c.toml"}, {{"NO_COLOR", "1"}});
  EXPECT_EQ(zero.status, 1);
  EXPECT_TRUE(contains(zero.out, "invalid config in `c.toml`: max_players must be at least 1")) << zero.out;

  Outcome missing = run(dir_.path(), {"--config", "none.toml"}, {{"NO_COLOR", "1"}});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(contains(missing.out, "could not read config file `none.toml`")) << missing.out;

  // A start that fails reports the start's error and its cause, and leaves
  // no world behind it.
  write_file(dir_.path() / "c.toml", "bind_addr = \"127.0.0.1:0\"\nmods_path = \"absent\"\n");
  Outcome start = run(dir_.path(), {"--config", "c.toml"}, {{"NO_COLOR", "1"}});
  EXPECT_EQ(start.status, 1);
  EXPECT_TRUE(contains(start.out, "INFO server: varnok server starting")) << start.out;
  EXPECT_TRUE(contains(start.out, "ERROR server: could not load mods\n")) << start.out;
  EXPECT_TRUE(contains(start.out, "ERROR server:   caused by: could not scan mod directory `absent`")) << start.out;
  EXPECT_FALSE(contains(start.out, "server running")) << start.out;
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "world"));
}

// The ERROR lines of a run's output, without their time stamps.
std::vector<std::string> error_lines_of(const std::string& out) {
  std::vector<std::string> errors;
  for (const std::string& line : lines_of(out)) {
    const size_t at = line.find(" ERROR ");
    if (at != std::string::npos) errors.push_back(line.substr(at + 1));
  }
  return errors;
}

// A start refused for a file that does not read is reported as its chain,
// one event a link and each link one line of its own: the file, then the
// place and the fault in the reader's words.
TEST_F(ServerProgram, ARefusedStartIsOneEventALinkNamingTheFileAndTheLine) {
  struct Case {
    const char* name;
    std::string config;    // c.toml
    std::string manifest;  // mods/bad/mod.toml, when not empty
    std::vector<std::string> errors;
  };
  const std::string mods = "bind_addr = \"127.0.0.1:0\"\nmods_path = \"mods\"\n";
  const std::string load = "ERROR server: could not load mods";
  // What to do comes first, then what is wrong.
  const std::string mend =
      "ERROR server:   caused by: cannot start with the mod in `mods/bad`: mend `mods/bad/mod.toml`, or move that "
      "folder out of `mods` to start without it";
  const std::string parse = "ERROR server:   caused by: could not parse `mods/bad/mod.toml`";
  const std::vector<Case> cases = {
      {"ValueMissing", mods, "id = \"bad\"\nversion = \n",
       {load, mend, parse,
        "ERROR server:   caused by: line 2, column 11: cannot read the key-value pair: expected a value, saw the end "
        "of the line"}},
      {"KeyMissing", mods, "id = \"bad\"\nversion = \"0.1.0\"\n",
       {load, mend, parse, "ERROR server:   caused by: the key `name` is missing"}},
      {"KeyMissingFromATable", mods, modload::testing::minimal_manifest("bad") + "\n[[setting]]\nid = \"s\"\n",
       {load, mend, parse, "ERROR server:   caused by: line 5, column 1: the key `name` is missing from this table"}},
      {"StringNotClosed", mods, "id = \"bad\nname = \"b\"\n",
       {load, mend, parse, "ERROR server:   caused by: line 1, column 10: the string is not closed before the end of the line"}},
      {"KeyTwice", mods, modload::testing::minimal_manifest("bad") + "name = \"again\"\n",
       {load, mend, parse, "ERROR server:   caused by: line 4, column 8: the key `name` is given twice"}},
      {"WrongType", mods, "id = 3\nname = \"b\"\nversion = \"0.1.0\"\n",
       {load, mend, parse, "ERROR server:   caused by: line 1, column 6: invalid type: integer `3`, expected a string"}},
      {"ConfigSyntax", "max_players = = 3\n", "",
       {"ERROR server: could not parse config file `c.toml`",
        "ERROR server:   caused by: line 1, column 15: cannot read the value: could not determine value type"}},
      {"ConfigKeyTwice", "max_players = 3\nmax_players = 4\n", "",
       {"ERROR server: could not parse config file `c.toml`",
        "ERROR server:   caused by: line 2, column 15: the key `max_players` is given twice"}},
      {"ConfigWrongType", "max_players = \"16\"\n", "",
       {"ERROR server: could not parse config file `c.toml`",
        "ERROR server:   caused by: line 1, column 15: `max_players` takes a whole number up to 4294967295, written "
        "without quotes, such as `max_players = 16`"}},
      {"ConfigAddressUnquoted", "bind_addr = 127.0.0.1:47811\n", "",
       {"ERROR server: could not parse config file `c.toml`",
        "ERROR server:   caused by: line 1, column 13: `bind_addr` takes text in quotes: write "
        "`bind_addr = \"127.0.0.1:47811\"`"}},
      {"NoModsDirectory", "bind_addr = \"127.0.0.1:0\"\nmods_path = \"absent\"\n", "",
       {load, "ERROR server:   caused by: could not scan mod directory `absent`",
        "ERROR server:   caused by: No such file or directory"}},
      // A link whose text holds a line feed is still one event, never two fragments.
      {"LineFeedInAPath", "bind_addr = \"127.0.0.1:0\"\nmods_path = \"no\\nsuch\"\n", "",
       {load, "ERROR server:   caused by: could not scan mod directory `no\\nsuch`",
        "ERROR server:   caused by: No such file or directory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_.path() / "mods");
    write_file(dir_.path() / "c.toml", c.config);
    if (!c.manifest.empty()) {
      write_file(dir_.path() / "mods/bad/mod.toml", c.manifest);
      write_file(dir_.path() / "mods/bad/init.lua", "");
    }
    Outcome outcome = run(dir_.path(), {"--config", "c.toml"}, {{"NO_COLOR", "1"}});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(error_lines_of(outcome.out), c.errors) << outcome.out;
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "world"));
  }
}

TEST_F(ServerProgram, LogColourAndFilterFollowTheEnvironment) {
  // Colour reaches a terminal only, and only while NO_COLOR is unset or empty;
  // a log kept in a file or read through a pipe holds no escape codes.
  write_file(dir_.path() / "c.toml", "max_players = 0\n");
  struct Case {
    Stdout out;
    std::map<std::string, std::string> env;
    bool coloured;
  };
  const std::vector<Case> cases = {
      {Stdout::Terminal, {}, true},
      {Stdout::Terminal, {{"NO_COLOR", ""}}, true},
      {Stdout::Terminal, {{"NO_COLOR", "1"}}, false},
      {Stdout::File, {}, false},
      {Stdout::File, {{"NO_COLOR", ""}}, false},
      {Stdout::File, {{"NO_COLOR", "1"}}, false},
  };
  for (const Case& c : cases) {
    Outcome outcome = Program(dir_.path(), {"--config", "c.toml"}, c.env, c.out).finish();
    std::string shown = (c.out == Stdout::Terminal ? "terminal " : "file ") + ::testing::PrintToString(c.env);
    EXPECT_EQ(outcome.status, 1) << shown;
    EXPECT_TRUE(contains(outcome.out, "max_players must be at least 1")) << shown << outcome.out;
    EXPECT_EQ(outcome.out.find('\x1b') != std::string::npos, c.coloured) << shown << outcome.out;
  }

  // An error line passes "info"; one bad directive makes the whole filter "info".
  // A start that fails once "starting" is logged keeps these runs short.
  write_file(dir_.path() / "c.toml", "bind_addr = \"127.0.0.1:0\"\nmods_path = \"absent\"\n");
  Outcome quiet = run(dir_.path(), {"--config", "c.toml"}, {{"NO_COLOR", "1"}, {"VARNOK_LOG", "error"}});
  EXPECT_FALSE(contains(quiet.out, "varnok server starting"));
  EXPECT_TRUE(contains(quiet.out, "ERROR server: could not load mods")) << quiet.out;
  EXPECT_EQ(quiet.status, 1);
  Outcome bad = run(dir_.path(), {"--config", "c.toml"}, {{"NO_COLOR", "1"}, {"VARNOK_LOG", "error,foo=notalevel"}});
  EXPECT_TRUE(contains(bad.out, "INFO server: varnok server starting")) << bad.out;
}

// A port of the system's choosing: the machine may run other servers.
TEST_F(ServerProgram, RunsAWorldUntilInterrupted) {
  write_file(dir_.path() / "c.toml", "bind_addr = \"127.0.0.1:0\"\n");
  for (int number : {SIGINT, SIGTERM}) {
    std::string shown = "signal " + std::to_string(number);
    std::filesystem::remove_all(dir_.path() / "world");
    Program server(dir_.path(), {"--config", "c.toml"}, {{"NO_COLOR", "1"}});
    ASSERT_TRUE(server.wait_for_output("server running — waiting for shutdown signal (ctrl-c or SIGTERM)"))
        << server.out();
    server.signal(number);
    Outcome outcome = server.finish();
    EXPECT_EQ(outcome.status, 0) << shown << outcome.out;
    const std::string& log = outcome.out;
    size_t starting = log.find("INFO server: varnok server starting");
    size_t running = log.find("INFO server: server running — waiting for shutdown signal (ctrl-c or SIGTERM)");
    size_t stopping = log.find("INFO server: shutting down");
    size_t closed = log.find("INFO server: world flushed and closed");
    ASSERT_NE(starting, std::string::npos) << log;
    EXPECT_TRUE(contains(log, "version=0.4.2")) << log;
    EXPECT_TRUE(contains(log, "config=c.toml")) << log;
    EXPECT_TRUE(contains(log, "tick_rate_hz=20")) << log;
    EXPECT_TRUE(contains(log, "local_addr=127.0.0.1:")) << log;
    EXPECT_TRUE(contains(log, "ticks=")) << log;
    EXPECT_TRUE(contains(log, "dropped=")) << log;
    EXPECT_LT(starting, running) << shown;
    EXPECT_LT(running, stopping) << shown;
    EXPECT_LT(stopping, closed) << shown;
    EXPECT_NE(closed, std::string::npos) << log;
    for (const char* file : {"world/world.sqlite", "world/server-key.pem", "world/server-cert.pem"}) {
      EXPECT_TRUE(std::filesystem::exists(dir_.path() / file)) << shown << " " << file;
    }
  }
}

// The console's `stop` raises the server's own stop flag: the run ends as
// orderly as after a signal, with no signal sent.
TEST_F(ServerProgram, TheConsolesStopEndsTheRunLikeASignal) {
  const uint16_t port = testing::free_tcp_port();
  write_file(dir_.path() / "c.toml", "bind_addr = \"127.0.0.1:0\"\n[rcon]\nbind_addr = \"127.0.0.1:" +
                                         std::to_string(port) + "\"\ntoken = \"sixteen-byte-key\"\n");
  Program server(dir_.path(), {"--config", "c.toml"}, {{"NO_COLOR", "1"}});
  ASSERT_TRUE(server.wait_for_output("server running")) << server.out();
  std::unique_ptr<testing::RconClient> console = connect_console(port);
  ASSERT_TRUE(console->connected());
  console->reply();
  EXPECT_EQ(console->ask("auth sixteen-byte-key").rfind("ok", 0), 0u);
  EXPECT_EQ(console->ask("stop"), "ok: stopping\n.\n");
  Outcome outcome = server.finish();
  EXPECT_EQ(outcome.status, 0) << outcome.out;
  EXPECT_TRUE(contains(outcome.out, "INFO server: shutting down")) << outcome.out;
  EXPECT_TRUE(contains(outcome.out, "INFO server: world flushed and closed")) << outcome.out;
}

// With its standard output a pipe nobody reads any longer, each log line and report fails to be
// written and the program carries on as if it had been read: a world runs until the console
// stops it and is saved, a check of mods ends with its verdict's status.
TEST_F(ServerProgram, AnOutputNobodyReadsEndsNoRun) {
  const uint16_t port = testing::free_tcp_port();
  write_file(dir_.path() / "c.toml", "bind_addr = \"127.0.0.1:0\"\n[rcon]\nbind_addr = \"127.0.0.1:" +
                                         std::to_string(port) + "\"\ntoken = \"sixteen-byte-key\"\n");
  Program server(dir_.path(), {"--config", "c.toml"}, {}, Stdout::Unread);
  std::unique_ptr<testing::RconClient> console = connect_console(port);
  ASSERT_TRUE(console->connected()) << server.finish().status;
  console->reply();
  EXPECT_EQ(console->ask("auth sixteen-byte-key").rfind("ok", 0), 0u);
  EXPECT_EQ(console->ask("stop"), "ok: stopping\n.\n");
  EXPECT_EQ(server.finish().status, 0);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "world/world.sqlite"));

  std::filesystem::create_directory(dir_.path() / "empty");
  EXPECT_EQ(Program(dir_.path(), {"--check-mods", "empty"}, {}, Stdout::Unread).finish().status, 0);
}

// A world whose store refuses every chunk write at the stop: the final save
// tries again for a while, then the run ends unclean instead of claiming a
// flushed world.
TEST_F(ServerProgram, AFinalSaveThatCannotWriteTheChunksEndsUnclean) {
  // A block a tick, each at a new place: the world always has changed chunks. Every fifth
  // tick whose previous block stands says so.
  Program server = start_with_mod(
      "local b = game.register_block{id = 'b', name = 'B'}\n"
      "local n = 0\n"
      "game.register_on_tick(function()\n"
      "  n = n + 1\n"
      "  local before = game.get_block({x = (n - 1) % 64, y = 3, z = 0})\n"
      "  if n % 5 == 0 and before and before.material == b then game.log('a block stands') end\n"
      "  game.set_block({x = n % 64, y = 3, z = 0}, 'm:b')\n"
      "end)\n");
  ASSERT_TRUE(server.wait_for_output("server running")) << server.out();
  {
    auto conn = sqlite::Connection::open(dir_.path() / "world/world.sqlite").value();
    ASSERT_TRUE(conn.set_busy_timeout(5000).ok());
    ASSERT_TRUE(conn.execute_batch("CREATE TRIGGER refuse_insert BEFORE INSERT ON chunks "
                                   "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                                   "CREATE TRIGGER refuse_update BEFORE UPDATE ON chunks "
                                   "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                    .ok());
  }
  // Blocks were placed after the store began refusing: the stop has chunks it cannot write.
  ASSERT_TRUE(server.wait_for_output("a block stands", server.out().size())) << server.out();
  server.signal(SIGINT);
  Outcome outcome = server.finish();
  EXPECT_EQ(outcome.status, 1) << outcome.out;
  EXPECT_TRUE(contains(outcome.out, "failed to flush the world on shutdown: ")) << outcome.out;
  EXPECT_FALSE(contains(outcome.out, "another process held the world's write lock")) << "refused, not locked";
  EXPECT_TRUE(contains(outcome.out, "ERROR server: the server did not shut down cleanly; the last save may be incomplete"))
      << outcome.out;
  EXPECT_FALSE(contains(outcome.out, "world flushed and closed")) << outcome.out;
}

// A block a tick in each of four chunks, each at a new place: the world
// always has changed chunks, and the saves always have writes to hand over.
constexpr const char* kBusyBuilder =
    "local b = game.register_block{id = 'b', name = 'B'}\n"
    "local n, begun = 0, false\n"
    "game.register_on_tick(function()\n"
    "  n = n + 1\n"
    "  if not begun and n > 1 then\n"
    "    local landed = 0\n"
    "    for k = 0, 3 do\n"
    "      local at = game.get_block({x = k * 16 + (n - 1) % 16, y = 3, z = 0})\n"
    "      if at and at.material == b then landed = landed + 1 end\n"
    "    end\n"
    "    if landed == 4 then begun = true game.log('the builder has begun') end\n"
    "  end\n"
    "  for k = 0, 3 do game.set_block({x = k * 16 + n % 16, y = 3, z = 0}, 'm:b') end\n"
    "end)\n";
// Said by the busy builder once the last tick's edits stand in each of its four chunks.
constexpr const char* kBuilderBegun = "the builder has begun";

// How many of the four chunks the busy builder edits have a row on disk; -1
// when the world cannot be read.
int64_t built_chunks_on_disk(const std::filesystem::path& world) {
  auto conn = sqlite::Connection::open(world / "world.sqlite");
  if (!conn.ok()) return -1;
  auto rows = conn->prepare("SELECT COUNT(*) FROM chunks WHERE domain = 'overworld' AND y = 0 AND z = 0 "
                            "AND x BETWEEN 0 AND 3");
  if (!rows.ok() || !rows->step().ok()) return -1;
  auto count = rows->column_int(0);
  return count.ok() ? std::move(count).value() : -1;
}

void ServerProgram::stop_inside_the_held_tick() {
  Program server = start_with_mod(kBusyBuilder);
  ASSERT_TRUE(server.wait_for_output(kBuilderBegun)) << server.out();
  ASSERT_TRUE(server.wait_for_output("holding")) << server.out();
  server.signal(SIGINT);
  Outcome outcome = server.finish();
  EXPECT_EQ(outcome.status, 0) << outcome.out;
  const std::string& log = outcome.out;
  EXPECT_TRUE(contains(log, "INFO server: world flushed and closed")) << log;
  EXPECT_EQ(built_chunks_on_disk(dir_.path() / "world"), 4) << log;
  const auto stopping = logged_at(log, log.find("INFO server: shutting down"));
  const auto stopped = logged_at(log, log.find("simulation stopped"));
  ASSERT_TRUE(stopping && stopped) << log;
  EXPECT_LT(*stopped - *stopping,
            std::chrono::duration_cast<std::chrono::microseconds>(
                script::entry_time_limit(script::ModVm::kServerBudget) + std::chrono::milliseconds(500)))
      << log;
}

// Another connection (an operator's shell, a backup) holds the world's write
// lock for as long as the test keeps it.
class WriteLock {
 public:
  explicit WriteLock(const std::filesystem::path& world)
      : conn_(sqlite::Connection::open(world / "world.sqlite").value()) {
    EXPECT_TRUE(conn_.set_busy_timeout(5000).ok());
    EXPECT_TRUE(conn_.execute_batch("BEGIN IMMEDIATE").ok());
  }
  ~WriteLock() { release(); }
  void release() {
    if (held_) (void)conn_.execute_batch("ROLLBACK");
    held_ = false;
  }
  sqlite::Connection& connection() { return conn_; }

 private:
  sqlite::Connection conn_;
  bool held_ = true;
};

// A stop while another process keeps the write lock: the writes the running
// saves had queued, the last saves and the flush share the flush's few
// seconds; then the run ends unclean, each failed write said as it failed.
TEST_F(ServerProgram, AStopWhileAnotherProcessHoldsTheWriteLockEndsUncleanInSeconds) {
  Program server = start_with_mod(kBusyBuilder);
  ASSERT_TRUE(server.wait_for_output(kBuilderBegun)) << server.out();
  WriteLock lock(dir_.path() / "world");
  // Past the store's five seconds of waiting: a write has failed while the
  // server runs, and the saves went on meanwhile.
  ASSERT_TRUE(server.wait_for_output("could not save ")) << server.out();
  const size_t failed_while_running = server.out().find("could not save ");
  server.signal(SIGINT);
  Outcome outcome = server.finish();
  // Still locked: every write after the signal failed. A drain that waited out every queued
  // write would take minutes, and `finish` kills a program still running after a minute, which
  // ends it with a signal's status instead.
  EXPECT_EQ(outcome.status, 1) << outcome.out;
  const std::string& log = outcome.out;
  const size_t stopping = log.find("INFO server: shutting down");
  const size_t flush_failed = log.find("failed to flush the world on shutdown: ");
  ASSERT_NE(stopping, std::string::npos) << log;
  ASSERT_NE(flush_failed, std::string::npos) << log;
  EXPECT_LT(failed_while_running, stopping) << log;
  EXPECT_TRUE(contains(log, "ERROR server: the server did not shut down cleanly; the last save may be incomplete"))
      << log;
  EXPECT_FALSE(contains(log, "world flushed and closed")) << log;
  // The whole final save keeps to one window of a few seconds, by the
  // program's own clock: the stop's grace for the last tick bounds it with
  // room to spare, where a wait per queued write would take minutes.
  const auto stopped_at = logged_at(log, stopping);
  const auto failed_at = logged_at(log, flush_failed);
  ASSERT_TRUE(stopped_at && failed_at) << log;
  EXPECT_LT(*failed_at - *stopped_at, std::chrono::microseconds(shutdown::kStopGrace)) << log;
  EXPECT_TRUE(contains(log, "ERROR varnok_server::handle: another process held the world's write lock (a `sqlite3` "
                            "shell, a backup) through the final save; what it kept out is not on disk "
                            "path=world/world.sqlite"))
      << log;
  // The stop follows a failed write closely, and the save that collected it
  // handed the writer a new batch in the same phase: that batch still has
  // most of its five seconds of patience when the stop's few run out. The
  // writes still queued failed one by one, each said before the flush gave up.
  const size_t gave_up = log.find("gave up waiting for the database; the writes still queued fail unwritten");
  ASSERT_NE(gave_up, std::string::npos) << log;
  EXPECT_LT(stopping, gave_up) << log;
  EXPECT_LT(gave_up, flush_failed) << log;
  const size_t unwritten = log.find("could not save ", gave_up);
  EXPECT_NE(unwritten, std::string::npos) << log;
  EXPECT_LT(unwritten, flush_failed) << log;
  EXPECT_EQ(log.find("could not save ", flush_failed), std::string::npos) << log;
}

// The lock let go while the stop waits: the stop still ends clean, with every
// changed chunk on disk.
TEST_F(ServerProgram, AStopWhoseWriteLockIsReleasedMeanwhileEndsClean) {
  Program server = start_with_mod(kBusyBuilder);
  ASSERT_TRUE(server.wait_for_output(kBuilderBegun)) << server.out();
  {
    // Held from before the stop until the stop says it waits for it.
    WriteLock lock(dir_.path() / "world");
    server.signal(SIGINT);
    ASSERT_TRUE(server.wait_for_output(world::kStopWaitsForLock)) << server.out();
  }
  Outcome outcome = server.finish();
  EXPECT_EQ(outcome.status, 0) << outcome.out;
  EXPECT_TRUE(contains(outcome.out, "INFO server: world flushed and closed")) << outcome.out;
  EXPECT_EQ(built_chunks_on_disk(dir_.path() / "world"), 4) << outcome.out;
}

// Twenty mods whose ticks each hold the thread as long as their budget lets
// them, beside the busy builder: a stop that comes inside such a tick waits
// for the call running, within its deadline, and skips the rest of the tick;
// every changed chunk is still saved.
TEST_F(ServerProgram, AStopInsideATickHeldByManyModsEndsWithinTheDeadline) {
  for (int m = 0; m < 20; ++m) {
    const std::string id = std::string("h").append(std::to_string(m));
    write_file(dir_.path() / "mods" / id / "mod.toml", modload::testing::minimal_manifest(id));
    write_file(dir_.path() / "mods" / id / "init.lua",
               "local calls = 0 game.register_on_tick(function() calls = calls + 1 "
               "if calls > 40 then game.log('holding') while true do end end end)");
  }
  stop_inside_the_held_tick();
}

// A hundred mods whose entity steps each hold the thread for a while once
// their entities have been stepped a few times: the tick's bound keeps the
// tick from asking them all, and a stop that comes inside such a tick waits
// for the step running at most, skipping the rest; every changed chunk is
// still saved.
TEST_F(ServerProgram, AStopInsideATickHeldByManyEntityStepsEndsWithinTheDeadline) {
  for (int m = 0; m < 100; ++m) {
    const std::string id = std::string("s").append(std::to_string(m));
    write_file(dir_.path() / "mods" / id / "mod.toml", modload::testing::minimal_manifest(id));
    write_file(dir_.path() / "mods" / id / "init.lua",
               "local spawned, steps = false, 0\n"
               "game.register_on_tick(function()\n"
               "  if not spawned then spawned = game.spawn_entity({pos = {x = " + std::to_string(m % 32) +
                   " + 0.5, y = 4, z = 0.5}}) ~= nil end\n"
               "end)\n"
               "game.register_on_entity_step(function()\n"
               "  steps = steps + 1\n"
               "  if steps == 10 then game.log('holding') end\n"
               "  if steps >= 10 then for i = 1, 10000000 do end end\n"
               "end)\n");
  }
  stop_inside_the_held_tick();
}

// The console's `save` answers at once; the log says when the save landed,
// and a server killed after that line has every change made before the
// command on disk. A held write lock keeps the save from landing meanwhile.
TEST_F(ServerProgram, TheConsolesSaveIsLoggedOnceItIsOnDisk) {
  const uint16_t port = testing::free_tcp_port();
  write_file(dir_.path() / "c.toml", "bind_addr = \"127.0.0.1:0\"\nmods_path = \"mods\"\n[rcon]\nbind_addr = "
                                         "\"127.0.0.1:" + std::to_string(port) +
                                         "\"\ntoken = \"sixteen-byte-key\"\n");
  write_file(dir_.path() / "mods/m/mod.toml", modload::testing::minimal_manifest("m"));
  write_file(dir_.path() / "mods/m/init.lua", kBusyBuilder);
  Program server(dir_.path(), {"--config", "c.toml"}, {{"NO_COLOR", "1"}});
  ASSERT_TRUE(server.wait_for_output("server running")) << server.out();
  std::unique_ptr<testing::RconClient> console = connect_console(port);
  ASSERT_TRUE(console->connected());
  console->reply();
  EXPECT_EQ(console->ask("auth sixteen-byte-key").rfind("ok", 0), 0u);
  ASSERT_TRUE(server.wait_for_output(kBuilderBegun)) << server.out();
  {
    WriteLock lock(dir_.path() / "world");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(console->ask("save"), "ok: save requested\n.\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_FALSE(contains(server.out(), "the requested save is on disk")) << server.out();
  }
  ASSERT_TRUE(server.wait_for_output("INFO varnok_server::handle: the requested save is on disk")) << server.out();
  server.signal(SIGKILL);
  (void)server.finish();
  EXPECT_EQ(built_chunks_on_disk(dir_.path() / "world"), 4);
}

// A server killed at any moment of its running saves, over and over, leaves
// every move between two records whole: two containers, two stored keys, or
// a container and a key, each move made within one tick. The kills fall at
// moments drawn from each seed, while the mod keeps every save's round some
// ticks long; each restart counts every pair before it moves again.
TEST_F(ServerProgram, AKillDuringTheRunningSavesNeverSplitsAMove) {
  const std::string mod = testing::transfer_mod({});
  const auto found = [](const std::string& out) {
    // The line's text, without the fields after it.
    const size_t at = out.find(testing::kTransferFound);
    return at == std::string::npos ? std::string("(nothing found)") : out.substr(at, out.find(" mod_id=", at) - at);
  };
  {
    // Set up, then stopped in order: the stop's whole save holds the pairs.
    Program server = start_with_mod(mod);
    ASSERT_TRUE(server.wait_for_output(testing::kTransferMoving)) << server.out();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server.signal(SIGINT);
    const Outcome outcome = server.finish();
    ASSERT_EQ(outcome.status, 0) << outcome.out;
    ASSERT_TRUE(contains(outcome.out, testing::kTransferSetUp)) << outcome.out;
  }
  for (const uint32_t seed : {11u, 23u, 37u, 41u}) {
    std::mt19937 draw(seed);
    const auto moving_for = std::chrono::milliseconds(100 + draw() % 900);
    Program server = start_with_mod(mod);
    ASSERT_TRUE(server.wait_for_output(testing::kTransferMoving)) << server.out();
    EXPECT_EQ(found(server.out()), testing::kTransferWhole) << "before the kill of seed " << seed;
    std::this_thread::sleep_for(moving_for);
    server.signal(SIGKILL);
    (void)server.finish();
  }
  Program server = start_with_mod(mod);
  ASSERT_TRUE(server.wait_for_output(testing::kTransferMoving)) << server.out();
  EXPECT_EQ(found(server.out()), testing::kTransferWhole) << "after the last kill";
  server.signal(SIGINT);
  EXPECT_EQ(server.finish().status, 0);
}

// What a mod logs is one line, whatever bytes it holds: no terminal controls,
// no line that looks like a record of its own.
TEST_F(ServerProgram, ModTextReachesTheLogAsOneEscapedLine) {
  Program server = start_with_mod(
      "game.log('\\27[2J\\27[31mX\\n2026-01-01 forged')\n"
      "print('p\\rq', 1, nil, '\\27]0;title\\7')\n");
  ASSERT_TRUE(server.wait_for_output("server running")) << server.out();
  server.signal(SIGINT);
  Outcome outcome = server.finish();
  EXPECT_EQ(outcome.status, 0) << outcome.out;
  EXPECT_EQ(outcome.out.find('\x1b'), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.out.find('\r'), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.out.find("\n2026-01-01 forged"), std::string::npos) << outcome.out;
  EXPECT_TRUE(contains(outcome.out, ": \\u{1b}[2J\\u{1b}[31mX\\n2026-01-01 forged mod_id=m\n")) << outcome.out;
  EXPECT_TRUE(contains(outcome.out, ": p\\rq\\t1\\tnil\\t\\u{1b}]0;title\\u{7} mod_id=m\n")) << outcome.out;
}

// What an operator needs to mend a mod set is in the log once: a mod that
// every VM refused is one line naming them all and the reason, and an
// enabled id that no mod has is named.
TEST_F(ServerProgram, AModThatFailsToLoadIsLoggedOnceAndAnUnknownEnabledIdIsNamed) {
  write_file(dir_.path() / "c.toml", "bind_addr = \"127.0.0.1:0\"\nmods_path = \"mods\"\n"
                                     "enabled_mods = [\"bad\", \"good\", \"meadoww\"]\n");
  write_file(dir_.path() / "mods/bad/mod.toml", modload::testing::minimal_manifest("bad"));
  write_file(dir_.path() / "mods/bad/init.lua", "local x =\nfunction end\n");
  write_file(dir_.path() / "mods/good/mod.toml", modload::testing::minimal_manifest("good"));
  write_file(dir_.path() / "mods/good/init.lua", "game.register_block{id = 'b', name = 'B'}");
  Program server(dir_.path(), {"--config", "c.toml"}, {{"NO_COLOR", "1"}, {"VARNOK_GEN_THREADS", "3"}});
  ASSERT_TRUE(server.wait_for_output("server running")) << server.out();
  server.signal(SIGINT);
  Outcome outcome = server.finish();
  EXPECT_EQ(outcome.status, 0) << outcome.out;

  std::vector<std::string> about_bad;
  for (const std::string& line : lines_of(outcome.out)) {
    if (contains(line, "mod_id=bad")) about_bad.push_back(line);
  }
  ASSERT_EQ(about_bad.size(), 1u) << outcome.out;
  // The summary that counts the mod as disabled comes after the line that says why.
  EXPECT_LT(outcome.out.find("mod_id=bad"), outcome.out.find("mods loaded and registries frozen")) << outcome.out;
  EXPECT_TRUE(contains(about_bad[0], "ERROR varnok_core::script::host: mod failed to load and is disabled; the rest "
                                     "of the set continues mod_id=bad error=mod `bad` errored in init.lua "
                                     "reason=bad/init.lua:2: '(' expected near 'end' "
                                     "vms=simulation, worldgen-0, worldgen-1, worldgen-2"))
      << about_bad[0];
  EXPECT_TRUE(contains(outcome.out, "WARN varnok_server::handle: `enabled_mods` names a mod that is not in the mod "
                                    "directory; it is not loaded mod_id=meadoww path=mods\n"))
      << outcome.out;
  EXPECT_FALSE(contains(outcome.out, "mod_id=good")) << outcome.out;
}

TEST_F(ServerProgram, CheckModsPrintsItsVerdict) {
  Outcome missing = run(dir_.path(), {"--check-mods", "/nonexistent"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "checking mods in `/nonexistent`\n  no such directory: `/nonexistent`\nFAILED\n");
  EXPECT_EQ(missing.err, "");

  std::filesystem::create_directory(dir_.path() / "empty");
  Outcome empty = run(dir_.path(), {"--check-mods", "empty"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out,
            "checking mods in `empty`\n  no mods loaded\n  ran 1 tick(s) of the mods' tick hooks\n"
            "  warning: no blocks registered; this mod set has no placeable content\n"
            "  warning: no mods found under `empty`\nOK\n");

  write_file(dir_.path() / "mods/bad/mod.toml", modload::testing::minimal_manifest("bad"));
  write_file(dir_.path() / "mods/bad/init.lua", "local x =\nfunction end\n");
  write_file(dir_.path() / "mods/good/mod.toml", modload::testing::minimal_manifest("good"));
  write_file(dir_.path() / "mods/good/init.lua", "game.register_block{id = 'b', name = 'B'}");
  Outcome failing = run(dir_.path(), {"--check-mods", "mods"}, {{"NO_COLOR", "1"}});
  EXPECT_EQ(failing.status, 1);
  EXPECT_TRUE(contains(failing.out, "  1 mod(s) loaded, in order:\n    good 0.1.0\n")) << failing.out;
  // The whole report on standard output, so `> file` keeps all of it.
  EXPECT_EQ(failing.err, "");
  EXPECT_TRUE(contains(failing.out,
                       "  1 mod(s) FAILED:\n    bad: mod `bad` errored in init.lua: bad/init.lua:2: '(' expected near "
                       "'end'\n"))
      << failing.out;
  EXPECT_TRUE(contains(failing.out, "\nFAILED — a live server would disable each mod that fails to load")) << failing.out;
}

// Run inside a mod's own folder, as an author at work does, the check checks
// that mod, and its faults still fail it.
TEST_F(ServerProgram, CheckModsInsideAModsOwnFolderChecksThatMod) {
  std::filesystem::create_directory(dir_.path() / "T");
  ASSERT_EQ(run(dir_.path(), {"--create-mod", "cool_blocks", "--into", "T"}).status, 0);
  const std::string alone =
      "`.` holds a mod.toml, so it is one mod's own folder: checking that mod alone (to check it beside other mods, "
      "run the check on the folder that holds them all)\n";
  Outcome fresh = run(dir_.path() / "T/cool_blocks", {"--check-mods", "."}, {{"NO_COLOR", "1"}});
  EXPECT_EQ(fresh.status, 0) << fresh.out << fresh.err;
  EXPECT_TRUE(fresh.out.starts_with(alone + "checking mods in `.`\n  1 mod(s) loaded, in order:\n    cool_blocks 0.1.0\n"))
      << fresh.out;
  EXPECT_TRUE(contains(fresh.out, "    cool_blocks:beacon (id 2)\n")) << fresh.out;
  EXPECT_TRUE(fresh.out.ends_with("\nOK\n")) << fresh.out;

  write_file(dir_.path() / "T/cool_blocks/init.lua", "local x =\nfunction end\n");
  Outcome broken = run(dir_.path() / "T/cool_blocks", {"--check-mods", "."}, {{"NO_COLOR", "1"}});
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(broken.out.starts_with(alone)) << broken.out;
  EXPECT_TRUE(contains(broken.out, "    cool_blocks: mod `cool_blocks` errored in init.lua: cool_blocks/init.lua:2: "
                                   "'(' expected near 'end'\n"))
      << broken.out;
}

// The example world the README points a newcomer to loads cleanly, warning-free.
TEST_F(ServerProgram, TheExampleModPassesTheCheck) {
  const std::string examples = std::string(VARNOK_SOURCE_DIR) + "/examples";
  Outcome checked = run(dir_.path(), {"--check-mods", examples}, {{"NO_COLOR", "1"}});
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  EXPECT_TRUE(contains(checked.out, "  1 mod(s) loaded, in order:\n    meadow 0.2.0\n")) << checked.out;
  EXPECT_FALSE(contains(checked.out, "warning")) << checked.out;
  EXPECT_TRUE(checked.out.ends_with("\nOK\n")) << checked.out;
}

TEST_F(ServerProgram, CreateModWritesAndChecksOnce) {
  std::filesystem::create_directory(dir_.path() / "T");
  Outcome created = run(dir_.path(), {"--create-mod", "cool_blocks", "--into", "T"});
  EXPECT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.out,
            "created `T/cool_blocks`\nchecked: it loads and registers cool_blocks:beacon\n"
            "Put it in the server's mods directory and read its README.md.\n");

  auto before = modload::read_whole_file(dir_.path() / "T/cool_blocks/init.lua");
  Outcome again = run(dir_.path(), {"--create-mod", "cool_blocks", "--into", "T", "--name", "Other"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            "cannot create the mod `cool_blocks`\n  `T/cool_blocks` already exists; a template never overwrites\n");
  EXPECT_EQ(*modload::read_whole_file(dir_.path() / "T/cool_blocks/init.lua"), *before);

  Outcome bad_id = run(dir_.path(), {"--create-mod", "Cool"});
  EXPECT_EQ(bad_id.status, 1);
  EXPECT_EQ(bad_id.err,
            "cannot create the mod `Cool`\n  `Cool` is not a mod id: lowercase letters, digits and underscores, "
            "starting with a letter\n");
}

}  // namespace
}  // namespace varnok
