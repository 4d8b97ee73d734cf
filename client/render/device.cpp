/*
 * Opens the GPU bundle in two steps, adapter then device, and turns a failure of either into a
 * `GpuError` whose kind tells which step failed. The surface format is settled last, and only when
 * a surface was passed in.
 */
#include "client/render/device.h"

namespace varnok::client::render {

std::string GpuError::message() const {
  switch (kind) {
    case Kind::NoAdapter:
      return "no graphics adapter available: " + cause +
             ". This build needs Vulkan, Metal, DX12, or GL. On a headless machine, install a software Vulkan "
             "driver (Mesa's lavapipe) or run the server binary instead \u2014 it needs no GPU at all.";
    case Kind::NoDevice: return "the graphics adapter `" + adapter + "` refused to create a device: " + cause;
    case Kind::Readback: return "could not read the rendered frame back from the GPU: " + cause;
  }
  // Reached only when `kind` holds none of the enumerators; without a `default`, compilers can
  // warn about a newly added kind.
  return cause;
}

Result<Gpu, GpuError> create_device(const gpu::Instance& instance, const gpu::Surface* surface) {
  auto adapter = instance.request_adapter();
  if (!adapter) return GpuError::no_adapter(adapter.error().to_string());
  // Line polygons when offered, nothing else optional; the limits are the context's own.
  uint32_t features = adapter->features & gpu::Feature::POLYGON_MODE_LINE;
  // `features` is already masked by what the adapter offers, so the request can't name a feature
  // it lacks.
  auto device = gpu::Device::open_current_context("varnok-client", features);
  if (!device) return GpuError::no_device(adapter->info.name, device.error().to_string());
  Gpu bundle{.adapter_name = adapter->info.name,
             .backend_name = adapter->info.backend,
             .device = *device,
             .queue = device->queue(),
             .line_polygons = (features & gpu::Feature::POLYGON_MODE_LINE) != 0,
             .view_formats = adapter->view_formats};
  if (surface) {
    auto formats = surface->formats();
    bundle.surface_format = pick_surface_format(formats);
  }
  return bundle;
}

gpu::TextureFormat pick_surface_format(std::span<const gpu::TextureFormat> formats) {
  for (gpu::TextureFormat f : formats) {
    // Order decides among several sRGB formats: the earliest offered wins.
    if (gpu::is_srgb(f)) return f;
  }
  return formats.empty() ? gpu::TextureFormat::Rgba8UnormSrgb : formats.front();
}

}  // namespace varnok::client::render
