// The debug overlay's sixteen lines and the debug controls' texts: everything the session and
// its renderer show about themselves, formatted from a snapshot of their values.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/render/renderer.h"
#include "core/pos.h"

namespace varnok::client {
struct KeyBindings;
}

namespace varnok::client::debug {

// "north" .. "north-west" for a yaw in radians; yaw 0 is north, east a quarter turn on.
std::string_view facing_name(float yaw);
// "{:.0} KiB" below 1 MiB, else "{:.1} MiB".
std::string format_size(uint64_t bytes);
// 1 simple, 2 classic, 3 beautiful for the renderer's codes 0, 1, 2.
std::string_view lighting_mode_name(uint8_t mode);
std::string_view shadow_quality_name(uint8_t quality);
uint8_t next_lighting_mode(uint8_t mode);
uint8_t next_shadow_quality(uint8_t quality);
// The notice after cycling the shadow quality to `quality` in lighting mode `mode`.
std::string shadow_notice(uint8_t quality, uint8_t mode);
// The far-origin test's offsets and notice.
inline constexpr std::array<int32_t, 3> kFarOffset{3125, 0, 3125};
std::string teleport_notice(bool home, ChunkPos camera);

// What the overlay reads this frame.
struct OverlayInputs {
  // Frame statistics of the last completed second.
  float fps = 0;
  uint32_t presented = 0;
  float worst_frame_ms = 0;
  std::array<float, 7> worst_phases_ms{};  // net, remesh, advance, acquire, world, hud, present
  float worst_remesh_ms = 0, worst_remesh_mesh_ms = 0;
  uint32_t worst_remesh_chunks = 0;
  float worst_correction = 0, vertical_share = 0, worst_divergence = 0;
  uint32_t footing_changes = 0, terrain_conflicts = 0;
  bool unloaded = false;
  uint64_t buffers_created = 0, buffers_reused = 0;
  uint64_t tick = 0, confirmed = 0;

  ChunkPos camera_chunk;
  std::array<float, 3> camera_offset{};
  float yaw = 0;
  std::optional<uint64_t> seed;
  std::optional<bool> flying;

  uint64_t chunks_held = 0, meshed = 0, drawn = 0, queued = 0;
  uint32_t view_distance = 0;
  uint64_t horizon_held = 0, horizon_queued = 0, summaries_waiting = 0;
  uint64_t material_names = 0, textured_materials = 0;
  render::VramUsage vram;

  bool has_sky = false;  // keyframes and a day that turns
  float day_fraction = 0, daylight = 0;
  bool local_time = false;

  std::string adapter, backend;
  bool borders = false;
  uint8_t lighting_mode = 1, shadow_quality = 2;
  std::optional<std::string> present_mode;
  bool vsync = true;
  std::string status;

  struct Stack {
    std::string material;  // already "#id" when the name table lacks it
    uint32_t units = 0;
  };
  std::vector<Stack> stacks;
  uint32_t selected_slot = 0;
  std::optional<std::pair<std::string, std::string>> tool;  // name and brush
  struct Aim {
    std::array<int32_t, 3> cell{}, normal{};
    std::optional<std::array<int64_t, 3>> across;  // absolute cell across the face
  };
  std::optional<Aim> aim;

  // What the player sees on the input each action is bound to now, by action id; an unbound
  // action is absent, and a hint for it is left out rather than naming a key that does nothing.
  std::map<std::string, std::string, std::less<>> keys;
};

// The display text of every action's effective binding, for `OverlayInputs::keys`.
std::map<std::string, std::string, std::less<>> bound_key_texts(const KeyBindings& bindings);

// Exactly sixteen lines.
std::vector<std::string> overlay_lines(const OverlayInputs& in);

}  // namespace varnok::client::debug
