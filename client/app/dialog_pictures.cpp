// The pictures of the open dialogs, made into interface textures before the dialogs are drawn.
#include "client/app/app.h"

namespace varnok::client {

std::map<std::string, std::map<ContentHash, ui::PictureTexture>> App::dialog_picture_textures(ui::UiContext& ui) {
  std::map<std::string, std::map<ContentHash, ui::PictureTexture>> out;
  for (const auto& [form, dialog] : open_dialogs) {
    std::map<ContentHash, ui::PictureTexture> found = pictures.ensure(ui, varnok::ui::collect_content_hashes(dialog.tree));
    if (!found.empty()) out.emplace(form, std::move(found));
  }
  return out;
}

}  // namespace varnok::client
