// The id rule shared by mods, world options and settings, and the split of one
// dependency entry ("core >=0.1, <2") into a mod id and a version requirement.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/semver.h"

namespace varnok::modload::manifest {

// Not empty, a lowercase ASCII letter first, then only lowercase ASCII letters,
// ASCII digits and `_`.
bool is_valid_id(std::string_view text);

// Trims Unicode white space, splits at the first white space left: the id before
// it, the trimmed rest as the requirement ("*" when there is no white space).
// None when the id breaks the id rule or the requirement does not parse.
std::optional<std::pair<std::string, semver::Requirement>> parse_requirement(std::string_view entry);

}  // namespace varnok::modload::manifest
