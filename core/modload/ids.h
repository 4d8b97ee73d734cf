// The id rule shared by mods, world options and settings, and the split of one
// dependency entry ("core >=0.1, <2") into a mod id and a version requirement.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/semver.h"

namespace varnok::modload::manifest {

// Not empty, a lowercase ASCII letter first, then only lowercase ASCII letters,
// ASCII digits and `_`.
bool is_valid_id(std::string_view text);

// The engine's own namespace ("engine:air", "engine:unknown"), which no mod
// may take as its id.
inline constexpr std::string_view kEngineNamespace = "engine";
// The longest mod id, in bytes: the id prefixes every content id and stored
// key of the mod and is shown on every player's screen.
inline constexpr std::size_t kMaxModIdBytes = 64;

// Why a text that keeps the id rule still cannot name a mod (the engine's
// namespace, or longer than kMaxModIdBytes), or none when it can.
std::optional<std::string> mod_id_refusal(std::string_view id);

// Trims Unicode white space, splits at the first white space left: the id before
// it, the trimmed rest as the requirement ("*" when there is no white space).
// None when the id breaks the id rule or the requirement does not parse.
std::optional<std::pair<std::string, semver::Requirement>> parse_requirement(std::string_view entry);

}  // namespace varnok::modload::manifest
