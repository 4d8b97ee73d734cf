// What the server pushes besides the world: its sounds and their cues, mod
// settings, HUD values, the player's inventory views and hotbar, hover lines,
// badges over entities and the dig display. Each table is replaced whole when
// it arrives again.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "client/app/snapshot.h"
#include "client/texture/decode.h"
#include "core/cells.h"
#include "core/model/model.h"
#include "core/wire/content_tables.h"
#include "core/wire/server_message.h"
#include "core/wire/widget.h"

namespace varnok::client {

// A model's skin as the session keeps it for drawing icons: RGBA8 texels, rows
// from the top, from the skin table's memory resource (the session total's).
struct HeldSkin {
  using allocator_type = std::pmr::polymorphic_allocator<>;

  HeldSkin() = default;
  explicit HeldSkin(const allocator_type& alloc) : pixels(alloc) {}
  HeldSkin(const HeldSkin&) = default;
  HeldSkin(HeldSkin&&) noexcept = default;
  HeldSkin(const HeldSkin& other, const allocator_type& alloc)
      : pixels(other.pixels, alloc), width(other.width), height(other.height) {}
  HeldSkin(HeldSkin&& other, const allocator_type& alloc)
      : pixels(std::move(other.pixels), alloc), width(other.width), height(other.height) {}
  HeldSkin& operator=(const HeldSkin&) = default;
  HeldSkin& operator=(HeldSkin&&) = default;

  std::pmr::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};
using SkinTable = std::pmr::map<std::string, HeldSkin>;

// Sound messages in arrival order, for the audio update to play.
using SoundEvent =
    std::variant<wire::ServerMessage::PlayLoop, wire::ServerMessage::StopLoop, wire::ServerMessage::PlaySound>;

struct Badge {
  wire::Bytes32 picture{};
  float seconds = 0;
  float size = 0;
  wire::Rgba colour{};
  uint8_t count = 0;
  SessionTime expiry{};
};
// Allocated through the session's total: a badge may wait for an entity never shown, and the
// server picks the ids.
using BadgeTable = std::pmr::map<uint64_t, Badge>;

struct DigDisplay {
  CellPos target;
  float progress = 0;
};

struct SessionTables {
  static constexpr uint16_t kMaxHudReserve = 540;
  static constexpr std::size_t kHotbarSlots = 9;
  static constexpr std::string_view kMainView = "player:main";
  // The longest a badge stays up, whatever the server asks.
  static constexpr float kMaxBadgeSeconds = 30;
  // Mods whose HUD values are held: many times the HUD scripts a server may push.
  static constexpr std::size_t kMaxHudValueMods = 64;

  std::vector<wire::SoundEntry> sounds;
  // Cue to sound id.
  std::map<std::string, std::string> sound_bindings;
  std::deque<SoundEvent> sound_events;
  std::vector<wire::ModSettingEntry> settings;
  // The player's choices for this world's mod settings, by setting id.
  std::map<std::string, uint32_t> setting_choices;
  uint16_t hud_reserve = 0;
  // The values of at most kMaxHudValueMods mods; a mod past them is refused, told once.
  std::map<std::string, std::map<std::string, wire::HudValue>> hud_values;
  bool told_hud_values_full = false;

  // Models and their skins by model name.
  std::map<std::string, std::shared_ptr<const model::Model>> models;
  // Counted at the total's resource once the session has charged its stores to it.
  SkinTable skins;

  std::vector<wire::WireStack> inventory;
  std::map<std::string, std::vector<std::optional<wire::WireStack>>> views;
  // What the player carries on the pointer, by the view that reported it.
  std::map<std::string, wire::WireStack> carried;
  // Nine slots once the main view has arrived.
  std::vector<std::optional<wire::WireStack>> hotbar;
  uint16_t selected_slot = 0;
  // Material to the line shown when the player points at it.
  std::map<MaterialId, std::string> hover_lines;
  BadgeTable badges;
  std::optional<DigDisplay> dig;
};

}  // namespace varnok::client
