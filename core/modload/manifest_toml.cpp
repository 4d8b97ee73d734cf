// Strict reading of mod.toml: every table refuses keys it does not define, and
// every value must have its declared type.
#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <span>
#include <sstream>

#include "core/modload/manifest.h"
#include "core/toml_walk.h"

namespace varnok::modload {
namespace {

// The helpers share one error type, so a fault deep inside a nested table can travel up to
// `deserialize` with its position intact.
template <typename T>
using R = Result<T, TomlError>;
using Walker = TomlWalker;
using Position = TomlPosition;

// The position of a name is the number that `walk` passes to the callback, and the switch in
// `deserialize` depends on it: `version` is 2 here and case 2 there. Moving a name without its
// case would store the value in another field. "Unknown field" errors list the names in this order
// too.
constexpr std::array<std::string_view, 13> kManifestKeys = {
    "id",        "name",        "version", "depends",      "optional_depends", "provides", "conflicts",
    "reference", "description", "license", "world_option", "setting",          "theme"};
// A key listed here but absent from the file is an error. For an empty file the one reported is
// `id`, the first.
constexpr std::array<std::string_view, 3> kManifestRequired = {"id", "name", "version"};
// Tied by position to the cases in `read_choice`.
constexpr std::array<std::string_view, 5> kChoiceKeys = {"id", "name", "description", "options", "default"};
constexpr std::array<std::string_view, 2> kChoiceRequired = {"id", "name"};
// The first four go by index into `files` in `read_theme`, so `colours` has to stay last.
constexpr std::array<std::string_view, 5> kThemeKeys = {"font", "text_font", "sheet", "button", "colours"};
// Must keep the order of `slots` in `read_colours`.
constexpr std::array<std::string_view, 5> kColourKeys = {"text", "heading", "background", "button", "accent"};

// A `[[world_option]]` or `[[setting]]` entry; both record types share the shape.
template <typename Entry>
R<Entry> read_choice(const Walker& w, const toml::node& node, std::string_view record) {
  const auto* table = node.as_table();
  // `as_table` gives null for any other type. `record` is only the name shown: `world_option =
  // [1]` reports integer `1`, expected struct WorldOption.
  if (table == nullptr) return w.invalid_type(node, record);
  Entry e;
  VARNOK_TRY(w.walk(*table, toml_position_of(table->source()), kChoiceKeys, kChoiceRequired,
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
                          // Refuses -1 and 4294967296 as out of range. Whether the number fits the
                          // declared options is left to `validate`.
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
  // A single inline table is not accepted in place of a list of one.
  if (array == nullptr) return w.invalid_type(node, "a sequence");
  std::vector<Entry> out;
  // Entries keep their file order, and the first faulty one ends the reading.
  for (const toml::node& element : *array) out.push_back(VARNOK_TRY(read_choice<Entry>(w, element, record)));
  return out;
}

R<ThemeColours> read_colours(const Walker& w, const toml::node& node) {
  const auto* table = node.as_table();
  if (table == nullptr) return w.invalid_type(node, "struct ThemeColours");
  ThemeColours c;
  // Pointers into the local `c`, which outlives the walk, in the order of `kColourKeys`.
  std::optional<std::string>* slots[] = {&c.text, &c.heading, &c.background, &c.button, &c.accent};
  // No key is required, so an absent colour stays unset. The text of a colour is stored without
  // looking at its form.
  VARNOK_TRY(w.walk(*table, toml_position_of(table->source()), kColourKeys, {},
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
  VARNOK_TRY(w.walk(*table, toml_position_of(table->source()), kThemeKeys, {},
                    [&](std::size_t key, const toml::node& value) -> Result<void, TomlError> {
                      // `files` has four elements, so index 4, `colours`, must not reach it; that
                      // value is a table and has its own reader.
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

// Parses the whole text first, then walks the tree into `m`. A failure at either step returns the
// error alone, so a half-filled manifest never gets out.
Result<ModManifest, TomlError> ModManifest::deserialize(std::string_view text) {
  Walker w(text);
  toml::table root = VARNOK_TRY(w.parse());

  ModManifest m;
  VARNOK_TRY(w.walk(root, Position::document(), kManifestKeys, kManifestRequired,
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
                          // Entries are kept as written, spaces and repeats included; `validate`
                          // judges the requirement in them.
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
                          // Assigning even an empty `Theme` makes the optional present, which is
                          // how a bare `[theme]` differs from none.
                          m.theme = VARNOK_TRY(read_theme(w, value));
                          break;
                      }
                      return {};
                    }));
  return m;
}

}  // namespace varnok::modload
