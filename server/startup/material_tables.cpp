/*
 * Turns what the mods registered in the script VM into plain tables, some for clients and some for
 * the simulation. The builders read the VM and match names against the material registry, which
 * gives runtime ids; the material table then translates those into world ids for clients, while
 * the rule and fluid tables keep runtime ids. A name that does not resolve is logged or passed
 * over and the rest of the table is still built. Each builder accepts a null VM, but only the
 * fluid builder writes back to a VM, recording the ids it gave out.
 */
#include "server/startup/material_tables.h"

#include <algorithm>

#include "core/content_index.h"
#include "core/log.h"
#include "core/persist/idmap.h"
#include "core/script/mod_vm.h"
#include "core/sky.h"
#include "core/text.h"
#include "server/startup/content_tables.h"

namespace varnok::startup {
namespace {

// Turns the translation's error into an empty value, because a material without a world id is an
// ordinary case here: callers leave it out and carry on.
std::optional<uint16_t> world_id(const MaterialTranslation& translation, MaterialId runtime) {
  auto id = translation.world_id(runtime);
  if (!id.ok()) return std::nullopt;
  return *id;
}

std::vector<script::BlockRule> rules_of(script::ModVm* vm) {
  return vm != nullptr ? vm->read_block_rules() : std::vector<script::BlockRule>{};
}

// Sorted and without repeats: the lists the simulation searches.
std::vector<MaterialId> ascending(std::set<MaterialId> ids) { return {ids.begin(), ids.end()}; }

}  // namespace

std::optional<wire::CloudDeckSpec> build_cloud_deck(script::ModVm* vm) {
  std::optional<wire::CloudDeckSpec> deck;
  if (vm != nullptr) {
    if (auto c = vm->read_clouds()) {
      // The values are matched to the spec's fields by position, so a change to the order of
      // fields there must be repeated here. The two drift values form one nested pair.
      deck = wire::CloudDeckSpec{c->base,   c->thickness, c->cell,   c->detail,
                                 c->frequency, c->octaves, c->towers, {c->drift_x, c->drift_z},
                                 c->evolve, c->colour,    c->shade};
    }
  }
  log::info(kLogTarget, "cloud deck built", {{"clouds", deck.has_value()}});
  return deck;
}

std::vector<wire::SoundBinding> build_cue_bindings(script::ModVm* vm) {
  auto bindings = vm != nullptr ? vm->read_sound_bindings() : std::vector<wire::SoundBinding>{};
  log::info(kLogTarget, "cue bindings built", {{"bindings", bindings.size()}});
  return bindings;
}

std::vector<wire::HudScriptEntry> build_hud_script_table(script::ModVm* vm, const ContentIndex& index) {
  std::vector<wire::HudScriptEntry> out;
  if (vm != nullptr) {
    for (script::HudScriptEntry& script : vm->read_hud_scripts()) {
      // Looked up before the push below, which moves `mod_id` away. The entry is added even when
      // the hash is empty, so a script with a missing file still has its row.
      auto hash = declared_file(index, script.mod_id, script.file,
                                "HUD script is not in the mod directory; clients will draw nothing for it");
      out.push_back({std::move(script.mod_id), hash, script.reserve});
    }
  }
  log::info(kLogTarget, "HUD script table built", {{"hud_scripts", out.size()}});
  return out;
}

namespace {
// Counted in bytes, not characters. A two-byte character that starts at byte 128 does not fit and
// is dropped whole, leaving 127 bytes.
constexpr size_t kMaterialNameBytes = 128;
}  // namespace

// Indexes the mods' textures, rules and items by name first, then walks the registry once and
// joins them. The registry decides which rows exist, so a texture or rule for a name it lacks has
// no effect.
std::vector<wire::MaterialEntry> build_material_table(script::ModVm* vm, const MaterialRegistry& registry,
                                                      const MaterialTranslation& translation,
                                                      const ContentIndex& index) {
  std::map<std::string, script::BlockTextureEntry, std::less<>> textures;
  std::map<std::string, script::BlockRule, std::less<>> rules;
  std::set<std::string, std::less<>> items;
  if (vm != nullptr) {
    // If a block appears more than once, the later entry replaces the earlier one; the rules below
    // are treated the same way.
    for (script::BlockTextureEntry& t : vm->read_block_textures()) textures.insert_or_assign(t.block, std::move(t));
    for (script::BlockRule& r : vm->read_block_rules()) rules.insert_or_assign(r.block, std::move(r));
    for (std::string& item : vm->read_items()) items.insert(std::move(item));
  }
  std::vector<wire::MaterialEntry> out;
  const std::vector<std::string>& names = registry.names();
  // A name's position in the registry is its runtime id, so the index serves as both.
  for (size_t runtime = 0; runtime < names.size(); ++runtime) {
    const std::string& name = names[runtime];
    auto world = world_id(translation, static_cast<MaterialId>(runtime));
    // A material without a world id gets no row.
    if (!world) continue;
    wire::MaterialEntry e;
    e.material = *world;
    e.id = name;
    e.placeable = !items.contains(name);
    // The value for materials without a rule, such as `engine:air`; a rule found below overwrites
    // it.
    e.friction = 1.0f;
    if (auto t = textures.find(name); t != textures.end()) {
      e.texture = declared_file(index, t->second.mod, t->second.path,
                                "block declares a texture that is not in the mod directory; clients will draw the "
                                "missing-texture placeholder",
                                "block", name);
    }
    if (auto r = rules.find(name); r != rules.end()) {
      const script::BlockRule& rule = r->second;
      e.step_sound = rule.step_sound;
      e.transparent = rule.transparent;
      e.cutout = rule.cutout;
      e.passable = rule.passable;
      e.sway = rule.sway;
      e.billboard = rule.billboard;
      e.billboard_cross = rule.billboard_cross;
      e.friction = rule.friction;
      e.tint = rule.tint;
      e.whole = rule.whole;
      e.model = rule.model;
      e.flicker = rule.flicker;
      // Within what the table may carry, cut on a character.
      if (rule.name) e.name = std::string(truncate_utf8(*rule.name, kMaterialNameBytes));
    }
    out.push_back(std::move(e));
  }
  // The loop ran in runtime order, which can differ from world order: with runtime 2 mapped to 7
  // and 3 mapped to 4, the rows arrive as 7, 4 and must leave as 4, 7.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.material < b.material; });
  return out;
}

void log_material_table(std::span<const wire::MaterialEntry> table) {
  // Counts rows that have a hash, so a block whose declared texture file was not found is not
  // counted as textured.
  const auto textured = std::count_if(table.begin(), table.end(), [](const auto& e) { return e.texture.has_value(); });
  log::info(kLogTarget, "material table built",
            {{"materials", table.size()}, {"textured", static_cast<unsigned long long>(textured)}});
}

// `names` should hold every registered material, not only those with a world id, or a drop without
// one would be reported as unregistered. An absent `drops` gives an empty table.
DropsTable build_drop_tables(const script::BlockRule& rule,
                             const std::map<std::string, MaterialId, std::less<>>& names) {
  DropsTable out;
  if (!rule.drops) return out;
  for (const auto& [name, units] : *rule.drops) {
    auto it = names.find(name);
    if (it == names.end()) {
      log::warn(kLogTarget, "a block's `drops` names a material nobody registered; left out",
                {{"block", rule.block}, {"drop", name}});
      continue;
    }
    out.push_back({it->second, units});
  }
  return out;
}

// Names come first, because the drops are resolved through `all_names`. The rules are then paired
// with their ids and spread over the per-material tables in one pass. Passable, washing and
// friction go through ordered containers so that the vectors come out ascending.
RuleTables build_rule_tables(script::ModVm* vm, const MaterialRegistry& registry,
                             const MaterialTranslation& translation) {
  RuleTables t;
  const std::vector<std::string>& names = registry.names();
  for (size_t runtime = 0; runtime < names.size(); ++runtime) {
    const auto id = static_cast<MaterialId>(runtime);
    t.all_names.emplace(names[runtime], id);
    // A material without a world id is still in `all_names`, so with six materials of which four
    // are mapped, the maps hold 6 and 4 names.
    if (world_id(translation, id)) t.mapped_names.emplace(names[runtime], id);
  }

  // Each rule paired with its material; a rule for an unregistered block is passed over.
  std::vector<std::pair<MaterialId, script::BlockRule>> rules;
  for (script::BlockRule& rule : rules_of(vm)) {
    if (auto id = registry.id_of(rule.block)) rules.emplace_back(*id, std::move(rule));
  }
  std::set<MaterialId> passable;
  std::set<MaterialId> washes;
  std::map<MaterialId, float> friction;
  std::vector<EmissionRule> emission;
  for (const auto& [id, rule] : rules) {
    t.hardness.insert_or_assign(id, std::pair{rule.hardness, rule.dominance});
    if (rule.whole) t.whole_shapes.insert_or_assign(id, rule.shape);
    if (rule.billboard) t.billboards.insert(id);
    // A block is left out only when it is whole and its rule turns sweeping off. A block that is
    // not whole is in the set whatever `sweeps` says.
    if (!(rule.whole && !rule.sweeps)) t.sweeping.insert(id);
    if (rule.drops) t.drops.insert_or_assign(id, build_drop_tables(rule, t.all_names));
    // Passed on by block name instead of by id, since the registry goes along to `build_tables`.
    // Every paired rule is included, also one that emits no light, because its see-through and
    // falloff values matter too.
    emission.push_back({rule.block, rule.light_emit[0], rule.light_emit[1], rule.light_emit[2], rule.transparent,
                        rule.cutout, rule.light_falloff});
    if (rule.passable) passable.insert(id);
    // Absence from the table means 1.0, so ordinary blocks take no entry.
    if (rule.friction != 1.0f) friction.insert_or_assign(id, rule.friction);
    if (rule.washes_away) washes.insert(id);
  }
  if (vm != nullptr) {
    // Items are read separately from the block rules. One the registry does not know is skipped
    // without a message.
    for (const std::string& item : vm->read_items()) {
      if (auto id = registry.id_of(item)) t.items.insert(*id);
    }
  }
  t.light = light::emission::build_tables(emission, registry);
  t.passable = ascending(std::move(passable));
  // A map iterates by key, so this keeps the ascending order without a sort.
  for (const auto& [id, grip] : friction) t.friction.push_back({id, grip});
  t.washes_away = ascending(std::move(washes));
  return t;
}

FluidTable build_fluid_table(script::ModVm* vm, const MaterialRegistry& registry) {
  FluidTable t;
  if (vm == nullptr) return t;
  t.domains = vm->read_domains();
  for (const script::FluidSpec& spec : vm->read_fluids()) {
    auto material = registry.id_of(spec.material);
    // Skipped before registration, so no id is used up: if the second of three fluids fails here,
    // the third gets id 2.
    if (!material) {
      log::warn(kFluidLogTarget, "a fluid names a block nothing registered; it will not be drawn",
                {{"fluid", spec.id}, {"material", spec.material}});
      continue;
    }
    FluidDef def;
    def.name = spec.id;
    def.waterlogs_at = spec.waterlogs_at;
    def.evaporates = spec.evaporates;
    def.opacity = spec.opacity;
    def.material = *material;
    def.washes = spec.washes;
    def.tick_rate = spec.tick_rate;
    def.color_r = spec.color[0];
    def.color_g = spec.color[1];
    def.color_b = spec.color[2];
    def.light_falloff = spec.light_falloff;
    // `def` is moved from here on. The log lines and the id list below use `spec`, which still has
    // its own copy of the name.
    auto id = t.fluids.register_fluid(std::move(def));
    if (!id.ok()) {
      log::warn(kFluidLogTarget, "could not register a fluid: " + id.error().message(), {{"fluid", spec.id}});
      continue;
    }
    t.ids.emplace_back(spec.id, *id);
  }
  // Done once after the loop, so scripts see only fluids that were accepted, under the ids in
  // `ids`. With a VM present this runs even when the list is empty.
  vm->record_fluid_ids(t.ids);
  return t;
}

}  // namespace varnok::startup
