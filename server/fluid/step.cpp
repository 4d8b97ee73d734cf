#include "server/fluid/step.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "core/cells.h"
#include "core/detgen/rng.h"

namespace varnok::fluid {

uint64_t block_hash(BlockPos p, uint64_t fluid_tick, uint64_t seed) {
  const uint64_t mix = (fluid_tick * 0xD6E8FEB86659FD93ull) ^ seed;
  auto wide = [](int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); };
  return splitmix64((wide(p.x) * 0x9E3779B97F4A7C15ull) ^ (wide(p.y) * 0xC2B2AE3D27D4EB4Full) ^
                    (wide(p.z) * 0x165667B19E3779F9ull) ^ mix);
}

namespace {

uint64_t tick_rate(const DomainFluid& d, uint32_t f) { return std::max<uint64_t>(d.rule(f).tick_rate, 1); }

// One step over one domain: the solver's queues, the view of the world and
// the changes made so far.
class Step {
  using Positions = FluidSolver::Positions;

 public:
  Step(DomainFluid& d, const world::DomainChunks* chunks, uint64_t tick, uint64_t seed)
      : d_(d), s_(d.solver), field_(d, chunks), tick_(tick), seed_(seed) {
    for (uint32_t i = 0; i < 16; ++i) {
      if (d_.registered[i] == 0) continue;
      any_registered_ = true;
      if (tick_ % tick_rate(d_, i) == 0) any_due_ = true;
      else all_due_ = false;
    }
  }

  // Some fluid moves on this tick (or no fluid is registered at all).
  bool runs() const { return !any_registered_ || any_due_; }

  std::vector<FluidChange> run() {
    queue_work();
    uint32_t popped = 0;
    uint32_t processed = 0;
    std::set<BlockPos> wake;
    while (popped < kMaxPops && processed < kMaxProcessed) {
      drop_empty_front();
      if (s_.work.empty()) break;
      auto& front = s_.work.front();
      BlockPos p = *front.begin();
      front.erase(front.begin());
      --s_.carried;
      ++popped;
      if (park(p)) continue;
      size_t before = changes_.size();
      process(p);
      ++processed;
      for (size_t i = before; i < changes_.size(); ++i) {
        BlockPos changed{changes_[i].x, changes_[i].y, changes_[i].z};
        wake.insert(changed);
        wake.insert(offset(changed, kAbove));
      }
    }
    drop_empty_front();
    for (BlockPos p : wake) solver::wake_neighbours(s_, p);
    return std::move(changes_);
  }

 private:
  void queue_work() {
    // The evaporation dice are thrown before anything moves, so a block that
    // hits here also hits when it is processed below.
    Positions batch;
    for (auto it = s_.evaporating.begin(); it != s_.evaporating.end();) {
      FluidWord w = d_.fluid_at(*it);
      if (!w.is_wet()) {
        it = s_.evaporating.erase(it);
        continue;
      }
      uint32_t e = w.fluid() < 16 ? d_.rules[w.fluid()].evaporates : 0;
      if (e > 0 && block_hash(*it, tick_, seed_) % e == 0) batch.insert(*it);
      ++it;
    }
    for (Positions& due : solver::take_due(s_, tick_)) enqueue(std::move(due));
    enqueue(s_.take_woken());
    enqueue(std::move(batch));
  }

  void enqueue(Positions set) {
    if (set.empty()) return;
    s_.carried += set.size();
    s_.work.push_back(std::move(set));
  }

  void drop_empty_front() {
    while (!s_.work.empty() && s_.work.front().empty()) s_.work.pop_front();
  }

  // Puts a cell that must not move on this tick into the schedule. True when
  // it was parked.
  bool park(BlockPos p) {
    FluidWord w = field_.fluid_at(p);
    if (w.is_wet()) {
      uint64_t rate = tick_rate(d_, w.fluid());
      if (uint64_t r = tick_ % rate; r != 0) {
        s_.schedule_at(tick_ + rate - r, p);
        return true;
      }
      // Its chunk is away: with no terrain to hold it, overflow would count
      // its room as none and pour the fluid out. It waits for the chunk.
      if (!field_.blocking_cells_at(p).resident) {
        s_.schedule_at(tick_ + 1, p);
        return true;
      }
      return false;
    }
    if (all_due_) return false;
    s_.schedule_at(next_all_due(), p);
    return true;
  }

  // The first fluid tick in the look-ahead on which every registered fluid
  // moves; the same for every dry cell of the step, so it is found once.
  uint64_t next_all_due() {
    if (next_all_due_) return *next_all_due_;
    next_all_due_ = tick_ + 1;
    for (uint64_t k = 1; k <= kDryLookahead; ++k) {
      uint64_t u = tick_ + k;
      bool all = true;
      for (uint32_t i = 0; i < 16 && all; ++i)
        if (d_.registered[i] != 0 && u % tick_rate(d_, i) != 0) all = false;
      if (all) {
        next_all_due_ = u;
        break;
      }
    }
    return *next_all_due_;
  }

  // ---- The terms of the flow rules ----

  uint32_t amount(BlockPos p) const { return field_.fluid_at(p).amount(); }
  bool resident(BlockPos p) const { return field_.blocking_cells_at(p).resident; }
  // Room left above what the block holds; none for a foreign or closed block.
  uint32_t free_room(BlockPos n, uint32_t f) const {
    if (field_.foreign_to(n, f)) return 0;
    uint32_t room = field_.room(n, f);
    uint32_t held = amount(n);
    return room > held ? room - held : 0;
  }
  // Fluid f could still run into this block.
  bool takes_more(BlockPos n, uint32_t f) const {
    return !field_.foreign_to(n, f) && field_.open_to(n, f) && field_.room(n, f) > amount(n);
  }
  // Dry, resident and with nothing solid in it: the block below it meets the air.
  bool open_air(BlockPos above) const {
    if (field_.fluid_at(above).is_wet()) return false;
    auto b = field_.blocking_cells_at(above);
    return b.resident && b.cells == 0;
  }
  bool washes(uint32_t f) const { return d_.rule(f).washes; }

  void move(BlockPos from, BlockPos into, uint32_t f, uint32_t n) {
    move_between_cells(field_, from, into, static_cast<uint8_t>(f), n, washes(f), changes_, s_.washed);
  }

  // Sets p's word outside a move (fluid removed from the world) and records it.
  void replace(BlockPos p, FluidWord after) {
    FluidWord before = field_.fluid_at(p);
    field_.set_fluid(p, after);
    changes_.push_back({p.x, p.y, p.z, before, after});
  }

  static FluidWord less_of(FluidWord w, uint32_t lost) {
    uint32_t left = w.amount() > lost ? w.amount() - lost : 0;
    return left == 0 ? FluidWord{} : FluidWord::of(w.fluid(), static_cast<uint16_t>(left));
  }

  static std::array<BlockPos, 4> rotated_sides(BlockPos p) {
    uint32_t start = (static_cast<uint32_t>(p.x) + static_cast<uint32_t>(p.y) + static_cast<uint32_t>(p.z)) & 3u;
    std::array<BlockPos, 4> out;
    for (uint32_t i = 0; i < 4; ++i) out[i] = offset(p, kSides[(start + i) & 3u]);
    return out;
  }

  // ---- Processing one cell ----

  void process(BlockPos p) {
    record_flow_events(p);
    if (field_.fluid_at(p).is_wet() && flow(p)) absorb_and_evaporate(p);
    track_evaporation(p);
  }

  void record_flow_events(BlockPos p) {
    FluidWord w = field_.fluid_at(p);
    if (s_.flow_events.size() >= kMaxFlowEvents || !w.is_wet() || w.amount() < 2) return;
    const uint32_t f = w.fluid();
    auto event = [&](BlockPos n, FluidWord into, bool meets) {
      s_.flow_events.push_back({p, n, w.amount(), static_cast<uint8_t>(f), meets, static_cast<uint8_t>(into.fluid())});
    };
    for (const auto& d : kSides) {
      BlockPos n = offset(p, d);
      if (!resident(n)) continue;
      FluidWord into = field_.fluid_at(n);
      if (field_.foreign_to(n, f)) event(n, into, true);
      else if (!into.is_wet() && !field_.open_to(n, f)) event(n, into, false);
    }
    BlockPos below = offset(p, kBelow);
    if (resident(below) && field_.foreign_to(below, f)) event(below, field_.fluid_at(below), true);
  }

  // Overflow, fall, spread and the thin film. False when p is done for this
  // step (dry, or its film ran off).
  bool flow(BlockPos p) {
    const uint32_t f = field_.fluid_at(p).fluid();
    const BlockPos below = offset(p, kBelow);
    const std::array<BlockPos, 4> sides = rotated_sides(p);

    // Terrain that grew into the block pushes the fluid out; what finds no
    // room anywhere is lost.
    const uint32_t capacity = field_.room(p, f);
    if (amount(p) > capacity) {
      uint32_t excess = amount(p) - capacity;
      std::array<BlockPos, 5> outlets{below, sides[0], sides[1], sides[2], sides[3]};
      for (BlockPos n : outlets) {
        if (excess == 0) break;
        if (!field_.open_to(n, f)) continue;
        uint32_t m = std::min(free_room(n, f), excess);
        if (m == 0) continue;
        move(p, n, f, m);
        excess -= m;
      }
      if (excess > 0) {
        replace(p, less_of(field_.fluid_at(p), excess));
        s_.excess_removed += excess;
      }
      if (!field_.fluid_at(p).is_wet()) return false;
    }

    if (field_.open_to(below, f)) {
      uint32_t m = std::min(amount(p), free_room(below, f));
      if (m > 0) move(p, below, f, m);
      if (!field_.fluid_at(p).is_wet()) return false;
    }

    // Level out with the sides, shallowest first; among equals the rotated
    // order decides, so no direction is favoured everywhere.
    std::array<std::pair<BlockPos, uint32_t>, 4> by_depth;
    for (size_t i = 0; i < 4; ++i) by_depth[i] = {sides[i], amount(sides[i])};
    std::stable_sort(by_depth.begin(), by_depth.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& side : by_depth) {
      const BlockPos n = side.first;
      uint32_t c = amount(p);
      uint32_t a = amount(n);
      if (c <= a) continue;
      uint32_t m = std::min(free_room(n, f), (c - a) / 2);
      if (m > 0) move(p, n, f, m);
    }

    // A film too thin to halve runs over a ledge whole rather than sitting on it.
    const uint32_t a = amount(p);
    if (a == 1 || a == 2) {
      for (BlockPos n : sides) {
        if (field_.fluid_at(n).is_wet() || free_room(n, f) < a) continue;
        if (takes_more(offset(n, kBelow), f)) {
          move(p, n, f, a);
          return false;
        }
      }
    }
    return true;
  }

  void absorb_and_evaporate(BlockPos p) {
    const uint32_t f = field_.fluid_at(p).fluid();
    const std::array<BlockPos, 4> sides = rotated_sides(p);
    std::array<BlockPos, 5> drinkers{offset(p, kBelow), sides[0], sides[1], sides[2], sides[3]};
    for (BlockPos q : drinkers) {
      FluidWord w = field_.fluid_at(p);
      if (!w.is_wet()) return;
      uint32_t rate = field_.absorb_rate_at(q, static_cast<uint8_t>(f));
      if (rate == 0) continue;
      uint32_t drunk = std::min<uint32_t>(w.amount(), rate);
      replace(p, less_of(w, drunk));
      s_.soaks.push_back({q, drunk, static_cast<uint8_t>(f)});
    }
    FluidWord w = field_.fluid_at(p);
    if (!w.is_wet() || f >= 16 || !open_air(offset(p, kAbove))) return;
    uint32_t e = d_.rules[f].evaporates;
    if (e > 0 && block_hash(p, tick_, seed_) % e == 0) {
      replace(p, less_of(w, 1));
      ++s_.evaporated;
    }
  }

  void track_evaporation(BlockPos p) {
    FluidWord w = field_.fluid_at(p);
    if (w.is_wet() && w.fluid() < 16 && d_.rules[w.fluid()].evaporates > 0 && open_air(offset(p, kAbove)))
      s_.evaporating.insert(p);
    else
      s_.evaporating.erase(p);
  }

  DomainFluid& d_;
  FluidSolver& s_;
  FluidField field_;
  uint64_t tick_;
  uint64_t seed_;
  bool any_registered_ = false;
  bool any_due_ = false;
  bool all_due_ = true;
  std::optional<uint64_t> next_all_due_;
  std::vector<FluidChange> changes_;
};

}  // namespace

std::vector<FluidChange> step_fluids(DomainFluid& fluid, std::string_view domain, const world::ServerWorld& world,
                                     uint64_t fluid_tick, uint64_t seed) {
  std::vector<FluidChange> out = std::move(fluid.pending);
  fluid.pending.clear();
  const FluidSolver& s = fluid.solver;
  if (s.woken().empty() && s.evaporating.empty() && s.carried == 0 && s.scheduled_count() == 0) return out;
  Step step(fluid, world.find_domain(domain), fluid_tick, seed);
  if (!step.runs()) return out;
  std::vector<FluidChange> moved = step.run();
  for (const FluidChange& c : moved) fluid.fluid_changed.insert(chunk_of(BlockPos{c.x, c.y, c.z}));
  out.insert(out.end(), moved.begin(), moved.end());
  return out;
}

}  // namespace varnok::fluid
