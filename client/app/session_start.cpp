// What a new session takes from the client's settings: the view distances it
// asks for, the HUD script runtime, and the empty hotbar.
#include <algorithm>
#include <memory>

#include "client/app/app.h"
#include "client/app/renderer_adapter.h"
#include "client/app/session_settings.h"
#include "client/audio/mixer.h"
#include "core/log.h"
#include "core/script/hud_vm.h"

namespace varnok::client {

namespace {
constexpr const char* kTarget = "client::app";
constexpr uint8_t kMaxHorizontal = 32;
constexpr uint8_t kMaxVertical = 16;
constexpr std::size_t kOffhandSlot = 27;
}  // namespace

App::App(RendererPort& renderer, net::NetHandle net) : renderer_(renderer), net_(std::in_place, std::move(net)) {
  keys.actions = default_bindings();
  charge_to_session();
}

// The skins go back to the total's resource before the session's handle, which
// may hold the last of the total, goes.
App::~App() {
  pushed.skins.clear();
  pushed.badges.clear();
  // What drawing the open dialogs holds goes back with them, so that a total outliving the
  // session is at rest once it ends.
  if (net_) {
    for (const auto& [form, bytes] : dialog_bytes_) net_->content_total().release(bytes);
  }
  dialog_bytes_.clear();
  entities.clear();
}

void App::charge_to_session() {
  std::shared_ptr<net::ContentTotal> total = net_->shared_content_total();
  world.charge_to(total);
  entities.clear();
  entities.total = total;
  // A map keeps the resource it was made with through every assignment: the
  // skin table is made again on the total's.
  SkinTable skins(total->memory());
  for (auto& [name, skin] : pushed.skins) skins.emplace(name, std::move(skin));
  pushed.skins.clear();
  std::destroy_at(&pushed.skins);
  std::construct_at(&pushed.skins, std::move(skins));
  BadgeTable badges(pushed.badges.begin(), pushed.badges.end(), total->memory());
  pushed.badges.clear();
  std::destroy_at(&pushed.badges);
  std::construct_at(&pushed.badges, std::move(badges));
  gpu_limit_given_ = total->gpu_limit();
  gpu_let_go_ = 0;
  renderer_.set_gpu_budget(gpu_limit_given_);
  // The interface's textures of the server's pictures are on the GPU, with the particles'.
  pictures.charge = [this](uint64_t bytes, uint64_t pass) { return charge_interface_picture(bytes, pass); };
  pictures.release = nullptr;
}

App::App(std::unique_ptr<RendererAdapter> owned, net::NetHandle net)
    : owned_renderer_(std::move(owned)), renderer_(*owned_renderer_), net_(std::in_place, std::move(net)) {
  keys.actions = default_bindings();
  charge_to_session();
}

std::unique_ptr<App> App::create(config::Config config, net::NetHandle net, render::Renderer renderer,
                                 std::optional<Bindings> user_bindings) {
  // The lighting the player chose; the richest mode's resources only exist in
  // that mode.
  auto adapter = std::make_unique<RendererAdapter>(std::move(renderer));
  adapter->set_lighting(static_cast<uint8_t>(config.lighting_mode), static_cast<uint8_t>(config.shadow_quality));

  render::Renderer& r = adapter->renderer;
  r.sky_colour = {0.42f, 0.6f, 0.83f};
  r.fog_curve = 2.0f;
  r.fog_far = std::max(static_cast<float>(config.view_distance) * 16.0f, 1.0f);
  r.fog_vertical = std::max(static_cast<float>(config.vertical_view_distance) * 16.0f, 1.0f);

  auto sound = std::make_unique<audio::Audio>(audio::Audio::start(config.volumes));

  std::unique_ptr<App> app(new App(std::move(adapter), std::move(net)));
  app->audio_runtime = std::move(sound);
  app->audio = app->audio_runtime.get();
  if (user_bindings) app->keys.user = std::move(*user_bindings);
  app->clock_origin = Clock::now();
  app->begin(std::move(config), script::HudConfig{});
  app->camera_offset = {8.0f, 8.0f, 8.0f};
  return app;
}

SessionEnd App::into_renderer(std::unique_ptr<App> app) {
  if (!app || !app->owned_renderer_) panic("into_renderer on a session that does not own its renderer");
  app->net_.reset();
  render::Renderer& renderer = app->owned_renderer_->renderer;
  renderer.clear_world_meshes();
  renderer.forget_session_figures();
  renderer.forget_particle_pictures();
  // The server's atlas too: parked, the renderer holds only what it was built with.
  renderer.replace_atlas(texture::build_atlas({std::nullopt}, 1));
  app->pictures = ui::PictureTextures{};
  SessionEnd end{std::move(renderer), std::move(app->keys.user), settings_to_save(*app)};
  app.reset();
  return end;
}

config::Config settings_to_save(const App& app) {
  config::Config copy = app.settings;
  if (app.audio != nullptr) copy.volumes = app.audio->volumes;
  return copy;
}

render::Camera App::camera() const {
  render::Camera c;
  c.chunk = camera_chunk;
  c.local = camera_offset;
  c.yaw = yaw;
  c.pitch = pitch;
  c.fov = fov;
  c.near = 0.05f;
  c.far = 1000.0f;
  return c;
}

render::Renderer* App::owned_renderer() { return owned_renderer_ ? &owned_renderer_->renderer : nullptr; }

ViewDistance App::view_distances(const config::Config& settings) {
  return ViewDistance{std::clamp<uint8_t>(settings.view_distance, 1, kMaxHorizontal),
                      std::clamp<uint8_t>(settings.vertical_view_distance, 1, kMaxVertical)};
}

void App::begin(config::Config config, const script::HudConfig& hud_limits) {
  settings = std::move(config);
  fov = settings.fov_degrees * 0.017453292f;
  requested_view = view_distances(settings);
  status = "connecting…";
  pushed.hotbar.assign(SessionTables::kHotbarSlots, std::nullopt);
  start_hud(hud_limits);
}

void App::start_hud(const script::HudConfig& limits) {
  auto created = script::HudVm::create(limits);
  if (!created.ok()) {
    // The session goes on; pushed HUD scripts just never run.
    log::warn(kTarget, "no HUD script runtime; pushed HUDs will not run", {{"err", created.error().message()}});
    hud_runtime.reset();
    hud = nullptr;
    return;
  }
  hud_runtime = std::make_unique<script::HudVm>(std::move(created).value());
  hud = hud_runtime.get();
  // The scripts' share of a frame is measured on the session's own clock.
  hud->set_clock([this] { return clock(); });
}

std::optional<wire::WireStack> App::offhand_stack() const {
  auto it = pushed.views.find(std::string(SessionTables::kMainView));
  if (it == pushed.views.end() || it->second.size() <= kOffhandSlot) return std::nullopt;
  return it->second[kOffhandSlot];
}

}  // namespace varnok::client
