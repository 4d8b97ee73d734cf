/*
 * Tests pose sampling first on small joint chains with hand-written keys, then on the rig from
 * build_player_rig. Helpers build a model or a clip, sample_pose or pose_matrices turns them into
 * column-major matrices, and most checks read single elements: 12 and 13 for x and y translation,
 * 5 and 6 for the y axis. The one-joint model inside x_at is shared by its calls and stays
 * unchanged.
 */
#include "core/model/animate.h"

#include <cmath>

#include <gtest/gtest.h>

#include "core/model/rig.h"

namespace varnok::model {
namespace {

using animate::pose_matrices;
using animate::PoseOverride;
using animate::sample_pose;

// A chain of `n` joints, each one cell above its parent.
Model chain(std::size_t n) {
  // Joint 0 gets no parent and stays at the origin, so joint i rests at height i.
  Model model;
  for (std::size_t i = 0; i < n; ++i) {
    ModelJoint joint;
    joint.translation = {0.0f, i == 0 ? 0.0f : 1.0f, 0.0f};
    if (i > 0) joint.parent = static_cast<uint8_t>(i - 1);
    model.joints.push_back(joint);
  }
  return model;
}

AnimationClip translation_clip(std::vector<float> times, std::vector<float> xs, float duration) {
  // The channel drives joint 0. A translation key takes three floats, so xs {0, 1} becomes {0,0,0,
  // 1,0,0}.
  ClipChannel channel{std::move(times), {}, ChannelPath::Translation, 0};
  for (float x : xs) channel.values.insert(channel.values.end(), {x, 0.0f, 0.0f});
  return {"move", {channel}, duration};
}

float x_at(const AnimationClip& clip, float time) {
  static const Model model = chain(1);
  return sample_pose(model, &clip, time)[0][12];
}

TEST(PoseSampling, WrapsTimeAndInterpolatesBetweenKeys) {
  const AnimationClip ramp = translation_clip({0.0f, 1.0f}, {0.0f, 1.0f}, 1.0f);
  // With a duration of 1, time 2.25 wraps to 0.25 and -0.25 wraps up to 0.75. A time equal to the
  // duration wraps to 0, so the ramp gives its first value, not the 1 of its last key.
  EXPECT_FLOAT_EQ(x_at(ramp, 2.25f), 0.25f);
  EXPECT_FLOAT_EQ(x_at(ramp, -0.25f), 0.75f);
  EXPECT_FLOAT_EQ(x_at(ramp, 1.0f), 0.0f);
  EXPECT_FLOAT_EQ(x_at(ramp, 0.5f), 0.5f);

  // No interpolation from the last key back to the first.
  const AnimationClip inner = translation_clip({0.2f, 0.6f}, {2.0f, 6.0f}, 1.0f);
  // Outside its keys a channel holds the nearest end. Blending across the loop would give about
  // 2.67 at 0.1 and 4.67 at 0.8.
  EXPECT_FLOAT_EQ(x_at(inner, 0.1f), 2.0f);
  EXPECT_FLOAT_EQ(x_at(inner, 0.8f), 6.0f);
  EXPECT_FLOAT_EQ(x_at(inner, 0.6f), 6.0f);

  // Two keys at 0.5: a jump, approached from the left and followed after.
  const AnimationClip jump = translation_clip({0.0f, 0.5f, 0.5f, 1.0f}, {0.0f, 1.0f, 5.0f, 6.0f}, 1.0f);
  EXPECT_NEAR(x_at(jump, 0.4999f), 1.0f, 1e-3);
  EXPECT_FLOAT_EQ(x_at(jump, 0.5f), 5.0f);
  EXPECT_FLOAT_EQ(x_at(jump, 0.75f), 5.5f);

  const AnimationClip single = translation_clip({0.3f}, {4.0f}, 1.0f);
  EXPECT_FLOAT_EQ(x_at(single, 0.9f), 4.0f);
  // No positive duration: the rest pose.
  EXPECT_FLOAT_EQ(x_at(translation_clip({0.0f, 1.0f}, {3.0f, 3.0f}, 0.0f), 0.5f), 0.0f);
}

TEST(PoseSampling, TakesTheShorterArcAndSkipsUnusableChannels) {
  // Quaternions q and -q are the same rotation. A plain component blend of these two would pass
  // through zero at 0.5, so one sign has to be flipped first.
  ClipChannel flip{{0.0f, 1.0f}, {0, 0, 0, 1, 0, 0, 0, -1}, ChannelPath::Rotation, 0};
  const AnimationClip clip{"flip", {flip}, 1.0f};
  const Model model = chain(1);
  for (float t : {0.0f, 0.25f, 0.5f, 0.99f}) {
    const Mat4 m = sample_pose(model, &clip, t)[0];
    for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(m[i], kIdentity4[i], 1e-6) << t;
  }

  // Joint 12 is not in a chain of 11, three rotation keys need 12 floats but get 8, and the last
  // channel is empty. Each must be skipped whole, as the result has to equal the rest pose
  // exactly.
  ClipChannel far_joint{{0.0f}, {9, 9, 9}, ChannelPath::Translation, 12};
  ClipChannel short_values{{0.0f, 0.5f, 1.0f}, {0, 0, 1, 0, 0, 0, 1, 0}, ChannelPath::Rotation, 0};
  ClipChannel no_keys{{}, {}, ChannelPath::Scale, 0};
  const AnimationClip broken{"broken", {far_joint, short_values, no_keys}, 1.0f};
  const Model eleven = chain(11);
  EXPECT_EQ(sample_pose(eleven, &broken, 0.3f), sample_pose(eleven, nullptr, 0.0f));
  EXPECT_TRUE(pose_matrices(Model{}, &broken, 0.0f).empty());
}

TEST(PoseSampling, OverridesMoveTheJointAndEverythingBelowIt) {
  const Model model = chain(5);
  Mat4 shift = kIdentity4;
  shift[12] = 2.0f;
  const PoseOverride on_three[] = {{3, shift}};
  const auto rest = sample_pose(model, nullptr, 0.0f);
  const auto moved = sample_pose(model, nullptr, 0.0f, on_three);
  // Joint 4 inherits the shift through its parent, joint 3; joints 0 to 2 lie above it and keep x
  // 0.
  for (std::size_t j = 0; j < 5; ++j) EXPECT_FLOAT_EQ(moved[j][12], j >= 3 ? 2.0f : 0.0f) << j;
  EXPECT_FLOAT_EQ(moved[4][13], rest[4][13]);
  const PoseOverride far[] = {{200, shift}};
  EXPECT_EQ(sample_pose(model, nullptr, 0.0f, far), rest);
}

// --- the built-in rig -------------------------------------------------------

const AnimationClip& clip_named(const Model& model, std::string_view name) {
  // The reference points into model.clips, so the model must outlive it.
  for (const auto& clip : model.clips) {
    if (clip.name == name) return clip;
  }
  throw std::runtime_error("no clip");
}

// The local rotation of joint `j` about x, read back from the posed matrices.
float turn_about_x(const Model& model, const AnimationClip& clip, float time, std::size_t j) {
  // A turn by a about x sends the y axis to (0, cos a, sin a), so atan2 of elements 6 and 5 gives
  // the accumulated angle. Joint j must have a parent, and the difference is not wrapped, so this
  // suits small turns.
  const auto globals = sample_pose(model, &clip, time);
  const Mat4& m = globals[j];
  const Mat4& p = globals[*model.joints[j].parent];
  // Both the joint and its parent only turn about x here: compare their y axes.
  return std::atan2(m[6], m[5]) - std::atan2(p[6], p[5]);
}

TEST(PlayerRig, HasItsJointsMeshAndClips) {
  const Model rig = build_player_rig();
  ASSERT_EQ(rig.joints.size(), 11u);
  EXPECT_EQ(rig.vertices.size(), 240u);
  EXPECT_EQ(rig.indices.size(), 360u);
  std::vector<std::string> names;
  for (const auto& clip : rig.clips) names.push_back(clip.name);
  EXPECT_EQ(names, (std::vector<std::string>{"idle", "walk", "run", "swing", "swim", "sneak"}));
  EXPECT_EQ(rig.joints[4].name, "hand.l");
  EXPECT_EQ(rig.joints[4].parent, 3);
  EXPECT_EQ(rig.joints[8].parent, 7);

  // Head box spans y 4.32..5.4; the feet reach the ground and forward to z 0.45.
  float head_top = 0, head_bottom = 10, foot_bottom = 10, foot_front = -10;
  for (const auto& v : rig.vertices) {
    if (v.joints[0] == 2) head_top = std::max(head_top, v.position[1]), head_bottom = std::min(head_bottom, v.position[1]);
    if (v.joints[0] == 8) foot_bottom = std::min(foot_bottom, v.position[1]), foot_front = std::max(foot_front, v.position[2]);
  }
  EXPECT_FLOAT_EQ(head_bottom, 4.32f);
  EXPECT_NEAR(head_top, 5.4f, 1e-6);
  EXPECT_NEAR(foot_bottom, 0.0f, 1e-6);
  EXPECT_FLOAT_EQ(foot_front, 0.45f);

  // Every face winds counter-clockwise seen from outside: its normal.
  for (std::size_t i = 0; i < rig.indices.size(); i += 3) {
    const auto& a = rig.vertices[rig.indices[i]];
    const auto& b = rig.vertices[rig.indices[i + 1]];
    const auto& c = rig.vertices[rig.indices[i + 2]];
    float e1[3], e2[3];
    for (int k = 0; k < 3; ++k) e1[k] = b.position[k] - a.position[k], e2[k] = c.position[k] - a.position[k];
    const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    // The cross product of the edges points to the side from which the winding is
    // counter-clockwise. Only its sign against the normal matters, so nothing is normalized.
    EXPECT_GT(n[0] * a.normal[0] + n[1] * a.normal[1] + n[2] * a.normal[2], 0.0f) << i;
  }
}

TEST(PlayerRig, RestPoseSkinsToTheIdentity) {
  const Model rig = build_player_rig();
  // At rest each global transform must cancel its inverse bind.
  for (const Mat4& m : pose_matrices(rig, nullptr, 0.0f)) {
    for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(m[i], kIdentity4[i], 1e-6);
  }
}

TEST(PlayerRig, ClipsTurnTheLimbsTheyName) {
  const Model rig = build_player_rig();
  const AnimationClip& walk = clip_named(rig, "walk");
  // Joints 7 and 9 swing in opposite phase, cross zero together at 0.25 and have swapped angles at
  // 0.5.
  EXPECT_NEAR(turn_about_x(rig, walk, 0.0f, 7), 0.55f, 1e-5);
  EXPECT_NEAR(turn_about_x(rig, walk, 0.0f, 9), -0.55f, 1e-5);
  EXPECT_NEAR(turn_about_x(rig, walk, 0.25f, 7), 0.0f, 1e-5);
  EXPECT_NEAR(turn_about_x(rig, walk, 0.25f, 9), 0.0f, 1e-5);
  EXPECT_NEAR(turn_about_x(rig, walk, 0.5f, 7), -0.55f, 1e-5);
  EXPECT_NEAR(turn_about_x(rig, walk, 0.5f, 9), 0.55f, 1e-5);
  for (float t : {0.0f, 0.3f, 0.7f}) EXPECT_NEAR(turn_about_x(rig, walk, t, 1), 0.0f, 1e-6);

  const AnimationClip& run = clip_named(rig, "run");
  for (float t : {0.0f, 0.2f, 0.45f}) EXPECT_NEAR(turn_about_x(rig, run, t, 1), 0.22f, 1e-5);
}

TEST(PlayerRig, SneakingLowersTheHipsFromTheirRestHeight) {
  const Model rig = build_player_rig();
  const AnimationClip& sneak = clip_named(rig, "sneak");
  // Element 13 of joint 0 is the hip height, held 0.648 below rest at each time tried.
  for (float t : {0.0f, 0.5f, 0.9f}) EXPECT_FLOAT_EQ(sample_pose(rig, &sneak, t)[0][13], 1.782f);
  EXPECT_FLOAT_EQ(sample_pose(rig, nullptr, 0.0f)[0][13], 2.43f);
}

}  // namespace
}  // namespace varnok::model
