/*
 * Turns queued placements into world edits, one request at a time. A request is read into a stack
 * of runtime ids, checked for reach, world edge and ground, planned, offered to the mods' hook,
 * paid for from the inventory and then written. A refusal before payment costs the player nothing,
 * and units taken for cells that fail to apply go back. The world is lent out around the hook
 * call, so the block is read again before the write.
 */
#include "server/tick/placing.h"

#include <algorithm>
#include <bit>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/script/dispatch.h"
#include "core/script/mod_vm.h"
#include "core/script/runners/tick_hooks.h"
#include "server/tick/digging.h"
#include "server/tick/edit_apply.h"
#include "server/tick/mod_failures.h"
#include "server/tick/world_parts.h"
#include "server/tick/placement.h"

namespace varnok::tick {

namespace {

constexpr std::string_view kTarget = "varnok_server::handle";
constexpr std::string_view kNotBuildable = "that is not something you can build with";
constexpr std::string_view kTooFar = "that is too far away";
// Said instead of the plan's own refusal when the only body in the way is the placer's.
constexpr std::string_view kOwnBodyInTheWay = "you are standing there";
constexpr std::string_view kForbidden = "you cannot build there";

// The kind is carried over by number, so the kinds of CellEdit and WorldEdit have to keep the same
// values; one moved alone would become a different edit here.
world::WorldEdit world_edit(const CellEdit& e) {
  return {static_cast<uint16_t>(e.kind), e.material, {e.x, e.y, e.z}, e.mask};
}

bool is_item(const SharedTables& tables, const Stack& stack) {
  if (!stack.cells) return tables.item_materials.contains(stack.material);
  for (MaterialId m : stack.cells->cells) {
    if (m != kAir && tables.item_materials.contains(m)) return true;
  }
  return false;
}

// A whole material goes down in its own shape only, never shaped or cut.
bool breaks_a_whole(const SharedTables& tables, const Stack& turned) {
  // A whole material in its own shape arrives as Plain and passes. A cut fails on a single cell of
  // a whole material, whatever fills the others.
  switch (kind_of(turned)) {
    case StackKind::Shaped:
      return is_whole(tables, turned.material);
    case StackKind::Cut:
      for (MaterialId m : turned.cells->cells) {
        if (is_whole(tables, m)) return true;
      }
      return false;
    case StackKind::Plain:
      return false;
  }
  return false;
}

// The sum runs in 64 bits and is capped, so a huge inventory yields UINT32_MAX and does not wrap
// round to a small number.
uint32_t carried_units(SharedState& shared, const PlayerUuid& player, const Stack& stack) {
  const StackKey key = stack.key();
  uint64_t total = 0;
  for (const Stack& s : shared.main_inventory(player)) {
    if (s.same_kind(key)) total += s.units;
  }
  return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}

std::vector<BodyBox> body_boxes(SharedState& shared) {
  std::vector<BodyBox> boxes;
  for (const PlayerBox& p : shared.player_positions()) boxes.push_back({p.chunk, p.min, p.max});
  return boxes;
}

class Placement {
 public:
  Placement(TickContext& ctx, TickFrame& frame, PlacementRequest request)
      : ctx_(ctx), frame_(frame), shared_(ctx.shared), tables_(ctx.shared.tables), request_(std::move(request)) {}

  // The order matters: reach and world edge come before chunk reads, the ground and body checks
  // before the hook, and payment after the hook has agreed. A return before take_from_main has
  // cost the player nothing.
  void run() {
    const PlayerUuid& player = request_.player;
    const wire::ClientMessage::Place& place = request_.place;
    domain_ = shared_.copy_player_domain(player);
    auto stack = placement_stack(tables_, place);
    if (!stack) return refuse(PlaceError{PlaceError::Kind::NotCarrying});
    const uint32_t carried = carried_units(shared_, player, *stack);
    if (is_item(tables_, *stack)) return say(kNotBuildable);

    // Checked before any chunk is read for it: a player who left places
    // nothing, and a cell beyond the world's edge is never loaded.
    const CellPos cell{place.pos.x, place.pos.y, place.pos.z};
    const auto eye = shared_.player_eye(player);
    if (!eye) return;
    if (!in_reach(eye->first, eye->second, {cell.x, cell.y, cell.z})) return say(kTooFar);
    if (!inside_world({cell.x, cell.y, cell.z})) return say(kTooFar);
    const uint8_t brush = shared_.held_tool_brush(player);
    const Facing facing{static_cast<int8_t>(place.place_bytes[0]), static_cast<int8_t>(place.place_bytes[1]),
                        static_cast<int8_t>(place.place_bytes[2])};
    const BlockReader read = [this](BlockPos b) { return read_block(b); };
    const Target target = find_target(tables_, cell, facing, *stack, brush, read);
    const Stack turned =
        turn_stack(*stack, facing, facing_vector(block_of(target.cell), shared_.player_eye(player)));

    // Stays zero for a swept target, so the plan and edit_groups are given no ground to avoid. The
    // count of remains in this branch goes to the log alone.
    uint32_t ground = 0;
    if (target.swept) {
      const auto remains = read_block(block_of(target.cell));
      const uint32_t cells = remains ? static_cast<uint32_t>(std::popcount(ground_mask(tables_, *remains))) : 0;
      log::debug(kTarget, "sweeping a partial block's remains to lay a whole material", {{"cells", cells}});
    } else if (auto block = read_block(block_of(target.cell))) {
      ground = ground_mask(tables_, *block);
    }
    if (breaks_a_whole(tables_, turned)) return refuse(PlaceError{PlaceError::Kind::WholeOrNothing});

    auto planned = plan_placement(tables_, target.cell, turned, brush, carried, ground);
    if (!planned.ok()) return refuse(planned.error());
    const PlacePlan plan = *planned;
    const BlockPos block{plan.x, plan.y, plan.z};

    const auto there = read_block(block);
    // A whole thing in the block skips the ground and body checks but does not refuse yet: the
    // hook is still asked, so a mod can answer first with its own text. If it allows the
    // placement, the WholeOrNothing refusal follows.
    const bool whole_there = there && holds_whole(tables_, *there);
    if (!whole_there) {
      // Compares cell masks, so a piece may share a block with ground as long as no cell is
      // claimed twice. A row of 0x7 over a slab of 0x1C0E07 overlaps in 0x7 and is refused.
      if (!target.swept && there && (ground_mask(tables_, *there) & plan.mask) != 0) {
        return refuse(PlaceError{PlaceError::Kind::AlreadyFilled});
      }
      if (std::vector<BodyBox> bodies = body_boxes(shared_); plan.touches_bodies(bodies)) {
        return only_own_body(plan, std::move(bodies)) ? say(kOwnBodyInTheWay)
                                                      : refuse(PlaceError{PlaceError::Kind::BodyInTheWay});
      }
    }
    const bool swept = target.swept || (there && holds_billboard(tables_, *there));

    script::PlaceEvent event{player,   domain_,   plan.x, plan.y, plan.z, stack->material,
                             plan.mask, plan.cost, swept,  std::nullopt};
    if (kind_of(turned) == StackKind::Cut) event.cells = turned.cells;
    // The world is handed over just for the hook call. take_back has to come before any further
    // read or write, which go through the same frame.
    lend(ctx_, frame_);
    script::HookAnswer answer = hook_vm(ctx_) ? hook_vm(ctx_)->run_on_place(event) : script::HookAnswer{};
    take_back(ctx_, frame_);
    disable_failed_mods(answer.failures, "mod disabled after an on_place failure: ");
    if (!answer.allowed) {
      // Three ways to refuse: no text gives the stock line, an empty text stays silent, and other
      // text is passed on as it is.
      if (!answer.refusal) return say(kForbidden);
      if (answer.refusal->empty()) return;  // the mod answered the player itself
      return say(*answer.refusal);
    }
    if (whole_there) return refuse(PlaceError{PlaceError::Kind::WholeOrNothing});

    // May come back with fewer units than the cost. A stack that is not a cut is then laid with
    // what was taken, since edit_groups gets that number.
    const uint32_t taken = shared_.take_from_main(player, *stack, plan.cost);
    const bool cut = kind_of(turned) == StackKind::Cut;
    // With a cost of 20 and 15 taken, the 15 go back and the request ends here. Zero taken falls
    // through to the check below, as there is nothing to return.
    if (cut && taken > 0 && taken < plan.cost) {
      // A cut is one piece: a part of it is not placed, it goes back.
      Stack back = *stack;
      back.units = taken;
      shared_.put_stack(player, {std::move(back)});
      return refuse(PlaceError{PlaceError::Kind::NotCarrying});
    }
    if (taken == 0) return refuse(PlaceError{PlaceError::Kind::NotCarrying});

    // Read afresh, because the hook had the world since `there` was read. A block that cannot be
    // read counts as empty.
    const BlockCells current = read_block(block).value_or(BlockCells{});
    write(edit_groups(tables_, plan, taken, turned, ground, current), *stack, taken, cut);
  }

 private:
  // Whether the plan, which touches one of `bodies`, touches none but the placer's own.
  bool only_own_body(const PlacePlan& plan, std::vector<BodyBox> bodies) {
    const std::optional<PlayerBody> own = shared_.player_body(request_.player);
    if (!own) return false;
    const PlayerBox box = player_box(own->chunk, own->body);
    auto mine = std::find_if(bodies.begin(), bodies.end(), [&](const BodyBox& b) {
      return b.chunk == box.chunk && b.min == box.min && b.max == box.max;
    });
    if (mine == bodies.end()) return false;
    // Removes one matching box and no more. If a second player stands on the very same spot, an
    // equal box remains and the plan still touches it.
    bodies.erase(mine);
    return !plan.touches_bodies(bodies);
  }

  std::optional<BlockCells> read_block(BlockPos b) {
    auto cells = frame_.the_world().block_at(domain_, b, ctx_.generator);
    if (!cells.ok()) return std::nullopt;
    return *cells;
  }

  // Goes on after a failed edit, so a placement can end up partly laid. `placed` runs parallel to
  // `groups`, and what it falls short by is paid back at the end.
  void write(const std::vector<EditGroup>& groups, const Stack& stack, uint32_t taken, bool cut) {
    const PlayerUuid& player = request_.player;
    std::optional<world::EditError> failed;
    std::vector<uint32_t> placed(groups.size(), 0);
    for (size_t g = 0; g < groups.size(); ++g) {
      for (const CellEdit& edit : groups[g].edits) {
        const world::WorldEdit applied = world_edit(edit);
        auto result = apply_edit_and_wake(ctx_, frame_, domain_, applied);
        if (!result.ok()) {
          failed = result.error();
          continue;
        }
        placed[g] += placed_units(edit, groups[g], cut);
        // What the new cells pushed out is not the placer's to keep.
        shared_.broadcast_to_chunk_watchers(domain_,
                                            wire::ServerMessage{wire::ServerMessage::BlockChanged{
                                                block_change_of(applied), player}});
      }
    }
    if (!failed) return;

    std::vector<Stack> back;
    if (!cut && stack.material != kAir) {
      uint32_t total = 0;
      for (uint32_t p : placed) total += p;
      if (total < taken) {
        Stack rest = stack;
        rest.units = taken - total;
        back.push_back(std::move(rest));
      }
    } else if (cut) {
      for (size_t g = 0; g < groups.size(); ++g) {
        // A cut is paid back per group: 10 cells with 7 laid return 3 units of that material, as a
        // plain stack and not as a cut.
        const uint32_t cells = static_cast<uint32_t>(std::popcount(groups[g].mask));
        if (placed[g] < cells) back.push_back(Stack{groups[g].material, std::nullopt, std::nullopt, cells - placed[g], std::nullopt});
      }
    }
    shared_.put_stack(player, std::move(back));
    log::debug(kTarget, "a placement would not apply: " + failed->message(), {{"actor", player.short_form()}});
  }

  void say(std::string_view text) { shared_.push_chat_line(request_.player, std::string(text)); }
  void refuse(const PlaceError& error) { say(error.message()); }

  TickContext& ctx_;
  TickFrame& frame_;
  SharedState& shared_;
  const SharedTables& tables_;
  PlacementRequest request_;
  std::string domain_;
};

}  // namespace

std::optional<Stack> placement_stack(const SharedTables& tables, const wire::ClientMessage::Place& place) {
  const ClientMaterialMap& map = tables.material_mapping;
  Stack stack;
  if (!place.place_cells.empty()) {
    BlockCells cells;
    const size_t n = std::min<size_t>(place.place_cells.size(), kCellsPerBlock);
    for (size_t i = 0; i < n; ++i) {
      auto id = map.runtime_id(place.place_cells[i]);
      if (!id) return std::nullopt;
      cells[i] = *id;
    }
    auto cut = Stack::from_cells(cells, 1);
    if (!cut) return std::nullopt;
    stack = std::move(*cut);
  } else {
    auto id = map.runtime_id(place.material);
    if (!id) return std::nullopt;
    stack.material = *id;
    // Bits outside a block are dropped. An empty mask and a full one both leave the stack
    // unshaped, so such a request matches plain stacks in the inventory.
    const uint32_t shape = place.shape & kOccupancyFull;
    if (shape != 0 && shape != kOccupancyFull) stack.shape = shape;
  }
  // The result names a kind and not an amount; carried_units finds out how much of it the player
  // has.
  stack.units = 0;
  stack.detail = place.place_detail;
  return stack;
}

void place_blocks(TickContext& ctx, TickFrame& frame) {
  for (PlacementRequest& request : paced(frame, ctx.memory.paces.placements, ctx.shared.take_placements())) {
    Placement(ctx, frame, std::move(request)).run();
  }
}

}  // namespace varnok::tick
