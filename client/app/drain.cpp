// The once-a-frame drain of the session's events: the events queued since the
// last frame are applied in channel order, each by the handler of its kind,
// until the frame's share of time for them is spent.
#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "client/app/app.h"
#include "client/audio/mixer.h"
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
  void operator()(NetEvent::Disconnected& e) { app.on_disconnected(e.reason, e.orderly); }

  // Chat, dialogs.
  void operator()(NetEvent::Chat& e) {
    // A player's line shows who spoke; a server too old to name the speaker leaves the id.
    std::string speaker;
    if (e.from) speaker = e.name.empty() ? "player " + e.from->short_form() : e.name;
    app.log_chat_line(e.text, speaker);
    app.chat.push(e.text, app.clock(), speaker);
  }
  void operator()(NetEvent::Dialog& e) {
    std::string form = e.form;
    app.set_dialog(std::move(form), std::move(e));
  }
  void operator()(NetEvent::CloseDialog& e) { app.set_dialog(std::move(e.form), std::nullopt); }

  // The predicted body.
  void operator()(NetEvent::Joined& e) {
    app.on_joined(e);
    // The overlay's status follows the connection: "connecting…", then the server, then in.
    constexpr std::string_view kConnected = "connected to ";
    app.status = app.status.starts_with(kConnected) ? "joined " + app.status.substr(kConnected.size()) : "joined";
  }
  void operator()(NetEvent::PlayerState& e) { app.on_player_state(e); }
  void operator()(NetEvent::PlayerAbilities& e) { app.on_player_abilities(e); }

  // Sky, weather and the clock.
  void operator()(NetEvent::Sky& e) { app.on_sky(std::move(e)); }
  void operator()(NetEvent::TimeOfDay& e) { app.on_time_of_day(e.fraction); }
  void operator()(NetEvent::SkyModifier& e) { app.weather.modifier.retarget(e.modifier); }
  void operator()(NetEvent::CloudDeck& e) { app.weather.cloud_deck = std::move(e.deck); }
  void operator()(NetEvent::Clouds& e) { app.weather.clouds.retarget(e.state); }
  void operator()(NetEvent::CloudMap& e) { app.on_cloud_map(std::move(e.grid)); }
  void operator()(NetEvent::Precipitation& e) { app.on_precipitation(e.emitter); }
  void operator()(NetEvent::Rainbow& e) { app.on_rainbow(e.rainbow); }
  void operator()(NetEvent::Flash& e) { app.on_flash(e); }
  void operator()(NetEvent::Lightning& e) { app.on_lightning(e.bolt); }

  // The server's tables, assets and inventory.
  void operator()(NetEvent::SelectSlot& e) {
    if (e.slot < app.pushed.hotbar.size()) app.select_hotbar_slot(e.slot);
  }
  void operator()(NetEvent::MaterialTextures& e) { app.offer_material_table(std::move(e)); }
  void operator()(NetEvent::ToolTable& e) { app.on_tool_table(std::move(e.tools)); }
  void operator()(NetEvent::ActionTable& e) { app.on_action_table(e.actions); }
  void operator()(NetEvent::SoundTable& e) { app.pushed.sounds = std::move(e.sounds); }
  void operator()(NetEvent::SoundBindings& e) { app.on_sound_bindings(e.bindings); }
  void operator()(NetEvent::Sound& e) {
    if (app.audio) app.audio->install_sound(e.sound, std::move(e.decoded), e.volume, e.pitch_variation, std::move(e.frames));
  }
  void operator()(NetEvent::PlayLoop& e) { app.pushed.sound_events.emplace_back(std::move(e)); }
  void operator()(NetEvent::StopLoop& e) { app.pushed.sound_events.emplace_back(std::move(e)); }
  void operator()(NetEvent::PlaySound& e) { app.pushed.sound_events.emplace_back(std::move(e)); }
  void operator()(NetEvent::ModSettings& e) { app.on_mod_settings(std::move(e.settings)); }
  void operator()(NetEvent::Theme& e) { app.on_theme(e.theme); }
  void operator()(NetEvent::HudReserve& e) {
    app.pushed.hud_reserve = std::min(e.reserve, SessionTables::kMaxHudReserve);
  }
  void operator()(NetEvent::HudScript& e) { app.on_hud_script(e.mod, e.source); }
  void operator()(NetEvent::HudValues& e) { app.on_hud_values(std::move(e.mod), std::move(e.values)); }
  void operator()(NetEvent::Font& e) { app.on_font(std::move(e.font), std::move(e.bytes)); }
  void operator()(NetEvent::Picture& e) { app.on_picture(e.hash, std::move(e.image)); }
  // Kept and drawn at the scale the server registered the model with.
  void operator()(NetEvent::Model& e) { app.on_model(std::move(e.model), std::move(e.imported), e.scale); }
  void operator()(NetEvent::ModelTexture& e) { app.on_model_skin(std::move(e.model), std::move(e.image)); }
  void operator()(NetEvent::Inventory& e) { app.on_inventory(std::move(e.stacks)); }
  void operator()(NetEvent::ViewSlots& e) { app.on_view_slots(std::move(e.view), std::move(e.slots), std::move(e.carried)); }
  void operator()(NetEvent::HoverLines& e) { app.on_hover_lines(std::move(e.lines)); }
  void operator()(NetEvent::Facing& e) { app.on_facing(e.yaw, e.pitch); }

  // Entities and short-lived effects.
  void operator()(NetEvent::EntitySpawn& e) {
    app.refuse_entities(app.entities.apply_spawns(e.entities, app.session_time()));
  }
  void operator()(NetEvent::EntityDespawn& e) { app.entities.remove(e.ids); }
  void operator()(NetEvent::EntityArmed& e) { app.refuse_entities(app.entities.apply_armed(e.entities)); }
  void operator()(NetEvent::EntityState& e) { app.entities.push_snapshots(e.tick, e.states, app.session_time()); }
  void operator()(NetEvent::ParticleBursts& e) { app.on_particle_bursts(e.bursts); }
  void operator()(NetEvent::ShowOver& e) { app.on_show_over(e); }
  void operator()(NetEvent::DigProgress& e) { app.pushed.dig = DigDisplay{e.target, e.progress}; }
};

}  // namespace

void App::log_chat_line(const std::string& text, const std::string& speaker) {
  // A server may say thousands of lines a second: the log takes a few an interval, and the
  // count of the rest when the next interval begins.
  const Clock::time_point now = clock();
  if (!chat_logged_since_ || now < *chat_logged_since_ || now - *chat_logged_since_ >= kChatLogEvery) {
    if (chat_unlogged_ > 0) {
      log::info("client::app", "chat lines not written to the log", {{"lines", std::to_string(chat_unlogged_)}});
    }
    chat_logged_since_ = now;
    chat_logged_ = 0;
    chat_unlogged_ = 0;
  }
  if (chat_logged_ >= chat_lines_logged) {
    ++chat_unlogged_;
    return;
  }
  ++chat_logged_;
  if (speaker.empty()) {
    log::info("client::app", text);
  } else {
    log::info("client::app", text, {{"from", speaker}});
  }
}

bool App::apply_server_messages() {
  if (!net_) return false;
  const Clock::time_point start = clock();
  drain_cut_short = false;
  // What the game keeps of the server's events is the session's, in whatever store it lands.
  const alloc::Scope scope(&net_->content_total().account());
  for (;;) {
    // Empty and closed alike: the session goes on until it says it ended.
    auto received = net_->events().try_recv();
    if (!received.ok()) return true;
    NetEvent event = std::move(received).value();
    const bool ended = std::holds_alternative<NetEvent::Disconnected>(event.value);
    std::visit(Applier{*this}, event.value);
    // Whatever is queued behind the disconnect is not applied.
    if (ended) return false;
    // The rest waits for the next frame, in order; the session, finding the
    // channel full, waits with it.
    if (clock() - start >= kDrainBudget) {
      drain_cut_short = true;
      return true;
    }
  }
}

void App::on_hud_values(std::string mod, std::map<std::string, wire::HudValue> values) {
  auto& held = pushed.hud_values;
  if (!held.contains(mod) && held.size() >= SessionTables::kMaxHudValueMods) {
    if (!pushed.told_hud_values_full) {
      log::warn("client::app", "HUD values refused: this server already sets them for as many mods as a client keeps",
                {{"mod", mod}, {"limit", SessionTables::kMaxHudValueMods}});
      pushed.told_hud_values_full = true;
    }
    return;
  }
  // Counted as they were decoded; kept while the total has room for them. What the mod
  // held before is out of date either way.
  held.erase(mod);
  if (net_ && net_->content_total().over()) {
    if (hud_values_refused++ == 0) {
      log::warn("client::app", "the server sent more HUD values than the client holds for it; the client does not keep them",
                {{"mod", mod}});
      notify("some HUD values will not be shown: " + net::content_total_text(net_->content_total().limit()));
    }
    return;
  }
  held.insert_or_assign(std::move(mod), std::move(values));
}

void App::on_inventory(std::vector<wire::WireStack> stacks) {
  // Replaced whole, it is bounded by one message: counted, never refused.
  pushed.inventory = std::move(stacks);
}

void App::send_action(const std::string& id, bool pressed) {
  const ActionEntry* entry = keys.find(id);
  // The engine's own actions never reach the server.
  if (entry == nullptr || !entry->mod_id) return;
  send(net::Command{net::Command::Action{id, pressed}});
}

void App::set_dialog(std::string form, std::optional<net::NetEvent::Dialog> dialog) {
  // Every open dialog's tree is counted in the session's total as it was decoded, and
  // what drawing it takes is held beside it, so that many forms cannot add up where one
  // tree is bounded.
  auto held = dialog_bytes_.find(form);
  const uint64_t before = held == dialog_bytes_.end() ? 0 : held->second;
  if (!dialog) {
    // A dialog refused from here on is news again, once one that was open has closed.
    if (open_dialogs.erase(form) > 0) told_dialogs_full_ = false;
    if (held != dialog_bytes_.end()) dialog_bytes_.erase(held);
    if (net_) net_->content_total().release(before);
    return;
  }
  // A handful at a time: each is laid out and drawn every frame.
  if (held == dialog_bytes_.end() && open_dialogs.size() >= kMaxOpenDialogs) {
    const Clock::time_point now = clock();
    if (!told_dialogs_full_ && (!dialogs_full_told_at_ || now - *dialogs_full_told_at_ >= kDialogsFullEvery)) {
      notify("the dialog `" + form + "` could not be opened: this server already has " +
             std::to_string(kMaxOpenDialogs) + " dialogs open, which is all a client shows at once");
      told_dialogs_full_ = true;
      dialogs_full_told_at_ = now;
    }
    return;
  }
  const uint64_t after = net::dialog_draw_bytes(dialog->tree);
  if (net_ && !net_->content_total().replace(before, after)) {
    notify("the dialog `" + form + "` could not be opened: " + net::content_total_text(net_->content_total().limit()));
    return;
  }
  dialog_bytes_.insert_or_assign(form, after);
  open_dialogs.insert_or_assign(std::move(form), std::move(*dialog));
}

}  // namespace varnok::client
