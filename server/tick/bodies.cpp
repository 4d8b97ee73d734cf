#include "server/tick/bodies.h"
#include "core/pos_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/cells.h"
#include "core/log.h"
#include "core/phys/body.h"
#include "core/phys/separate.h"
#include "core/phys/swim.h"
#include "core/prefetch.h"
#include "core/persist/error_line.h"
#include "server/entity/anchor.h"
#include "server/entity/server_entities.h"
#include "server/fluid/store.h"
#include "server/lease/rider_body.h"
#include "server/tick/serving.h"
#include "server/tick/trace.h"
#include "server/world/domain_view.h"
#include "server/world/rw_guarded.h"
#include "server/tick/mod_failures.h"

namespace varnok::tick {

namespace {

constexpr std::string_view kTarget = "varnok_server::handle";
constexpr float kPlayerWidth = 2 * kPlayerHalfWidth;
// Horizontal speeds squared (cells per tick): a tenth of walking pace and walking pace.
constexpr float kIdleBelow = 0.0041602505f;
constexpr float kRunAbove = 0.41602504f;
constexpr uint64_t kSwingTicks = 8;
// How far above the spawn block a joining body is looked for room, in blocks: a
// spawn buried deeper than this is left as it is.
constexpr int32_t kMostSpawnRise = 256;

// How many players ahead of the one stepping the loop starts loading.
constexpr size_t kStepsAhead = 4;

enum Animation : uint8_t { kIdle = 0, kWalk = 1, kRun = 2, kSwing = 3, kSneak = 5 };

struct Reload {
  std::string domain;
  PlayerUuid player;
  ChunkPos chunk;
  // Met while its body was still being placed at its join: the chunks around a
  // new arrival are not in memory yet, so reloading them is routine then.
  bool joining = false;
};

// One domain's bodies in the crowd pass: players' first, then entities'.
struct Crowd {
  std::string domain;
  std::vector<PushBody> players_bodies;
  std::vector<PushBody> entities_bodies;
  size_t players = 0;  // how many of the bodies are players', ahead of the entities'
  std::vector<EntityId> entities;
};

Crowd& crowd_of(std::vector<Crowd>& crowds, std::string_view domain) {
  for (Crowd& c : crowds)
    if (c.domain == domain) return c;
  crowds.push_back(Crowd{std::string(domain), {}, {}, 0, {}});
  return crowds.back();
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Bitwise, since the pushes are worked out from the bits.
bool same_bodies(std::span<const PushBody> a, std::span<const PushBody> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const PushBody& x = a[i];
    const PushBody& y = b[i];
    if (!(x.chunk == y.chunk) || x.pushable != y.pushable || !same_bits(x.height, y.height) ||
        !same_bits(x.width, y.width) || std::memcmp(x.position.data(), y.position.data(), sizeof x.position) != 0)
      return false;
  }
  return true;
}

const BodyTables& tables_of(const TickContext& ctx) {
  static const BodyTables kNone;
  return ctx.body_tables != nullptr ? *ctx.body_tables : kNone;
}

// Bodies of different domains never touch, so each domain's crowd is eased
// apart on its own. A crowd whose bodies all stand exactly as they stood in
// the last tick is given the last tick's pushes again: the pushes follow from
// the bodies alone. Entities' pushes are applied here; the players' are
// answered in the order of `players` (none for a rider), for the step's walk
// to apply.
std::vector<std::optional<std::array<float, 3>>> separate_crowds(TickContext& ctx, ServerEntities* entities,
                                                                 std::span<PlayerMap::value_type* const> players) {
  std::vector<Crowd> crowds;
  if (entities != nullptr) {
    const auto slots = entities->entities().slots();
    for (size_t i = 0; i < slots.size(); ++i) {
      if (!slots[i].entity) continue;
      const EntityId id = entity_id(static_cast<uint32_t>(i), slots[i].generation);
      // A marker has no box to push, and a player's mirror moves with its player.
      // The mirror table is asked first: it is dense, the entity's record is not.
      if (entities->is_mirror(id) || !slots[i].entity->collider) continue;
      const Entity* e = &*slots[i].entity;
      Crowd& crowd = crowd_of(crowds, entities->domain_of(id));
      crowd.entities_bodies.push_back({e->chunk, e->offset, e->collider->height, e->collider->width, true});
      crowd.entities.push_back(id);
    }
  }
  // Where each player's body went: its crowd and its place there.
  std::vector<std::pair<size_t, size_t>> placed;
  placed.reserve(players.size());
  for (const PlayerMap::value_type* entry : players) {
    const ConnectedPlayer& p = entry->second;
    if (p.riding) {
      placed.emplace_back(SIZE_MAX, 0);
      continue;
    }
    Crowd& crowd = crowd_of(crowds, p.domain);
    placed.emplace_back(static_cast<size_t>(&crowd - crowds.data()), crowd.players++);
    crowd.players_bodies.push_back(PushBody{p.chunk, p.body, kPlayerHeight, kPlayerWidth, true});
  }

  std::vector<CrowdMemo>& memos = ctx.memory.crowds;
  std::vector<CrowdMemo> kept;
  kept.reserve(crowds.size());
  for (Crowd& crowd : crowds) {
    CrowdMemo memo;
    const auto last = std::find_if(memos.begin(), memos.end(), [&](const CrowdMemo& m) { return m.domain == crowd.domain; });
    if (last != memos.end()) memo = std::move(*last);
    std::vector<PushBody>& bodies = crowd.players_bodies;
    bodies.insert(bodies.end(), crowd.entities_bodies.begin(), crowd.entities_bodies.end());
    if (last == memos.end() || !same_bodies(bodies, memo.bodies)) {
      memo.domain = crowd.domain;
      memo.pushes = separate_bodies(bodies);
      memo.bodies = std::move(bodies);
    }
    kept.push_back(std::move(memo));
  }
  memos = std::move(kept);

  for (size_t c = 0; c < crowds.size() && entities != nullptr; ++c) {
    const Crowd& crowd = crowds[c];
    for (size_t i = 0; i < crowd.entities.size(); ++i) {
      const auto& push = memos[c].pushes[crowd.players + i];
      if (push[0] == 0 && push[2] == 0) continue;
      if (Entity* e = entities->get_mut(crowd.entities[i])) {
        e->velocity[0] += push[0];
        e->velocity[2] += push[2];
      }
    }
  }
  std::vector<std::optional<std::array<float, 3>>> pushes(placed.size());
  for (size_t i = 0; i < placed.size(); ++i) {
    const auto [crowd, at] = placed[i];
    if (crowd != SIZE_MAX) pushes[i] = memos[crowd].pushes[at];
  }
  return pushes;
}

uint8_t animation_of(const ConnectedPlayer& p, uint64_t tick, bool riding, Gait gait) {
  if (p.dig.brush != kBrushNone) return kSwing;
  const uint64_t since_punch = tick >= p.last_punch_tick ? tick - p.last_punch_tick : 0;
  if (since_punch < kSwingTicks) return kSwing;
  if (riding) return kIdle;
  if (gait == Gait::Sneak) return kSneak;
  const float s = p.velocity[0] * p.velocity[0] + p.velocity[2] * p.velocity[2];
  if (s < kIdleBelow) return kIdle;
  return s > kRunAbove ? kRun : kWalk;
}

uint64_t resident_chunks(const world::ServerWorld& world) {
  uint64_t n = 0;
  for (const std::string& domain : world.loaded_domains())
    if (const auto* d = world.find_domain(domain)) n += d->chunks.size();
  return n;
}

SteppedBody stepped_of(const ConnectedPlayer& p) {
  return {p.chunk, p.body, p.velocity, p.jump_cooldown, p.on_ground, p.fall, p.landing_fall, p.submerged,
          p.animation, p.last_block};
}

template <size_t N>
bool same_floats(const std::array<float, N>& a, const std::array<float, N>& b) {
  return std::memcmp(a.data(), b.data(), sizeof a) == 0;
}

// Bit for bit: a step is a function of the bits it reads.
bool same_stepped(const SteppedBody& a, const SteppedBody& b) {
  return a.chunk == b.chunk && same_floats(a.body, b.body) && same_floats(a.velocity, b.velocity) &&
         a.jump_cooldown == b.jump_cooldown && a.on_ground == b.on_ground && same_bits(a.fall, b.fall) &&
         same_bits(a.landing_fall, b.landing_fall) && same_bits(a.submerged, b.submerged) &&
         a.animation == b.animation && a.last_block == b.last_block;
}

bool same_drive(const Drive& a, const Drive& b) {
  return same_floats(a.walk, b.walk) && a.gait == b.gait && a.jump == b.jump && a.fly == b.fly;
}

class PlayerStepper {
 public:
  PlayerStepper(TickContext& ctx, TickFrame& frame, ServerEntities* entities, const FluidStore* fluids)
      : ctx_(ctx), frame_(frame), world_(frame.the_world()), tables_(tables_of(ctx)), entities_(entities),
        fluids_(fluids) {}

  // `rest` is what the last step of this player left; it is brought up to date.
  void step(const PlayerUuid& uuid, ConnectedPlayer& p, BodyRest& rest);
  std::vector<Reload> take_reloads() { return std::move(reloads_); }

 private:
  // Whether the step may be left out: the last one changed nothing and would
  // read the same now.
  bool still_at_rest(const ConnectedPlayer& p, const BodyRest& rest, const Drive& drive, float speed, float gravity,
                     const world::DomainChunkMap& chunks, const world::FluidLayerMap& fluid) const;
  void full_step(const PlayerUuid& uuid, ConnectedPlayer& p, const Drive& drive, const MoveTuning& tuning,
                 const world::DomainChunkMap& chunks, const world::FluidLayerMap& fluid,
                 std::vector<ViewRead>* reads);
  // The domain's chunks and fluid, looked up once for a run of players in it.
  void use_domain(const std::string& domain);
  // Lifts a body that has just joined to the first place up its column where
  // its box fits; false while a chunk of the column is not in memory.
  bool settle(const PlayerUuid& uuid, ConnectedPlayer& p, BodyRest& rest);

  TickContext& ctx_;
  TickFrame& frame_;
  world::ServerWorld& world_;
  const BodyTables& tables_;
  ServerEntities* entities_;
  const FluidStore* fluids_;
  std::vector<Reload> reloads_;
  bool joining_ = false;
  std::optional<uint64_t> resident_;
  std::optional<std::string> domain_;
  const world::DomainChunks* domain_chunks_ = nullptr;
  const std::unordered_map<ChunkPos, FluidLayer>* domain_layers_ = nullptr;
};

void PlayerStepper::use_domain(const std::string& domain) {
  if (domain_ && *domain_ == domain) return;
  domain_ = domain;
  domain_chunks_ = world_.find_domain(domain);
  domain_layers_ = nullptr;
  if (fluids_ != nullptr) {
    if (auto it = fluids_->domains().find(domain); it != fluids_->domains().end()) domain_layers_ = &it->second.layers;
  }
}

bool PlayerStepper::still_at_rest(const ConnectedPlayer& p, const BodyRest& rest, const Drive& drive, float speed,
                                  float gravity, const world::DomainChunkMap& chunks,
                                  const world::FluidLayerMap& fluid) const {
  if (!rest.resting || p.riding || ctx_.trace != nullptr) return false;
  if (rest.last_punch_tick != p.last_punch_tick || rest.digging != (p.dig.brush != kBrushNone)) return false;
  if (!same_drive(rest.drive, drive) || !same_bits(rest.speed, speed) || !same_bits(rest.gravity, gravity)) return false;
  if (rest.domain != p.domain || !same_stepped(rest.body, stepped_of(p))) return false;
  VoxelWorld replay(&chunks, tables_.passable, tables_.friction, &fluid, p.chunk);
  return replay.answers_as(rest.reads);
}

bool PlayerStepper::settle(const PlayerUuid& uuid, ConnectedPlayer& p, BodyRest& rest) {
  const BlockPos spawn = ctx_.shared.tables.spawn;
  const ConnectedPlayer joined = ConnectedPlayer::at_block(spawn, 0);
  const auto& [chunk_was, body_was] = rest.lifted_to.value_or(std::make_pair(joined.chunk, joined.body));
  if (p.domain != kOverworld || p.chunk != chunk_was || !same_floats(p.body, body_was)) {
    rest.lifting = false;
    return true;
  }
  use_domain(p.domain);
  const world::DomainChunkMap chunks(domain_chunks_);
  VoxelWorld view(&chunks, tables_.passable, tables_.friction, nullptr, p.chunk);
  const int32_t x_lo = phys::floor_cell(p.body[0] - kPlayerHalfWidth);
  const int32_t x_hi = phys::floor_cell(p.body[0] + kPlayerHalfWidth - phys::kFaceGap);
  const int32_t z_lo = phys::floor_cell(p.body[2] - kPlayerHalfWidth);
  const int32_t z_hi = phys::floor_cell(p.body[2] + kPlayerHalfWidth - phys::kFaceGap);
  // The body is only ever raised by whole cells, so every height tried needs
  // the same number of clear rows of cells, starting at its feet's row.
  const int32_t base = phys::floor_cell(p.body[1]);
  const int32_t rows = phys::floor_cell(p.body[1] + kPlayerHeight - phys::kFaceGap) - base + 1;
  const int64_t top = (int64_t{spawn.y} + kMostSpawnRise) * kBlockCells;

  const auto lift = [&](int32_t cells) {
    if (cells == 0) return;
    std::array<float, 3> raised = p.body;
    raised[1] += static_cast<float>(cells);
    const Anchored anchored = reanchor(p.chunk, raised);
    if (anchored.at_edge) {
      rest.lifting = false;
      return;
    }
    p.chunk = anchored.chunk;
    p.body = anchored.offset;
    rest.lifted_to.emplace(p.chunk, p.body);
  };

  int32_t clear = 0;
  for (int32_t y = base;; ++y) {
    if (int64_t{p.chunk.y} * kChunkCells + y > top) {
      // Nowhere near the spawn is open: the body is left where the search began.
      log::warn(kTarget, "found no room above the spawn for a joining player",
                {{"player", uuid.short_form()}, {"blocks", kMostSpawnRise}});
      rest.lifting = false;
      return true;
    }
    bool blocked = false;
    for (int32_t z = z_lo; z <= z_hi && !blocked; ++z) {
      for (int32_t x = x_lo; x <= x_hi && !blocked; ++x) {
        const CellLookup cell = view.cell_at(x, y, z);
        if (!cell.found) {
          // Everything below this row is ruled out: the body waits as high as that
          // allows, so that the chunks served around it reach further up.
          for (ChunkPos missing : view.missing()) reloads_.push_back({p.domain, uuid, missing, joining_});
          lift(y - clear - base);
          return false;
        }
        blocked = !view.body_passes(cell.material);
      }
    }
    clear = blocked ? 0 : clear + 1;
    if (clear == rows) {
      lift(y - rows + 1 - base);
      rest.lifting = false;
      p.velocity = {0, 0, 0};
      if (rest.lifted_to) {
        const double cells = (static_cast<double>(p.chunk.y) - joined.chunk.y) * kChunkCells + p.body[1] - joined.body[1];
        log::info(kTarget, "lifted a joining player out of the ground",
                  {{"player", uuid.short_form()}, {"blocks", cells / kBlockCells}});
      }
      return true;
    }
  }
}

void PlayerStepper::step(const PlayerUuid& uuid, ConnectedPlayer& p, BodyRest& rest) {
  const bool op = ctx_.shared.tables.operators.count(uuid) != 0;
  PlayerAbilities abilities = p.abilities.value_or(PlayerAbilities{false, 1, true, false, 1, true});
  const float speed = ability_multiplier(abilities.speed, 16);
  const float gravity = ability_multiplier(abilities.gravity, 4);
  const bool may_fly = abilities.fly || (op && abilities.operator_fly);
  const MoveTuning tuning = MoveTuning{}.scaled(speed, gravity);

  const InputRecord input = p.input.take(frame_.tick);
  Gait gait = input.mode == 1 ? Gait::Sprint : input.mode == 2 ? Gait::Sneak : Gait::Walk;
  if (gait == Gait::Sprint && !abilities.sprint) gait = Gait::Walk;
  const Drive drive{{input.walk_x, input.walk_z}, gait, input.jump != 0, input.fly != 0 && may_fly};
  joining_ = rest.lifting;
  if (rest.lifting && !settle(uuid, p, rest)) {
    // Held where it is, pushes and all, until its column is known.
    p.velocity = {0, 0, 0};
    rest.resting = false;
    return;
  }

  use_domain(p.domain);
  const world::DomainChunkMap chunks(domain_chunks_);
  const world::FluidLayerMap fluid(domain_layers_);
  if (still_at_rest(p, rest, drive, speed, gravity, chunks, fluid)) return;

  // Whether this step can be the one a rest starts from: a rider's mount
  // moves on its own, a trace wants every row, and a swing still showing
  // after a punch depends on the tick.
  const bool may_rest = !p.riding && ctx_.trace == nullptr && frame_.tick >= p.last_punch_tick &&
                        frame_.tick - p.last_punch_tick >= kSwingTicks;
  const SteppedBody before = stepped_of(p);
  const size_t moves = frame_.moves.size();
  const size_t reloads = reloads_.size();
  rest.resting = false;
  rest.reads.clear();
  full_step(uuid, p, drive, tuning, chunks, fluid, may_rest ? &rest.reads : nullptr);
  if (!may_rest || frame_.moves.size() != moves || reloads_.size() != reloads || !same_stepped(before, stepped_of(p)))
    return;
  rest.resting = true;
  rest.domain = p.domain;
  rest.body = before;
  rest.drive = drive;
  rest.speed = speed;
  rest.gravity = gravity;
  rest.digging = p.dig.brush != kBrushNone;
  rest.last_punch_tick = p.last_punch_tick;
}

void PlayerStepper::full_step(const PlayerUuid& uuid, ConnectedPlayer& p, const Drive& drive, const MoveTuning& tuning,
                              const world::DomainChunkMap& chunks, const world::FluidLayerMap& fluid,
                              std::vector<ViewRead>* reads) {
  const BodyWorld body_world{&chunks, tables_.passable, tables_.friction, &fluid};

  bool riding = false;
  if (p.riding && entities_ != nullptr) {
    RiderBody rider = rider_of(p);
    MoveOutcome moved =
        WorldLease::move_body(*entities_, uuid, rider, EntityDrive{drive.walk, drive.gait, drive.jump}, body_world);
    riding = moved.kind != MoveOutcome::NotRiding;
    store_rider(p, rider);
    if (moved.dismount) frame_.dismounts.push_back(std::move(*moved.dismount));
  }

  VoxelWorld view(&chunks, tables_.passable, tables_.friction, &fluid, p.chunk);
  view.record_reads(reads);
  std::array<float, 3> offset = p.body;
  if (riding) {
    p.fall = 0;
    p.landing_fall = 0;
  } else {
    const Body before{p.body, p.velocity, p.jump_cooldown, p.on_ground};
    const Body after = phys::step_body(view, before, drive, tuning, kPlayerWidth, kPlayerHeight);
    offset = after.pos;
    p.velocity = after.vel;
    p.jump_cooldown = after.jump_cooldown;
    p.landing_fall = 0;
    if (drive.fly) {
      p.fall = 0;
    } else {
      const float drop = before.pos[1] - after.pos[1];
      if (after.on_ground && !before.on_ground) {
        p.landing_fall = (std::max(drop, 0.0f) + p.fall) / 3.0f;
        p.fall = 0;
      } else if (after.on_ground) {
        p.fall = 0;
      } else if (drop > 0) {
        p.fall += drop;
      }
    }
    p.on_ground = after.on_ground;
  }

  const Box box{{offset[0] - kPlayerHalfWidth, offset[1], offset[2] - kPlayerHalfWidth},
                {offset[0] + kPlayerHalfWidth, offset[1] + kPlayerHeight, offset[2] + kPlayerHalfWidth}};
  p.submerged = swim::submerged_fraction(view, box);
  view.record_reads(nullptr);
  p.animation = animation_of(p, frame_.tick, riding, drive.gait);
  for (ChunkPos missing : view.missing()) reloads_.push_back({p.domain, uuid, missing, joining_});

  if (ctx_.trace != nullptr && !riding) {
    if (!resident_) resident_ = resident_chunks(world_);
    TraceRow row;
    row.tick = frame_.tick;
    row.chunks_cached = *resident_;
    row.previous_position = p.body;
    row.position = offset;
    row.velocity = p.velocity;
    row.on_ground = p.on_ground;
    row.origin = {p.chunk.x, p.chunk.y, p.chunk.z};
    row.walk = drive.walk;
    row.jump = drive.jump;
    row.touched_absent = view.touched_absent();
    ctx_.trace->write_row(row);
  }

  const Anchored anchored = reanchor(p.chunk, offset);
  if (anchored.at_edge) {
    p.velocity = {0, 0, 0};
    return;
  }
  p.chunk = anchored.chunk;
  p.body = anchored.offset;
  const int32_t chunk[3] = {p.chunk.x, p.chunk.y, p.chunk.z};
  int32_t block[3];
  for (int a = 0; a < 3; ++a)
    block[a] = chunk[a] * kChunkBlocks + static_cast<int32_t>(std::floor(p.body[a] / kBlockCells));
  const BlockPos now{block[0], block[1], block[2]};
  if (p.last_block != now) {
    frame_.moves.push_back({uuid, now, p.domain, p.last_block});
    p.last_block = now;
  }
}

// A chunk a body met while it was out of memory comes back from the store,
// once a tick however many bodies met it. One never generated stays absent
// until chunk serving makes it.
void reload_met_chunks(world::ServerWorld& world, const std::vector<Reload>& reloads) {
  // Each chunk is said for a body that met it in play, if one did: that
  // meeting is the one worth an operator's notice.
  std::map<std::pair<std::string, ChunkPos>, size_t> said_for;
  std::vector<size_t> order;
  for (size_t i = 0; i < reloads.size(); ++i) {
    auto [it, fresh] = said_for.try_emplace({reloads[i].domain, reloads[i].chunk}, i);
    if (fresh) order.push_back(i);
    else if (reloads[it->second].joining && !reloads[i].joining) it->second = i;
  }
  for (size_t first : order) {
    const Reload& r = reloads[said_for.at({reloads[first].domain, reloads[first].chunk})];
    auto loaded = world.load_chunk(r.domain, r.chunk);
    const std::string pos = plain_text(r.chunk);
    const std::string player = r.player.short_form();
    if (!loaded.ok()) {
      if (loaded.error().kind == StoreError::Kind::NoVoxels) continue;
      log::warn(kTarget, "could not reload a chunk a body met: " + store_error_line(loaded.error()),
                {{"player", player}, {"domain", r.domain}, {"pos", pos}});
    } else if (*loaded) {
      const log::Level level = r.joining ? log::Level::Debug : log::Level::Info;
      log::emit(level, kTarget, "a body met a chunk that had left memory; reloaded it",
                {{"player", player}, {"domain", r.domain}, {"pos", pos}});
    } else {
      log::debug(kTarget, "a body met a chunk the world has never generated",
                 {{"player", player}, {"domain", r.domain}, {"pos", pos}});
    }
  }
}

}  // namespace

void step_bodies(TickContext& ctx, TickFrame& frame) {
  std::vector<Reload> reloads;
  {
    std::optional<RwWriteLock<ServerEntities>> entities;
    if (entity_store(ctx) != nullptr) {
      auto write = entity_store(ctx)->write();
      if (!write.ok()) panic("entity lock");
      entities.emplace(std::move(write).value());
    }
    ServerEntities* store = entities ? &**entities : nullptr;
    auto players = ctx.shared.players->lock();
    // The map's entries in order, walked once: the crowd pass and the steps
    // go through the list.
    std::vector<PlayerMap::value_type*> entries;
    std::vector<uintptr_t>& met = ctx.memory.player_nodes;
    if (players.ok()) {
      // The map's nodes lie wherever each join left them, a page apart, and
      // a walk stalls on each in turn: the nodes the last walk met are asked
      // for all at once first. One freed since is only a wasted prefetch.
      for (const uintptr_t at : met) prefetch_node(at, sizeof(PlayerMap::value_type));
      entries.reserve((*players)->size());
      for (auto& entry : **players) entries.push_back(&entry);
      met.resize(entries.size());
      for (size_t i = 0; i < entries.size(); ++i) met[i] = reinterpret_cast<uintptr_t>(entries[i]);
    }
    // Every push lands before the first step, as each step reads only its
    // own body's velocity.
    const auto pushes = separate_crowds(ctx, store, entries);
    if (store != nullptr) store->begin_bodies();
    if (players.ok()) {
      std::optional<RwReadLock<FluidStore>> fluids;
      if (ctx.serving != nullptr) {
        auto read = ctx.serving->fluid.read();
        if (!read.ok()) panic("fluid lock");
        fluids.emplace(std::move(read).value());
      }
      PlayerStepper stepper(ctx, frame, store, fluids ? &**fluids : nullptr);
      // The rests follow the players map's order. When players came or went
      // since the last tick, one walk pairs them up again, dropping the rests
      // of players who left; with the same players they are stepped in place.
      std::vector<BodyRest>& last = ctx.memory.rests;
      const bool same_players =
          last.size() == entries.size() &&
          std::equal(last.begin(), last.end(), entries.begin(),
                     [](const BodyRest& rest, const PlayerMap::value_type* entry) { return rest.player == entry->first; });
      if (!same_players) {
        std::vector<BodyRest> rests;
        rests.reserve(entries.size());
        auto kept = last.begin();
        for (const PlayerMap::value_type* entry : entries) {
          const PlayerUuid& uuid = entry->first;
          while (kept != last.end() && kept->player < uuid) ++kept;
          BodyRest& rest = rests.emplace_back();
          if (kept != last.end() && kept->player == uuid) {
            rest = std::move(*kept++);
          } else {
            rest.player = uuid;
          }
        }
        last = std::move(rests);
      }
      for (size_t i = 0; i < entries.size(); ++i) {
        // A step replays its rest's reads, which lie apart from the rests,
        // and a player who joined this tick was not prefetched above: the
        // next few are fetched while this one steps.
        if (i + kStepsAhead < entries.size()) {
          prefetch_lines(entries[i + kStepsAhead], sizeof(PlayerMap::value_type));
          const BodyRest& ahead = last[i + kStepsAhead];
          prefetch_lines(ahead.reads.data(), ahead.reads.size() * sizeof(ViewRead));
        }
        auto& [uuid, p] = *entries[i];
        if (const auto& by = pushes[i]) {
          p.velocity[0] += (*by)[0];
          p.velocity[2] += (*by)[2];
        }
        stepper.step(uuid, p, last[i]);
      }
      reloads = stepper.take_reloads();
    }
  }
  reload_met_chunks(frame.the_world(), reloads);
}

}  // namespace varnok::tick
