// What the window keeps of the player's input between frames: the movement keys held, the
// mouse motion summed since the last frame, whether the cursor is grabbed, a held dig and a
// pending debug teleport. The key and button handling writes it; the frame step consumes the
// look delta and the teleport.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace varnok::client::program {

enum class Teleport : uint8_t { Far, Home };

// The movement keys held down.
struct HeldKeys {
  bool forward = false, back = false, left = false, right = false;
  bool jump = false, sneak = false, sprint = false;
  friend bool operator==(const HeldKeys&, const HeldKeys&) = default;
};

struct InputState {
  HeldKeys held;
  std::array<float, 2> look_delta{};
  bool cursor_grabbed = false;
  bool dig_held = false;
  std::optional<Teleport> pending_teleport;
};

}  // namespace varnok::client::program
