// The place control pressed with nothing placed: an entity in front of the
// block hears of it first, then the block (or nothing) does; a use nobody
// handles is answered by what the player holds.
#include <optional>
#include <string>

#include "core/script/dispatch.h"
#include "core/script/mod_vm.h"
#include "core/script/runners/tick_hooks.h"
#include "server/tick/digging.h"
#include "server/tick/edit_apply.h"
#include "server/tick/mod_failures.h"
#include "server/tick/world_parts.h"
#include "server/tick/joins.h"
#include "server/tick/placing.h"

namespace varnok::tick {

namespace {

std::optional<std::string> fallback_text(const SharedTables& tables, const std::optional<Stack>& held) {
  if (!held) return "nothing selected to build with";
  if (tables.item_materials.contains(held->material)) return "that is not something you can build with";
  return std::nullopt;
}

// The entity the player's own reach ray meets before any block, if any.
std::optional<script::AimEntity> aimed_entity(TickContext& ctx, TickFrame& frame, const PlayerUuid& player,
                                              const std::string& domain) {
  if (!ctx.parts) return std::nullopt;
  auto body = ctx.shared.player_body(player);
  if (!body) return std::nullopt;
  auto entities = ctx.parts->entities.read();
  if (!entities.ok()) return std::nullopt;
  AimTarget hit = WorldLease::aim(frame.the_world(), &**entities, domain, body->chunk, body->body, body->eye,
                                  body->look[0], body->look[1], player);
  if (!hit) return std::nullopt;
  if (auto* entity = std::get_if<script::AimEntity>(&*hit)) return *entity;
  return std::nullopt;
}

class Use {
 public:
  Use(TickContext& ctx, TickFrame& frame, UseRequest request) : ctx_(ctx), frame_(frame), request_(request) {}

  void run() {
    const PlayerUuid& player = request_.player;
    SharedState& shared = ctx_.shared;
    const std::string domain = shared.copy_player_domain(player);
    const std::optional<Stack> held = shared.held_stacks(player).first;
    fallback_ = fallback_text(shared.tables, held);

    if (auto entity = aimed_entity(ctx_, frame_, player, domain)) {
      lend(ctx_, frame_);
      script::HookAnswer answer = hook_vm(ctx_) ? hook_vm(ctx_)->run_on_use_entity({player, entity->entity, entity->owner, held})
                                          : script::HookAnswer{};
      take_back(ctx_, frame_);
      disable_failed_mods(answer.failures, "mod disabled after an on_use_entity failure: ");
      if (!answer.allowed) return settle(answer);
    }

    script::UseEvent event{player, domain, std::nullopt, held};
    if (request_.pos) {
      const BlockPos c = *request_.pos;
      // Checked before the chunk is loaded: a player who left uses nothing,
      // and a cell beyond the world's edge is never loaded.
      const auto eye = shared.player_eye(player);
      if (!eye) return;
      if (!in_reach(eye->first, eye->second, {c.x, c.y, c.z}) || !inside_world({c.x, c.y, c.z})) {
        return say("that is too far away");
      }
      const CellPos cell{c.x, c.y, c.z};
      auto chunk = frame_.the_world().ensure_chunk(domain, chunk_of(cell), ctx_.generator);
      if (!chunk.ok()) return say_fallback();
      const std::optional<MaterialId> material = (*chunk)->cell_material(cell);
      if (!material || *material == kAir) return say_fallback();
      event.cell = script::UseEvent::Cell{cell.x, cell.y, cell.z, *material};
    }
    lend(ctx_, frame_);
    script::HookAnswer answer = hook_vm(ctx_) ? hook_vm(ctx_)->run_on_use(event) : script::HookAnswer{};
    take_back(ctx_, frame_);
    disable_failed_mods(answer.failures, "mod disabled after an on_use failure: ");
    if (answer.allowed) return say_fallback();
    settle(answer);
  }

 private:
  // A handled use: its text, silence for an empty one, the fallback for false.
  void settle(const script::HookAnswer& answer) {
    if (!answer.refusal) return say_fallback();
    if (!answer.refusal->empty()) say(*answer.refusal);
  }
  void say_fallback() {
    if (fallback_) say(*fallback_);
  }
  void say(std::string_view text) { ctx_.shared.push_chat_line(request_.player, std::string(text)); }

  TickContext& ctx_;
  TickFrame& frame_;
  UseRequest request_;
  std::optional<std::string> fallback_;
};

}  // namespace

void use_blocks(TickContext& ctx, TickFrame& frame) {
  for (UseRequest& request : paced(frame, ctx.memory.paces.uses, ctx.shared.take_uses())) Use(ctx, frame, request).run();
}

}  // namespace varnok::tick
