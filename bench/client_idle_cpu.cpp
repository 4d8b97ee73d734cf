// How much CPU the built client uses while nobody touches it: the program started headless
// (the offscreen video driver, Mesa's software rasteriser, no sound card) in a directory of its
// own, left alone for a while once its window is up, and its CPU time over that while read from
// /proc: the whole process as a share of one core, then each thread name's share.
//
//   client_idle_cpu [--seconds N] [--settle N] [--world MOD_DIR] [--program CLIENT]
//
// Without --world the client shows its front screen. With --world it starts straight into a
// world hosted in the same process (menu = false) with the mod at MOD_DIR as its only mod, and
// the measuring starts once the world has been built. --settle is how long to wait after that
// before measuring (2 s on the front screen, 10 s in a world): a hilly world at the default view
// distance takes minutes on the software rasteriser to arrive and be meshed, and only then is
// the player really idle. --program measures another build of the client (an older one, for a
// before-and-after figure).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// utime + stime of a /proc stat file in clock ticks, and the thread's name; the name sits in
// parentheses and may itself hold spaces or parentheses.
struct Stat {
  std::string name;
  unsigned long long ticks = 0;
};
Stat read_stat(const fs::path& path) {
  const std::string text = read_text(path);
  Stat stat;
  const size_t open = text.find('(');
  const size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return stat;
  stat.name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  // Fields 3 to 13 come before utime (14) and stime (15).
  for (int i = 3; i <= 13 && rest >> field; ++i) {
  }
  unsigned long long user = 0, system = 0;
  rest >> user >> system;
  stat.ticks = user + system;
  return stat;
}

// Each live thread's ticks by thread id, with its name.
std::map<std::string, Stat> thread_stats(pid_t pid) {
  std::map<std::string, Stat> stats;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
    stats[task.path().filename().string()] = read_stat(task.path() / "stat");
  }
  return stats;
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

int usage() {
  std::fprintf(stderr, "usage: client_idle_cpu [--seconds N] [--settle N] [--world MOD_DIR] [--program CLIENT]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  std::optional<int> settle;
  std::optional<fs::path> world_mod;
  std::string program = VARNOK_CLIENT_PROGRAM;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--settle") == 0 && i + 1 < argc) {
      settle = std::max(0, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--world") == 0 && i + 1 < argc) {
      world_mod = fs::absolute(argv[++i]);
    } else if (std::strcmp(argv[i], "--program") == 0 && i + 1 < argc) {
      program = fs::absolute(argv[++i]).string();
    } else {
      return usage();
    }
  }

  char pattern[] = "/tmp/client-idle-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  const fs::path log = dir / "data" / "varnok" / "client.log";
  std::string ready = "window ready";
  if (world_mod) {
    std::error_code ec;
    fs::create_directories(dir / "mods", ec);
    fs::create_directory_symlink(*world_mod, dir / "mods" / world_mod->filename(), ec);
    write_file(dir / "client.toml", "menu = false\nserver = \"embedded\"\nworld_path = \"worlds/idle\"\n"
                                    "mods_path = \"mods\"\n");
    ready = "client::app: atlas built";
  }

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::setenv("VARNOK_LOG", "info,client=debug", 1);
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    char* args[] = {program.data(), nullptr};
    ::execv(program.c_str(), args);
    ::_exit(127);
  }

  // Up to two minutes for the window (and the world) to come up, then a little more for the
  // first frames and the hosted world's first chunks to settle.
  bool up = false;
  for (int i = 0; i < 1200 && !up; ++i) {
    up = read_text(log).find(ready) != std::string::npos;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "the client ended before its window was up\n");
      return 1;
    }
  }
  if (!up) {
    std::fprintf(stderr, "the client did not come up; its log:\n%s\n", read_text(log).c_str());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(settle.value_or(world_mod ? 10 : 2)));

  const fs::path stat_path = fs::path("/proc") / std::to_string(pid) / "stat";
  const Stat before = read_stat(stat_path);
  const std::map<std::string, Stat> threads_before = thread_stats(pid);
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const Stat after = read_stat(stat_path);
  const std::map<std::string, Stat> threads_after = thread_stats(pid);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();

  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);

  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const auto share = [&](unsigned long long ticks) { return 100.0 * static_cast<double>(ticks) / tick / wall; };
  std::printf("%s: %.1f%% of one core over %.1f s\n", world_mod ? "in the world" : "idle front screen",
              share(after.ticks - before.ticks), wall);
  std::map<std::string, unsigned long long> by_name;
  for (const auto& [tid, stat] : threads_after) {
    auto earlier = threads_before.find(tid);
    by_name[stat.name] += stat.ticks - (earlier == threads_before.end() ? 0 : earlier->second.ticks);
  }
  for (const auto& [name, ticks] : by_name) {
    if (ticks > 0) std::printf("  %-20s %5.1f%%\n", name.c_str(), share(ticks));
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
