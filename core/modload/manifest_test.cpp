/*
 * Tests the way from manifest text to a checked record, and the wording of the errors along it.
 * The format tests give strings to `deserialize` without touching the disk. The rule tests add a
 * change to a sound manifest and run `validate` against a temporary directory, and the
 * `ReadManifest` tests send real files through both steps. Many expected messages are compared
 * whole, so a change in wording, in the order of the rules or in how positions are counted shows
 * up here.
 */
#include "core/modload/manifest.h"

#include <gtest/gtest.h>

#include "core/modload/test_mods.h"

namespace varnok::modload {
namespace {

using testing::minimal_manifest;
using testing::TempDir;
using testing::write_file;
using testing::write_mod;

// The order is that of `kManifestKeys` in the reader. A key added there has to be added here at
// the same place.
const char* const kThirteenKeys =
    "expected one of `id`, `name`, `version`, `depends`, `optional_depends`, `provides`, `conflicts`, "
    "`reference`, `description`, `license`, `world_option`, `setting`, `theme`";

TEST(ManifestFormat, MinimalManifestTakesEveryDefault) {
  auto m = ModManifest::deserialize(minimal_manifest("x"));
  ASSERT_TRUE(m.ok()) << m.error().to_string();
  // Only the three required fields are set, and the whole record is compared, so a reader that
  // fills in something of its own for an absent key fails here.
  ModManifest expected;
  expected.id = "x";
  expected.name = "x";
  expected.version = "0.1.0";
  EXPECT_EQ(*m, expected);
  EXPECT_FALSE(m->theme);
}

TEST(ManifestFormat, ReadsEveryKeyInAnyNotation) {
  // The text mixes a dotted key, an inline table and `[[setting]]` headers, with the keys out of
  // the reader's order. The top-level keys must stay above the first `[[setting]]`, because TOML
  // assigns every key after a header to that table.
  auto m = ModManifest::deserialize(R"(
theme.colours.accent = "#ff8800"
reference = true
depends = ["core  >=0.1, <2 ", "sky"]
optional_depends = ["weather"]
provides = ["hud", "hud"]
conflicts = ["old_hud"]
description = "A mod"
license = "MIT"
id = "x"
name = "X"
version = "1.0.0-beta.1+build5"
world_option = [{ id = "biome", name = "Biome", options = ["spindle", "taiga"], default = 2 }]

[[setting]]
id = "music"
name = "Music"
description = "Play music"
default = 0

[[setting]]
id = "volume"
name = "Volume"
)");
  ASSERT_TRUE(m.ok()) << m.error().to_string();
  EXPECT_EQ(m->depends, (std::vector<std::string>{"core  >=0.1, <2 ", "sky"}));  // as written
  EXPECT_EQ(m->provides, (std::vector<std::string>{"hud", "hud"}));              // repeats kept
  EXPECT_TRUE(m->reference);
  EXPECT_EQ(m->license, "MIT");
  ASSERT_EQ(m->world_option.size(), 1u);
  // The entry gives no `description`, which therefore keeps the record's default.
  EXPECT_EQ(m->world_option[0], (WorldOption{"biome", "Biome", "", {"spindle", "taiga"}, 2}));
  ASSERT_EQ(m->setting.size(), 2u);
  EXPECT_EQ(m->setting[0], (ManifestSetting{"music", "Music", "Play music", {}, 0}));
  // The second setting has no `default` key; the 1 comes from the record itself. The first one
  // writes 0, which shows that a written zero is kept.
  EXPECT_EQ(m->setting[1].default_, 1u);
  ASSERT_TRUE(m->theme);
  EXPECT_EQ(m->theme->colours.accent, "#ff8800");
  // The dotted key creates the theme and sets a single colour; the keys it does not mention stay
  // unset.
  EXPECT_FALSE(m->theme->font);

  auto empty_theme = ModManifest::deserialize(minimal_manifest("x") + "[theme]\n");
  ASSERT_TRUE(empty_theme.ok());
  // An optional compares unequal to a plain value when it is empty, so this checks both that the
  // theme is present and that nothing in it is set.
  EXPECT_EQ(empty_theme->theme, Theme{});
}

// One text that must not read, and where the fault must be reported. The `line` is compared in
// every row, 0 included, while a `column` of 0 or an empty `message` switches that check off.
struct FormatFault {
  const char* name;
  std::string text;
  std::size_t line;     // 0: the fault has no place in the file
  std::size_t column;   // 0: toml++ decides
  std::string message;  // the fault line of the error; empty: toml++'s wording
};

const std::string kBase = minimal_manifest("x");  // three lines

// A wrong value is reported where the value starts and an unknown key where the key starts.
// `depends = "core"` gives column 11, since `depends = ` takes ten characters; in `provides =
// ["a", 3]` the 3 stands at column 18. A key missing from a `[[setting]]` entry points at its
// header, while one missing from the document has no line at all.
TEST(ManifestFormat, FaultsNameThePositionAndTheFault) {
  const FormatFault faults[] = {
      FormatFault{"EmptyFile", "", 0, 0, "the key `id` is missing"},
      FormatFault{"MissingVersion", "id = \"x\"\nname = \"x\"\n", 0, 0, "the key `version` is missing"},
      FormatFault{"UnknownKey", kBase + "authors = [\"me\"]\n", 4, 1,
                  std::string("unknown field `authors`, ") + kThirteenKeys},
      FormatFault{"CapitalKey", "ID = \"x\"\n" + kBase, 1, 1, std::string("unknown field `ID`, ") + kThirteenKeys},
      FormatFault{"FirstFaultInFileOrder", "zzz = 1\n" + kBase + "depends = \"core\"\n", 1, 1,
                  std::string("unknown field `zzz`, ") + kThirteenKeys},
      FormatFault{"DependsAsString", kBase + "depends = \"core\"\n", 4, 11,
                  "invalid type: string \"core\", expected a sequence"},
      FormatFault{"NonStringEntry", kBase + "provides = [\"a\", 3]\n", 4, 18,
                  "invalid type: integer `3`, expected a string"},
      FormatFault{"ReferenceAsString", kBase + "reference = \"yes\"\n", 4, 13,
                  "invalid type: string \"yes\", expected a boolean"},
      FormatFault{"NameAsNumber", "id = \"x\"\nname = 1.5\nversion = \"0.1.0\"\n", 2, 8,
                  "invalid type: floating point `1.5`, expected a string"},
      FormatFault{"RepeatedKey", kBase + "id = \"y\"\n", 4, 0, "the key `id` is given twice"},
      FormatFault{"RepeatedTable", kBase + "[theme]\n[theme]\n", 5, 1, ""},
      FormatFault{"SyntaxError", kBase + "name = \n", 4, 0,
                  "cannot read the key-value pair: expected a value, saw the end of the line"},
      FormatFault{"IntegerBeyond64Bits",
                  kBase + "[[setting]]\nid = \"s\"\nname = \"S\"\ndefault = 99999999999999999999\n", 7, 0, ""},
      FormatFault{"ThemeAsString", kBase + "theme = \"dark\"\n", 4, 9,
                  "invalid type: string \"dark\", expected struct Theme"},
      FormatFault{"ColoursAsString", kBase + "[theme]\ncolours = \"red\"\n", 5, 11,
                  "invalid type: string \"red\", expected struct ThemeColours"},
      FormatFault{"ThemeUnknownKey", kBase + "[theme]\nicon = \"a.png\"\n", 5, 1,
                  "unknown field `icon`, expected one of `font`, `text_font`, `sheet`, `button`, `colours`"},
      FormatFault{"ColoursUnknownKey", kBase + "[theme.colours]\nborder = \"#000000\"\n", 5, 1,
                  "unknown field `border`, expected one of `text`, `heading`, `background`, `button`, `accent`"},
      FormatFault{"FontAsNumber", kBase + "[theme]\nfont = 3\n", 5, 8, "invalid type: integer `3`, expected a string"},
      FormatFault{"WorldOptionAsTable", kBase + "world_option = { id = \"a\", name = \"A\" }\n", 4, 16,
                  "invalid type: map, expected a sequence"},
      FormatFault{"WorldOptionElementNotTable", kBase + "world_option = [1]\n", 4, 17,
                  "invalid type: integer `1`, expected struct WorldOption"},
      FormatFault{"SettingSixthKey", kBase + "[[setting]]\nid = \"s\"\nname = \"S\"\nicon = 1\n", 7, 1,
                  "unknown field `icon`, expected one of `id`, `name`, `description`, `options`, `default`"},
      FormatFault{"SettingMissingName", kBase + "[[setting]]\nid = \"s\"\n", 4, 1, "the key `name` is missing from this table"},
      FormatFault{"DefaultNegative", kBase + "[[setting]]\nid = \"s\"\nname = \"S\"\ndefault = -1\n", 7, 11,
                  "invalid value: integer `-1`, expected u32"},
      FormatFault{"DefaultAboveU32", kBase + "[[setting]]\nid = \"s\"\nname = \"S\"\ndefault = 4294967296\n", 7, 11,
                  "invalid value: integer `4294967296`, expected u32"},
      FormatFault{"DefaultAsString", kBase + "[[world_option]]\nid = \"s\"\nname = \"S\"\ndefault = \"1\"\n", 7, 11,
                  "invalid type: string \"1\", expected u32"},
      FormatFault{"OptionNotString", kBase + "[[world_option]]\nid = \"s\"\nname = \"S\"\noptions = [\"a\", true]\n", 7,
                  17, "invalid type: boolean `true`, expected a string"},
  };
  for (const FormatFault& f : faults) {
    // Adds the row's name to each failure in this pass; the line of the check alone would not tell
    // the rows apart.
    SCOPED_TRACE(f.name);
    auto m = ModManifest::deserialize(f.text);
    // An ASSERT leaves the whole test, so a row that unexpectedly reads ends the loop here, before
    // `error()` is asked of a result that has none.
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().line, f.line);
    if (f.column != 0) {
      EXPECT_EQ(m.error().column, f.column);
    }
    if (!f.message.empty()) {
      EXPECT_EQ(m.error().message, f.message);
    }
  }
}

TEST(ManifestFormat, DefaultOfExactlyU32MaxReads) {
  // 4294967295 is 2^32 - 1, the largest value a u32 holds. The fault table refuses the next
  // number, so the two tests fix the limit from both sides.
  auto m = ModManifest::deserialize(kBase + "[[setting]]\nid = \"s\"\nname = \"S\"\ndefault = 4294967295\n");
  ASSERT_TRUE(m.ok()) << m.error().to_string();
  EXPECT_EQ(m->setting[0].default_, 4294967295u);
}

// The text is one line that a log or a check report shows as one link of
// the chain: the place, then the fault; a missing key has no place.
TEST(ManifestFormat, ErrorTextIsOneLineWithThePlaceAndTheFault) {
  // `version = ` takes ten characters, so its missing value is at column 11, and the row with CRLF
  // line ends gives the same place. The unclosed `id = "x` takes seven, which puts the fault at
  // column 8. For a repeated key the place is that of the second value, not of the key.
  const std::pair<std::string, std::string> cases[] = {
      {kBase + "authors = [\"me\"]\n", "line 4, column 1: unknown field `authors`, " + std::string(kThirteenKeys)},
      {"id = \"x\"\nversion = \n", "line 2, column 11: cannot read the key-value pair: expected a value, saw the end of the line"},
      {"id = \"x\"\nname = \"n\"\n", "the key `version` is missing"},
      {kBase + "[[setting]]\nid = \"s\"\n", "line 4, column 1: the key `name` is missing from this table"},
      {kBase + "version = \"0.2.0\"\n", "line 4, column 11: the key `version` is given twice"},
      {"id = \"x\"\r\nversion = \r\n", "line 2, column 11: cannot read the key-value pair: expected a value, saw the end of the line"},
      {"id = \"x\nname = \"n\"\n", "line 1, column 8: the string is not closed before the end of the line"},
  };
  for (const auto& [text, shown] : cases) {
    auto m = ModManifest::deserialize(text);
    ASSERT_FALSE(m.ok()) << text;
    EXPECT_EQ(m.error().to_string(), shown) << text;
  }
}

// A sound manifest plus one change, checked against a real directory.
class ManifestRules : public ::testing::Test {
 protected:
  // The directory is `x_dir` while the id is `x`, and the sound cases still pass: a mod's
  // directory need not be named after its id.
  std::filesystem::path dir() const { return tmp_.path() / "x_dir"; }

  // `validate` ends by looking for `init.lua`. With the file in place, a failure in a test comes
  // from the change that test makes.
  void SetUp() override { write_file(dir() / "init.lua", "\n"); }

  // `extra` follows the three required keys, so it may start with plain keys, but once it opens a
  // table the keys after that belong to the table. It must pass `deserialize`: the EXPECT records
  // a failure without stopping, and the next line dereferences the result.
  Result<void, ModManifestError> check(const std::string& extra, const std::string& version = "0.1.0",
                                       const std::string& id = "x") {
    auto m = ModManifest::deserialize(minimal_manifest(id, version) + extra);
    EXPECT_TRUE(m.ok()) << m.error().to_string();
    return m->validate(dir());
  }

  // googletest builds a new fixture for each test, so a test may remove or replace `init.lua`
  // without affecting the others.
  TempDir tmp_;
};

TEST_F(ManifestRules, BadIdsGiveTheIdText) {
  // These are sound strings as far as the format goes, so they get through `deserialize` and are
  // refused by `validate`. None holds a control character, so the message shows each one
  // unchanged.
  for (const char* id : {"My_mod", "_mod", "1mod", "mod-x", "core:x", ""}) {
    auto r = check("", "0.1.0", id);
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error().kind, ModManifestError::Kind::BadId);
    EXPECT_EQ(r.error().message(), "mod at `" + dir().string() + "` has id `" + id +
                                       "`: ids must be lowercase, start with a letter, and contain only letters, "
                                       "digits and underscores");
  }
}

// The engine's namespace and ids past 64 bytes keep the id rule but name no mod, as the
// mod's own id or as one it provides; the message names the mod's directory.
TEST_F(ManifestRules, TheEnginesNamespaceAndLongIdsAreRefusedNamingTheMod) {
  // The prefix is the same for an id under `provides`: the directory tells which mod to mend,
  // while the id shown is the refused one.
  const std::string at = "mod at `" + dir().string() + "` has id `";
  // One letter and 299 more make 300 bytes, the length that the expected message names.
  const std::string long_id = "a" + std::string(299, 'b');
  struct Case {
    std::string id;
    std::string extra;
    std::string message;  // empty: accepted
  };
  // The limit is tested on both sides: 64 bytes pass, 65 are refused and shown as the first 64
  // with "…". The engine's name is refused only as a whole id, so `engines`, `my_engine` and
  // `engine_extras` are accepted.
  const std::vector<Case> cases = {
      {"engine", "", at + "engine`: that namespace is the engine's own; choose another id"},
      {"x", "provides = [\"engine\"]\n", at + "engine`: that namespace is the engine's own; choose another id"},
      {long_id, "", at + long_id.substr(0, 64) + "…`: ids are at most 64 bytes long, not 300"},
      {std::string(65, 'a'), "", at + std::string(64, 'a') + "…`: ids are at most 64 bytes long, not 65"},
      {"x", "provides = [\"" + std::string(65, 'p') + "\"]\n",
       at + std::string(64, 'p') + "…`: ids are at most 64 bytes long, not 65"},
      {std::string(64, 'a'), "", ""},
      {"engines", "", ""},
      {"my_engine", "provides = [\"engine_extras\"]\n", ""},
  };
  for (const Case& c : cases) {
    auto r = check(c.extra, "0.1.0", c.id);
    if (c.message.empty()) {
      // The streamed text is evaluated only when the expectation fails, so an accepted case never
      // asks for an error it does not have.
      EXPECT_TRUE(r.ok()) << c.id << ": " << r.error().message();
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.id;
    EXPECT_EQ(r.error().kind, ModManifestError::Kind::RefusedId);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

// An id that would drive a terminal or split a log line is refused and shown
// escaped: the error text goes to the log and to the operator's screen.
TEST_F(ManifestRules, AnIdWithControlCharactersIsShownEscaped) {
  // The doubled backslashes leave the escapes for the TOML reader, which turns them into the real
  // characters: ESC, a line feed and U+0085. The id in the record is therefore raw, and the
  // escapes in the message were put there by `message`.
  auto m = ModManifest::deserialize("id = \"a\\u001b[2J\\nb\\u0085\"\nname = \"n\"\nversion = \"0.1.0\"\n");
  ASSERT_TRUE(m.ok()) << m.error().to_string();
  auto r = m->validate(dir());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ModManifestError::Kind::BadId);
  const std::string message = r.error().message();
  EXPECT_NE(message.find("has id `a\\u{1b}[2J\\nb\\u{85}`: "), std::string::npos) << message;
  // The cast matters where `char` is signed: bytes from 0x80 up would be negative and count as
  // below 0x20. U+0085 is two such bytes in UTF-8, so this loop would not notice it; the search
  // above does.
  for (char c : message) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << message;
}

TEST_F(ManifestRules, EachRuleGivesItsText) {
  struct Case {
    std::string extra;
    std::string version;
    std::string message;  // empty: passes
  };
  const std::string d = dir().string();
  // Rows with two faults fix the order of the rules. `core>=0.1` together with version `0.1`
  // reports the version, a bad world option comes before a bad setting, and a bad setting before a
  // bad theme. Other rows mark what is allowed: a mod may provide its own id, repeat a dependency,
  // and use one id for both a world option and a setting, though not for two settings.
  const Case cases[] = {
      {"", "0.1.0", ""},
      {"", "1.0.0-beta.1+build5", ""},
      {"provides = [\"x\"]\ndepends = [\"core\", \"core\"]\n", "0.1.0", ""},
      {"", "0.1", "mod `x` has version `0.1`, which is not valid semver"},
      {"depends = [\"core>=0.1\"]\n", "0.1", "mod `x` has version `0.1`, which is not valid semver"},
      {"depends = [\"core>=0.1\"]\n", "0.1.0",
       "mod `x` declares dependency `core>=0.1`, which is not a valid requirement"},
      {"depends = [\"core\"]\noptional_depends = [\"\"]\n", "0.1.0",
       "mod `x` declares dependency ``, which is not a valid requirement"},
      {"provides = [\"Hud\"]\n", "0.1.0",
       "mod at `" + d +
           "` has id `Hud`: ids must be lowercase, start with a letter, and contain only letters, digits and "
           "underscores"},
      {"conflicts = [\"x\"]\n", "0.1.0", "mod `x` lists itself in `conflicts`"},
      {"conflicts = [\"Core\", \"x\"]\n", "0.1.0",
       "mod at `" + d +
           "` has id `Core`: ids must be lowercase, start with a letter, and contain only letters, digits and "
           "underscores"},
      {"[[world_option]]\nid = \"o\"\nname = \"O\"\ndefault = 2\n", "0.1.0",
       "mod `x` declares world option `o` wrongly: a toggle's `default` is 0 or 1"},
      {"[[setting]]\nid = \"s\"\nname = \"S\"\n[[setting]]\nid = \"s\"\nname = \"S\"\n", "0.1.0",
       "mod `x` declares setting `s` wrongly: declared twice"},
      {"[[world_option]]\nid = \"s\"\nname = \"S\"\n[[setting]]\nid = \"s\"\nname = \"S\"\n", "0.1.0", ""},
      {"[[world_option]]\nid = \"a\"\nname = \"A\"\ndefault = 5\n[[setting]]\nid = \"s\"\nname = \" \"\n", "0.1.0",
       "mod `x` declares world option `a` wrongly: a toggle's `default` is 0 or 1"},
      {"[[setting]]\nid = \"s\"\nname = \" \"\n[theme]\nfont = \"../x.ttf\"\n", "0.1.0",
       "mod `x` declares setting `s` wrongly: it needs a `name` for the screen to show"},
      {"[theme]\nfont = \"../shared/title.ttf\"\n", "0.1.0",
       "mod `x` declares its theme wrongly: `font = \"../shared/title.ttf\"` must be inside the mod's own "
       "directory"},
  };
  for (const Case& c : cases) {
    auto r = check(c.extra, c.version);
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok()) << c.extra << " -> " << r.error().message();
    } else {
      ASSERT_FALSE(r.ok()) << c.extra;
      EXPECT_EQ(r.error().message(), c.message);
      // A broken rule has no underlying error. `source` is kept for failures to read, scan or
      // parse.
      EXPECT_FALSE(r.error().source);
    }
  }
}

// The same path is tried in three states: absent, a directory, and a link to a regular file. Only
// the last passes.
TEST_F(ManifestRules, InitLuaMustBeARegularFileComingLast) {
  std::filesystem::remove(dir() / "init.lua");
  const std::string missing = "mod `x` at `" + dir().string() + "` has no init.lua";
  auto r = check("");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ModManifestError::Kind::MissingEntry);
  EXPECT_EQ(r.error().message(), missing);
  // Other rules are checked first.
  EXPECT_EQ(check("[theme]\nsheet = \"a.bmp\"\n").error().kind, ModManifestError::Kind::BadTheme);

  // A directory of that name gives the same message as no file at all.
  std::filesystem::create_directory(dir() / "init.lua");
  EXPECT_EQ(check("").error().message(), missing);
  // Frees the name, since a symlink cannot be created over an existing entry. `remove` deletes a
  // directory only when it is empty, as this one is.
  std::filesystem::remove(dir() / "init.lua");

  write_file(tmp_.path() / "elsewhere.lua", "\n");
  std::filesystem::create_symlink(tmp_.path() / "elsewhere.lua", dir() / "init.lua");
  EXPECT_TRUE(check("").ok());  // links are followed
}

TEST(ReadManifest, ReadsAndChecksAModDirectory) {
  TempDir tmp;
  auto dir = write_mod(tmp.path(), "x", minimal_manifest("x") + "depends = [\"core >=0.1\"]\n");
  auto m = manifest::read_manifest(dir);
  ASSERT_TRUE(m.ok()) << m.error().to_error();
  EXPECT_EQ(m->depends[0], "core >=0.1");

  // The directory is `bad` but the manifest says `x`, and the version message names the mod by its
  // id.
  auto bad = write_mod(tmp.path(), "bad", minimal_manifest("x", "0.1"));
  EXPECT_EQ(manifest::read_manifest(bad).error().message(), "mod `x` has version `0.1`, which is not valid semver");
}

// This directory never gets an `init.lua`. The failures below come before `validate` runs, so its
// absence does not show.
TEST(ReadManifest, ReadAndParseFailuresCarryTheirCause) {
  TempDir tmp;
  const auto dir = tmp.path() / "m";
  const auto toml = (dir / "mod.toml").string();

  // The directory exists and `mod.toml` does not, so the cause is about the file.
  std::filesystem::create_directories(dir);
  auto missing = manifest::read_manifest(dir);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ModManifestError::Kind::Read);
  EXPECT_EQ(missing.error().to_error().to_string(),
            "could not read `" + toml + "`\n  caused by: No such file or directory");

  // 0xE9 opens a three-byte sequence in UTF-8 and a quote cannot continue it. The kind is `Read`
  // and not `Parse`: the encoding is checked before the text reaches the TOML reader.
  write_file(dir / "mod.toml", minimal_manifest("x") + "description = \"caf\xE9\"\n");  // Latin-1, not UTF-8
  auto latin1 = manifest::read_manifest(dir);
  EXPECT_EQ(latin1.error().kind, ModManifestError::Kind::Read);
  EXPECT_EQ(latin1.error().message(), "could not read `" + toml + "`");

  // An empty file is readable and valid TOML, so the failure moves on to `Parse`, with the first
  // required key as its cause.
  write_file(dir / "mod.toml", "");
  auto empty = manifest::read_manifest(dir);
  ASSERT_EQ(empty.error().kind, ModManifestError::Kind::Parse);
  EXPECT_EQ(empty.error().message(), "could not parse `" + toml + "`");
  // Stops the test if there is no cause, because the next check dereferences it.
  ASSERT_TRUE(empty.error().source);
  // A key missing from the file has no line to point at.
  EXPECT_EQ(empty.error().source->message(), "the key `id` is missing");
}

// The errors come straight from the factories, without a disk. `debug` puts the cause inside the
// braces as a quoted field, while `to_error` places it on a line of its own.
TEST(ModManifestErrorText, DebugFormNamesTheVariantAndFields) {
  EXPECT_EQ(ModManifestError::bad_world_option("x", "o", "declared twice").debug(),
            "BadWorldOption { id: \"x\", option: \"o\", reason: \"declared twice\" }");
  EXPECT_EQ(ModManifestError::scan("/m", Error("Permission denied")).debug(),
            "Scan { path: \"/m\", source: \"Permission denied\" }");
  EXPECT_EQ(ModManifestError::scan("/m", Error("Permission denied")).to_error().to_string(),
            "could not scan mod directory `/m`\n  caused by: Permission denied");
}

}  // namespace
}  // namespace varnok::modload
