/*
 * Turns the client's TOML config into a checked structure and writes one back out. A file's text
 * goes through the reader, which starts from the defaults and overwrites the fields the document
 * names, and the result is then validated; reading, parsing and validating each fail with their
 * own kind of error. The server value has a parser of its own, which takes `embedded`, a numeric
 * address or a host name with a port. Saving renders the complete text first and then replaces the
 * file. The lists of names match their enums by position, so each pair must change together.
 */
#include "client/config/config.h"

#include <algorithm>
#include <array>
#include <map>
#include <span>
#include <vector>
#include <cfloat>
#include <cmath>

#include "client/config/toml_in.h"
#include "core/files.h"
#include "core/modload/unicode.h"
#include "core/text.h"
#include "core/toml_walk.h"

namespace varnok::client::config {
namespace fs = std::filesystem;
namespace {

using R = Result<void, TomlError>;

// The walk reports a key as its index here, and config() casts that index to Key: "clouds" is
// entry 11 and kClouds is 11. Swapping two names in just one of the lists would still compile, but
// would read one key into the other's field. The texts for unknown keys also list the names in
// this order.
constexpr std::array<std::string_view, 21> kKeys = {
    "menu",          "server",        "volumes",          "display_name",  "world_path",     "mods_path",
    "view_distance", "vertical_view_distance", "render_mode", "lighting_mode", "shadow_quality", "clouds",
    "vsync",         "debug_overlay", "ui_scale",         "fog_chunks",    "hud_visible",    "fov_degrees",
    "mouse_sensitivity", "fly_speed", "data_path"};
enum Key : std::size_t {
  kMenu, kServer, kVolumes, kDisplayName, kWorldPath, kModsPath, kViewDistance, kVerticalViewDistance,
  kRenderMode, kLightingMode, kShadowQuality, kClouds, kVsync, kDebugOverlay, kUiScale, kFogChunks,
  kHudVisible, kFovDegrees, kMouseSensitivity, kFlySpeed, kDataPath,
};
// volumes() uses both the positions and the order: if both are missing, `master` is the one
// reported.
constexpr std::array<std::string_view, 2> kVolumesKeys = {"master", "buses"};

// In this and the next two lists a name's position is its enum value. The reader casts the
// position to the enum, and name_of goes back the same way.
constexpr std::array<std::string_view, 3> kRenderModes = {"textured", "flat", "wireframe"};
constexpr std::array<std::string_view, 3> kLightingModes = {"simple", "classic", "beautiful"};
// Shared by shadows and clouds when writing, so ShadowQuality and CloudQuality must both run off,
// low, medium, high.
constexpr std::array<std::string_view, 4> kQualities = {"off", "low", "medium", "high"};

std::string one_of(std::span<const std::string_view> names) {
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out.append("`").append(names[i]).append("`");
  }
  return out;
}

// A double narrowed to the nearest 32-bit float; beyond the float range it
// becomes infinite, as rounding to nearest does.
float narrow(double d) {
  // Converting a finite double outside the float range is undefined behaviour in C++, so those
  // values are settled by hand. Infinity and NaN skip this branch and convert as they are.
  if (std::isfinite(d) && std::fabs(d) > FLT_MAX) {
    // Half a unit in the last place above FLT_MAX; a tie rounds to the even
    // neighbour, which is infinity.
    const double limit = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
    // 3.4028235e38 lies a little above FLT_MAX but below the limit and becomes FLT_MAX; 3.5e38 is
    // past the limit and becomes infinity.
    if (std::fabs(d) >= limit) return d < 0 ? -INFINITY : INFINITY;
    return d < 0 ? -FLT_MAX : FLT_MAX;
  }
  return static_cast<float>(d);
}



class Reader {
 public:
  explicit Reader(std::string_view text) : w_(text) {}

  Result<Config, TomlError> config() const {
    toml::table doc = VARNOK_TRY(w_.parse());
    // Starting from the defaults is what makes each key optional: a key that is absent keeps its
    // value from here.
    Config c = default_config();
    // Inside the lambda VARNOK_TRY returns from the lambda only; the walk hands the fault on and
    // the outer VARNOK_TRY returns it. The half-filled config is dropped with it.
    VARNOK_TRY(w_.walk(doc, TomlPosition::document(), kKeys, {}, [&](std::size_t key, const toml::node& value) -> R {
      switch (static_cast<Key>(key)) {
        case kMenu: c.menu = VARNOK_TRY(w_.boolean(value)); break;
        case kServer: c.server = VARNOK_TRY(server(value)); break;
        case kVolumes: c.volumes = VARNOK_TRY(volumes(value)); break;
        case kDisplayName: c.display_name = VARNOK_TRY(w_.string(value)); break;
        case kWorldPath: c.world_path = VARNOK_TRY(w_.string(value)); break;
        case kModsPath: c.mods_path = VARNOK_TRY(w_.string(value)); break;
        case kViewDistance: c.view_distance = VARNOK_TRY(u8(value)); break;
        case kVerticalViewDistance: c.vertical_view_distance = VARNOK_TRY(u8(value)); break;
        case kRenderMode: c.render_mode = static_cast<RenderMode>(VARNOK_TRY(name(value, kRenderModes))); break;
        case kLightingMode: c.lighting_mode = static_cast<LightingMode>(VARNOK_TRY(name(value, kLightingModes))); break;
        case kShadowQuality: c.shadow_quality = static_cast<ShadowQuality>(VARNOK_TRY(name(value, kQualities))); break;
        case kClouds: c.clouds = VARNOK_TRY(clouds(value)); break;
        case kVsync: c.vsync = VARNOK_TRY(w_.boolean(value)); break;
        case kDebugOverlay: c.debug_overlay = VARNOK_TRY(w_.boolean(value)); break;
        case kUiScale: c.ui_scale = VARNOK_TRY(f32(value)); break;
        case kFogChunks: c.fog_chunks = VARNOK_TRY(u8(value)); break;
        case kHudVisible: c.hud_visible = VARNOK_TRY(w_.boolean(value)); break;
        case kFovDegrees: c.fov_degrees = VARNOK_TRY(f32(value)); break;
        case kMouseSensitivity: c.mouse_sensitivity = VARNOK_TRY(f32(value)); break;
        case kFlySpeed: c.fly_speed = VARNOK_TRY(f32(value)); break;
        case kDataPath: c.data_path = fs::path(VARNOK_TRY(w_.string(value))); break;
      }
      return {};
    }));
    return c;
  }

 private:
  // The range is checked before the cast, so 256 is a fault and does not turn into 0.
  Result<std::uint8_t, TomlError> u8(const toml::node& node) const {
    return static_cast<std::uint8_t>(VARNOK_TRY(w_.unsigned_int(node, 255, "u8")));
  }

  // TOML keeps integers and floats apart, so both are taken: `fov_degrees = 70` reads the same as
  // `70.0`.
  Result<float, TomlError> f32(const toml::node& node) const {
    if (const auto* f = node.as_floating_point()) return narrow(f->get());
    if (const auto* i = node.as_integer()) return static_cast<float>(i->get());
    return w_.invalid_type(node, "f32");
  }

  // Gives the position of the name, which the caller casts to its enum or uses as an index. The
  // match is exact, so `Flat` is refused, and the fault lists the names accepted here.
  Result<std::size_t, TomlError> name(const toml::node& node, std::span<const std::string_view> names) const {
    std::string text = VARNOK_TRY(w_.string(node));
    for (std::size_t i = 0; i < names.size(); ++i)
      if (text == names[i]) return i;
    return w_.fault(node.source(), "unknown variant `" + text + "`, expected " + one_of(names));
  }

  Result<CloudQuality, TomlError> clouds(const toml::node& node) const {
    // The older names read as the levels they stood for.
    static constexpr std::array<std::string_view, 7> kAccepted = {"off",    "coarse", "low", "medium",
                                                                  "normal", "fine",   "high"};
    // Paired with kAccepted by position: `coarse` is entry 1 and gives Low, `fine` is entry 5 and
    // gives High. Saving uses the four names in kQualities, so a file that said `fine` says `high`
    // afterwards.
    static constexpr std::array<CloudQuality, 7> kLevels = {CloudQuality::Off,    CloudQuality::Low,
                                                            CloudQuality::Low,    CloudQuality::Medium,
                                                            CloudQuality::Medium, CloudQuality::High,
                                                            CloudQuality::High};
    return kLevels[VARNOK_TRY(name(node, kAccepted))];
  }

  // The target parser knows nothing of the file, so its message is tied to the node's position
  // here.
  Result<ServerTarget, TomlError> server(const toml::node& node) const {
    std::string text = VARNOK_TRY(w_.string(node));
    auto target = parse_server_target(text);
    if (!target.ok()) return w_.fault(node.source(), target.error());
    return target.value();
  }

  // Builds a new Volumes instead of changing the default one, so a table in the file replaces the
  // default volumes as a whole.
  Result<Volumes, TomlError> volumes(const toml::node& node) const {
    const auto* table = node.as_table();
    if (table == nullptr) return w_.invalid_type(node, "struct Volumes");
    Volumes v;
    // Once the table is present both fields are required, unlike the top-level keys, which fall
    // back to their defaults.
    bool seen[2] = {false, false};
    // Keys other than the two are passed over; the values are read in file
    // order so that the first fault in the file is the one reported.
    for (const auto& [key, value] : TomlWalker::in_file_order(*table)) {
      if (key->str() == kVolumesKeys[0]) {
        v.master = VARNOK_TRY(f32(*value));
        seen[0] = true;
      } else if (key->str() == kVolumesKeys[1]) {
        v.buses = VARNOK_TRY(buses(*value));
        seen[1] = true;
      }
    }
    // Runs after the values are read, so a bad value is reported ahead of a missing field.
    for (std::size_t i = 0; i < 2; ++i)
      if (!seen[i]) return w_.fault(table->source(), "missing field `" + std::string(kVolumesKeys[i]) + "`");
    return v;
  }

  Result<std::map<std::string, float>, TomlError> buses(const toml::node& node) const {
    const auto* table = node.as_table();
    if (table == nullptr) return w_.invalid_type(node, "a map");
    // Starts empty, so a bus the file does not name is absent from the result.
    std::map<std::string, float> out;
    for (const auto& [key, value] : TomlWalker::in_file_order(*table)) out[std::string(key->str())] = VARNOK_TRY(f32(*value));
    return out;
  }

  TomlWalker w_;
};

}  // namespace

// The remainder keeps the index inside the list even for a value outside the enum: 3 would give
// `textured`. The divisor in each of these functions must equal the length of its list.
std::string_view name_of(RenderMode mode) { return kRenderModes[static_cast<std::size_t>(mode) % 3]; }
std::string_view name_of(LightingMode mode) { return kLightingModes[static_cast<std::size_t>(mode) % 3]; }
std::string_view name_of(ShadowQuality quality) { return kQualities[static_cast<std::size_t>(quality) % 4]; }
std::string_view name_of(CloudQuality quality) { return kQualities[static_cast<std::size_t>(quality) % 4]; }

namespace {

// The port a server listens on unless told otherwise: the one the hints suggest.
constexpr std::string_view kUsualPort = "47811";

// Takes the host as the player wrote it, brackets included, so that the suggestion can be typed in
// as it stands: `[::1]` leads to `[::1]:47811`.
std::string no_port(std::string_view text, std::string_view host_as_written) {
  return "`" + std::string(text) + "` has no port; write the server as host:port, like `" +
         std::string(host_as_written) + ":" + std::string(kUsualPort) + "`";
}

}  // namespace

// Checks only the shape of the text; the host is neither looked up nor checked for valid
// characters. The brackets are not part of the result: `[::1]:80` gives host `::1` and port 80.
Result<HostPort, std::string> split_host_port(std::string_view text) {
  if (text.empty()) return std::string("a server needs an address: host:port, like `127.0.0.1:47811`");
  std::string_view host;
  std::string_view port;
  // The bracketed form comes first because an IPv6 address holds colons of its own, which the
  // other branch would count.
  if (text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) {
      return "`" + std::string(text) + "` opens a `[` and never closes it; an IPv6 address is written like `[::1]:" +
             std::string(kUsualPort) + "`";
    }
    // The text starts with `[`, so close is at least 1 and the subtraction cannot wrap. `[]:80`
    // gives an empty host, which is refused further down.
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    // `[::1]` and `[::1]:` both lack a port and get the same advice; only the part up to the
    // bracket is repeated in it.
    if (rest.empty() || rest == ":") return no_port(text, text.substr(0, close + 1));
    if (rest.front() != ':') {
      return "`" + std::string(text) + "` has `" + std::string(rest) + "` after its `]` where `:` and the port go";
    }
    port = rest.substr(1);
  } else {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return no_port(text, text);
    // In `::1:80` nothing tells where the address ends and the port begins, so it is refused and
    // not guessed at.
    if (text.find(':', colon + 1) != std::string_view::npos) {
      return "`" + std::string(text) +
             "` holds more than one `:`; an IPv6 address goes in square brackets before the port, like `[::1]:" +
             std::string(kUsualPort) + "`";
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty()) return no_port(text, host);
  }
  if (host.empty()) {
    return "`" + std::string(text) + "` has no host before its port; write the server as host:port, like `127.0.0.1:" +
           std::string(kUsualPort) + "`";
  }
  // The limit of five digits keeps the number at 99999 or less, so stoul cannot throw for range.
  // Signs and spaces fail the digit test. Leading zeros pass while they fit: `00080` is port 80
  // and `000080` is refused.
  const bool digits = !port.empty() && port.size() <= 5 &&
                      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  const unsigned long number = digits ? std::stoul(std::string(port)) : 0;
  // Port 0 is accepted, which is why a bad port is told by `digits` and not by the number being 0.
  if (!digits || number > 65535) {
    return "`" + std::string(text) + "` has no usable port: `" + std::string(port) +
           "` is not a number from 0 to 65535";
  }
  return HostPort{std::string(host), static_cast<std::uint16_t>(number)};
}

// Tries the forms in turn: the word `embedded`, a numeric address, then host:port. A host name is
// kept as text and is not resolved here.
Result<ServerTarget, std::string> ServerTarget::parse(std::string_view text) {
  std::string_view trimmed = modload::trim_white_space(text);
  // The length of "embedded"; testing it first keeps both indexes in the loop in range. Only ASCII
  // capitals are folded, so `Embedded` matches too.
  if (trimmed.size() == 8) {
    bool embedded = true;
    for (std::size_t i = 0; i < 8; ++i) {
      char c = trimmed[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      embedded &= c == "embedded"[i];
    }
    if (embedded) return ServerTarget::embedded();
  }
  // A NUL would end the text early for the address parser and the resolver.
  if (trimmed.find('\0') != std::string_view::npos) {
    return "`" + std::string(trimmed) + "` is neither `embedded` nor host:port: it holds a NUL character";
  }
  if (auto addr = net::SocketAddr::parse(trimmed)) return ServerTarget::at(*addr);
  // Called for its checks alone; the target keeps the whole trimmed text and not the two parts.
  auto split = split_host_port(trimmed);
  if (!split.ok()) return std::move(split).error();
  ServerTarget named;
  named.named = std::string(trimmed);
  return named;
}

// Gives text that parse() can read again, as render_config writes it to the file. A target with
// neither address nor name is the embedded server.
std::string ServerTarget::to_string() const {
  if (address) return address->to_string();
  return named.empty() ? "embedded" : named;
}

Result<ServerTarget, std::string> parse_server_target(std::string_view text) { return ServerTarget::parse(text); }

std::string default_display_name() { return "player"; }

// Fields other than the display name keep the values that Config itself gives them.
Config default_config() {
  Config c;
  c.display_name = default_display_name();
  return c;
}

std::string ConfigError::text() const {
  switch (kind) {
    case Kind::Read: return "could not read config file `" + shown(path) + "`";
    case Kind::Parse: return "could not parse config file `" + shown(path) + "`";
    case Kind::Invalid: return "invalid config in `" + shown(path) + "`: " + message;
    case Kind::Write: return "could not write config file `" + shown(path) + "`";
  }
  return {};
}

// For Read, Parse and Write the reason sits in the cause and not in text(), so printing text()
// alone loses it. Invalid has its reason in the text.
Error ConfigError::to_error() const { return cause ? Error(text(), *cause) : Error(text()); }

ConfigError invalid_config(const fs::path& path, std::string message) {
  return ConfigError{ConfigError::Kind::Invalid, path, std::move(message), std::nullopt};
}

std::string unknown_key_error(std::string_view key) {
  return "unknown field `" + std::string(key) + "`, expected " + one_of(kKeys);
}

// Parses without validating, so a number that fits its type but is out of bounds, such as
// `fog_chunks = 1`, still comes back as a config.
Result<Config> deserialize_config(std::string_view text) {
  auto read = Reader(text).config();
  if (!read.ok()) {
    Error reader = read.error().to_error();
    // The reader names types as the program knows them; the player is told in words too.
    const std::string& said = reader.message();
    // `view_distance = 300` ends in "expected u8" and gains the cause "this key takes a whole
    // number from 0 to 255". The match is on the end of the message, so the type must stay its
    // last words. An error that already has a cause is passed on unchanged.
    for (auto [type, words] : {std::pair<std::string_view, std::string_view>{"expected u8", "a whole number from 0 to 255"},
                               {"expected f32", "a number, such as 0.5 or 12"}}) {
      if (said.ends_with(type) && reader.cause() == nullptr) {
        return Error(said, Error("this key takes " + std::string(words)));
      }
    }
    return reader;
  }
  return std::move(read).value();
}

// Reports the first rule broken, in the order below, and changes nothing in the config.
Result<void, std::string> validate_config(const Config& c) {
  if (modload::trim_white_space(c.display_name).empty()) return std::string("display_name must not be empty");
  // The size is in bytes and not characters: in UTF-8 an accented letter such as é takes two.
  if (c.display_name.size() > kDisplayNameMaxBytes)
    return "display_name is " + std::to_string(c.display_name.size()) + " bytes, over the protocol's " +
           std::to_string(kDisplayNameMaxBytes) + "-byte limit — the server would refuse the join";
  // Written as the negation of what is wanted, so a NaN, which fails each comparison, is refused.
  // Both ends are excluded: 1 and 179 themselves do not pass.
  if (!(std::isfinite(c.fov_degrees) && c.fov_degrees > 1.0f && c.fov_degrees < 179.0f))
    return "fov_degrees must be between 1 and 179, not " + format_f32(c.fov_degrees);
  // Here both ends are allowed, and 0.75 and 1.25 are exact as floats, so they compare without
  // rounding.
  if (!(std::isfinite(c.ui_scale) && c.ui_scale >= 0.75f && c.ui_scale <= 1.25f))
    return "ui_scale must be between 0.75 and 1.25, not " + format_f32(c.ui_scale);
  if (c.fog_chunks < 2 || c.fog_chunks > 32)
    return "fog_chunks must be between 2 and 32, not " + std::to_string(c.fog_chunks);
  if (!(std::isfinite(c.mouse_sensitivity) && c.mouse_sensitivity > 0.0f))
    return "mouse_sensitivity must be positive, not " + format_f32(c.mouse_sensitivity);
  if (!(std::isfinite(c.fly_speed) && c.fly_speed > 0.0f))
    return "fly_speed must be positive, not " + format_f32(c.fly_speed);
  return {};
}

namespace {

// The flag matters only for a file that does not exist. A file that is there but cannot be read,
// or is not UTF-8, is an error whichever way this is called.
Result<Config, ConfigError> parse_config_file(const fs::path& path, bool missing_is_default) {
  auto bytes = read_utf8_file(path);
  if (!bytes.ok()) {
    if (missing_is_default && bytes.error().not_found) return default_config();
    return ConfigError{ConfigError::Kind::Read, path, {}, Error(bytes.error().message)};
  }
  auto config = deserialize_config(bytes.value());
  if (!config.ok()) return ConfigError{ConfigError::Kind::Parse, path, {}, std::move(config).error()};
  // Needs the parsed config, so a file with both a wrong type and a value out of bounds reports
  // the wrong type first.
  auto valid = validate_config(config.value());
  if (!valid.ok()) return invalid_config(path, std::move(valid).error());
  return std::move(config).value();
}

}  // namespace

Result<Config, ConfigError> parse_config(const fs::path& path) { return parse_config_file(path, false); }

Result<Config, ConfigError> load_config(const fs::path& path) { return parse_config_file(path, true); }

Result<void> write_render_mode(TomlTable& table, RenderMode mode) {
  return write_str(table, "render_mode", name_of(mode));
}
Result<void> write_lighting_mode(TomlTable& table, LightingMode mode) {
  return write_str(table, "lighting_mode", name_of(mode));
}
Result<void> write_shadow_quality(TomlTable& table, ShadowQuality quality) {
  return write_str(table, "shadow_quality", name_of(quality));
}
Result<void> write_clouds(TomlTable& table, CloudQuality quality) {
  return write_str(table, "clouds", name_of(quality));
}
Result<void> write_data_path(TomlTable& table, const std::optional<fs::path>& path) {
  // TOML has no null, so an unset path is kept by leaving the key out.
  if (!path) return {};
  return write_path(table, "data_path", *path);
}

// In TOML a key after a header belongs to that header's table. The later keys therefore go to
// `top`, whose lines must come out ahead of `[volumes]` although they are added after it. The
// reference to `top` is held across both calls to open(), so opening a table must not move it.
Result<std::string> render_config(const Config& c) {
  TomlDocument doc;
  TomlTable& top = doc.top();
  VARNOK_TRY(write_bool(top, "menu", c.menu));
  VARNOK_TRY(write_str(top, "server", c.server.to_string()));
  TomlTable& volumes = doc.open("[volumes]");
  VARNOK_TRY(write_f32(volumes, "master", c.volumes.master));
  // Opened even when there are no buses, because volumes() refuses a table that lacks `buses`.
  TomlTable& buses = doc.open("[volumes.buses]");
  for (const auto& [bus, volume] : c.volumes.buses) VARNOK_TRY(write_f32(buses, bus, volume));
  VARNOK_TRY(write_str(top, "display_name", c.display_name));
  VARNOK_TRY(write_path(top, "world_path", c.world_path));
  VARNOK_TRY(write_path(top, "mods_path", c.mods_path));
  VARNOK_TRY(write_u8(top, "view_distance", c.view_distance));
  VARNOK_TRY(write_u8(top, "vertical_view_distance", c.vertical_view_distance));
  VARNOK_TRY(write_render_mode(top, c.render_mode));
  VARNOK_TRY(write_lighting_mode(top, c.lighting_mode));
  VARNOK_TRY(write_shadow_quality(top, c.shadow_quality));
  VARNOK_TRY(write_clouds(top, c.clouds));
  VARNOK_TRY(write_bool(top, "vsync", c.vsync));
  VARNOK_TRY(write_bool(top, "debug_overlay", c.debug_overlay));
  VARNOK_TRY(write_f32(top, "ui_scale", c.ui_scale));
  VARNOK_TRY(write_u8(top, "fog_chunks", c.fog_chunks));
  VARNOK_TRY(write_bool(top, "hud_visible", c.hud_visible));
  VARNOK_TRY(write_f32(top, "fov_degrees", c.fov_degrees));
  VARNOK_TRY(write_f32(top, "mouse_sensitivity", c.mouse_sensitivity));
  VARNOK_TRY(write_f32(top, "fly_speed", c.fly_speed));
  VARNOK_TRY(write_data_path(top, c.data_path));
  return doc.text();
}

// Does not run validate_config itself; a caller that needs the file to load again has to check the
// config first. A failed rendering is reported as Invalid, before the file is touched.
Result<void, ConfigError> save_config(const Config& config, const fs::path& path) {
  auto text = render_config(config);
  if (!text.ok()) return invalid_config(path, text.error().message());
  auto written = replace_file(path, text.value());
  if (!written.ok()) return ConfigError{ConfigError::Kind::Write, path, {}, Error(written.error().message())};
  return {};
}

}  // namespace varnok::client::config
