/*
 * Takes a world list entry to a running session in two stages. First come the steps that can fail,
 * in order: the identity, a hosted server or a looked-up address, the content cache, the
 * connection; they end in a live handle or in the text of the failure. Then the handle goes to the
 * enter hook, the notices are given and the entry is recorded, or the text goes to the fail hook.
 * The server and its announcer are kept in the WorldHost and outlast the call, so stop_hosting has
 * to end them, both on leaving and when a step after the server's start fails.
 */
#include "client/program/open_world.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fmt/format.h>

#include "client/app/app.h"
#include "client/install_root.h"
#include "client/config/paths.h"
#include "client/net/session.h"
#include "core/log.h"

namespace varnok::client::program {
namespace {

constexpr std::string_view kTarget = "client";
// Starts with a line break because it is added straight after the refusal's own text.
constexpr std::string_view kForgetAndAddAgain =
    "\nOr here: select this server, press Forget (which forgets its pinned certificate too), then Add its "
    "address again and press Play.";

// A value of 0 becomes 1, and 40 with a most of 32 becomes 32. The bound must be at least 1, since
// std::clamp is undefined when its low end is above its high end.
uint8_t clamp_distance(uint8_t value, uint8_t most) { return std::clamp<uint8_t>(value, 1, most); }

// A failed start as the status line shows it: what failed and each cause after it, so "the
// world database" says what is wrong with it; a mods folder that is not there is named with
// where the client looked and what the player can do.
// SQLite's own words for a file it cannot read as a database.
bool damaged_database(std::string_view text) {
  return text.find("file is not a database") != std::string_view::npos ||
         text.find("database disk image is malformed") != std::string_view::npos;
}

std::string start_failure(const StartError& error, const IntegratedStart& start, const config::Config& settings) {
  std::string text = error.message();
  // The first cause sits in an optional and the later ones are reached by pointer, hence the
  // uneven loop head. A start error with the cause "no threads today" ends in ": no threads
  // today"; a cause without text adds nothing, not even the colon.
  for (const Error* cause = error.cause ? &*error.cause : nullptr; cause != nullptr; cause = cause->cause()) {
    if (!cause->message().empty()) text += ": " + cause->message();
  }
  // The words are looked for in the joined text, so it does not matter which cause carried them.
  // The kind is checked too, so another sort of failure that happens to quote them does not get
  // this advice.
  if (error.kind == StartError::Kind::Store && damaged_database(text)) {
    text += fmt::format(
        ".\nThe world's database is damaged. Put back a copy of the world's folder `{}` from a backup, or select "
        "the world and press Forget to take it off the list (the folder stays on disk), then create a new one.",
        start.world_dir.string());
    return text;
  }
  std::error_code ec;
  // With an error code is_directory answers false instead of throwing, so a folder that cannot be
  // examined is treated like a missing one. A mods failure with the folder in place keeps its
  // plain text.
  if (error.kind != StartError::Kind::Mods || std::filesystem::is_directory(start.mods_dir, ec)) return text;
  std::string places;
  for (const std::filesystem::path& place : config::resolve_places(settings.mods_path)) {
    // Each place opens its own quote and closes the one before it; the last is closed by the text
    // below.
    places += (places.empty() ? "`" : "`, then `") + place.string();
  }
  text += fmt::format(
      ".\nThere is no mods folder at `{}`. The mods folder is `mods_path` in client.toml (now `{}`), looked for at "
      "{}`. Make that folder and put the mods in it, one folder each (the source tree has one in "
      "examples/meadow), or point `mods_path` at the folder that holds them; then try again.",
      start.mods_dir.string(), settings.mods_path.string(), places);
  return text;
}

// Steps up to the live connection; the error is the second half of the status line.
Result<net::NetHandle, std::string> connect_world(WorldHost& host, const config::Config& settings,
                                                  const WorldList::Entry& entry, bool open_to_lan,
                                                  std::optional<uint64_t> seed, const WorldOptions& world_options) {
  // Read before anything is started, so a bad key file leaves nothing to undo.
  auto identity = IdentityKey::load_or_create(host.identity_path);
  if (!identity.ok()) return fmt::format("this machine's identity could not be read: {}", identity.error().message());
  IdentityKey key = std::move(identity).value();

  varnok::net::SocketAddr target;
  const auto* remote = std::get_if<WorldList::Remote>(&entry.kind);
  if (remote != nullptr) {
    auto resolved = host.resolve(remote->address);
    if (!resolved.ok()) return std::move(resolved).error();
    target = resolved.value();
  } else {
    const auto& local = std::get<WorldList::Local>(entry.kind);
    IntegratedStart start;
    // A relative path lands under the data directory; an absolute one would replace it, as the
    // path operator does.
    start.world_dir = host.data_dir / local.path;
    start.mods_dir = config::resolve_path(settings.mods_path);
    start.data_dir = host.data_dir;
    start.view_distance = clamp_distance(settings.view_distance, 32);
    start.vertical_view_distance = clamp_distance(settings.vertical_view_distance, 16);
    start.enabled_mods = host.mods.enabled_names();
    // Taken from the key now, because the connect call further down moves the key away.
    start.host = key.player_uuid();
    start.open_to_lan = open_to_lan;
    start.lan_port = host.lan_port;
    start.seed = seed;
    start.world_options = world_options;
    // Unlike connect and resolve, the starter has no default, and calling an empty std::function
    // throws.
    if (!host.start_server) return std::string("this client cannot host worlds");
    auto server = host.start_server(start);
    if (!server.ok()) return start_failure(server.error(), start, settings);
    // Filled in as soon as the server is up, and left in place by stop_hosting, so the mods'
    // troubles can still be shown after the world has been left.
    host.mods.hosted = ModList::Hosted{entry.name, server.value().disabled_mods(), server.value().unknown_mods()};

    const varnok::net::SocketAddr bound = server.value().local_addr();
    target = bound.is_unspecified() ? varnok::net::SocketAddr::v4({127, 0, 0, 1}, bound.port()) : bound;
    if (open_to_lan) {
      if (host.announcer) {
        announce::stop(*host.announcer);
        host.announcer.reset();
      }
      host.announcer = announce::start(entry.name, bound.port(), server.value().shared(), host.lan_targets);
      if (!host.announcer) {
        log::warn(kTarget, "this world is open but is not announcing itself; others will have to type its address");
      }
    }
    // A server held before shuts down as its handle goes.
    host.server.reset();
    // The move comes last because the address, the shared state and the mod lists are all read
    // from the local handle above. From here on the host owns the server, which is why each
    // failure below calls stop_hosting.
    host.server.emplace(std::move(server).value());
  }

  auto cache = cache::ContentCache::open(host.data_dir / "content");
  if (!cache.ok()) {
    (void)stop_hosting(host);
    return fmt::format("the content cache could not be opened: {}", cache.error().message());
  }
  std::optional<std::filesystem::path> known_hosts;
  if (remote != nullptr) {
    known_hosts = host.data_dir / "known-hosts";
    // The future is not valid until a forgetting has been started, and waiting on one that is not
    // valid is undefined.
    if (host.forgetting.valid()) host.forgetting.wait();
  }
  auto connected = host.connect(target, std::move(key), settings.display_name, std::move(cache).value(), known_hosts);
  if (!connected.ok()) {
    (void)stop_hosting(host);
    std::string reason = connected.error().message();
    // The refusal's own advice is an edit by hand; the front screen has the player's way.
    if (connected.error().kind == net::NetError::Kind::FingerprintChanged) reason += kForgetAndAddAgain;
    return reason;
  }
  return std::move(connected).value();
}

}  // namespace

// Reads the list once, so a mod that fails later, while the world runs, gets no notice from here.
// A disabled mod without a reason is named by its id instead.
void notify_mod_trouble(App& session, const ModList::Hosted& hosted) {
  if (hosted.disabled) {
    for (const script::DisabledMod& mod : hosted.disabled->entries()) {
      session.notify("disabled: " + (mod.reason.empty() ? "mod `" + mod.id + "`" : mod.reason));
    }
  }
  for (const std::string& id : hosted.unknown) {
    session.notify("no mod in the mods folder has the id `" + id + "`; it is not loaded");
  }
}

Result<net::NetHandle, net::NetError> connect_session(const varnok::net::SocketAddr& address, IdentityKey key,
                                                      std::string display_name, cache::ContentCache cache,
                                                      const std::optional<std::filesystem::path>& known_hosts) {
  return net::connect_blocking(address, std::move(key), std::move(display_name), std::move(cache), known_hosts,
                               impair::ImpairSettings{}, [](net::SessionStart start) { net::run_session(std::move(start)); });
}

Result<varnok::net::SocketAddr, std::string> resolve_address(const std::string& text) {
  auto split = config::split_host_port(text);
  if (!split.ok()) return std::move(split).error();
  const std::string host = split.value().host;
  const std::string port = std::to_string(split.value().port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps the resolver from listing the same address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  // A failed lookup hands out no list, so the early return below has nothing to free.
  const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) return fmt::format("`{}` could not be looked up: {}", text, gai_strerror(rc));
  // An IPv4 answer is taken before any IPv6 one: the resolver puts "::1" first for
  // "localhost", while a server listens on IPv4 (0.0.0.0) unless told otherwise.
  std::optional<varnok::net::SocketAddr> first;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    auto address = varnok::net::SocketAddr::from_sockaddr(a->ai_addr);
    if (!address) continue;
    if (!first || (a->ai_family == AF_INET && first->is_v6())) first = address;
    if (!first->is_v6()) break;
  }
  freeaddrinfo(found);
  if (!first) return fmt::format("`{}` resolved to nothing", text);
  return *first;
}

std::optional<std::string> probe_lan_address(const varnok::net::SocketAddr& towards, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> address;
  sockaddr_storage any{};
  const unsigned any_len = varnok::net::SocketAddr::v4({0, 0, 0, 0}, 0).to_sockaddr(any);
  sockaddr_storage to{};
  const unsigned to_len = towards.to_sockaddr(to);
  sockaddr_storage local{};
  socklen_t local_len = sizeof local;
  // The chain stops at the first call that fails, and either way control reaches the close below,
  // so the socket is not leaked.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), any_len) == 0 &&
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to), to_len) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) == 0) {
    if (auto mine = varnok::net::SocketAddr::from_sockaddr(reinterpret_cast<const sockaddr*>(&local))) {
      address = fmt::format("{}:{}", mine->ip_string(), port);
    }
  }
  ::close(fd);
  return address;
}

void open_world(WorldHost& host, const config::Config& settings, const WorldList::Entry& entry, bool open_to_lan,
                std::optional<uint64_t> seed, const WorldOptions& world_options, const OpenHooks& hooks) {
  auto connected = connect_world(host, settings, entry, open_to_lan, seed, world_options);
  // Returning here keeps a world that did not open out of both current_world and the recorded
  // list.
  if (!connected.ok()) {
    if (hooks.fail) hooks.fail(entry.name, fmt::format("could not open `{}`: {}", entry.name, connected.error()));
    return;
  }
  const bool local = std::holds_alternative<WorldList::Local>(entry.kind);
  host.current_world = entry.name;
  // A null session, from a missing hook or a window that has gone, skips only the address and the
  // notices; the entry is still recorded below.
  App* session = hooks.enter ? hooks.enter(std::move(connected).value()) : nullptr;
  if (session != nullptr) {
    session->mod_setting_choices = entry.settings;
    // The port is asked of the server because lan_port may be 0, and then only the server knows
    // which one it got.
    if (local && open_to_lan && host.server) {
      session->lan_address = probe_lan_address(host.lan_probe, host.server->local_addr().port());
    }
    // The check for a local entry matters: when a remote world opens, hosted may still describe a
    // world hosted earlier.
    if (local && host.mods.hosted) notify_mod_trouble(*session, *host.mods.hosted);
    // Without a word here the player finds only a void; the reason is in the log alone.
    if (local && host.mods.enabled_names().empty()) session->notify(std::string(kNoModsNotice));
  }

  WorldList::Entry record;
  record.name = entry.name;
  record.kind = entry.kind;
  if (local) {
    record.mods = host.mods.enabled_names();
    // An id no installed mod has could not be switched on, so it was not chosen off either: it
    // stays recorded, and installing the mod brings it back to the world.
    for (const std::string& id : entry.mods) {
      // With alpha on and beta installed but off, an entry that lists alpha, beta and gone is
      // recorded as alpha, gone.
      const bool installed = std::any_of(host.mods.mods.begin(), host.mods.mods.end(),
                                         [&](const ModList::Entry& mod) { return mod.id == id; });
      // The second test keeps an id the entry lists twice from being recorded twice.
      if (!installed && std::find(record.mods.begin(), record.mods.end(), id) == record.mods.end()) {
        record.mods.push_back(id);
      }
    }
  }
  record.settings = entry.settings;
  record.last_played = unix_time_now();
  host.worlds.record(std::move(record));
  // Saved as the world opens and not as it is left, so the record does not depend on a clean exit.
  save_world_list(host, hooks);
}

bool stop_hosting(WorldHost& host) {
  if (host.announcer) {
    announce::stop(*host.announcer);
    host.announcer.reset();
  }
  // Nothing hosted counts as a clean stop, so this may be called after a remote world or twice in
  // a row.
  if (!host.server) return true;
  // Taken out of the host before the shutdown, so host.server is empty even when the shutdown
  // fails, and a second call does not try again.
  std::optional<ServerHandle> server = std::exchange(host.server, std::nullopt);
  return server->shutdown();
}

void save_world_list(const WorldHost& host, const OpenHooks& hooks) {
  // The hook replaces the direct save, so with one set a failure is the hook's to deal with.
  if (hooks.save_list) return hooks.save_list();
  save_world_list(host);
}

void save_world_list(const WorldHost& host) {
  auto saved = host.worlds.save(host.data_dir / "worlds.toml");
  if (!saved.ok()) log::warn_chain(kTarget, "", saved.error());
}

}  // namespace varnok::client::program
