/*
 * Turns a model's joints and a moment of a clip into one matrix per joint. `sample_pose` starts
 * from the joints' own pose, lets each channel of the clip overwrite the part it drives, and then
 * chains the local matrices from parent to child. `pose_matrices` adds the inverse bind matrix to
 * each result. Matrices are stored column by column, and results keep the order of `model.joints`.
 */
#include "core/model/animate.h"

#include <algorithm>
#include <cmath>

namespace varnok::model::animate {

namespace {

// Below this a time span or a quaternion's length counts as zero and is not divided by.
constexpr float kEpsilon = 1.1920929e-7f;

// Scales first, then rotates, then translates. Each column is an axis of the rotation times its
// scale, which holds only for a unit quaternion.
Mat4 local_matrix(const JointPose& pose) {
  const auto [x, y, z, w] = pose.rotation;
  const auto [sx, sy, sz] = pose.scale;
  return {(1 - 2 * (y * y + z * z)) * sx, 2 * (x * y + z * w) * sx, 2 * (x * z - y * w) * sx, 0,
          2 * (x * y - z * w) * sy, (1 - 2 * (x * x + z * z)) * sy, 2 * (y * z + x * w) * sy, 0,
          2 * (x * z + y * w) * sz, 2 * (y * z - x * w) * sz, (1 - 2 * (x * x + y * y)) * sz, 0,
          pose.translation[0], pose.translation[1], pose.translation[2], 1};
}

void apply_channel(const ClipChannel& channel, float t, std::vector<JointPose>& poses) {
  const std::size_t width = channel.path == ChannelPath::Rotation ? 4 : 3;
  const std::size_t keys = channel.times.size();
  // A channel with no such joint, no keys or too few values is skipped, and the joint keeps the
  // pose it had.
  if (channel.joint >= poses.size() || keys == 0 || channel.values.size() < width * keys) return;

  // Finds the first key later than `t`. With keys at 0, 1 and 2 and `t` = 1, `k` is 2, so the pair
  // is keys 1 and 2 and `f` is 0.
  std::size_t k = 0;
  while (k < keys && !(channel.times[k] > t)) ++k;
  // Before the first key the clamp below holds `f` at 0; after the last one both ends are the same
  // key. Either way the nearest key is held.
  const std::size_t left = k == keys ? keys - 1 : (k == 0 ? 0 : k - 1);
  const std::size_t right = std::min(left + 1, keys - 1);
  const float span = channel.times[right] - channel.times[left];
  float f = 0.0f;
  if (span > kEpsilon) f = std::clamp((t - channel.times[left]) / span, 0.0f, 1.0f);
  const float* a = &channel.values[left * width];
  const float* b = &channel.values[right * width];

  JointPose& pose = poses[channel.joint];
  if (channel.path == ChannelPath::Rotation) {
    const float dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    const float sign = dot < 0.0f ? -1.0f : 1.0f;  // the shorter arc
    std::array<float, 4> q;
    // A quaternion and its negative are the same rotation, so `b` is flipped when it points away
    // from `a`. The straight blend shortens the result, hence the normalising after it.
    for (std::size_t i = 0; i < 4; ++i) q[i] = a[i] + f * (sign * b[i] - a[i]);
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (length > kEpsilon) {
      for (float& c : q) c /= length;
    } else {
      q = {0.0f, 0.0f, 0.0f, 1.0f};
    }
    pose.rotation = q;
  } else {
    auto& target = channel.path == ChannelPath::Translation ? pose.translation : pose.scale;
    for (std::size_t i = 0; i < 3; ++i) target[i] = a[i] + f * (b[i] - a[i]);
  }
}

}  // namespace

// The product applies `b` first and then `a`.
Mat4 multiply(const Mat4& a, const Mat4& b) {
  Mat4 out{};
  for (std::size_t col = 0; col < 4; ++col) {
    for (std::size_t row = 0; row < 4; ++row) {
      float sum = 0.0f;
      for (std::size_t k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[col * 4 + k];
      out[col * 4 + row] = sum;
    }
  }
  return out;
}

std::vector<Mat4> sample_pose(const Model& model, const AnimationClip* clip, float time,
                              std::span<const PoseOverride> overrides) {
  std::vector<Mat4> globals;
  if (model.joints.empty()) return globals;
  std::vector<JointPose> poses;
  poses.reserve(model.joints.size());
  for (const ModelJoint& joint : model.joints) poses.push_back({joint.rotation, joint.translation, joint.scale});

  // Without a clip, or with one of no length, the joints' own pose is used; `fmod` by zero would
  // give NaN.
  if (clip != nullptr && clip->duration > 0.0f) {
    const float d = clip->duration;
    // fmod is exact and keeps the sign of the time; negative times wrap forward.
    float t = std::fmod(time, d);
    // At time -0.5 in a clip of length 2, `fmod` gives -0.5 and `t` becomes 1.5.
    if (t < 0.0f) t += d;
    for (const ClipChannel& channel : clip->channels) apply_channel(channel, t, poses);
  }

  globals.reserve(poses.size());
  for (std::size_t j = 0; j < poses.size(); ++j) {
    Mat4 local = local_matrix(poses[j]);
    for (const PoseOverride& o : overrides) {
      // Multiplied from the right, an override acts in the joint's own space, before its animated
      // pose. It is also passed on to the children through `globals`.
      if (o.joint == j) local = multiply(local, o.matrix);
    }
    const auto& parent = model.joints[j].parent;
    // Parents stand before their children; a record that broke that is posed as a root.
    if (parent && *parent < j) local = multiply(globals[*parent], local);
    globals.push_back(local);
  }
  return globals;
}

std::vector<Mat4> pose_matrices(const Model& model, const AnimationClip* clip, float time,
                                std::span<const PoseOverride> overrides) {
  std::vector<Mat4> palette = sample_pose(model, clip, time, overrides);
  // The inverse bind matrix stands on the right because it must act first, bringing a vertex into
  // the joint's space before the pose moves it.
  for (std::size_t j = 0; j < palette.size(); ++j) palette[j] = multiply(palette[j], model.joints[j].inverse_bind);
  return palette;
}

}  // namespace varnok::model::animate
