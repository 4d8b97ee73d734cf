/*
 * Keeps the two queues that feed the fluid step: woken positions, handed over in one batch, and a
 * schedule of position sets keyed by tick. A running count follows the schedule through insertion
 * and removal.
 */
#include "core/fluid_solver.h"
#include "core/numeric.h"

#include <iterator>

namespace varnok {


FluidSolver::Positions FluidSolver::take_woken() {
  Positions out;
  out.swap(woken_);
  return out;
}

bool FluidSolver::schedule_at(uint64_t tick, BlockPos pos) {
  // Indexing creates the tick's set on first use; a duplicate leaves before the count is raised.
  if (!schedule_[tick].insert(pos).second) return false;
  ++scheduled_count_;
  return true;
}

void fluid::solver::wake_neighbours(FluidSolver& solver, BlockPos p) {
  auto& w = solver.woken_;
  w.insert(p);
  w.insert({p.x, wrapping_add(p.y, -1), p.z});
  w.insert({p.x, wrapping_add(p.y, 1), p.z});
  w.insert({wrapping_add(p.x, -1), p.y, p.z});
  w.insert({wrapping_add(p.x, 1), p.y, p.z});
  w.insert({p.x, p.y, wrapping_add(p.z, -1)});
  w.insert({p.x, p.y, wrapping_add(p.z, 1)});
}

std::vector<FluidSolver::Positions> fluid::solver::take_due(FluidSolver& solver, uint64_t now) {
  std::vector<FluidSolver::Positions> due;
  auto& schedule = solver.schedule_;
  // upper_bound(now) rather than a split at now + 1, which would wrap at the top tick.
  const auto end = schedule.upper_bound(now);
  due.reserve(static_cast<size_t>(std::distance(schedule.begin(), end)));
  for (auto it = schedule.begin(); it != end;) {
    solver.scheduled_count_ -= it->second.size();
    // `it++` moves on before `extract` unlinks the node, because an extracted node's iterator can
    // no longer reach the next one.
    due.push_back(std::move(schedule.extract(it++).mapped()));
  }
  return due;
}

}  // namespace varnok
