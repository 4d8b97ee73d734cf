#include "client/dialog/events.h"

#include "client/app/app.h"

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

bool queue_frame_events(App& app, EventList events) {
  if (events.empty()) return false;
  app.queue_pending_commands(event_commands(std::move(events)));
  return true;
}

}  // namespace varnok::client::dialog
