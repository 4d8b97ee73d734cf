// The player's own figure, built in code: a box-limbed humanoid 5.4 cells
// tall facing +z, with eleven joints, ten boxes and six clips.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "core/model/model.h"

namespace varnok::model {

struct RigBone {
  std::string_view name;
  std::string_view parent;  // empty for the root
  std::array<float, 3> pivot;  // in model space
  std::optional<std::array<float, 3>> box_min;  // relative to the pivot
  std::optional<std::array<float, 3>> box_max;
};

// The figure's bones in joint order.
std::span<const RigBone> player_bones();

// Joints, 240 vertices, 360 indices and the clips "idle", "walk", "run",
// "swing", "swim" and "sneak", in that order.
Model build_player_rig();

// A gait: legs and arms swinging in opposite phase, the chest leaning forward
// when `lean` is not zero.
AnimationClip locomotion_clip(std::string_view name, float period, float leg_swing, float arm_swing,
                              float lean, std::span<const RigBone> bones);
// One swing about +x per period; a mirrored limb swings in opposite phase.
ClipChannel swing_channel(uint8_t joint, float period, float angle, bool mirrored);
// One rotation held for the whole period.
ClipChannel hold_channel(uint8_t joint, const std::array<float, 4>& rotation, float period);

}  // namespace varnok::model
