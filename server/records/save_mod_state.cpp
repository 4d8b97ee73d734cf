#include "server/records/save_mod_state.h"

#include <array>
#include <string>

#include "core/log.h"

namespace varnok::handle {
namespace {

constexpr const char* kTarget = "varnok_server::handle";

}  // namespace

void save_containers(world::ServerWorld& world, Guarded<ContainerStore>& containers) {
  auto locked = containers.lock();
  if (!locked.ok()) return;
  ContainerStore& store = **locked;
  DirtyContainers dirty = store.take_dirty();
  for (std::string& name : dirty.changed) {
    const Container* container = store.find(name);
    // Gone since it changed, or held open: its slots are a player's view then,
    // and closing it marks it again.
    if (container == nullptr || !container->slots) continue;
    auto saved = world.save_container(name, *container->slots);
    if (!saved.ok()) {
      log::error(kTarget, "could not save container `" + name + "`: " + saved.error().to_error().to_string());
      store.mark_changed(std::move(name));
    }
  }
  for (std::string& name : dirty.removed) {
    auto deleted = world.delete_container(name);
    if (!deleted.ok()) {
      log::error(kTarget, "could not forget container `" + name + "`: " + deleted.error().to_error().to_string());
      store.mark_removed(std::move(name));
    }
  }
}

void flush_mod_storage(world::ServerWorld& world, Guarded<ModStorageCache>& storage) {
  auto locked = storage.lock();
  if (!locked.ok()) return;
  ModStorageCache& cache = **locked;
  for (const ModStorageChanges& mod : cache.take_dirty()) {
    auto saved = world.save_mod_storage(mod.mod_id, mod.changes);
    if (saved.ok()) continue;
    log::error(kTarget, "could not save storage for mod `" + mod.mod_id + "`: " + saved.error().to_error().to_string());
    for (const ModStorageChange& change : mod.changes) cache.mark_dirty(mod.mod_id, change.key);
  }
}

void save_time_of_day(world::ServerWorld& world, uint64_t time) {
  std::array<uint8_t, 8> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(time >> (8 * i));
  auto saved = world.store_calls().timed("time of day", [&] { return world.store().put_meta(kTimeOfDayKey, bytes); });
  if (!saved.ok()) log::error(kTarget, "could not save the time of day: " + saved.error().to_error().to_string());
}

std::optional<uint64_t> stored_time_of_day(std::optional<std::span<const uint8_t>> value, uint64_t day_length) {
  if (!value || value->size() != 8 || day_length == 0) return std::nullopt;
  uint64_t time = 0;
  for (size_t i = 0; i < 8; ++i) time |= uint64_t{(*value)[i]} << (8 * i);
  return time % day_length;
}

}  // namespace varnok::handle
