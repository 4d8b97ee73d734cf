/*
 * Feeds small TOML texts through Config::parse and then server_options_from_config, so parser
 * defaults and the conversion are checked together. One test covers the clamping of the view
 * distances; the other compares an empty file with one that sets nearly everything.
 */
#include "server/run_options.h"

#include <gtest/gtest.h>

namespace varnok {
namespace {

// A text that fails to parse records a failure and yields a default Config, so the caller's checks
// still run. The error is read only on failure, because gtest evaluates the streamed message only
// then.
Config parsed(std::string_view text) {
  auto config = Config::parse(text, "c.toml");
  EXPECT_TRUE(config.ok()) << config.error().message();
  return config.ok() ? *config : Config{};
}

TEST(RunOptions, ViewDistancesAreClampedToWhatTheServerServes) {
  struct Case {
    std::string text;
    uint8_t view;
    uint8_t vertical;
  };
  // The empty text gives the file defaults, 8 and 12, which lie within the limits and pass
  // through.
  for (const auto& c : std::vector<Case>{{"", 8, 12},
                                         {"view_distance = 0\nvertical_view_distance = 0", 1, 1},
                                         {"view_distance = 40\nvertical_view_distance = 20", 32, 16},
                                         {"view_distance = 32\nvertical_view_distance = 16", 32, 16},
                                         {"view_distance = 255\nvertical_view_distance = 1", 32, 1}}) {
    ServerOptions options = server_options_from_config(parsed(c.text));
    EXPECT_EQ(options.view_distance, c.view) << c.text;
    EXPECT_EQ(options.vertical_view_distance, c.vertical) << c.text;
  }
}

TEST(RunOptions, CopiesTheFileAsWritten) {
  ServerOptions none = server_options_from_config(parsed(""));
  EXPECT_FALSE(none.seed);
  EXPECT_FALSE(none.mods_path);  // no default directory is put in its place
  EXPECT_FALSE(none.enabled_mods);
  EXPECT_FALSE(none.rcon);
  EXPECT_FALSE(none.cert_dir);
  EXPECT_EQ(none.world_path, "world");

  ServerOptions all = server_options_from_config(parsed(
      "seed = 18446744073709551615\nworld_path = \"w/x\"\nmods_path = \"m\"\nenabled_mods = []\n"
      "bind_addr = \"127.0.0.1:9\"\nmax_players = 3\noperators = [\"ab\"]\n"
      "[world_options]\n\"z:b\" = \"2\"\n\"a:b\" = \"1\"\n"
      "[rcon]\ntoken = \"0123456789abcdef\"\n"));
  EXPECT_EQ(all.seed, 18446744073709551615ull);
  EXPECT_EQ(all.world_path, "w/x");
  EXPECT_EQ(all.mods_path, std::filesystem::path("m"));
  ASSERT_TRUE(all.enabled_mods);
  // An empty list must stay distinct from an absent one, which line of the file above leaves
  // unset.
  EXPECT_TRUE(all.enabled_mods->empty());
  EXPECT_EQ(all.bind_addr.to_string(), "127.0.0.1:9");
  EXPECT_EQ(all.max_players, 3u);
  EXPECT_EQ(all.operators, std::vector<std::string>{"ab"});
  // The text lists "z:b" first, so this order shows the sorting by key.
  EXPECT_EQ(all.world_options,
            (std::vector<std::pair<std::string, std::string>>{{"a:b", "1"}, {"z:b", "2"}}));
  ASSERT_TRUE(all.rcon);
  // The rcon table sets only a token; this address is the config's default.
  EXPECT_EQ(all.rcon->bind_addr.to_string(), "127.0.0.1:47812");
  EXPECT_EQ(all.rcon->token, "0123456789abcdef");
}

}  // namespace
}  // namespace varnok
