#include "server/tick/dialog_events.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "core/script/mod_vm.h"
#include "server/tick/mod_failures.h"

namespace varnok::tick {

namespace {

using Input = wire::DialogInput;

SplitMode split_of(uint8_t click) {
  switch (click) {
    case 1:
      return SplitMode::Grain;  // right: one block's worth, or one item
    case 3:
      return SplitMode::One;  // shift-right: one unit
    default:
      return SplitMode::All;
  }
}

void queue_view_slots(TickContext& ctx, const PlayerUuid& player) {
  if (!ctx.shared.push_messages(player, ctx.shared.view_slots_message(player)).delivered) {
    ctx.memory.view_slots_owed.insert(player);
  }
}

// View slots an outbox refused in an earlier tick.
void resend_owed_view_slots(TickContext& ctx) {
  for (const PlayerUuid& player : std::exchange(ctx.memory.view_slots_owed, {})) {
    if (ctx.shared.player_chunk(player)) queue_view_slots(ctx, player);
  }
}

void settle(TickContext& ctx, DialogEventRequest& request) {
  const PlayerUuid& player = request.player;
  if (auto* chiselled = std::get_if<Input::Chiselled>(&request.event.value)) {
    chiselled->chiselled_cells =
        runtime_cells(ctx.shared.tables.material_mapping, std::move(chiselled->chiselled_cells));
  }
  std::optional<std::string> owner = ctx.forms->owner_of(player, request.form);
  if (!owner) return;
  std::vector<std::string> held = ctx.forms->containers_held(player);
  std::optional<std::string_view> container;
  if (!held.empty()) container = held.front();

  std::optional<Stack> dropped;
  bool closing = false;
  if (const auto* clicked = std::get_if<Input::Clicked>(&request.event.value)) {
    if (ctx.shared.apply_inventory_click(player, clicked->view, clicked->slot, clicked->click, container)) {
      queue_view_slots(ctx, player);
    }
  } else if (std::holds_alternative<Input::Closed>(request.event.value)) {
    if (ctx.forms->close_containers(player)) ctx.shared.mark_inventory_changed(player);
    if (ctx.shared.put_back_carried(player)) queue_view_slots(ctx, player);
    closing = true;
  } else if (const auto* drop = std::get_if<Input::Dropped>(&request.event.value)) {
    // The stack comes off the server's own cursor; what the client thinks it carries is never trusted.
    dropped = ctx.shared.split_carried(player, split_of(drop->click));
    if (!dropped) return;
  }

  bool taken = false;
  if (script::ModVm* vm = hook_vm(ctx)) {
    script::HookAnswer answer =
        vm->run_on_dialog_event(script::DialogEvent{*owner, player, request.form, request.event, dropped});
    disable_failed_mods(answer.failures, "mod disabled after an on_dialog_event failure: ");
    taken = answer.taken;
  }
  if (dropped) {
    if (!taken) ctx.shared.give_unclaimed_drops(player, std::move(*dropped));
    queue_view_slots(ctx, player);
  }
  // The player asked to close it: it closes, whatever the mod did with the
  // news. A mod that closed it has already told the client; one that kept it,
  // reopened it, failed or was disabled would otherwise hold the player
  // behind it with no way out.
  if (closing && ctx.forms->owner_of(player, request.form)) {
    ctx.forms->close_dialog(player, request.form);
    ctx.shared.push_message(player, wire::ServerMessage{wire::ServerMessage::CloseDialog{request.form}});
  }
}

std::string disabled_dialogs_text(std::string_view mod) {
  return "the mod `" + std::string(mod) +
         "` failed and is disabled for the rest of this session, so its dialogs were closed (the server's log says "
         "why)";
}

// A disabled mod hears no more dialog events, so nothing would ever close
// the windows it left open: the server closes them itself, as if the player
// had, and says why, once a player and mod however many it had open.
void close_dialogs_of_disabled_mods(TickContext& ctx) {
  script::ModVm* vm = hook_vm(ctx);
  if (vm == nullptr || ctx.forms == nullptr || vm->disabled_mods() == nullptr) return;
  const std::vector<std::string> disabled = vm->disabled_mods()->snapshot();
  if (disabled.size() == ctx.memory.disabled_mods_closed) return;
  ctx.memory.disabled_mods_closed = disabled.size();
  std::set<std::pair<PlayerUuid, std::string>> told;
  for (const HeldDialog& held : ctx.forms->held_dialogs()) {
    if (!std::binary_search(disabled.begin(), disabled.end(), held.owner)) continue;
    if (ctx.forms->close_containers(held.player)) ctx.shared.mark_inventory_changed(held.player);
    if (ctx.shared.put_back_carried(held.player)) queue_view_slots(ctx, held.player);
    ctx.forms->close_dialog(held.player, held.form);
    ctx.shared.push_message(held.player, wire::ServerMessage{wire::ServerMessage::CloseDialog{held.form}});
    if (told.emplace(held.player, held.owner).second) {
      ctx.shared.push_message(held.player, wire::ServerMessage{wire::ServerMessage::Chat{
                                               std::nullopt, disabled_dialogs_text(held.owner)}});
    }
  }
}

}  // namespace

std::vector<uint16_t> runtime_cells(const ClientMaterialMap& mapping, std::vector<uint16_t> cells) {
  if (mapping.pass_through) return cells;
  std::map<uint16_t, uint16_t> runtime_of;
  for (size_t id = 0; id < mapping.table.size(); ++id) {
    if (mapping.table[id] != ClientMaterialMap::kNone) runtime_of.emplace(mapping.table[id], static_cast<uint16_t>(id));
  }
  for (uint16_t& cell : cells) {
    if (cell == 0) continue;
    auto it = runtime_of.find(cell);
    cell = it == runtime_of.end() ? ClientMaterialMap::kUnknown : it->second;
  }
  return cells;
}

void run_dialog_events(TickContext& ctx, TickFrame& frame) {
  resend_owed_view_slots(ctx);
  std::vector<DialogEventRequest> events =
      paced(frame, ctx.memory.paces.dialog_events, ctx.shared.take_dialog_events());
  if (ctx.forms != nullptr) {
    for (DialogEventRequest& event : events) settle(ctx, event);
  }
  close_dialogs_of_disabled_mods(ctx);
  take_back(ctx, frame);
}

}  // namespace varnok::tick
