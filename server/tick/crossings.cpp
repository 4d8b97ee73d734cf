/*
 * Carries out queued transfers one at a time: look the entity up, ask the mods, work out the
 * target, make its chunk resident, then write the entity and last the player. A return before the
 * entity write leaves the entity where it was, though the hooks may have run by then. The entity
 * and player locks are taken one after the other, never nested, and neither is held while hooks
 * run.
 */
#include "server/tick/crossings.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/log.h"
#include "core/phys/voxel_world.h"
#include "core/script/dispatch.h"
#include "core/script/mod_vm.h"
#include "server/tick/mod_failures.h"

namespace varnok::tick {

namespace {

// The rounding to float can reach the next chunk just under a border: 15.9999999 blocks is about
// 0.99999999 chunks, which becomes 1.0 and so chunk 1.
int32_t chunk_coordinate(double blocks) {
  // The quotient goes through single precision, as the client's own sums do;
  // clamped first so that the narrowing never leaves the float range.
  const double quotient = blocks * 0.0625;
  if (std::isnan(quotient)) return 0;
  return phys::floor_cell(static_cast<float>(std::clamp(quotient, -double(FLT_MAX), double(FLT_MAX))));
}

bool inside_edge(ChunkPos c) {
  auto in = [](int32_t v) { return v >= kWorldEdgeMin && v <= kWorldEdgeMax; };
  return in(c.x) && in(c.y) && in(c.z);
}

// Whether every asked handler let the crossing through; each failure is reported.
bool crossing_allowed(script::ModVm* vm, const script::DomainCrossing& crossing, bool leaving) {
  if (vm == nullptr) return true;
  script::HookAnswer answer =
      leaving ? script::run_domain_crossing(*vm, "on_domain_exit", "varnok.domain_exiters", crossing)
              : script::run_domain_crossing(*vm, "on_domain_enter", "varnok.domain_enterers", crossing);
  disable_failed_mods(answer.failures, leaving ? "mod disabled after an on_domain_exit failure: "
                                               : "mod disabled after an on_domain_enter failure: ");
  return answer.allowed;
}

struct Found {
  std::string domain;
  std::optional<PlayerUuid> player;
};

// Copies out what transfer needs, since the read lock ends on return. The player is found by
// scanning, as the map goes from player to entity; it stays empty for an entity that is nobody's
// body. A store that cannot be read looks the same as a stale id.
std::optional<Found> find_entity(RwGuarded<ServerEntities>& entities, EntityId id) {
  auto read = entities.read();
  if (!read.ok()) return std::nullopt;
  const ServerEntities& store = **read;
  if (store.get(id) == nullptr) return std::nullopt;
  Found found{std::string(store.domain_of(id)), std::nullopt};
  for (const auto& [player, entity] : store.player_entities()) {
    if (entity == id) {
      found.player = player;
      break;
    }
  }
  return found;
}

void transfer(TickContext& ctx, TickFrame& frame, const TransferRequest& request) {
  std::optional<Found> found = find_entity(*entity_store(ctx), request.entity);
  // A request for the domain the entity is already in is dropped whatever its position, before any
  // hook.
  if (!found || found->domain == request.domain) return;

  const script::DomainCrossing crossing{request.entity, found->domain, request.domain};
  script::ModVm* vm = hook_vm(ctx);
  // The exit handlers are asked first, and a refusal there means the enter handlers are not asked
  // at all.
  if (!crossing_allowed(vm, crossing, true) || !crossing_allowed(vm, crossing, false)) return;

  const CrossingTarget target = crossing_target(request.position);
  if (!inside_edge(target.chunk)) return;
  world::ServerWorld& world = frame.the_world();
  // A sparse domain is entered without making a chunk resident.
  if (!world.sparse_domains().contains(request.domain)) {
    auto made = world.ensure_chunk(request.domain, target.chunk, ctx.generator);
    if (!made.ok()) {
      log::error(kLogTarget,
                 "a transfer was abandoned: its destination could not be reached: " + made.error().message(),
                 {{"domain", request.domain}});
      return;
    }
  }

  {
    // The block ends the write lock before the players are locked below.
    auto write = entity_store(ctx)->write();
    if (!write.ok()) return;
    ServerEntities& store = **write;
    store.set_domain(request.entity, request.domain);
    if (Entity* entity = store.get_mut(request.entity)) {
      entity->chunk = target.chunk;
      entity->offset = target.offset;
      entity->yaw = 0;
      entity->pitch = 0;
      entity->velocity = {};
      store.mark_standing(request.entity);
    }
  }

  if (!found->player) return;
  auto players = ctx.shared.players->lock();
  if (!players.ok()) return;
  auto it = (*players)->find(*found->player);
  if (it == (*players)->end()) return;
  ConnectedPlayer& player = it->second;
  player.domain = request.domain;
  // The next move reported to the mods has no `from`: the old block means nothing here.
  player.last_block.reset();
  player.chunk = target.chunk;
  player.body = target.offset;
  player.velocity = {};
}

}  // namespace

CrossingTarget crossing_target(const std::array<double, 3>& position) {
  CrossingTarget target;
  int32_t* chunk[3] = {&target.chunk.x, &target.chunk.y, &target.chunk.z};
  for (int axis = 0; axis < 3; ++axis) {
    *chunk[axis] = chunk_coordinate(position[axis]);
    // A chunk is 16 blocks and a block 3 cells. For -0.5 the chunk is -1, so the offset is (-0.5 +
    // 16) * 3 = 46.5.
    const double offset = (position[axis] - 16.0 * *chunk[axis]) * 3.0;
    // Once the chunk has saturated the offset is huge, about 3e300 for 1e300 blocks, so it is
    // clamped before narrowing.
    target.offset[axis] = static_cast<float>(std::clamp(offset, -double(FLT_MAX), double(FLT_MAX)));
  }
  return target;
}

void carry_out_transfers(TickContext& ctx, TickFrame& frame) {
  if (ctx.host_requests == nullptr || entity_store(ctx) == nullptr) return;
  // Each request sees the moves made by those before it, and one that is dropped is not put back.
  for (const TransferRequest& request : ctx.host_requests->transfers.take()) transfer(ctx, frame, request);
}

}  // namespace varnok::tick
