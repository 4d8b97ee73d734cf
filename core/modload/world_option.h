// The choices a mod declares in its manifest: world options, fixed when a world is
// made, and player settings, answered per player. Both are a toggle (no options)
// or a choice among option texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnok::modload {

// The value of one world option in one world.
struct WorldOptionValue {
  enum class Kind { Toggle, Choice };
  Kind kind = Kind::Toggle;
  bool toggle = false;
  std::string choice = {};  // one of the option's texts, for a choice

  static WorldOptionValue make_toggle(bool on) { return {Kind::Toggle, on, {}}; }
  static WorldOptionValue make_choice(std::string text) { return {Kind::Choice, false, std::move(text)}; }
  friend bool operator==(const WorldOptionValue&, const WorldOptionValue&) = default;
};

// One `[[world_option]]` table.
struct WorldOption {
  std::string id = {};
  std::string name = {};
  std::string description = {};
  std::vector<std::string> options = {};  // empty: a toggle
  // A toggle: 0 off, 1 on. A choice: the one-based position of the standing option.
  std::uint32_t default_ = 1;

  // The value for the text a world holds for this option ("true"/"false" for a
  // toggle, an option's own text for a choice), compared byte for byte. No text,
  // or a text that matches nothing, gives the declared default.
  WorldOptionValue value_from_text(std::optional<std::string_view> text) const;

  friend bool operator==(const WorldOption&, const WorldOption&) = default;
};

// One `[[setting]]` table: the same shape as a world option, a different meaning.
struct ManifestSetting {
  std::string id = {};
  std::string name = {};
  std::string description = {};
  std::vector<std::string> options = {};
  std::uint32_t default_ = 1;

  friend bool operator==(const ManifestSetting&, const ManifestSetting&) = default;
};

// The reason the entry at `index` of a list breaks a rule, or none. Earlier
// entries of the same list are checked for a repeated id.
std::optional<std::string> check_world_option(const std::vector<WorldOption>& list, std::size_t index);
std::optional<std::string> check_setting(const std::vector<ManifestSetting>& list, std::size_t index);

}  // namespace varnok::modload
