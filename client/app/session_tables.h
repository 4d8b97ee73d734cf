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
#include <optional>
#include <string>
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
  std::map<std::string, texture::Image> skins;

  std::vector<wire::WireStack> inventory;
  std::map<std::string, std::vector<std::optional<wire::WireStack>>> views;
  // What the player carries on the pointer, by the view that reported it.
  std::map<std::string, wire::WireStack> carried;
  // Nine slots once the main view has arrived.
  std::vector<std::optional<wire::WireStack>> hotbar;
  uint16_t selected_slot = 0;
  // Material to the line shown when the player points at it.
  std::map<MaterialId, std::string> hover_lines;
  std::map<uint64_t, Badge> badges;
  std::optional<DigDisplay> dig;
};

}  // namespace varnok::client
