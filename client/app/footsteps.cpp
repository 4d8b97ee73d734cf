// Footsteps and the engine's event sounds: the sounds are the mods' (step
// sounds of materials, cues bound to engine events); the session only decides
// when they play.
#include <cmath>
#include <limits>

#include "client/app/app.h"
#include "client/audio/mixer.h"

namespace varnok::client {

namespace {

// Cells walked between two footsteps; a longer move in one redraw is a
// teleport or a correction, not a step.
constexpr float kStepCells = 2.2f;

int32_t saturating_floor(double value) {
  if (std::isnan(value)) return 0;
  const double f = std::floor(value);
  if (f <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (f >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(f);
}

// Which of the three cell columns of its block a coordinate in blocks lies in.
uint32_t cell_column(double blocks) {
  double frac = std::fmod(blocks, 1.0);
  if (frac < 0) frac += 1.0;
  if (std::isnan(frac)) return 0;
  return static_cast<uint32_t>(std::min(std::floor(frac * 3.0), 2.0));
}

}  // namespace

std::optional<std::string> App::play_footsteps() {
  if (!body) return std::nullopt;
  if (!body->body.on_ground) {
    footstep_distance = 0;
    return std::nullopt;
  }
  const std::array<float, 3> now = body->body.pos;
  const float d = std::hypot(now[0] - footstep_last[0], now[2] - footstep_last[2]);
  footstep_last = now;
  if (d > kStepCells) {
    footstep_distance = 0;
    return std::nullopt;
  }
  footstep_distance += d;
  if (footstep_distance < kStepCells) return std::nullopt;
  footstep_distance = 0;
  const std::optional<MaterialId> under = block_under_feet();
  if (!under) return std::nullopt;
  auto sound = tables.step_sounds.find(*under);
  if (sound == tables.step_sounds.end()) return std::nullopt;
  if (audio) audio->play(sound->second, audio::Bus::Effects, audio::PlayParams{1.0f, 0.0f, 1.0f});
  return sound->second;
}

std::optional<MaterialId> App::block_under_feet() const {
  if (!body) return std::nullopt;
  const std::array<float, 3>& p = body->body.pos;
  const ChunkPos c = body->chunk;
  const double x = static_cast<double>(p[0]) / 3.0 + static_cast<double>(c.x) * 16.0;
  const double z = static_cast<double>(p[2]) / 3.0 + static_cast<double>(c.z) * 16.0;
  const float y = (p[1] / 3.0f + static_cast<float>(c.y) * 16.0f) - 0.25f;
  const BlockPos block{saturating_floor(x), saturating_floor(y), saturating_floor(z)};
  auto chunk = world.chunks.find(chunk_of(block));
  if (chunk == world.chunks.end()) return std::nullopt;
  const std::optional<BlockStateRef> state = chunk->second.block_at(block);
  if (!state) return std::nullopt;
  // The top layer of the block, in the column under the body's centre.
  const uint32_t cell = cell_column(x) + 3 * 2 + 9 * cell_column(z);
  MaterialId material = kAir;
  switch (state->kind) {
    case BlockKind::Uniform:
      material = state->material;
      break;
    case BlockKind::Partial:
      if (state->mask >> cell & 1) material = state->material;
      break;
    case BlockKind::Mixed:
      if (state->cells) material = state->cells->cells[cell];
      break;
  }
  if (material == kAir) return std::nullopt;
  return material;
}

std::optional<std::string> App::play_event_sound(std::string_view event, audio::Bus bus) {
  auto bound = pushed.sound_bindings.find(std::string(event));
  if (bound == pushed.sound_bindings.end()) return std::nullopt;
  if (audio) audio->play(bound->second, bus, audio::PlayParams{1.0f, 0.0f, 1.0f});
  return bound->second;
}

std::optional<std::string> App::play_ground_cues() {
  if (!body) return std::nullopt;
  const bool on_ground = body->body.on_ground;
  if (on_ground == was_on_ground) return std::nullopt;
  was_on_ground = on_ground;
  return play_event_sound(on_ground ? "engine:land" : "engine:jump", audio::Bus::Effects);
}

}  // namespace varnok::client
