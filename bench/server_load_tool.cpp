// The load tool: starts a server in this process on a loopback port, in a
// temporary world whose one mod makes the terrain (`--terrain`: flat, the
// lower half of every chunk stone; or noise, rolling land whose deep chunks
// are solid), and lets a swarm of clients log in over QUIC, join and ask for
// a view (the client's default unless given). It reports how long it took
// until every view was complete, how many chunk messages per second that
// was, the server's CPU time per chunk message, and how long the server's
// ticks and their phases took meanwhile. Runs are bounded: at most 256 clients and 600 s; a run
// that ends with a view incomplete prints what each client got and exits 1.
//
// Measure with a release build (the sanitizer build is several times slower):
//
//   cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNOK_BENCH=ON
//   cmake --build build/rel --target server_load_tool
//   build/rel/bench/server_load_tool --clients 64 --seconds 60
//
// `--view-distance` and `--vertical-view-distance` (4 and 2 unless given) set
// the server's limits, which cap what each client asks for
// (`--requested-view-distance` and `--requested-vertical-view-distance`, the
// client's defaults 8 and 12 unless given); `--help` lists the options. VARNOK_LOG sets the filter
// of the server's own log, which shows only warnings otherwise.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "bench/load/apart.h"
#include "bench/load/chat_flood.h"
#include "bench/load/cpu.h"
#include "bench/load/swarm.h"
#include "bench/load/terrain.h"
#include "bench/load/tick_phases.h"
#include "core/log.h"
#include "core/material.h"
#include "core/persist/store.h"
#include "core/persist/test_dir.h"
#include "server/handle/handle.h"

namespace varnok {
namespace {

using load::Clock;
using Millis = std::chrono::duration<double, std::milli>;
using Seconds = std::chrono::duration<double>;

double secs(Clock::duration d) { return Seconds(d).count(); }
using load::percentile;

// What `run` measures on the server's side for `print_report`. One callback fills the figures of
// the run, a second those of the idle hold, and the rest is read before the swarm starts or after
// it has left. Without a hold the held figures keep their zeros.
struct ServerTicks {
  // Until the run is over (every view complete, or the time bound), and over
  // the idle hold.
  load::TickSamples samples;
  load::TickSamples held_samples;
  // The growth of the server's own counter over the run, not its total since the start.
  uint64_t dropped = 0;
  uint64_t slowest_micros = 0;
  // The server's CPU time from the swarm's start to the end of the run.
  std::chrono::nanoseconds cpu{};
  // The server's threads by name, from their start to the end of the run.
  std::map<std::string, std::chrono::nanoseconds> threads;
  // With `--idle`: the process's memory before the swarm and at the end of
  // the idle hold, the server's CPU time over the hold and its threads then.
  std::size_t resident_before = 0;
  std::size_t resident_held = 0;
  std::size_t heap_before = 0;
  std::size_t heap_held = 0;
  // The most the process held at any time before the swarm left.
  std::size_t resident_peak = 0;
  std::chrono::nanoseconds held_cpu{};
  std::size_t held_threads = 0;
  // Time spent within the hold alone: each name's total at its end less the total in `threads`.
  std::map<std::string, std::chrono::nanoseconds> held_thread_cpu;
};

// How long each client took from its connect to the server's Joined, and
// what the gate crowd did meanwhile.
void print_joins(const load::SwarmOptions& options, const load::SwarmReport& report) {
  // Clients that never joined have no time here, so the percentiles describe only those that got
  // in, and the printed count tells how many that is.
  std::vector<Clock::duration> join_took;
  for (const load::ClientOutcome& c : report.clients)
    if (c.join_took) join_took.push_back(*c.join_took);
  if (!join_took.empty()) {
    const auto slow = std::ranges::count_if(join_took, [](Clock::duration d) { return d >= std::chrono::seconds(2); });
    std::printf("connect to join: median %.1f ms, p99 %.1f ms, slowest %.1f ms; %zu of %u joined, %lld took 2 s or more\n",
                Millis(percentile(join_took, 0.5)).count(), Millis(percentile(join_took, 0.99)).count(),
                Millis(percentile(join_took, 1.0)).count(), join_took.size(), options.clients,
                static_cast<long long>(slow));
  } else {
    std::printf("connect to join: none of %u joined\n", options.clients);
  }
  // The crowd is reported in one of two wordings: a network count above 0 means that its peers
  // churn, and 0 means that they stay on their connections. Without a crowd nothing is printed.
  if (options.gate_crowd > 0 && options.gate_networks > 0) {
    std::printf("gate crowd: %u peers holding %s, churning over %u networks, their connections reopened %llu times\n",
                options.gate_crowd,
                options.gate_hold == load::GateHold::IdleHandshake ? "idle handshakes" : "logins that never join",
                options.gate_networks, static_cast<unsigned long long>(report.gate_reopened));
  } else if (options.gate_crowd > 0) {
    std::printf("gate crowd: %u peers holding %s, their connections reopened %llu times\n", options.gate_crowd,
                options.gate_hold == load::GateHold::IdleHandshake ? "idle handshakes" : "logins that never join",
                static_cast<unsigned long long>(report.gate_reopened));
  }
}

void print_report(const load::SwarmOptions& options, load::Terrain terrain, const load::SwarmReport& report,
                  const ServerTicks& server) {
  // `chunks` counts up to each client's complete view and gives the rate; `chunks_total` counts
  // every chunk message a client reported and divides the CPU time.
  uint64_t chunks = 0, chunks_total = 0, summaries = 0, unloads = 0;
  std::vector<Clock::duration> joins, completes;
  for (const load::ClientOutcome& c : report.clients) {
    chunks += c.chunks_until_complete;
    chunks_total += c.chunks;
    summaries += c.summaries;
    unloads += c.unloads;
    if (c.joined_after) joins.push_back(*c.joined_after);
    if (c.complete_after) completes.push_back(*c.complete_after);
  }
  // front() needs at least one client, which holds because parse_settings refuses a count of 0.
  // All clients ask for the same view, so the first one's grant stands for the rest in the line
  // below.
  const load::ClientOutcome& first = report.clients.front();
  std::printf("load run: %u clients on %s, %s terrain, view %u/%u asked, %u/%u granted (%zu chunks each)\n",
              options.clients, options.server.to_string().c_str(), std::string(load::terrain_name(terrain)).c_str(),
              options.view_distance, options.vertical_view_distance, first.granted_horizontal, first.granted_vertical,
              first.view_size);
  if (report.all_complete) {
    std::printf("every view complete after %.2f s\n", secs(report.elapsed));
  } else {
    std::printf("%zu of %u views complete when the run stopped after %.2f s%s\n", completes.size(), options.clients,
                secs(report.elapsed), report.timed_out ? " (time bound reached)" : "");
  }
  // The floor keeps the division defined when a run ends with no measurable time. As an example,
  // 6400 messages in 8 s print as 800.0/s.
  const double seconds = std::max(secs(report.elapsed), 1e-9);
  std::printf("chunk messages: %llu until complete, %.1f/s; %llu in the whole run, %llu summaries, %llu unloads\n",
              static_cast<unsigned long long>(chunks), static_cast<double>(chunks) / seconds,
              static_cast<unsigned long long>(chunks_total), static_cast<unsigned long long>(summaries),
              static_cast<unsigned long long>(unloads));
  if (!joins.empty())
    std::printf("joined: %zu, first after %.2f s, median %.2f s, last %.2f s\n", joins.size(),
                secs(percentile(joins, 0.0)), secs(percentile(joins, 0.5)), secs(percentile(joins, 1.0)));
  std::vector<Clock::duration> join_took;
  for (const load::ClientOutcome& c : report.clients)
    if (c.join_took) join_took.push_back(*c.join_took);
  print_joins(options, report);
  if (!completes.empty())
    std::printf("view complete: first after %.2f s, median %.2f s, last %.2f s\n", secs(percentile(completes, 0.0)),
                secs(percentile(completes, 0.5)), secs(percentile(completes, 1.0)));
  // The guard avoids dividing by zero when no chunk arrived. With 12 s of CPU time and 48000
  // messages the line shows 0.250 ms per message.
  if (chunks_total > 0)
    std::printf("server CPU: %.2f s, %.3f ms per chunk message (%llu in the window)\n",
                Seconds(server.cpu).count(), Millis(server.cpu).count() / static_cast<double>(chunks_total),
                static_cast<unsigned long long>(chunks_total));
  if (!server.threads.empty()) {
    std::printf("server threads' CPU by name:");
    for (const auto& [name, cpu] : server.threads) std::printf(" %s %.2f s;", name.c_str(), Seconds(cpu).count());
    std::printf("\n");
  }
  if (options.flood)
    std::printf("flooder: %llu requests sent, %s\n", static_cast<unsigned long long>(report.flooded),
                report.flooder_stayed ? "still connected at the end" : "not connected at the end");
  load::print_ticks(stdout, server.samples, "while serving");
  // Asking for a hold is not enough, since a run may end before it. A nonzero `resident_held`
  // shows that the hold's callback ran and the figures below were taken. The first condition also
  // keeps `held` above zero for the divisions.
  if (options.hold.count() > 0 && server.resident_held > 0) {
    const double held = static_cast<double>(options.hold.count());
    // The percentage is of a single core, so 3 s of CPU time over a 60 s hold prints 5.00%, and
    // several busy threads together can pass 100%.
    std::printf("idle for %.0f s with %u clients in the world: server CPU %.3f s (%.2f%% of one core), %zu server threads\n",
                held, options.clients, Seconds(server.held_cpu).count(), 100.0 * Seconds(server.held_cpu).count() / held,
                server.held_threads);
    std::printf("server threads' CPU while idle, %% of one core:");
    for (const auto& [name, cpu] : server.held_thread_cpu)
      if (cpu.count() > 0) std::printf(" %s %.2f%%;", name.c_str(), 100.0 * Seconds(cpu).count() / held);
    std::printf("\n");
    // Idle means at rest: a crowd still being pushed apart keeps every
    // client's view of the others changing.
    uint64_t moves = 0, poses = 0, held_chunks = 0, held_summaries = 0;
    // Counts clients that moved at all, while `moves` adds up their changed states: one client
    // with 40 changes gives 1 and 40.
    std::size_t moving = 0;
    Clock::duration last{};
    for (const load::ClientOutcome& c : report.clients) {
      moves += c.held_moves;
      poses += c.held_poses;
      held_chunks += c.held_chunks;
      held_summaries += c.held_summaries;
      if (c.held_moves > 0) ++moving;
      // Keeps the latest move of any client, which tells how long the crowd needed to settle.
      // Clients without a move have no time to compare.
      if (c.last_held_move) last = std::max(last, *c.last_held_move);
    }
    if (moves == 0) {
      std::printf("while idle: every player at rest, %llu entity poses sent\n", static_cast<unsigned long long>(poses));
    } else {
      std::printf("while idle: %zu players moved (%llu player states with a changed body, the last %.2f s into the "
                  "hold), %llu entity poses sent\n",
                  moving, static_cast<unsigned long long>(moves), secs(last), static_cast<unsigned long long>(poses));
    }
    std::printf("while idle: %llu chunk messages and %llu summaries sent\n", static_cast<unsigned long long>(held_chunks),
                static_cast<unsigned long long>(held_summaries));
    load::print_ticks(stdout, server.held_samples, "while idle");
    // Both sizes become doubles before the subtraction, because they are unsigned and a process
    // that shrank would wrap to a huge number. From 100 MiB down to 90 MiB this prints -10.0.
    std::printf("server process memory: %.1f MiB before the swarm, %.1f MiB while idle (+%.1f MiB)\n",
                static_cast<double>(server.resident_before) / 1048576.0,
                static_cast<double>(server.resident_held) / 1048576.0,
                (static_cast<double>(server.resident_held) - static_cast<double>(server.resident_before)) / 1048576.0);
    std::printf("server heap in use: %.1f MiB before the swarm, %.1f MiB while idle (+%.1f MiB)\n",
                static_cast<double>(server.heap_before) / 1048576.0, static_cast<double>(server.heap_held) / 1048576.0,
                (static_cast<double>(server.heap_held) - static_cast<double>(server.heap_before)) / 1048576.0);
  }
  std::printf("server process peak memory: %.1f MiB\n", static_cast<double>(server.resident_peak) / 1048576.0);
  std::printf("ticks dropped: %llu; the loop's own slowest tick: %.2f ms\n",
              static_cast<unsigned long long>(server.dropped), static_cast<double>(server.slowest_micros) / 1000.0);
  // Incomplete views, grouped by what stopped them.
  struct Stop {
    // The clients that share one reason, with the range of chunks they held. `fewest` starts at
    // the largest value and `most` at zero, so the first client sets both.
    std::size_t clients = 0;
    std::size_t fewest = SIZE_MAX;
    std::size_t most = 0;
  };
  // Keyed by the reason's text, so clients stopped by the same thing share one line and the lines
  // come out in alphabetical order.
  std::map<std::string, Stop> stops;
  for (const load::ClientOutcome& c : report.clients) {
    if (c.complete) continue;
    // A recorded failure wins over the client's state. Without one, the text tells whether the
    // client had joined and was still receiving or never got into the world.
    std::string why = c.failure  ? *c.failure
                      : c.joined ? "still streaming when the run stopped"
                                 : "not in the world when the run stopped";
    // Done before the text becomes a key, so that a message of several lines still prints as one.
    std::ranges::replace(why, '\n', ' ');
    Stop& stop = stops[why];
    ++stop.clients;
    stop.fewest = std::min(stop.fewest, c.view_held);
    stop.most = std::max(stop.most, c.view_held);
  }
  // Three clients with one reason, holding 10, 25 and 40 chunks, give a single line reading "3
  // incomplete (holding 10 to 40 chunks of the view)". Nothing is printed when every view is
  // complete.
  for (const auto& [why, stop] : stops)
    std::printf("  %zu incomplete (holding %zu to %zu chunks of the view): %s\n", stop.clients, stop.fewest, stop.most,
                why.c_str());
}

// The options as parsed, with their defaults. For `idle`, `summary_rows`, `gate_crowd`,
// `gate_networks` and `chat_flooders`, 0 means not asked for; the parser refuses a typed 0, so the
// two cannot be confused. The numbers are repeated as text in `kUsage` and have to be changed
// there too.
struct Settings {
  uint32_t clients = 64;
  uint32_t seconds = 60;
  // This pair is what the server allows and the next pair what the clients ask for. The default
  // request of 8 and 12 lies above the default limits of 4 and 2, so a plain run measures the
  // limits.
  uint32_t view_distance = 4;
  uint32_t vertical_view_distance = 2;
  uint32_t requested_view_distance = 8;
  uint32_t requested_vertical_view_distance = 12;
  uint32_t idle = 0;
  load::Terrain terrain = load::Terrain::Flat;
  uint32_t summary_rows = 0;
  bool flood = false;
  uint32_t gate_crowd = 0;
  load::GateHold gate_hold = load::GateHold::IdleHandshake;
  uint32_t gate_networks = 0;
  // Instead of the swarm: bystanders' chat round trip, quiet and beside this
  // many flooders (0: not run).
  uint32_t chat_flooders = 0;
  bool help = false;
};

// Written by hand, not built from the option table: a new option, limit or default must be entered
// here as well as in `Settings` and parse_settings. It goes to stdout for `--help` and to stderr
// after a refusal.
constexpr const char* kUsage =
    "usage: server_load_tool [--clients N] [--seconds S] [--view-distance H] [--vertical-view-distance V]\n"
    "                        [--requested-view-distance H] [--requested-vertical-view-distance V]\n"
    "                        [--terrain flat|noise] [--idle S] [--summary-rows N] [--flood]\n"
    "                        [--chat-flood N]\n"
    "                        [--gate-crowd N] [--gate-hold idle|login] [--gate-networks N]\n"
    "  --clients                 clients that log in, 1 to 256 (64)\n"
    "  --seconds                 time bound of the run, 1 to 600 (60)\n"
    "  --view-distance           the server's horizontal view distance, 1 to 32 (4)\n"
    "  --vertical-view-distance  the server's vertical view distance, 1 to 16 (2)\n"
    "  --requested-view-distance           the horizontal view each client asks for, 1 to 32 (8)\n"
    "  --requested-vertical-view-distance  the vertical view each client asks for, 1 to 16 (12)\n"
    "  --terrain                 flat (the lower half of every chunk stone) or noise (rolling land) (flat)\n"
    "  --idle                    once every view is complete, keep the clients in the world S seconds, 1 to 600,\n"
    "                            and report the server's CPU, threads and the process's memory meanwhile\n"
    "  --summary-rows            distant-terrain rows the world holds before the start, far from the players,\n"
    "                            1 to 1000000 (none)\n"
    "  --chat-flood N            instead of the swarm: 4 bystanders chat, alone and then beside N clients\n"
    "                            flooding slot selections and chat lines; their round trip and the ticks are reported;\n"
    "                            with --gate-crowd, the crowd holds the gate and --clients clients join during the flood\n"
    "  --flood                   one more client, in the world first, floods every kind of request in turn\n"
    "                            (a second each) until the run is over\n"
    "  --gate-crowd              peers from networks of their own that hold the login gate before the clients\n"
    "                            come, each reopening its waiting connection when closed, 1 to 256\n"
    "  --gate-hold               what each gate peer holds: idle (a handshake, no login) or login (logged in,\n"
    "                            never joining) (idle)\n"
    "  --gate-networks           the gate crowd churns: each peer holds a connection at most half a second and\n"
    "                            opens each from the next of N networks in turn, 1 to 4096\n";

// "--name value" or "--name=value"; gives the refusal, or nothing.
std::optional<std::string> parse_settings(int argc, char** argv, Settings& out) {
  // An option that takes a whole number. `value` points into the caller's `Settings`, `most` is
  // inclusive, and the lower bound is 1 for all of them.
  struct Option {
    std::string_view name;
    uint32_t* value;
    uint32_t most;
  };
  // The limits of 32 and 16 on the view distances also protect the later casts to uint8_t, which
  // would cut off anything above 255.
  const Option options[] = {{"--clients", &out.clients, load::kMostClients},
                            {"--seconds", &out.seconds, 600},
                            {"--view-distance", &out.view_distance, 32},
                            {"--vertical-view-distance", &out.vertical_view_distance, 16},
                            {"--requested-view-distance", &out.requested_view_distance, 32},
                            {"--requested-vertical-view-distance", &out.requested_vertical_view_distance, 16},
                            {"--idle", &out.idle, 600},
                            {"--summary-rows", &out.summary_rows, 1000000},
                            {"--gate-crowd", &out.gate_crowd, load::kMostClients},
                            {"--gate-networks", &out.gate_networks, 4096},
                            {"--chat-flood", &out.chat_flooders, 128}};
  // Options are taken from left to right, so a repeated one overwrites the earlier value. Parsing
  // goes on after `--help`, and a bad argument beside it is still refused.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      out.help = true;
      continue;
    }
    // Matched as a whole word because it takes no value: `--flood=1` falls through to the table
    // and is refused as unknown.
    if (arg == "--flood") {
      out.flood = true;
      continue;
    }
    // Without an equals sign find gives npos, and substr then returns the whole argument as the
    // name.
    std::string_view name = arg.substr(0, arg.find('='));
    std::string_view text;
    // A name shorter than the argument means there was an equals sign. `--clients=8` splits into
    // `--clients` and `8`, while `--clients=` leaves an empty text that the number check refuses.
    if (name.size() < arg.size()) {
      text = arg.substr(name.size() + 1);
    } else if (i + 1 < argc) {
      // Takes the next argument whatever it looks like and steps over it. `--clients --flood`
      // therefore reads `--flood` as the number and is refused.
      text = argv[++i];
    } else {
      return std::string(name) + " needs a value";
    }
    // This option and the next take words, so they are settled before the table, which knows only
    // numbers.
    if (name == "--gate-hold") {
      if (text != "idle" && text != "login") return "--gate-hold is idle or login, not `" + std::string(text) + "`";
      out.gate_hold = text == "idle" ? load::GateHold::IdleHandshake : load::GateHold::LoginWithoutJoin;
      continue;
    }
    if (name == "--terrain") {
      const auto terrain = load::terrain_named(text);
      if (!terrain) return "--terrain is flat or noise, not `" + std::string(text) + "`";
      out.terrain = *terrain;
      continue;
    }
    const auto known = std::ranges::find(options, name, &Option::name);
    if (known == std::end(options)) return "unknown argument `" + std::string(arg) + "`";
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The first test catches text that is no number or does not fit 32 bits, the second catches
    // leftovers such as the x in `12x`. The range comes last: `--seconds 600` passes, 0 and 601 do
    // not. The setting is written only after all of them.
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > known->most)
      return std::string(name) + " takes a whole number from 1 to " + std::to_string(known->most) + ", not `" +
             std::string(text) + "`";
    *known->value = value;
  }
  return std::nullopt;
}

// A world that has been played for a while holds many summary rows; they sit
// far below the players, so only their number weighs on the run.
std::optional<std::string> fill_summaries(const std::filesystem::path& world, uint32_t rows) {
  std::error_code ec;
  // SQLite creates a missing database file but not its folder, so the folder has to come first.
  // One that already exists is no error.
  std::filesystem::create_directories(world, ec);
  if (ec) return "could not make the world folder: " + ec.message();
  auto conn = sqlite::Connection::open(world / "world.sqlite");
  if (!conn.ok()) return "could not open the world database";
  MaterialRegistry registry;
  auto store = WorldStore::open(std::move(conn).value(), world / "world.sqlite", registry);
  if (!store.ok()) return store.error().to_error().to_string();
  sqlite::Connection& db = store->connection();
  // One transaction holds all the inserts. Outside it SQLite would commit each row by itself,
  // which is very slow for up to a million rows.
  if (!db.execute_batch("BEGIN").ok()) return "could not begin";
  for (uint32_t i = 0; i < rows; ++i) {
    // Each row needs a position of its own: x runs from 0 to 999 and z goes up by one after every
    // thousand. Row 2345 lands at x = 345, z = 2, and the largest count ends at 999, 999.
    auto put = db.execute("INSERT INTO chunk_summaries (domain, level, x, y, z, data) VALUES ('overworld', 1, ?1, -1000, ?2, x'00')",
                          {static_cast<long long>(i % 1000), static_cast<long long>(i / 1000)});
    if (!put.ok()) return "could not store a summary row";
  }
  if (!db.execute_batch("COMMIT").ok()) return "could not commit the summary rows";
  return std::nullopt;
}

// Bystanders' chat round trip, quiet and beside flooders, and the ticks
// while they flood. Clients and server share this process.
int run_chat_flood(const Settings& settings) {
  // Declared ahead of the server handle, so it is destroyed after it and the world's folder
  // outlasts the server.
  testing::TestDir dir;
  if (auto written = load::write_terrain_mod(dir / "mods", settings.terrain, false); !written.ok()) {
    std::fprintf(stderr, "%s\n", written.error().to_string().c_str());
    return 1;
  }
  ServerOptions server_options;
  server_options.seed = 1;
  server_options.world_path = dir / "world";
  server_options.mods_path = dir / "mods";
  // Port 0 lets the system pick a free port; the clients get the real one from local_addr() once
  // the server is up.
  server_options.bind_addr = *net::SocketAddr::parse("127.0.0.1:0");
  // Leaves 8 places beyond the flooders, enough for the bystanders, and adds the joining clients
  // only when a gate crowd brings them. With 16 flooders, a crowd and 64 clients that makes 88.
  server_options.max_players = settings.chat_flooders + 8 + (settings.gate_crowd > 0 ? settings.clients : 0);
  server_options.view_distance = static_cast<uint8_t>(settings.view_distance);
  server_options.vertical_view_distance = static_cast<uint8_t>(settings.vertical_view_distance);
  // The server's phase callback holds a reference to this recorder, so it must be declared before
  // the server and outlive it.
  load::TickRecorder tick_times;
  auto started = ServerHandle::start(server_options, [&tick_times](tick::Phase p) { tick_times.on_phase(p); });
  if (!started.ok()) {
    std::fprintf(stderr, "the server did not start: %s\n", started.error().to_error().to_string().c_str());
    return 1;
  }
  ServerHandle& server = started.value();
  load::ChatFloodOptions options;
  options.server = server.local_addr();
  options.fingerprint = server.fingerprint();
  options.flooders = settings.chat_flooders;
  // The time bound is cut to 60 s and halved, with 2 s as the least: 60 and 600 both give 30 s, 10
  // gives 5 s, and 1 gives 2 s.
  options.measure = std::chrono::seconds(std::max<uint32_t>(2, std::min<uint32_t>(settings.seconds, 60) / 2));
  // With a gate crowd, the flooded half is also when the crowd holds the
  // login gate and the swarm's clients come to join beside it all.
  load::SwarmOptions joiners;
  joiners.server = options.server;
  joiners.fingerprint = options.fingerprint;
  joiners.clients = settings.clients;
  joiners.view_distance = static_cast<uint8_t>(settings.requested_view_distance);
  joiners.vertical_view_distance = static_cast<uint8_t>(settings.requested_vertical_view_distance);
  joiners.gate_crowd = settings.gate_crowd;
  joiners.gate_hold = settings.gate_hold;
  // Stays empty when no swarm was sent to join. The joining thread writes it, so it may be read
  // only after that thread has been joined.
  std::optional<Result<load::SwarmReport>> joined;
  std::thread joining;
  load::TickSamples quiet_ticks, flooded_ticks;
  tick_times.open();
  auto report = load::run_chat_flood(
      options,
      [&] {
        // Ends the quiet samples where the flood begins; the second callback's split then returns
        // only the flooded part.
        quiet_ticks = tick_times.split();
        if (settings.gate_crowd == 0) return;
        // Set here and not with the other options, so that the quiet half does not use up the
        // clients' time.
        joiners.deadline = Clock::now() + options.measure;
        // Runs on its own thread because the callback has to return for the flood to go on beside
        // the joining.
        joining = std::thread([&] { joined.emplace(load::run_swarm(joiners)); });
      },
      [&] { flooded_ticks = tick_times.split(); });
  // Comes before every return below, since destroying a std::thread that is still joinable ends
  // the program. Without a gate crowd no thread was started and there is nothing to wait for.
  if (joining.joinable()) joining.join();
  tick_times.close();
  // The server is stopped before the report is looked at, so a failed flood shuts it down too.
  const bool clean = server.shutdown();
  if (!report.ok()) {
    std::fprintf(stderr, "%s\n", report.error().to_string().c_str());
    return 1;
  }
  const auto line = [](const char* what, const std::vector<Clock::duration>& trips) {
    // The comma with void() turns printf's int into a void return, matching the lambda's other
    // path. The early return also keeps percentile away from an empty list.
    if (trips.empty()) return std::printf("%s: no round trips\n", what), void();
    std::printf("%s: %zu round trips, median %.1f ms, p90 %.1f ms, max %.1f ms\n", what, trips.size(),
                Millis(percentile(trips, 0.5)).count(), Millis(percentile(trips, 0.9)).count(),
                Millis(percentile(trips, 1.0)).count());
  };
  std::printf("chat flood: %u bystanders, %u flooders (%llu messages sent by them, %llu lines lost)\n",
              options.bystanders, options.flooders, static_cast<unsigned long long>(report.value().flood_sent),
              static_cast<unsigned long long>(report.value().lost));
  line("bystanders' chat, quiet", report.value().quiet);
  line("bystanders' chat, flooded", report.value().flooded);
  // Stays true without joiners, so the exit code then depends on the shutdown alone. With them, a
  // single client left outside makes the run fail, though their views need not be complete.
  bool all_joined = true;
  if (joined) {
    if (!joined->ok()) {
      std::fprintf(stderr, "the joining swarm failed: %s\n", joined->error().to_string().c_str());
      return 1;
    }
    std::printf("beside the flood, %u clients joining while %u peers hold the gate:\n", joiners.clients,
                joiners.gate_crowd);
    print_joins(joiners, joined->value());
    all_joined = std::ranges::all_of(joined->value().clients, [](const load::ClientOutcome& c) { return c.joined; });
  }
  load::print_ticks(stdout, quiet_ticks, "while quiet");
  load::print_ticks(stdout, flooded_ticks, "while flooded");
  return clean && all_joined ? 0 : 1;
}

int run(const Settings& settings) {
  // Branches off before the fork, as the chat run keeps its clients in this process.
  if (settings.chat_flooders > 0) return run_chat_flood(settings);
  const char* filter = std::getenv("VARNOK_LOG");
  // An empty VARNOK_LOG counts as unset. The pointer is tested first because getenv gives null for
  // a missing variable.
  log::init(filter && *filter ? log::Filter::from_env() : *log::Filter::parse("warn"), log::Options{});
  // The swarm runs in a process of its own, forked while this one has a
  // single thread: this process's CPU time and memory are then the server's.
  auto swarm = load::SwarmProcess::fork();
  if (!swarm.ok()) {
    std::fprintf(stderr, "%s\n", swarm.error().to_string().c_str());
    return 1;
  }

  testing::TestDir dir;
  if (auto written = load::write_terrain_mod(dir / "mods", settings.terrain, settings.flood); !written.ok()) {
    std::fprintf(stderr, "%s\n", written.error().to_string().c_str());
    return 1;
  }

  // Has to happen before the server starts and opens the same database; the connection used for
  // filling is local to fill_summaries and gone by then.
  if (settings.summary_rows != 0) {
    if (auto failed = fill_summaries(dir / "world", settings.summary_rows)) {
      std::fprintf(stderr, "%s\n", failed->c_str());
      return 1;
    }
  }

  ServerOptions server_options;
  server_options.seed = 1;
  server_options.world_path = dir / "world";
  server_options.mods_path = dir / "mods";
  server_options.bind_addr = *net::SocketAddr::parse("127.0.0.1:0");
  // The flooder joins the world and needs a place of its own. Gate peers never join, so they are
  // not counted.
  server_options.max_players = settings.clients + (settings.flood ? 1 : 0);
  server_options.view_distance = static_cast<uint8_t>(settings.view_distance);
  server_options.vertical_view_distance = static_cast<uint8_t>(settings.vertical_view_distance);

  load::TickRecorder tick_times;
  auto started = ServerHandle::start(server_options, [&tick_times](tick::Phase p) { tick_times.on_phase(p); });
  if (!started.ok()) {
    std::fprintf(stderr, "the server did not start: %s\n", started.error().to_error().to_string().c_str());
    return 1;
  }
  ServerHandle& server = started.value();

  load::SwarmOptions options;
  options.server = server.local_addr();
  options.fingerprint = server.fingerprint();
  options.clients = settings.clients;
  // The clock starts once the server is up, so the time for loading the mod and opening the world
  // is not taken from the clients.
  options.deadline = Clock::now() + std::chrono::seconds(settings.seconds);
  options.view_distance = static_cast<uint8_t>(settings.requested_view_distance);
  options.vertical_view_distance = static_cast<uint8_t>(settings.requested_vertical_view_distance);
  // The server's CPU: this process's time over the run (the swarm's is the child's).
  ServerTicks ticks;
  // Read after the start, so the CPU time spent on starting is left out of the run's figure.
  const std::chrono::nanoseconds cpu_before = load::process_cpu();
  // Shared by the two callbacks: `on_over` stores the process's CPU time here and `on_held`
  // subtracts it, so the hold's figure is right only if they run in that order.
  std::chrono::nanoseconds over_cpu{};
  // Runs when the run is over. The split closes the serving samples, so the ticks that follow go
  // to the hold.
  const auto on_over = [&ticks, &over_cpu, cpu_before, &tick_times] {
    ticks.samples = tick_times.split();
    over_cpu = load::process_cpu();
    ticks.cpu = over_cpu - cpu_before;
    ticks.threads = load::server_threads_cpu();
  };
  options.hold = std::chrono::seconds(settings.idle);
  options.flood = settings.flood;
  options.gate_crowd = settings.gate_crowd;
  options.gate_hold = settings.gate_hold;
  options.gate_networks = settings.gate_networks;
  const auto on_held = [&ticks, &over_cpu, &tick_times] {
    ticks.held_samples = tick_times.split();
    ticks.held_cpu = load::process_cpu() - over_cpu;
    for (const auto& [name, cpu] : load::server_threads_cpu()) {
      // A thread that was not there when the run ended counts from zero. One with 1.5 s then and
      // 1.7 s now is given 0.2 s for the hold.
      const auto before = ticks.threads.find(name);
      ticks.held_thread_cpu[name] = cpu - (before == ticks.threads.end() ? std::chrono::nanoseconds{} : before->second);
    }
    ticks.held_threads = load::server_threads();
    ticks.resident_held = load::resident_bytes();
    ticks.heap_held = load::heap_in_use();
  };
  // Taken with the server already running and no client connected, so the growth printed later is
  // what the clients and their views added.
  ticks.resident_before = load::resident_bytes();
  ticks.heap_before = load::heap_in_use();

  // Only the serving counts: the slowest tick of the start is forgotten.
  SimControl& control = *server.control();
  control.max_tick_micros.store(0);
  // This counter is left running, unlike the slowest tick above, so its value now is kept and
  // subtracted afterwards.
  const uint64_t dropped_before = control.dropped.load();
  tick_times.open();
  // Blocks until the swarm is done, and the callbacks fill most of `ticks` meanwhile. That is why
  // the tick recorder is opened just before.
  auto report = swarm.value().run(options, on_over, on_held);
  // What comes after the hold is the swarm leaving.
  tick_times.close();
  ticks.dropped = control.dropped.load() - dropped_before;
  ticks.slowest_micros = control.max_tick_micros.load();
  // Read before the shutdown, so memory used while stopping does not raise the peak.
  ticks.resident_peak = load::peak_resident_bytes();

  const bool clean = server.shutdown();
  if (!report.ok()) {
    std::fprintf(stderr, "%s\n", report.error().to_string().c_str());
    return 1;
  }
  print_report(options, settings.terrain, report.value(), ticks);
  if (!clean) std::fprintf(stderr, "the server did not shut down cleanly\n");
  // Success needs both every view complete and an orderly shutdown; an incomplete view gives 1
  // even though the report was printed.
  return report.value().all_complete && clean ? 0 : 1;
}

}  // namespace
}  // namespace varnok

// Exits with 2 for arguments that were refused, 0 after printing the help, and otherwise with the
// run's own result of 0 or 1.
int main(int argc, char** argv) {
  varnok::Settings settings;
  if (auto refused = varnok::parse_settings(argc, argv, settings)) {
    std::fprintf(stderr, "%s\n%s", refused->c_str(), varnok::kUsage);
    return 2;
  }
  if (settings.help) {
    std::printf("%s", varnok::kUsage);
    return 0;
  }
  return varnok::run(settings);
}
