// The Mods tab with each mod's settings and world options, and the question asked before a
// world is played with other mods than last time.
#include <algorithm>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "client/front/panel.h"
#include "client/front/tabs.h"
#include "client/ui/whole_text.h"

namespace varnok::client::front {

// The count is what the manifest declares, not what the player changed. mod_settings_section draws
// no header when there are none.
std::string settings_header(size_t count) { return "Settings \u00B7 " + std::to_string(count); }

// Exactly 1 drops the plural: 1 gives "1 choice", 3 gives "3 choices".
std::string world_options_header(size_t count) {
  return "World options \u00B7 " + std::to_string(count) + " choice" + (count == 1 ? "" : "s");
}

namespace {

// A setting's or world option's row: a drop-down over its options (picking option i gives i)
// or, without options, a checkbox. Answers the pick or the new tick.
std::optional<uint32_t> choice_widget(const std::string& key, const std::string& name, const std::string& description,
                                      const std::vector<std::string>& options, const std::string& face,
                                      bool ticked) {
  // Stays empty unless the player acted in this frame, so a caller can tell "nothing picked" from
  // a pick of 0, which is a real answer: the first option, or a tick taken away.
  std::optional<uint32_t> picked;
  if (options.empty()) {
    bool value = ticked;
    if (ui::whole_text_checkbox(key, name, &value)) picked = value ? 1 : 0;
    note_item("check:" + key);
  } else {
    note_text(name);
    ImGui::TextUnformatted(name.c_str());
    // IsItemHovered asks about the item drawn last, so this has to come before the drop-down is
    // drawn. The tooltip hangs on the name, not on the drop-down.
    if (!description.empty() && ImGui::IsItemHovered()) wrapped_tooltip(description);
    ImGui::SameLine();
    note_text(face);
    bool open = ui::whole_text_combo(key, face);
    note_item("combo:" + key);
    if (open) {
      for (size_t i = 0; i < options.size(); ++i) {
        // The index is the widget's key, so two options with the same text stay separate entries.
        // The selected mark compares text with the face, so both of those would be marked.
        bool clicked = ui::whole_text_selectable(std::to_string(i), options[i], options[i] == face);
        if (note_clicked("option:" + key + ":" + std::to_string(i), ui::last_item_response(clicked))) {
          picked = static_cast<uint32_t>(i);
        }
      }
      // ImGui wants EndCombo only for a combo that reported itself open, hence its place inside
      // the branch.
      ImGui::EndCombo();
    }
    return picked;
  }
  // Reached only by the checkbox branch. note_item reads the last item without adding one, so the
  // checkbox is still the item being tested.
  if (!description.empty() && ImGui::IsItemHovered()) wrapped_tooltip(description);
  return picked;
}

void description_line(const ui::UiContext& ui, const std::string& description) {
  // Leaves before the indent, so a row without a description takes no extra line.
  if (description.empty()) return;
  ImGui::Indent();
  hint_line(ui, description);
  ImGui::Unindent();
}

// A section header under a mod's row, keyed by `kind` and the mod, closed until opened.
bool section_header(const std::string& kind, const std::string& mod, const std::string& text) {
  // ImGui takes the ID from what follows "###" alone, so the header stays open when the count in
  // its text changes. The mod is not part of that ID: callers must push the mod's id first, or all
  // mods would share one open state.
  bool open = ImGui::CollapsingHeader((text + "###" + kind).c_str());
  note_item(kind + ":" + mod);
  note_text(text);
  return open;
}

}  // namespace

std::vector<std::pair<std::string, uint32_t>> mod_settings_section(const ui::UiContext& ui,
                                                                    const ModList::Entry& mod,
                                                                    const Answers& answers) {
  // Edits are handed back as key and value pairs because `answers` is read-only here; mods_tab
  // applies them once every row is drawn.
  std::vector<std::pair<std::string, uint32_t>> changes;
  const auto& settings = mod.manifest.setting;
  // A mod that is off shows no settings, but its stored answers are left as they are.
  if (!mod.enabled || settings.empty()) return changes;
  ImGui::PushID("settings");
  ImGui::PushID(mod.id.c_str());
  ImGui::Indent();
  if (section_header("settings", mod.id, settings_header(settings.size()))) {
    for (const modload::ManifestSetting& setting : settings) {
      std::string key = mod.id + ":" + setting.id;
      auto stored = answers.find(key);
      uint32_t current;
      // A stored answer wins over the manifest's default. With options it is a zero-based index,
      // without them it is 0 or 1.
      if (stored != answers.end()) {
        current = stored->second;
      } else if (setting.options.empty()) {
        current = setting.default_ != 0 ? 1 : 0;
      } else {
        // The manifest counts options from 1 while `current` counts from 0: a default of 3 becomes
        // index 2, and both 0 and 1 become index 0. The test for 0 keeps the unsigned subtraction
        // from wrapping.
        current = setting.default_ == 0 ? 0 : setting.default_ - 1;
      }
      std::string face;
      // A stored index can lie past the end of the list, so it is held to the last option for
      // display: 5 with three options shows option 2. `current` itself keeps the 5, so picking
      // option 2 still counts as a change.
      if (!setting.options.empty()) face = setting.options[std::min<size_t>(current, setting.options.size() - 1)];
      uint32_t working = current;
      if (auto picked = choice_widget(key, setting.name, setting.description, setting.options, face, current != 0)) {
        working = *picked;
      }
      description_line(ui, setting.description);
      // Picking the option already in force reports nothing, so no setting is written for it.
      if (working != current) changes.emplace_back(key, working);
    }
  }
  ImGui::Unindent();
  ImGui::PopID();
  ImGui::PopID();
  return changes;
}

// Works like mod_settings_section, but writes straight into `choices` and counts options from 1 in
// the stored value.
void world_options_section(const ui::UiContext& ui, const ModList::Entry& mod, Answers& choices, bool new_world) {
  const auto& options = mod.manifest.world_option;
  if (!mod.enabled || options.empty()) return;
  ImGui::PushID("world-options");
  ImGui::PushID(mod.id.c_str());
  ImGui::Indent();
  if (section_header("world-options", mod.id, world_options_header(options.size()))) {
    if (!new_world) hint_line(ui, "These changes will only take effect on new worlds.");
    for (const modload::WorldOption& option : options) {
      std::string key = mod.id + ":" + option.id;
      // Adds the default the first time an option is drawn and keeps an existing choice after
      // that. A section that was never opened therefore leaves no entries in `choices`. The
      // reference lets a pick below update the map in place.
      uint32_t& value = choices.try_emplace(key, option.default_).first->second;
      std::string face;
      if (!option.options.empty()) {
        // Stored 0 and 1 both show the first option, and 3 shows index 2. A value past the list
        // leaves the face empty instead of reading out of bounds.
        size_t index = value == 0 ? 0 : value - 1;
        if (index < option.options.size()) face = option.options[index];
      }
      if (auto picked = choice_widget(key, option.name, option.description, option.options, face, value != 0)) {
        // A pick of index 2 is stored as 3, the reverse of the step above. A checkbox has no such
        // offset and stores 0 or 1.
        value = option.options.empty() ? *picked : *picked + 1;
      }
      description_line(ui, option.description);
    }
  }
  ImGui::Unindent();
  ImGui::PopID();
  ImGui::PopID();
}

const ui::Colour kTroubleColour = ui::rgba(230, 170, 90, 255);

namespace {

// `disabled` holds why the last hosted world's server disabled this mod, if it did.
bool mod_entry_row(const ui::UiContext& ui, ModList::Entry& mod, const std::string& world,
                   const std::map<std::string, std::string>& disabled) {
  // The checkbox flips mod.enabled itself. The result only tells the caller that the selection has
  // to be marked as changed.
  bool changed = ui::whole_text_checkbox(mod.id, mod.manifest.name, &mod.enabled);
  note_item("mod:" + mod.id);
  note_text(mod.manifest.name);
  ImGui::SameLine();
  hint_line(ui, mod.id);
  auto trouble = disabled.find(mod.id);
  if (!mod.manifest.description.empty() || trouble != disabled.end()) {
    ImGui::Indent();
    if (!mod.manifest.description.empty()) hint_line(ui, mod.manifest.description);
    if (trouble != disabled.end()) {
      // A mod can be disabled without a reason on record, and the line still has to say something
      // after the colon.
      const std::string why = trouble->second.empty() ? "its code failed" : trouble->second;
      plain_line(ui, "Disabled in \u201C" + world + "\u201D: " + why, kTroubleColour);
    }
    ImGui::Unindent();
  }
  return changed;
}

// Where the list came from, so a player who expected mods knows where to put them.
std::string no_mods_line(const std::filesystem::path& dir) {
  constexpr std::string_view kStill = " A client with none can still join servers.";
  if (dir.empty()) return "No mods installed." + std::string(kStill);
  std::error_code ec;
  const std::string where = fmt::format("`{}`", dir.string());
  // The error_code overload answers false on failure instead of throwing out of the drawing code.
  if (!std::filesystem::is_directory(dir, ec)) {
    return "No mods installed: there is no mods folder at " + where + " (`mods_path` in client.toml). To host " +
           "worlds, make it and put mods in it, one folder each." + std::string(kStill);
  }
  return "No mods installed: the mods folder " + where + " holds none. To host worlds, put mods in it, one folder " +
         "each." + std::string(kStill);
}

// A folder whose manifest was refused is listed with the file, the place and
// the fault, and the two ways out, so the author can mend it from here.
void broken_mod_lines(const ui::UiContext& ui, const ModList::Broken& broken, const std::filesystem::path& dir) {
  plain_line(ui, "Not loaded: " + broken.fault, kTroubleColour);
  ImGui::Indent();
  const std::string folder = fmt::format("`{}`", broken.file.parent_path().string());
  // `dir` may be empty, and then the folder is named in words rather than as an empty pair of
  // backticks.
  const std::string from = dir.empty() ? "the mods folder" : fmt::format("the mods folder `{}`", dir.string());
  hint_line(ui, fmt::format("Mend `{}`, or move the folder {} out of {}. Until then no world plays it; the "
                            "other mods are unaffected.",
                            broken.file.string(), folder, from));
  ImGui::Unindent();
  ImGui::Separator();
}

// The mods directory again each time the tab opens, so a mod copied in while the client runs
// is listed without a restart. A changed list counts as the player's change: it is saved, and
// the next world hosted loads from it.
void rescan_on_opening(FrontScreen& s) {
  const int frame = ImGui::GetFrameCount();
  // The tab counts as opening when it was not drawn in the frame before. Last drawn in 100 and now
  // in 101 is no opening; drawn again in 250 is one. The frame is stored before the early returns
  // so that this holds on the next call too.
  const bool opening = s.mods_tab_frame + 1 != frame;
  s.mods_tab_frame = frame;
  if (!opening || s.mods.dir.empty()) return;
  ModList now = ModSelection::rescan(s.mods);
  // An unchanged list must not set mods_changed, or merely opening the tab would count as the
  // player's change.
  if (now == s.mods) return;
  s.mods = std::move(now);
  s.mods_changed = true;
}

}  // namespace

void mods_tab(FrontScreen& s, const ui::UiContext& ui) {
  rescan_on_opening(s);
  bool local = s.local_selected();
  if (local) {
    // Reads selected_world unchecked, relying on local_selected to answer true only for a valid
    // selection.
    plain_line(ui, "Mods for \u201C" + s.worlds[*s.selected_world].name + "\u201D");
    hint_line(ui, "Each world keeps its own selection. Changing these changes that world.");
  } else {
    plain_line(ui, "Mods for a new world");
    hint_line(ui,
              "Pick a world on the Play tab to see and change its own selection. A server's mods are the server's "
              "to choose.");
  }
  ImGui::Separator();

  // What the server of the world hosted last refused or stopped, read as it stands now.
  std::map<std::string, std::string> disabled;
  std::string hosted_world;
  if (s.mods.hosted) {
    hosted_world = s.mods.hosted->world;
    if (s.mods.hosted->disabled) {
      // Keyed by mod id for the lookup in mod_entry_row. If an id comes twice, the later reason
      // stands.
      for (script::DisabledMod& mod : s.mods.hosted->disabled->entries()) disabled[mod.id] = std::move(mod.reason);
    }
    for (const std::string& id : s.mods.hosted->unknown) {
      plain_line(ui, "\u201C" + hosted_world + "\u201D asked for the mod `" + id + "`, which is not in the mods folder.",
                 kTroubleColour);
    }
  }

  // An empty list gives a ticked box, since all_of is true of nothing. The box is worked out
  // afresh from the mods in every frame, so turning one mod off unticks it.
  bool everything = std::all_of(s.mods.mods.begin(), s.mods.mods.end(), [](const auto& m) { return m.enabled; });
  if (ImGui::Checkbox("Everything", &everything)) {
    // Covers the reference mods as well, even while their section is closed.
    for (ModList::Entry& mod : s.mods.mods) mod.enabled = everything;
    s.mods_changed = true;
  }
  note_item("Everything");
  ImGui::Separator();

  // Without a selection, or with an index past the list, neither `local` nor `remote` holds, and
  // the tab edits the settings for a new world.
  bool remote = s.selected_world && *s.selected_world < s.worlds.size() && !local;
  std::optional<Answers> answers;
  if (local) {
    // A copy, so what the rows show does not shift while they are drawn. For a remote server
    // `answers` stays empty, and no settings section appears.
    answers = s.worlds[*s.selected_world].settings;
  } else if (!remote) {
    answers = s.new_world_settings.value_or(Answers{});
  }
  // Moved out for the length of the drawing and put back below. A return added in between would
  // lose the player's choices.
  Answers choices = std::move(s.new_world_options_choices);
  std::vector<std::pair<std::string, uint32_t>> changes;

  for (const ModList::Broken& broken : s.mods.broken) broken_mod_lines(ui, broken, s.mods.dir);
  if (s.mods.mods.empty() && s.mods.broken.empty()) plain_line(ui, no_mods_line(s.mods.dir));
  // One mod's whole block: its row, then world options, then settings. Both passes below share it,
  // so ordinary and reference mods behave alike.
  auto one_mod = [&](ModList::Entry& mod) {
    if (mod_entry_row(ui, mod, hosted_world, disabled)) s.mods_changed = true;
    world_options_section(ui, mod, choices, !local);
    if (answers) {
      auto changed = mod_settings_section(ui, mod, *answers);
      changes.insert(changes.end(), changed.begin(), changed.end());
    }
  };
  for (ModList::Entry& mod : s.mods.mods) {
    if (!mod.reference) one_mod(mod);
  }
  if (std::any_of(s.mods.mods.begin(), s.mods.mods.end(), [](const auto& m) { return m.reference; })) {
    bool open = ImGui::CollapsingHeader("Engine reference mods");
    note_item("Engine reference mods");
    if (open) {
      hint_line(ui,
                "Test fixtures the engine ships to prove its mechanisms. They load before everything else and step "
                "aside for any mod that replaces them; nothing here is content to rely on.");
      for (ModList::Entry& mod : s.mods.mods) {
        if (mod.reference) one_mod(mod);
      }
    }
  }
  // Has to run on every path through the tab, since the member was emptied by the move above.
  s.new_world_options_choices = std::move(choices);
  // Applied after both passes, so a setting changed in this frame shows from the next one.
  for (const auto& [key, value] : changes) s.set_mod_setting(key, value);

  // Looks only at enabled mods on this client, and the hint appears only when a remote server is
  // selected.
  bool settings_declared = std::any_of(s.mods.mods.begin(), s.mods.mods.end(), [](const auto& m) {
    return m.enabled && !m.manifest.setting.empty();
  });
  if (!answers && settings_declared) hint_line(ui, "A server's own settings are on the in-game settings page once you join.");
}

namespace {

// Gives "a, b, c" for three ids and an empty string for none.
std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) out += (out.empty() ? "" : ", ") + id;
  return out;
}

}  // namespace

std::optional<std::optional<Entry>> mods_question(FrontScreen& s, const ui::UiContext& ui) {
  // The prompt must be set when this is called; it is read without a check.
  ModsPrompt prompt = *s.mods_prompt;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // Wide enough for a folder's path on a line of its own: a box sized by its buttons breaks
  // every line mid-word.
  const float width = std::min(viewport->Size.x * 0.9f, ImGui::GetFontSize() * 36.0f);
  // Equal least and greatest widths pin the box while its height follows the text. With a 1280
  // pixel viewport and a 16 pixel font the width is min(1152, 576) = 576.
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, viewport->Size.y * 0.9f));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoScrollbar;
  std::optional<std::optional<Entry>> answer;
  if (ImGui::Begin("Different mods", nullptr, flags)) {
    plain_line(ui, "This world was last played with a different set of mods.");
    // A recorded id that no installed mod has cannot be switched on here: it is said so, not
    // listed as if a switch could bring it back.
    std::vector<std::string> off, missing;
    for (const std::string& id : prompt.now_off) {
      const bool installed = std::any_of(s.mods.mods.begin(), s.mods.mods.end(),
                                         [&](const ModList::Entry& mod) { return mod.id == id; });
      (installed ? off : missing).push_back(id);
    }
    if (!off.empty()) plain_line(ui, "Now off: " + joined(off));
    if (!missing.empty()) {
      const std::string where = s.mods.dir.empty() ? "the mods folder" : "the mods folder `" + s.mods.dir.string() + "`";
      plain_line(ui, "Not installed: " + joined(missing) + " \u2014 no mod in " + where + " has " +
                         (missing.size() == 1 ? "this id." : "these ids."),
                 kTroubleColour);
    }
    if (!prompt.now_on.empty()) plain_line(ui, "Now on: " + joined(prompt.now_on));
    const std::vector<std::string> playing = s.mods.enabled_names();
    plain_line(ui, playing.empty() ? "It would be played with no mods at all." : "It would be played with: " + joined(playing) + ".");
    plain_line(ui, "Blocks from a mod that is off are kept and come back if you turn it on again.");
    if (note_clicked("Play anyway", ui::nine_slice_button(ui, s.button_picture, "Play anyway"))) {
      // The world is found again by its name: the list may have changed since the question.
      auto found = std::find_if(s.worlds.begin(), s.worlds.end(), [&](const Entry& e) { return e.name == prompt.world; });
      // A world that is gone by now gives an empty inner value, the same answer as Cancel, so the
      // question still closes.
      answer = found != s.worlds.end() ? std::optional<Entry>(*found) : std::nullopt;
    }
    ImGui::SameLine();
    // Assigns an engaged outer optional with nothing inside. Plain std::nullopt here would mean
    // "not answered yet" and keep the question up.
    if (note_clicked("Cancel", ui::nine_slice_button(ui, s.button_picture, "Cancel"))) answer = std::optional<Entry>();
  }
  // ImGui wants End after every Begin, even one that returned false, so it stands outside the
  // branch.
  ImGui::End();
  return answer;
}

}  // namespace varnok::client::front
