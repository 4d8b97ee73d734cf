/*
 * Advances the fluid of each domain on even ticks. In a domain, chunks that mods poured into are
 * attached first, then the solver runs under the fluid write lock, and its changes become relights
 * and one layer message per touched chunk. Soaked blocks, washed blocks and flow events are taken
 * out of the solver under that lock but handled once it is free, because write_block and the flow
 * reports take the lock themselves. The block edits come before the mod hooks.
 */
#include "server/tick/fluid_phase.h"
#include "core/pos_text.h"

#include <bit>
#include <optional>
#include <set>
#include <utility>

#include "core/cells.h"
#include "core/log.h"
#include "core/script/mod_vm.h"
#include "core/persist/error_line.h"
#include "server/fluid/step.h"
#include "server/tick/entity_phase.h"
#include "server/tick/world_parts.h"

namespace varnok::tick {
namespace {

constexpr const char* kTarget = "varnok_server::handle";

Nanos since(Clock::time_point start) {
  const Clock::time_point now = Clock::now();
  return now > start ? Nanos(now - start) : Nanos{0};
}

// Decided while the fluid lock is held and written once it is free; becomes is the material the
// block turns into.
struct Soaked {
  BlockPos pos;
  MaterialId becomes = 0;
};

// A drink changes the block only when the block is resident, whole or
// partial, and its material drinks that fluid and turns into another.
std::optional<Soaked> soaked_block(const world::ServerWorld& world, const std::string& domain,
                                   const DomainFluid& fluid, const SoakRecord& soak) {
  const Chunk* chunk = world.cached_chunk(domain, chunk_of(soak.pos));
  if (chunk == nullptr) return std::nullopt;
  BlockStateRef state = chunk->block_state(block_index(local_block_of(soak.pos)));
  if (state.kind == BlockKind::Mixed) return std::nullopt;
  // An id past the table has no rule; checking here keeps the next index in range.
  if (state.material >= fluid.absorb.size()) return std::nullopt;
  const AbsorbRule& rule = fluid.absorb[state.material];
  if (rule.kind != AbsorbRule::DrinksAndBecomes) return std::nullopt;
  if (rule.has_filter && rule.filter != soak.fluid) return std::nullopt;
  if (rule.rate == 0) return std::nullopt;
  return Soaked{soak.pos, rule.becomes};
}

// A block edit from the world's own processes: written, relit, woken in the
// solver and shown to the chunk's watchers; what it displaced is dropped.
Result<void> write_block(TickContext& ctx, TickFrame& frame, WorldParts& parts, const std::string& domain,
                         BlockPos pos, MaterialId material) {
  world::WorldEdit edit{world::WorldEdit::WholeBlock, material, {pos.x, pos.y, pos.z}, 0};
  auto applied = frame.the_world().apply_edit(domain, edit, ctx.generator);
  // A refused edit returns before the relight, the wake and the message, so clients are not shown
  // a block that was not written.
  if (!applied.ok()) return applied.error().to_error();
  frame.relight_at(domain, pos);
  {
    // The caller must not hold the fluid lock, since it is taken here; step_domain calls this
    // after its own scope has ended.
    auto fluids = must_lock(parts.fluid.write(), "fluid lock");
    fluid::solver::wake_neighbours(fluids->domain_fluid(domain).solver, pos);
  }
  ctx.shared.broadcast_to_chunk_watchers(
      domain, wire::ServerMessage::BlockChanged{wire::BlockChange{wire::BlockChange::Block{pos, material}}, {}});
  return {};
}

bool lights(const std::set<uint8_t>& light_fluids, FluidWord w) {
  return w.is_wet() && light_fluids.count(static_cast<uint8_t>(w.fluid())) != 0;
}

std::optional<std::string> fluid_name(const Fluids& table, uint8_t id) {
  // Ids start at 1 and map to defs()[id - 1]: with three definitions, 3 names the last one, and 0
  // or 4 gives no name. Placeholders give none either.
  if (id == 0 || id > table.defs().size() || table.placeholders().count(id) != 0) return std::nullopt;
  return table.defs()[id - 1u].name;
}

void step_domain(TickContext& ctx, TickFrame& frame, WorldParts& parts, const std::string& domain) {
  TickProfiler& profiler = ctx.profiler;
  const Clock::time_point t0 = Clock::now();
  // Comes before the solver so that poured fluid can flow in this same step, and before the lock
  // below because it takes the lock itself.
  attach_poured_chunks(ctx, frame, domain);

  std::vector<Soaked> soaked;
  std::vector<BlockPos> washed;
  std::vector<FlowEvent> flows;
  {
    auto fluids = must_lock(parts.fluid.write(), "fluid lock");
    DomainFluid& fluid = fluids->domain_fluid(domain);
    FluidSolver& solver = fluid.solver;
    profiler.add_count("fluid", "active", solver.woken().size());
    profiler.add_count("fluid", "carried", solver.carried);
    profiler.add_count("fluid", "deferred", solver.scheduled_count());
    profiler.add_count("fluid", "evaporating", solver.evaporating.size());

    const world::ServerWorld& world = frame.the_world();
    // The phase runs on even ticks, so halving gives the solver consecutive numbers: ticks 10 and
    // 12 become 5 and 6.
    std::vector<FluidChange> changes = fluid::step_fluids(fluid, domain, world, frame.tick / 2, world.seed());
    if (!parts.light_fluids.empty()) {
      for (const FluidChange& c : changes) {
        // A change of volume in a fluid that glows both before and after needs no relight; one
        // where the glowing fluid arrives or dries up does.
        if (lights(parts.light_fluids, c.before) != lights(parts.light_fluids, c.after))
          frame.relight_at(domain, BlockPos{c.x, c.y, c.z});
      }
    }
    profiler.add_detail("fluid", "solver", since(t0), true);

    const Clock::time_point t1 = Clock::now();
    // The set folds many changes in one chunk into a single message with its whole layer.
    std::set<ChunkPos> touched;
    for (const FluidChange& c : changes) touched.insert(chunk_of(BlockPos{c.x, c.y, c.z}));
    profiler.add_count("fluid", "chunks", touched.size());
    for (ChunkPos pos : touched) {
      auto it = fluid.layers.find(pos);
      // A chunk whose last fluid left has no layer: it goes out dry.
      std::vector<uint8_t> bytes = it == fluid.layers.end() ? FluidLayer{}.encode() : it->second.encode();
      ctx.shared.broadcast_to_chunk_watchers(domain, wire::ServerMessage::ChunkFluid{pos, std::move(bytes)});
    }
    profiler.add_detail("fluid", "broadcast", since(t1), true);

    // The exchange empties the solver's list, so a record is not handled again in the next step.
    // The rule is checked here because the absorb table belongs to the locked fluid state.
    for (const SoakRecord& soak : std::exchange(solver.soaks, {}))
      if (auto s = soaked_block(world, domain, fluid, soak)) soaked.push_back(*s);
    washed = std::exchange(solver.washed, {});
    flows = std::exchange(solver.flow_events, {});
  }

  const Clock::time_point t2 = Clock::now();
  for (const Soaked& s : soaked) {
    auto written = write_block(ctx, frame, parts, domain, s.pos, s.becomes);
    if (!written.ok()) log::warn(kTarget, "a soaked block could not be written: " + written.error().message());
  }
  // Washed blocks are cleared last, so a block in both lists ends up empty.
  for (BlockPos pos : washed) {
    auto written = write_block(ctx, frame, parts, domain, pos, 0);
    if (!written.ok()) log::warn(kTarget, "a washed block could not be cleared: " + written.error().message());
  }
  profiler.add_detail("fluid", "edits", since(t2), true);

  const Clock::time_point t3 = Clock::now();
  // The hooks run after the edits, so the events describe the target blocks as the edits left
  // them.
  report_blocked_flows(ctx, frame, domain, flows);
  profiler.add_detail("fluid", "hooks", since(t3), true);
}

}  // namespace

std::vector<ChunkPos> unattached_chunks(const DomainFluid& fluid) {
  // Every write and every flow marks its chunk changed, and the save keeps an
  // unattached wet chunk marked, so the changed set holds all of them.
  std::vector<ChunkPos> out;
  for (ChunkPos pos : fluid.fluid_changed) {
    if (fluid.fluid_loaded.count(pos) != 0) continue;
    auto it = fluid.layers.find(pos);
    if (it != fluid.layers.end() && !it->second.is_dry()) out.push_back(pos);
  }
  return out;
}

// Works in three stages: the list is copied under the read lock, loading runs without a lock, and
// the results are attached under the write lock.
void attach_poured_chunks(TickContext& ctx, TickFrame& frame, const std::string& domain) {
  WorldParts& parts = *ctx.parts;
  std::vector<ChunkPos> work;
  {
    auto fluids = must_lock(parts.fluid.read(), "fluid lock");
    auto it = fluids->domains().find(domain);
    if (it != fluids->domains().end()) work = unattached_chunks(it->second);
  }
  if (work.empty()) return;

  // Loading happens with the fluid lock free, so the mods' fluid calls never
  // wait on the store.
  world::ServerWorld& world = frame.the_world();
  const bool sparse = world.sparse_domains().count(domain) != 0;
  std::vector<std::pair<ChunkPos, std::optional<FluidLayer>>> ready;
  for (ChunkPos pos : work) {
    // A sparse domain's chunks are attached without asking the store for a chunk or its fluid.
    if (sparse) {
      ready.emplace_back(pos, std::nullopt);
      continue;
    }
    // A failed chunk load just warns: the stored fluid is still fetched and the position still
    // attached.
    auto resident = world.ensure_chunk(domain, pos, ctx.generator);
    if (!resident.ok())
      log::warn(kTarget, "could not load a chunk a mod poured into: " + store_error_line(resident.error()),
                {{"pos", plain_text(pos)}});
    // The stored fluid must come in under the writes: attaching without it
    // would let the next fluid save replace it with the writes alone. A row
    // that cannot be read stays unreadable: the chunk is attached with the
    // writes alone, once, so they flow and are saved instead of waiting on
    // a row that will never come in.
    auto stored = world.load_fluid(domain, pos);
    if (!stored.ok()) {
      log::warn(kTarget, "could not load the stored fluid of a chunk a mod poured into: " + store_error_line(stored.error()),
                {{"pos", plain_text(pos)}});
      ready.emplace_back(pos, std::nullopt);
      continue;
    }
    ready.emplace_back(pos, std::move(stored).value());
  }

  auto fluids = must_lock(parts.fluid.write(), "fluid lock");
  DomainFluid& fluid = fluids->domain_fluid(domain);
  for (auto& [pos, stored] : ready) fluid::scan_chunk_fluid(fluid, pos, std::move(stored), world.find_domain(domain));
}

std::vector<script::FluidFlow> blocked_flow_events(TickContext& ctx, TickFrame& frame, const std::string& domain,
                                                   std::span<const FlowEvent> flows) {
  std::vector<script::FluidFlow> events;
  for (const FlowEvent& flow : flows) {
    std::optional<std::string> name;
    std::optional<std::string> meets;
    {
      // Held for the names alone and released before the block is read.
      auto fluids = must_lock(ctx.parts->fluid.read(), "fluid lock");
      name = fluid_name(fluids->fluid_table(), flow.fluid);
      if (flow.meets) meets = fluid_name(fluids->fluid_table(), flow.other);
    }
    // A flow of a fluid without a name is dropped; an unnamed fluid on the other side just leaves
    // meets empty.
    if (!name) continue;
    uint32_t occupancy = 0;
    MaterialId block = 0;
    // An unreadable block is reported as empty.
    if (auto cells = frame.the_world().block_at(domain, flow.into, ctx.generator); cells.ok()) {
      // With material 7 in cells 4 and 10 and air elsewhere, occupancy becomes 0x410 and block
      // becomes 7. When a block holds several materials, the lowest filled cell decides which is
      // reported.
      for (uint32_t i = 0; i < kCellsPerBlock; ++i) {
        const MaterialId m = cells->cells[i];
        if (m == 0) continue;
        occupancy |= 1u << i;
        if (block == 0) block = m;
      }
    }
    events.push_back({flow.from, flow.into, std::move(*name), flow.volume, occupancy, block, std::move(meets)});
  }
  return events;
}

void report_blocked_flows(TickContext& ctx, TickFrame& frame, const std::string& domain,
                          std::span<const FlowEvent> flows) {
  std::vector<script::FluidFlow> events = blocked_flow_events(ctx, frame, domain, flows);
  if (events.empty()) return;
  lend(ctx, frame);
  std::vector<std::pair<std::string, script::ScriptError>> failures;
  for (const script::FluidFlow& event : events) {
    if (ctx.parts->vm == nullptr) continue;
    script::HookAnswer answer = ctx.parts->vm->run_on_fluid_flow(event);
    for (auto& f : answer.failures) failures.push_back(std::move(f));
  }
  take_back(ctx, frame);
  report_hook_failures("on_fluid_flow", failures);
}

void fluid_phase(TickContext& ctx, TickFrame& frame) {
  if (ctx.parts == nullptr || frame.tick % 2 != 0) return;
  // The names are copied because step_domain takes the write lock, which it could not get while
  // the map is being walked under the read lock.
  std::vector<std::string> domains;
  {
    auto fluids = must_lock(ctx.parts->fluid.read(), "fluid lock");
    for (const auto& [name, fluid] : fluids->domains()) domains.push_back(name);
  }
  for (const std::string& domain : domains) step_domain(ctx, frame, *ctx.parts, domain);
}

}  // namespace varnok::tick
