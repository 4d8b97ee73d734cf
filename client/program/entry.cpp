/*
 * Takes the process from its first call to its exit status. Logging is set up before the handover
 * and the start-up sequence, so whatever those two log has somewhere to go. Setting it up moves
 * the previous log aside before the new one is opened, and falls back to standard output when
 * there is no file to write to.
 */
#include "client/program/entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include "client/config/paths.h"
#include "client/handover.h"
#include "client/program/run.h"
#include "core/log.h"
#include "core/log_file.h"
#include "core/process.h"

namespace varnok::client::program {

void keep_previous_log(const std::filesystem::path& dir) {
  std::error_code ec;
  auto size = std::filesystem::file_size(dir / "client.log", ec);
  // A first run has no client.log: file_size sets `ec` and nothing is renamed.
  if (ec || size == 0) return;
  std::filesystem::rename(dir / "client.log", dir / "client.1.log", ec);
}

int open_log_file(const std::filesystem::path& dir) {
  return ::open((dir / "client.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

void set_up_logging() {
  log::Filter filter = log::Filter::from_env();
  std::filesystem::path dir = config::data_dir();
  std::optional<std::filesystem::path> carried = config::carry_old_data_dir(dir);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  int fd = -1;
  if (!ec) {
    // Must come before the open, whose O_TRUNC would empty the log being kept.
    keep_previous_log(dir);
    fd = open_log_file(dir);
  }
  if (fd >= 0) {
    log::init_with_file(std::move(filter), fd, log::FileBound{dir / "client.log", dir / "client.1.log", kLogFileCap});
  } else {
    log::init(std::move(filter), {log::Output::Stdout, log::colour_wanted(STDOUT_FILENO)});
  }
  // Reported only now, since no log existed yet when the directory was carried across.
  if (carried) {
    log::info("client", "carried the data directory across from the old name",
              {{"from", carried->string()}, {"to", dir.string()}});
  }
}

std::string failure_report(const Error& error) { return "varnok client: " + error.to_string() + "\n"; }

int client_main() {
  process::ignore_broken_pipes();
  set_up_logging();
  handover::hand_over();
  Result<void> outcome = run();
  if (outcome.ok()) return 0;
  std::string report = failure_report(outcome.error());
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  return 1;
}

}  // namespace varnok::client::program
