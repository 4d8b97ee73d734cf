/*
 * Hands a directly started client over to the launcher, and clears the failure count in
 * install.json for a client the launcher started. hand_over spawns the first candidate of
 * launcher_path that exists and exits; every other outcome returns to the caller, which carries on
 * as the client. note_clean_start leads through clean_start_task and record_clean_start to
 * clear_failed_starts, which decides whether the file needs writing. VARNOK_LAUNCHED divides the
 * two halves: when set, it stops the handover and permits the record.
 */
#include "client/handover.h"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include <nlohmann/json.hpp>

#include "client/install_root.h"
#include "core/files.h"
#include "core/log.h"

extern char** environ;

namespace varnok::client::handover {
namespace {

constexpr std::string_view kTarget = "client::handover";

bool env_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// This process's arguments without its program name.
std::vector<std::string> own_arguments() {
  // Each argument in cmdline ends with a null byte, so cutting at every null keeps an empty
  // argument as an empty string instead of dropping it.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

bool is_launcher_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

std::vector<std::filesystem::path> launcher_path(const std::filesystem::path& install_root, bool windows) {
  if (windows) return {install_root / "varnok.exe"};
  return {install_root / "Varnok.app" / "Contents" / "MacOS" / "varnok", install_root / "varnok"};
}

void hand_over() {
  const auto root = install_root();
  if (!root) return;
  // The spawned launcher gets VARNOK_HANDED_OVER in its environment, so a client that inherits it
  // stays here instead of handing over again.
  if (env_set("VARNOK_LAUNCHED") || env_set("VARNOK_HANDED_OVER")) return;

  std::optional<std::filesystem::path> launcher;
  for (auto& candidate : launcher_path(*root, /*windows=*/false)) {
    if (is_launcher_file(candidate)) {
      launcher = std::move(candidate);
      break;
    }
  }
  if (!launcher) {
    log::warn(kTarget, "no launcher beside this install; starting without it");
    return;
  }

  std::vector<std::string> args = own_arguments();
  args.insert(args.begin(), "--");
  args.insert(args.begin(), launcher->string());
  std::vector<char*> argv;
  // Pointers are taken only once args is complete, since a later insert could move the strings
  // they point into.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::string handed_over = "VARNOK_HANDED_OVER=1";
  std::vector<char*> envp;
  // Drops an existing entry first: an empty "VARNOK_HANDED_OVER=" passes the check above and would
  // otherwise stand ahead of the new one. 19 is the length of the name with its equals sign.
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "VARNOK_HANDED_OVER=", 19) != 0) envp.push_back(*e);
  envp.push_back(handed_over.data());
  envp.push_back(nullptr);

  // The launcher starts with SIGPIPE at its default, not ignored as this program has it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // An ignored signal stays ignored across exec, and the set of defaults takes effect only with
  // this flag.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so errno is not consulted.
  const int err = ::posix_spawn(&pid, launcher->c_str(), nullptr, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  if (err != 0) {
    log::warn(kTarget, "could not hand over to the launcher; starting without it",
              {{"launcher", launcher->string()}, {"err", std::error_code(err, std::system_category()).message()}});
    return;
  }
  std::exit(0);
}

void note_clean_start() {
  static std::once_flag once;
  std::call_once(once, clean_start_task);
}

void clean_start_task() {
  const auto root = install_root();
  if (!root || !env_set("VARNOK_LAUNCHED")) return;
  if (auto done = record_clean_start(*root); !done)
    log::warn(kTarget, "could not record a clean start in install.json", {{"err", done.error().message()}});
}

// Writes beside the record and renames over it, so a reader finds either the old text or the new
// one, not half of it. The inner scope closes the stream before the rename.
Result<void, std::error_code> record_clean_start(const std::filesystem::path& install_root) {
  auto text = read_file(install_root / "install.json");
  if (!text) return {};
  const auto updated = clear_failed_starts(*text);
  if (!updated) return {};
  const auto started = install_root / "install.json.started";
  {
    std::ofstream out(started, std::ios::binary | std::ios::trunc);
    // EIO stands in when errno is 0, because a zero code would read as success.
    if (!out) return std::error_code(errno ? errno : EIO, std::system_category());
    out << *updated;
    out.flush();
    if (!out) return std::error_code(errno ? errno : EIO, std::system_category());
  }
  std::error_code ec;
  std::filesystem::rename(started, install_root / "install.json", ec);
  if (ec) return ec;
  return {};
}

std::optional<std::string> clear_failed_starts(std::string_view record) {
  nlohmann::json value = nlohmann::json::parse(record, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto it = value.find("failed_starts");
  if (it == value.end()) return std::nullopt;
  // The type is checked before get, which throws on a string. Only an integer 0 counts as already
  // clear: 0.0, -1 and "3" are all rewritten to 0.
  if ((it->is_number_unsigned() || it->is_number_integer()) && it->get<int64_t>() == 0) return std::nullopt;
  *it = 0;
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace varnok::client::handover
