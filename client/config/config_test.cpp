/*
 * Checks the settings code from both sides: which text it accepts and how it words a refusal, and
 * what it writes back byte for byte. Text goes straight to deserialize_config where value types
 * matter, and through load_config on a real file where range rules or file errors matter, because
 * the reader alone does not apply the range rules. Several tests close the circle by rendering a
 * record and reading it again. The case tables hold full messages, so rewording an error means
 * changing it here too. Tests that touch the disk make their own TempDir and share no files.
 */
#include "client/config/config.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/files.h"
#include "core/modload/test_mods.h"

namespace varnok::client::config {
namespace {

using modload::testing::TempDir;
using modload::testing::write_file;

// Compared byte for byte with a saved default record, so a new default, key order or number format
// must be repeated here. The volumes tables come last because in TOML a bare key after a table
// header would belong to that table. No data_path line appears, since an unset optional is left
// out.
constexpr std::string_view kDefaultDocument =
    "menu = true\n"
    "server = \"embedded\"\n"
    "display_name = \"player\"\n"
    "world_path = \"singleplayer\"\n"
    "mods_path = \"game\"\n"
    "view_distance = 8\n"
    "vertical_view_distance = 12\n"
    "render_mode = \"textured\"\n"
    "lighting_mode = \"classic\"\n"
    "shadow_quality = \"medium\"\n"
    "clouds = \"low\"\n"
    "vsync = true\n"
    "debug_overlay = false\n"
    "ui_scale = 1.25\n"
    "fog_chunks = 24\n"
    "hud_visible = true\n"
    "fov_degrees = 70.0\n"
    "mouse_sensitivity = 0.002\n"
    "fly_speed = 12.0\n"
    "\n"
    "[volumes]\n"
    "master = 0.7\n"
    "\n"
    "[volumes.buses]\n"
    "ambient = 0.8\n"
    "effects = 0.8\n"
    "music = 0.8\n"
    "ui = 0.8\n";

std::string read_back(const std::filesystem::path& path) { return read_file(path).value(); }

// The reader's fault without its position lines.
std::string fault_of(std::string_view text) {
  auto read = deserialize_config(text);
  // Marks accepted text, so a case that expects just some refusal can compare against it.
  if (read.ok()) return "(read)";
  // The reader's text is the place, then the fault.
  const std::string& m = read.error().message();
  // Cuts at the first ": " and only when a place leads the text, so a fault with its own colon,
  // such as "invalid value: integer `256`, expected u8", stays whole.
  return m.starts_with("line ") ? m.substr(m.find(": ") + 2) : m;
}

TEST(ClientConfig, DefaultRecordSavesAsTheFixedDocumentAndReadsBack) {
  TempDir dir;
  auto path = dir.path() / "client.toml";
  // Stops the test on failure, since both checks below read the file this call writes.
  ASSERT_TRUE(save_config(default_config(), path).ok());
  EXPECT_EQ(read_back(path), kDefaultDocument);
  auto loaded = load_config(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_error();
  EXPECT_EQ(loaded.value(), default_config());
}

TEST(ClientConfig, EmptyOrCommentOnlyDocumentsReadAsDefaults) {
  for (std::string_view text : {"", "# nothing here\n", "\n\n"}) {
    auto read = deserialize_config(text);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), default_config()) << text;
  }
  // One key present changes that field alone; the others keep their defaults.
  auto only_menu = deserialize_config("menu = false\n");
  Config expected = default_config();
  expected.menu = false;
  EXPECT_EQ(only_menu.value(), expected);
}

TEST(ClientConfig, MissingFileGivesDefaultsAndCreatesNothing) {
  TempDir dir;
  auto path = dir.path() / "client.toml";
  auto loaded = load_config(path);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value(), default_config());
  // Loading must not write the defaults to disk as a side effect.
  EXPECT_FALSE(std::filesystem::exists(path));
  // parse_config treats the missing file as any other read failure.
  auto parsed = parse_config(path);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().kind, ConfigError::Kind::Read);
  // to_string puts the system's error on a second line after "caused by", while the first line
  // names the file.
  EXPECT_EQ(parsed.error().to_error().to_string(),
            "could not read config file `" + path.string() + "`\n  caused by: No such file or directory");
}

TEST(ClientConfig, ValuesAreWrittenBackInTheFixedLayout) {
  // The input is loose on purpose: keys out of order, integers for floats, padding and upper case
  // around "embedded", and "fine" as another name for high clouds. The unknown key inside
  // [volumes] is tolerated, unlike one at the top level, and is dropped on writing.
  auto read = deserialize_config(
      "fly_speed = 3\n"
      "fov_degrees = 90\n"
      "server = \"  EMBEDDED \"\n"
      "clouds = \"fine\"\n"
      "data_path = 'C:\\Users\\me'\n"
      "[volumes]\nmaster = 1\nextra = \"gone\"\n"
      "[volumes.buses]\nzeta = 0.5\n\"odd bus\" = 0.25\n");
  ASSERT_TRUE(read.ok()) << read.error();
  const Config& c = read.value();
  EXPECT_EQ(c.fov_degrees, 90.0f);
  EXPECT_TRUE(c.server.is_embedded());
  EXPECT_EQ(c.clouds, CloudQuality::High);
  auto text = render_config(c).value();
  // The leading newline ties the match to the start of a line, so a longer key ending in the same
  // words cannot satisfy it.
  EXPECT_NE(text.find("\nfov_degrees = 90.0\n"), std::string::npos) << text;
  // Buses come out sorted by name, "odd bus" before "zeta", although they were read the other way
  // round. The file's buses replace the default ones: a merged "ambient" would stand between the
  // header and "odd bus" and break this match. The quotes around "odd bus" are needed because a
  // bare TOML key cannot hold a space.
  EXPECT_NE(text.find("\nfly_speed = 3.0\ndata_path = 'C:\\Users\\me'\n\n[volumes]\nmaster = 1.0\n\n"
                      "[volumes.buses]\n\"odd bus\" = 0.25\nzeta = 0.5\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("server = \"embedded\"\n"), std::string::npos);
  EXPECT_NE(text.find("clouds = \"high\"\n"), std::string::npos);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(deserialize_config(text).value(), c);
}

TEST(ClientConfig, AddressesReadAndWriteInCanonicalForm) {
  struct Case {
    std::string_view written;
    std::string_view saved;
  };
  for (Case k : {Case{"127.0.0.1:47811", "127.0.0.1:47811"}, Case{" [::1]:47811\t", "[::1]:47811"},
                 Case{"Embedded", "embedded"}, Case{" localhost:47811 ", "localhost:47811"},
                 Case{"play.example.net:4433", "play.example.net:4433"}}) {
    auto target = ServerTarget::parse(k.written);
    ASSERT_TRUE(target.ok()) << k.written << ": " << target.error();
    // Guards against a target that falls back to embedded when its text meant a server; only the
    // "Embedded" row may give one.
    EXPECT_FALSE(target->is_embedded() && k.saved != "embedded") << k.written;
    EXPECT_EQ(target->to_string(), k.saved);
    // Written back, the file reads the same target again.
    Config c = default_config();
    c.server = *target;
    auto again = deserialize_config(render_config(c).value());
    ASSERT_TRUE(again.ok()) << k.written;
    EXPECT_EQ(again->server, *target) << k.written;
  }
  // A name stays a name: nothing is looked up while the settings are read.
  auto named = ServerTarget::parse("localhost:47811").value();
  // Even a name as familiar as localhost leaves the address unset and is kept as text.
  EXPECT_FALSE(named.address);
  EXPECT_EQ(named.named, "localhost:47811");
}

TEST(ClientConfig, HostAndPortFaultsNameWhatIsWrong) {
  struct Case {
    std::string_view text;
    std::string_view fault;  // empty: accepted
    std::string_view host = {};
    uint16_t port = 0;
  };
  const Case cases[] = {
      {"localhost:47811", "", "localhost", 47811},
      {"[::1]:9", "", "::1", 9},
      {"10.0.0.2:0", "", "10.0.0.2", 0},
      {"127.0.0.1", "`127.0.0.1` has no port; write the server as host:port, like `127.0.0.1:47811`"},
      {"127.0.0.1:", "`127.0.0.1:` has no port; write the server as host:port, like `127.0.0.1:47811`"},
      {"[::1]", "`[::1]` has no port; write the server as host:port, like `[::1]:47811`"},
      {"[::1]x", "`[::1]x` has `x` after its `]` where `:` and the port go"},
      {"[::1:47811", "`[::1:47811` opens a `[` and never closes it; an IPv6 address is written like `[::1]:47811`"},
      {"::1:47811",
       "`::1:47811` holds more than one `:`; an IPv6 address goes in square brackets before the port, like "
       "`[::1]:47811`"},
      {":47811", "`:47811` has no host before its port; write the server as host:port, like `127.0.0.1:47811`"},
      {"host:65536", "`host:65536` has no usable port: `65536` is not a number from 0 to 65535"},
      {"host:http", "`host:http` has no usable port: `http` is not a number from 0 to 65535"},
      {"host:-1", "`host:-1` has no usable port: `-1` is not a number from 0 to 65535"},
      {"", "a server needs an address: host:port, like `127.0.0.1:47811`"},
  };
  for (const Case& k : cases) {
    auto split = split_host_port(k.text);
    if (k.fault.empty()) {
      ASSERT_TRUE(split.ok()) << k.text << ": " << split.error();
      EXPECT_EQ(split->host, k.host);
      EXPECT_EQ(split->port, k.port);
    } else {
      ASSERT_FALSE(split.ok()) << k.text;
      EXPECT_EQ(split.error(), k.fault);
      // The settings file refuses the same text with the same words.
      auto target = ServerTarget::parse(k.text);
      ASSERT_FALSE(target.ok()) << k.text;
      EXPECT_EQ(target.error(), k.fault);
    }
  }
}

TEST(ClientConfig, ReaderRefusesWithItsTexts) {
  // Follows the order of the record's fields, with `volumes` third, and not the order of the file,
  // where the volumes tables come last.
  const std::string keys =
      "one of `menu`, `server`, `volumes`, `display_name`, `world_path`, `mods_path`, `view_distance`, "
      "`vertical_view_distance`, `render_mode`, `lighting_mode`, `shadow_quality`, `clouds`, `vsync`, "
      "`debug_overlay`, `ui_scale`, `fog_chunks`, `hud_visible`, `fov_degrees`, `mouse_sensitivity`, "
      "`fly_speed`, `data_path`";
  struct Case {
    std::string_view text;
    std::string fault;
  };
  // Names of variants are case-sensitive, unlike "embedded". Clouds take seven names for four
  // qualities, so "coarse" is known there but refused for shadows. An integer key refuses 8.0
  // although it is whole. A [volumes] table may be left out altogether, but once present it needs
  // both `master` and `buses`. The padded server name is quoted without its spaces.
  const Case cases[] = {
      {"Menu = true\n", "unknown field `Menu`, expected " + keys},
      {"fov = 90\n", "unknown field `fov`, expected " + keys},
      {"server = \"127.0.0.1\"\n",
       "`127.0.0.1` has no port; write the server as host:port, like `127.0.0.1:47811`"},
      {"server = \" play.example.net \"\n",
       "`play.example.net` has no port; write the server as host:port, like `play.example.net:47811`"},
      {"render_mode = \"Textured\"\n", "unknown variant `Textured`, expected one of `textured`, `flat`, `wireframe`"},
      {"shadow_quality = \"coarse\"\n", "unknown variant `coarse`, expected one of `off`, `low`, `medium`, `high`"},
      {"clouds = \"Low\"\n",
       "unknown variant `Low`, expected one of `off`, `coarse`, `low`, `medium`, `normal`, `fine`, `high`"},
      {"view_distance = 256\n", "invalid value: integer `256`, expected u8"},
      {"view_distance = -1\n", "invalid value: integer `-1`, expected u8"},
      {"view_distance = 8.0\n", "invalid type: floating point `8.0`, expected u8"},
      {"menu = \"yes\"\n", "invalid type: string \"yes\", expected a boolean"},
      {"volumes = 3\n", "invalid type: integer `3`, expected struct Volumes"},
      {"[volumes]\nmaster = 0.5\n", "missing field `buses`"},
      {"[volumes]\n[volumes.buses]\n", "missing field `master`"},
      {"[volumes]\nmaster = \"loud\"\n", "invalid type: string \"loud\", expected f32"},
      {"menu = true\nmenu = false\n", ""},  // the TOML reader's own fault
  };
  for (const Case& k : cases) {
    std::string fault = fault_of(k.text);
    if (k.fault.empty()) {
      // The wording of a duplicate key belongs to the TOML reader, so the test asks only that the
      // text is refused.
      EXPECT_NE(fault, "(read)") << k.text;
    } else {
      EXPECT_EQ(fault, k.fault) << k.text;
    }
  }
}

// A fault the reader names by the program's type (u8, f32) says in words what the key takes.
TEST(ClientConfig, TypeFaultsSayWhatTheKeyTakesInWords) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"view_distance = 256\n", "this key takes a whole number from 0 to 255"},
      {"fog_chunks = 8.5\n", "this key takes a whole number from 0 to 255"},
      {"fov_degrees = \"wide\"\n", "this key takes a number, such as 0.5 or 12"},
  };
  for (const auto& [text, words] : cases) {
    auto read = deserialize_config(text);
    ASSERT_FALSE(read.ok()) << text;
    // The plain words travel as the cause beneath the typed fault, so it must exist before the
    // next line follows the pointer.
    ASSERT_NE(read.error().cause(), nullptr) << text;
    EXPECT_EQ(read.error().cause()->message(), words) << text;
  }
}

TEST(ClientConfig, ReaderTakesEveryValueOfTheRightType) {
  // Shows that reading checks types and not ranges: 0 and 255 are the ends of a u8, and an empty
  // name passes. 1e40 is above the largest float, about 3.4e38, and becomes infinity here;
  // validation is what turns infinity away.
  auto read = deserialize_config("view_distance = 0\nvertical_view_distance = 255\nfly_speed = 1e40\n"
                                 "display_name = \"\"\n[volumes]\nmaster = 0.5\nbuses = {}\n");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->view_distance, 0);
  EXPECT_EQ(read->vertical_view_distance, 255);
  EXPECT_TRUE(std::isinf(read->fly_speed));
  EXPECT_TRUE(read->volumes.buses.empty());
  // The header is written even with no buses under it, since a [volumes] table without `buses`
  // would be refused on the next read.
  EXPECT_NE(render_config(*read)->find("\n[volumes.buses]\n"), std::string::npos);
  EXPECT_TRUE(render_config(*read)->ends_with("[volumes.buses]\n"));
}

TEST(ClientConfig, ValidationReportsTheFirstBrokenRule) {
  TempDir dir;
  auto path = dir.path() / "client.toml";
  struct Case {
    std::string text;
    std::string message;  // empty: accepted
  };
  const std::string ascii33(33, 'x');
  std::string wide;
  // Eleven characters of three bytes make 33, one over the limit, which shows that bytes are
  // counted and not characters.
  for (int i = 0; i < 11; ++i) wide += "\xe2\x82\xac";  // €, three bytes
  // Rows sit on the edges of each rule. The field of view excludes both ends, so 1 and 179 fail
  // while 178.9 passes; the scale and the fog include theirs, so 0.75 and 32 pass. A name of
  // spaces counts as empty. 1e-45 rounds to the smallest float above zero and is still positive.
  // The second row breaks two rules and must report the name, which is checked first.
  const Case cases[] = {
      {"display_name = \"   \"\n", "display_name must not be empty"},
      {"display_name = \"\"\nfov_degrees = 500\n", "display_name must not be empty"},
      {"display_name = \"" + ascii33 + "\"\n",
       "display_name is 33 bytes, over the protocol's 32-byte limit — the server would refuse the join"},
      {"display_name = \"" + wide + "\"\n",
       "display_name is 33 bytes, over the protocol's 32-byte limit — the server would refuse the join"},
      {"fov_degrees = 179\n", "fov_degrees must be between 1 and 179, not 179"},
      {"fov_degrees = 1\n", "fov_degrees must be between 1 and 179, not 1"},
      {"fov_degrees = 178.9\n", ""},
      {"ui_scale = 1.3\n", "ui_scale must be between 0.75 and 1.25, not 1.3"},
      {"ui_scale = nan\n", "ui_scale must be between 0.75 and 1.25, not NaN"},
      {"ui_scale = 0.75\n", ""},
      {"fog_chunks = 1\n", "fog_chunks must be between 2 and 32, not 1"},
      {"fog_chunks = 33\n", "fog_chunks must be between 2 and 32, not 33"},
      {"fog_chunks = 32\n", ""},
      {"mouse_sensitivity = 0\n", "mouse_sensitivity must be positive, not 0"},
      {"mouse_sensitivity = 1e-45\n", ""},
      {"fly_speed = -1\n", "fly_speed must be positive, not -1"},
      {"fly_speed = inf\n", "fly_speed must be positive, not inf"},
  };
  for (const Case& k : cases) {
    write_file(path, k.text);
    auto loaded = load_config(path);
    if (k.message.empty()) {
      EXPECT_TRUE(loaded.ok()) << k.text;
      continue;
    }
    ASSERT_FALSE(loaded.ok()) << k.text;
    // Invalid, not Parse: the document itself was readable and a rule on its values failed.
    EXPECT_EQ(loaded.error().kind, ConfigError::Kind::Invalid);
    EXPECT_EQ(loaded.error().to_error().to_string(), "invalid config in `" + path.string() + "`: " + k.message);
  }
}

TEST(ClientConfig, FileFaultsNameTheFile) {
  TempDir dir;
  auto path = dir.path() / "client.toml";
  write_file(path, "menu = tru\n");
  auto parsed = load_config(path);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().kind, ConfigError::Kind::Parse);
  // The head names just the file; the reader's text with the line number is in the cause.
  EXPECT_EQ(parsed.error().to_error().message(), "could not parse config file `" + path.string() + "`");
  ASSERT_NE(parsed.error().to_error().cause(), nullptr);
  EXPECT_NE(parsed.error().to_error().cause()->message().find("line 1"), std::string::npos);

  // The byte 0xff never occurs in UTF-8, so the fault is reported as a failed read before any TOML
  // is parsed.
  write_file(path, "display_name = \"\xff\"\n");
  auto unreadable = load_config(path);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().kind, ConfigError::Kind::Read);
}

TEST(ClientConfig, WritingFailuresLeaveTheOldFile) {
  TempDir dir;
  auto path = dir.path() / "client.toml";
  write_file(path, "menu = false\n");
  Config bad_path = default_config();
  // A TOML document must be UTF-8, so this path cannot be rendered. Rendering comes before the
  // file is touched, which is why the old text is still there afterwards.
  bad_path.world_path = std::string("w\xff");
  auto refused = save_config(bad_path, path);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_error().to_string(),
            "invalid config in `" + path.string() + "`: path contains invalid UTF-8 characters");
  EXPECT_EQ(read_back(path), "menu = false\n");

  // The parent directory does not exist, and saving reports that instead of creating it.
  auto missing_dir = dir.path() / "nowhere" / "client.toml";
  auto failed = save_config(default_config(), missing_dir);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, ConfigError::Kind::Write);
  EXPECT_EQ(failed.error().to_error().to_string(),
            "could not write config file `" + missing_dir.string() + "`\n  caused by: No such file or directory");
}

TEST(ClientConfig, SavedRecordsReadBackEqual) {
  // Values are picked to strain the writer: quotes, a tab and a backslash in a string, a line
  // break in a bus name that must be escaped, and floats both tiny and huge.
  Config c = default_config();
  c.menu = false;
  c.server = ServerTarget::parse("[2001:db8::1]:9").value();
  c.display_name = "it's \"me\"\t\\";
  c.world_path = "worlds/a b";
  c.render_mode = RenderMode::Wireframe;
  c.lighting_mode = LightingMode::Beautiful;
  c.shadow_quality = ShadowQuality::Off;
  c.clouds = CloudQuality::Medium;
  c.ui_scale = 0.8f;
  c.fov_degrees = 100.125f;
  c.mouse_sensitivity = 1e-7f;
  c.fly_speed = 3e20f;
  c.volumes.master = -0.0f;
  c.volumes.buses["line\nbreak"] = 0.1f;
  c.data_path = "/data/varnok";
  auto text = render_config(c);
  ASSERT_TRUE(text.ok());
  auto back = deserialize_config(text.value());
  ASSERT_TRUE(back.ok()) << back.error() << "\n" << text.value();
  EXPECT_EQ(back.value(), c);
  // Negative zero equals zero under ==, so the comparison above cannot see a lost sign.
  EXPECT_TRUE(std::signbit(back->volumes.master));
  EXPECT_TRUE(text->ends_with("ui = 0.8\n"));
  // No exponent is used. 3e20f is not exactly 3e20, yet the short digits are written because they
  // read back as the same float.
  EXPECT_NE(text->find("\nfly_speed = 300000000000000000000.0\n"), std::string::npos) << text.value();
}

}  // namespace
}  // namespace varnok::client::config
