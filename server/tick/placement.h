// Where a placement lands and what it writes: the cell it aims at and whether
// it sweeps a partial block's remains away, how a shaped stack or a cut turns
// toward the placer, which cells it fills for how many units, and the edits
// that write those cells. Pure functions of the request, the stack, the eye
// and the blocks read through the caller's reader.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/block.h"
#include "core/cells.h"
#include "core/error.h"
#include "core/inventory/stack.h"
#include "core/pos.h"
#include "server/state/shared_state.h"

namespace varnok::tick {

// The nine cells with y = 2.
inline constexpr uint32_t kTopLayer = 0x70381C0;

// A block's 27 cells, or none when it cannot be read.
using BlockReader = std::function<std::optional<BlockCells>(BlockPos)>;

// An eye: its chunk and its offset inside that chunk, in cells.
using Eye = std::pair<ChunkPos, std::array<float, 3>>;

enum class StackKind : uint8_t { Plain, Shaped, Cut };
StackKind kind_of(const Stack& stack);

bool is_whole(const SharedTables& tables, MaterialId material);
// Cells holding something that is neither air nor a card.
uint32_t ground_mask(const SharedTables& tables, const BlockCells& block);
bool holds_whole(const SharedTables& tables, const BlockCells& block);
bool holds_billboard(const SharedTables& tables, const BlockCells& block);

struct Target {
  CellPos cell;
  bool swept = false;
};

// The cell a placement at `cell` aims at, and whether it sweeps the block it
// lands in: a whole thing set on the top face of a block with nothing in its
// top layer takes that block's place, and a plain block set on a thin floor
// fills the floor's own block first.
Target find_target(const SharedTables& tables, CellPos cell, Facing facing, const Stack& stack, uint8_t brush,
                   const BlockReader& read);

// The horizontal direction from the centre of `block` to the eye, in cells;
// (0, 1) when the eye is not known.
std::array<float, 2> facing_vector(BlockPos block, const std::optional<Eye>& eye);

// A shaped stack or a cut turned toward the placer (and tipped by a side
// face); a plain stack as it is.
Stack turn_stack(Stack stack, Facing facing, std::array<float, 2> v);

// The cells to fill and their cost. `ground` is the target block's ground
// mask (0 for a sweep or an unreadable block).
Result<PlacePlan, PlaceError> plan_placement(const SharedTables& tables, CellPos target, const Stack& turned,
                                             uint8_t brush, uint32_t carried, uint32_t ground);

// One material's share of a placement and the edits that write it.
struct EditGroup {
  MaterialId material = 0;
  uint32_t mask = 0;
  std::vector<CellEdit> edits;
  friend bool operator==(const EditGroup&, const EditGroup&) = default;
};

// The edits of a plan once `taken` units came off the player: fewer units
// than planned fill the first cells in walk order. `current` is the block as
// it is now (all air when it could not be read).
std::vector<EditGroup> edit_groups(const SharedTables& tables, const PlacePlan& plan, uint32_t taken,
                                   const Stack& turned, uint32_t ground, const BlockCells& current);

// The units one applied edit accounts for.
uint32_t placed_units(const CellEdit& edit, const EditGroup& group, bool cut);

}  // namespace varnok::tick
