/*
 * Entities go through EntityRecord::encode into raw `entities` rows and come back through
 * WorldStore::load_entities, mostly under a different set of registered materials. encode only
 * yields a record, so the fixture writes the row itself over a separate connection, which also
 * lets a test store versions and bytes that encode would not produce. The rows all go to chunk
 * kPos of domain `overworld`, and the loads that matter read that chunk. Expected stacks have to
 * be built with the material ids of the session that loads them, since runtime ids belong to one
 * session.
 */
#include "core/persist/entities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/persist/test_world.h"
#include "core/wire/compact.h"

namespace varnok {
namespace {

constexpr ChunkPos kPos{1, -2, 3};

// Fills the plain fields and the optional ones except the item and the opaque bytes. With no item
// there is no material to translate, so a test adds one when it needs translation. Calls return
// equal values, which lets a test keep one copy as the expectation.
Entity mob() {
  Entity e;
  e.source = "bench";
  e.model = "bench:pig";
  e.nametag = std::string("Wilbur");
  e.collider = Collider{0.9f, 1.8f};
  e.health = EntityHealth{7, 10};
  e.speed = 1.5f;
  e.chunk = kPos;
  e.offset = {1.5f, 2.25f, 47.0f};
  e.yaw = 0.5f;
  e.pitch = -0.25f;
  e.velocity = {0.1f, -0.2f, 0.0f};
  std::array<uint8_t, 32> owner{};
  owner[0] = 9;
  e.owner = PlayerUuid(owner);
  return e;
}

// The version is taken as int64_t, wider than the uint8_t of EntityRecord::kVersion, so that a
// test can store 256 or -1 in the column.
class WorldEntities : public testing::TestWorld {
 protected:
  // Inserts a row as the server world's entity save does.
  void insert(int64_t version, std::span<const uint8_t> data) {
    sqlite::Connection conn = raw();
    auto n = conn.execute(
        "INSERT INTO entities (domain, chunk_x, chunk_y, chunk_z, version, data) VALUES ('overworld', ?1, ?2, ?3, ?4, ?5)",
        {kPos.x, kPos.y, kPos.z, version, sqlite::Blob{data}});
    // A failed assertion here returns from insert only; the calling test carries on and shows the
    // failure again in its own checks.
    ASSERT_TRUE(n.ok()) << n.error().message;
  }

};

// A version-1 body: no speed, no item.
std::vector<uint8_t> v1_body() {
  // The order of the writes is the format, as the body has no field names. The eight floats are
  // three for the local offset, one each for yaw and pitch, and three for velocity.
  wire::Writer w;
  wire::encode_chunk_pos(w, kPos);
  for (int i = 0; i < 8; ++i) w.write_f32(0.5f);  // local, yaw, pitch, velocity
  w.write_presence(false);                        // collider
  w.write_presence(true);
  w.write_string("bench:ghost");
  w.write_presence(false);  // health
  w.write_presence(false);  // nametag
  w.write_presence(false);  // owner
  w.write_string("bench");
  w.write_presence(false);  // opaque
  return w.take();
}

// Between them the three entities cover no item, a stack of one material and a stack built from
// cells, and a nametag that is a string, a PlayerUuid and empty. The inner scope closes the first
// store before the second one opens the same world.
TEST_F(WorldEntities, EntitiesAndTheirStacksSurviveAChangedModSet) {
  std::vector<Entity> saved;
  {
    WorldStore store = open({"m:stone", "m:dirt"});
    Entity loose = mob();
    loose.nametag = PlayerUuid();
    loose.item = Stack{material("m:stone"), 0x1F, std::nullopt, 5, "chipped"};
    BlockCells cells;
    cells[0] = material("m:dirt");
    cells[3] = material("m:stone");
    Entity mixed = mob();
    mixed.nametag = std::monostate{};
    mixed.item = Stack::from_cells(cells, 2);
    mixed.opaque_bytes = std::vector<uint8_t>{0x00, 0xFF, 0x7F};
    saved = {mob(), loose, mixed};
    for (const Entity& e : saved) {
      auto record = EntityRecord::encode(e, store, "overworld", kPos);
      ASSERT_TRUE(record.ok()) << record.error().to_error();
      insert(EntityRecord::kVersion, record->bytes());
    }
  }
  // The second set adds a name and reverses the other two, so a runtime id from the first session
  // need not mean the same material here. Only the names in the world's table connect the two.
  WorldStore store = open({"m:new", "m:dirt", "m:stone"});
  auto loaded = store.load_entities("overworld", kPos);
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_error();
  ASSERT_EQ(loaded->size(), 3u);
  // The saved items still hold the first session's ids. They are looked up again before comparing;
  // otherwise a correct load could look wrong.
  saved[1].item->material = material("m:stone");
  BlockCells cells;
  cells[0] = material("m:dirt");
  cells[3] = material("m:stone");
  saved[2].item = Stack::from_cells(cells, 2);
  // Entities are matched by position, so this relies on rows coming back in the order they were
  // inserted.
  for (size_t i = 0; i < 3; ++i) {
    const Entity& got = (*loaded)[i];
    EXPECT_EQ(got.item, saved[i].item) << i;
    EXPECT_EQ(got.nametag, saved[i].nametag) << i;
    EXPECT_EQ(got.chunk, saved[i].chunk);
    EXPECT_EQ(got.offset, saved[i].offset);
    EXPECT_EQ(got.velocity, saved[i].velocity);
    EXPECT_EQ(got.speed, 1.5f);
    EXPECT_EQ(got.collider, saved[i].collider);
    EXPECT_EQ(got.health, saved[i].health);
    EXPECT_EQ(got.owner, saved[i].owner);
    EXPECT_EQ(got.model, saved[i].model);
    EXPECT_EQ(got.opaque_bytes, saved[i].opaque_bytes) << i;
    EXPECT_EQ(got.source, "bench");
  }

  // A chunk with no rows is a success with an empty list, not an error.
  auto empty = store.load_entities("overworld", ChunkPos{0, 0, 0});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// The version-1 body carries neither speed nor item, so the 1.0 and the missing item must come
// from the migration steps.
TEST_F(WorldEntities, OlderRowsMigrate) {
  WorldStore store = open({"m:stone"});
  insert(1, v1_body());
  auto loaded = store.load_entities("overworld", kPos);
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_error();
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0].speed, 1.0f);
  EXPECT_FALSE((*loaded)[0].item);
  EXPECT_EQ((*loaded)[0].model, "bench:ghost");
}

TEST_F(WorldEntities, BadRowsFailTheWholeChunk) {
  WorldStore store = open({"m:stone"});
  std::vector<uint8_t> good = EntityRecord::encode(mob(), store, "overworld", kPos).value().bytes();
  Entity tagged = mob();
  tagged.nametag = std::string("");
  std::vector<uint8_t> tag_bytes = EntityRecord::encode(tagged, store, "overworld", kPos).value().bytes();
  // Variant 0 with an empty label is bytes {1, 0, 0}; make the variant 2.
  std::vector<uint8_t> pattern = {1, 0, 0};
  // The search begins 30 bytes in so that an equal run of bytes among the leading fields is not
  // taken for the nametag. In the match, the first byte is the presence flag, the second the
  // variant and the third the label's length, hence the write to at + 1.
  auto at = std::search(tag_bytes.begin() + 30, tag_bytes.end(), pattern.begin(), pattern.end());
  ASSERT_NE(at, tag_bytes.end());
  *(at + 1) = 2;

  struct Case {
    int64_t version;
    std::vector<uint8_t> data;
    std::string reason;
  };
  std::vector<uint8_t> truncated(good.begin(), good.end() - 2);
  // Versions 0 and 5 fit a uint8_t and fail for want of a migration step. 256 and -1 do not fit
  // and are reported with their full value; narrowed first, they would read as 0 and 255.
  const std::vector<Case> cases = {
      {5, good, "no migration step from format version 5"},
      {0, good, "no migration step from format version 0"},
      {256, good, "stored in format version 256, this build writes 4"},
      {-1, good, "stored in format version -1, this build writes 4"},
      {4, tag_bytes, "malformed message"},
      {4, truncated, "malformed message"},
      {2, truncated, "a blob does not decode as format version 2"},
      {1, good, "a blob does not decode as format version 1"},
  };
  for (const Case& c : cases) {
    // Clears the previous case's rows, so that the error can only come from the row this case
    // adds.
    exec("DELETE FROM entities");
    insert(4, good);  // a good row ahead of the bad one is dropped too
    insert(c.version, c.data);
    auto loaded = store.load_entities("overworld", kPos);
    ASSERT_FALSE(loaded.ok()) << c.reason;
    EXPECT_EQ(loaded.error().kind, StoreError::Kind::Entity);
    EXPECT_EQ(loaded.error().message(), "entity in chunk (1, -2, 3) in domain `overworld`: " + c.reason);
  }
}

TEST_F(WorldEntities, StacksThatCannotBeNamedAreRefused) {
  WorldStore store = open({"m:stone"});
  Entity plain = mob();
  auto as_is = EntityRecord::encode(plain, store, "overworld", kPos);
  ASSERT_TRUE(as_is.ok());
  EXPECT_EQ(&as_is->entity(), &plain);  // nothing to translate: borrowed

  Entity unnamed = mob();
  // No material has been registered under 999, so the translation has no world id for it.
  unnamed.item = Stack{999, std::nullopt, std::nullopt, 3, std::nullopt};
  auto refused = EntityRecord::encode(unnamed, store, "overworld", kPos);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().reason,
            "the stack it is cannot be named on disk: " + IdMapError::unmapped_runtime_id(999).message());

  BlockCells cells;
  cells[0] = material("m:stone");
  // One unnamed cell is enough to refuse the stack, even though cell 0 translates. The reason for
  // a cell does not quote the id.
  cells[1] = 999;
  unnamed.item = Stack::from_cells(cells, 2);
  refused = EntityRecord::encode(unnamed, store, "overworld", kPos);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().reason, "a cell of the stack it is cannot be named on disk");

  // Loading: a stored world id the world's table no longer holds.
  Entity stored = mob();
  stored.item = Stack{material("m:stone"), std::nullopt, std::nullopt, 3, std::nullopt};
  // Read before the row is deleted, because the expected message quotes the world id and not the
  // runtime id.
  uint16_t world = store.translation().world_id(material("m:stone")).value();
  insert(4, EntityRecord::encode(stored, store, "overworld", kPos).value().bytes());
  exec("DELETE FROM id_map WHERE string_id = 'm:stone'");
  // Opened without m:stone on purpose. Reconciling a registry that holds the name would insert it
  // again under the lowest free id, which could be the very id the stack stores, and the load
  // would then succeed.
  WorldStore later = open({});
  auto loaded = later.load_entities("overworld", kPos);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().reason,
            "the stack it is names no material of this world: " + IdMapError::unmapped_world_id(world).message());
}

}  // namespace
}  // namespace varnok
