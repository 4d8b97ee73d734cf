/*
 * Reads config files as checked UTF-8, words parse errors and paths for messages, and picks the
 * sole entry out of a table.
 */
#include "client/config/toml_in.h"

#include "core/files.h"
#include "core/text.h"

namespace varnok::client::config {

// The first field of the failure is true only when the file does not exist, so a caller can tell
// that from one that is unreadable or not UTF-8.
Result<std::string, ReadFailure> read_utf8_file(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes.ok())
    return ReadFailure{bytes.error() == std::errc::no_such_file_or_directory, bytes.error().message()};
  if (!is_valid_utf8(bytes.value())) return ReadFailure{false, "stream did not contain valid UTF-8"};
  return std::move(bytes).value();
}

std::string one_line(const TomlError& error) {
  if (error.line == 0) return error.message;
  return error.message + " at line " + std::to_string(error.line) + ", column " + std::to_string(error.column);
}

std::string shown(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace varnok::client::config

namespace varnok::client::config {

Result<std::pair<const toml::key*, const toml::node*>, TomlError> single_entry(const TomlWalker& walker,
                                                                              const toml::node& node,
                                                                              const toml::table& table) {
  if (table.empty()) return walker.fault(node.source(), "wanted exactly 1 element, found 0 elements");
  if (table.size() > 1) return walker.fault(node.source(), "wanted exactly 1 element, more than 1 element");
  // The iterator hands out a proxy that lives in the iterator itself.
  auto first = table.begin();
  // Both pointers reach into `table`, not the local iterator, so they are valid only while the
  // table lives and keeps that entry.
  return std::pair<const toml::key*, const toml::node*>{&first->first, &first->second};
}

}  // namespace varnok::client::config
