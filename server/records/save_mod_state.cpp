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

void save_containers(world::ServerWorld& world, Guarded<ContainerStore>& containers) {
  // Left marked: the next save writes what they hold then.
  if (world.writer_blocked()) return;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> changed;
  std::vector<std::string> removed;
  {
    auto locked = containers.lock();
    if (!locked.ok()) return;
    ContainerStore& store = **locked;
    DirtyContainers dirty = store.take_dirty();
    for (std::string& name : dirty.changed) {
      const Container* container = store.find(name);
      // Gone since it changed, or held open: its slots are a player's view then,
      // and closing it marks it again.
      if (container == nullptr || !container->slots) continue;
      std::vector<uint8_t> data = world.container_row(name, *container->slots, container->maker);
      changed.emplace_back(std::move(name), std::move(data));
    }
    removed = std::move(dirty.removed);
  }
  // A name whose write failed is marked again for the next save to try.
  auto remark = [owner = &containers](std::string name, bool gone) {
    auto locked = owner->lock();
    if (!locked.ok()) return;
    if (gone) (*locked)->mark_removed(std::move(name));
    else (*locked)->mark_changed(std::move(name));
  };
  for (auto& [name, data] : changed) {
    world.write(
        "save container",
        [name, data = std::move(data)](WorldStore& s) {
          return s.save_container(name, ContainerRecord::kVersion, data);
        },
        [name, remark](world::ServerWorld&, const StoreResult<void>& saved) {
          if (saved.ok()) return;
          log::error_chain(kTarget, "could not save container `" + name + "`: ", saved.error().to_error());
          remark(name, false);
        });
  }
  for (std::string& name : removed) {
    world.write(
        "delete container", [name](WorldStore& s) { return s.delete_container(name); },
        [name, remark](world::ServerWorld&, const StoreResult<void>& deleted) {
          if (deleted.ok()) return;
          log::error_chain(kTarget, "could not forget container `" + name + "`: ", deleted.error().to_error());
          remark(name, true);
        });
  }
}

void flush_mod_storage(world::ServerWorld& world, Guarded<ModStorageCache>& storage) {
  if (world.writer_blocked()) return;
  std::vector<ModStorageChanges> dirty;
  {
    auto locked = storage.lock();
    if (!locked.ok()) return;
    dirty = (*locked)->take_dirty();
  }
  for (ModStorageChanges& mod : dirty) {
    auto changes = std::make_shared<const ModStorageChanges>(std::move(mod));
    world.write(
        "save mod storage", [changes](WorldStore& s) { return s.apply_mod_storage(changes->mod_id, changes->changes); },
        [changes, owner = &storage](world::ServerWorld&, const StoreResult<void>& saved) {
          if (saved.ok()) return;
          log::error_chain(kTarget, "could not save storage for mod `" + changes->mod_id +
                                  "`: ", saved.error().to_error());
          // Marked again: the next flush writes the keys' values as they are then.
          auto locked = owner->lock();
          if (!locked.ok()) return;
          for (const ModStorageChange& change : changes->changes) (*locked)->mark_dirty(changes->mod_id, change.key);
        });
  }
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
