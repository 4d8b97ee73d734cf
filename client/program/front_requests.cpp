#include "client/program/front_requests.h"

#include <fmt/format.h>

#include <system_error>

#include "client/install_root.h"
#include "client/program/run.h"
#include "client/trust/known_hosts.h"
#include "core/log.h"

namespace varnok::client::program {
namespace {

constexpr int kMostNumbered = 999;
constexpr std::string_view kTarget = "client";
constexpr std::string_view kTrustTarget = "client::trust";

bool path_is_free(const std::filesystem::path& path) {
  std::error_code ec;
  (void)std::filesystem::symlink_status(path, ec);
  // Unreadable is not free: a world may well be there.
  return ec == std::errc::no_such_file_or_directory;
}

bool is_listed(const WorldList& worlds, std::string_view name) {
  for (const WorldList::Entry& e : worlds.world) {
    if (e.name == name) return true;
  }
  return false;
}

void create_world(WorldHost& host, const config::Config& settings, const front::FrontRequest& request,
                  bool open_to_lan, const OpenHooks& hooks) {
  // A name already listed would replace that world's entry when this one is recorded.
  const std::string name = unlisted_world_name(host.worlds, request.name);
  const std::optional<std::filesystem::path> dir = free_world_directory(host.data_dir, request.name);
  if (!dir) {
    if (hooks.fail) {
      hooks.fail(name, fmt::format("could not open `{}`: every directory name for this world is taken", name));
    }
    return;
  }
  WorldList::Entry entry;
  entry.name = name;
  entry.kind = WorldList::Local{*dir};
  // The mods folder again: a player told there were no mods copies them in and presses Create
  // once more, and the new world must load what is there now, not what was at start-up. The
  // switches are the ones for new worlds, as mods.toml holds them, not those of the world that
  // was selected last.
  if (!host.mods.dir.empty()) {
    std::optional<ModList::Hosted> hosted = std::move(host.mods.hosted);
    host.mods = ModSelection::load(host.mods.dir, host.data_dir / "mods.toml");
    host.mods.hosted = std::move(hosted);
  }
  entry.mods = host.mods.enabled_names();
  entry.settings = request.settings;
  entry.last_played = unix_time_now();
  open_world(host, settings, entry, open_to_lan, request.seed, request.world_options, hooks);
}

// The addresses of the servers listed under `name`, as typed.
std::vector<std::string> server_addresses(const WorldList& worlds, std::string_view name) {
  std::vector<std::string> out;
  for (const WorldList::Entry& e : worlds.world) {
    const auto* remote = std::get_if<WorldList::Remote>(&e.kind);
    if (e.name == name && remote != nullptr) out.push_back(remote->address);
  }
  return out;
}

// The known-hosts keys of typed addresses: looked up as Play looks them up, so each key is the
// one its connection pinned.
std::vector<std::string> pin_keys(const Resolver& resolve, const std::vector<std::string>& typed) {
  std::vector<std::string> out;
  for (const std::string& address : typed) {
    if (auto resolved = resolve(address); resolved.ok()) out.push_back(resolved.value().to_string());
  }
  return out;
}

void forget_pins(const std::filesystem::path& path, const std::vector<std::string>& addresses) {
  if (addresses.empty()) return;
  auto store = trust::KnownHosts::load(path);
  if (!store.ok()) {
    log::warn(kTrustTarget, "could not forget the server's pinned certificate: " + store.error().message());
    return;
  }
  bool removed = false;
  for (const std::string& address : addresses) {
    if (!store.value().remove(address)) continue;
    removed = true;
    log::info(kTrustTarget, "forgot the pinned certificate of a forgotten server", {{"address", address}});
  }
  if (!removed) return;
  if (auto saved = store.value().save(); !saved.ok()) {
    log::warn(kTrustTarget, "could not forget the server's pinned certificate: " + saved.error().message());
  }
}

// Forgetting a server is the player's explicit word that its certificate is not to be held
// against it any more: without this a server whose certificate changed stays refused after
// being forgotten and added again. A name lookup may take seconds, which the frame must not
// wait for.
void forget_pins_off_frame(WorldHost& host, std::vector<std::string> typed) {
  if (typed.empty()) return;
  auto work = [before = host.forgetting, resolve = host.resolve, path = host.data_dir / "known-hosts",
               typed = std::move(typed)] {
    // One after the other: each rewrites the whole file.
    if (before.valid()) before.wait();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    forget_pins(path, pin_keys(resolve, typed));
  };
  try {
    host.forgetting = std::async(std::launch::async, work).share();
  } catch (const std::system_error& e) {
    // Without a thread the frame waits for the lookups rather than keep a pin the player forgot.
    log::warn(kTrustTarget, "forgetting a server's pinned certificate on the frame", {{"err", e.what()}});
    work();
  }
}

}  // namespace

void collect_front_frame(front::FrontScreen& screen, ui::UiContext& ui, config::Config& settings,
                         const ui::FontBytes& font, FrontFrame& frame) {
  frame.request = screen.show(ui, settings, font);
  frame.settings_changed = std::exchange(screen.settings_changed, false);
  if (std::exchange(screen.mods_changed, false)) {
    frame.edited_mods = screen.mods;
    frame.edited_new_world_mods = !screen.local_selected();
  }
  frame.world_settings = screen.take_settings_change();
}

std::string world_directory_name(std::string_view typed) {
  std::string name;
  name.reserve(typed.size());
  for (const char c : typed) {
    if (c >= 'A' && c <= 'Z') {
      name += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      name += c;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      // One "-" per character: a UTF-8 sequence's continuation bytes add none.
      name += '-';
    }
  }
  const size_t first = name.find_first_not_of('-');
  if (first == std::string::npos) return "world";
  const size_t last = name.find_last_not_of('-');
  return name.substr(first, last - first + 1);
}

std::optional<std::filesystem::path> free_world_directory(const std::filesystem::path& data_dir,
                                                          std::string_view typed) {
  const std::string base = world_directory_name(typed);
  const std::filesystem::path plain = std::filesystem::path("worlds") / base;
  if (path_is_free(data_dir / plain)) return plain;
  for (int n = 2; n <= kMostNumbered; ++n) {
    const std::filesystem::path numbered = std::filesystem::path("worlds") / fmt::format("{}-{}", base, n);
    if (path_is_free(data_dir / numbered)) return numbered;
  }
  return std::nullopt;
}

std::string unlisted_world_name(const WorldList& worlds, const std::string& typed) {
  if (!is_listed(worlds, typed)) return typed;
  for (uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{} ({})", typed, n);
    if (!is_listed(worlds, candidate)) return candidate;
  }
}

WorldList::Entry listed_world(const std::filesystem::path& data_dir, WorldList::Entry entry) {
  auto* local = std::get_if<WorldList::Local>(&entry.kind);
  if (local == nullptr || local->path.is_absolute()) return entry;
  std::error_code ec;
  // Anything under the data directory by that name, or a path that cannot be looked at, is the
  // data directory's.
  if (!path_is_free(data_dir / local->path)) return entry;
  if (!std::filesystem::is_directory(local->path, ec)) return entry;
  std::filesystem::path absolute = std::filesystem::absolute(local->path, ec);
  if (!ec) local->path = absolute.lexically_normal();
  return entry;
}

std::optional<std::filesystem::path> stranded_first_world(const std::filesystem::path& data_dir,
                                                          const std::filesystem::path& world_path,
                                                          const WorldList::Entry& entry) {
  const auto* local = std::get_if<WorldList::Local>(&entry.kind);
  if (local == nullptr || local->path.is_absolute() || world_path.is_absolute()) return std::nullopt;
  // Named and placed as the first start lists the configured world, path aside.
  if (local->path.lexically_normal() != world_path.lexically_normal()) return std::nullopt;
  if (entry.name != first_run_entry(world_path, ModList{}, 0).name) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path made = data_dir / local->path;
  if (!std::filesystem::is_directory(made, ec) || !std::filesystem::is_directory(local->path, ec)) return std::nullopt;
  // A data directory that is the working directory has one world of that name.
  if (std::filesystem::equivalent(made, local->path, ec) || ec) return std::nullopt;
  std::filesystem::path real = std::filesystem::absolute(local->path, ec);
  if (ec) return std::nullopt;
  return real.lexically_normal();
}

namespace {

// Opening a stranded first-start entry lists the world it meant beside the one it opens now and
// says so, instead of opening either: only the player knows which one they have played in since.
// Both entries then name their world absolute, so the question does not come again.
bool offer_first_world(WorldHost& host, const config::Config& settings, const WorldList::Entry& entry,
                       const OpenHooks& hooks) {
  const std::optional<std::filesystem::path> real = stranded_first_world(host.data_dir, settings.world_path, entry);
  if (!real) return false;
  std::error_code ec;
  const std::filesystem::path listed = std::get<WorldList::Local>(entry.kind).path;
  std::filesystem::path made = std::filesystem::absolute(host.data_dir / listed, ec).lexically_normal();
  if (ec) made = host.data_dir / listed;
  WorldList::Entry kept = entry;
  kept.kind = WorldList::Local{made};
  WorldList::Entry first = entry;
  first.name = unlisted_world_name(host.worlds, entry.name);
  first.kind = WorldList::Local{*real};
  host.worlds.record(kept);
  host.worlds.record(first);
  save_world_list(host, hooks);
  log::info(kTarget, "listed the first start's world beside the one an older version made under the data directory",
            {{"world", entry.name}, {"made", made.string()}, {"first", real->string()}});
  if (hooks.relisted) hooks.relisted(first.name);
  if (hooks.fail) {
    hooks.fail(entry.name,
               fmt::format("`{}` was listed by an older version as `{}`, and opening it made a new world under the "
                           "data directory, `{}`, instead of opening `{}`. Both are listed now: `{}` keeps the one "
                           "under the data directory, and `{}` (selected) is the world first listed. Press Play to "
                           "open the selected one.",
                           entry.name, listed.string(), made.string(), real->string(), kept.name, first.name));
  }
  return true;
}

// The folders of the local worlds listed under `name`, as opening them would take them.
std::vector<std::filesystem::path> world_folders(const WorldHost& host, std::string_view name) {
  std::vector<std::filesystem::path> out;
  for (const WorldList::Entry& e : host.worlds.world) {
    const auto* local = std::get_if<WorldList::Local>(&e.kind);
    if (e.name == name && local != nullptr) out.push_back((host.data_dir / local->path).lexically_normal());
  }
  return out;
}

// Forget takes a hosted world off the list and nothing else: the player is told where the world
// still is, so that it is neither taken for deleted nor for lost.
std::string forgotten_line(const WorldHost& host, const std::string& name,
                           const std::vector<std::filesystem::path>& folders) {
  std::string where;
  for (const std::filesystem::path& folder : folders) where += (where.empty() ? "`" : "`, `") + folder.string();
  return fmt::format(
      "`{}` is off the list, and not deleted: the world is still in {} `{}`. Delete that folder to remove it for "
      "good; to list it again, add it back to `{}` by hand.",
      name, folders.size() == 1 ? "its folder," : "its folders,", where.substr(1),
      (host.data_dir / "worlds.toml").lexically_normal().string());
}

}  // namespace

bool carry_out_request(WorldHost& host, const config::Config& settings, const front::FrontRequest& request,
                       bool open_to_lan, const OpenHooks& hooks) {
  using Kind = front::FrontRequest::Kind;
  switch (request.kind) {
    case Kind::None:
      break;
    case Kind::Open:
      if (offer_first_world(host, settings, request.entry, hooks)) break;
      open_world(host, settings, listed_world(host.data_dir, request.entry), open_to_lan, std::nullopt, {}, hooks);
      break;
    case Kind::Create:
      create_world(host, settings, request, open_to_lan, hooks);
      break;
    case Kind::AddServer:
      host.worlds.record(request.entry);
      save_world_list(host, hooks);
      break;
    case Kind::Forget: {
      std::vector<std::string> addresses = server_addresses(host.worlds, request.name);
      std::vector<std::filesystem::path> folders = world_folders(host, request.name);
      host.worlds.forget(request.name);
      save_world_list(host, hooks);
      forget_pins_off_frame(host, std::move(addresses));
      if (!folders.empty() && hooks.tell) hooks.tell(request.name, forgotten_line(host, request.name, folders));
      break;
    }
    case Kind::Quit:
      return false;
  }
  return true;
}

}  // namespace varnok::client::program
