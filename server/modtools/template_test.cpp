/*
 * Tests the mod template from its options to the files on disk, and holds the stored API stubs and
 * guide against the engine. Mods are written into a temporary directory and read back through the
 * manifest reader and the mods check, while the PNG is decoded with libpng and the WAVE bytes are
 * compared with the tone's formula. The stub tests gather names from a live Lua state and compare
 * them with the `function` lines of the stored text. The figure tests parse numbers out of a table
 * and out of comments and match them with constants in both directions, so changing a limit or its
 * wording on one side alone fails here.
 */
#include "server/modtools/template.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <vector>
#include <algorithm>
#include <iterator>

#include "core/modload/file_io.h"
#include "core/modload/manifest.h"
#include "core/modload/test_mods.h"
#include "core/detgen/heightmap.h"
#include "core/detgen/lua_buffer.h"
#include "core/detgen/lua_density.h"
#include "core/detgen/lua_map.h"
#include "core/detgen/lua_schematic.h"
#include "core/detgen/lua_stream.h"
#include "core/inventory/stack.h"
#include "core/material.h"
#include "core/particles.h"
#include "core/path/search.h"
#include "core/script/api/containers.h"
#include "core/script/api/dialogs.h"
#include "core/script/api/hud_scripts.h"
#include "core/script/api/player_api.h"
#include "core/script/api/views.h"
#include "core/script/hud_vm.h"
#include "core/script/mod_ledger.h"
#include "core/script/mod_vm.h"
#include "core/ui/limits.h"
#include "server/host/mod_quotas.h"
#include "server/state/outboxes.h"
#include "server/state/request_queue.h"
#include "server/modtools/embedded.h"
#include "server/modtools/template_files.h"

namespace varnok::modtools {
namespace {

using modload::testing::TempDir;

// A failed read marks the test as failed and gives an empty string, so the caller goes on. EXPECT
// is used because ASSERT returns without a value and so cannot stand in a function that returns
// one.
std::string read(const std::filesystem::path& path) {
  auto bytes = modload::read_whole_file(path);
  EXPECT_TRUE(bytes.ok()) << path;
  return bytes.ok() ? *bytes : std::string();
}

// Gives an empty view for an unknown name instead of a panic, so a missing text shows up as failed
// expectations in the test that wanted it.
std::string_view stored(std::string_view name) {
  for (const auto& file : embedded_template_files()) {
    if (file.name == name) return file.bytes;
  }
  return {};
}

TEST(CreateModOptions, DefaultsComeFromTheId) {
  struct Case {
    std::string id;
    std::string name;
  };
  // The second id has a doubled and a trailing underscore, whose empty pieces must leave no spaces
  // behind. The third starts with a letter before a digit, and only the letter changes.
  for (const auto& c : std::vector<Case>{{"cool_blocks", "Cool Blocks"},
                                         {"cool__blocks_", "Cool Blocks"},
                                         {"x9_y", "X9 Y"},
                                         {"a", "A"}}) {
    EXPECT_EQ(display_name_from_id(c.id), c.name) << c.id;
  }
  auto options = CreateModOptions::from_cli("cool_blocks", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(options.name, "Cool Blocks");
  EXPECT_EQ(options.licence, "MIT");
  EXPECT_EQ(options.holder, "Cool Blocks authors");
  // The default holder follows the name that was given, not the one the id would have led to.
  auto named = CreateModOptions::from_cli("cool_blocks", "Shiny", "Apache-2.0", std::nullopt);
  EXPECT_EQ(named.holder, "Shiny authors");
}

class ModTemplate : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so each starts with an empty directory
  // and several of them can write a mod called `cool_blocks`.
  TempDir into_;
};

TEST_F(ModTemplate, NewModHoldsTheFilledTemplate) {
  auto dir = write_mod_template(CreateModOptions::from_cli("cool_blocks", {}, {}, {}), into_.path());
  ASSERT_TRUE(dir.ok()) << dir.error().message();
  EXPECT_EQ(*dir, into_.path() / "cool_blocks");

  // The manifest is parsed rather than compared as text, so the template's wording may change as
  // long as the values arrive. Further down, read_manifest() takes the directory, which also
  // covers finding the file by its name.
  std::string manifest_text = read(*dir / "mod.toml");
  auto manifest = modload::ModManifest::deserialize(manifest_text);
  ASSERT_TRUE(manifest.ok());
  EXPECT_EQ(manifest->id, "cool_blocks");
  EXPECT_EQ(manifest->name, "Cool Blocks");
  EXPECT_EQ(manifest->license, "MIT");
  EXPECT_TRUE(modload::manifest::read_manifest(*dir).ok());

  // The first line of the script carries the holder, which shows that the Lua text was filled as
  // well.
  std::string init = read(*dir / "init.lua");
  EXPECT_EQ(init.substr(0, init.find('\n')), "-- SPDX-FileCopyrightText: Cool Blocks authors");
  // These four are the files that go through fill(). The values used here hold neither braces nor
  // a CR, so either one found in the result comes from the template itself.
  for (const char* name : {"mod.toml", "init.lua", "README.md", ".luarc.json"}) {
    std::string text = read(*dir / name);
    EXPECT_EQ(text.find("{{"), std::string::npos) << name;
    EXPECT_EQ(text.find('\r'), std::string::npos) << name;
  }
  // Files marked Fill::None must match the stored bytes exactly, line ends included.
  EXPECT_EQ(read(*dir / "stubs/game.lua"), stored("game.lua"));
  EXPECT_EQ(read(*dir / "AGENTS.md"), stored("AGENTS.md"));
}

TEST_F(ModTemplate, AnyAcceptedTextYieldsAValidManifest) {
  // Backslashes, carriage returns, tabs and text that looks like a placeholder
  // all pass the writer's rules, so each must come out as itself.
  const std::string name = "C:\\mods\\{{LICENSE}}\tr\rx";
  // The id is plain "odd", so the `{{MOD_ID}}` inside the holder would turn into "odd" if inserted
  // values were scanned again.
  auto options = CreateModOptions::from_cli("odd", name, "MIT OR Apache-2.0", "O'Brien \\ {{MOD_ID}}");
  auto dir = write_mod_template(options, into_.path());
  ASSERT_TRUE(dir.ok()) << dir.error().message();
  auto manifest = modload::ModManifest::deserialize(read(*dir / "mod.toml"));
  ASSERT_TRUE(manifest.ok()) << read(*dir / "mod.toml");
  // Parsing has to undo the TOML escaping exactly: the backslashes, the tab, both carriage returns
  // and the braces all come back.
  EXPECT_EQ(manifest->name, name);
  EXPECT_EQ(manifest->license, "MIT OR Apache-2.0");
  std::string init = read(*dir / "init.lua");
  // The Lua escaping applies in a comment line too, so the apostrophe gains a backslash and the
  // single backslash becomes two, while the placeholder text stays as given.
  EXPECT_EQ(init.substr(0, init.find('\n')), "-- SPDX-FileCopyrightText: O\\'Brien \\\\ {{MOD_ID}}");

  // And the mod still loads: the name lands inside a Lua string.
  auto report = check_new_mod(*dir);
  ASSERT_TRUE(report.ok()) << report.error();
  // The message after `<<` is evaluated only when the expectation fails, so failures[0] is not
  // touched while the list is empty.
  EXPECT_TRUE(report->failures.empty()) << report->failures[0].message;
}

TEST_F(ModTemplate, RefusalsWriteNothing) {
  struct Case {
    CreateModOptions options;
    std::string message;
  };
  // Leaves out whatever a case does not name, so the defaults of from_cli() fill the rest and each
  // case breaks a single rule.
  auto with = [](std::string id, std::optional<std::string> name = {}, std::optional<std::string> licence = {},
                 std::optional<std::string> holder = {}) {
    return CreateModOptions::from_cli(std::move(id), std::move(name), std::move(licence), std::move(holder));
  };
  const std::string id_rule = " is not a mod id: lowercase letters, digits and underscores, starting with a letter";
  const std::string text_rule = " must be one line, not empty, with no double quote in it";
  // "engine" is well formed and is turned down by the second id check, not the first. The id of 65
  // letters is shown cut to 64, while the reason still gives its full length.
  std::vector<Case> cases = {
      {with("Cool"), "`Cool`" + id_rule},
      {with(""), "``" + id_rule},
      {with("1abc"), "`1abc`" + id_rule},
      {with("my-mod"), "`my-mod`" + id_rule},
      {with("mod.x"), "`mod.x`" + id_rule},
      {with("engine"), "`engine` cannot be a mod id: that namespace is the engine's own; choose another id"},
      {with(std::string(65, 'a')), "`" + std::string(64, 'a') + "` cannot be a mod id: ids are at most 64 bytes long, not 65"},
      {with("m", "  \t"), "the name" + text_rule},
      {with("m", "a\nb"), "the name" + text_rule},
      {with("m", "a\"b"), "the name" + text_rule},
      {with("m", {}, " "), "the licence" + text_rule},
      {with("m", {}, {}, "x\"y"), "the copyright holder" + text_rule},
  };
  // All cases share one target directory, so the single look at the end covers every one of them:
  // a file or directory left by any refusal would make it non-empty.
  for (const auto& c : cases) {
    auto dir = write_mod_template(c.options, into_.path());
    ASSERT_FALSE(dir.ok()) << c.options.id;
    EXPECT_EQ(dir.error().message(), c.message);
  }
  EXPECT_TRUE(std::filesystem::is_empty(into_.path()));
}

TEST_F(ModTemplate, NeverOverwrites) {
  auto options = CreateModOptions::from_cli("cool_blocks", {}, {}, {});
  ASSERT_TRUE(write_mod_template(options, into_.path()).ok());
  // Changes a file of the first mod, so that its content afterwards shows whether the second
  // attempt wrote anything.
  modload::testing::write_file(into_.path() / "cool_blocks" / "mod.toml", "mine");
  auto again = write_mod_template(options, into_.path());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), std::string("`").append((into_.path() / "cool_blocks").string()) +
                                         "` already exists; a template never overwrites");
  EXPECT_EQ(read(into_.path() / "cool_blocks" / "mod.toml"), "mine");

  // A dangling link is something at that path too.
  std::filesystem::create_symlink(into_.path() / "nowhere", into_.path() / "linked");
  // `nowhere` is not created, so a lookup that follows the link would find nothing and let the
  // writer go on; the refusal depends on looking at the link itself.
  EXPECT_FALSE(write_mod_template(CreateModOptions::from_cli("linked", {}, {}, {}), into_.path()).ok());
}

TEST_F(ModTemplate, FreshModChecksCleanAloneAndLeavesNoWorkDirectory) {
  // A neighbour with a manifest that cannot be read. The check of the new mod has to come out
  // without failures even so, which shows that it does not look at the directory the mod stands
  // in.
  modload::testing::write_file(into_.path() / "broken" / "mod.toml", "not a manifest");
  auto dir = write_mod_template(CreateModOptions::from_cli("cool_blocks", {}, {}, {}), into_.path());
  ASSERT_TRUE(dir.ok());
  // The check works under a temporary directory of its own here: other test
  // programs make and remove theirs in the shared one meanwhile.
  const std::filesystem::path temp = into_.path() / "tmp";
  std::filesystem::create_directories(temp);
  // The text behind this pointer may change or go away once setenv() runs, so it is copied into
  // `restore` first. An unset variable is kept apart from a set one, to be unset again afterwards.
  const char* const outer = std::getenv("TMPDIR");
  const std::optional<std::string> restore = outer ? std::optional<std::string>(outer) : std::nullopt;
  setenv("TMPDIR", temp.c_str(), 1);
  // Counts the entries whose names start with the prefix that check_new_mod() gives its work
  // directory; rfind() with position 0 can match only at the start.
  auto leftovers = [&temp] {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(temp)) {
      if (entry.path().filename().string().rfind("varnok-create-mod-", 0) == 0) ++n;
    }
    return n;
  };
  size_t before = leftovers();
  auto report = check_new_mod(*dir);
  // The variable is put back before the first ASSERT, which would leave the function on failure
  // and let later tests run with a temporary directory that is gone.
  if (restore)
    setenv("TMPDIR", restore->c_str(), 1);
  else
    unsetenv("TMPDIR");
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_TRUE(report->failures.empty()) << report->failures[0].subject << ": " << report->failures[0].message;
  // Compares the whole lists, so a second mod or a further block would fail as much as a missing
  // one.
  EXPECT_EQ(report->loaded, (std::vector<std::string>{"cool_blocks 0.1.0"}));
  EXPECT_EQ(report->blocks, (std::vector<std::string>{"cool_blocks:beacon"}));
  EXPECT_EQ(leftovers(), before);

  // The root has no last part, and its parent path is the root again, so no name can be found. The
  // refusal comes before a temporary directory is asked for.
  auto nameless = check_new_mod("/");
  ASSERT_FALSE(nameless.ok());
  EXPECT_EQ(nameless.error().message(), "`/` has no name to check under");
}

TEST(TemplateAssets, TextureDecodesToTheBeaconFace) {
  std::string png = block_texture_png();
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Reads only the header: it sets the width, the height and the format as the file holds them,
  // and the checks below look at those before any pixel is decoded.
  ASSERT_NE(png_image_begin_read_from_memory(&image, png.data(), png.size()), 0) << image.message;
  EXPECT_EQ(image.width, 16u);
  EXPECT_EQ(image.height, 16u);
  EXPECT_EQ(image.format, static_cast<png_uint_32>(PNG_FORMAT_RGBA));
  // From here on the field says what to decode into. It must be set before PNG_IMAGE_SIZE, which
  // works from it: 16 * 16 pixels of 4 bytes make 1024.
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0) << image.message;
  // The same picture as the writer's, written out again with the alpha byte at the end, so each
  // pixel must be opaque as well as of the right colour.
  auto expected = [](int x, int y) -> uint32_t {
    if (x == 0 || y == 0 || x == 15 || y == 15) return 0x6E6E78FF;
    if (x >= 6 && x <= 9 && y >= 6 && y <= 9) return 0xDCFFFFFF;
    if (x >= 4 && x <= 11 && y >= 4 && y <= 11) return 0x5ADCE6FF;
    return 0x96969EFF;
  };
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const unsigned char* p = pixels.data() + (y * 16 + x) * 4;
      // Puts the four bytes together with red on top, so one comparison covers all channels and
      // does not depend on the machine's byte order.
      uint32_t rgba = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
      EXPECT_EQ(rgba, expected(x, y)) << x << "," << y;
    }
  }
}

TEST(TemplateAssets, PingIsTheFadingTone) {
  std::string wav = ping_wav();
  // A header of 44 bytes and 2646 samples of 2 bytes each. ASSERT, because the reads below copy
  // from fixed offsets and need the bytes to be there.
  ASSERT_EQ(wav.size(), 5336u);
  // Copies the bytes instead of casting the pointer, since an offset into a string need not be
  // aligned for the type. The value is read in the machine's own byte order, so the expected
  // figures hold on a little-endian machine.
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, wav.data() + at, 4);
    return v;
  };
  auto u16 = [&](size_t at) {
    uint16_t v = 0;
    std::memcpy(&v, wav.data() + at, 2);
    return v;
  };
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // The size after the first 8 bytes, so 5336 - 8.
  EXPECT_EQ(u32(4), 5328u);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u16(20), 1);      // PCM
  EXPECT_EQ(u16(22), 1);      // mono
  EXPECT_EQ(u32(24), 22050u);
  EXPECT_EQ(u16(34), 16);     // bits a sample
  EXPECT_EQ(wav.substr(36, 4), "data");
  ASSERT_EQ(u32(40), 2646u * 2);
  // Recomputes each sample from the tone's formula and cuts it towards zero as the writer does, so
  // an error of a single step is seen. ASSERT stops at the first wrong sample rather than
  // reporting thousands.
  for (size_t i = 0; i < 2646; ++i) {
    int16_t sample = static_cast<int16_t>(u16(44 + 2 * i));
    double fade = 1.0 - static_cast<double>(i) / 2646.0;
    double ideal = 0.6 * 32767.0 * fade * fade * std::sin(2.0 * M_PI * 880.0 * static_cast<double>(i) / 22050.0);
    ASSERT_EQ(sample, static_cast<int16_t>(std::trunc(ideal))) << i;
  }
  EXPECT_EQ(u16(44), 0);  // starts at silence
}

// The method names of a handle class, read from the metatable its objects get.
template <typename T>
void add_methods(lua_State* L, const std::string& stub_class, std::set<std::string>& out) {
  // Runs the Lua calls protected, so a Lua error comes back as a failed result that the
  // expectation below reports with the class's name.
  auto read = lua::protect(L, [&](lua_State* L) {
    using Type = lua::detail::ObjectType<T>;
    lua::detail::push_object_metatable(L, &Type::key, T::kLuaName, &Type::destroy, &Type::fill);
    // Methods are looked up through `__index`, which is a table here, so walking it gives the
    // names that a script can call on a handle.
    lua_getfield(L, -1, "__index");
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
      // The type is tested before lua_tostring(), because that call turns a number key into a
      // string in place and would confuse the next lua_next(). Names are kept in the form of the
      // stubs, class and method joined by a colon.
      if (lua_type(L, -2) == LUA_TSTRING) out.insert(stub_class + ":" + lua_tostring(L, -2));
      // Drops the value and leaves the key, which lua_next() needs to find the following entry.
      lua_pop(L, 1);
    }
  });
  EXPECT_TRUE(read.ok()) << stub_class;
}

// The functions of the table on top of the stack, as "prefix" + name.
void add_functions(lua_State* L, const std::string& prefix, std::set<std::string>& out) {
  // A nil key starts the walk. When the entries run out, lua_next() has taken the last key off
  // again, so the table is back on top for the caller.
  lua_pushnil(L);
  while (lua_next(L, -2) != 0) {
    // Fields that are not functions are passed over; `game.storage` and `game.plans` are tables,
    // and the test walks them on their own.
    if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TFUNCTION) out.insert(prefix + lua_tostring(L, -2));
    lua_pop(L, 1);
  }
}

// The stubs are what a mod author's editor knows of the API: every function
// of `game`, of its `storage` and `plans` tables and every method of the
// handle classes must be there, and nothing that does not exist.
TEST(TemplateStubs, DocumentExactlyTheApi) {
  // Asks a real server VM what it offers instead of keeping a list here, so a function added to
  // the API without a stub fails the test.
  auto vm = script::ModVm::create(script::ModVm::kServerMemoryLimit, script::ModVm::kServerBudget);
  ASSERT_TRUE(vm.ok());
  TempDir dir;
  // The API is reached through the environment of a loaded mod, so one has to be loaded, under the
  // id that is looked up below.
  ASSERT_TRUE(vm->load_mod("m", "", dir.path()).ok());
  std::set<std::string> offered;
  lua_State* L = vm->lua();
  vm->environments().at("m").push(L);
  lua_getfield(L, -1, "game");
  add_functions(L, "game.", offered);
  // lua_getfield() returns the type of what it pushed, so a missing table stops the test before
  // anything tries to walk it. The pop puts `game` back on top for the next round.
  for (const char* table : {"storage", "plans"}) {
    ASSERT_EQ(lua_getfield(L, -1, table), LUA_TTABLE) << table;
    add_functions(L, "game." + std::string(table) + ".", offered);
    lua_pop(L, 1);
  }
  // Takes off `game` and the mod's environment.
  lua_pop(L, 2);
  // The second argument is the class name the stubs use. A handle class that the stubs describe
  // needs a line here, or its methods are reported as not in the API.
  add_methods<detgen::BufferHandle>(L, "ChunkBuffer", offered);
  add_methods<detgen::LuaMap>(L, "Map", offered);
  add_methods<detgen::DensityHandle>(L, "Density", offered);
  add_methods<detgen::StreamHandle>(L, "Stream", offered);
  add_methods<Heightmap>(L, "Heightmap", offered);
  add_methods<detgen::SchematicHandle>(L, "Schematic", offered);

  std::string stubs(stored("game.lua"));
  std::set<std::string> documented;
  // The newline in front limits this to declarations at the start of a line, so the word in a
  // comment or an indented function does not count.
  const std::string marker = "\nfunction ";
  for (size_t at = stubs.find(marker); at != std::string::npos; at = stubs.find(marker, at + 1)) {
    size_t start = at + marker.size();
    // The name runs up to the opening bracket: `function game.x(a, b)` gives `game.x`, in the form
    // the walk above produced.
    documented.insert(stubs.substr(start, stubs.find('(', start) - start));
  }
  std::vector<std::string> missing, extra;
  // set_difference() needs both ranges sorted, which std::set gives. The first call finds what the
  // engine has and the stubs lack, the second the reverse.
  std::set_difference(offered.begin(), offered.end(), documented.begin(), documented.end(), std::back_inserter(missing));
  std::set_difference(documented.begin(), documented.end(), offered.begin(), offered.end(), std::back_inserter(extra));
  EXPECT_TRUE(missing.empty()) << "not in the stubs: " << ::testing::PrintToString(missing);
  EXPECT_TRUE(extra.empty()) << "not in the API: " << ::testing::PrintToString(extra);
  // lua-language-server takes this mark as the sign of a file that holds definitions only.
  EXPECT_NE(stubs.find("\n---@meta\n"), std::string::npos);
  // The global has to exist before `function game.x()` lines can assign into it when the file is
  // run.
  EXPECT_NE(stubs.find("\ngame = {}\n"), std::string::npos);
}

// An editor reads the stubs as Lua 5.4: they must compile and run.
TEST(TemplateStubs, LoadAsLua54) {
  lua::State state;
  std::string stubs(stored("game.lua"));
  auto ran = lua::protect(state.get(), [&](lua_State* L) {
    // Opens only the base library, so stubs that needed another one while loading would fail here.
    lua::open_library(L, LUA_GNAME, luaopen_base);
    auto loaded = lua::load_text(L, stubs, "@stubs/game.lua");
    // Raised as a Lua error so that a syntax error leaves through the same protected result as an
    // error while running.
    if (!loaded.ok()) lua::raise(L, loaded.error().message);
    // Running matters beyond compiling: a function declared on a table that was never made passes
    // the compiler and fails only here.
    lua_call(L, 0, 0);
  });
  EXPECT_TRUE(ran.ok()) << ran.error().display();
}

// The guide's table of limits states the engine's own figures.
TEST(TemplateGuide, LimitsTableStatesTheEngineFigures) {
  // The keys must repeat the guide's labels word for word, as they are looked up by the whole
  // text. Durations are given as bare counts, so the unit named in a label has to be the unit of
  // the constant. Entries written as plain numbers do not follow the engine and must be changed by
  // hand.
  const std::map<std::string, uint64_t> figures = {
      {"Instructions per entry into mod code", script::ModVm::kServerBudget},
      {"Memory of the mod VM, in bytes", script::ModVm::kServerMemoryLimit},
      {"Memory of a generation worker's VM, in bytes", script::ModVm::kGenerationMemoryLimit},
      {"Materials in a world", MaterialRegistry::kMaxMaterials},
      {"Fluids", Fluids::kMaxFluids},
      {"Units in a block", 27},
      {"Blocks along a chunk's edge", 16},
      {"Items in a stack", ITEMS_PER_STACK},
      {"Slots of a container", script::kMaxContainerSlots},
      {"Slots of an inventory view", script::kMaxViewSlots},
      {"Bytes of a chat line", script::kMaxChatLineBytes},
      {"HUD values per mod and player", script::kMaxHudValues},
      {"Bytes of a HUD value's name", script::kMaxHudNameBytes},
      {"Bytes of a HUD value's text", script::kMaxHudTextBytes},
      {"Hover lines", script::kMaxHoverLines},
      {"Bytes of a hover line", script::kMaxHoverLineBytes},
      {"Widgets in a dialog", ui::kDialogLimits.max_nodes},
      {"Slots of all item grids in a dialog", ui::kDialogLimits.max_tree_grid_slots},
      {"Nesting depth of a dialog", ui::kDialogLimits.max_depth},
      {"Bytes of a dialog text", ui::kDialogLimits.max_text_bytes},
      {"Bytes of one message a call makes the server send a player (a dialog, a sound's or loop's id, an entity's "
       "name tag and the like)",
       kMessageByteBound},
      {"Bytes of the messages waiting to go to one player (a player who reads slowly, or not at all)",
       kOutboxByteBound},
      {"HUD scripts a client runs", script::HudConfig{}.max_scripts},
      {"Instructions of a HUD load or frame", script::HudConfig{}.frame_budget},
      {"Memory of the HUD state, in bytes", script::HudConfig{}.memory_limit},
      {"HUD draw commands per frame", script::HudConfig{}.max_commands},
      {"Bytes of a HUD text", script::HudConfig{}.max_text_bytes},
      {"Frames a failing HUD script sits out", script::HudConfig{}.sit_out_frames},
      {"HUD failures before it is switched off", script::HudConfig{}.max_strikes},
      {"HUD canvas height in virtual pixels", 1080},
      {"HUD reserve in virtual pixels", script::kMaxHudReserve},
      {"Particles in one burst", ParticleSpec::kMaxCount},
      {"Path search budget in expansions", path::kMaxBudget},
      {"Entities of one mod in the world at once", host::kModLiveEntities},
      {"Containers one mod keeps", host::kModContainers},
      {"Keys in one mod's storage", host::kModStorageKeys},
      {"Bytes of one mod's stored keys and values", host::kModStorageBytes},
      {"Domain instances one mod keeps", host::kModDomainInstances},
      {"Block writes of one mod a tick", script::kBlockWritesPerTick},
      {"Fluid writes of one mod a tick", script::kFluidWritesPerTick},
      {"Chunks not loaded that one mod's fluid waits in", host::kModWaitingFluidChunks},
      {"Entities of all mods in the world", host::kWorldModEntities},
      {"Containers of all mods", host::kWorldModContainers},
      {"Keys in the storage of all mods", host::kWorldModStorageKeys},
      {"Bytes of the stored keys and values of all mods", host::kWorldModStorageBytes},
      {"Domain instances of all mods", host::kWorldModDomainInstances},
      {"Edits in the server's edit queue a tick", kRequestQueueBound},
      {"Fluid writes of all mods a tick", script::kWorldFluidWritesPerTick},
      {"Chunks not loaded that the fluid of all mods waits in", host::kWorldModWaitingFluidChunks},
      {"CPU time of one mod's tick work, in microseconds a tick on average over 200 ticks",
       static_cast<uint64_t>(script::ModLedger::kTickShare.count())},
      {"CPU time of all mods' tick work together, in microseconds a tick on average over 200 ticks",
       static_cast<uint64_t>(script::ModLedger::kTickTotal.count())},
      {"CPU time of all mods' on_tick calls in one tick, in microseconds",
       static_cast<uint64_t>(script::ModLedger::kTickTotal.count())},
      {"Milliseconds one tick's on_tick calls may take on a busy machine",
       static_cast<uint64_t>(script::ModLedger::kTickBound.count())},
      {"Ticks over which what all mods' tick work would take a tick may be at most twice 30,000 microseconds, once "
       "it took more than one mod may in 200 ticks",
       static_cast<uint64_t>(script::ModLedger::kBurstTicks)},
      {"CPU time of all mods' chunk hooks together, in milliseconds a chunk on average over 10 s",
       static_cast<uint64_t>(script::ModLedger::kChunkTotal.count())},
  };
  std::string guide(stored("AGENTS.md"));
  const std::string heading = "\n## Limits worth knowing before you design around them\n";
  size_t start = guide.find(heading);
  ASSERT_NE(start, std::string::npos);
  // The section ends at the next heading of the same level. If none follows, npos makes the length
  // below larger than the text, and substr() stops at its end.
  size_t end = guide.find("\n## ", start + heading.size());
  std::string section = guide.substr(start, end - start);
  std::set<std::string> seen;
  size_t rows = 0;
  // Each table row starts with a newline, a bar and a space. The search goes on from one character
  // further, so it finds the newline that ends the current row and starts the next.
  for (size_t at = section.find("\n| "); at != std::string::npos; at = section.find("\n| ", at + 1)) {
    // Skips those three characters and takes the rest of the line. "| Blocks along a chunk's edge
    // | 16 |" becomes "Blocks along a chunk's edge | 16 |", which splits below into the label and
    // "16".
    std::string line = section.substr(at + 3, section.find('\n', at + 1) - at - 3);
    size_t bar = line.find(" | ");
    ASSERT_NE(bar, std::string::npos) << line;
    std::string label = line.substr(0, bar);
    std::string figure = line.substr(bar + 3, line.find(" |", bar + 3) - bar - 3);
    // Passes over the head of the table and the dashes under it, before they are counted as rows.
    if (label == "Limit" || label.rfind("---", 0) == 0) continue;
    ++rows;
    auto known = figures.find(label);
    // A label without an entry stops the test, as `known` is read below. This catches a limit
    // added to the guide, or reworded, without a figure to compare it with.
    ASSERT_NE(known, figures.end()) << "a row the test does not know: " << label;
    std::string digits;
    // The guide groups digits with commas, which std::to_string() does not, so "30,000" has to
    // become "30000" before the two are compared as text.
    for (char c : figure) {
      if (c != ',') digits += c;
    }
    EXPECT_EQ(digits, std::to_string(known->second)) << label;
    seen.insert(label);
  }
  // The other direction: each entry of the map must have had its row in the guide.
  EXPECT_EQ(seen.size(), figures.size()) << "rows missing from the guide";
  // Rows count repeats and the set does not, so they differ as soon as one label stands twice.
  EXPECT_EQ(rows, seen.size()) << "a row appears twice";
}

// The stubs' comments give a mod's limits beside the calls they bound: each figure is the
// engine's own, and a figure with no known meaning is a limit nobody checks.
TEST(TemplateGuide, StubsStateTheEngineFigures) {
  // A list searched from the top, where the first entry whose words begin the text wins. "bytes
  // are more" therefore has to stand before plain "bytes", which would match it too and compare it
  // with the wrong figure.
  const std::vector<std::pair<std::string, uint64_t>> figures = {
      {"block writes a tick", script::kBlockWritesPerTick},
      {"fluid writes a tick", script::kFluidWritesPerTick},
      {"containers it made", host::kModContainers},
      {"such chunks", host::kModWaitingFluidChunks},
      {"of its entities in the world", host::kModLiveEntities},
      {"keys and", host::kModStorageKeys},
      // The most one message carries, and (before it) the example of a dialog past it.
      {"bytes are more", 1000},
      {"labels of", 1100},
      {"bytes", kMessageByteBound},
      // Not a limit: the cells of a chunk.
      {"cells are not", 16 * 16 * 16 * 27},
  };
  // The comments as one text, so a figure and its words may stand on two lines.
  std::istringstream lines(std::string(stored("game.lua")));
  std::string text, line;
  while (std::getline(lines, line)) {
    // Keeps only the comment lines and drops their dashes. The added space stops the last word of
    // one line from running into the first of the next.
    if (line.starts_with("---")) text += line.substr(3) + " ";
  }
  std::string collapsed;
  // Squeezes runs of spaces to one, since the joined lines bring doubled spaces and the words in
  // the list above are written with single ones.
  for (char c : text) {
    if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
    collapsed += c;
  }
  // Matches only numbers with at least one comma group, so figures below 1,000 are not looked at.
  // The second group takes the lowercase words and spaces after the number, up to the first other
  // character: from "1,100 labels of" it gets "labels of".
  const std::regex figure(R"(\b(\d{1,3}(?:,\d{3})+)\s+([a-z][a-z ]*))");
  std::set<std::string> known;
  // The iterator refers to both `collapsed` and `figure` instead of copying them, so they are
  // named variables that outlive the loop. A default-made iterator marks the end.
  for (std::sregex_iterator it(collapsed.begin(), collapsed.end(), figure), end; it != end; ++it) {
    std::string digits;
    for (char c : (*it)[1].str()) {
      if (c != ',') digits += c;
    }
    const std::string words = (*it)[2].str();
    auto meaning = std::find_if(figures.begin(), figures.end(),
                                [&](const auto& f) { return words.starts_with(f.first); });
    // Reports and goes on rather than stopping, so one run lists every unknown figure. The words
    // are cut to 40 characters, as a match can run on for a whole sentence.
    if (meaning == figures.end()) {
      ADD_FAILURE() << "game.lua gives " << (*it)[1] << " " << words.substr(0, 40) << ", which this test does not know";
      continue;
    }
    // Stored by its words, so a limit mentioned in several comments counts once here, while each
    // mention has its number compared below.
    known.insert(meaning->first);
    EXPECT_EQ(digits, std::to_string(meaning->second)) << (*it)[1] << " " << meaning->first;
  }
  // Each entry of the list must have been met at least once, so a limit dropped from the comments
  // or reworded there does not go unnoticed.
  EXPECT_EQ(known.size(), figures.size()) << "a known figure is gone from the stubs";
}

}  // namespace
}  // namespace varnok::modtools
