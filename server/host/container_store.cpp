#include "server/host/container_store.h"

namespace varnok {

void ContainerStore::insert(std::string name, Slots slots) {
  const uint64_t size = slots.slots.size();
  containers.insert_or_assign(std::move(name), Container{std::move(slots), size, std::nullopt});
}

const Container* ContainerStore::find(std::string_view name) const {
  auto it = containers.find(name);
  return it == containers.end() ? nullptr : &it->second;
}

DirtyContainers ContainerStore::take_dirty() {
  DirtyContainers dirty{{changed_.begin(), changed_.end()}, {removed_.begin(), removed_.end()}};
  changed_.clear();
  removed_.clear();
  return dirty;
}

void ContainerStore::mark_changed(std::string name) {
  removed_.erase(name);
  changed_.insert(std::move(name));
}

void ContainerStore::mark_removed(std::string name) {
  changed_.erase(name);
  removed_.insert(std::move(name));
}

}  // namespace varnok
