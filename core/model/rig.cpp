/*
 * Builds the player's model in code from one table of bones. Each row becomes a joint, and each
 * row with a box also becomes six flat faces bound to that joint alone; the clips are then keyed
 * on joints looked up by bone name. A bone's place in the table is its joint index everywhere, so
 * the order of the rows ties skeleton, mesh and clips together.
 */
#include "core/model/rig.h"

#include <cmath>

namespace varnok::model {

namespace {

using Quat = std::array<float, 4>;
constexpr Quat kI = {0.0f, 0.0f, 0.0f, 1.0f};

// A quaternion holds the sine and cosine of half the angle, in the order x, y, z, w. A positive
// turn about x tips an upright bone towards +z, the side to which the feet reach out, and swings a
// hanging limb towards -z.
Quat rot_x(float a) { return {std::sin(a / 2.0f), 0.0f, 0.0f, std::cos(a / 2.0f)}; }
Quat rot_z(float a) { return {0.0f, 0.0f, std::sin(a / 2.0f), std::cos(a / 2.0f)}; }

constexpr std::array<float, 3> kLimbMin = {-0.162f, -0.837f, -0.162f};
constexpr std::array<float, 3> kLimbMax = {0.162f, 0.0f, 0.162f};
constexpr std::array<float, 3> kLegMin = {-0.252f, -1.215f, -0.252f};

// Parents must come before their children, because a joint's parent index has to be lower than its
// own. Pivots are positions in the whole model, while boxes are measured from the pivot. The
// heights fit together: the arm's pivot at 4.104 less 0.837 gives the hand's pivot at 3.267, and
// the foot's at 1.215 less 1.215 puts the sole at 0. A bone without a box, such as the hips, moves
// its children but draws nothing.
const RigBone kBones[] = {
    {"hips", "", {0.0f, 2.43f, 0.0f}, std::nullopt, std::nullopt},
    {"chest", "hips", {0.0f, 2.43f, 0.0f}, {{-0.594f, 0.0f, -0.306f}}, {{0.594f, 1.674f, 0.306f}}},
    {"head", "chest", {0.0f, 4.32f, 0.0f}, {{-0.54f, 0.0f, -0.54f}}, {{0.54f, 1.0799999f, 0.54f}}},
    {"arm.l", "chest", {0.71999997f, 4.104f, 0.0f}, kLimbMin, kLimbMax},
    {"hand.l", "arm.l", {0.71999997f, 3.2670002f, 0.0f}, kLimbMin, kLimbMax},
    {"arm.r", "chest", {-0.71999997f, 4.104f, 0.0f}, kLimbMin, kLimbMax},
    {"hand.r", "arm.r", {-0.71999997f, 3.2670002f, 0.0f}, kLimbMin, kLimbMax},
    {"leg.l", "hips", {0.315f, 2.43f, 0.0f}, kLegMin, {{0.252f, 0.0f, 0.252f}}},
    {"foot.l", "leg.l", {0.315f, 1.215f, 0.0f}, kLegMin, {{0.252f, 0.0f, 0.45f}}},
    {"leg.r", "hips", {-0.315f, 2.43f, 0.0f}, kLegMin, {{0.252f, 0.0f, 0.252f}}},
    {"foot.r", "leg.r", {-0.315f, 1.215f, 0.0f}, kLegMin, {{0.252f, 0.0f, 0.45f}}},
};

struct Face {
  std::array<float, 3> normal;
  std::array<int, 4> corners;
};
// Bits 0 and 1 of a corner number pick the maximum of x and y, and bit 2 the minimum of z. The
// corners of each face run counter-clockwise when seen from outside, and reordering them would
// turn its triangles over.
constexpr Face kFaces[] = {
    {{0, 0, 1}, {0, 1, 3, 2}},  {{0, 0, -1}, {5, 4, 6, 7}}, {{1, 0, 0}, {1, 5, 7, 3}},
    {{-1, 0, 0}, {4, 0, 2, 6}}, {{0, 1, 0}, {2, 3, 7, 6}},  {{0, -1, 0}, {4, 5, 1, 0}},
};

std::optional<std::size_t> find_bone(std::span<const RigBone> bones, std::string_view name) {
  for (std::size_t i = 0; i < bones.size(); ++i) {
    if (bones[i].name == name) return i;
  }
  return std::nullopt;
}

// An unknown name, or a place that does not fit in a byte, gives joint 0, which is the hips in the
// player's table. A misspelt bone name therefore shows up as a moving body and not as an error.
uint8_t joint_of(std::span<const RigBone> bones, std::string_view name) {
  auto index = find_bone(bones, name);
  return index && *index < 256 ? static_cast<uint8_t>(*index) : 0;
}

// Lays the rotations end to end, four numbers a key. The two lists must be equally long, since
// nothing here compares them.
ClipChannel keyed(uint8_t joint, ChannelPath path, std::initializer_list<float> times,
                  std::initializer_list<std::array<float, 4>> rotations) {
  ClipChannel channel{times, {}, path, joint};
  for (const auto& q : rotations) channel.values.insert(channel.values.end(), q.begin(), q.end());
  return channel;
}

}  // namespace

std::span<const RigBone> player_bones() { return kBones; }

// Starts and ends on the same rotation, so the clip repeats without a jump. For a period of 1 and
// an angle of 0.55 the limb is at 0.55, 0, -0.55, 0 and 0.55 at the times 0, 0.25, 0.5, 0.75 and
// 1. Mirroring flips the sign, which puts the limb half a period out of step.
ClipChannel swing_channel(uint8_t joint, float period, float angle, bool mirrored) {
  const float s = mirrored ? -1.0f : 1.0f;
  return keyed(joint, ChannelPath::Rotation,
               {0.0f, 0.25f * period, 0.5f * period, 0.75f * period, period},
               {rot_x(s * angle), kI, rot_x(-s * angle), kI, rot_x(s * angle)});
}

// Two equal keys keep the pose for the whole period.
ClipChannel hold_channel(uint8_t joint, const std::array<float, 4>& rotation, float period) {
  return keyed(joint, ChannelPath::Rotation, {0.0f, period}, {rotation, rotation});
}

AnimationClip locomotion_clip(std::string_view name, float period, float leg_swing, float arm_swing,
                              float lean, std::span<const RigBone> bones) {
  AnimationClip clip{std::string(name), {}, period};
  // The left leg moves with the right arm and the right leg with the left arm, as in a natural
  // stride.
  clip.channels.push_back(swing_channel(joint_of(bones, "leg.l"), period, leg_swing, false));
  clip.channels.push_back(swing_channel(joint_of(bones, "leg.r"), period, leg_swing, true));
  clip.channels.push_back(swing_channel(joint_of(bones, "arm.l"), period, arm_swing, true));
  clip.channels.push_back(swing_channel(joint_of(bones, "arm.r"), period, arm_swing, false));
  // A lean of practically zero adds no channel, so walk has four channels and run, with 0.22, has
  // five.
  if (std::fabs(lean) > 1.1920929e-7f) {
    clip.channels.push_back(hold_channel(joint_of(bones, "chest"), rot_x(lean), period));
  }
  return clip;
}

Model build_player_rig() {
  const std::span<const RigBone> bones = kBones;
  Model model;
  for (const RigBone& bone : bones) {
    ModelJoint joint;
    joint.name = std::string(bone.name);
    joint.translation = bone.pivot;
    if (auto parent = bone.parent.empty() ? std::nullopt : find_bone(bones, bone.parent)) {
      joint.parent = static_cast<uint8_t>(*parent);
      // A joint's translation is relative to its parent, so the parent's pivot is taken away: the
      // left hand gets 3.267 - 4.104 = -0.837 in y. A joint without a parent keeps its pivot as it
      // is.
      for (std::size_t i = 0; i < 3; ++i) joint.translation[i] -= bones[*parent].pivot[i];
    }
    // At rest no joint is turned or scaled, so its matrix in the model is a plain shift by the
    // pivot and the inverse is the shift back. Elements 12 to 14 hold the translation of a
    // column-major matrix.
    joint.inverse_bind[12] = -bone.pivot[0];
    joint.inverse_bind[13] = -bone.pivot[1];
    joint.inverse_bind[14] = -bone.pivot[2];
    model.joints.push_back(std::move(joint));
  }

  for (std::size_t b = 0; b < bones.size(); ++b) {
    const RigBone& bone = bones[b];
    if (!bone.box_min || !bone.box_max) continue;
    const auto& lo = *bone.box_min;
    const auto& hi = *bone.box_max;
    for (const Face& face : kFaces) {
      // Faces share no vertices because each needs its own normal. A box thus takes 24 vertices
      // and 36 indices, and its indices count from where the face begins.
      const auto base = static_cast<uint32_t>(model.vertices.size());
      for (std::size_t k = 0; k < 4; ++k) {
        const int c = face.corners[k];
        ModelVertex v;
        // z runs the other way from x and y: bit 2 picks the near (min) side.
        v.position = {bone.pivot[0] + ((c & 1) ? hi[0] : lo[0]),
                      bone.pivot[1] + ((c & 2) ? hi[1] : lo[1]),
                      bone.pivot[2] + ((c & 4) ? lo[2] : hi[2])};
        v.normal = face.normal;
        v.uv = {static_cast<float>(k % 2), 0.0f};
        // Together with the default weights of 1, 0, 0, 0 this binds the vertex fully to its bone,
        // so boxes move rigidly.
        v.joints = {static_cast<uint8_t>(b), 0, 0, 0};
        model.vertices.push_back(v);
      }
      for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) model.indices.push_back(base + i);
    }
  }

  model.clips.push_back({"idle", {keyed(joint_of(bones, "chest"), ChannelPath::Rotation, {0.0f, 1.5f, 3.0f},
                                        {kI, rot_x(0.03f), kI})}, 3.0f});
  model.clips.push_back(locomotion_clip("walk", 1.0f, 0.55f, 0.45f, 0.0f, bones));
  model.clips.push_back(locomotion_clip("run", 0.6f, 0.95f, 0.8f, 0.22f, bones));
  // Unlike the clips around it, this one ends in a different pose from its first, at the arm's
  // rest rotation, so it suits a single stroke and would jump if repeated.
  model.clips.push_back({"swing",
                         {keyed(joint_of(bones, "arm.r"), ChannelPath::Rotation, {0.0f, 0.12f, 0.28f, 0.4f},
                                {rot_x(-2.2f), rot_x(-2.6f), rot_x(0.4f), kI})},
                         0.4f});
  const float swim = 1.6f;
  // Every other bone descends from the hips, so turning them by 1.2 radians lays the whole figure
  // forward, and the limb swings are added on top.
  model.clips.push_back({"swim",
                         {hold_channel(joint_of(bones, "hips"), rot_x(1.2f), swim),
                          swing_channel(joint_of(bones, "arm.l"), swim, 1.1f, false),
                          swing_channel(joint_of(bones, "arm.r"), swim, 1.1f, true),
                          swing_channel(joint_of(bones, "leg.l"), swim, 0.3f, true),
                          swing_channel(joint_of(bones, "leg.r"), swim, 0.3f, false)},
                         swim});
  // Sneaking lowers the hips by 0.648 from their rest height of 2.43; the
  // channel replaces the rest translation, so the keys hold the lowered height.
  ClipChannel hips{{0.0f, 1.0f}, {0.0f, 1.782f, 0.0f, 0.0f, 1.782f, 0.0f}, ChannelPath::Translation,
                   joint_of(bones, "hips")};
  model.clips.push_back({"sneak",
                         {std::move(hips), hold_channel(joint_of(bones, "chest"), rot_x(0.35f), 1.0f),
                          keyed(joint_of(bones, "leg.l"), ChannelPath::Rotation, {0.0f, 0.5f, 1.0f},
                                {rot_z(0.12f), rot_z(-0.12f), rot_z(0.12f)}),
                          keyed(joint_of(bones, "leg.r"), ChannelPath::Rotation, {0.0f, 0.5f, 1.0f},
                                {rot_z(-0.12f), rot_z(0.12f), rot_z(-0.12f)})},
                         1.0f});
  return model;
}

}  // namespace varnok::model
