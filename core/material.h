// The run's numbering of materials and fluids, fixed at start-up. Stored data
// uses the world's own numbering and is translated at the store's edge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/cells.h"
#include "core/error.h"

namespace varnok {

// Why a material name could not be interned.
struct MaterialRegistryError {
  enum class Kind : uint8_t { Exhausted, Reserved };
  Kind kind = Kind::Exhausted;
  size_t max = 0;    // Exhausted
  std::string name;  // Reserved

  std::string message() const;
  Error to_error() const { return Error(message()); }
  friend bool operator==(const MaterialRegistryError&, const MaterialRegistryError&) = default;
};

// Material names to dense runtime ids: 0 "engine:air", 1 "engine:unknown",
// then the n-th interned name gets id n.
class MaterialRegistry {
 public:
  static constexpr size_t kMaxMaterials = 65536;

  MaterialRegistry();

  // The name's id, adding it when absent; the two engine names are refused.
  Result<MaterialId, MaterialRegistryError> intern(std::string_view name);
  std::optional<MaterialId> id_of(std::string_view name) const;
  std::optional<std::string_view> name_of(MaterialId id) const;
  size_t len() const { return names_.size(); }
  // Names in id order.
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
  std::map<std::string, MaterialId, std::less<>> ids_;
};

// One fluid as registered, with the block it is drawn as resolved to a material.
struct FluidDef {
  std::string name;
  uint32_t waterlogs_at = 0;  // terrain cells of a block before the fluid treats it as floor
  uint32_t evaporates = 0;    // one in how many fluid ticks an open block loses a cell; 0 never
  float opacity = 0.0f;       // 0..1
  MaterialId material = 0;    // what a full block of the fluid is drawn as
  bool washes = false;
  uint8_t tick_rate = 0;  // fluid ticks between updates
  uint8_t color_r = 0;
  uint8_t color_g = 0;
  uint8_t color_b = 0;
  uint8_t light_falloff = 0;
  friend bool operator==(const FluidDef&, const FluidDef&) = default;
};

struct FluidsError {
  enum class Kind : uint8_t { Duplicate, Full };
  Kind kind = Kind::Duplicate;
  std::string name;

  std::string message() const;
  Error to_error() const { return Error(message()); }
  friend bool operator==(const FluidsError&, const FluidsError&) = default;
};

// The run's fluids, numbered by position: the first registered is id 1. A
// block's fluid word has four id bits, so at most 15 fit.
class Fluids {
 public:
  static constexpr size_t kMaxFluids = 15;

  // (`register` is a C++ keyword.)
  Result<uint8_t, FluidsError> register_fluid(FluidDef def);
  // A stand-in for a fluid the world names but no mod registered.
  Result<uint8_t, FluidsError> register_placeholder(std::string_view name);
  std::optional<uint8_t> id_of(std::string_view name) const;

  // In id order: entry i is fluid i + 1.
  const std::vector<FluidDef>& defs() const { return defs_; }
  const std::set<uint8_t>& placeholders() const { return placeholders_; }

 private:
  std::optional<FluidsError> refusal(std::string_view name) const;

  std::vector<FluidDef> defs_;
  std::set<uint8_t> placeholders_;
};

}  // namespace varnok
