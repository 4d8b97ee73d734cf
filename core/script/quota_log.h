// One warning per mod and quota, however often the mod asks past it: the
// refusals are counted, and the first tick in which a mod is refused a quota
// is reported once, with how many refusals it saw.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/script/lua.h"
#include "core/script/ports/quota.h"
#include "core/script/sandbox.h"

namespace varnok::script {

class QuotaLog {
 public:
  // Counts one refusal of the mod's quota.
  void refused(std::string_view mod_id, const QuotaRefusal& refusal);
  // Logs the warning of every mod and quota refused for the first time since
  // the last flush; later refusals of the same are only counted.
  void flush();
  // Every refusal counted so far of that mod and quota.
  uint64_t refusals(std::string_view mod_id, std::string_view quota);

 private:
  struct Tally {
    uint64_t limit = 0;
    uint64_t count = 0;
    bool logged = false;
  };
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Tally> tallies_;
  bool unlogged_ = false;
};

// Block and fluid writes one mod may queue in one tick: plenty for building
// by hand, while the paced stamps take whole structures. Each is the most a
// mod alone gets; among several, each mod's is its share of the world's
// writes a tick. The block writes of all mods are the server's edit queue,
// less what the stamps keep, so a mod's share is its place in that queue.
inline constexpr uint64_t kBlockWritesPerTick = 3840;
inline constexpr uint64_t kFluidWritesPerTick = 4096;
inline constexpr uint64_t kWorldFluidWritesPerTick = 16384;

// One mod's part of a world's writes a tick among `mods`, at least one.
constexpr uint64_t write_share(uint64_t total, uint64_t per_mod, uint64_t mods) {
  const uint64_t share = total / (mods == 0 ? 1 : mods);
  return share == 0 ? 1 : (share < per_mod ? share : per_mod);
}

// Writes of one kind a mod queues in one window of its VM (a tick, or a
// chunk for a generation worker): past the limit, every further write of that
// window is refused.
struct WindowQuota {
  WindowQuota(std::shared_ptr<const LogWindow> w, QuotaRefusal r) : window(std::move(w)), refusal(std::move(r)) {}
  std::shared_ptr<const LogWindow> window;
  QuotaRefusal refusal;  // its limit is the quota
  uint64_t counted = 0;  // the window `used` counts in
  uint64_t used = 0;
};

// What a mod's write functions count in.
struct WriteQuotas {
  std::string mod_id;
  std::shared_ptr<QuotaLog> log;
  std::shared_ptr<WindowQuota> blocks;
  std::shared_ptr<WindowQuota> fluids;
};

// What a mod is told past its writes of one tick.
QuotaRefusal block_write_refusal(std::string_view mod_id, uint64_t limit);
QuotaRefusal fluid_write_refusal(std::string_view mod_id, uint64_t limit);

// Counts one write of the mod; one past the quota raises its refusal.
void take_window_quota(lua_State* L, QuotaLog& log, const std::string& mod_id, WindowQuota& quota);

// Counts the refusal and raises its text as the error of the mod's call.
[[noreturn]] void raise_refusal(lua_State* L, QuotaLog& log, std::string_view mod_id, const QuotaRefusal& refusal);

}  // namespace varnok::script
