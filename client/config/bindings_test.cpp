/*
 * Pins the bindings file from both sides: the exact text written, the spellings accepted, and the
 * words of each refusal. The worked example exists as a map and as text, and the two must be
 * changed together because the tests compare one with the other. Tests that touch the disk work in
 * a temporary directory, and the others pass text straight to the reader and writer.
 */
#include "client/config/bindings.h"

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/modload/test_mods.h"

namespace varnok::client {
namespace {

using modload::testing::TempDir;
using modload::testing::write_file;

// The ids go in as sneak, place, jump, the reverse of the order expected in the file, so the
// example also checks the sorting.
Bindings worked_example() {
  Bindings b;
  b.bound["engine:sneak"] = Binding::of_mouse(ButtonId::other(8));
  b.bound["engine:place"] = Binding::of_mouse(ButtonId{ButtonId::Kind::Back, 0});
  b.bound["engine:jump"] = Binding::of_key(KeyId::KeyJ);
  return b;
}

// Compared byte for byte: one blank line between tables, none before the first or after the last.
constexpr std::string_view kWorkedExample =
    "[bound.\"engine:jump\"]\n"
    "key = \"KeyJ\"\n"
    "\n"
    "[bound.\"engine:place\"]\n"
    "mouse = \"Back\"\n"
    "\n"
    "[bound.\"engine:sneak\".mouse]\n"
    "Other = 8\n";

// Marks a successful read with a word no fault uses, so a case that wrongly reads shows up as a
// plain mismatch.
std::string fault_of(std::string_view text) {
  auto read = Bindings::deserialize(text);
  return read.ok() ? "(read)" : read.error();
}

TEST(Bindings, WorkedExampleSavesAsEightLinesAndReadsBack) {
  TempDir dir;
  auto path = dir.path() / "bindings.toml";
  ASSERT_TRUE(worked_example().save(path).ok());
  EXPECT_EQ(read_file(path).value(), kWorkedExample);
  auto loaded = Bindings::load(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  EXPECT_EQ(loaded.value(), worked_example());
  // The same content in another TOML form reads alike.
  auto inline_form = Bindings::deserialize(
      "[bound]\n\"engine:jump\" = { key = \"KeyJ\" }\n\"engine:place\" = { mouse = \"Back\" }\n"
      "\"engine:sneak\" = { mouse = { Other = 8 } }\n");
  ASSERT_TRUE(inline_form.ok()) << inline_form.error();
  EXPECT_EQ(inline_form.value(), worked_example());
}

TEST(Bindings, EmptyMapIsTheLoneHeader) {
  EXPECT_EQ(Bindings{}.serialize().value(), "[bound]\n");
  // An empty table, an empty document, and a document with only unrelated content must all read as
  // no bindings without a fault.
  for (std::string_view text : {"[bound]\n", "", "other = [1, 2]\n[elsewhere]\nx = 1\n"}) {
    auto read = Bindings::deserialize(text);
    ASSERT_TRUE(read.ok()) << text;
    EXPECT_TRUE(read->bound.empty());
  }
}

TEST(Bindings, EveryKeyAndButtonRoundTrips) {
  Bindings all;
  // Runs to kKeyIdCount, so a key added to the enum is covered here without a change, and one
  // missing its name would fail to read back.
  for (std::size_t i = 0; i < kKeyIdCount; ++i)
    all.bound["key_" + std::to_string(i)] = Binding::of_key(static_cast<KeyId>(i));
  for (auto kind : {ButtonId::Kind::Left, ButtonId::Kind::Right, ButtonId::Kind::Middle, ButtonId::Kind::Back,
                    ButtonId::Kind::Forward})
    all.bound[std::string("mouse ") + std::string(button_name(kind))] = Binding::of_mouse(ButtonId{kind, 0});
  // 0 and 65535 are the two ends of the 16-bit button number.
  all.bound["other 0"] = Binding::of_mouse(ButtonId::other(0));
  all.bound["other max"] = Binding::of_mouse(ButtonId::other(65535));
  auto text = all.serialize();
  ASSERT_TRUE(text.ok());
  auto back = Bindings::deserialize(text.value());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), all);
  EXPECT_EQ(key_name(KeyId::Backquote), "Backquote");
  EXPECT_EQ(key_name(KeyId::SuperLeft), "SuperLeft");
  EXPECT_EQ(key_name(KeyId::F35), "F35");
  EXPECT_EQ(key_from_name("KeyW"), KeyId::KeyW);
  // Key names are matched with their case.
  EXPECT_EQ(key_from_name("keyw"), std::nullopt);
}

TEST(Bindings, IdsAreWrittenInByteOrderBareWhenTheyCanBe) {
  Bindings b;
  b.bound["jump"] = Binding::of_key(KeyId::Space);
  b.bound["Zoom"] = Binding::of_key(KeyId::KeyZ);
  b.bound["engine:dig"] = Binding::of_mouse(ButtonId{ButtonId::Kind::Left, 0});
  b.bound["engine:di"] = Binding::of_key(KeyId::KeyD);
  b.bound["say \"x\""] = Binding::of_key(KeyId::KeyX);
  b.bound[""] = Binding::of_key(KeyId::KeyE);
  // Byte order puts the empty id first and capital Z (0x5A) before small e (0x65), and "engine:di"
  // comes before "engine:dig" because it is its prefix. The id that holds double quotes is written
  // in single quotes, where TOML needs no escapes.
  EXPECT_EQ(b.serialize().value(),
            "[bound.\"\"]\nkey = \"KeyE\"\n\n"
            "[bound.Zoom]\nkey = \"KeyZ\"\n\n"
            "[bound.\"engine:di\"]\nkey = \"KeyD\"\n\n"
            "[bound.\"engine:dig\"]\nmouse = \"Left\"\n\n"
            "[bound.jump]\nkey = \"Space\"\n\n"
            "[bound.'say \"x\"']\nkey = \"KeyX\"\n");
  EXPECT_EQ(Bindings::deserialize(b.serialize().value()).value(), b);
}

TEST(Bindings, ReaderTakesTheOtherTableForms) {
  // In a and b the name itself is a key whose value is empty, as a table or as an array. The
  // dotted c.key makes the same one-entry table as `c = { key = "Tab" }`.
  auto read = Bindings::deserialize(
      "[bound]\na = { key = { KeyW = {} } }\nb = { mouse = { Middle = [] } }\nc.key = \"Tab\"\n");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->bound.at("a"), Binding::of_key(KeyId::KeyW));
  EXPECT_EQ(read->bound.at("b"), Binding::of_mouse(ButtonId{ButtonId::Kind::Middle, 0}));
  EXPECT_EQ(read->bound.at("c"), Binding::of_key(KeyId::Tab));
}

TEST(Bindings, ReaderRefusesWithItsTexts) {
  struct Case {
    std::string_view text;
    std::string_view fault;  // the start of the reader's message
  };
  const Case cases[] = {
      {"[bound]\nj = { key = \"keyw\" }\n", "unknown variant `keyw`, expected one of `Backquote`, `Backslash`, "},
      {"[bound]\nj = { key = \"W\" }\n", "unknown variant `W`, expected one of `Backquote`, "},
      {"[bound]\nj = { mouse = \"Other\" }\n", "invalid type: unit variant, expected newtype variant"},
      {"[bound]\nj = { mouse = \"Side\" }\n",
       "unknown variant `Side`, expected one of `Left`, `Right`, `Middle`, `Back`, `Forward`, `Other` at line 2"},
      {"[bound]\nj = { mouse = { Other = 65536 } }\n", "invalid value: integer `65536`, expected u16"},
      {"[bound]\nj = { mouse = { Other = -1 } }\n", "invalid value: integer `-1`, expected u16"},
      {"[bound]\nj = { mouse = { Other = \"8\" } }\n", "invalid type: string \"8\", expected u16"},
      {"[bound]\nj = { key = \"KeyW\", mouse = \"Left\" }\n", "wanted exactly 1 element, more than 1 element"},
      {"[bound]\nj = {}\n", "wanted exactly 1 element, found 0 elements"},
      {"[bound]\nj = 5\n", "wanted string or table"},
      {"[bound]\nj = \"key\"\n", "invalid type: unit variant, expected newtype variant"},
      {"[bound]\nj = \"wheel\"\n", "unknown variant `wheel`, expected `key` or `mouse`"},
      {"[bound]\nj = { pad = \"A\" }\n", "unknown variant `pad`, expected `key` or `mouse`"},
      {"[bound]\nj = { key = { KeyW = 1 } }\n", "invalid type: integer `1`, expected unit variant"},
      {"[bound]\nj = { key = { KeyW = { a = 1 } } }\n", "expected empty table"},
      {"[bound]\nj = { key = { KeyW = [1] } }\n", "expected empty array"},
      {"bound = 3\n", "invalid type: integer `3`, expected a map"},
      {"bound = \"x\"\n", "invalid type: string \"x\", expected a map"},
      {"bound = []\n", "invalid type: sequence, expected a map"},
      {"[bound\n", ""},
  };
  // Only the start is compared, since a position follows and the list of key names is long. The
  // unclosed header expects an empty start, which any text matches, so for it the "(read)" check
  // alone proves the refusal.
  for (const Case& k : cases) {
    std::string fault = fault_of(k.text);
    EXPECT_NE(fault, "(read)") << k.text;
    EXPECT_TRUE(fault.starts_with(k.fault)) << k.text << "\n" << fault;
  }
  // Column 13 is the opening quote of "keyw": the fault points at the value and not at the entry
  // j. The ending also shows that the list of names runs to its last key.
  EXPECT_TRUE(fault_of("[bound]\nj = { key = \"keyw\" }\n").ends_with("`F34`, `F35` at line 2, column 13"));
}

TEST(Bindings, FileFaultsNameTheFile) {
  TempDir dir;
  auto path = dir.path() / "bindings.toml";
  // Nothing has been written yet, so this is the missing file, which loads as an empty map.
  auto missing = Bindings::load(path);
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->bound.empty());

  // The good entry comes first and would read alone, yet the load as a whole must fail.
  write_file(path, "[bound]\ngood = { key = \"KeyA\" }\nbad = { key = \"keyw\" }\n");
  auto invalid = Bindings::load(path);
  ASSERT_FALSE(invalid.ok());
  EXPECT_TRUE(invalid.error().text().starts_with("bindings file `" + path.string() +
                                                 "` is not valid: unknown variant `keyw`"));

  // The byte 0xFF cannot occur in UTF-8, even inside a TOML comment. The file is turned down while
  // it is read, before any parsing, hence File and not Invalid.
  write_file(path, "[bound]\n# \xff\n");
  auto not_text = Bindings::load(path);
  ASSERT_FALSE(not_text.ok());
  EXPECT_EQ(not_text.error().kind, BindingsError::Kind::File);

  auto nowhere = dir.path() / "missing" / "bindings.toml";
  // The parent directory does not exist. The save must fail with the system's own words, and the
  // last check shows that it did not create the directory on the way.
  auto unwritable = worked_example().save(nowhere);
  ASSERT_FALSE(unwritable.ok());
  EXPECT_EQ(unwritable.error().text(), "bindings file `" + nowhere.string() + "`: No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(nowhere.parent_path()));
}

}  // namespace
}  // namespace varnok::client
