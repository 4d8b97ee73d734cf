// The mods' reads of the world: a block, the top surface of a column, whether
// a sight line is clear, what a player's crosshair is on and which way a
// player looks. Blocks are seen only while the tick lends the world to a hook
// call; at any other time the answer is "no world". Nothing here loads or
// generates a chunk: a chunk that is not resident is an answer of its own.
#pragma once

#include <memory>
#include <vector>

#include "core/script/ports/world_read_port.h"
#include "server/fluid/store.h"
#include "server/host/presentation_hosts.h"
#include "server/lease/world_lease.h"
#include "server/state/shared_state.h"

namespace varnok::host {

// What the world read host reads besides the lease; every part but the lease
// may be missing, and then its answers are left out.
struct WorldReadParts {
  std::shared_ptr<WorldLease> lease;
  std::shared_ptr<const std::vector<MaterialId>> passable;  // ascending
  std::shared_ptr<RwGuarded<FluidStore>> fluid;
  std::shared_ptr<Guarded<PlayerMap>> players;
  std::shared_ptr<SharedEntities> entities;
};

class WorldReadHost final : public script::WorldReadPort {
 public:
  explicit WorldReadHost(WorldReadParts parts) : parts_(std::move(parts)) {}

  script::Sight line_of_sight(std::string_view domain, script::Point from, script::Point to) override;
  std::optional<script::BlockRead> block_at(std::string_view domain, BlockPos pos) override;
  std::optional<script::SurfaceHit> surface_at(std::string_view domain, int32_t x, int32_t z, int32_t from,
                                               uint32_t depth, bool skip_passable, bool skip_fluid) override;
  std::optional<script::AimHit> looking_at(const PlayerUuid& player) override;
  // Answers whenever the player is connected, lent world or not.
  std::optional<script::PlayerView> player_view(const PlayerUuid& player) override;

  // The most rows one surface search looks at.
  static constexpr uint32_t kMaxSurfaceRows = 256;

 private:
  WorldReadParts parts_;
};

}  // namespace varnok::host
