/*
 * Checks how stacks, player inventories and containers are turned into record bodies and read
 * back. The first tests work in memory, with small translation tables and bodies written by hand,
 * so each rule for keeping or dropping a stack can be seen alone. The later ones save through a
 * WorldStore and, in one case, reopen the world with another set of materials. A body carries no
 * version byte of its own: the tests that store encoded records put it in front before saving and
 * strip it before decoding.
 */
#include "core/persist/players.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/identity/uuid.h"
#include "core/persist/store.h"
#include "core/persist/test_world.h"
#include "core/wire/compact.h"

namespace varnok {
namespace {

using Row = std::vector<std::optional<Stack>>;
using WorldPlayers = testing::TestWorld;

// The low 27 bits, one for each cell of a block. A shape with all of them set says no more than
// having no shape, so decoding turns it into none.
constexpr uint32_t kFull = 0x7FFFFFF;

// Stack lists its fields as material, shape, cells, units, detail, while StoredStack has material,
// units, shape, detail, cells. The positional initialisers in these tests depend on that
// difference.
Stack loose(MaterialId m, uint32_t units) { return Stack{m, std::nullopt, std::nullopt, units, std::nullopt}; }

// All 32 bytes take the same value, so different fills give different players.
PlayerUuid uuid_of(uint8_t fill) {
  std::array<uint8_t, 32> bytes;
  bytes.fill(fill);
  return PlayerUuid(bytes);
}

// A translation where runtime id r is world id r + 100, for runtime ids 2 to 9.
MaterialTranslation shifted() {
  // The two directions are kept separately: to_world is indexed by runtime id, so it must be sized
  // before the loop writes to it, while to_runtime is keyed by world id. Runtime ids from 10 up,
  // such as the 40 and 41 used below, lie past the table and have no world id.
  MaterialTranslation t;
  t.to_world.resize(10);
  for (uint16_t r = 2; r < 10; ++r) {
    t.to_world[r] = static_cast<uint16_t>(r + 100);
    t.to_runtime[static_cast<uint16_t>(r + 100)] = r;
  }
  return t;
}

// Cells in their stored form: world ids, with 0 for air wherever no pair is given. The index is
// not checked, so it must stay below 27.
std::vector<uint16_t> cells_of(std::initializer_list<std::pair<size_t, uint16_t>> set) {
  std::vector<uint16_t> cells(27, 0);
  for (auto [i, m] : set) cells[i] = m;
  return cells;
}

TEST(StoredStack, DecodeRestoresOrDropsEachForm) {
  BlockCells two;  // cells 0 and 1 of world 105 and 103 -> runtime 5 and 3
  two[0] = 5;
  two[1] = 3;
  struct Case {
    const char* what;
    StoredStack stored;
    std::optional<Stack> want;
  };
  // When cells are present they decide everything: in the two-material case world ids 105 and 103
  // become 5 and 3, the smaller becomes the stack's material, and the mask is rebuilt as 0b11 from
  // the filled cells, overriding the stored 109 and the full mask. With one material in cells 0
  // and 4 the mask 0b10001 says it all, so the cells are dropped. Without cells, the shape is
  // first cut to 27 bits: 0xF8000007 becomes 7.
  const std::vector<Case> cases = {
      {"loose", {102, 40, std::nullopt, std::nullopt, std::nullopt}, loose(2, 40)},
      {"cut keeps its mask", {102, 5, 0x1F, "d", std::nullopt}, Stack{2, 0x1F, std::nullopt, 5, "d"}},
      {"full mask is loose", {102, 27, kFull, std::nullopt, std::nullopt}, loose(2, 27)},
      {"empty mask is loose", {102, 27, 0, std::nullopt, std::nullopt}, loose(2, 27)},
      {"bits above 27 cut off", {102, 3, 0xF8000007, std::nullopt, std::nullopt},
       Stack{2, 7, std::nullopt, 3, std::nullopt}},
      {"no units", {102, 0, std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
      {"unknown world id", {999, 4, std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
      {"26 cells", {102, 4, std::nullopt, std::nullopt, std::vector<uint16_t>(26, 102)}, std::nullopt},
      {"28 cells", {102, 4, std::nullopt, std::nullopt, std::vector<uint16_t>(28, 102)}, std::nullopt},
      {"unknown cell", {102, 4, std::nullopt, std::nullopt, cells_of({{0, 102}, {1, 999}})}, std::nullopt},
      {"all air cells", {102, 4, std::nullopt, std::nullopt, cells_of({})}, std::nullopt},
      {"two materials: smaller id, cells kept, stored material ignored",
       {109, 2, kFull, "x", cells_of({{0, 105}, {1, 103}})}, Stack{3, 0b11, two, 2, "x"}},
      {"one material drops its cells", {109, 2, std::nullopt, std::nullopt, cells_of({{0, 105}, {4, 105}})},
       Stack{5, 0b10001, std::nullopt, 2, std::nullopt}},
  };
  MaterialTranslation t = shifted();
  // The whole optional is compared, so a stack that should have been dropped fails as clearly as
  // one restored with a wrong field.
  for (const Case& c : cases) EXPECT_EQ(c.stored.decode(t), c.want) << c.what;

  // A world id that translates to air is not a stack.
  MaterialTranslation to_air = shifted();
  // Unlike 999 above, this id is found in the table; it is the result, air, that makes the stack
  // invalid.
  to_air.to_runtime[50] = kAir;
  EXPECT_EQ((StoredStack{50, 9, std::nullopt, std::nullopt, std::nullopt}.decode(to_air)), std::nullopt);
}

TEST(StoredStack, CellsAreNamedWholeOrNotAtAll) {
  BlockCells cells;
  cells[0] = 2;
  cells[26] = 9;
  auto named = StoredStack::encode_cells(cells, shifted());
  ASSERT_TRUE(named);
  EXPECT_EQ((*named)[0], 102);
  EXPECT_EQ((*named)[26], 109);
  // Air needs no entry in the table: shifted() sets nothing for id 0, and the cell is still
  // written as 0.
  EXPECT_EQ((*named)[13], 0);
  // One cell that cannot be named voids the whole block, even though cells 0 and 26 still can be.
  cells[13] = 40;  // no world id
  EXPECT_FALSE(StoredStack::encode_cells(cells, shifted()));
  // The same cells pass under the identity translation, so the refusal came from the table and not
  // from the cells.
  EXPECT_TRUE(StoredStack::encode_cells(cells, MaterialTranslation::identity()));
}

// Hand-built bodies in the older layouts, as earlier builds wrote them.
std::vector<uint8_t> old_player_body(uint8_t version) {
  // One view with two slots, then the carried stack. The first slot holds world id 102, 7 units
  // and shape 0x3, which shifted() brings back as runtime id 2; the second is empty.
  wire::Writer w;
  w.write_list_len(1);
  w.write_string("player:main");
  w.write_list_len(2);
  w.write_presence(true);
  w.write_u16(102);
  w.write_u32(7);
  w.write_presence(true);
  w.write_u32(0x3);
  // A version 1 player stack has no detail field, not even a presence byte. Writing one would
  // shift the reader, which would take it for the presence of the second slot. Neither old version
  // has a cells field after it.
  if (version >= 2) {
    w.write_presence(true);
    w.write_string("tag");
  }
  w.write_presence(false);
  w.write_presence(false);  // carried
  return w.take();
}

TEST(PlayerRecord, OlderVersionsMigrate) {
  for (uint8_t version : {1, 2}) {
    auto decoded = PlayerRecord::decode(version, old_player_body(version), Inventory(), shifted());
    ASSERT_TRUE(decoded.ok()) << int{version};
    std::optional<std::string> detail;
    if (version == 2) detail = "tag";
    EXPECT_EQ(decoded->inventory.view(kMainView)->slots[0], (Stack{2, 3, std::nullopt, 7, detail}));
    // The stored view has only 2 slots, but the fresh main view has 28; a shorter stored view does
    // not shrink it.
    EXPECT_EQ(decoded->inventory.view(kMainView)->slots.size(), 28u);
    EXPECT_EQ(decoded->not_restored, 0u);
  }
}

TEST(PlayerRecord, RefusesUnknownVersionsAndBadBytes) {
  std::vector<uint8_t> good = PlayerRecord::encode(Inventory(), shifted()).body;
  // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it. The rest of the body is well
  // formed, so only the name can cause the failure.
  std::vector<uint8_t> bad_name = {1, 2, 0xC3, 0x28, 0, 0};  // one view named by invalid UTF-8
  std::vector<uint8_t> bad_option = {0, 2};                   // no views, carried option byte 2
  std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
  // Bytes after the end of a player record are ignored, so this body is expected to decode.
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0xFF);
  using K = PlayerRecordError::Kind;
  struct Case {
    uint8_t version;
    std::vector<uint8_t> body;
    std::optional<PlayerRecordError> want;
    const char* text;
  };
  // Versions 4 and 0 come with a good body, which shows that the version alone refuses them. The
  // error carries the version of the row, while the text also names the one this build writes.
  const std::vector<Case> cases = {
      {4, good, PlayerRecordError{K::NoMigration, 4}, "player data is version 4; this build writes 3"},
      {0, good, PlayerRecordError{K::NoMigration, 0}, "player data is version 0; this build writes 3"},
      {3, bad_name, PlayerRecordError{K::Undecodable, 3}, "player data version 3 did not decode"},
      {2, bad_option, PlayerRecordError{K::Undecodable, 2}, "player data version 2 did not decode"},
      {3, truncated, PlayerRecordError{K::Undecodable, 3}, "player data version 3 did not decode"},
      {3, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, PlayerRecordError{K::Undecodable, 3},
       "player data version 3 did not decode"},
      {3, trailing, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto r = PlayerRecord::decode(c.version, c.body, Inventory(), shifted());
    if (!c.want) {
      EXPECT_TRUE(r.ok()) << int{c.version};
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), *c.want);
    EXPECT_EQ(r.error().message(), c.text);
  }
}

TEST(PlayerRecord, StoredViewsAreLaidOverTheFreshInventory) {
  const MaterialTranslation id = MaterialTranslation::identity();
  Inventory saved(std::nullopt, {});
  saved.views[0].slots = Row(36);
  saved.views.push_back(Slots{"bench:bag", Row(36)});
  saved.views.push_back(Slots{"bench:gone", Row{loose(4, 1)}});
  // Even slots get i + 1 units, so a stack that lands in the wrong slot is noticed. The bag is
  // filled only up to slot 30.
  for (uint32_t i = 0; i < 36; i += 2) {
    saved.views[0].slots[i] = loose(2, i + 1);
    if (i < 32) saved.views[1].slots[i] = loose(3, i + 1);  // bag slots 28, 30 hold stacks; 34 empty
  }
  saved.views[1].slots[0].reset();  // an empty stored slot still replaces the fresh one
  saved.carried = loose(5, 9);

  const std::vector<ViewSize> fresh_views = {{"bench:bag", 28}, {"bench:spare", 2}};
  // Each fresh view holds something the record could overwrite, which lets the checks tell stored
  // content from what was there before.
  Inventory base(std::nullopt, fresh_views);
  base.view("bench:bag")->slots[0] = loose(9, 1);
  base.view("bench:spare")->slots[1] = loose(8, 1);
  base.carried = loose(7, 1);

  EncodedRecord encoded = PlayerRecord::encode(saved, id);
  EXPECT_EQ(encoded.left_out, 0u);
  auto decoded = PlayerRecord::decode(3, encoded.body, base, id);
  ASSERT_TRUE(decoded.ok());
  const Inventory& inv = decoded->inventory;
  // The main view takes the stored size when that is larger, 36 against the fresh 28, whereas the
  // bag below is cut to its fresh 28.
  EXPECT_EQ(inv.view(kMainView)->slots, saved.views[0].slots);  // grown to 36, all restored
  Row bag(saved.views[1].slots.begin(), saved.views[1].slots.begin() + 28);
  EXPECT_EQ(inv.view("bench:bag")->slots, bag);
  // Only stacks count as lost. The empty bag slots past 28 are cut off as well, but add nothing.
  EXPECT_EQ(decoded->not_restored, 2u);  // bag slots 28 and 30
  // The record has no view of this name, so the fresh one stays untouched.
  EXPECT_EQ(inv.view("bench:spare")->slots, (Row{std::nullopt, loose(8, 1)}));
  ASSERT_EQ(inv.views.size(), 4u);
  EXPECT_EQ(inv.views[3], saved.views[2]);  // unknown to the fresh inventory: appended
  EXPECT_EQ(inv.carried, loose(5, 9));

  // An absent carried stack is itself stored state: it must clear the one in base, not leave it
  // there.
  saved.carried.reset();
  auto no_cursor = PlayerRecord::decode(3, PlayerRecord::encode(saved, id).body, base, id);
  ASSERT_TRUE(no_cursor.ok());
  EXPECT_EQ(no_cursor->inventory.carried, std::nullopt);
}

TEST(PlayerRecord, UnnameableStacksAreLeftOutAndUnknownOnesDropped) {
  Inventory inv;
  inv.views[0].slots[0] = loose(2, 1);
  inv.views[0].slots[1] = loose(40, 1);  // no world id
  BlockCells mixed;
  mixed[0] = 2;
  mixed[1] = 41;
  inv.views[0].slots[2] = Stack::from_cells(mixed, 2);  // a cell without a world id
  inv.views[0].slots[3] = loose(3, 4);
  inv.carried = loose(40, 1);
  EncodedRecord encoded = PlayerRecord::encode(inv, shifted());
  // Slot 1, slot 2 and the carried stack. Slot 2 is lost whole because of cell 1, although its
  // other material has a world id.
  EXPECT_EQ(encoded.left_out, 3u);

  // Loaded where world id 102 no longer names anything.
  MaterialTranslation later = shifted();
  later.to_runtime.erase(102);
  auto decoded = PlayerRecord::decode(3, encoded.body, Inventory(), later);
  ASSERT_TRUE(decoded.ok());
  Row want(28);
  want[3] = loose(3, 4);
  EXPECT_EQ(decoded->inventory.views[0].slots, want);
  // Only slot 0, saved as world id 102, is counted here. The three stacks left out on saving were
  // written as empty, so loading does not count them again.
  EXPECT_EQ(decoded->not_restored, 1u);
}

TEST(ContainerRecord, DecodesIntoTheAskedSize) {
  const MaterialTranslation id = MaterialTranslation::identity();
  Slots chest{"bench:chest", Row(10)};
  for (uint32_t i : {1u, 5u, 7u, 8u}) chest.slots[i] = loose(2, i);
  // The body is written in the version 3 layout but read as version 2. That works because the
  // maker follows the slots, and the older reader stops before it. Of the filled slots 1, 5, 7 and
  // 8, only slot 1 fits into a size of 4, which leaves 3 counted as not restored.
  auto decoded = ContainerRecord::decode(2, ContainerRecord::encode(chest, id).body, "bench:chest", 4, id);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->slots, (Slots{"bench:chest", Row{std::nullopt, loose(2, 1), std::nullopt, std::nullopt}}));
  EXPECT_EQ(decoded->not_restored, 3u);

  // A larger size pads with empty slots. The name comes from the caller, not from the body.
  auto wide = ContainerRecord::decode(2, ContainerRecord::encode(chest, id).body, "c", 12, id);
  ASSERT_TRUE(wide.ok());
  EXPECT_EQ(wide->slots.slots.size(), 12u);
  EXPECT_EQ(wide->not_restored, 0u);

  // Version 1 stacks have a detail and no cells.
  wire::Writer w;
  // Container and player versions are numbered independently: a version 1 container stack already
  // has a detail, while a version 1 player stack does not.
  w.write_list_len(1);
  w.write_presence(true);
  w.write_u16(2);
  w.write_u32(3);
  w.write_presence(false);
  w.write_presence(true);
  w.write_string("old");
  auto v1 = ContainerRecord::decode(1, w.bytes(), "c", 1, id);
  ASSERT_TRUE(v1.ok());
  EXPECT_EQ(v1->slots.slots[0], (Stack{2, std::nullopt, std::nullopt, 3, "old"}));

  using K = ContainerRecordError::Kind;
  auto v0 = ContainerRecord::decode(0, {}, "c", 1, id);
  ASSERT_FALSE(v0.ok());
  EXPECT_EQ(v0.error(), (ContainerRecordError{K::NoMigration, 0}));
  EXPECT_EQ(v0.error().message(), "container data is version 0; this build writes 3");
  // Promises three slots and marks the first as filled, then ends before its material.
  const std::vector<uint8_t> short_body = {3, 1};
  auto bad = ContainerRecord::decode(2, short_body, "c", 1, id);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "container data version 2 did not decode");
}

// The mod that made a container goes with its row, so what a mod keeps is
// counted after a restart; a row written before makers were kept (version 2)
// still loads, with no maker, and so counts against no mod.
TEST(ContainerRecord, KeepsItsMakerAndOlderRowsHaveNone) {
  const MaterialTranslation id = MaterialTranslation::identity();
  Slots chest{"bench:chest", Row(3)};
  chest.slots[1] = loose(2, 5);
  struct Case {
    const char* name;
    uint8_t version;
    std::vector<uint8_t> body;
    std::optional<std::string> maker;
  };
  // Written by hand because encode() produces only the current layout. It describes the same slots
  // as chest, so all the cases can share one expected result.
  wire::Writer older;
  older.write_list_len(3);
  older.write_presence(false);
  older.write_presence(true);
  older.write_u16(2);
  older.write_u32(5);
  older.write_presence(false);  // no shape
  older.write_presence(false);  // no detail
  older.write_presence(false);  // no cells
  older.write_presence(false);  // the third slot is empty
  const std::vector<Case> cases = {
      {"made by a mod", ContainerRecord::kVersion, ContainerRecord::encode(chest, id, "hoard").body, "hoard"},
      {"made by the engine", ContainerRecord::kVersion, ContainerRecord::encode(chest, id).body, std::nullopt},
      {"written before makers were kept", 2, older.take(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No size is passed, so the slot count comes from the row; the empty third slot must survive
    // for the result to equal chest.
    auto decoded = ContainerRecord::decode(c.version, c.body, "bench:chest", id);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    EXPECT_EQ(decoded->slots, chest);
    EXPECT_EQ(decoded->maker, c.maker);
  }
  // A maker cut short is an undecodable row, not a container without one.
  std::vector<uint8_t> cut = ContainerRecord::encode(chest, id, "hoard").body;
  // The maker is the last thing in the body, so this removes the final letter of "hoard" and
  // leaves its length promising one more byte.
  cut.pop_back();
  auto broken = ContainerRecord::decode(ContainerRecord::kVersion, cut, "bench:chest", id);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().kind, ContainerRecordError::Kind::Undecodable);
}

TEST_F(WorldPlayers, RecordsKeepTheirMaterialsAcrossAChangedModSet) {
  Inventory inv;
  Slots chest{"bench:chest", Row(3)};
  {
    // The inner scope closes this store before the world is opened again with other materials.
    WorldStore store = open({"m:stone", "m:dirt", "m:gone"});
    BlockCells mixed;
    mixed[0] = material("m:dirt");
    mixed[5] = material("m:stone");
    inv.views[0].slots[0] = Stack{material("m:stone"), 0x7, std::nullopt, 3, "chiselled"};
    inv.views[0].slots[1] = Stack::from_cells(mixed, 2);
    inv.views[0].slots[2] = loose(material("m:gone"), 5);
    inv.carried = loose(material("m:dirt"), 27);
    chest.slots[0] = loose(material("m:dirt"), 1);
    chest.slots[2] = loose(material("m:stone"), 2);

    EncodedRecord player = PlayerRecord::encode(inv, store.translation());
    ASSERT_EQ(player.left_out, 0u);
    // encode() leaves the version out of the body, so it is put in front here. It is also passed
    // to the store as a column, and the queries below check that both say 3.
    player.body.insert(player.body.begin(), PlayerRecord::kVersion);
    ASSERT_TRUE(store.save_player(uuid_of(1), PlayerRecord::kVersion, player.body).ok());
    EncodedRecord container = ContainerRecord::encode(chest, store.translation());
    container.body.insert(container.body.begin(), ContainerRecord::kVersion);
    ASSERT_TRUE(store.save_container(chest.name, ContainerRecord::kVersion, container.body).ok());
  }
  EXPECT_EQ(query("SELECT version || '|' || hex(substr(data, 1, 1)) FROM players"), std::vector<std::string>{"3|03"});
  EXPECT_EQ(query("SELECT version || '|' || hex(substr(data, 1, 1)) FROM containers"),
            std::vector<std::string>{"3|03"});

  // The run's numbering changes; "m:gone" is no longer registered.
  WorldStore store = open({"m:new", "m:dirt", "m:stone"});
  // If stone had kept its runtime id, the checks below would pass even without any translation.
  ASSERT_NE(material("m:stone"), 2);
  auto blob = store.load_player(uuid_of(1));
  ASSERT_TRUE(blob.ok());
  ASSERT_TRUE(blob->has_value());
  // A view into blob, which must stay alive while it is read. Byte 0 is the version and the rest
  // is the body decode() expects.
  std::span<const uint8_t> bytes = **blob;
  auto decoded = PlayerRecord::decode(bytes[0], bytes.subspan(1), Inventory(), store.translation());
  ASSERT_TRUE(decoded.ok());
  const Row& main = decoded->inventory.views[0].slots;
  EXPECT_EQ(main[0], (Stack{material("m:stone"), 0x7, std::nullopt, 3, "chiselled"}));
  BlockCells mixed;
  // Built again with the new runtime ids; the ids inside inv belong to the first run and can no
  // longer be compared.
  mixed[0] = material("m:dirt");
  mixed[5] = material("m:stone");
  EXPECT_EQ(main[1], Stack::from_cells(mixed, 2));
  // The world still names "m:gone" as a material no mod registered: it keeps that id.
  ASSERT_TRUE(main[2]);
  // Goes from the runtime id back to the world id and then to the name, since the material is not
  // among those registered in this run.
  EXPECT_EQ(store.material_map().by_id.at(store.translation().world_id(main[2]->material).value()), "m:gone");
  EXPECT_EQ(decoded->inventory.carried, loose(material("m:dirt"), 27));

  auto rows = store.load_containers();
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].first, "bench:chest");
  std::span<const uint8_t> data = (*rows)[0].second;
  auto restored = ContainerRecord::decode(data[0], data.subspan(1), "bench:chest", 3, store.translation());
  ASSERT_TRUE(restored.ok());
  EXPECT_EQ(restored->slots, (Slots{"bench:chest", Row{loose(material("m:dirt"), 1), std::nullopt,
                                                       loose(material("m:stone"), 2)}}));
}

TEST_F(WorldPlayers, ManyPlayersAreSavedTogetherOrNotAtAll) {
  WorldStore store = open({});
  // The store takes these as opaque bytes; they need not decode as player records.
  const std::vector<uint8_t> old_row = {3, 0}, a = {3, 1}, b = {3, 2};
  const PlayerUuid first = uuid_of(1), second = uuid_of(2);
  ASSERT_TRUE(store.save_player(first, 3, old_row).ok());
  // The row that will be refused comes second, so the first has already been written when the
  // failure strikes and must be rolled back.
  const std::vector<WorldStore::PlayerRow> rows = {{first, 3, a}, {second, 3, b}};

  // The second row is refused: the first stays as it was.
  ASSERT_TRUE(store.connection()
                  .execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON players WHEN NEW.uuid = '" +
                                 uuid_of(2).to_hex() + "' BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                  .ok());
  EXPECT_FALSE(store.save_players(rows).ok());
  EXPECT_EQ(store.load_player(uuid_of(1)).value(), old_row);
  EXPECT_FALSE(store.load_player(uuid_of(2)).value());

  // With the trigger gone the same rows go through, so the refusal came from it alone and the
  // failed save left the store usable.
  ASSERT_TRUE(store.connection().execute_batch("DROP TRIGGER refuse;").ok());
  ASSERT_TRUE(store.save_players(rows).ok());
  EXPECT_EQ(store.load_player(uuid_of(1)).value(), a);
  EXPECT_EQ(store.load_player(uuid_of(2)).value(), b);
  // Having nothing to save counts as success.
  EXPECT_TRUE(store.save_players({}).ok());
}

TEST_F(WorldPlayers, TableOperationsReplaceAndTolerateMissingRows) {
  WorldStore store = open({});
  auto none = store.load_player(uuid_of(7));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // Deleting a container that was never saved is not an error, so callers need not check for it
  // first.
  EXPECT_TRUE(store.delete_container("bench:nothing").ok());

  const std::vector<uint8_t> first = {3, 0, 0}, second = {3, 0, 1, 0};
  ASSERT_TRUE(store.save_player(uuid_of(7), 3, first).ok());
  ASSERT_TRUE(store.save_player(uuid_of(7), 3, second).ok());
  EXPECT_EQ(store.load_player(uuid_of(7)).value(), second);
  // The second save replaced the row instead of adding another, and the key is stored as hex text.
  EXPECT_EQ(query("SELECT uuid FROM players"), std::vector<std::string>{uuid_of(7).to_hex()});

  ASSERT_TRUE(store.save_container("a", 2, first).ok());
  ASSERT_TRUE(store.save_container("a", 2, second).ok());
  ASSERT_TRUE(store.save_container("b", 2, first).ok());
  EXPECT_EQ(store.load_containers()->size(), 2u);
  ASSERT_TRUE(store.delete_container("a").ok());
  auto rows = store.load_containers();
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].first, "b");

  // A row whose data is not a blob is a store error, not a crash.
  exec("UPDATE containers SET data = 'text'");
  // One such row fails the whole load; it is not skipped.
  auto bad = store.load_containers();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, StoreError::Kind::Sql);
}

}  // namespace
}  // namespace varnok
