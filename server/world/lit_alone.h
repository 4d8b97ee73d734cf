// A generated chunk's own light, worked out by the generation worker beside
// its terrain (see core/light_alone.h), and the checks the simulation thread
// makes before it builds the chunk's light on it.
#pragma once

#include <memory>
#include <optional>
#include <unordered_map>

#include "core/fluid.h"
#include "core/light.h"
#include "core/material.h"

namespace varnok {
class DomainFluid;
}

namespace varnok::world {

// How the light passes see fluid: layers by chunk and the fluid table's
// materials and falloffs.
class FluidTableView final : public FluidLightView {
 public:
  // A domain's fluid state.
  explicit FluidTableView(const DomainFluid& fluid);
  // One chunk's fluid alone: `layer` (null when dry) at `pos`.
  FluidTableView(const Fluids& table, ChunkPos pos, const FluidLayer* layer)
      : table_(table), pos_(pos), layer_(layer) {}

  const FluidLayer* fluid_layer(ChunkPos pos) const override;
  std::optional<MaterialId> fluid_material(uint8_t fluid) const override;
  uint8_t fluid_falloff(uint8_t fluid) const override;
  bool has_fluids() const override { return layers_ != nullptr ? !layers_->empty() : layer_ != nullptr; }

 private:
  const FluidDef* find(uint8_t fluid) const;

  const Fluids& table_;
  const std::unordered_map<ChunkPos, FluidLayer>* layers_ = nullptr;
  ChunkPos pos_;
  const FluidLayer* layer_ = nullptr;
};

struct LitAlone {
  LightLayer layer;
  // What it was worked out with.
  std::shared_ptr<const LightTables> tables;
  std::shared_ptr<const Fluids> fluid_table;
  std::optional<FluidLayer> fluid;  // none when the chunk is dry
};

// The light of a generated chunk alone, with `scratch`'s buffers (a store made
// with `*tables`); none when the chunk needs none worked out.
std::optional<LitAlone> light_alone(LightStore& scratch, std::shared_ptr<const LightTables> tables,
                                    std::shared_ptr<const Fluids> fluid_table, const Chunk& chunk,
                                    const std::optional<FluidLayer>& fluid);

// Whether `lit` was worked out with the light tables and fluid table the
// domain is lit with, and with the fluid the domain now holds at `pos`
// (`fluid` is null in a domain without fluid).
bool lit_alone_fits(const LitAlone& lit, const LightStore& light, const DomainFluid* fluid, ChunkPos pos);

}  // namespace varnok::world
