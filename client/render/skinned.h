// Animated figures: the built-in player rig and every model the server installed. Each model has
// one set of GPU buffers; each figure drawn this frame is one instance in its set and one slice
// of joint matrices in its set's palette, read by the vertex stage.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/gpu/gpu.h"
#include "client/render/device.h"
#include "core/model/animate.h"
#include "core/model/model.h"

namespace varnok::client::render {

// One model vertex as the skinned vertex stage reads it, 64 bytes.
struct SkinnedVertex {
  std::array<float, 3> position{};  // cells
  std::array<float, 3> normal{};
  std::array<float, 2> uv{};
  std::array<uint32_t, 4> joints{};
  std::array<float, 4> weights{};
};
static_assert(sizeof(SkinnedVertex) == 64);

// One figure as the skinned vertex stage reads it, 64 bytes.
struct FigureInstance {
  std::array<float, 4> offset{};     // feet, camera-relative blocks; w 0
  std::array<float, 4> placement{};  // yaw, first palette matrix (u32 bits), pitch, pivot in cells
  std::array<float, 4> light{};      // sky reach, block light r, g, b
  std::array<float, 4> tint{};       // rgb, 1
};
static_assert(sizeof(FigureInstance) == 64);

// Which passes draw a figure this frame: bit 0 the world pass, bit 1 + k shadow cascade k.
inline constexpr uint8_t kWorldPass = 1;
inline constexpr uint8_t kEveryPass = 0xF;
inline constexpr size_t kFigurePasses = 4;

// A run of a set's instances that one pass draws.
struct InstanceRange {
  uint32_t first = 0, count = 0;
  friend bool operator==(const InstanceRange&, const InstanceRange&) = default;
};

struct ModelSet {
  model::Model model;
  gpu::Buffer vertices;   // "skinned-vertices"
  gpu::Buffer indices;    // "skinned-indices"
  gpu::Buffer instances;  // "skinned-instances"
  gpu::Buffer palette;    // "skinned-palette"
  gpu::BindGroupLayout palette_layout;
  gpu::BindGroup palette_bind;
  gpu::BindGroupLayout texture_layout;
  gpu::BindGroup texture_bind;
  gpu::Sampler sampler;
  gpu::ShaderModule module;
  uint64_t instance_capacity = 256;
  uint64_t instance_count = 0;  // figures posed this frame
  // This frame's instances of the world pass, then of each shadow cascade.
  std::array<InstanceRange, kFigurePasses> passes{};
  uint64_t palette_capacity = 6144;
  uint32_t index_count = 0;
  float cull_half_size = 1.0f;  // blocks
};

// One figure to draw this frame.
struct Figure {
  std::array<float, 4> light{};
  std::array<float, 3> offset{};
  float yaw = 0, pitch = 0, pivot = 0, time = 0;
  std::array<float, 3> tint{1, 1, 1};
  uint8_t motion = 0;
  uint8_t right_hand = 0, left_hand = 0;
};

struct SkinPicture {
  std::vector<uint8_t> pixels;  // RGBA8, row-major
  uint32_t width = 0, height = 0;
};

// The clip a motion state plays: "walk", "run", "swing", "swim", "sneak", else "idle".
const char* motion_clip_name(uint8_t motion);
// The model's first clip of exactly that name, or none.
const model::AnimationClip* find_clip(const model::Model& model, std::string_view name);

struct SkinnedFigures {
  ModelSet builtin;
  std::vector<Figure> builtin_figures;
  // By model id, in ascending byte order, which is the drawing order.
  std::map<std::string, ModelSet> models;
  std::map<std::string, std::vector<Figure>> figures;
  std::map<std::string, SkinPicture> skins;
  // How many leading records of the built-in list culling may drop; the rest are always drawn.
  size_t builtin_cullable = 0;
  // The built-in list ends with the player's own figure, which the first-person view leaves out.
  bool own_figure_last = false;
  bool third_person = false;

  // The set's buffers, layouts, a white skin and its shader over the model.
  static ModelSet create_buffers(const Gpu& gpu, model::Model model);
  // Puts the instance and palette buffers back at their first capacities (a set grown for one
  // session's crowd keeps nothing of it for the next).
  static void shrink_buffers(ModelSet& set, const Gpu& gpu);
  // What create_buffers makes on the device for the model, known before any of it: its
  // vertices, indices, first instance and palette buffers and the white skin.
  static uint64_t set_bytes(const model::Model& model);
  // What a skin's texture of a picture holds, from its byte count and size (the white one's
  // for a picture that does not cover its size).
  static uint64_t skin_bytes(std::size_t pixel_bytes, uint32_t width, uint32_t height);
  // Installs (or replaces) the set for `id`, its positions scaled, with the skin kept for it.
  void load_model(const Gpu& gpu, const std::string& id, model::Model model, float scale);
  // Keeps the picture as the id's skin and puts it on the set when one is installed.
  void set_skin(const Gpu& gpu, const std::string& id, SkinPicture picture);
  static std::pair<gpu::Texture, gpu::TextureView> skin_texture(const Gpu& gpu, const SkinPicture& picture);
  static void skin_bind_group(ModelSet& set, const Gpu& gpu, const SkinPicture& picture);

  // "skinned" for a colour format; lines without culling in wireframe where the device can.
  static gpu::RenderPipeline pipeline(const Gpu& gpu, const ModelSet& set, const gpu::BindGroupLayout& world_layout,
                                      uint8_t render_mode, gpu::TextureFormat format);
  // "skinned-shadow", depth only, with the cascade's uniform at group 1.
  static gpu::RenderPipeline shadow_pipeline(const Gpu& gpu, const ModelSet& set,
                                             const gpu::BindGroupLayout& cascade_layout);

  // This frame's instances and palette slices of one set, growing its buffers as needed. Each
  // figure's pass bits (`passes`, one per figure; every pass when empty) say where it is drawn:
  // a figure in no pass is not posed, and each pass gets its own run of instances that share
  // the figure's one palette slice.
  static void write_poses(ModelSet& set, const Gpu& gpu, std::span<const Figure> figures,
                          std::span<const uint8_t> passes = {});
  static std::vector<model::animate::PoseOverride> arm_overrides(const model::Model& model, bool right, bool left);
  // The model-space transform of the named bone in the figure's pose.
  static std::optional<model::Mat4> bone_pose(const model::Model& model, const Figure& figure, std::string_view bone);
  // The run of the set's instances; the caller has set the pipeline and group 0 or 1.
  static void draw(const ModelSet& set, gpu::RenderPass& pass, InstanceRange range);
};

}  // namespace varnok::client::render
