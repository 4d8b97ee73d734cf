// What the fluid step must look at again: positions woken because something
// next to them changed, and positions a slow fluid revisits at a later tick.
// The step itself (flow, tick-rate gating, evaporation) lives with the server.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "core/pos.h"

namespace varnok {

// A flow that could not happen: `from` holds fluid that `into` refuses.
struct FlowEvent {
  BlockPos from;
  BlockPos into;
  uint32_t volume = 0;  // the amount at `from` when the event was taken
  uint8_t fluid = 0;    // the fluid id at `from`
  bool meets = false;   // `into` holds a different fluid
  uint8_t other = 0;    // the fluid id bits of `into`'s word
  friend bool operator==(const FlowEvent&, const FlowEvent&) = default;
};

// Fluid drunk by terrain.
struct SoakRecord {
  BlockPos pos;  // the drinking block
  uint32_t units = 0;
  uint8_t fluid = 0;
  friend bool operator==(const SoakRecord&, const SoakRecord&) = default;
};

class FluidSolver;
namespace fluid::solver {
void wake_neighbours(FluidSolver& solver, BlockPos p);
std::vector<std::set<BlockPos>> take_due(FluidSolver& solver, uint64_t now);
}  // namespace fluid::solver

// Sets are ordered by x, then y, then z, so that a step taking positions in
// set order always visits them in the same order.
class FluidSolver {
 public:
  using Positions = std::set<BlockPos>;

  // Positions woken since the last step.
  const Positions& woken() const { return woken_; }
  // Wakes one block alone (a load scan wakes only blocks that would move).
  void wake(BlockPos p) { woken_.insert(p); }
  // Hands the woken positions to the step as one batch and empties the set.
  Positions take_woken();

  // Revisit `pos` at `tick`; a position already due at that tick stays once.
  // True when it was not there yet.
  bool schedule_at(uint64_t tick, BlockPos pos);
  const std::map<uint64_t, Positions>& schedule() const { return schedule_; }
  // The positions held in all sets of the schedule together.
  uint64_t scheduled_count() const { return scheduled_count_; }

  // The server's fluid step keeps the rest of its state here between steps.
  // Work the per-step caps left over, taken front set first.
  std::deque<Positions> work;
  uint64_t carried = 0;  // positions held in `work`
  // Blocks that may lose a cell to the air.
  Positions evaporating;
  // What one step leaves for the tick to publish; the tick empties them.
  std::vector<FlowEvent> flow_events;
  std::vector<BlockPos> washed;  // never twice
  std::vector<SoakRecord> soaks;
  uint32_t evaporated = 0;       // cells lost to the air, ever
  uint32_t excess_removed = 0;   // cells that found no room, ever

 private:
  friend void fluid::solver::wake_neighbours(FluidSolver&, BlockPos);
  friend std::vector<Positions> fluid::solver::take_due(FluidSolver&, uint64_t);

  Positions woken_;
  std::map<uint64_t, Positions> schedule_;
  uint64_t scheduled_count_ = 0;
};

namespace fluid::solver {

// Wakes `p` and its six face neighbours (below, above, then along x and z).
void wake_neighbours(FluidSolver& solver, BlockPos p);

// Removes and returns every set scheduled at tick `now` or earlier, oldest
// tick first (ticks the server skipped included); later ticks stay untouched.
std::vector<FluidSolver::Positions> take_due(FluidSolver& solver, uint64_t now);

}  // namespace fluid::solver

}  // namespace varnok
