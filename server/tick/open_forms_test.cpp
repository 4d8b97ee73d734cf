/*
 * Drives the adapter against a real dialog host, container store and shared state, first showing
 * and forgetting a dialog, then opening and closing a container.
 */
#include "server/tick/open_forms.h"

#include <gtest/gtest.h>

#include "server/state/test_support.h"

namespace varnok::tick {
namespace {

using varnok::testing::player;

TEST(HostOpenForms, ReadsTheDialogHostAndGivesHeldContainersTheirSlotsBack) {
  auto shared = varnok::testing::make_state();
  auto dialogs = std::make_shared<host::DialogHost>(shared);
  auto containers = std::make_shared<Guarded<ContainerStore>>("the containers");
  HostOpenForms forms(dialogs, containers, shared);

  // The guard lives only as long as this if statement, so the roster is unlocked again before the
  // player is inserted.
  if (auto r = shared->roster.lock(); r.ok()) (**r)[player(1)] = RosterEntry{"Ann", 0};
  shared->insert_player(player(1), {0, 0, 0}, 0);
  shared->ensure_player_views(player(1));
  ASSERT_TRUE(dialogs->show_dialog(player(1).to_hex(), "m:menu", {}, false, false));
  EXPECT_EQ(forms.owner_of(player(1), "m:menu"), "m");
  forms.close_dialog(player(1), "m:menu");
  EXPECT_FALSE(forms.owner_of(player(1), "m:menu"));

  {
    // This scope drops both guards before the calls below, which lock the same store and
    // inventories themselves.
    auto store = containers->lock();
    ASSERT_TRUE((*store)->make("m:chest", 4));
    auto inventories = shared->inventories.lock();
    ASSERT_TRUE((*store)->open("m:chest", player(1), (**inventories)[player(1)].views));
  }
  EXPECT_EQ(forms.containers_held(player(1)), std::vector<std::string>{"m:chest"});
  EXPECT_TRUE(forms.close_containers(player(1)));
  EXPECT_TRUE(forms.containers_held(player(1)).empty());
  EXPECT_FALSE(shared->inventory_snapshot(player(1))->view("m:chest")) << "the view went back to the chest";
  // Nothing is left to close, so the second call reports false.
  EXPECT_FALSE(forms.close_containers(player(1)));
}

}  // namespace
}  // namespace varnok::tick
