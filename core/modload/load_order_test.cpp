/*
 * Builds small mod tables in memory and checks both results of `load_order`: the complete order
 * and the reported cycle. `LoadOrderTable` owns the mods and hands the function the same borrowed
 * pointers and edge sets it takes elsewhere. No mod directory is read.
 */
#include "core/modload/load_order.h"

#include <gtest/gtest.h>

namespace varnok::modload {
namespace {

using Ids = std::vector<std::string>;

// Kept mods by id and their edges, as resolution hands them over.
class LoadOrderTable {
 public:
  LoadOrderTable& add(std::string id, std::set<std::string> deps = {}, bool reference = false) {
    auto m = std::make_shared<ScannedMod>();
    m->manifest.id = id;
    m->manifest.version = "1.0.0";
    m->manifest.reference = reference;
    // Taken before `m` is moved away below. The pointer stays good in copies of the table too,
    // because each copy shares ownership of the mod.
    ids_[id] = m.get();
    edges_[id] = std::move(deps);
    owned_.push_back(std::move(m));
    // Returning the table lets a case chain its mods in one expression.
    return *this;
  }
  Result<Ids, DependencyCycle> order() const { return resolve::load_order(ids_, edges_); }

 private:
  std::vector<std::shared_ptr<ScannedMod>> owned_;  // shared: cases copy the table
  ModIdTable ids_;
  ModEdgeTable edges_;
};

TEST(LoadOrder, PlacesDependenciesFirstAndReferenceModsEarly) {
  struct Case {
    const char* name;
    LoadOrderTable table;
    Ids order;
  };
  // In "ReferenceAsSoonAsReady", d waits for a; once a is placed, d's key (0, "d") sorts before
  // (1, "b"), so d overtakes b and c.
  Case cases[] = {
      {"Chain", LoadOrderTable().add("a", {"b"}).add("b", {"c"}).add("c"), {"c", "b", "a"}},
      {"ById", LoadOrderTable().add("b").add("a"), {"a", "b"}},
      {"ReferenceFirst", LoadOrderTable().add("z_ref", {}, true).add("a"), {"z_ref", "a"}},
      {"ReferenceWaitsForItsDependency", LoadOrderTable().add("r", {"m"}, true).add("m").add("a"), {"a", "m", "r"}},
      {"ReferenceAsSoonAsReady",
       LoadOrderTable().add("a").add("b").add("c").add("d", {"a"}, true),
       {"a", "d", "b", "c"}},
      {"Diamond",
       LoadOrderTable().add("top", {"l", "r"}).add("l", {"base"}).add("r", {"base"}).add("base"),
       {"base", "l", "r", "top"}},
      {"Empty", LoadOrderTable(), {}},
  };
  for (Case& c : cases) {
    auto order = c.table.order();
    ASSERT_TRUE(order.ok()) << c.name;
    EXPECT_EQ(*order, c.order) << c.name;
  }
}

TEST(LoadOrder, ReportsOneCycleFromTheSmallestUnplacedId) {
  struct Case {
    const char* name;
    LoadOrderTable table;
    Ids cycle;
  };
  // In "WalkEntersTheCycle" the walk starts at a, but a is only waiting on the cycle and is left
  // out of the result. In "PlacedModsAside" x's first dependency, a, is already placed, so the
  // walk goes on to y.
  Case cases[] = {
      {"Pair", LoadOrderTable().add("a", {"b"}).add("b", {"a"}), {"a", "b", "a"}},
      {"WalkEntersTheCycle", LoadOrderTable().add("a", {"b"}).add("b", {"c"}).add("c", {"b"}), {"b", "c", "b"}},
      {"FirstUnplacedDependency",
       LoadOrderTable().add("b", {"c", "d"}).add("c", {"b"}).add("d", {"b"}),
       {"b", "c", "b"}},
      {"PlacedModsAside", LoadOrderTable().add("a").add("x", {"y", "a"}).add("y", {"x"}), {"x", "y", "x"}},
  };
  for (Case& c : cases) {
    auto order = c.table.order();
    // `error()` is read next, so a case that wrongly succeeds must stop here.
    ASSERT_FALSE(order.ok()) << c.name;
    EXPECT_EQ(order.error().ids, c.cycle) << c.name;
  }
}

}  // namespace
}  // namespace varnok::modload
