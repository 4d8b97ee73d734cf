// The once-a-frame drain of the session's events: every event queued since the
// last frame is applied in channel order, each by the handler of its kind.
#include <type_traits>
#include <utility>
#include <variant>

#include "client/app/app.h"
#include "core/log.h"

namespace varnok::client {

namespace {

using net::NetEvent;

// One overload per kind. Kinds whose state the App does not hold yet are
// listed with empty bodies, so that a new kind cannot pass unhandled.
struct Applier {
  App& app;

  // The world mirror.
  void operator()(NetEvent::ChunkData& e) {
    if (e.chunk) app.on_chunk_data(std::move(*e.chunk), e.tint, std::move(e.fog));
  }
  void operator()(NetEvent::ChunkSummary& e) {
    if (e.summary) app.on_chunk_summary(e.pos, std::move(*e.summary));
  }
  void operator()(NetEvent::ChunkLight& e) {
    if (e.light) app.on_chunk_light(e.pos, std::move(*e.light));
  }
  void operator()(NetEvent::ChunkFluid& e) {
    if (e.fluid) app.on_chunk_fluid(e.pos, std::move(*e.fluid));
  }
  void operator()(NetEvent::ChunkUnload& e) { app.on_chunk_unload(e.chunk); }
  void operator()(NetEvent::BlockChanged& e) { app.on_block_changed(e.change); }
  void operator()(NetEvent::MaterialTints& e) { app.on_fluid_table(std::move(e.fluids)); }
  void operator()(NetEvent::GrantedViewDistance& e) { app.on_granted_view_distance(e.horizontal, e.vertical); }
  void operator()(NetEvent::DomainChanged& e) { app.on_domain_changed(std::move(e.domain)); }

  // The session itself.
  void operator()(NetEvent::Connected& e) { app.on_connected(e.address, e.fingerprint, e.first_contact); }
  void operator()(NetEvent::Notice& e) { app.notify(std::move(e.text)); }
  void operator()(NetEvent::Disconnected& e) { app.on_disconnected(e.reason); }

  // Chat, dialogs.
  void operator()(NetEvent::Chat& e) {
    log::info("client::app", e.text);
    app.chat.push(std::move(e.text), App::Clock::now());
  }
  void operator()(NetEvent::Dialog& e) {
    std::string form = e.form;
    app.set_dialog(std::move(form), std::move(e));
  }
  void operator()(NetEvent::CloseDialog& e) { app.set_dialog(std::move(e.form), std::nullopt); }

  // The predicted body.
  void operator()(NetEvent::Joined& e) { app.on_joined(e); }
  void operator()(NetEvent::PlayerState& e) { app.on_player_state(e); }
  void operator()(NetEvent::PlayerAbilities& e) { app.on_player_abilities(e); }

  // Sky, weather and the clock.
  void operator()(NetEvent::Sky&) {}
  void operator()(NetEvent::TimeOfDay&) {}
  void operator()(NetEvent::SkyModifier&) {}
  void operator()(NetEvent::CloudDeck&) {}
  void operator()(NetEvent::Clouds&) {}
  void operator()(NetEvent::CloudMap&) {}
  void operator()(NetEvent::Precipitation&) {}
  void operator()(NetEvent::Rainbow&) {}
  void operator()(NetEvent::Flash&) {}
  void operator()(NetEvent::Lightning&) {}

  // The server's tables, assets and inventory.
  void operator()(NetEvent::SelectSlot&) {}
  void operator()(NetEvent::MaterialTextures&) {}
  void operator()(NetEvent::ToolTable&) {}
  void operator()(NetEvent::ActionTable&) {}
  void operator()(NetEvent::SoundTable&) {}
  void operator()(NetEvent::SoundBindings&) {}
  void operator()(NetEvent::Sound&) {}
  void operator()(NetEvent::PlayLoop&) {}
  void operator()(NetEvent::StopLoop&) {}
  void operator()(NetEvent::PlaySound&) {}
  void operator()(NetEvent::ModSettings&) {}
  void operator()(NetEvent::Theme&) {}
  void operator()(NetEvent::HudReserve&) {}
  void operator()(NetEvent::HudScript&) {}
  void operator()(NetEvent::HudValues&) {}
  void operator()(NetEvent::Font&) {}
  void operator()(NetEvent::Picture&) {}
  void operator()(NetEvent::Model&) {}
  void operator()(NetEvent::ModelTexture&) {}
  void operator()(NetEvent::Inventory&) {}
  void operator()(NetEvent::ViewSlots&) {}
  void operator()(NetEvent::HoverLines&) {}

  // Entities and short-lived effects.
  void operator()(NetEvent::EntitySpawn&) {}
  void operator()(NetEvent::EntityDespawn&) {}
  void operator()(NetEvent::EntityArmed&) {}
  void operator()(NetEvent::EntityState&) {}
  void operator()(NetEvent::ParticleBursts&) {}
  void operator()(NetEvent::ShowOver&) {}
  void operator()(NetEvent::DigProgress&) {}
};

}  // namespace

bool App::apply_server_messages() {
  for (;;) {
    // Empty and closed alike: the session goes on until it says it ended.
    auto received = net_.events().try_recv();
    if (!received.ok()) return true;
    NetEvent event = std::move(received).value();
    const bool ended = std::holds_alternative<NetEvent::Disconnected>(event.value);
    std::visit(Applier{*this}, event.value);
    // Whatever is queued behind the disconnect is not applied.
    if (ended) return false;
  }
}

void App::send_action(const std::string& id, bool pressed) {
  const ActionEntry* entry = keys.find(id);
  // The engine's own actions never reach the server.
  if (entry == nullptr || !entry->mod_id) return;
  net_.send(net::Command{net::Command::Action{id, pressed}});
}

void App::set_dialog(std::string form, std::optional<net::NetEvent::Dialog> dialog) {
  if (!dialog) {
    open_dialogs.erase(form);
    return;
  }
  open_dialogs.insert_or_assign(std::move(form), std::move(*dialog));
}

}  // namespace varnok::client
