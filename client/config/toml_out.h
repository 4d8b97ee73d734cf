// The one TOML writer of the settings files. Each file is built in memory line
// by line, table by table, and only written once every line was built: a key,
// " = ", the value, a line feed; the top-level lines first, then each table in
// the order it was opened, every table after the first text preceded by one
// empty line. The layouts are exact so that a file the client writes is always
// the same bytes for the same settings.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varnok::client::config {

struct TomlTable {
  std::string header;  // the header line without its line feed; empty for the top level
  std::string body;    // the key lines, each ending in a line feed
};

class TomlDocument {
 public:
  TomlTable& top() { return top_; }
  // A new table whose header line is `header`, brackets included ("[volumes]",
  // "[[world]]").
  TomlTable& open(std::string header);
  std::string text() const;

 private:
  TomlTable top_;
  std::deque<TomlTable> tables_;  // a deque keeps earlier tables in place
};

// The text of `text` as a TOML string that reads back unchanged: a basic string
// when it holds no quote, backslash or control character but tab; else a literal
// string when it holds no apostrophe and no control character but tab; else an
// escaped basic string. Fails for text that is not UTF-8.
Result<std::string> toml_string(std::string_view text);
// A key bare when it is made only of ASCII letters, digits, "_" and "-", else
// quoted as `toml_string` quotes.
Result<std::string> toml_key(std::string_view key);
// The shortest decimal that reads back as the same 32-bit float, never with an
// exponent, ".0" added to whole numbers; nan, inf, -inf.
std::string toml_f32(float value);

// The line writers. Only texts, paths and lists can fail: a text that is not
// UTF-8 ("an error occurred when writing a value") and a path that is not
// ("path contains invalid UTF-8 characters").
Result<void> write_bool(TomlTable& table, std::string_view key, bool value);
Result<void> write_u8(TomlTable& table, std::string_view key, std::uint8_t value);
Result<void> write_uint(TomlTable& table, std::string_view key, std::uint64_t value);
Result<void> write_f32(TomlTable& table, std::string_view key, float value);
Result<void> write_str(TomlTable& table, std::string_view key, std::string_view value);
Result<void> write_path(TomlTable& table, std::string_view key, const std::filesystem::path& value);
// An empty list "[]", one element inline, two or more one per line, indented by
// four spaces and followed by a comma, the closing bracket on its own line.
Result<void> write_str_list(TomlTable& table, std::string_view key, const std::vector<std::string>& values);

// The message of a value that cannot be written.
inline constexpr std::string_view kWriteValueFailed = "an error occurred when writing a value";
inline constexpr std::string_view kPathNotUtf8 = "path contains invalid UTF-8 characters";

}  // namespace varnok::client::config
