/*
 * Checks how ServerWorld writes and reads player and container rows through a real store,
 * including rows damaged on purpose with SQL. Tests of a round trip save with one world, let it go
 * out of scope and load with a second, so the result has to come from the store. Captured logs
 * show what was skipped or left out, and the recorded call names show which store calls were made.
 */
#include <gtest/gtest.h>

#include "core/identity/uuid.h"
#include "core/log.h"
#include "core/persist/test_world.h"
#include "server/world/server_world.h"

namespace varnok::world {
namespace {

// The bytes run from 0xA0 to 0xBF and are the same on every call, so a second world looks up the
// row the first one wrote.
PlayerUuid some_player() {
  std::array<uint8_t, 32> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i);
  return PlayerUuid(bytes);
}

// Leaves every other field at its default, so a loaded stack can be compared whole with a fresh
// one.
Stack loose(MaterialId material, uint32_t units) {
  Stack s;
  s.material = material;
  s.units = units;
  return s;
}

std::vector<std::string> call_names(ServerWorld& world) {
  std::vector<std::string> names;
  for (const StoreCall& call : world.store_calls().take()) names.emplace_back(call.name);
  return names;
}

class WorldRecordsTest : public testing::TestWorld {
 protected:
  // Each call opens the test's store with the same two materials, so a second world can read what
  // the first one saved.
  ServerWorld make() { return ServerWorld(open({"m:stone", "m:dirt"}), 7); }
};

TEST_F(WorldRecordsTest, PlayerRowsThatCannotBeReadAreErrorsNamingThePlayer) {
  const PlayerUuid player = some_player();
  const std::string hex = player.to_hex();
  struct Case {
    const char* data;  // SQL blob literal
    std::string message;
  };
  // The version column stays 3 in every case, so the versions 4 and 0 in the messages can only
  // come from the first byte of the data. The last case has a version that is accepted and a body
  // that is not.
  const std::vector<Case> cases = {
      {"x''", "the stored row is empty"},
      {"x'04'", "player data is version 4; this build writes 3"},
      {"x'00'", "player data is version 0; this build writes 3"},
      {"x'03FFFFFFFFFF'", "player data version 3 did not decode"},
  };
  ServerWorld world = make();
  for (const Case& c : cases) {
    // Replaces the row, since every case uses the same player.
    exec("INSERT OR REPLACE INTO players (uuid, version, data) VALUES ('" + hex + "', 3, " + c.data + ")");
    auto loaded = world.load_player(player, Inventory());
    ASSERT_FALSE(loaded.ok()) << c.data;
    EXPECT_EQ(loaded.error().message(), "player `" + hex + "`: " + c.message) << c.data;
  }
  // One recorded call for each case: the read itself worked, and the row was refused only
  // afterwards.
  EXPECT_EQ(call_names(world), std::vector<std::string>(cases.size(), "load player"));
}

TEST_F(WorldRecordsTest, APlayerWithoutARowHasNothingStored) {
  ServerWorld world = make();
  auto loaded = world.load_player(some_player(), Inventory());
  ASSERT_TRUE(loaded.ok());
  // No row is a success with an empty optional, not an error.
  EXPECT_FALSE(*loaded);
}

TEST_F(WorldRecordsTest, StacksTheWorldCannotNameAreLeftOutOfThePlayerRowAndReported) {
  const PlayerUuid player = some_player();
  {
    ServerWorld world = make();
    Inventory inv;
    inv.views[0].slots[0] = loose(material("m:stone"), 54);
    inv.views[0].slots[1] = loose(900, 27);  // nothing registered numbers 900
    inv.views[0].slots[2] = loose(901, 27);
    log::Capture logs;
    ASSERT_TRUE(world.save_player(player, inv).ok());
    auto warned = logs.with_message("some stacks hold a material this world cannot name and were not saved");
    // Both stacks are reported in one warning, and `dropped` below counts stacks: 2, not their 54
    // units.
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].target, "varnok_server::world");
    EXPECT_EQ(warned[0].field("player"), player.to_hex());
    EXPECT_EQ(warned[0].field("dropped"), "2");
    EXPECT_EQ(call_names(world), std::vector<std::string>{"save player"});
  }
  ServerWorld world = make();
  auto loaded = world.load_player(player, Inventory());
  ASSERT_TRUE(loaded.ok() && *loaded);
  const Slots& main = (*loaded)->inventory.views[0];
  EXPECT_EQ(main.slots[0], loose(material("m:stone"), 54));
  EXPECT_FALSE(main.slots[1]);
  EXPECT_FALSE(main.slots[2]);
  // The version is stored twice, in the column and as the first byte of the data.
  EXPECT_EQ(query("SELECT version || '/' || hex(substr(data, 1, 1)) FROM players"),
            std::vector<std::string>{"3/03"});
}

TEST_F(WorldRecordsTest, ContainersComeBackWithTheSlotCountTheyWereSavedWith) {
  {
    ServerWorld world = make();
    // Only the last of 27 slots is filled, and the bag below has three empty ones, so the sizes
    // checked later cannot come from counting stacks.
    Slots chest{"mod:chest", std::vector<std::optional<Stack>>(27)};
    chest.slots[26] = loose(material("m:dirt"), 5);
    ASSERT_TRUE(world.save_container("mod:chest", chest).ok());
    ASSERT_TRUE(world.save_container("mod:bag", Slots{"mod:bag", std::vector<std::optional<Stack>>(3)}).ok());
  }
  ServerWorld world = make();
  // With no callback, each container gets the slot count held in its record.
  auto kept = world.load_containers(nullptr);
  ASSERT_TRUE(kept.ok());
  ASSERT_EQ(kept->containers.size(), 2u);
  for (const auto& [name, slots] : kept->containers) {
    EXPECT_EQ(slots.name, name);
    EXPECT_EQ(slots.slots.size(), name == "mod:chest" ? 27u : 3u) << name;
  }

  // A caller that fixes the size gets that size, the stored slots in front.
  auto sized = world.load_containers([](std::string_view) { return std::optional<uint32_t>(256); });
  ASSERT_TRUE(sized.ok());
  for (const auto& [name, slots] : sized->containers) {
    // The fixed size applies to both, growing 27 and 3 slots to 256, while the dirt stays at index
    // 26.
    ASSERT_EQ(slots.slots.size(), 256u);
    if (name == "mod:chest") {
      EXPECT_EQ(slots.slots[26], loose(material("m:dirt"), 5));
    }
  }
  EXPECT_EQ(call_names(world), (std::vector<std::string>{"load containers", "load containers"}));
}

TEST_F(WorldRecordsTest, UnusableContainerRowsAreSkippedWithAWarningAndTheRestLoad) {
  ServerWorld world = make();
  ASSERT_TRUE(world.save_container("good", Slots{"good", std::vector<std::optional<Stack>>(2)}).ok());
  // All three rows say version 2 in the column. The `future` row is still refused as version 9,
  // because its first byte decides.
  exec("INSERT INTO containers (name, version, data) VALUES ('empty', 2, x'')");
  exec("INSERT INTO containers (name, version, data) VALUES ('future', 2, x'09')");
  exec("INSERT INTO containers (name, version, data) VALUES ('torn', 2, x'02FF')");
  log::Capture logs;
  auto loaded = world.load_containers(nullptr);
  ASSERT_TRUE(loaded.ok());
  ASSERT_EQ(loaded->containers.size(), 1u);
  EXPECT_EQ(loaded->containers[0].first, "good");

  auto empty = logs.with_message("a container row is empty and was skipped");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].field("container"), "empty");
  EXPECT_EQ(logs.with_message("could not read a container: container data is version 9; this build writes 3").size(),
            1u);
  // Version 2 is older than the 3 now written, yet the complaint is about the body, so that
  // version is still tried.
  EXPECT_EQ(logs.with_message("could not read a container: container data version 2 did not decode").size(), 1u);
}

TEST_F(WorldRecordsTest, ContainersWithUnnameableStacksAreSavedWithoutThem) {
  ServerWorld world = make();
  // The stack that cannot be named comes first, so the checks below also show that the stone keeps
  // slot 1 instead of moving up into the gap.
  Slots chest{"chest", {loose(900, 3), loose(material("m:stone"), 3)}};
  log::Capture logs;
  ASSERT_TRUE(world.save_container("chest", chest).ok());
  auto warned = logs.with_message("some stacks hold a material this world cannot name and were not saved");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("container"), "chest");
  EXPECT_EQ(warned[0].field("dropped"), "1");
  auto loaded = world.load_containers(nullptr);
  ASSERT_TRUE(loaded.ok());
  ASSERT_EQ(loaded->containers.size(), 1u);
  EXPECT_FALSE(loaded->containers[0].second.slots[0]);
  EXPECT_TRUE(loaded->containers[0].second.slots[1]);

  ASSERT_TRUE(world.delete_container("chest").ok());
  // With its only row deleted, the load still succeeds and gives an empty list.
  ASSERT_TRUE(world.load_containers(nullptr)->containers.empty());
}

}  // namespace
}  // namespace varnok::world
