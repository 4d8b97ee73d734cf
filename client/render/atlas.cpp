// The block atlas on the GPU and the material tint table the world shader reads by slot.
#include <algorithm>

#include "client/render/renderer.h"

namespace varnok::client::render {

// Each image becomes one mip level, the first being the full side by side picture. An empty list
// still gives a texture with one level, since a level count of 0 isn't valid, but nothing is
// written to it.
gpu::Texture Renderer::create_atlas_texture(const gpu::Device& device, const gpu::Queue& queue, uint32_t side,
                                            std::span<const texture::Image> mips, gpu::TextureFormat format,
                                            std::vector<gpu::TextureFormat> view_formats) {
  gpu::Texture texture = device.create_texture({.label = "atlas",
                                                .size = {side, side, 1},
                                                .mip_level_count = static_cast<uint32_t>(std::max<size_t>(mips.size(), 1)),
                                                .sample_count = 1,
                                                .dimension = gpu::TextureDimension::D2,
                                                .format = format,
                                                .usage = gpu::TextureUsage::TEXTURE_BINDING | gpu::TextureUsage::COPY_DST,
                                                .view_formats = std::move(view_formats)});
  for (size_t level = 0; level < mips.size(); ++level) {
    const texture::Image& image = mips[level];
    // Rows are packed without padding at four bytes a pixel, so a level 16 pixels wide has rows of
    // 64 bytes.
    queue.write_texture(texture, static_cast<uint32_t>(level), {0, 0, 0}, std::as_bytes(std::span(image.pixels)),
                        4 * image.width, image.height, {image.width, image.height, 1});
  }
  return texture;
}

// The world samples the atlas as sRGB, which the GPU turns into linear values. The interface needs
// the same bytes unconverted, so it gets a second view of the one texture where the device
// supports view formats, and otherwise a second texture with the same mips.
AtlasTextures Renderer::upload_atlas(const Gpu& gpu, const texture::Atlas& atlas) {
  std::vector<texture::Image> mips = texture::atlas_mips(atlas);
  AtlasTextures out;
  out.grid = atlas.tiles_per_row;
  out.side = atlas.tiles_per_row * texture::kTileSize;
  std::vector<gpu::TextureFormat> extra;
  // A view in another format is allowed only if the texture named that format when it was created.
  if (gpu.view_formats) extra.push_back(gpu::TextureFormat::Rgba8Unorm);
  out.texture = create_atlas_texture(gpu.device, gpu.queue, out.side, mips, gpu::TextureFormat::Rgba8UnormSrgb, extra);
  // The interface painter reads the stored sRGB bytes as they are.
  if (gpu.view_formats) {
    out.interface_view =
        gpu.device.create_view(out.texture, {.label = "atlas-interface", .format = gpu::TextureFormat::Rgba8Unorm});
  } else {
    out.interface_texture =
        create_atlas_texture(gpu.device, gpu.queue, out.side, mips, gpu::TextureFormat::Rgba8Unorm, {});
    out.interface_view = gpu.device.create_view(out.interface_texture, {.label = "atlas-interface"});
  }
  out.view = gpu.device.create_view(out.texture);
  return out;
}

void Renderer::replace_atlas(const texture::Atlas& new_atlas) {
  // The old textures go when the last bind group naming them does.
  atlas = upload_atlas(gpu, new_atlas);
  // This must be set before the tint table is installed, which writes these tile numbers into its
  // rows.
  atlas_tiles = new_atlas.slot_tiles;
  // The slots' tiles travel with the tint table, which rebinds the world.
  install_material_tints();
  // The viewmodel has a binding of its own, which rebuilding the world's bind group doesn't reach.
  viewmodel.rebind_atlas(gpu, atlas.view, atlas_sampler);
}

// Rows are indexed by slot, so the table is as long as the highest slot plus one: records for
// slots 2 and 5 give six rows, and those without a record keep their default values. No records at
// all still give one row.
void Renderer::rebuild_material_tints(std::span<const MaterialRecord> records) {
  uint32_t rows = 1;
  for (const MaterialRecord& r : records) rows = std::max<uint32_t>(rows, uint32_t{r.slot} + 1);
  std::vector<MaterialTint> table(rows);
  bool tinted = false, swaying = false;
  for (const MaterialRecord& r : records) {
    MaterialTint& row = table[r.slot];
    if (r.has_tint) {
      // A tone of 51 is stored as 0.2, and a period of 0 is raised to 1.
      row.params = {r.tone / 255.0f, static_cast<float>(std::max<uint16_t>(r.period, 1)), 0.0f, 0.0f};
      // Here 128 stands for 1.0, so 64 gives 0.5 and 192 gives 1.5. The fourth value of low is
      // filled in later with the slot's tile.
      row.low = {r.low[0] / 128.0f, r.low[1] / 128.0f, r.low[2] / 128.0f, 0.0f};
      row.high = {r.high[0] / 128.0f, r.high[1] / 128.0f, r.high[2] / 128.0f, 0.0f};
      tinted = true;
    }
    // The sway comes after the tint, whose assignment to params would set this value back to 0.
    if (r.sways) {
      row.params[2] = 1.0f / 12.0f;
      swaying = true;
    }
  }
  material_tints = std::move(table);
  // Opacities that arrived before the atlas keep applying.
  std::vector<FluidOpacity> opacities = std::move(fluid_opacities);
  // The list was moved into a local because this call assigns fluid_opacities anew, and its span
  // must not point into that same vector. The call also uploads the finished table.
  set_fluid_opacities(opacities);
  tint_any = tinted;
  sway_any = swaying;
}

// Brings the wire entries into the record form and leaves the table to the other overload. An
// entry without a tint keeps has_tint unset, so its colours are never read.
void Renderer::rebuild_material_tints(std::span<const wire::MaterialEntry> entries) {
  std::vector<MaterialRecord> records;
  records.reserve(entries.size());
  for (const wire::MaterialEntry& e : entries) {
    MaterialRecord r{.slot = e.material, .sways = e.sway};
    if (e.tint) {
      r.has_tint = true;
      r.period = e.tint->scale;
      r.tone = e.tint->strength;
      r.low = e.tint->low;
      r.high = e.tint->high;
    }
    records.push_back(r);
  }
  rebuild_material_tints(std::span<const MaterialRecord>(records));
}

void Renderer::set_fluid_opacities(std::span<const FluidOpacity> opacities) {
  fluid_opacities.assign(opacities.begin(), opacities.end());
  // The new list replaces the old one entirely: a fluid that is no longer in it goes back to 0.
  for (MaterialTint& row : material_tints) row.params[3] = 0.0f;
  for (const FluidOpacity& o : opacities) {
    // A fluid's slot may lie past the last material, so slot 9 grows a table of four rows to ten.
    if (o.slot >= material_tints.size()) material_tints.resize(size_t{o.slot} + 1);
    // The offset keeps an invisible fluid (1.0) apart from no declared opacity (0).
    material_tints[o.slot].params[3] = 1.0f + o.opacity;
  }
  if (material_tints.empty()) material_tints.resize(1);
  install_material_tints();
}

// Works on a copy, so the rows added for the atlas don't lengthen material_tints itself. Three
// tint rows and ten atlas slots give a buffer of ten rows.
void Renderer::install_material_tints() {
  // Every slot of the atlas has a row, so that its tile can be found; rows
  // past the atlas show tile 0.
  std::vector<MaterialTint> rows = material_tints;
  if (rows.size() < atlas_tiles.size()) rows.resize(atlas_tiles.size());
  // Without tints or an atlas one row remains, as a binding can't be empty.
  if (rows.empty()) rows.resize(1);
  for (size_t slot = 0; slot < rows.size(); ++slot) {
    rows[slot].low[3] = slot < atlas_tiles.size() ? static_cast<float>(atlas_tiles[slot]) : 0.0f;
  }
  material_tint_buffer = gpu.device.create_buffer_init(
      {.label = "material-tints",
       .size = rows.size() * sizeof(MaterialTint),
       .usage = gpu::BufferUsage::STORAGE | gpu::BufferUsage::COPY_DST},
      std::as_bytes(std::span<const MaterialTint>(rows)));
  // The world's bind group still names the previous buffer, so it is rebuilt after each new one.
  rebuild_world_bind_group();
}

}  // namespace varnok::client::render
