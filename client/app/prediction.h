// What the session keeps beside its predicted own body: the server's abilities,
// the input tick counter, the outcome of the last comparison with the server's
// state, the offset that eases a correction out of the drawn body, and the
// statistics the debug overlay shows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/phys/body.h"

namespace varnok::client {

// How the server's state for an acknowledged tick compared with what was
// predicted for that tick.
struct ReconcileReport {
  uint64_t tick = 0;
  // Server minus prediction, cells.
  std::array<double, 3> error{};
  float distance = 0;
  std::array<float, 3> velocity_error{};
  // The chunk under the server's box corner is held.
  bool held = false;
  // Solid cells directly under the server's feet.
  bool ground = false;
  // The server's box overlaps solid cells.
  bool inside = false;
  bool footing_agreed = false;
  std::optional<bool> server_ground;
};

// What the server last allowed the own body: multipliers on the walking speed
// (at most 16) and on gravity (at most 4), flight, sprinting and winding the
// sky's clock.
struct PlayerAbilities {
  float speed = 1;
  float gravity = 1;
  bool fly = false;
  bool sprint = true;
  bool wind_sky = true;
};

struct PredictionStats {
  float largest_error = 0;
  // Both count reports whose server footing the mirror shows no ground for;
  // the frame's statistics window resets one of them.
  uint32_t ground_mismatches = 0;
  uint32_t ground_mismatches_total = 0;
  bool into_unloaded = false;
};

struct Prediction {
  // The tick number the next step carries.
  uint64_t input_tick = 0;
  // The last input tick the server said it applied.
  uint64_t acknowledged = 0;
  // The input of the last simulated tick, for catch-up steps.
  Drive last_input;
  PlayerAbilities abilities;
  bool fly_allowed = false;
  bool flying = false;
  // The player moved the client's clock with the sky keys.
  bool sky_wound = false;
  bool joined = false;
  std::optional<uint64_t> world_seed;
  // The mount's speed multiplier while riding.
  float mount_speed = 1;
  std::optional<ReconcileReport> report;
  // Cells the drawn body lags behind the simulated one.
  std::array<float, 3> correction{};
  PredictionStats stats;
};

// The movement constants for a speed and a gravity multiplier.
MoveTuning move_params(float speed, float gravity);

}  // namespace varnok::client
