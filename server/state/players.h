// One connected player's live state, shared by the connection task, the tick
// and the entity host under the players lock. Positions are a chunk plus the
// feet's offset inside it in cells (3 to a block, 48 to a chunk edge), never
// one world coordinate, so precision does not fall off far from the origin.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "core/domain.h"
#include "core/identity/uuid.h"
#include "core/inventory/dig.h"
#include "core/inventory/yield.h"
#include "core/pos.h"
#include "core/wire/session_records.h"
#include "server/state/input_buffer.h"

namespace varnok {

// A player's box, in cells relative to the feet.
inline constexpr float kPlayerHalfWidth = 0.9f;
inline constexpr float kPlayerHeight = 5.4f;
inline constexpr float kPlayerEyeHeight = 4.86f;

// What a mod lets a player do with its body.
struct PlayerAbilities {
  bool fly = false;
  float speed = 1;
  bool sprint = false;
  bool wind_sky = false;
  float gravity = 1;
  // An operator may fly even without `fly`.
  bool operator_fly = true;
  friend bool operator==(const PlayerAbilities&, const PlayerAbilities&) = default;
};

// The body of the entity a player rides, carried by the player.
struct RidingRecord {
  std::string domain;  // the mount's domain; not sent
  wire::Riding riding;
  bool sneak_dismounts = false;  // not sent
  friend bool operator==(const RidingRecord&, const RidingRecord&) = default;
};

// What a dig pays the player: the drops a dig hook named for the current dig
// (replacing the block's own table), and the fractions of a unit carried over
// between its cuts. Lives exactly as long as one dig target.
struct PlayerDigState {
  std::optional<DropsTable> drops;
  DigRemainders remainders;
  void clear() {
    drops.reset();
    remainders.clear();
  }
  friend bool operator==(const PlayerDigState&, const PlayerDigState&) = default;
};

struct ConnectedPlayer {
  std::string domain{kOverworld};
  InputBuffer input;
  PlayerDigState dig_yield;
  std::optional<std::string> held_tool;
  std::optional<RidingRecord> riding;
  // The block the body was in when its movement was last reported to mods.
  std::optional<BlockPos> last_block;
  DigProgress dig{};
  std::array<float, 2> look{};  // of the newest input, in turns
  uint64_t pose_tick = 0;
  uint64_t newest_input = 0;
  std::array<float, 3> body{};  // feet inside `chunk`, cells
  std::array<float, 3> velocity{};
  uint8_t jump_cooldown = 0;
  bool on_ground = false;
  std::optional<PlayerAbilities> abilities;
  // The client has been told the abilities it has now; cleared by every change.
  bool abilities_sent = false;
  // The tick of the last punch that reached the mods.
  uint64_t last_punch_tick = 0;
  ChunkPos chunk;
  float fall = 0;          // cells dropped since last on the ground
  float landing_fall = 0;  // blocks fallen, on the landing tick only
  float submerged = 0;
  // What the others see the body doing: 0 idle, 1 walk, 2 run, 3 swing, 4 swim, 5 sneak.
  uint8_t animation = 0;
  uint8_t body_byte = 0;
  uint8_t pose = 0;
  // Which join made this entry; a leave removes only its own join's entries.
  uint64_t session = 0;

  // A fresh player standing in the middle of block `at`, inputs starting at `tick`.
  static ConnectedPlayer at_block(BlockPos at, uint64_t tick);

  std::array<float, 3> eye() const { return {body[0], body[1] + kPlayerEyeHeight, body[2]}; }
};

// A player's box inside its chunk, in cells.
struct PlayerBox {
  ChunkPos chunk;
  std::array<float, 3> min{};
  std::array<float, 3> max{};
  friend bool operator==(const PlayerBox&, const PlayerBox&) = default;
};

PlayerBox player_box(ChunkPos chunk, const std::array<float, 3>& body);

// Where a player aims from.
struct PlayerBody {
  std::array<float, 2> look{};
  ChunkPos chunk;
  std::array<float, 3> body{};
  std::array<float, 3> eye{};
};

using PlayerMap = std::map<PlayerUuid, ConnectedPlayer>;

// Forgets departed players in a per-player map of the caller's own.
template <typename Map>
void remove_listed_players(std::span<const PlayerUuid> gone, Map& map) {
  for (const PlayerUuid& player : gone) map.erase(player);
}

}  // namespace varnok
