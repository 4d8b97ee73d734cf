/*
 * Keeps the books around the entity table: the domain of each entity, the chunks whose stored
 * entities are in memory, the chunks to save, and the counts by source. A change marks its chunk
 * dirty if the chunk is adopted and waiting if not; spawn adopts a chunk and turns its waiting
 * mark into a dirty one. The collect_snapshots calls copy dirty chunks out for saving and clear
 * their marks, while take_chunk_entities removes a chunk's entities and put_back returns them. The
 * maps have to change together with the table, so entities that are saved should enter and leave
 * through these methods.
 */
#include "server/entity/server_entities.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace varnok {

// Both sides must be finite, above zero and at most kMaxRideCollider, so NaN, infinity and a
// missing collider are all refused.
bool rideable_collider(const std::optional<Collider>& collider) {
  if (!collider) return false;
  auto fits = [](float v) { return std::isfinite(v) && v > 0 && v <= ServerEntities::kMaxRideCollider; };
  return fits(collider->width) && fits(collider->height);
}

std::optional<EntityId> ServerEntities::player_entity(const PlayerUuid& player) const {
  auto it = player_entities_.find(player);
  if (it == player_entities_.end()) return std::nullopt;
  return it->second;
}

void ServerEntities::mark_in(ChunkSets& sets, std::string_view domain, ChunkPos chunk) {
  auto it = sets.find(domain);
  // The domain is copied into a string only when it is new to the sets.
  if (it == sets.end()) it = sets.emplace(std::string(domain), std::set<ChunkPos>{}).first;
  it->second.insert(chunk);
}

// A save replaces all stored rows of a chunk. A chunk whose stored entities are not in memory
// therefore waits, or its save would delete entities nobody has read.
void ServerEntities::mark_chunk_dirty(std::string_view domain, ChunkPos chunk) {
  auto adopted = adopted_chunks_.find(domain);
  if (adopted != adopted_chunks_.end() && adopted->second.count(chunk) != 0) {
    mark_in(dirty_chunks_, domain, chunk);
  } else {
    mark_in(waiting_chunks_, domain, chunk);
  }
}

Entity* ServerEntities::get_mut(EntityId id) {
  Entity* entity = entities_.get(id);
  // Marks the chunk the entity stands in before the caller changes it. If the caller then moves it
  // to another chunk, mark_standing marks the new one.
  if (entity != nullptr) mark_chunk_dirty(domain_of(id), entity->chunk);
  return entity;
}

void ServerEntities::mark_standing(EntityId id) {
  if (const Entity* entity = entities_.get(id)) mark_chunk_dirty(domain_of(id), entity->chunk);
}

void ServerEntities::record_domain(EntityId id, std::string_view domain) {
  // The overworld is stored as the absence of an entry, which domain_of relies on.
  if (domain == kOverworld) {
    domains_.erase(id);
  } else {
    domains_.insert_or_assign(id, std::string(domain));
  }
}

EntityId ServerEntities::insert_spawned(std::string_view domain, Entity entity) {
  const ChunkPos chunk = entity.chunk;
  // Counted before the move, which may leave the entity without its source; the chunk is copied
  // above for the same reason.
  count_live(entity, true);
  const EntityId id = entities_.insert(std::move(entity));
  record_domain(id, domain);
  mark_chunk_dirty(domain, chunk);
  return id;
}

std::optional<Entity> ServerEntities::despawn(EntityId id) {
  // A copy, because domain_of gives a view into domains_ and the entry is erased before the domain
  // is used for marking.
  const std::string domain(domain_of(id));
  std::optional<Entity> removed = entities_.remove(id);
  if (!removed) return std::nullopt;
  count_live(*removed, false);
  domains_.erase(id);
  mark_chunk_dirty(domain, removed->chunk);
  return removed;
}

void ServerEntities::set_domain(EntityId id, std::string_view domain) {
  const Entity* entity = entities_.get(id);
  if (entity == nullptr) return;
  const std::string current(domain_of(id));
  if (current == domain) return;
  record_domain(id, domain);
  // The domain it left has to lose the entity's row. The chunk in the new domain is marked by a
  // later mark_standing.
  mark_chunk_dirty(current, entity->chunk);
}

std::string_view ServerEntities::domain_of(EntityId id) const {
  auto it = domains_.find(id);
  // The view points into the map's string, so it must not be kept across a change of this entity's
  // domain.
  return it == domains_.end() ? kOverworld : std::string_view(it->second);
}

uint64_t ServerEntities::count_in_domain(std::string_view domain) const {
  uint64_t n = 0;
  for (EntityId id : entities_.ids()) n += domain_of(id) == domain ? 1 : 0;
  return n;
}

std::vector<std::string> ServerEntities::entity_domains() const {
  // The overworld is named here because domains_ has no entries for it; the set sorts the names
  // and drops repeats.
  std::set<std::string, std::less<>> names{std::string(kOverworld)};
  for (const auto& [id, name] : domains_) names.insert(name);
  return {names.begin(), names.end()};
}

void ServerEntities::spawn(std::string_view domain, ChunkPos chunk, std::vector<Entity> records) {
  auto adopted = adopted_chunks_.find(domain);
  if (adopted == adopted_chunks_.end()) adopted = adopted_chunks_.emplace(std::string(domain), std::set<ChunkPos>{}).first;
  // A chunk is adopted once. Records given for it again are dropped, so its entities are not
  // doubled.
  if (!adopted->second.insert(chunk).second) return;
  for (Entity& record : records) {
    // The record moves from the stored count to the live one, so kept_from gives the same total
    // before and after.
    count_stored(domain, record, false);
    count_live(record, true);
    record_domain(entities_.insert(std::move(record)), domain);
  }
  // Whatever changed here before the stored entities came in can now be
  // saved together with them.
  if (auto waiting = waiting_chunks_.find(domain); waiting != waiting_chunks_.end() && waiting->second.erase(chunk) != 0) {
    if (waiting->second.empty()) waiting_chunks_.erase(waiting);
    // Without this mark the earlier change would never be saved, since only dirty chunks are
    // collected.
    mark_in(dirty_chunks_, domain, chunk);
  }
}

std::optional<std::vector<Entity>> ServerEntities::take_chunk_entities(std::string_view domain, ChunkPos chunk) {
  // A chunk that holds a player's mirror is not given up. Nullopt means nothing was taken; an
  // empty vector means the chunk was taken and had no entities.
  for (const auto& [player, id] : player_entities_) {
    const Entity* mirror = entities_.get(id);
    if (mirror != nullptr && mirror->chunk == chunk && domain_of(id) == domain) return std::nullopt;
  }
  auto adopted = adopted_chunks_.find(domain);
  if (adopted == adopted_chunks_.end() || adopted->second.count(chunk) == 0) return std::nullopt;
  // From here on the chunk is no longer in memory: new changes wait, and a later spawn accepts its
  // records again.
  adopted->second.erase(chunk);
  if (adopted->second.empty()) adopted_chunks_.erase(adopted);

  std::vector<Entity> taken;
  for (EntityId id : entities_.ids()) {
    const Entity* entity = entities_.get(id);
    if (entity->chunk != chunk || domain_of(id) != domain) continue;
    domains_.erase(id);
    taken.push_back(std::move(*entities_.remove(id)));
    count_live(taken.back(), false);
    // Saved as the chunk's rows: still the mod's, only not in memory.
    count_stored(domain, taken.back(), true);
  }
  if (auto dirty = dirty_chunks_.find(domain); dirty != dirty_chunks_.end()) {
    // A mark left behind would make a later snapshot give this chunk with no entities, and saving
    // that would delete its rows.
    dirty->second.erase(chunk);
    if (dirty->second.empty()) dirty_chunks_.erase(dirty);
  }
  return taken;
}

void ServerEntities::put_back(std::vector<ChunkEntityRows> rows) {
  for (ChunkEntityRows& row : rows) {
    // Spawn has to come first: it adopts the chunk, so the mark below goes to the dirty set and
    // not to the waiting one.
    spawn(row.domain, row.chunk, std::move(row.entities));
    mark_chunk_dirty(row.domain, row.chunk);
  }
}

void ServerEntities::count_live(const Entity& entity, bool added) {
  auto found = live_by_source_.find(entity.source);
  if (added) {
    if (found == live_by_source_.end()) found = live_by_source_.emplace(entity.source, 0).first;
    ++found->second;
  } else if (found != live_by_source_.end() && --found->second == 0) {
    // Sources at zero are removed, so the map holds only those with live entities.
    live_by_source_.erase(found);
  }
}

// Keeps two tallies in step, one by domain and source and one by source alone. Both change in the
// same call, because forget_stored later subtracts the first from the second.
void ServerEntities::count_stored(std::string_view domain, const Entity& entity, bool added) {
  auto in_domain = stored_.find(domain);
  if (added) {
    if (in_domain == stored_.end()) in_domain = stored_.emplace(std::string(domain), StoredCounts::mapped_type{}).first;
    ++in_domain->second[entity.source];
    ++stored_by_source_[entity.source];
    return;
  }
  // A record that was never counted (its row unreadable at start) takes nothing.
  if (in_domain == stored_.end()) return;
  auto found = in_domain->second.find(entity.source);
  if (found == in_domain->second.end()) return;
  if (--found->second == 0) in_domain->second.erase(found);
  if (in_domain->second.empty()) stored_.erase(in_domain);
  if (auto total = stored_by_source_.find(entity.source); total != stored_by_source_.end() && --total->second == 0)
    stored_by_source_.erase(total);
}

void ServerEntities::set_stored_counts(StoredCounts counts) {
  stored_ = std::move(counts);
  // The totals are rebuilt from the new counts, not adjusted, so nothing of the old ones remains.
  stored_by_source_.clear();
  for (const auto& [domain, sources] : stored_)
    for (const auto& [source, n] : sources) stored_by_source_[source] += n;
}

void ServerEntities::forget_stored(std::string_view domain) {
  auto found = stored_.find(domain);
  if (found == stored_.end()) return;
  for (const auto& [source, n] : found->second) {
    auto total = stored_by_source_.find(source);
    if (total == stored_by_source_.end()) continue;
    // The counts are unsigned; taking at most what is there keeps the total from wrapping below
    // zero.
    total->second -= std::min(total->second, n);
    if (total->second == 0) stored_by_source_.erase(total);
  }
  stored_.erase(found);
}

uint64_t ServerEntities::kept_from(std::string_view source) const {
  auto stored = stored_by_source_.find(source);
  // An entity counts as live or as stored, not both, as spawn and take_chunk_entities move it
  // across. With 2 live and 3 stored the answer is 5.
  return live_from(source) + (stored != stored_by_source_.end() ? stored->second : 0);
}

uint64_t ServerEntities::live_from(std::string_view source) const {
  auto found = live_by_source_.find(source);
  return found != live_by_source_.end() ? found->second : 0;
}

// Collects dirty chunks until the next would pass max_entities, and leaves the rest dirty for
// later calls. With a limit of 10 and chunks of 6, 3 and 4 entities, it gives the first two, 9 in
// all; the next call starts at the third.
std::vector<ChunkEntityRows> ServerEntities::collect_snapshots(size_t max_entities) {
  if (dirty_chunks_.empty()) return {};
  std::map<std::pair<std::string, ChunkPos>, std::vector<EntityId>> held;
  for (EntityId id : entities_.ids()) {
    // Mirrors are not saved, so they do not count towards the limit either.
    if (is_mirror(id)) continue;
    const std::string_view domain = domain_of(id);
    auto dirty = dirty_chunks_.find(domain);
    const ChunkPos chunk = entities_.get(id)->chunk;
    if (dirty == dirty_chunks_.end() || dirty->second.count(chunk) == 0) continue;
    held[{std::string(domain), chunk}].push_back(id);
  }
  // Every dirty chunk in order, starting after where the last call stopped.
  std::vector<std::pair<std::string, ChunkPos>> order;
  for (const auto& [domain, chunks] : dirty_chunks_)
    for (ChunkPos chunk : chunks) order.emplace_back(domain, chunk);
  size_t start = 0;
  if (collected_to_) {
    // The chunk last collected usually has no mark any more, so the search is for the first one
    // after it. Past the end it starts over, which keeps early chunks that are dirtied again and
    // again from holding back the later ones.
    start = static_cast<size_t>(std::upper_bound(order.begin(), order.end(), *collected_to_) - order.begin());
    if (start == order.size()) start = 0;
  }
  std::vector<ChunkEntityRows> out;
  size_t taken = 0;
  for (size_t n = 0; n < order.size(); ++n) {
    const auto& [domain, chunk] = order[(start + n) % order.size()];
    auto found = held.find({domain, chunk});
    const size_t count = found != held.end() ? found->second.size() : 0;
    // The first chunk is accepted whatever its size; otherwise one with more than max_entities
    // could never be saved. Empty chunks add nothing and do not use up the limit.
    if (!out.empty() && taken + count > max_entities) break;
    ChunkEntityRows row{domain, chunk, {}};
    if (found != held.end()) {
      row.entities.reserve(count);
      for (EntityId id : found->second) row.entities.push_back(*entities_.get(id));
    }
    taken += count;
    collected_to_ = {domain, chunk};
    out.push_back(std::move(row));
  }
  for (const ChunkEntityRows& row : out) {
    auto dirty = dirty_chunks_.find(row.domain);
    // Only the chunks handed out lose their marks. If writing them fails, the caller has to mark
    // them again.
    dirty->second.erase(row.chunk);
    if (dirty->second.empty()) dirty_chunks_.erase(dirty);
  }
  // Domains and chunks in order, as the whole collection gives them.
  std::sort(out.begin(), out.end(), [](const ChunkEntityRows& a, const ChunkEntityRows& b) {
    return std::tie(a.domain, a.chunk) < std::tie(b.domain, b.chunk);
  });
  return out;
}

std::vector<ChunkEntityRows> ServerEntities::collect_snapshots() {
  // Takes the whole set and leaves an empty one, so every dirty chunk is handed out in this call.
  ChunkSets dirty = std::exchange(dirty_chunks_, {});
  std::vector<ChunkEntityRows> out;
  if (dirty.empty()) return out;
  // Grouped in one walk over the entities, so that each dirty chunk need not search them all.
  // Domains share chunk positions, so the domain is still checked below.
  std::unordered_map<ChunkPos, std::vector<EntityId>> by_chunk;
  for (EntityId id : entities_.ids()) by_chunk[entities_.get(id)->chunk].push_back(id);
  for (auto& [domain, chunks] : dirty) {
    for (ChunkPos chunk : chunks) {
      ChunkEntityRows row{domain, chunk, {}};
      if (auto it = by_chunk.find(chunk); it != by_chunk.end()) {
        for (EntityId id : it->second) {
          if (domain_of(id) == domain && !is_mirror(id)) row.entities.push_back(*entities_.get(id));
        }
      }
      // Added even when no entity is left, as an empty row is what tells the save to clear the
      // chunk.
      out.push_back(std::move(row));
    }
  }
  return out;
}

}  // namespace varnok
