// What the front screen knows of updates: the shared status that the check
// and download threads write and the front screen reads every frame, the
// errors they end with, and the build's update settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/panic.h"

namespace varnok::client::update {

inline constexpr std::string_view kThisVersion = "0.4.2";
// The artifact `target` that this machine's build is published under.
inline constexpr std::string_view kThisTarget = "x86_64-unknown-linux-gnu";
inline constexpr uint64_t kManifestLimit = 65536;
inline constexpr uint64_t kSignatureLimit = 64;

// Where the manifest lives and which key signs it. A release build fixes them
// when it is configured; tests point them at a local server.
struct UpdateSettings {
  std::string manifest_url;
  // 64 hexadecimal digits; without a usable key the build does not check.
  std::string trusted_key;
  std::string version{kThisVersion};
  std::string target{kThisTarget};
  // Extra trust roots for the HTTPS client: only local test servers need them.
  std::optional<std::filesystem::path> ca_file;

  static UpdateSettings built_in();
};

struct UpdateError {
  // Abandoned: the transfer was cut off because the program is ending; nobody is told.
  enum class Kind { NotConfigured, Fetch, Rejected, Write, Abandoned };
  Kind kind = Kind::Fetch;
  std::string message;  // Fetch, Rejected
  std::string path;     // Write
  std::string io;       // Write: the I/O error's text

  static UpdateError not_configured() { return {Kind::NotConfigured, {}, {}, {}}; }
  static UpdateError fetch(std::string message) { return {Kind::Fetch, std::move(message), {}, {}}; }
  static UpdateError rejected(std::string message) { return {Kind::Rejected, std::move(message), {}, {}}; }
  static UpdateError write(std::string path, std::string io) { return {Kind::Write, {}, std::move(path), std::move(io)}; }
  static UpdateError abandoned() { return {Kind::Abandoned, {}, {}, {}}; }

  std::string to_string() const;
};

struct UpdateHandle;
struct UpdateShared;

struct UpdateStatus {
  enum class State { Idle, Checking, UpToDate, Available, Downloading, Staged, Failed };
  State state = State::Idle;
  std::string version;  // Available, Staged
  uint64_t size = 0;    // Available: bytes of this machine's build
  uint64_t done = 0;    // Downloading
  uint64_t total = 0;   // Downloading
  std::string message;  // Failed

  static UpdateStatus idle() { return {}; }
  static UpdateStatus checking() { return of(State::Checking); }
  static UpdateStatus up_to_date() { return of(State::UpToDate); }
  static UpdateStatus available(std::string version, uint64_t size);
  static UpdateStatus downloading(uint64_t done, uint64_t total);
  static UpdateStatus staged(std::string version);
  static UpdateStatus failed(std::string message);

  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;

  // A fresh handle: status Idle, install root found now, no check started.
  static UpdateHandle new_shared();
  static UpdateHandle new_shared_with(std::optional<std::filesystem::path> install_root,
                                             UpdateSettings settings);
  // A copy of the current status; a poisoned lock reads as Idle.
  static UpdateStatus get(const UpdateHandle& handle);
  // Replaces the status; on a poisoned lock the value is dropped.
  static void set(UpdateShared& shared, UpdateStatus value);

 private:
  static UpdateStatus of(State state) {
    UpdateStatus s;
    s.state = state;
    return s;
  }
};

// What every update thread shares with the front screen.
struct UpdateShared {
  explicit UpdateShared(UpdateSettings s) : settings(std::move(s)) {}
  Guarded<UpdateStatus> status{"the update status"};
  const UpdateSettings settings;
  std::atomic<bool> check_started{false};
  // Claimed before a download thread starts, so two presses of Download
  // within the refetch never start two downloads that mix their files.
  std::atomic<bool> download_claimed{false};
};

struct UpdateHandle {
  std::optional<std::filesystem::path> install_root;
  std::shared_ptr<UpdateShared> shared;
};

// Starts the check once per handle, and only for an installed client.
void spawn_update_check(const UpdateHandle& handle);
// Starts the download when the status is Available and no download was
// started from this handle before.
void spawn_update_download(const UpdateHandle& handle);

// The update threads belong to the process, not to the front screen that
// started them: it never waits on the network. They are joined here.
void join_update_threads();
// The program's end: transfers under way are cut off (within about a second,
// whatever the server does), their threads set no status and are joined, so
// none outlives what the process tears down after `main` (the log, the TLS
// library). Threads started afterwards run as usual.
void abandon_update_threads();
// Whether the transfers under way are being cut off.
bool update_threads_abandoned();
void spawn_update_thread(std::function<void()> body);

}  // namespace varnok::client::update
