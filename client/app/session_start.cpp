// What a new session takes from the client's settings: the view distances it
// asks for, the HUD script runtime, and the empty hotbar.
#include <algorithm>

#include "client/app/app.h"
#include "core/log.h"
#include "core/script/hud_vm.h"

namespace varnok::client {

namespace {
constexpr const char* kTarget = "client::app";
constexpr uint8_t kMaxHorizontal = 32;
constexpr uint8_t kMaxVertical = 16;
constexpr std::size_t kOffhandSlot = 27;
}  // namespace

App::~App() = default;

ViewDistance App::view_distances(const config::Config& settings) {
  return ViewDistance{std::clamp<uint8_t>(settings.view_distance, 1, kMaxHorizontal),
                      std::clamp<uint8_t>(settings.vertical_view_distance, 1, kMaxVertical)};
}

void App::begin(config::Config config, const script::HudConfig& hud_limits) {
  settings = std::move(config);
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
}

std::optional<wire::WireStack> App::offhand_stack() const {
  auto it = pushed.views.find(std::string(SessionTables::kMainView));
  if (it == pushed.views.end() || it->second.size() <= kOffhandSlot) return std::nullopt;
  return it->second[kOffhandSlot];
}

}  // namespace varnok::client
