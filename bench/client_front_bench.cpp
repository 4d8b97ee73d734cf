// One front-screen frame on the Play tab with 200 worlds and 50 servers heard on the local
// network: the theme step, the panel's layout, the LAN snapshot and tessellation (no GPU).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "client/front/screen.h"
#include "client/ui/fonts.h"
#include "server/announce/beacon.h"

namespace {

using namespace varnok;
using namespace varnok::client;

// Fills a front screen with made-up worlds and a LAN listener, resends beacons over loopback until
// the table holds every server or five seconds pass, and only then times whole interface frames.
// The listener moves into the screen, so later reads of the table go through the screen. The
// counters show how many servers and vertices the run really had.
constexpr int kWorlds = 200, kServers = 50;

// Each server announces from an address of its own (127.0.0.2 and up), as the table keys them.
void announce_servers(uint16_t port) {
  for (int i = 0; i < kServers; ++i) {
    LanBeacon beacon{"server " + std::to_string(i), kBeaconProtocolVersion, static_cast<uint16_t>(40000 + i), 1, 8};
    auto bytes = beacon.encode();
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + static_cast<uint32_t>(i));
    ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bytes) ::sendto(fd, bytes->data(), bytes->size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
  }
}

void BM_FrontScreenFrame(benchmark::State& state) {
  std::vector<WorldList::Entry> worlds;
  for (int i = 0; i < kWorlds; ++i) {
    WorldList::Entry e;
    e.name = "World " + std::to_string(i);
    // Every fourth world is remote, which makes 50 remote and 150 local rows.
    if (i % 4 == 0) {
      e.kind = WorldList::Remote{"host" + std::to_string(i) + ".example:4433"};
    } else {
      e.kind = WorldList::Local{"worlds/w" + std::to_string(i)};
    }
    worlds.push_back(std::move(e));
  }
  auto listener = discovery::start_listener_on(0);
  if (!listener) {
    state.SkipWithError("no UDP socket for the LAN listener");
    return;
  }
  // Read before the move below, which leaves this pointer empty.
  uint16_t port = listener->port();
  front::FrontScreen screen(std::move(worlds), ModList{}, std::move(listener),
                            update::UpdateStatus::new_shared_with(std::nullopt, update::UpdateSettings{}));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Datagrams can be lost, so the whole set is sent again each round. After the deadline the
  // benchmark still runs, with fewer servers.
  while (front::recent_servers(&*screen.lan_listener).size() < kServers && std::chrono::steady_clock::now() < until) {
    announce_servers(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ui::UiContext ui;
  config::Config config;
  size_t vertices = 0;
  for (auto _ : state) {
    ui.begin_frame({1920, 1080});
    front::FrontRequest request = screen.show(ui, config, ui::builtin_font());
    ui::FullOutput out = ui.end_frame();
    vertices = out.shapes.vertices.size();
    benchmark::DoNotOptimize(request);
  }
  state.counters["servers"] = static_cast<double>(front::recent_servers(&*screen.lan_listener).size());
  state.counters["vertices"] = static_cast<double>(vertices);
}
BENCHMARK(BM_FrontScreenFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
