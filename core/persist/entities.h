// One entity as a row of the `entities` table. Unlike a player's or a
// container's stacks, an entity that is a stack never silently loses it: a
// material that cannot be named refuses the save or the load.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/ent/store.h"
#include "core/error.h"
#include "core/persist/store.h"
#include "core/pos.h"

namespace varnok {

// An entity in its stored form: its item, if any, in world ids. Borrows the
// entity when nothing needed translating, so the entity must outlive it then.
class EntityRecord {
 public:
  static constexpr uint8_t kVersion = 4;

  // Refused (store error `Entity`, naming the chunk) when the item's material
  // or one of its cells has no world id.
  static StoreResult<EntityRecord> encode(const Entity& entity, const WorldStore& store, std::string_view domain,
                                          ChunkPos pos);
  // The record of a row written in `version`, carried forward to the current
  // form; the error text names the fault.
  static Result<EntityRecord> decode(uint8_t version, std::span<const uint8_t> data);

  // The `data` column of a version-4 row.
  std::vector<uint8_t> bytes() const;

  const Entity& entity() const { return owned_ ? *owned_ : *borrowed_; }
  Entity take() && { return owned_ ? std::move(*owned_) : *borrowed_; }

  EntityRecord(EntityRecord&& other) noexcept = default;
  EntityRecord& operator=(EntityRecord&&) noexcept = default;

 private:
  explicit EntityRecord(const Entity* borrowed) : borrowed_(borrowed) {}
  explicit EntityRecord(Entity owned) : borrowed_(nullptr), owned_(std::move(owned)) {}

  const Entity* borrowed_ = nullptr;
  std::optional<Entity> owned_;
};

}  // namespace varnok
