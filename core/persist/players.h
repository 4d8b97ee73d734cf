// Player inventories and world containers as rows of the world database. Every
// material is written as the world's own id, so a saved chest keeps its meaning
// when mods come and go. A stack that cannot be named either way is left out
// (saving) or dropped (loading) and counted; the caller decides how to report it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/cells.h"
#include "core/error.h"
#include "core/inventory/inventory.h"
#include "core/inventory/slots.h"
#include "core/inventory/stack.h"
#include "core/persist/idmap.h"

namespace varnok {

// One stack as it lies on disk, materials as world ids.
struct StoredStack {
  uint16_t material = 0;
  uint32_t units = 0;
  std::optional<uint32_t> shape;
  std::optional<std::string> detail;
  // Exactly 27 in anything written; a stored count is checked on decoding.
  std::optional<std::vector<uint16_t>> cells;

  // The runtime stack, or nothing when it cannot be restored (an unknown
  // material, no units, air, a cell list that is not 27 long).
  std::optional<Stack> decode(const MaterialTranslation& translation) const;
  // The 27 cells as world ids (air stays 0); nothing when one has no world id.
  static std::optional<std::array<uint16_t, kCellsPerBlock>> encode_cells(const BlockCells& cells,
                                                                          const MaterialTranslation& translation);
  // The stack named for disk; nothing when its material or a cell has no world id.
  static std::optional<StoredStack> of(const Stack& stack, const MaterialTranslation& translation);

  friend bool operator==(const StoredStack&, const StoredStack&) = default;
};

struct PlayerRecordError {
  enum class Kind : uint8_t { NoMigration, Undecodable };
  Kind kind = Kind::NoMigration;
  uint8_t version = 0;

  std::string message() const;
  Error to_error() const { return Error(message()); }
  friend bool operator==(const PlayerRecordError&, const PlayerRecordError&) = default;
};

struct ContainerRecordError {
  enum class Kind : uint8_t { NoMigration, Undecodable };
  Kind kind = Kind::NoMigration;
  uint8_t version = 0;

  std::string message() const;
  Error to_error() const { return Error(message()); }
  friend bool operator==(const ContainerRecordError&, const ContainerRecordError&) = default;
};

// Encoded record bytes (without the version byte) and the stacks left out.
struct EncodedRecord {
  std::vector<uint8_t> body;
  uint64_t left_out = 0;
};

struct PlayerRecord {
  static constexpr uint8_t kVersion = 3;

  struct Decoded {
    Inventory inventory;
    uint64_t not_restored = 0;
  };

  // Every view and the carried stack.
  static EncodedRecord encode(const Inventory& inventory, const MaterialTranslation& translation);
  // `body` is the blob after its version byte; the stored views are laid over
  // `base`, a fresh inventory for the player.
  static Result<Decoded, PlayerRecordError> decode(uint8_t version, std::span<const uint8_t> body, Inventory base,
                                                   const MaterialTranslation& translation);
};

struct ContainerRecord {
  // 3 adds the mod that made the container after the slots, so what a mod
  // keeps is counted against it across restarts; rows of 1 and 2 have none.
  static constexpr uint8_t kVersion = 3;

  struct Decoded {
    Slots slots;
    uint64_t not_restored = 0;
    // None for a container written before makers were kept, or made by the
    // engine rather than a mod.
    std::optional<std::string> maker;
  };

  static EncodedRecord encode(const Slots& slots, const MaterialTranslation& translation,
                              const std::optional<std::string>& maker = std::nullopt);
  // A row of `size` slots named `name`; stored stacks past the size are dropped
  // and counted.
  static Result<Decoded, ContainerRecordError> decode(uint8_t version, std::span<const uint8_t> body,
                                                      std::string name, uint32_t size,
                                                      const MaterialTranslation& translation);
  // The same, with as many slots as the row was saved with.
  static Result<Decoded, ContainerRecordError> decode(uint8_t version, std::span<const uint8_t> body,
                                                      std::string name, const MaterialTranslation& translation);

 private:
  static Result<Decoded, ContainerRecordError> decode_sized(uint8_t version, std::span<const uint8_t> body,
                                                            std::string name, std::optional<uint32_t> size,
                                                            const MaterialTranslation& translation);
};

}  // namespace varnok
