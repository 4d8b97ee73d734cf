// The server's tables, assets, inventory and short-lived effects filed into the
// session: each table replaces the old one, with warnings for what a server
// or its mods got wrong and notices for what the player should know.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

#include "client/app/app.h"
#include "client/app/scaled_model.h"
#include "client/app/world_light.h"
#include "client/app/interface_intake.h"
#include "client/audio/mixer.h"
#include "core/log.h"
#include "core/script/hud_vm.h"
#include "core/text.h"

namespace varnok::client {

namespace {

constexpr const char* kTarget = "client::app";

}  // namespace

void App::on_tool_table(std::vector<wire::ToolEntry> list) {
  tools = std::move(list);
  auto first_default = std::find_if(tools.begin(), tools.end(), [](const wire::ToolEntry& t) { return t.is_default; });
  selected_tool = first_default == tools.end() ? 0 : static_cast<std::size_t>(first_default - tools.begin());
}

void App::on_action_table(const std::vector<wire::ActionEntry>& received) {
  // What the last table was warned of is not said again: a server resending
  // one table writes nothing more to the log.
  std::set<std::string> warned;
  const auto warn_once = [&](std::string message, std::initializer_list<log::Field> fields) {
    std::string key = message;
    for (const log::Field& f : fields) key.append("\n").append(f.name).append("=").append(f.value);
    if (!action_warnings_told.contains(key)) log::warn(kTarget, message, fields);
    warned.insert(std::move(key));
  };
  std::erase_if(keys.actions, [](const ActionEntry& a) { return a.mod_id.has_value(); });
  for (const wire::ActionEntry& a : received) {
    ActionEntry entry{a.id, a.description, a.mod, parse_key_name(a.default_key)};
    if (!a.default_key.empty() && !entry.default_binding) {
      warn_once("a mod asked for a default key this client does not know", {{"action", a.id}, {"key", a.default_key}});
    }
    if (std::optional<std::string> refused = keys.add_mod_action(std::move(entry))) {
      warn_once("a server's action was refused", {{"err", *refused}});
    }
  }
  for (const auto& [first, second] : keys.find_conflicts()) {
    warn_once("`" + first + "` and `" + second +
                  "` are both on the same key by default; only one of them will work until it is rebound",
              {});
  }
  action_warnings_told = std::move(warned);
}

void App::on_sound_bindings(const std::vector<wire::SoundBinding>& bindings) {
  std::map<std::string, std::string> cues;
  for (const wire::SoundBinding& b : bindings) cues.insert_or_assign(b.cue, b.sound);
  pushed.sound_bindings = std::move(cues);
}

void App::on_mod_settings(std::vector<wire::ModSettingEntry> settings) {
  pushed.settings = std::move(settings);
  // The server learns the player's saved choices again.
  for (const wire::ModSettingEntry& s : pushed.settings) {
    auto choice = pushed.setting_choices.find(s.id);
    if (choice != pushed.setting_choices.end()) {
      send(net::Command{net::Command::SetSetting{s.id, choice->second}});
    }
  }
}

void App::on_theme(const std::optional<wire::ThemeEntry>& entry) { theme = theme_from_message(entry); }

void App::on_hud_script(const std::string& mod, const std::string& source) {
  if (hud == nullptr) {
    notify("`" + mod + "` pushed a HUD script, but this client has no script runtime to run it in");
    return;
  }
  auto loaded = hud->load_script(mod, source);
  if (!loaded.ok()) notify("`" + mod + "`'s HUD script would not load: " + loaded.error().message());
}

void App::on_font(std::string name, std::vector<uint8_t> bytes) {
  const std::string shown = name;
  if (!offer_font(fonts, std::move(name), std::move(bytes))) {
    notify("font `" + shown + "` is not a font this client can read; its text will draw in the client's own");
  }
}

void App::on_picture(const ContentHash& hash, texture::Image picture) {
  // The particle pass makes its texture when a particle first shows it.
  pictures.register_picture(hash, ui::RgbaImage{picture.width, picture.height, std::move(picture.pixels)});
}

void App::on_model(std::string name, std::shared_ptr<const model::Model> imported, float scale) {
  if (!imported) return;
  // Entries of one file share its import; only a scale of its own makes a
  // copy. The renderer keeps one more for each id: all are counted where they
  // are made, so many entries naming one model cannot add up unseen.
  std::shared_ptr<const model::Model> model = std::move(imported);
  if (std::fabs(scale - 1.0f) > std::numeric_limits<float>::epsilon()) {
    model = std::make_shared<const model::Model>(scaled_model_copy(*model, scale));
  }
  // Its set on the GPU, with the skin kept for it, replaces what the name held there; the old
  // one is still held while the new is made, and the device's meter sees it go only later.
  auto skin = pushed.skins.find(name);
  const uint64_t gpu_after =
      render::SkinnedFigures::set_bytes(*model) +
      (skin == pushed.skins.end() ? 0 : render::SkinnedFigures::skin_bytes(skin->second.pixels.size(), skin->second.width, skin->second.height));
  if (!gpu_room(gpu_after, true)) {
    refuse_for_gpu("model `" + name + "`");
    return;
  }
  if (net_ && net_->content_total().over()) {
    notify("model `" + name + "` will not be drawn: " + net::content_total_text(net_->content_total().limit()));
    return;
  }
  figure_gpu_bytes_.insert_or_assign(name, gpu_after);
  // Icons drawn from the old model are built again from the new one.
  forget_model_triangles(name);
  pushed.models.insert_or_assign(name, model);
  renderer_.load_model(name, std::move(model));
}

void App::on_model_skin(std::string name, texture::Image picture) {
  // A skin is a texture only on an installed model; the renderer keeps it for one to come.
  if (auto installed = figure_gpu_bytes_.find(name); installed != figure_gpu_bytes_.end()) {
    auto old = pushed.skins.find(name);
    const uint64_t skin_before =
        old == pushed.skins.end() ? 4 : render::SkinnedFigures::skin_bytes(old->second.pixels.size(), old->second.width, old->second.height);
    const uint64_t skin_after = render::SkinnedFigures::skin_bytes(picture.pixels.size(), picture.width, picture.height);
    if (!gpu_room(skin_after, true)) {
      refuse_for_gpu("the skin of `" + name + "`");
      return;
    }
    installed->second = installed->second - std::min(installed->second, skin_before) + skin_after;
  }
  renderer_.set_figure_skin(name, picture);
  // Made on the table's resource before it takes the old skin's place, so that
  // a smaller skin does not keep the larger one's pixels.
  HeldSkin held(pushed.skins.get_allocator());
  held.pixels.assign(picture.pixels.begin(), picture.pixels.end());
  held.width = picture.width;
  held.height = picture.height;
  picture = {};
  auto kept = pushed.skins.find(name);
  if (kept != pushed.skins.end()) {
    kept->second = std::move(held);
  } else {
    kept = pushed.skins.emplace(name, std::move(held)).first;
  }
  forget_model_triangles(name);
  // Room was asked for when the skin was decoded; skins waiting to be applied
  // together may still not fit, and the copy icons are drawn from is not kept.
  if (net_ && net_->content_total().over()) {
    pushed.skins.erase(kept);
    if (skins_refused_++ == 0) {
      log::warn(kTarget, "model skin refused: " + net::content_total_text(net_->content_total().limit()),
                {{"model", name}});
    }
  }
}

void App::forget_view(const std::string& view) {
  pushed.views.erase(view);
  pushed.carried.erase(view);
}

void App::on_view_slots(std::string view, std::vector<std::optional<wire::WireStack>> slots,
                        std::optional<wire::WireStack> carried) {
  if (!pushed.views.contains(view) && pushed.views.size() >= kMaxHeldViews) {
    // Each view is a thousand slots at most, but a stream of views under new names would
    // keep them all; those no open dialog shows go first, and come back when sent again.
    std::set<std::string_view> shown{SessionTables::kMainView};
    for (const auto& [form, dialog] : open_dialogs) {
      for (const wire::WidgetNode& node : dialog.tree) {
        if (const auto* grid = std::get_if<varnok::ui::ItemGrid>(&node.kind)) shown.insert(grid->view);
      }
    }
    std::vector<std::string> unseen;
    for (const auto& [name, held] : pushed.views) {
      if (!shown.contains(name)) unseen.push_back(name);
    }
    for (const std::string& name : unseen) forget_view(name);
    std::erase_if(pushed.carried, [&](const auto& held) { return !shown.contains(held.first); });
    if (pushed.views.size() >= kMaxHeldViews) {
      if (!told_views_full_) {
        log::warn(kTarget, "inventory view refused: every view held is shown by an open dialog",
                  {{"view", view}, {"limit", kMaxHeldViews}});
        told_views_full_ = true;
      }
      return;
    }
  }
  if (pushed.views.size() < kMaxHeldViews) told_views_full_ = false;
  // Its slots' details and cells are the server's to size: what the view holds is counted
  // as it was decoded, and kept only while the total has room for it. What was held under
  // the name is out of date either way: refused, the view shows empty until it fits.
  forget_view(view);
  if (net_ && net_->content_total().over()) {
    if (views_refused_++ == 0) {
      log::warn(kTarget, "inventory view refused: " + net::content_total_text(net_->content_total().limit()),
                {{"view", view}});
    }
    return;
  }
  if (carried) pushed.carried.insert_or_assign(view, std::move(*carried));
  if (view == SessionTables::kMainView) {
    pushed.hotbar.assign(SessionTables::kHotbarSlots, std::nullopt);
    for (std::size_t i = 0; i < SessionTables::kHotbarSlots && i < slots.size(); ++i) pushed.hotbar[i] = slots[i];
  }
  pushed.views.insert_or_assign(std::move(view), std::move(slots));
}

void App::select_hotbar_slot(uint16_t slot) {
  if (slot == pushed.selected_slot) return;
  pushed.selected_slot = slot;
  send(net::Command{net::Command::SelectSlot{slot}});
}

void App::on_hover_lines(std::vector<wire::HoverLine> lines) {
  std::stable_sort(lines.begin(), lines.end(),
                   [](const wire::HoverLine& a, const wire::HoverLine& b) { return a.material < b.material; });
  std::map<MaterialId, std::string> by_material;
  for (wire::HoverLine& l : lines) by_material.insert_or_assign(by_material.end(), l.material, std::move(l.line));
  // Replaced whole, they are bounded by one message: counted, never refused.
  pushed.hover_lines = std::move(by_material);
}

void App::on_particle_bursts(const std::vector<wire::ParticleBurst>& bursts) {
  for (const wire::ParticleBurst& b : bursts) {
    const BlockPos block{floor_div(saturating_cast<int32_t>(std::floor(b.position[0] * 3.0)), kBlockCells),
                         floor_div(saturating_cast<int32_t>(std::floor(b.position[1] * 3.0)), kBlockCells),
                         floor_div(saturating_cast<int32_t>(std::floor(b.position[2] * 3.0)), kBlockCells)};
    const auto [light, sun] = burst_light(block);
    particles.emit_burst(b, light, sun);
  }
}

std::pair<std::array<float, 3>, float> App::burst_light(BlockPos block) const {
  const WorldLight light(world.light);
  const Light word = light.light_at(block);
  const float sun_term = static_cast<float>(word >> 12) / 15.0f * daylight;
  auto channel = [&](int shift) {
    return std::max({static_cast<float>((word >> shift) & 15) / 15.0f, sun_term, 0.12f});
  };
  return {{channel(8), channel(4), channel(0)}, light.sun_at(block)};
}

void App::on_show_over(const wire::ServerMessage::ShowOver& m) {
  if (m.count == 0) {
    pushed.badges.erase(m.entity);
    return;
  }
  // A badge may come before its entity and wait for it, but no more of them wait than the
  // client holds entities: a stream of badges over ids never shown would pile up unseen.
  if (pushed.badges.size() >= EntityTable::kMaxEntities && !pushed.badges.contains(m.entity)) return;
  const float seconds = std::isnan(m.seconds) ? 0.0f : std::clamp(m.seconds, 0.0f, SessionTables::kMaxBadgeSeconds);
  const SessionTime expiry =
      session_time() + std::chrono::duration_cast<SessionTime>(std::chrono::duration<float>(seconds));
  auto [at, fresh] = pushed.badges.insert_or_assign(m.entity, Badge{m.picture, m.seconds, m.size, m.colour, m.count, expiry});
  // Its node is what it holds: a new one is kept only while the total has room for it.
  if (fresh && net_ && net_->content_total().over()) {
    pushed.badges.erase(at);
    if (badges_refused_++ == 0) {
      log::warn(kTarget, "the server sent more badges than the client holds for it; the client does not keep them",
                {{"entity", m.entity}});
      notify("some badges will not be shown: " + net::content_total_text(net_->content_total().limit()));
    }
  }
}

}  // namespace varnok::client
