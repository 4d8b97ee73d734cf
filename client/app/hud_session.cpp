// The session's side of the HUD scripts: the snapshot of the player's state
// they draw from, their notices, the pictures they drew and the band they
// keep free at the bottom of the window.
#include <algorithm>
#include <cmath>

#include "client/app/app.h"
#include "core/script/hud_vm.h"

namespace varnok::client {

namespace {

// A material missing from the table is shown by its number, so 77 reads "#77" and the name is
// never left out.
std::string material_name(const std::map<MaterialId, std::string>& names, MaterialId material) {
  auto it = names.find(material);
  return it != names.end() ? it->second : std::string("#").append(std::to_string(material));
}

script::HudSlot hud_slot(const wire::WireStack& stack, const std::map<MaterialId, std::string>& names) {
  script::HudSlot slot;
  slot.name = material_name(names, stack.material);
  slot.cells = stack.cells;
  slot.detail = stack.detail;
  slot.units = stack.units;
  slot.shape = stack.shape;
  slot.material = stack.material;
  return slot;
}

script::HudValue hud_value(const wire::HudValue& value) {
  // Each wire alternative is unwrapped to its plain value. A new alternative needs its own branch
  // here, since nothing is returned after the last one.
  return std::visit(
      [](const auto& v) -> script::HudValue {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, wire::HudValue::Number>) return v.value;
        if constexpr (std::is_same_v<T, wire::HudValue::Text>) return v.value;
        if constexpr (std::is_same_v<T, wire::HudValue::Flag>) return v.value;
      },
      value.value);
}

}  // namespace

// Dig progress as whole thousandths, truncated: 0.9999 gives 999, and 1.7 is capped at 1000. The
// cap comes before the cast because a float beyond the range of uint16_t has no defined
// conversion.
uint16_t hud_dig_thousandths(float progress) {
  const float thousandths = progress * 1000.0f;
  if (!(thousandths >= 1.0f)) return 0;  // below one, or not a number
  return static_cast<uint16_t>(std::min(thousandths, 1000.0f));
}

script::HudInput App::hud_frame_input() {
  script::HudInput input;
  // Empty slots are kept as nullopt, so positions in carried still match the hotbar and the
  // selected slot number.
  for (const std::optional<wire::WireStack>& stack : pushed.hotbar) {
    input.carried.push_back(stack ? std::optional(hud_slot(*stack, tables.names)) : std::nullopt);
  }
  if (std::optional<wire::WireStack> offhand = offhand_stack()) input.offhand = hud_slot(*offhand, tables.names);
  if (body) {
    if (std::optional<AimHit> hit = aim_target(); hit && body) {
      // The hit cell is counted from the body's chunk, while the material lookup takes world
      // cells. A cell whose material is not held counts as air.
      const ChunkPos c = body->chunk;
      const std::array<int32_t, 3> world_cell{c.x * kChunkCells + hit->cell[0], c.y * kChunkCells + hit->cell[1],
                                              c.z * kChunkCells + hit->cell[2]};
      const MaterialId material = held_cell_material(world_cell).value_or(kAir);
      input.aim = script::HudAim{material_name(tables.names, material), hit->cell[0], hit->cell[1], hit->cell[2],
                                 material};
    }
  }
  if (pushed.dig) {
    input.digging = true;
    input.dig_progress = hud_dig_thousandths(pushed.dig->progress);
  }
  // An index past the tool table leaves the tool unset.
  if (selected_tool < tools.size()) {
    const wire::ToolEntry& tool = tools[selected_tool];
    input.tool = script::HudTool{tool.id, tool.name, tool.brush};
  }
  for (const auto& [mod, values] : pushed.hud_values) {
    script::HudValues& out = input.values[mod];
    for (const auto& [name, value] : values) out.insert_or_assign(name, hud_value(value));
  }
  // Chunks are 16 blocks wide: chunk -1 with offset 3 gives -13. Converting to double before
  // multiplying keeps the fraction far from the origin.
  input.x = static_cast<double>(camera_chunk.x) * 16.0 + camera_offset[0];
  input.y = static_cast<double>(camera_chunk.y) * 16.0 + camera_offset[1];
  input.z = static_cast<double>(camera_chunk.z) * 16.0 + camera_offset[2];
  input.yaw = yaw;
  input.pitch = pitch;
  input.time_of_day = weather.day_fraction;
  input.selected = pushed.selected_slot;
  return input;
}

void App::run_hud_scripts() {
  if (!body || hud == nullptr) return;
  const script::HudInput input = hud_frame_input();
  for (script::HudNotice& notice : hud->draw_frame(input)) notify(std::move(notice.text));
}

// Gathers the hashes of the images in the HUD's current frame. An image drawn twice is listed
// twice, and without a HUD the list passed on is empty.
std::map<ContentHash, ui::PictureTexture> App::hud_picture_textures(ui::UiContext& ui) {
  std::vector<ContentHash> hashes;
  if (hud != nullptr) {
    for (const script::HudCommand& command : hud->frame().commands()) {
      if (const auto* image = std::get_if<script::HudImage>(&command)) hashes.push_back(image->hash);
    }
  }
  return pictures.ensure(ui, hashes);
}

// The reserve is measured against a window 1080 high, so 540 becomes 400 at height 800. Width
// plays no part, and height must not be negative, as std::clamp needs ordered bounds.
float App::scaled_hud_size(float /*width*/, float height) const {
  if (!settings.hud_visible) return 0.0f;
  const float band = static_cast<float>(pushed.hud_reserve) / 1080.0f * height;
  return std::clamp(band, 0.0f, height);
}

}  // namespace varnok::client
