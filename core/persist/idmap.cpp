/*
 * Keeps material and fluid ids stable across sessions by tying both the world's numbers and the
 * session's numbers to names. The load functions read a world's table into a pair of maps, by name
 * and by id; the reconcile functions then give new names a free world id, register names that only
 * the world knows, and build lookup tables for both directions. Saving and loading go through
 * those tables. A world id, once given, is not reassigned, because stored chunks hold the bare
 * number. The maps have to agree with the database table, so an entry is added only after its row
 * was inserted.
 */
#include "core/persist/idmap.h"

#include "core/panic.h"
#include "core/persist/store.h"

namespace varnok {

// ---- Errors -----------------------------------------------------------------

IdMapError IdMapError::id_out_of_range(std::string name, int64_t numeric) {
  // Keeps the number as the 64-bit value read from the table, so that the message can show one
  // that does not fit an id.
  IdMapError e;
  e.kind = Kind::IdOutOfRange;
  e.name = std::move(name);
  e.numeric = numeric;
  return e;
}

IdMapError IdMapError::exhausted() {
  IdMapError e;
  e.kind = Kind::Exhausted;
  return e;
}

IdMapError IdMapError::alias(std::string name, MaterialRegistryError source) {
  IdMapError e;
  e.kind = Kind::Alias;
  e.name = std::move(name);
  e.registry = std::move(source);
  return e;
}

IdMapError IdMapError::unmapped_runtime_id(uint16_t id) {
  IdMapError e;
  e.kind = Kind::UnmappedRuntimeId;
  e.id = id;
  return e;
}

IdMapError IdMapError::unmapped_world_id(uint16_t id) {
  IdMapError e;
  e.kind = Kind::UnmappedWorldId;
  e.id = id;
  return e;
}

// Gives only this error's own line; to_error adds the database or registry error beneath it.
std::string IdMapError::message() const {
  switch (kind) {
    case Kind::Sql: return "world database error while mapping material ids";
    case Kind::IdOutOfRange:
      return "material `" + name + "` has stored numeric id " + std::to_string(numeric) + ", which is out of range";
    case Kind::Exhausted: return "world material id space is exhausted";
    case Kind::Alias: return "could not alias absent material `" + name + "`";
    case Kind::UnmappedRuntimeId:
      return "runtime material id " + std::to_string(id) + " was never reconciled against this world";
    case Kind::UnmappedWorldId: return "world material id " + std::to_string(id) + " is not in this world's id table";
  }
  return "material id mapping error";
}

// A single cause is attached. Should both be set, the database error wins.
Error IdMapError::to_error() const {
  if (sql) return Error(message(), sql->to_error());
  if (registry) return Error(message(), registry->to_error());
  return Error(message());
}

FluidIdError FluidIdError::id_out_of_range(std::string name, int64_t numeric) {
  FluidIdError e;
  e.kind = Kind::IdOutOfRange;
  e.name = std::move(name);
  e.numeric = numeric;
  return e;
}

FluidIdError FluidIdError::exhausted(std::string name) {
  FluidIdError e;
  e.kind = Kind::Exhausted;
  e.name = std::move(name);
  return e;
}

FluidIdError FluidIdError::placeholder(std::string name, FluidsError source) {
  FluidIdError e;
  e.kind = Kind::Placeholder;
  e.name = std::move(name);
  e.fluids = std::move(source);
  return e;
}

std::string FluidIdError::message() const {
  const std::string max = std::to_string(kMaxFluidId);
  switch (kind) {
    case Kind::Sql: return "fluid id table";
    case Kind::IdOutOfRange:
      return "the world stores fluid `" + name + "` as id " + std::to_string(numeric) + ", which is outside 1..=" + max;
    case Kind::Exhausted:
      // Names the fluid that was turned away. The ids it could not have may belong to fluids that
      // no current mod registers, as their rows count too.
      return "this world has already used all " + max + " fluid ids, so `" + name +
             "` cannot be given one. Fluid ids are four bits and a world's history shares them with the current "
             "mod set; an id already in use cannot be reassigned without changing what stored chunks mean.";
    case Kind::Placeholder: return "could not register a placeholder for the world's fluid `" + name + "`";
  }
  return "fluid id mapping error";
}

Error FluidIdError::to_error() const {
  if (sql) return Error(message(), sql->to_error());
  if (fluids) return Error(message(), fluids->to_error());
  return Error(message());
}

std::string UnmappedFluid::message() const {
  return direction + " fluid id " + std::to_string(id) + " has no counterpart in this world's fluid table";
}

// ---- Translations -----------------------------------------------------------

MaterialTranslation MaterialTranslation::identity() {
  // Leaves both tables empty, so the lookups have to test is_identity before they consult them;
  // otherwise each id would come back as unmapped.
  MaterialTranslation t;
  t.is_identity = true;
  return t;
}

Result<uint16_t, IdMapError> MaterialTranslation::world_id(MaterialId runtime) const {
  if (is_identity) return uint16_t{runtime};
  // Two cases count as unmapped: an id past the end of the table, such as a material registered
  // after reconciling, and a slot that holds no world id.
  if (runtime >= to_world.size() || !to_world[runtime]) return IdMapError::unmapped_runtime_id(runtime);
  return *to_world[runtime];
}

Result<MaterialId, IdMapError> MaterialTranslation::runtime_id(uint16_t world) const {
  if (is_identity) return MaterialId{world};
  auto it = to_runtime.find(world);
  if (it == to_runtime.end()) return IdMapError::unmapped_world_id(world);
  return it->second;
}

namespace {

// Id 0 is no fluid and maps to itself. That leaves 0 free to mean no counterpart in the table for
// the other ids. The range test precedes the index because the table has just 16 entries.
Result<uint8_t, UnmappedFluid> look_up(const std::array<uint8_t, 16>& table, uint8_t id, const char* direction) {
  if (id == 0) return uint8_t{0};
  if (id > kMaxFluidId || table[id] == 0) return UnmappedFluid{id, direction};
  return table[id];
}

}  // namespace

Result<uint8_t, UnmappedFluid> FluidTranslation::world_id(uint8_t runtime) const {
  return look_up(to_world, runtime, "session");
}

Result<uint8_t, UnmappedFluid> FluidTranslation::runtime_id(uint8_t world) const {
  return look_up(to_runtime, world, "world");
}

// ---- Materials in the store -------------------------------------------------

Result<IdMap, IdMapError> WorldStore::load_id_map(sqlite::Connection& conn) {
  IdMap map;
  auto st = VARNOK_TRY(conn.prepare("SELECT string_id, numeric_id FROM id_map"));
  while (VARNOK_TRY(st.step())) {
    std::string name = VARNOK_TRY(st.column_text(0));
    int64_t numeric = VARNOK_TRY(st.column_int(1));
    // Checked before the cast to 16 bits. Narrowed first, a stored 65536 would become 0, the id of
    // engine:air.
    if (numeric < 0 || numeric > 0xFFFF) return IdMapError::id_out_of_range(std::move(name), numeric);
    auto id = static_cast<uint16_t>(numeric);
    // The copy into by_id has to come before the move into by_name, which leaves `name` without a
    // usable value.
    map.by_id.emplace(id, name);
    map.by_name.emplace(std::move(name), id);
  }
  return map;
}

Result<void, IdMapError> WorldStore::insert_material_id(sqlite::Connection& conn, IdMap& map, std::string_view name,
                                                        uint16_t world_id) {
  // A plain INSERT: on a conflict it fails instead of deleting the row that
  // holds the name or the id (which REPLACE would do, silently renumbering
  // another material).
  VARNOK_TRY(conn.execute("INSERT INTO id_map (string_id, numeric_id) VALUES (?1, ?2)", {name, int{world_id}}));
  // Reached only when the row is in the table, so a failed INSERT leaves the map as it was.
  map.by_name.emplace(std::string(name), world_id);
  map.by_id.emplace(world_id, std::string(name));
  return {};
}

// Works in three steps whose order matters: names new to the world get ids, names only the world
// knows are interned in the registry, and the tables are built over the grown registry. Both `map`
// and `registry` are changed for the caller.
Result<MaterialTranslation, IdMapError> WorldStore::reconcile_materials(IdMap& map, sqlite::Connection& conn,
                                                                        MaterialRegistry& registry) {
  // One transaction for every name new to the world: a mod set of tens of
  // thousands of blocks would otherwise pay a commit for each, and a log
  // that grows with every one of them. A failure rolls all of them back, and
  // the map forgets them again: it only knows what the table holds.
  std::vector<std::string> added;
  auto insert_new = [&]() -> Result<void, IdMapError> {
    auto tx = VARNOK_TRY(conn.begin());
    auto insert = [&](const std::string& name, uint16_t id) -> Result<void, IdMapError> {
      VARNOK_TRY(insert_material_id(conn, map, name, id));
      // Recorded only after the insert succeeded, so each name in `added` is present in both maps
      // when the cleanup looks it up.
      added.push_back(name);
      return {};
    };
    // The two engine materials hold their ids in every world.
    if (!map.by_name.contains("engine:air")) VARNOK_TRY(insert("engine:air", 0));
    if (!map.by_name.contains("engine:unknown")) VARNOK_TRY(insert("engine:unknown", 1));

    // Names new to the world take the lowest free ids from 2. Ids are never
    // freed, so the search can resume where the last one stopped.
    uint32_t next_free = 2;
    // With ids 2 and 4 taken, the first new name gets 3. For the next one the search resumes at 3,
    // passes 3 and 4, and gives out 5.
    for (const std::string& name : registry.names()) {
      if (map.by_name.contains(name)) continue;
      while (next_free <= 0xFFFF && map.by_id.contains(static_cast<uint16_t>(next_free))) ++next_free;
      if (next_free > 0xFFFF) return IdMapError::exhausted();
      VARNOK_TRY(insert(name, static_cast<uint16_t>(next_free)));
    }
    VARNOK_TRY(tx.commit());
    return {};
  };
  // By now the lambda has returned and its transaction is gone, so only the map is left to put
  // right. Every early return inside the lambda ends up here.
  if (auto inserted = insert_new(); !inserted.ok()) {
    for (const std::string& name : added) {
      // The id is read from by_name, so by_id has to be cleaned first, while the name is still
      // there.
      map.by_id.erase(map.by_name.at(name));
      map.by_name.erase(name);
    }
    return std::move(inserted).error();
  }

  // Materials only the world still names get runtime ids too, so chunks that
  // hold them load, keep and save them unchanged.
  MaterialTranslation t;
  for (const auto& [name, world] : map.by_name) {
    if (registry.id_of(name)) continue;
    auto id = registry.intern(name);
    if (!id.ok()) return IdMapError::alias(name, std::move(id).error());
    // `absent` holds the runtime ids of these materials, so they can be told apart from those the
    // mod set registered.
    t.absent.insert(id.value());
  }

  // Read after the interning above, so that the table also covers the absent materials.
  const std::vector<std::string>& names = registry.names();
  t.to_world.resize(names.size());
  for (size_t r = 0; r < names.size(); ++r) {
    auto w_it = map.by_name.find(names[r]);
    // The steps above leave no registry name without an entry, so a miss here is a broken
    // invariant and not bad input.
    if (w_it == map.by_name.end()) panic("material `" + names[r] + "` was not given a world id");
    uint16_t w = w_it->second;
    t.to_world[r] = w;
    // A name's position in the registry is its runtime id. If position 3 holds a material with
    // world id 2, then to_world[3] is 2 and to_runtime[2] is 3.
    t.to_runtime[w] = static_cast<MaterialId>(r);
  }
  return t;
}

// ---- Fluids in the store ----------------------------------------------------

Result<FluidIdMap, FluidIdError> WorldStore::load_fluid_id_rows(sqlite::Connection& conn) {
  FluidIdMap map;
  auto st = VARNOK_TRY(conn.prepare("SELECT string_id, numeric_id FROM fluid_ids"));
  while (VARNOK_TRY(st.step())) {
    std::string name = VARNOK_TRY(st.column_text(0));
    int64_t numeric = VARNOK_TRY(st.column_int(1));
    // 0 is refused because it stands for no fluid. The upper bound also keeps the id inside the
    // 16-entry tables, and testing before the cast stops a stored 257 from passing as 1.
    if (numeric < 1 || numeric > kMaxFluidId) return FluidIdError::id_out_of_range(std::move(name), numeric);
    auto id = static_cast<uint8_t>(numeric);
    map.by_id.emplace(id, name);
    map.by_name.emplace(std::move(name), id);
  }
  return map;
}

// Follows the same steps as for materials but opens no transaction of its own. Each map entry is
// added right after its row, so if a later fluid fails, the map still matches the rows already
// inserted and there is nothing to undo in it.
Result<FluidTranslation, FluidIdError> WorldStore::reconcile_fluid_ids(FluidIdMap& map, sqlite::Connection& conn,
                                                                       Fluids& fluids) {
  for (const FluidDef& def : fluids.defs()) {
    if (map.by_name.contains(def.name)) continue;
    // The search starts again at 1 for each fluid, which is cheap with so few ids, and takes the
    // lowest free one.
    uint8_t id = 1;
    while (id <= kMaxFluidId && map.by_id.contains(id)) ++id;
    // Ids held by fluids that are no longer registered count as taken, so a world can run out
    // while the current mod set is small.
    if (id > kMaxFluidId) return FluidIdError::exhausted(def.name);
    // A plain INSERT, as for materials: REPLACE would delete another fluid's
    // row on a conflict and so renumber what stored chunks hold.
    VARNOK_TRY(conn.execute("INSERT INTO fluid_ids (string_id, numeric_id) VALUES (?1, ?2)", {def.name, int{id}}));
    map.by_name.emplace(def.name, id);
    map.by_id.emplace(id, def.name);
  }

  // A stored pond of a fluid no mod registers any more keeps its identity.
  for (const auto& [name, world] : map.by_name) {
    if (fluids.id_of(name)) continue;
    // Registered after the world ids were handed out, so `defs` below includes the placeholders
    // and they get table entries as well.
    auto added = fluids.register_placeholder(name);
    if (!added.ok()) return FluidIdError::placeholder(name, std::move(added).error());
  }

  FluidTranslation t;
  const auto& defs = fluids.defs();
  // Has to hold before the loop: a larger table would write past the end of the 16-entry arrays.
  if (defs.size() > kMaxFluidId) panic("the fluid table holds more fluids than a fluid word can name");
  for (size_t i = 0; i < defs.size(); ++i) {
    // Runtime ids are the position plus one, since 0 means no fluid: the first definition is fluid
    // 1.
    auto r = static_cast<uint8_t>(i + 1);
    auto w_it = map.by_name.find(defs[i].name);
    if (w_it == map.by_name.end()) panic("fluid `" + defs[i].name + "` was not given a world id");
    uint8_t w = w_it->second;
    t.to_world[r] = w;
    t.to_runtime[w] = r;
  }
  return t;
}

}  // namespace varnok
