/*
 * Holds entities in slots addressed by index plus generation, and applies partial changes to a
 * single entity. Inserting fills a freed slot or appends one, and the id handed out must match the
 * slot's current generation in every later lookup. Removal empties the slot and raises that
 * generation, which is what cuts off old ids. The radius search and the id listing walk the slots
 * directly, so they cost time in proportion to slots ever used, not to live entities.
 */
#include "core/ent/store.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "core/cells.h"
#include "core/text.h"

namespace varnok {

EntityId EntityStore::insert(Entity entity) {
  ++live_;
  if (!free_.empty()) {
    const uint32_t index = free_.back();
    free_.pop_back();
    Slot& slot = slots_[index];
    slot.entity = std::move(entity);
    // The generation was already raised when the slot was emptied, so the id is new without a
    // change here.
    return entity_id(index, slot.generation);
  }
  const auto index = static_cast<uint32_t>(std::min<size_t>(slots_.size(), UINT32_MAX));
  slots_.push_back(Slot{std::move(entity), 0});
  return entity_id(index, 0);
}

std::optional<Entity> EntityStore::remove(EntityId id) {
  const uint32_t index = entity_index(id);
  if (index >= slots_.size()) return std::nullopt;
  Slot& slot = slots_[index];
  // The generation test rejects ids from before a removal. The empty test catches a slot whose
  // generation still matches, such as a retired one.
  if (slot.generation != entity_generation(id) || !slot.entity) return std::nullopt;
  std::optional<Entity> taken = std::move(slot.entity);
  // Moving from an optional leaves it engaged, so without the reset the slot would still count as
  // live.
  slot.entity.reset();
  --live_;
  // At the last generation an increment would wrap to 0 and repeat old ids, so the slot stays
  // empty and off the free list.
  if (slot.generation < kLastGeneration) {
    ++slot.generation;
    // Freeing 1 while the list holds {3} gives {3, 1}, and the next insert pops 1.
    free_.insert(std::lower_bound(free_.begin(), free_.end(), index, std::greater<>()), index);
  }
  return taken;
}

Entity* EntityStore::get(EntityId id) { return const_cast<Entity*>(static_cast<const EntityStore*>(this)->get(id)); }

// The pointer leads into the slot vector, so an insert that grows the vector or a removal of this
// entity invalidates it.
const Entity* EntityStore::get(EntityId id) const {
  const uint32_t index = entity_index(id);
  if (index >= slots_.size()) return nullptr;
  const Slot& slot = slots_[index];
  if (slot.generation != entity_generation(id) || !slot.entity) return nullptr;
  return &*slot.entity;
}

std::vector<EntityId> EntityStore::ids() const {
  std::vector<EntityId> out;
  out.reserve(live_);
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].entity) out.push_back(entity_id(static_cast<uint32_t>(i), slots_[i].generation));
  }
  return out;
}

namespace {

// Distance along one axis in cells from the centre to an entity. The chunk
// difference is taken in 64 bits: two chunks near opposite ends of the i32
// range must not wrap round to neighbours.
float axis_distance(int32_t entity_chunk, float entity_offset, int32_t centre_chunk, float centre_offset) {
  const auto chunks = static_cast<float>(static_cast<int64_t>(entity_chunk) - centre_chunk);
  return chunks * static_cast<float>(kChunkCells) + entity_offset - centre_offset;
}

// The IEEE total order of f32 as an integer key (negative values reversed).
int32_t total_order_key(float v) {
  const auto bits = std::bit_cast<int32_t>(v);
  return bits < 0 ? bits ^ INT32_MAX : bits;
}

}  // namespace

std::vector<std::pair<EntityId, float>> EntityStore::within_radius(ChunkPos chunk, const std::array<float, 3>& offset,
                                                                   float radius) const {
  std::vector<std::pair<EntityId, float>> out;
  const float limit = radius * radius;
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Slot& slot = slots_[i];
    if (!slot.entity) continue;
    const Entity& e = *slot.entity;
    const float dx = axis_distance(e.chunk.x, e.offset[0], chunk.x, offset[0]);
    const float dy = axis_distance(e.chunk.y, e.offset[1], chunk.y, offset[1]);
    const float dz = axis_distance(e.chunk.z, e.offset[2], chunk.z, offset[2]);
    const float d2 = dx * dx + dy * dy + dz * dz;
    // Comparing squares avoids a root, and a NaN on either side fails the test.
    if (d2 <= limit) out.emplace_back(entity_id(static_cast<uint32_t>(i), slot.generation), d2);
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    const int32_t ka = total_order_key(a.second), kb = total_order_key(b.second);
    // The generation sits in the id's high bits, so at equal distance index 3 of generation 0
    // precedes index 1 of generation 1.
    return ka != kb ? ka < kb : a.first < b.first;
  });
  return out;
}

namespace {

bool finite3(const std::array<float, 3>& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

}  // namespace

bool EntityPatch::apply(Entity& entity) const {
  bool wrote = false;
  if (tint) {
    entity.tint = *tint;
    wrote = true;
  }
  if (flash) {
    if (flash->ticks == 0) {
      // The total, remaining ticks and colour keep their old values.
      entity.flash.active = false;
    } else {
      entity.flash = Flash{true, flash->ticks, flash->ticks, flash->colour};
    }
    wrote = true;
  }
  // Checked as doubles, since 1e300 is finite here but would not be after narrowing to float.
  if (pos && std::isfinite((*pos)[0]) && std::isfinite((*pos)[1]) && std::isfinite((*pos)[2])) {
    int32_t chunk[3];
    for (int a = 0; a < 3; ++a) {
      const double coordinate = (*pos)[a];
      // The chunk comes from the single-precision quotient, as clients compute it.
      const auto quotient = static_cast<float>(coordinate * 0.0625);
      chunk[a] = saturating_cast<int32_t>(std::floor(quotient));
      // Measured from the chunk just chosen, so a quotient rounded up still gives the same place:
      // 15.9999999999 lands in chunk 1 with a tiny negative offset.
      entity.offset[a] = static_cast<float>((coordinate - 16.0 * chunk[a]) * 3.0);
    }
    entity.chunk = ChunkPos{chunk[0], chunk[1], chunk[2]};
    wrote = true;
  }
  if (velocity && finite3(*velocity)) {
    entity.velocity = *velocity;
    wrote = true;
  }
  if (yaw && std::isfinite(*yaw)) {
    entity.yaw = *yaw;
    wrote = true;
  }
  if (pitch && std::isfinite(*pitch)) {
    entity.pitch = *pitch;
    wrote = true;
  }
  if (drive && std::isfinite(drive->walk[0]) && std::isfinite(drive->walk[1])) {
    entity.drive = *drive;
    wrote = true;
  }
  // Written as a negated comparison so that -0.0 passes.
  if (speed && std::isfinite(*speed) && !(*speed < 0)) {
    entity.speed = std::min(*speed, 16.0f);
    wrote = true;
  }
  if (anim) {
    entity.anim = *anim;
    wrote = true;
  }
  // Health is capped at the entity's own maximum, and reaching 0 removes nothing here.
  if (health && entity.health) {
    entity.health->health = std::min(*health, entity.health->max);
    wrote = true;
  }
  return wrote;
}

}  // namespace varnok
