// The world's named containers (a chest, a furnace, a hopper a mod made),
// kept in memory for the whole run and written back by name: the store
// remembers which names changed and which were removed since the last save.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/identity/uuid.h"
#include "core/inventory/slots.h"

namespace varnok {

struct Container {
  // Absent while a player holds the container open: its view then sits among
  // that player's inventory views.
  std::optional<Slots> slots;
  uint64_t size = 0;
  std::optional<PlayerUuid> holder;
};

struct DirtyContainers {
  std::vector<std::string> changed;  // in name order
  std::vector<std::string> removed;  // in name order
};

// Not locked: the server keeps it behind a mutex.
class ContainerStore {
 public:
  // A container read back from the world, with no holder. Replaces one of the
  // same name; marks nothing changed.
  void insert(std::string name, Slots slots);
  const Container* find(std::string_view name) const;

  // Both records are left empty.
  DirtyContainers take_dirty();
  // Puts a name back among the changed or the removed ones, so that the next
  // save writes it again.
  void mark_changed(std::string name);
  void mark_removed(std::string name);

  std::map<std::string, Container, std::less<>> containers;

 private:
  std::set<std::string, std::less<>> changed_;
  std::set<std::string, std::less<>> removed_;
};

}  // namespace varnok
