// The game window's GPU device bundle and the ways opening it can fail.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "client/gpu/gpu.h"
#include "core/error.h"

namespace varnok::client::render {

// One per game window; copies share the device and queue.
struct Gpu {
  std::string adapter_name;
  std::string backend_name;
  gpu::Device device;
  gpu::Queue queue;
  // Absent when no surface was given; users read that as Rgba8UnormSrgb.
  std::optional<gpu::TextureFormat> surface_format;
  bool line_polygons = false;
  bool view_formats = false;

  gpu::TextureFormat target_format() const {
    return surface_format.value_or(gpu::TextureFormat::Rgba8UnormSrgb);
  }
};

struct GpuError {
  enum class Kind { NoAdapter, NoDevice, Readback };
  Kind kind = Kind::NoAdapter;
  std::string adapter;  // NoDevice only
  std::string cause;

  static GpuError no_adapter(std::string cause) { return {Kind::NoAdapter, {}, std::move(cause)}; }
  static GpuError no_device(std::string adapter, std::string cause) {
    return {Kind::NoDevice, std::move(adapter), std::move(cause)};
  }
  static GpuError readback(std::string cause) { return {Kind::Readback, {}, std::move(cause)}; }

  std::string message() const;
  Error to_error() const { return Error(message()); }
};

// Opens the device on the instance's GL context. `surface` may be null; then no format is chosen.
Result<Gpu, GpuError> create_device(const gpu::Instance& instance, const gpu::Surface* surface);

// The first sRGB format the surface reports, else its first format, else Rgba8UnormSrgb.
gpu::TextureFormat pick_surface_format(std::span<const gpu::TextureFormat> formats);

}  // namespace varnok::client::render
