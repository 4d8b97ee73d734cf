/*
 * Checks the domain registry through its public methods: which ids it accepts, how instances come
 * and go, and what happens to their positions and skies. A helper builds a registry with one plain
 * domain and two templates, and a test that needs them changes its own copy, so tests share no
 * state. Many refusals are compared as whole DomainError values, so that the kind, the id at fault
 * and the reason all count.
 */
#include "core/domain.h"

#include <gtest/gtest.h>

#include <cmath>

namespace varnok {
namespace {

using Kind = DomainError::Kind;

// Setting instanced is what makes the id a template. With no position, its instances report none
// either unless they get their own.
DomainSpec template_at(std::optional<DomainPosition> position) {
  DomainSpec spec;
  spec.position = position;
  spec.instanced = true;
  return spec;
}

// The keyframe is the same for every call, so two skies are equal exactly when their fog values
// are, which lets a test choose between the same sky and a changed one.
DomainSkySpec sky_of(float fog) {
  DomainSkySpec sky;
  sky.keyframes.push_back(SkyKeyframe{.time = 0.5f, .sky = {0.4f, 0.6f, 0.9f}, .sun = {1, 1, 1}, .intensity = 1});
  sky.cave_fog = {fog, fog, fog};
  return sky;
}

// A registry as start-up leaves it: one plain domain, one template with a
// position, one without.
DomainRegistry sample() {
  DomainRegistry r;
  EXPECT_TRUE(r.register_domain("my_mod:cellar", DomainSpec{}).ok());
  EXPECT_TRUE(r.register_domain("my_mod:ship", template_at(DomainPosition{100, 0, -5})).ok());
  EXPECT_TRUE(r.register_domain("my_mod:pocket", template_at(std::nullopt)).ok());
  return r;
}

TEST(DomainError, Texts) {
  struct Case {
    // Fields are given in the order kind, id, reason, count and the rest keep their defaults, so
    // Occupied passes an empty reason to get to its count.
    DomainError error;
    const char* text;
  };
  const Case cases[] = {
      {{Kind::AlreadyRegistered, "overworld"},
       "domain `overworld` is already registered; a second registration would silently replace the first"},
      {{Kind::AfterFreeze, "a:b"}, "domain `a:b` was registered after the registries froze (charter rule 9)"},
      {{Kind::Unusable, "a-b", "an instance key is ASCII letters, digits and `_`"},
       "`a-b` is not a usable domain id: an instance key is ASCII letters, digits and `_`"},
      {{Kind::NotInstanced, "a:b"}, "`a:b` is not an instanced template, so it has no instances to create"},
      {{Kind::TemplateNotDomain, "a:ship"},
       "`a:ship` is a template rather than a domain; create an instance of it instead"},
      {{Kind::NoSuchDomain, "nowhere"}, "there is no domain `nowhere`"},
      {{Kind::Occupied, "my_mod:ship/17", "", 2},
       "domain `my_mod:ship/17` still holds 2 thing(s); taking a room out from under somebody is the same defect as "
       "breaking a container they have open"},
      {{Kind::NotCreated, "overworld"}, "`overworld` was registered rather than created, so it cannot be destroyed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(c.error.to_error().message(), c.text);
  }
}

TEST(DomainRegistry, RegistrationChecksIdsInOrder) {
  struct Case {
    std::string id;
    const char* refusal;  // null when accepted
  };
  // 64 bytes are accepted and 65 refused. `my mod/ship` breaks two rules and gets the text about
  // the slash, so that check comes before the one for letters. The accented letter is two bytes,
  // both outside ASCII.
  const Case cases[] = {
      {std::string(64, 'a'), nullptr},
      {"my_mod:Cellar_2", nullptr},
      {"", "a domain needs a name"},
      {std::string(65, 'a'), "longer than a domain id may be"},
      {"my mod/ship", "a registered id may not contain `/`, which marks an instance"},
      {"my mod", "a domain id is ASCII letters, digits, `_` and `:`"},
      {"caf\xC3\xA9", "a domain id is ASCII letters, digits, `_` and `:`"},
      {"a-b", "a domain id is ASCII letters, digits, `_` and `:`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    DomainRegistry r;
    auto result = r.register_domain(c.id, DomainSpec{});
    if (c.refusal == nullptr) {
      EXPECT_TRUE(result.ok());
      EXPECT_TRUE(r.is_live(c.id));
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), (DomainError{Kind::Unusable, c.id, c.refusal}));
      EXPECT_FALSE(r.domains().contains(c.id));
    }
  }
}

TEST(DomainRegistry, RefusesSecondRegistrationsAndAnyAfterFreeze) {
  DomainRegistry r = sample();
  auto overworld = r.register_domain("overworld", DomainSpec{});
  ASSERT_FALSE(overworld.ok());
  EXPECT_EQ(overworld.error().message(),
            "domain `overworld` is already registered; a second registration would silently replace the first");
  // A second registration keeps the first spec.
  EXPECT_EQ(r.register_domain("my_mod:ship", DomainSpec{}).error().kind, Kind::AlreadyRegistered);
  // The refused spec is not instanced, so the flag still being true shows that the first one
  // stayed.
  EXPECT_TRUE(r.domains().at("my_mod:ship").instanced);

  r.freeze();
  EXPECT_EQ(r.register_domain("my_mod:late", DomainSpec{}).error(), (DomainError{Kind::AfterFreeze, "my_mod:late"}));
  // Refused for the freeze before the id is looked at.
  EXPECT_EQ(r.register_domain("", DomainSpec{}).error().kind, Kind::AfterFreeze);
}

TEST(DomainRegistry, CreatesInstancesOnceUnderTemplateSlashKey) {
  DomainRegistry r = sample();
  r.freeze();  // instances are made while the world runs
  auto made = r.create_instance("my_mod:ship", "17", DomainPosition{1, 2, 3});
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made.value(), "my_mod:ship/17");
  ASSERT_TRUE(r.set_sky("my_mod:ship/17", sky_of(0.1f)));

  // Making it again gives the same id and keeps the first position and the sky.
  EXPECT_EQ(r.create_instance("my_mod:ship", "17", DomainPosition{9, 9, 9}).value(), "my_mod:ship/17");
  EXPECT_EQ(r.position_of("my_mod:ship/17"), (DomainPosition{1, 2, 3}));
  EXPECT_TRUE(r.skies().contains("my_mod:ship/17"));
  EXPECT_EQ(r.instances().size(), 1u);

  EXPECT_EQ(r.spec_of("my_mod:ship/17"), r.domains().at("my_mod:ship"));
  // Templates are left out, so ship and pocket are missing while the instance ship/17 is listed.
  EXPECT_EQ(r.live_ids(), (std::vector<std::string>{"my_mod:cellar", "my_mod:ship/17", "overworld"}));
}

TEST(DomainRegistry, RefusesInstancesOfWhatIsNoTemplate) {
  struct Case {
    std::string template_id, key;
    DomainError error;
  };
  const Case cases[] = {
      {"my_mod:boat", "1", {Kind::NoSuchDomain, "my_mod:boat"}},
      {"my_mod:cellar", "1", {Kind::NotInstanced, "my_mod:cellar"}},
      {"overworld", "1", {Kind::NotInstanced, "overworld"}},
      {"my_mod:ship", "a-b", {Kind::Unusable, "a-b", "an instance key is ASCII letters, digits and `_`"}},
      {"my_mod:ship", "a:b", {Kind::Unusable, "a:b", "an instance key is ASCII letters, digits and `_`"}},
      {"my_mod:ship", "", {Kind::Unusable, "", "an instance needs a key"}},
      {"my_mod:ship", std::string(65, 'k'), {Kind::Unusable, std::string(65, 'k'), "longer than an instance key may be"}},
      // The template is checked before the key.
      {"my_mod:boat", "a-b", {Kind::NoSuchDomain, "my_mod:boat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.template_id + " " + c.key);
    DomainRegistry r = sample();
    auto made = r.create_instance(c.template_id, c.key);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), c.error);
    EXPECT_TRUE(r.instances().empty());
  }
  DomainRegistry r = sample();
  // The whole id has 11 + 1 + 64 = 76 bytes: the limit of 64 holds for the key alone, not for the
  // id it becomes part of.
  EXPECT_EQ(r.create_instance("my_mod:ship", std::string(64, 'k')).value(), "my_mod:ship/" + std::string(64, 'k'));
}

TEST(DomainRegistry, DestroysOnlyEmptyInstances) {
  DomainRegistry r = sample();
  ASSERT_TRUE(r.create_instance("my_mod:ship", "17", DomainPosition{1, 2, 3}).ok());
  ASSERT_TRUE(r.set_sky("my_mod:ship/17", sky_of(0.1f)));
  // Read after set_sky, so the checks below count only what destroy adds.
  uint64_t version = r.sky_version();

  // A refused destroy must leave the instance, its position and the sky version as they were.
  auto occupied = r.destroy("my_mod:ship/17", 2);
  ASSERT_FALSE(occupied.ok());
  EXPECT_EQ(occupied.error(), (DomainError{Kind::Occupied, "my_mod:ship/17", "", 2}));
  EXPECT_EQ(occupied.error().message(),
            "domain `my_mod:ship/17` still holds 2 thing(s); taking a room out from under somebody is the same defect "
            "as breaking a container they have open");
  EXPECT_TRUE(r.is_live("my_mod:ship/17"));
  EXPECT_TRUE(r.positions().contains("my_mod:ship/17"));
  EXPECT_EQ(r.sky_version(), version);

  ASSERT_TRUE(r.destroy("my_mod:ship/17", 0).ok());
  EXPECT_FALSE(r.is_live("my_mod:ship/17"));
  EXPECT_TRUE(r.positions().empty());
  EXPECT_TRUE(r.skies().empty());
  EXPECT_EQ(r.sky_version(), version + 1);

  // Without a sky of its own, destroying leaves the sky version alone.
  ASSERT_TRUE(r.create_instance("my_mod:ship", "18").ok());
  ASSERT_TRUE(r.destroy("my_mod:ship/18", 0).ok());
  EXPECT_EQ(r.sky_version(), version + 1);

  // Plain domains and templates are refused as NotCreated. An id destroyed before is as unknown as
  // one that never was, and a count of 5 makes no difference, as Occupied is only for instances.
  EXPECT_EQ(r.destroy("overworld", 0).error(), (DomainError{Kind::NotCreated, "overworld"}));
  EXPECT_EQ(r.destroy("my_mod:ship", 0).error(), (DomainError{Kind::NotCreated, "my_mod:ship"}));
  EXPECT_EQ(r.destroy("my_mod:ship/17", 0).error(), (DomainError{Kind::NoSuchDomain, "my_mod:ship/17"}));
  EXPECT_EQ(r.destroy("nowhere", 5).error(), (DomainError{Kind::NoSuchDomain, "nowhere"}));
}

TEST(DomainRegistry, SkiesBelongOnlyToLiveDomainsAndCountRealChanges) {
  DomainRegistry r = sample();
  EXPECT_FALSE(r.set_sky("my_mod:ship", sky_of(0.1f)));  // a template
  EXPECT_FALSE(r.set_sky("nowhere", sky_of(0.1f)));
  // Clearing is refused too: whether the id is live is checked before whether there is a sky to
  // remove.
  EXPECT_FALSE(r.set_sky("nowhere", std::nullopt));
  EXPECT_EQ(r.sky_version(), 0u);
  EXPECT_TRUE(r.skies().empty());

  EXPECT_TRUE(r.set_sky("overworld", sky_of(0.1f)));
  // Equal to the stored sky, so it succeeds and the version stays at 1.
  EXPECT_TRUE(r.set_sky("overworld", sky_of(0.1f)));
  EXPECT_EQ(r.sky_version(), 1u);
  EXPECT_TRUE(r.set_sky("overworld", sky_of(0.2f)));
  EXPECT_EQ(r.sky_version(), 2u);

  DomainSkySpec longer = sky_of(0.2f);
  // Same fog and an equal second keyframe: the length of the list alone makes this sky different.
  longer.keyframes.push_back(longer.keyframes[0]);
  EXPECT_TRUE(r.set_sky("overworld", longer));
  EXPECT_EQ(r.sky_version(), 3u);

  // A NaN never equals itself, so such a sky always counts as new.
  DomainSkySpec nan = sky_of(0.2f);
  // Both calls below count, 3 to 4 and 4 to 5, since the second finds the stored NaN unequal to
  // its own.
  nan.keyframes[0].grade.gamma = std::nanf("");
  EXPECT_TRUE(r.set_sky("overworld", nan));
  EXPECT_TRUE(r.set_sky("overworld", nan));
  EXPECT_EQ(r.sky_version(), 5u);

  // The first call removes the sky and raises the version to 6; the second finds none, still
  // returns true and adds nothing.
  EXPECT_TRUE(r.set_sky("overworld", std::nullopt));
  EXPECT_TRUE(r.set_sky("overworld", std::nullopt));
  EXPECT_EQ(r.sky_version(), 6u);
  EXPECT_TRUE(r.skies().empty());
}

TEST(DomainRegistry, StoredInstancesWithoutTheirTemplateBecomeOrphans) {
  DomainRegistry r = sample();
  // Three outcomes: ship is a template, so ship/1 becomes an instance; gone_mod:raft is not
  // registered and my_mod:cellar is not instanced, so raft/2 and cellar/3 become orphans.
  r.restore_instances({{"my_mod:ship/1", "my_mod:ship"},
                       {"gone_mod:raft/2", "gone_mod:raft"},
                       {"my_mod:cellar/3", "my_mod:cellar"}});
  // Positions go in after the instances, since one for an id not yet known is dropped. An orphan
  // keeps its position although it has no template.
  r.restore_position("my_mod:ship/1", {7, 8, 9});
  r.restore_position("gone_mod:raft/2", {4, 5, 6});
  r.restore_position("my_mod:cellar", {1, 1, 1});  // not an instance: ignored
  r.freeze();

  EXPECT_EQ(r.instances(), (std::map<std::string, std::string>{{"my_mod:ship/1", "my_mod:ship"}}));
  EXPECT_EQ(r.orphans(), (std::set<std::string>{"gone_mod:raft/2", "my_mod:cellar/3"}));
  // Orphans are listed with the rest. A shorter id sorts before a longer one that starts with it,
  // so cellar comes before cellar/3.
  EXPECT_EQ(r.live_ids(), (std::vector<std::string>{"gone_mod:raft/2", "my_mod:cellar", "my_mod:cellar/3",
                                                    "my_mod:ship/1", "overworld"}));
  EXPECT_EQ(r.spec_of("gone_mod:raft/2"), std::nullopt);
  EXPECT_EQ(r.position_of("gone_mod:raft/2"), (DomainPosition{4, 5, 6}));
  EXPECT_EQ(r.position_of("my_mod:cellar"), std::nullopt);
  // An orphan is live and can have a sky, yet destroy looks only among instances and does not find
  // it.
  EXPECT_TRUE(r.set_sky("gone_mod:raft/2", sky_of(0.3f)));
  EXPECT_EQ(r.destroy("gone_mod:raft/2", 0).error(), (DomainError{Kind::NoSuchDomain, "gone_mod:raft/2"}));
}

TEST(DomainRegistry, CreatingAnOrphansIdAdoptsIt) {
  DomainRegistry r = sample();
  // The stored template is old_ship though the id names ship. Adoption goes by the id alone, and
  // the instance is then bound to the template that create_instance was given.
  r.restore_instances({{"my_mod:ship/5", "my_mod:old_ship"}});
  ASSERT_TRUE(r.orphans().contains("my_mod:ship/5"));
  EXPECT_EQ(r.create_instance("my_mod:ship", "5").value(), "my_mod:ship/5");
  EXPECT_TRUE(r.orphans().empty());
  EXPECT_EQ(r.spec_of("my_mod:ship/5"), r.domains().at("my_mod:ship"));
  EXPECT_TRUE(r.destroy("my_mod:ship/5", 0).ok());
}

TEST(DomainRegistry, SpecsAndPositionsFollowTheTemplate) {
  DomainRegistry r = sample();
  // No position is passed, so position_of has to fall back on the template: ship has one, pocket
  // has none.
  ASSERT_TRUE(r.create_instance("my_mod:ship", "a").ok());
  ASSERT_TRUE(r.create_instance("my_mod:pocket", "b").ok());

  EXPECT_EQ(r.spec_of("overworld"), DomainSpec{});
  EXPECT_EQ(r.spec_of("my_mod:ship"), std::nullopt);  // a template governs no domain itself
  EXPECT_EQ(r.spec_of("nowhere"), std::nullopt);

  EXPECT_EQ(r.position_of("my_mod:ship/a"), (DomainPosition{100, 0, -5}));
  EXPECT_EQ(r.position_of("my_mod:pocket/b"), std::nullopt);
  EXPECT_EQ(r.position_of("my_mod:ship"), (DomainPosition{100, 0, -5}));
  EXPECT_EQ(r.position_of("overworld"), std::nullopt);
  EXPECT_EQ(r.position_of("nowhere"), std::nullopt);
}

}  // namespace
}  // namespace varnok
