// The fluid of a world, per domain, behind the simulation's "fluid lock".
// Fluid is held per block (one FluidWord: up to 27 cells' worth of one fluid);
// cells matter only for how much room a block has. A `FluidField` joins one
// domain's fluid with the terrain of its resident chunks for a fluid step or a
// wake scan, and never outlives the call that made it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/fluid.h"
#include "core/fluid_solver.h"
#include "core/material.h"
#include "core/pos.h"
#include "server/world/domain_chunks.h"

namespace varnok {

struct AbsorbRule {
  enum Kind : uint16_t { Drinks = 0, DrinksAndBecomes = 1, None = 2 };
  uint16_t kind = None;
  MaterialId becomes = 0;  // DrinksAndBecomes only
  uint32_t rate = 0;       // cells of 27 drunk per fluid tick
  bool has_filter = false;
  uint8_t filter = 0;  // with the filter set, only this fluid is drunk
};

struct FluidChange {
  int32_t x = 0, y = 0, z = 0;
  FluidWord before;
  FluidWord after;
  friend bool operator==(const FluidChange&, const FluidChange&) = default;
};

using MaterialList = std::shared_ptr<const std::vector<MaterialId>>;  // sorted

class DomainFluid {
 public:
  explicit DomainFluid(Fluids table);

  FluidWord fluid_at(BlockPos p) const;
  // The rule for fluid id `f`; ids of 16 and more take the defaults.
  const FluidRule& rule(uint32_t f) const;

  Fluids fluid_table;
  std::array<FluidRule, 16> rules{};
  std::array<uint8_t, 16> registered{};
  std::vector<AbsorbRule> absorb;
  FluidSolver solver;
  std::vector<FluidChange> pending;  // mod writes since the last step
  std::unordered_map<ChunkPos, FluidLayer> layers;  // wet chunks only
  MaterialList passable;
  MaterialList washable;
  std::set<ChunkPos> fluid_changed;  // since the last fluid save
  std::set<ChunkPos> fluid_loaded;   // stored fluid already brought in
  bool has_light_falloff = false;    // read by the lighting code
};

// One chunk's fluid to write: a copy of its layer, or none when it is dry and
// its stored row must go.
struct ChangedLayer {
  std::string domain;
  ChunkPos pos;
  std::optional<FluidLayer> layer;
};

class FluidStore {
 public:
  FluidStore() : passable_(std::make_shared<std::vector<MaterialId>>()),
                 washable_(std::make_shared<std::vector<MaterialId>>()) {}
  FluidStore(Fluids table, std::vector<AbsorbRule> absorb, std::vector<MaterialId> passable,
             std::vector<MaterialId> washable);

  // The domain's record, made on first use.
  DomainFluid& domain_fluid(const std::string& domain);
  DomainFluid* find(const std::string& domain);
  const std::map<std::string, DomainFluid>& domains() const { return domains_; }
  const Fluids& fluid_table() const { return table_; }

  // Every chunk whose fluid changed since the last harvest, domains in name
  // order and positions in order within a domain; the change sets empty.
  std::vector<ChangedLayer> take_changed_layers();
  // Puts chunks whose fluid could not be saved back into their domains'
  // change sets; the next save writes what they hold by then.
  void mark_changed(std::span<const ChangedLayer> unsaved);

 private:
  Fluids table_;
  std::vector<AbsorbRule> absorb_;
  MaterialList passable_;
  MaterialList washable_;
  std::map<std::string, DomainFluid> domains_;
};

// The view of one domain a fluid step or wake scan works through.
class FluidField {
 public:
  FluidField(DomainFluid& fluid, const world::DomainChunks* chunks)
      : fluid_(fluid), chunks_(chunks) {}

  FluidWord fluid_at(BlockPos p) const { return fluid_.fluid_at(p); }
  struct Blocking {
    bool resident = false;
    uint32_t cells = 0;  // 0..27
  };
  Blocking blocking_cells_at(BlockPos p) const;
  uint32_t absorb_rate_at(BlockPos p, uint8_t fluid) const;
  // Whether the block is made only of washable materials (and not all air).
  bool material_at(BlockPos p) const;
  void set_fluid(BlockPos p, FluidWord word);

  const DomainFluid& domain() const { return fluid_; }

  // The terms of the flow rules, for block p and fluid f.
  uint32_t cap(uint32_t f) const { return f >= 16 ? 14 : fluid_.rules[f].waterlogs_at; }
  bool open_to(BlockPos p, uint32_t f) const;
  uint32_t room(BlockPos p, uint32_t f) const;
  bool foreign_to(BlockPos p, uint32_t f) const;

 private:
  const Chunk* chunk_of_block(BlockPos p) const;

  DomainFluid& fluid_;
  const world::DomainChunks* chunks_;
};

namespace fluid {

// The block `d` away from `p`; coordinates wrap at the ends of the i32 range.
BlockPos offset(BlockPos p, const std::array<int, 3>& d);
// Side neighbours in the order flow looks at them.
inline constexpr std::array<std::array<int, 3>, 4> kSides{{{-1, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, 1}}};
inline constexpr std::array<int, 3> kBelow{0, -1, 0};
inline constexpr std::array<int, 3> kAbove{0, 1, 0};

// Moves `amount` of fluid `f` from `from` into `into`; callers guarantee the
// amount is there and fits.
void move_between_cells(FluidField& field, BlockPos from, BlockPos into, uint8_t f, uint32_t amount,
                        bool washes, std::vector<FluidChange>& changes, std::vector<BlockPos>& washed);

// A mod's fluid write: stores the word, records the change for the next step
// and the next fluid save, and wakes the block and its neighbours. True when
// the stored word changed.
bool set_fluid_cell(DomainFluid& fluid, BlockPos p, FluidWord word);

// The chunk's stored layer with the wet blocks written since laid over it:
// what the chunk holds once both are known.
void lay_written_over(std::optional<FluidLayer>& stored, const FluidLayer& written);

// Brings a chunk's stored fluid in and wakes exactly the blocks that would
// change on their next step, so settled water costs nothing. Wet blocks the
// chunk already holds (written before its stored fluid came in) stay as they are.
void scan_chunk_fluid(DomainFluid& fluid, ChunkPos pos, std::optional<FluidLayer> layer,
                      const world::DomainChunks* chunks);

}  // namespace fluid
}  // namespace varnok
