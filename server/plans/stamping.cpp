/*
 * Queues stamp jobs and turns them, a limited number of units a call, into edits handed to a
 * StampSink. queue_stamp appends a job; stamp_plan works from the front, letting EntryEdits
 * translate the entry at the job's cursor into edits, and moves the cursor only when the entry is
 * passed over or fully accepted. A job's cursor and its set of placed blocks carry its state
 * between calls, and the queue's lock guards both.
 */
#include "server/plans/stamping.h"

#include <bit>
#include <limits>

#include "core/log.h"

namespace varnok::plans {
namespace {

constexpr const char* kTarget = "varnok_server::plans";

struct Edit {
  bool merge = false;
  world::WorldEdit edit;  // a merge uses the block, material and mask
  // A merge costs one unit per cell in its mask, so 0b110 costs 2; any other edit costs 1, a whole
  // block included.
  uint64_t cost() const { return merge ? static_cast<uint64_t>(std::popcount(edit.mask)) : 1; }
};

// Adds in 64 bits, where the sum of an int32 origin and an int32 offset cannot overflow, and
// answers none if any axis leaves the int32 range.
std::optional<BlockPos> offset_from(BlockPos origin, int64_t dx, int64_t dy, int64_t dz) {
  const int64_t x = int64_t{origin.x} + dx, y = int64_t{origin.y} + dy, z = int64_t{origin.z} + dz;
  constexpr int64_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  if (x < lo || x > hi || y < lo || y > hi || z < lo || z > hi) return std::nullopt;
  return BlockPos{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(z)};
}

// Makes one Cell edit per set bit. Cells are numbered x first, then y, then z, three to a block
// edge: bit 2 of block (11, -5, 3) becomes cell (33 + 2, -15, 9).
std::vector<Edit> cell_writes(MaterialId material, BlockPos block, uint32_t mask) {
  std::vector<Edit> edits;
  for (uint32_t i = 0; i < kCellsPerBlock; ++i) {
    if ((mask >> i & 1) == 0) continue;
    const std::array<int32_t, 3> cell{block.x * 3 + static_cast<int32_t>(i % 3),
                                      block.y * 3 + static_cast<int32_t>(i / 3 % 3),
                                      block.z * 3 + static_cast<int32_t>(i / 9)};
    edits.push_back({false, {world::WorldEdit::Cell, material, cell, 0}});
  }
  return edits;
}

// What one entry writes; none when the entry is passed over. A whole material
// asked for in part would be refused at every try and hold up every stamp
// behind it, so such an entry is passed over with a warning.
class EntryEdits {
 public:
  EntryEdits(const MaterialRegistry& materials, StampSink& sink) : materials_(materials), sink_(sink) {}

  // The first entry of a block is written as a block, later ones cell by cell, so that they add to
  // what is there. The offset is filled in before any edits are returned, because the caller
  // records it in job.placed once they are accepted. An empty list differs from none: the entry
  // then counts as written, at no cost.
  std::optional<std::vector<Edit>> plan_entry(StampJob& job, const Plan& plan, const PlanCell& cell,
                                              std::array<uint16_t, 3>& offset) {
    // A stored plan is checked when it is read back; this guards plans that
    // reach a stamp any other way.
    if (plan.size_x == 0 || plan.size_y == 0 || cell.name >= plan.names.size()) return std::nullopt;
    // Undoes index = x + size_x * (y + size_y * z): in a box 4 wide and 2 high, index 6 is (2, 1,
    // 0). The check above keeps zero sizes out of these divisions.
    const uint32_t x = cell.index % plan.size_x;
    const uint32_t y = cell.index / plan.size_x % plan.size_y;
    const uint32_t z = cell.index / (uint32_t{plan.size_x} * plan.size_y);
    if (z > std::numeric_limits<uint16_t>::max()) return std::nullopt;
    offset = {static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(z)};
    const std::string& name = plan.names[cell.name];
    // Plans carry names, so the id is looked up in this registry at stamping time.
    const std::optional<MaterialId> material = materials_.id_of(name);
    if (!material) {
      log::debug(kTarget, "a stamped plan names a material nothing registered", {{"material", name}});
      return std::nullopt;
    }
    const std::optional<BlockPos> block = offset_from(job.origin, x, y, z);
    if (!block) return std::nullopt;
    const uint32_t mask = cell.mask & kOccupancyFull;
    const std::optional<uint32_t> whole = sink_.whole_shape(*material);
    if (!job.placed.contains(offset)) {
      if (cell.mask == kOccupancyFull) {
        return std::vector<Edit>{{false, {world::WorldEdit::WholeBlock, *material, {block->x, block->y, block->z}, 0}}};
      }
      // On a block this job has not written yet, a whole material passes if the mask is exactly
      // its shape.
      if (whole && cell.mask != *whole) return part_of_whole(name, *block);
      return std::vector<Edit>{
          {false, {world::WorldEdit::MaskedBlock, *material, {block->x, block->y, block->z}, cell.mask}}};
    }
    // The block already holds an earlier entry, and a whole material cannot be added to it cell by
    // cell.
    if (whole && mask != 0) return part_of_whole(name, *block);
    return cell_writes(*material, *block, mask);
  }

  // Unlike a plan entry, this ignores job.placed: each entry stands alone, and repeated entries
  // for one block are each written.
  std::optional<std::vector<Edit>> schematic_entry(const StampJob& job, const script::SchematicBlock& entry) {
    const uint32_t mask = entry.mask & kOccupancyFull;
    if (mask == 0) return std::nullopt;
    // Air is let through without a registry lookup.
    if (entry.material != kAir && !materials_.name_of(entry.material)) {
      log::debug(kTarget, "a stamped schematic names a material nothing registered",
                 {{"material", static_cast<unsigned>(entry.material)}});
      return std::nullopt;
    }
    const std::optional<BlockPos> block = offset_from(job.origin, entry.dx, entry.dy, entry.dz);
    if (!block) return std::nullopt;
    const std::array<int32_t, 3> at{block->x, block->y, block->z};
    if (mask == kOccupancyFull) return std::vector<Edit>{{false, {world::WorldEdit::WholeBlock, entry.material, at, 0}}};
    // Clearing goes out as one edit per cell, so 0b101 gives two edits of one unit each, where a
    // merge of two cells is one edit of two units.
    if (entry.material == kAir) return cell_writes(kAir, *block, mask);
    if (sink_.is_whole(entry.material)) {
      log::warn(kTarget,
                "a stamped schematic names part of a whole material; a whole material is written as its own shape, "
                "with a full mask (see \"Whole blocks\" in the mod guide)",
                {{"material", static_cast<unsigned>(entry.material)}, {"x", block->x}, {"y", block->y},
                 {"z", block->z}});
      return std::nullopt;
    }
    return std::vector<Edit>{{true, {world::WorldEdit::MaskedBlock, entry.material, at, mask}}};
  }

 private:
  // Always answers none, which makes the caller step past the entry.
  static std::optional<std::vector<Edit>> part_of_whole(const std::string& name, BlockPos block) {
    log::warn(kTarget,
              "a stamped plan writes part of a whole material, which is only ever written in its own shape; the "
              "entry is skipped",
              {{"material", name}, {"x", block.x}, {"y", block.y}, {"z", block.z}});
    return std::nullopt;
  }

  const MaterialRegistry& materials_;
  StampSink& sink_;
};

uint64_t entry_count(const StampJob& job) {
  if (const auto* plan = std::get_if<std::shared_ptr<const Plan>>(&job.body)) return (*plan)->cells.size();
  return std::get<Schematic>(job.body).size();
}

}  // namespace

bool StampQueue::queue_stamp(std::string_view domain, BlockPos origin,
                             std::variant<std::shared_ptr<const Plan>, Schematic> body) {
  // A null plan is turned away here, because entry_count and stamp_plan dereference the pointer
  // unchecked.
  if (const auto* plan = std::get_if<std::shared_ptr<const Plan>>(&body); plan && !*plan) return false;
  auto jobs = jobs_.lock();
  // A lock that cannot be taken counts as a refusal, like a full queue.
  if (!jobs.ok() || (*jobs)->size() >= kMaxJobs) return false;
  (*jobs)->push_back(StampJob{std::string(domain), std::move(body), {}, 0, origin});
  return true;
}

size_t StampQueue::len() {
  auto jobs = jobs_.lock();
  return jobs.ok() ? (*jobs)->size() : 0;
}

// Holds the lock for the whole call, including the calls into the sink. Jobs are finished strictly
// in order: the next one starts only after the front one is popped.
uint64_t StampQueue::stamp_plan(StampSink& sink) {
  auto locked = jobs_.lock();
  if (!locked.ok()) return 0;
  std::deque<StampJob>& jobs = **locked;
  EntryEdits entries(*materials_, sink);
  uint64_t budget = kBudget, total = 0;
  while (budget > 0 && !jobs.empty()) {
    StampJob& job = jobs.front();
    const uint64_t count = entry_count(job);
    uint64_t progress = 0;
    while (budget > 0 && job.cursor < count) {
      std::array<uint16_t, 3> offset{};
      std::optional<std::vector<Edit>> edits;
      if (const auto* plan = std::get_if<std::shared_ptr<const Plan>>(&job.body)) {
        edits = entries.plan_entry(job, **plan, (*plan)->cells[job.cursor], offset);
      } else {
        edits = entries.schematic_entry(job, std::get<Schematic>(job.body)[job.cursor]);
      }
      // Skipped entries use no budget, so a call can pass over any number of them.
      if (!edits) {
        ++job.cursor;
        continue;
      }
      uint64_t cost = 0;
      for (const Edit& e : *edits) cost += e.cost();
      // Something went out in this call already: a dearer entry waits. The
      // first entry of a call always goes, so no entry waits for ever.
      if (budget < kBudget && cost > budget) break;
      bool refused = false;
      for (const Edit& e : *edits) {
        const bool accepted = e.merge ? sink.merge(job.domain, {e.edit.position[0], e.edit.position[1],
                                                                e.edit.position[2]},
                                                   e.edit.material, e.edit.mask)
                                      : sink.write(job.domain, e.edit);
        // The cursor stays on a refused entry and its offset is not marked as placed, so the next
        // try builds the same edits and sends them again from the first, including those already
        // accepted.
        if (!accepted) {
          refused = true;
          break;
        }
        // The min keeps the unsigned budget from wrapping below zero.
        budget -= std::min(budget, e.cost());
        progress += e.cost();
      }
      if (refused) break;
      if (std::holds_alternative<std::shared_ptr<const Plan>>(job.body)) job.placed.insert(offset);
      ++job.cursor;
    }
    total += progress;
    if (job.cursor < count) {
      // Without progress another pass would meet the same obstacle, so the call ends. With
      // progress the job is tried once more; this cannot go on for ever, since each such pass has
      // used up budget.
      if (progress == 0) break;
      continue;
    }
    // Logged before the pop, which destroys the job that the reference points to. A job without
    // entries arrives here at once.
    log::debug(kTarget, "a stamp is fully queued", {{"domain", job.domain}, {"blocks", count}});
    jobs.pop_front();
  }
  return total;
}

}  // namespace varnok::plans
