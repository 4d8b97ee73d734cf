// The entries of the content tables a player receives once, after logging in:
// what the server's mods registered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/wire/records.h"

namespace varnok::wire {

// A material's world-varying tint.
struct MaterialTint {
  uint8_t strength = 0;  // 255ths
  uint16_t scale = 0;    // blocks per period
  Rgb8 low{};            // multipliers in 128ths
  Rgb8 high{};
  friend bool operator==(const MaterialTint&, const MaterialTint&) = default;
};

// The dip of a flickering light.
struct MaterialFlicker {
  uint8_t depth = 0;  // 255ths of the light
  uint8_t rate = 0;   // steps a second, 1 to 30
  friend bool operator==(const MaterialFlicker&, const MaterialFlicker&) = default;
};

// One registered block or item.
struct MaterialEntry {
  std::optional<std::string> step_sound;
  // The material's number as the client uses it in every other message.
  uint16_t material = 0;
  std::string id;
  // True for a block, false for an item.
  bool placeable = false;
  std::optional<Bytes32> texture;
  bool transparent = false;
  bool cutout = false;
  bool passable = false;
  bool sway = false;
  bool billboard = false;
  bool billboard_cross = false;
  float friction = 0;
  std::optional<MaterialTint> tint;
  bool whole = false;
  std::optional<std::string> model;
  std::optional<MaterialFlicker> flicker;
  // The name players are shown; empty when the mod registered none.
  std::string name = {};
  friend bool operator==(const MaterialEntry&, const MaterialEntry&) = default;
};

struct ToolEntry {
  std::string id;
  // The display name, or the id when the tool has none.
  std::string name;
  // "block" or "subnode".
  std::string brush;
  // What a player digs with holding nothing; the client takes the first so marked.
  bool is_default = false;
  friend bool operator==(const ToolEntry&, const ToolEntry&) = default;
};

struct FluidEntry {
  // 1 to 15, as fluid layers number it.
  uint8_t index = 0;
  std::string id;
  // The material it is drawn as.
  uint16_t material = 0;
  // What a submerged camera sees.
  Rgb8 colour{};
  float opacity = 0;
  friend bool operator==(const FluidEntry&, const FluidEntry&) = default;
};

struct ActionEntry {
  std::string id;
  std::string description;
  std::string mod;
  // A physical key name such as "KeyF"; empty when none.
  std::string default_key;
  friend bool operator==(const ActionEntry&, const ActionEntry&) = default;
};

struct SoundEntry {
  std::string id;
  std::string mod;
  std::optional<Bytes32> file;
  float gain = 0;
  float pitch_variance = 0;
  friend bool operator==(const SoundEntry&, const SoundEntry&) = default;
};

struct SoundBinding {
  std::string cue;
  // The bound sound id.
  std::string sound;
  // The binding mod.
  std::string mod;
  friend bool operator==(const SoundBinding&, const SoundBinding&) = default;
};

struct HudScriptEntry {
  std::string mod;
  std::optional<Bytes32> script;
  // Virtual pixels at the bottom of the HUD canvas kept clear of the engine's sheets.
  uint16_t reserve = 0;
  friend bool operator==(const HudScriptEntry&, const HudScriptEntry&) = default;
};

// A registered font or picture.
struct AssetEntry {
  std::string id;
  std::string mod;
  std::optional<Bytes32> file;
  friend bool operator==(const AssetEntry&, const AssetEntry&) = default;
};

struct ModelEntry {
  std::string id;
  std::string mod;
  std::optional<Bytes32> file;
  float scale = 1;
  // The model's skin picture.
  std::optional<Bytes32> texture;
  friend bool operator==(const ModelEntry&, const ModelEntry&) = default;
};

// One setting on a player's settings screen.
inline constexpr uint8_t kSettingChoice = 1;

struct ModSettingEntry {
  std::string mod;
  // Qualified.
  std::string id;
  std::string name;
  std::string description;
  // kSettingChoice for a drop-down of `options`; any other value is a checkbox. The server
  // sends a choice exactly when the setting has options.
  uint8_t kind = 0;
  std::vector<std::string> options;
  // Zero-based: an option index, or 0 or 1 for a checkbox.
  uint32_t default_value = 0;
  friend bool operator==(const ModSettingEntry&, const ModSettingEntry&) = default;
};

// The theme a mod chose for the client's own screens.
struct ThemeEntry {
  std::string mod;
  std::optional<std::string> font;
  std::optional<std::string> text_font;
  std::optional<Bytes32> sheet;
  std::optional<Bytes32> button;
  std::optional<Rgba> text_colour;
  std::optional<Rgba> heading_colour;
  std::optional<Rgba> background_colour;
  std::optional<Rgba> button_colour;
  std::optional<Rgba> accent_colour;
  friend bool operator==(const ThemeEntry&, const ThemeEntry&) = default;
};

}  // namespace varnok::wire
