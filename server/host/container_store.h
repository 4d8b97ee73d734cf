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
  // The mod that made it, saved with it; none for one the engine made, or one
  // stored before makers were kept (it counts against no mod).
  std::optional<std::string> maker = std::nullopt;
};

struct DirtyContainers {
  std::vector<std::string> changed;  // in the order taken
  std::vector<std::string> removed;  // in the order taken
};

// Not locked: the server keeps it behind a mutex.
class ContainerStore {
 public:
  // A new container of `count` empty slots; false (and nothing changes) when
  // the name is taken, so an existing container keeps its size.
  bool make(std::string name, uint64_t count, std::optional<std::string> maker = std::nullopt);
  // Moves the container's slots into `views` and makes `player` its holder.
  // False for an unknown container or one another player holds; true, with
  // nothing moved, for the holder itself.
  bool open(std::string_view name, const PlayerUuid& player, std::vector<Slots>& views);
  // Brings the container's view back out of `views`. False for an unknown
  // container or one `player` does not hold. A view missing from `views` is
  // logged and the container stays held, never emptied: its contents may
  // still come back with the view.
  bool close(std::string_view name, const PlayerUuid& player, std::vector<Slots>& views);
  // The slots of a container nobody holds, marked changed; null otherwise.
  Slots* get_mut(std::string_view name);
  // Names that start with `prefix`, in name order.
  std::vector<std::string> names(std::string_view prefix) const;
  // Removes a container nobody holds and answers its stacks in slot order;
  // none (and nothing removed) for an unknown or held container.
  std::optional<std::vector<Stack>> break_container(std::string_view name);
  // Every container `player` holds, in name order.
  std::vector<std::string> held_by(const PlayerUuid& player) const;
  void mark_all_changed();

  // A container read back from the world, with no holder. Replaces one of the
  // same name; marks nothing changed.
  void insert(std::string name, Slots slots, std::optional<std::string> maker = std::nullopt);
  // The containers `maker` made that exist, wherever they are.
  uint64_t made_by(std::string_view maker) const;
  const Container* find(std::string_view name) const;

  // Both records are left empty.
  DirtyContainers take_dirty();
  // At most `names` marked names weighing at most `slots` (a changed
  // container weighs its slot count, a removed one 1; the first name is
  // taken whatever it weighs), starting after the name the last slice ended
  // on and wrapping round: a container changed on every tick cannot keep the
  // names after it waiting. What is not taken stays marked.
  DirtyContainers take_dirty(size_t names, uint64_t slots);
  size_t marked() const { return changed_.size() + removed_.size(); }
  // Puts a name back among the changed or the removed ones, so that the next
  // save writes it again.
  void mark_changed(std::string name);
  void mark_removed(std::string name);

  std::map<std::string, Container, std::less<>> containers;

 private:
  void count_maker(const std::optional<std::string>& maker, bool added);

  std::map<std::string, uint64_t, std::less<>> made_counts_;
  std::set<std::string, std::less<>> changed_;
  std::set<std::string, std::less<>> removed_;
  // The last name a slice took, of either set.
  std::string slice_after_;
};

}  // namespace varnok
