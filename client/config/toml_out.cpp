/*
 * Turns settings values into TOML text in memory. The `write_*` functions encode a value first and
 * pass it to `line`, which encodes the key and then appends to one table's body;
 * `TomlDocument::text` joins the bodies at the end. Because both encodings come before the append,
 * a write that fails leaves the table as it was.
 */
#include "client/config/toml_out.h"

#include <cmath>

#include "core/text.h"
#include "core/toml_escape.h"

namespace varnok::client::config {
namespace {

// The parameter is unsigned so that UTF-8 bytes from 0x80 up do not compare as negative and count
// as control characters.
bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string escaped(std::string_view text) { return std::string("\"").append(toml_escaped(text)) + "\""; }

Result<void> line(TomlTable& table, std::string_view key, std::string_view value) {
  std::string k = VARNOK_TRY(toml_key(key));
  table.body.append(k).append(" = ").append(value).append("\n");
  return {};
}

}  // namespace

TomlTable& TomlDocument::open(std::string header) {
  tables_.push_back(TomlTable{std::move(header), {}});
  return tables_.back();
}

std::string TomlDocument::text() const {
  std::string out = top_.body;
  for (const TomlTable& table : tables_) {
    if (!out.empty()) out += '\n';
    out.append(table.header).append("\n").append(table.body);
  }
  return out;
}

Result<std::string> toml_string(std::string_view text) {
  if (!is_valid_utf8(text)) return Error(std::string(kWriteValueFailed));
  bool quote = false, backslash = false, apostrophe = false, control = false;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    quote |= c == '"';
    backslash |= c == '\\';
    apostrophe |= c == '\'';
    control |= is_control(c);
  }
  if (!quote && !backslash && !control) return escaped(text);  // only tabs to escape
  // A literal string has no escapes, so `C:\a` becomes `'C:\a'` with its backslash untouched; an
  // apostrophe inside would end the string early.
  if (!apostrophe && !control) return std::string("'").append(text) + "'";
  return escaped(text);
}

Result<std::string> toml_key(std::string_view key) {
  if (is_bare_key(key)) return std::string(key);
  return toml_string(key);
}

std::string toml_f32(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string text = format_f32(value);
  // Without the suffix, 70 would be written as `70` and read back as a TOML integer instead of a
  // float.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

Result<void> write_bool(TomlTable& table, std::string_view key, bool value) {
  return line(table, key, value ? "true" : "false");
}

Result<void> write_u8(TomlTable& table, std::string_view key, std::uint8_t value) {
  return write_uint(table, key, value);
}

// Values above INT64_MAX are written in full as well; the world list gets such `last_played`
// values back through `take_big_unsigned`.
Result<void> write_uint(TomlTable& table, std::string_view key, std::uint64_t value) {
  return line(table, key, std::to_string(value));
}

Result<void> write_f32(TomlTable& table, std::string_view key, float value) {
  return line(table, key, toml_f32(value));
}

Result<void> write_str(TomlTable& table, std::string_view key, std::string_view value) {
  return line(table, key, VARNOK_TRY(toml_string(value)));
}

Result<void> write_path(TomlTable& table, std::string_view key, const std::filesystem::path& value) {
  // Checked ahead of `write_str` so that a bad path fails with the path message, not the general
  // one of `toml_string`.
  if (!is_valid_utf8(value.native())) return Error(std::string(kPathNotUtf8));
  return write_str(table, key, value.native());
}

Result<void> write_str_list(TomlTable& table, std::string_view key, const std::vector<std::string>& values) {
  std::string value = "[";
  if (values.size() == 1) {
    value += VARNOK_TRY(toml_string(values[0]));
  } else if (values.size() >= 2) {
    value += "\n";
    // TOML allows the comma after the last element, so the loop needs no special case for it.
    for (const std::string& v : values) value.append("    ").append(VARNOK_TRY(toml_string(v))).append(",\n");
  }
  value += "]";
  return line(table, key, value);
}

}  // namespace varnok::client::config
