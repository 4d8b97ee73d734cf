/*
 * Registers fluids from Lua as the mod `dairy` and compares the registry entry, dumped as text, or
 * the exact error. The main distinction under test is between a value that does not convert, which
 * quietly becomes the default, and one that converts but is out of range, which is refused.
 * Changing a default, a limit or the wording of a message in the API means changing the strings
 * here.
 */
#include "core/script/api/fluids.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/script/api/api_test_support.h"

namespace varnok::script {
namespace {

using ::testing::HasSubstr;
using testing::registry_entry;

class RegisterFluid : public testing::ModFixture {
 protected:
  RegisterFluid() : ModFixture("dairy") {}

  // The entry filed for dairy:{id} from `fields` added to a minimal spec.
  std::string filed(const std::string& id, const std::string& fields) {
    // `fields` follows `material = 'm'`, so a case that gives its own `material` writes the key
    // twice and expects the second to win.
    run("game.register_fluid{id = '" + id + "', material = 'm', " + fields + "}");
    return registry_entry(vm_, kFluidsKey, "dairy:" + id);
  }
};

// 0.72 is filed as the single-precision number nearest it, widened.
const std::string kDefaults =
    "color_b=255,color_g=255,color_r=255,evaporates=0,light_falloff=0,material=\"dairy:m\",opacity=0.72000002861023,"
    "tick_rate=1,washes=true,waterlogs_at=14";

TEST_F(RegisterFluid, FilesTheDefaults) {
  // The function returns no value, which the snippet reports as nil; a mod gets no handle to the
  // fluid.
  EXPECT_EQ(run("return game.register_fluid{id = 'milk', material = 'milk'}"), "nil");
  EXPECT_EQ(registry_entry(vm_, kFluidsKey),
            "{dairy:milk={color_b=255,color_g=255,color_r=255,evaporates=0,light_falloff=0,material=\"dairy:milk\","
            "opacity=0.72000002861023,tick_rate=1,washes=true,waterlogs_at=14}}");
}

// Values of the wrong type, or outside the field's integer type, fall back to
// the default; values of the right type are filed as given.
TEST_F(RegisterFluid, FilesGivenValuesAndDefaultsForUnconvertibleOnes) {
  struct Case {
    std::string fields;
    std::string entry;
  };
  // Swaps one `key=value` piece of the default entry, so a case states just what it changes. A
  // `from` that is not in the entry makes `replace` throw `std::out_of_range`, so a mistyped key
  // cannot pass unnoticed.
  auto with = [](std::string_view from, std::string_view to) {
    std::string out = kDefaults;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  // For the 8-bit fields the cut lies between 255 and 256: a `tick_rate` of 255 is filed and 256
  // gives the default 1. `washes = 0` stays true because it is not the boolean false, and an
  // opacity of -0.0 passes the range check with its sign kept.
  const Case cases[] = {
      {"waterlogs_at = -3", kDefaults},
      {"waterlogs_at = 27", with("waterlogs_at=14", "waterlogs_at=27")},
      {"tick_rate = 255", with("tick_rate=1", "tick_rate=255")},
      {"tick_rate = 256", kDefaults},
      {"tick_rate = 300", kDefaults},
      {"light_falloff = 15", with("light_falloff=0", "light_falloff=15")},
      {"light_falloff = 300", kDefaults},
      {"opacity = {}", kDefaults},
      {"opacity = 1.0", with("opacity=0.72000002861023", "opacity=1.0")},
      {"opacity = -0.0", with("opacity=0.72000002861023", "opacity=-0.0")},
      {"evaporates = 4000000000", with("evaporates=0", "evaporates=4000000000")},
      {"washes = false", with("washes=true", "washes=false")},
      {"washes = 0", kDefaults},
      {"color = {r = 10}", with("color_r=255", "color_r=10")},
      {"material = 'dairy:cream'", with("dairy:m", "dairy:cream")},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Every case shares one VM, so each needs its own id; a repeated one would be refused as
    // already registered.
    EXPECT_EQ(filed("f" + std::to_string(++n), c.fields), "{" + c.entry + "}") << c.fields;
  }
}

TEST_F(RegisterFluid, RefusesWithoutFilingAnything) {
  // The three opacity cases share this ending, and only the value before it differs: 1.5, NaN or
  // -inf.
  const std::string lava = " \u2014 1.0 for lava, 0.72 for water.";
  struct Case {
    std::string spec;
    std::string message;
  };
  // Messages about an unknown field quote the id as the mod wrote it, `f`, while those about a
  // field's value use the qualified `dairy:f`. Here -1, 0, 16, 28 and 256 all convert, so they are
  // refused and not replaced by defaults.
  const Case cases[] = {
      {"{material = 'm'}", "register_fluid: missing required field `id`"},
      {"{id = 'f', material = 'm', speeds = {}}", "register_fluid(\"f\"): unknown field `speeds`"},
      {"{id = 'f', material = 'm', hardness = 1}", "register_fluid(\"f\"): unknown field `hardness`"},
      {"{id = 'other:f', material = 'm'}",
       "mod `dairy` may not register into namespace `other`: a mod owns only its own id as a namespace"},
      {"{id = 'f'}",
       "register_fluid(\"dairy:f\"): missing required field `material`. A fluid is drawn as a registered block; name "
       "the one it should look like."},
      {"{id = 'f', material = 'other:m'}",
       "mod `dairy` may not register into namespace `other`: a mod owns only its own id as a namespace"},
      {"{id = 'f', material = 'm', waterlogs_at = 0}",
       "register_fluid(\"dairy:f\"): waterlogs_at must be 1..=27, got 0. It is how many of a block's 27 cells must "
       "be filled before this fluid treats it as floor."},
      {"{id = 'f', material = 'm', waterlogs_at = 28}",
       "register_fluid(\"dairy:f\"): waterlogs_at must be 1..=27, got 28. It is how many of a block's 27 cells must "
       "be filled before this fluid treats it as floor."},
      {"{id = 'f', material = 'm', tick_rate = 0}",
       "register_fluid(\"dairy:f\"): tick_rate must be at least 1, got 0. A fluid that updates every zeroth tick "
       "never moves, which reads as the engine ignoring the mod."},
      {"{id = 'f', material = 'm', opacity = 1.5}",
       "register_fluid(\"dairy:f\"): opacity must be 0.0..=1.0, got 1.5. It is how much of what is behind a surface "
       "of this fluid it hides" + lava},
      {"{id = 'f', material = 'm', opacity = 0/0}",
       "register_fluid(\"dairy:f\"): opacity must be 0.0..=1.0, got NaN. It is how much of what is behind a surface "
       "of this fluid it hides" + lava},
      {"{id = 'f', material = 'm', opacity = -1/0}",
       "register_fluid(\"dairy:f\"): opacity must be 0.0..=1.0, got -inf. It is how much of what is behind a "
       "surface of this fluid it hides" + lava},
      {"{id = 'f', material = 'm', light_falloff = 16}",
       "register_fluid(\"dairy:f\"): light_falloff must be 0..=15, got 16. It is how many levels of light a block "
       "of this fluid takes out of what reaches it; 0 is like air and 15 is pitch dark one block down."},
      {"{id = 'f', material = 'm', color = {g = -1}}", "register_fluid(\"dairy:f\"): color.g must be 0..=255, got -1"},
      {"{id = 'f', material = 'm', color = {r = 256, b = -1}}",
       "register_fluid(\"dairy:f\"): color.r must be 0..=255, got 256"},
      {"{id = 'f', material = 'm', color = 'red'}",
       "register_fluid(\"dairy:f\"): field `color`: expected table, got string"},
      {"{id = 'f', material = 'm', color = {b = 'x'}}",
       "register_fluid(\"dairy:f\"): field `color.b`: expected a signed 64-bit integer, got string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of("game.register_fluid" + c.spec), c.message) << c.spec;
  }
  // Checked once after all the cases, since an entry filed by any of them would still be in the
  // table.
  EXPECT_EQ(registry_entry(vm_, kFluidsKey), "{}");
  // Matches only part of the message, so the text around it is free to change.
  EXPECT_THAT(error_of("game.register_fluid()"), HasSubstr("expected table, got nil"));
}

TEST_F(RegisterFluid, RefusesASecondFluidOfTheSameIdWhateverItsFields) {
  run("game.register_fluid{id = 'milk', material = 'milk'}");
  // `milk` and `dairy:milk` qualify to the same id, so different spelling or fields do not make a
  // second fluid.
  EXPECT_EQ(error_of("game.register_fluid{id = 'dairy:milk', material = 'cream', tick_rate = 9}"),
            "fluid `dairy:milk` is already registered");
  // The first entry keeps its tick rate of 1 and not the refused 9. The comma in the pattern stops
  // a rate such as 10 from matching.
  EXPECT_THAT(registry_entry(vm_, kFluidsKey, "dairy:milk"), HasSubstr("tick_rate=1,"));
}

TEST_F(RegisterFluid, IsClosedWithTheWindow) {
  ASSERT_TRUE(vm_.close_registration().ok());
  // The opacity of 9 is out of range as well, so the expected message shows that the closed window
  // is reported before the fields are checked.
  EXPECT_EQ(error_of("game.register_fluid{id = 'late', material = 'm', opacity = 9}"),
            "mod `dairy`: registration is closed");
  EXPECT_EQ(registry_entry(vm_, kFluidsKey), "{}");
}

}  // namespace
}  // namespace varnok::script
