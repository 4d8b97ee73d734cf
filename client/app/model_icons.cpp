/*
 * Turns block models into flat, shaded triangle lists for the interface and caches them by
 * material. build_model_triangles fills in icons that are still absent, and forget_model_triangles
 * drops those of one model so that a later build makes them again. Both replace the shared cache
 * with a new map rather than edit it, so a holder of the old pointer keeps an unchanged set.
 */
#include "client/app/model_icons.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "client/app/app.h"
#include "client/ui/pictures.h"

namespace varnok::client {

namespace {

constexpr std::string_view kIconTexturePrefix = "model-icon:";

struct Kept {
  std::array<model::ModelVertex, 3> corners;
  float depth = 0;
  uint8_t grey = 255;
};

}  // namespace

ModelIcon triangle_list(const model::Model& model, std::shared_ptr<const ui::TextureHandle> texture) {
  ModelIcon icon;
  icon.texture = std::move(texture);
  std::vector<Kept> kept;
  const std::vector<uint32_t>& idx = model.indices;
  const size_t count = model.vertices.size();
  for (size_t i = 0; i + 3 <= idx.size(); i += 3) {
    // A triangle with an index past the vertices is skipped alone; the loop bound likewise ignores
    // one or two leftover indices.
    if (idx[i] >= count || idx[i + 1] >= count || idx[i + 2] >= count) continue;
    const auto& a = model.vertices[idx[i]].position;
    const auto& b = model.vertices[idx[i + 1]].position;
    const auto& c = model.vertices[idx[i + 2]].position;
    const std::array<float, 3> u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const std::array<float, 3> v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const std::array<float, 3> n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    // Facing away from a viewer on the +x, +y, +z side.
    if (!(n[0] + n[1] + n[2] > 0)) continue;
    Kept k{{model.vertices[idx[i]], model.vertices[idx[i + 1]], model.vertices[idx[i + 2]]}, 0, 255};
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (length > 0) {
      // Top faces are brightest and +z faces darkest: straight up gives 1.0 and grey 255, +x gives
      // 0.78 and 198, +z gives 0.6 and 153.
      const float s = std::min(0.6f + 0.18f * std::max(n[0] / length, 0.0f) + 0.4f * std::max(n[1] / length, 0.0f), 1.0f);
      k.grey = static_cast<uint8_t>(std::clamp(s * 255.0f, 0.0f, 255.0f));
    }
    for (const auto* p : {&a, &b, &c}) k.depth += (*p)[0] + (*p)[1] + (*p)[2];
    kept.push_back(k);
  }
  // A larger coordinate sum is nearer the viewer, so far triangles come first and near ones paint
  // over them. Ties keep the model's order.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Kept& l, const Kept& r) { return std::strong_order(l.depth, r.depth) < 0; });
  for (const Kept& k : kept) {
    // Stops while base + 2 still fits a 32-bit index.
    if (icon.vertices.size() > std::numeric_limits<uint32_t>::max() - 3) break;
    const auto base = static_cast<uint32_t>(icon.vertices.size());
    for (const model::ModelVertex& corner : k.corners) {
      const auto& p = corner.position;
      // A box of -1.5..1.5 in x and z and 0..3 in y just fills the unit square: (1.5, 0, 1.5)
      // lands at (0.5, 1) and (-1.5, 3, -1.5) at (0.5, 0).
      icon.vertices.push_back({{0.5f + (p[0] - p[2]) / 6.0f, 0.5f + ((p[0] + p[2]) / 2.0f - (p[1] - 1.5f)) / 6.0f},
                               corner.uv,
                               {k.grey, k.grey, k.grey, 255}});
    }
    icon.indices.insert(icon.indices.end(), {base, base + 1, base + 2});
  }
  return icon;
}

std::shared_ptr<const ModelIconCache> App::build_model_triangles(ui::UiContext& ui) {
  if (tables.block_models.empty()) return tables.model_icons;
  // Copied from the current cache only once an icon is built, so a call that adds nothing returns
  // the same pointer.
  std::shared_ptr<ModelIconCache> working;
  for (const auto& [material, model_id] : tables.block_models) {
    if (tables.model_icons->contains(material)) continue;
    auto model = pushed.models.find(model_id);
    auto picture = pushed.skins.find(model_id);
    // Nothing is stored for a material lacking its model or skin, so the next call tries it again.
    if (model == pushed.models.end() || picture == pushed.skins.end()) continue;
    const HeldSkin& image = picture->second;
    // Four bytes per pixel, so 16x16 needs 1024; the 64-bit product keeps large sizes from
    // wrapping.
    if (uint64_t{image.width} * image.height * 4 != image.pixels.size()) continue;
    // Keyed by model, so materials sharing a model share one texture.
    std::shared_ptr<const ui::TextureHandle>& texture = model_icon_textures[model_id];
    if (!texture) {
      // Skins are pixel art: a slot magnifies them, and must not blur them.
      ui::ImageData data{std::string(kIconTexturePrefix) + model_id, image.width, image.height,
                         ui::premultiplied(image.pixels), true};
      texture = std::make_shared<const ui::TextureHandle>(ui.load_texture(std::move(data)));
    }
    ModelIcon icon = triangle_list(*model->second, texture);
    icon.model = model_id;
    if (!working) working = std::make_shared<ModelIconCache>(*tables.model_icons);
    working->insert_or_assign(material, std::make_shared<const ModelIcon>(std::move(icon)));
  }
  if (working) tables.model_icons = std::move(working);
  return tables.model_icons;
}

void App::forget_model_triangles(const std::string& model_id) {
  model_icon_textures.erase(model_id);
  const ModelIconCache& cache = *tables.model_icons;
  if (std::none_of(cache.begin(), cache.end(), [&](const auto& e) { return e.second->model == model_id; })) return;
  // The icons go with their texture, and are built again from the new picture.
  auto kept = std::make_shared<ModelIconCache>();
  for (const auto& [material, icon] : cache) {
    if (icon->model != model_id) kept->emplace(material, icon);
  }
  tables.model_icons = std::move(kept);
}

}  // namespace varnok::client
