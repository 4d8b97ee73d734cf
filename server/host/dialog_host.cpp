/*
 * Sends dialogs and hover lines to a player's client as wire messages and keeps a locked map of
 * the dialogs that are open. A show or a close pushes its message first and touches the map only
 * when the push was delivered, so the record follows what the client was sent. The tick then looks
 * owners up in that map and drops entries when a client closes a form or a player leaves. Hover
 * lines leave no record.
 */
#include "server/host/dialog_host.h"

namespace varnok::host {

std::string_view form_owner(std::string_view form) {
  // The form "shop:main" belongs to "shop"; a form without a colon is its own owner. The result is
  // a view into the argument, so it must be copied to outlive it.
  const size_t colon = form.find(':');
  return colon == std::string_view::npos ? form : form.substr(0, colon);
}

bool DialogHost::show_dialog(std::string_view player_text, std::string_view form, const UiTree& tree, bool compact,
                             bool update) {
  auto parsed = PlayerUuid::parse(player_text);
  if (!parsed.ok()) return false;
  const PlayerUuid player = *parsed;
  if (!shared_->is_player_here(player)) return false;

  std::vector<wire::WidgetNode> widgets = shared_->remap_dialog_materials(tree.nodes);
  // Only the chosen branch is evaluated, so the widgets are moved once.
  wire::ServerMessage message =
      update ? wire::ServerMessage{wire::ServerMessage::UpdateDialog{std::string(form), std::move(widgets), compact}}
             : wire::ServerMessage{wire::ServerMessage::ShowDialog{std::string(form), std::move(widgets), compact}};
  const MessagePush push = shared_->push_message(player, std::move(message));
  // Too large to send: the call fails with the size, and the player's screen stays as it was.
  if (push.oversized != 0) return false;
  // An undelivered update leaves an earlier record of the same form as it was, and a delivered one
  // overwrites it rather than adding a second.
  const bool delivered = push.delivered;
  if (delivered) {
    if (auto open = open_.lock(); open.ok()) {
      (**open).insert_or_assign(std::pair(player, std::string(form)), std::string(form_owner(form)));
    }
  }
  // The dialog's item slots show what the views hold now.
  shared_->push_messages(player, shared_->view_slots_message(player));
  return delivered;
}

bool DialogHost::close_dialog(std::string_view player_text, std::string_view form) {
  auto parsed = PlayerUuid::parse(player_text);
  if (!parsed.ok()) return false;
  // The record goes only with a close the player will get: a close the
  // outbox refused leaves the dialog open on both sides, and the mod's call
  // fails with the reason.
  if (shared_->is_player_here(*parsed)) {
    const MessagePush push =
        shared_->push_message(*parsed, wire::ServerMessage{wire::ServerMessage::CloseDialog{std::string(form)}});
    if (!push.delivered) return false;
  }
  // For a player who is not here no message is sent, but a leftover record is still erased and
  // counts as closed.
  bool closed = false;
  if (auto open = open_.lock(); open.ok()) {
    auto it = (*open)->find(std::pair(*parsed, std::string(form)));
    if (it != (*open)->end()) {
      (*open)->erase(it);
      closed = true;
    }
  }
  return closed;
}

bool DialogHost::set_hover(std::string_view player_text, const std::vector<script::HoverLine>& lines) {
  auto parsed = PlayerUuid::parse(player_text);
  if (!parsed.ok() || !shared_->is_player_here(*parsed)) return false;
  wire::ServerMessage::HoverLines message;
  message.lines.reserve(lines.size());
  for (const script::HoverLine& line : lines) {
    message.lines.push_back({shared_->tables.material_mapping.client_id(line.material), line.line});
  }
  return shared_->push_message(*parsed, wire::ServerMessage{std::move(message)}).delivered;
}

std::optional<std::string> DialogHost::owner_of(const PlayerUuid& player, std::string_view form) {
  auto open = open_.lock();
  if (!open.ok()) return std::nullopt;
  auto it = (*open)->find(std::pair(player, std::string(form)));
  if (it == (*open)->end()) return std::nullopt;
  return it->second;
}

OpenDialogs DialogHost::all() {
  auto open = open_.lock();
  if (!open.ok()) return {};
  // Copies the map while the lock is held, so the caller can walk it without blocking the other
  // calls.
  return **open;
}

void DialogHost::forget(const PlayerUuid& player, std::string_view form) {
  if (auto open = open_.lock(); open.ok()) (*open)->erase(std::pair(player, std::string(form)));
}

void DialogHost::forget_player(const PlayerUuid& player) {
  auto open = open_.lock();
  if (!open.ok()) return;
  auto& map = **open;
  // The empty string sorts before any other form, so the search lands on the player's first
  // dialog. Keys are ordered by player first, which lets the loop stop at the next player.
  for (auto it = map.lower_bound(std::pair(player, std::string())); it != map.end() && it->first.first == player;) {
    it = map.erase(it);
  }
}

}  // namespace varnok::host
