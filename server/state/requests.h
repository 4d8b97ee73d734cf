// The requests players and mods leave for the tick, one record per queue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/cells.h"
#include "core/identity/uuid.h"
#include "core/pos.h"
#include "core/wire/client_message.h"
#include "core/wire/session_records.h"
#include "server/state/reply_slot.h"

namespace varnok {

struct EditRequest {
  PlayerUuid player;
  BlockPos pos;
  MaterialId material = 0;
};

struct PunchRequest {
  PlayerUuid player;
  uint64_t entity = 0;
};

struct UseRequest {
  PlayerUuid player;
  // None for a use at open sky.
  std::optional<BlockPos> pos;
};

struct ActionRequest {
  std::string action;
  PlayerUuid player;
  bool pressed = false;
};

struct SettingChange {
  std::string setting;  // qualified: mod id, ":", the setting's own id
  PlayerUuid player;
  uint32_t value = 0;
};

struct ChatRequest {
  PlayerUuid player;
  std::string text;
};

struct DialogEventRequest {
  PlayerUuid player;
  std::string form;
  wire::DialogInput event;
};

struct PlacementRequest {
  PlayerUuid player;
  wire::ClientMessage::Place place;
};

// How a mod's block write covers the block.
enum class CellWriteKind : uint16_t {
  Block = 0,  // the whole block
  Cell = 1,   // one cell
  Part = 2,   // the cells of `mask`
};

struct CellWrite {
  CellWriteKind kind = CellWriteKind::Block;
  MaterialId material = 0;
  // A block position, or a cell position for a one-cell write.
  std::array<int32_t, 3> pos{};
  uint32_t mask = 0;  // Part only
  friend bool operator==(const CellWrite&, const CellWrite&) = default;
};

// The material goes into the masked cells; the block's other cells stay.
struct CellMerge {
  MaterialId material = 0;
  BlockPos pos;
  uint32_t mask = 0;
  friend bool operator==(const CellMerge&, const CellMerge&) = default;
};

struct ModEdit {
  std::string domain;
  // Index 0 is a write, 1 a merge.
  std::variant<CellWrite, CellMerge> edit;
  // The mod whose `set_block` asked for it; empty for the engine's stamps.
  std::string maker = {};
};

// What became of a mod's edit: queued, refused for what it asked (a whole
// material in part, a poisoned queue), or past the mod's share of the tick.
enum class ModEditPush : uint8_t { Queued, Refused, OverShare };

// What the chunk-serving step answers one request with.
struct ChunkAnswer {
  // The chunk blob, or the summary bytes for a summary request.
  std::vector<uint8_t> data;
  std::optional<std::vector<uint8_t>> fluid;
  wire::Rgb8 tint{128, 128, 128};
  std::optional<wire::ChunkFog> fog;
  // Nothing around the chunk lets light or sight through.
  bool sealed = false;
  // The chunk's light, written right after its data, when serving did not
  // change it (a chunk lit afresh sends its light to every watcher instead).
  std::optional<std::vector<uint8_t>> light;
};

// None is an empty answer: nothing to deliver.
using ChunkReply = std::optional<ChunkAnswer>;

// The pending-request bound of the chunk-request queue, and what one take
// serves of it.
inline constexpr size_t kChunkRequestBound = 512;
inline constexpr size_t kChunkRequestsPerTake = 22;
inline constexpr size_t kSummariesPerTake = 5;

struct ChunkRequest {
  std::string domain;
  ReplySender<ChunkReply> reply;
  ChunkPos pos;
  bool summary = false;
  uint8_t level = 0;
};

}  // namespace varnok
