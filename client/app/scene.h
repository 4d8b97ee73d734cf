// The frame's scene as the session builds it: what one frame's phases share,
// and the pure pieces of figure, light, prop and sound placement.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "client/app/entities.h"
#include "client/app/material_tables.h"
#include "client/app/snapshot.h"
#include "client/render/overlays.h"
#include "client/render/skinned.h"
#include "client/render/viewmodel.h"
#include "core/model/model.h"
#include "core/wire/records.h"

namespace varnok::client {

// One entity as this frame sees it: sampled once, read by every phase.
struct SceneEntity {
  uint64_t id = 0;
  const EntityRecord* record = nullptr;
  std::optional<SnapshotSample> sample;
  // World blocks of the sampled feet.
  std::array<double, 3> feet{};
};

// What the phases of one frame's scene share.
struct SceneFrame {
  SessionTime now{};
  float elapsed = 0;  // seconds
  float dt = 0;
  // The camera in world blocks.
  std::array<double, 3> camera{};
  std::array<double, 3> own_feet{};
  std::array<float, 3> own_relative{};
  // Where the mount is drawn while riding, world blocks.
  std::optional<std::array<double, 3>> ridden;
  render::Figure own_figure;
  // Ascending id.
  std::vector<SceneEntity> entities;
  // Humanoid entity figures with a stack in a hand, for their held items.
  std::vector<std::pair<const EntityRecord*, render::Figure>> holders;

  const SceneEntity* entity(uint64_t id) const;
  // A world position relative to the camera.
  std::array<float, 3> relative(const std::array<double, 3>& world) const;
};

// Seconds of a session time as f32; 0 for times before the origin.
float session_seconds(SessionTime t);

// How much a flickering block's coloured light is dimmed at time `t`, 0..1.
float flicker_factor(int32_t x, int32_t y, int32_t z, uint8_t depth, uint8_t rate, float t);
// A block's flicker phase, 0 to 99.9, from its position.
float flicker_phase(int32_t x, int32_t y, int32_t z);

// A stack as it draws: its atlas rectangle, cells, shape and flatness.
ItemSprite stack_sprite(const AtlasLookup& atlas, const std::set<MaterialId>& items,
                        const std::optional<wire::WireStack>& stack, float swap_progress);
// The view model's description of one hand holding `sprite`.
render::HandView hand_view(const ItemSprite& sprite);

// The boxes of one stack held at a posed hand bone of `figure`.
std::vector<render::Prop> held_item_transform(const render::Figure& figure, const model::Mat4& bone,
                                              const ItemSprite& sprite);
// The matrix `held_item_transform` places the stack with.
model::Mat4 held_item_matrix(const render::Figure& figure, const model::Mat4& bone);

// Loudness, pan and brightness of a sound at `source` heard from the listener.
struct PlacedSound {
  float volume = 0;
  float pan = 0;
  float shade = 1;
};
PlacedSound placed_sound(const std::array<double, 3>& listener, const std::array<float, 3>& forward,
                         const std::array<float, 3>& right, const std::array<double, 3>& source, float radius,
                         float volume);

// The view's forward vector from yaw and pitch, and the horizontal right
// vector across it (zero when looking straight up or down).
std::array<float, 3> view_forward(float yaw, float pitch);
std::array<float, 3> view_right(float yaw, float pitch);

}  // namespace varnok::client
