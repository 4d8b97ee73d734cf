/*
 * Turns a configuration path into a process exit status: the loaded configuration is logged in
 * brief, converted to start options and passed to the call whose result becomes the result of the
 * run. Failures travel up as error values, and the public function logs them and maps them to 1.
 */
#include "server/main/run.h"

#include <algorithm>
#include <string_view>

#include "core/error.h"
#include "core/log.h"
#include "server/config.h"
#include "server/run_options.h"
#include "server/serve.h"

namespace varnok::program {
namespace {

constexpr const char* kTarget = "server";
constexpr const char* kVersion = "0.4.2";

Result<void> run(const std::filesystem::path& config_path) {
  ServerOptions options;
  {
    // The file's record is not kept once the start options are made from it.
    auto config = Config::load(config_path);
    // Returning here keeps the starting line out of the log when the configuration cannot be
    // loaded.
    if (!config.ok()) return config.error().to_error();
    log::info(kTarget, "varnok server starting",
              {{"version", kVersion},
               {"config", config_path.string()},
               {"bind_addr", config->bind_addr.to_string()},
               {"world_path", config->world_path.string()},
               {"max_players", config->max_players}});
    options = server_options_from_config(*config);
  }
  return serve_until_stopped(options);
}

}  // namespace

int run_server(const std::filesystem::path& config_path) {
  auto outcome = run(config_path);
  if (outcome.ok()) return 0;
  log::error_chain(kTarget, "", outcome.error());
  return 1;
}

}  // namespace varnok::program
