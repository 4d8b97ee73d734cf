#include "server/domains/domain_host.h"

#include <gtest/gtest.h>

#include "core/log.h"

namespace varnok {
namespace {

std::shared_ptr<SharedDomainRegistry> registry_with_dungeon() {
  auto shared = std::make_shared<SharedDomainRegistry>();
  DomainSpec dungeon;
  dungeon.instanced = true;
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
  const std::vector<Case> cases = {
      {std::string(64, 'a'), true},
      {"party_7", true},
      {std::string(65, 'a'), false},
      {"", false},
      {"two words", false},
  };
  for (const Case& c : cases) {
    log::Capture logs;
    auto made = host.create_instance("mod:dungeon", c.key);
    EXPECT_EQ(made.has_value(), c.made) << c.key;
    if (made) {
      EXPECT_EQ(*made, "mod:dungeon/" + c.key);
    }
    EXPECT_EQ(logs.with_message("a mod could not make a domain").size(), c.made ? 0u : 1u) << c.key;
  }
  EXPECT_TRUE(host.take_changed());
  EXPECT_FALSE(host.create_instance("mod:moon", "x"));  // not a template
  EXPECT_FALSE(host.create_instance("mod:nothing", "x"));
  EXPECT_FALSE(host.take_changed());
}

TEST(DomainHost, TheSameTemplateAndKeyGiveTheSameInstance) {
  DomainHost host(registry_with_dungeon());
  auto first = host.create_instance_at("mod:dungeon", "p1", DomainPosition{1, 2, 3});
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
  host.take_changed();
  EXPECT_FALSE(host.destroy_domain("overworld"));
  EXPECT_FALSE(host.destroy_domain("mod:moon"));
  EXPECT_FALSE(host.destroy_domain("mod:gone/a"));
  EXPECT_FALSE(host.destroy_domain("mod:dungeon/p2"));
  EXPECT_FALSE(host.take_changed());
  EXPECT_TRUE(host.destroy_domain("mod:dungeon/p1"));
  EXPECT_TRUE(host.destroy_domain("mod:dungeon/p1"));
  EXPECT_TRUE(host.take_changed());
  EXPECT_EQ(host.take_destroy_requests(), (std::vector<std::string>{"mod:dungeon/p1", "mod:dungeon/p1"}));
  EXPECT_TRUE(host.take_destroy_requests().empty());
}

TEST(DomainHost, ExistenceSkiesAndRecordsCoverEveryKindOfDomain) {
  DomainHost host(registry_with_dungeon());
  for (const char* id : {"overworld", "mod:moon", "mod:gone/a"}) EXPECT_TRUE(host.domain_exists(id)) << id;
  for (const char* id : {"mod:dungeon/none", "nether", ""}) EXPECT_FALSE(host.domain_exists(id)) << id;
  EXPECT_FALSE(host.domain_record("nether"));
  EXPECT_TRUE(host.domain_record("overworld"));

  EXPECT_FALSE(host.set_domain_sky("nether", DomainSkySpec{}));
  EXPECT_FALSE(host.take_changed());
  EXPECT_TRUE(host.set_domain_sky("mod:moon", DomainSkySpec{}));
  EXPECT_TRUE(host.take_changed());
  EXPECT_TRUE(host.set_domain_sky("mod:moon", std::nullopt));
}

}  // namespace
}  // namespace varnok
