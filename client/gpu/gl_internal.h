// What the GPU layer's sources share: the device's GL-side state and the format table.
// Only client/gpu includes it.
#pragma once

#include <epoxy/gl.h>

#include <map>
#include <string>
#include <vector>

#include "client/gpu/gpu.h"

namespace varnok::client::gpu {

// Every binding of group g sits at g * kBindingsPerGroup + binding on the GL side.
inline constexpr uint32_t kBindingsPerGroup = 16;
inline constexpr uint32_t kMaxBindGroups = 4;

struct GlFormat {
  GLenum internal = 0;  // 0: not creatable here
  GLenum format = 0;    // pixel transfer format
  GLenum type = 0;      // pixel transfer type
  bool integer = false;
};
GlFormat gl_format(TextureFormat format);

struct DeviceState {
  std::string label;
  uint32_t features = 0;
  Limits limits;
  std::vector<std::string> errors;
  uint64_t next_view_id = 1;
  // Framebuffers by the ids of their attachments (colours in order, then 0, then the depth view).
  std::map<std::vector<uint64_t>, GLuint> framebuffers;
  bool debug_output = false;
  bool polygon_offset_clamp = false;
  bool record_pass_costs = false;
  bool finish_passes = false;
  std::vector<PassCost> pass_costs;

  ~DeviceState();
  GLuint framebuffer_for(const std::vector<TextureView>& colours, const TextureView& depth);
  void forget_view(uint64_t id);
};

GLenum gl_compare(CompareFunction f);

}  // namespace varnok::client::gpu
