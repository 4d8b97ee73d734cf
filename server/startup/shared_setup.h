// The last start-up steps before the threads: the server's certificate, the
// players' identities, the world seed and the mod-set tag, the operators and
// the allowlist, and the shared state every thread meets in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/identity/registry.h"
#include "core/identity/uuid.h"
#include "core/wire/session_records.h"
#include "server/cert.h"
#include "server/startup/content_tables.h"
#include "server/startup/material_tables.h"
#include "server/startup/sim_tables.h"
#include "server/state/shared_state.h"

namespace varnok::startup {

inline constexpr std::string_view kModSetTag = "varnok:mod-set:v1";

// The certificate in `cert_dir`, else in the world directory, made there
// when missing. On success logs "server certificate ready — clients pin this
// on first connection" (`fingerprint`, 64 lowercase hex digits). A failure
// ends the start.
Result<ServerCertificate, CertError> load_certificate(const std::optional<std::filesystem::path>& cert_dir,
                                                      const std::filesystem::path& world_path);

// Every stored identity and name claim. Logs "identity registry loaded"
// (`identities`, `names`) and one error "skipped a stored identity: …" for
// each identity the load had to leave out. A store failure ends the start.
// At most `recent` identities with nothing unwritten stay in memory.
Result<IdentityRegistry, IdentityLoadError> load_identities(WorldStore& store, std::size_t recent);

// The configured seed, else 8 bytes of the system's random source read as a
// little-endian number. The simulation uses it only for a world with no seed yet.
Result<uint64_t> choose_world_seed(std::optional<uint64_t> configured);

// The first 8 bytes (little-endian) of BLAKE3 over "varnok:mod-set:v1" and, in
// load order, every mod's id, version text and content digest (zeros for a
// mod whose content could not be indexed), with nothing between the pieces.
uint64_t mod_set_tag(std::span<const wire::WelcomeMod> mods);

// The operator texts that parse as UUIDs (64 hex digits, either case), as a
// set; each text that does not is an error "operator is not a UUID and was
// ignored" (`operator`) and is skipped.
std::set<PlayerUuid> parse_operators(std::span<const std::string> texts);

// Runtime material ids to the ids clients know: the world ids.
ClientMaterialMap client_material_map(const MaterialTranslation& translation, size_t materials);

// Everything the shared state is assembled from.
struct SharedStateParts {
  ContentTables content;
  std::optional<wire::CloudDeckSpec> cloud_deck;
  std::vector<wire::SoundBinding> cue_bindings;
  std::vector<wire::HudScriptEntry> hud_scripts;
  std::vector<wire::MaterialEntry> materials;
  std::vector<wire::ToolEntry> tools;
  std::vector<wire::FluidEntry> fluid_records;
  RuleTables rules;
  SkySetup sky;
  BreakingRules breaking;
  // The load order with each mod's digest.
  std::vector<wire::WelcomeMod> mods;
  ClientMaterialMap material_mapping;
  std::shared_ptr<const ContentIndex> content_index;
  IdentityRegistry identities;
  cert::Fingerprint fingerprint{};
  uint64_t world_seed = 0;
  std::set<PlayerUuid> operators;
  Allowlist allowlist;
  uint32_t max_players = 16;
  uint8_t view_distance = 8;
  uint8_t vertical_view_distance = 12;
  std::shared_ptr<SimControl> sim = std::make_shared<SimControl>();
};

// The shared state, its tables filled, its queues, inventories, outboxes and
// player table empty, the sky clock at the start of the day (the simulation
// puts a stored time of day over it).
std::shared_ptr<SharedState> assemble_shared_state(SharedStateParts parts);

// The first message every joining player is sent (the join burst's tables,
// each inventory view's slots at their widest) that is too large for one
// frame, as the text that refuses the start: every join would fail on it.
std::optional<std::string> oversized_join_message(const SharedTables& tables);

}  // namespace varnok::startup
