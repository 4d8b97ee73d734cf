#include "server/tick/joins.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/script/dispatch.h"
#include "core/script/mod_vm.h"
#include "server/tick/edit_apply.h"
#include "server/tick/mod_failures.h"
#include "server/tick/world_parts.h"
#include "core/numeric.h"

namespace varnok::tick {

namespace {

constexpr std::string_view kTarget = "varnok_server::handle";

MirrorState mirror_of(const ConnectedPlayer& p, Hands held) {
  MirrorState s;
  s.chunk = p.chunk;
  s.offset = p.body;
  s.yaw = p.look[0] * -kFullTurn;
  s.pitch = p.look[1] * kFullTurn;
  s.velocity = p.velocity;
  s.submerged = p.submerged;
  s.fell = p.landing_fall;
  s.on_ground = p.on_ground;
  s.anim = p.body_byte;
  s.held = std::move(held);
  return s;
}

constexpr uint64_t kUnseenSweepTicks = 100;

// A connection gives its player an inventory as it joins; one that came and
// went between two ticks was never seen by the tick, whose leave step is
// what removes it. With the players locked no connection is between taking
// its place and giving its player one: an inventory whose player is neither
// here nor known to the tick will never be saved or used.
void drop_unseen_inventories(SharedState& shared, const PlayerMap& players, const std::vector<PlayerUuid>& known) {
  auto inventories = shared.inventories.lock();
  if (!inventories.ok() || (*inventories)->size() <= players.size()) return;
  std::erase_if(**inventories, [&](const auto& entry) {
    return !players.contains(entry.first) && !std::binary_search(known.begin(), known.end(), entry.first);
  });
}

// Step 1: every connected player mirrored, gone riders turned into leave
// dismounts. Answers the players present, ascending. One walk of the players
// reads everything.
std::vector<PlayerUuid> mirror_players(TickContext& ctx, TickFrame& frame, PlayerParts& parts) {
  std::vector<PlayerUuid> present;
  std::optional<RwWriteLock<ServerEntities>> entities;
  if (ctx.parts) entities.emplace(must_lock(ctx.parts->entities.write(), "entity lock"));
  SharedState& shared = ctx.shared;
  bool synced = false;
  {
    auto players = shared.players->lock();
    if (players.ok()) {
      present.reserve((*players)->size());
      std::vector<MirrorState> states;
      if (entities) states.reserve((*players)->size());
      std::map<PlayerUuid, RiderSnapshot> riders;
      for (const auto& [uuid, player] : **players) {
        present.push_back(uuid);
        if (entities) states.push_back(mirror_of(player, Hands{}));
        if (auto rider = rider_snapshot(player)) riders.emplace_hint(riders.end(), uuid, std::move(*rider));
      }
      if (entities) {
        auto held = shared.held_stacks(present);
        for (size_t i = 0; i < states.size(); ++i)
          states[i].held = Hands{std::move(held[i].first), std::move(held[i].second)};
        (*entities)->sync_player_entities(present, states);
        synced = true;
      }
      for (DismountRecord& d : remove_departed_players(parts.memory.riders, present)) {
        frame.dismounts.push_back(std::move(d));
      }
      parts.memory.riders = std::move(riders);
      // Now and then: the hold would make the held stacks be read afresh.
      if (frame.tick % kUnseenSweepTicks == 0) drop_unseen_inventories(shared, **players, parts.memory.known);
    }
  }
  if (entities && !synced) (*entities)->drop_absent_player_entities(present);
  return present;
}

void join(TickContext& ctx, TickFrame& frame, PlayerParts& parts, const PlayerUuid& player) {
  SharedState& shared = ctx.shared;
  PlayerMemory& memory = parts.memory;
  world::ServerWorld& world = frame.the_world();

  // A player back before the record of their leave was written reads that
  // record from the world's queue.
  auto loaded = world.load_player(player, shared.new_inventory());
  if (!loaded.ok()) {
    memory.unreadable.insert(player);
    log::error(kTarget, "could not read a saved inventory: " + loaded.error().to_error().message(),
               {{"player", player.to_hex()}});
  } else if (*loaded) {
    PlayerRecord::Decoded& record = **loaded;
    if (record.not_restored != 0) {
      log::warn(kTarget, "some stored stacks could not be restored",
                {{"player", player.to_hex()}, {"dropped", record.not_restored}});
    }
    shared.store_inventory(player, std::move(record.inventory));
  }

  std::string name;
  if (auto roster = shared.roster.lock(); roster.ok()) {
    if (auto it = (*roster)->find(player); it != (*roster)->end()) name = it->second.name;
  }
  memory.names.insert_or_assign(player, name);
  frame.joins.push_back({player, std::move(name)});

  if (world.find_domain(kOverworld) == nullptr) {
    const BlockPos at = shared.tables.spawn;
    auto chunk = world.ensure_chunk(kOverworld, chunk_of(at), ctx.generator);
    if (!chunk.ok()) {
      log::warn(kTarget, "could not load the chunk under a joining player: " + chunk.error().to_error().message());
    }
  }
}

void leave(TickContext& ctx, TickFrame& frame, PlayerParts& parts, const PlayerUuid& player) {
  SharedState& shared = ctx.shared;
  PlayerMemory& memory = parts.memory;

  if (ctx.parts && ctx.parts->containers) {
    auto store = ctx.parts->containers->lock();
    auto inventories = shared.inventories.lock();
    if (store.ok() && inventories.ok()) {
      if (auto it = (*inventories)->find(player); it != (*inventories)->end()) {
        close_held_containers(**store, player, it->second);
      }
    }
  }

  auto named = memory.names.find(player);
  const std::string name = named == memory.names.end() ? std::string() : named->second;
  if (ctx.parts && ctx.parts->vm) {
    script::HookAnswer answer = ctx.parts->vm->run_on_player_leave({player, name});
    disable_failed_mods(answer.failures, "mod disabled after an on_player_leave failure: ");
    // The leave hooks may still read the answers; nothing after them does.
    ctx.parts->vm->forget_setting_answers(player);
  }

  if (auto inventory = shared.inventory_snapshot(player)) {
    if (memory.unreadable.contains(player)) {
      // The stored record is the only copy of what the player had before this
      // session; writing the fresh inventory over it would lose it for good.
      log::warn(kTarget, "the saved inventory could not be read at join; it is kept and this session's is not saved",
                {{"player", player.to_hex()}});
    } else {
      // Written by the saving phase with the other leaves of the moment, in
      // one transaction: a crowd leaving costs the tick no database call.
      frame.the_world().queue_player(player, *inventory);
      ctx.memory.players_queued = true;
    }
  }
  memory.unreadable.erase(player);
  shared.remove_inventory(player);
  ctx.memory.paces.forget(player);
  if (auto left_out = ctx.memory.chat_log.left(player)) ChatLogBound::say(kTarget, *left_out);
}

}  // namespace

std::vector<DismountRecord> remove_departed_players(std::map<PlayerUuid, RiderSnapshot>& riders,
                                                    const std::vector<PlayerUuid>& present) {
  std::vector<DismountRecord> out;
  for (auto it = riders.begin(); it != riders.end();) {
    if (std::binary_search(present.begin(), present.end(), it->first)) {
      ++it;
      continue;
    }
    const auto& at = it->second.at;
    out.push_back({std::move(it->second.domain), it->first, it->second.mount, at[0], at[1], at[2],
                   DismountReason::Leave});
    it = riders.erase(it);
  }
  return out;
}

std::optional<RiderSnapshot> rider_snapshot(const ConnectedPlayer& p) {
  if (!p.riding) return std::nullopt;
  std::array<double, 3> at{};
  const int32_t chunk[3] = {p.chunk.x, p.chunk.y, p.chunk.z};
  for (int a = 0; a < 3; ++a) at[a] = static_cast<double>(chunk[a]) * 16.0 + static_cast<double>(p.body[a]) / 3.0;
  return RiderSnapshot{p.domain, p.riding->riding.mount, at};
}

std::vector<std::string> close_held_containers(ContainerStore& store, const PlayerUuid& player,
                                               Inventory& inventory) {
  std::vector<std::string> closed;
  for (std::string& name : store.held_by(player)) {
    if (store.close(name, player, inventory.views)) closed.push_back(std::move(name));
  }
  return closed;
}

void sync_players(TickContext& ctx, TickFrame& frame) {
  if (!ctx.players) return;
  PlayerParts& parts = *ctx.players;
  PlayerMemory& memory = parts.memory;
  std::vector<PlayerUuid> present = mirror_players(ctx, frame, parts);

  // Both ascending: one walk finds who came and who went.
  std::vector<PlayerUuid> came;
  std::vector<PlayerUuid> gone;
  {
    auto known = memory.known.begin();
    auto here = present.begin();
    while (known != memory.known.end() || here != present.end()) {
      if (here == present.end() || (known != memory.known.end() && *known < *here)) {
        gone.push_back(*known++);
      } else if (known == memory.known.end() || *here < *known) {
        came.push_back(*here++);
      } else {
        ++known;
        ++here;
      }
    }
  }
  for (const PlayerUuid& player : came) join(ctx, frame, parts, player);

  if (parts.dialogs) {
    for (const PlayerUuid& player : gone) parts.dialogs->forget_player(player);
  }
  for (const PlayerUuid& player : gone) leave(ctx, frame, parts, player);

  remove_listed_players(gone, memory.names);
  // Those who came are known now and those who went are not: the known are
  // the present. A list, as the walk above runs every tick and a tree's
  // nodes lie a cache miss apart.
  memory.known = std::move(present);
}

}  // namespace varnok::tick
