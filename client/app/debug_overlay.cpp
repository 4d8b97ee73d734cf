/*
 * Turns a snapshot of session and renderer values into the overlay's text, and supplies the names,
 * notices and next codes that the debug controls use. The functions keep no state between calls,
 * so the same snapshot gives the same lines. bound_key_texts fills the snapshot's key map
 * beforehand; the hint builders look actions up in it and drop hints for unbound ones.
 * overlay_lines then joins everything in a fixed order, and each of its branches adds exactly one
 * line, so a line's index does not depend on the data.
 */
#include "client/app/debug_overlay.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "client/app/actions.h"

namespace varnok::client::debug {

namespace {

constexpr float kTwoPi = 6.2831855f;

// The bound inputs of `ids`, in that order, joined by "/"; empty when none is bound.
std::string keys_of(const OverlayInputs& in, std::initializer_list<std::string_view> ids) {
  std::string out;
  for (std::string_view id : ids) {
    // The map's transparent comparator lets a string_view be looked up without building a string.
    // With F5 and L bound the result is "F5/L"; with the first unbound it is just "L".
    auto it = in.keys.find(id);
    if (it == in.keys.end()) continue;
    if (!out.empty()) out += '/';
    out += it->second;
  }
  return out;
}

// The hints joined by " · ", leaving out those whose keys are empty.
struct Hints {
  std::string text;
  // The separator stands between keys and text: " " gives "K shadows", ": " gives "R: tool".
  void add(const std::string& keys, std::string_view separator, std::string_view what) {
    if (keys.empty()) return;
    add_plain(fmt::format("{}{}{}", keys, separator, what));
  }
  // Adds the hint even without a key. The dot goes in front of every hint but the first, so
  // dropped hints leave no stray separators.
  void add_plain(std::string_view hint) {
    if (!text.empty()) text += " · ";
    text += hint;
  }
};

// The inventory is a mod's action: the first, in id order, whose name is "inventory".
std::string inventory_keys(const OverlayInputs& in) {
  for (const auto& [id, text] : in.keys) {
    // Compares what follows the first colon, so "meadow:inventory" matches, while a bare
    // "inventory" or "a:b:inventory" does not.
    const size_t colon = id.find(':');
    if (colon != std::string::npos && std::string_view(id).substr(colon + 1) == "inventory") return text;
  }
  return {};
}

}  // namespace

std::map<std::string, std::string, std::less<>> bound_key_texts(const KeyBindings& bindings) {
  std::map<std::string, std::string, std::less<>> out;
  for (const ActionEntry& action : bindings.actions) {
    // The first entry with an id settles its text; a repeated id is skipped.
    if (out.contains(action.id)) continue;
    // An unbound action gets no entry at all, and keys_of relies on that to leave it out.
    if (std::optional<Binding> b = bindings.effective(action.id)) out.emplace(action.id, b->display_text());
  }
  return out;
}

std::string_view facing_name(float yaw) {
  static constexpr std::string_view kNames[8] = {"north", "north-east", "east", "south-east",
                                                 "south", "south-west", "west", "north-west"};
  // Counts the yaw in eighths of a turn; the added half centres each sector on its name. Yaw 0.8
  // gives about 1.52, hence index 1, north-east.
  float f = std::fmod(yaw / kTwoPi * 8.0f + 0.5f, 8.0f);
  // fmod keeps the sign of its first argument: a quarter turn left gives -1.5, which becomes 6.5,
  // west.
  if (f < 0) f += 8.0f;
  // A NaN or infinite yaw ends up as NaN here, and converting that to int is undefined; it reads
  // as north instead.
  if (!std::isfinite(f)) f = 0;
  // Adding 8 to a tiny negative value can round to exactly 8, one past the last name, hence the
  // cap at 7.
  return kNames[std::min(static_cast<int>(f), 7)];
}

std::string format_size(uint64_t bytes) {
  // The unit is chosen from the bytes before rounding, so 1048575 reads "1024 KiB" and not "1.0
  // MiB".
  if (bytes < 1048576) return fmt::format("{:.0f} KiB", static_cast<double>(bytes) / 1024.0);
  return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / 1048576.0);
}

// The number in the name is the code plus one. Codes above 2 also read as "3 beautiful".
std::string_view lighting_mode_name(uint8_t mode) {
  switch (mode) {
    case 0: return "1 simple";
    case 1: return "2 classic";
    default: return "3 beautiful";
  }
}

std::string_view shadow_quality_name(uint8_t quality) {
  switch (quality) {
    case 0: return "off";
    case 1: return "low";
    case 2: return "medium";
    default: return "high";
  }
}

// Codes beyond the last valid one also go back to 0, so the result is always a valid code.
uint8_t next_lighting_mode(uint8_t mode) { return mode >= 2 ? 0 : mode + 1; }
uint8_t next_shadow_quality(uint8_t quality) { return quality >= 3 ? 0 : quality + 1; }

// Mode 2 is the one that gets the plain text; in the others the notice adds that the setting has
// no visible effect yet.
std::string shadow_notice(uint8_t quality, uint8_t mode) {
  if (mode == 2) return fmt::format("shadows: {}", shadow_quality_name(quality));
  return fmt::format("shadows: {} — but lighting mode {} draws none. Press L for mode 3.", shadow_quality_name(quality),
                     lighting_mode_name(mode));
}

// The camera is ignored on the way home. The 50000 is 3125 chunks of 16 blocks, written out by
// hand, so it does not follow a change to kFarOffset.
std::string teleport_notice(bool home, ChunkPos camera) {
  if (home) return "back at the origin";
  return fmt::format(
      "teleported to chunk {}, {}, {} — the world came too, so this frame should be identical to the one at spawn. "
      "Any shimmer is a world coordinate that survived {} blocks out",
      camera.x, camera.y, camera.z, 50000);
}

namespace {

// Three cases: no value gives no text, true gives FLYING, and false also names the fly key if one
// is bound.
std::string flying_text(const OverlayInputs& in) {
  if (!in.flying) return "";
  if (*in.flying) return "  · FLYING";
  const std::string fly = keys_of(in, {"engine:fly"});
  return fly.empty() ? "  · not flying" : fmt::format("  · not flying ({})", fly);
}

std::string key_hints(const OverlayInputs& in) {
  Hints h;
  h.add(keys_of(in, {"engine:lighting_mode", "engine:lighting_mode_alt"}), " ", "light");
  h.add(keys_of(in, {"engine:shadow_quality"}), " ", "shadows");
  h.add(keys_of(in, {"engine:third_person", "engine:third_person_alt"}), " ", "third person");
  h.add(keys_of(in, {"engine:chunk_borders"}), " ", in.borders ? "borders ON" : "borders off");
  h.add(keys_of(in, {"engine:fly"}), " ", "fly");
  const std::string back = keys_of(in, {"engine:time_back", "engine:time_back_alt"});
  const std::string on = keys_of(in, {"engine:time_forward", "engine:time_forward_alt"});
  // With both directions bound the keys read "[ ]". With one unbound, joining the two strings
  // leaves just the other key; with neither, the result is empty and add drops the hint.
  h.add(back.empty() || on.empty() ? back + on : back + " " + on, " ", "time");
  h.add(keys_of(in, {"engine:time_resync", "engine:time_resync_alt"}), " ", "resync");
  h.add(keys_of(in, {"engine:material_row"}), " ", "blocks");
  h.add(keys_of(in, {"engine:teleport_far", "engine:teleport_far_alt", "engine:teleport_home",
                     "engine:teleport_home_alt"}),
        " ", "teleport");
  h.add(keys_of(in, {"engine:chat"}), " ", "chat");
  h.add(inventory_keys(in), " ", "inventory");
  h.add(keys_of(in, {"engine:settings"}), " ", "settings");
  const std::string overlay = keys_of(in, {"engine:debug_overlay"});
  // The one hint in this line that survives being unbound, so the reader still learns where to
  // find the overlay's key.
  if (overlay.empty()) h.add_plain("this overlay: in settings");
  else h.add(overlay, " ", "this overlay");
  return "keys: " + h.text;
}

std::string action_hints(const OverlayInputs& in) {
  Hints h;
  h.add(keys_of(in, {"engine:dig"}), " ", "dig");
  h.add(keys_of(in, {"engine:place"}), " ", "place");
  h.add(keys_of(in, {"engine:next_tool"}), ": ", "tool");
  const std::string first = keys_of(in, {"engine:hotbar_1"}), last = keys_of(in, {"engine:hotbar_9"});
  // Both ends bound give "1-9". With one missing, the other stands alone without a dash. Slots 2
  // to 8 are not looked up.
  const std::string slots = first.empty() || last.empty() ? first + last : first + "-" + last;
  // The wheel is named in either case, as it does not depend on a binding.
  h.add_plain(slots.empty() ? "wheel: slot" : slots + "/wheel: slot");
  h.add(keys_of(in, {"engine:teleport_far", "engine:teleport_far_alt"}), ": ", "jump 50,000");
  h.add(keys_of(in, {"engine:teleport_home", "engine:teleport_home_alt"}), ": ", "home");
  return h.text;
}

}  // namespace

std::vector<std::string> overlay_lines(const OverlayInputs& in) {
  std::vector<std::string> out;
  out.reserve(16);
  const float w = in.worst_frame_ms;
  const auto& p = in.worst_phases_ms;
  out.push_back(fmt::format("{:.0f} fps · {} presented", in.fps, in.presented));
  // A worst frame of 20 ms reads as 50 fps; zero, as before any statistics exist, reads as 0 fps
  // instead of dividing by zero. The upload time is what remains of the remesh after meshing.
  out.push_back(fmt::format("worst frame {:.1f} ms ({:.0f} fps) · worst remesh {:.1f} ms over {} chunks ({:.1f} mesh + "
                            "{:.1f} upload)",
                            w, w == 0 ? 0.0f : 1000.0f / w, in.worst_remesh_ms, in.worst_remesh_chunks,
                            in.worst_remesh_mesh_ms, in.worst_remesh_ms - in.worst_remesh_mesh_ms));
  float phases = 0;
  for (float x : p) phases += x;
  // The rest is the frame time no phase accounts for: 20 ms with phases summing to 17 leaves 3.
  // The floor at zero hides small negative remainders.
  out.push_back(fmt::format("  = net {:.1f} + remesh {:.1f} + advance {:.1f} + acquire {:.1f} + world {:.1f} + hud "
                            "{:.1f} + present {:.1f} + rest {:.1f}",
                            p[0], p[1], p[2], p[3], p[4], p[5], p[6], std::max(w - phases, 0.0f)));
  // Rounds to a whole percent: 0.25 gives 25.5, cut to 25. A negative or NaN share fails the test
  // below and prints 0, since converting it to unsigned would be undefined.
  const float share = in.vertical_share * 100.0f + 0.5f;
  // The lead is subtracted as signed numbers because the confirmed tick can be ahead: 5 against 7
  // gives -2, where unsigned arithmetic would wrap to a huge value.
  std::string line4 = fmt::format(
      "{} mesh buffers created, {} reused from the pool · worst correction {:.2f} cells ({}% vertical) · diverge "
      "{:.2f} · footing {}x · tick {}/{} (lead {}){}",
      in.buffers_created, in.buffers_reused, in.worst_correction, share > 0 ? static_cast<uint32_t>(share) : 0u,
      in.worst_divergence, in.footing_changes, in.tick, in.confirmed,
      static_cast<int64_t>(in.tick) - static_cast<int64_t>(in.confirmed),
      in.unloaded ? " (predicted into unloaded chunks)" : "");
  // Appended to the same string, so the number of lines stays the same.
  if (in.terrain_conflicts != 0) line4 += fmt::format(" · STALE TERRAIN {}x", in.terrain_conflicts);
  out.push_back(std::move(line4));
  const ChunkPos& c = in.camera_chunk;
  // Multiplying by 16.0 works in double, so a large chunk coordinate cannot overflow an int. Chunk
  // -1 with offset 8 gives -8.0.
  const double pos[3] = {c.x * 16.0 + in.camera_offset[0], c.y * 16.0 + in.camera_offset[1],
                         c.z * 16.0 + in.camera_offset[2]};
  out.push_back(fmt::format("{:.1f}, {:.1f}, {:.1f}  ({}){}", pos[0], pos[1], pos[2], facing_name(in.yaw),
                            flying_text(in)));
  out.push_back(fmt::format("chunk {}, {}, {}{}", c.x, c.y, c.z, in.seed ? fmt::format("  ·  seed {}", *in.seed) : ""));
  out.push_back(fmt::format("{} chunks held, {} meshed, {} drawn, {} queued", in.chunks_held, in.meshed, in.drawn,
                            in.queued));
  // Four times the view distance, held between 1 and 32: 0 gives 1, 5 gives 20, 10 gives 32.
  // Widening first keeps a huge distance from wrapping to a small one.
  const uint32_t horizon = std::clamp<uint64_t>(uint64_t{in.view_distance} * 4, 1, 32);
  out.push_back(fmt::format("view {} chunks, horizon {}: {} held, {} queued", in.view_distance, horizon, in.horizon_held,
                            in.horizon_queued));
  const auto& v = in.vram;
  // The written bytes are left out of the sum, as they are shown as a detail of the meshes; the
  // idle ones are counted separately.
  const uint64_t total = v.meshes + v.idle + v.atlas + v.depth + v.post + v.shared;
  out.push_back(fmt::format("VRAM {} = meshes {} ({} written, idle {}) + atlas {} + depth {} + post {} + shared {}; {} "
                            "summaries past the fog; {} materials, {} textured",
                            format_size(total), format_size(v.meshes), format_size(v.written), format_size(v.idle),
                            format_size(v.atlas), format_size(v.depth), format_size(v.post), format_size(v.shared),
                            in.summaries_waiting, in.material_names, in.textured_materials));
  if (!in.has_sky) {
    out.push_back("no sky mod: permanent daylight");
  } else {
    const float t = in.day_fraction;
    const float minutes_f = t * 24.0f * 60.0f;
    // Cuts to the minute already reached: 0.5 of a day is 720 minutes, shown as 12:00. Zero,
    // negative and NaN values give 00:00.
    const uint32_t m = minutes_f > 0 ? static_cast<uint32_t>(minutes_f) : 0;
    // The angle is zero at a quarter of the day, so the sine peaks at 0.5 and is lowest at 0.
    const float a = (t - 0.25f) * kTwoPi;
    const float s = std::sin(a), co = std::cos(a);
    const float root = std::sqrt(s * s + co * co + 0.0625f);
    // Negative values stand for the sun, positive ones for the moon. At 0.5 the sine is 1 and the
    // root about 1.031, so this is -0.97 and reads "sun 97% up", the highest figure possible; at 0
    // it reads "moon 97% up".
    const float e = root < 1e-7f ? -0.9701425f : -s / root;
    out.push_back(fmt::format("{:02}:{:02} · {} {:.0f}% up, {:.0f}% bright{}", m / 60, m % 60, e > 0 ? "moon" : "sun",
                              std::fabs(e) * 100.0f, in.daylight * 100.0f, in.local_time ? " · LOCAL" : ""));
  }
  out.push_back(key_hints(in));
  // A known present mode is shown in place of the vsync setting, which only fills in when there is
  // none.
  out.push_back(fmt::format("{} on {} / {} · vsync {} · light {} · shadows {}", in.status, in.adapter, in.backend,
                            in.present_mode ? *in.present_mode : (in.vsync ? "on" : "OFF"),
                            lighting_mode_name(in.lighting_mode), shadow_quality_name(in.shadow_quality)));
  if (in.stacks.empty()) {
    out.push_back("carrying nothing — dig something");
  } else {
    std::string line;
    for (size_t i = 0; i < in.stacks.size(); ++i) {
      if (i) line += "  ";
      const auto& st = in.stacks[i];
      // 27 units make one "b" and the remainder is "n": 30 units read "1b+3n". The leading number
      // counts the entries listed here, starting at 1, and a selected_slot of UINT32_MAX puts ">"
      // on none.
      line += fmt::format("{}{}:{} {}b+{}n", i == in.selected_slot ? ">" : " ", i + 1, st.material, st.units / 27,
                          st.units % 27);
    }
    out.push_back(std::move(line));
  }
  out.push_back(in.tool ? fmt::format("digging with {} ({} brush)", in.tool->first, in.tool->second)
                        : "no tools registered — nothing here can be dug");
  if (in.aim) {
    const auto& aim = *in.aim;
    std::string line = fmt::format("looking at cell {},{},{} face [{}, {}, {}]", aim.cell[0], aim.cell[1], aim.cell[2],
                                   aim.normal[0], aim.normal[1], aim.normal[2]);
    // Absent when the session had no body to measure from; the line then ends after the face.
    if (aim.across) line += fmt::format(" → {},{},{}", (*aim.across)[0], (*aim.across)[1], (*aim.across)[2]);
    out.push_back(std::move(line));
  } else {
    out.push_back("looking at nothing in reach");
  }
  out.push_back(action_hints(in));
  return out;
}

}  // namespace varnok::client::debug
