// The installed client and its launcher. Started directly, an installed client
// starts the launcher beside the install instead and ends; started by the
// launcher, it tells it (through install.json) once the first frame showed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/error.h"

namespace varnok::client::handover {

// Where a launcher may stand, in the order tried: Windows builds have
// "varnok.exe"; others "Varnok.app/Contents/MacOS/varnok", then "varnok".
std::vector<std::filesystem::path> launcher_path(const std::filesystem::path& install_root, bool windows);

// When this client is installed and neither VARNOK_LAUNCHED nor
// VARNOK_HANDED_OVER is set (present and not empty), starts the launcher with
// "--" and this process's arguments and VARNOK_HANDED_OVER=1, then ends the
// process with status 0. Returns when no handover happened.
void hand_over();

// The first call in the process records a clean start for a client that the
// launcher started; later calls return at once.
void note_clean_start();
void clean_start_task();

// Sets install.json's "failed_starts" to 0 through install.json.started and a
// rename. A missing or unreadable record, or one with nothing to change, is
// left alone without an error.
Result<void, std::error_code> record_clean_start(const std::filesystem::path& install_root);

// The record with "failed_starts" set to 0, pretty-printed with two-space
// indentation, keys sorted, no final line feed; none when the text is not a
// JSON object holding "failed_starts", or it already holds the integer 0.
std::optional<std::string> clear_failed_starts(std::string_view record);

}  // namespace varnok::client::handover
