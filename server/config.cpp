#include "server/config.h"

#include <array>
#include <limits>
#include <sstream>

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

// toml++ refuses integers above the signed 64-bit range, but a seed may be any
// unsigned 64-bit value. A top-level `seed` whose literal lies above that range
// is read here and replaced by 0 for the parser; everything else is left to it.
std::optional<uint64_t> digits_value(std::string_view digits, unsigned radix) {
  if (digits.empty() || digits.front() == '_' || digits.back() == '_') return std::nullopt;
  uint64_t value = 0;
  char previous = 0;
  for (char c : digits) {
    if (c == '_') {
      if (previous == '_') return std::nullopt;
      previous = c;
      continue;
    }
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    if (d >= radix) return std::nullopt;
    if (value > (std::numeric_limits<uint64_t>::max() - d) / radix) return std::nullopt;
    value = value * radix + d;
    previous = c;
  }
  return value;
}

std::optional<uint64_t> integer_literal(std::string_view lit) {
  if (lit.starts_with('+')) lit.remove_prefix(1);
  if (lit.starts_with("0x")) return digits_value(lit.substr(2), 16);
  if (lit.starts_with("0o")) return digits_value(lit.substr(2), 8);
  if (lit.starts_with("0b")) return digits_value(lit.substr(2), 2);
  if (lit.size() > 1 && lit.front() == '0') return std::nullopt;
  return digits_value(lit, 10);
}

std::optional<uint64_t> take_big_seed(std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    size_t i = line.find_first_not_of(" \t");
    if (i != std::string_view::npos && line[i] == '[') return std::nullopt;  // past the top-level keys
    if (i != std::string_view::npos) {
      std::string_view rest = line.substr(i);
      for (std::string_view key : {"seed", "\"seed\"", "'seed'"}) {
        if (!rest.starts_with(key)) continue;
        size_t j = rest.find_first_not_of(" \t", key.size());
        if (j == std::string_view::npos || rest[j] != '=') break;
        size_t lit_begin = rest.find_first_not_of(" \t", j + 1);
        if (lit_begin == std::string_view::npos) break;
        size_t lit_end = rest.find_first_of(" \t#\r", lit_begin);
        if (lit_end == std::string_view::npos) lit_end = rest.size();
        std::string_view tail = rest.substr(lit_end);
        size_t t = tail.find_first_not_of(" \t\r");
        if (t != std::string_view::npos && tail[t] != '#') break;
        auto value = integer_literal(rest.substr(lit_begin, lit_end - lit_begin));
        if (!value || *value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) break;
        size_t at = start + i + lit_begin;
        text.replace(at, lit_end - lit_begin, "0");
        return value;
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : w_(text) {}

  Result<net::SocketAddr, TomlError> socket_addr(const toml::node& node) const {
    const auto* s = node.as_string();
    if (s == nullptr) return w_.invalid_type(node, "socket address");
    auto parsed = net::SocketAddr::parse(s->get());
    if (!parsed) return w_.fault(node.source(), "invalid socket address syntax");
    return *parsed;
  }

  Result<RconConfig, TomlError> rcon(const toml::node& node) const {
    RconConfig out;
    if (const auto* array = node.as_array()) {
      if (array->size() != 2)
        return w_.fault(node.source(), "invalid length " + std::to_string(array->size()) +
                                           ", expected struct RconConfig with 2 elements");
      out.bind_addr = VARNOK_TRY(socket_addr(*array->get(0)));
      out.token = VARNOK_TRY(w_.string(*array->get(1)));
      return out;
    }
    const auto* table = node.as_table();
    if (table == nullptr) return w_.invalid_type(node, "struct RconConfig");
    VARNOK_TRY(w_.walk(
        *table, toml_position_of(table->source()), kRconKeys, kRconRequired,
        [&](size_t key, const toml::node& value) -> R {
          if (key == 0) out.bind_addr = VARNOK_TRY(socket_addr(value));
          else out.token = VARNOK_TRY(w_.string(value));
          return {};
        },
        "or"));
    return out;
  }

  Result<Config, TomlError> config(std::optional<uint64_t> big_seed) const {
    toml::table root = VARNOK_TRY(w_.parse());
    Config c;
    VARNOK_TRY(w_.walk(root, TomlPosition{}, kKeys, {}, [&](size_t key, const toml::node& value) -> R {
      switch (key) {
        case 0:
          c.bind_addr = VARNOK_TRY(socket_addr(value));
          break;
        case 1:
          c.world_path = VARNOK_TRY(w_.string(value));
          break;
        case 2:
          c.max_players = VARNOK_TRY(w_.u32(value));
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
          c.mods_path = VARNOK_TRY(w_.string(value));
          break;
        case 7:
          c.enabled_mods = VARNOK_TRY(w_.strings(value));
          break;
        case 8:
          c.view_distance = static_cast<uint8_t>(VARNOK_TRY(w_.unsigned_int(value, 255, "u8")));
          break;
        case 9:
          c.vertical_view_distance = static_cast<uint8_t>(VARNOK_TRY(w_.unsigned_int(value, 255, "u8")));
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
  TomlWalker w_;
};

std::optional<std::string> invalid_reason(const Config& c) {
  if (c.max_players == 0) return "max_players must be at least 1";
  if (!c.rcon) return std::nullopt;
  if (!c.rcon->bind_addr.is_loopback())
    return "rcon.bind_addr must be a loopback address, not " + c.rcon->bind_addr.to_string() +
           ". This protocol has no                          transport encryption; tunnel over SSH for remote access.";
  // Measured as the console will compare it: without the white space around it.
  const std::string_view token = rcon::trim(c.rcon->token);
  if (token.empty()) return "rcon.token must not be empty";
  if (token.size() < 16)
    return "rcon.token must be at least 16 characters; a short                          token on a port with "
           "`stop` and `rebind` on it is worth guessing";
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
  auto big_seed = take_big_seed(doc);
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
