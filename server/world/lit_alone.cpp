/*
 * Works out a generated chunk's light from that chunk and its own fluid, and later decides whether
 * the result still holds for the domain. Both steps read fluid through `FluidTableView`, which
 * serves either a whole domain's layers or a single chunk's. A dry layer counts as no layer in
 * both, so the two sides compare alike.
 */
#include "server/world/lit_alone.h"

#include "core/light_alone.h"
#include "server/fluid/store.h"

namespace varnok::world {
namespace {

// The layer light reads at `pos`: none when there is none or it is dry.
const FluidLayer* wet_layer(const FluidLightView& view, ChunkPos pos) {
  if (!view.has_fluids()) return nullptr;
  const FluidLayer* layer = view.fluid_layer(pos);
  return layer != nullptr && !layer->is_dry() ? layer : nullptr;
}

// Whether light sees the fluids of both tables alike.
bool same_fluid_light(const Fluids& a, const Fluids& b) {
  const auto& x = a.defs();
  const auto& y = b.defs();
  if (x.size() != y.size()) return false;
  // Compared place by place, because a fluid's number is its place in the table: the same fluids
  // in another order do not match.
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i].material != y[i].material || x[i].light_falloff != y[i].light_falloff) return false;
  }
  return true;
}

}  // namespace

// Keeps references into `fluid`, which must outlive the view.
FluidTableView::FluidTableView(const DomainFluid& fluid) : table_(fluid.fluid_table), layers_(&fluid.layers) {}

const FluidLayer* FluidTableView::fluid_layer(ChunkPos pos) const {
  // Without a layer map this is the view of one chunk, and every other position reads as dry.
  if (layers_ == nullptr) return pos == pos_ ? layer_ : nullptr;
  auto it = layers_->find(pos);
  return it == layers_->end() ? nullptr : &it->second;
}

std::optional<MaterialId> FluidTableView::fluid_material(uint8_t fluid) const {
  const FluidDef* def = find(fluid);
  return def == nullptr ? std::nullopt : std::optional<MaterialId>(def->material);
}

uint8_t FluidTableView::fluid_falloff(uint8_t fluid) const {
  const FluidDef* def = find(fluid);
  return def == nullptr ? 0 : def->light_falloff;
}

const FluidDef* FluidTableView::find(uint8_t fluid) const {
  const auto& defs = table_.defs();
  // Fluid numbers start at 1, with 0 for none: in a table of two, 2 gives `defs[1]` and 3 gives
  // null.
  return fluid == 0 || fluid > defs.size() ? nullptr : &defs[fluid - 1u];
}

std::optional<LitAlone> light_alone(LightStore& scratch, std::shared_ptr<const LightTables> tables,
                                    std::shared_ptr<const Fluids> fluid_table, const Chunk& chunk,
                                    const std::optional<FluidLayer>& fluid) {
  const FluidLayer* wet = fluid && !fluid->is_dry() ? &*fluid : nullptr;
  std::optional<LightLayer> layer =
      light::light_alone(scratch, chunk, FluidTableView(*fluid_table, chunk.pos(), wet));
  if (!layer) return std::nullopt;
  LitAlone out{std::move(*layer), std::move(tables), std::move(fluid_table), std::nullopt};
  // `wet` points into the caller's `fluid`, so the result takes a copy of its own.
  if (wet != nullptr) out.fluid = *wet;
  return out;
}

bool lit_alone_fits(const LitAlone& lit, const LightStore& light, const DomainFluid* fluid, ChunkPos pos) {
  if (lit.tables == nullptr || !(*lit.tables == light.tables())) return false;
  const FluidLayer* now = nullptr;
  if (fluid != nullptr) now = wet_layer(FluidTableView(*fluid), pos);
  // Dry then and now: no fluid entered the light, so the fluid tables need no comparing.
  if (now == nullptr && !lit.fluid) return true;
  if (now == nullptr || !lit.fluid || !(*now == *lit.fluid)) return false;
  // `now` is set here, which implies that `fluid` is not null.
  return lit.fluid_table != nullptr && same_fluid_light(*lit.fluid_table, fluid->fluid_table);
}

}  // namespace varnok::world
