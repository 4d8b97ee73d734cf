// Players' digs: the connection task starts and cancels them, the tick advances
// them once a tick with the held tool's speed and turns what comes off into
// what the player is paid. All of it lives in the player's entry under the
// players lock; the rules are immutable tables read without one.
#include "core/log.h"
#include "server/state/shared_state.h"

namespace varnok {

namespace {

constexpr std::string_view kTarget = "varnok_server::transport::endpoint";

// Runs `f` on the player's entry while the players lock is held. A failed lock or a player without
// an entry gives `fallback`, and `f` is not called.
template <typename R, typename F>
R with_entry(Guarded<PlayerMap>& players, const PlayerUuid& player, R fallback, F&& f) {
  auto p = players.lock();
  if (!p.ok()) return fallback;
  auto it = (*p)->find(player);
  if (it == (*p)->end()) return fallback;
  return f(it->second);
}

}  // namespace

// An id missing from the tool table falls back to the default tool just as an empty hand does.
// Null means that the default is unset or unknown too, so callers must check.
const ToolRecord* SharedState::tool_or_default(const std::optional<std::string>& tool) const {
  if (tool) {
    if (auto it = tables.tools.find(*tool); it != tables.tools.end()) return &it->second;
  }
  if (tables.default_tool) {
    if (auto it = tables.tools.find(*tables.default_tool); it != tables.tools.end()) return &it->second;
  }
  return nullptr;
}

std::vector<SharedState::DiggingPlayer> SharedState::digging_players() {
  std::vector<DiggingPlayer> out;
  auto p = players->lock();
  if (!p.ok()) return out;
  for (const auto& [uuid, e] : **p) {
    if (e.dig.brush == kBrushNone) continue;
    // The last value is true until the dig has counted a tick or removed a cell.
    out.push_back({uuid, e.dig.target, e.dig.brush, e.dig.ticks == 0 && e.dig.done == 0});
  }
  return out;
}

void SharedState::reset_player_flags(const PlayerUuid& player) {
  with_entry(*players, player, 0, [](ConnectedPlayer& e) {
    // Only a running dig is changed: a brush other than kBrushNone is what marks a player as
    // digging, so setting it on an idle player would start a dig.
    if (e.dig.brush != kBrushNone) e.dig.brush = kBrushWhole;
    return 0;
  });
}

uint8_t SharedState::held_tool_brush(const PlayerUuid& player) {
  return with_entry(*players, player, uint8_t{0}, [&](ConnectedPlayer& e) {
    const ToolRecord* tool = tool_or_default(e.held_tool);
    return tool ? tool->brush : uint8_t{0};
  });
}

uint64_t SharedState::advance_dig(const PlayerUuid& player, float hardness, uint32_t cells_present,
                                  MaterialId material) {
  return with_entry(*players, player, kDigNone, [&](ConnectedPlayer& e) -> uint64_t {
    const ToolRecord* tool = tool_or_default(e.held_tool);
    if (tool == nullptr || e.dig.brush == kBrushNone) return kDigNone;
    float speed = tool->speed;
    // A speed listed for this tool and material replaces the tool's general speed; it is not
    // multiplied with it.
    if (auto speeds = tables.tool_speeds.find(tool->id); speeds != tables.tool_speeds.end()) {
      if (auto s = speeds->second.find(material); s != speeds->second.end()) speed = s->second;
    }
    // Read before advance() changes it, since the first-cells flag below needs the old count.
    const uint32_t before = e.dig.done;
    const uint32_t removed = e.dig.advance(hardness, speed, cells_present);
    // The answer packs the number of cells removed together with flag bits. If nothing was removed
    // before and 3 cells come off now, it is 3 | kDigFirstCells, with kDigFinished added once
    // `done` reaches `total`. A total of 0 never counts as finished.
    uint64_t answer = removed;
    if (e.dig.total != 0 && e.dig.done >= e.dig.total) answer |= kDigFinished;
    if (before == 0 && removed != 0) answer |= kDigFirstCells;
    return answer;
  });
}

void SharedState::set_dig_target(const PlayerUuid& player, std::optional<std::array<int32_t, 3>> target) {
  with_entry(*players, player, 0, [&](ConnectedPlayer& e) {
    // Without a target the tool is left null, so the first branch ends the dig and the later ones
    // can dereference `target`. The yield state is cleared when a dig ends or starts, and also
    // when retarget() returns true; otherwise drops and remainders carry on.
    const ToolRecord* tool = target ? tool_or_default(e.held_tool) : nullptr;
    if (tool == nullptr) {
      e.dig.brush = kBrushNone;
      e.dig_yield.clear();
    } else if (e.dig.brush == kBrushNone) {
      e.dig = DigProgress::start(*target, tool->brush);
      e.dig_yield.clear();
    } else if (e.dig.retarget(*target, tool->brush)) {
      e.dig_yield.clear();
    }
    return 0;
  });
}

void SharedState::store_dig_drops(const PlayerUuid& player,
                                  std::optional<std::vector<std::pair<std::string, uint32_t>>> drops) {
  // No table and an empty table stay distinct: without one, pay_for passes no answered drops,
  // while an empty one is passed on as an answer. Names are turned into ids before the players
  // lock is taken.
  std::optional<DropsTable> table;
  if (drops) {
    table.emplace();
    for (const auto& [name, amount] : *drops) {
      auto id = tables.material_ids.find(name);
      if (id == tables.material_ids.end()) {
        log::warn(kTarget, "a dig hook's `drops` names a block nobody registered; left out", {{"block", name}});
        continue;
      }
      table->push_back({id->second, amount});
    }
  }
  with_entry(*players, player, 0, [&](ConnectedPlayer& e) {
    e.dig_yield.drops = std::move(table);
    return 0;
  });
}

namespace {

// Works out the pay stack by stack, handing inventory::dig_yield both the drops stored for this
// dig and the material's breaking rule, if there is one. The same remainders go through every
// call, so the order of `dug` can matter. The results are consolidated at the end.
std::vector<Stack> pay_for(const SharedTables& tables, PlayerDigState& state, const std::vector<Stack>& dug) {
  std::vector<Stack> paid;
  for (const Stack& s : dug) {
    std::optional<std::span<const DropEntry>> rule;
    if (auto r = tables.breaking_rules.find(s.material); r != tables.breaking_rules.end()) rule = r->second;
    std::optional<std::span<const DropEntry>> answered;
    if (state.drops) answered = *state.drops;
    for (Stack& out : inventory::dig_yield(answered, state.remainders, s.material, s.units, rule))
      paid.push_back(std::move(out));
  }
  return inventory::consolidate_owned(std::move(paid));
}

}  // namespace

std::vector<Stack> SharedState::settle_player_stacks(const PlayerUuid& player, std::vector<Stack> dug) {
  auto p = players->lock();
  if (!p.ok()) return dug;
  auto it = (*p)->find(player);
  if (it == (*p)->end()) return dug;
  // Works on a copy, so asking what would be paid leaves the player's remainders as they were.
  // Without a usable entry the dug stacks come back unchanged.
  PlayerDigState preview = it->second.dig_yield;
  return pay_for(tables, preview, dug);
}

std::vector<Stack> SharedState::collect_player_stacks(const PlayerUuid& player, std::vector<Stack> dug) {
  // Held for the whole computation, so a start request cannot clear the
  // remainders halfway through.
  auto p = players->lock();
  if (!p.ok()) return dug;
  auto it = (*p)->find(player);
  if (it == (*p)->end()) return dug;
  // Passes the entry's own state, unlike settle_player_stacks, so changes to the remainders last
  // into the next payment.
  return pay_for(tables, it->second.dig_yield, dug);
}

std::optional<wire::ServerMessage::DigProgress> SharedState::take_dig_progress(const PlayerUuid& player) {
  using Progress = std::optional<wire::ServerMessage::DigProgress>;
  return with_entry(*players, player, Progress{}, [](ConnectedPlayer& e) { return dig_progress_of(e.dig); });
}

std::optional<wire::ServerMessage::DigProgress> dig_progress_of(const DigProgress& dig) {
  if (dig.brush == kBrushNone) return std::nullopt;
  wire::ServerMessage::DigProgress m;
  m.target = CellPos{dig.target[0], dig.target[1], dig.target[2]};
  // 3 ticks of 12 needed give 0.25. The comparison caps the value at 1 and also catches a need of
  // 0, so the division never has a zero divisor.
  m.progress = dig.ticks >= dig.needed ? 1.0f : static_cast<float>(dig.ticks) / static_cast<float>(dig.needed);
  return m;
}

}  // namespace varnok
