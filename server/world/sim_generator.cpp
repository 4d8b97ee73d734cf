/*
 * Passes chunk generation, tint and fog requests to a mod VM and turns its failures into neutral
 * answers, so callers need no error path. Without a VM each method gives its empty answer at once.
 * Only terrain generation reports a failure, through the log and the `failed` flag; tint and fog
 * failures look the same as having no VM.
 */
#include "server/world/sim_generator.h"
#include "core/pos_text.h"

#include "core/log.h"
#include "core/script/mod_vm.h"
#include "core/script/runners/chunk_gen.h"

namespace varnok::world {

namespace {
constexpr const char* kTarget = "varnok_server::world";
}

GeneratedTerrain generate_chunk(script::ModVm& vm, std::string_view domain, uint64_t seed, ChunkPos pos) {
  auto generated = vm.generate_chunk(domain, seed, pos, 0);
  if (!generated) {
    // A mod's failure has had its one event from the VM, which disabled the
    // mod or excused a deadline stop; only the VM's own faults are news here.
    const bool told = generated.error().kind != script::ScriptError::Kind::Vm;
    log::emit(told ? log::Level::Debug : log::Level::Warn, kTarget,
              "chunk generation failed, falling back to air: " + generated.error().message(),
              {{"pos", plain_text(pos)}});
    // The air chunk carries the requested position, so it can take its place in the world like any
    // other; the final `true` marks it as a fallback.
    return {Chunk::uniform(pos, 0), std::nullopt, true};
  }
  return {std::move(generated->chunk), std::move(generated->fluid), false};
}

GeneratedTerrain SimGenerator::generate_with_fluid(std::string_view domain, uint64_t seed, ChunkPos pos) {
  // Not marked failed: without mods, air is the proper terrain.
  if (vm_ == nullptr) return {Chunk::uniform(pos, 0), std::nullopt, false};
  return generate_chunk(*vm_, domain, seed, pos);
}

Tint SimGenerator::chunk_tint(std::string_view domain, uint64_t seed, ChunkPos pos) {
  if (vm_ == nullptr) return {};
  auto tint = vm_->chunk_tint(domain, seed, pos);
  // A failed tinter gives the same default tint as no VM, and nothing is logged here.
  if (!tint) return {};
  return {(*tint)[0], (*tint)[1], (*tint)[2]};
}

std::optional<wire::ChunkFog> SimGenerator::chunk_fog(std::string_view domain, uint64_t seed, ChunkPos pos) {
  if (vm_ == nullptr) return std::nullopt;
  auto fog = vm_->chunk_fog(domain, seed, pos);
  if (!fog) return std::nullopt;
  return std::move(*fog);
}

void SimGenerator::disable_mod(std::string_view mod_id) {
  // Changes the VM's own set of disabled mods, the one `disabled_mods()` reads back.
  if (vm_ != nullptr) vm_->disabled_mods()->disable(mod_id);
}

std::vector<std::string> SimGenerator::disabled_mods() {
  if (vm_ == nullptr) return {};
  return vm_->disabled_mods()->snapshot();
}

}  // namespace varnok::world
