// The world's named containers (a chest, a furnace, a hopper a mod made),
// kept in memory for the whole run and written back by name: the store
// remembers which names changed and which were removed since the last save.
#pragma once

#include <cstdint>
#include <functional>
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
  size_t marked() const { return changed_.size() + removed_.size(); }
  // Puts a name back among the changed or the removed ones, so that the next
  // save writes it again.
  void mark_changed(std::string name);
  void mark_removed(std::string name);
  // Marks changed every container one of `players` holds: a held container's
  // slots change in its holder's view, where the store does not see them.
  void mark_held_by(const std::set<PlayerUuid>& players);

  // ---- A save round: the marked names as they stood at one tick ----
  // A save that takes several ticks writes every name marked when its round
  // began, as it was then: a container changed meanwhile is encoded, the
  // first time it changes, before the change. So a move between two
  // containers is on disk whole or not at all, however the round is sliced.
  // The marks start afresh: what changes during the round is the next
  // round's. `encode` makes a container's row.
  using RoundEncode =
      std::function<std::vector<uint8_t>(const std::string& name, const Slots& slots,
                                         const std::optional<std::string>& maker)>;
  // The slots of a container a player holds open: its holder's view of it,
  // or null when there is none.
  using HeldSlots = std::function<const Slots*(std::string_view name, const PlayerUuid& holder)>;
  // A marked container a player holds is encoded from its holder's view at
  // once: its slots go on changing there, out of the store's sight. One
  // whose view `held` cannot find is left out, and its close marks it again.
  void begin_round(RoundEncode encode, const HeldSlots& held = {});
  bool in_round() const { return round_.active; }
  // Counts the rounds begun, so that the outcome of one write can tell
  // whether the round it belonged to is still the one under way.
  uint64_t round_number() const { return rounds_; }
  // The round's names not yet taken.
  size_t round_left() const { return round_.changed.size() + round_.removed.size(); }
  // How many names the round has handed to a take so far.
  uint64_t round_given() const { return round_.given; }
  // Up to `names` of the round's names weighing at most `slots` (a changed
  // container weighs its slot count, a removed one 1; the first name is
  // taken whatever it weighs), in name order, each with its row as it stood
  // when the round began: none when it was not there then. A container a
  // player held then goes as its holder's view was; one whose view was not
  // found is taken but not handed over.
  using RoundTake = std::function<void(const std::string& name, std::optional<std::vector<uint8_t>> row)>;
  void take_round(size_t names, uint64_t slots, const RoundTake& take);
  // Ends the round. Unwritten, every name of the round is marked again, as
  // changed or removed by what it is now, so the next round writes it.
  void end_round(bool written);

  std::map<std::string, Container, std::less<>> containers;

 private:
  void count_maker(const std::optional<std::string>& maker, bool added);

  std::map<std::string, uint64_t, std::less<>> made_counts_;
  // The containers players hold now, by name: few, where the containers are many.
  std::map<std::string, PlayerUuid, std::less<>> held_;
  std::set<std::string, std::less<>> changed_;
  std::set<std::string, std::less<>> removed_;

  // Encodes `name` as it stands, once, when it is among the round's names
  // not yet taken: called before anything changes it. A row, not a copy of
  // the slots: a full chest's stacks take far more memory than its row.
  void keep_for_round(std::string_view name);
  // A container as the round began: absent (no row, not held), held, or its row.
  struct KeptRow {
    bool held = false;
    std::optional<std::vector<uint8_t>> row;
    uint64_t size = 0;
  };
  struct Round {
    bool active = false;
    RoundEncode encode;
    std::set<std::string, std::less<>> changed;  // not yet taken
    std::set<std::string, std::less<>> removed;  // not yet taken
    std::vector<std::string> taken;
    uint64_t given = 0;
    // Names not yet taken that changed since the round began, as they were then.
    std::map<std::string, KeptRow, std::less<>> kept;
  };
  Round round_;
  uint64_t rounds_ = 0;
};

}  // namespace varnok
