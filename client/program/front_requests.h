// Carrying out what the front screen asked for in a frame: opening a listed
// world, creating a new local one under "worlds", adding or forgetting a list
// entry, and quitting.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "client/front/screen.h"
#include "client/program/open_world.h"

namespace varnok::client::program {

// What one UI pass of the front screen hands the frame step.
struct FrontFrame {
  front::FrontRequest request;
  bool settings_changed = false;
  std::optional<ModList> edited_mods;
  // The edit is of the switches new worlds get (mods.toml), not of a selected world's own
  // selection, which is recorded in the world list when the world is opened.
  bool edited_new_world_mods = false;
  std::optional<std::pair<std::string, front::Answers>> world_settings;
};

// Runs the front screen inside the UI pass and takes its marks into `frame`.
void collect_front_frame(front::FrontScreen& screen, ui::UiContext& ui, config::Config& settings,
                         const ui::FontBytes& font, FrontFrame& frame);

// The directory name for a typed world name: ASCII letters folded to small, small letters,
// digits, "-" and "_" kept, anything else "-", then "-" trimmed from both ends; "world" when
// nothing is left.
std::string world_directory_name(std::string_view typed);

// "worlds/<name>", else "worlds/<name>-2" up to "-999": the first that does not exist under
// the data directory. Only a path the system reports as not found is free; none when no
// candidate is.
std::optional<std::filesystem::path> free_world_directory(const std::filesystem::path& data_dir,
                                                          std::string_view typed);

// The typed name when no entry has it, else "name (2)", "name (3)", ...: the lowest free.
std::string unlisted_world_name(const WorldList& worlds, const std::string& typed);

// A listed world as it is opened. A local entry's relative path is taken under the data
// directory; lists written before first starts recorded their world absolute hold that world
// relative to the working directory. Such an entry, when the data directory has nothing of
// that name and the working directory has the world, names the working directory's world by
// its absolute path (and is recorded so once it opens).
WorldList::Entry listed_world(const std::filesystem::path& data_dir, WorldList::Entry entry);

// An entry a first start listed before first starts recorded their world absolute: the
// configured world's relative path, under the name a first start gives it. Opened from the list, it was taken under the data directory,
// where a new, empty world was made; that directory now exists, so the entry keeps opening it.
// The working directory's world, absolute, when the entry is such a one and both directories are
// there and differ; else none.
std::optional<std::filesystem::path> stranded_first_world(const std::filesystem::path& data_dir,
                                                          const std::filesystem::path& world_path,
                                                          const WorldList::Entry& entry);

// Carries out a request after its frame was presented; false when the program should end.
bool carry_out_request(WorldHost& host, const config::Config& settings, const front::FrontRequest& request,
                       bool open_to_lan, const OpenHooks& hooks);

}  // namespace varnok::client::program
