/*
 * Reads the player's bindings from TOML and writes them back. Loading takes the file's text
 * through the reader and adds the path and the kind of failure to any fault; the first fault ends
 * the read, so a caller gets the whole map or none of it. Saving builds the complete text before
 * it touches the file, so a map that cannot be written out leaves the old file alone. The reader
 * accepts several spellings of a binding, while the writer produces one for each kind.
 */
#include "client/config/bindings.h"

#include "client/config/toml_in.h"
#include "client/config/toml_out.h"
#include "core/files.h"

namespace varnok::client {
namespace {

using config::TomlDocument;
using config::TomlTable;

// serde's words for a variant named without the value it needs.
constexpr std::string_view kNeedsValue = "invalid type: unit variant, expected newtype variant";

// Lists the names in index order, so a fault text follows the key table without a second list to
// keep in step.
std::string key_names_list() {
  std::string out = "one of ";
  for (std::size_t i = 0; i < kKeyIdCount; ++i) {
    if (i > 0) out += ", ";
    out.append("`").append(key_name(static_cast<KeyId>(i))).append("`");
  }
  return out;
}

// Goes down from the document to a binding and then to a key or a button. VARNOK_TRY passes the
// first fault straight up, and the fault carries the position of the node it was found at.
class Reader {
 public:
  explicit Reader(std::string_view text) : w_(text) {}

  Result<Bindings, TomlError> document() const {
    toml::table root = VARNOK_TRY(w_.parse());
    Bindings out;
    const toml::node* bound = root.get("bound");
    // A document without `bound` is valid and gives no bindings; other top-level keys are not
    // looked at.
    if (bound == nullptr) return out;
    const auto* table = bound->as_table();
    if (table == nullptr) return w_.invalid_type(*bound, "a map");
    // With two bad entries, file order makes the fault name the one written first.
    for (const auto& [id, value] : TomlWalker::in_file_order(*table))
      out.bound[std::string(id->str())] = VARNOK_TRY(binding(*value));
    return out;
  }

 private:
  // A table stands for a variant only when it has exactly one entry: `{}` and `{ key = "KeyW",
  // mouse = "Left" }` are both refused.
  auto single(const toml::node& node, const toml::table& table) const {
    return config::single_entry(w_, node, table);
  }

  Result<Binding, TomlError> binding(const toml::node& node) const {
    if (const auto* s = node.as_string()) {
      // These two are known tags that lack their value, so they get a different message from an
      // unknown word.
      if (s->get() == "key" || s->get() == "mouse") return w_.fault(node.source(), std::string(kNeedsValue));
      return unknown_tag(node, s->get());
    }
    const auto* table = node.as_table();
    if (table == nullptr) return w_.fault(node.source(), "wanted string or table");
    auto [tag, value] = VARNOK_TRY(single(node, *table));
    if (tag->str() == "key") return Binding::of_key(VARNOK_TRY(key(*value)));
    if (tag->str() == "mouse") return Binding::of_mouse(VARNOK_TRY(mouse(*value)));
    return unknown_tag(node, tag->str());
  }

  TomlError unknown_tag(const toml::node& node, std::string_view tag) const {
    return w_.fault(node.source(), "unknown variant `" + std::string(tag) + "`, expected `key` or `mouse`");
  }

  Result<KeyId, TomlError> key_named(const toml::node& at, std::string_view name) const {
    if (auto key = key_from_name(name)) return *key;
    return w_.fault(at.source(), "unknown variant `" + std::string(name) + "`, expected " + key_names_list());
  }

  // A unit variant written in table form: its value is an empty table or array.
  Result<void, TomlError> unit(const toml::node& value) const {
    if (const auto* t = value.as_table()) {
      if (!t->empty()) return w_.fault(value.source(), "expected empty table");
      return {};
    }
    if (const auto* a = value.as_array()) {
      if (!a->empty()) return w_.fault(value.source(), "expected empty array");
      return {};
    }
    return w_.invalid_type(value, "unit variant");
  }

  Result<KeyId, TomlError> key(const toml::node& node) const {
    if (const auto* s = node.as_string()) return key_named(node, s->get());
    const auto* table = node.as_table();
    if (table == nullptr) return w_.fault(node.source(), "wanted string or table");
    auto [name, value] = VARNOK_TRY(single(node, *table));
    // The name is judged before its value, so `{ keyw = 1 }` is reported as an unknown key and not
    // as a wrong integer.
    KeyId key = VARNOK_TRY(key_named(node, name->str()));
    VARNOK_TRY(unit(*value));
    return key;
  }

  TomlError unknown_button(const toml::node& at, std::string_view name) const {
    return w_.fault(at.source(), "unknown variant `" + std::string(name) +
                                     "`, expected one of `Left`, `Right`, `Middle`, `Back`, `Forward`, `Other`");
  }

  // A named button comes as `"Back"` or as `{ Back = {} }`. Other needs its number and so has only
  // the table form, `{ Other = 8 }`.
  Result<ButtonId, TomlError> mouse(const toml::node& node) const {
    if (const auto* s = node.as_string()) {
      // This relies on named_button giving nothing for `Other`; otherwise the missing number would
      // pass as button 0.
      if (auto kind = named_button(s->get())) return ButtonId{*kind, 0};
      if (s->get() == "Other") return w_.fault(node.source(), std::string(kNeedsValue));
      return unknown_button(node, s->get());
    }
    const auto* table = node.as_table();
    if (table == nullptr) return w_.fault(node.source(), "wanted string or table");
    auto [name, value] = VARNOK_TRY(single(node, *table));
    // The limit is checked before the cast, so 65536 is a fault and does not wrap to 0.
    if (name->str() == "Other") return ButtonId::other(static_cast<std::uint16_t>(VARNOK_TRY(w_.unsigned_int(*value, 65535, "u16"))));
    auto kind = named_button(name->str());
    if (!kind) return unknown_button(node, name->str());
    VARNOK_TRY(unit(*value));
    return ButtonId{*kind, 0};
  }

  TomlWalker w_;
};

}  // namespace

std::string BindingsError::text() const {
  std::string p = config::shown(path);
  switch (kind) {
    case Kind::File: return "bindings file `" + p + "`: " + detail;
    case Kind::Invalid: return "bindings file `" + p + "` is not valid: " + detail;
    case Kind::NotWritable: return "bindings could not be written to `" + p + "`: " + detail;
  }
  return {};
}

// Knows no path, so its message holds just the fault; load() adds the file's name.
Result<Bindings, std::string> Bindings::deserialize(std::string_view text) {
  auto read = Reader(text).document();
  if (!read.ok()) return config::one_line(read.error());
  return std::move(read).value();
}

Result<Bindings, BindingsError> Bindings::load(const std::filesystem::path& path) {
  auto text = config::read_utf8_file(path);
  if (!text.ok()) {
    if (text.error().not_found) return Bindings{};
    return BindingsError{BindingsError::Kind::File, path, text.error().message};
  }
  auto read = deserialize(text.value());
  if (!read.ok()) return BindingsError{BindingsError::Kind::Invalid, path, std::move(read).error()};
  return std::move(read).value();
}

Result<std::string> Bindings::serialize() const {
  TomlDocument doc;
  // With no entries the loop opens no table, and without this header the text would be empty.
  if (bound.empty()) doc.open("[bound]");
  for (const auto& [id, binding] : bound) {
    // An id such as engine:jump holds a colon, which a bare TOML key cannot, so toml_key quotes
    // it; `jump` stays bare.
    std::string path = "bound." + VARNOK_TRY(config::toml_key(id));
    if (binding.form == Binding::Form::Key) {
      VARNOK_TRY(config::write_str(doc.open("[" + path + "]"), "key", key_name(binding.key)));
    } else if (binding.mouse.kind == ButtonId::Kind::Other) {
      // The number goes into a sub-table, `[bound."engine:sneak".mouse]` with `Other = 8`, which
      // mouse() reads back as its one-entry table.
      VARNOK_TRY(config::write_uint(doc.open("[" + path + ".mouse]"), "Other", binding.mouse.number));
    } else {
      VARNOK_TRY(config::write_str(doc.open("[" + path + "]"), "mouse", button_name(binding.mouse.kind)));
    }
  }
  return doc.text();
}

// NotWritable means the map could not be turned into text; File means that the text was ready and
// the file could not be replaced.
Result<void, BindingsError> Bindings::save(const std::filesystem::path& path) const {
  auto text = serialize();
  if (!text.ok()) return BindingsError{BindingsError::Kind::NotWritable, path, text.error().message()};
  auto written = replace_file(path, text.value());
  if (!written.ok()) return BindingsError{BindingsError::Kind::File, path, written.error().message()};
  return {};
}

}  // namespace varnok::client
