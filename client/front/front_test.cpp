// The front screen driven through ImGui's input, headless: the pointer is moved onto the
// widgets where the previous frame drew them, pressed and released, text typed; then the
// request, the screen's state and the lines drawn are checked.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "client/front/panel.h"
#include "client/front/screen.h"
#include "client/ui/fonts.h"
#include "core/crypto.h"
#include "core/modload/test_mods.h"
#include "server/announce/beacon.h"

namespace varnok::client::front {
namespace {

using Kind = FrontRequest::Kind;
using modload::testing::minimal_manifest;
using modload::testing::TempDir;
using modload::testing::write_file;
using update::UpdateStatus;

Entry local(std::string name, std::vector<std::string> mods = {}, uint64_t played = 0) {
  return Entry{std::move(name), WorldList::Local{"worlds/x"}, std::move(mods), {}, played};
}

Entry remote(std::string name, std::string address, uint64_t played = 0) {
  return Entry{std::move(name), WorldList::Remote{std::move(address)}, {}, {}, played};
}

ModList::Entry mod(std::string id, bool enabled = true) {
  ModList::Entry m;
  m.id = id;
  m.manifest.id = id;
  m.manifest.name = "Mod " + id;
  m.enabled = enabled;
  return m;
}

ModList mod_list(std::vector<ModList::Entry> mods) {
  ModList list;
  list.mods = std::move(mods);
  return list;
}

update::UpdateHandle no_updates() { return UpdateStatus::new_shared_with(std::nullopt, update::UpdateSettings{}); }

class Front : public ::testing::Test {
 protected:
  FrontScreen make(std::vector<Entry> worlds, ModList mods = {},
                   std::optional<discovery::DiscoveryListener> listener = std::nullopt,
                   update::UpdateHandle updates = no_updates()) {
    return FrontScreen(std::move(worlds), std::move(mods), std::move(listener), std::move(updates));
  }

  // One frame of a 1280 x 1024 screen.
  FrontRequest frame(FrontScreen& screen) {
    set_widget_map(&map_);
    map_.texts.clear();
    ui_.begin_frame({1280, 1024});
    FrontRequest request = screen.show(ui_, config_, ui::builtin_font());
    last_vertices_ = ui_.end_frame().shapes.vertices.size();
    set_widget_map(nullptr);
    return request;
  }

  // Windows show from their second frame; the widget map then holds every place.
  void settle(FrontScreen& screen) {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(frame(screen).is_none());
  }

  ImVec2 centre_of(const std::string& name) {
    auto found = map_.rects.find(name);
    EXPECT_NE(found, map_.rects.end()) << name << " was not drawn";
    if (found == map_.rects.end()) return ImVec2(-100, -100);
    return ImVec2((found->second.min.x + found->second.max.x) / 2, (found->second.min.y + found->second.max.y) / 2);
  }

  // Presses and releases the primary button on a widget; the request of the release frame,
  // then one more frame so the map follows what the click changed.
  FrontRequest click(FrontScreen& screen, const std::string& name) {
    ui_.io().MousePos = centre_of(name);
    ui_.io().MouseDown[0] = true;
    FrontRequest pressed = frame(screen);
    EXPECT_TRUE(pressed.is_none()) << name;
    ui_.io().MouseDown[0] = false;
    FrontRequest released = frame(screen);
    EXPECT_TRUE(frame(screen).is_none());
    return released;
  }

  void type(FrontScreen& screen, const std::string& field, const std::string& text) {
    click(screen, "field:" + field);
    // Select what is there and type over it.
    ui_.io().KeyCtrl = true;
    ui_.io().KeysDown[ImGuiKey_A] = true;
    frame(screen);
    ui_.io().KeysDown[ImGuiKey_A] = false;
    ui_.io().KeyCtrl = false;
    if (text.empty()) {
      ui_.io().KeysDown[ImGuiKey_Delete] = true;
      frame(screen);
      ui_.io().KeysDown[ImGuiKey_Delete] = false;
    } else {
      ui_.io().AddInputCharactersUTF8(text.c_str());
    }
    frame(screen);
  }

  bool shows(const std::string& text) const {
    return std::find(map_.texts.begin(), map_.texts.end(), text) != map_.texts.end();
  }

  ui::UiContext ui_;
  config::Config config_;
  WidgetMap map_;
  // The vertices the last frame drew.
  size_t last_vertices_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Rules without a frame

TEST(FrontRules, SeedFromText) {
  auto hashed = [](std::string_view t) {
    blake3::Digest d = blake3::hash(t);
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | d[static_cast<size_t>(i)];
    return v;
  };
  EXPECT_EQ(seed_from_text(""), std::nullopt);
  EXPECT_EQ(seed_from_text("   "), std::nullopt);
  EXPECT_EQ(seed_from_text("\u3000\t"), std::nullopt);
  for (const char* t : {"42", "+42", " 42 ", "\u00A042\n"}) EXPECT_EQ(seed_from_text(t), 42u) << t;
  EXPECT_EQ(seed_from_text("007"), 7u);
  EXPECT_EQ(seed_from_text("18446744073709551615"), 18446744073709551615u);
  for (const char* t : {"18446744073709551616", "-1", "+", "-", "4 2", "stone", "++1", "0x10"}) {
    EXPECT_EQ(seed_from_text(t), hashed(t)) << t;
  }
  EXPECT_EQ(seed_from_text(" stone "), seed_from_text("stone"));
  EXPECT_EQ(seed_from_text("\u2003stone\u2029"), hashed("stone"));
  // A lone continuation byte is not white space and is hashed with the rest.
  EXPECT_EQ(seed_from_text("\x80 "), hashed("\x80"));
}

TEST(FrontRules, UniqueWorldName) {
  struct Case {
    std::vector<std::string> names;
    std::string base, expected;
  };
  const Case cases[] = {
      {{}, "New World", "New World"},
      {{"New World", "New World 2"}, "New World", "New World 3"},
      {{"New World", "New World 3"}, "New World", "New World 2"},
      {{"New World 2"}, "New World", "New World"},
      {{"new world"}, "New World", "New World"},
      {{"Server 2"}, "Server 2", "Server 2 2"},
  };
  for (const Case& c : cases) {
    std::vector<Entry> worlds;
    for (const auto& n : c.names) worlds.push_back(local(n));
    EXPECT_EQ(unique_world_name(worlds, c.base), c.expected) << c.base;
  }
}

TEST(FrontRules, PanelIsFourByThreeCentredAndNeverAboveTheTop) {
  PanelRect r = panel_rect(0, 0, 800, 600);
  EXPECT_EQ((std::array{r.x, r.y, r.width, r.height}), (std::array{100.0f, 75.0f, 600.0f, 450.0f}));
  r = panel_rect(0, 0, 100, 100);
  EXPECT_EQ((std::array{r.x, r.y, r.width, r.height}), (std::array{-30.0f, 0.0f, 160.0f, 120.0f}));
}

TEST(FrontRules, MegabytesRoundUp) {
  EXPECT_EQ(megabyte_text(0), "0 MB");
  EXPECT_EQ(megabyte_text(1), "1 MB");
  EXPECT_EQ(megabyte_text(1048576), "1 MB");
  EXPECT_EQ(megabyte_text(1048577), "2 MB");
}

TEST(FrontRules, ModDifference) {
  using Lists = std::pair<std::vector<std::string>, std::vector<std::string>>;
  EXPECT_EQ(mod_difference(local("w", {"b", "a"}), {"a", "b"}), std::nullopt);
  EXPECT_EQ(mod_difference(local("w", {"a", "c"}), {"a", "b"}), (Lists{{"c"}, {"b"}}));
  EXPECT_EQ(mod_difference(local("w", {"c", "a", "b", "a"}), {}), (Lists{{"a", "b", "c"}, {}}));
  EXPECT_EQ(mod_difference(local("w", {}), {"x"}), (Lists{{}, {"x"}}));
  EXPECT_EQ(mod_difference(local("w", {}), {}), std::nullopt);
  EXPECT_EQ(mod_difference(remote("s", "h:1"), {"x"}), std::nullopt);
  // Byte order: "Z" before "a", and UTF-8 after ASCII.
  EXPECT_EQ(mod_difference(local("w", {}), {"\u00e9", "a", "Z"}), (Lists{{}, {"Z", "a", "\u00e9"}}));
}

TEST(FrontRules, RowTexts) {
  EXPECT_EQ(world_row_text(local("Home")), "\U0001F5B4  Home");
  EXPECT_EQ(world_row_text(remote("Pub", "pub.example:4433")), "\U0001F310  Pub  \u2014  pub.example:4433");
  // A server added by address is named after it; the row names it once.
  EXPECT_EQ(world_row_text(remote("127.0.0.1:47811", "127.0.0.1:47811")), "\U0001F310  127.0.0.1:47811");
  EXPECT_EQ(world_row_text(remote("127.0.0.1:47811 (2)", "127.0.0.1:47811")),
            "\U0001F310  127.0.0.1:47811 (2)  \u2014  127.0.0.1:47811");
  LanServer s{"Den", net::SocketAddr::v4({10, 0, 0, 2}, 4433), 3, 8, true};
  EXPECT_EQ(server_row_text(s), "\U0001F5A7  Den  \u2014  3/8 players");
}

// ---------------------------------------------------------------------------------------------
// Play tab

TEST_F(Front, EmptyListSaysSoAndItsButtonsDoNothing) {
  FrontScreen s = make({});
  EXPECT_FALSE(s.selected_world);
  EXPECT_EQ(s.new_world_name, "New World");
  settle(s);
  EXPECT_TRUE(shows("No worlds yet. Name one below and press Create."));
  EXPECT_TRUE(shows("not listening \u2014 another program has the port"));
  EXPECT_TRUE(shows("Nothing found yet. A world has to be opened to the LAN to appear here."));
  EXPECT_TRUE(click(s, "Play").is_none());
  EXPECT_TRUE(click(s, "Forget").is_none());
  click(s, "Open to LAN");
  EXPECT_FALSE(s.open_to_lan);  // disabled without a local selection
}

TEST_F(Front, PlayOpensTheSelectedWorld) {
  FrontScreen s = make({local("First"), remote("Pub", "pub.example:4433"), local("Third")});
  EXPECT_EQ(s.selected_world, 0u);
  settle(s);
  EXPECT_TRUE(shows("\U0001F310  Pub  \u2014  pub.example:4433"));
  EXPECT_TRUE(click(s, "world:2").is_none());
  EXPECT_EQ(s.selected_world, 2u);
  FrontRequest r = click(s, "Play");
  ASSERT_EQ(r.kind, Kind::Open);
  EXPECT_EQ(r.entry, local("Third"));
  // A server cannot be opened to the LAN.
  click(s, "world:1");
  click(s, "Open to LAN");
  EXPECT_FALSE(s.open_to_lan);
  click(s, "world:0");
  click(s, "Open to LAN");
  EXPECT_TRUE(s.open_to_lan);
}

// The form's three fields line up at one edge, whatever their labels' widths.
TEST_F(Front, TheFormsFieldsStartAtOneEdge) {
  FrontScreen s = make({local("First")});
  settle(s);
  const float edge = map_.rects.at("field:New world").min.x;
  EXPECT_EQ(map_.rects.at("field:Seed").min.x, edge);
  EXPECT_EQ(map_.rects.at("field:Server").min.x, edge);
}

TEST_F(Front, SelectingALocalWorldLoadsItsModsIntoTheSwitches) {
  FrontScreen s = make({local("Plain"), local("Picky", {"b", "gone"}), remote("Pub", "h:1")},
                       mod_list({mod("a"), mod("b"), mod("c", false)}));
  settle(s);
  auto enabled = [&] { return s.mods.enabled_names(); };
  click(s, "world:0");  // no recorded mods: switches stay
  EXPECT_EQ(enabled(), (std::vector<std::string>{"a", "b"}));
  click(s, "world:1");  // only installed mods named by the world
  EXPECT_EQ(enabled(), (std::vector<std::string>{"b"}));
  // The switches are what the world opens with: they are handed on like a switch on the Mods tab.
  EXPECT_TRUE(std::exchange(s.mods_changed, false));
  click(s, "world:2");
  EXPECT_EQ(enabled(), (std::vector<std::string>{"b"}));
  EXPECT_FALSE(s.mods_changed) << "a server's entry switches nothing";
  click(s, "world:1");
  EXPECT_FALSE(s.mods_changed) << "nor does a world whose mods are on already";
}

TEST_F(Front, ForgetRemovesTheSelectionAndAsksTheLoopToForgetIt) {
  FrontScreen s = make({local("A"), local("B")});
  settle(s);
  click(s, "world:1");
  FrontRequest r = click(s, "Forget");
  ASSERT_EQ(r.kind, Kind::Forget);
  EXPECT_EQ(r.name, "B");
  EXPECT_EQ(s.worlds.size(), 1u);
  EXPECT_FALSE(s.selected_world);
}

TEST_F(Front, CreateNamesTheWorldUniquelyAndSeedsIt) {
  FrontScreen s = make({local("New World")});
  EXPECT_EQ(s.new_world_name, "New World 2");
  settle(s);
  type(s, "New world", "  New World ");
  type(s, "Seed", " 42 ");
  FrontRequest r = click(s, "Create");
  ASSERT_EQ(r.kind, Kind::Create);
  EXPECT_EQ(r.name, "New World 2");
  EXPECT_EQ(r.seed, 42u);
  EXPECT_EQ(s.new_world_name, "  New World ");  // the fields keep their texts

  type(s, "New world", "   ");
  EXPECT_TRUE(click(s, "Create").is_none());
  ASSERT_TRUE(s.notice);
  EXPECT_EQ(*s.notice, "a new world needs a name");
}

TEST_F(Front, AddNeedsAnAddressAndNumbersATakenName) {
  FrontScreen s = make({local("Old", {}, 10), local("pub.example:4433", {}, 5)});
  settle(s);
  type(s, "Server", "  ");
  EXPECT_TRUE(click(s, "Add").is_none());
  ASSERT_TRUE(s.notice);
  EXPECT_TRUE(s.notice->starts_with("a server needs an address, like ")) << *s.notice;
  EXPECT_TRUE(s.notice->ends_with(":4433")) << *s.notice;
  EXPECT_EQ(s.server_address, "  ");
  EXPECT_TRUE(shows(*s.notice));  // the notice line under the tabs

  // An address Play could not use is refused at once, with what is wrong with it, and listed
  // nowhere.
  struct Refused {
    std::string typed;
    std::string notice;
  };
  for (const Refused& k : {
           Refused{"127.0.0.1", "`127.0.0.1` has no port; write the server as host:port, like `127.0.0.1:47811`"},
           Refused{" pub.example ", "`pub.example` has no port; write the server as host:port, like `pub.example:47811`"},
           Refused{"pub.example:99999", "`pub.example:99999` has no usable port: `99999` is not a number from 0 to 65535"},
       }) {
    type(s, "Server", k.typed);
    EXPECT_TRUE(click(s, "Add").is_none()) << k.typed;
    ASSERT_TRUE(s.notice);
    EXPECT_EQ(*s.notice, k.notice);
    EXPECT_EQ(s.server_address, k.typed);
    EXPECT_EQ(s.worlds.size(), 2u);
  }

  type(s, "Server", " pub.example:4433 ");
  FrontRequest r = click(s, "Add");
  ASSERT_EQ(r.kind, Kind::AddServer);
  EXPECT_EQ(r.entry.name, "pub.example:4433 2");
  EXPECT_EQ(r.entry.kind, WorldList::Kind(WorldList::Remote{"pub.example:4433"}));
  EXPECT_GT(r.entry.last_played, 1700000000u);
  // Newest first: the new entry leads the list and is selected.
  ASSERT_EQ(s.worlds.size(), 3u);
  EXPECT_EQ(s.worlds[0].name, "pub.example:4433 2");
  EXPECT_EQ(s.selected_world, 0u);
  EXPECT_EQ(s.server_address, "");
}

TEST_F(Front, WorldOptionHintFollowsTheEnabledMods) {
  ModList::Entry opt = mod("opt");
  opt.manifest.world_option.push_back({"size", "Size", "", {"small", "large"}, 2});
  FrontScreen s = make({}, mod_list({opt}));
  settle(s);
  const std::string hint = "The mods' own choices for a new world are on the Mods tab, under each mod.";
  EXPECT_TRUE(shows(hint));
  s.mods.mods[0].enabled = false;
  frame(s);
  EXPECT_FALSE(shows(hint));
}

// ---------------------------------------------------------------------------------------------
// LAN section, over a listener on a port of the test's own

class FrontLan : public Front {
 protected:
  void SetUp() override {
    auto listener = discovery::start_listener_on(0);
    ASSERT_TRUE(listener);
    port_ = listener->port();
    listener_.emplace(std::move(*listener));
  }

  void announce(const std::string& name, uint16_t game_port, uint32_t protocol = kBeaconProtocolVersion) {
    LanBeacon beacon{name, protocol, game_port, 2, 8};
    auto bytes = beacon.encode();
    ASSERT_TRUE(bytes);
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, bytes->data(), bytes->size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
  }

  void wait_for(FrontScreen& s, size_t count) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (recent_servers(&*s.lan_listener).size() < count && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(recent_servers(&*s.lan_listener).size(), count);
  }

  uint16_t port_ = 0;
  std::optional<discovery::DiscoveryListener> listener_;
};

TEST_F(FrontLan, AServerHeardIsJoinedAndBeatsTheButtonsOfTheSameFrame) {
  FrontScreen s = make({local("Home")}, {}, std::move(listener_));
  announce("Den", 47000);
  announce("Attic", 47001, kBeaconProtocolVersion + 1);
  wait_for(s, 2);
  settle(s);
  EXPECT_TRUE(shows("listening"));
  // Sorted by name: Attic (another version, not joinable) first.
  EXPECT_TRUE(shows("different version"));
  EXPECT_TRUE(click(s, "lan:0").is_none());

  FrontRequest r = click(s, "lan:1");
  ASSERT_EQ(r.kind, Kind::Open);
  EXPECT_EQ(r.entry.name, "Den");
  EXPECT_EQ(r.entry.kind, WorldList::Kind(WorldList::Remote{"127.0.0.1:47000"}));
  EXPECT_TRUE(r.entry.mods.empty());

  // One pointer cannot press two buttons in one frame; the panel is told both were pressed.
  map_.force_click = {"Play", "lan:1"};
  r = frame(s);
  ASSERT_EQ(r.kind, Kind::Open);
  EXPECT_EQ(r.entry.name, "Den");
  map_.force_click = {"Create", "lan:1"};
  EXPECT_EQ(frame(s).entry.name, "Den");
  map_.force_click = {"Quit", "lan:1", "Play"};
  EXPECT_EQ(frame(s).kind, Kind::Quit);
}

// World names and the names servers announce show whole, "##" and all: drawn with "##" in
// them, the rows take as many glyphs as with two other characters there.
TEST_F(FrontLan, NamesFromTheListAndTheNetworkShowWhole) {
  auto drawn = [&](const std::string& mark) {
    auto listener = discovery::start_listener_on(0);
    EXPECT_TRUE(listener);
    if (!listener) return size_t{0};
    port_ = listener->port();
    FrontScreen s = make({local("Ho" + mark + "me"), remote("Pu" + mark + "b", "pub.example:4433")}, {},
                         std::move(*listener));
    announce("De" + mark + "n", 47000);
    announce("At" + mark + "tic", 47001, kBeaconProtocolVersion + 1);
    wait_for(s, 2);
    settle(s);
    EXPECT_TRUE(shows(world_row_text(local("Ho" + mark + "me")))) << mark;
    return last_vertices_;
  };
  const size_t plain = drawn("XX");
  EXPECT_GT(plain, 0u);
  EXPECT_EQ(drawn("##"), plain);
}

// ---------------------------------------------------------------------------------------------
// Tabs and the "Different mods" question

// The status line comes and goes under the panel's body: the rows and buttons stay where they
// are, and a line of any length leaves the body at least half the panel, scrolling in its box.
TEST_F(Front, TheStatusLineMovesNoRowAndNeverTakesThePanel) {
  FrontScreen s = make({local("Home"), local("Away")});
  settle(s);
  const auto at = [&](const std::string& name) { return map_.rects.at(name); };
  const ui::Response row = at("world:1"), play = at("Play"), create = at("Create");
  std::string flood;
  for (int i = 0; i < 200; ++i) flood += "line " + std::to_string(i) + " of a failure that will not end\n";
  for (const std::string& line : {std::string("starting `Home`\u2026"), flood}) {
    s.notice = line;
    settle(s);
    for (const auto& [name, before] : {std::pair{"world:1", row}, {"Play", play}, {"Create", create}}) {
      EXPECT_EQ(at(name).min.y, before.min.y) << name << " with " << line.size() << " bytes";
      EXPECT_EQ(at(name).max.y, before.max.y) << name;
    }
    EXPECT_TRUE(shows(line));
  }
  ImGuiWindow* notice = nullptr;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    if (std::string_view(w->Name).find("/notice_") != std::string_view::npos) notice = w;
  }
  ASSERT_NE(notice, nullptr);
  EXPECT_LE(notice->Size.y, 0.5f * 1024.0f * 0.75f);
  EXPECT_GT(notice->ScrollMax.y, 0.0f) << "the rest of the line scrolls";
}

TEST_F(Front, TabsSwitchAndTheSelectedTabChangesNothing) {
  FrontScreen s = make({});
  settle(s);
  click(s, "tab:Play");
  EXPECT_EQ(s.tab, FrontTab::Play);
  click(s, "tab:Settings");
  EXPECT_EQ(s.tab, FrontTab::Settings);
  EXPECT_EQ(click(s, "Quit").kind, Kind::Quit);
}

TEST_F(Front, DifferentModsAskFirstAndPlayAnywayOpensTheNamedWorld) {
  // Installed and on: a and b; installed and off: c. "Asked" was last played with a, c and d,
  // which no installed mod is: it is said to be missing, not just off, and what the world would
  // be played with is named.
  FrontScreen s = make({local("Early"), local("Asked", {"a", "c", "d"}), local("Later", {"z"})},
                       mod_list({mod("a"), mod("b"), mod("c", false)}));
  s.mods.dir = "/games/mods";
  s.selected_world = 1;
  settle(s);
  EXPECT_TRUE(click(s, "Play").is_none());
  ASSERT_TRUE(s.mods_prompt);
  frame(s);
  EXPECT_TRUE(shows("Now off: c"));
  EXPECT_TRUE(shows("Not installed: d \u2014 no mod in the mods folder `/games/mods` has this id."));
  EXPECT_TRUE(shows("Now on: b"));
  EXPECT_TRUE(shows("It would be played with: a, b."));
  s.mods_prompt = ModsPrompt{"Asked", {"d", "e"}, {}};
  for (ModList::Entry& m : s.mods.mods) m.enabled = false;
  frame(s);
  EXPECT_TRUE(shows("Not installed: d, e \u2014 no mod in the mods folder `/games/mods` has these ids."));
  EXPECT_TRUE(shows("It would be played with no mods at all."));
  for (ModList::Entry& m : s.mods.mods) m.enabled = m.id != "c";
  s.mods_prompt = ModsPrompt{"Asked", {"c", "d"}, {"b"}};
  // The panel stays usable: forgetting an earlier world moves "Asked" up.
  click(s, "world:0");
  EXPECT_EQ(click(s, "Forget").kind, Kind::Forget);
  FrontRequest r = click(s, "Play anyway");
  ASSERT_EQ(r.kind, Kind::Open);
  EXPECT_EQ(r.entry.name, "Asked");
  EXPECT_FALSE(s.mods_prompt);

  // Cancel answers nothing; a question about a world that is gone opens nothing.
  s.mods_prompt = ModsPrompt{"Asked", {"c"}, {}};
  settle(s);
  EXPECT_TRUE(click(s, "Cancel").is_none());
  EXPECT_FALSE(s.mods_prompt);
  s.mods_prompt = ModsPrompt{"Gone", {"c"}, {}};
  settle(s);
  EXPECT_TRUE(click(s, "Play anyway").is_none());
  EXPECT_FALSE(s.mods_prompt);

  // Same mods in another order: no question.
  s.worlds = {local("Same", {"b", "a"})};
  s.selected_world = 0;
  frame(s);
  EXPECT_EQ(click(s, "Play").kind, Kind::Open);
  // A frame whose panel asked for Open while the question was cancelled returns none.
  s.mods_prompt = ModsPrompt{"Same", {"c"}, {}};
  settle(s);
  map_.force_click = {"Play", "Cancel"};
  EXPECT_TRUE(frame(s).is_none());
}

// ---------------------------------------------------------------------------------------------
// Mods tab and the sections under each mod

ModList::Entry configurable_mod() {
  ModList::Entry m = mod("m");
  m.manifest.setting.push_back({"level", "Level", "how hard", {"low", "mid", "high"}, 2});
  m.manifest.world_option.push_back({"size", "Size", "", {"small", "large"}, 2});
  m.manifest.world_option.push_back({"flat", "Flat", "", {}, 0});
  return m;
}

TEST_F(Front, SectionHeadersCountTheirRows) {
  EXPECT_EQ(settings_header(1), "Settings \u00B7 1");
  EXPECT_EQ(world_options_header(1), "World options \u00B7 1 choice");
  EXPECT_EQ(world_options_header(2), "World options \u00B7 2 choices");
}

TEST_F(Front, WorldOptionsFillInDefaultsWhenOpenedAndBecomeTexts) {
  FrontScreen s = make({}, mod_list({configurable_mod(), mod("off", false)}));
  EXPECT_EQ(s.new_world_options(), (std::vector<std::pair<std::string, std::string>>{
                                       {"m:size", "large"}, {"m:flat", "false"}}));
  settle(s);
  click(s, "tab:Mods");
  EXPECT_TRUE(shows("Mods for a new world"));
  EXPECT_TRUE(shows("World options \u00B7 2 choices"));
  EXPECT_TRUE(shows("Settings \u00B7 1"));
  EXPECT_TRUE(s.new_world_options_choices.empty());
  click(s, "world-options:m");
  EXPECT_EQ(s.new_world_options_choices, (Answers{{"m:size", 2}, {"m:flat", 0}}));
  EXPECT_TRUE(shows("large"));
  // A stored choice past the options shows an empty face and falls back to the default.
  s.new_world_options_choices["m:size"] = 5;
  EXPECT_EQ(s.new_world_options()[0].second, "large");
  click(s, "combo:m:size");
  click(s, "option:m:size:0");
  EXPECT_EQ(s.new_world_options_choices["m:size"], 1u);
  EXPECT_EQ(s.new_world_options()[0].second, "small");
  click(s, "check:m:flat");
  EXPECT_EQ(s.new_world_options()[1].second, "true");

  // The Create request carries them.
  click(s, "tab:Play");
  FrontRequest r = click(s, "Create");
  ASSERT_EQ(r.kind, Kind::Create);
  EXPECT_EQ(r.world_options, (std::vector<std::pair<std::string, std::string>>{
                                 {"m:size", "small"}, {"m:flat", "true"}}));
}

TEST_F(Front, SettingAnswersGoToTheSelectedLocalWorldOrTheNewWorld) {
  FrontScreen s = make({local("Mine", {"m"}), remote("Pub", "h:1")}, mod_list({configurable_mod()}));
  s.selected_world.reset();
  settle(s);
  click(s, "tab:Mods");
  click(s, "settings:m");
  EXPECT_TRUE(shows("mid"));  // default 2 of three options, one-based
  click(s, "combo:m:level");
  click(s, "option:m:level:2");
  EXPECT_EQ(s.new_world_settings, (Answers{{"m:level", 2}}));
  EXPECT_FALSE(s.changed_settings_world);

  s.selected_world = 0;
  frame(s);
  EXPECT_TRUE(shows("Mods for \u201CMine\u201D"));
  click(s, "combo:m:level");
  click(s, "option:m:level:0");
  EXPECT_EQ(s.worlds[0].settings, (Answers{{"m:level", 0}}));
  EXPECT_EQ(s.take_settings_change(), (std::pair<std::string, Answers>{"Mine", {{"m:level", 0}}}));
  EXPECT_FALSE(s.take_settings_change());

  // A server: no settings sections, a hint, and answers go nowhere.
  s.selected_world = 1;
  frame(s);
  EXPECT_TRUE(shows("A server's own settings are on the in-game settings page once you join."));
  EXPECT_FALSE(map_.rects.contains("settings:m") && shows("Settings \u00B7 1"));
  s.set_mod_setting("m:level", 1);
  EXPECT_EQ(s.worlds[1].settings, Answers{});
  EXPECT_FALSE(s.changed_settings_world);

  // A marked world that was forgotten meanwhile gives nothing.
  s.changed_settings_world = "Forgotten";
  EXPECT_FALSE(s.take_settings_change());
  EXPECT_FALSE(s.changed_settings_world);
}

TEST_F(Front, EverythingSwitchesReferenceModsToo) {
  ModList::Entry ref = mod("engine_ref");
  ref.reference = true;
  FrontScreen s = make({}, mod_list({mod("a"), ref}));
  settle(s);
  click(s, "tab:Mods");
  click(s, "Everything");
  EXPECT_TRUE(s.mods.enabled_names().empty());
  EXPECT_TRUE(s.mods_changed);
  EXPECT_FALSE(map_.rects.contains("mod:engine_ref"));  // the reference section starts closed
  click(s, "Engine reference mods");
  click(s, "mod:engine_ref");
  EXPECT_EQ(s.mods.enabled_names(), std::vector<std::string>{"engine_ref"});

  FrontScreen empty = make({});
  settle(empty);
  click(empty, "tab:Mods");
  EXPECT_TRUE(shows("No mods installed. A client with none can still join servers."));
}

// A mod copied into the mods folder while the client runs is listed the next time the tab
// opens, switched on; one taken out goes; the switches the player set stay.
TEST_F(Front, TheModsTabScansTheFolderAgainEachTimeItOpens) {
  TempDir dir;
  auto add = [&](const std::string& id) {
    write_file(dir.path() / id / "mod.toml", minimal_manifest(id));
    write_file(dir.path() / id / "init.lua", "");
  };
  add("first");
  add("second");
  ModList scanned = ModSelection::load(dir.path(), dir.path() / "none.toml");
  ASSERT_EQ(scanned.enabled_names(), (std::vector<std::string>{"first", "second"}));
  FrontScreen s = make({}, scanned);
  settle(s);
  click(s, "tab:Mods");
  EXPECT_FALSE(s.mods_changed) << "the folder is as it was";
  click(s, "mod:second");
  ASSERT_EQ(s.mods.enabled_names(), std::vector<std::string>{"first"});
  s.mods_changed = false;

  add("third");
  std::filesystem::remove_all(dir.path() / "first");
  frame(s);
  EXPECT_FALSE(map_.rects.contains("mod:third")) << "scanned only as the tab opens, not every frame";
  click(s, "tab:Play");
  click(s, "tab:Mods");
  EXPECT_TRUE(map_.rects.contains("mod:third"));
  EXPECT_TRUE(shows("third"));
  EXPECT_FALSE(shows("first"));
  ASSERT_EQ(s.mods.mods.size(), 2u);
  EXPECT_EQ(s.mods.mods[0].id, "second");
  EXPECT_EQ(s.mods.enabled_names(), std::vector<std::string>{"third"});
  EXPECT_TRUE(s.mods_changed) << "the new list is saved and hosted from";
}

// One mod.toml that cannot be read leaves the rest of the folder listed and playable, and
// is shown itself with its file, its place and what to do about it.
TEST_F(Front, ABrokenManifestIsListedWithItsFaultAndTheOthersStay) {
  TempDir dir;
  write_file(dir.path() / "example" / "mod.toml", minimal_manifest("example"));
  write_file(dir.path() / "example" / "init.lua", "");
  write_file(dir.path() / "broken" / "mod.toml", "id = \"broken\"\nversion = \n");
  write_file(dir.path() / "broken" / "init.lua", "");
  ModList scanned = ModSelection::load(dir.path(), dir.path() / "none.toml");
  EXPECT_EQ(scanned.enabled_names(), std::vector<std::string>{"example"});
  FrontScreen s = make({}, scanned);
  settle(s);
  click(s, "tab:Mods");
  const std::string file = (dir.path() / "broken" / "mod.toml").string();
  EXPECT_TRUE(shows("Not loaded: could not parse `" + file +
                    "`: line 2, column 11: cannot read the key-value pair: expected a value, saw the end of the line"));
  EXPECT_TRUE(shows("Mend `" + file + "`, or move the folder `" + (dir.path() / "broken").string() +
                    "` out of the mods folder `" + dir.path().string() +
                    "`. Until then no world plays it; the other mods are unaffected."));
  EXPECT_TRUE(map_.rects.contains("mod:example"));
  for (const std::string& text : map_.texts) EXPECT_EQ(text.find("holds none"), std::string::npos) << text;

  // A new world is made from the sound mods.
  click(s, "tab:Play");
  type(s, "New world", "Fresh");
  FrontRequest created = click(s, "Create");
  ASSERT_EQ(created.kind, FrontRequest::Kind::Create);
  EXPECT_EQ(s.mods.enabled_names(), std::vector<std::string>{"example"});
}

// ---------------------------------------------------------------------------------------------
// Settings tab

TEST_F(Front, ChoiceRowsChangeTheSettingsAndTheCloudNoteFollowsAtOnce) {
  FrontScreen s = make({});
  settle(s);
  click(s, "tab:Settings");
  ASSERT_EQ(config_.clouds, config::CloudQuality::Low);
  click(s, "choice:Clouds:Low");  // already selected
  EXPECT_FALSE(s.settings_changed);
  ui_.io().MousePos = centre_of("choice:Clouds:Medium");
  ui_.io().MouseDown[0] = true;
  frame(s);
  ui_.io().MouseDown[0] = false;
  frame(s);
  EXPECT_EQ(config_.clouds, config::CloudQuality::Medium);
  EXPECT_TRUE(shows("about four times the cost of Low"));
  EXPECT_TRUE(s.settings_changed);
}

TEST_F(Front, TheScaleSliderCommitsWhenTheDragEnds) {
  FrontScreen s = make({});
  config_.ui_scale = 1.0f;
  settle(s);
  click(s, "tab:Settings");
  const ui::Response slider = map_.rects.at("scale");
  // The item is the frame and the label beside it, measured in a context of its own (a frame
  // without the panel here would make the panel appear anew).
  ui::UiContext measure;
  measure.begin_frame({1280, 1024});
  float frame_right = slider.max.x - ImGui::CalcTextSize("scale").x - ImGui::GetStyle().ItemInnerSpacing.x;
  float grab = ImGui::GetStyle().GrabMinSize;
  measure.end_frame();
  // Where the grab sits for a value: the frame minus its padding and half the grab at each end.
  auto x_for = [&](float value) {
    float pad = 2.0f;
    float left = slider.min.x + pad + grab / 2, right = frame_right - pad - grab / 2;
    return left + (value - 0.75f) / 0.5f * (right - left);
  };
  float y = (slider.min.y + slider.max.y) / 2;
  ui_.io().MousePos = ImVec2(x_for(1.0f), y);
  ui_.io().MouseDown[0] = true;
  frame(s);
  ui_.io().MousePos = ImVec2(x_for(1.2f), y);
  frame(s);
  frame(s);
  EXPECT_EQ(config_.ui_scale, 1.0f);
  EXPECT_TRUE(s.scale_slider.dragging);
  ui_.io().MouseDown[0] = false;
  frame(s);
  EXPECT_FLOAT_EQ(config_.ui_scale, 1.2f);
  EXPECT_TRUE(s.settings_changed);

  // A drag that ends where it began changes nothing.
  s.settings_changed = false;
  ui_.io().MousePos = ImVec2(x_for(1.2f), y);
  ui_.io().MouseDown[0] = true;
  frame(s);
  frame(s);
  ui_.io().MouseDown[0] = false;
  frame(s);
  EXPECT_FLOAT_EQ(config_.ui_scale, 1.2f);
  EXPECT_FALSE(s.settings_changed);
}

// ---------------------------------------------------------------------------------------------
// Update banner

TEST_F(Front, BannerFollowsTheUpdateStatus) {
  update::UpdateHandle updates = no_updates();
  FrontScreen s = make({}, {}, std::nullopt, updates);
  settle(s);
  EXPECT_EQ(UpdateStatus::get(updates).state, UpdateStatus::State::Idle);  // not installed: never checks
  EXPECT_FALSE(map_.rects.contains("Download"));

  UpdateStatus::set(*updates.shared, UpdateStatus::downloading(0, 0));
  frame(s);
  EXPECT_TRUE(shows("0 MB of 0 MB"));
  UpdateStatus::set(*updates.shared, UpdateStatus::failed("no route"));
  frame(s);
  EXPECT_TRUE(shows("Could not check for updates: no route"));
  UpdateStatus::set(*updates.shared, UpdateStatus::staged("0.5.0"));
  settle(s);
  EXPECT_TRUE(shows("Version 0.5.0 is ready."));
  EXPECT_EQ(click(s, "Restart to finish").kind, Kind::Quit);
  // On every tab.
  click(s, "tab:Mods");
  EXPECT_TRUE(shows("Version 0.5.0 is ready."));
  click(s, "tab:Play");
  map_.force_click = {"Restart to finish", "Play"};
  EXPECT_EQ(frame(s).kind, Kind::Quit);
}

TEST_F(Front, DownloadClickedInTwoFramesStartsOneDownload) {
  std::filesystem::path root = std::filesystem::temp_directory_path() / "varnok-front-banner";
  std::filesystem::create_directories(root);
  update::UpdateSettings settings;
  settings.manifest_url = "https://127.0.0.1:1/test/manifest.json";  // nothing answers there
  update::UpdateHandle updates = UpdateStatus::new_shared_with(root, settings);
  updates.shared->check_started = true;  // the check is not what this test looks at
  UpdateStatus::set(*updates.shared, UpdateStatus::available("0.5.0", 1048577));
  FrontScreen s = make({}, {}, std::nullopt, updates);
  settle(s);
  EXPECT_TRUE(shows("Version 0.5.0 is available (2 MB)."));
  click(s, "Download");
  update::join_update_threads();
  EXPECT_EQ(UpdateStatus::get(updates).state, UpdateStatus::State::Failed);
  // Offered again while the first download is still being refused: a second press starts
  // nothing, so the status stays as it was set.
  UpdateStatus::set(*updates.shared, UpdateStatus::available("0.5.0", 1048577));
  settle(s);
  click(s, "Download");
  update::join_update_threads();
  EXPECT_EQ(UpdateStatus::get(updates).state, UpdateStatus::State::Available);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace varnok::client::front
