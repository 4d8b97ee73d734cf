/*
 * Turns tool and block records into one table of speeds per material for each tool. It first
 * indexes the blocks by tag, then walks a tool's speeds twice: tag keys fill the table, and block
 * keys follow and overwrite what the tags left. That order of the two walks is what gives a
 * block's own speed precedence, whatever the order of the pairs.
 */
#include "core/script/api/tool_speeds.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "core/log.h"

namespace varnok::script::vm {

std::map<std::string, SpeedTable> apply_tool_speeds(const std::vector<ToolRecord>& tools,
                                                    const std::vector<BlockRecord>& blocks,
                                                    const std::map<std::string, MaterialId>& block_ids) {
  // Tag -> the blocks carrying it, built once rather than walking every block
  // for every tag key of every tool.
  std::unordered_map<std::string_view, std::vector<const BlockRecord*>> carriers;
  for (const BlockRecord& block : blocks) {
    for (const std::string& tag : block.tags) {
      // The views and pointers refer into `blocks`, which must stay unchanged while `carriers` is
      // in use.
      auto& list = carriers[tag];
      // Blocks are walked one at a time, so a tag repeated on one block can only meet that block
      // at the end of the list.
      if (list.empty() || list.back() != &block) list.push_back(&block);
    }
  }

  std::map<std::string, SpeedTable> out;
  for (const ToolRecord& tool : tools) {
    SpeedTable table;
    for (const auto& [key, speed] : tool.speeds) {
      if (key.empty() || key.front() != '#') continue;
      const std::string_view tag = std::string_view(key).substr(1);
      auto found = carriers.find(tag);
      if (found == carriers.end()) {
        log::warn(kToolSpeedsLogTarget, "register_tool: speeds names a tag no block carries; ignored",
                  {{"tool", tool.id}, {"tag", tag}});
        continue;
      }
      for (const BlockRecord* block : found->second) {
        auto material = block_ids.find(block->id);
        if (material == block_ids.end()) continue;
        // A block reached through several tags keeps the higher speed: 2 from one and 3 from
        // another leave 3.
        auto [entry, inserted] = table.try_emplace(material->second, speed);
        if (!inserted) entry->second = std::max(entry->second, speed);
      }
    }
    for (const auto& [key, speed] : tool.speeds) {
      if (!key.empty() && key.front() == '#') continue;
      auto material = block_ids.find(key);
      if (material != block_ids.end()) table[material->second] = speed;
    }
    out.emplace(tool.id, std::move(table));
  }
  return out;
}

}  // namespace varnok::script::vm
