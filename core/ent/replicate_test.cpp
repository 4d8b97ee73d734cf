/*
 * Checks the per-client entity diff from two sides: a fresh read of the store for each client, and
 * one frame captured per tick and shared by several clients. Most tests insert entities, diff once
 * so that the client's record is filled, change the store by hand, then diff again and look at
 * which lists are filled. The client's record is the state carried between diffs, so the order of
 * change and diff decides each expectation. Tests with a shared frame must also capture after a
 * change and before the diffs that should see it. A randomised test runs both ways side by side
 * and requires equal output.
 */
#include "core/ent/replicate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace varnok {
namespace {

using replicate::diff_entities;

// Both arguments have defaults so that a test names only what it is about. The model string and
// the collider are set so that a spawn record has something beyond the pose to carry over.
Entity creature(ChunkPos chunk = {}, float x = 10) {
  Entity e;
  e.source = "m";
  e.model = "m:wolf";
  e.chunk = chunk;
  e.offset = {x, 5, 5};
  e.collider = Collider{1.8f, 2.7f};
  return e;
}

// Two stones with equal units are the same stack to a diff, and with different units they differ
// by count alone, so a test using them exercises the units comparison and not the kind.
Stack stone(uint32_t units) { return Stack{5, std::nullopt, std::nullopt, units, std::nullopt}; }

// One client's view of a store, ticked by hand.
struct Client {
  SeenEntities seen;
  ChunkPos at{};
  uint8_t horizontal = 8;
  uint8_t vertical = 8;
  // Empty means that no entity is held back as the player's own.
  std::optional<EntityId> own;
  std::function<bool(EntityId)> visible = [](EntityId) { return true; };

  // This overload captures into a new frame on each call, so it compares every listed entity with
  // the client's own record and cannot take the shortcuts that need a frame kept from the tick
  // before. That makes it usable as the reference for the frame overload further down.
  EntityDiff tick(const EntityStore& store) {
    return diff_entities(seen, store.slots(), at, horizontal, vertical, own, visible);
  }
};

TEST(Replicate, FirstSightSpawnsThenQuiet) {
  EntityStore store;
  Entity e = creature();
  e.hands[0] = stone(3);
  // This angle falls between two bytes: 1.25 / 6.2832 * 256 is about 50.9, sent as 50 in a state,
  // which reads back as about 1.227. A spawn built from the byte would therefore fail the
  // comparison with 1.25 below.
  e.yaw = 1.25f;
  const EntityId id = store.insert(e);
  Client client;

  EntityDiff first = client.tick(store);
  ASSERT_EQ(first.spawns.size(), 1u);
  EXPECT_TRUE(first.states.empty());
  EXPECT_TRUE(first.armed.empty());
  const EntitySpawnRecord& spawn = first.spawns[0];
  EXPECT_EQ(spawn.id, id);
  EXPECT_EQ(spawn.model, "m:wolf");
  EXPECT_EQ(spawn.yaw, 1.25f);  // spawns carry the full angle
  EXPECT_EQ(spawn.hands[0], stone(3));
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(spawn.collider, (Collider{1.8f, 2.7f}));
  EXPECT_EQ(spawn.tint, kWhite);

  // The second quiet tick checks that the first one, which rewrote the record without sending
  // anything, left it matching the entity.
  EXPECT_TRUE(client.tick(store).empty());
  EXPECT_TRUE(client.tick(store).empty());
  EXPECT_NE(client.seen.find(id), nullptr);
}

TEST(Replicate, StateEntriesFollowCoarseChanges) {
  struct Case {
    const char* name;
    void (*change)(Entity&);
    bool state;
  };
  // The movement threshold is 1/12, about 0.0833, taken per axis: 0.05 on all three axes is a
  // distance of about 0.087 and still sends nothing. For yaw, 0.02 radians is 0.81 of a step and
  // stays at byte 0, while 0.03 is 1.22 steps and gives byte 1. For pitch, 0.013 / 1.5708 * 127 is
  // 1.05, so byte 1. Velocity travels with a state but does not cause one.
  const Case cases[] = {
      {"moved 0.1 cell", [](Entity& e) { e.offset[0] += 0.1f; }, true},
      {"moved 0.05 cell", [](Entity& e) { e.offset[0] += 0.05f; }, false},
      {"moved 0.05 cell on every axis",
       [](Entity& e) {
         for (float& v : e.offset) v += 0.05f;
       },
       false},
      {"moved 0.084 cell up", [](Entity& e) { e.offset[1] += 0.084f; }, true},
      {"crossed into the next chunk", [](Entity& e) { e.chunk.x += 1; }, true},
      {"turned less than a 256th", [](Entity& e) { e.yaw += 0.02f; }, false},
      {"turned past a 256th", [](Entity& e) { e.yaw += 0.03f; }, true},
      {"pitch byte changed by one", [](Entity& e) { e.pitch += 0.013f; }, true},
      {"new animation", [](Entity& e) { e.anim = 3; }, true},
      {"new tint", [](Entity& e) { e.tint[1] = 0; }, true},
      {"velocity alone", [](Entity& e) { e.velocity[0] = 1; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntityStore store;
    const EntityId id = store.insert(creature());
    Client client;
    client.tick(store);
    // The change is made in place on the stored entity, so its id and slot stay the same and the
    // next diff compares it with the record of the first tick.
    c.change(*store.get(id));
    const EntityDiff diff = client.tick(store);
    EXPECT_TRUE(diff.spawns.empty());
    EXPECT_TRUE(diff.armed.empty());
    ASSERT_EQ(diff.states.size(), c.state ? 1u : 0u);
    if (c.state) {
      const Entity& e = *store.get(id);
      const EntityStateEntry& s = diff.states[0];
      EXPECT_EQ(s.id, id);
      EXPECT_EQ(s.chunk, e.chunk);
      // The offset is sent exactly as stored, although a coarse check decided whether to send it;
      // only the angles are reduced to bytes.
      EXPECT_EQ(s.offset, e.offset);
      EXPECT_EQ(s.yaw, replicate::yaw_byte(e.yaw));
      EXPECT_EQ(s.pitch, replicate::pitch_byte(e.pitch));
      EXPECT_EQ(s.anim, e.anim);
      EXPECT_EQ(s.tint, e.tint);
    }
  }
}

TEST(Replicate, SlowDriftIsComparedTickToTick) {
  // Each diff records the current offset, so a creep of 0.05 a tick never
  // adds up to a state entry while the entity stays in its chunk.
  EntityStore store;
  const EntityId id = store.insert(creature({}, 10));
  Client client;
  client.tick(store);
  for (int t = 0; t < 40; ++t) {
    store.get(id)->offset[0] += 0.05f;
    // Over the 40 ticks the entity covers 2 cells, 24 times the threshold, with no state sent. The
    // record is what the diff last read, not the last position that was sent.
    EXPECT_TRUE(client.tick(store).states.empty()) << t;
  }
  // Moving 0.1 a tick produces one every tick.
  for (int t = 0; t < 5; ++t) {
    store.get(id)->offset[0] += 0.1f;
    EXPECT_EQ(client.tick(store).states.size(), 1u) << t;
  }
}

TEST(Replicate, ArmedWhenHeldStacksChange) {
  EntityStore store;
  Entity e = creature();
  e.hands[0] = stone(10);
  const EntityId id = store.insert(e);
  Client client;
  client.tick(store);

  store.get(id)->hands[0] = stone(10);  // same kind, same units
  EXPECT_TRUE(client.tick(store).empty());

  store.get(id)->hands[1] = stone(1);
  EntityDiff diff = client.tick(store);
  ASSERT_EQ(diff.armed.size(), 1u);
  EXPECT_TRUE(diff.states.empty());
  EXPECT_EQ(diff.armed[0].id, id);
  EXPECT_EQ(diff.armed[0].hands[1], stone(1));

  store.get(id)->hands[0]->units = 9;
  EXPECT_EQ(client.tick(store).armed.size(), 1u);
  // The units stay at 9, so this entry can come only from the comparison of kinds, in which the
  // detail takes part.
  store.get(id)->hands[0]->detail = "named";
  EXPECT_EQ(client.tick(store).armed.size(), 1u);
  EXPECT_TRUE(client.tick(store).empty());
  // Emptied, then refilled with what it held before.
  store.get(id)->hands = {};
  EXPECT_EQ(client.tick(store).armed.size(), 1u);
  // Empty hands are recorded as null. This tick compares a null record with two empty hands, which
  // must count as equal or the entity would be listed as armed on every tick.
  EXPECT_TRUE(client.tick(store).empty());
  store.get(id)->hands[1] = stone(1);
  EXPECT_EQ(client.tick(store).armed.size(), 1u);
  EXPECT_TRUE(client.tick(store).empty());
}

TEST(Replicate, ViewDistances) {
  struct Case {
    ChunkPos chunk;
    bool listed;
  };
  // (6, 0, 6) is out: 72 > 64. Far differences must not overflow into range.
  const Case cases[] = {
      {{8, 0, 0}, true}, {{0, 0, -8}, true}, {{9, 0, 0}, false},  {{6, 0, 6}, false},
      {{5, 0, 6}, true}, {{0, 8, 0}, true},  {{0, -9, 0}, false}, {{INT32_MIN, 0, INT32_MIN}, false},
  };
  // Both limits are inclusive: 8 chunks along one axis gives 64 <= 64, and (5, 0, 6) gives 61. For
  // INT32_MIN the differences are taken in 64 bits and rejected per axis before anything is
  // squared. A new client for each case means that being listed shows as a spawn.
  for (const Case& c : cases) {
    EntityStore store;
    store.insert(creature(c.chunk));
    Client client;
    EXPECT_EQ(client.tick(store).spawns.size(), c.listed ? 1u : 0u)
        << c.chunk.x << "," << c.chunk.y << "," << c.chunk.z;
  }
  // Horizontal and vertical distances are separate.
  EntityStore store;
  store.insert(creature({0, 3, 0}));
  Client client;
  client.vertical = 2;
  // A horizontal distance of 0 still lists the player's own column, since 0 <= 0, so the vertical
  // limit alone decides here.
  client.horizontal = 0;
  EXPECT_TRUE(client.tick(store).spawns.empty());
  client.vertical = 3;
  EXPECT_EQ(client.tick(store).spawns.size(), 1u);
}

TEST(Replicate, DespawnsAndRespawns) {
  EntityStore store;
  const EntityId a = store.insert(creature());
  const EntityId b = store.insert(creature());
  const EntityId c = store.insert(creature());
  Client client;
  ASSERT_EQ(client.tick(store).spawns.size(), 3u);

  // Leaving the view: despawned once, then no longer tracked.
  store.get(c)->chunk = {20, 0, 0};
  EntityDiff diff = client.tick(store);
  EXPECT_EQ(diff.despawns, std::vector<EntityId>{c});
  EXPECT_EQ(client.seen.find(c), nullptr);
  EXPECT_TRUE(client.tick(store).empty());
  // Coming back: a full spawn record again.
  store.get(c)->chunk = {};
  diff = client.tick(store);
  ASSERT_EQ(diff.spawns.size(), 1u);
  EXPECT_EQ(diff.spawns[0].id, c);

  // Despawn and reuse of a slot in one tick: old id out, new id in.
  store.remove(a);
  const EntityId reused = store.insert(creature());
  // The rest of this step needs the store to hand the freed slot out again; the two ids then share
  // an index and differ in generation.
  ASSERT_EQ(entity_index(reused), entity_index(a));
  diff = client.tick(store);
  EXPECT_EQ(diff.despawns, std::vector<EntityId>{a});
  ASSERT_EQ(diff.spawns.size(), 1u);
  EXPECT_EQ(diff.spawns[0].id, reused);

  // A domain change (the visibility test) despawns; despawns come ascending.
  store.remove(reused);
  client.visible = [b](EntityId id) { return id != b; };
  diff = client.tick(store);
  // The walk meets slot 0, now empty, before b's slot 1, so it notes the loss of the reused id
  // first. Expecting b first checks the final sort by whole id, in which the later generation
  // makes the reused id the larger.
  EXPECT_EQ(diff.despawns, (std::vector<EntityId>{b, reused}));
  EXPECT_EQ(client.seen.ids(), std::vector<EntityId>{c});
}

TEST(Replicate, OwnMirrorIsNeverListed) {
  EntityStore store;
  const EntityId mirror = store.insert(creature());
  const EntityId other = store.insert(creature());
  Client client;
  client.own = mirror;
  EntityDiff diff = client.tick(store);
  ASSERT_EQ(diff.spawns.size(), 1u);
  EXPECT_EQ(diff.spawns[0].id, other);
  store.get(mirror)->offset[0] += 5;
  store.get(mirror)->hands[0] = stone(1);
  EXPECT_TRUE(client.tick(store).empty());
  // No despawn follows, because the mirror was never recorded as told to this client.
  store.remove(mirror);
  EXPECT_TRUE(client.tick(store).empty());
}

TEST(Replicate, FlashEasesOutOfTheDrawnTint) {
  EntityStore store;
  Entity e = creature();
  e.flash = Flash{true, 6, 6, {255, 140, 140}};
  const EntityId id = store.insert(e);
  Client client;
  EntityDiff diff = client.tick(store);
  EXPECT_EQ(diff.spawns[0].tint, (Rgb{255, 140, 140}));

  // Each channel is base + (flash - base) * remaining / total in integers, rounding the added part
  // towards zero. With 5 of 6 ticks left, -115 * 5 / 6 is -95, so 255 becomes 160; with 1 left it
  // is -19, giving 236. Red is 255 on both sides and stays put.
  const Rgb expected[] = {{255, 160, 160}, {255, 179, 179}, {255, 198, 198},
                          {255, 217, 217}, {255, 236, 236}, {255, 255, 255}};
  // The counter is a signed int because the loop ends by going below 0. At 0 the flash is still
  // active and the formula itself yields the base tint.
  for (int remaining = 5; remaining >= 0; --remaining) {
    store.get(id)->flash.remaining = static_cast<uint16_t>(remaining);
    diff = client.tick(store);
    ASSERT_EQ(diff.states.size(), 1u) << remaining;
    EXPECT_EQ(diff.states[0].tint, expected[5 - remaining]) << remaining;
  }
  // A flash of no total ticks, or switched off, draws the base tint.
  store.get(id)->flash = Flash{true, 0, 3, {0, 0, 0}};
  // A total of 0 has to be caught before the division, whatever the remaining count says.
  EXPECT_EQ(replicate::drawn_tint(*store.get(id)), kWhite);
  store.get(id)->flash = Flash{false, 6, 3, {0, 0, 0}};
  EXPECT_EQ(replicate::drawn_tint(*store.get(id)), kWhite);
}

TEST(Replicate, AngleBytes) {
  struct YawCase {
    float yaw;
    uint8_t byte;
  };
  // A negative angle is wrapped by adding a turn: -0.25 becomes 0.75, which is 192. For -1e-9 that
  // sum rounds to a whole turn, 256 steps, and the clamp brings it to 255. The last case is two
  // full turns plus 0.1 radians, about 4.07 steps. The remainder of infinity is NaN, hence 0.
  const YawCase yaws[] = {
      {0, 0},          {1.5707964f, 64}, {3.1415927f, 128},      {-1.5707964f, 192},
      {6.2831855f, 0}, {-1e-9f, 255},  // a hair below zero is the top of the turn, never 256
      {NAN, 0},        {INFINITY, 0},    {12.566371f + 0.1f, 4},
  };
  for (const YawCase& c : yaws) EXPECT_EQ(replicate::yaw_byte(c.yaw), c.byte) << c.yaw;

  struct PitchCase {
    float pitch;
    int8_t byte;
  };
  // Fractions are cut towards zero on both sides: half a right angle is 63.5 steps and gives 63 or
  // -63. As the angle is held to a right angle first, the lowest byte reached is -127, not -128.
  const PitchCase pitches[] = {
      {0, 0},      {1.5707964f, 127}, {-1.5707964f, -127}, {10, 127},
      {-10, -127}, {0.7853982f, 63},  {-0.7853982f, -63},  {NAN, 0},
  };
  for (const PitchCase& c : pitches) EXPECT_EQ(replicate::pitch_byte(c.pitch), c.byte) << c.pitch;
}

// Everything a diff says, in one comparable line.
std::string render(const EntityDiff& diff) {
  // Entries are written in list order, so two diffs match only if their order does too. The
  // one-byte fields go through int because a stream would print them as characters. Only part of
  // each record is written: velocity and the green and blue of the tint are left out, for example.
  std::ostringstream out;
  for (const EntitySpawnRecord& s : diff.spawns) {
    out << "spawn " << s.id << " " << s.chunk.x << "," << s.chunk.y << "," << s.chunk.z << " " << s.offset[0] << ","
        << s.offset[1] << "," << s.offset[2] << " " << s.yaw << " " << s.pitch << " " << int{s.anim} << " "
        << int{s.tint[0]} << " " << (s.hands[0] ? s.hands[0]->units : 0) << ";";
  }
  for (EntityId id : diff.despawns) out << "despawn " << id << ";";
  for (const EntityStateEntry& s : diff.states) {
    out << "state " << s.id << " " << s.chunk.x << "," << s.chunk.y << "," << s.chunk.z << " " << s.offset[0] << ","
        << s.offset[1] << "," << s.offset[2] << " " << int{s.yaw} << " " << int{s.pitch} << " " << int{s.anim} << " "
        << int{s.tint[0]} << ";";
  }
  for (const EntityArmedEntry& a : diff.armed)
    out << "armed " << a.id << " " << (a.hands[0] ? a.hands[0]->units : 0) << " "
        << (a.hands[1] ? a.hands[1]->units : 0) << ";";
  return out.str();
}

// A frame captured once a tick for every client must tell each client
// exactly what a walk of the store for that client alone tells it, through
// quiet ticks (which skip the walk) and every kind of change between them.
TEST(Replicate, FrameDiffsMatchTheWalkOfTheStore) {
  // The fixed seed makes a run repeatable with the same standard library. The distributions may
  // map the generator's numbers differently in another one, so the checks must hold for any
  // sequence.
  std::mt19937 rng(20261217);
  const auto chance = [&rng](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
  // Needs n of at least 1, since n - 1 would wrap at 0. The live list meets this: it starts at 12,
  // and each removal below is followed by a spawn.
  const auto pick = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  const std::vector<std::string> domain_names{"overworld", "caves"};

  EntityStore store;
  std::map<EntityId, std::string> domains;
  std::vector<EntityId> live;
  const auto spawn = [&] {
    // Chunks run from -2 to 2 along x, exactly the viewers' horizontal distance, so a single step
    // by an entity or a viewer can carry something across the edge of the view.
    Entity e = creature({static_cast<int32_t>(pick(5)) - 2, 0, 0}, static_cast<float>(pick(40)));
    if (chance(30)) e.hands[0] = stone(static_cast<uint32_t>(1 + pick(3)));
    const EntityId id = store.insert(std::move(e));
    domains[id] = domain_names[pick(2)];
    live.push_back(id);
  };
  for (int i = 0; i < 12; ++i) spawn();

  struct Viewer {
    // Supplies the place, distances and own id for both diffs, but its record is separate from the
    // one below. Each record must be fed by its own overload only, or the comparison would prove
    // nothing.
    Client reference;
    SeenEntities seen;
    std::string domain;
  };
  std::vector<Viewer> viewers(4);
  for (size_t v = 0; v < viewers.size(); ++v) {
    viewers[v].domain = domain_names[v % 2];
    viewers[v].reference.horizontal = 2;
    viewers[v].reference.vertical = 1;
  }
  viewers[0].reference.own = live[0];

  ReplicaFrame frame;
  size_t quiet = 0, walked_to_something = 0;
  for (int tick = 0; tick < 600; ++tick) {
    // Half the ticks change nothing at all.
    if (tick > 0 && chance(50)) {
      Entity& e = *store.get(live[pick(live.size())]);
      switch (pick(10)) {
        case 0: e.offset[0] += 0.01f; break;  // below the threshold, yet the record follows it
        case 1: e.offset[1] += 0.5f; break;
        case 2: e.chunk.x += chance(50) ? 1 : -1; break;
        case 3: e.yaw += 0.3f; break;
        case 4: e.hands[1] = chance(50) ? std::optional<Stack>(stone(2)) : std::nullopt; break;
        case 5: e.flash = Flash{true, 4, 4, {255, 0, 0}}; break;
        case 6: domains[live[pick(live.size())]] = domain_names[pick(2)]; break;
        case 7:
          if (live.size() > 4) {
            const size_t at = pick(live.size());
            store.remove(live[at]);
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
          }
          // Spawning right after the removal lets a slot change hands within one tick, which both
          // ways must report as a despawn and a spawn.
          spawn();
          break;
        case 8: viewers[pick(viewers.size())].reference.at.x += chance(50) ? 1 : -1; break;
        case 9: viewers[pick(viewers.size())].domain = domain_names[pick(2)]; break;
      }
    } else {
      ++quiet;
    }
    // Built anew each tick, as slots and domains may have changed. The views point at strings held
    // in the map, so those must not change before the capture, which copies the names. Slots
    // without an entity keep an empty view that the capture does not read.
    std::vector<std::string_view> slot_domains(store.slots().size());
    for (EntityId id : live) slot_domains[entity_index(id)] = domains[id];
    // Exactly one capture per tick raises the serial by one. A viewer diffed last tick is then one
    // behind and may rely on the frame's own comparison; one that sat a tick out is further behind
    // and is compared with its record.
    frame.capture(store.slots(), slot_domains);
    for (size_t v = 0; v < viewers.size(); ++v) {
      Viewer& viewer = viewers[v];
      // Now and then a client is not diffed in a tick, so that its next diff
      // compares with records older than the frame's last capture.
      if (tick > 0 && chance(8)) continue;
      viewer.reference.visible = [&domains, &viewer](EntityId id) { return domains[id] == viewer.domain; };
      const std::string want = render(viewer.reference.tick(store));
      const std::string got = render(replicate::diff_entities(viewer.seen, frame, viewer.reference.at,
                                                              viewer.reference.horizontal, viewer.reference.vertical,
                                                              viewer.reference.own, viewer.domain));
      ASSERT_EQ(got, want) << "tick " << tick << ", viewer " << v;
      // Checked as well as the output, since a stale or missing entry in the record might show
      // only in some later tick.
      ASSERT_EQ(viewer.seen.ids(), viewer.reference.seen.ids()) << "tick " << tick << ", viewer " << v;
      if (!want.empty()) ++walked_to_something;
    }
    // A flash runs out over the next ticks, as the entity step would run it.
    for (EntityId id : live) {
      Flash& flash = store.get(id)->flash;
      if (flash.active && --flash.remaining == 0) flash.active = false;
    }
  }
  // Guards against a random mix that tests little: about half of the 600 ticks should make no
  // deliberate change, and enough diffs must have had something to say.
  EXPECT_GT(quiet, 200u);
  EXPECT_GT(walked_to_something, 100u);
}

// A client told of at most 4 spawns a diff meets 10 entities: they come 4,
// 4 and 2 over three diffs of an unchanged frame, in slot order, each once,
// and what it then holds is what one unbounded diff would have left.
TEST(Replicate, SpawnsBeyondTheCapComeInLaterDiffs) {
  EntityStore store;
  std::vector<EntityId> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(store.insert(creature({}, static_cast<float>(i))));
  std::vector<std::string_view> domains(store.slots().size(), "overworld");
  ReplicaFrame frame;
  SeenEntities capped, whole;
  frame.capture(store.slots(), domains);
  ASSERT_EQ(diff_entities(whole, frame, {}, 8, 8, std::nullopt, "overworld").spawns.size(), 10u);

  std::vector<EntityId> told;
  std::vector<size_t> sizes;
  for (int d = 0; d < 4; ++d) {
    // Capturing an untouched store marks the frame unchanged, which would normally let the diff
    // skip its walk. Spawns held back by the cap must override that, or the remaining entities
    // would not arrive. The fourth diff has none left over and returns nothing.
    if (d > 0) frame.capture(store.slots(), domains);
    const EntityDiff diff = diff_entities(capped, frame, {}, 8, 8, std::nullopt, "overworld", 4);
    EXPECT_TRUE(diff.despawns.empty());
    EXPECT_TRUE(diff.states.empty());
    sizes.push_back(diff.spawns.size());
    for (const EntitySpawnRecord& spawn : diff.spawns) told.push_back(spawn.id);
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{4, 4, 2, 0}));
  EXPECT_EQ(told, ids);
  EXPECT_EQ(capped.ids(), whole.ids());

  // A move of a told entity and of one not yet told: the first is a state,
  // the second comes as a spawn with where it stands now.
  SeenEntities late;
  EXPECT_EQ(diff_entities(late, frame, {}, 8, 8, std::nullopt, "overworld", 1).spawns.size(), 1u);
  store.get(ids[0])->offset[0] += 5;
  store.get(ids[1])->offset[0] += 5;
  frame.capture(store.slots(), domains);
  // The cap of 1 counts spawns only, so the state of the entity already told does not use it up.
  const EntityDiff moved = diff_entities(late, frame, {}, 8, 8, std::nullopt, "overworld", 1);
  ASSERT_EQ(moved.states.size(), 1u);
  EXPECT_EQ(moved.states[0].id, ids[0]);
  ASSERT_EQ(moved.spawns.size(), 1u);
  EXPECT_EQ(moved.spawns[0].id, ids[1]);
  EXPECT_EQ(moved.spawns[0].offset[0], 6.0f);
}

TEST(Replicate, FrameTellsWhetherAnythingADiffReadsChanged) {
  struct Case {
    const char* name;
    void (*change)(EntityStore&, EntityId);
    bool unchanged;
  };
  // Offsets are compared bit by bit here, so 0.001 counts as a change though no state would be
  // sent for it: the clients' records follow the exact offset and need the walk to do so. Yaw is
  // compared as a byte, and 0.1 radians is about 4 steps.
  const Case cases[] = {
      {"nothing", [](EntityStore&, EntityId) {}, true},
      {"velocity only", [](EntityStore& s, EntityId id) { s.get(id)->velocity[0] = 3; }, true},
      {"held stack's units alike", [](EntityStore& s, EntityId id) { s.get(id)->hands[0] = stone(3); }, true},
      {"a hair of offset", [](EntityStore& s, EntityId id) { s.get(id)->offset[2] += 0.001f; }, false},
      {"chunk", [](EntityStore& s, EntityId id) { s.get(id)->chunk.y += 1; }, false},
      {"yaw byte", [](EntityStore& s, EntityId id) { s.get(id)->yaw += 0.1f; }, false},
      {"anim", [](EntityStore& s, EntityId id) { s.get(id)->anim = 2; }, false},
      {"tint", [](EntityStore& s, EntityId id) { s.get(id)->tint = {1, 2, 3}; }, false},
      {"held stack's units", [](EntityStore& s, EntityId id) { s.get(id)->hands[0] = stone(4); }, false},
      {"removed", [](EntityStore& s, EntityId id) { s.remove(id); }, false},
      {"one more", [](EntityStore& s, EntityId) { s.insert(creature()); }, false},
  };
  for (const Case& c : cases) {
    EntityStore store;
    Entity e = creature();
    e.hands[0] = stone(3);
    const EntityId id = store.insert(e);
    // A second entity that stays as it is shows that a change in one slot is enough to mark the
    // whole frame as changed.
    store.insert(creature({1, 0, 0}));
    ReplicaFrame frame;
    frame.capture(store.slots(), {});
    EXPECT_FALSE(frame.unchanged()) << "the first capture has nothing before it";
    c.change(store, id);
    frame.capture(store.slots(), {});
    EXPECT_EQ(frame.unchanged(), c.unchanged) << c.name;
    EXPECT_EQ(frame.serial(), 2u);
  }
  // A domain moved is a change; the same domains again are none.
  EntityStore store;
  store.insert(creature());
  ReplicaFrame frame;
  const std::string_view overworld[] = {"overworld"};
  const std::string_view caves[] = {"caves"};
  frame.capture(store.slots(), overworld);
  // The only domain gets number 0 in both captures, so the slot's number does not differ. The
  // change is found by comparing the stored name with the new one.
  frame.capture(store.slots(), caves);
  EXPECT_FALSE(frame.unchanged());
  frame.capture(store.slots(), caves);
  EXPECT_TRUE(frame.unchanged());
  EXPECT_EQ(frame.domain_number("caves"), 0u);
  EXPECT_EQ(frame.domain_number("overworld"), ReplicaFrame::kNoDomain);
}

TEST(Replicate, MovedEnoughThreshold) {
  const std::array<float, 3> zero{0, 0, 0};
  // The largest float under the threshold, to pin down that the comparison is inclusive: a
  // difference equal to 1/12 counts as movement and the next float below it does not, even on all
  // three axes.
  const float below = std::nextafter(replicate::kMoveThreshold, 0.0f);
  EXPECT_FALSE(replicate::moved_enough(zero, zero));
  EXPECT_TRUE(replicate::moved_enough({0, 0, 0.083333336f}, zero));
  EXPECT_TRUE(replicate::moved_enough({0, -0.083333336f, 0}, zero));
  EXPECT_FALSE(replicate::moved_enough({below, -below, below}, zero));
  // A comparison with NaN is false, so a NaN difference on an axis does not count as movement.
  EXPECT_FALSE(replicate::moved_enough({NAN, 0, 0}, zero));
}

}  // namespace
}  // namespace varnok
