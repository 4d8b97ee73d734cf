#include "server/handle/open_world.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/persist/sqlite.h"
#include "core/persist/test_dir.h"
#include "core/script/test_support.h"

namespace varnok::handle {
namespace {

// Which options a start plays with: an existing world's stored ones always, whatever the
// configuration lists, and none when it has none, down to a database with no `meta` table.
TEST(SettleWorldOptions, AnExistingWorldPlaysWithWhatItStoredAndNothingElse) {
  struct Case {
    const char* what;
    // Makes world.sqlite in the directory, or nothing.
    std::function<void(sqlite::Connection&)> database;
    TextPairs expected;
  };
  const TextPairs configured{{"m:biome", "taiga"}};
  auto with_meta = [](std::string_view value) {
    return [value](sqlite::Connection& c) {
      ASSERT_TRUE(c.execute_batch("CREATE TABLE meta (key TEXT PRIMARY KEY, value BLOB NOT NULL)").ok());
      if (value.empty()) return;
      const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(value.data()), value.size());
      ASSERT_TRUE(c.execute("INSERT INTO meta (key, value) VALUES ('world_options', ?1)", {sqlite::Blob{bytes}}).ok());
    };
  };
  const Case cases[] = {
      {"a new world", nullptr, configured},
      {"a database with no meta table",
       [](sqlite::Connection& c) { ASSERT_TRUE(c.execute_batch("CREATE TABLE chunks (x INTEGER)").ok()); }, {}},
      {"a meta table without the row", with_meta(""), {}},
      {"stored options", with_meta("m:biome\tsavanna\nm:rivers\twide\tand deep"),
       {{"m:biome", "savanna"}, {"m:rivers", "wide\tand deep"}}},
      {"text that is not UTF-8", with_meta("m:biome\t\xff\xfe"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    varnok::testing::TestDir dir;
    if (c.database) {
      auto conn = sqlite::Connection::open(dir.path() / std::string(kWorldFile));
      ASSERT_TRUE(conn.ok());
      c.database(*conn);
    }
    ServerOptions options;
    options.world_path = dir.path();
    options.world_options = configured;
    auto settled = settle_world_options(options);
    ASSERT_TRUE(settled.ok()) << settled.error().message();
    EXPECT_EQ(*settled, c.expected);
  }
}

// The tools as clients get them, in registration order: a tool that gave no name shows its id,
// and each brush by its word.
TEST(ToolTable, NamesDefaultToTheIdAndBrushesAreWords) {
  script::ModVm vm = script::testing::new_vm();
  script::testing::load(vm, "m", R"(
    game.register_tool{id = 'chisel', brush = 'subnode'}
    game.register_tool{id = 'pick', name = 'Pick', default = true}
  )");
  const std::vector<wire::ToolEntry> expected{{"m:chisel", "m:chisel", "subnode", false},
                                              {"m:pick", "Pick", "block", true}};
  EXPECT_EQ(tool_table(&vm), expected);
  EXPECT_TRUE(tool_table(nullptr).empty());
}

}  // namespace
}  // namespace varnok::handle
