// The dedicated server's configuration file: one TOML document read once at
// start. Every key is checked for its type and range, unknown keys refuse the
// file, and the RCON console may only listen on a loopback address with a
// token worth the name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/net/socket_addr.h"

namespace varnok {

struct RconConfig {
  net::SocketAddr bind_addr = *net::SocketAddr::parse("127.0.0.1:47812");
  std::string token;  // the shared secret; never logged
};

struct ConfigError {
  enum class Kind { Read, Parse, Invalid };
  Kind kind = Kind::Read;
  std::string path;              // as the operator typed it
  std::string reason;            // Invalid: the rule that failed
  std::optional<Error> cause;    // Read: the I/O error; Parse: the reader's text

  // "could not read config file `p`", "could not parse config file `p`",
  // "invalid config in `p`: reason".
  std::string message() const;
  Error to_error() const;
};

struct Config {
  net::SocketAddr bind_addr = *net::SocketAddr::parse("0.0.0.0:47811");
  std::filesystem::path world_path = "world";
  uint32_t max_players = 16;
  std::optional<uint64_t> seed;
  std::map<std::string, std::string> world_options;  // "mod:option" → choice
  std::vector<std::string> operators;
  std::optional<std::filesystem::path> mods_path;
  std::optional<std::vector<std::string>> enabled_mods;
  uint8_t view_distance = 8;
  uint8_t vertical_view_distance = 12;
  std::optional<RconConfig> rcon;

  static Result<Config, ConfigError> load(const std::filesystem::path& path);
  // The text of a file already read; `path` names it in errors.
  static Result<Config, ConfigError> parse(std::string_view text, const std::string& path);
};

}  // namespace varnok
