/*
 * Checks the sound API in three layers: clamping on plain structs, the spec readers on Lua values
 * evaluated in a protected call, and the `game` functions called from mod code with and without a
 * sound host. The readers hand back play, cue and loop numbers as written, and clamping is a
 * separate step; only a stop's fade is already cut when it is read. The host test swaps in a port
 * that records requests, which shows what arrives once ids are qualified and numbers clamped. In
 * the binding test the order of calls matters: later bindings win, and registration is closed only
 * after the last successful one.
 */
#include "core/script/api/sound.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "core/script/api/api_test_support.h"
#include "core/script/host_calls.h"
#include "core/script/ports/sound_clock_port.h"

namespace varnok::script {
namespace {

using ::testing::HasSubstr;
using testing::registry_entry;

// These stay infinite and NaN when widened to double, so the same constants serve the float fields
// and the double coordinates.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// 64 hex digits, with letters among them so that the upper-case spelling tested below really
// differs.
const std::string kUuid = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

TEST(SoundSpecs, ClampNumbersIntoTheirRanges) {
  struct Case {
    float radius, gain;
    float sent_radius, sent_gain;
  };
  // Infinity is not treated as a very large number: a radius of kInf gives the default 16 rather
  // than 512, and a gain of -kInf gives 1 rather than 0. The last row is in range and must come
  // through untouched; its values are exact in binary, so plain equality works.
  const Case cases[] = {
      {1000, 20, 512, 8}, {-5, -1, 0, 0}, {kNaN, kInf, 16, 1}, {kInf, -kInf, 16, 1}, {3.5f, 0.25f, 3.5f, 0.25f},
  };
  for (const Case& c : cases) {
    PlaySpec play;
    // Two bad axes around a good one show that each coordinate is replaced by itself: x and z
    // become 0 while y stays 64.
    play.pos = {kNaN, 64, -INFINITY};
    play.radius = c.radius;
    play.gain = c.gain;
    PlaySpec sent = play.clamp();
    EXPECT_EQ(sent.radius, c.sent_radius) << c.radius;
    EXPECT_EQ(sent.gain, c.sent_gain) << c.gain;
    EXPECT_EQ(sent.pos, (std::array<double, 3>{0, 64, 0}));
    LoopSpec loop;
    loop.pos = {1, kInf, 3};
    loop.radius = c.radius;
    loop.gain = c.gain;
    loop.fade_ticks = 5000;
    LoopSpec looped = loop.clamp();
    EXPECT_EQ(looped.radius, c.sent_radius);
    EXPECT_EQ(looped.gain, c.sent_gain);
    EXPECT_EQ(looped.pos, (std::array<double, 3>{1, 0, 3}));
    EXPECT_EQ(looped.fade_ticks, 1200u);
  }
  LoopSpec short_fade;
  // One below the cap, so a clamp that simply returned 1200 would fail here.
  short_fade.fade_ticks = 1199;
  EXPECT_EQ(short_fade.clamp().fade_ticks, 1199u);
}

// The fixture's own mod is `bells`, so a bare id read on its behalf comes back as `bells:` plus
// the name.
class Sound : public testing::ModFixture {
 protected:
  Sound() : ModFixture("bells") {}

  // Runs `read` on the value `expression` gives, inside a protected call; the
  // error text when it raises.
  template <typename Read>
  std::string with_value(const std::string& expression, Read read) {
    std::string error;
    // The readers report errors by raising, so they need a protected call around them. An error
    // raised while the expression itself runs ends up in the same result.
    auto done = lua::protect(vm_.lua(), [&](lua_State* L) {
      // A syntax error in the test's own expression gets its own text, so it can't pass for a
      // message from the reader.
      if (!lua::load_text(L, "return " + expression, "=test").ok()) {
        error = "<bad test expression>";
        return;
      }
      // Asking for exactly one result means that even `nil` leaves a value on the stack. The top
      // is then its absolute index, which stays right while the reader pushes more.
      lua_call(L, 0, 1);
      read(L, lua_gettop(L));
    });
    if (!done.ok()) return done.error().message;
    return error;
  }

  PlaySpec play(const std::string& spec) {
    PlaySpec out;
    // `out` is assigned only if the reader returns. After a raise the caller gets a default
    // PlaySpec, and the expectation below has already failed with the spec's text.
    std::string error = with_value(spec, [&](lua_State* L, int t) { out = read_play_sound(L, mod_, t); });
    EXPECT_EQ(error, "") << spec;
    return out;
  }
  // The error text alone; an empty string means the spec was accepted.
  std::string play_error(const std::string& spec) {
    return with_value(spec, [&](lua_State* L, int t) { read_play_sound(L, mod_, t); });
  }
};

TEST_F(Sound, ReadsWhatPlaySoundAsksFor) {
  PlaySpec own = play("{sound = 'ping', pos = {x = 1, y = 2.5, z = -3}}");
  EXPECT_EQ(own.sound, "bells:ping");
  EXPECT_EQ(own.pos, (std::array<double, 3>{1, 2.5, -3}));
  EXPECT_EQ(own.radius, 16.0f);
  EXPECT_EQ(own.gain, 1.0f);
  EXPECT_FALSE(own.entity);
  EXPECT_FALSE(own.player);

  // `0/0` is how Lua code gets a NaN, and `3.0` is a float with a whole value, which is accepted
  // as entity 3.
  PlaySpec other = play("{sound = 'other:ping', pos = {x = 0, y = 0, z = 0}, radius = 1000, gain = 0/0, entity = 3.0, "
                        "player = '" + kUuid + "'}");
  EXPECT_EQ(other.sound, "other:ping");
  EXPECT_EQ(other.entity, 3u);
  ASSERT_TRUE(other.player);
  EXPECT_EQ(other.player->to_hex(), kUuid);
  // Reading let the radius of 1000 and the NaN gain through; only this step turns them into 512
  // and 1.
  PlaySpec sent = other.clamp();
  EXPECT_EQ(sent.radius, 512.0f);
  EXPECT_EQ(sent.gain, 1.0f);
  // Either case spells the same player.
  std::string upper = kUuid;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF, and plain char may be signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(play("{sound = 'a', pos = {x = 0, y = 0, z = 0}, player = '" + upper + "'}").player, other.player);

  struct Case {
    std::string spec;
    std::string message;
  };
  // Each row breaks one field and leaves the others before it good, so the message can only come
  // from that field. A numeric string such as '1' is refused as a coordinate, although Lua itself
  // would convert it, and the UUID that is one digit short is quoted back whole.
  const Case cases[] = {
      {"{pos = {x = 0, y = 0, z = 0}}", "play_sound: field `sound`: expected string, got nil"},
      {"{sound = 'a'}", "play_sound: field `pos`: expected table, got nil"},
      {"{sound = 'a', pos = {x = 0, y = 0}}", "play_sound: field `pos.z`: expected number, got nil"},
      {"{sound = 'a', pos = {x = 0, y = '1', z = 0}}", "play_sound: field `pos.y`: expected number, got string"},
      {"{sound = 'a', pos = {x = 0, y = 0, z = 0}, radius = 'far'}",
       "play_sound: field `radius`: expected number, got string"},
      {"{sound = 'a', pos = {x = 0, y = 0, z = 0}, entity = 3.5}", "an entity id must be a whole number, not 3.5"},
      {"{sound = 'a', pos = {x = 0, y = 0, z = 0}, entity = 'cow'}", "an entity id must be an integer, not string"},
      {"{sound = 'a', pos = {x = 0, y = 0, z = 0}, player = '" + kUuid.substr(1) + "'}",
       "play_sound: `player` is a player's UUID in hex, not `" + kUuid.substr(1) + "`"},
      {"{sound = 'a', pos = {x = 0, y = 0, z = 0}, player = {}}",
       "play_sound: field `player`: expected string, got table"},
  };
  for (const Case& c : cases) EXPECT_EQ(play_error(c.spec), c.message) << c.spec;
}

TEST_F(Sound, ReadsWhatPlayLoopAsksFor) {
  // Shared by the reads below and replaced only when one succeeds, so after an error it still
  // holds the previous loop.
  LoopSpec loop;
  auto read = [&](const std::string& spec) {
    return with_value(spec, [&](lua_State* L, int t) { loop = read_play_loop(L, mod_, t); });
  };
  EXPECT_EQ(read("{id = 'night', sound = 'crickets'}"), "");
  EXPECT_EQ(loop.id, "bells:night");
  EXPECT_EQ(loop.sound, "bells:crickets");
  EXPECT_EQ(loop.pos, (std::array<double, 3>{0, 0, 0}));
  EXPECT_FALSE(loop.everywhere);
  EXPECT_EQ(loop.fade_ticks, 0u);

  // `everywhere = 1` counts as true because in Lua only nil and false are false. The position is
  // still read and kept beside it.
  EXPECT_EQ(read("{id = 'bells:rain', sound = 'w:rain', everywhere = 1, pos = {x = 1, y = 2, z = 3}, radius = -5, "
                 "gain = 20, fade_ticks = 5000}"),
            "");
  EXPECT_EQ(loop.id, "bells:rain");
  EXPECT_EQ(loop.sound, "w:rain");
  EXPECT_TRUE(loop.everywhere);
  LoopSpec sent = loop.clamp();
  EXPECT_EQ(sent.pos, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(sent.radius, 0.0f);
  EXPECT_EQ(sent.gain, 8.0f);
  EXPECT_EQ(sent.fade_ticks, 1200u);
  EXPECT_EQ(read("{id = 'a', sound = 'a', everywhere = false}"), "");
  EXPECT_FALSE(loop.everywhere);

  // Only the loop's id is tied to the mod's namespace; the sound may belong to another, as
  // `w:rain` did above.
  EXPECT_EQ(read("{id = 'other:night', sound = 'a'}"),
            "mod `bells` may not register into namespace `other`: a mod owns only its own id as a namespace");
  // A negative fade is an error and not clamped to 0, because it doesn't fit the unsigned type.
  // 5000 fits, so it is read and cut later.
  EXPECT_EQ(read("{id = 'a', sound = 'a', fade_ticks = -1}"),
            "play_loop: field `fade_ticks`: integer -1 is not an unsigned 32-bit integer");
  EXPECT_EQ(read("{id = 'a', sound = 'a', pos = 3}"), "play_loop: field `pos`: expected table, got integer");
  EXPECT_EQ(read("{id = 'a', sound = 'a', player = 'me'}"), "play_loop: `player` is a player's UUID in hex, not `me`");
}

TEST_F(Sound, ReadsWhatStopLoopAsksFor) {
  StopLoopSpec stop;
  auto read = [&](const std::string& arg) {
    return with_value(arg, [&](lua_State* L, int t) { stop = read_stop_loop(L, mod_, t); });
  };
  EXPECT_EQ(read("'night'"), "");
  EXPECT_EQ(stop.id, "bells:night");
  EXPECT_EQ(stop.fade_ticks, 0u);
  EXPECT_FALSE(stop.player);
  EXPECT_EQ(read("{id = 'bells:night', fade_ticks = 5000, player = '" + kUuid + "'}"), "");
  EXPECT_EQ(stop.id, "bells:night");
  // No clamp is called here: StopLoopSpec has none, so the reader itself must cut 5000 to 1200.
  EXPECT_EQ(stop.fade_ticks, 1200u);
  EXPECT_EQ(stop.player->to_hex(), kUuid);

  const std::string takes = "stop_loop takes the loop's id, or a table with `id`, `fade_ticks` and `player`";
  // A number is refused even though Lua readily converts numbers to strings, so 5 never becomes
  // the id "5".
  EXPECT_EQ(read("5"), takes);
  EXPECT_EQ(read("nil"), takes);
  EXPECT_EQ(read("{id = 'other:night'}"),
            "mod `bells` may not register into namespace `other`: a mod owns only its own id as a namespace");
  EXPECT_EQ(read("{fade_ticks = 3}"), "stop_loop: field `id`: expected string, got nil");
  EXPECT_EQ(read("{id = 'a', fade_ticks = -1}"),
            "stop_loop: field `fade_ticks`: integer -1 is not an unsigned 32-bit integer");
  EXPECT_EQ(read("{id = 'a', player = 'x'}"), "stop_loop: `player` is a player's UUID in hex, not `x`");
  // The doubled backslash leaves the escape for Lua to resolve, which gives a string of the single
  // byte 0xFF. That byte can't occur in UTF-8.
  EXPECT_THAT(read("'\\xff'"), HasSubstr("not valid UTF-8"));
}

TEST_F(Sound, BindingsResolveIdsAndTheLastOneDecides) {
  ModVm& vm = vm_;
  // A second mod in the same VM, so that bare names can be seen to resolve differently for
  // `castle` and `bells`.
  testing::load(vm, "castle", "");
  auto castle = [&](std::string_view code) { return testing::eval_ok(vm, "castle", code); };
  castle("game.bind_sound('door_open', 'creak')");
  castle("game.bind_sound('engine:jump', 'grunt')");
  // Unlike a loop's id, both the cue and the sound of a binding may lie in another mod's
  // namespace.
  castle("game.bind_sound('other:door_open', 'other:slam')");
  castle("game.bind_sound('door_open', 'slam')");
  // Binding a cue again appends and doesn't replace: `castle:door_open` is in the list twice, and
  // the reads below find entry 4, `slam`, not entry 1.
  EXPECT_EQ(registry_entry(vm_, kBindingsKey),
            "{[1]={cue=\"castle:door_open\",mod_id=\"castle\",sound=\"castle:creak\"},"
            "[2]={cue=\"engine:jump\",mod_id=\"castle\",sound=\"castle:grunt\"},"
            "[3]={cue=\"other:door_open\",mod_id=\"castle\",sound=\"other:slam\"},"
            "[4]={cue=\"castle:door_open\",mod_id=\"castle\",sound=\"castle:slam\"}}");

  std::optional<PlaySpec> cue;
  // Reads the spec as the given mod would. Like `loop` above, `cue` keeps its old value when the
  // read raises.
  auto raise = [&](const std::string& mod, const std::string& spec) {
    return with_value(spec, [&](lua_State* L, int t) { cue = read_cue(L, mod, t); });
  };
  EXPECT_EQ(raise("castle", "{cue = 'door_open', pos = {x = 1, y = 2, z = 3}, radius = 1000, gain = 0/0}"), "");
  ASSERT_TRUE(cue);
  EXPECT_EQ(cue->sound, "castle:slam");
  EXPECT_EQ(cue->clamp().radius, 512.0f);
  EXPECT_EQ(cue->clamp().gain, 1.0f);
  // Another mod raises the cue by its full name.
  EXPECT_EQ(raise(mod_, "{cue = 'castle:door_open', pos = {x = 0, y = 0, z = 0}}"), "");
  EXPECT_EQ(cue->sound, "castle:slam");
  // Nothing bound: nothing else of the spec is read.
  EXPECT_EQ(raise(mod_, "{cue = 'door_open'}"), "");
  EXPECT_FALSE(cue);
  // The same text that read as nothing for `bells` is an error here: for `castle` the bare name is
  // a bound cue, so the position is required.
  EXPECT_EQ(raise("castle", "{cue = 'door_open'}"), "cue: field `pos`: expected table, got nil");
  EXPECT_EQ(raise("castle", "{cue = 'door_open', pos = {x = 0, y = 0, z = 0}, player = 'x'}"),
            "cue: `player` is a player's UUID in hex, not `x`");
  const std::string engines = "`engine:jump` is the engine's to emit; a mod may bind a sound to it but not raise it";
  EXPECT_EQ(raise("castle", "{cue = 'engine:jump', pos = {x = 0, y = 0, z = 0}}"), engines);
  // `bells` leaves out the position and still gets this message, so the engine's cues are refused
  // before the rest of the spec is read.
  EXPECT_EQ(raise(mod_, "{cue = 'engine:jump'}"), engines);

  ASSERT_TRUE(vm_.close_registration().ok());
  EXPECT_EQ(testing::eval(vm, "castle", "game.bind_sound('late', 'x')").error().message,
            "mod `castle`: registration is closed");
  // Registration is closed by now, yet the missing sound is what gets reported, so the arguments
  // are checked first.
  EXPECT_THAT(testing::eval(vm, "castle", "game.bind_sound('late')").error().message,
              HasSubstr("bad argument #2"));
}

TEST_F(Sound, AnswersNothingToldWithoutASoundHost) {
  const std::string place = "pos = {x = 0, y = 0, z = 0}";
  run("game.bind_sound('ding', 'ding')");
  EXPECT_EQ(run("return game.play_sound{sound = 'ping', " + place + "}"), "0");
  EXPECT_EQ(run("return game.cue{cue = 'ding', " + place + "}"), "0");
  EXPECT_EQ(run("return game.cue{cue = 'unbound'}"), "0");
  EXPECT_EQ(run("return game.play_loop{id = 'hum', sound = 'hum'}"), "0");
  EXPECT_EQ(run("return game.stop_loop('hum')"), "0");
  EXPECT_EQ(run("return game.time_of_day()"), "0.0");
  EXPECT_EQ(run("return game.set_time_of_day(0.25)"), "false");
  // The arguments are checked all the same.
  EXPECT_EQ(error_of("return game.play_sound{sound = 'ping'}"), "play_sound: field `pos`: expected table, got nil");
  EXPECT_EQ(error_of("return game.cue{cue = 'engine:jump'}"),
            "`engine:jump` is the engine's to emit; a mod may bind a sound to it but not raise it");
  EXPECT_EQ(error_of("return game.stop_loop(5)"),
            "stop_loop takes the loop's id, or a table with `id`, `fade_ticks` and `player`");
  EXPECT_EQ(error_of("return game.set_time_of_day(0/0)"),
            "set_time_of_day: the time is 0..1, midnight to midnight, and not a NaN");
  EXPECT_EQ(error_of("return game.set_time_of_day(math.huge)"),
            "set_time_of_day: the time is 0..1, midnight to midnight, and not a NaN");
  EXPECT_THAT(error_of("return game.set_time_of_day('dusk')"), HasSubstr("expected number, got string"));
  EXPECT_THAT(error_of("return game.play_sound()"), HasSubstr("expected table, got nil"));
}

// Keeps every request it is handed.
class KeepingSoundPort final : public SoundClockPort {
 public:
  // Not 0, so an answer from this port can't be confused with the one given when no host is
  // installed.
  uint32_t told = 3;
  std::optional<double> day = 0.5;
  std::vector<PlaySpec> plays;
  std::vector<LoopSpec> loops;
  std::vector<StopLoopSpec> stops;
  std::vector<double> set_times;

  uint32_t play_sound(const PlaySpec& spec) override {
    plays.push_back(spec);
    return told;
  }
  uint32_t play_loop(const LoopSpec& spec) override {
    loops.push_back(spec);
    return told;
  }
  std::optional<double> time_of_day() override { return day; }
  bool set_time_of_day(double fraction) override {
    set_times.push_back(fraction);
    return true;
  }
  uint32_t stop_loop(const StopLoopSpec& spec) override {
    stops.push_back(spec);
    return told;
  }
};

TEST_F(Sound, HandsClampedRequestsToTheSoundHost) {
  // The test keeps its own reference, so it can read the records and change `day` after the port
  // is in the VM's slot.
  auto port = std::make_shared<KeepingSoundPort>();
  store_port<SoundClockPort>(*vm_.slots().sound_clock, port);
  run("game.bind_sound('ding', 'other:ding')");

  EXPECT_EQ(run("return game.play_sound{sound = 'ping', pos = {x = 0/0, y = 64, z = math.huge}, radius = 1000, "
                "gain = 20, entity = 7}"),
            "3");
  EXPECT_EQ(run("return game.cue{cue = 'ding', pos = {x = 1, y = 2, z = 3}, radius = -5, gain = -1}"), "3");
  EXPECT_EQ(run("return game.play_loop{id = 'hum', sound = 'hum', fade_ticks = 5000, gain = math.huge}"), "3");
  EXPECT_EQ(run("return game.stop_loop{id = 'hum', fade_ticks = 5000}"), "3");
  EXPECT_EQ(run("return game.time_of_day()"), "0.5");
  // 1.25 lies past the end of the day but is finite, so it is passed on as it is, neither wrapped
  // nor clamped. It is also exact in single precision, so the comparison below can be exact.
  EXPECT_EQ(run("return game.set_time_of_day(1.25)"), "true");

  // A cue reaches the host as an ordinary play, so it is the second entry here, after the direct
  // one.
  ASSERT_EQ(port->plays.size(), 2u);
  EXPECT_EQ(port->plays[0].sound, "bells:ping");
  EXPECT_EQ(port->plays[0].pos, (std::array<double, 3>{0, 64, 0}));
  EXPECT_EQ(port->plays[0].radius, 512.0f);
  EXPECT_EQ(port->plays[0].gain, 8.0f);
  EXPECT_EQ(port->plays[0].entity, 7u);
  EXPECT_EQ(port->plays[1].sound, "other:ding");
  EXPECT_EQ(port->plays[1].radius, 0.0f);
  EXPECT_EQ(port->plays[1].gain, 0.0f);
  ASSERT_EQ(port->loops.size(), 1u);
  EXPECT_EQ(port->loops[0].id, "bells:hum");
  EXPECT_EQ(port->loops[0].fade_ticks, 1200u);
  // An infinite gain becomes the default 1, while the finite 20 given to play_sound was cut to 8.
  EXPECT_EQ(port->loops[0].gain, 1.0f);
  ASSERT_EQ(port->stops.size(), 1u);
  EXPECT_EQ(port->stops[0].id, "bells:hum");
  EXPECT_EQ(port->stops[0].fade_ticks, 1200u);
  EXPECT_EQ(port->set_times, std::vector<double>{1.25});

  // A world without a day.
  port->day = std::nullopt;
  // A host with no day gives scripts the same 0.0 as having no host at all.
  EXPECT_EQ(run("return game.time_of_day()"), "0.0");
}

}  // namespace
}  // namespace varnok::script
