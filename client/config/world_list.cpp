/*
 * Reads, edits and writes the list of worlds. `load` reads the file, has `deserialize` run a
 * `Reader` over the parsed tree, and sorts the result; `save` renders the list, moves an
 * unreadable old file aside and then replaces the file. `record`, `forget` and
 * `set_world_settings` change the list in memory, and nothing reaches the disk until `save` is
 * called. Entries are matched by name throughout.
 */
#include "client/config/world_list.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "client/config/toml_in.h"
#include "client/config/toml_out.h"
#include "core/files.h"
#include "core/log.h"

namespace varnok::client {
namespace fs = std::filesystem;
namespace {

using config::shown;

void sort_newest_first(std::vector<WorldList::Entry>& entries) {
  // The comparison must stay strict: with `>=`, two equal times would each come before the other,
  // which `std::stable_sort` does not allow.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.last_played > b.last_played; });
}

// Walks the parsed document from the top down, one method per shape. The first fault is passed
// straight up through `VARNOK_TRY` with its position, so the caller gets either the full list or
// one error, not a partly filled list.
class Reader {
 public:
  // `big`: the last_played values beyond what the parser reads, by line.
  Reader(std::string_view text, std::map<std::size_t, std::uint64_t> big) : w_(text), big_(std::move(big)) {}

  Result<WorldList, TomlError> document() const {
    toml::table root = VARNOK_TRY(w_.parse());
    WorldList out;
    const toml::node* world = root.get("world");
    // No `world` key means an empty list, the same result as `world = []`.
    if (world == nullptr) return out;
    const auto* array = world->as_array();
    if (array == nullptr) return w_.invalid_type(*world, "a sequence");
    for (const toml::node& element : *array) out.world.push_back(VARNOK_TRY(entry(element)));
    return out;
  }

 private:
  Result<WorldList::Entry, TomlError> entry(const toml::node& node) const {
    const auto* table = node.as_table();
    if (table == nullptr) return w_.invalid_type(node, "struct Entry");
    WorldList::Entry e;
    bool has_name = false, has_kind = false;
    // toml++ keeps a table's keys sorted, so file order has to be restored for the fault reported
    // to be the first one in the file.
    for (const auto& [key, value] : TomlWalker::in_file_order(*table)) {
      std::string_view k = key->str();
      if (k == "name") {
        e.name = VARNOK_TRY(w_.string(*value));
        has_name = true;
      } else if (k == "kind") {
        e.kind = VARNOK_TRY(kind(*value));
        has_kind = true;
      } else if (k == "mods") {
        e.mods = VARNOK_TRY(w_.strings(*value));
      } else if (k == "settings") {
        e.settings = VARNOK_TRY(settings(*value));
      } else if (k == "last_played") {
        e.last_played = VARNOK_TRY(last_played(*value));
      }
    }
    // These checks run after the loop, so a bad value is reported ahead of a missing field: an
    // entry holding just `name = 5` fails on the type of `name`, not on the missing `kind`. The
    // other fields may be absent and keep their defaults.
    if (!has_name) return w_.fault(table->source(), "missing field `name`");
    if (!has_kind) return w_.fault(table->source(), "missing field `kind`");
    return e;
  }

  // A kind is a table with one key that names the variant, as in `{ local = { path = "p" } }`. A
  // plain string is refused in either case, but `"local"` and `"moon"` get different messages: the
  // first is a known variant without its fields, the second an unknown one.
  Result<WorldList::Kind, TomlError> kind(const toml::node& node) const {
    if (const auto* s = node.as_string()) {
      if (s->get() == "local" || s->get() == "remote")
        return w_.fault(node.source(), "invalid type: unit variant, expected struct variant");
      return unknown_tag(node, s->get());
    }
    const auto* table = node.as_table();
    if (table == nullptr) return w_.fault(node.source(), "wanted string or table");
    // Both `{}` and a table holding `local` and `remote` together fail here, so below this line
    // the tag is the single key.
    auto [tag, value] = VARNOK_TRY(config::single_entry(w_, node, *table));
    if (tag->str() == "local") return WorldList::Kind(WorldList::Local{VARNOK_TRY(field(*value, "path"))});
    if (tag->str() == "remote") return WorldList::Kind(WorldList::Remote{VARNOK_TRY(field(*value, "address"))});
    return unknown_tag(*value, tag->str());
  }

  TomlError unknown_tag(const toml::node& at, std::string_view tag) const {
    return w_.fault(at.source(), "unknown variant `" + std::string(tag) + "`, expected `local` or `remote`");
  }

  // The one required string of a variant's table; other keys are passed over.
  Result<std::string, TomlError> field(const toml::node& node, std::string_view name) const {
    const auto* table = node.as_table();
    if (table == nullptr) return w_.invalid_type(node, "struct variant");
    const toml::node* value = table->get(name);
    if (value == nullptr) return w_.fault(node.source(), "missing field `" + std::string(name) + "`");
    return w_.string(*value);
  }

  Result<std::map<std::string, std::uint32_t>, TomlError> settings(const toml::node& node) const {
    const auto* table = node.as_table();
    if (table == nullptr) return w_.invalid_type(node, "a map");
    std::map<std::string, std::uint32_t> out;
    for (const auto& [key, value] : TomlWalker::in_file_order(*table)) out[std::string(key->str())] = VARNOK_TRY(w_.u32(*value));
    return out;
  }

  // toml++ holds integers as signed 64-bit values, so larger ones were taken out of the text
  // before parsing and are looked up here by the line they stood on. Other nodes go through the
  // usual range check, which refuses -1.
  Result<std::uint64_t, TomlError> last_played(const toml::node& node) const {
    if (node.is_integer()) {
      auto big = big_.find(node.source().begin.line);
      if (big != big_.end()) return big->second;
    }
    return w_.unsigned_int(node, UINT64_MAX, "u64");
  }

  TomlWalker w_;
  std::map<std::size_t, std::uint64_t> big_;
};

}  // namespace

Result<WorldList, std::string> WorldList::deserialize(std::string_view text) {
  std::string doc(text);
  // Must run before the parser sees the text, and works on the copy made above because the
  // caller's view cannot be changed.
  auto big = take_big_unsigned(doc, "last_played", false);
  auto read = Reader(doc, std::move(big)).document();
  if (!read.ok()) return config::one_line(read.error());
  return std::move(read).value();
}

Result<WorldList> WorldList::load(const fs::path& path) {
  auto text = config::read_utf8_file(path);
  if (!text.ok()) {
    // A file that does not exist is a normal start, while other read failures are errors, so the
    // caller can tell an empty list from one it could not read.
    if (text.error().not_found) return WorldList{};
    return Error("could not read `" + shown(path) + "`: " + text.error().message);
  }
  auto read = deserialize(text.value());
  if (!read.ok()) return Error(std::string("`").append(shown(path)) + "` is not valid: " + read.error());
  WorldList list = std::move(read).value();
  // `deserialize` keeps file order, so the newest-first rule is set up here for a file whose
  // entries stand in another order.
  sort_newest_first(list.world);
  return list;
}

Result<std::string> WorldList::render() const {
  config::TomlDocument doc;
  // Without entries there is no `[[world]]` header to write, so the key is written as an empty
  // array.
  if (world.empty()) VARNOK_TRY(config::write_str_list(doc.top(), "world", {}));
  for (const Entry& e : world) {
    // TOML attaches `[world.kind.…]` and `[world.settings]` to the latest `[[world]]`, so an
    // entry's three tables must be opened together and in this order, before the next entry
    // starts.
    config::TomlTable& own = doc.open("[[world]]");
    VARNOK_TRY(config::write_str(own, "name", e.name));
    VARNOK_TRY(config::write_str_list(own, "mods", e.mods));
    VARNOK_TRY(config::write_uint(own, "last_played", e.last_played));
    if (const auto* local = std::get_if<Local>(&e.kind)) {
      VARNOK_TRY(config::write_path(doc.open("[world.kind.local]"), "path", local->path));
    } else {
      VARNOK_TRY(config::write_str(doc.open("[world.kind.remote]"), "address", std::get<Remote>(e.kind).address));
    }
    config::TomlTable& settings = doc.open("[world.settings]");
    for (const auto& [id, value] : e.settings) VARNOK_TRY(config::write_uint(settings, id, value));
  }
  return doc.text();
}

namespace {

// A list that failed to load was replaced by an empty one in memory; writing
// over it would lose every world the player had. Keep it aside instead.
Result<void> keep_unreadable_aside(const fs::path& path) {
  auto text = config::read_utf8_file(path);
  if (!text.ok() && text.error().not_found) return {};
  // A list that reads well may be overwritten. One that is not UTF-8, cannot be read or does not
  // deserialize goes on to the rename.
  if (text.ok() && WorldList::deserialize(text.value()).ok()) return {};
  fs::path bad = path;
  bad += ".bad";
  std::error_code ec;
  // The rename replaces an earlier `.bad` file, so the latest unreadable list is the one that
  // remains.
  fs::rename(path, bad, ec);
  if (ec) return Error("could not keep the unreadable list as `" + shown(bad) + "`: " + ec.message());
  log::warn("client::config", "the world list could not be read; it was kept aside before writing a new one",
            {{"from", shown(path)}, {"to", shown(bad)}});
  return {};
}

}  // namespace

Result<void> WorldList::save(const fs::path& path) const {
  fs::path parent = path.parent_path();
  // A bare file name has an empty parent, and then there is no directory to create.
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return Error("could not create `" + shown(parent) + "`: " + ec.message());
  }
  // Rendering comes before the old file is touched: if a path is not UTF-8, `save` stops here and
  // the file on disk stays as it was.
  auto text = render();
  if (!text.ok()) return Error("could not write the world list: " + text.error().message());
  auto kept = keep_unreadable_aside(path);
  if (!kept.ok()) return Error("could not write `" + shown(path) + "`: " + kept.error().message());
  auto written = replace_file(path, text.value());
  if (!written.ok()) return Error("could not write `" + shown(path) + "`: " + written.error().message());
  return {};
}

// The old entries go first because the lambda still needs `entry.name`, which the move below takes
// away. Appending before the stable sort puts the new entry behind others with the same time.
void WorldList::record(Entry entry) {
  std::erase_if(world, [&](const Entry& e) { return e.name == entry.name; });
  world.push_back(std::move(entry));
  sort_newest_first(world);
}

void WorldList::forget(std::string_view name) {
  std::erase_if(world, [&](const Entry& e) { return e.name == name; });
}

void WorldList::set_world_settings(std::string_view name, std::map<std::string, std::uint32_t> settings) {
  for (Entry& e : world) {
    if (e.name == name) {
      e.settings = std::move(settings);
      // Stopping at the first match also keeps the moved-from map from reaching a second entry.
      // The order needs no new sort, since `last_played` is unchanged.
      return;
    }
  }
}

}  // namespace varnok::client
