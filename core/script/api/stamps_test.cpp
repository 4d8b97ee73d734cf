/*
 * Runs Lua snippets against game.stamp_schematic and checks both ends: the error text a bad
 * argument raises, and the blocks and call record that reach the recording plan port. The snippets
 * share one two-block schematic, so block numbers and counts refer to it. The second test moves
 * through states in order: no port, a willing port, a refusing port and a poisoned slot.
 */
#include "core/script/api/stamps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/script/api/api_test_support.h"
#include "core/script/testing/recording_ports.h"

namespace varnok::script {
namespace {

using testing::RecordingPorts;

// A block one east of the root and one at the root.
const std::string kMake = "local s = game.schematic{{1, 0, 0, 5, 0x7FFFFFF}, {0, 0, 0, 6, 1}} ";

class Stamps : public testing::ModFixture {
 protected:
  Stamps() : ModFixture("m") {}
  // Not installed by the fixture, so a test starts with no world until it calls install.
  RecordingPorts ports_;
};

TEST_F(Stamps, BadStampsAreRefusedBeforeThePort) {
  ports_.install(vm_);
  struct Case {
    std::string call;
    std::string error;
  };
  // With two unknown options the error names `ab`, not `zz`, although Lua's table order is
  // unspecified. In the last case 2147483647 + 1 leaves the 32-bit range, and the offending block
  // is counted from 1.
  const std::vector<Case> cases = {
      {"game.stamp_schematic(s, {x = 0, y = 0, z = 0}, {turn = 4})",
       "`turn` is 0 to 3 quarter turns about the vertical, not 4"},
      {"game.stamp_schematic(s, {x = 0, y = 0, z = 0}, {turn = -1})",
       "`turn` is 0 to 3 quarter turns about the vertical, not -1"},
      {"game.stamp_schematic(s, {x = 0, y = 0, z = 0}, {turn = 1.5})",
       "`turn` is a whole number of quarter turns, 0 to 3"},
      {"game.stamp_schematic(s, {x = 4.5, y = 0, z = 0})", "`pos.x` is a whole block coordinate"},
      {"game.stamp_schematic(s, {x = 0, y = 2^31, z = 0})", "`pos.y` is a whole block coordinate"},
      {"game.stamp_schematic(s, {x = 0, y = 0, z = 0}, {domain = ''})",
       "`domain` is a domain's id, not an empty string"},
      {"game.stamp_schematic(s, {x = 0, y = 0, z = 0}, {domain = {}})", "`domain` is a domain's id, as a string"},
      {"game.stamp_schematic(s, {x = 0, y = 0, z = 0}, {turn = 1, zz = 1, ab = 2})",
       "no option called `ab`; the options are `domain` and `turn`"},
      {"game.stamp_schematic(s, {x = 0, y = 0, z = 0}, {[1] = 1})",
       "no option called `a integer key`; the options are `domain` and `turn`"},
      {"game.stamp_schematic({}, {x = 0, y = 0, z = 0})",
       "`schematic` is one built by game.schematic or game.schematic_shapes"},
      {"game.stamp_schematic(s, 5)", "`pos` is a table of whole blocks, { x, y, z }"},
      {"game.stamp_schematic(s, {x = 2147483647, y = 0, z = 0})",
       "block 1 lands past the edge of the coordinates from `pos`"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(kMake + c.call), "stamp_schematic: " + c.error) << c.call;
  ports_.domain->exists = false;
  EXPECT_EQ(error_of(kMake + "game.stamp_schematic(s, {x = 0, y = 0, z = 0, domain = 'nowhere'})"),
            "stamp_schematic: `domain` names no domain: \"nowhere\"");
  // rfind from position 0 is a prefix test: other port calls may be on record, but no stamp.
  for (const std::string& call : ports_.calls()) EXPECT_NE(call.rfind("stamp_schematic", 0), 0u) << call;
}

TEST_F(Stamps, TurnedBlocksGoToThePort) {
  EXPECT_EQ(run(kMake + "return game.stamp_schematic(s, {x = 0, y = 0, z = 0}, {turn = 4 - 1})"), "false");
  ports_.install(vm_);
  // An empty `pos.domain` stands for the overworld, unlike the empty `domain` option refused
  // above, and 1.0 counts as a whole turn.
  EXPECT_EQ(run(kMake + "return game.stamp_schematic(s, {x = 10, y = 20, z = 30, domain = ''}, {turn = 1.0})"), "true");
  ASSERT_EQ(ports_.plan->stamped.size(), 2u);
  // One quarter turn takes +x to -z; the whole block stays whole, the corner cell moves.
  EXPECT_EQ(ports_.plan->stamped[0], (SchematicBlock{0, 0, -1, 0x7FFFFFF, 5}));
  // The blocks arrive in the order the schematic listed them, so this is the one at the root.
  EXPECT_EQ(ports_.plan->stamped[1].dx, 0);
  EXPECT_EQ(ports_.plan->stamped[1].material, 6);
  EXPECT_EQ(ports_.calls().back(), "stamp_schematic overworld (10,20,30) 2");
  // The queue is full: the stamp is refused as an answer, and may be asked again.
  ports_.plan->yes = false;
  EXPECT_EQ(run(kMake + "return game.stamp_schematic(s, {x = 0, y = 0, z = 0}, {domain = 'd'})"), "false");
  testing::poison(*vm_.slots().plan);
  // A poisoned slot raises, whereas a missing or refusing port answers false.
  EXPECT_EQ(error_of(kMake + "game.stamp_schematic(s, {x = 0, y = 0, z = 0})"), std::string(kPlanStorePoisoned));
}

}  // namespace
}  // namespace varnok::script
