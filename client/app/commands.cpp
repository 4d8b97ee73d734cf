// What the session asks of the network side outside the per-frame movement:
// dialog events held until the end of the frame, mod setting choices and the
// chat line.
#include "client/app/app.h"
#include "core/modload/unicode.h"

namespace varnok::client {

namespace {
// The longest chat line the protocol carries, in bytes.
constexpr std::size_t kMaxChatBytes = 512;

const std::string* dialog_form(const net::Command& command) {
  const auto* event = std::get_if<net::Command::DialogEvent>(&command.value);
  return event ? &event->dialog_form : nullptr;
}

bool is_closed_event(const net::Command& command) {
  const auto* event = std::get_if<net::Command::DialogEvent>(&command.value);
  return event && std::holds_alternative<wire::DialogInput::Closed>(event->event.value);
}
}  // namespace

void App::send(net::Command command) {
  if (net_) net_->send(std::move(command));
}

void App::queue_pending_commands(std::vector<net::Command> commands) {
  for (net::Command& command : commands) {
    // Once the list is full the rest of this batch goes too, so a burst
    // never arrives with holes in it.
    if (pending_commands.size() >= kMaxPendingCommands) break;
    pending_commands.push_back(std::move(command));
  }
}

void App::flush_pending_commands() {
  std::vector<net::Command> pending = std::exchange(pending_commands, {});
  for (net::Command& command : pending) {
    if (!is_closed_event(command)) {
      // An event for a dialog the server closed meanwhile means nothing.
      const std::string* form = dialog_form(command);
      if (form != nullptr && !open_dialogs.contains(*form)) continue;
    }
    send(std::move(command));
  }
}

bool App::close_last_dialog() {
  if (open_dialogs.empty()) return false;
  std::vector<net::Command> closed;
  closed.push_back(net::Command{net::Command::DialogEvent{open_dialogs.rbegin()->first,
                                                          wire::DialogInput{wire::DialogInput::Closed{}}}});
  queue_pending_commands(std::move(closed));
  return true;
}

void App::set_mod_setting(const std::string& id, uint32_t option) {
  mod_setting_choices.insert_or_assign(id, option);
  mod_settings_changed = true;
  send(net::Command{net::Command::SetSetting{id, option}});
}

void App::submit_chat() {
  const std::string text(modload::trim_white_space(chat_input));
  if (text.size() > kMaxChatBytes) {
    // The line stays open with its text, so the player can shorten it.
    notify("that message is " + std::to_string(text.size()) + " bytes, over the " + std::to_string(kMaxChatBytes) +
           " the protocol allows");
    return;
  }
  chat_input.clear();
  chat_open = false;
  if (text.empty()) return;
  if (text == "/help") {
    // Asked of the game, not of the other players: answered here, in the player's own keys.
    for (const std::string& line : help_lines()) chat.push(line, clock());
    return;
  }
  send(net::Command{net::Command::Chat{text}});
}

std::vector<std::string> App::help_lines() const {
  auto key = [&](std::string_view id) {
    const std::optional<Binding> bound = keys.effective(id);
    if (!bound) return std::string("(unbound)");
    // "KeyW" is the key's name in the bindings file; on screen it is W.
    std::string text = bound->display_text();
    return text.size() == 4 && text.starts_with("Key") ? text.substr(3) : text;
  };
  return {
      "Keys: " + key("engine:move_forward") + "/" + key("engine:move_left") + "/" + key("engine:move_back") + "/" +
          key("engine:move_right") + " walk, " + key("engine:jump") + " jump, " + key("engine:sneak") + " sneak, " +
          key("engine:dig") + " dig, " + key("engine:place") + " place, " + key("engine:chat") + " chat, " +
          key("engine:menu") + " free the cursor, " + key("engine:settings") + " settings and every key.",
      "A line starting with / other than /help goes to the server, whose mods may answer it.",
  };
}

}  // namespace varnok::client
