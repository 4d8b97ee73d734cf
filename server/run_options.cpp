/*
 * Carries a parsed Config over into ServerOptions field by field, with no file access and no error
 * path.
 */
#include "server/run_options.h"

#include <algorithm>

namespace varnok {

ServerOptions server_options_from_config(const Config& config) {
  ServerOptions options;
  options.seed = config.seed;
  options.world_path = config.world_path;
  options.operators = config.operators;
  options.world_options.assign(config.world_options.begin(), config.world_options.end());  // by key
  options.mods_path = config.mods_path;
  options.enabled_mods = config.enabled_mods;
  if (config.rcon) options.rcon = RconOptions{config.rcon->bind_addr, config.rcon->token};
  options.bind_addr = config.bind_addr;
  options.max_players = config.max_players;
  // Both ends are inclusive: 0 becomes 1, 40 becomes 32, and 8 passes unchanged.
  options.view_distance = std::clamp<uint8_t>(config.view_distance, 1, 32);
  options.vertical_view_distance = std::clamp<uint8_t>(config.vertical_view_distance, 1, 16);
  return options;
}

}  // namespace varnok
