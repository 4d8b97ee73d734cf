/*
 * Advances the client's predicted body by one input and keeps what a later replay needs.
 * step_body_client runs the shared movement step, derives the displacement and step offset from
 * it, and moves whole chunks out of the position; predict_step adds the bounded input and state
 * histories.
 */
#include "core/phys/predict.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/cells.h"

namespace varnok::phys {

namespace {

int32_t add_chunks(int32_t chunk, int32_t k) {
  // Summed in 64 bits, so a chunk at the end of the int32 range stays there instead of
  // overflowing.
  const int64_t sum = int64_t{chunk} + k;
  return static_cast<int32_t>(
      std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

void step_body_client(PredictedBody& p, VoxelWorld& world, const Drive& drive, const MoveTuning& tuning, bool replay) {
  world.set_base(p.chunk);
  const BoxSize box = p.collider.value_or(PredictedBody::kPlayerBox);
  const Body before = p.body;
  p.body = step_body(world, before, drive, tuning, box.width, box.height);

  for (int a = 0; a < 3; ++a) p.displacement[a] = p.body.pos[a] - before.pos[a];
  const float dy = p.displacement[1];
  // A height change between two grounded states goes into step_offset, not the displacement. A
  // replay leaves the offset alone, so the same step is not counted twice.
  if (before.on_ground && p.body.on_ground && dy != 0) {
    if (!replay) {
      p.step_offset += dy;
      if (dy > 0) p.step_offset = std::min(p.step_offset, PredictedBody::kMaxStepOffset);
      if (dy < 0) p.step_offset = std::max(p.step_offset, -PredictedBody::kMaxStepOffset);
      p.step_offset_rate = std::fabs(p.step_offset) / 0.1f;
    }
    p.displacement[1] = 0;
  }

  int32_t chunk[3] = {p.chunk.x, p.chunk.y, p.chunk.z};
  for (int a = 0; a < 3; ++a) {
    // Rounds down: x -0.5 is in cell -1, so k is -1 and x becomes kChunkCells - 0.5.
    const int32_t k = floor_div(floor_cell(p.body.pos[a]), kChunkCells);
    if (k != 0) {
      chunk[a] = add_chunks(chunk[a], k);
      p.body.pos[a] -= static_cast<float>(kChunkCells) * static_cast<float>(k);
    }
  }
  p.chunk = ChunkPos{chunk[0], chunk[1], chunk[2]};
}

void predict_step(PredictedBody& p, VoxelWorld& world, uint64_t sequence, const Drive& drive,
                  const MoveTuning& tuning) {
  step_body_client(p, world, drive, tuning, false);
  p.inputs.push_back(PredictedInput{sequence, drive});
  p.last_input_sequence = sequence;
  // Recorded after the step, so the state is the outcome of the input with the same sequence.
  p.states.push_back(StateRecord{sequence, p.chunk, p.body.pos, p.body.vel, p.body.on_ground});
  while (p.states.size() > PredictedBody::kMaxStates) p.states.pop_front();
  while (p.inputs.size() > PredictedBody::kMaxInputs) p.inputs.pop_front();
}

}  // namespace varnok::phys
