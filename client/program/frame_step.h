// One frame of the window: the front screen, or one frame of the running session with the
// interface over it; around the drawing, the saves of what the interface changed, leaving a
// world, and the front screen's requests.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "client/config/bindings.h"
#include "client/config/config.h"
#include "client/program/handler.h"

namespace varnok::client::program {

// False asks the window loop to end: no window, a surface that failed for good, or the front
// screen's quit.
bool frame_step(ClientHandler& handler);

// Milliseconds between two readings of the monotonic clock; 0 when the clock ran backwards.
float elapsed_ms(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to);

// Ends the session: a new front screen (showing `status` when given), the renderer parked,
// the settings and bindings taken back, the announcer stopped, a hosted world shut down (and
// saved), the cursor released. Saves that failed earlier are tried once more first.
void leave_world(ClientHandler& handler, std::optional<std::string> status = std::nullopt);

// An outdated surface: the stored size becomes the window's drawable size and the surface is
// configured again; the frame is skipped.
void reconfigure_outdated(ClientHandler& handler);

// The saves of the frame step. Each failure is logged as a warning with `message` and the error
// in `err`, and kept to be tried again by `retry_unsaved`.
void save_settings(ClientHandler& handler, const config::Config& settings, std::string_view message);
void save_bindings(ClientHandler& handler, const Bindings& bindings);
// The world list after Add, Forget or opening a world: a failure is logged with the error's
// own text.
void save_world_list(ClientHandler& handler);
// The world list after a world's mod settings changed.
void save_world_settings(ClientHandler& handler);
void save_mod_selection(ClientHandler& handler);
// Tries every save that failed once more; what fails again stays marked.
void retry_unsaved(ClientHandler& handler);

// Where a settings file lives ("client.toml", "bindings.toml"); tests may point it elsewhere.
std::filesystem::path settings_file(std::string_view name);

}  // namespace varnok::client::program
