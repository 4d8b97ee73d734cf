/*
 * Gives materials and fluids their numbers for the run, handing out ids in order of registration.
 * Materials are kept twice, as a list indexed by id and as a map from name to id, and the two must
 * grow together. Fluids live in one list searched by name, with ids starting at 1. Refusals come
 * back as error values and leave the tables unchanged.
 */
#include "core/material.h"

namespace varnok {

std::string MaterialRegistryError::message() const {
  switch (kind) {
    case Kind::Exhausted:
      return "material id space exhausted at " + std::to_string(max) + " entries";
    case Kind::Reserved:
      return "`" + name + "` is reserved by the engine and cannot be registered";
  }
  return {};
}

// The id is the size of `names_` before the name is added, so the order of this list is what makes
// air 0 and unknown 1.
MaterialRegistry::MaterialRegistry() {
  for (const char* name : {"engine:air", "engine:unknown"}) {
    ids_.emplace(name, static_cast<MaterialId>(names_.size()));
    names_.emplace_back(name);
  }
}

Result<MaterialId, MaterialRegistryError> MaterialRegistry::intern(std::string_view name) {
  auto it = ids_.find(name);
  if (it != ids_.end()) {
    // Ids below 2 are the two engine names, known to `id_of` but refused here.
    if (it->second >= 2) return it->second;
    return MaterialRegistryError{MaterialRegistryError::Kind::Reserved, 0, std::string(name)};
  }
  // Checked after the lookup, so a name already held still gets its id when the table is full.
  if (names_.size() >= kMaxMaterials) {
    return MaterialRegistryError{MaterialRegistryError::Kind::Exhausted, kMaxMaterials, {}};
  }
  // At most 65535 here, thanks to the check above.
  MaterialId id = static_cast<MaterialId>(names_.size());
  names_.emplace_back(name);
  ids_.emplace(std::string(name), id);
  return id;
}

std::optional<MaterialId> MaterialRegistry::id_of(std::string_view name) const {
  auto it = ids_.find(name);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string_view> MaterialRegistry::name_of(MaterialId id) const {
  if (id >= names_.size()) return std::nullopt;
  return names_[id];
}

std::string FluidsError::message() const {
  switch (kind) {
    case Kind::Duplicate:
      return "a fluid named " + name + " is already registered";
    case Kind::Full:
      return "cannot register " + name + ": only " + std::to_string(Fluids::kMaxFluids) +
             " fluids fit in a block's four id bits";
  }
  return {};
}

// Shared by both ways of registering, which call it before they change anything.
std::optional<FluidsError> Fluids::refusal(std::string_view name) const {
  // A repeated name is reported as such even when the table is full.
  for (const FluidDef& d : defs_) {
    if (d.name == name) return FluidsError{FluidsError::Kind::Duplicate, std::string(name)};
  }
  if (defs_.size() >= kMaxFluids) return FluidsError{FluidsError::Kind::Full, std::string(name)};
  return std::nullopt;
}

Result<uint8_t, FluidsError> Fluids::register_fluid(FluidDef def) {
  if (auto refused = refusal(def.name)) return *refused;
  defs_.push_back(std::move(def));
  // The size after the push is the id: the first fluid gets 1, and 0 is never given out.
  return static_cast<uint8_t>(defs_.size());
}

Result<uint8_t, FluidsError> Fluids::register_placeholder(std::string_view name) {
  if (auto refused = refusal(name)) return *refused;
  FluidDef def;
  def.name = std::string(name);
  def.waterlogs_at = 1;
  def.evaporates = 0;
  def.opacity = 0.72f;
  def.material = kAir;  // drawn as nothing
  def.washes = true;
  def.tick_rate = 1;
  def.color_r = def.color_g = def.color_b = 255;
  def.light_falloff = 0;
  defs_.push_back(std::move(def));
  uint8_t id = static_cast<uint8_t>(defs_.size());
  // The set records which ids came from here; in `defs_` a placeholder looks like any other fluid.
  placeholders_.insert(id);
  return id;
}

std::optional<uint8_t> Fluids::id_of(std::string_view name) const {
  for (size_t i = 0; i < defs_.size(); ++i) {
    if (defs_[i].name == name) return static_cast<uint8_t>(i + 1);
  }
  return std::nullopt;
}

}  // namespace varnok
