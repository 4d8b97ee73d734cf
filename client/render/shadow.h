// Sun and moon shadows of the richest lighting mode: three depth maps fitted every frame around
// three slices of the camera's view, drawn from the directional light and sampled by the world
// shader's shadowed entry points.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "client/gpu/gpu.h"
#include "client/render/frame_uniforms.h"

namespace varnok::client::render {

enum class ShadowQuality : uint8_t { Off = 0, Low = 1, Medium = 2, High = 3 };

namespace shadow {

inline constexpr int kCascades = 3;
// Far edge of each cascade's slice, in blocks from the camera.
inline constexpr std::array<float, 3> kCascadeFar{12.8f, 44.8f, 160.0f};
// How far behind each slice's sphere the light's eye stands, so casters towards the light land.
inline constexpr float kCasterReach = 64.0f;
// No fit while the light is this close to the horizon (normalised y above it).
inline constexpr float kLowestLight = -0.05f;
inline constexpr float kTerminator = 0.12f;
// A map is drawn again for a turning sun only once the turn would move the shadow of a caster
// this tall (in blocks, a tree's height) by a texel of its cascade: a slowly turning sun would
// otherwise redraw every map every frame for shifts finer than the maps' own steps.
inline constexpr float kHeldCasterHeight = 8.0f;
inline constexpr float kCascadeFade = 0.2f;

// Texels per side of each cascade; 0 for Off.
uint32_t resolution(ShadowQuality quality);

// The world shader's answer for how much direct light reaches a fragment, given how squarely
// it faces the light, its distance and what the filtered map said (0 dark to 1 lit); the
// CPU statement of the rule the shader follows.
float light_reaching(float facing, float distance, float filtered);

// The three cascade matrices and texel sizes, refitted each frame.
struct Fit {
  std::array<Mat4, 3> matrices{identity_matrix(), identity_matrix(), identity_matrix()};
  std::array<float, 3> texel{};
  uint32_t resolution = 1;

  explicit Fit(uint32_t resolution);
  // Refits around the camera's view; returns false (changing nothing) while the light is too
  // low. `light` is the way the light travels; `lights` gives each cascade its own.
  bool fit(const Camera& camera, float aspect, std::array<float, 3> light);
  bool fit_each(const Camera& camera, float aspect, const std::array<std::array<float, 3>, 3>& lights);
};

// The largest angle (radians) the light may turn from the one cascade `index` was drawn from
// before that cascade follows it, given the cascade's texel size in blocks.
float held_turn(float texel);
// The angle between two light directions, exact for small angles.
float turn_between(std::array<float, 3> a, std::array<float, 3> b);

}  // namespace shadow

// What one cascade's map was drawn from. The depth pass reads nothing else, so a map drawn from
// the same inputs again would hold the same depths: the frame keeps it and leaves its pass out.
struct CascadeInputs {
  struct Caster {
    std::array<float, 4> offset{};  // camera-relative, so a moved camera draws anew
    const void* buffer = nullptr;
    uint64_t upload = 0;
    uint32_t indices = 0;
    friend bool operator==(const Caster&, const Caster&) = default;
  };
  Mat4 matrix{};
  std::array<float, 3> light{};
  std::vector<Caster> casters;
  friend bool operator==(const CascadeInputs&, const CascadeInputs&) = default;
};

// The cascades' GPU side: a three-layer depth array, its per-layer views, the depth-only
// "shadow" pipeline and the bind groups that draw into and sample it.
struct ShadowCascades {
  shadow::Fit fit_state;
  std::array<gpu::Buffer, 3> uniforms;
  std::array<gpu::BindGroup, 3> cascade_binds;
  gpu::RenderPipeline pipeline;
  // Depth 1 over whatever the scissor leaves open, whatever was there.
  gpu::RenderPipeline erase;
  gpu::BindGroupLayout sample_layout;
  gpu::BindGroupLayout draw_layout;
  gpu::BindGroup sample_bind;
  gpu::Texture texture;
  std::array<gpu::TextureView, 3> layers;
  // What each layer's terrain was drawn from; none until drawn.
  std::array<std::optional<CascadeInputs>, 3> drawn;
  // The light each layer is fitted and drawn from: the sun's direction when it last turned
  // further than the layer's held turn; none before the first fit.
  std::array<std::optional<std::array<float, 3>>, 3> light;
  // The texels (x0, y0, x1, y1) that each layer's figures may have covered when last drawn:
  // a kept map is redrawn only there. Empty (x0 >= x1) when no figure was drawn.
  std::array<std::array<uint32_t, 4>, 3> figure_texels{};

  static ShadowCascades create(const gpu::Device& device, uint32_t resolution);
  uint32_t resolution() const { return fit_state.resolution; }
  // Moves each layer's light to `sun` where it has turned past the held turn, then refits and
  // writes each cascade's matrix into its uniform buffer.
  void fit(const gpu::Queue& queue, const Camera& camera, float aspect, std::array<float, 3> light);
};

}  // namespace varnok::client::render
