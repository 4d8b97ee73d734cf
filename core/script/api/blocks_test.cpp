/*
 * Drives `game.register_block` from Lua snippets and compares the returned material id, the error
 * text and the filed registry tables with exact strings. `run` yields a snippet's result as text,
 * `error_of` its error message, and `registry_entry` prints a registry table, or one key of it,
 * with the keys in sorted order. The fixture's tests register as the mod `core`, so bare ids come
 * out as `core:...`. Each of them starts with empty registries, so the first block gets id 2
 * unless the test moves the counter itself. Within one test the registries carry over from call to
 * call, so the order of the calls and the choice of ids matter.
 */
#include "core/script/api/blocks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/script/api/api_test_support.h"
#include "core/script/registry.h"

namespace varnok::script {
namespace {

using ::testing::HasSubstr;
using testing::registry_entry;
using testing::set_registry_integer;

// GoogleTest builds a new fixture object for each TEST_F, which is why ids such as `x` and `stone`
// can be used again from test to test and numbering restarts at 2.
class RegisterBlock : public testing::ModFixture {};

// The calls build on one another: the expected numbers 2 to 6 follow the order of registration, so
// adding a call in between shifts all the later ones. The printed table is sorted by key, which is
// why `core:a:b=4` stands before `core:stone=2`.
TEST_F(RegisterBlock, FilesUnderTheModsNamespaceWithIdsFromTwo) {
  EXPECT_EQ(run("return game.register_block{id = 'stone'}"), "2");
  EXPECT_EQ(registry_entry(vm_, kBlocksKey), "{core:stone=2}");
  EXPECT_EQ(registry_entry(vm_, "varnok.block_rules", "core:stone"), "{whole=false}");
  EXPECT_EQ(registry_entry(vm_, "varnok.block_textures"), "{}");

  // An id that already carries the mod's own namespace is not prefixed a second time. Only the
  // first colon ends the namespace, so `core:a:b` is the name `a:b` in `core`.
  EXPECT_EQ(run("return game.register_block{id = 'core:dirt'}"), "3");
  EXPECT_EQ(run("return game.register_block{id = 'core:a:b'}"), "4");
  // The array entry `[1]` passes although it is no known field: the unknown-field refusal is for
  // string keys such as `hardnes` in the refusal table below.
  EXPECT_EQ(run("return game.register_block{id = 'sand', [1] = 'ignored', name = 'Sand', description = 'd'}"), "5");
  EXPECT_EQ(run("return game.register_block{id = 'caf\\u{E9} au lait-1.2'}"), "6");
  EXPECT_EQ(registry_entry(vm_, kBlocksKey),
            "{core:a:b=4,core:caf\u00e9 au lait-1.2=6,core:dirt=3,core:sand=5,core:stone=2}");

  // The duplicate check works on the qualified id, so the bare and the prefixed spelling collide
  // and give the same text.
  EXPECT_EQ(error_of("return game.register_block{id = 'stone'}"), "block `core:stone` is already registered");
  EXPECT_EQ(error_of("return game.register_block{id = 'core:stone'}"), "block `core:stone` is already registered");
  EXPECT_EQ(error_of("return game.register_block{id = 'other:stone'}"),
            "mod `core` may not register into namespace `other`: a mod owns only its own id as a namespace");
  // A leading colon gives an empty namespace, which is refused like any foreign one instead of
  // falling back to the mod's own.
  EXPECT_EQ(error_of("return game.register_block{id = ':x'}"),
            "mod `core` may not register into namespace ``: a mod owns only its own id as a namespace");
}

// Every refusal leaves the registries as they were: no id taken, nothing filed.
// The engine numbers its own names before any mod's: no mod, not even one a VM was given
// under the engine's id, files content there, and the refusal is an error the mod's pcall sees.
TEST(RegisterBlockInTheEnginesNamespace, IsAnErrorTheModCatches) {
  // Builds its own VM because the fixture's mod is `core`, while this needs one mod loaded as
  // `engine` and an ordinary one beside it.
  ModVm vm = testing::new_vm();
  testing::load(vm, "engine", "");
  testing::load(vm, "m", "");
  // `tostring` is needed because Lua cannot concatenate a boolean. If a registration went through,
  // `why` would be the material id and the text would read like `true: 2`, so the comparison fails
  // with a readable value.
  const std::string code = "local ok, why = pcall(game.register_block, {id = ID}) return tostring(ok) .. ': ' .. why";
  auto attempt = [&](const std::string& mod, const std::string& id) {
    std::string filled = code;
    // Replaces the two letters of the upper-case placeholder with a quoted Lua string; the search
    // is case-sensitive, so the field name `id` is left alone. `air` gives `{id = 'air'}`. The id
    // goes in unescaped and so must hold no quote or backslash.
    filled.replace(filled.find("ID"), 2, "'" + id + "'");
    return testing::eval_ok(vm, mod, filled);
  };
  const std::string own = ": the namespace `engine` is the engine's own";
  EXPECT_EQ(attempt("engine", "air"), "false: mod `engine` may not register `engine:air`" + own);
  EXPECT_EQ(attempt("engine", "engine:b2"), "false: mod `engine` may not register `engine:b2`" + own);
  // For a mod other than `engine` this is also a foreign namespace, yet the engine's own text is
  // expected, so that check has to come before the general ownership check.
  EXPECT_EQ(attempt("m", "engine:unknown"), "false: mod `m` may not register `engine:unknown`" + own);
  // Items fall under the same rule as blocks. Just the success flag is returned here, so the
  // wording for items is left open.
  EXPECT_EQ(testing::eval_ok(vm, "engine", "local ok = pcall(game.register_item, {id = 'air'}) return ok"), "false");
  EXPECT_EQ(registry_entry(vm, kBlocksKey), "{}");
}

// One table entry per refusal, with the full message compared, so any change of wording in the
// checks has to be made here too.
TEST_F(RegisterBlock, RefusesBadSpecsBeforeFilingAnything) {
  struct Case {
    const char* spec;
    const char* message;
  };
  // Several entries also fix the order of the checks. `model = false, sway = true` gets the
  // conflict text, though `model = false` alone is a type error, so the conflict check goes by the
  // field being present. `shape = {}` without `whole` is refused for the missing `whole` before
  // its layers are counted. `transparent = 1, cutout = 'yes'` shows that flags go by Lua truth.
  // `hardness = 1e39` is finite as a double but beyond single precision, whose largest value is
  // about 3.4e38. `absorbs = {}` reads a missing rate as 0, hence "got 0".
  const Case cases[] = {
      {"{}", "register_block: missing required field `id`"},
      {"{id = {}}", "register_block: missing required field `id`"},
      {"{id = 'x', hardnes = 1}", "register_block(\"x\"): unknown field `hardnes`"},
      {"{id = 'x', transparent = 1, cutout = 'yes'}",
       "register_block(\"x\"): `transparent` is see-through everywhere and `cutout` is see-through in places; a "
       "block is one or the other"},
      {"{id = 'x', billboard = 'cross', transparent = true}",
       "register_block(\"x\"): a `billboard` is drawn as a sprite and has no faces for `transparent` to apply to; "
       "declare the billboard alone (it alpha-tests already)"},
      {"{id = 'x', billboard = true, cutout = true}",
       "register_block(\"x\"): a `billboard` is drawn as a sprite and has no faces for `cutout` to apply to; declare "
       "the billboard alone (it alpha-tests already)"},
      {"{id = 'x', model = false, sway = true}",
       "register_block(\"x\"): a block with a `model` is drawn as the model and has no faces for `sway` to apply to"},
      {"{id = 'x', model = 'm', billboard = 'cross'}",
       "register_block(\"x\"): a block is drawn as a `model` or as a `billboard`, not both"},
      {"{id = 'x', shape = {}}",
       "register_block(\"x\"): `shape` needs `whole = true` (or a `model`, which implies it): a shape a chisel could "
       "take apart is a cut, and a cut is carried, not registered"},
      {"{id = 'other:x'}",
       "mod `core` may not register into namespace `other`: a mod owns only its own id as a namespace"},
      // Ids are shown in logs and on every client: no control characters, no broken UTF-8.
      {"{id = 'x\\27[2J'}",
       "mod `core` may not register `x\\u{1b}[2J`: an id is printable UTF-8 text, without control characters"},
      {"{id = 'a\\nb'}",
       "mod `core` may not register `a\\nb`: an id is printable UTF-8 text, without control characters"},
      {"{id = 'a\\u{85}b'}",
       "mod `core` may not register `a\\u{85}b`: an id is printable UTF-8 text, without control characters"},
      {"{id = 'core:\\127'}",
       "mod `core` may not register `core:\\u{7f}`: an id is printable UTF-8 text, without control characters"},
      {"{id = 'a\\255'}",
       "mod `core` may not register `a\xff`: an id is printable UTF-8 text, without control characters"},
      {"{id = 'x', textures = {top = 'a.png'}}",
       "register_block(\"core:x\"): unknown texture key `top`. Only `all` is supported; per-face textures are not "
       "implemented yet."},
      {"{id = 'x', textures = {}}",
       "register_block(\"core:x\"): `textures` must have an `all` key naming a file, e.g. textures = { all = "
       "\"white.png\" }"},
      {"{id = 'x', textures = {all = '../x.png'}}",
       "register_block(\"core:x\"): texture path `../x.png` escapes the mod directory. Paths are relative to your "
       "mod's own directory."},
      {"{id = 'x', textures = {all = 'a\\\\..\\\\..\\\\x.png'}}",
       "register_block(\"core:x\"): texture path `a\\..\\..\\x.png` escapes the mod directory. Paths are relative to "
       "your mod's own directory."},
      {"{id = 'x', textures = {all = 'C:/x.png'}}",
       "register_block(\"core:x\"): texture path `C:/x.png` is absolute. Paths are relative to your mod's own "
       "directory."},
      {"{id = 'x', textures = {all = '/x.png'}}",
       "register_block(\"core:x\"): texture path `/x.png` is absolute. Paths are relative to your mod's own "
       "directory."},
      {"{id = 'x', textures = {all = '  '}}",
       "register_block(\"core:x\"): texture path `  ` is empty. Paths are relative to your mod's own directory."},
      {"{id = 'x', textures = 'x.png'}", "register_block(\"x\"): field `textures`: expected table, got string"},
      {"{id = 'x', hardness = -1}", "register_block(\"x\"): hardness must be a non-negative number of seconds, got -1"},
      {"{id = 'x', hardness = -0.5}",
       "register_block(\"x\"): hardness must be a non-negative number of seconds, got -0.5"},
      {"{id = 'x', hardness = 0/0}",
       "register_block(\"x\"): hardness must be a non-negative number of seconds, got NaN"},
      {"{id = 'x', hardness = 1e39}",
       "register_block(\"x\"): hardness must be a non-negative number of seconds, got "
       "1000000000000000000000000000000000000000"},
      {"{id = 'x', hardness = {}}", "register_block(\"x\"): field `hardness`: expected number, got table"},
      {"{id = 'x', dominance = 0}", "register_block(\"x\"): dominance must be a positive number, got 0"},
      {"{id = 'x', friction = 1.01}",
       "register_block(\"x\"): friction is a share of the ordinary grip from 0 (ice with nothing to push against) "
       "to 1 (the default), got 1.01"},
      {"{id = 'x', friction = -0.01}",
       "register_block(\"x\"): friction is a share of the ordinary grip from 0 (ice with nothing to push against) "
       "to 1 (the default), got -0.01"},
      {"{id = 'x', friction = 1/0}",
       "register_block(\"x\"): friction is a share of the ordinary grip from 0 (ice with nothing to push against) "
       "to 1 (the default), got inf"},
      {"{id = 'x', light_falloff = 16}",
       "register_block(\"x\"): light_falloff is levels lost per block, 0..=15, got 16"},
      {"{id = 'x', light_emit = {g = 16}}", "register_block(\"x\"): light_emit.g must be 0..=15, got 16"},
      {"{id = 'x', light_emit = {b = -1}}", "register_block(\"x\"): light_emit.b must be 0..=15, got -1"},
      {"{id = 'x', light_emit = 'red'}", "register_block(\"x\"): field `light_emit`: expected table, got string"},
      {"{id = 'x', flicker = {}}", "register_block(\"x\"): `flicker` needs `light_emit`; there is no light to flicker"},
      {"{id = 'x', light_emit = {}, flicker = {rate = 0.5}}",
       "register_block(\"x\"): flicker.rate must be 1..=30 steps a second, got 0.5"},
      {"{id = 'x', light_emit = {}, flicker = {depth = 1.5}}",
       "register_block(\"x\"): flicker.depth must be 0..=1, got 1.5"},
      {"{id = 'x', billboard = 'crossed'}", "register_block: `billboard` is true, false or \"cross\", not \"crossed\""},
      {"{id = 'x', billboard = 3}", "register_block: `billboard` is true, false or \"cross\", not a integer"},
      {"{id = 'x', model = ''}", "register_block(\"x\"): `model` names a registered model; it is empty"},
      {"{id = 'x', model = 5}", "register_block(\"x\"): `model` is a model id (a string), not a integer"},
      {"{id = 'x', model = false}", "register_block(\"x\"): `model` is a model id (a string), not a boolean"},
      {"{id = 'x', sweeps = false}",
       "register_block(\"x\"): `sweeps` is for a `whole` block (see \"Whole blocks\" in the mod guide)"},
      {"{id = 'x', absorbs = {}}",
       "register_block(\"x\"): absorbs.rate must be 1..=27, got 0. It is how many of a block's 27 cells this drinks "
       "per fluid tick; zero is a block that does not absorb, which is what leaving `absorbs` out says."},
      {"{id = 'x', absorbs = {rate = 28}}",
       "register_block(\"x\"): absorbs.rate must be 1..=27, got 28. It is how many of a block's 27 cells this drinks "
       "per fluid tick; zero is a block that does not absorb, which is what leaving `absorbs` out says."},
      {"{id = 'x', absorbs = {rate = 3, drink = 1}}", "register_block(\"x\"): unknown absorbs field `drink`"},
      {"{id = 'x', drops = {dirt = -1}}",
       "register_block(\"x\"): field `drops`: integer -1 is not an unsigned 32-bit integer"},
      {"{id = 'x', drops = 'dirt'}", "register_block(\"x\"): field `drops`: expected table, got string"},
      {"{id = 'x', tags = {'a', {}}}", "register_block(\"x\"): field `tags`: expected string, got table"},
      {"{id = 'x', tint = 1}", "register_block(\"x\"): field `tint`: expected table, got integer"},
  };
  for (const Case& c : cases) {
    // The spec is a table literal placed straight after the function name, which Lua takes as a
    // call with that one argument. The spec is printed on failure because all cases share this
    // line.
    EXPECT_EQ(error_of(std::string("return game.register_block") + c.spec), c.message) << c.spec;
  }
  // Checked once after the whole loop: an entry left by any of the cases would still be here,
  // since nothing is cleared in between.
  EXPECT_EQ(registry_entry(vm_, kBlocksKey), "{}");
  EXPECT_EQ(registry_entry(vm_, "varnok.block_rules"), "{}");
  EXPECT_EQ(registry_entry(vm_, "varnok.block_textures"), "{}");
  // The id `x` was refused dozens of times above, yet it is still free and gets 2, the first
  // number, so no refusal moved the counter.
  EXPECT_EQ(run("return game.register_block{id = 'x'}"), "2");
}

// A registration that fails late (after the id was checked free) leaves no
// block behind: the id is still free and no material number was used up.
TEST_F(RegisterBlock, ARefusalCaughtByTheModLeavesNoHalfRegisteredBlock) {
  // `pcall` returns the flag and the message, and `run` shows the first value. The valid `tags`
  // stands beside the bad `hardness` to show that a field which passed its check is not filed on
  // its own.
  EXPECT_EQ(run("return pcall(game.register_block, {id = 'x', tags = {'ok'}, hardness = -1})"), "false");
  // `whole = true` lets the spec get past the rule that a shape needs a whole block, so the
  // refusal comes from the layers themselves, which have one cell instead of nine.
  EXPECT_EQ(run("return pcall(game.register_block, {id = 'x', shape = {'#', '#', '#'}, whole = true})"), "false");
  EXPECT_EQ(registry_entry(vm_, kBlocksKey), "{}");
  EXPECT_EQ(registry_entry(vm_, "varnok.block_rules"), "{}");
  EXPECT_EQ(run("return game.register_block{id = 'x'}"), "2");
  EXPECT_EQ(run("return game.register_block{id = 'y'}"), "3");
}

// Pins how text maps to mask bits. Within a layer string, character i stands for x = i % 3 and z =
// i / 3, and the layer's number from the bottom is y; the bit is x + 3y + 9z.
TEST_F(RegisterBlock, ReadsShapesLayerByLayerBottomFirst) {
  struct Case {
    const char* shape;
    const char* result;  // the mask, or the refusal after `register_block("b"): `
  };
  // Worked through: the first character of the third layer is x 0, y 2, z 0, so bit 6 and mask 64.
  // The last character there is x 2, y 2, z 2, so bit 2 + 6 + 18 = 26 and mask 67108864. The
  // fourth character of the first layer is z 1, so bit 9 and mask 512. A full block is 2^27 - 1 =
  // 134217727. The spaced-out entry sets bits 0 and 26, giving 67108865. A fourth layer is refused
  // even when it is an empty string, and a bad cell is quoted as a whole character, as with `é`,
  // not as one byte.
  const Case cases[] = {
      {"{'#########', '#########', '#########'}", "134217727"},
      {"{'.........', '.........', '#........'}", "64"},
      {"{'.........', '.........', '........#'}", "67108864"},
      {"{'...#.....', '.........', '.........'}", "512"},
      // White space of any kind is ignored, so rows can be laid out.
      {"{'#.. \\n... \\t...', '...\\r\\n...\\u{3000}...', '...\\u{A0}...\\u{2028}..#'}", "67108865"},
      {"{'########', '.........', '.........'}", "`shape` layer 1 has 8 cells, not nine"},
      {"{'.........', '#########.', '.........'}", "`shape` layer 2 has 10 cells, not nine"},
      {"{'####x####', '.........', '.........'}", "`shape` cells are `#` or `.`, not `x`"},
      {"{'.........', '....é....', '.........'}", "`shape` cells are `#` or `.`, not `é`"},
      {"{'.........', '.........'}", "`shape` has 2 layers, not three (bottom first)"},
      {"{}", "`shape` has 0 layers, not three (bottom first)"},
      {"{'#########', '#########', '#########', ''}",
       "`shape` has more than three layers; a block is three cells tall"},
      {"{'.........', '.........', '.........'}", "`shape` occupies no cell; a block of nothing is air"},
      {"'#########'", "`shape` is a table of three strings, one layer of nine cells each, bottom first"},
      {"{'.........', {}, '.........'}", "field `shape`: expected string, got table"},
  };
  for (const Case& c : cases) {
    // `whole = true` is part of every case, because without it the spec is refused before the
    // shape is read.
    std::string code = std::string("return game.register_block{id = 'b', whole = true, shape = ") + c.shape + "}";
    auto result = testing::eval(vm_, "core", code);
    // The case does not say whether it should succeed; the outcome picks the comparison. A mask
    // compared with an error message, or a message with a rule table, cannot match, so a wrong
    // outcome still fails.
    if (result.ok()) {
      EXPECT_EQ(registry_entry(vm_, "varnok.block_rules", "core:b"), std::string("{shape=") + c.result + ",whole=true}")
          << c.shape;
      // All cases register `b`, so an accepted one must be removed again or the next accepted
      // shape would be refused as already registered. The material counter is left alone and keeps
      // rising, which does no harm because the rule table does not hold the material id. The calls
      // run under `lua::protect` because `lua_setfield` can raise a Lua error.
      EXPECT_TRUE(lua::protect(vm_.lua(),
                               [](lua_State* L) {  // free the id for the next case
                                 for (const char* table : {kBlocksKey, "varnok.block_rules"}) {
                                   lua::get_named(L, table);
                                   lua_pushnil(L);
                                   // Assigning nil removes the key from the table. Index -2 is the
                                   // registry table, since the nil lies on top of it and is popped
                                   // by the call.
                                   lua_setfield(L, -2, "core:b");
                                 }
                               })
                      .ok());
    } else {
      EXPECT_EQ(result.error().message, std::string("register_block(\"b\"): ") + c.result) << c.shape;
    }
  }
}

// The first spec sets nearly every field at once to show the conversions; the short ones after it
// cover combinations which that spec cannot hold, such as a model or a crossed billboard.
TEST_F(RegisterBlock, FilesEveryFieldInTheShapeTheReadersExpect) {
  // The raw string keeps backslashes as they are, so Lua sees `textures\\glow.png` and reads it as
  // one backslash. `core:dirt`, which `drops` refers to, is not registered at this point:
  // references are given a namespace but need not exist yet.
  run(R"(game.register_block{
    id = 'glow', name = 'Glow', description = 'a lamp',
    hardness = 1.5, dominance = 2, friction = 0.1, light_falloff = 15,
    light_emit = {r = 15, a = 3}, flicker = {},
    transparent = 1, passable = true, washes_away = false, sway = true, billboard = false,
    whole = true, sweeps = false, shape = {'#########', '.........', '.........'},
    absorbs = {rate = 3, becomes = 'damp_dirt', fluid = 'other:water'},
    drops = {dirt = 27, ['other:sand'] = 9},
    tags = {'stone', 'stone', 'ore'},
    sounds = {step = 'crunch', walk = 'ignored'},
    textures = {all = 'textures\\glow.png'},
    tint = {strength = 0.5, anything = 'kept'},
  })");
  // What changes on the way: `friction` 0.1 is rounded to single precision and prints as
  // 0.10000000149012; `dominance` 2 becomes the float 2.0; an empty `flicker` takes depth 0.3 and
  // rate 8; missing colours become 0 and the stray `a` is dropped; `transparent = 1` becomes true.
  // The full bottom layer sets bits 0-2, 9-11 and 18-20, so 7 + 3584 + 1835008 = 1838599. Tags
  // keep their duplicates and get no namespace, and `description` is not filed.
  EXPECT_EQ(registry_entry(vm_, "varnok.block_rules", "core:glow"),
            "{absorbs={becomes=\"core:damp_dirt\",fluid=\"other:water\",rate=3},billboard=false,dominance=2.0,"
            "drops={core:dirt=27,other:sand=9},flicker={depth=0.3,rate=8.0},friction=0.10000000149012,hardness=1.5,"
            "light_emit={b=0,g=0,r=15},light_falloff=15,name=\"Glow\",passable=true,shape=1838599,step_sound=\"core:crunch\","
            "sway=true,sweeps=false,tags={[1]=\"stone\",[2]=\"stone\",[3]=\"ore\"},"
            "tint={anything=\"kept\",strength=0.5},transparent=true,washes_away=false,whole=true}");
  // The path is filed with a forward slash although the spec used a backslash, so readers have one
  // form to deal with.
  EXPECT_EQ(registry_entry(vm_, "varnok.block_textures", "core:glow"), "{mod=\"core\",path=\"textures/glow.png\"}");

  struct Case {
    const char* id;
    const char* spec;
    const char* rule;
  };
  // A model makes the block whole without `whole` being given, which also permits the `shape` on
  // `shelf`. A `billboard` goes with `cutout = false`, and `billboard = false` with `transparent =
  // true`: a false flag raises no conflict, but it is still filed. On `void`, empty `drops` is
  // kept as an empty table, distinct from leaving it out, `sounds` without `step` files nothing,
  // and -0.0 counts as non-negative and keeps its sign. `ice` and `slab` hold the two ends of the
  // friction range, 0 and 1.
  const Case cases[] = {
      {"lamp", "model = 'lamp_model'", "{model=\"core:lamp_model\",whole=true}"},
      {"shelf", "model = 'their:shelf', shape = {'#########', '.........', '.........'}",
       "{model=\"their:shelf\",shape=1838599,whole=true}"},
      {"grass", "billboard = 'cross', cutout = false", "{billboard=\"cross\",cutout=false,whole=false}"},
      {"bush", "billboard = false, transparent = true", "{billboard=false,transparent=true,whole=false}"},
      {"void", "drops = {}, sounds = {walk = 'x'}, hardness = -0.0", "{drops={},hardness=-0.0,whole=false}"},
      {"ice", "friction = 0, light_emit = {g = 7}", "{friction=0.0,light_emit={b=0,g=7,r=0},whole=false}"},
      {"slab", "friction = 1, whole = 1, sweeps = 1", "{friction=1.0,sweeps=true,whole=true}"},
  };
  for (const Case& c : cases) {
    // Each entry has its own id, so unlike the shape cases nothing has to be cleared between
    // rounds.
    run(std::string("return game.register_block{id = '") + c.id + "', " + c.spec + "}");
    EXPECT_EQ(registry_entry(vm_, "varnok.block_rules", std::string("core:") + c.id), c.rule) << c.spec;
  }
}

TEST_F(RegisterBlock, GivesOutIdsUpTo65535AndThenRefusesWithoutWrapping) {
  // The stored value is the next id to hand out, not the last one given. Setting it to 65535
  // leaves exactly one id and saves registering tens of thousands of blocks.
  set_registry_integer(vm_, kNextMaterialKey, 65535);
  EXPECT_EQ(run("return game.register_block{id = 'last'}"), "65535");
  // Ids 2 to 65535 make 65535 - 2 + 1 = 65534 materials. The text is shared by both calls below
  // because blocks and items draw on the same counter; only the function name in front differs.
  const char* exhausted = ": every material id from 2 to 65535 is taken; blocks and items together are at most 65534";
  EXPECT_EQ(error_of("return game.register_block{id = 'one_more'}"),
            std::string("register_block(\"one_more\")") + exhausted);
  EXPECT_EQ(error_of("return game.register_item{id = 'trinket'}"),
            std::string("register_item(\"trinket\")") + exhausted);
  // The last block is still filed under its own number and neither refused name appears, so
  // running out neither overwrites an entry nor starts again from low numbers.
  EXPECT_EQ(registry_entry(vm_, kBlocksKey), "{core:last=65535}");
  EXPECT_EQ(registry_entry(vm_, "varnok.items"), "{}");
  EXPECT_EQ(registry_entry(vm_, "varnok.block_rules"), "{core:last={whole=false}}");
}

// The refusal table above covers paths that can be judged from their text alone; here the outcome
// depends on what the path leads to on disk, links included.
TEST_F(RegisterBlock, ChecksTexturesWhereTheyLieOnDisk) {
  testing::TempDir elsewhere;
  elsewhere.write("secret.png", "not yours");
  // Writes into the same directory that `mod_dir()` names below, where `alias.png` links to this
  // file.
  dir_.write("core/textures/stone.png", "png");
  // A directory with a picture's name: the path is inside the mod and exists, but there is no file
  // to read.
  std::filesystem::create_directories(mod_dir() / "textures/folder.png");
  std::filesystem::create_symlink(elsewhere.path() / "secret.png", mod_dir() / "textures/secret.png");
  std::filesystem::create_symlink(mod_dir() / "textures/stone.png", mod_dir() / "textures/alias.png");
  // Links a whole directory, so that the way out of the mod lies in the middle of the path and not
  // at its last part.
  std::filesystem::create_symlink(elsewhere.path(), mod_dir() / "outside");
  // The target is inside the mod directory but is not there; a symbolic link can be created
  // without its target existing.
  std::filesystem::create_symlink(mod_dir() / "gone.png", mod_dir() / "textures/dangling.png");

  struct Case {
    const char* path;
    const char* refusal;  // none: filed
  };
  // A link is judged by where it ends: `alias.png` stays inside the mod and is filed, `secret.png`
  // leads out and is refused. A file that does not exist yet is accepted, directly or through a
  // dangling link. `a..b` is an ordinary directory name, since `..` counts as a step up only when
  // it is a whole path part.
  const Case cases[] = {
      {"textures\\\\stone.png", nullptr},
      {"textures/alias.png", nullptr},
      {"textures/not_yet_drawn.png", nullptr},
      {"textures/dangling.png", nullptr},
      {"a..b/x.png", nullptr},
      {"textures/secret.png", "escapes the mod directory"},
      {"outside/secret.png", "escapes the mod directory"},
      {"textures/folder.png", "is not a regular file"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Numbered for refused cases as well, so a case's id is its position in the table: the first
    // is `t0`, which the check after the loop relies on.
    std::string id = "t" + std::to_string(n++);
    std::string code = "return game.register_block{id = '" + id + "', textures = {all = '" + c.path + "'}}";
    if (c.refusal == nullptr) {
      // Any result other than the failure marker will do, as the material id is not the point
      // here.
      EXPECT_NE(run(code), "<failed>") << c.path;
      EXPECT_THAT(registry_entry(vm_, "varnok.block_textures", "core:" + id), HasSubstr("mod=\"core\"")) << c.path;
    } else {
      // The path can be compared as written in the table because the refused entries hold no
      // backslashes, so Lua's string escapes leave them unchanged.
      std::string written = std::string(c.path);
      EXPECT_EQ(error_of(code), "register_block(\"core:" + id + "\"): texture path `" + written + "` " + c.refusal +
                                    ". Paths are relative to your mod's own directory.")
          << c.path;
    }
  }
  // `t0` was given with a backslash and is filed with a slash. The loop compares just the `mod`
  // part, so this is where the filed path of an existing file is checked.
  EXPECT_EQ(registry_entry(vm_, "varnok.block_textures", "core:t0"), "{mod=\"core\",path=\"textures/stone.png\"}");
}

TEST_F(RegisterBlock, IsClosedWithTheWindowButStillChecksItsArgument) {
  // ASSERT stops the test if closing fails, since the expectations below mean nothing while
  // registration is still open.
  ASSERT_TRUE(vm_.close_registration().ok());
  EXPECT_EQ(error_of("return game.register_block{id = 'late'}"), "mod `core`: registration is closed");
  // The argument's type is checked before the window: even after closing, a string instead of a
  // table gets the argument error and not "registration is closed".
  EXPECT_THAT(error_of("return game.register_block('late')"), HasSubstr("bad argument #1"));
  EXPECT_THAT(error_of("return game.register_block('late')"), HasSubstr("expected table, got string"));
  EXPECT_EQ(registry_entry(vm_, kBlocksKey), "{}");
}

}  // namespace
}  // namespace varnok::script
