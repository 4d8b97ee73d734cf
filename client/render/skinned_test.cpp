/*
 * Checks how figures become clips, palette slices, instance runs and pixels. The first two tests
 * need no device and ask bone_pose and arm_overrides directly. The others build a ModelSet on the
 * renderer's device; most then let write_poses fill its buffers and read those back. A six-joint
 * chain serves where exact numbers matter, the player rig for arm poses and the reference picture.
 */
#include "client/render/skinned.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "client/gpu/testing/headless.h"
#include "client/render/renderer.h"
#include "client/render/testing/test_renderer.h"
#include "core/model/rig.h"

namespace varnok::client::render {
namespace {

namespace gt = gpu::testing;

// Six joints in a chain, the last named "arm.r", one triangle and one clip per name given.
model::Model chain_model(std::vector<std::string> clips = {}) {
  // Six joints make the palette arithmetic visible: the figure posed i-th starts at matrix 6 * i.
  // The vertices reach 3 cells along x and y, which the scaling test relies on.
  model::Model m;
  for (int i = 0; i < 6; ++i) {
    model::ModelJoint j;
    j.name = i == 5 ? "arm.r" : std::string("j").append(std::to_string(i));
    j.translation = {0, 1, 0};
    if (i > 0) j.parent = static_cast<uint8_t>(i - 1);
    m.joints.push_back(j);
  }
  m.vertices = {{{0, 0, 0}}, {{3, 0, 0}}, {{0, 3, 0}}};
  m.vertices[2].joints = {200, 0, 0, 0};  // past the last joint
  m.indices = {0, 1, 2};
  for (const std::string& name : clips) {
    model::AnimationClip clip;
    clip.name = name;
    clip.duration = 1;
    // Each clip moves joint 0 to x = its name's length, so the clip played shows in the pose.
    clip.channels.push_back({{0}, {static_cast<float>(name.size()), 0, 0}, model::ChannelPath::Translation, 0});
    m.clips.push_back(clip);
  }
  return m;
}

// A failed read still returns count value-initialised elements, so callers can index the result
// without a check.
template <typename T>
std::vector<T> read_back(const Gpu& gpu, const gpu::Buffer& buffer, size_t count) {
  auto bytes = gpu.queue.read_buffer(buffer, 0, count * sizeof(T));
  std::vector<T> out(count);
  if (bytes) std::memcpy(out.data(), bytes->data(), count * sizeof(T));
  return out;
}

TEST(SkinnedFigures, MotionStatesPickClipsByName) {
  const model::Model m = chain_model({"idle", "swing", "walk"});
  struct Case {
    uint8_t motion;
    float x;  // joint 0's x: the clip's name length
  };
  // Motions 0, 9 and 255 end at idle, 4 letters long, and 3 plays swing with 5. Motion 2 asks for
  // a clip this model lacks: joint 0 then keeps its rest x of 0 instead of taking idle's 4.
  for (const Case c : {Case{0, 4}, Case{9, 4}, Case{255, 4}, Case{3, 5}, Case{1, 4}, Case{2, 0}}) {
    Figure f;
    f.motion = c.motion;
    auto pose = SkinnedFigures::bone_pose(m, f, "j0");
    ASSERT_TRUE(pose);
    // Element 12 is the x translation of a column-major matrix.
    EXPECT_FLOAT_EQ((*pose)[12], c.x) << int{c.motion};
  }
  EXPECT_FALSE(SkinnedFigures::bone_pose(m, Figure{}, "tail"));
}

TEST(SkinnedFigures, ArmOverridesFollowTheHands) {
  const model::Model rig = model::build_player_rig();
  EXPECT_TRUE(SkinnedFigures::arm_overrides(rig, false, false).empty());
  auto both = SkinnedFigures::arm_overrides(rig, true, true);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(rig.joints[both[0].joint].name, "arm.r");
  EXPECT_EQ(rig.joints[both[1].joint].name, "arm.l");
  EXPECT_FLOAT_EQ(both[0].matrix[6], -0.34289781f);
  // Only joint 5 carries an arm name here, so asking for both hands yields one override; an arm
  // without a joint is left out.
  auto left = SkinnedFigures::arm_overrides(chain_model(), true, true);
  ASSERT_EQ(left.size(), 1u) << "no arm.l in the chain";
  EXPECT_EQ(left[0].joint, 5);
}

class SkinnedSets : public testing::RendererFixture {};

TEST_F(SkinnedSets, PaletteSlicesAndBuffersGrowInPowersOfTwo) {
  ModelSet set = SkinnedFigures::create_buffers(r().gpu, chain_model());
  std::vector<Figure> figures(3);
  SkinnedFigures::write_poses(set, r().gpu, figures);
  auto instances = read_back<FigureInstance>(r().gpu, set.instances, 3);
  // The slot is a float holding integer bits, so it must be bit-cast, not converted. Three figures
  // start at 0, 6 and 12.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(std::bit_cast<uint32_t>(instances[i].placement[1]), 6 * i);
  EXPECT_EQ(instances[2].tint[3], 1.0f);

  // One figure over the first capacity of 256 doubles the instance buffer to 512 records of 64
  // bytes. The 300 figures further down still fit, so they must get the same buffer back.
  figures.resize(257);
  const gpu::BindGroup palette_bind = set.palette_bind;
  SkinnedFigures::write_poses(set, r().gpu, figures);
  EXPECT_EQ(set.instance_capacity, 512u);
  EXPECT_EQ(set.instances->size, 32768u);
  const gpu::Buffer grown = set.instances;
  figures.resize(300);
  SkinnedFigures::write_poses(set, r().gpu, figures);
  EXPECT_EQ(set.instances, grown);
  EXPECT_EQ(set.palette_bind, palette_bind) << "1800 matrices fit";

  // 1100 * 6 = 6600 matrices pass the first 6144, so the palette goes to the next power of two,
  // 8192. The bind group must change with it, since the old one refers to the replaced buffer.
  figures.resize(1100);
  SkinnedFigures::write_poses(set, r().gpu, figures);
  EXPECT_EQ(set.palette_capacity, 8192u);
  EXPECT_EQ(set.palette->size, 8192u * 64);
  EXPECT_NE(set.palette_bind, palette_bind);

  SkinnedFigures::write_poses(set, r().gpu, {});
  EXPECT_EQ(set.instance_count, 0u);
}

// With pass bits, a figure in no pass is not posed, each pass draws its own run in list order,
// and a figure drawn in several passes keeps one palette slice for all its instances.
TEST_F(SkinnedSets, PassBitsPoseOnlyKeptFiguresAndGiveEachPassItsRun) {
  ModelSet set = SkinnedFigures::create_buffers(r().gpu, chain_model());
  std::vector<Figure> figures(4);
  for (size_t k = 0; k < figures.size(); ++k) figures[k].offset = {static_cast<float>(k), 0, 0};
  // Figure 0 goes to the world and cascade 0, figure 1 nowhere, figure 2 to cascades 1 and 2,
  // figure 3 to the world. Three are posed, with slices at 0, 6 and 12, yet five records are
  // written: one for each pass a figure is in.
  const uint8_t passes[] = {kWorldPass | 2, 0, 4 | 8, kWorldPass};
  SkinnedFigures::write_poses(set, r().gpu, figures, passes);
  EXPECT_EQ(set.instance_count, 3u);
  // Runs lie back to back, world first: figures 0 and 3, then 0, then 2, then 2 again.
  EXPECT_EQ(set.passes, (std::array<InstanceRange, kFigurePasses>{{{0, 2}, {2, 1}, {3, 1}, {4, 1}}}));
  const auto instances = read_back<FigureInstance>(r().gpu, set.instances, 5);
  const float x[] = {0, 3, 0, 2, 2};
  const uint32_t base[] = {0, 12, 0, 6, 6};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(instances[i].offset[0], x[i]);
    EXPECT_EQ(std::bit_cast<uint32_t>(instances[i].placement[1]), base[i]);
  }

  // Nothing seen anywhere: nothing posed, nothing drawn.
  const uint8_t none[] = {0, 0, 0, 0};
  SkinnedFigures::write_poses(set, r().gpu, figures, none);
  EXPECT_EQ(set.instance_count, 0u);
  // The ranges of the previous call must be cleared too, or a pass would draw stale records.
  EXPECT_EQ(set.passes, (std::array<InstanceRange, kFigurePasses>{}));
}

TEST_F(SkinnedSets, RigidModelsTakeOneIdentityEach) {
  model::Model rigid = chain_model();
  rigid.joints.clear();
  ModelSet set = SkinnedFigures::create_buffers(r().gpu, rigid);
  const Figure figures[2];
  SkinnedFigures::write_poses(set, r().gpu, figures);
  auto instances = read_back<FigureInstance>(r().gpu, set.instances, 2);
  EXPECT_EQ(std::bit_cast<uint32_t>(instances[1].placement[1]), 1u);
  auto palette = read_back<model::Mat4>(r().gpu, set.palette, 2);
  EXPECT_EQ(palette[0], model::kIdentity4);
  EXPECT_EQ(palette[1], model::kIdentity4);
}

TEST_F(SkinnedSets, LoadingScalesPositionsAndKeepsEarlierSkins) {
  SkinnedFigures& f = r().figures;
  const SkinPicture red{{255, 0, 0, 255}, 1, 1};
  f.set_skin(r().gpu, "mod:a", red);
  f.load_model(r().gpu, "mod:a", chain_model(), 2.0f);
  f.load_model(r().gpu, "mod:b", chain_model(), 1.0000001f);
  const ModelSet& a = f.models.at("mod:a");
  EXPECT_EQ(a.model.vertices[1].position[0], 6.0f);
  // The largest scaled coordinate is 6 cells, or 2 blocks at 3 cells a block; half as much again
  // plus 1 gives 4.
  EXPECT_FLOAT_EQ(a.cull_half_size, 6.0f / 3 * 1.5f + 1);
  // A scale one float step above 1 counts as 1. Multiplying would give slightly more than 3, so
  // the exact 3 shows the positions were left alone.
  EXPECT_EQ(f.models.at("mod:b").model.vertices[1].position[0], 3.0f);
  EXPECT_EQ(a.index_count, 3u);

  const gpu::BindGroup before = a.texture_bind;
  f.set_skin(r().gpu, "mod:a", SkinPicture{{0, 0, 255, 255}, 1, 1});
  EXPECT_NE(f.models.at("mod:a").texture_bind, before);
  // A picture shorter than its size is drawn white rather than read past its end.
  f.set_skin(r().gpu, "mod:b", SkinPicture{{1, 2, 3}, 4, 4});
  EXPECT_TRUE(gt::no_gl_errors(r().gpu.device));

  model::Model bad = chain_model();
  bad.indices = {0, 1, 3};
  f.load_model(r().gpu, "mod:c", bad, 1);
  EXPECT_EQ(f.models.at("mod:c").index_count, 0u) << "an index past the vertices leaves the set undrawn";
}

// The built-in rig, walking, turned towards the camera with its right hand holding something,
// and a second one further back tinted red, in Classic.
TEST_F(SkinnedSets, BuiltInRigMatchesItsReference) {
  constexpr uint32_t kSide = 64;
  const gpu::Device& device = r().gpu.device;
  const auto [target, view] = testing::test_target(r(), kSide);
  Camera camera = testing::test_camera();
  // The world frame comes first because the figure pass below loads colour and depth instead of
  // clearing them.
  r().render_frame(view, camera, kSide, kSide);

  ModelSet rig = SkinnedFigures::create_buffers(r().gpu, model::build_player_rig());
  Figure near;
  near.offset = {0.6f, -1.4f, 3.5f};
  near.yaw = 3.1415927f * 0.8f;
  near.light = {1, 0, 0, 0};
  near.motion = 1;
  near.time = 0.3f;
  near.right_hand = 1;
  Figure far = near;
  far.offset = {-1.2f, -1.4f, 6};
  far.yaw = 0.4f;
  far.motion = 0;
  far.tint = {1, 0.3f, 0.3f};
  far.light = {0.2f, 1.0f, 0.6f, 0.2f};
  const Figure figures[] = {near, far};
  SkinnedFigures::write_poses(rig, r().gpu, figures);
  auto pipeline = SkinnedFigures::pipeline(r().gpu, rig, r().world_bind_layout, 0, r().target_format);

  gpu::CommandEncoder encoder = device.create_command_encoder("figures");
  {
    gpu::RenderPass pass = encoder.begin_render_pass(
        {.label = "world",
         .color_attachments = {{.view = view, .load = gpu::LoadOp::Load, .store = gpu::StoreOp::Store}},
         .depth_attachment = gpu::RenderPassDepthAttachment{.view = r().depth.view, .load = gpu::LoadOp::Load}});
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, r().world_bind_group);
    // No pass bits were given, so both figures are in every run and the world's is {0, 2}.
    SkinnedFigures::draw(rig, pass, rig.passes[0]);
  }
  r().gpu.queue.submit(encoder.finish());
  const gt::Image image = gt::read_rgba8(device, target);
  EXPECT_TRUE(gt::matches_reference(image, "client/render/testdata/figures_classic.png", 3, 0.99));
  EXPECT_TRUE(gt::no_gl_errors(device));

  // The shadow pipeline builds against a cascade layout of one uniform.
  const gpu::BindGroupLayout cascade = device.create_bind_group_layout(
      {.label = "cascade",
       .entries = {{.binding = 0, .visibility = gpu::ShaderStage::VERTEX, .type = gpu::BindingType::UniformBuffer}}});
  EXPECT_TRUE(SkinnedFigures::shadow_pipeline(r().gpu, rig, cascade));
}

}  // namespace
}  // namespace varnok::client::render
