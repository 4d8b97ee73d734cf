// worlds.toml: every world the client has hosted and every server it has
// joined, newest first, with the mods and option choices of each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace varnok::client {

struct WorldList {
  // A world directory hosted by the integrated server, as it was given.
  struct Local {
    std::filesystem::path path;
    friend bool operator==(const Local&, const Local&) = default;
  };
  // A server address as the player typed it.
  struct Remote {
    std::string address;
    friend bool operator==(const Remote&, const Remote&) = default;
  };
  using Kind = std::variant<Local, Remote>;

  struct Entry {
    std::string name;  // also the entry's identity, compared byte for byte
    Kind kind;
    std::vector<std::string> mods;               // ids enabled when last opened
    std::map<std::string, std::uint32_t> settings;  // option id → chosen value
    std::uint64_t last_played = 0;               // unix seconds
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  std::vector<Entry> world;  // newest first; equal times keep their order

  // A missing file gives an empty list. Errors: "could not read `p`: ...",
  // "`p` is not valid: ...".
  static Result<WorldList> load(const std::filesystem::path& path);
  // Creates the parent directory, renders and replaces the file. A file there
  // that does not read as a world list is first kept aside as "worlds.toml.bad".
  Result<void> save(const std::filesystem::path& path) const;

  // Replaces every entry of that name and re-sorts newest first.
  void record(Entry entry);
  void forget(std::string_view name);
  // Replaces the settings of the first entry of that name; no entry, no change.
  void set_world_settings(std::string_view name, std::map<std::string, std::uint32_t> settings);

  // The document's text; fails for a local path that is not UTF-8.
  Result<std::string> render() const;
  // Reads a document, entries in file order; the message names the fault and
  // its line and column.
  static Result<WorldList, std::string> deserialize(std::string_view text);

  friend bool operator==(const WorldList&, const WorldList&) = default;
};

}  // namespace varnok::client
