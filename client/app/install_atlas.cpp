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

texture::Atlas App::rebuild_atlas(const std::vector<wire::MaterialEntry>& entries,
                                  const std::map<MaterialId, texture::Image>& textures) {
  uint32_t slots = 1;
  for (const wire::MaterialEntry& e : entries) slots = std::max<uint32_t>(slots, uint32_t{e.material} + 1);
  slots = std::min(slots, kMaxAtlasSlots);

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

  renderer_.replace_atlas(atlas);
  renderer_.rebuild_material_tints(entries);

  for (const auto& [pos, chunk] : world.chunks) world.remesh.insert(world.remesh.end(), pos);
}

}  // namespace varnok::client
