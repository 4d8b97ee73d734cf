/*
 * Builds the requests the front panel hands to its caller, holds the panel's state and draws it
 * once a frame. FrontScreen::show applies the theme, draws the body with the chosen tab, then the
 * notice and the update banner, and returns what the player asked for as one FrontRequest. Later
 * steps of a frame may replace the request of earlier ones, so the drawing order also decides
 * which click wins. The text helpers turn typed names and seeds into usable values and make the
 * row texts that the Play tab draws.
 */
#include "client/front/screen.h"

#include <imgui_internal.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "client/front/panel.h"
#include "client/front/tabs.h"
#include "client/ui/sheet.h"
#include "core/crypto.h"

namespace varnok::client::front {

// Sets only the fields that belong to its kind, as the other makers below do; the rest keep their
// defaults, so a reader has to look at the kind first.
FrontRequest FrontRequest::open(Entry entry) {
  FrontRequest r;
  r.kind = Kind::Open;
  r.entry = std::move(entry);
  return r;
}

// An empty seed is passed on as it is: no number is picked here.
FrontRequest FrontRequest::create(std::optional<uint64_t> seed, std::string name,
                                  std::vector<std::pair<std::string, std::string>> options, Answers settings) {
  FrontRequest r;
  r.kind = Kind::Create;
  r.seed = seed;
  r.name = std::move(name);
  r.world_options = std::move(options);
  r.settings = std::move(settings);
  return r;
}

FrontRequest FrontRequest::add_server(Entry entry) {
  FrontRequest r;
  r.kind = Kind::AddServer;
  r.entry = std::move(entry);
  return r;
}

FrontRequest FrontRequest::forget(std::string name) {
  FrontRequest r;
  r.kind = Kind::Forget;
  r.name = std::move(name);
  return r;
}

FrontRequest FrontRequest::quit() {
  FrontRequest r;
  r.kind = Kind::Quit;
  return r;
}

PanelRect panel_rect(float left, float top, float width, float height) {
  // The front panel is a sheet without a reserved band.
  const ImVec2 size = ui::pause_panel_size(width, height, 0.0f);
  // The origin is relative to the area, so its left and top are added below: an origin of 30 in an
  // area starting at 100 gives 130.
  const ImVec2 at = ui::pause_panel_origin(width, height, 0.0f);
  return {left + at.x, top + at.y, size.x, size.y};
}

// Compares names exactly, case included. With "New World" and "New World 2" taken, "New World"
// becomes "New World 3".
std::string unique_world_name(const std::vector<Entry>& worlds, const std::string& base) {
  std::set<std::string_view> names;
  for (const Entry& e : worlds) names.insert(e.name);
  if (!names.contains(base)) return base;
  // This tries one more candidate than there are worlds, so at least one is free and the return
  // after the loop is not reached.
  for (size_t n = 2; n <= worlds.size() + 2; ++n) {
    std::string candidate = base + " " + std::to_string(n);
    if (!names.contains(candidate)) return candidate;
  }
  return base;
}

namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at `at` and its length; malformed bytes read as one non-space unit.
std::pair<char32_t, size_t> decode_at(std::string_view s, size_t at) {
  auto b = static_cast<unsigned char>(s[at]);
  // The high bits of the first byte give the length; 0 marks a byte that cannot start a code
  // point. The bytes E2 80 83 give 3 and decode to U+2003. The caller must pass an index inside
  // the text.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || at + n > s.size()) return {0xFFFD, 1};
  // Keeps the payload bits of the first byte: the mask is 0x1F for two bytes, 0x0F for three and
  // 0x07 for four.
  char32_t c = n == 1 ? b : b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    auto cont = static_cast<unsigned char>(s[at + k]);
    if ((cont >> 6) != 2) return {0xFFFD, 1};
    c = (c << 6) | (cont & 0x3F);
  }
  return {c, n};
}

}  // namespace

// The result is a view into the caller's text, which must outlive it. Text that is all white space
// gives an empty view.
std::string_view trim_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    auto [c, n] = decode_at(text, begin);
    if (!is_unicode_space(c)) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) >> 6) == 2) --start;
    auto [c, n] = decode_at(text, start);
    // The code point must end exactly where the text does. In a space followed by a stray byte
    // 0x80, the step back lands on the space, whose length 1 falls short of the end, so both bytes
    // stay.
    if (start + n != end || !is_unicode_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<uint64_t> seed_from_text(std::string_view text) {
  std::string_view t = trim_space(text);
  if (t.empty()) return std::nullopt;
  // std::from_chars takes no plus sign, so it is dropped first: "+5" gives 5.
  std::string_view digits = t.starts_with('+') ? t.substr(1) : t;
  // Checked beforehand because std::from_chars would stop at the first other character and read
  // "12ab" as 12; such text is hashed instead.
  if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number beyond 64 bits, such as 18446744073709551616, fails here and is hashed like a word.
    if (error == std::errc() && end == digits.data() + digits.size()) return value;
  }
  blake3::Digest digest = blake3::hash(t);
  uint64_t seed = 0;
  // Reads the first eight digest bytes with the lowest first, whatever the machine's byte order,
  // so a word gives the same seed everywhere.
  for (int i = 7; i >= 0; --i) seed = seed << 8 | digest[static_cast<size_t>(i)];
  return seed;
}

// Answers the mods recorded but now off, then those now on but not recorded; nothing when they
// agree or the entry is a remote server. Recorded a and b against enabled b and c gives a, then c.
std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>> mod_difference(
    const Entry& entry, const std::vector<std::string>& enabled) {
  if (std::holds_alternative<WorldList::Remote>(entry.kind)) return std::nullopt;
  // std::string orders by unsigned bytes.
  std::set<std::string> recorded(entry.mods.begin(), entry.mods.end());
  // std::set_difference needs sorted input; the sets also make order and duplicates irrelevant.
  std::set<std::string> on(enabled.begin(), enabled.end());
  std::vector<std::string> now_off, now_on;
  std::set_difference(recorded.begin(), recorded.end(), on.begin(), on.end(), std::back_inserter(now_off));
  std::set_difference(on.begin(), on.end(), recorded.begin(), recorded.end(), std::back_inserter(now_on));
  if (now_off.empty() && now_on.empty()) return std::nullopt;
  return std::pair(std::move(now_off), std::move(now_on));
}

std::string megabyte_text(uint64_t bytes) {
  constexpr uint64_t kMiB = 1048576;
  // Rounds up without adding to the byte count first, which could overflow: 1048577 bytes give "2
  // MB", 0 gives "0 MB".
  return std::to_string(bytes / kMiB + (bytes % kMiB != 0 ? 1 : 0)) + " MB";
}

// The Play tab cuts exactly four bytes off the front and paints a picture there, so each symbol
// used here has to be four bytes long in UTF-8.
std::string world_row_text(const Entry& entry) {
  if (const auto* remote = std::get_if<WorldList::Remote>(&entry.kind)) {
    // A server added by its address is named after it: the address once is enough.
    if (entry.name == remote->address) return "\U0001F310  " + entry.name;
    return "\U0001F310  " + entry.name + "  \u2014  " + remote->address;
  }
  return "\U0001F5B4  " + entry.name;
}

std::string server_row_text(const LanServer& server) {
  return "\U0001F5A7  " + server.name + "  \u2014  " + std::to_string(server.players) + "/" +
         std::to_string(server.max_players) + " players";
}

std::vector<LanServer> recent_servers(const discovery::DiscoveryListener* listener) {
  // Without a listener the list is empty, and the Play tab says so.
  if (listener == nullptr) return {};
  std::vector<LanServer> servers;
  for (discovery::FoundWorld& w : discovery::found_worlds(*listener)) {
    servers.push_back({std::move(w.name), w.address, w.players, w.limit, w.same_version});
  }
  return servers;
}

// ---------------------------------------------------------------------------------------------
// The screen

FrontScreen FrontScreen::create(std::vector<Entry> worlds, ModList mods) {
  return FrontScreen(std::move(worlds), std::move(mods), discovery::start_listener(),
                     update::UpdateStatus::new_shared());
}

FrontScreen::FrontScreen(std::vector<Entry> worlds_in, ModList mods_in,
                         std::optional<discovery::DiscoveryListener> listener, update::UpdateHandle update)
    : worlds(std::move(worlds_in)), mods(std::move(mods_in)), update_status(std::move(update)),
      lan_listener(std::move(listener)) {
  if (!worlds.empty()) selected_world = 0;
  // Reads the member, since the parameter was already moved from.
  new_world_name = unique_world_name(worlds, "New World");
  // Set without a cause, so settle_notice leaves this line standing.
  notice = mods.problem;
}

// An index past the end counts as no selection.
bool FrontScreen::local_selected() const {
  return selected_world && *selected_world < worlds.size() &&
         std::holds_alternative<WorldList::Local>(worlds[*selected_world].kind);
}

void FrontScreen::raise_notice(std::string line, NoticeCause cause) {
  notice = line;
  // The cause is kept with the line so that settle_notice can later tell whether the notice is
  // still this one.
  raised_.emplace(std::move(cause), std::move(line));
}

void FrontScreen::settle_notice(const NoticeCause& cause) {
  if (!raised_ || raised_->first != cause) return;
  // A notice that has since been replaced by another line stays; only the record of the old one is
  // dropped.
  if (notice == raised_->second) notice.reset();
  raised_.reset();
}

std::optional<std::pair<std::string, Answers>> FrontScreen::take_settings_change() {
  // Emptying the mark hands each change over once. The settings are read only now, so several
  // edits to one world go out together, and a world forgotten meanwhile gives nothing.
  std::optional<std::string> name = std::exchange(changed_settings_world, std::nullopt);
  if (!name) return std::nullopt;
  for (const Entry& e : worlds) {
    if (e.name == *name) return std::pair(*name, e.settings);
  }
  return std::nullopt;
}

// Writes to the selected local world, or to the settings for the next new world when nothing is
// selected. A remote server's settings are left alone.
void FrontScreen::set_mod_setting(const std::string& key, uint32_t value) {
  if (selected_world && *selected_world < worlds.size()) {
    Entry& entry = worlds[*selected_world];
    if (std::holds_alternative<WorldList::Remote>(entry.kind)) return;
    entry.settings[key] = value;
    // One name is held, so the change should be taken before another world is edited.
    changed_settings_world = entry.name;
    return;
  }
  if (!new_world_settings) new_world_settings.emplace();
  (*new_world_settings)[key] = value;
}

// Gives a text value for every option of the enabled mods, chosen or not. Choices made under a mod
// that is switched off are kept but not sent.
std::vector<std::pair<std::string, std::string>> FrontScreen::new_world_options() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const ModList::Entry& mod : mods.mods) {
    if (!mod.enabled) continue;
    for (const modload::WorldOption& option : mod.manifest.world_option) {
      std::string key = mod.id + ":" + option.id;
      auto chosen = new_world_options_choices.find(key);
      uint32_t v = chosen != new_world_options_choices.end() ? chosen->second : option.default_;
      if (option.options.empty()) {
        out.emplace_back(std::move(key), v != 0 ? "true" : "false");
        continue;
      }
      // One-based; 0 means the first option.
      auto at = [&](uint32_t one_based) -> const std::string* {
        size_t i = one_based == 0 ? 0 : one_based - 1;
        return i < option.options.size() ? &option.options[i] : nullptr;
      };
      // With options "small" and "large", 2 gives "large"; 5 is out of range and falls back to the
      // default, then to the first option, which exists because empty lists were handled above.
      const std::string* text = at(v);
      if (text == nullptr) text = at(option.default_);
      if (text == nullptr) text = &option.options[0];
      out.emplace_back(std::move(key), *text);
    }
  }
  return out;
}

namespace {

float button_width(const ui::UiContext& ui, const char* text) {
  // The text has to be measured in the style the button is drawn in, or Quit would miss the right
  // edge.
  ui::TextStyleScope scope(ui, ui::kButtonText);
  return ImGui::CalcTextSize(text).x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

// The panel body: Quit row, tab bar, notice, update banner and the chosen tab.
void panel_body(FrontScreen& screen, const ui::UiContext& ui, config::Config& config, FrontRequest& slot) {
  float quit_width = button_width(ui, "Quit");
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - quit_width));
  // Filled before the tab is drawn: play_tab writes only to an empty slot, so Quit wins over its
  // buttons.
  if (note_clicked("Quit", ui::nine_slice_button(ui, screen.button_picture, "Quit"))) slot = FrontRequest::quit();

  static const std::vector<std::string> kTabs = {"Play", "Mods", "Settings"};
  size_t current = screen.tab == FrontTab::Play ? 0 : screen.tab == FrontTab::Mods ? 1 : 2;
  if (auto clicked = segmented_choice(current, kTabs, ui)) {
    // The index is cast directly, so kTabs must keep the order of FrontTab. The switch below
    // already draws the new tab in this frame.
    screen.tab = static_cast<FrontTab>(*clicked);
  }
  ImGui::Dummy(ImVec2(0.0f, 6.0f));

  switch (screen.tab) {
    case FrontTab::Play: play_tab(screen, ui, slot); break;
    case FrontTab::Mods: mods_tab(screen, ui); break;
    default:
      // The flag is only raised here, so a later frame without a change does not lose it.
      if (settings_tab(ui, config, screen.scale_slider)) screen.settings_changed = true;
      break;
  }
}

}  // namespace

FrontRequest FrontScreen::show(ui::UiContext& ui, config::Config& config, const ui::FontBytes& builtin_font) {
  ui::ThemeLook look = theme_state.apply(ui, mods, builtin_font);
  // The styles were themed for the frames to come; this one takes them now too.
  ui::to_imgui_colours(ui.style(), ImGui::GetStyle());
  panel_picture = look.sheet;
  button_picture = look.button;
  title_colour = look.heading;

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  PanelRect rect = panel_rect(viewport->Pos.x, viewport->Pos.y, viewport->Size.x, viewport->Size.y);
  ImVec2 margin = panel_picture ? ImVec2(18.0f, 18.0f) : ImGui::GetStyle().WindowPadding;
  ImGui::SetNextWindowPos(ImVec2(rect.x, rect.y));
  // The margins are added outside the panel's size: a width of 600 with margins of 18 makes a
  // window of 636.
  ImGui::SetNextWindowSize(ImVec2(rect.width + 2.0f * margin.x, rect.height + 2.0f * margin.y));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, margin);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                                 ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBringToFrontOnFocus;
  FrontRequest request;
  bool open = ImGui::Begin("Varnok", nullptr, flags);
  // Popped right after Begin, so the child windows do not inherit the margin.
  ImGui::PopStyleVar();
  if (open) {
    if (panel_picture) {
      ImVec2 min = ImGui::GetWindowPos();
      ImVec2 size = ImGui::GetWindowSize();
      // Scales a third of the picture's height to 18 points, matching the margin: a height of 96
      // gives 0.5625. The lower bound keeps a tiny picture from dividing by almost nothing.
      float scale = 18.0f / std::max(static_cast<float>(panel_picture->height) / 3.0f, 1.0f);
      ui::paint_nine_slice(ui::Painter::whole_window(), panel_picture->texture, min,
                           ImVec2(min.x + size.x, min.y + size.y), scale, panel_picture->width,
                           panel_picture->height);
    }
    plain_line(ui, "Varnok", title_colour, ui::kHeadingText);
    ImGui::Separator();
    // The notice and the update banner come and go while the player points at the lists (a
    // line that grows as a world opens, a banner once the check answers): they stand under
    // the body, which gives them room from its bottom, so no row moves under a still pointer.
    const ImGuiStyle& style = ImGui::GetStyle();
    const ui::Colour notice_colour = ui::rgba(230, 170, 90, 255);
    // A line longer than half the panel scrolls in its own box: the lists keep the rest.
    const float most = 0.5f * ImGui::GetContentRegionAvail().y;
    float notice_height = 0.0f;
    if (notice) {
      ui::TextStyleScope body_text(ui, ui::kBodyText);
      // Measured as if a scroll bar were there, so the height is enough with or without one.
      const float wrap = ImGui::GetContentRegionAvail().x - style.ScrollbarSize;
      // The glyphs of the last line reach below its line box (an underscore does): the box
      // leaves them room instead of cutting them off.
      const float below = std::ceil(0.25f * ImGui::GetFontSize());
      notice_height =
          std::min(ImGui::CalcTextSize(notice->data(), notice->data() + notice->size(), false, wrap).y + below, most);
    }
    // The banner is drawn after the body, so its height is the one measured in the previous frame.
    // The 1 and the two spacings are for the separator above the notice.
    const float status = banner_height + (notice ? 1.0f + 2.0f * style.ItemSpacing.y + notice_height : 0.0f);
    // A negative height leaves that much free at the bottom of the window.
    ImGui::BeginChild("body", ImVec2(0.0f, -status), false);
    panel_body(*this, ui, config, request);
    ImGui::EndChild();
    if (notice) {
      ImGui::Separator();
      ImGui::BeginChild("notice", ImVec2(0.0f, notice_height), false);
      plain_line(ui, *notice, notice_colour);
      ImGui::EndChild();
    }
    const float banner_top = ImGui::GetCursorPosY();
    // A restart replaces whatever the body asked for in this frame.
    if (update_banner(ui, update_status, button_picture)) request = FrontRequest::quit();
    banner_height = ImGui::GetCursorPosY() - banner_top;
  }
  // ImGui needs End for each Begin, even one that answered false.
  ImGui::End();

  if (mods_prompt) {
    // No answer means the question is still open. Once answered, it decides the request alone: an
    // entry is opened, and a refusal clears whatever the panel asked for.
    if (auto answer = mods_question(*this, ui)) {
      mods_prompt.reset();
      request = *answer ? FrontRequest::open(std::move(**answer)) : FrontRequest::none();
    }
  }
  return request;
}

}  // namespace varnok::client::front
