// Block-level reads and writes of the simulation's fluid and light for mods.
// Neither loads a chunk: a chunk the stores do not hold reads dry and dark.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "core/light.h"
#include "core/script/ports/fluid_port.h"
#include "core/script/ports/light_port.h"
#include "server/fluid/store.h"
#include "server/host/mod_quotas.h"
#include "server/world/rw_guarded.h"

namespace varnok::host {

class FluidHost final : public script::FluidPort {
 public:
  explicit FluidHost(std::shared_ptr<RwGuarded<FluidStore>> store, uint64_t waiting_quota = kModWaitingFluidChunks)
      : store_(std::move(store)), waiting_quota_(waiting_quota) {}

  FluidWord fluid_at(std::string_view domain, BlockPos pos) override;
  // Whether the block's word changed; the next fluid step settles it.
  bool set_fluid(std::string_view domain, BlockPos pos, FluidWord word) override;
  // A wet write into a chunk whose stored fluid is not in memory keeps a
  // chunk of fluid waiting for it; a mod may keep `waiting_quota` so.
  Result<bool, script::QuotaRefusal> set_fluid_for(std::string_view mod_id, std::string_view domain, BlockPos pos,
                                                   FluidWord word) override;
  std::optional<uint8_t> fluid_id(std::string_view fluid) override;

 private:
  std::shared_ptr<RwGuarded<FluidStore>> store_;
  uint64_t waiting_quota_;
  // The chunks each mod's writes left waiting, pruned as they come in or dry.
  std::map<std::string, std::set<std::pair<std::string, ChunkPos>>, std::less<>> waiting_;
};

class LightHost final : public script::LightPort {
 public:
  explicit LightHost(std::shared_ptr<RwGuarded<LightStores>> store) : store_(std::move(store)) {}

  uint16_t light_at(std::string_view domain, BlockPos pos) override;

 private:
  std::shared_ptr<RwGuarded<LightStores>> store_;
};

}  // namespace varnok::host
