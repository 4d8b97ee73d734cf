#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/cells.h"
#include "core/script/ports/records.h"

namespace varnok::script {

// One line shown when a player points at a block of the material.
struct HoverLine {
  MaterialId material = 0;
  std::string line;
  friend bool operator==(const HoverLine&, const HoverLine&) = default;
};

// The player is the text the mod wrote; the host parses it.
class DialogPort {
 public:
  virtual ~DialogPort() = default;

  // `form` is already namespaced; `update` replaces the contents of a dialog
  // that is open. Whether the dialog was shown.
  virtual bool show_dialog(std::string_view player, std::string_view form, const UiTree& tree, bool compact,
                           bool update) = 0;
  // Whether a dialog of that form was open and is closed.
  virtual bool close_dialog(std::string_view player, std::string_view form) = 0;
  // Whether the player text names a connected player and the lines were sent.
  virtual bool set_hover(std::string_view player, const std::vector<HoverLine>& lines) = 0;
};

}  // namespace varnok::script
