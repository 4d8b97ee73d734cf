// Test doubles of the seventeen host ports: each records every call as one
// line of text in a log shared by all of them (so the order of calls across
// ports shows), answers with values a test sets, and panics inside the named
// operation on request, which poisons the slot the call holds.
//
//   RecordingPorts ports;
//   ports.world_read->block = BlockRead{2, 0x7FFFFFF};
//   ports.install(vm);
//   ... game.get_block{x=1, y=2, z=3} ...
//   EXPECT_EQ(ports.log->calls, (std::vector<std::string>{"block_at overworld (1,2,3)"}));
//
// Arguments appear as: texts as they are, positions and points as (x,y,z),
// players by their short form, absent values as "none", stacks as
// material*units, records declared elsewhere by their name alone.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/panic.h"
#include "core/script/host_calls.h"
#include "core/script/mod_vm.h"
#include "core/script/ports.h"

namespace varnok::script::testing {

// Each port call follows one path: the override hands its operation name and arguments to
// Recorder::record, which turns them into text through the port_text::of overloads, appends the
// line to the shared PortLog and may panic, and then the override returns whatever its public
// answer field holds. Arguments do not influence the answers, except in the storage port, which
// keeps a real map. RecordingPorts builds the recorders over one log and install hands them to a
// VM. The log and the answer fields have no lock of their own, so a test should touch them while
// no port call is running.
struct PortLog {
  // Grows by one line per recorded call and is not cleared here, so a comparison of the whole
  // vector also sees calls made during a test's setup unless the test clears it first.
  std::vector<std::string> calls;
  // An operation name ("block_at"): that operation panics after recording.
  std::string panic_on;
};

namespace port_text {

inline std::string of(std::string_view s) { return std::string(s); }
inline std::string of(const std::string& s) { return s; }
// Needed for literals and for choices such as sky ? "sky" : "none". Without it a const char* would
// convert to bool sooner than to string_view, and the log would read "true" for any text.
inline std::string of(const char* s) { return s; }
// Bool is an integral type too. This plain function wins over the integral template below, so
// flags appear as true and false instead of 1 and 0.
inline std::string of(bool b) { return b ? "true" : "false"; }
// Writes the shortest text that reads back as the same double, whatever the locale: 1.0 gives "1"
// and 0.25 gives "0.25". The shorter of plain and exponent form is chosen, so 100000.0 gives
// "1e+05", which an expected line has to match. The longest such text has 24 characters, so the
// buffer of 32 always suffices.
inline std::string of(double d) {
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf, d).ptr;
  return std::string(buf, end);
}
inline std::string of(float f) { return of(static_cast<double>(f)); }
// Small integers print as numbers, not characters: a uint8_t of 7 gives "7". Everything is
// decimal, so a cell mask of 0xFF shows as 255.
template <typename I>
  requires std::is_integral_v<I>
std::string of(I i) {
  return std::to_string(i);
}
// No spaces inside the brackets, because record puts a space between arguments and a position
// should stay one word of the line.
inline std::string of(BlockPos p) { return "(" + of(p.x) + "," + of(p.y) + "," + of(p.z) + ")"; }
inline std::string of(const Point& p) { return "(" + of(p[0]) + "," + of(p[1]) + "," + of(p[2]) + ")"; }
inline std::string of(const std::array<float, 2>& p) { return "(" + of(p[0]) + "," + of(p[1]) + ")"; }
inline std::string of(const std::array<float, 3>& p) {
  return "(" + of(p[0]) + "," + of(p[1]) + "," + of(p[2]) + ")";
}
inline std::string of(const PlayerUuid& p) { return p.short_form(); }
inline std::string of(FluidWord w) { return "fluid:" + of(w.bits); }
// Material and units are all that is written, so a test that cares about anything else in a stack
// has to check it by other means.
inline std::string of(const Stack& s) { return of(s.material) + "*" + of(s.units); }
// The prefix sets a key apart from a stack in the same line: a material that prints as 5 is
// "kind:5" as a key, while three units of it as a stack are "5*3".
inline std::string of(const StackKey& k) { return "kind:" + of(k.material); }
// Must stay below the other overloads: the inner call finds those declared above it, and argument
// lookup does not search port_text for standard or script types. A present text "none" gives the
// same output as an absent value.
template <typename T>
std::string of(const std::optional<T>& o) {
  return o ? of(*o) : "none";
}

}  // namespace port_text

// The base of every recorder: the shared log and the recording itself.
class Recorder {
 public:
  // The log must not be null, since record uses it unchecked. Each recorder shares ownership, so
  // the log outlives the RecordingPorts it came from for as long as a recorder is still held
  // elsewhere.
  explicit Recorder(std::shared_ptr<PortLog> log) : log_(std::move(log)) {}

 protected:
  // The fold appends a space and the text of each argument from left to right; with no arguments
  // the line is the operation name alone. For example, record("surface_at", "overworld", 4, -7,
  // 80, 32, true, false) logs "surface_at overworld 4 -7 80 32 true false".
  template <typename... Args>
  void record(std::string_view op, const Args&... args) {
    std::string line(op);
    ((line += " ", line += port_text::of(args)), ...);
    // Comes before the panic check so that the call which panics is still the last line of the
    // log.
    log_->calls.push_back(std::move(line));
    // The whole name has to match, so "set" does not catch "set_fluid". Nothing resets panic_on,
    // so the operation panics on each call until the test changes it. The override gets no further
    // than record, so it neither answers nor keeps its arguments: a storage set that panics leaves
    // the map as it was.
    if (op == log_->panic_on) panic("a test port panicked in " + std::string(op));
  }

 private:
  std::shared_ptr<PortLog> log_;
};

class RecordingLightPort final : public LightPort, Recorder {
 public:
  using Recorder::Recorder;
  uint16_t light = 0;
  uint16_t light_at(std::string_view domain, BlockPos pos) override {
    record("light_at", domain, pos);
    return light;
  }
};

// Writing does not feed back into reading: after set_fluid, fluid_at still answers the word the
// test put here. A test of read after write has to update that field itself.
class RecordingFluidPort final : public FluidPort, Recorder {
 public:
  using Recorder::Recorder;
  FluidWord word;
  bool written = true;
  std::optional<uint8_t> id;
  FluidWord fluid_at(std::string_view domain, BlockPos pos) override {
    record("fluid_at", domain, pos);
    return word;
  }
  bool set_fluid(std::string_view domain, BlockPos pos, FluidWord w) override {
    record("set_fluid", domain, pos, w);
    return written;
  }
  std::optional<uint8_t> fluid_id(std::string_view fluid) override {
    record("fluid_id", fluid);
    return id;
  }
};

class RecordingToolPort final : public ToolPort, Recorder {
 public:
  using Recorder::Recorder;
  std::optional<std::string> tool;
  bool set = true;
  std::optional<std::string> get_tool(const PlayerUuid& player) override {
    record("get_tool", player);
    return tool;
  }
  // An absent tool is logged as "none". The call leaves the tool field alone, so get_tool goes on
  // answering the old value.
  bool set_tool(const PlayerUuid& player, std::optional<std::string_view> t) override {
    record("set_tool", player, t);
    return set;
  }
};

class RecordingInventoryPort final : public InventoryPort, Recorder {
 public:
  using Recorder::Recorder;
  std::vector<Stack> contents;
  // This and taken are returned as they stand, neither limited by the units asked for nor applied
  // to contents. With taken at 8, a take of 5 units answers 8, so a test has to choose numbers
  // that fit its call.
  uint32_t left_over = 0;
  std::optional<Stack> held_stack;
  std::optional<Stack> slot_stack;
  uint32_t taken = 0;
  std::vector<Stack> inventory(const PlayerUuid& player, std::string_view view) override {
    record("inventory", player, view);
    return contents;
  }
  uint32_t give(const PlayerUuid& player, std::string_view view, std::optional<uint32_t> slot,
                const Stack& stack) override {
    record("give", player, view, slot, stack);
    return left_over;
  }
  std::optional<Stack> held(const PlayerUuid& player) override {
    record("held", player);
    return held_stack;
  }
  std::optional<Stack> slot(const PlayerUuid& player, std::string_view view, uint32_t index) override {
    record("slot", player, view, index);
    return slot_stack;
  }
  uint32_t take(const PlayerUuid& player, std::string_view view, std::optional<uint32_t> slot, const StackKey& what,
                uint32_t units) override {
    record("take", player, view, slot, what, units);
    return taken;
  }
};

class RecordingSoundClockPort final : public SoundClockPort, Recorder {
 public:
  using Recorder::Recorder;
  // One count answers play_sound, play_loop and stop_loop alike. A test that needs different
  // counts changes it between calls.
  uint32_t told = 0;
  std::optional<double> day;
  bool clock_set = true;
  uint32_t play_sound(const PlaySpec&) override {
    record("play_sound");
    return told;
  }
  uint32_t play_loop(const LoopSpec&) override {
    record("play_loop");
    return told;
  }
  std::optional<double> time_of_day() override {
    record("time_of_day");
    return day;
  }
  // The fraction is logged without a range check and is not stored in day, so time_of_day is
  // unaffected.
  bool set_time_of_day(double fraction) override {
    record("set_time_of_day", fraction);
    return clock_set;
  }
  uint32_t stop_loop(const StopLoopSpec&) override {
    record("stop_loop");
    return told;
  }
};

class RecordingParticlePort final : public ParticlePort, Recorder {
 public:
  using Recorder::Recorder;
  uint32_t told = 0;
  uint32_t emit_particles(const ParticleSpec&) override {
    record("emit_particles");
    return told;
  }
  uint32_t show_over(const BadgeSpec&) override {
    record("show_over");
    return told;
  }
};

class RecordingDialogPort final : public DialogPort, Recorder {
 public:
  using Recorder::Recorder;
  bool shown = true;
  bool closed = true;
  bool hovered = true;
  // The player comes as text here, so the log shows it exactly as passed, not in the short form
  // used for a PlayerUuid. The tree is left out of the line; the two flags at its end are compact,
  // then update.
  bool show_dialog(std::string_view player, std::string_view form, const UiTree&, bool compact,
                   bool update) override {
    record("show_dialog", player, form, compact, update);
    return shown;
  }
  bool close_dialog(std::string_view player, std::string_view form) override {
    record("close_dialog", player, form);
    return closed;
  }
  // Logs how many lines were given, not what they say: three hover lines end the entry with 3.
  bool set_hover(std::string_view player, const std::vector<HoverLine>& lines) override {
    record("set_hover", player, lines.size());
    return hovered;
  }
};

class RecordingBlockEditPort final : public BlockEditPort, Recorder {
 public:
  using Recorder::Recorder;
  bool queued = true;
  bool set_block(std::string_view domain, BlockPos pos, std::string_view block) override {
    record("set_block", domain, pos, block);
    return queued;
  }
  bool set_cells(std::string_view domain, BlockPos pos, std::string_view block, uint32_t mask) override {
    record("set_cells", domain, pos, block, mask);
    return queued;
  }
  bool merge_cells(std::string_view domain, BlockPos pos, std::string_view block, uint32_t mask) override {
    record("merge_cells", domain, pos, block, mask);
    return queued;
  }
};

class RecordingEntityPort final : public EntityPort, Recorder {
 public:
  using Recorder::Recorder;
  // While this is empty, spawn_entity answers a success that holds no id. The recorder has no way
  // to answer a QuotaRefusal.
  std::optional<EntityId> spawned;
  std::optional<EntitySnapshot> snapshot;
  std::optional<EntityId> body;
  std::optional<EntityId> riding;
  std::vector<EntityId> nearby;
  // Works the other way round from the yes/no answers: empty, the default, means the mount was not
  // refused, and setting a value makes it fail.
  std::optional<MountRefusal> refusal;
  bool yes = true;  // every yes/no operation
  // What the last spawn, change and mount were given.
  Entity spawn_record;
  // Kept because the log line for set_entity holds the id alone. Each call overwrites it, so after
  // two changes just the second can be checked here.
  EntityPatch patch;
  MountOptions mount_options;
  // Empty both before the first call and after a call that clears the abilities; the logged "none"
  // tells the two apart.
  std::optional<PlayerAbilities> abilities;
  Result<std::optional<EntityId>, QuotaRefusal> spawn_entity(const Entity& entity) override {
    record("spawn_entity", entity.source);
    // A copy, so the test can inspect the record after the caller's own has gone.
    spawn_record = entity;
    return spawned;
  }
  bool despawn_entity(EntityId id) override {
    record("despawn_entity", id);
    return yes;
  }
  std::optional<EntitySnapshot> entity(EntityId id) override {
    record("entity", id);
    return snapshot;
  }
  bool set_entity(EntityId id, const EntityPatch& change) override {
    record("set_entity", id);
    patch = change;
    return yes;
  }
  std::optional<EntityId> player_entity(const PlayerUuid& player) override {
    record("player_entity", player);
    return body;
  }
  // Returns nearby unfiltered: neither the radius nor the source is applied, so a test lists
  // exactly the ids the script should get.
  std::vector<EntityId> entities_in_radius(std::string_view domain, Point centre, double radius,
                                           std::optional<std::string_view> source) override {
    record("entities_in_radius", domain, centre, radius, source);
    return nearby;
  }
  uint64_t searched = 0;  // what a radius search says it looks at
  // Leaves no line in the log, so expected calls must not list it, and panic_on cannot make it
  // panic.
  uint64_t entities_searched() override { return searched; }
  bool move_player(const PlayerUuid& player, Point to, std::optional<std::array<float, 2>> look) override {
    // A move without a look ends after the point, with no "none" behind it: "move_player p
    // (1,2,3)" against "move_player p (1,2,3) (90,0)", where p stands for the player's short form.
    if (look) {
      record("move_player", player, to, *look);
    } else {
      record("move_player", player, to);
    }
    return yes;
  }
  bool select_slot(const PlayerUuid& player, uint16_t slot) override {
    record("select_slot", player, slot);
    return yes;
  }
  bool push_player(const PlayerUuid& player, std::array<float, 3> impulse) override {
    record("push_player", player, impulse);
    return yes;
  }
  bool transfer_entity(EntityId id, std::string_view domain, Point to) override {
    record("transfer_entity", id, domain, to);
    return yes;
  }
  bool set_player_abilities(const PlayerUuid& player, const std::optional<PlayerAbilities>& given) override {
    record("set_player_abilities", player, given ? "abilities" : "none");
    abilities = given;
    return yes;
  }
  std::optional<MountRefusal> mount(const PlayerUuid& player, EntityId id, const MountOptions& options) override {
    record("mount", player, id);
    mount_options = options;
    return refusal;
  }
  bool dismount(const PlayerUuid& player) override {
    record("dismount", player);
    return yes;
  }
  std::optional<EntityId> mounted(const PlayerUuid& player) override {
    record("mounted", player);
    return riding;
  }
};

class RecordingDomainPort final : public DomainPort, Recorder {
 public:
  using Recorder::Recorder;
  std::optional<std::string> instance;
  std::optional<DomainSpec> record_answer;
  // Independent of record_answer: by default a domain exists yet has no record, so a test that
  // needs the two to agree sets both.
  bool exists = true;
  bool yes = true;  // set_domain_sky, destroy_domain
  std::optional<std::string> create_instance(std::string_view template_id, std::string_view key) override {
    record("create_instance", template_id, key);
    return instance;
  }
  std::optional<std::string> create_instance_at(std::string_view template_id, std::string_view key,
                                                std::optional<DomainPosition> position) override {
    record("create_instance_at", template_id, key, position ? Point(*position) : Point{});
    return instance;
  }
  std::optional<DomainSpec> domain_record(std::string_view domain) override {
    record("domain_record", domain);
    return record_answer;
  }
  bool set_domain_sky(std::string_view domain, const std::optional<DomainSkySpec>& sky) override {
    record("set_domain_sky", domain, sky ? "sky" : "none");
    return yes;
  }
  bool destroy_domain(std::string_view domain) override {
    record("destroy_domain", domain);
    return yes;
  }
  bool domain_exists(std::string_view domain) override {
    record("domain_exists", domain);
    return exists;
  }
};

// A working store: what is set can be read back.
class RecordingStoragePort final : public StoragePort, Recorder {
 public:
  using Recorder::Recorder;
  // Keyed by mod and then key, so two mods can use the same key without clashing. Tests may fill
  // or inspect it directly, which leaves no line in the log.
  std::map<std::pair<std::string, std::string>, StoredValue> values;
  std::optional<StoredValue> get(std::string_view mod_id, std::string_view key) override {
    record("get", mod_id, key);
    auto it = values.find({std::string(mod_id), std::string(key)});
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  // An absent value erases the entry, and erasing a key that is not there does nothing. The answer
  // is always empty, meaning no refusal, so quota handling cannot be tested through this recorder.
  std::optional<QuotaRefusal> set(std::string_view mod_id, std::string_view key,
                                  const std::optional<StoredValue>& value) override {
    record("set", mod_id, key, value ? "value" : "none");
    if (value) {
      values[{std::string(mod_id), std::string(key)}] = *value;
    } else {
      values.erase({std::string(mod_id), std::string(key)});
    }
    return std::nullopt;
  }
  // Scans the whole map, so the keys come out in the map's sorted order whatever order they were
  // set in. With a1, b1 and a2 stored, the prefix "a" answers a1, a2.
  std::vector<std::string> keys(std::string_view mod_id, std::string_view prefix) override {
    record("keys", mod_id, prefix);
    std::vector<std::string> out;
    for (const auto& [k, v] : values) {
      if (k.first == mod_id && k.second.starts_with(prefix)) out.push_back(k.second);
    }
    return out;
  }
};

class RecordingPlanPort final : public PlanPort, Recorder {
 public:
  using Recorder::Recorder;
  std::optional<PlanCaptureError> capture_error;  // answered when set, else `captured`
  // While null, and with no capture_error set, capture_box answers a success that holds a null
  // pointer. A test of a working capture has to set a plan.
  std::shared_ptr<const Plan> captured;
  std::shared_ptr<const Plan> loaded;
  std::vector<std::string> names;
  bool yes = true;  // save, forget, stamps
  std::vector<SchematicBlock> stamped;  // the last schematic stamp's blocks
  Result<std::shared_ptr<const Plan>, PlanCaptureError> capture_box(std::string_view domain, BlockPos a,
                                                                    BlockPos b) override {
    record("capture_box", domain, a, b);
    if (capture_error) return *capture_error;
    return captured;
  }
  // The plan is neither logged nor kept. Unlike the storage port, load_plan and plan_names do not
  // see what was saved; they answer the loaded and names fields.
  bool save_plan(std::string_view mod_id, std::string_view name, const Plan&) override {
    record("save_plan", mod_id, name);
    return yes;
  }
  std::shared_ptr<const Plan> load_plan(std::string_view mod_id, std::string_view name) override {
    record("load_plan", mod_id, name);
    return loaded;
  }
  std::vector<std::string> plan_names(std::string_view mod_id) override {
    record("plan_names", mod_id);
    return names;
  }
  bool forget_plan(std::string_view mod_id, std::string_view name) override {
    record("forget_plan", mod_id, name);
    return yes;
  }
  bool stamp_plan(std::string_view domain, BlockPos root, const Plan&) override {
    record("stamp_plan", domain, root);
    return yes;
  }
  bool stamp_schematic(std::string_view domain, BlockPos root, const std::vector<SchematicBlock>& blocks) override {
    record("stamp_schematic", domain, root, blocks.size());
    // The line gives just the number of blocks, so the blocks are copied for the test to check one
    // by one. A later stamp replaces them.
    stamped = blocks;
    return yes;
  }
};

class RecordingPlayerPort final : public PlayerPort, Recorder {
 public:
  using Recorder::Recorder;
  // Answers set_hud and chat_to; is_operator has its own field and does not depend on it.
  bool connected = true;
  bool operator_ = false;
  bool set_hud(std::string_view mod_id, const PlayerUuid& player, const HudValues& values) override {
    record("set_hud", mod_id, player, values.size());
    return connected;
  }
  bool is_operator(const PlayerUuid& player) override {
    record("is_operator", player);
    return operator_;
  }
  bool chat_to(const PlayerUuid& player, std::string_view line) override {
    record("chat_to", player, line);
    return connected;
  }
};

class RecordingSkyEffectPort final : public SkyEffectPort, Recorder {
 public:
  using Recorder::Recorder;
  bool connected = true;
  uint32_t told = 0;
  // The pointer is turned into text before recording. Passed as it is, it would convert to bool
  // and log "true" or "false". It is not read through, so the modifier's contents do not show, and
  // null is logged as "none".
  bool set_sky_modifier(const PlayerUuid& player, const SkyModifier* modifier) override {
    record("set_sky_modifier", player, modifier ? "set" : "none");
    return connected;
  }
  uint32_t flash(const FlashSpec&) override {
    record("flash");
    return told;
  }
  uint32_t lightning(const LightningSpec&) override {
    record("lightning");
    return told;
  }
  bool set_precipitation(const PlayerUuid& player, const Precipitation* p) override {
    record("set_precipitation", player, p ? "set" : "none");
    return connected;
  }
  bool set_rainbow(const PlayerUuid& player, const Rainbow* r) override {
    record("set_rainbow", player, r ? "set" : "none");
    return connected;
  }
  bool set_clouds(const PlayerUuid& player, const CloudsSpec* c) override {
    record("set_clouds", player, c ? "set" : "none");
    return connected;
  }
  bool set_cloud_map(const PlayerUuid& player, const CloudMapSpec* m) override {
    record("set_cloud_map", player, m ? "set" : "none");
    return connected;
  }
};

class RecordingContainerPort final : public ContainerPort, Recorder {
 public:
  using Recorder::Recorder;
  bool yes = true;  // make, open, close
  // The outer optional is the answer for the container as a whole, the inner ones are its slots: a
  // value holding {stack, nullopt} is two slots with the second empty, while no value at all is
  // the default.
  std::optional<std::vector<std::optional<Stack>>> slots;
  uint32_t went_in = 0;
  uint32_t taken = 0;
  std::optional<std::vector<Stack>> broken;
  std::optional<PlayerUuid> holder;
  std::vector<std::string> names;
  bool make_container(std::string_view name, uint32_t count) override {
    record("make_container", name, count);
    return yes;
  }
  bool open_container(std::string_view name, const PlayerUuid& player) override {
    record("open_container", name, player);
    return yes;
  }
  bool close_container(std::string_view name, const PlayerUuid& player) override {
    record("close_container", name, player);
    return yes;
  }
  std::optional<std::vector<std::optional<Stack>>> container(std::string_view name) override {
    record("container", name);
    return slots;
  }
  uint32_t container_give(std::string_view name, std::optional<uint32_t> slot, const Stack& stack) override {
    record("container_give", name, slot, stack);
    return went_in;
  }
  uint32_t container_take(std::string_view name, std::optional<uint32_t> slot, const StackKey& what,
                          uint32_t units) override {
    record("container_take", name, slot, what, units);
    return taken;
  }
  std::optional<std::vector<Stack>> break_container(std::string_view name) override {
    record("break_container", name);
    return broken;
  }
  std::optional<PlayerUuid> container_holder(std::string_view name) override {
    record("container_holder", name);
    return holder;
  }
  // The prefix is logged but not applied: names comes back whole, unlike in the storage port's
  // keys, which filters.
  std::vector<std::string> containers(std::string_view prefix) override {
    record("containers", prefix);
    return names;
  }
};

class RecordingWorldReadPort final : public WorldReadPort, Recorder {
 public:
  using Recorder::Recorder;
  // The one answer here that is favourable by default; the reads below it answer nothing until a
  // test sets them.
  Sight sight = Sight::Clear;
  std::optional<BlockRead> block;
  std::optional<SurfaceHit> surface;
  std::optional<AimHit> aim;
  std::optional<PlayerView> view;
  Sight line_of_sight(std::string_view domain, Point from, Point to) override {
    record("line_of_sight", domain, from, to);
    return sight;
  }
  std::optional<BlockRead> block_at(std::string_view domain, BlockPos pos) override {
    record("block_at", domain, pos);
    return block;
  }
  std::optional<SurfaceHit> surface_at(std::string_view domain, int32_t x, int32_t z, int32_t from, uint32_t depth,
                                       bool skip_passable, bool skip_fluid) override {
    record("surface_at", domain, x, z, from, depth, skip_passable, skip_fluid);
    return surface;
  }
  std::optional<AimHit> looking_at(const PlayerUuid& player) override {
    record("looking_at", player);
    return aim;
  }
  std::optional<PlayerView> player_view(const PlayerUuid& player) override {
    record("player_view", player);
    return view;
  }
};

class RecordingPathPort final : public PathPort, Recorder {
 public:
  using Recorder::Recorder;
  std::optional<PathError> error;  // answered when set, else `route`
  // Left empty, and with no error set, find_path answers a success with no steps, which is a
  // different case for the script from a PathError.
  std::vector<BlockPos> route;
  std::optional<SteerStep> step;
  Result<std::vector<BlockPos>, PathError> find_path(std::string_view domain, Point from, Point to,
                                                     const PathOptions& o) override {
    // The four options are logged one by one after the two points, in this order: budget, height,
    // step_up, max_drop.
    record("find_path", domain, from, to, o.budget, o.height, o.step_up, o.max_drop);
    if (error) return *error;
    return route;
  }
  std::optional<SteerStep> steer(std::string_view domain, Point feet, Point target, uint32_t clearance) override {
    record("steer", domain, feet, target, clearance);
    return step;
  }
};

// All seventeen over one log.
struct RecordingPorts {
  // Has to stay the first member. Members are initialized in the order they are declared, and each
  // recorder below copies this pointer. Copying the struct copies the pointers, so both copies
  // share the same recorders and log.
  std::shared_ptr<PortLog> log = std::make_shared<PortLog>();
  std::shared_ptr<RecordingLightPort> light = std::make_shared<RecordingLightPort>(log);
  std::shared_ptr<RecordingFluidPort> fluid = std::make_shared<RecordingFluidPort>(log);
  std::shared_ptr<RecordingToolPort> tool = std::make_shared<RecordingToolPort>(log);
  std::shared_ptr<RecordingInventoryPort> inventory = std::make_shared<RecordingInventoryPort>(log);
  std::shared_ptr<RecordingSoundClockPort> sound_clock = std::make_shared<RecordingSoundClockPort>(log);
  std::shared_ptr<RecordingParticlePort> particle = std::make_shared<RecordingParticlePort>(log);
  std::shared_ptr<RecordingDialogPort> dialog = std::make_shared<RecordingDialogPort>(log);
  std::shared_ptr<RecordingBlockEditPort> block_edit = std::make_shared<RecordingBlockEditPort>(log);
  std::shared_ptr<RecordingEntityPort> entity = std::make_shared<RecordingEntityPort>(log);
  std::shared_ptr<RecordingDomainPort> domain = std::make_shared<RecordingDomainPort>(log);
  std::shared_ptr<RecordingStoragePort> storage = std::make_shared<RecordingStoragePort>(log);
  std::shared_ptr<RecordingPlanPort> plan = std::make_shared<RecordingPlanPort>(log);
  std::shared_ptr<RecordingPlayerPort> player = std::make_shared<RecordingPlayerPort>(log);
  std::shared_ptr<RecordingSkyEffectPort> sky_effect = std::make_shared<RecordingSkyEffectPort>(log);
  std::shared_ptr<RecordingContainerPort> container = std::make_shared<RecordingContainerPort>(log);
  std::shared_ptr<RecordingWorldReadPort> world_read = std::make_shared<RecordingWorldReadPort>(log);
  std::shared_ptr<RecordingPathPort> path = std::make_shared<RecordingPathPort>(log);

  // Fills every slot of the VM, in the order the simulation thread does.
  void install(ModVm& vm) const {
    // The struct keeps its own pointers, so a test can change an answer through them after install
    // and later calls see it. A port added to the struct needs its line here as well, or the VM is
    // not given its recorder.
    vm.set_light_port(light);
    vm.set_fluid_port(fluid);
    vm.set_entity_port(entity);
    vm.set_domain_port(domain);
    vm.set_player_port(player);
    vm.set_sky_effect_port(sky_effect);
    vm.set_container_port(container);
    vm.set_storage_port(storage);
    vm.set_plan_port(plan);
    vm.set_block_edit_port(block_edit);
    vm.set_world_read_port(world_read);
    vm.set_path_port(path);
    vm.set_tool_port(tool);
    vm.set_inventory_port(inventory);
    vm.set_sound_clock_port(sound_clock);
    vm.set_particle_port(particle);
    vm.set_dialog_port(dialog);
  }

  // A live reference that later calls add to. Copy it to compare the log before and after a step.
  const std::vector<std::string>& calls() const { return log->calls; }
};

// Poisons a slot as a panic under its lock would.
template <typename Port>
void poison(HostSlot<Port>& slot) {
  // Catches the panic raised inside, so the test carries on with the slot left poisoned.
  catch_panic([&] {
    // The guard needs a name so that it is still held when the panic unwinds; a temporary would be
    // released at the end of its own statement. Ignoring poison lets the function be used on a
    // slot that is poisoned already.
    auto held = slot.lock_ignoring_poison();
    panic("a test poisons the slot");
  });
}

}  // namespace varnok::script::testing
