/*
 * Writes small mods into a temporary directory, loads them with load_mod_set and checks the
 * returned set, its VM and the captured log lines. Mods go to disk before the load, because the
 * load finds them there. Two outcomes are kept apart: a script that raises still yields a set,
 * with the mod listed in failures, while an unreadable script, a conflict or a missing directory
 * yields an error and no set.
 */
#include "server/handle/mod_set.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/modload/test_mods.h"

namespace varnok::handle {
namespace {

using modload::testing::minimal_manifest;
using modload::testing::TempDir;
using modload::testing::write_file;
using modload::testing::write_mod;

constexpr uint64_t kMemory = 64u << 20;
constexpr uint32_t kBudget = 1'000'000;

class ModSetTest : public ::testing::Test {
 public:
  // `extra` is glued straight onto the end of the minimal manifest, so it has to be manifest text
  // that brings its own line breaks.
  void mod(const std::string& id, const std::string& init, const std::string& extra = "") {
    write_mod(dir.path(), id, minimal_manifest(id) + extra);
    write_file(dir.path() / id / "init.lua", init);
  }
  Result<LoadedModSet, script::HostError> load(std::optional<std::vector<std::string>> enabled = std::nullopt,
                                               std::vector<std::pair<std::string, std::string>> options = {}) {
    // The failure log is left at its default, Each, so the loader itself logs a mod that fails
    // here.
    return load_mod_set(dir.path(), enabled, kMemory, kBudget, options);
  }
  // Takes the ids from load_order, which keeps failed mods, so an id in the result does not prove
  // that its script ran through.
  static std::vector<std::string> ids(const LoadedModSet& set) {
    std::vector<std::string> out;
    for (const auto& m : set.load_order) out.push_back(m.id);
    return out;
  }
  // googletest builds a new fixture for each test, so mods never carry over between tests, but
  // they do pile up within one.
  TempDir dir;
};

TEST_F(ModSetTest, TheEnabledListPicksModsAndUnknownIdsAreListed) {
  mod("a", "");
  mod("b", "");
  mod("c", "");
  struct Case {
    std::optional<std::vector<std::string>> enabled;
    std::vector<std::string> loaded;
    std::vector<std::string> unknown;
  };
  // No list loads everything, while an empty list loads nothing. {"c", "nope", "a"} loads a before
  // c, so the list selects but does not order. In the last case "zz" is reported once though
  // listed twice, and "A" does not match mod a.
  const Case cases[] = {
      {std::nullopt, {"a", "b", "c"}, {}},
      {std::vector<std::string>{}, {}, {}},
      {std::vector<std::string>{"c", "nope", "a"}, {"a", "c"}, {"nope"}},
      {std::vector<std::string>{"zz", "bb", "zz", "A"}, {}, {"zz", "bb", "A"}},
  };
  for (const Case& c : cases) {
    auto set = load(c.enabled);
    ASSERT_TRUE(set.ok()) << set.error().to_error();
    EXPECT_EQ(ids(*set), c.loaded);
    EXPECT_EQ(set->unknown_enabled, c.unknown);
    EXPECT_TRUE(set->failures.empty());
  }
}

TEST_F(ModSetTest, AModWhoseScriptRaisesIsDisabledAndTheNextStillLoads) {
  mod("a", "error('no good')");
  mod("b", "loaded = true");
  // The capture has to exist before the load, since the failure is logged while the set loads.
  log::Capture capture;
  auto set = load();
  ASSERT_TRUE(set.ok()) << set.error().to_error();
  EXPECT_EQ(ids(*set), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(set->failures.size(), 1u);
  EXPECT_EQ(set->failures[0].mod_id, "a");
  EXPECT_TRUE(set->vm.disabled_mods()->contains("a"));
  EXPECT_FALSE(set->vm.disabled_mods()->contains("b"));
  EXPECT_TRUE(set->vm.environments().contains("b"));
  auto lines = capture.with_message("mod failed to load and is disabled; the rest of the set continues");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "varnok_core::script::host");
  EXPECT_EQ(lines[0].field("mod_id"), "a");
  EXPECT_EQ(lines[0].field("error"), set->failures[0].error.message());
  EXPECT_EQ(lines[0].field("reason"), "a/init.lua:1: no good");
  EXPECT_EQ(lines[0].field("vms"), std::nullopt);
  // The VM keeps why, for whoever shows the disabled mods later.
  EXPECT_EQ(set->vm.disabled_mods()->entries(),
            (std::vector<script::DisabledMod>{{"a", "mod `a` errored in init.lua: a/init.lua:1: no good"}}));

  // A caller loading into several VMs says it itself.
  log::Capture quiet;
  // The failure is still returned in the set; only the log line is left to the caller.
  auto again = load_mod_set(dir.path(), std::nullopt, kMemory, kBudget, {}, LoadFailureLog::ByCaller);
  ASSERT_TRUE(again.ok()) << again.error().to_error();
  EXPECT_EQ(again->failures.size(), 1u);
  EXPECT_TRUE(quiet.with_message("mod failed to load and is disabled; the rest of the set continues").empty());
}

TEST_F(ModSetTest, SetWideFailuresFailTheWholeLoad) {
  struct Case {
    const char* name;
    std::function<void(ModSetTest&)> arrange;
    script::HostError::Kind kind;
    // Empty means that only the error kind is checked.
    std::string text;
  };
  const Case cases[] = {
      {"init.lua not UTF-8",
       [](ModSetTest& t) {
         t.mod("a", "");
         // The bytes 0xFF and 0xFE never occur in UTF-8. Unlike a script that raises, this fails
         // the load even though mod a is fine.
         t.mod("b", "x = '\xff\xfe'");
       },
       script::HostError::Kind::FileUnreadable, ""},
      {"two ordinary mods in conflict",
       [](ModSetTest& t) {
         t.mod("a", "");
         t.mod("b", "", "conflicts = [\"a\"]\n");
       },
       script::HostError::Kind::DepsUnresolved, "could not resolve mod dependencies"},
      {"no such directory", [](ModSetTest& t) { std::filesystem::remove_all(t.dir.path()); },
       script::HostError::Kind::ModsDirUnreadable, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the mods of the case before, which would otherwise join this case's set.
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    c.arrange(*this);
    auto set = load();
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().kind, c.kind);
    if (!c.text.empty()) {
      EXPECT_EQ(set.error().message(), c.text);
    }
  }
  // The last case removed the directory, so it is made again before a mod is written.
  std::filesystem::create_directories(dir.path());
  mod("b", "x = '\xff'");
  EXPECT_EQ(load().error().message(), "could not read `" + (dir.path() / "b" / "init.lua").string() + "`");
}

TEST_F(ModSetTest, AReferenceModStandsAsideForTheModThatProvidesIt) {
  mod("sky", "", "reference = true\n");
  mod("weather", "", "provides = [\"sky\"]\n");
  log::Capture capture;
  auto set = load();
  ASSERT_TRUE(set.ok()) << set.error().to_error();
  // The reference mod is missing from the load order altogether, unlike a failed mod, which stays
  // in it.
  EXPECT_EQ(ids(*set), (std::vector<std::string>{"weather"}));
  auto lines = capture.with_message("a reference mod stood aside for the mod that replaces it");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field("reference"), "sky");
  EXPECT_EQ(lines[0].field("replaced_by"), "weather");
}

TEST_F(ModSetTest, WorldOptionAnswersFollowTheTextsExactlyElseTheDefaults) {
  mod("w", "",
      "[[world_option]]\nid = \"caves\"\nname = \"Caves\"\ndefault = 0\n"
      "[[world_option]]\nid = \"flat\"\nname = \"Flat\"\ndefault = 0\n"
      "[[world_option]]\nid = \"biome\"\nname = \"Biome\"\noptions = [\"spindle\", \"taiga\"]\ndefault = 2\n"
      "[[world_option]]\nid = \"sea\"\nname = \"Sea\"\noptions = [\"low\", \"high\"]\n");
  using V = modload::WorldOptionValue;
  // "TRUE" is not exactly "true", so caves falls back to its default 0, false. "desert" is not
  // among biome's options, so default 2 applies, counted from one: "taiga". sea has no default and
  // takes its given text, and other:x, which no mod declares, gets no answer.
  auto set = load(std::nullopt,
                  {{"w:caves", "TRUE"}, {"w:flat", "true"}, {"w:biome", "desert"}, {"w:sea", "high"}, {"other:x", "1"}});
  ASSERT_TRUE(set.ok()) << set.error().to_error();
  const std::vector<std::pair<std::string, V>> expected{{"w:caves", V::make_toggle(false)},
                                                        {"w:flat", V::make_toggle(true)},
                                                        {"w:biome", V::make_choice("taiga")},
                                                        {"w:sea", V::make_choice("high")}};
  EXPECT_EQ(set->world_option_answers, expected);
}

}  // namespace
}  // namespace varnok::handle
