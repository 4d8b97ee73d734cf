// What the renderer keeps of animated figures: the built-in player rig, the model sets the
// server installed, this frame's figures by model and the skins by model.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/model/model.h"

namespace varnok::client::render {

struct ModelSet {
  model::Model model;
  uint64_t instance_capacity = 256;
  uint64_t instance_count = 0;  // figures queued this frame
};

// One figure to draw this frame.
struct Figure {
  std::array<float, 4> light{};
  std::array<float, 3> offset{};
  float yaw = 0, pitch = 0, pivot = 0, time = 0;
  std::array<float, 3> tint{1, 1, 1};
  uint8_t motion = 0;
  uint8_t right_hand = 0, left_hand = 0;
};

struct SkinPicture {
  std::vector<uint8_t> pixels;  // RGBA8, row-major
  uint32_t width = 0, height = 0;
};

struct SkinnedFigures {
  ModelSet builtin;
  std::vector<Figure> builtin_figures;
  // By model id, in ascending byte order, which is the drawing order.
  std::map<std::string, ModelSet> models;
  std::map<std::string, std::vector<Figure>> figures;
  std::map<std::string, SkinPicture> skins;
};

}  // namespace varnok::client::render
