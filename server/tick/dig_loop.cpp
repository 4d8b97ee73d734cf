/*
 * Moves the dig of each digging player on by one tick. The target is checked first, then the brush
 * and material are settled and turned into a digging time, and `advance_dig` says how many cells
 * come off now. Those cells become world edits, and the player is paid for the ones that apply.
 * Progress lives in `SharedState` between ticks while the `Dig` here is rebuilt each time, and a
 * dig is ended by setting its target to none. Mods can refuse at the start and again at the first
 * bite.
 */
#include "server/tick/dig_loop.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/block.h"
#include "core/cells.h"
#include "core/log.h"
#include "core/script/dispatch.h"
#include "core/script/mod_vm.h"
#include "server/tick/digging.h"
#include "server/tick/edit_apply.h"
#include "server/tick/mod_failures.h"

namespace varnok::tick {

namespace {

constexpr std::string_view kTarget = "varnok_server::handle";
constexpr uint32_t kUnitsPerBlock = 27;

using Cell = std::array<int32_t, 3>;

CellPos cell_pos(const Cell& c) { return {c[0], c[1], c[2]}; }

Stack loose(MaterialId material, uint32_t units) {
  return Stack{material, std::nullopt, std::nullopt, units, std::nullopt};
}

// One player's dig as this tick settled it.
struct Dig {
  PlayerUuid player;
  std::string domain;
  Cell cell{};
  uint8_t brush = kBrushNone;
  MaterialId material = kAir;
};

class DigPass {
 public:
  DigPass(TickContext& ctx, TickFrame& frame) : ctx_(ctx), frame_(frame), tables_(ctx.shared.tables) {}

  void run(const SharedState::DiggingPlayer& entry);

 private:
  SharedState& shared() { return ctx_.shared; }
  world::ServerWorld& world() { return frame_.the_world(); }
  // Such a material is dug as one piece: the block brush skips it, and a fresh dig aimed at it
  // switches to the whole brush.
  bool is_whole(MaterialId m) const { return tables_.whole_materials.count(m) != 0; }
  void cancel(const PlayerUuid& player) { shared().set_dig_target(player, std::nullopt); }

  // The cell's material, air when its chunk cannot be made resident.
  MaterialId cell_material(const std::string& domain, const Cell& cell);
  std::optional<BlockCells> block_of_cell(const std::string& domain, const Cell& cell);
  // Asks one dig hook with the world lent; without a VM the dig is allowed.
  script::HookAnswer ask(const Dig& dig, std::string_view hook, const char* list_key, std::string_view family);
  // False when the answer refused the dig (which is then cancelled).
  bool allowed(const Dig& dig, const script::HookAnswer& answer);
  void remove(const Dig& dig, uint32_t n, bool first_chip, bool complete);
  std::vector<world::WorldEdit> edits_for(const Dig& dig, uint32_t n, std::optional<BlockCells>& before);

  TickContext& ctx_;
  TickFrame& frame_;
  const SharedTables& tables_;
};

MaterialId DigPass::cell_material(const std::string& domain, const Cell& cell) {
  auto chunk = world().ensure_chunk(domain, chunk_of(cell_pos(cell)), ctx_.generator);
  if (!chunk.ok()) return kAir;
  return (*chunk)->cell_material(cell_pos(cell)).value_or(kAir);
}

std::optional<BlockCells> DigPass::block_of_cell(const std::string& domain, const Cell& cell) {
  auto block = world().block_at(domain, block_of(cell_pos(cell)), ctx_.generator);
  if (!block.ok()) return std::nullopt;
  return std::move(block).value();
}

script::HookAnswer DigPass::ask(const Dig& dig, std::string_view hook, const char* list_key,
                                std::string_view family) {
  script::HookAnswer answer;
  lend(ctx_, frame_);
  if (hook_vm(ctx_) != nullptr) {
    script::DigEvent event{dig.player.bytes(), dig.domain, dig.cell[0], dig.cell[1], dig.cell[2], dig.material,
                           dig.brush};
    auto built = script::dig_event(*hook_vm(ctx_), event);
    if (built.ok()) answer = script::ask_all(*hook_vm(ctx_), hook, list_key, *built);
  }
  // Reached also when there is no VM or the event could not be built, so every lend is paired with
  // a take back and the world is here again before any edit.
  take_back(ctx_, frame_);
  disable_failed_mods(answer.failures, family);
  return answer;
}

bool DigPass::allowed(const Dig& dig, const script::HookAnswer& answer) {
  if (answer.allowed) return true;
  cancel(dig.player);
  if (answer.refusal && !answer.refusal->empty()) shared().push_chat_line(dig.player, *answer.refusal);
  return false;
}

void DigPass::run(const SharedState::DiggingPlayer& entry) {
  Dig dig{entry.player, shared().copy_player_domain(entry.player), entry.target, entry.brush, kAir};

  // A client names any cell it likes: the target is checked against the eye
  // and the world's edge before a chunk is loaded or generated for it. A
  // player without an eye has left, and its dig goes with it.
  const auto eye = shared().player_eye(dig.player);
  if (!eye) return;
  if (!in_reach(eye->first, eye->second, dig.cell)) {
    cancel(dig.player);
    shared().push_chat_line(dig.player, "that is too far away");
    return;
  }
  if (!inside_world(dig.cell)) {
    cancel(dig.player);
    return;
  }

  // The switch must come before the material, time and cell count are worked out, since that work
  // branches on the brush.
  if (entry.fresh && dig.brush != kBrushWhole && is_whole(cell_material(dig.domain, dig.cell))) {
    shared().reset_player_flags(dig.player);
    dig.brush = kBrushWhole;
  }

  float seconds = 0;
  uint32_t cells = 1;
  if (dig.brush == kBrushBlock) {
    auto block = block_of_cell(dig.domain, dig.cell);
    if (block) {
      for (MaterialId m : block->cells) {
        if (m != kAir && !is_whole(m)) {
          dig.material = m;
          break;
        }
      }
    }
    if (dig.material == kAir) {
      cancel(dig.player);
      return;
    }
    // A missing block left the material at air and returned above, so `block` holds a value here.
    BlockCells diggable = *block;
    cells = 0;
    // Whole materials are blanked so that they are not counted: with 20 stone cells, 4 of a whole
    // material and 3 of air, `cells` is 20.
    for (MaterialId& m : diggable.cells) {
      if (is_whole(m)) m = kAir;
      if (m != kAir) ++cells;
    }
    seconds = sum_cell_properties(tables_.material_hardness, BlockStateRef::mixed(diggable));
  } else {
    dig.material = cell_material(dig.domain, dig.cell);
    if (dig.material == kAir) {
      cancel(dig.player);
      return;
    }
    // A whole thing is timed as a full block of its material even when it fills only some cells,
    // and `cells` stays 1 for it.
    seconds = dig.brush == kBrushWhole
                  ? sum_cell_properties(tables_.material_hardness, BlockStateRef{BlockKind::Uniform, dig.material})
                  : subnode_seconds(tables_.material_hardness, dig.material);
  }

  // Asked before `advance_dig`, so a refused dig makes no progress.
  if (entry.fresh) {
    auto answer = ask(dig, "on_dig_start", "varnok.dig_starters", "mod disabled after an on_dig_start failure: ");
    if (!allowed(dig, answer)) return;
  }

  // The result packs the cell count, cut out by the mask, together with flags for no dig, first
  // cells and finished. A count of 0 means that nothing comes off this tick.
  const uint64_t advanced = shared().advance_dig(dig.player, seconds, cells, dig.material);
  if (advanced & SharedState::kDigNone) return;
  const auto n = static_cast<uint32_t>(advanced & SharedState::kDigCellsMask);
  if (n == 0) return;
  remove(dig, n, (advanced & SharedState::kDigFirstCells) != 0, (advanced & SharedState::kDigFinished) != 0);
}

// Works out the edits without applying them. `before` receives the block as it is now, because
// `remove` needs the old materials to tell what the cells will pay; it stays empty when the block
// cannot be read.
std::vector<world::WorldEdit> DigPass::edits_for(const Dig& dig, uint32_t n, std::optional<BlockCells>& before) {
  using world::WorldEdit;
  const BlockPos block = block_of(cell_pos(dig.cell));
  auto cell_edit = [&](uint32_t index) {
    const CellPos c = world_cell(block, cell_coord_at(index));
    return WorldEdit{WorldEdit::Cell, kAir, {c.x, c.y, c.z}, 0};
  };
  std::vector<WorldEdit> edits;
  if (dig.brush == kBrushSubnode) {
    before = block_of_cell(dig.domain, dig.cell);
    edits.push_back({WorldEdit::Cell, kAir, dig.cell, 0});
    return edits;
  }
  before = block_of_cell(dig.domain, dig.cell);
  if (!before) return edits;
  if (dig.brush == kBrushWhole) {
    // If the block holds just this material and air, one edit clears it. If other materials share
    // the block, only its own cells go: 5 cells of it beside stone give 5 edits.
    bool only_the_thing = true;
    for (MaterialId m : before->cells) only_the_thing = only_the_thing && (m == kAir || m == dig.material);
    if (only_the_thing) {
      edits.push_back({WorldEdit::WholeBlock, kAir, {block.x, block.y, block.z}, 0});
    } else {
      for (uint32_t i = 0; i < kCellsPerBlock; ++i)
        if (before->cells[i] == dig.material) edits.push_back(cell_edit(i));
    }
    return edits;
  }
  // The layer facing the digger crumbles first.
  std::array<double, 3> toward{0, 1, 0};
  // Vector from the block's centre to the eye, in blocks. A chunk is 16 blocks and the offset
  // counts thirds of a block: chunk 2, offset 24 and block 37 give 32 + 8 - 37.5 = 2.5. Without an
  // eye the direction stays straight up.
  if (const auto eye = shared().player_eye(dig.player)) {
    const int32_t chunk[3] = {eye->first.x, eye->first.y, eye->first.z};
    const int32_t at[3] = {block.x, block.y, block.z};
    for (int a = 0; a < 3; ++a)
      toward[a] = static_cast<double>(chunk[a]) * 16.0 + static_cast<double>(eye->second[a]) / 3.0 -
                  (static_cast<double>(at[a]) + 0.5);
  }
  // Skipped cells do not use up `n`: with n = 2 and an order of air, stone, whole, stone, both
  // stone cells go. Cells already dug away are air by now and are passed over the same way.
  for (uint8_t index : crumble_order(world().seed(), block, toward[0], toward[1], toward[2])) {
    if (edits.size() >= n) break;
    const MaterialId m = before->cells[index];
    if (m == kAir || is_whole(m)) continue;
    edits.push_back(cell_edit(index));
  }
  return edits;
}

void DigPass::remove(const Dig& dig, uint32_t n, bool first_chip, bool complete) {
  // `on_dig_complete` is asked at the first bite, before a cell is removed, so a refusal leaves
  // the block as it was. Later bites of the same dig do not ask again.
  if (first_chip) {
    auto answer = ask(dig, "on_dig_complete", "varnok.diggers", "mod disabled after an on_dig_complete failure: ");
    if (!allowed(dig, answer)) return;
    shared().store_dig_drops(dig.player, std::move(answer.drops));
  }

  std::optional<BlockCells> before;
  const std::vector<world::WorldEdit> edits = edits_for(dig, n, before);

  // With main slots in use, the room check comes before the edits, so a full inventory ends the
  // dig before this bite takes a cell.
  if (tables_.main_slots) {
    std::vector<Stack> expected;
    if (dig.brush == kBrushWhole) {
      expected.push_back(loose(dig.material, kUnitsPerBlock));
    } else if (before) {
      std::map<MaterialId, uint32_t> counts;
      for (const world::WorldEdit& e : edits) {
        const MaterialId m = before->cells[cell_index(cell_coord_of(cell_pos(e.position)))];
        if (m != kAir) ++counts[m];
      }
      for (const auto& [m, units] : counts) expected.push_back(loose(m, units));
    }
    const std::vector<Stack> paid = shared().settle_player_stacks(dig.player, std::move(expected));
    if (!shared().main_has_room(dig.player, paid)) {
      cancel(dig.player);
      shared().push_chat_line(dig.player, "you cannot carry any more");
      return;
    }
  }

  const std::string domain = shared().copy_player_domain(dig.player);
  // A whole thing removed by 5 cell edits is still paid once, with the first edit that applies.
  bool whole_paid = false;
  for (const world::WorldEdit& edit : edits) {
    auto applied = apply_edit_and_wake(ctx_, frame_, domain, edit);
    if (!applied.ok()) {
      // A failed edit is neither paid nor announced, and the rest of the bite goes on.
      log::debug(kTarget, "a dig bite would not apply: " + applied.error().message(),
                 {{"actor", dig.player.short_form()}});
      continue;
    }
    std::vector<Stack> credit;
    if (dig.brush != kBrushWhole) {
      credit = std::move(applied).value().removed;
    } else if (!whole_paid) {
      credit.push_back(loose(dig.material, kUnitsPerBlock));
      whole_paid = true;
    }
    if (!credit.empty()) shared().put_stack(dig.player, shared().collect_player_stacks(dig.player, std::move(credit)));
    shared().broadcast_to_chunk_watchers(domain, wire::ServerMessage{wire::ServerMessage::BlockChanged{
                                                     block_change_of(edit), dig.player}});
  }

  // Comes after the last bite is applied, and ends the dig even when some of its edits failed.
  if (complete) cancel(dig.player);
}

}  // namespace

void run_digging(TickContext& ctx, TickFrame& frame) {
  DigPass pass(ctx, frame);
  for (const SharedState::DiggingPlayer& entry : ctx.shared.digging_players()) pass.run(entry);
}

}  // namespace varnok::tick
