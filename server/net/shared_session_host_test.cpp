/*
 * Runs the host against a real shared state and checks both sides after each step: what the host
 * answers, and the player count and bodies the state holds.
 */
#include "server/net/shared_session_host.h"

#include <gtest/gtest.h>

#include "server/state/test_support.h"

namespace varnok {
namespace {

using testing::make_state;
using testing::player;

TEST(SharedSessionHost, RefusesAFullWorldAndAnIdentityAlreadyHere) {
  auto state = make_state();
  SharedSessionHost host(state);
  auto ann = host.join_player(player(1), "Ann", 2);
  ASSERT_TRUE(ann.ok());
  EXPECT_TRUE(host.is_player_here(player(1)));
  EXPECT_EQ(state->connected_players(), (std::vector<std::pair<PlayerUuid, std::string>>{{player(1), "Ann"}}));

  // Only one of the two places is taken, so this refusal can come only from the identity.
  auto again = host.join_player(player(1), "Ann", 2);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), JoinRefusal::AlreadyHere);

  auto bo = host.join_player(player(2), "Bo", 2);
  ASSERT_TRUE(bo.ok());
  // Two have joined with a limit of 2, so 2 >= 2 refuses the third.
  auto third = host.join_player(player(3), "Cy", 2);
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error(), JoinRefusal::Full);
  EXPECT_FALSE(host.is_player_here(player(3)));
  EXPECT_EQ(state->joined.load(), 2u);

  // A leave frees the place.
  host.leave_player(player(2), *bo);
  EXPECT_TRUE(host.join_player(player(3), "Cy", 2).ok());
}

TEST(SharedSessionHost, AStaleLeaveLeavesTheNewerJoinAlone) {
  auto state = make_state();
  SharedSessionHost host(state);
  const uint64_t first = *host.join_player(player(1), "Ann", 4);
  host.leave_player(player(1), first);
  EXPECT_FALSE(host.is_player_here(player(1)));
  EXPECT_EQ(state->joined.load(), 0u);

  const uint64_t second = *host.join_player(player(1), "Ann", 4);
  EXPECT_NE(first, second);
  // The first ticket's entry went with the first leave, so this finds nothing and the second join
  // keeps its body and its count of 1.
  host.leave_player(player(1), first);
  EXPECT_TRUE(host.is_player_here(player(1)));
  EXPECT_TRUE(state->player_body(player(1)));
  EXPECT_EQ(state->joined.load(), 1u);

  {
    // The seat takes over the second ticket, and the checks after its scope expect that join to
    // have ended with it.
    Seat seat(host, player(1), second);
  }
  EXPECT_FALSE(host.is_player_here(player(1)));
  EXPECT_FALSE(state->player_body(player(1)));
  EXPECT_EQ(state->joined.load(), 0u);
}

}  // namespace
}  // namespace varnok
