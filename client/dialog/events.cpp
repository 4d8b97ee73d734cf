/*
 * Turns a frame's dialog events into network commands: push_widget_event tags an event with its
 * form, and event_commands moves the finished list over in the same order.
 */
#include "client/dialog/events.h"

namespace varnok::client::dialog {

void push_widget_event(std::string_view form, EventList& list, WidgetEvent event) {
  list.push_back(FormEvent{std::string(form), std::move(event)});
}

std::vector<net::Command> event_commands(EventList events) {
  std::vector<net::Command> commands;
  commands.reserve(events.size());
  for (FormEvent& e : events) {
    commands.push_back(net::Command{net::Command::DialogEvent{std::move(e.form), std::move(e.event)}});
  }
  return commands;
}

}  // namespace varnok::client::dialog
