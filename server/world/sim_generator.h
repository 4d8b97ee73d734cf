// The generator the simulation thread falls back to when a chunk is needed on
// the tick: the tick's own mod VM, or plain air when the server runs without
// mods.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/world/server_world.h"

namespace varnok::script {
class ModVm;
}

namespace varnok::world {

// Runs the mods' generators for one chunk. A failure is logged and gives an
// air chunk marked failed, so residency keeps it in memory but never saves it
// as the chunk's terrain.
GeneratedTerrain generate_chunk(script::ModVm& vm, std::string_view domain, uint64_t seed, ChunkPos pos);

class SimGenerator final : public ChunkGenerator {
 public:
  // `vm` may be null; it is borrowed and must outlive the generator.
  explicit SimGenerator(script::ModVm* vm) : vm_(vm) {}

  GeneratedTerrain generate_with_fluid(std::string_view domain, uint64_t seed, ChunkPos pos) override;
  Tint chunk_tint(std::string_view domain, uint64_t seed, ChunkPos pos) override;
  std::optional<wire::ChunkFog> chunk_fog(std::string_view domain, uint64_t seed, ChunkPos pos) override;
  void disable_mod(std::string_view mod_id) override;
  std::vector<std::string> disabled_mods() override;

 private:
  script::ModVm* vm_;
};

}  // namespace varnok::world
