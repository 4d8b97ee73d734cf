// The world shader's pipelines for one colour target: the full surfaces and, built when a frame
// first takes one, their short forms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "client/gpu/gpu.h"

namespace varnok::client::render {

struct WorldPipelines {
  // What the world pass draws, each from its own pipeline family.
  enum Kind : size_t { kOpaque, kGlass, kCutout, kFluid, kSprites, kKinds };

  gpu::RenderPipeline opaque;   // "world", fragment_main
  gpu::RenderPipeline glass;    // "world", fragment_glass, blended
  gpu::RenderPipeline cutout;   // "world", fragment_cutout
  gpu::RenderPipeline fluid;    // "fluid"
  gpu::RenderPipeline sprites;  // "sprites"

  // The short forms of every kind for a frame without place fog or flickering lamps in lighting
  // mode `plain_mode`, indexed by the sum of kPlainUntinted (no material tints in the world:
  // "-untinted", else "-plain"), kPlainUnshaded (no cloud shade in the sky: "-unshaded") and
  // kPlainStill (nothing swaying: "-still"), labelled "world", "glass", "cutout", "fluid" and
  // "sprites" with those endings. None when `short_forms` is false.
  static constexpr size_t kPlainUntinted = 1, kPlainUnshaded = 2, kPlainStill = 4, kForms = 8;
  uint8_t plain_mode = 1;
  bool short_forms = true;
  std::array<std::array<gpu::RenderPipeline, kForms>, kKinds> plain;

  // What the short forms are built for: the full ones' bind group layouts (a fluid takes only the
  // first), target format and fluid depth writes, and the families' entry points.
  std::vector<gpu::BindGroupLayout> layouts;
  gpu::TextureFormat format = gpu::TextureFormat::Rgba8UnormSrgb;
  bool fluid_depth_write = false;
  bool shadowed = false;

  const gpu::RenderPipeline& full(Kind kind) const {
    const std::array<const gpu::RenderPipeline*, kKinds> all{&opaque, &glass, &cutout, &fluid, &sprites};
    return *all[kind];
  }
  gpu::RenderPipeline& full(Kind kind) { return const_cast<gpu::RenderPipeline&>(std::as_const(*this).full(kind)); }
};

}  // namespace varnok::client::render
