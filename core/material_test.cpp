/*
 * Fills fresh registries through their public calls and checks the ids, the refusals and their
 * exact message texts. The limits are reached by really filling the tables, to 65536 materials and
 * 15 fluids. After a refusal the tests check that the table has not grown or that the next id is
 * the expected one.
 */
#include "core/material.h"

#include <gtest/gtest.h>

namespace varnok {
namespace {

TEST(MaterialRegistry, StartsWithTheTwoEngineMaterials) {
  MaterialRegistry r;
  EXPECT_EQ(r.len(), 2u);
  EXPECT_EQ(r.id_of("engine:air"), 0);
  EXPECT_EQ(r.id_of("engine:unknown"), 1);
  EXPECT_EQ(r.name_of(0), "engine:air");
  EXPECT_EQ(r.name_of(1), "engine:unknown");
  EXPECT_EQ(r.name_of(2), std::nullopt);
  EXPECT_EQ(r.id_of("game:stone"), std::nullopt);
}

TEST(MaterialRegistry, InternsDenselyAndIdempotently) {
  MaterialRegistry r;
  EXPECT_EQ(r.intern("game:stone").value(), 2);
  EXPECT_EQ(r.intern("game:dirt").value(), 3);
  EXPECT_EQ(r.intern("game:stone").value(), 2);
  EXPECT_EQ(r.len(), 4u);
  EXPECT_EQ(r.name_of(3), "game:dirt");
  // Names compare byte for byte: case and trailing bytes matter.
  EXPECT_EQ(r.intern("game:Stone").value(), 4);
  // The length 11 takes in the zero byte after the ten letters. Passed as a plain literal, the
  // name would end before that byte and find id 2 again.
  EXPECT_EQ(r.intern(std::string_view("game:stone\0", 11)).value(), 5);
  EXPECT_EQ(r.names(), (std::vector<std::string>{"engine:air", "engine:unknown", "game:stone", "game:dirt",
                                                 "game:Stone", std::string("game:stone\0", 11)}));
}

TEST(MaterialRegistry, RefusesEngineNames) {
  MaterialRegistry r;
  for (const char* name : {"engine:air", "engine:unknown"}) {
    auto refused = r.intern(name);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, MaterialRegistryError::Kind::Reserved);
    EXPECT_EQ(refused.error().message(),
              std::string("`") + name + "` is reserved by the engine and cannot be registered");
  }
  EXPECT_EQ(r.len(), 2u);
}

TEST(MaterialRegistry, HoldsAtMost65536Names) {
  MaterialRegistry r;
  // Starts at 2, past the engine names, so that `i` is also the id expected for each name; the
  // last one is 65535.
  for (size_t i = 2; i < MaterialRegistry::kMaxMaterials; ++i) {
    ASSERT_EQ(r.intern("m:" + std::to_string(i)).value(), i);
  }
  EXPECT_EQ(r.name_of(65535), "m:65535");
  auto refused = r.intern("m:one-more");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_error().message(), "material id space exhausted at 65536 entries");
  EXPECT_EQ(r.len(), 65536u);
  // A full table still answers for a name it holds.
  EXPECT_EQ(r.intern("m:70").value(), 70);
}

// The values for material and tick rate differ from the defaults, so comparing whole definitions
// would show a field lost on the way in.
FluidDef fluid(std::string name) {
  FluidDef d;
  d.name = std::move(name);
  d.material = 12;
  d.tick_rate = 5;
  return d;
}

TEST(Fluids, NumbersFifteenFluidsByPosition) {
  Fluids f;
  for (int i = 1; i <= 15; ++i)
    ASSERT_EQ(f.register_fluid(fluid(std::string("f").append(std::to_string(i)))).value(), i);
  EXPECT_EQ(f.id_of("f1"), 1);
  EXPECT_EQ(f.id_of("f15"), 15);
  EXPECT_EQ(f.id_of("lava"), std::nullopt);
  // Entry 14 is fluid 15, as positions start at 0 and ids at 1.
  EXPECT_EQ(f.defs()[14], fluid("f15"));

  struct Case {
    const char* name;
    FluidsError::Kind kind;
    const char* text;
  };
  const Case cases[] = {
      {"lava", FluidsError::Kind::Full, "cannot register lava: only 15 fluids fit in a block's four id bits"},
      {"f3", FluidsError::Kind::Duplicate, "a fluid named f3 is already registered"},  // reported even when full
  };
  for (const Case& k : cases) {
    // Both calls run before the loop body, and both must be refused alike; since neither adds
    // anything, the first cannot sway the second.
    for (auto result : {f.register_fluid(fluid(k.name)), f.register_placeholder(k.name)}) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind, k.kind);
      EXPECT_EQ(result.error().message(), k.text);
    }
  }
  EXPECT_EQ(f.defs().size(), 15u);
}

TEST(Fluids, PlaceholdersAreDrawnAsNothingAndListed) {
  Fluids f;
  ASSERT_TRUE(f.register_fluid(fluid("water")).ok());
  // The refused placeholder uses up no number, so the next one gets 2.
  EXPECT_EQ(f.register_placeholder("water").error().message(), "a fluid named water is already registered");
  EXPECT_EQ(f.register_placeholder("old:tar").value(), 2);
  // A reference into the fluid list, good only while nothing more is registered, since growth may
  // move the entries.
  const FluidDef& p = f.defs()[1];
  EXPECT_EQ(p.name, "old:tar");
  EXPECT_EQ(p.waterlogs_at, 1u);
  EXPECT_EQ(p.evaporates, 0u);
  EXPECT_EQ(p.opacity, 0.72f);
  EXPECT_EQ(p.material, kAir);
  EXPECT_TRUE(p.washes);
  EXPECT_EQ(p.tick_rate, 1);
  // Each part is at most 255 and the sum is taken as int, so 765 is reached only when all three
  // are 255.
  EXPECT_EQ(p.color_r + p.color_g + p.color_b, 3 * 255);
  EXPECT_EQ(p.light_falloff, 0);
  EXPECT_EQ(f.placeholders(), (std::set<uint8_t>{2}));
  EXPECT_EQ(f.id_of("old:tar"), 2);
}

}  // namespace
}  // namespace varnok
