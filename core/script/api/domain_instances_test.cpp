/*
 * Runs `game.create_domain`, `destroy_domain` and `set_domain_sky` as Lua snippets and checks both
 * what they answer and which calls reached a recording port. The port's fields `instance`,
 * `exists` and `yes` set its replies, and `calls()` lists what it was asked, in order. A fixture
 * has no port until `ports_.install` is called, so a test can also cover the time before.
 */
#include "core/script/api/domain_instances.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/script/api/api_test_support.h"
#include "core/script/testing/recording_ports.h"

namespace varnok::script {
namespace {

using testing::RecordingPorts;

// One full keyframe, spliced into the Lua source by string concatenation wherever a test needs a
// sky that parses.
const std::string kSky = "{keyframes = {{time = 0.5, sky = {1, 1, 1}, sun = {1, 1, 1}, intensity = 1}}}";

class DomainInstances : public testing::ModFixture {
 protected:
  DomainInstances() : ModFixture("m") {}
  RecordingPorts ports_;
};

TEST_F(DomainInstances, AnInstanceMadeTwiceKeepsItsFirstSky) {
  ports_.install(vm_);
  ports_.domain->instance = "m:ship/alpha";
  ports_.domain->exists = false;
  EXPECT_EQ(run("return game.create_domain('m:ship', 'alpha', {sky = " + kSky + ", position = {x = 1, y = 2, z = 3}})"),
            "m:ship/alpha");
  ports_.domain->exists = true;
  EXPECT_EQ(run("return game.create_domain('m:ship', 'alpha', {sky = " + kSky + "})"), "m:ship/alpha");
  // The second round has no `set_domain_sky`, because `domain_exists` answered true. A call
  // without a position is recorded as (0,0,0).
  EXPECT_EQ(ports_.calls(), (std::vector<std::string>{"domain_exists m:ship/alpha", "create_instance_at m:ship alpha (1,2,3)",
                                                      "set_domain_sky m:ship/alpha sky", "domain_exists m:ship/alpha",
                                                      "create_instance_at m:ship alpha (0,0,0)"}));
  ports_.domain->instance.reset();
  EXPECT_EQ(run("return game.create_domain('m:hold', 'x')"), "nil");
}

TEST_F(DomainInstances, BadOptionsMakeNothing) {
  ports_.install(vm_);
  EXPECT_EQ(error_of("return game.create_domain('m:ship', 'a', {sky = 5})"), "create_domain: `sky` must be a sky table");
  EXPECT_NE(error_of("return game.create_domain('m:ship', 'a', {sky = {}})").find("create_domain"), std::string::npos);
  // In Lua 0/0 is NaN, so this position has all three fields and still fails.
  EXPECT_NE(error_of("return game.create_domain('m:ship', 'a', {position = {x = 0/0, y = 0, z = 0}})")
                .find("create_domain: `position.x`"),
            std::string::npos);
  EXPECT_NE(error_of("return game.set_domain_sky('d', {bogus = 1})").find("set_domain_sky: unknown field `bogus`"),
            std::string::npos);
  // No lookup either: each refusal came before the port was reached.
  EXPECT_TRUE(ports_.calls().empty());
}

TEST_F(DomainInstances, SkiesAndRemovalsAnswerThePort) {
  EXPECT_EQ(run("return game.create_domain('m:ship', 'a')"), "nil");
  EXPECT_EQ(run("return game.destroy_domain('m:ship/a')"), "false");
  EXPECT_EQ(run("return game.set_domain_sky('m:ship/a')"), "false");
  ports_.install(vm_);
  EXPECT_EQ(run("return game.set_domain_sky('m:ship/a', nil)"), "true");
  EXPECT_EQ(run("return game.set_domain_sky('m:ship/a', " + kSky + ")"), "true");
  ports_.domain->yes = false;
  EXPECT_EQ(run("return game.destroy_domain('overworld')"), "false");
  // The three calls made before `install` left no trace, so the list starts with the first
  // `set_domain_sky`.
  EXPECT_EQ(ports_.calls(), (std::vector<std::string>{"set_domain_sky m:ship/a none", "set_domain_sky m:ship/a sky",
                                                      "destroy_domain overworld"}));
  testing::poison(*vm_.slots().domain);
  EXPECT_EQ(run("return game.create_domain('m:ship', 'a')"), "nil");
  EXPECT_EQ(run("return game.destroy_domain('m:ship/a')"), "false");
  EXPECT_EQ(run("return game.set_domain_sky('m:ship/a')"), "false");
}

}  // namespace
}  // namespace varnok::script
