#include "server/config.h"

#include <array>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "core/modload/file_io.h"
#include "core/text.h"
#include "core/toml_walk.h"
#include "server/rcon/commands.h"

namespace varnok {
namespace {

using R = Result<void, TomlError>;

constexpr std::array<std::string_view, 11> kKeys = {
    "bind_addr", "world_path", "max_players",  "seed",           "world_options",         "operators",
    "mods_path", "enabled_mods", "view_distance", "vertical_view_distance", "rcon"};
constexpr std::array<std::string_view, 2> kRconKeys = {"bind_addr", "token"};
constexpr std::array<std::string_view, 1> kRconRequired = {"token"};

class Reader {
 public:
  explicit Reader(std::string_view text) : w_(text) {}

  // `key` names the key as the operator writes it, `example` a value to copy.
  Result<net::SocketAddr, TomlError> socket_addr(const toml::node& node, std::string_view key,
                                                 std::string_view example) const {
    const std::string want =
        fmt::format("`{}` takes an IP address and a port in quotes, such as `{} = \"{}\"`", key, key, example);
    const auto* s = node.as_string();
    if (s == nullptr) return w_.fault(node.source(), "invalid type: " + want);
    auto parsed = net::SocketAddr::parse(s->get());
    if (!parsed) return w_.fault(node.source(), "invalid socket address syntax: " + want);
    return *parsed;
  }

  Result<std::string, TomlError> text(const toml::node& node, std::string_view key, std::string_view example) const {
    if (const auto* s = node.as_string()) return s->get();
    return w_.fault(node.source(), fmt::format("`{}` takes text in quotes, such as `{} = \"{}\"`", key, key, example));
  }

  // A count written as a bare integer; a quoted one, a fraction or one out
  // of range is refused with what to write instead.
  Result<uint64_t, TomlError> whole(const toml::node& node, std::string_view key, uint64_t max,
                                    std::string_view example) const {
    const auto* integer = node.as_integer();
    if (integer != nullptr && integer->get() >= 0 && static_cast<uint64_t>(integer->get()) <= max) {
      return static_cast<uint64_t>(integer->get());
    }
    return w_.fault(node.source(),
                    fmt::format("`{}` takes a whole number up to {}, written without quotes, such as `{} = {}`", key,
                                max, key, example));
  }

  Result<RconConfig, TomlError> rcon(const toml::node& node) const {
    RconConfig out;
    if (const auto* array = node.as_array()) {
      if (array->size() != 2)
        return w_.fault(node.source(), "invalid length " + std::to_string(array->size()) +
                                           ", expected struct RconConfig with 2 elements");
      out.bind_addr = VARNOK_TRY(socket_addr(*array->get(0), "rcon.bind_addr", "127.0.0.1:47812"));
      out.token = VARNOK_TRY(w_.string(*array->get(1)));
      return out;
    }
    const auto* table = node.as_table();
    if (table == nullptr) return w_.invalid_type(node, "struct RconConfig");
    VARNOK_TRY(w_.walk(
        *table, toml_position_of(table->source()), kRconKeys, kRconRequired,
        [&](size_t key, const toml::node& value) -> R {
          if (key == 0) out.bind_addr = VARNOK_TRY(socket_addr(value, "bind_addr", "127.0.0.1:47812"));
          else out.token = VARNOK_TRY(text(value, "token", "<16 or more random characters>"));
          return {};
        },
        "or"));
    return out;
  }

  Result<Config, TomlError> config(std::optional<uint64_t> big_seed) const {
    auto parsed = w_.parse();
    if (!parsed) return unquoted_text(std::move(parsed).error());
    toml::table root = std::move(parsed).value();
    Config c;
    VARNOK_TRY(w_.walk(root, TomlPosition::document(), kKeys, {}, [&](size_t key, const toml::node& value) -> R {
      switch (key) {
        case 0:
          c.bind_addr = VARNOK_TRY(socket_addr(value, "bind_addr", "0.0.0.0:47811"));
          break;
        case 1:
          c.world_path = VARNOK_TRY(text(value, "world_path", "world"));
          break;
        case 2:
          c.max_players = static_cast<uint32_t>(
              VARNOK_TRY(whole(value, "max_players", std::numeric_limits<uint32_t>::max(), "16")));
          break;
        case 3:
          c.seed = big_seed ? *big_seed
                            : VARNOK_TRY(w_.unsigned_int(value, std::numeric_limits<uint64_t>::max(), "u64"));
          break;
        case 4: {
          const auto* table = value.as_table();
          if (table == nullptr) return w_.invalid_type(value, "a map");
          for (const auto& [k, v] : *table) c.world_options[std::string(k.str())] = VARNOK_TRY(w_.string(v));
          break;
        }
        case 5:
          c.operators = VARNOK_TRY(w_.strings(value));
          break;
        case 6:
          c.mods_path = VARNOK_TRY(text(value, "mods_path", "mods"));
          break;
        case 7:
          c.enabled_mods = VARNOK_TRY(w_.strings(value));
          break;
        case 8:
          c.view_distance = static_cast<uint8_t>(VARNOK_TRY(whole(value, "view_distance", 255, "8")));
          break;
        case 9:
          c.vertical_view_distance =
              static_cast<uint8_t>(VARNOK_TRY(whole(value, "vertical_view_distance", 255, "4")));
          break;
        case 10:
          c.rcon = VARNOK_TRY(rcon(value));
          break;
      }
      return {};
    }));
    return c;
  }

 private:
  // A path or an address left unquoted reads to the parser as a number, a
  // date or a time, and it says so in its own words; the line itself shows
  // what was meant.
  static TomlError unquoted_text(TomlError error) {
    std::string_view line = error.line_text;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return error;
    const std::string key(trim_spaces(line.substr(0, equals)));
    std::string_view value = line.substr(equals + 1);
    if (const size_t comment = value.find(" #"); comment != std::string_view::npos) value = value.substr(0, comment);
    value = trim_spaces(value);
    constexpr std::array<std::string_view, 4> kTextKeys = {"bind_addr", "world_path", "mods_path", "token"};
    if (value.empty() || value.front() == '"' || value.front() == '\'' || value.front() == '[' ||
        std::find(kTextKeys.begin(), kTextKeys.end(), key) == kTextKeys.end()) {
      return error;
    }
    error.column = static_cast<size_t>(value.data() - line.data()) + 1;
    error.width = value.size();
    // A value past any sensible path is not echoed back whole.
    constexpr size_t kEchoed = 256;
    const std::string shown = value.size() <= kEchoed ? std::string(value) : "...";
    error.message = "`" + key + "` takes text in quotes: write `" + key + " = \"" + shown + "\"`";
    return error;
  }
  static std::string_view trim_spaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
  }

  TomlWalker w_;
};

std::optional<std::string> invalid_reason(const Config& c) {
  if (c.max_players == 0) return "max_players must be at least 1";
  if (!c.rcon) return std::nullopt;
  if (!c.rcon->bind_addr.is_loopback())
    return "rcon.bind_addr must be a loopback address such as \"127.0.0.1:" + std::to_string(c.rcon->bind_addr.port()) +
           "\", not " + c.rcon->bind_addr.to_string() +
           ". This protocol has no transport encryption; tunnel over SSH for remote access.";
  // Measured as the console will compare it: without the white space around it.
  const std::string_view token = rcon::trim(c.rcon->token);
  if (token.empty()) return "rcon.token must not be empty";
  if (token.size() < 16)
    return "rcon.token must be at least 16 characters, such as `token = \"<16 or more random characters>\"`; a "
           "short token on a port with `stop` and `rebind` on it is worth guessing";
  return std::nullopt;
}

}  // namespace

std::string ConfigError::message() const {
  switch (kind) {
    case Kind::Read:
      return "could not read config file `" + path + "`";
    case Kind::Parse:
      return "could not parse config file `" + path + "`";
    case Kind::Invalid:
      return "invalid config in `" + path + "`: " + reason;
  }
  return {};
}

Error ConfigError::to_error() const {
  if (cause) return Error(message(), *cause);
  return Error(message());
}

Result<Config, ConfigError> Config::parse(std::string_view text, const std::string& path) {
  std::string doc(text);
  // A seed may be any unsigned 64-bit value, beyond what toml++ reads.
  std::optional<uint64_t> big_seed;
  if (auto big = take_big_unsigned(doc, "seed", true); !big.empty()) big_seed = big.begin()->second;
  auto read = Reader(doc).config(big_seed);
  if (!read) return ConfigError{ConfigError::Kind::Parse, path, {}, read.error().to_error()};
  if (auto reason = invalid_reason(*read)) return ConfigError{ConfigError::Kind::Invalid, path, *reason, {}};
  return std::move(*read);
}

Result<Config, ConfigError> Config::load(const std::filesystem::path& path) {
  std::string shown = path.string();
  auto text = modload::read_whole_file(path);
  if (!text) return ConfigError{ConfigError::Kind::Read, shown, {}, text.error()};
  if (!is_valid_utf8(*text))
    return ConfigError{ConfigError::Kind::Read, shown, {}, Error("stream did not contain valid UTF-8")};
  return parse(*text, shown);
}

}  // namespace varnok
