// What a player aims at: the nearer of the first solid cell along the look
// and the nearest entity box the look passes through, within reach. An entity
// wins a tie with a cell.
#include <cfloat>
#include <cmath>
#include <sstream>

#include "core/cells.h"
#include "core/pos_text.h"
#include "core/log.h"
#include "core/phys/ray.h"
#include "core/table_sine.h"
#include "core/text.h"
#include "server/lease/world_lease.h"
#include "server/world/domain_view.h"
#include "core/numeric.h"

namespace varnok {

namespace {

constexpr const char* kTarget = "varnok_server::lease";

using Vec = std::array<float, 3>;

// Where the ray enters the box, or none when it misses it.
std::optional<float> slab_entry(const Vec& eye, const Vec& dir, const Vec& min, const Vec& max) {
  // Starting at 0 and not below ignores what lies behind the eye: such a box has a negative exit
  // and fails the final test. An eye inside the box gives an entry of 0.
  float entry = 0;
  float exit = FLT_MAX;
  for (int a = 0; a < 3; ++a) {
    // A ray parallel to this pair of faces never crosses them, so it misses unless the eye is
    // already between them. Dividing by zero here could also give NaN.
    if (dir[a] == 0) {
      if (eye[a] < min[a] || eye[a] > max[a]) return std::nullopt;
      continue;
    }
    float t1 = (min[a] - eye[a]) / dir[a];
    float t2 = (max[a] - eye[a]) / dir[a];
    // Looking towards the negative side meets the far face first, so the two distances swap.
    if (t1 > t2) std::swap(t1, t2);
    // The ray is inside the box only while it is between all three pairs of faces, from the latest
    // entry to the earliest exit. Entries of 2, 1 and 0 with exits of 3, 5 and 9 give a hit at 2.
    entry = std::max(entry, t1);
    exit = std::min(exit, t2);
  }
  if (entry > exit) return std::nullopt;
  return entry;
}

std::string vec_text(const Vec& v) {
  return std::string("[").append(format_f32(v[0])) + ", " + format_f32(v[1]) + ", " + format_f32(v[2]) + "]";
}

// Offset in cells of a chunk from the origin chunk. Subtracting in 64 bits cannot overflow, and
// staying relative to the origin keeps the floats small and precise far from the world's centre.
float chunk_cells(int32_t chunk, int32_t origin) {
  return static_cast<float>(int64_t{chunk} - origin) * static_cast<float>(kChunkCells);
}

// The hit cell with its material, when its chunk is loaded.
std::optional<script::AimCell> loaded_cell(const world::DomainChunks* chunks, std::string_view domain,
                                           ChunkPos origin, const RayHit& hit) {
  if (chunks == nullptr) return std::nullopt;
  // The ray reports cells relative to the origin chunk; this makes them world cells, in 64 bits
  // because the sum can leave the int32 range near the edge.
  const int64_t cell[3] = {int64_t{origin.x} * kChunkCells + hit.cell[0], int64_t{origin.y} * kChunkCells + hit.cell[1],
                           int64_t{origin.z} * kChunkCells + hit.cell[2]};
  for (int64_t c : cell) {
    if (c < INT32_MIN || c > INT32_MAX) return std::nullopt;
  }
  const CellPos at{static_cast<int32_t>(cell[0]), static_cast<int32_t>(cell[1]), static_cast<int32_t>(cell[2])};
  const Chunk* chunk = chunks->find(chunk_of(at));
  if (chunk == nullptr) return std::nullopt;
  const std::optional<MaterialId> material = chunk->cell_material(at);
  if (!material) return std::nullopt;
  script::AimCell out;
  out.cell = at;
  out.domain = std::string(domain);
  out.material = *material;
  for (int a = 0; a < 3; ++a) out.face[a] = static_cast<int8_t>(hit.normal[a]);
  return out;
}

}  // namespace

// Works in cells relative to the `origin` chunk, the frame `eye` must be given in; `feet` is only
// logged. Finds the first cell, then the nearest entity box, and compares the two distances. A
// null `entities` leaves only the cell. The caller must keep the world and the entities locked for
// the whole call.
AimTarget WorldLease::aim(const world::ServerWorld& world, const ServerEntities* entities, std::string_view domain,
                          ChunkPos origin, const Vec& feet, const Vec& eye, float yaw_turns, float pitch_turns,
                          const std::optional<PlayerUuid>& exclude) {
  const float yaw = yaw_turns * kFullTurn;
  const float pitch = pitch_turns * kFullTurn;
  const Vec dir{-table_sin(yaw) * table_cos(pitch), table_sin(pitch), table_cos(yaw) * table_cos(pitch)};

  const world::DomainChunks* chunks = world.find_domain(domain);
  const world::DomainChunkMap chunk_map(chunks);
  VoxelWorld view(&chunk_map, {}, {}, nullptr, origin);
  const std::optional<RayHit> hit = phys::voxel_ray(view, eye, dir, kReach);
  // The ray stops at chunks that are not loaded; only a cell of a loaded
  // chunk is an answer.
  const std::optional<script::AimCell> cell = hit ? loaded_cell(chunks, domain, origin, *hit) : std::nullopt;
  float cell_distance = 0;
  if (cell) {
    const Vec min{static_cast<float>(hit->cell[0]), static_cast<float>(hit->cell[1]),
                  static_cast<float>(hit->cell[2])};
    const Vec max{min[0] + 1, min[1] + 1, min[2] + 1};
    // Measured with the same box test as the entities, so both distances are comparable. If
    // rounding makes the ray miss the cell it has just hit, the cell counts as distance 0.
    cell_distance = slab_entry(eye, dir, min, max).value_or(0.0f);
  }
  // Asked once, so the loop does not build log text for each entity when tracing is off.
  const bool tracing = log::enabled(log::Level::Trace, kTarget);
  if (tracing) {
    log::trace(kTarget, "aim",
               {{"domain", std::string(domain)},
                {"origin", plain_text(origin)},
                {"feet", vec_text(feet)},
                {"eye", vec_text(eye)},
                {"direction", vec_text(dir)}});
  }

  std::optional<EntityId> best;
  float best_distance = 0;
  std::optional<PlayerUuid> best_owner;
  if (entities != nullptr) {
    const auto slots = entities->entities().slots();
    for (size_t i = 0; i < slots.size(); ++i) {
      // Freed slots stay in the list. The index of a live one is still needed, since the id is
      // made from index and generation.
      if (!slots[i].entity) continue;
      const Entity& e = *slots[i].entity;
      const EntityId id = entity_id(static_cast<uint32_t>(i), slots[i].generation);
      const std::string_view in_domain = entities->domain_of(id);
      if (tracing) {
        std::ostringstream owner;
        if (e.owner) owner << *e.owner;
        log::trace(kTarget, "aim candidate",
                   {{"id", std::to_string(id)},
                    {"in_domain", std::string(in_domain)},
                    {"owned", e.owner ? owner.str() : "none"},
                    {"collider", e.collider ? format_f32(e.collider->width) + "x" + format_f32(e.collider->height)
                                            : "none"},
                    {"transform", plain_text(e.chunk) + " " + vec_text(e.offset)}});
      }
      // `exclude` has to be tested first: two empty optionals compare equal, so without a player
      // to exclude every entity with no owner would be dropped.
      if (in_domain != domain || (exclude && e.owner == exclude) || !e.collider) continue;
      const Vec p{chunk_cells(e.chunk.x, origin.x) + e.offset[0], chunk_cells(e.chunk.y, origin.y) + e.offset[1],
                  chunk_cells(e.chunk.z, origin.z) + e.offset[2]};
      const float w = e.collider->width, h = e.collider->height;
      // The position is the middle of the box's base. Width 2 and height 6 at (10, 0, 10) give a
      // box from (9, 0, 9) to (11, 6, 11).
      const Vec min{p[0] - w / 2, p[1], p[2] - w / 2};
      const Vec max{p[0] + w / 2, p[1] + h, p[2] + w / 2};
      const std::optional<float> distance = slab_entry(eye, dir, min, max);
      if (tracing) {
        log::trace(kTarget, "aim candidate's box",
                   {{"id", std::to_string(id)},
                    {"aabb", vec_text(min) + " " + vec_text(max)},
                    {"distance", distance ? format_f32(*distance) : "none"}});
      }
      // Written as a negated comparison so that a NaN distance is rejected too.
      if (!distance || !(*distance <= kReach)) continue;
      // Equal distances go to the lower id, so the result does not depend on the order of the
      // slots.
      if (!best || *distance < best_distance || (*distance == best_distance && id < *best)) {
        best = id;
        best_distance = *distance;
        best_owner = e.owner;
      }
    }
  }

  // `cell` has to be checked as well, because `cell_distance` is also 0 when no cell was hit.
  if (best && !(cell && cell_distance < best_distance)) {
    return script::AimEntity{std::string(domain), *best, best_owner};
  }
  // Empty when neither a cell nor an entity was hit.
  return cell;
}

}  // namespace varnok
