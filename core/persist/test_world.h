// Test helper: a world file in a temporary directory, opened as a server run
// would open it with a given mod set, plus a second connection for looking at
// (and tampering with) the file.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/material.h"
#include "core/persist/store.h"
#include "core/persist/test_dir.h"

namespace varnok::testing {

class TestWorld : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_ / "world.sqlite"; }

  // Opens the world with the materials interned in this order (runtime ids
  // from 2 up); the world's numbering keeps whatever an earlier open gave.
  WorldStore open(const std::vector<std::string>& materials) {
    registry_ = MaterialRegistry();
    for (const std::string& m : materials) EXPECT_TRUE(registry_.intern(m).ok()) << m;
    auto conn = sqlite::Connection::open(file());
    if (!conn.ok()) std::abort();
    auto store = WorldStore::open(std::move(conn).value(), file(), registry_);
    if (!store.ok()) {
      ADD_FAILURE() << store.error().to_error();
      std::abort();
    }
    return std::move(store).value();
  }

  // The same, with the fluids registered in this order and loaded into the store.
  WorldStore open(const std::vector<std::string>& materials, const std::vector<std::string>& fluids) {
    WorldStore store = open(materials);
    fluids_ = Fluids();
    for (const std::string& f : fluids) {
      FluidDef def;
      def.name = f;
      EXPECT_TRUE(fluids_.register_fluid(def).ok()) << f;
    }
    auto loaded = store.load_fluid_ids(fluids_);
    EXPECT_TRUE(loaded.ok()) << loaded.error().to_error();
    return store;
  }

  MaterialId material(const std::string& name) const { return registry_.id_of(name).value(); }
  uint8_t fluid(const std::string& name) const { return fluids_.id_of(name).value(); }

  sqlite::Connection raw() { return sqlite::Connection::open(file()).value(); }

  void exec(const std::string& sql) {
    auto r = raw().execute_batch(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error().message;
  }

  // A one-column query, each row's value as text (integers in decimal).
  std::vector<std::string> query(const std::string& sql) {
    sqlite::Connection conn = raw();
    auto st = conn.prepare(sql);
    EXPECT_TRUE(st.ok()) << sql << ": " << st.error().message;
    std::vector<std::string> out;
    if (!st.ok()) return out;
    while (st->step().value()) {
      switch (st->column_type(0)) {
        case sqlite::Type::Integer: out.push_back(std::to_string(st->column_int(0).value())); break;
        case sqlite::Type::Null: out.push_back("NULL"); break;
        default: out.push_back(st->column_text_or_null(0).value().value_or("?")); break;
      }
    }
    return out;
  }

  TestDir dir_;
  MaterialRegistry registry_;
  Fluids fluids_;
};

}  // namespace varnok::testing
