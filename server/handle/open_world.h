// The first stretch of a start: the world options this world plays with, the
// mod set loaded and frozen, the engine's materials numbered exactly as the
// mods' VM numbered them, the mods' content indexed for pushing, and only
// then the world directory and its database. A start that fails before the
// database opens leaves no new world directory behind.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/content_index.h"
#include "core/material.h"
#include "core/persist/store.h"
#include "core/wire/content_tables.h"
#include "server/handle/mod_set.h"
#include "server/handle/options.h"

namespace varnok::handle {

inline constexpr std::string_view kWorldFile = "world.sqlite";

// One mod of the load order with its content digest (zeros when indexing it failed).
struct ModDigestEntry {
  std::string mod_id;
  std::string version;
  std::array<uint8_t, 32> content_digest{};
};

struct WorldMods {
  TextPairs world_options;
  std::optional<LoadedModSet> mods;  // none without a mods directory
  MaterialRegistry materials;
  std::shared_ptr<ContentIndex> content_index = std::make_shared<ContentIndex>();
  std::vector<ModDigestEntry> digests;  // in load order
};

// The options stored in an existing `world.sqlite` (they always win; an
// existing world without any has none), else the configured ones.
Result<TextPairs, StartError> settle_world_options(const ServerOptions& options);

// Settles the options, loads and freezes the mods, checks every material id
// between the engine and the VM, indexes the mods' content and enters the
// extra materials. Creates nothing on disk.
Result<WorldMods, StartError> load_world_mods(const ServerOptions& options);

// The summary of the loaded mods and the warning of an empty set; said once
// every VM has loaded them, after the lines that say why a mod was disabled.
void log_mods_loaded(WorldMods& world, const ServerOptions& options);

// Creates the world directory when missing and opens its database, which
// reconciles `materials` with the world's own numbering.
Result<WorldStore, StartError> open_world_store(const std::filesystem::path& world_path, MaterialRegistry& materials);

// The world's seed: the stored 8 bytes, else `configured` stored for good.
// A seed that cannot be read or stored, or a stored row of any other length,
// fails the start: a world must never go on with a seed other than its own.
Result<uint64_t, StartError> settle_world_seed(WorldStore& store, const std::filesystem::path& database,
                                               uint64_t configured);

// The tools as clients are told them, in registration order.
std::vector<wire::ToolEntry> tool_table(script::ModVm* vm);

}  // namespace varnok::handle
