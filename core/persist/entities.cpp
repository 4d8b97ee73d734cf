/*
 * Turns entities into database rows and back. On the way out, EntityRecord::encode replaces the
 * runtime material ids of an entity's item with the world's ids, and bytes() serialises the
 * result. On the way in, load_entities reads the rows of a chunk, decode picks the field layout
 * from the row's format version, and item_to_runtime maps the ids back. The bytes carry no field
 * names, so the write and read functions must visit the same fields in the same order.
 */
#include "core/persist/entities.h"

#include <array>
#include <string>
#include <utility>

#include "core/persist/players.h"
#include "core/wire/compact.h"

namespace varnok {

namespace {

using wire::Reader;
using wire::WireError;
using wire::Writer;

// --- Writing ---

void write_stack(Writer& w, const Stack& s) {
  w.write_u16(s.material);
  w.write_u32(s.units);
  // Each optional field is preceded by a presence flag, written even when the value is absent, so
  // the reader knows whether to expect one.
  w.write_presence(s.shape.has_value());
  if (s.shape) w.write_u32(*s.shape);
  // Always 27 cells, so no count in front.
  w.write_presence(s.cells.has_value());
  if (s.cells) {
    for (MaterialId c : s.cells->cells) w.write_u16(c);
  }
  w.write_presence(s.detail.has_value());
  if (s.detail) w.write_string(*s.detail);
}

// The order of these calls is the current format. Changing it, or adding a field, makes stored
// rows unreadable unless the version is raised and read_entity learns the difference.
void write_entity(Writer& w, const Entity& e) {
  wire::encode_chunk_pos(w, e.chunk);
  for (float f : e.offset) w.write_f32(f);
  w.write_f32(e.yaw);
  w.write_f32(e.pitch);
  for (float f : e.velocity) w.write_f32(f);
  w.write_f32(e.speed);
  w.write_presence(e.collider.has_value());
  if (e.collider) {
    w.write_f32(e.collider->width);
    w.write_f32(e.collider->height);
  }
  w.write_presence(e.model.has_value());
  if (e.model) w.write_string(*e.model);
  w.write_presence(e.item.has_value());
  if (e.item) write_stack(w, *e.item);
  w.write_presence(e.health.has_value());
  if (e.health) {
    w.write_u32(e.health->health);
    w.write_u32(e.health->max);
  }
  // An unnamed entity writes only the absent flag. Otherwise the number 0 announces a text and 1 a
  // player, and read_entity relies on the same numbers.
  w.write_presence(!std::holds_alternative<std::monostate>(e.nametag));
  if (const auto* label = std::get_if<std::string>(&e.nametag)) {
    w.write_variant(0);
    w.write_string(*label);
  } else if (const auto* player = std::get_if<PlayerUuid>(&e.nametag)) {
    w.write_variant(1);
    // Written without a length, since read_uuid takes exactly 32 bytes.
    w.write_raw(player->bytes());
  }
  w.write_presence(e.owner.has_value());
  if (e.owner) w.write_raw(e.owner->bytes());
  w.write_string(e.source);
  w.write_presence(e.opaque_bytes.has_value());
  if (e.opaque_bytes) w.write_bytes(*e.opaque_bytes);
}

// --- Reading ---

Result<float, WireError> read_f32(Reader& r) { return r.read_f32(); }

Result<std::array<float, 3>, WireError> read_vec3(Reader& r) {
  std::array<float, 3> v{};
  for (float& f : v) f = VARNOK_TRY(r.read_f32());
  return v;
}

Result<PlayerUuid, WireError> read_uuid(Reader& r) {
  std::array<uint8_t, 32> bytes{};
  VARNOK_TRY(r.read_raw(bytes));
  return PlayerUuid(bytes);
}

Result<Stack, WireError> read_stack(Reader& r, bool with_cells) {
  Stack s;
  s.material = VARNOK_TRY(r.read_u16());
  s.units = VARNOK_TRY(r.read_u32());
  if (VARNOK_TRY(r.read_presence())) s.shape = VARNOK_TRY(r.read_u32());
  // Without cells in the layout, their presence flag is missing too. The short circuit keeps it
  // unread; otherwise the flag of detail would be taken for it and all later fields would shift.
  if (with_cells && VARNOK_TRY(r.read_presence())) {
    BlockCells cells;
    for (MaterialId& c : cells.cells) c = VARNOK_TRY(r.read_u16());
    s.cells = cells;
  }
  if (VARNOK_TRY(r.read_presence())) s.detail = VARNOK_TRY(r.read_string());
  return s;
}

// The layout of one format version: version 1 has neither speed nor item,
// versions 2 and 3 an item without cells.
struct Layout {
  bool speed_and_item = true;
  bool item_cells = true;
};

Result<Entity, WireError> read_entity(Reader& r, Layout layout) {
  Entity e;
  e.chunk = VARNOK_TRY(wire::decode_chunk_pos(r));
  e.offset = VARNOK_TRY(read_vec3(r));
  e.yaw = VARNOK_TRY(read_f32(r));
  e.pitch = VARNOK_TRY(read_f32(r));
  e.velocity = VARNOK_TRY(read_vec3(r));
  // Version 1 has no speed bytes, so nothing is consumed and the entity gets 1.0.
  e.speed = layout.speed_and_item ? VARNOK_TRY(read_f32(r)) : 1.0f;
  if (VARNOK_TRY(r.read_presence())) {
    Collider c;
    c.width = VARNOK_TRY(read_f32(r));
    c.height = VARNOK_TRY(read_f32(r));
    e.collider = c;
  }
  if (VARNOK_TRY(r.read_presence())) e.model = VARNOK_TRY(r.read_string());
  // In version 1 the next byte already belongs to health, so the presence flag may be read only if
  // the layout has items.
  if (layout.speed_and_item && VARNOK_TRY(r.read_presence())) e.item = VARNOK_TRY(read_stack(r, layout.item_cells));
  if (VARNOK_TRY(r.read_presence())) {
    EntityHealth h;
    h.health = VARNOK_TRY(r.read_u32());
    h.max = VARNOK_TRY(r.read_u32());
    e.health = h;
  }
  if (VARNOK_TRY(r.read_presence())) {
    if (VARNOK_TRY(r.read_variant(2)) == 0) {
      e.nametag = VARNOK_TRY(r.read_string());
    } else {
      e.nametag = VARNOK_TRY(read_uuid(r));
    }
  }
  if (VARNOK_TRY(r.read_presence())) e.owner = VARNOK_TRY(read_uuid(r));
  e.source = VARNOK_TRY(r.read_string());
  if (VARNOK_TRY(r.read_presence())) e.opaque_bytes = VARNOK_TRY(r.read_bytes());
  return e;
}

// The item of a loaded record in runtime ids: nothing when its cells are all air
// or it has no units; an error text when a material is not in the world's table.
Result<std::optional<Stack>, std::string> item_to_runtime(Stack item, const MaterialTranslation& translation) {
  auto material = translation.runtime_id(item.material);
  if (!material.ok()) return Err{"the stack it is names no material of this world: " + material.error().message()};
  item.material = *material;
  // A stack without cells needs only its material mapped and keeps its other fields.
  if (!item.cells) return std::optional<Stack>(std::move(item));
  BlockCells cells;
  for (size_t i = 0; i < kCellsPerBlock; ++i) {
    MaterialId world = item.cells->cells[i];
    // World id 0 is not looked up; the cell keeps its default.
    if (world == 0) continue;
    auto id = translation.runtime_id(world);
    if (!id.ok()) return Err{std::string("a cell of the stack it is names no material of this world")};
    cells[i] = *id;
  }
  // The stack is rebuilt from the mapped cells and not patched, so the stored material and shape
  // are not copied over. The detail is not part of that input and has to be moved across
  // separately.
  std::optional<Stack> rebuilt = Stack::from_cells(cells, item.units);
  if (rebuilt) rebuilt->detail = std::move(item.detail);
  return rebuilt;
}

}  // namespace

StoreResult<EntityRecord> EntityRecord::encode(const Entity& entity, const WorldStore& store, std::string_view domain,
                                               ChunkPos pos) {
  // Without an item there are no material ids to translate, so the record is made from the
  // entity's address, not from a translated copy. Keep the entity alive while the record is in
  // use.
  if (!entity.item) return EntityRecord(&entity);
  const MaterialTranslation& translation = store.translation();
  auto material = translation.world_id(entity.item->material);
  if (!material.ok()) {
    return StoreError::entity(pos, std::string(domain),
                              "the stack it is cannot be named on disk: " + material.error().message());
  }
  std::optional<BlockCells> cells;
  if (entity.item->cells) {
    auto named = StoredStack::encode_cells(*entity.item->cells, translation);
    if (!named) return StoreError::entity(pos, std::string(domain), "a cell of the stack it is cannot be named on disk");
    cells = BlockCells{*named};
  }
  // The ids are replaced in a copy, because the caller's entity goes on using runtime ids.
  Entity copy = entity;
  copy.item->material = *material;
  copy.item->cells = cells;
  return EntityRecord(std::move(copy));
}

// The item in the result still has the world's ids; load_entities translates them afterwards.
Result<EntityRecord> EntityRecord::decode(uint8_t version, std::span<const uint8_t> data) {
  if (version < 1 || version > kVersion) {
    return Error("no migration step from format version " + std::to_string(version));
  }
  // Version 3, for example, reads speed and item but no cells, while version 1 reads none of them.
  Layout layout{.speed_and_item = version >= 2, .item_cells = version >= 4};
  Reader reader(data);
  auto entity = read_entity(reader, layout);
  if (!entity.ok()) {
    // Only the current version passes on the reader's own message; older ones report which format
    // failed.
    if (version == kVersion) return Error(entity.error().message());
    return Error("a blob does not decode as format version " + std::to_string(version));
  }
  return EntityRecord(std::move(entity).value());
}

std::vector<uint8_t> EntityRecord::bytes() const {
  Writer w;
  write_entity(w, entity());
  return w.take();
}

StoreResult<std::vector<Entity>> WorldStore::load_entities(std::string_view domain, ChunkPos pos) {
  auto st = VARNOK_TRY(connection_.prepare(
      "SELECT version, data FROM entities\n"
      "WHERE domain = ?1 AND chunk_x = ?2 AND chunk_y = ?3 AND chunk_z = ?4\n"
      "ORDER BY id"));
  VARNOK_TRY(st.bind_all({domain, pos.x, pos.y, pos.z}));
  // A single unreadable row fails the load of the whole chunk, so the caller does not get a list
  // with entities silently left out.
  auto refuse = [&](std::string reason) { return StoreError::entity(pos, std::string(domain), std::move(reason)); };
  std::vector<Entity> out;
  while (VARNOK_TRY(st.step())) {
    int64_t version = VARNOK_TRY(st.column_int(0));
    // The check must come before the cast to eight bits: 260 would turn into 4 and be decoded as
    // the current format.
    if (version < 0 || version > 255) {
      return refuse("stored in format version " + std::to_string(version) + ", this build writes 4");
    }
    std::vector<uint8_t> data = VARNOK_TRY(st.column_blob(1));
    auto record = EntityRecord::decode(static_cast<uint8_t>(version), data);
    if (!record.ok()) return refuse(record.error().message());
    Entity entity = std::move(record).value().take();
    if (entity.item) {
      auto item = item_to_runtime(std::move(*entity.item), translation_);
      if (!item.ok()) return refuse(std::move(item).error());
      // The mapped item can be nothing, and the entity is then still returned, just without an
      // item.
      entity.item = std::move(item).value();
    }
    out.push_back(std::move(entity));
  }
  return out;
}

// Counts entities per domain and source over the whole table. Rows that do not decode are skipped
// here, unlike in load_entities, but a database error still ends the count. Items stay in world
// ids, as only the source is needed.
StoreResult<WorldStore::EntitySourceCounts> WorldStore::count_entity_sources() {
  auto st = VARNOK_TRY(connection_.prepare("SELECT domain, version, data FROM entities"));
  EntitySourceCounts counts;
  while (VARNOK_TRY(st.step())) {
    std::string domain = VARNOK_TRY(st.column_text(0));
    int64_t version = VARNOK_TRY(st.column_int(1));
    if (version < 0 || version > 255) continue;
    std::vector<uint8_t> data = VARNOK_TRY(st.column_blob(2));
    auto record = EntityRecord::decode(static_cast<uint8_t>(version), data);
    if (!record.ok()) continue;
    // Both map lookups create a missing entry, so a new domain or source starts from zero.
    ++counts[domain][record->entity().source];
  }
  return counts;
}

}  // namespace varnok
