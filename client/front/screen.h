// The front screen: what the client shows while no world is open. One centred panel holds the
// world and server list, the LAN list, the mods, the client settings and the update banner.
// The screen never acts on its own: each frame it edits its own copies of the world and mod
// lists and the client's settings, raises change flags and hands the frame loop one request.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/config/config.h"
#include "client/config/mod_selection.h"
#include "client/config/world_list.h"
#include "client/discovery.h"
#include "client/ui/context.h"
#include "client/ui/theme.h"
#include "client/ui/widgets.h"
#include "client/update/status.h"

namespace varnok::client::front {

using Entry = WorldList::Entry;
using Answers = std::map<std::string, uint32_t>;

enum class FrontTab : uint8_t { Play = 0, Mods = 1, Settings = 2 };

// What one frame of the front screen asks the frame loop to do.
struct FrontRequest {
  enum class Kind { None, Open, Create, AddServer, Forget, Quit };
  Kind kind = Kind::None;
  Entry entry;                                          // Open, AddServer
  std::optional<uint64_t> seed;                         // Create
  std::string name;                                     // Create, Forget
  std::vector<std::pair<std::string, std::string>> world_options;  // Create
  Answers settings;                                     // Create

  static FrontRequest none() { return {}; }
  static FrontRequest open(Entry entry);
  static FrontRequest create(std::optional<uint64_t> seed, std::string name,
                             std::vector<std::pair<std::string, std::string>> options, Answers settings);
  static FrontRequest add_server(Entry entry);
  static FrontRequest forget(std::string name);
  static FrontRequest quit();
  bool is_none() const { return kind == Kind::None; }
  friend bool operator==(const FrontRequest&, const FrontRequest&) = default;
};

// The pending "Different mods" question. It names the world rather than holding its place in
// the list: the panel stays usable behind the question, and a Forget or an Add moves entries.
struct ModsPrompt {
  std::string world;
  std::vector<std::string> now_off;
  std::vector<std::string> now_on;
};

using SliderDrag = ui::SliderDrag;

// The action a status line came from, when it was one of the panel's own: the line goes when
// that action succeeds or is undone (a good Add takes down a bad address's line, forgetting a
// world takes down the failure to open it), and no other line goes with it.
struct NoticeCause {
  enum class Kind : uint8_t { NewWorld, AddServer, World };
  Kind kind = Kind::World;
  std::string world;  // World: the listed name
  static NoticeCause new_world() { return {Kind::NewWorld, {}}; }
  static NoticeCause add_server() { return {Kind::AddServer, {}}; }
  static NoticeCause opening(std::string world) { return {Kind::World, std::move(world)}; }
  friend bool operator==(const NoticeCause&, const NoticeCause&) = default;
};

// One server heard on the local network, as the LAN section lists it.
struct LanServer {
  std::string name;
  varnok::net::SocketAddr address;
  uint16_t players = 0;
  uint16_t max_players = 0;
  bool same_protocol = false;
  friend bool operator==(const LanServer&, const LanServer&) = default;
};

// The servers heard in the last 3.5 seconds, by name then address; empty without a listener or
// when its table is poisoned.
std::vector<LanServer> recent_servers(const discovery::DiscoveryListener* listener);

// The panel's size and top-left corner on a screen of `width` x `height` points: 4:3, three
// quarters of the height, at most nine tenths of the width, at least 160 x 120, centred and
// never above the top edge.
struct PanelRect {
  float x = 0, y = 0, width = 0, height = 0;
};
PanelRect panel_rect(float left, float top, float width, float height);

// A name no entry has: the base itself, else "base 2", "base 3", ... (the lowest free number).
std::string unique_world_name(const std::vector<Entry>& worlds, const std::string& base);

// The seed a text stands for: none for blank text, the number for a decimal u64 (one leading
// "+" allowed), else the first 8 bytes (little-endian) of the BLAKE3 hash of the trimmed text.
std::optional<uint64_t> seed_from_text(std::string_view text);

// The mods a local world was last played with against the enabled ones: (now off, now on) in
// byte order, or none when the sets agree or the entry is a server.
std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>> mod_difference(
    const Entry& entry, const std::vector<std::string>& enabled);

// "N MB" with N the whole mebibytes rounded up.
std::string megabyte_text(uint64_t bytes);

// The texts of the rows ("🖴  name", "🌐  name  —  address", "🖧  name  —  p/m players").
std::string world_row_text(const Entry& entry);
std::string server_row_text(const LanServer& server);

class FrontScreen {
 public:
  // Starts the LAN listener on its port and makes a fresh update status.
  static FrontScreen create(std::vector<Entry> worlds, ModList mods);
  // The same with the listener and update status given (tests listen on a port of their own).
  FrontScreen(std::vector<Entry> worlds, ModList mods, std::optional<discovery::DiscoveryListener> listener,
              update::UpdateHandle update_status);
  FrontScreen(FrontScreen&&) = default;

  // One frame, inside the interface pass: the theme, the panel and the mods question.
  FrontRequest show(ui::UiContext& ui, config::Config& config, const ui::FontBytes& builtin_font);

  // The world whose mod settings changed, with a copy of them; none when nothing changed or
  // the world is gone. Clears the marker either way.
  std::optional<std::pair<std::string, Answers>> take_settings_change();

  // Stores one mod-setting answer: into the selected local world (marking it changed), nowhere
  // for a selected server, into the new world's settings without a selection.
  void set_mod_setting(const std::string& key, uint32_t value);
  // The world options of a new world as texts, for every enabled mod in list order.
  std::vector<std::pair<std::string, std::string>> new_world_options() const;

  std::optional<size_t> selected_world;
  std::optional<ui::PictureTexture> panel_picture;
  std::optional<ui::PictureTexture> button_picture;
  std::optional<ui::Colour> title_colour;
  std::vector<Entry> worlds;
  ModList mods;
  std::string new_world_name;
  std::string seed_text;
  std::string server_address;
  ui::ThemeState theme_state;
  std::optional<std::string> notice;
  std::optional<std::string> changed_settings_world;
  update::UpdateHandle update_status;
  std::optional<ModsPrompt> mods_prompt;
  SliderDrag scale_slider;
  std::optional<discovery::DiscoveryListener> lan_listener;
  Answers new_world_options_choices;
  std::optional<Answers> new_world_settings;
  bool settings_changed = false;
  bool mods_changed = false;
  bool open_to_lan = false;
  FrontTab tab = FrontTab::Play;
  // The UI frame that last drew the Mods tab: a gap means the tab is opening.
  int mods_tab_frame = -2;
  // The update banner's height in the last frame, kept free for it under the panel's body.
  float banner_height = 0.0f;

  // Whether the selection names a local world of the list.
  bool local_selected() const;

  // Shows `line` as the status line, raised by `cause`.
  void raise_notice(std::string line, NoticeCause cause);
  // Takes the status line down when `cause` raised the line it still shows.
  void settle_notice(const NoticeCause& cause);

 private:
  // The line the last raise showed, with its cause; other writers of `notice` leave it be, and
  // a line they put up is never taken for it.
  std::optional<std::pair<NoticeCause, std::string>> raised_;
};

}  // namespace varnok::client::front
