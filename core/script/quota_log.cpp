/*
 * Tallies refusals per mod and quota name and logs each pair once. A write past its window's limit
 * goes from take_window_quota to raise_refusal, which counts it and then raises the Lua error; the
 * next flush reports pairs not yet logged. One mutex guards the tallies and the unlogged flag.
 */
#include "core/script/quota_log.h"

#include "core/log.h"
#include "core/script/registry.h"

namespace varnok::script {

void QuotaLog::refused(std::string_view mod_id, const QuotaRefusal& refusal) {
  std::lock_guard lock(mutex_);
  Tally& tally = tallies_[{std::string(mod_id), refusal.quota}];
  tally.limit = refusal.limit;
  ++tally.count;
  // Lets flush skip walking the map; a pair already logged does not set it again.
  if (!tally.logged) unlogged_ = true;
}

void QuotaLog::flush() {
  std::lock_guard lock(mutex_);
  if (!unlogged_) return;
  unlogged_ = false;
  for (auto& [key, tally] : tallies_) {
    if (tally.logged) continue;
    tally.logged = true;
    log::warn(kLogTarget,
              "a mod asked for more than its quota allows and was refused; further refusals are not logged",
              {{"mod_id", key.first}, {"quota", key.second}, {"limit", tally.limit}, {"refused", tally.count}});
  }
}

QuotaRefusal block_write_refusal(std::string_view mod_id, uint64_t limit) {
  return QuotaRefusal{"block writes a tick", limit,
                      "set_block: mod `" + std::string(mod_id) + "` already asked for " + std::to_string(limit) +
                          " block writes this tick, its share of the world's; write the rest on later ticks, or "
                          "stamp a schematic"};
}

QuotaRefusal fluid_write_refusal(std::string_view mod_id, uint64_t limit) {
  return QuotaRefusal{"fluid writes a tick", limit,
                      "set_fluid: mod `" + std::string(mod_id) + "` already asked for " + std::to_string(limit) +
                          " fluid writes this tick, its share of the world's; write the rest on later ticks"};
}

void take_window_quota(lua_State* L, QuotaLog& log, const std::string& mod_id, WindowQuota& quota) {
  // The count restarts at the first write seen in a new window, so nothing else has to reset it.
  if (quota.counted != quota.window->number) {
    quota.counted = quota.window->number;
    quota.used = 0;
  }
  // With a limit of 3, writes finding `used` at 0, 1 and 2 pass; the fourth raises and leaves it
  // at 3.
  if (quota.used >= quota.refusal.limit) raise_refusal(L, log, mod_id, quota.refusal);
  ++quota.used;
}

void raise_refusal(lua_State* L, QuotaLog& log, std::string_view mod_id, const QuotaRefusal& refusal) {
  // Counted first, because the raise does not return.
  log.refused(mod_id, refusal);
  lua::raise(L, refusal.message);
}

uint64_t QuotaLog::refusals(std::string_view mod_id, std::string_view quota) {
  std::lock_guard lock(mutex_);
  auto found = tallies_.find({std::string(mod_id), std::string(quota)});
  return found != tallies_.end() ? found->second.count : 0;
}

}  // namespace varnok::script
