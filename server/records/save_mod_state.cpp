#include "server/records/save_mod_state.h"

#include <array>
#include <memory>
#include <utility>
#include <vector>
#include <string>

#include "core/log.h"

namespace varnok::handle {
namespace {

constexpr const char* kTarget = "varnok_server::handle";

}  // namespace

SliceSaved save_containers(world::ServerWorld& world, Guarded<ContainerStore>& containers, SaveSlice slice) {
  SliceSaved saved;
  // Left marked: the next save writes what they hold then.
  if (world.writer_blocked()) return {true, 0};
  auto rows = std::make_shared<std::vector<std::pair<std::string, std::vector<uint8_t>>>>();
  auto removed = std::make_shared<std::vector<std::string>>();
  {
    auto locked = containers.lock();
    if (!locked.ok()) return saved;
    ContainerStore& store = **locked;
    DirtyContainers dirty = store.take_dirty(slice.records, slice.weight);
    for (std::string& name : dirty.changed) {
      const Container* container = store.find(name);
      // Gone since it changed, or held open: its slots are a player's view then,
      // and closing it marks it again.
      if (container == nullptr || !container->slots) continue;
      std::vector<uint8_t> data = world.container_row(name, *container->slots, container->maker);
      rows->emplace_back(std::move(name), std::move(data));
    }
    *removed = std::move(dirty.removed);
    saved.left = store.marked() != 0;
  }
  if (rows->empty() && removed->empty()) return saved;
  saved.last_write = world.write(
      "save containers",
      [rows, removed](WorldStore& s) -> StoreResult<void> {
        auto tx = VARNOK_TRY(s.connection().begin());
        for (const auto& [name, data] : *rows) VARNOK_TRY(s.save_container(name, ContainerRecord::kVersion, data));
        for (const std::string& name : *removed) VARNOK_TRY(s.delete_container(name));
        VARNOK_TRY(tx.commit());
        return {};
      },
      [rows, removed, owner = &containers](world::ServerWorld&, const StoreResult<void>& written) {
        if (written.ok()) return;
        log::error_chain(kTarget, "could not save containers: ", written.error().to_error(),
                         {{"changed", uint64_t{rows->size()}}, {"removed", uint64_t{removed->size()}}});
        // Marked again as they stand now: one removed since stays removed,
        // one made again since stays changed.
        auto locked = owner->lock();
        if (!locked.ok()) return;
        ContainerStore& store = **locked;
        for (const auto& row : *rows)
          if (store.find(row.first) != nullptr) store.mark_changed(row.first);
        for (const std::string& name : *removed)
          if (store.find(name) == nullptr) store.mark_removed(name);
      });
  return saved;
}

SliceSaved flush_mod_storage(world::ServerWorld& world, Guarded<ModStorageCache>& storage, SaveSlice slice) {
  SliceSaved saved;
  if (world.writer_blocked()) return {true, 0};
  std::vector<ModStorageChanges> dirty;
  {
    auto locked = storage.lock();
    if (!locked.ok()) return saved;
    dirty = (*locked)->take_dirty(slice.records, slice.weight);
    saved.left = (*locked)->marked() != 0;
  }
  for (ModStorageChanges& mod : dirty) {
    auto changes = std::make_shared<const ModStorageChanges>(std::move(mod));
    saved.last_write = world.write(
        "save mod storage", [changes](WorldStore& s) { return s.apply_mod_storage(changes->mod_id, changes->changes); },
        [changes, owner = &storage](world::ServerWorld&, const StoreResult<void>& written) {
          if (written.ok()) return;
          log::error_chain(kTarget, "could not save storage for mod `" + changes->mod_id +
                                  "`: ", written.error().to_error());
          // Marked again: the next flush writes the keys' values as they are then.
          auto locked = owner->lock();
          if (!locked.ok()) return;
          for (const ModStorageChange& change : changes->changes) (*locked)->mark_dirty(changes->mod_id, change.key);
        });
  }
  return saved;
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
