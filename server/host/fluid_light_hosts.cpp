/*
 * Gives mods block-level access to shared fluid and light stores, taking the store's read or write
 * access for the length of each call. When that access fails, reads give an empty, missing or zero
 * answer and writes report no change. Plain fluid writes go straight to the cell, while writes
 * made for a named mod first pass a quota on chunks that wait for their stored fluid.
 */
#include "server/host/fluid_light_hosts.h"

namespace varnok::host {

FluidWord FluidHost::fluid_at(std::string_view domain, BlockPos pos) {
  auto store = store_->read();
  if (!store.ok()) return {};
  auto it = (*store)->domains().find(std::string(domain));
  if (it == (*store)->domains().end()) return {};
  return it->second.fluid_at(pos);
}

// Applies no quota and records nothing in `waiting_`; only `set_fluid_for` does both.
bool FluidHost::set_fluid(std::string_view domain, BlockPos pos, FluidWord word) {
  auto store = store_->write();
  if (!store.ok()) return false;
  return fluid::set_fluid_cell((*store)->domain_fluid(std::string(domain)), pos, word);
}

Result<bool, script::QuotaRefusal> FluidHost::set_fluid_for(std::string_view mod_id, std::string_view domain,
                                                            BlockPos pos, FluidWord word) {
  // Write access is held until the return, so the quota check, the entry in `waiting_` and the
  // cell write happen as one step.
  auto store = store_->write();
  if (!store.ok()) return false;
  const ChunkPos chunk = chunk_of(pos);
  // An entry still counts while the chunk has a layer in memory but its stored fluid has not come
  // in; losing the layer or loading the fluid ends the wait.
  const auto waits = [&](const std::string& name, ChunkPos c) {
    auto it = (*store)->domains().find(name);
    return it != (*store)->domains().end() && it->second.fluid_loaded.count(c) == 0 &&
           it->second.layers.count(c) != 0;
  };
  const std::string name(domain);
  // Clearing what is not there makes no state for a domain nobody wrote to.
  if (!word.is_wet() && !(*store)->domains().contains(name)) return false;
  // Only a wet write that makes a new waiting chunk can pass the quota.
  if (word.is_wet()) {
    auto it = (*store)->domains().find(name);
    const bool loaded = it != (*store)->domains().end() && it->second.fluid_loaded.count(chunk) != 0;
    const bool held = it != (*store)->domains().end() && it->second.layers.count(chunk) != 0;
    // A chunk that already has a layer costs nothing more, even if another mod's write made it
    // wait.
    if (!loaded && !held) {
      auto& mine = waiting_[std::string(mod_id)];
      if (mine.size() >= waiting_quota_) {
        // Stale entries are dropped only when the quota looks full, so ordinary writes skip the
        // scan. With a quota of 2 and one of the two chunks since loaded, the set shrinks to 1 and
        // the write goes on; with both still waiting it is refused.
        std::erase_if(mine, [&](const auto& entry) { return !waits(entry.first, entry.second); });
      }
      if (mine.size() >= waiting_quota_) {
        return script::QuotaRefusal{"waiting fluid chunks", waiting_quota_,
                                    "set_fluid: mod `" + std::string(mod_id) + "` already wrote fluid into " +
                                        std::to_string(waiting_quota_) +
                                        " chunks that are not loaded, its share of the world's; write where "
                                        "players are"};
      }
      mine.emplace(name, chunk);
    }
  }
  return fluid::set_fluid_cell((*store)->domain_fluid(name), pos, word);
}

std::optional<uint8_t> FluidHost::fluid_id(std::string_view fluid) {
  auto store = store_->read();
  if (!store.ok()) return std::nullopt;
  return (*store)->fluid_table().id_of(fluid);
}

uint16_t LightHost::light_at(std::string_view domain, BlockPos pos) {
  auto store = store_->read();
  if (!store.ok()) return 0;
  return (*store)->light_at(domain, pos);
}

}  // namespace varnok::host
