// Strict reading of mod.toml: every table refuses keys it does not define, and
// every value must have its declared type. toml++ parses the text (and already
// refuses repeated keys and redefined tables); the walk over its tree is ours, so
// that faults are reported in file order with the accepted keys in declared order.
#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <span>
#include <sstream>

#include "core/modload/manifest.h"

namespace varnok::modload {
namespace {

template <typename T>
using R = Result<T, TomlError>;

struct Position {
  std::size_t line = 1;
  std::size_t column = 1;
  std::size_t width = 1;
};

Position position_of(const toml::source_region& region) {
  Position p;
  if (region.begin.line > 0) p.line = region.begin.line;
  if (region.begin.column > 0) p.column = region.begin.column;
  if (region.end.line == region.begin.line && region.end.column > region.begin.column)
    p.width = region.end.column - region.begin.column;
  return p;
}

class Walker {
 public:
  explicit Walker(std::string_view doc) : doc_(doc) {}

  TomlError fault(Position at, std::string message) const {
    return TomlError{at.line, at.column, at.width, std::move(message), line_text(at.line)};
  }
  TomlError fault(const toml::source_region& region, std::string message) const {
    return fault(position_of(region), std::move(message));
  }

  TomlError invalid_type(const toml::node& node, std::string_view expected) const {
    return fault(node.source(), "invalid type: " + describe(node) + ", expected " + std::string(expected));
  }

  R<std::string> string(const toml::node& node) const {
    if (const auto* s = node.as_string()) return s->get();
    return invalid_type(node, "a string");
  }

  R<bool> boolean(const toml::node& node) const {
    if (const auto* b = node.as_boolean()) return b->get();
    return invalid_type(node, "a boolean");
  }

  R<std::uint32_t> u32(const toml::node& node) const {
    const auto* i = node.as_integer();
    if (i == nullptr) return invalid_type(node, "u32");
    std::int64_t v = i->get();
    if (v < 0 || v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
      return fault(node.source(), "invalid value: integer `" + std::to_string(v) + "`, expected u32");
    return static_cast<std::uint32_t>(v);
  }

  R<std::vector<std::string>> strings(const toml::node& node) const {
    const auto* array = node.as_array();
    if (array == nullptr) return invalid_type(node, "a sequence");
    std::vector<std::string> out;
    out.reserve(array->size());
    for (const toml::node& element : *array) out.push_back(VARNOK_TRY(string(element)));
    return out;
  }

  // Visits the keys of `table` in file order. An unknown key fails; `visit` gets
  // the index of the key in `accepted` and its value. Afterwards the first missing
  // key of `required` (in declared order) fails at `table_at`.
  Result<void, TomlError> walk(
      const toml::table& table, Position table_at, std::span<const std::string_view> accepted,
      std::span<const std::string_view> required,
      const std::function<Result<void, TomlError>(std::size_t, const toml::node&)>& visit) const {
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (const auto& [key, value] : table) entries.emplace_back(&key, &value);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      const auto& pa = a.first->source().begin;
      const auto& pb = b.first->source().begin;
      return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    for (const auto& [key, value] : entries) {
      auto found = std::find(accepted.begin(), accepted.end(), key->str());
      if (found == accepted.end()) {
        std::string message = "unknown field `" + std::string(key->str()) + "`, expected one of ";
        for (std::size_t i = 0; i < accepted.size(); ++i) {
          if (i > 0) message += ", ";
          message += "`" + std::string(accepted[i]) + "`";
        }
        return fault(key->source(), std::move(message));
      }
      VARNOK_TRY(visit(static_cast<std::size_t>(found - accepted.begin()), *value));
    }
    for (std::string_view key : required)
      if (!table.contains(key)) return fault(table_at, "missing field `" + std::string(key) + "`");
    return {};
  }

 private:
  static std::string describe(const toml::node& node) {
    switch (node.type()) {
      case toml::node_type::string:
        return "string \"" + node.as_string()->get() + "\"";
      case toml::node_type::integer:
        return "integer `" + std::to_string(node.as_integer()->get()) + "`";
      case toml::node_type::floating_point: {
        std::ostringstream os;
        os << *node.as_floating_point();
        return "floating point `" + os.str() + "`";
      }
      case toml::node_type::boolean:
        return node.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
      case toml::node_type::table:
        return "map";
      case toml::node_type::array:
        return "sequence";
      case toml::node_type::date:
        return "date";
      case toml::node_type::time:
        return "time";
      case toml::node_type::date_time:
        return "date-time";
      case toml::node_type::none:
        break;
    }
    return "value";
  }

  std::string line_text(std::size_t line) const {
    std::size_t start = 0;
    for (std::size_t n = 1; n < line; ++n) {
      std::size_t nl = doc_.find('\n', start);
      if (nl == std::string_view::npos) return {};
      start = nl + 1;
    }
    std::size_t end = doc_.find('\n', start);
    std::string_view text = doc_.substr(start, end == std::string_view::npos ? end : end - start);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return std::string(text);
  }

  std::string_view doc_;
};

constexpr std::array<std::string_view, 13> kManifestKeys = {
    "id",        "name",        "version", "depends",      "optional_depends", "provides", "conflicts",
    "reference", "description", "license", "world_option", "setting",          "theme"};
constexpr std::array<std::string_view, 3> kManifestRequired = {"id", "name", "version"};
constexpr std::array<std::string_view, 5> kChoiceKeys = {"id", "name", "description", "options", "default"};
constexpr std::array<std::string_view, 2> kChoiceRequired = {"id", "name"};
constexpr std::array<std::string_view, 5> kThemeKeys = {"font", "text_font", "sheet", "button", "colours"};
constexpr std::array<std::string_view, 5> kColourKeys = {"text", "heading", "background", "button", "accent"};

// A `[[world_option]]` or `[[setting]]` entry; both record types share the shape.
template <typename Entry>
R<Entry> read_choice(const Walker& w, const toml::node& node, std::string_view record) {
  const auto* table = node.as_table();
  if (table == nullptr) return w.invalid_type(node, record);
  Entry e;
  VARNOK_TRY(w.walk(*table, position_of(table->source()), kChoiceKeys, kChoiceRequired,
                    [&](std::size_t key, const toml::node& value) -> Result<void, TomlError> {
                      switch (key) {
                        case 0:
                          e.id = VARNOK_TRY(w.string(value));
                          break;
                        case 1:
                          e.name = VARNOK_TRY(w.string(value));
                          break;
                        case 2:
                          e.description = VARNOK_TRY(w.string(value));
                          break;
                        case 3:
                          e.options = VARNOK_TRY(w.strings(value));
                          break;
                        case 4:
                          e.default_ = VARNOK_TRY(w.u32(value));
                          break;
                      }
                      return {};
                    }));
  return e;
}

template <typename Entry>
R<std::vector<Entry>> read_choices(const Walker& w, const toml::node& node, std::string_view record) {
  const auto* array = node.as_array();
  if (array == nullptr) return w.invalid_type(node, "a sequence");
  std::vector<Entry> out;
  for (const toml::node& element : *array) out.push_back(VARNOK_TRY(read_choice<Entry>(w, element, record)));
  return out;
}

R<ThemeColours> read_colours(const Walker& w, const toml::node& node) {
  const auto* table = node.as_table();
  if (table == nullptr) return w.invalid_type(node, "struct ThemeColours");
  ThemeColours c;
  std::optional<std::string>* slots[] = {&c.text, &c.heading, &c.background, &c.button, &c.accent};
  VARNOK_TRY(w.walk(*table, position_of(table->source()), kColourKeys, {},
                    [&](std::size_t key, const toml::node& value) -> Result<void, TomlError> {
                      *slots[key] = VARNOK_TRY(w.string(value));
                      return {};
                    }));
  return c;
}

R<Theme> read_theme(const Walker& w, const toml::node& node) {
  const auto* table = node.as_table();
  if (table == nullptr) return w.invalid_type(node, "struct Theme");
  Theme t;
  std::optional<std::string>* files[] = {&t.font, &t.text_font, &t.sheet, &t.button};
  VARNOK_TRY(w.walk(*table, position_of(table->source()), kThemeKeys, {},
                    [&](std::size_t key, const toml::node& value) -> Result<void, TomlError> {
                      if (key < 4) {
                        *files[key] = VARNOK_TRY(w.string(value));
                      } else {
                        t.colours = VARNOK_TRY(read_colours(w, value));
                      }
                      return {};
                    }));
  return t;
}

}  // namespace

Result<ModManifest, TomlError> ModManifest::deserialize(std::string_view text) {
  Walker w(text);
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return w.fault(e.source(), std::string(e.description()));
  }

  ModManifest m;
  VARNOK_TRY(w.walk(root, Position{}, kManifestKeys, kManifestRequired,
                    [&](std::size_t key, const toml::node& value) -> Result<void, TomlError> {
                      switch (key) {
                        case 0:
                          m.id = VARNOK_TRY(w.string(value));
                          break;
                        case 1:
                          m.name = VARNOK_TRY(w.string(value));
                          break;
                        case 2:
                          m.version = VARNOK_TRY(w.string(value));
                          break;
                        case 3:
                          m.depends = VARNOK_TRY(w.strings(value));
                          break;
                        case 4:
                          m.optional_depends = VARNOK_TRY(w.strings(value));
                          break;
                        case 5:
                          m.provides = VARNOK_TRY(w.strings(value));
                          break;
                        case 6:
                          m.conflicts = VARNOK_TRY(w.strings(value));
                          break;
                        case 7:
                          m.reference = VARNOK_TRY(w.boolean(value));
                          break;
                        case 8:
                          m.description = VARNOK_TRY(w.string(value));
                          break;
                        case 9:
                          m.license = VARNOK_TRY(w.string(value));
                          break;
                        case 10:
                          m.world_option = VARNOK_TRY(read_choices<WorldOption>(w, value, "struct WorldOption"));
                          break;
                        case 11:
                          m.setting = VARNOK_TRY(read_choices<ManifestSetting>(w, value, "struct ManifestSetting"));
                          break;
                        case 12:
                          m.theme = VARNOK_TRY(read_theme(w, value));
                          break;
                      }
                      return {};
                    }));
  return m;
}

}  // namespace varnok::modload
