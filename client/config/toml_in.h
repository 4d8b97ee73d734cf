// What the settings readers share: reading a file as UTF-8 text, and a reader's
// fault as one line for the messages that wrap it. For the readers' .cpp files
// only: it brings in the TOML parser.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.h"
#include "core/toml_walk.h"

namespace varnok::client::config {

struct ReadFailure {
  bool not_found = false;
  std::string message;  // the system's words, or that the bytes are not UTF-8
};

Result<std::string, ReadFailure> read_utf8_file(const std::filesystem::path& path);

// "<fault> at line L, column C".
std::string one_line(const TomlError& error);

// A path as messages show it: bytes that are not UTF-8 replaced.
std::string shown(const std::filesystem::path& path);

}  // namespace varnok::client::config

namespace varnok::client::config {

// The one entry of `table` (the value at `node`), which must hold exactly one:
// "wanted exactly 1 element, found 0 elements" or "..., more than 1 element".
Result<std::pair<const toml::key*, const toml::node*>, TomlError> single_entry(const TomlWalker& walker,
                                                                              const toml::node& node,
                                                                              const toml::table& table);

}  // namespace varnok::client::config
