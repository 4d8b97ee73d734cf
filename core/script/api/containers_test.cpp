/*
 * Runs small Lua snippets against the container functions and checks both what the script sees and
 * which calls the recording port received. Tests set the port's canned answers through
 * `ports_.container`, then compare results as text. The call log matters as much as the results:
 * an empty or short log shows that a refused call stopped before the port.
 */
#include "core/script/api/containers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/script/api/api_test_support.h"
#include "core/script/testing/recording_ports.h"

namespace varnok::script {
namespace {

using testing::RecordingPorts;

const std::string kPlayer(64, 'b');

// Defines the Lua global `P` as the player's full hex, for use in snippets, while `p()` gives the
// short form that appears in the call log. The ports stay uninstalled until a test calls
// `install`, so a test can also cover a VM without a port.
class ContainerApi : public testing::ModFixture {
 protected:
  ContainerApi() : ModFixture("m") { run("P = '" + kPlayer + "'"); }
  std::string p() const { return PlayerUuid::parse(kPlayer)->short_form(); }
  RecordingPorts ports_;
};

// The first case has both a bad name and a bad count, which pins down that the name is reported
// first.
TEST_F(ContainerApi, MakingChecksTheNameAndTheSlotCountFirst) {
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"'', 0", "game.make_container needs a name; it is how the container is found again"},
      {"'chest', 0", "a container has 1 to 256 slots, and this one asked for 0"},
      {"'chest', 257", "a container has 1 to 256 slots, and this one asked for 257"},
  };
  // Refused alike with no world and with one.
  for (int world = 0; world < 2; ++world) {
    for (const auto& [args, text] : refused) EXPECT_EQ(error_of("return game.make_container(" + args + ")"), text);
    // -1 fails while the number is being read, so its message differs from the range error that 0
    // gets.
    EXPECT_NE(error_of("return game.make_container('chest', -1)").find("bad argument #2"), std::string::npos);
    // The port is installed at the end of the first pass, so the second repeats the same refusals
    // with a port present.
    if (world == 0) {
      EXPECT_EQ(run("return game.make_container('chest', 9)"), "false");
      ports_.install(vm_);
    }
  }
  EXPECT_EQ(run("return game.make_container('a', 1)"), "true");
  ports_.container->yes = false;
  EXPECT_EQ(run("return game.make_container('b', 256.9)"), "false");
  // Only the two accepted calls are logged, so none of the refusals in the second pass reached the
  // port. The 256 shows that 256.9 was cut off before the call.
  EXPECT_EQ(ports_.calls(), (std::vector<std::string>{"make_container a 1", "make_container b 256"}));
}

TEST_F(ContainerApi, ContentsKeepTheirSlotNumbers) {
  ports_.install(vm_);
  // Six empty slots; filling indexes 1 and 4 must come out as slots 2 and 5 in a list of length 2.
  ports_.container->slots = std::vector<std::optional<Stack>>(6);
  (*ports_.container->slots)[1] = Stack{5, std::nullopt, std::nullopt, 27, std::nullopt};
  (*ports_.container->slots)[4] = Stack{6, std::nullopt, std::nullopt, 3, std::nullopt};
  EXPECT_EQ(run("local t = game.container('chest') return #t .. ' ' .. t[1].slot .. ' ' .. t[2].slot .. ' ' .. "
                "t[2].material"),
            "2 2 5 6");
  // nullopt in place of a slot list must still give the script a table it can take the length of.
  ports_.container->slots.reset();
  EXPECT_EQ(run("return #game.container('nothing')"), "0");

  ports_.container->broken = std::vector<Stack>{Stack{5, std::nullopt, std::nullopt, 27, std::nullopt}};
  EXPECT_EQ(run("local t = game.break_container('chest') return #t .. ' ' .. tostring(t[1].slot)"), "1 nil");
  ports_.container->broken.reset();
  EXPECT_EQ(run("return #game.break_container('held open')"), "0");

  EXPECT_EQ(run("return game.container_holder('chest')"), "nil");
  ports_.container->holder = PlayerUuid::parse(kPlayer).value();
  // Compared inside Lua, so the holder must match `P` digit for digit; a short form would fail.
  EXPECT_EQ(run("return game.container_holder('chest') == P"), "true");

  ports_.container->names = {"a:1", "a:2"};
  EXPECT_EQ(run("return table.concat(game.containers(''), ',')"), "a:1,a:2");
  EXPECT_NE(error_of("return game.containers()").find("bad argument #1"), std::string::npos);
}

// Each of the first two specs has a bad slot and a bad material, so the error that appears tells
// which field was read first.
TEST_F(ContainerApi, GiveAndTakeReadSlotAndSpecInTheirOrder) {
  ports_.install(vm_);
  // give reads `slot` before the stack, take after it.
  EXPECT_EQ(error_of("return game.container_give('c', {slot = 0, material = 'nope'})"),
            "container slots are numbered from 1, and 0 is not one of them");
  EXPECT_EQ(error_of("return game.container_take('c', {slot = 0, material = 'nope'})"),
            "no block registered with id `nope`");
  EXPECT_EQ(run("return game.container_give('c', {material = 5, count = 0})"), "0");
  // Covers all three calls above: two raised, and the zero count answered by itself.
  EXPECT_TRUE(ports_.calls().empty());

  // Answers that differ from the amounts asked for, 20 against 27 and 7 against 9, prove that the
  // script gets the port's number and not its own request.
  ports_.container->went_in = 20;
  ports_.container->taken = 7;
  EXPECT_EQ(run("return game.container_give('c', {material = 5, slot = 2})"), "20");
  EXPECT_EQ(run("return game.container_take('c', {material = 5, units = 9})"), "7");
  EXPECT_EQ(ports_.calls(), (std::vector<std::string>{"container_give c 1 5*27", "container_take c none kind:5 9"}));
}

TEST_F(ContainerApi, OpeningNamesThePlayer) {
  ports_.install(vm_);
  EXPECT_EQ(error_of("return game.open_container('c', 'Steve')"),
            "open_container takes a player UUID in hex, as a hook event reports one");
  EXPECT_EQ(error_of("return game.close_container('c', 'Steve')"),
            "close_container takes a player UUID in hex, as a hook event reports one");
  EXPECT_EQ(run("return game.open_container('c', P)"), "true");
  EXPECT_EQ(run("return game.close_container('c', P)"), "true");
  // The calls with 'Steve' are absent from the log, so a bad UUID is refused before the port is
  // called.
  EXPECT_EQ(ports_.calls(), (std::vector<std::string>{"open_container c " + p(), "close_container c " + p()}));
}

TEST_F(ContainerApi, APoisonedSlotGivesTheQuietAnswers) {
  ports_.install(vm_);
  // Poisoned after installing, so a working port is present and the quiet answers below come from
  // the failed slot access.
  testing::poison(*vm_.slots().container);
  EXPECT_EQ(run("return game.make_container('c', 3)"), "false");
  EXPECT_EQ(run("return game.open_container('c', P)"), "false");
  EXPECT_EQ(run("return game.close_container('c', P)"), "false");
  EXPECT_EQ(run("return #game.container('c')"), "0");
  EXPECT_EQ(run("return game.container_give('c', {material = 5})"), "0");
  EXPECT_EQ(run("return game.container_take('c', {material = 5})"), "0");
  EXPECT_EQ(run("return #game.break_container('c')"), "0");
  EXPECT_EQ(run("return game.container_holder('c')"), "nil");
  EXPECT_EQ(run("return #game.containers('')"), "0");
  // Confirms that the port was never entered, rather than entered and answering quietly.
  EXPECT_TRUE(ports_.calls().empty());
}

}  // namespace
}  // namespace varnok::script
