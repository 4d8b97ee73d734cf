/*
 * Feeds short TOML texts to Config::parse and files on disk to Config::load, then compares the
 * result with the values or error text an operator would see. Failures are told apart by kind:
 * Parse for text, types, ranges and keys the reader turns down, Invalid for a well-typed document
 * that breaks a rule, Read for a file that cannot be had as text. Most cases sit in tables walked
 * by one loop, which prints the failing row. The wording of errors is pinned too, so changing a
 * message means changing its row.
 */
#include "server/config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/persist/test_dir.h"

namespace varnok {
namespace {

// The second argument only names the file in errors, so no `server.toml` has to exist; the
// expected messages below rely on this name.
Result<Config, ConfigError> parse(std::string_view text) { return Config::parse(text, "server.toml"); }

// No top-level key is required. The literals repeat the defaults in Config, so changing a default
// there fails here.
TEST(Config, EmptyFileTakesEveryDefault) {
  auto c = parse("");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->bind_addr.to_string(), "0.0.0.0:47811");
  EXPECT_EQ(c->world_path, "world");
  EXPECT_EQ(c->max_players, 16u);
  // Unset is kept apart from 0, which is a seed an operator may write.
  EXPECT_FALSE(c->seed.has_value());
  EXPECT_TRUE(c->world_options.empty());
  EXPECT_TRUE(c->operators.empty());
  EXPECT_FALSE(c->mods_path.has_value());
  EXPECT_FALSE(c->enabled_mods.has_value());
  EXPECT_EQ(c->view_distance, 8);
  EXPECT_EQ(c->vertical_view_distance, 12);
  EXPECT_FALSE(c->rcon.has_value());
}

// Each top-level value differs from its default, so a key that is accepted but never stored shows
// up.
TEST(Config, ReadsEveryKey) {
  auto c = parse(R"(
bind_addr = "[::]:47811"
world_path = "worlds/a"
max_players = 4
seed = 18446744073709551615
operators = ["00112233445566778899aabbccddeeff"]
mods_path = "mods"
enabled_mods = ["base", "trees"]
view_distance = 255
vertical_view_distance = 0
[world_options]
"base:size" = "large"
"base:a" = "x"
[rcon]
token = "0123456789abcdef"
)");
  ASSERT_TRUE(c.ok()) << c.error().to_error().to_string();
  EXPECT_EQ(c->bind_addr.to_string(), "[::]:47811");
  EXPECT_EQ(c->world_path, "worlds/a");
  EXPECT_EQ(c->max_players, 4u);
  // This is 2^64 - 1, twice the reach of a signed 64-bit integer, so it must not pass through one.
  EXPECT_EQ(c->seed, 18446744073709551615ull);
  EXPECT_EQ(c->operators.size(), 1u);
  EXPECT_EQ(c->mods_path, std::filesystem::path("mods"));
  EXPECT_EQ(c->enabled_mods, (std::vector<std::string>{"base", "trees"}));
  // 255 and 0 are the two ends of uint8_t; neither distance has a minimum above zero, unlike
  // max_players.
  EXPECT_EQ(c->view_distance, 255);
  EXPECT_EQ(c->vertical_view_distance, 0);
  ASSERT_EQ(c->world_options.size(), 2u);
  // The map sorts its keys, so "base:a" comes first although the file lists "base:size" before it.
  EXPECT_EQ(c->world_options.begin()->first, "base:a");
  ASSERT_TRUE(c->rcon.has_value());
  // A table with only a token keeps the default RCON address.
  EXPECT_EQ(c->rcon->bind_addr.to_string(), "127.0.0.1:47812");
  EXPECT_EQ(c->rcon->token, "0123456789abcdef");
}

TEST(Config, SeedsCoverTheUnsignedRange) {
  struct Case {
    const char* text;
    std::optional<uint64_t> seed;  // nullopt: refused
  };
  // The rows step across 2^63 - 1 and 2^64 - 1: one past the first is still a seed, one past the
  // second is refused rather than wrapped to 0. Underscores, hex and a trailing comment must work
  // for the large values too. In the last row the seed stands under [rcon], where it is not a
  // known key, so its size must not get it accepted.
  const Case cases[] = {
      {"seed = 0", 0},
      {"seed = 9223372036854775807", 9223372036854775807ull},
      {"seed = 9223372036854775808", 9223372036854775808ull},
      {"seed = 18_446_744_073_709_551_615 # max", 18446744073709551615ull},
      {"seed = 0xFFFFFFFFFFFFFFFF", 18446744073709551615ull},
      {"seed = 18446744073709551616", std::nullopt},
      {"seed = -1", std::nullopt},
      {"seed = \"5\"", std::nullopt},
      {"[rcon]\ntoken = \"0123456789abcdef\"\nseed = 9223372036854775808", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    if (!c.seed) {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().kind, ConfigError::Kind::Parse) << c.text;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().to_error().to_string();
    // Compares the optionals, so a seed that was dropped fails as well as a wrong one.
    EXPECT_EQ(r->seed, c.seed) << c.text;
  }
}

TEST(Config, ParseFailuresCarryTheReadersText) {
  struct Case {
    const char* text;
    const char* fault;  // a piece of the cause's text
  };
  // Columns count from 1 and point at the value: `max_players = ` is 14 characters, so its value
  // starts at column 15. Unquoted text that is no TOML value is echoed back in quotes, without the
  // trailing space or comment, while a valid value of the wrong type gets a stock example. The
  // array form of `rcon` is positional and needs both elements; the default address does not fill
  // in for a missing one.
  const Case cases[] = {
      {"max_player = 3",
       "unknown field `max_player`, expected one of `bind_addr`, `world_path`, `max_players`, `seed`, "
       "`world_options`, `operators`, `mods_path`, `enabled_mods`, `view_distance`, `vertical_view_distance`, "
       "`rcon`"},
      {"max_players = -1",
       "line 1, column 15: `max_players` takes a whole number up to 4294967295, written without quotes, such as "
       "`max_players = 16`"},
      {"max_players = \"16\"",
       "line 1, column 15: `max_players` takes a whole number up to 4294967295, written without quotes, such as "
       "`max_players = 16`"},
      {"max_players = 4294967296", "`max_players` takes a whole number up to 4294967295"},
      {"view_distance = 256",
       "`view_distance` takes a whole number up to 255, written without quotes, such as `view_distance = 8`"},
      {"view_distance = 1.5", "`view_distance` takes a whole number up to 255"},
      {"vertical_view_distance = \"4\"", "`vertical_view_distance` takes a whole number up to 255"},
      {"bind_addr = \"localhost:47811\"",
       "invalid socket address syntax: `bind_addr` takes an IP address and a port in quotes, such as "
       "`bind_addr = \"0.0.0.0:47811\"`"},
      {"bind_addr = 47811",
       "invalid type: `bind_addr` takes an IP address and a port in quotes, such as `bind_addr = \"0.0.0.0:47811\"`"},
      // Unquoted text reads to the parser as a time, a date or a number.
      {"bind_addr = 127.0.0.1:47811",
       "line 1, column 13: `bind_addr` takes text in quotes: write `bind_addr = \"127.0.0.1:47811\"`"},
      {"world_path = 2024-01-01", "line 1, column 14: `world_path` takes text in quotes, such as `world_path = \"world\"`"},
      {"mods_path = 3", "`mods_path` takes text in quotes, such as `mods_path = \"mods\"`"},
      {"seed = 3\nmods_path = mods ", "line 2, column 13: `mods_path` takes text in quotes: write `mods_path = \"mods\"`"},
      {"[rcon]\nbind_addr = 127.0.0.1:47812\ntoken = \"0123456789abcdef\"",
       "line 2, column 13: `bind_addr` takes text in quotes: write `bind_addr = \"127.0.0.1:47812\"`"},
      {"bind_addr = 127.0.0.1:47811 # the public one",
       "line 1, column 13: `bind_addr` takes text in quotes: write `bind_addr = \"127.0.0.1:47811\"`"},
      // A key that takes no text keeps the parser's words.
      {"seed = 12:00", "line 1, column"},
      {"[world_options]\n\"m:o\" = 3", "invalid type: integer `3`, expected a string"},
      {"[rcon]\nbind_addr = \"127.0.0.1:1\"", "line 1, column 1: the key `token` is missing from this table"},
      {"[rcon]\ntoken = \"0123456789abcdef\"\nport = 3", "unknown field `port`, expected `bind_addr` or `token`"},
      {"rcon = [\"127.0.0.1:1\"]", "invalid length 1, expected struct RconConfig with 2 elements"},
      {"rcon = []", "invalid length 0, expected struct RconConfig with 2 elements"},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind, ConfigError::Kind::Parse) << c.text;
    // The outer message is the same for each row; the detail lives in the cause and shows only in
    // the chain built by to_error().
    EXPECT_EQ(r.error().message(), "could not parse config file `server.toml`");
    std::string chain = r.error().to_error().to_string();
    EXPECT_NE(chain.find(c.fault), std::string::npos) << chain;
  }
}

TEST(Config, RulesRunInOrder) {
  const std::string kLoopback = ". This protocol has no transport encryption; tunnel over SSH for remote access.";
  struct Case {
    std::string text;
    std::string reason;  // empty: accepted
  };
  // Only the first broken rule is reported: the second row also has a public address and a short
  // token, yet names max_players alone. All of 127.x.x.x counts as loopback, but the IPv4-mapped
  // form does not. The token is measured without its surrounding white space, so two spaces, 12
  // characters and two spaces make 12, not 16. U+3000 counts as white space as well.
  const Case cases[] = {
      {"max_players = 0", "max_players must be at least 1"},
      {"max_players = 0\n[rcon]\nbind_addr = \"0.0.0.0:1\"\ntoken = \"x\"", "max_players must be at least 1"},
      {"[rcon]\nbind_addr = \"0.0.0.0:47812\"\ntoken = \"0123456789abcdef\"",
       "rcon.bind_addr must be a loopback address such as \"127.0.0.1:47812\", not 0.0.0.0:47812" + kLoopback},
      {"[rcon]\nbind_addr = \"192.168.1.2:47812\"\ntoken = \"0123456789abcdef\"",
       "rcon.bind_addr must be a loopback address such as \"127.0.0.1:47812\", not 192.168.1.2:47812" + kLoopback},
      {"[rcon]\nbind_addr = \"[::ffff:127.0.0.1]:47812\"\ntoken = \"0123456789abcdef\"",
       "rcon.bind_addr must be a loopback address such as \"127.0.0.1:47812\", not [::ffff:127.0.0.1]:47812" +
           kLoopback},
      {"[rcon]\nbind_addr = \"127.5.5.5:9000\"\ntoken = \"0123456789abcdef\"", ""},
      {"rcon = [\"[::1]:9000\", \"0123456789abcdef\"]", ""},
      {"[rcon]\ntoken = \"                \"", "rcon.token must not be empty"},
      {"[rcon]\ntoken = \"0123456789abcde\"",
       "rcon.token must be at least 16 characters, such as `token = \"<16 or more random characters>\"`; a short "
       "token on a port with `stop` and `rebind` on it is worth guessing"},
      {"[rcon]\ntoken = \"  0123456789ab  \"",
       "rcon.token must be at least 16 characters, such as `token = \"<16 or more random characters>\"`; a short "
       "token on a port with `stop` and `rebind` on it is worth guessing"},
      {"[rcon]\ntoken = \" \\t0123456789abcdef\\u3000\"", ""},
      {"[rcon]\ntoken = \"\\u3000\\u3000\\u3000\\u3000\\u3000\\u3000 \"", "rcon.token must not be empty"},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    if (c.reason.empty()) {
      EXPECT_TRUE(r.ok()) << c.text;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind, ConfigError::Kind::Invalid);
    // Compares the whole message, so no second rule's text can slip in behind the first.
    EXPECT_EQ(r.error().message(), "invalid config in `server.toml`: " + c.reason);
  }
}

TEST(Config, LoadReportsUnreadableFilesWithTheSystemsWords) {
  testing::TestDir dir;
  auto missing = Config::load(dir.path() / "none.toml");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ConfigError::Kind::Read);
  // The cause is the operating system's own text for a missing file, set on a line below the path.
  EXPECT_EQ(missing.error().to_error().to_string(),
            "could not read config file `" + (dir.path() / "none.toml").string() +
                "`\n  caused by: No such file or directory");

  auto latin1 = dir.path() / "latin1.toml";
  // Byte E9 is an accented letter in Latin-1, but in UTF-8 it opens a three-byte sequence, which
  // the quote after it breaks. The unnamed stream closes at the end of the statement, so the bytes
  // are on disk before load runs.
  std::ofstream(latin1) << "world_path = \"caf\xe9\"\n";
  auto bad = Config::load(latin1);
  ASSERT_FALSE(bad.ok());
  // Bad encoding counts as a failure to read, since the text never reaches the TOML parser.
  EXPECT_EQ(bad.error().kind, ConfigError::Kind::Read);
  EXPECT_NE(bad.error().to_error().to_string().find("valid UTF-8"), std::string::npos);
}

}  // namespace
}  // namespace varnok
