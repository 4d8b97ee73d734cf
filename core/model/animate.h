// Posing a model: a clip sampled at a time gives every joint's global
// transform, and with the inverse bind matrices the skinning palette. Both are
// pure functions of their inputs, called per figure per frame.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/model/model.h"

namespace varnok::model::animate {

// A joint's local transform while sampling.
struct JointPose {
  std::array<float, 4> rotation{0.0f, 0.0f, 0.0f, 1.0f};
  std::array<float, 3> translation{};
  std::array<float, 3> scale{1.0f, 1.0f, 1.0f};
};

// An extra local transform applied after the joint's own (a held item, say).
struct PoseOverride {
  uint8_t joint = 0;
  Mat4 matrix = kIdentity4;
};

// `a` times `b`, both column-major.
Mat4 multiply(const Mat4& a, const Mat4& b);

// Every joint's global transform (joint space to model space), in joint
// order; the rest pose when `clip` is null or has no positive duration.
std::vector<Mat4> sample_pose(const Model& model, const AnimationClip* clip, float time,
                              std::span<const PoseOverride> overrides = {});

// The skinning palette: each global transform times the joint's inverse bind.
std::vector<Mat4> pose_matrices(const Model& model, const AnimationClip* clip, float time,
                                std::span<const PoseOverride> overrides = {});

}  // namespace varnok::model::animate
