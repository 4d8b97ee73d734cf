// The dialogs and containers the script host keeps open, as the dialog-events
// phase reads them: the dialog host's record of open forms, and the container
// store with the players' inventories for the containers they hold.
#pragma once

#include <memory>

#include "core/panic.h"
#include "server/host/container_store.h"
#include "server/host/dialog_host.h"
#include "server/state/shared_state.h"
#include "server/tick/dialog_events.h"

namespace varnok::tick {

class HostOpenForms final : public OpenForms {
 public:
  HostOpenForms(std::shared_ptr<host::DialogHost> dialogs, std::shared_ptr<Guarded<ContainerStore>> containers,
                std::shared_ptr<SharedState> shared)
      : dialogs_(std::move(dialogs)), containers_(std::move(containers)), shared_(std::move(shared)) {}

  std::optional<std::string> owner_of(const PlayerUuid& player, std::string_view form) override;
  std::vector<HeldDialog> held_dialogs() override;
  // The client closed the dialog itself; the record only forgets it.
  void close_dialog(const PlayerUuid& player, std::string_view form) override;
  std::vector<std::string> containers_held(const PlayerUuid& player) override;
  bool close_containers(const PlayerUuid& player) override;

 private:
  std::shared_ptr<host::DialogHost> dialogs_;
  std::shared_ptr<Guarded<ContainerStore>> containers_;
  std::shared_ptr<SharedState> shared_;
};

}  // namespace varnok::tick
