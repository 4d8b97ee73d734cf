/*
 * Takes a start from its options to a loaded mod set, an open database and a settled seed.
 * load_world_mods settles the options first because load_mod_set needs them, then freezes the VM,
 * compares material ids and indexes content. The registry it fills is handed to open_world_store,
 * so the ids are compared before a store is opened with them, and settle_world_seed needs that
 * open store. log_mods_loaded and tool_table read the finished set. Failures that must stop the
 * start return a StartError, while a refused name or a mod that cannot be indexed is logged and
 * passed over.
 */
#include "server/handle/open_world.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/log.h"
#include "core/persist/sqlite.h"
#include "core/script/api/tools.h"
#include "core/script/error_reason.h"
#include "core/script/registry_readers.h"
#include "core/text.h"

namespace varnok::handle {
namespace {

constexpr std::string_view kTarget = "varnok_server::handle";
constexpr std::string_view kSeedKey = "world_seed";

// settle_world_options and open_world_store both build the path here, so the file checked for
// stored options is the one opened later.
std::filesystem::path database_path(const std::filesystem::path& world_path) { return world_path / kWorldFile; }

void intern_logged(MaterialRegistry& materials, const std::string& name) {
  auto interned = materials.intern(name);
  if (!interned.ok())
    log::error(kTarget, "could not register material `" + name + "`: " + interned.error().to_error().message());
}

// Freezes the registries and checks that the engine numbers every material
// as the VM did. The failed mods are logged once every VM has loaded them.
Result<void, StartError> freeze_and_check(LoadedModSet& set, MaterialRegistry& materials) {
  auto frozen = set.vm.close_registration();
  if (!frozen.ok()) return StartError::mods(frozen.error().to_error());
  // Each block is entered under its own id and the number it gets is compared with the VM's. If
  // intern returns 7 where the VM holds 8, the start ends with an error naming the block and both
  // numbers.
  for (const script::BlockListEntry& block : set.vm.read_blocks()) {
    auto interned = materials.intern(block.id);
    if (!interned.ok()) {
      log::error(kTarget,
                 "could not register material `" + block.id + "`: " + interned.error().to_error().message());
      continue;
    }
    if (*interned != block.material) return StartError::material_mismatch(block.id, *interned, block.material);
  }
  return {};
}

// Needs world.mods to be set, since it is dereferenced unchecked; load_world_mods calls it after
// filling it.
void index_content(WorldMods& world) {
  LoadedModSet& set = *world.mods;
  const std::vector<script::HudScriptEntry> huds = set.vm.read_hud_scripts();
  for (const modload::ResolvedMod& mod : set.load_order) {
    std::vector<std::string> scripts;
    for (const script::HudScriptEntry& hud : huds)
      if (hud.mod_id == mod.id) scripts.push_back(hud.file);
    // The digest starts as zeros and is replaced when indexing succeeds. The entry is pushed
    // either way, so digests keeps one entry for each mod of the load order.
    ModDigestEntry entry{mod.id, mod.version.to_string(), {}};
    auto digest = world.content_index->add_mod(mod.id, mod.dir, scripts);
    if (digest.ok()) {
      entry.content_digest = digest->bytes;
    } else {
      log::error(kTarget, "could not index mod content, assets will not be pushed: " + digest.error().message(),
                 {{"mod_id", mod.id}});
    }
    world.digests.push_back(std::move(entry));
  }
}

// A mod directory that exists but has no mod in it: the operator made the
// directory and has not copied anything in yet.
bool holds_no_mod(const std::filesystem::path& dir) {
  // The error_code overloads turn filesystem errors into a result instead of an exception. A path
  // that is no directory, or a listing that cannot be opened or advanced, answers false, and
  // log_mods_loaded then gives its more general warning.
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return false;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (std::filesystem::exists(it->path() / "mod.toml", ec)) return false;
  }
  return !ec;
}

}  // namespace

Result<TextPairs, StartError> settle_world_options(const ServerOptions& options) {
  const std::filesystem::path database = database_path(options.world_path);
  std::error_code ec;
  // open_world_store makes new databases through the same Connection::open, so opening without
  // this check could leave a file behind for a start that fails later.
  if (!std::filesystem::is_regular_file(database, ec)) return TextPairs(options.world_options);

  auto opened = sqlite::Connection::open(database);
  if (!opened.ok()) return StartError::store(database, opened.error().to_error());
  sqlite::Connection conn = std::move(opened).value();
  auto value = WorldStore::get_meta(conn, "world_options");
  if (!value.ok()) {
    const StoreError& e = value.error();
    // SQLite reports a missing table only through its message text. Such a database counts as a
    // world without options; other read errors end the start.
    if (e.sql && e.sql->message.find("no such table") != std::string::npos) return TextPairs{};
    return StartError::store(database, e.to_error());
  }
  // Two layers: the Result tells whether the read worked, the optional inside it whether the row
  // exists.
  if (!*value) return TextPairs{};
  const std::vector<uint8_t>& bytes = **value;
  if (!is_valid_utf8(std::span<const uint8_t>(bytes))) return TextPairs{};
  // Lines are pairs split at their first tab, so a later tab belongs to the value: `m:rivers`,
  // tab, `wide`, tab, `and deep` gives the key `m:rivers` and keeps the second tab in its value.
  return parse_text_pairs(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), false);
}

void log_mods_loaded(WorldMods& world, const ServerOptions& options) {
  if (!options.mods_path) {
    // Every key of server.toml may be left out, this one too; the world it
    // gives is as empty as an empty mod directory's, so it is said as loudly.
    log::warn(kTarget,
              "no mods loaded — server.toml sets no `mods_path`, so this world will have no terrain, no tools, and "
              "anything already saved in it will draw as the missing-texture chequer. Add `mods_path = \"mods\"` "
              "(a directory holding one folder per mod) to server.toml.");
    return;
  }
  if (!world.mods) return;
  // Which mods, at which versions, is the first thing asked of a log.
  // A mod whose init.lua failed is disabled: it is named apart, not among the loaded.
  std::string listed, failed;
  uint64_t loaded = 0;
  for (const modload::ResolvedMod& mod : world.mods->load_order) {
    const bool broke = std::any_of(world.mods->failures.begin(), world.mods->failures.end(),
                                   [&](const ModLoadFailure& f) { return f.mod_id == mod.id; });
    if (!broke) ++loaded;
    // Picks the list this mod is added to. With a, b and c in load order and b failed, listed
    // names a and c, failed names b, and loaded ends at 2.
    std::string& into = broke ? failed : listed;
    into += (into.empty() ? "" : ", ") + mod.id + " " + mod.version.to_string();
  }
  if (!listed.empty()) log::info(kTarget, "mods in load order", {{"mods", listed}});
  if (!failed.empty()) log::warn(kTarget, "mods that failed to load and are disabled", {{"mods", failed}});
  log::info(kTarget, "mods loaded and registries frozen",
            {{"mods", loaded},
             {"disabled", world.mods->failures.size()},
             {"blocks", world.mods->vm.read_blocks().size()},
             {"content_items", world.content_index->len()},
             {"content_bytes", world.content_index->total_bytes()}});
  // Both warnings need an empty load order. A set whose mods were found but all failed gets
  // neither, as the line of failed mods has already named them.
  if (world.mods->load_order.empty() && holds_no_mod(*options.mods_path))
    log::warn(kTarget,
              "no mods loaded — the mod directory `" + options.mods_path->string() +
                  "` holds no mod, so this world will have no terrain, no tools, and anything already saved in it "
                  "will draw as the missing-texture chequer. Put each mod's directory (holding `mod.toml` and "
                  "`init.lua`) into it.",
              {{"path", options.mods_path->string()}});
  else if (world.mods->load_order.empty())
    log::warn(kTarget,
              "no mods loaded — this world will have no terrain, no tools, and anything already saved in it will "
              "draw as the missing-texture chequer. Check that the mod directory is beside the working directory "
              "and that the mods are not all disabled.",
              {{"path", options.mods_path->string()}});
}

Result<WorldMods, StartError> load_world_mods(const ServerOptions& options) {
  WorldMods world;
  world.world_options = VARNOK_TRY(settle_world_options(options));

  if (options.mods_path) {
    auto loaded = load_mod_set(*options.mods_path, options.enabled_mods, script::ModVm::kServerMemoryLimit,
                               script::ModVm::kServerBudget, world.world_options, LoadFailureLog::ByCaller);
    if (!loaded.ok()) return StartError::mods(loaded.error().to_error());
    world.mods.emplace(std::move(loaded).value());
    // Only the simulation's load is named: the generation workers load the same set after it.
    log_slow_loads(*world.mods);
    // Said once here, not by each VM that loads the same set.
    for (const modload::ModManifestError& bad : world.mods->bad_manifests) {
      // The path may name the mod's folder or the file itself: `mods/x` becomes `mods/x/mod.toml`,
      // and `mods/x/mod.toml` stays as it is.
      const std::filesystem::path file = bad.path.filename() == "mod.toml" ? bad.path : bad.path / "mod.toml";
      log::warn(kTarget,
                "left out a mod folder whose mod.toml is broken; the world does not enable it. Mend the file, or "
                "move the folder out of the mod directory",
                // One line: a field holding the chain's line breaks would print them as "\n".
                {{"file", file.string()}, {"error", bad.to_error().one_line()}});
    }
    for (const std::string& id : world.mods->unknown_enabled)
      log::warn(kTarget, "`enabled_mods` names a mod that is not in the mod directory; it is not loaded",
                {{"mod_id", id}, {"path", options.mods_path->string()}});
    VARNOK_TRY(freeze_and_check(*world.mods, world.materials));
    index_content(world);

  }

  // Entered after the mods' blocks: an extra name put in earlier could take a number the VM has
  // given to a block, and freeze_and_check would then refuse the start. This also runs without a
  // mod directory.
  for (const std::string& name : options.extra_materials) intern_logged(world.materials, name);
  return world;
}

Result<WorldStore, StartError> open_world_store(const std::filesystem::path& world_path,
                                                MaterialRegistry& materials) {
  const std::filesystem::path database = database_path(world_path);
  // An empty world_path leaves the bare file name, which has no parent to create. A directory that
  // already exists is no error to create_directories.
  if (database.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(database.parent_path(), ec);
    if (ec) return StartError::store(database, Error("could not create world directory: " + ec.message()));
  }
  auto conn = sqlite::Connection::open(database);
  if (!conn.ok()) return StartError::store(database, conn.error().to_error());
  auto store = WorldStore::open(std::move(conn).value(), database, materials);
  if (!store.ok()) return StartError::store(database, store.error().to_error());
  return std::move(store).value();
}

Result<uint64_t, StartError> settle_world_seed(WorldStore& store, const std::filesystem::path& database,
                                               uint64_t configured) {
  auto fail = [&](Error cause) {
    // Logged before the return, because the next line moves the cause away.
    log::error_chain(kTarget, "could not read the world seed: ", cause);
    return StartError::store(database, std::move(cause));
  };
  auto stored = store.get_meta(kSeedKey);
  if (!stored.ok()) return fail(stored.error().to_error());
  uint64_t seed = configured;
  if (*stored) {
    const std::vector<uint8_t>& bytes = **stored;
    // The loop below reads exactly eight bytes: a shorter row would be read past its end, and a
    // longer one would be cut to a different seed.
    if (bytes.size() != 8)
      return fail(Error("the stored world seed holds " + std::to_string(bytes.size()) + " bytes, not 8"));
    // Cleared first, or the bits of the configured seed would mix with the stored ones.
    seed = 0;
    // Lowest byte first: 0x39, 0x05 and six zeros give 57 + 5 * 256 = 1337. Each byte is widened
    // before the shift, which goes up to 56 bits and would overflow an int.
    for (size_t i = 0; i < 8; ++i) seed |= uint64_t{bytes[i]} << (8 * i);
  } else {
    std::array<uint8_t, 8> bytes{};
    // The same byte order as the read above, whatever the host's own: 1337 is 0x0539 and is stored
    // as 0x39, 0x05 and six zeros. Changing one side alone would change the seed of existing
    // worlds.
    for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(configured >> (8 * i));
    auto put = store.put_meta(kSeedKey, bytes);
    if (!put.ok()) return fail(put.error().to_error());
  }
  log::info(kTarget, "world seed", {{"seed", seed}});
  return seed;
}

// A null vm, which prepare_start passes for a world without mods, gives an empty table. A tool
// without a name goes out under its id, and a brush other than Subnode as `block`.
std::vector<wire::ToolEntry> tool_table(script::ModVm* vm) {
  std::vector<wire::ToolEntry> tools;
  if (vm == nullptr) return tools;
  for (const script::ToolSpec& tool : vm->read_tools())
    tools.push_back({tool.id, tool.name.value_or(tool.id),
                     tool.brush == script::Brush::Subnode ? "subnode" : "block", tool.is_default});
  return tools;
}

}  // namespace varnok::handle
