/*
 * Builds the body of the settings sheet: mod options, volumes, the sound list, display options and
 * key bindings, drawn from top to bottom by SettingsScreen::ui. Plain functions first turn the
 * App's data into rows, groups and titles, and the section functions then draw those with ImGui.
 * Rebinding, clearing and resetting keys are only reported through the pointers in the context,
 * for the caller to apply after drawing. Mod choices, volumes and display options are written
 * straight to the App or its audio as they change.
 */
#include "client/ingame/settings_panel.h"

#include <imgui_internal.h>

#include <algorithm>
#include <map>
#include <set>

#include "client/front/panel.h"
#include "client/app/app.h"
#include "client/audio/mixer.h"
#include "client/ui/style.h"
#include "client/ui/widgets.h"
#include "client/ui/whole_text.h"

namespace varnok::client::ingame {

namespace {

using front::note_clicked;
using front::note_line;
using front::note_text;
using front::plain_line;

constexpr ui::Colour kNote = ui::rgba(255, 255, 224, 255);
constexpr ui::Colour kWarning = ui::rgba(255, 128, 128, 255);
// Each name is both the slider label and the key in Volumes::buses, and volume_working_copy fills
// in the same list.
constexpr const char* kBuses[] = {"effects", "ambient", "music", "ui"};

void heading(const ui::UiContext& ui, std::string_view text) { plain_line(ui, text, std::nullopt, ui::kHeadingText); }

// A label centred in a cell of a fixed size.
void label_cell(std::string_view text, ImVec2 size) {
  // The position has to be read before Dummy, which moves the cursor on. Painting through the draw
  // list takes no layout space, so Dummy is what reserves the cell.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(size);
  ui::paint_whole_text(ImGui::GetWindowDrawList(), at, {at.x + size.x, at.y + size.y}, text, {0.5f, 0.5f});
  note_text(text);
}

// Groups by a key in order of first appearance.
template <typename T, typename Key>
std::vector<std::pair<std::string, std::vector<T>>> group_in_order(const std::vector<T>& items, Key key) {
  std::vector<std::pair<std::string, std::vector<T>>> groups;
  // Maps each key to its position in groups, since the map itself sorts and would lose the order.
  // Keys b, a, b give the groups b with two items, then a with one.
  std::map<std::string, size_t> index;
  for (const T& item : items) {
    const std::string k = key(item);
    // groups.size() is taken before the append, so for a new key it is the position the next line
    // fills; for a known key try_emplace keeps the old position.
    auto [it, fresh] = index.try_emplace(k, groups.size());
    if (fresh) groups.emplace_back(k, std::vector<T>{});
    groups[it->second].second.push_back(item);
  }
  return groups;
}

void capture_prompt_and_conflicts(const ui::UiContext& ui, const SettingsPanelContext& context) {
  if (context.pending_rebind) {
    plain_line(ui, "Press a key for " + *context.pending_rebind + " \u2014 Escape to cancel", kNote);
    ImGui::Separator();
  }
  if (context.live_conflicts && !context.live_conflicts->empty()) {
    for (const LiveConflict& conflict : *context.live_conflicts) {
      std::string ids;
      // The separator is left out while ids is still empty, so three ids read "a, b, c".
      for (const std::string& id : conflict.ids) ids += (ids.empty() ? "" : ", ") + id;
      plain_line(ui, binding_text(conflict.binding) + " is bound to " + ids, kWarning);
    }
    ImGui::Separator();
  }
}

void mod_settings_section(const ui::UiContext& ui, App& app) {
  if (app.pushed.settings.empty()) return;
  heading(ui, "mods");
  for (const ModSettingGroup& group : group_mod_settings(app.pushed.settings, app.mod_titles)) {
    note_text(group.title);
    // Keyed by the title, so two mods of one title share an open state.
    const bool open = ui::whole_text_header(group.title, group.title);
    front::note_item("section:" + group.title);
    // Leaves before PushID, so a closed section does not unbalance the ID stack.
    if (!open) continue;
    note_line(ui, group.summary);
    for (const wire::ModSettingEntry* setting : group.settings) {
      auto stored = app.mod_setting_choices.find(setting->id);
      // The player's stored choice wins; the default from the server counts only until there is
      // one.
      const uint32_t answer = stored != app.mod_setting_choices.end() ? stored->second : setting->default_value;
      // The widgets below use the fixed names "choice" and "toggle", so the setting's id is what
      // keeps them apart between settings.
      ImGui::PushID(setting->id.c_str());
      if (setting->kind == wire::kSettingChoice) {
        plain_line(ui, setting->name);
        ImGui::SameLine();
        const std::vector<std::string>& options = setting->options;
        // A choice without options (only a foreign server sends one) shows an empty face.
        const size_t shown = options.empty() ? 0 : std::min<size_t>(answer, options.size() - 1);
        const std::string face = options.empty() ? std::string() : options[shown];
        note_text(face);
        const bool listing = ui::whole_text_combo("choice", face);
        front::note_item("choice:" + setting->id);
        if (listing) {
          for (size_t i = 0; i < options.size(); ++i) {
            const bool picked = ui::whole_text_selectable(std::to_string(i), options[i], i == shown);
            // The index in the name keeps two options with the same text distinct.
            if (note_clicked("option:" + setting->id + ":" + std::to_string(i), ui::last_item_response(picked))) {
              app.set_mod_setting(setting->id, static_cast<uint32_t>(i));
            }
          }
          // Called only for an open list, as ImGui requires for its combos.
          ImGui::EndCombo();
        }
      } else {
        bool ticked = answer != 0;
        const bool changed = ui::whole_text_checkbox("toggle", setting->name, &ticked);
        note_text(setting->name);
        if (note_clicked("setting:" + setting->id, ui::last_item_response(changed))) {
          // If the checkbox changed, ticked already holds the new state. If only note_clicked saw
          // the click, the new state is the opposite of answer: 0 becomes 1, and any other value
          // becomes 0.
          app.set_mod_setting(setting->id, changed ? (ticked ? 1u : 0u) : (answer != 0 ? 0u : 1u));
        }
      }
      if (!setting->description.empty()) {
        ImGui::Indent();
        note_line(ui, setting->description);
        ImGui::Unindent();
      }
      ImGui::PopID();
    }
  }
  ImGui::Separator();
}

void volume_section(const ui::UiContext& ui, App& app, bool* settings_dirty) {
  heading(ui, "volume");
  if (app.audio == nullptr) return;
  audio::Audio& audio = *app.audio;
  // The sliders edit a copy, so bus levels filled in by default reach the audio only once a slider
  // moves.
  Volumes copy = volume_working_copy(audio.volumes);
  bool changed = ImGui::SliderFloat("master", &copy.master, 0.0f, 1.0f);
  front::note_item("master");
  for (const char* bus : kBuses) {
    // The |= always evaluates its right side; a short-circuiting || would stop drawing the
    // remaining sliders after the first change.
    changed |= ImGui::SliderFloat(bus, &copy.buses[bus], 0.0f, 1.0f);
    front::note_item(bus);
  }
  if (changed) {
    audio.volumes = std::move(copy);
    if (settings_dirty) *settings_dirty = true;
  }
  if (audio.is_silent()) plain_line(ui, "no audio device found; the game is running silently", kNote);
}

void sound_list_section(const ui::UiContext& ui, const App& app) {
  const std::vector<SoundListEntry> entries = sound_list(app);
  const std::string title = sound_list_title(entries.size());
  note_text(title);
  // ImGui takes the ID from the "###" part alone, so the header keeps its open state when the
  // count in the title changes, say from "sounds (3)" to "sounds (4)".
  if (!ImGui::CollapsingHeader((title + "###sound-attribution").c_str())) return;
  for (const auto& [mod, sounds] : group_sounds_by_mod(entries)) {
    heading(ui, mod);
    for (const SoundListEntry& sound : sounds) {
      label_cell(sound.id, {300.0f, 18.0f});
      if (!sound.present) {
        ImGui::SameLine();
        plain_line(ui, "file missing", kWarning);
      }
    }
    ImGui::Separator();
  }
}

void display_section(const ui::UiContext& ui, App& app) {
  heading(ui, "display");
  uint8_t fog = app.settings.fog_chunks;
  if (front::byte_slider("fog distance (chunks)", fog, 2, 32)) {
    // Holds the range whatever the slider hands back, and the comparison after it avoids marking
    // the settings when the value ends up the same.
    fog = std::clamp<uint8_t>(fog, 2, 32);
    if (fog != app.settings.fog_chunks) {
      app.settings.fog_chunks = fog;
      app.settings_changed = true;
    }
  }
  bool debug = app.settings.debug_overlay;
  const bool changed = ImGui::Checkbox("Debug overlay (frame timings, memory, adapter)", &debug);
  if (note_clicked("Debug overlay (frame timings, memory, adapter)", ui::last_item_response(changed))) {
    // A click the checkbox did not report itself is carried out here. This is the same setting as
    // the pause sheet's switch, so both show one value.
    if (!changed) debug = !debug;
    if (debug != app.settings.debug_overlay) {
      app.settings.debug_overlay = debug;
      app.settings_changed = true;
    }
  }
  ImGui::Separator();
}

void binding_list(const ui::UiContext& ui, SettingsPanelContext& context) {
  if (context.binding_groups == nullptr) return;
  for (const BindingGroup& group : *context.binding_groups) {
    heading(ui, group.name);
    for (const BindingRow& row : group.rows) {
      // Button labels repeat between rows ("reset", or the same key text), so the row id is needed
      // to tell them apart.
      ImGui::PushID(row.id.c_str());
      label_cell(row.label.empty() ? row.id : row.label, {300.0f, 18.0f});
      ImGui::SameLine();
      if (row.conflicting) ImGui::PushStyleColor(ImGuiCol_Text, kWarning);
      const bool pressed = ImGui::Button(row.binding_text.c_str(), {120.0f, 18.0f});
      // Push and pop hang on the same flag, which must not change in between, or the style stack
      // goes out of balance.
      if (row.conflicting) ImGui::PopStyleColor();
      note_text(row.binding_text);
      // note_clicked stands before the null test so that it runs even when the caller gave no
      // slot. The slot holds one id, so a later click in the same frame would replace it.
      if (note_clicked("rebind:" + row.id, ui::last_item_response(pressed)) && context.begin_rebind) {
        *context.begin_rebind = row.id;
      }
      if (row.customised) {
        ImGui::SameLine();
        const bool reset = ImGui::Button("reset");
        if (note_clicked("reset:" + row.id, ui::last_item_response(reset)) && context.clear_binding) {
          *context.clear_binding = row.id;
        }
      }
      ImGui::PopID();
    }
    ImGui::Separator();
  }
}

// Lists clashes from KeyBindings::find_conflicts, separately from the live conflicts shown at the
// top of the sheet.
void shared_default_block(const ui::UiContext& ui, const App& app) {
  const std::vector<std::string> lines = shared_default_lines(app.keys);
  if (lines.empty()) return;
  heading(ui, "keys shared by default");
  note_line(ui, "Two actions asked for the same key; only one of them works until one is rebound above.");
  for (const std::string& line : lines) plain_line(ui, line);
  ImGui::Separator();
}

}  // namespace

std::string binding_text(const std::optional<Binding>& binding) {
  return binding ? binding->display_text() : "\u2014";
}

// Builds one group per action source, with "engine" for actions that have none. A row counts as
// customised when the player's own bindings contain its id, and as conflicting when any live
// conflict names it.
std::vector<BindingGroup> binding_groups(const KeyBindings& keys, const std::vector<LiveConflict>& conflicts) {
  std::set<std::string> conflicting;
  for (const LiveConflict& conflict : conflicts) conflicting.insert(conflict.ids.begin(), conflict.ids.end());
  std::vector<BindingGroup> groups;
  for (const ActionGroup& source : group_actions_by_source(keys.actions)) {
    BindingGroup group{source.source.value_or("engine"), {}};
    for (const ActionEntry& action : source.entries) {
      group.rows.push_back({action.id, action.description, binding_text(keys.effective(action.id)),
                            keys.user.bound.contains(action.id), conflicting.contains(action.id)});
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

std::vector<std::string> shared_default_lines(const KeyBindings& keys) {
  std::vector<std::string> lines;
  // The pair arrives as earlier, later and is written the other way round.
  for (const auto& [earlier, later] : keys.find_conflicts()) lines.push_back(later + " and " + earlier);
  return lines;
}

std::vector<SoundListEntry> sound_list(const App& app) {
  std::vector<SoundListEntry> out;
  for (const wire::SoundEntry& sound : app.pushed.sounds) {
    // Without an audio object every sound counts as not present, and the list then labels each one
    // as missing.
    const bool present = app.audio != nullptr && app.audio->sounds().contains(sound.id);
    out.push_back({sound.id, sound.mod, present});
  }
  return out;
}

std::vector<std::pair<std::string, std::vector<SoundListEntry>>> group_sounds_by_mod(
    const std::vector<SoundListEntry>& entries) {
  return group_in_order(entries, [](const SoundListEntry& e) { return e.mod; });
}

std::string sound_list_title(size_t entries) {
  if (entries == 0) return "sounds \u2014 none; this server's mods make no noise";
  return "sounds (" + std::to_string(entries) + ")";
}

Volumes volume_working_copy(const Volumes& volumes) {
  Volumes copy = volumes;
  // try_emplace leaves existing levels alone: with only music stored at 0.3, music stays 0.3 and
  // the other three get 0.8. Without this, the operator[] in volume_section would create absent
  // buses at 0.
  for (const char* bus : kBuses) copy.buses.try_emplace(bus, 0.8f);
  return copy;
}

std::vector<ModSettingGroup> group_mod_settings(const std::vector<wire::ModSettingEntry>& settings,
                                                const std::map<std::string, std::string>& titles) {
  // The groups returned hold pointers into settings, so that vector must neither go away nor
  // change size while they are in use.
  std::vector<const wire::ModSettingEntry*> pointers;
  for (const wire::ModSettingEntry& s : settings) pointers.push_back(&s);
  std::vector<ModSettingGroup> out;
  for (auto& [mod, group] : group_in_order(pointers, [](const wire::ModSettingEntry* s) { return s->mod; })) {
    auto title = titles.find(mod);
    const size_t n = group.size();
    // A mod without a known title is shown under its own id. The summary reads "1 option" but "2
    // options"; n was counted before group is moved away.
    out.push_back({mod, title != titles.end() ? title->second : mod,
                   mod + " \u00b7 " + std::to_string(n) + " option" + (n == 1 ? "" : "s"), std::move(group)});
  }
  return out;
}

// context.app must not be null. The conflict list, the binding groups and the output slots may be,
// and the parts that need them are then skipped.
void SettingsScreen::ui(const ui::UiContext& ui, SettingsPanelContext& context) {
  App& app = *context.app;
  capture_prompt_and_conflicts(ui, context);
  mod_settings_section(ui, app);
  volume_section(ui, app, context.settings_dirty);
  ImGui::Separator();
  sound_list_section(ui, app);
  ImGui::Separator();
  display_section(ui, app);
  binding_list(ui, context);
  shared_default_block(ui, app);
  ImGui::Separator();
  // Only raises the flag: the bindings stay as they are until the caller applies it, so the rows
  // drawn above still match them in this frame.
  if (note_clicked("Reset all", ui::nine_slice_button(ui, context.button_picture, "Reset all")) && context.reset_all) {
    *context.reset_all = true;
  }
}

}  // namespace varnok::client::ingame
