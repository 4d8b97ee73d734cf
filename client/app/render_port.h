// What the session changes in the renderer: chunk meshes, column
// tints, the material tint table and the cloud pass's column weather. The
// renderer implements it; tests use a recording stand-in.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <optional>
#include <span>
#include <vector>

#include "client/mesher/formats.h"
#include "client/texture/atlas.h"
#include "client/texture/decode.h"
#include "core/cells.h"
#include "core/content_hash.h"
#include "core/model/model.h"
#include "core/pos.h"
#include "core/wire/atmosphere.h"
#include "core/wire/content_tables.h"
#include "core/wire/records.h"
#include "core/wire/session_records.h"

namespace varnok::client {

struct MaterialOpacity {
  MaterialId material = 0;
  float opacity = 0;
  friend bool operator==(const MaterialOpacity&, const MaterialOpacity&) = default;
};

struct CloudsFrame {
  std::optional<wire::CloudDeckSpec> deck;
  wire::CloudState weather;
  std::shared_ptr<const wire::CloudGrid> map;
  uint8_t quality = 1;
  float seconds = 0;
};

class RendererPort {
 public:
  virtual ~RendererPort() = default;

  // Replaces whatever was drawn at the position with this mesh (nothing, when
  // every list is empty). Positions are the mirror's plus the origin shift.
  virtual void upload_chunk_mesh(ChunkPos /*pos*/, const mesher::ChunkMeshData& /*data*/) {}
  // Forgets everything drawn at the position (chunk, fluid and horizon meshes,
  // model and flicker blocks); nothing happens where nothing is stored.
  // Positions are the mirror's plus the origin shift.
  virtual void drop_chunk_mesh(ChunkPos pos) = 0;
  // A chunk column's biome colour, multipliers in 128ths.
  virtual void set_column_tint(int32_t x, int32_t z, wire::Rgb8 tint) = 0;
  virtual void set_material_tints(std::vector<MaterialOpacity> tints) = 0;
  // Uploads a newly built block atlas with its mip chain in place of the old one.
  virtual void replace_atlas(const texture::Atlas& /*atlas*/) {}
  // The per-material colour fields and sway of a new material table.
  virtual void rebuild_material_tints(std::span<const wire::MaterialEntry> /*entries*/) {}
  // Keeps a column's weather record for the cloud pass; none removes it.
  virtual void store_weather(int32_t x, int32_t z, std::optional<wire::ChunkFog> record) = 0;
  // The star field: generated from the world's seed, binned around the
  // domain's place in the universe.
  virtual void reset_stars(uint64_t /*seed*/) {}
  virtual void upload_stars(std::array<int64_t, 3> /*world_position*/) {}
  // The cloud deck's input of one frame: the server's deck, the player's eased
  // weather and weather grid (the same object while it does not change), the
  // `clouds` setting (0 off to 3 fine) and the frame's elapsed seconds.
  virtual void set_clouds(const CloudsFrame& /*clouds*/) {}
  // A model's buffers for drawing figures, and the skin they are drawn with.
  virtual void load_model(const std::string& /*name*/, std::shared_ptr<const model::Model> /*model*/) {}
  virtual void set_figure_skin(const std::string& /*name*/, const texture::Image& /*picture*/) {}
  // A picture that particles may show, by its content hash.
  virtual void set_particle_picture(const ContentHash& /*hash*/, const texture::Image& /*picture*/) {}
};

}  // namespace varnok::client
