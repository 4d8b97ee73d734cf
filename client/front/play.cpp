// The Play tab: the player's worlds and servers, the actions on the selected one, the forms
// that make a new world or add a server, and the servers heard on the local network.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <chrono>

#include "client/config/config.h"
#include "client/front/panel.h"
#include "client/front/tabs.h"
#include "client/ui/whole_text.h"

namespace varnok::client::front {

namespace {

uint64_t unix_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

// Row texts start with a symbol beyond U+FFFF (four UTF-8 bytes); the row draws two spaces in
// its place and paints the symbol over them.
std::string without_symbol(const std::string& text) { return "  " + text.substr(4); }

void paint_symbol_at(RowSymbol symbol, ImVec2 at) {
  float size = ImGui::GetTextLineHeight();
  paint_row_symbol(ImGui::GetWindowDrawList(), symbol, at, size, ImGui::GetColorU32(ImGuiCol_Text));
}

void world_rows(FrontScreen& s, const ui::UiContext& ui) {
  if (s.worlds.empty()) plain_line(ui, "No worlds yet. Name one below and press Create.");
  for (size_t i = 0; i < s.worlds.size(); ++i) {
    const Entry& entry = s.worlds[i];
    bool remote = std::holds_alternative<WorldList::Remote>(entry.kind);
    std::string text = world_row_text(entry);
    note_text(text);
    ImGui::PushID(static_cast<int>(i));
    bool clicked = ui::whole_text_selectable("row", without_symbol(text), s.selected_world == i);
    ui::Response response = ui::last_item_response(clicked);
    paint_symbol_at(remote ? RowSymbol::Globe : RowSymbol::Drive, response.min);
    ImGui::PopID();
    if (!note_clicked("world:" + std::to_string(i), response)) continue;
    s.selected_world = i;
    // The world's mods are switched on as it was last played; the selection the world opens
    // with is this one, so it is handed on like a switch on the Mods tab. It is the world's
    // own, recorded when the world opens: the switches for new worlds stay as they were.
    if (!remote && !entry.mods.empty()) {
      for (ModList::Entry& mod : s.mods.mods) {
        const bool on = std::find(entry.mods.begin(), entry.mods.end(), mod.id) != entry.mods.end();
        if (mod.enabled != on) s.mods_changed = true;
        mod.enabled = on;
      }
    }
  }
}

void action_row(FrontScreen& s, const ui::UiContext& ui, FrontRequest& local) {
  auto valid = [&] { return s.selected_world && *s.selected_world < s.worlds.size(); };
  if (note_clicked("Play", ui::nine_slice_button(ui, s.button_picture, "Play")) && valid()) {
    Entry copy = s.worlds[*s.selected_world];
    if (auto difference = mod_difference(copy, s.mods.enabled_names())) {
      s.mods_prompt = ModsPrompt{copy.name, std::move(difference->first), std::move(difference->second)};
      local = FrontRequest::none();
    } else {
      local = FrontRequest::open(std::move(copy));
    }
  }
  ImGui::SameLine();
  if (note_clicked("Forget", ui::nine_slice_button(ui, s.button_picture, "Forget"))) {
    if (valid()) {
      std::string name = s.worlds[*s.selected_world].name;
      s.worlds.erase(s.worlds.begin() + static_cast<std::ptrdiff_t>(*s.selected_world));
      s.selected_world.reset();
      // A world that is not listed any more has nothing left to fail at.
      s.settle_notice(NoticeCause::opening(name));
      local = FrontRequest::forget(std::move(name));
    } else {
      local = FrontRequest::none();
    }
  }
  ImGui::SameLine();
  {
    ui::DisabledScope disabled(ui, !s.local_selected());
    ImGui::Checkbox("Open to LAN", &s.open_to_lan);
    note_item("Open to LAN");
  }
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    wrapped_tooltip("Others on your network can join by typing this machine's address. Off means the world is "
                    "reachable only from this computer.");
  }
}

// Where the form's fields start and how wide they are: one column for all three, past the
// widest of their labels, leaving room for the widest button after them.
struct FieldColumn {
  float start = 0.0f;
  float width = 0.0f;
};
FieldColumn field_column(const ui::UiContext& ui) {
  ui::TextStyleScope scope(ui, ui::kBodyText);
  const ImGuiStyle& style = ImGui::GetStyle();
  float widest = 0.0f;
  for (const char* label : {"New world", "Seed", "Server"}) widest = std::max(widest, ImGui::CalcTextSize(label).x);
  float button = 0.0f;
  for (const char* label : {"Create", "Add"}) button = std::max(button, ImGui::CalcTextSize(label).x);
  FieldColumn column;
  column.start = ImGui::GetCursorPosX() + widest + style.ItemSpacing.x;
  const float room = ImGui::GetContentRegionAvail().x - (widest + style.ItemSpacing.x) -
                     (button + 2.0f * style.FramePadding.x + style.ItemSpacing.x);
  column.width = std::max(room, 4.0f * ImGui::GetFontSize());
  return column;
}

void forms(FrontScreen& s, const ui::UiContext& ui, FrontRequest& local) {
  const FieldColumn fields = field_column(ui);
  const float column = fields.start;
  plain_line(ui, "New world");
  ImGui::SameLine(column);
  // The field comes filled in with a name to keep or replace: a click selects it all, so what
  // the player types replaces it instead of running on after it.
  ImGui::SetNextItemWidth(fields.width);
  ImGui::InputText("##new-world", &s.new_world_name, ImGuiInputTextFlags_AutoSelectAll);
  note_item("field:New world");
  ImGui::SameLine();
  if (note_clicked("Create", ui::nine_slice_button(ui, s.button_picture, "Create"))) {
    std::string base(trim_space(s.new_world_name));
    if (base.empty()) {
      // A world without a name would have no directory of its own.
      s.raise_notice("a new world needs a name", NoticeCause::new_world());
      local = FrontRequest::none();
    } else {
      s.settle_notice(NoticeCause::new_world());
      local = FrontRequest::create(seed_from_text(s.seed_text), unique_world_name(s.worlds, base),
                                   s.new_world_options(), s.new_world_settings.value_or(Answers{}));
    }
  }

  plain_line(ui, "Seed");
  ImGui::SameLine(column);
  ImGui::SetNextItemWidth(fields.width);
  ImGui::InputText("##seed", &s.seed_text);
  note_item("field:Seed");
  if (ImGui::IsItemHovered()) {
    wrapped_tooltip("Optional. A number is used as-is; any other text is hashed into one, so the same word always "
                    "makes the same world. Leave it empty for a random one. Only used when the world is NEW "
                    "\u2014 an existing world keeps its own.");
  }

  bool options_offered = std::any_of(s.mods.mods.begin(), s.mods.mods.end(), [](const ModList::Entry& m) {
    return m.enabled && !m.manifest.world_option.empty();
  });
  if (options_offered) hint_line(ui, "The mods' own choices for a new world are on the Mods tab, under each mod.");

  plain_line(ui, "Server");
  ImGui::SameLine(column);
  ImGui::SetNextItemWidth(fields.width);
  ImGui::InputText("##server", &s.server_address);
  note_item("field:Server");
  ImGui::SameLine();
  if (note_clicked("Add", ui::nine_slice_button(ui, s.button_picture, "Add"))) {
    std::string address(trim_space(s.server_address));
    if (address.empty()) {
      s.raise_notice("a server needs an address, like play.example.net:4433", NoticeCause::add_server());
      local = FrontRequest::none();
    } else if (auto checked = config::split_host_port(address); !checked.ok()) {
      // Refused here rather than listed and found wanting on Play.
      s.raise_notice(std::move(checked).error(), NoticeCause::add_server());
      local = FrontRequest::none();
    } else {
      s.settle_notice(NoticeCause::add_server());
      std::string name = unique_world_name(s.worlds, address);
      Entry entry{name, WorldList::Remote{address}, {}, {}, unix_now()};
      WorldList list{std::move(s.worlds)};
      list.record(entry);
      s.worlds = std::move(list.world);
      s.server_address.clear();
      s.selected_world.reset();
      for (size_t i = 0; i < s.worlds.size(); ++i) {
        if (s.worlds[i].name == name) {
          s.selected_world = i;
          break;
        }
      }
      local = FrontRequest::add_server(std::move(entry));
    }
  }
}

void server_row(const LanServer& server, size_t index, const std::optional<ui::PictureTexture>& button,
                const ui::UiContext& ui, std::optional<Entry>& join) {
  std::string text = server_row_text(server);
  note_text(text);
  ImGui::PushID(static_cast<int>(index));
  std::string shown = without_symbol(text);
  if (server.same_protocol) {
    ui::Response response = ui::nine_slice_button(ui, button, shown);
    ImVec2 pad = ImGui::GetStyle().FramePadding;
    paint_symbol_at(RowSymbol::Network, ImVec2(response.min.x + pad.x, response.min.y + pad.y));
    if (note_clicked("lan:" + std::to_string(index), response)) {
      join = Entry{server.name, WorldList::Remote{server.address.to_string()}, {}, {}, unix_now()};
    }
  } else {
    {
      ui::DisabledScope disabled(ui, true);
      ui::whole_text_button("row", shown);
      ui::Response response = ui::last_item_response(false);
      ImVec2 pad = ImGui::GetStyle().FramePadding;
      paint_symbol_at(RowSymbol::Network, ImVec2(response.min.x + pad.x, response.min.y + pad.y));
      note_clicked("lan:" + std::to_string(index), response);
    }
    ImGui::SameLine();
    hint_line(ui, "different version");
  }
  ImGui::PopID();
}

void lan_section(FrontScreen& s, const ui::UiContext& ui, std::optional<Entry>& join) {
  plain_line(ui, "On your network");
  ImGui::SameLine();
  hint_line(ui, s.lan_listener ? "listening" : "not listening \u2014 another program has the port");
  std::vector<LanServer> servers = recent_servers(s.lan_listener ? &*s.lan_listener : nullptr);
  if (servers.empty()) {
    hint_line(ui, "Nothing found yet. A world has to be opened to the LAN to appear here.");
    return;
  }
  for (size_t i = 0; i < servers.size(); ++i) server_row(servers[i], i, s.button_picture, ui, join);
}

}  // namespace

void play_tab(FrontScreen& s, const ui::UiContext& ui, FrontRequest& slot) {
  FrontRequest local;
  std::optional<Entry> join;
  world_rows(s, ui);
  ImGui::Separator();
  action_row(s, ui, local);
  if (s.local_selected()) {
    const std::vector<std::string> loads = s.mods.enabled_names();
    if (loads.empty()) {
      plain_line(ui, "Loads no mods: an empty world", kTroubleColour);
    } else {
      std::string line = "Loads: ";
      for (size_t i = 0; i < loads.size(); ++i) line += (i == 0 ? "" : ", ") + loads[i];
      hint_line(ui, line);
    }
  }
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  forms(s, ui, local);
  ImGui::Dummy(ImVec2(0.0f, 10.0f));
  ImGui::Separator();
  lan_section(s, ui, join);
  // A LAN join beats the buttons of the same frame; an earlier request of the panel beats both.
  FrontRequest request = join ? FrontRequest::open(std::move(*join)) : std::move(local);
  if (slot.is_none()) slot = std::move(request);
}

}  // namespace varnok::client::front
