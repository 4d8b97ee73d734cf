/*
 * Drives `game.storage` from Lua over a recording port and checks what reads back, what is refused
 * and what each mod can see. The ports start uninstalled, which the no-world test relies on; the
 * others install them first. Within a test, later lines read what earlier ones stored.
 */
#include "core/script/api/storage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/script/api/api_test_support.h"
#include "core/script/testing/recording_ports.h"

namespace varnok::script {
namespace {

using testing::RecordingPorts;

class StorageApi : public testing::ModFixture {
 protected:
  StorageApi() : ModFixture("m") {}
  RecordingPorts ports_;
};

TEST_F(StorageApi, ValuesReadBackAsTheyWereStored) {
  ports_.install(vm_);
  run("game.storage.set('n', 5)");
  // The integer 5 comes back as a float, since numbers are stored as doubles.
  EXPECT_EQ(run("local v = game.storage.get('n') return math.type(v) .. ' ' .. v"), "float 5.0");
  run("game.storage.set('f', 1.5) game.storage.set('t', true) game.storage.set('s', 'on') game.storage.set('', 'e')");
  EXPECT_EQ(run("return game.storage.get('f')"), "1.5");
  EXPECT_EQ(run("return game.storage.get('t')"), "true");
  EXPECT_EQ(run("return game.storage.get('s')"), "on");
  EXPECT_EQ(run("return game.storage.get('')"), "e");
  EXPECT_EQ(run("return game.storage.get('never')"), "nil");

  run("game.storage.set('n', nil)");
  EXPECT_EQ(run("return game.storage.get('n')"), "nil");
  // The leading comma is the empty key, which sorts first. The key `n` is gone: setting nil
  // removes it from the listing too.
  EXPECT_EQ(run("return table.concat(game.storage.keys(), ',')"), ",f,s,t");
}

TEST_F(StorageApi, ValuesThatCannotBeStoredAreRefusedAndTheOldValueStays) {
  ports_.install(vm_);
  run("game.storage.set('k', 'old')");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", "table"}, {"print", "function"}, {"coroutine.create(print)", "thread"}};
  for (const auto& [value, type] : cases) {
    EXPECT_EQ(error_of("game.storage.set('k', " + value + ")"),
              "storage.set: a " + type + " cannot be stored; use a string, a number or a boolean");
  }
  // The doubled backslash leaves the escape to Lua, which makes the single byte 0xFF, one that
  // cannot occur in UTF-8.
  EXPECT_NE(error_of("game.storage.set('k', '\\xff')").find("not valid UTF-8"), std::string::npos);
  EXPECT_NE(error_of("game.storage.get({})").find("bad argument #1"), std::string::npos);
  EXPECT_NE(error_of("game.storage.keys({})").find("bad argument #1"), std::string::npos);
  // The refusals come before the port's set is called, so the first value survives them.
  EXPECT_EQ(run("return game.storage.get('k')"), "old");
}

TEST_F(StorageApi, KeysAreTheModsOwnAndFollowThePrefix) {
  // Both mods share one VM and one slot, so the id bound into each mod's functions is what keeps
  // the two `shared` keys apart.
  testing::load(vm_, "n", "", dir_.path());
  ports_.install(vm_);
  const std::string player(64, 'c');
  run("game.storage.set('shared', 'from m') game.storage.set('" + player + ":gold', 3) game.storage.set('b', 1)");
  EXPECT_EQ(testing::eval_ok(vm_, "n", "game.storage.set('shared', 'from n') return game.storage.get('shared')"),
            "from n");
  EXPECT_EQ(run("return game.storage.get('shared')"), "from m");
  EXPECT_EQ(run("return table.concat(game.storage.keys('" + player + ":'), ',')"), player + ":gold");
  // Byte order puts `b` before the run of `c` and `shared` last, whatever the order of writing.
  EXPECT_EQ(run("return table.concat(game.storage.keys(), ',')"), "b," + player + ":gold,shared");
  EXPECT_EQ(run("return #game.storage.keys('zzz')"), "0");
  EXPECT_EQ(testing::eval_ok(vm_, "n", "return table.concat(game.storage.keys(), ',')"), "shared");
}

TEST_F(StorageApi, WithNoWorldNothingIsStoredOrChecked) {
  // Storing a table raises when a port is there; here set returns before looking at the value.
  EXPECT_EQ(run("game.storage.set('k', {}) return game.storage.get('k')"), "nil");
  // The listing is an empty table, not nil, so a mod can take its length.
  EXPECT_EQ(run("return #game.storage.keys()"), "0");
}

TEST_F(StorageApi, APoisonedSlotIsAnError) {
  ports_.install(vm_);
  // The port was installed and working, so the errors below come from the poisoning and not from a
  // missing world.
  testing::poison(*vm_.slots().storage);
  for (const char* call : {"game.storage.get('k')", "game.storage.set('k', 1)", "game.storage.keys()"}) {
    EXPECT_EQ(error_of(call), "the mod storage is poisoned; the simulation panicked") << call;
  }
}

}  // namespace
}  // namespace varnok::script
