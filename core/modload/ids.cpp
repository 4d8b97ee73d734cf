/*
 * Checks ids byte by byte and splits dependency entries, using the Unicode helpers for white space
 * and `semver` for the version part. `parse_requirement` applies only `is_valid_id`, so a caller
 * that also needs `mod_id_refusal` must ask for it.
 */
#include "core/modload/ids.h"

#include <string>

#include "core/modload/unicode.h"

namespace varnok::modload::manifest {

bool is_valid_id(std::string_view text) {
  if (text.empty() || text[0] < 'a' || text[0] > 'z') return false;
  for (char c : text) {
    // Bytes of a multi-byte UTF-8 character fall outside these ranges, so non-ASCII text fails.
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> mod_id_refusal(std::string_view id) {
  if (id == kEngineNamespace) return "that namespace is the engine's own; choose another id";
  if (id.size() > kMaxModIdBytes)
    return "ids are at most " + std::to_string(kMaxModIdBytes) + " bytes long, not " + std::to_string(id.size());
  return std::nullopt;
}

std::optional<std::pair<std::string, semver::Requirement>> parse_requirement(std::string_view entry) {
  std::string_view trimmed = trim_white_space(entry);
  WhiteSpaceHit hit = find_white_space(trimmed);
  std::string_view id = trimmed;
  std::string_view requirement = "*";
  if (hit.offset != std::string_view::npos) {
    id = trimmed.substr(0, hit.offset);
    // White space can be several bytes long, so the whole hit is skipped: a no-break space after
    // "core" has offset 4 and length 2.
    requirement = trim_white_space(trimmed.substr(hit.offset + hit.length));
  }
  if (!is_valid_id(id)) return std::nullopt;
  auto parsed = semver::Requirement::parse(requirement);
  if (!parsed) return std::nullopt;
  return std::pair{std::string(id), std::move(*parsed)};
}

}  // namespace varnok::modload::manifest
