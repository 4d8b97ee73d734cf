// The rest of the start-up tables read out of the frozen mod VM: the cloud
// deck, the cue bindings and the HUD script table for clients, the material
// table (every material with a world id, as clients draw it), the
// per-material rule tables the simulation reads, and the fluid table with the
// run's fluid ids recorded in the VM. Nothing here can fail the start.
//
// A null VM means the server runs without a mod set: no deck, no fluids, the
// rule tables empty; the material table and the name maps still hold the
// registry's materials ("engine:air", "engine:unknown", any extra).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/cells.h"
#include "core/inventory/yield.h"
#include "core/light.h"
#include "core/material.h"
#include "core/phys/voxel_world.h"
#include "core/script/registry_readers.h"
#include "core/wire/atmosphere.h"
#include "core/wire/content_tables.h"

namespace varnok {
class ContentIndex;
struct MaterialTranslation;
namespace script {
class ModVm;
}
}  // namespace varnok

namespace varnok::startup {

inline constexpr std::string_view kFluidLogTarget = "varnok_server::fluid";

// Logs "cloud deck built" (`clouds`: whether there is one).
std::optional<wire::CloudDeckSpec> build_cloud_deck(script::ModVm* vm);
// Logs "cue bindings built" (`bindings`).
std::vector<wire::SoundBinding> build_cue_bindings(script::ModVm* vm);
// Logs "HUD script table built" (`hud_scripts`); a script file the index
// lacks is an error and its entry stays without a hash.
std::vector<wire::HudScriptEntry> build_hud_script_table(script::ModVm* vm, const ContentIndex& index);

// Every registry material with a world id, sorted by world id; a block texture
// the index lacks is an error and leaves the entry without a hash. Logs
// nothing: it is built as soon as the world store is open and announced with
// `log_material_table` after the HUD script table.
std::vector<wire::MaterialEntry> build_material_table(script::ModVm* vm, const MaterialRegistry& registry,
                                                      const MaterialTranslation& translation,
                                                      const ContentIndex& index);
// "material table built" (`materials`, `textured`).
void log_material_table(std::span<const wire::MaterialEntry> table);

// What one block pays beside itself when dug, as (material, units per full
// block), in the rule's order. A name `names` lacks is left out with a warning.
DropsTable build_drop_tables(const script::BlockRule& rule, const std::map<std::string, MaterialId, std::less<>>& names);

// The simulation's per-material rules, keyed by runtime material id. Rules
// whose block is not a registered material are passed over.
struct RuleTables {
  // Materials that have a world id.
  std::map<std::string, MaterialId, std::less<>> mapped_names;
  // Hardness, then dominance.
  std::map<MaterialId, std::pair<float, float>> hardness;
  // Every registered material.
  std::map<std::string, MaterialId, std::less<>> all_names;
  // Blocks that always occupy their shape (27 cells when none is given).
  std::map<MaterialId, uint32_t> whole_shapes;
  std::set<MaterialId> billboards;
  // Registered items: they may not be placed in the world.
  std::set<MaterialId> items;
  // Every block except the whole ones that do not sweep.
  std::set<MaterialId> sweeping;
  // Blocks whose rule lists `drops`.
  std::map<MaterialId, DropsTable> drops;
  // Emission, see-through and falloff, indexed by material.
  LightTables light;
  std::vector<MaterialId> passable;                   // ascending
  std::vector<MaterialFriction> friction;  // ascending; only frictions other than 1.0
  std::vector<MaterialId> washes_away;                // ascending
};
RuleTables build_rule_tables(script::ModVm* vm, const MaterialRegistry& registry,
                             const MaterialTranslation& translation);

struct FluidTable {
  // The run's fluids: a fluid's id is its position plus 1 (1 to 15).
  Fluids fluids;
  // (fluid name, id), as recorded in the VM for game.fluid_id.
  std::vector<std::pair<std::string, uint8_t>> ids;
  // The domain templates, for the simulation unchanged.
  std::vector<script::DomainEntry> domains;
};
// The registered fluids in fluid id order. One whose block is not registered,
// a second one of a name and a sixteenth are warned about and left out; the
// next fluid then takes the id. Records the ids in the VM.
FluidTable build_fluid_table(script::ModVm* vm, const MaterialRegistry& registry);

}  // namespace varnok::startup
