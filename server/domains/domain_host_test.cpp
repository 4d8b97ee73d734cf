/*
 * Runs DomainHost against a real registry holding a template, a plain domain and an orphaned
 * instance, and checks which names can be made, found, given a sky or destroyed. The change flag
 * is read after steps that should raise it and after steps that should not; since reading it also
 * clears it, the order of the calls matters. The last test goes through the script API instead, to
 * see that an instance's own position reaches the answer a mod gets.
 */
#include "server/domains/domain_host.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/log.h"
#include "core/script/api/api_test_support.h"
#include "core/script/testing/recording_ports.h"
#include "core/stars.h"

namespace varnok {
namespace {

// Builds one domain of each kind: a template, a domain that cannot be instanced, and an orphan.
// Registration is finished before freeze(); instances can still be made afterwards.
std::shared_ptr<SharedDomainRegistry> registry_with_dungeon() {
  auto shared = std::make_shared<SharedDomainRegistry>();
  DomainSpec dungeon;
  dungeon.instanced = true;
  // The record test looks for this scale to see that an instance carries its template's values.
  dungeon.scale = 2.0;
  EXPECT_TRUE(shared->registry.register_domain("mod:dungeon", dungeon).ok());
  EXPECT_TRUE(shared->registry.register_domain("mod:moon", DomainSpec{}).ok());
  shared->registry.restore_instances({{"mod:gone/a", "mod:gone"}});  // its template is not registered
  shared->registry.freeze();
  return shared;
}

TEST(DomainHost, InstanceKeysAreCheckedByTheRegistry) {
  auto shared = registry_with_dungeon();
  DomainHost host(shared);
  struct Case {
    std::string key;
    bool made;
  };
  // The length limit is 64: that many characters pass and 65 do not. Empty keys and spaces are
  // refused.
  const std::vector<Case> cases = {
      {std::string(64, 'a'), true},
      {"party_7", true},
      {std::string(65, 'a'), false},
      {"", false},
      {"two words", false},
  };
  for (const Case& c : cases) {
    // A fresh capture for each row, so the count below covers this row alone.
    log::Capture logs;
    auto made = host.create_instance("mod:dungeon", c.key);
    EXPECT_EQ(made.has_value(), c.made) << c.key;
    if (made) {
      EXPECT_EQ(*made, "mod:dungeon/" + c.key);
    }
    EXPECT_EQ(logs.with_message("a mod could not make a domain").size(), c.made ? 0u : 1u) << c.key;
  }
  // Reading the flag lowers it, so the check after the two refusals sees only what they did.
  EXPECT_TRUE(host.take_changed());
  EXPECT_FALSE(host.create_instance("mod:moon", "x"));  // not a template
  EXPECT_FALSE(host.create_instance("mod:nothing", "x"));
  EXPECT_FALSE(host.take_changed());
}

TEST(DomainHost, TheSameTemplateAndKeyGiveTheSameInstance) {
  DomainHost host(registry_with_dungeon());
  auto first = host.create_instance_at("mod:dungeon", "p1", DomainPosition{1, 2, 3});
  // No position is given this time, yet the name leads to the instance already made.
  auto second = host.create_instance("mod:dungeon", "p1");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_TRUE(host.domain_exists("mod:dungeon/p1"));
  auto record = host.domain_record("mod:dungeon/p1");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->scale, 2.0);
}

TEST(DomainHost, OnlyLiveInstancesAreQueuedForDestruction) {
  DomainHost host(registry_with_dungeon());
  ASSERT_TRUE(host.create_instance("mod:dungeon", "p1"));
  // Clears the flag raised by the creation, so that the refused destructions can be seen to leave
  // it down.
  host.take_changed();
  EXPECT_FALSE(host.destroy_domain("overworld"));
  EXPECT_FALSE(host.destroy_domain("mod:moon"));
  EXPECT_FALSE(host.destroy_domain("mod:gone/a"));
  EXPECT_FALSE(host.destroy_domain("mod:dungeon/p2"));
  EXPECT_FALSE(host.take_changed());
  EXPECT_TRUE(host.destroy_domain("mod:dungeon/p1"));
  // Accepted again because the instance stays registered until the queue is carried out; both
  // requests are kept.
  EXPECT_TRUE(host.destroy_domain("mod:dungeon/p1"));
  EXPECT_TRUE(host.take_changed());
  EXPECT_EQ(host.take_destroy_requests(), (std::vector<std::string>{"mod:dungeon/p1", "mod:dungeon/p1"}));
  EXPECT_TRUE(host.take_destroy_requests().empty());
}

TEST(DomainHost, ExistenceSkiesAndRecordsCoverEveryKindOfDomain) {
  DomainHost host(registry_with_dungeon());
  for (const char* id : {"overworld", "mod:moon", "mod:gone/a"}) EXPECT_TRUE(host.domain_exists(id)) << id;
  // A key never made under a real template is as unknown as a made-up name.
  for (const char* id : {"mod:dungeon/none", "nether", ""}) EXPECT_FALSE(host.domain_exists(id)) << id;
  EXPECT_FALSE(host.domain_record("nether"));
  EXPECT_TRUE(host.domain_record("overworld"));

  EXPECT_FALSE(host.set_domain_sky("nether", DomainSkySpec{}));
  EXPECT_FALSE(host.take_changed());
  EXPECT_TRUE(host.set_domain_sky("mod:moon", DomainSkySpec{}));
  EXPECT_TRUE(host.take_changed());
  // An unset sky is a valid request too, and skips the size check.
  EXPECT_TRUE(host.set_domain_sky("mod:moon", std::nullopt));
}

// A mod asking which star a player in an instance looks at is answered from
// the instance's own place, the place the player's sky is drawn from, not
// from its template's.
TEST(DomainHost, StarsInAnInstanceAreSeenFromTheInstancesPlace) {
  auto shared = std::make_shared<SharedDomainRegistry>();
  DomainSpec ship;
  ship.instanced = true;
  ship.position = DomainPosition{-7e11, 4e9, 0};
  ASSERT_TRUE(shared->registry.register_domain("m:ship", ship).ok());
  shared->registry.freeze();

  script::testing::TempDir dir;
  script::ModVm vm = script::testing::new_vm();
  script::testing::load(vm, "m", "", dir.path());
  script::testing::RecordingPorts ports;
  ports.install(vm);
  // The real host answers for domains here, while the player's view and the clock come from the
  // recording ports.
  vm.set_domain_port(std::make_shared<DomainHost>(shared));
  const uint64_t seed = 42;
  {
    auto cell = vm.seed_cell()->lock();
    // Must be the seed given to generate_star_field below, or the star ids would not match.
    ASSERT_TRUE(cell.ok());
    **cell = seed;
  }
  // The same time of day as the 0.3f passed to star_in_view below.
  ports.sound_clock->day = 0.3;
  const std::string player(64, 'c');
  auto sighted = [&] {
    return script::testing::eval_ok(vm, "m", "return game.star_in_view('" + player + "').id");
  };

  // A look along which the two places show different stars.
  const std::vector<Star> stars = generate_star_field(seed);
  // The same place as the position handed to game.create_domain for p1; 3e17 is held exactly by a
  // Lua number.
  const std::array<int64_t, 3> there{300'000'000'000'000'000, -5, 3};
  // Repeats ship.position in whole cells.
  const std::array<int64_t, 3> template_place{-700'000'000'000, 4'000'000'000, 0};
  std::array<float, 3> look{};
  std::optional<StarSighting> from_instance, from_template;
  // Turns the look by 0.4 radians a step until both places show a star and the two differ. If no
  // step does, the values of the last one remain and the assertions after the loop stop the test.
  for (int i = 0; i < 64; ++i) {
    const float a = 0.4f * static_cast<float>(i);
    // Already of unit length: 0.6 squared plus 0.8 squared is 1.
    look = {std::cos(a) * 0.6f, 0.8f, std::sin(a) * 0.6f};
    from_instance = star_in_view(stars, there, look, 0.3f);
    from_template = star_in_view(stars, template_place, look, 0.3f);
    if (from_instance && from_template && from_instance->id != from_template->id) break;
  }
  ASSERT_TRUE(from_instance && from_template);
  ASSERT_NE(from_instance->id, from_template->id) << "the places must show different stars";

  EXPECT_EQ(script::testing::eval_ok(
                vm, "m", "return game.create_domain('m:ship', 'p1', {position = {x = 3e17, y = -5, z = 3}})"),
            "m:ship/p1");
  EXPECT_EQ(script::testing::eval_ok(vm, "m", "return game.create_domain('m:ship', 'p2')"), "m:ship/p2");
  // Only the domain in the view changes between the three checks; the look stays the same, so a
  // different star can come only from the place.
  ports.world_read->view = script::PlayerView{"m:ship/p1", look};
  EXPECT_EQ(sighted(), std::to_string(from_instance->id));
  // An instance made without a place of its own sits where its template does.
  ports.world_read->view = script::PlayerView{"m:ship/p2", look};
  EXPECT_EQ(sighted(), std::to_string(from_template->id));
  // The template itself still answers its own place.
  ports.world_read->view = script::PlayerView{"m:ship", look};
  EXPECT_EQ(sighted(), std::to_string(from_template->id));
}

}  // namespace
}  // namespace varnok
