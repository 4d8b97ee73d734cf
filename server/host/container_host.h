// The server side of the mods' container functions (game.make_container and
// friends). A container nobody holds is worked on in the store; one a player
// holds open lives among that player's inventory views, so calls reach it
// there and the holder's grid shows the change at once.
//
// Lock order: the container store, then the shared state's inventories, which
// are released before the holder's inventory is marked changed. A poisoned
// lock gives the empty answer (false, 0, none, an empty list).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/panic.h"
#include "core/script/ports/container_port.h"
#include "server/host/container_store.h"
#include "server/host/mod_quotas.h"
#include "server/state/shared_state.h"

namespace varnok {

class ContainerHost final : public script::ContainerPort {
 public:
  ContainerHost(std::shared_ptr<Guarded<ContainerStore>> store, std::shared_ptr<SharedState> state,
                uint64_t quota = host::kModContainers)
      : store_(std::move(store)), state_(std::move(state)), quota_(quota) {}

  bool make_container(std::string_view name, uint32_t slots) override;
  // A mod may keep `quota` containers it made, counted from what the store
  // holds (so those of earlier runs count too); breaking one gives its place back.
  Result<bool, script::QuotaRefusal> make_container_for(std::string_view mod_id, std::string_view name,
                                                        uint32_t slots) override;
  bool open_container(std::string_view name, const PlayerUuid& player) override;
  bool close_container(std::string_view name, const PlayerUuid& player) override;
  std::optional<std::vector<std::optional<Stack>>> container(std::string_view name) override;
  // A stack that finds no container (or no holder's view) is dropped: 0.
  uint32_t container_give(std::string_view name, std::optional<uint32_t> slot, const Stack& stack) override;
  uint32_t container_take(std::string_view name, std::optional<uint32_t> slot, const StackKey& what,
                          uint32_t units) override;
  std::optional<std::vector<Stack>> break_container(std::string_view name) override;
  std::optional<PlayerUuid> container_holder(std::string_view name) override;
  std::vector<std::string> containers(std::string_view prefix) override;

 private:
  // Opens or closes for `player` against that player's views.
  template <typename Move>
  bool with_player_views(const PlayerUuid& player, Move move);
  // Runs `act` on the container's slots wherever they are; `empty` when they
  // cannot be reached.
  template <typename T, typename Act>
  T with_slots(std::string_view name, T empty, Act act);

  std::shared_ptr<Guarded<ContainerStore>> store_;
  std::shared_ptr<SharedState> state_;
  uint64_t quota_;
};

}  // namespace varnok
