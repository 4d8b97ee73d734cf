// Asking the mods' handlers of one hook and folding their answers.
//
// Handlers are asked in list order, each under a fresh instruction budget,
// skipping disabled mods. The veto convention: false refuses, a text refuses
// with that text (an empty text refuses silently), anything else allows, and
// the first refusal ends the asking. A table answer may carry `drops` (block
// id to units per block), which replaces what a dug block yields. A handler
// that fails, or answers something unreadable, is disabled for the life of the
// VM; its failure never refuses the action.
//
// A dispatch made while mod code is already running (a host function calling
// back into mods) shares that entry's budget: a budget overrun or a memory
// error met by a handler then belongs to the entry, not to the handler's mod,
// which is neither disabled nor blamed; the asking stops there and the running
// entry meets the overrun itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/script/lua.h"
#include "core/script/script_error.h"

namespace varnok::script {

class ModVm;

// One handler to ask: the mod's plain handler of the hook, or its handler
// scoped to listed materials.
struct HandlerEntry {
  std::string mod_id;
  bool scoped = false;
};

// The refusal text a handler may give, in bytes.
inline constexpr size_t kRefusalLimit = 512;

struct HookAnswer {
  // (mod id, error) for each handler that failed or answered unreadably, in call order.
  std::vector<std::pair<std::string, ScriptError>> failures;
  // The refusing handler's text; empty refuses silently; absent for a plain false.
  std::optional<std::string> refusal;
  // What the dig yields: (qualified block id, units per block), by id then units.
  std::optional<std::vector<std::pair<std::string, uint32_t>>> drops;
  bool allowed = true;
  // Whether the owner of a dialog kept what the player handed it.
  bool taken = false;
};
using VetoAnswer = HookAnswer;

// Asks the entries in order and folds their answers. With `observe_only`,
// false and text answers are ignored and every handler is asked.
HookAnswer call_handler(ModVm& vm, std::string_view hook, std::vector<HandlerEntry> entries, const lua::Ref& event,
                        bool observe_only);

// The plain handlers of the mods listed under `list_key` (text entries, from
// 1 to the first nil), asked in veto mode; a missing list allows.
HookAnswer ask_all(ModVm& vm, std::string_view hook, const char* list_key, const lua::Ref& event);
// The same for hooks that only report what happened.
HookAnswer notify_all(ModVm& vm, std::string_view hook, const char* list_key, const lua::Ref& event);

// Event tables, fresh for each asking and shared by its handlers.
using PlayerUuidBytes = std::array<uint8_t, 32>;

// {player = 64 lowercase hex digits}
Result<lua::Ref, lua::Failure> player_event(ModVm& vm, const PlayerUuidBytes& player);

struct DigEvent {
  PlayerUuidBytes player{};
  std::string domain;  // "overworld" or an instance's name
  int32_t x = 0, y = 0, z = 0;  // the dug cell
  uint16_t material = 0;
  uint8_t brush = 0;  // 0 block, 1 subnode, 2 whole
};
// {player, domain, x, y, z, material, brush = "block" | "subnode" | "whole"}
Result<lua::Ref, lua::Failure> dig_event(ModVm& vm, const DigEvent& dig);

struct DomainCrossing {
  uint64_t entity = 0;
  std::string from;
  std::string to;
};
// Builds {entity, from, to} and asks the hook's list in veto mode; an event
// that cannot be built allows.
HookAnswer run_domain_crossing(ModVm& vm, std::string_view hook, const char* list_key, const DomainCrossing& crossing);

}  // namespace varnok::script
