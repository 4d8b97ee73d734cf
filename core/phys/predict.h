// The client moves its own body at once, with the server's own step over the
// chunks it holds, and remembers each input and predicted state by sequence so
// that a correction from the server can be replayed from. The view eases out
// the jolt of steps up and down (the step offset) instead of snapping.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

#include "core/phys/body.h"
#include "core/pos.h"

namespace varnok {

// One input the client stepped its own body with, kept until the server confirms it.
struct PredictedInput {
  uint64_t sequence = 0;
  Drive drive;
};

struct StateRecord {
  uint64_t sequence = 0;
  ChunkPos chunk;
  Vec3 pos{};
  Vec3 vel{};
  bool on_ground = false;
};

// A box size in cells.
struct BoxSize {
  float width = 0;
  float height = 0;
};

struct PredictedBody {
  static constexpr size_t kMaxInputs = 64;
  static constexpr size_t kMaxStates = 128;
  static constexpr float kMaxStepOffset = 3;  // cells
  static constexpr BoxSize kPlayerBox{1.8f, 5.4f};

  Body body;  // relative to `chunk`
  ChunkPos chunk;
  // The mount's box while riding; the player's otherwise.
  std::optional<BoxSize> collider;
  // Oldest first: inputs the server is not yet known to have applied, and
  // the predicted states after them.
  std::deque<PredictedInput> inputs;
  std::deque<StateRecord> states;
  uint64_t last_input_sequence = 0;
  // The movement of the last step in cells; y is 0 for a step taken on the ground.
  Vec3 displacement{};
  // Height that grounded steps up or down added and the view has yet to ease out.
  float step_offset = 0;
  // Cells per second the view eases the step offset away at.
  float step_offset_rate = 0;
};

namespace phys {

// One step with the client's bookkeeping (box, displacement, step smoothing,
// moving whole chunks out of the position), not recorded. A replay (after a
// correction) leaves the step offset alone.
void step_body_client(PredictedBody& predicted, VoxelWorld& world, const Drive& drive, const MoveTuning& tuning,
                      bool replay);

// One predicted step for the input `sequence`, recorded in both histories,
// which keep their newest 64 inputs and 128 states.
void predict_step(PredictedBody& predicted, VoxelWorld& world, uint64_t sequence, const Drive& drive,
                  const MoveTuning& tuning);

}  // namespace phys

}  // namespace varnok
