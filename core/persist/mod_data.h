// What each mod keeps in the world database beside the chunks: its key/value
// storage, the maps its world pre-pass made, and its plans. The store's
// operations on these tables are `WorldStore` members (core/persist/store.h);
// the stored layouts are here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/detgen/map.h"
#include "core/error.h"
#include "core/plan.h"
#include "core/wire/error.h"

namespace varnok {

// A value a mod keeps under a key: text, a number or a flag. Stored as its
// variant index (0, 1, 2) and then the text, the little-endian float or the
// flag byte.
using StorageValue = std::variant<std::string, double, bool>;

// A mod's keys, ascending byte-wise.
using ModStorage = std::map<std::string, StorageValue, std::less<>>;

// One change of a batch: a value to write, or none to delete the key.
struct ModStorageChange {
  std::string key;
  std::optional<StorageValue> value;
};

// One mod's changes, in key order.
struct ModStorageChanges {
  std::string mod_id;
  std::vector<ModStorageChange> changes;
};

// A container's row for the staging of a save: none deletes the row.
struct StagedContainer {
  std::string name;
  uint8_t version = 0;
  std::optional<std::vector<uint8_t>> data;
};

// A present player's record for the same staging, the player's uuid in hex.
struct StagedPlayer {
  std::string uuid;
  uint8_t version = 0;
  std::vector<uint8_t> data;
};

// The most a stored plan may decompress to.
inline constexpr size_t kPlanBytesLimit = 0x110000;

std::vector<uint8_t> encode_storage_value(const StorageValue& value);
Result<StorageValue, wire::WireError> decode_storage_value(std::span<const uint8_t> bytes);

// The compact form of a plan before compression. Bytes after the last entry
// are ignored when decoding.
std::vector<uint8_t> encode_plan(const Plan& plan);
Result<Plan, wire::WireError> decode_plan(std::span<const uint8_t> bytes);

// A plan read back from the store must be one a capture could have made: a
// box of at least one block on each axis, at most 65,536 names and entries,
// every entry inside the box and naming a name it has. A stamp or a summary
// indexes with these numbers, so anything else is refused as unreadable.
std::optional<std::string> plan_fault(const Plan& plan);

}  // namespace varnok
