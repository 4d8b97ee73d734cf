/*
 * Converts inventories and containers between their form in memory and their stored records, and
 * reads and writes those records in the players and containers tables. Material ids differ between
 * the two forms, so stacks pass through StoredStack, which holds world ids and is translated in
 * both directions by a MaterialTranslation. Encoding uses the newest layout, while decoding takes
 * older versions by leaving out the fields they lack. A stack that cannot be translated costs only
 * its own slot and is counted, but bytes that cannot be read fail the whole record.
 */
#include "core/persist/players.h"

#include <algorithm>
#include <utility>

#include "core/identity/uuid.h"
#include "core/persist/store.h"
#include "core/wire/compact.h"

namespace varnok {

namespace {

// One bit per cell. The shift needs kCellsPerBlock to be below 32; 27 cells, for example, would
// give 0x7FFFFFF.
constexpr uint32_t kFullMask = (1u << kCellsPerBlock) - 1;

// Which fields a stored stack has in a given record version.
struct StackLayout {
  // The defaults describe the newest layout; the decoders switch fields off for older versions.
  // Players and containers number their versions separately, so the same number can mean different
  // fields.
  bool detail = true;
  bool cells = true;
};

// Writes the newest layout, with a presence flag before each optional field. A new field has to go
// at the end, along with a new record version and a matching switch in StackLayout, or records
// already stored would be misread.
void write_stack(wire::Writer& w, const StoredStack& s) {
  w.write_u16(s.material);
  w.write_u32(s.units);
  w.write_presence(s.shape.has_value());
  if (s.shape) w.write_u32(*s.shape);
  w.write_presence(s.detail.has_value());
  if (s.detail) w.write_string(*s.detail);
  w.write_presence(s.cells.has_value());
  if (s.cells) {
    w.write_list_len(s.cells->size());
    for (uint16_t c : *s.cells) w.write_u16(c);
  }
}

// Names a slot for disk: empty when it holds nothing or cannot be named (counted).
void write_slot(wire::Writer& w, const std::optional<Stack>& slot, const MaterialTranslation& translation,
                uint64_t& left_out) {
  std::optional<StoredStack> stored;
  if (slot) {
    stored = StoredStack::of(*slot, translation);
    // An empty slot is not counted; only a stack that had to be dropped is. The slot is still
    // written as absent, so later slots keep their positions.
    if (!stored) ++left_out;
  }
  w.write_presence(stored.has_value());
  if (stored) write_stack(w, *stored);
}

Result<StoredStack, wire::WireError> read_stack(wire::Reader& r, StackLayout layout) {
  StoredStack s;
  s.material = VARNOK_TRY(r.read_u16());
  s.units = VARNOK_TRY(r.read_u32());
  if (VARNOK_TRY(r.read_presence())) s.shape = VARNOK_TRY(r.read_u32());
  // The layout test must come first. In an older record the flag does not exist, and reading it
  // would consume a byte of whatever follows.
  if (layout.detail && VARNOK_TRY(r.read_presence())) s.detail = VARNOK_TRY(r.read_string());
  if (layout.cells && VARNOK_TRY(r.read_presence())) {
    s.cells = VARNOK_TRY(r.read_list<uint16_t>([](wire::Reader& in) { return in.read_u16(); }));
  }
  return s;
}

Result<std::optional<StoredStack>, wire::WireError> read_slot(wire::Reader& r, StackLayout layout) {
  if (!VARNOK_TRY(r.read_presence())) return std::optional<StoredStack>{};
  return std::optional<StoredStack>(VARNOK_TRY(read_stack(r, layout)));
}

using StoredSlots = std::vector<std::optional<StoredStack>>;

Result<StoredSlots, wire::WireError> read_slots(wire::Reader& r, StackLayout layout) {
  return r.read_list<std::optional<StoredStack>>([layout](wire::Reader& in) { return read_slot(in, layout); });
}

// Restores each stored slot; one that cannot be restored stays empty and is counted.
std::vector<std::optional<Stack>> restore(const StoredSlots& stored, const MaterialTranslation& translation,
                                          uint64_t& not_restored) {
  // The result has the same length as the input, so a slot keeps its index whether or not its
  // stack could be restored.
  std::vector<std::optional<Stack>> out(stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    if (!stored[i]) continue;
    out[i] = stored[i]->decode(translation);
    if (!out[i]) ++not_restored;
  }
  return out;
}

// A view as read from disk, its stacks still holding world ids.
struct StoredView {
  std::string name;
  StoredSlots slots;
};

struct StoredPlayer {
  std::vector<StoredView> views;
  std::optional<StoredStack> carried;
};

// Reads in the order PlayerRecord::encode writes: the list of views, each with a name and slots,
// then the carried stack.
Result<StoredPlayer, wire::WireError> read_player(wire::Reader& r, StackLayout layout) {
  StoredPlayer p;
  p.views = VARNOK_TRY(r.read_list<StoredView>([layout](wire::Reader& in) -> Result<StoredView, wire::WireError> {
    StoredView v;
    v.name = VARNOK_TRY(in.read_string());
    v.slots = VARNOK_TRY(read_slots(in, layout));
    return v;
  }));
  p.carried = VARNOK_TRY(read_slot(r, layout));
  return p;
}

}  // namespace

// A stack with cells is rebuilt from them, and the stored material and shape are not consulted.
// Otherwise the single material is used. An empty result means the stack cannot be restored, and
// callers count it.
std::optional<Stack> StoredStack::decode(const MaterialTranslation& translation) const {
  if (cells) {
    // The list carries its own length on disk, so it is checked before the loop indexes it.
    if (cells->size() != kCellsPerBlock) return std::nullopt;
    BlockCells runtime;
    for (size_t i = 0; i < kCellsPerBlock; ++i) {
      // 0 marks an empty cell and needs no translation.
      if ((*cells)[i] == 0) continue;
      auto id = translation.runtime_id((*cells)[i]);
      // One unknown material gives up the whole stack, so it does not come back with some of its
      // cells missing.
      if (!id.ok()) return std::nullopt;
      runtime[i] = *id;
    }
    std::optional<Stack> stack = Stack::from_cells(runtime, units);
    if (stack) stack->detail = detail;
    return stack;
  }
  auto id = translation.runtime_id(material);
  // A stack of no units or of air is treated as unrestorable, so it does not reach an inventory.
  if (!id.ok() || units == 0 || *id == kAir) return std::nullopt;
  Stack stack;
  stack.material = *id;
  stack.units = units;
  if (shape) {
    // Bits beyond the cells of a block are dropped. A mask that is then empty or full leaves the
    // shape unset, so a full block has one representation and not two.
    uint32_t mask = *shape & kFullMask;
    if (mask != 0 && mask != kFullMask) stack.shape = mask;
  }
  stack.detail = detail;
  return stack;
}

// The counterpart of the cell loop in StoredStack::decode: 0 stays 0, and one cell without a world
// id fails the whole array.
std::optional<std::array<uint16_t, kCellsPerBlock>> StoredStack::encode_cells(const BlockCells& cells,
                                                                              const MaterialTranslation& translation) {
  std::array<uint16_t, kCellsPerBlock> out{};
  for (size_t i = 0; i < kCellsPerBlock; ++i) {
    if (cells[i] == 0) continue;
    auto id = translation.world_id(cells[i]);
    if (!id.ok()) return std::nullopt;
    out[i] = *id;
  }
  return out;
}

// Translates a stack for disk. The material must have a world id even when the stack has cells,
// since write_stack stores both.
std::optional<StoredStack> StoredStack::of(const Stack& stack, const MaterialTranslation& translation) {
  auto material = translation.world_id(stack.material);
  if (!material.ok()) return std::nullopt;
  StoredStack s;
  s.material = *material;
  s.units = stack.units;
  s.shape = stack.shape;
  s.detail = stack.detail;
  if (stack.cells) {
    auto cells = encode_cells(*stack.cells, translation);
    if (!cells) return std::nullopt;
    s.cells = std::vector<uint16_t>(cells->begin(), cells->end());
  }
  return s;
}

std::string PlayerRecordError::message() const {
  std::string v = std::to_string(version);
  // The 3 must agree with the upper bound in PlayerRecord::decode; the two change together when a
  // version is added. The container message takes its number from kVersion.
  if (kind == Kind::NoMigration) return "player data is version " + v + "; this build writes 3";
  return "player data version " + v + " did not decode";
}

std::string ContainerRecordError::message() const {
  std::string v = std::to_string(version);
  if (kind == Kind::NoMigration) return "container data is version " + v + "; this build writes " + std::to_string(ContainerRecord::kVersion);
  return "container data version " + v + " did not decode";
}

// The version is not part of the bytes, so the caller has to store it beside them. The returned
// count tells how many stacks were dropped because a material had no world id.
EncodedRecord PlayerRecord::encode(const Inventory& inventory, const MaterialTranslation& translation) {
  wire::Writer w;
  uint64_t left_out = 0;
  w.write_list_len(inventory.views.size());
  for (const Slots& view : inventory.views) {
    w.write_string(view.name);
    w.write_list_len(view.slots.size());
    for (const auto& slot : view.slots) write_slot(w, slot, translation, left_out);
  }
  write_slot(w, inventory.carried, translation, left_out);
  return {w.take(), left_out};
}

// Lays the stored record over base, which supplies the views and slots the record does not
// mention. The count in the result covers stacks that could not be translated and stacks that
// found no slot.
Result<PlayerRecord::Decoded, PlayerRecordError> PlayerRecord::decode(uint8_t version, std::span<const uint8_t> body,
                                                                      Inventory base,
                                                                      const MaterialTranslation& translation) {
  if (version < 1 || version > 3) return PlayerRecordError{PlayerRecordError::Kind::NoMigration, version};
  // Version 1 has neither field, version 2 adds detail and version 3 adds cells.
  StackLayout layout{.detail = version >= 2, .cells = version >= 3};
  wire::Reader reader(body);
  auto read = read_player(reader, layout);
  if (!read.ok()) return PlayerRecordError{PlayerRecordError::Kind::Undecodable, version};
  StoredPlayer& stored = *read;

  Decoded out{std::move(base), 0};
  Inventory& inv = out.inventory;
  for (StoredView& view : stored.views) {
    std::vector<std::optional<Stack>> slots = restore(view.slots, translation, out.not_restored);
    // Looked up anew for each stored view, because the push_back below may move the views and
    // leave an earlier pointer dangling.
    Slots* target = inv.view(view.name);
    if (!target) {
      // A view that base does not have is kept whole, so its contents are not lost.
      inv.views.push_back(Slots{std::move(view.name), std::move(slots)});
      continue;
    }
    // The main view grows as the player picks things up, so a stored one may be
    // longer than a fresh one.
    if (target->name == kMainView && slots.size() > target->slots.size()) target->slots.resize(slots.size());
    // With 5 stored slots and 3 in the target, slots 0 to 2 are replaced, and 3 and 4 are counted
    // if they hold a stack. With 3 stored and 5 in the target, the last two keep what base had. An
    // empty stored slot also clears its target.
    size_t shared = std::min(slots.size(), target->slots.size());
    for (size_t i = 0; i < shared; ++i) target->slots[i] = std::move(slots[i]);
    for (size_t i = shared; i < slots.size(); ++i) {
      // A slot that restore could not fill is already empty and was counted there, so nothing is
      // counted twice.
      if (slots[i]) ++out.not_restored;
    }
  }
  // Whatever base carried is dropped, even when the record carries nothing.
  inv.carried.reset();
  if (stored.carried) {
    inv.carried = stored.carried->decode(translation);
    if (!inv.carried) ++out.not_restored;
  }
  return out;
}

// The container's name is not in the bytes; decode takes it from the caller. The maker comes after
// the slots, where only version 3 looks for it.
EncodedRecord ContainerRecord::encode(const Slots& slots, const MaterialTranslation& translation,
                                      const std::optional<std::string>& maker) {
  wire::Writer w;
  uint64_t left_out = 0;
  w.write_list_len(slots.slots.size());
  for (const auto& slot : slots.slots) write_slot(w, slot, translation, left_out);
  w.write_presence(maker.has_value());
  if (maker) w.write_string(*maker);
  return {w.take(), left_out};
}

// Gives the container the size the caller asks for; the overload below keeps the size it was saved
// with.
Result<ContainerRecord::Decoded, ContainerRecordError> ContainerRecord::decode(uint8_t version,
                                                                               std::span<const uint8_t> body,
                                                                               std::string name, uint32_t size,
                                                                               const MaterialTranslation& translation) {
  return decode_sized(version, body, std::move(name), size, translation);
}

Result<ContainerRecord::Decoded, ContainerRecordError> ContainerRecord::decode(uint8_t version,
                                                                               std::span<const uint8_t> body,
                                                                               std::string name,
                                                                               const MaterialTranslation& translation) {
  return decode_sized(version, body, std::move(name), std::nullopt, translation);
}

Result<ContainerRecord::Decoded, ContainerRecordError> ContainerRecord::decode_sized(
    uint8_t version, std::span<const uint8_t> body, std::string name, std::optional<uint32_t> wanted,
    const MaterialTranslation& translation) {
  if (version < 1 || version > kVersion) return ContainerRecordError{ContainerRecordError::Kind::NoMigration, version};
  wire::Reader reader(body);
  // Containers had detail from version 1 on, and cells came with version 2.
  auto read = read_slots(reader, StackLayout{.detail = true, .cells = version >= 2});
  if (!read.ok()) return ContainerRecordError{ContainerRecordError::Kind::Undecodable, version};
  std::optional<std::string> maker;
  // Earlier records end after the slots, so looking for a maker there would run past the end and
  // fail a sound record.
  if (version >= 3) {
    auto present = reader.read_presence();
    if (!present.ok()) return ContainerRecordError{ContainerRecordError::Kind::Undecodable, version};
    if (*present) {
      // This name is local to the block and hides the parameter, which is still needed for the
      // result below.
      auto name = reader.read_string();
      if (!name.ok()) return ContainerRecordError{ContainerRecordError::Kind::Undecodable, version};
      maker = std::move(name).value();
    }
  }

  // Every slot is written, empty ones too, so the stored list is the size the
  // container was saved with.
  const size_t size = wanted ? *wanted : read->size();
  Decoded out{Slots{std::move(name), std::vector<std::optional<Stack>>(size)}, 0, std::move(maker)};
  for (size_t i = 0; i < read->size(); ++i) {
    const auto& stored = (*read)[i];
    if (!stored) continue;
    std::optional<Stack> stack = stored->decode(translation);
    // With a wanted size of 2 and 4 stored slots, filled slots 2 and 3 are counted as not
    // restored. A stack that neither decodes nor fits counts once. If fewer slots are stored than
    // wanted, the rest stay empty.
    if (!stack || i >= size) {
      ++out.not_restored;
      continue;
    }
    out.slots.slots[i] = std::move(stack);
  }
  return out;
}

// ---- Table operations ----

StoreResult<std::optional<std::vector<uint8_t>>> WorldStore::load_player(const PlayerUuid& uuid) {
  std::string key = uuid.to_hex();
  auto st = VARNOK_TRY(connection_.prepare("SELECT data FROM players WHERE uuid = ?1"));
  VARNOK_TRY(st.bind_all({key}));
  // No row gives an empty optional, so a new player can be told apart from a failed read.
  if (!VARNOK_TRY(st.step())) return std::optional<std::vector<uint8_t>>{};
  return std::optional<std::vector<uint8_t>>(VARNOK_TRY(st.column_blob(0)));
}

namespace {

// Updates the existing row in place, where INSERT OR REPLACE would delete it and insert a new one.
constexpr std::string_view kUpsertPlayer =
    "INSERT INTO players (uuid, version, data) VALUES (?1, ?2, ?3)\n"
    "ON CONFLICT(uuid) DO UPDATE SET version = excluded.version, data = excluded.data";

}  // namespace

StoreResult<void> WorldStore::save_player(const PlayerUuid& uuid, uint8_t version, std::span<const uint8_t> data) {
  std::string key = uuid.to_hex();
  // Superseding and writing share one transaction. If the write failed alone, the staged record
  // would already be blanked and the next commit would save neither.
  auto tx = VARNOK_TRY(connection_.begin());
  VARNOK_TRY(supersede_staged_player(key));
  VARNOK_TRY(connection_.execute(kUpsertPlayer, {key, int{version}, sqlite::Blob{data}}));
  VARNOK_TRY(tx.commit());
  return {};
}

StoreResult<void> WorldStore::save_players(std::span<const PlayerRow> rows) {
  // Nothing to save, so no transaction is opened.
  if (rows.empty()) return {};
  auto tx = VARNOK_TRY(connection_.begin());
  // All players are written or none: an early return drops the transaction and undoes the rows
  // before it.
  for (const PlayerRow& row : rows) {
    std::string key = row.uuid.to_hex();
    VARNOK_TRY(supersede_staged_player(key));
    VARNOK_TRY(connection_.execute(kUpsertPlayer, {key, int{row.version}, sqlite::Blob{row.data}}));
  }
  VARNOK_TRY(tx.commit());
  return {};
}

StoreResult<std::vector<std::pair<std::string, std::vector<uint8_t>>>> WorldStore::load_containers() {
  // There is no ORDER BY, so callers cannot rely on the order of the rows. A column that cannot be
  // read fails the whole load.
  auto st = VARNOK_TRY(connection_.prepare("SELECT name, data FROM containers"));
  std::vector<std::pair<std::string, std::vector<uint8_t>>> rows;
  while (VARNOK_TRY(st.step())) {
    std::string name = VARNOK_TRY(st.column_text(0));
    rows.emplace_back(std::move(name), VARNOK_TRY(st.column_blob(1)));
  }
  return rows;
}

// A single statement, which SQLite applies whole or not at all, so no transaction is opened here.
StoreResult<void> WorldStore::save_container(std::string_view name, uint8_t version, std::span<const uint8_t> data) {
  VARNOK_TRY(connection_.execute(
      "INSERT INTO containers (name, version, data) VALUES (?1, ?2, ?3)\n"
      "ON CONFLICT(name) DO UPDATE SET version = excluded.version, data = excluded.data",
      {name, int{version}, sqlite::Blob{data}}));
  return {};
}

StoreResult<void> WorldStore::delete_container(std::string_view name) {
  // Succeeds as well when there is no container of that name, since the number of changed rows is
  // not looked at.
  VARNOK_TRY(connection_.execute("DELETE FROM containers WHERE name = ?1", {name}));
  return {};
}

}  // namespace varnok
