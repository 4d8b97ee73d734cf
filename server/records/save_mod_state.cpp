#include "server/records/save_mod_state.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"

namespace varnok::handle {
namespace {

constexpr const char* kTarget = "varnok_server::handle";

// The rounds a write belongs to; 0 for a part that had none.
struct RoundNumbers {
  uint64_t containers = 0;
  uint64_t storage = 0;
  uint64_t players = 0;
};

// Ends the round of both parts: marks every name again unless written. Only
// the rounds `of` names end, so the outcome of a write never ends a later round.
void end_rounds(Guarded<ContainerStore>* containers, Guarded<ModStorageCache>* storage,
                Guarded<InventorySaves>* saves, bool written, std::optional<RoundNumbers> of = std::nullopt) {
  if (containers != nullptr)
    if (auto locked = containers->lock();
        locked.ok() && (*locked)->in_round() && (!of || of->containers == (*locked)->round_number()))
      (*locked)->end_round(written);
  if (storage != nullptr)
    if (auto locked = storage->lock();
        locked.ok() && (*locked)->in_round() && (!of || of->storage == (*locked)->round_number()))
      (*locked)->end_round(written);
  if (saves != nullptr)
    if (auto locked = saves->lock(); locked.ok() && (*locked)->in_round && (!of || of->players == (*locked)->rounds)) {
      InventorySaves& players = **locked;
      if (!written) players.marked.merge(players.round);
      players.round.clear();
      players.in_round = false;
    }
}

// Marks the containers held by the players whose views changed since the
// last look. Those players are taken even when they hold nothing: a
// container opened later starts from what its view holds then.
// Taken whatever comes of it, so the players cannot pile up where nothing
// is saved.
void mark_changed_views(Guarded<ContainerStore>* containers, const HeldViews& held) {
  if (held.changed == nullptr) return;
  std::set<PlayerUuid> players;
  if (auto changed = held.changed->lock(); changed.ok()) players = std::exchange(**changed, {});
  if (containers == nullptr || players.empty()) return;
  if (auto store = containers->lock(); store.ok()) (*store)->mark_held_by(players);
}

// Encodes the marked inventories of the players present, as they stand, for
// the round just begun; gives how many. A player who left is not written
// (the leave wrote the record), nor one whose stored record could not be read.
// One whose leave record still waits to be handed stays marked: a copy
// handed first would be overwritten by that older record.
uint64_t take_inventories(const world::ServerWorld& world, const HeldViews& held,
                          const std::map<PlayerUuid, Inventory>* present, std::vector<StagedPlayer>& out,
                          uint64_t& round) {
  // Without the inventories the marks wait for a round that can read them.
  if (present == nullptr) return 0;
  auto locked = held.saves->lock();
  if (!locked.ok()) return 0;
  InventorySaves& saves = **locked;
  saves.in_round = true;
  round = ++saves.rounds;
  std::set<PlayerUuid> waiting;
  for (const PlayerUuid& player : std::exchange(saves.marked, {})) {
    auto inventory = present->find(player);
    if (inventory == present->end() || (held.unsaved != nullptr && held.unsaved->contains(player))) continue;
    if (world.player_waits_to_hand(player)) {
      waiting.insert(player);
      continue;
    }
    out.push_back({player.to_hex(), PlayerRecord::kVersion, world.encode_player(player, inventory->second)});
    saves.round.insert(player);
  }
  saves.marked = std::move(waiting);
  return out.size();
}

SliceSaved save_round(world::ServerWorld& world, Guarded<ContainerStore>* containers,
                      Guarded<ModStorageCache>* storage, SaveSlice container_slice, SaveSlice storage_slice,
                      const HeldViews& held) {
  SliceSaved saved;
  mark_changed_views(containers, held);
  // Left marked: the next save writes what they hold then.
  if (world.writer_blocked()) return {true, 0};
  auto rows = std::make_shared<std::vector<StagedContainer>>();
  auto keys = std::make_shared<std::vector<ModStorageChanges>>();
  auto players = std::make_shared<std::vector<StagedPlayer>>();
  bool fresh = false;
  bool last = true;
  uint64_t staged_containers = 0;
  uint64_t staged_keys = 0;
  uint64_t staged_players = 0;
  uint64_t marked = 0;
  RoundNumbers numbers;
  {
    // Both rounds begin in the same save step, so both hold one tick's state.
    auto held_storage = storage != nullptr ? std::optional(storage->lock()) : std::nullopt;
    auto held_containers = containers != nullptr ? std::optional(containers->lock()) : std::nullopt;
    ModStorageCache* cache = held_storage && held_storage->ok() ? &***held_storage : nullptr;
    ContainerStore* store = held_containers && held_containers->ok() ? &***held_containers : nullptr;
    // A part that cannot be locked keeps its marks; the other saves on.
    bool players_under_way = false;
    size_t players_marked = 0;
    if (held.saves != nullptr)
      if (auto saves = held.saves->lock(); saves.ok()) {
        players_under_way = (*saves)->in_round;
        players_marked = (*saves)->marked.size();
        numbers.players = (*saves)->rounds;
        staged_players = (*saves)->round.size();
      }
    const bool under_way =
        (cache != nullptr && cache->in_round()) || (store != nullptr && store->in_round()) || players_under_way;
    if (!under_way) {
      if ((cache == nullptr || cache->marked() == 0) && (store == nullptr || store->marked() == 0) &&
          players_marked == 0) {
        saved.idle = true;
        return saved;
      }
      fresh = true;
      if (cache != nullptr) cache->begin_round();
      // Taken when a marked container is held or an inventory is to be
      // written, and kept until the round has read them all: a click
      // meanwhile waits, so the containers and inventories are one moment's.
      std::optional<Result<GuardedLock<std::map<PlayerUuid, Inventory>>>> inventories;
      auto present = [&]() -> std::map<PlayerUuid, Inventory>* {
        if (held.inventories == nullptr) return nullptr;
        if (!inventories) inventories.emplace(held.inventories->lock());
        return inventories->ok() ? &***inventories : nullptr;
      };
      if (store != nullptr) {
        // The world's numbering as the round began; the world itself moves between ticks.
        auto translation = std::make_shared<const MaterialTranslation>(world.store().translation());
        store->begin_round(
            [translation](const std::string& name, const Slots& slots, const std::optional<std::string>& maker) {
              return world::ServerWorld::container_row(*translation, name, slots, maker);
            },
            [&](std::string_view name, const PlayerUuid& holder) -> const Slots* {
              std::map<PlayerUuid, Inventory>* views = present();
              if (views == nullptr) return nullptr;
              auto inventory = views->find(holder);
              return inventory != views->end() ? inventory->second.view(name) : nullptr;
            });
      }
      if (players_marked != 0) staged_players = take_inventories(world, held, present(), *players, numbers.players);
    }
    if (cache != nullptr && cache->in_round()) {
      *keys = cache->take_round(storage_slice.records, storage_slice.weight);
      last = last && cache->round_left() == 0;
      staged_keys = cache->round_taken();
      marked += cache->marked();
      numbers.storage = cache->round_number();
    }
    if (store != nullptr && store->in_round()) {
      store->take_round(container_slice.records, container_slice.weight,
                        [&](const std::string& name, std::optional<std::vector<uint8_t>> row) {
                          rows->push_back({name, ContainerRecord::kVersion, std::move(row)});
                        });
      last = last && store->round_left() == 0;
      staged_containers = store->round_given();
      marked += store->marked();
      numbers.containers = store->round_number();
    }
  }
  if (held.saves != nullptr)
    if (auto saves = held.saves->lock(); saves.ok()) marked += (*saves)->marked.size();
  saved.left = !last || marked != 0;
  saved.began = fresh;
  saved.ended = last;
  saved.last_write = world.write(
      "save mod state",
      [rows, keys, players, fresh, last, staged_containers, staged_keys, staged_players](WorldStore& s)
          -> StoreResult<void> {
        VARNOK_TRY(s.stage_mod_state(fresh, *rows, *keys, *players));
        if (last) VARNOK_TRY(s.commit_staged_mod_state(staged_containers, staged_keys, staged_players));
        return {};
      },
      [containers, storage, saves = held.saves, last, staged_containers, staged_keys, staged_players, numbers](
          world::ServerWorld&, const StoreResult<void>& written) {
        if (written.ok()) {
          if (last) end_rounds(containers, storage, saves, true, numbers);
          return;
        }
        log::error_chain(kTarget, "could not save containers, mod storage and inventories: ",
                         written.error().to_error(),
                         {{"containers", staged_containers}, {"keys", staged_keys}, {"players", staged_players}});
        // Marked again as they stand now: the next round writes them then.
        end_rounds(containers, storage, saves, false, numbers);
      });
  return saved;
}

}  // namespace

SliceSaved save_mod_state(world::ServerWorld& world, Guarded<ContainerStore>* containers,
                          Guarded<ModStorageCache>* storage, SaveSlice container_slice, SaveSlice storage_slice,
                          HeldViews held) {
  return save_round(world, containers, storage, container_slice, storage_slice, held);
}

SliceSaved save_all_mod_state(world::ServerWorld& world, Guarded<ContainerStore>* containers,
                              Guarded<ModStorageCache>* storage, HeldViews held) {
  end_rounds(containers, storage, held.saves, false);
  return save_round(world, containers, storage, kWholeSave, kWholeSave, held);
}

void save_time_of_day(world::ServerWorld& world, uint64_t time) {
  // A later save writes a later time.
  if (world.writer_blocked()) return;
  std::array<uint8_t, 8> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(time >> (8 * i));
  world.write(
      "time of day", [bytes](WorldStore& s) { return s.put_meta(kTimeOfDayKey, bytes); },
      [](world::ServerWorld&, const StoreResult<void>& saved) {
        if (!saved.ok()) log::error_chain(kTarget, "could not save the time of day: ", saved.error().to_error());
      });
}

std::optional<uint64_t> stored_time_of_day(std::optional<std::span<const uint8_t>> value, uint64_t day_length) {
  if (!value || value->size() != 8 || day_length == 0) return std::nullopt;
  uint64_t time = 0;
  for (size_t i = 0; i < 8; ++i) time |= uint64_t{(*value)[i]} << (8 * i);
  return time % day_length;
}

}  // namespace varnok::handle
