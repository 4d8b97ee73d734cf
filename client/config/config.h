// client.toml: the player's settings. Every key may be left out and then takes
// its default; a key outside the record refuses the file, so a typo never goes
// unnoticed. The file is rewritten whole, in a fixed layout, on every change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client/config/toml_out.h"
#include "client/config/volumes.h"
#include "core/error.h"
#include "core/net/socket_addr.h"

namespace varnok::client::config {

enum class RenderMode : std::uint8_t { Textured = 0, Flat = 1, Wireframe = 2 };
enum class LightingMode : std::uint8_t { Simple = 0, Classic = 1, Beautiful = 2 };
enum class ShadowQuality : std::uint8_t { Off = 0, Low = 1, Medium = 2, High = 3 };
enum class CloudQuality : std::uint8_t { Off = 0, Low = 1, Medium = 2, High = 3 };

// The names written to the file ("textured", "classic", "medium", "low", ...).
std::string_view name_of(RenderMode mode);
std::string_view name_of(LightingMode mode);
std::string_view name_of(ShadowQuality quality);
std::string_view name_of(CloudQuality quality);

// A server as a player writes it, "host:port": the host a name, an IPv4 address or an
// IPv6 address in square brackets, the port a decimal number up to 65535. Nothing is
// looked up here.
struct HostPort {
  std::string host;  // without the brackets
  std::uint16_t port = 0;
};
// The error is the whole line a player reads: it quotes the text and names what is wrong
// with it (no port, a port that is not one, no host, IPv6 without brackets).
Result<HostPort, std::string> split_host_port(std::string_view text);

// Where a start that skips the front screen goes: the world hosted in-process,
// or a server by its socket address or by a host name and port.
struct ServerTarget {
  std::optional<varnok::net::SocketAddr> address;  // none: Embedded, or a name
  std::string named;                               // "host:port" as written, looked up on connecting

  static ServerTarget embedded() { return {}; }
  static ServerTarget at(varnok::net::SocketAddr addr) { return ServerTarget{addr, {}}; }
  bool is_embedded() const { return !address.has_value() && named.empty(); }

  // "embedded" in any letter case, "a.b.c.d:port" / "[v6]:port", or "name:port",
  // white space around ignored. A name is kept as written: nothing is looked up here.
  static Result<ServerTarget, std::string> parse(std::string_view text);
  // "embedded", the address's canonical text, or the name as written.
  std::string to_string() const;

  friend bool operator==(const ServerTarget&, const ServerTarget&) = default;
};

struct Config {
  bool menu = true;
  ServerTarget server = ServerTarget::embedded();
  Volumes volumes = Volumes::defaults();
  std::string display_name = "player";
  std::filesystem::path world_path = "singleplayer";
  std::filesystem::path mods_path = "game";
  std::uint8_t view_distance = 8;
  std::uint8_t vertical_view_distance = 12;
  RenderMode render_mode = RenderMode::Textured;
  LightingMode lighting_mode = LightingMode::Classic;
  ShadowQuality shadow_quality = ShadowQuality::Medium;
  CloudQuality clouds = CloudQuality::Low;
  bool vsync = true;
  bool debug_overlay = false;
  float ui_scale = 1.25f;
  std::uint8_t fog_chunks = 24;
  bool hud_visible = true;
  float fov_degrees = 70.0f;
  float mouse_sensitivity = 0.002f;
  float fly_speed = 12.0f;
  std::optional<std::filesystem::path> data_path;

  friend bool operator==(const Config&, const Config&) = default;
};

inline constexpr std::size_t kDisplayNameMaxBytes = 32;

std::string default_display_name();
Config default_config();

struct ConfigError {
  enum class Kind { Read, Parse, Invalid, Write };
  Kind kind = Kind::Read;
  std::filesystem::path path;
  std::string message;        // Invalid: the rule's text
  std::optional<Error> cause;  // Read, Write: the system's error; Parse: the reader's

  // "could not read config file `p`", "could not parse config file `p`",
  // "invalid config in `p`: message", "could not write config file `p`".
  std::string text() const;
  Error to_error() const;
};

ConfigError invalid_config(const std::filesystem::path& path, std::string message);

// "unknown field `key`, expected one of `menu`, ..., `data_path`".
std::string unknown_key_error(std::string_view key);
Result<ServerTarget, std::string> parse_server_target(std::string_view text);

// Reads a client.toml document (the reader's error carries line and column).
Result<Config> deserialize_config(std::string_view text);
// Validates a record: the first broken rule's message.
Result<void, std::string> validate_config(const Config& config);

// Reads and validates the file; a missing file is a `Read` error here.
Result<Config, ConfigError> parse_config(const std::filesystem::path& path);
// As parse_config, but a missing file gives the default settings.
Result<Config, ConfigError> load_config(const std::filesystem::path& path);

// The document's text, or the first writer's failure.
Result<std::string> render_config(const Config& config);
// Renders, then replaces the file only when rendering succeeded. Writes the
// record as it is: the rules are checked on reading only.
Result<void, ConfigError> save_config(const Config& config, const std::filesystem::path& path);

Result<void> write_render_mode(TomlTable& table, RenderMode mode);
Result<void> write_lighting_mode(TomlTable& table, LightingMode mode);
Result<void> write_shadow_quality(TomlTable& table, ShadowQuality quality);
Result<void> write_clouds(TomlTable& table, CloudQuality quality);
Result<void> write_data_path(TomlTable& table, const std::optional<std::filesystem::path>& path);

}  // namespace varnok::client::config
