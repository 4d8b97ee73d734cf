// The server's material table taken in: every per-material lookup rebuilt from
// scratch, the block atlas built and handed to the renderer with the material
// tints, and every held chunk queued to be meshed again with them.
#include <algorithm>

#include "client/app/app.h"
#include "core/log.h"

namespace varnok::client {

namespace {

constexpr const char* kTarget = "client::app";

}  // namespace

void App::offer_material_table(net::NetEvent::MaterialTextures table) {
  if (offered_table_ && tables_passed_over_++ == 0) {
    log::warn(kTarget, "the server sent material tables faster than they are taken; only the last is installed");
  }
  offered_table_ = std::move(table);
}

void App::install_offered_table() {
  if (!offered_table_) return;
  const Clock::time_point now = clock();
  // A clock that went backwards counts as time passed.
  if (table_installed_at_ && now >= *table_installed_at_ && now - *table_installed_at_ < kTableInterval) return;
  net::NetEvent::MaterialTextures table = std::move(*offered_table_);
  offered_table_.reset();
  table_installed_at_ = now;
  install_atlas(table.materials, table.textures);
}

texture::Atlas App::rebuild_atlas(const std::vector<wire::MaterialEntry>& entries,
                                  const std::map<MaterialId, texture::Image>& textures) {
  uint32_t slots = 1;
  for (const wire::MaterialEntry& e : entries) slots = std::max<uint32_t>(slots, uint32_t{e.material} + 1);
  slots = std::min(slots, kMaxAtlasSlots);

  if (slots <= kPlainAtlasSlots) {
    // Few enough slots for a tile each: the layout every table of modest ids
    // has always had (the coarsest mip levels blend neighbouring tiles, so
    // another layout would shift distant texels).
    std::vector<std::optional<texture::Image>> pictures(slots);
    for (const auto& [id, image] : textures) {
      // Slot 0 is air's and stays empty.
      if (id != 0 && id < slots) pictures[id] = image;
    }
    texture::Atlas atlas = texture::build_atlas(pictures, slots);
    for (const wire::MaterialEntry& e : entries) {
      if ((e.cutout || e.billboard || !e.placeable) && e.material < atlas.see_through.size()) {
        atlas.see_through[e.material] = 1;
      }
    }
    return atlas;
  }

  // Tile 0 is the chequer that every slot without a picture of its own shows
  // (air's among them); each material of the table with a picture gets a tile
  // after it, in id order. The atlas grows with the pictures, not with the ids.
  std::vector<bool> listed(slots, false);
  for (const wire::MaterialEntry& e : entries) {
    if (e.material < slots) listed[e.material] = true;
  }
  std::vector<uint32_t> tile_of(slots, 0);
  std::vector<std::optional<texture::Image>> pictures(1);
  for (const auto& [id, image] : textures) {
    if (id == 0 || id >= slots || !listed[id]) continue;
    tile_of[id] = static_cast<uint32_t>(pictures.size());
    pictures.emplace_back(image);
  }
  const auto tiles = static_cast<uint32_t>(pictures.size());
  texture::Atlas atlas = texture::build_atlas(pictures, tiles);
  const std::vector<texture::SlotMask> tile_masks = std::move(atlas.masks);
  atlas.masks.assign(slots, tile_masks[0]);
  for (uint32_t id = 0; id < slots; ++id) atlas.masks[id] = tile_masks[tile_of[id]];
  atlas.slot_tiles = std::move(tile_of);

  // A tile is bled and its coverage kept once, through the first see-through
  // slot that shows it; the chequer is opaque and needs neither.
  std::vector<uint8_t> tile_marked(tiles, 0);
  atlas.see_through.assign(slots, 0);
  for (const wire::MaterialEntry& e : entries) {
    if (!(e.cutout || e.billboard || !e.placeable) || e.material >= slots) continue;
    const uint32_t tile = atlas.slot_tiles[e.material];
    if (tile == 0 || tile_marked[tile] != 0) continue;
    tile_marked[tile] = 1;
    atlas.see_through[e.material] = 1;
  }
  return atlas;
}

void App::install_atlas(const std::vector<wire::MaterialEntry>& entries,
                        const std::map<MaterialId, texture::Image>& textures) {
  // Every table starts empty, the model icons included: the next interface
  // frame builds those again.
  MaterialTables next;
  MaterialDrawSets& draw = next.draw_sets;
  for (const wire::MaterialEntry& e : entries) {
    const MaterialId id = e.material;
    next.names.insert_or_assign(id, e.id);
    // A server's text, shown as the chat shows its lines.
    next.display_names.insert_or_assign(id, shown_chat_text(e.name.empty() ? e.id : e.name));
    if (e.step_sound) next.step_sounds.insert_or_assign(id, *e.step_sound);
    if (!e.placeable) next.items.insert(id);
    if (e.transparent) draw.transparent.insert(id);
    if (e.cutout) draw.cutout.insert(id);
    if (e.billboard) draw.billboard.insert(id);
    if (e.billboard_cross) draw.cross.insert(id);
    if (e.model) draw.model.insert(id);
    if (e.flicker) draw.flicker.insert(id);
    if (e.whole || e.model) next.whole.insert(id);
    if (e.model) next.block_models.insert_or_assign(id, *e.model);
    if (e.flicker) next.flicker.insert_or_assign(id, std::pair{e.flicker->depth, e.flicker->rate});
    if (e.billboard || e.billboard_cross) next.sprites.insert(id);
    if (e.passable) next.passable.push_back(id);
    if (e.friction != 1.0f) next.friction.push_back({id, e.friction});
  }
  std::sort(next.passable.begin(), next.passable.end());
  std::stable_sort(next.friction.begin(), next.friction.end(),
                   [](const MaterialFriction& a, const MaterialFriction& b) { return a.material < b.material; });

  texture::Atlas atlas = rebuild_atlas(entries, textures);
  // On the GPU it is two textures at most (a second for the interface where the device cannot
  // view one in two formats), each with its mips, a third more: it must fit the share, the
  // farthest meshes giving way. Else every material draws as the chequer of a one-tile atlas.
  const auto gpu_cost = [](const texture::Atlas& a) { return 2 * (a.image.pixels.size() + a.image.pixels.size() / 3 + 64); };
  // The old one is still held while the new one is made.
  if (!gpu_room(gpu_cost(atlas), true)) {
    refuse_for_gpu("the block atlas");
    atlas = rebuild_atlas(entries, {});
  }
  next.atlas_texture_count = atlas.textured_slots;

  const auto wanted = static_cast<unsigned long>(
      std::count_if(entries.begin(), entries.end(), [](const wire::MaterialEntry& e) { return e.texture.has_value(); }));
  const auto got = static_cast<unsigned long>(textures.size());
  if (got < wanted) {
    log::warn(kTarget,
              "textures are missing and those materials will draw as the missing-texture chequer \u2014 the server "
              "offered more than arrived or decoded",
              {{"wanted", wanted}, {"got", got}});
  } else {
    log::info(kTarget, "atlas built", {{"materials", static_cast<unsigned long>(entries.size())}, {"textures", got}});
  }

  next.atlas = AtlasLookup::of(atlas);
  next.atlas_changed = true;
  tables = std::move(next);
  prop_shapes_.clear();

  renderer_.replace_atlas(atlas);
  renderer_.rebuild_material_tints(entries);

  for (const auto& [pos, chunk] : world.chunks) world.remesh.insert(world.remesh.end(), pos);
}

}  // namespace varnok::client
