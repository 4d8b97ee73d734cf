/*
 * Pushes two placements and takes them back as mod edits, checking that both are block writes for
 * the overworld. One field of each is then compared, the position of the first and the material of
 * the second, which also shows that order is kept.
 */
#include "client/program/material_row.h"

#include <gtest/gtest.h>

#include "server/state/test_support.h"

namespace varnok::client::program {
namespace {

TEST(MaterialRow, QueuesWholeBlockWritesInTheOverworld) {
  auto state = varnok::testing::make_state(SharedTables{});
  push_block_writes(*state, {{BlockPos{4, 5, 6}, MaterialId{2}}, {BlockPos{5, 5, 6}, MaterialId{7}}});
  const std::vector<ModEdit> edits = state->take_mod_edits();
  ASSERT_EQ(edits.size(), 2u);
  for (size_t i = 0; i < edits.size(); ++i) {
    EXPECT_EQ(edits[i].domain, "overworld");
    const auto& write = std::get<CellWrite>(edits[i].edit);
    EXPECT_EQ(write.kind, CellWriteKind::Block);
  }
  EXPECT_EQ(std::get<CellWrite>(edits[0].edit).pos, (std::array<int32_t, 3>{4, 5, 6}));
  EXPECT_EQ(std::get<CellWrite>(edits[1].edit).material, 7);
}

}  // namespace
}  // namespace varnok::client::program
