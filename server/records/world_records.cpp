// Players and world-owned containers in the store. The store keeps the bytes;
// this side puts the format byte in front of them, reads it back, and turns
// rows that cannot be used into errors or warnings the caller can act on.
#include <utility>

#include "core/identity/uuid.h"
#include "core/log.h"
#include "server/world/server_world.h"

namespace varnok::world {
namespace {

constexpr const char* kTarget = "varnok_server::world";
// Logged for players and containers alike, so the field beside it (`player` or `container`) tells
// which row lost stacks.
constexpr const char* kUnnamedStacks = "some stacks hold a material this world cannot name and were not saved";

// Byte 0 is the version and the body follows, so an empty body still gives a row of one byte. That
// is why the loaders can treat a row of no bytes as broken rather than as an empty record.
std::vector<uint8_t> with_format_byte(uint8_t version, std::span<const uint8_t> body) {
  std::vector<uint8_t> data;
  data.reserve(body.size() + 1);
  data.push_back(version);
  data.insert(data.end(), body.begin(), body.end());
  return data;
}

}  // namespace

// A queued record wins over the stored row, because it is newer or still being written; reading
// the row instead would bring back an old inventory. The result has three outcomes: an error, an
// empty optional for a player with no row, or the decoded record built on `base`.
StoreResult<std::optional<PlayerRecord::Decoded>> ServerWorld::load_player(const PlayerUuid& uuid, Inventory base) {
  std::optional<std::vector<uint8_t>> stored;
  if (auto queued = queued_players_.find(uuid); queued != queued_players_.end()) {
    stored = queued->second.data;
  } else {
    auto row = store_calls_.timed("load player", [&] { return store_.load_player(uuid); });
    if (!row.ok()) return std::move(row).error();
    stored = std::move(row).value();
  }
  if (!stored) return std::optional<PlayerRecord::Decoded>{};
  const std::vector<uint8_t>& data = *stored;
  // Has to come before decoding, which reads data[0].
  if (data.empty()) return StoreError::player_record(uuid.to_hex(), "the stored row is empty");
  auto decoded = PlayerRecord::decode(data[0], std::span(data).subspan(1), std::move(base), store_.translation());
  if (!decoded.ok()) return StoreError::player_record(uuid.to_hex(), decoded.error().message());
  return std::optional<PlayerRecord::Decoded>(std::move(decoded).value());
}

std::vector<uint8_t> ServerWorld::encode_player(const PlayerUuid& uuid, const Inventory& inventory) const {
  EncodedRecord encoded = PlayerRecord::encode(inventory, store_.translation());
  if (encoded.left_out > 0) {
    log::warn(kTarget, kUnnamedStacks, {{"player", uuid.to_hex()}, {"dropped", encoded.left_out}});
  }
  return with_format_byte(PlayerRecord::kVersion, encoded.body);
}

// Writes at once, past the queue. On success a record still queued for this player is older and is
// dropped, so that no later batch writes it over this one; on failure it stays queued.
StoreResult<void> ServerWorld::save_player(const PlayerUuid& uuid, const Inventory& inventory) {
  // A queued record with the writer is older; it must not land after this one.
  if (auto queued = queued_players_.find(uuid); queued != queued_players_.end() && queued->second.handed != 0)
    settle_writes();
  const std::vector<uint8_t> data = encode_player(uuid, inventory);
  auto saved = store_calls_.timed("save player", [&] { return store_.save_player(uuid, PlayerRecord::kVersion, data); });
  if (saved.ok()) queued_players_.erase(uuid);
  return saved;
}

// Encodes now, so later changes to the inventory do not reach the queued bytes. The new record
// starts as neither handed out nor failed. If the one it replaces is with the writer under id 7,
// the new one holds 0, and the completion for 7 leaves it alone.
void ServerWorld::queue_player(const PlayerUuid& uuid, const Inventory& inventory) {
  queued_players_.insert_or_assign(uuid, QueuedPlayer{encode_player(uuid, inventory), false, 0});
}

// Counts the records save_queued_players could still pick: with five queued and two at the writer,
// it gives 3.
size_t ServerWorld::players_to_hand() const {
  size_t n = 0;
  for (const auto& [uuid, queued] : queued_players_) n += queued.handed == 0 ? 1 : 0;
  return n;
}

// Without a running writer the batch tells what was stored or failed. With one, `written` counts
// rows handed over, not yet stored, and a failure comes later through `report`.
ServerWorld::PlayerBatch ServerWorld::save_queued_players(size_t limit, PlayerReport report) {
  PlayerBatch batch;
  // The records wait queued, the latest of each player replacing the last.
  if (writer_blocked()) return batch;
  using Rows = std::vector<std::pair<PlayerUuid, std::vector<uint8_t>>>;
  // Shared, because the write and its completion may both run after this call has returned. The
  // bytes are copied, so queue_player can replace an entry while its old data is being written.
  auto rows = std::make_shared<Rows>();
  for (const auto& [uuid, queued] : queued_players_) {
    // Counts chosen rows, not visited ones: with a limit of 2 and the first entry already at the
    // writer, the next two free entries are taken.
    if (rows->size() >= limit) break;
    // Already with the writer: read back from here until it is written.
    if (queued.handed != 0) continue;
    rows->emplace_back(uuid, queued.data);
  }
  if (rows->empty()) return batch;
  // Takes the store as a parameter, so the same code runs on `store_` here or on the store it is
  // given when handed over.
  auto write_rows = [rows](WorldStore& store) -> StoreResult<void> {
    std::vector<WorldStore::PlayerRow> list;
    list.reserve(rows->size());
    for (const auto& [uuid, data] : *rows) list.push_back({uuid, PlayerRecord::kVersion, data});
    return store.save_players(list);
  };
  if (!writer_.running()) {
    const StoreResult<void> outcome = store_calls_.timed("save player", [&] { return write_rows(store_); });
    // The chosen records all have `handed` at 0, so id 0 makes players_written settle each of
    // them.
    return players_written(*rows, 0, outcome);
  }
  const Handed handed = hand("save player", write_rows,
                             [rows, report](ServerWorld& world, uint64_t id, const StoreResult<void>& outcome) {
                               PlayerBatch done = world.players_written(*rows, id, outcome);
                               if (!outcome.ok() && report) report(done);
                             });
  // Marks the records as taken: the next batch skips them, and players_written finds them again by
  // this id.
  for (const auto& [uuid, data] : *rows) queued_players_.at(uuid).handed = handed.id;
  batch.written = rows->size();
  return batch;
}

// Settles one write, matching records by id. Written ones leave the queue; failed ones go back to
// `handed` 0, so load_player still finds them and a later batch tries again.
ServerWorld::PlayerBatch ServerWorld::players_written(std::span<const std::pair<PlayerUuid, std::vector<uint8_t>>> rows,
                                                      uint64_t id, const StoreResult<void>& outcome) {
  PlayerBatch done;
  for (const auto& [uuid, data] : rows) {
    auto it = queued_players_.find(uuid);
    // Queued again since (the player came and went): the newer record stays.
    if (it == queued_players_.end() || it->second.handed != id) continue;
    if (outcome.ok()) {
      queued_players_.erase(it);
      ++done.written;
      continue;
    }
    it->second.handed = 0;
    // Tested before the flag is set, so a record that fails twice is in `failed` both times but in
    // `first_failures` only once. Queueing the player anew resets this.
    if (!it->second.failed) done.first_failures.push_back(uuid);
    it->second.failed = true;
    done.failed.push_back(uuid);
  }
  if (!outcome.ok()) done.error = outcome.error();
  return done;
}

// Only a failed read of the store fails the whole load. A row that is empty or does not decode is
// logged and skipped, and the others still load.
StoreResult<LoadedContainers> ServerWorld::load_containers(const ContainerSlotCount& slot_count) {
  auto rows = store_calls_.timed("load containers", [&] { return store_.load_containers(); });
  if (!rows.ok()) return std::move(rows).error();
  LoadedContainers loaded;
  for (auto& [name, data] : *rows) {
    if (data.empty()) {
      log::warn(kTarget, "a container row is empty and was skipped", {{"container", name}});
      continue;
    }
    // Without a callback, or when it gives no count for this name, the record is decoded without a
    // fixed slot count.
    const std::optional<uint32_t> count = slot_count ? slot_count(name) : std::nullopt;
    const auto body = std::span<const uint8_t>(data).subspan(1);
    auto decoded = count ? ContainerRecord::decode(data[0], body, name, *count, store_.translation())
                         : ContainerRecord::decode(data[0], body, name, store_.translation());
    if (!decoded.ok()) {
      log::warn(kTarget, "could not read a container: " + decoded.error().message(), {{"container", name}});
      continue;
    }
    loaded.dropped += decoded->not_restored;
    // Copies the name, so it has to stay ahead of the next statement, which moves the name away.
    if (decoded->maker) loaded.makers.insert_or_assign(name, std::move(*decoded->maker));
    loaded.containers.emplace_back(std::move(name), std::move(decoded->slots));
  }
  return loaded;
}

std::vector<uint8_t> ServerWorld::container_row(std::string_view name, const Slots& slots,
                                               const std::optional<std::string>& maker) const {
  return container_row(store_.translation(), name, slots, maker);
}

// Uses only what it is passed, so a row can be encoded without a ServerWorld, given a translation.
// Stacks the translation cannot name are left out and counted in one warning; the row is still
// made.
std::vector<uint8_t> ServerWorld::container_row(const MaterialTranslation& translation, std::string_view name,
                                               const Slots& slots, const std::optional<std::string>& maker) {
  EncodedRecord encoded = ContainerRecord::encode(slots, translation, maker);
  if (encoded.left_out > 0) {
    log::warn(kTarget, kUnnamedStacks, {{"container", name}, {"dropped", encoded.left_out}});
  }
  return with_format_byte(ContainerRecord::kVersion, encoded.body);
}

// Encodes before the timed call, so the recorded time covers the store alone. The version goes to
// the store as its own argument and also stands in byte 0, which is the one load_containers
// decodes by.
StoreResult<void> ServerWorld::save_container(std::string_view name, const Slots& slots,
                                             const std::optional<std::string>& maker) {
  const std::vector<uint8_t> data = container_row(name, slots, maker);
  return store_calls_.timed("save container",
                            [&] { return store_.save_container(name, ContainerRecord::kVersion, data); });
}

StoreResult<void> ServerWorld::delete_container(std::string_view name) {
  return store_calls_.timed("delete container", [&] { return store_.delete_container(name); });
}

// From here down the calls go straight to the store, with no format byte added here, and its
// result is returned unchanged. The label is the name the call is recorded under.
StoreResult<ModStorage> ServerWorld::load_mod_storage(std::string_view mod_id) {
  return store_calls_.timed("load mod storage", [&] { return store_.load_mod_storage(mod_id); });
}

StoreResult<void> ServerWorld::save_mod_storage(std::string_view mod_id, std::span<const ModStorageChange> changes) {
  return store_calls_.timed("save mod storage", [&] { return store_.apply_mod_storage(mod_id, changes); });
}

StoreResult<std::vector<std::string>> ServerWorld::plan_names(std::string_view mod_id) {
  return store_calls_.timed("plan names", [&] { return store_.list_plans(mod_id); });
}

StoreResult<std::optional<Plan>> ServerWorld::load_plan(std::string_view mod_id, std::string_view name) {
  return store_calls_.timed("load plan", [&] { return store_.load_plan(mod_id, name); });
}

StoreResult<void> ServerWorld::save_plan(std::string_view mod_id, std::string_view name, const Plan& plan) {
  return store_calls_.timed("save plan", [&] { return store_.save_plan(mod_id, name, plan); });
}

StoreResult<bool> ServerWorld::delete_plan(std::string_view mod_id, std::string_view name) {
  return store_calls_.timed("delete plan", [&] { return store_.delete_plan(mod_id, name); });
}

}  // namespace varnok::world
