// What players did in the dialogs the mods opened for them. Each event is a
// request: it is settled only for a form the server itself recorded open for
// that player, items move only as the server's own inventories allow, and the
// mod that opened the dialog is told afterwards.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/identity/uuid.h"
#include "server/tick/tick.h"

namespace varnok::tick {

// A dialog the server holds open: for whom, which form, and the mod that owns it.
struct HeldDialog {
  PlayerUuid player;
  std::string form;
  std::string owner;
};

// The dialogs and containers the script host keeps open for players.
class OpenForms {
 public:
  virtual ~OpenForms() = default;
  // Every dialog held open, for every player.
  virtual std::vector<HeldDialog> held_dialogs() { return {}; }
  // The mod that opened `form` for the player; none when it is not open.
  virtual std::optional<std::string> owner_of(const PlayerUuid& player, std::string_view form) = 0;
  virtual void close_dialog(const PlayerUuid& player, std::string_view form) = 0;
  // The names of the containers the player holds open, in name order.
  virtual std::vector<std::string> containers_held(const PlayerUuid& player) = 0;
  // Gives every container the player holds open its slots back out of the
  // player's inventory; whether the player held any.
  virtual bool close_containers(const PlayerUuid& player) = 0;
};

// A chiselled cell in the client's numbering, in the runtime's: an id the
// client was never given becomes "engine:unknown".
std::vector<uint16_t> runtime_cells(const ClientMaterialMap& mapping, std::vector<uint16_t> cells);

// Settles every queued dialog event, then takes the world back from the
// player hooks.
void run_dialog_events(TickContext& ctx, TickFrame& frame);

}  // namespace varnok::tick
