// Tool speeds by block tag. A tool's `speeds` may name a block by its
// qualified id or every block carrying a tag by "#tag". Tags cannot be resolved
// while mods register (a block of a later mod must be reached too), so the
// server resolves them once the window has closed, from the records its
// registry readers made.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/cells.h"

namespace varnok::script::vm {

inline constexpr const char* kToolSpeedsLogTarget = "varnok_core::script::vm";

struct ToolRecord {
  std::string id;  // qualified
  // Keys as filed in "varnok.tools": "#tag", or a qualified block id.
  std::vector<std::pair<std::string, float>> speeds;
};

struct BlockRecord {
  std::string id;  // qualified
  std::vector<std::string> tags;
};

using SpeedTable = std::map<MaterialId, float>;

// Each tool's dig speed on every material its `speeds` reach, by tool id. A
// speed named for a block beats any reached through a tag; where tags overlap
// the higher speed wins; the order of the pairs does not matter. A block key
// missing from `block_ids` is dropped silently; a tag no block carries
// contributes nothing and is warned about once per tool that names it. Every
// tool appears, with an empty table when nothing is reached.
std::map<std::string, SpeedTable> apply_tool_speeds(const std::vector<ToolRecord>& tools,
                                                    const std::vector<BlockRecord>& blocks,
                                                    const std::map<std::string, MaterialId>& block_ids);

}  // namespace varnok::script::vm
