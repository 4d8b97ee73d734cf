/*
 * These tests pin down the load order, the replacement pairs and the exact error texts of
 * `resolve_mods`. Most build manifests in memory with the small helpers below, pass them through
 * `sorted` to imitate scan order, and compare ids or messages. One test writes real directories
 * and runs the scan first, and the last one checks the error text without resolving anything.
 * Since messages are compared whole, rewording one in `ResolveError` means changing the
 * expectations here too.
 */
#include "core/modload/resolve.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/modload/test_mods.h"

namespace varnok::modload {
namespace {

// A validated mod as the scan would deliver it; tweak fields after.
ScannedMod mod(std::string id, std::string version = "1.0.0") {
  ScannedMod m;
  m.manifest.id = id;
  m.manifest.name = id;
  m.manifest.version = std::move(version);
  // The directory name differs from the id on purpose: an expectation of `/mods/dir_a` cannot be
  // met by a result that mixes up the two.
  m.dir = std::filesystem::path("/mods") / ("dir_" + id);
  return m;
}

ScannedMod with_depends(ScannedMod m, std::vector<std::string> deps) {
  m.manifest.depends = std::move(deps);
  return m;
}

ScannedMod reference(ScannedMod m) {
  m.manifest.reference = true;
  return m;
}

// The input in scan order (sorted by id, stable).
std::vector<ScannedMod> sorted(std::vector<ScannedMod> mods) {
  // Stability matters for duplicate ids: two mods called `a` stay in the order the test listed
  // them, which decides the path named first in the error.
  std::stable_sort(mods.begin(), mods.end(),
                   [](const ScannedMod& a, const ScannedMod& b) { return a.manifest.id < b.manifest.id; });
  return mods;
}

std::vector<std::string> order_of(const LoadOrder& order) {
  std::vector<std::string> ids;
  for (const ResolvedMod& m : order.mods) ids.push_back(m.id);
  return ids;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Ids = std::vector<std::string>;

TEST(ResolveMods, OrdersDependenciesFirst) {
  // The input order a, b, c is the exact reverse of the expected one, so only the edges a to b and
  // b to c can produce it. `c >=1` also has to accept 1.2.0.
  auto order = resolve::resolve_mods(
      sorted({with_depends(mod("a"), {"b"}), with_depends(mod("b"), {"c >=1"}), mod("c", "1.2.0")}));
  ASSERT_TRUE(order.ok()) << order.error().message();
  EXPECT_EQ(order_of(*order), (Ids{"c", "b", "a"}));
  // The dependent mod comes last, so `a` sits at index 2 and `c` at index 0.
  const ResolvedMod& a = order->mods[2];
  EXPECT_EQ(a.dependencies, (Ids{"b"}));
  EXPECT_EQ(a.dir, std::filesystem::path("/mods/dir_a"));
  EXPECT_EQ(order->mods[0].version.to_string(), "1.2.0");
  EXPECT_TRUE(order->stood_aside.empty());
}

TEST(ResolveMods, CarriesEachModsFieldsIntoTheResult) {
  auto r = reference(mod("r", "2.0.0-rc.1"));
  r.manifest.theme = Theme{.font = "fonts/a.ttf"};
  // No ordinary mod conflicts with or provides `r`, so it stays although it is a reference mod.
  // The exact requirement also shows that a pre-release version survives parsing and matching.
  auto order = resolve::resolve_mods(sorted({r, with_depends(mod("m"), {"r =2.0.0-rc.1"})}));
  ASSERT_TRUE(order.ok()) << order.error().message();
  ASSERT_EQ(order_of(*order), (Ids{"r", "m"}));
  EXPECT_TRUE(order->mods[0].reference);
  EXPECT_EQ(order->mods[0].theme, r.manifest.theme);
  EXPECT_EQ(order->mods[0].version.pre, "rc.1");
  EXPECT_EQ(order->mods[1].dependencies, (Ids{"r"}));
}

TEST(ResolveMods, EmptyInputGivesAnEmptyOrder) {
  auto order = resolve::resolve_mods({});
  ASSERT_TRUE(order.ok());
  EXPECT_TRUE(order->mods.empty());
  EXPECT_TRUE(order->stood_aside.empty());
}

TEST(ResolveMods, ReferenceModsStandAsideForTheirReplacements) {
  struct Case {
    const char* name;
    std::vector<ScannedMod> mods;
    Pairs stood_aside;
    Ids order;
  };
  // A mod that conflicts with a reference mod replaces it without providing its name.
  auto conflicting = [](std::string id, std::vector<std::string> conflicts) {
    auto m = mod(std::move(id));
    m.manifest.conflicts = std::move(conflicts);
    return m;
  };
  auto providing = [](ScannedMod m, std::vector<std::string> provides) {
    m.manifest.provides = std::move(provides);
    return m;
  };
  // In `SharedAlias` the two mods have only `hud` in common, and that is enough for `my_hud` to
  // replace `base`. `NobodyNamesIt` expects `z_ref` before `a` although `a` sorts first and no
  // dependency links them, so reference mods lead the order. In the last case `other` also names
  // `core_ui`, but `my_ui` has the smaller id; by the time conflicts are checked, `core_ui` is
  // neither an id nor an alias, so neither declaration finds anything.
  const Case cases[] = {
      {"ConflictNamesIt",
       {reference(mod("core_ui")), conflicting("my_ui", {"core_ui"})},
       {{"core_ui", "my_ui"}},
       {"my_ui"}},
      {"SmallestIdReplaces",
       {reference(mod("core_ui")), providing(mod("zz_ui"), {"core_ui"}), providing(mod("b_ui"), {"core_ui"})},
       {{"core_ui", "b_ui"}},
       {"b_ui", "zz_ui"}},
      {"SharedAlias",
       {providing(reference(mod("base")), {"hud"}), providing(mod("my_hud"), {"hud"})},
       {{"base", "my_hud"}},
       {"my_hud"}},
      {"NobodyNamesIt", {reference(mod("z_ref")), mod("a")}, {}, {"z_ref", "a"}},
      {"ReferenceModsNeverReplace", {reference(mod("a")), providing(reference(mod("b")), {"a"})}, {}, {"a", "b"}},
      {"ConflictWithTheStoodAsideModFindsNothing",
       {reference(mod("core_ui")), conflicting("my_ui", {"core_ui"}), conflicting("other", {"core_ui"})},
       {{"core_ui", "my_ui"}},
       {"my_ui", "other"}},
  };
  for (const Case& c : cases) {
    // Every case has to resolve without error, including those whose mods declare conflicts.
    auto order = resolve::resolve_mods(sorted(c.mods));
    ASSERT_TRUE(order.ok()) << c.name << ": " << order.error().message();
    EXPECT_EQ(order->stood_aside, c.stood_aside) << c.name;
    EXPECT_EQ(order_of(*order), c.order) << c.name;
  }
}

TEST(ResolveMods, AliasesAnswerForTheirProvider) {
  auto weather = mod("weather", "2.1.0");
  weather.manifest.provides = {"sky"};
  auto order = resolve::resolve_mods(sorted({with_depends(mod("a"), {"sky >=2"}), weather}));
  ASSERT_TRUE(order.ok()) << order.error().message();
  EXPECT_EQ(order_of(*order), (Ids{"weather", "a"}));
  // The recorded dependency is the provider's id, `weather`, not the alias `sky` that `a` asked
  // for.
  EXPECT_EQ(order->mods[1].dependencies, (Ids{"weather"}));

  // The version compared is the provider's own, 2.1.0, as an alias carries none. The message
  // quotes the requirement with the alias but names the installed mod by its id.
  auto mismatch = resolve::resolve_mods(sorted({with_depends(mod("a"), {"sky >=3"}), weather}));
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().message(), "mod `a` requires `sky >=3`, but `weather` is installed at version 2.1.0");

  // A real id answers for itself even when another mod provides it; of two
  // providers of one alias, the later in input order answers.
  auto b = mod("b");
  b.manifest.provides = {"c", "shared"};
  auto d = mod("d");
  d.manifest.provides = {"shared"};
  // `c` goes to the real mod `c` despite `b` providing that name. For `shared`, `d` overwrites the
  // entry that `b` made, so `b` does not appear among the dependencies at all.
  auto order2 = resolve::resolve_mods(sorted({with_depends(mod("a"), {"c", "shared"}), b, mod("c"), d}));
  ASSERT_TRUE(order2.ok()) << order2.error().message();
  EXPECT_EQ(order2->mods.back().id, "a");
  EXPECT_EQ(order2->mods.back().dependencies, (Ids{"c", "d"}));
}

TEST(ResolveMods, SelfDependenciesAddNoEdgeButStillCheckTheVersion) {
  // The first entry reaches `a` by its id and the second by its own alias. Both resolve to the mod
  // itself, so neither may leave an edge behind.
  auto a = with_depends(mod("a", "1.0.0"), {"a >=1", "own"});
  a.manifest.provides = {"own"};
  auto ok = resolve::resolve_mods({a});
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_TRUE(ok->mods[0].dependencies.empty());

  // The version comparison runs before the self-check, so 1.0.0 still fails `>=2`.
  auto too_new = resolve::resolve_mods({with_depends(mod("a", "1.0.0"), {"a >=2"})});
  EXPECT_EQ(too_new.error().message(), "mod `a` requires `a >=2`, but `a` is installed at version 1.0.0");
}

TEST(ResolveMods, OptionalDependenciesLinkOnlyWhenPresent) {
  auto a = mod("a");
  a.manifest.optional_depends = {"core >=0.1"};
  // `core` is absent, so the entry is skipped instead of reported as missing.
  auto without = resolve::resolve_mods(sorted({a, mod("z")}));
  ASSERT_TRUE(without.ok());
  EXPECT_TRUE(without->mods[0].dependencies.empty());

  // Once `core` is installed, optional no longer excuses a mismatch: 1.0.0 against `>=2` is an
  // error.
  a.manifest.optional_depends = {"core >=2"};
  auto wrong = resolve::resolve_mods(sorted({a, mod("core", "1.0.0")}));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind, ResolveError::Kind::VersionConflict);
  EXPECT_EQ(wrong.error().found_id, "core");
  EXPECT_EQ(wrong.error().message(), "mod `a` requires `core >=2`, but `core` is installed at version 1.0.0");

  a.manifest.optional_depends = {"core ^1"};
  auto linked = resolve::resolve_mods(sorted({a, mod("core", "1.0.0")}));
  ASSERT_TRUE(linked.ok());
  // By id alone `a` would come before `core`, so this order shows that the optional entry added an
  // edge.
  EXPECT_EQ(order_of(*linked), (Ids{"core", "a"}));
}

TEST(ResolveMods, EachRuleGivesItsError) {
  auto conflicting = [](ScannedMod m, std::vector<std::string> conflicts, std::vector<std::string> provides = {}) {
    m.manifest.conflicts = std::move(conflicts);
    m.manifest.provides = std::move(provides);
    return m;
  };
  const std::string conflict_tail =
      "is here as well; enable one or the other (`enabled_mods` in the server's config, or the mod list when a "
      "world is made)";
  struct Case {
    const char* name;
    std::vector<ScannedMod> mods;
    ResolveError::Kind kind;
    std::string message;
  };
  // The same id with another directory, so the duplicate message can tell the two apart.
  auto second_a = mod("a");
  second_a.dir = "/mods/other_a";
  // The cases that combine two faults prove which stage runs first. In `DuplicateBeforeConflict`
  // sorting gives a, a, b, and the repeated id is reported before `a`'s conflict with `b`. In
  // `ConflictBeforeMissing` the conflict sits on `b`, after `a` with its missing dependency, so
  // conflicts of all mods must be checked before any requirement. `Unparseable` lacks the space
  // before `>=`, and `core` is not installed either, yet the parse error wins because parsing
  // precedes the lookup.
  const Case cases[] = {
      {"Duplicate",
       {mod("a"), second_a, mod("b")},
       ResolveError::Kind::DuplicateId,
       "mod id `a` is claimed by both `/mods/dir_a` and `/mods/other_a`"},
      {"Conflict",
       {conflicting(mod("a"), {"b"}), mod("b")},
       ResolveError::Kind::Conflict,
       "mod `a` cannot load beside `b`, and `b` " + conflict_tail},
      {"ConflictByAlias",
       {conflicting(mod("a"), {"x"}), conflicting(mod("c"), {}, {"x"})},
       ResolveError::Kind::Conflict,
       "mod `a` cannot load beside `x`, and `c` " + conflict_tail},
      {"Missing",
       {with_depends(mod("a"), {"core >=0.1"}), mod("z")},
       ResolveError::Kind::MissingDependency,
       "mod `a` requires `core >=0.1`, but no mod provides `core` (installed: a, z)"},
      {"Unparseable",
       {with_depends(mod("a"), {"core>=0.1"})},
       ResolveError::Kind::BadRequirement,
       "mod `a` declares an unparseable requirement `core>=0.1`"},
      {"Cycle",
       {with_depends(mod("a"), {"b"}), with_depends(mod("b"), {"a"})},
       ResolveError::Kind::Cycle,
       "dependency cycle: a -> b -> a"},
      // Steps report in order: duplicates before conflicts before requirements before cycles.
      {"DuplicateBeforeConflict",
       {conflicting(mod("a"), {"b"}), mod("b"), second_a},
       ResolveError::Kind::DuplicateId,
       "mod id `a` is claimed by both `/mods/dir_a` and `/mods/other_a`"},
      {"ConflictBeforeMissing",
       {with_depends(mod("a"), {"nope"}), conflicting(mod("b"), {"a"})},
       ResolveError::Kind::Conflict,
       "mod `b` cannot load beside `a`, and `a` " + conflict_tail},
      {"MissingBeforeCycle",
       {with_depends(mod("a"), {"b"}), with_depends(mod("b"), {"a"}), with_depends(mod("c"), {"nope"})},
       ResolveError::Kind::MissingDependency,
       "mod `c` requires `nope`, but no mod provides `nope` (installed: a, b, c)"},
  };
  for (const Case& c : cases) {
    auto order = resolve::resolve_mods(sorted(c.mods));
    ASSERT_FALSE(order.ok()) << c.name;
    EXPECT_EQ(order.error().kind, c.kind) << c.name;
    EXPECT_EQ(order.error().message(), c.message) << c.name;
  }
}

TEST(ResolveMods, ModsMayConflictWithTheirOwnAliases) {
  auto a = mod("a");
  // The alias `x` leads back to `a`, and a conflict whose answer is the declaring mod is ignored.
  a.manifest.conflicts = {"x"};
  a.manifest.provides = {"x"};
  EXPECT_TRUE(resolve::resolve_mods({a}).ok());
}

TEST(ResolveMods, SameIdReplacementIsADuplicateNotAVanishing) {
  // An ordinary mod sharing a reference mod's id and naming it: the reference mod
  // would stand aside for it, and both would silently disappear if dropped by id.
  auto ref = reference(mod("core_ui"));
  auto mine = mod("core_ui");
  mine.dir = "/mods/my_core_ui";
  mine.manifest.provides = {"core_ui"};
  // The list is already in id order, with `ref` ahead of `mine`, so `ref`'s directory is the first
  // one named. `ref` is marked aside for `mine`, but the uniqueness check covers marked mods as
  // well.
  auto order = resolve::resolve_mods({ref, mine, mod("z")});
  ASSERT_FALSE(order.ok());
  EXPECT_EQ(order.error().kind, ResolveError::Kind::DuplicateId);
  EXPECT_EQ(order.error().message(), "mod id `core_ui` is claimed by both `/mods/dir_core_ui` and `/mods/my_core_ui`");
}

TEST(ResolveMods, ScannedDirectoriesSharingAnIdAreNamedInListingOrder) {
  testing::TempDir tmp;
  testing::write_mod(tmp.path(), "first", testing::minimal_manifest("a"));
  testing::write_mod(tmp.path(), "second", testing::minimal_manifest("a"));
  auto scanned = manifest::scan_mods_dir(tmp.path());
  ASSERT_TRUE(scanned.ok()) << scanned.error().to_error();
  auto order = resolve::resolve_mods(*scanned);
  ASSERT_FALSE(order.ok());
  // The expected text takes its paths from the scan result, because the order in which a directory
  // iterator lists entries is unspecified and `first` need not come first.
  EXPECT_EQ(order.error().message(), "mod id `a` is claimed by both `" + (*scanned)[0].dir.string() + "` and `" +
                                         (*scanned)[1].dir.string() + "`");
  EXPECT_NE((*scanned)[0].dir, (*scanned)[1].dir);
}

TEST(ResolveErrorText, DebugFormNamesTheVariantAndFields) {
  EXPECT_EQ(ResolveError::make_cycle({"a", "b", "a"}).debug(), "Cycle { cycle: [\"a\", \"b\", \"a\"] }");
  // With `available` empty, nothing follows the last backtick.
  EXPECT_EQ(ResolveError::missing_dependency("a", "core", "core", "").message(),
            "mod `a` requires `core`, but no mod provides `core`");
  EXPECT_EQ(ResolveError::duplicate_id("a", "/x", "/y").debug(),
            "DuplicateId { id: \"a\", first: \"/x\", second: \"/y\" }");
}

}  // namespace
}  // namespace varnok::modload
