/*
 * Drives the fluid functions from Lua and checks the packed word that reaches the fluid port, or
 * the table built from a word the port returns. The word keeps the volume in its low 5 bits and
 * the fluid's number above them, so the expected values are written as number << 5 | volume. Name
 * lookups through `fluid_id` need no port, only the numbers recorded in the VM.
 */
#include "core/script/api/fluid_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/script/api/api_test_support.h"
#include "core/script/testing/recording_ports.h"

namespace varnok::script {
namespace {

using testing::RecordingPorts;

const std::string kMissing =
    "set_fluid: missing required field `fluid`. Name the registered fluid to place, or pass `volume = 0` to clear.";

class FluidCalls : public testing::ModFixture {
 protected:
  // `POS` is a Lua global so that later snippets, each run on its own, can still see it.
  FluidCalls() : ModFixture("m") { run("POS = {x = 1, y = 2, z = 3}"); }
  RecordingPorts ports_;
};

TEST_F(FluidCalls, WithNoWorldBlocksAreDryAndNothingIsWritten) {
  EXPECT_EQ(run("local f = game.get_fluid(POS) return f.volume .. ' ' .. tostring(f.empty) .. ' ' .. tostring(f.fluid)"),
            "0 true nil");
  // The empty spec would be refused for its missing `fluid` in a running world; with none, the
  // spec is not read.
  EXPECT_EQ(run("return game.set_fluid(POS, {})"), "false");
}

TEST_F(FluidCalls, WritesCarryTheFluidsNumberAndAtMostABlock) {
  ports_.install(vm_);
  ports_.fluid->id = 3;
  EXPECT_EQ(error_of("return game.set_fluid(POS, {})"), kMissing);
  EXPECT_EQ(error_of("return game.set_fluid(POS, {fluid = {}})"), kMissing);
  // Both refusals come before the name is looked up, so the port sees nothing.
  EXPECT_TRUE(ports_.calls().empty());

  EXPECT_EQ(run("return game.set_fluid(POS, {fluid = 'm:water', volume = 40})"), "true");
  EXPECT_EQ(run("return game.set_fluid(POS, {fluid = 'm:water', volume = 'lots'})"), "true");
  EXPECT_EQ(run("return game.set_fluid(POS, {fluid = 'm:water', volume = 5})"), "true");
  ports_.fluid->written = false;
  EXPECT_EQ(run("return game.set_fluid({x = 1, y = 2, z = 3, domain = 'sea'}, {volume = 0})"), "false");
  // 3 << 5 | 27 is 123. A volume of 40 is cut to 27 and the unreadable 'lots' falls back to 27, so
  // both write this word, while a volume of 5 writes 101. A volume of 0 skips the name lookup and
  // writes 0.
  const std::string full = std::to_string(3 << 5 | 27);
  EXPECT_EQ(ports_.calls(), (std::vector<std::string>{
                                "fluid_id m:water", "set_fluid overworld (1,2,3) fluid:" + full, "fluid_id m:water",
                                "set_fluid overworld (1,2,3) fluid:" + full, "fluid_id m:water",
                                "set_fluid overworld (1,2,3) fluid:" + std::to_string(3 << 5 | 5),
                                "set_fluid sea (1,2,3) fluid:0"}));

  ports_.log->calls.clear();
  ports_.fluid->id.reset();
  EXPECT_EQ(error_of("return game.set_fluid(POS, {fluid = 'm:lava'})"), "set_fluid: no fluid registered as `m:lava`");
  // An unknown name stops after the lookup, with no write.
  EXPECT_EQ(ports_.calls(), (std::vector<std::string>{"fluid_id m:lava"}));
}

TEST_F(FluidCalls, ReadsReportVolumeAndFluid) {
  ports_.install(vm_);
  // A block is empty when either half is 0: a volume of 5 with fluid 0 still reports the 5, but as
  // empty and without a `fluid` field.
  const std::vector<std::pair<uint16_t, std::string>> cases = {
      {3 << 5 | 10, "10 false 3"}, {0 << 5 | 5, "5 true nil"}, {3 << 5 | 0, "0 true nil"}, {0, "0 true nil"}};
  for (const auto& [bits, want] : cases) {
    ports_.fluid->word = FluidWord{bits};
    EXPECT_EQ(run("local f = game.get_fluid(POS) return f.volume .. ' ' .. tostring(f.empty) .. ' ' .. "
                  "tostring(f.fluid)"),
              want)
        << bits;
  }
}

TEST_F(FluidCalls, APoisonedStoreIsAnError) {
  ports_.install(vm_);
  testing::poison(*vm_.slots().fluid);
  EXPECT_EQ(error_of("return game.get_fluid(POS)"), "the fluid store is poisoned; the simulation thread panicked");
  // The poisoned store is reported ahead of the missing `fluid`.
  EXPECT_EQ(error_of("return game.set_fluid(POS, {})"), "the fluid store is poisoned; the simulation thread panicked");
}

TEST_F(FluidCalls, FluidIdsAreTheRecordedNumbers) {
  EXPECT_EQ(run("return game.fluid_id('water')"), "nil");
  const std::vector<std::pair<std::string, uint8_t>> ids = {{"m:water", 3}, {"other:oil", 4}};
  vm_.record_fluid_ids(ids);
  EXPECT_EQ(run("return game.fluid_id('water')"), "3");
  EXPECT_EQ(run("return math.type(game.fluid_id('other:oil'))"), "integer");
  // A bare name takes the calling mod's namespace, so 'oil' means `m:oil` and does not find
  // `other:oil`.
  EXPECT_EQ(run("return game.fluid_id('oil')"), "nil");
}

}  // namespace
}  // namespace varnok::script
