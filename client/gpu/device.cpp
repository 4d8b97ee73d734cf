// Device, queue and resource creation over GL 4.5 direct state access.
#include <algorithm>
#include <cstring>

#include "client/gpu/gl_internal.h"
#include "core/panic.h"

namespace varnok::client::gpu {

namespace {

// Passes the length explicitly, so the label need not end in a zero. Needs the render thread, like
// the GL calls around it; an empty label leaves the object unnamed.
void label_object(GLenum kind, GLuint name, const std::string& label) {
  if (!label.empty()) glObjectLabel(kind, name, static_cast<GLsizei>(label.size()), label.data());
}

// Every device opened on the context is told of every error (a test program opens more than
// one); the messages arrive on the render thread.
void GLAPIENTRY on_debug_message(GLenum source, GLenum type, GLuint, GLenum severity, GLsizei length,
                                 const GLchar* message, const void* thread) {
  // Shader compile failures come back from pipeline creation with the module's label.
  if (source == GL_DEBUG_SOURCE_SHADER_COMPILER) return;
  // Errors pass at whatever severity, and high-severity messages pass whatever their type. A
  // medium performance hint, for example, is dropped here.
  if (type != GL_DEBUG_TYPE_ERROR && severity != GL_DEBUG_SEVERITY_HIGH) return;
  // The user pointer is the render thread rather than a device, because the context has one
  // callback slot however many devices are opened on it. The lock guards against take_errors
  // emptying a list from another thread.
  for (DeviceState* state : static_cast<const RenderThread*>(thread)->listeners) {
    std::lock_guard lock(state->errors_mutex);
    // A negative length would mean the text is zero-terminated, hence the strlen.
    state->errors.emplace_back(message, length >= 0 ? static_cast<size_t>(length) : std::strlen(message));
  }
}

// ClampToEdge leaves the switch, so the return below also covers a value outside the enum. Having
// no default lets the compiler warn about an enumerator added later.
GLenum address_mode(AddressMode m) {
  switch (m) {
    case AddressMode::Repeat: return GL_REPEAT;
    case AddressMode::MirrorRepeat: return GL_MIRRORED_REPEAT;
    case AddressMode::ClampToEdge: break;
  }
  return GL_CLAMP_TO_EDGE;
}

// The targets must agree with the ones create_texture picks: glTextureView refuses a target that
// does not go with the original texture's.
GLenum view_target(ViewDimension d) {
  switch (d) {
    case ViewDimension::D2Array: return GL_TEXTURE_2D_ARRAY;
    case ViewDimension::D3: return GL_TEXTURE_3D;
    case ViewDimension::D2: break;
  }
  return GL_TEXTURE_2D;
}

// Halves once per level, rounding down but staying at 1 or more: size 5 gives 5, 2, 1, 1. The
// level must be below 32, since a wider shift of a 32-bit value is undefined.
uint32_t mip_size(uint32_t size, uint32_t level) { return std::max(1u, size >> level); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Object lifetimes

// Destructors run on the render thread (see make_object); away from it the context has gone and
// taken the GL objects with it.
BufferObject::~BufferObject() {
  // The name stays 0 until the creation work has run on the render thread, so an object whose
  // creation never ran has nothing to delete.
  if (name && gl_here(device)) glDeleteBuffers(1, &name);
}
TextureObject::~TextureObject() {
  if (name && gl_here(device)) glDeleteTextures(1, &name);
}
TextureViewObject::~TextureViewObject() {
  if (!gl_here(device)) return;
  // Cached framebuffers that use this view go first, while the id still finds them; otherwise the
  // cache would keep framebuffers whose attachment has been deleted.
  device->forget_view(id);
  if (name) glDeleteTextures(1, &name);
}
SamplerObject::~SamplerObject() {
  if (name && gl_here(device)) glDeleteSamplers(1, &name);
}
RenderPipelineObject::~RenderPipelineObject() {
  if (!gl_here(device)) return;
  if (program) glDeleteProgram(program);
  if (vertex_array) glDeleteVertexArrays(1, &vertex_array);
}

// A state without a thread holds no GL objects and is in no listener list, so there is nothing to
// undo.
DeviceState::~DeviceState() {
  if (!thread) return;
  if (thread->on_this_thread()) {
    for (auto& [key, fbo] : framebuffers) glDeleteFramebuffers(1, &fbo);
  }
  // Past the thread's end nothing reads the list any more.
  auto& l = thread->listeners;
  // Takes this device off the list that on_debug_message walks, which would otherwise hold a
  // dangling pointer. For a device opened without debug output there is no entry, and the erase
  // does nothing.
  l.erase(std::remove(l.begin(), l.end(), this), l.end());
}

// Finds or builds the framebuffer for one set of attachments. The key is the colour view ids in
// order, a 0, then the depth id if there is one: colours 3 and 5 with depth 9 give {3, 5, 0, 9}.
// The 0 keeps a colour-only pass on view 3, {3, 0}, apart from a depth-only one, {0, 3}. Makes GL
// calls, so it belongs on the render thread.
GLuint DeviceState::framebuffer_for(const std::vector<TextureView>& colours, const TextureView& depth) {
  std::vector<uint64_t> key;
  for (const auto& v : colours) key.push_back(v->id);
  key.push_back(0);
  if (depth) key.push_back(depth->id);
  if (auto it = framebuffers.find(key); it != framebuffers.end()) return it->second;

  GLuint fbo = 0;
  glCreateFramebuffers(1, &fbo);
  auto attach = [&](GLenum point, const TextureView& view) {
    // Level 0 counts from the view's own first level, not the texture's. Array and 3D views are
    // attached by their layer 0, because attaching such a texture whole would make a layered
    // framebuffer.
    if (view->dimension == ViewDimension::D2) {
      glNamedFramebufferTexture(fbo, point, view->name, 0);
    } else {
      glNamedFramebufferTextureLayer(fbo, point, view->name, 0, 0);
    }
  };
  std::vector<GLenum> draw_buffers;
  for (size_t i = 0; i < colours.size(); ++i) {
    attach(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i), colours[i]);
    draw_buffers.push_back(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i));
  }
  if (depth) attach(GL_DEPTH_ATTACHMENT, depth);
  // With depth alone there is no colour output. Otherwise the draw buffers must be listed, since a
  // new framebuffer writes just colour attachment 0 and a second target would stay untouched.
  if (draw_buffers.empty()) {
    glNamedFramebufferDrawBuffer(fbo, GL_NONE);
  } else {
    glNamedFramebufferDrawBuffers(fbo, static_cast<GLsizei>(draw_buffers.size()), draw_buffers.data());
  }
  GLenum status = glCheckNamedFramebufferStatus(fbo, GL_DRAW_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    // The incomplete framebuffer is deleted before the panic and does not reach the cache, so a
    // cache hit needs no second completeness check.
    glDeleteFramebuffers(1, &fbo);
    panic("a render pass's attachments do not make a complete framebuffer");
  }
  framebuffers.emplace(std::move(key), fbo);
  return fbo;
}

// Walks the whole cache, as one view may be part of several framebuffers, in the colour or the
// depth place. erase hands back the next position, which is why the iterator advances only in the
// other branch.
void DeviceState::forget_view(uint64_t id) {
  for (auto it = framebuffers.begin(); it != framebuffers.end();) {
    if (std::find(it->first.begin(), it->first.end(), id) != it->first.end()) {
      glDeleteFramebuffers(1, &it->second);
      it = framebuffers.erase(it);
    } else {
      ++it;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Device

Device::Device(std::shared_ptr<DeviceState> state) : state_(state), queue_(state) {}

std::shared_ptr<RenderThread> current_render_thread();

// Builds the state on the calling thread, then does the GL part on the render thread and waits for
// it. A failure drops the last reference to the state, so the deleter below cleans up on that path
// too.
Result<Device> Device::open_current_context(std::string label, uint32_t features) {
  std::shared_ptr<RenderThread> thread = current_render_thread();
  if (!thread) return Error("no GPU instance is current on this thread");
  auto* raw = new DeviceState;
  raw->thread = thread;
  // The state goes on the render thread too: its framebuffers are GL objects.
  std::shared_ptr<DeviceState> state(raw, [thread](DeviceState* p) {
    // On the render thread the state is deleted at once; elsewhere the deletion is posted. A
    // result of 0 is taken to mean the work was not accepted, so the state is deleted right here
    // and its destructor leaves the framebuffers alone. The deleter's own copy of the thread
    // pointer keeps that object alive until then.
    if (thread->on_this_thread() || thread->post(Work([p] { delete p; })) == 0) delete p;
  });
  state->label = std::move(label);
  state->features = features;
  // Stays empty when the thread did not run the work, which tells a stopped context apart from one
  // that ran the checks and refused.
  std::optional<Result<bool>> opened;
  thread->run(Work([&] { opened = open_on_render_thread(*state); }));
  if (!opened) return Error("the OpenGL context has gone");
  if (!opened->ok()) return std::move(*opened).error();
  return Device(std::move(state));
}

// Checks the context, reads its limits and sets the state that later work counts on. The refusals
// come before the device is added to the listeners, so a refused device was never registered.
Result<bool> Device::open_on_render_thread(DeviceState& state_ref) {
  DeviceState* state = &state_ref;
  if (epoxy_gl_version() < 45 || !epoxy_is_desktop_gl()) {
    return Error("the context does not offer OpenGL 4.5 core");
  }

  // A negative answer becomes 0 rather than wrapping into a huge unsigned limit; the checks below
  // then refuse it as too small.
  auto get = [](GLenum what) {
    GLint v = 0;
    glGetIntegerv(what, &v);
    return static_cast<uint32_t>(std::max(v, 0));
  };
  Limits& l = state->limits;
  l.max_texture_dimension_2d = get(GL_MAX_TEXTURE_SIZE);
  l.max_texture_array_layers = get(GL_MAX_ARRAY_TEXTURE_LAYERS);
  l.max_uniform_buffer_binding_size = get(GL_MAX_UNIFORM_BLOCK_SIZE);
  GLint64 storage = 0;
  // Asked as 64 bits because a storage block may be larger than a 32-bit signed integer can
  // express.
  glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &storage);
  l.max_storage_buffer_binding_size = static_cast<uint64_t>(std::max<GLint64>(storage, 0));
  l.max_vertex_storage_buffers = get(GL_MAX_VERTEX_SHADER_STORAGE_BLOCKS);
  l.max_vertex_attributes = get(GL_MAX_VERTEX_ATTRIBS);
  l.min_uniform_buffer_offset_alignment = get(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT);
  l.min_storage_buffer_offset_alignment = get(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT);

  // The world shader reads its material table in the vertex stage.
  if (l.max_vertex_storage_buffers == 0) return Error("vertex shaders cannot read storage buffers here");
  // Four groups of sixteen bindings make 64 points, and textures, uniform buffers and storage
  // buffers must each offer that many, since a pipeline layout may use a single kind throughout.
  if (get(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS) < kMaxBindGroups * kBindingsPerGroup ||
      get(GL_MAX_UNIFORM_BUFFER_BINDINGS) < kMaxBindGroups * kBindingsPerGroup ||
      get(GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS) < kMaxBindGroups * kBindingsPerGroup) {
    return Error("the context offers too few binding points for four bind groups of sixteen");
  }

  if (get(GL_CONTEXT_FLAGS) & GL_CONTEXT_FLAG_DEBUG_BIT) {
    state->debug_output = true;
    // Synchronous output makes the callback run inside the GL call that caused the message, on the
    // render thread. That lets the callback walk the listeners without a lock there, and lets
    // take_errors rely on finished work having reported.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    // Opening a second device sets the same function and the same pointer again, so the first
    // keeps receiving messages through the shared list.
    glDebugMessageCallback(on_debug_message, state->thread.get());
    state->thread->listeners.push_back(state);
  }
  // Core GL has the clamp only from 4.6 on, so a 4.5 context must be asked for the extension.
  state->polygon_offset_clamp = epoxy_has_gl_extension("GL_ARB_polygon_offset_clamp");
  // Replaces GL's lower-left origin and -1 to 1 depth range, so row 0 of a rendered texture is the
  // top of the picture. Surface::present counts on this when it swaps the window's y coordinates
  // in its blit.
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  // Makes writes to sRGB attachments encode their colours. Surface::present switches it off for
  // its raw copy and must switch it back on, as it belongs to the context and not to a
  // framebuffer.
  glEnable(GL_FRAMEBUFFER_SRGB);
  // GL's default alignment of 4 would pad rows: three one-byte texels would take 4 bytes instead
  // of 3. With 1, the byte counts in write_texture and read_texture match what GL reads and
  // writes.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  return true;
}

const std::string& Device::label() const { return state_->label; }
uint32_t Device::features() const { return state_->features; }
const Limits& Device::limits() const { return state_->limits; }

// Sums the texel bytes of the levels, without any padding a driver adds. A 4 x 4 texture of
// four-byte texels with three levels takes 64 + 16 + 4 = 84 bytes. A 3D texture's depth halves
// with each level, while an array keeps its layer count.
uint64_t texture_bytes(const TextureDescriptor& desc) {
  const Extent3d& s = desc.size;
  const bool d3 = desc.dimension == TextureDimension::D3;
  uint64_t bytes = 0;
  // At least one level is counted, and at most 32, which keeps the shift in mip_size below the
  // width of its operand.
  for (uint32_t level = 0; level < std::min(32u, std::max(1u, desc.mip_level_count)); ++level) {
    const uint64_t depth = d3 ? mip_size(std::max(1u, s.depth_or_array_layers), level)
                              : std::max(1u, s.depth_or_array_layers);
    // The first factor is widened so the product is computed in 64 bits: 16384 x 16384 texels of
    // 16 bytes are already 2^32 bytes.
    bytes += uint64_t{mip_size(std::max(1u, s.width), level)} * mip_size(std::max(1u, s.height), level) * depth *
             texel_bytes(desc.format);
  }
  return bytes;
}

// The counters go up when a buffer or texture is requested, before the render thread has made it.
// They are read one after the other without ordering, so the pair need not belong to a single
// moment.
MemoryUse Device::memory() const {
  return {state_->buffer_bytes.load(std::memory_order_relaxed), state_->texture_bytes.load(std::memory_order_relaxed)};
}

std::vector<std::string> Device::take_errors() const {
  // Everything asked of the GL so far has reported its errors once the thread has run it.
  state_->thread->run(Work([] {}));
  std::lock_guard lock(state_->errors_mutex);
  // Leaves an empty list behind, so a message is returned once and a second call reports only what
  // came since.
  return std::exchange(state_->errors, {});
}

// Without contents GL gets a null pointer, and the new storage holds undefined bytes until
// something is written to it.
Buffer Device::create_buffer(const BufferDescriptor& desc) const {
  return create_buffer_init(desc, {});
}

// Returns the handle at once; the GL buffer appears when the render thread reaches the posted
// work. Sizes, usage and label are set before the post, because the work reads the label from the
// object.
Buffer Device::create_buffer_init(const BufferDescriptor& desc, std::span<const std::byte> contents) const {
  if (contents.size() > desc.size) panic("buffer contents are larger than the buffer");
  auto* buffer = new BufferObject;
  Buffer handle = make_object(state_, buffer);
  buffer->device = state_;
  buffer->label = desc.label;
  buffer->size = desc.size;
  buffer->usage = desc.usage;
  // GL refuses empty storage; a zero-sized buffer still gets four bytes nobody reads.
  const uint64_t size = std::max<uint64_t>(desc.size, 4);
  buffer->counted = size;
  state_->buffer_bytes.fetch_add(size, std::memory_order_relaxed);
  std::vector<std::byte> initial;
  if (!contents.empty()) {
    // GL reads as many bytes as the storage is long, so short contents are padded with zeros. Six
    // bytes for a ten-byte buffer become ten, the last four zero.
    initial.assign(static_cast<size_t>(size), std::byte{0});
    std::memcpy(initial.data(), contents.data(), contents.size());
  }
  // Taken before the vector moves into the work: the order in which Work's arguments are evaluated
  // is not fixed, so a size() call beside the move could see an empty vector.
  const uint64_t bytes = initial.size();
  state_->thread->post(Work(
      [buffer, size, initial = std::move(initial)] {
        glCreateBuffers(1, &buffer->name);
        // The storage is immutable, and without the dynamic bit GL would refuse the
        // glNamedBufferSubData calls of Queue::write_buffer.
        glNamedBufferStorage(buffer->name, static_cast<GLsizeiptr>(size), initial.empty() ? nullptr : initial.data(),
                             GL_DYNAMIC_STORAGE_BIT);
        label_object(GL_BUFFER, buffer->name, buffer->label);
      },
      bytes));
  return handle;
}

Texture Device::create_texture(const TextureDescriptor& desc) const {
  GlFormat f = gl_format(desc.format);
  // An internal format of 0 marks a format with no GL storage to create; it is refused here on the
  // caller's thread, before an object exists.
  if (f.internal == 0) panic("texture format " + std::string(format_name(desc.format)) + " cannot be created");
  if (desc.sample_count != 1) panic("multisampled textures are not supported");
  auto* texture = new TextureObject;
  Texture handle = make_object(state_, texture);
  texture->device = state_;
  texture->desc = desc;
  Extent3d s = desc.size;
  // GL refuses a zero extent, so each side is raised to 1. The corrected size goes into the stored
  // description, which views, copies and writes later use for their bounds.
  s.width = std::max(1u, s.width);
  s.height = std::max(1u, s.height);
  s.depth_or_array_layers = std::max(1u, s.depth_or_array_layers);
  texture->desc.size = s;
  texture->counted = texture_bytes(texture->desc);
  state_->texture_bytes.fetch_add(texture->counted, std::memory_order_relaxed);
  state_->thread->post(Work([texture, f] {
    const TextureDescriptor& d = texture->desc;
    const Extent3d& s = d.size;
    GLsizei levels = static_cast<GLsizei>(std::max(1u, d.mip_level_count));
    // A 2D texture becomes an array only with more than one layer. create_view, copy_texture and
    // write_texture repeat this test to choose targets and upload calls, so the four must change
    // together.
    if (d.dimension == TextureDimension::D3) {
      glCreateTextures(GL_TEXTURE_3D, 1, &texture->name);
      glTextureStorage3D(texture->name, levels, f.internal, s.width, s.height, s.depth_or_array_layers);
    } else if (s.depth_or_array_layers > 1) {
      glCreateTextures(GL_TEXTURE_2D_ARRAY, 1, &texture->name);
      glTextureStorage3D(texture->name, levels, f.internal, s.width, s.height, s.depth_or_array_layers);
    } else {
      glCreateTextures(GL_TEXTURE_2D, 1, &texture->name);
      glTextureStorage2D(texture->name, levels, f.internal, s.width, s.height);
    }
    label_object(GL_TEXTURE, texture->name, d.label);
  }));
  return handle;
}

TextureView Device::create_view(const Texture& texture, const TextureViewDescriptor& desc) const {
  const TextureDescriptor& t = texture->desc;
  auto* view = new TextureViewObject;
  TextureView handle = make_object(state_, view);
  view->device = state_;
  // Holding the texture keeps it alive as long as the view, and the posted work needs its name and
  // label.
  view->texture = texture;
  // Ids come from a counter while GL reuses deleted names, so the framebuffer cache keys on the id
  // and does not mistake a new view for an old one.
  view->id = state_->next_view_id++;
  view->label = desc.label;
  view->format = desc.format.value_or(t.format);
  // A view in another format must have been announced in the texture's view_formats; the texture's
  // own format needs no entry.
  if (view->format != t.format &&
      std::find(t.view_formats.begin(), t.view_formats.end(), view->format) == t.view_formats.end()) {
    panic("texture \"" + t.label + "\" was not made to be viewed as " + std::string(format_name(view->format)));
  }
  bool layered = t.dimension == TextureDimension::D2 && t.size.depth_or_array_layers > 1;
  // Unless told otherwise, a view takes the texture's own shape: 3D, array when it has several
  // layers, else plain 2D.
  view->dimension = desc.dimension.value_or(t.dimension == TextureDimension::D3 ? ViewDimension::D3
                                            : layered                          ? ViewDimension::D2Array
                                                                               : ViewDimension::D2);
  uint32_t layers = t.dimension == TextureDimension::D3 ? 1 : t.size.depth_or_array_layers;
  view->base_mip_level = desc.base_mip_level;
  // By default the view runs from its base level to the last one: base 2 of 5 levels gives 3.
  view->mip_level_count = desc.mip_level_count.value_or(t.mip_level_count - desc.base_mip_level);
  view->base_array_layer = desc.base_array_layer;
  // A plain 2D view covers one layer even on an array texture; other views take the layers from
  // the base on. A 3D texture counts as a single layer, its slices being depth.
  view->array_layer_count = desc.array_layer_count.value_or(
      view->dimension == ViewDimension::D2 ? 1 : layers - desc.base_array_layer);
  // The test for zero levels is needed beside the sum: base 5 of 5 levels leaves a count of 0, and
  // 5 + 0 does not exceed 5.
  if (view->base_mip_level + view->mip_level_count > t.mip_level_count ||
      view->base_array_layer + view->array_layer_count > layers || view->mip_level_count == 0) {
    panic("a view of texture \"" + t.label + "\" reaches past its levels or layers");
  }
  // The size of the view's first level, not the texture's: a 256 x 128 texture seen from level 2
  // gives 64 x 32.
  view->size = {mip_size(t.size.width, view->base_mip_level), mip_size(t.size.height, view->base_mip_level),
                t.dimension == TextureDimension::D3 ? mip_size(t.size.depth_or_array_layers, view->base_mip_level)
                                                    : view->array_layer_count};
  state_->thread->post(Work([view] {
    // glTextureView wants a name that has no target yet, so this must be glGenTextures;
    // glCreateTextures would fix the target already. The original must have immutable storage,
    // which create_texture gives it.
    glGenTextures(1, &view->name);
    glTextureView(view->name, view_target(view->dimension), view->texture->name, gl_format(view->format).internal,
                  view->base_mip_level, view->mip_level_count, view->base_array_layer, view->array_layer_count);
    label_object(GL_TEXTURE, view->name, view->label.empty() ? view->texture->desc.label : view->label);
  }));
  return handle;
}

Sampler Device::create_sampler(const SamplerDescriptor& desc) const {
  auto* sampler = new SamplerObject;
  Sampler handle = make_object(state_, sampler);
  sampler->device = state_;
  sampler->desc = desc;
  state_->thread->post(Work([sampler] { make_sampler(*sampler); }));
  return handle;
}

void Device::make_sampler(SamplerObject& sampler) {
  const SamplerDescriptor& desc = sampler.desc;
  glCreateSamplers(1, &sampler.name);
  GLuint s = sampler.name;
  glSamplerParameteri(s, GL_TEXTURE_WRAP_S, static_cast<GLint>(address_mode(desc.address_mode_u)));
  glSamplerParameteri(s, GL_TEXTURE_WRAP_T, static_cast<GLint>(address_mode(desc.address_mode_v)));
  glSamplerParameteri(s, GL_TEXTURE_WRAP_R, static_cast<GLint>(address_mode(desc.address_mode_w)));
  glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, desc.mag_filter == FilterMode::Linear ? GL_LINEAR : GL_NEAREST);
  // GL folds the filter within a level and the one between levels into one value. Nearest texels
  // with linear blending between levels, for example, become GL_NEAREST_MIPMAP_LINEAR.
  GLint min = 0;
  bool min_linear = desc.min_filter == FilterMode::Linear;
  if (desc.mipmap_filter == FilterMode::Linear) {
    min = min_linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
  } else {
    min = min_linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
  }
  glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, min);
  glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, desc.lod_min_clamp);
  glSamplerParameterf(s, GL_TEXTURE_MAX_LOD, desc.lod_max_clamp);
  // In this mode a lookup returns the outcome of comparing the reference with the stored depth,
  // not the depth itself. That is why create_bind_group keeps comparison samplers and plain ones
  // apart.
  if (desc.compare) {
    glSamplerParameteri(s, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glSamplerParameteri(s, GL_TEXTURE_COMPARE_FUNC, static_cast<GLint>(gl_compare(*desc.compare)));
  }
  // Without the extension the request is dropped silently and the sampler filters without
  // anisotropy.
  if (desc.anisotropy_clamp > 1 && epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic")) {
    glSamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY_EXT, desc.anisotropy_clamp);
  }
  label_object(GL_SAMPLER, s, desc.label);
}

// Layouts, bind groups and shader modules are plain records with no GL object, so making one posts
// nothing to the render thread.
BindGroupLayout Device::create_bind_group_layout(BindGroupLayoutDescriptor desc) const {
  for (const auto& e : desc.entries) {
    if (e.binding >= kBindingsPerGroup) panic("bind group layout \"" + desc.label + "\" has a binding past 15");
  }
  auto layout = std::make_shared<BindGroupLayoutObject>();
  layout->desc = std::move(desc);
  return layout;
}

BindGroup Device::create_bind_group(std::string label, const BindGroupLayout& layout,
                                    std::vector<BindGroupEntry> entries) const {
  // Callers may list entries in any order; the group stores them by ascending binding number.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.binding < b.binding; });
  const auto& wanted = layout->desc.entries;
  if (entries.size() != wanted.size()) panic("bind group \"" + label + "\" does not match its layout");
  for (const auto& w : wanted) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.binding == w.binding; });
    // Stays false when no entry has the wanted binding, so a missing resource and one of the wrong
    // kind end in the same panic.
    bool fits = false;
    if (it != entries.end()) {
      switch (w.type) {
        case BindingType::UniformBuffer:
        case BindingType::StorageBuffer: fits = it->buffer != nullptr; break;
        case BindingType::Texture: fits = it->texture_view != nullptr; break;
        case BindingType::Sampler: fits = it->sampler && !it->sampler->desc.compare; break;
        case BindingType::ComparisonSampler: fits = it->sampler && it->sampler->desc.compare; break;
      }
    }
    if (!fits) panic("bind group \"" + label + "\" lacks a fitting entry for binding " + std::to_string(w.binding));
  }
  auto group = std::make_shared<BindGroupObject>();
  group->label = std::move(label);
  group->layout = layout;
  group->entries = std::move(entries);
  return group;
}

PipelineLayout Device::create_pipeline_layout(PipelineLayoutDescriptor desc) const {
  if (desc.bind_group_layouts.size() > kMaxBindGroups) panic("a pipeline layout has more than four groups");
  auto layout = std::make_shared<PipelineLayoutObject>();
  layout->desc = std::move(desc);
  return layout;
}

// Keeps the source without compiling it; a mistake in the shader shows up when a pipeline is
// created from it.
ShaderModule Device::create_shader_module(ShaderModuleDescriptor desc) const {
  auto module = std::make_shared<ShaderModuleObject>();
  module->label = std::move(desc.label);
  module->source = std::move(desc.source);
  return module;
}

// ---------------------------------------------------------------------------------------------
// Queue

void Queue::write_buffer(const Buffer& buffer, uint64_t offset, std::span<const std::byte> data) const {
  // An empty write returns before the range check, so its offset does not matter.
  if (data.empty()) return;
  // Subtracting after the offset test avoids a sum that could wrap. In a 16-byte buffer a write of
  // 8 bytes at offset 12 fails, as 8 is more than the 4 left.
  if (offset > buffer->size || data.size() > buffer->size - offset) {
    panic("a write of " + std::to_string(data.size()) + " bytes at " + std::to_string(offset) +
          " overruns buffer \"" + buffer->label + "\"");
  }
  // The caller's bytes are copied because the write happens later, so the span may be reused as
  // soon as this returns. The work also holds the buffer handle, which keeps the buffer alive
  // until the write has run.
  std::vector<std::byte> bytes(data.begin(), data.end());
  const uint64_t size = bytes.size();
  device_->thread->post(Work(
      [buffer, offset, bytes = std::move(bytes)] {
        glNamedBufferSubData(buffer->name, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes.size()),
                             bytes.data());
      },
      size));
}

// Copies the full extent of mip level 0 and leaves further levels as they were. Because size and
// dimension must match, one target serves both textures.
void Queue::copy_texture(const Texture& source, const Texture& destination) const {
  const TextureDescriptor& from = source->desc;
  const TextureDescriptor& to = destination->desc;
  if (from.size != to.size || from.format != to.format || from.dimension != to.dimension) {
    panic("a copy of texture \"" + from.label + "\" into \"" + to.label + "\" of another size or format");
  }
  const GLenum target = from.dimension == TextureDimension::D3 ? GL_TEXTURE_3D
                        : from.size.depth_or_array_layers > 1 ? GL_TEXTURE_2D_ARRAY
                                                              : GL_TEXTURE_2D;
  device_->thread->post(Work([source, destination, target] {
    const Extent3d& s = source->desc.size;
    glCopyImageSubData(source->name, target, 0, 0, 0, 0, destination->name, target, 0, 0, 0, 0,
                       static_cast<GLsizei>(s.width), static_cast<GLsizei>(s.height),
                       static_cast<GLsizei>(s.depth_or_array_layers));
  }));
}

void Queue::write_texture(const Texture& texture, uint32_t mip_level, std::array<uint32_t, 3> origin,
                          std::span<const std::byte> data, uint32_t bytes_per_row, uint32_t rows_per_image,
                          Extent3d size) const {
  const TextureDescriptor& t = texture->desc;
  uint32_t texel = texel_bytes(t.format);
  // Rows must be a whole number of texels because GL takes the row stride in texels, not bytes.
  if (texel == 0 || bytes_per_row % texel != 0 || mip_level >= t.mip_level_count) {
    panic("a texture write to \"" + t.label + "\" has an unusable layout");
  }
  // Must come before the byte count below, where a zero height or depth would wrap when 1 is
  // subtracted.
  if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0) return;
  uint32_t layers = t.dimension == TextureDimension::D3 ? mip_size(t.size.depth_or_array_layers, mip_level)
                                                        : t.size.depth_or_array_layers;
  if (uint64_t{origin[0]} + size.width > mip_size(t.size.width, mip_level) ||
      uint64_t{origin[1]} + size.height > mip_size(t.size.height, mip_level) ||
      uint64_t{origin[2]} + size.depth_or_array_layers > layers) {
    panic("a texture write reaches outside \"" + t.label + "\"");
  }
  if (uint64_t{size.width} * texel > bytes_per_row || size.height > rows_per_image) {
    panic("a texture write to \"" + t.label + "\" has rows or images shorter than its extent");
  }
  // Full images except the last, full rows of the last image except its last, then just the texels
  // of that row. For 4 x 2 x 2 texels of 4 bytes with 32-byte rows and 4 rows per image: 128 + 32
  // + 16 = 176 bytes, so the data may end without trailing padding.
  uint64_t needed = static_cast<uint64_t>(bytes_per_row) * rows_per_image * (size.depth_or_array_layers - 1) +
                    static_cast<uint64_t>(bytes_per_row) * (size.height - 1) + uint64_t{size.width} * texel;
  if (data.size() < needed) panic("a texture write to \"" + t.label + "\" has too few bytes");
  // Only the bytes the write reads are copied into the stream.
  std::vector<std::byte> bytes(data.begin(), data.begin() + static_cast<ptrdiff_t>(needed));
  // The stride in texels: 32 bytes at 4 per texel give 8, even when the write is only 4 wide.
  const GLint row_length = static_cast<GLint>(bytes_per_row / texel);
  const bool layered = t.dimension == TextureDimension::D3 || t.size.depth_or_array_layers > 1;
  device_->thread->post(Work(
      [texture, mip_level, origin, bytes = std::move(bytes), row_length, rows_per_image, size, layered] {
        GlFormat f = gl_format(texture->desc.format);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
        glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, static_cast<GLint>(rows_per_image));
        if (layered) {
          glTextureSubImage3D(texture->name, static_cast<GLint>(mip_level), origin[0], origin[1], origin[2],
                              size.width, size.height, size.depth_or_array_layers, f.format, f.type, bytes.data());
        } else {
          glTextureSubImage2D(texture->name, static_cast<GLint>(mip_level), origin[0], origin[1], size.width,
                              size.height, f.format, f.type, bytes.data());
        }
        // Pixel-store state belongs to the context, so the strides go back to 0, meaning tightly
        // packed, before other uploads run.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
      },
      needed));
}

namespace {
// Must run on the render thread straight after the read, as glGetError reports the calling
// thread's context.
Result<std::vector<std::byte>> gl_error_or(std::vector<std::byte> bytes) {
  GLenum err = glGetError();
  if (err != GL_NO_ERROR) return Error("GL error " + std::to_string(err));
  return bytes;
}
}  // namespace

// Waits for the render thread, so writes posted earlier from this thread are in the result. Unlike
// a write, a bad range returns an error instead of a panic.
Result<std::vector<std::byte>> Queue::read_buffer(const Buffer& buffer, uint64_t offset, uint64_t size) const {
  if (offset > buffer->size || size > buffer->size - offset) return Error("the range lies outside the buffer");
  std::optional<Result<std::vector<std::byte>>> out;
  device_->thread->run(Work([&] {
    // Clears errors left by earlier work; otherwise an old one would be blamed on this read.
    while (glGetError() != GL_NO_ERROR) {
    }
    std::vector<std::byte> bytes(static_cast<size_t>(size));
    glGetNamedBufferSubData(buffer->name, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size),
                            bytes.data());
    out = gl_error_or(std::move(bytes));
  }));
  if (!out) return Error("the device has gone");
  return std::move(*out);
}

// Returns one level with all its layers or slices, rows tightly packed from the first. It blocks
// until the render thread has done the read, so the work may refer to locals here.
Result<std::vector<std::byte>> Queue::read_texture(const Texture& texture, uint32_t mip_level) const {
  const TextureDescriptor& t = texture->desc;
  if (mip_level >= t.mip_level_count) return Error("the texture has no such mip level");
  uint32_t depth = t.dimension == TextureDimension::D3 ? mip_size(t.size.depth_or_array_layers, mip_level)
                                                       : t.size.depth_or_array_layers;
  // Starts from size_t so the product is not computed in 32 bits; for a 3D texture the depth
  // shrinks with the level too.
  size_t bytes = size_t{mip_size(t.size.width, mip_level)} * mip_size(t.size.height, mip_level) * depth *
                 texel_bytes(t.format);
  std::optional<Result<std::vector<std::byte>>> out;
  device_->thread->run(Work([&] {
    while (glGetError() != GL_NO_ERROR) {
    }
    std::vector<std::byte> texels(bytes);
    GlFormat f = gl_format(t.format);
    // The byte count tells GL how much room there is: a larger image raises an error, which
    // gl_error_or picks up, rather than writing past the vector.
    glGetTextureImage(texture->name, static_cast<GLint>(mip_level), f.format, f.type, static_cast<GLsizei>(bytes),
                      texels.data());
    out = gl_error_or(std::move(texels));
  }));
  if (!out) return Error("the device has gone");
  return std::move(*out);
}

}  // namespace varnok::client::gpu
