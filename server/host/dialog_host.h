// The dialog windows mods put on a player's screen, and the record of which
// dialog is open for whom and which mod owns it. The tick reads the record so
// that a dialog event reaches only the mod that opened that dialog, and only
// while the server knows it to be open.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/panic.h"
#include "core/script/ports/dialog_port.h"
#include "server/state/shared_state.h"

namespace varnok::host {

// (player, form) to the owning mod id. Keyed by the parsed player, so a mod
// that writes the uuid in upper case still names the same dialog.
using OpenDialogs = std::map<std::pair<PlayerUuid, std::string>, std::string, std::less<>>;

class DialogHost final : public script::DialogPort {
 public:
  explicit DialogHost(std::shared_ptr<SharedState> shared) : shared_(std::move(shared)) {}

  // False for a player text that is no uuid, a player not connected, or an
  // outbox that overflowed (then nothing is recorded open).
  bool show_dialog(std::string_view player, std::string_view form, const UiTree& tree, bool compact,
                   bool update) override;
  // Tells the client to close the form whether or not it was open; answers
  // whether it was.
  bool close_dialog(std::string_view player, std::string_view form) override;
  bool set_hover(std::string_view player, const std::vector<script::HoverLine>& lines) override;

  // The tick's side: the mod that owns the open dialog, none when the server
  // has no such dialog open for the player.
  std::optional<std::string> owner_of(const PlayerUuid& player, std::string_view form);
  // Forgets the dialog when the client reports it closed (the client closed
  // it itself, so nothing is sent).
  void forget(const PlayerUuid& player, std::string_view form);
  // Every dialog open, for every player.
  OpenDialogs all();
  // Forgets every dialog of a player who left.
  void forget_player(const PlayerUuid& player);

 private:
  std::shared_ptr<SharedState> shared_;
  Guarded<OpenDialogs> open_{"the open dialogs"};
};

// The mod that owns a namespaced form: its text before the first ':'.
std::string_view form_owner(std::string_view form);

}  // namespace varnok::host
