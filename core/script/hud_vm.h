// The HUD script state: the one place where mod code runs on a player's
// machine. A server pushes one Lua file per mod; the client loads each into a
// sandbox of its own inside one Lua state built only for HUDs (no debug
// library, a memory limit of its own) and runs every script's draw callback
// once a frame under an instruction budget. What the callbacks draw lands in
// the state's frame store (core/script/hud_frame.h), which the painter reads.
//
// A script that fails or overruns loses what it drew that frame, sits out a
// few frames and, after enough failures, is switched off for the session;
// each failure becomes a notice for the player. Everything here runs on the
// client's main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/script/hud_frame.h"
#include "core/script/log_seconds.h"
#include "core/script/lua.h"
#include "core/script/ports/player_port.h"
#include "core/script/script_error.h"

namespace varnok::script {

inline constexpr std::string_view kHudLogTarget = "varnok_core::script::hud_vm";

// The limits a HUD state is made with; the defaults are the client's.
struct HudConfig {
  uint64_t max_commands = 512;          // draw commands one frame holds, all scripts together
  uint64_t max_text_bytes = 512;        // bytes of one text command
  uint64_t memory_limit = 33'554'432;   // the whole state, in bytes
  uint64_t max_scripts = 8;             // scripts one state accepts
  uint64_t sit_out_frames = 12;         // frames a failing script sits out
  uint32_t frame_budget = 200'000;      // instructions of one load, and of one callback in one frame
  uint32_t max_strikes = 5;             // failures after which a script is switched off
  uint64_t max_load_attempts = 16;      // loads one state tries, failed ones included
  // The time all draw callbacks of one frame share, on the owner's clock (see HudVm::set_clock).
  std::chrono::nanoseconds frame_time = std::chrono::milliseconds(6);
};

// One stack as a HUD sees it.
struct HudSlot {
  std::string name;             // the material's name
  std::vector<uint16_t> cells;  // empty, or 27 materials for a cut of several (0: an empty cell)
  std::optional<std::string> detail;
  uint32_t units = 0;           // 27 to a block
  uint32_t shape = 0;           // the 27-bit occupancy each item is cut to; 0 for loose material
  uint16_t material = 0;
};

// The block the player looks at.
struct HudAim {
  std::string name;
  int32_t x = 0, y = 0, z = 0;
  uint16_t material = 0;
};

struct HudTool {
  std::string id, name, brush;
};

// What a HUD may show in one frame, as the session snapshots it.
struct HudInput {
  std::vector<std::optional<HudSlot>> carried;  // the hotbar in slot order; an empty slot is an absent entry
  std::optional<HudSlot> offhand;
  std::optional<HudAim> aim;
  std::optional<HudTool> tool;
  double x = 0, y = 0, z = 0;
  uint64_t selected = 0;  // zero-based
  // Per mod id, the values that mod set for this player on the server.
  std::map<std::string, HudValues, std::less<>> values;
  bool digging = false;
  uint16_t dig_progress = 0;  // thousandths
  float yaw = 0, pitch = 0;
  float time_of_day = 0;
};

// A script's failure in one frame, for the player.
struct HudNotice {
  std::string mod_id;
  std::string text;
  bool switched_off = false;
  friend bool operator==(const HudNotice&, const HudNotice&) = default;
};

struct HudScriptStatus {
  enum class Kind : uint8_t { Active, SittingOut, Off };
  Kind kind = Kind::Active;
  uint64_t until_frame = 0;  // SittingOut: the frame from which it runs again
};

// What a script's `hud.log` may still write: a few lines per frame, each cut
// short, so that a script pushed by a server cannot flood the player's log.
inline constexpr uint32_t kHudLogLinesPerFrame = 4;
inline constexpr size_t kHudLogLineBytes = 512;

// Lines a script's `hud.log` wrote in the current frame (or in its load).
struct HudLogCount {
  uint32_t lines = 0;
  // The VM's bound over time, by mod, which every script's `hud.log` shares.
  std::shared_ptr<ModLogSeconds> seconds;
};

struct HudScript {
  std::string mod_id;
  lua::Ref env;  // the script's globals
  HudScriptStatus status;
  uint32_t strikes = 0;  // never reset
  std::shared_ptr<HudLogCount> logged;  // shared with the script's `hud.log`
};

class HudVm {
 public:
  // A new state with no scripts. Fails only when the memory limit cannot be
  // installed: ScriptError::Vm with backend "hud".
  static Result<HudVm, ScriptError> create(const HudConfig& config);

  HudVm(HudVm&&) noexcept = default;
  HudVm& operator=(HudVm&&) noexcept = default;
  ~HudVm();

  // Runs the script's chunk once in a new sandbox, under the frame budget.
  // ScriptError::Load carrying the mod id and the reason; a failed load
  // leaves no script behind and does not count against `max_scripts`. Every
  // load counts against `max_load_attempts`, failed ones too: each is a
  // compile and a run to the budget, and a server may offer any number.
  Result<void, ScriptError> load_script(std::string_view mod_id, std::string_view source);

  // Runs one frame: the scripts' draw callbacks, in load order, each under
  // its own budget with a fresh `state` table. Never fails as a whole; each
  // script's failure is one notice, in script order. Once `frame_time` has
  // passed on the clock, the scripts not yet run sit this frame out and run
  // first in the next (at least one script runs each frame).
  std::vector<HudNotice> draw_frame(const HudInput& input);

  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The clock a frame's time is measured on; without one only the
  // instruction budget bounds a frame.
  void set_clock(Clock clock) { clock_ = std::move(clock); }

  // What the scripts drew in the last frame.
  const HudFrame& frame() const { return *frame_; }
  const std::vector<HudScript>& scripts() const { return scripts_; }
  uint64_t frame_counter() const { return frame_counter_; }
  const HudConfig& config() const { return config_; }
  lua_State* lua() const { return state_->get(); }

 private:
  HudVm() = default;
  void fail(HudScript& script, const lua::Failure& failure, HudFrame::Mark mark, std::vector<HudNotice>& notices);
  void strike(HudScript& script, const std::string& description, HudFrame::Mark mark,
              std::vector<HudNotice>& notices);

  // Declared in this order so that scripts' references go before the state,
  // and the state (whose functions reach the frame) before the frame.
  std::unique_ptr<HudFrame> frame_;
  std::unique_ptr<lua::State> state_;
  std::vector<HudScript> scripts_;
  HudConfig config_;
  uint64_t frame_counter_ = 0;
  uint64_t load_attempts_ = 0;
  Clock clock_;
  // The script the last frame ran out of time before; the next frame starts there.
  size_t resume_at_ = 0;
  std::shared_ptr<ModLogSeconds> log_seconds_ = std::make_shared<ModLogSeconds>();
};

namespace hud_vm {

// The key of a script's environment under which `hud.on_draw` keeps the callback.
inline constexpr const char* kOnDrawKey = "__varnok_on_draw";

// Builds the `hud` table of one script (on_draw, text, rect, image, bar, icon,
// hide_builtin, screen, log, made in that order) and pushes it; `env` is the
// script's environment, `logged` what its `hud.log` counts its lines into.
void push_hud_table(lua_State* L, int env, const std::string& mod_id, std::shared_ptr<HudLogCount> logged);

// Pushes the `state` table that mod `mod_id`'s draw callback receives.
void push_state_table(lua_State* L, const HudInput& input, std::string_view mod_id);

// The drawing functions and hud.hide_builtin, as Lua calls them.
int draw_text(lua_State* L);
int draw_rect(lua_State* L);
int draw_image(lua_State* L);
int draw_bar(lua_State* L);
int draw_icon(lua_State* L);
int hide_builtin(lua_State* L);

}  // namespace hud_vm
}  // namespace varnok::script
