/*
 * Checks the world list from text to disk. The first tests go through `render` and `deserialize`
 * alone, for the exact layout, the round trip, the defaults and the faults; the later ones cover
 * sorting, edits by name, and `load` and `save` in a temporary directory. The last test follows an
 * unreadable file through several saves and checks what is kept and what is logged.
 */
#include "client/config/world_list.h"

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/log.h"
#include "core/modload/test_mods.h"

namespace varnok::client {
namespace {

using modload::testing::TempDir;
using modload::testing::write_file;

// Mods and settings are left empty, so tests that need them fill them in afterwards.
WorldList::Entry local(std::string name, std::string path, std::uint64_t when) {
  return WorldList::Entry{std::move(name), WorldList::Local{std::move(path)}, {}, {}, when};
}

WorldList::Entry remote(std::string name, std::string address, std::uint64_t when) {
  return WorldList::Entry{std::move(name), WorldList::Remote{std::move(address)}, {}, {}, when};
}

std::vector<std::string> names(const WorldList& list) {
  std::vector<std::string> out;
  for (const auto& e : list.world) out.push_back(e.name);
  return out;
}

TEST(WorldList, EmptyListIsOneLine) {
  EXPECT_EQ(WorldList{}.render().value(), "world = []\n");
  // Three ways to hold no worlds: no text, an empty array, and a document whose one key is unknown
  // and therefore passed over.
  for (std::string_view text : {"", "world = []\n", "other = 1\n"}) {
    auto read = WorldList::deserialize(text);
    ASSERT_TRUE(read.ok()) << text;
    EXPECT_TRUE(read->world.empty());
  }
}

TEST(WorldList, RendersTheDocumentLayout) {
  WorldList list;
  WorldList::Entry first = local("Home", "C:\\worlds\\home", 1700000000);
  first.mods = {"base", "tools"};
  first.settings = {{"base:sea_level", 64}};
  // Assigned directly, not through `record`, so the layout is tested without any sorting.
  list.world = {first, remote("Friend", "example.net:47811", 1600000000)};
  const std::string expected =
      "[[world]]\n"
      "name = \"Home\"\n"
      "mods = [\n"
      "    \"base\",\n"
      "    \"tools\",\n"
      "]\n"
      "last_played = 1700000000\n"
      "\n"
      "[world.kind.local]\n"
      "path = 'C:\\worlds\\home'\n"
      "\n"
      "[world.settings]\n"
      "\"base:sea_level\" = 64\n"
      "\n"
      "[[world]]\n"
      "name = \"Friend\"\n"
      "mods = []\n"
      "last_played = 1600000000\n"
      "\n"
      "[world.kind.remote]\n"
      "address = \"example.net:47811\"\n"
      "\n"
      "[world.settings]\n";
  // The same literal is used in both directions, so writer and reader are each held to the layout,
  // not just to one another.
  EXPECT_EQ(list.render().value(), expected);
  auto back = WorldList::deserialize(expected);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), list);
}

TEST(WorldList, RenderThenReadIsTheIdentity) {
  WorldList list;
  // Quotes of both kinds and a line feed together force the escaped string form.
  WorldList::Entry odd = local("it's \"odd\"\n", "worlds/a b", 0);
  odd.mods = {"one"};
  // Covers the edges of keys and values: an empty key and a dotted one, which must be quoted, a
  // bare one, and both 0 and the largest 32-bit value.
  odd.settings = {{"", 0}, {"a-b_c", 4294967295u}, {"x.y", 7}};
  // The times run UINT64_MAX, 0, 5, 5, which is not newest first; the comparison holds because
  // `deserialize` does not sort. UINT64_MAX also does not fit the parser's signed integers, so it
  // takes the `take_big_unsigned` route.
  list.world = {local("Big", "/w", UINT64_MAX), odd, remote("", "[::1]:1", 5), local("Same", "s", 5)};
  auto text = list.render();
  ASSERT_TRUE(text.ok());
  auto back = WorldList::deserialize(text.value());
  ASSERT_TRUE(back.ok()) << back.error() << "\n" << text.value();
  EXPECT_EQ(back.value(), list);
}

TEST(WorldList, ReaderFillsDefaultsAndIgnoresUnknownKeys) {
  // The first entry gives its kind as an inline table and the second under a header; both must
  // read alike. The first has no `last_played`, which then reads as 0, and its unknown keys are
  // ignored at entry level and inside the variant.
  auto read = WorldList::deserialize(
      "top = 1\n"
      "[[world]]\nname = \"a\"\nkind = { local = { path = \"p\", extra = 1 } }\nextra = true\n"
      "[[world]]\nname = \"b\"\nlast_played = 9\n[world.kind.remote]\naddress = \"h:1\"\n");
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->world.size(), 2u);
  EXPECT_EQ(read->world[0], local("a", "p", 0));
  EXPECT_EQ(read->world[1], remote("b", "h:1", 9));
}

TEST(WorldList, ReaderRefusesBadShapes) {
  struct Case {
    std::string_view text;
    std::string_view fault;
  };
  // The entry with `name = 5` has no kind either, yet the type fault is expected, since missing
  // fields are checked last. The empty fault of the final case accepts any message, because there
  // the wording comes from the parser.
  const Case cases[] = {
      {"[[world]]\nkind = { local = { path = \"p\" } }\n", "missing field `name`"},
      {"[[world]]\nname = \"a\"\n", "missing field `kind`"},
      {"[[world]]\nname = \"a\"\nkind = \"local\"\n", "invalid type: unit variant"},
      {"[[world]]\nname = \"a\"\nkind = {}\n", "wanted exactly 1 element, found 0 elements"},
      {"[[world]]\nname = \"a\"\nkind = { local = { path = \"p\" }, remote = { address = \"a\" } }\n",
       "wanted exactly 1 element, more than 1 element"},
      {"[[world]]\nname = \"a\"\nkind = { moon = { path = \"p\" } }\n",
       "unknown variant `moon`, expected `local` or `remote`"},
      {"[[world]]\nname = \"a\"\n[world.kind.local]\nroute = \"p\"\n", "missing field `path`"},
      {"[[world]]\nname = \"a\"\nlast_played = -1\n[world.kind.local]\npath = \"p\"\n",
       "invalid value: integer `-1`, expected u64"},
      {"[[world]]\nname = \"a\"\n[world.kind.local]\npath = \"p\"\n[world.settings]\nx = 4294967296\n",
       "invalid value: integer `4294967296`, expected u32"},
      {"[[world]]\nname = \"a\"\n[world.kind.local]\npath = \"p\"\n[world.settings]\nx = -1\n",
       "invalid value: integer `-1`, expected u32"},
      {"[[world]]\nname = 5\n", "invalid type: integer `5`, expected a string"},
      {"world = 5\n", "invalid type: integer `5`, expected a sequence"},
      {"world = [\n", ""},
  };
  for (const Case& k : cases) {
    auto read = WorldList::deserialize(k.text);
    ASSERT_FALSE(read.ok()) << k.text;
    // Compared as a prefix because the message goes on with the line and column.
    EXPECT_TRUE(read.error().starts_with(k.fault)) << k.text << "\n" << read.error();
  }
  // 4294967295 is the largest value that fits 32 bits; the table above shows that one more is
  // refused.
  auto settings_ok = WorldList::deserialize(
      "[[world]]\nname = \"a\"\n[world.kind.local]\npath = \"p\"\n[world.settings]\nx = 4294967295\n");
  ASSERT_TRUE(settings_ok.ok());
  EXPECT_EQ(settings_ok->world[0].settings.at("x"), 4294967295u);
}

TEST(WorldList, LoadSortsNewestFirstStably) {
  TempDir dir;
  auto path = dir.path() / "worlds.toml";
  WorldList unsorted;
  // The two entries at time 5 stand apart with a newer one between them, so their order after
  // loading shows that the sort is stable.
  unsorted.world = {local("old", "o", 1), local("tie1", "t", 5), local("new", "n", 9), local("tie2", "t", 5),
                    local("none", "z", 0)};
  write_file(path, unsorted.render().value());
  auto loaded = WorldList::load(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(names(loaded.value()), (std::vector<std::string>{"new", "tie1", "tie2", "old", "none"}));
}

TEST(WorldList, RecordForgetAndSettings) {
  WorldList list;
  list.world = {local("a", "a", 9), local("dup", "d1", 5), local("b", "b", 5), local("dup", "d2", 1)};
  // Both `dup` entries, at 5 and 1, are removed and the new one is appended at 9. It ties with `a`
  // and so lands behind it, in front of `b`.
  list.record(local("dup", "d3", 9));
  EXPECT_EQ(names(list), (std::vector<std::string>{"a", "dup", "b"}));
  EXPECT_EQ(std::get<WorldList::Local>(list.world[1].kind).path, "d3");

  list.record(local("c", "c", 5));  // an equal time goes behind the older entry
  EXPECT_EQ(names(list), (std::vector<std::string>{"a", "dup", "b", "c"}));

  WorldList before = list;
  // An unknown name must be a quiet no-op for both edits.
  list.forget("nobody");
  list.set_world_settings("nobody", {{"x", 1}});
  EXPECT_EQ(list, before);

  list.set_world_settings("b", {{"x", 1}});
  // The second call replaces the whole map, so `x` is gone instead of being merged with `y`.
  list.set_world_settings("b", {{"y", 2}});
  EXPECT_EQ(list.world[2].settings, (std::map<std::string, std::uint32_t>{{"y", 2}}));
  list.set_world_settings("b", {});
  EXPECT_TRUE(list.world[2].settings.empty());

  list.forget("dup");
  EXPECT_EQ(names(list), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(WorldList, SaveCreatesTheDirectoryAndReadsBack) {
  TempDir dir;
  // Neither `new` nor `data` exists yet, so `save` has to create both levels.
  auto path = dir.path() / "new" / "data" / "worlds.toml";
  WorldList list;
  list.record(local("w", "w", 3));
  ASSERT_TRUE(list.save(path).ok());
  auto loaded = WorldList::load(path);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value(), list);

  EXPECT_TRUE(WorldList::load(dir.path() / "absent.toml")->world.empty());

  WorldList bad;
  // The byte 0xFF makes the path impossible to render, so this save must fail.
  bad.record(local("w", std::string("\xff"), 1));
  auto refused = bad.save(path);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "could not write the world list: path contains invalid UTF-8 characters");
  // The refused save must leave the earlier file readable and unchanged, which depends on
  // rendering before anything is replaced.
  EXPECT_EQ(WorldList::load(path).value(), list);
}

TEST(WorldList, UnreadableListIsKeptAsideBeforeTheFirstSave) {
  TempDir dir;
  auto path = dir.path() / "worlds.toml";
  // Well-formed TOML, but the negative time makes the list invalid, so `load` fails although the
  // text still names a world.
  const std::string broken = "[[world]]\nname = \"precious\"\nlast_played = -1\n";
  write_file(path, broken);
  auto loaded = WorldList::load(path);
  ASSERT_FALSE(loaded.ok());
  EXPECT_TRUE(loaded.error().message().starts_with(std::string("`").append(path.string()) + "` is not valid: "));

  // Must be in place before the first save, so that its warning is recorded.
  log::Capture capture;
  WorldList fresh;
  fresh.record(local("new", "n", 1));
  ASSERT_TRUE(fresh.save(path).ok());
  auto bad = dir.path() / "worlds.toml.bad";
  // The kept copy holds the old bytes exactly, because the file is renamed and not written anew.
  EXPECT_EQ(read_file(bad).value(), broken);
  EXPECT_EQ(WorldList::load(path).value(), fresh);
  auto warnings = capture.events();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, log::Level::Warn);
  EXPECT_EQ(warnings[0].field("from"), path.string());
  EXPECT_EQ(warnings[0].field("to"), bad.string());

  // Later saves go over the file the client wrote; the kept copy stays.
  fresh.record(local("newer", "n2", 2));
  ASSERT_TRUE(fresh.save(path).ok());
  EXPECT_EQ(read_file(bad).value(), broken);
  // Still one event: the second save found a readable list, so it moved nothing aside and logged
  // nothing.
  EXPECT_EQ(capture.events().size(), 1u);

  // A file that is not UTF-8 is kept aside the same way.
  write_file(path, "\xff\xfe");
  ASSERT_FALSE(WorldList::load(path).ok());
  ASSERT_TRUE(fresh.save(path).ok());
  // The newly kept file has taken the place of the earlier `.bad` copy, whose content is gone.
  EXPECT_EQ(read_file(bad).value(), "\xff\xfe");
}

}  // namespace
}  // namespace varnok::client
