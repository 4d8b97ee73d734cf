/*
 * Prepares what the server's connections share before it accepts players: certificate, identities,
 * world seed, operators, the client material map and the shared state object. Most functions stand
 * alone and turn one input into one ready value. The last one gathers the parts into
 * `SharedTables`, computes the mod set tag on the way, and moves everything into one
 * `SharedState`. The join size check reads such finished tables and measures the messages a
 * joining player would be sent.
 */
#include "server/startup/shared_setup.h"

#include <array>

#include "core/crypto.h"
#include "core/log.h"
#include "core/persist/idmap.h"
#include "core/script/stack_table.h"
#include "core/wire/message_size.h"

namespace varnok::startup {

// Uses the world's own path when no certificate directory is configured. Clients pin the
// fingerprint, so pointing this at another place, where another certificate is loaded or created,
// changes what they see.
Result<ServerCertificate, CertError> load_certificate(const std::optional<std::filesystem::path>& cert_dir,
                                                      const std::filesystem::path& world_path) {
  auto certificate = VARNOK_TRY(cert::load_or_create(cert_dir ? *cert_dir : world_path));
  log::info(kLogTarget, "server certificate ready — clients pin this on first connection",
            {{"fingerprint", cert::fingerprint_hex(certificate)}});
  return certificate;
}

Result<IdentityRegistry, IdentityLoadError> load_identities(WorldStore& store, std::size_t recent) {
  // A reader of its own, so logins look identities up on the file without
  // waiting on the tick's store or its writer; without one (a world that is
  // not a WAL file) every identity stays in memory.
  auto reader = store.open_twin();
  // A failed open is only a warning: loading goes on through the store alone, and `recent` is then
  // not used.
  if (!reader.ok())
    log::warn(kLogTarget, "every identity stays in memory: the world file cannot be read beside its writer",
              {{"cause", reader.error().to_error().message()}});
  // Only the chosen branch is evaluated, so the reader's value is taken only when the open
  // succeeded. An error from either load ends the function here.
  LoadedIdentities loaded = VARNOK_TRY(reader.ok() ? IdentityRegistry::load(store, std::move(reader).value(), recent)
                                                   : IdentityRegistry::load(store));
  log::info(kLogTarget, "identity registry loaded", {{"identities", loaded.identities}, {"names", loaded.names}});
  // A single unreadable record does not stop the start. It is logged and the registry is returned
  // with the others.
  for (const IdentityLoadError& problem : loaded.problems) {
    log::error(kLogTarget, "skipped a stored identity: " + problem.message());
  }
  // The explicit move is needed because a member of a local variable is not moved automatically on
  // return.
  return std::move(loaded.registry);
}

// Presence decides, not the value, so a configured seed of 0 is used as it stands. Without one, a
// failure of the random source is returned as an error.
Result<uint64_t> choose_world_seed(std::optional<uint64_t> configured) {
  if (configured) return *configured;
  std::array<uint8_t, 8> bytes{};
  VARNOK_TRY(fill_secure_random(bytes));
  uint64_t seed = 0;
  // The first byte is the lowest: bytes 1, 2 and then zeros give 1 + 2 * 256 = 513. Each byte is
  // widened before the shift, since shifting an `int` by 32 or more is undefined.
  for (size_t i = 0; i < bytes.size(); ++i) seed |= uint64_t{bytes[i]} << (8 * i);
  return seed;
}

// The mods are hashed in the order given, so the same mods in another order give another tag. The
// constant goes in first, and an empty list still yields a fixed tag.
uint64_t mod_set_tag(std::span<const wire::WelcomeMod> mods) {
  blake3::Hasher hasher;
  hasher.update(kModSetTag);
  for (const wire::WelcomeMod& mod : mods) {
    hasher.update(mod.id);
    hasher.update(mod.version);
    hasher.update(mod.digest);
  }
  const blake3::Digest digest = hasher.finalize();
  uint64_t tag = 0;
  // Keeps the first eight bytes of the digest, lowest byte first, so the number does not depend on
  // the machine's byte order.
  for (size_t i = 0; i < 8; ++i) tag |= uint64_t{digest[i]} << (8 * i);
  return tag;
}

// A bad entry costs only itself: it is logged and the remaining ones are still read. Repeated
// entries collapse in the set.
std::set<PlayerUuid> parse_operators(std::span<const std::string> texts) {
  std::set<PlayerUuid> out;
  for (const std::string& text : texts) {
    auto uuid = PlayerUuid::parse(text);
    if (!uuid.ok()) {
      log::error(kLogTarget, "operator is not a UUID and was ignored", {{"operator", text}});
      continue;
    }
    out.insert(*uuid);
  }
  return out;
}

ClientMaterialMap client_material_map(const MaterialTranslation& translation, size_t materials) {
  ClientMaterialMap map;
  // With an identity translation the table stays empty, so a reader must look at `pass_through`
  // before indexing it.
  map.pass_through = translation.is_identity;
  if (map.pass_through) return map;
  // Every material starts as `kNone`, and the loop fills in those with a world id. The rest keep
  // the marker.
  map.table.assign(materials, ClientMaterialMap::kNone);
  for (size_t runtime = 0; runtime < materials; ++runtime) {
    auto world = translation.world_id(static_cast<MaterialId>(runtime));
    if (world.ok()) map.table[runtime] = *world;
  }
  return map;
}

// Builds the messages a joining player gets from the tables and measures each one encoded. It
// returns text for the first that is too large, or nothing when all fit. Inventory contents are
// not known yet, so the slots are filled with the largest stack.
std::optional<std::string> oversized_join_message(const SharedTables& tables) {
  using M = wire::ServerMessage;
  const JoinTables& join = tables.join;
  std::vector<M> burst;
  burst.emplace_back(M::Welcome{join.mods, join.mod_set});
  burst.emplace_back(M::MaterialTable{join.materials});
  burst.emplace_back(M::ToolTable{join.tools});
  burst.emplace_back(M::FluidTable{join.fluids});
  burst.emplace_back(M::ActionTable{join.actions});
  burst.emplace_back(M::SoundTable{join.sounds});
  burst.emplace_back(M::HudScripts{join.hud_scripts});
  burst.emplace_back(M::SoundBindings{join.sound_bindings});
  burst.emplace_back(M::FontTable{join.fonts});
  burst.emplace_back(M::ModSettings{join.settings});
  burst.emplace_back(M::PictureTable{join.pictures});
  burst.emplace_back(M::Theme{join.theme});
  burst.emplace_back(M::CloudDeck{join.cloud_deck});
  burst.emplace_back(M::ModelTable{join.models});
  // A slot's stack is bounded (its detail, its 27 cells); the view's name is the mod's.
  wire::WireStack widest;
  // Takes the top value of each numeric field, in case the encoding grows with the value. The
  // shape has 27 bits set, one for each cell: 2^27 - 1 = 134217727.
  widest.material = ClientMaterialMap::kNone;
  widest.units = UINT32_MAX;
  widest.shape = (1u << 27) - 1;
  widest.detail = std::string(script::kStackDetailLimit, 'd');
  widest.cells.assign(27, ClientMaterialMap::kNone);
  // A copy, so that the main view can be added to the list without touching the tables.
  std::vector<ViewSize> views = tables.inventory_views;
  if (tables.main_slots) views.push_back(ViewSize{std::string(kMainView), *tables.main_slots});
  for (const ViewSize& view : views) {
    // Every slot holds the widest stack and one more travels beside them, so a view of 10 slots is
    // measured with 11.
    M::ViewSlots slots{view.name, std::vector<std::optional<wire::WireStack>>(view.slots, widest), widest};
    burst.emplace_back(std::move(slots));
  }
  for (const M& message : burst) {
    // Each message is held to the bound on its own, not the sum. A message of exactly the bound
    // passes.
    if (const size_t size = wire::encoded_server_message_size(message); size > kMessageByteBound) {
      return "the mods registered more than one message can carry to a joining player: " +
             wire::oversize_text(message, size);
    }
  }
  return std::nullopt;
}

// Takes the parts by value and moves them out piece by piece, so the order matters wherever a part
// is read twice.
std::shared_ptr<SharedState> assemble_shared_state(SharedStateParts parts) {
  SharedTables t;
  JoinTables& join = t.join;
  // Must come before the next line, which moves the mods away and would leave nothing to hash.
  join.mod_set = mod_set_tag(parts.mods);
  join.mods = std::move(parts.mods);
  join.materials = std::move(parts.materials);
  join.tools = std::move(parts.tools);
  join.fluids = std::move(parts.fluid_records);
  join.actions = std::move(parts.content.actions);
  join.sounds = std::move(parts.content.sounds);
  join.sound_bindings = std::move(parts.cue_bindings);
  join.hud_scripts = std::move(parts.hud_scripts);
  join.fonts = std::move(parts.content.fonts);
  join.settings = std::move(parts.content.settings);
  join.pictures = std::move(parts.content.pictures);
  join.models = std::move(parts.content.models);
  join.theme = std::move(parts.content.theme);
  join.cloud_deck = std::move(parts.cloud_deck);

  t.material_mapping = std::move(parts.material_mapping);
  t.sky_table = std::move(parts.sky.table);
  t.start_of_day = parts.sky.start_of_day;
  t.content_index = std::move(parts.content_index);
  t.operators = std::move(parts.operators);
  t.tools = std::move(parts.breaking.tool_records);
  t.default_tool = std::move(parts.breaking.default_tool);
  t.tool_speeds = std::move(parts.breaking.tool_speeds);
  t.main_slots = parts.breaking.main_slots;
  t.inventory_views = std::move(parts.breaking.views);
  t.slot_grain = parts.breaking.slot_grain;

  RuleTables& rules = parts.rules;
  t.breaking_rules = std::move(rules.drops);
  // Copied, not moved, because the loop below walks the same map again.
  t.whole_materials = rules.whole_shapes;
  t.billboard_materials = std::move(rules.billboards);
  for (const auto& [id, shape] : rules.whole_shapes) {
    // The reverse of the `sweeping` set, limited to whole blocks: a whole block with `sweeps =
    // false` is missing there and so is added here.
    if (!rules.sweeping.contains(id)) t.non_sweeping_materials.insert(id);
  }
  // The first use copies and the second moves. Swapped, the copy would be taken from a set already
  // moved from.
  t.unplaceable_materials = rules.items;
  t.item_materials = std::move(rules.items);
  t.material_ids = std::move(rules.all_names);
  t.material_hardness = std::move(rules.hardness);

  t.welcome_tag = join.mod_set;
  t.cert_fingerprint = parts.fingerprint;
  t.player_limit = parts.max_players;
  t.view_distance = parts.view_distance;
  t.vertical_view_distance = parts.vertical_view_distance;

  auto state = std::make_shared<SharedState>(std::move(t), std::move(parts.sim));
  state->world_seed.store(parts.world_seed);
  // Read through the new state because `t` was moved into it above. The clock thus begins at the
  // configured start of day.
  state->sky_clock.store(state->tables.start_of_day);
  **state->identity_registry.lock() = std::move(parts.identities);
  **state->allowlist.lock() = std::move(parts.allowlist);
  return state;
}

}  // namespace varnok::startup
