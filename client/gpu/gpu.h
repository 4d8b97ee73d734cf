// A thin GPU layer with the shape of WebGPU (devices, queues, buffers, textures and views,
// samplers, bind groups, pipelines, command encoders and render passes) over OpenGL 4.5 core.
//
// Conventions that hold for every caller:
// - Clip space is WebGPU's: depth runs 0..1, and clip y = +1 is the top row of the target.
//   Row 0 of a texture (the first row written or read back) is its top row and is sampled at
//   v = 0; rendering lands in the same orientation. glClipControl(UPPER_LEFT, ZERO_TO_ONE)
//   gives exactly that, so no shader flips anything.
// - Queue writes take effect in order with submissions: a command encoder only records, and its
//   commands run at `Queue::submit`, so a write made before a submit lands before that
//   submission's passes and one made after lands after them.
// - A bind group entry (group g, binding b) is bound to the GL binding point g * 16 + b of its
//   kind (uniform block, storage block or texture unit); GLSL spells it BINDING(g, b). A texture
//   entry names the sampler entry it is sampled with; both meet on the texture's unit.
// - Shader modules hold GLSL 4.50 text holding any number of entry points; a pipeline stage
//   compiles the text with STAGE_VERTEX or STAGE_FRAGMENT defined and its entry renamed `main`.
//
// Every GL call runs on the instance's render thread, which owns its context; the API's thread
// (one at a time per instance) only records and hands over. Creating objects, writes, copies,
// submissions, presents and releases are queued and return at once; pipeline creation,
// readbacks, errors and pass costs wait for the render thread to run everything before them.
// `Surface::present` waits for the previous frame's present, so the API's thread runs at most
// one frame ahead. Objects may outlive their instance: they then release nothing, the context's
// end has freed them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

struct SDL_Window;

namespace varnok::client::gpu {

// ---------------------------------------------------------------------------------------------
// Formats and flags

enum class TextureFormat : uint8_t {
  R8Unorm,
  Rg8Unorm,
  Rgba8Unorm,
  Rgba8UnormSrgb,
  Bgra8Unorm,
  Bgra8UnormSrgb,
  R16Float,
  Rg16Float,
  Rgba16Float,
  R32Float,
  Rg32Float,
  Rgba32Float,
  R32Uint,
  Depth32Float,
  // Formats a surface may report but this layer never creates.
  Bc1RgbaUnormSrgb,
  Bc2RgbaUnormSrgb,
  Bc3RgbaUnormSrgb,
  Bc7RgbaUnormSrgb,
  Etc2Rgb8UnormSrgb,
  Etc2Rgb8A1UnormSrgb,
  Etc2Rgba8UnormSrgb,
  Astc4x4UnormSrgb,
  Astc8x8UnormSrgb,
  Astc4x4Unorm,
};

bool is_srgb(TextureFormat format);
bool is_depth(TextureFormat format);
// Bytes of one texel; 0 for the formats this layer cannot create.
uint32_t texel_bytes(TextureFormat format);
std::string_view format_name(TextureFormat format);

namespace BufferUsage {
inline constexpr uint32_t MAP_READ = 1u << 0;
inline constexpr uint32_t COPY_SRC = 1u << 2;
inline constexpr uint32_t COPY_DST = 1u << 3;
inline constexpr uint32_t INDEX = 1u << 4;
inline constexpr uint32_t VERTEX = 1u << 5;
inline constexpr uint32_t UNIFORM = 1u << 6;
inline constexpr uint32_t STORAGE = 1u << 7;
}  // namespace BufferUsage

namespace TextureUsage {
inline constexpr uint32_t COPY_SRC = 1u << 0;
inline constexpr uint32_t COPY_DST = 1u << 1;
inline constexpr uint32_t TEXTURE_BINDING = 1u << 2;
inline constexpr uint32_t STORAGE_BINDING = 1u << 3;
inline constexpr uint32_t RENDER_ATTACHMENT = 1u << 4;
}  // namespace TextureUsage

namespace ShaderStage {
inline constexpr uint32_t VERTEX = 1u << 0;
inline constexpr uint32_t FRAGMENT = 1u << 1;
}  // namespace ShaderStage

namespace ColorWrite {
inline constexpr uint8_t RED = 1, GREEN = 2, BLUE = 4, ALPHA = 8, ALL = 15;
}  // namespace ColorWrite

enum class TextureDimension : uint8_t { D2, D3 };
enum class ViewDimension : uint8_t { D2, D2Array, D3 };
enum class CompareFunction : uint8_t { Never, Less, Equal, LessEqual, Greater, NotEqual, GreaterEqual, Always };
enum class AddressMode : uint8_t { ClampToEdge, Repeat, MirrorRepeat };
enum class FilterMode : uint8_t { Nearest, Linear };
enum class IndexFormat : uint8_t { Uint16, Uint32 };
enum class PrimitiveTopology : uint8_t { PointList, LineList, LineStrip, TriangleList, TriangleStrip };
enum class FrontFace : uint8_t { Ccw, Cw };
enum class CullMode : uint8_t { None, Front, Back };
enum class PolygonMode : uint8_t { Fill, Line };
enum class VertexStepMode : uint8_t { Vertex, Instance };
enum class LoadOp : uint8_t { Clear, Load };
enum class StoreOp : uint8_t { Store, Discard };
enum class BlendFactor : uint8_t {
  Zero, One, Src, OneMinusSrc, SrcAlpha, OneMinusSrcAlpha, Dst, OneMinusDst, DstAlpha, OneMinusDstAlpha,
  Constant, OneMinusConstant,
};
enum class BlendOperation : uint8_t { Add, Subtract, ReverseSubtract, Min, Max };
enum class VertexFormat : uint8_t {
  Float32, Float32x2, Float32x3, Float32x4,
  Uint32, Uint32x2, Uint32x3, Uint32x4,
  Sint32, Sint32x2, Sint32x3, Sint32x4,
  Unorm8x4, Uint8x4, Uint16x2, Uint16x4, Float16x2, Float16x4,
};

struct Color {
  double r = 0, g = 0, b = 0, a = 0;
};

struct Extent3d {
  uint32_t width = 1, height = 1, depth_or_array_layers = 1;
  friend bool operator==(const Extent3d&, const Extent3d&) = default;
};

// ---------------------------------------------------------------------------------------------
// Descriptors

struct BufferDescriptor {
  std::string label;
  uint64_t size = 0;
  uint32_t usage = 0;
};

struct TextureDescriptor {
  std::string label;
  Extent3d size;
  uint32_t mip_level_count = 1;
  uint32_t sample_count = 1;
  TextureDimension dimension = TextureDimension::D2;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  uint32_t usage = 0;
  // Formats the texture may also be viewed as (same texel layout only).
  std::vector<TextureFormat> view_formats;
};

struct TextureViewDescriptor {
  std::string label;
  std::optional<TextureFormat> format;       // the texture's own when absent
  std::optional<ViewDimension> dimension;    // D2, D2Array for layered D2 textures, D3
  uint32_t base_mip_level = 0;
  std::optional<uint32_t> mip_level_count;   // every level from the base when absent
  uint32_t base_array_layer = 0;
  std::optional<uint32_t> array_layer_count; // every layer from the base when absent
};

struct SamplerDescriptor {
  std::string label;
  AddressMode address_mode_u = AddressMode::ClampToEdge;
  AddressMode address_mode_v = AddressMode::ClampToEdge;
  AddressMode address_mode_w = AddressMode::ClampToEdge;
  FilterMode mag_filter = FilterMode::Nearest;
  FilterMode min_filter = FilterMode::Nearest;
  FilterMode mipmap_filter = FilterMode::Nearest;
  float lod_min_clamp = 0.0f;
  float lod_max_clamp = 32.0f;
  std::optional<CompareFunction> compare;
  uint16_t anisotropy_clamp = 1;
};

enum class BindingType : uint8_t {
  UniformBuffer,
  StorageBuffer,      // read-only storage
  Texture,            // sampled texture (float, depth or unsigned)
  Sampler,            // filtering or non-filtering
  ComparisonSampler,
};

struct BindGroupLayoutEntry {
  uint32_t binding = 0;
  uint32_t visibility = 0;
  BindingType type = BindingType::UniformBuffer;
  ViewDimension view_dimension = ViewDimension::D2;  // textures
  // Textures: the binding of the sampler this texture is sampled with, none for texel fetches.
  std::optional<uint32_t> sampler_binding;
};

struct BindGroupLayoutDescriptor {
  std::string label;
  std::vector<BindGroupLayoutEntry> entries;
};

struct BindGroupEntry {
  uint32_t binding = 0;
  // Exactly one of these is set, as the layout entry's type asks.
  std::shared_ptr<const struct BufferObject> buffer;
  uint64_t offset = 0;
  std::optional<uint64_t> size;
  std::shared_ptr<const struct TextureViewObject> texture_view;
  std::shared_ptr<const struct SamplerObject> sampler;
};

struct VertexAttribute {
  VertexFormat format = VertexFormat::Float32x4;
  uint64_t offset = 0;
  uint32_t shader_location = 0;
};

struct VertexBufferLayout {
  uint64_t array_stride = 0;  // 0: every vertex (or instance) reads the same element
  VertexStepMode step_mode = VertexStepMode::Vertex;
  std::vector<VertexAttribute> attributes;
};

struct BlendComponent {
  BlendFactor src_factor = BlendFactor::One;
  BlendFactor dst_factor = BlendFactor::Zero;
  BlendOperation operation = BlendOperation::Add;
};

struct BlendState {
  BlendComponent color;
  BlendComponent alpha;
  static BlendState alpha_blending();
};

struct ColorTargetState {
  TextureFormat format = TextureFormat::Rgba8UnormSrgb;
  std::optional<BlendState> blend;
  uint8_t write_mask = ColorWrite::ALL;
};

struct DepthStencilState {
  TextureFormat format = TextureFormat::Depth32Float;
  bool depth_write_enabled = true;
  CompareFunction depth_compare = CompareFunction::Less;
  int32_t bias_constant = 0;
  float bias_slope_scale = 0.0f;
  float bias_clamp = 0.0f;
};

struct PrimitiveState {
  PrimitiveTopology topology = PrimitiveTopology::TriangleList;
  FrontFace front_face = FrontFace::Ccw;
  CullMode cull_mode = CullMode::None;
  PolygonMode polygon_mode = PolygonMode::Fill;
};

struct ShaderModuleDescriptor {
  std::string label;
  std::string source;  // GLSL 4.50 without the #version line
};

struct PipelineLayoutDescriptor {
  std::string label;
  std::vector<std::shared_ptr<const struct BindGroupLayoutObject>> bind_group_layouts;
};

struct RenderPipelineDescriptor {
  std::string label;
  std::shared_ptr<const struct PipelineLayoutObject> layout;
  std::shared_ptr<const struct ShaderModuleObject> vertex_module;
  std::string vertex_entry = "vertex_main";
  std::vector<VertexBufferLayout> buffers;
  // No fragment stage when absent (depth-only passes).
  std::shared_ptr<const struct ShaderModuleObject> fragment_module;
  std::string fragment_entry = "fragment_main";
  std::vector<ColorTargetState> targets;
  PrimitiveState primitive;
  std::optional<DepthStencilState> depth_stencil;
};

// ---------------------------------------------------------------------------------------------
// Objects: shared handles; the GL object goes when the last handle does.

struct DeviceState;

struct BufferObject {
  std::shared_ptr<DeviceState> device;
  uint32_t name = 0;
  std::string label;
  uint64_t size = 0;
  uint32_t usage = 0;
  // What the device's meter counts for it while it lives (GL's storage, 4 bytes at least).
  uint64_t counted = 0;
  BufferObject() = default;
  BufferObject(const BufferObject&) = delete;
  BufferObject& operator=(const BufferObject&) = delete;
  ~BufferObject();
};

struct TextureObject {
  std::shared_ptr<DeviceState> device;
  uint32_t name = 0;
  TextureDescriptor desc;
  // What the device's meter counts for it while it lives: every level of every layer.
  uint64_t counted = 0;
  TextureObject() = default;
  TextureObject(const TextureObject&) = delete;
  TextureObject& operator=(const TextureObject&) = delete;
  ~TextureObject();
};

struct TextureViewObject {
  std::shared_ptr<DeviceState> device;
  std::shared_ptr<const TextureObject> texture;
  uint32_t name = 0;  // a GL texture made with glTextureView
  uint64_t id = 0;    // unique among the device's views, for the framebuffer cache
  std::string label;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  ViewDimension dimension = ViewDimension::D2;
  uint32_t base_mip_level = 0, mip_level_count = 1, base_array_layer = 0, array_layer_count = 1;
  Extent3d size;  // of the view's base level
  TextureViewObject() = default;
  TextureViewObject(const TextureViewObject&) = delete;
  TextureViewObject& operator=(const TextureViewObject&) = delete;
  ~TextureViewObject();
};

struct SamplerObject {
  std::shared_ptr<DeviceState> device;
  uint32_t name = 0;
  SamplerDescriptor desc;
  SamplerObject() = default;
  SamplerObject(const SamplerObject&) = delete;
  SamplerObject& operator=(const SamplerObject&) = delete;
  ~SamplerObject();
};

struct BindGroupLayoutObject {
  BindGroupLayoutDescriptor desc;
};

struct BindGroupObject {
  std::string label;
  std::shared_ptr<const BindGroupLayoutObject> layout;
  std::vector<BindGroupEntry> entries;  // sorted by binding
};

struct PipelineLayoutObject {
  PipelineLayoutDescriptor desc;
};

struct ShaderModuleObject {
  std::string label;
  std::string source;
};

struct RenderPipelineObject {
  std::shared_ptr<DeviceState> device;
  std::string label;
  uint32_t program = 0;
  uint32_t vertex_array = 0;
  RenderPipelineDescriptor desc;
  RenderPipelineObject() = default;
  RenderPipelineObject(const RenderPipelineObject&) = delete;
  RenderPipelineObject& operator=(const RenderPipelineObject&) = delete;
  ~RenderPipelineObject();
};

using Buffer = std::shared_ptr<const BufferObject>;
using Texture = std::shared_ptr<const TextureObject>;
using TextureView = std::shared_ptr<const TextureViewObject>;
using Sampler = std::shared_ptr<const SamplerObject>;
using BindGroupLayout = std::shared_ptr<const BindGroupLayoutObject>;
using BindGroup = std::shared_ptr<const BindGroupObject>;
using PipelineLayout = std::shared_ptr<const PipelineLayoutObject>;
using ShaderModule = std::shared_ptr<const ShaderModuleObject>;
using RenderPipeline = std::shared_ptr<const RenderPipelineObject>;

// ---------------------------------------------------------------------------------------------
// Commands

struct RenderPassColorAttachment {
  TextureView view;
  LoadOp load = LoadOp::Clear;
  StoreOp store = StoreOp::Store;
  Color clear_value;
};

struct RenderPassDepthAttachment {
  TextureView view;
  LoadOp load = LoadOp::Clear;
  StoreOp store = StoreOp::Store;
  float clear_value = 1.0f;
};

struct RenderPassDescriptor {
  std::string label;
  std::vector<RenderPassColorAttachment> color_attachments;
  std::optional<RenderPassDepthAttachment> depth_attachment;
};

struct Command;

// What one render pass of a submission cost. The render thread's replay: its wall time, the
// thread's own CPU time within it, and the draw calls it issued. The submitting thread's part:
// recording the pass (from `begin_render_pass` to its end) and, on the submission's last pass,
// handing the submission over. Kept for measuring frames.
struct PassCost {
  std::string label;
  double wall_seconds = 0;
  double cpu_seconds = 0;
  double main_wall_seconds = 0;
  double main_cpu_seconds = 0;
  uint32_t draws = 0;
  // Vertices the draws asked for (indices of indexed draws), instances counted.
  uint64_t vertices = 0;
};

// One draw as recorded, for checking what a frame asks of the device.
struct RecordedDraw {
  std::string pass;      // the label of the render pass it is in
  std::string pipeline;  // the label of the pipeline set for it
  Buffer slot1;          // the buffer at vertex slot 1 (instances), if any
  uint32_t instance_count = 0, first_instance = 0;
  // Vertices, or indices of an indexed draw, and the first index read.
  uint32_t count = 0, first_index = 0;
  bool indexed = false;
};

// Everything one encoder recorded, run in order by `Queue::submit`.
class CommandBuffer {
 public:
  CommandBuffer();
  CommandBuffer(CommandBuffer&&) noexcept;
  CommandBuffer& operator=(CommandBuffer&&) noexcept;
  ~CommandBuffer();
  const std::string& label() const { return label_; }
  // The labels of the render passes in recording order.
  std::vector<std::string> pass_labels() const;
  // Every draw in recording order, with the state it was recorded under.
  std::vector<RecordedDraw> draws() const;

 private:
  friend class CommandEncoder;
  friend class RenderPass;
  friend class Queue;
  std::string label_;
  std::vector<Command> commands_;
  // The recording thread's wall and CPU seconds per pass, in pass order.
  std::vector<std::pair<double, double>> recording_;
};

class RenderPass;

class CommandEncoder {
 public:
  explicit CommandEncoder(std::string label);
  CommandEncoder(CommandEncoder&&) noexcept;
  ~CommandEncoder();
  // Passes must end (the RenderPass object go away or `end` be called) before the next begins.
  RenderPass begin_render_pass(RenderPassDescriptor desc);
  void copy_buffer_to_buffer(const Buffer& source, uint64_t source_offset, const Buffer& destination,
                             uint64_t destination_offset, uint64_t size);
  CommandBuffer finish();

 private:
  friend class RenderPass;
  CommandBuffer buffer_;
  bool in_pass_ = false;
};

class RenderPass {
 public:
  RenderPass(RenderPass&& other) noexcept;
  RenderPass& operator=(RenderPass&&) = delete;
  ~RenderPass();
  void set_pipeline(const RenderPipeline& pipeline);
  void set_bind_group(uint32_t index, const BindGroup& group);
  void set_vertex_buffer(uint32_t slot, const Buffer& buffer, uint64_t offset = 0);
  void set_index_buffer(const Buffer& buffer, IndexFormat format, uint64_t offset = 0);
  void set_viewport(float x, float y, float width, float height, float min_depth, float max_depth);
  void set_scissor_rect(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
  void draw(uint32_t vertex_count, uint32_t instance_count = 1, uint32_t first_vertex = 0,
            uint32_t first_instance = 0);
  void draw_indexed(uint32_t index_count, uint32_t instance_count = 1, uint32_t first_index = 0,
                    int32_t base_vertex = 0, uint32_t first_instance = 0);
  void end();

 private:
  friend class CommandEncoder;
  explicit RenderPass(CommandEncoder* encoder) : encoder_(encoder) {}
  void push(Command command);
  CommandEncoder* encoder_;
};

// ---------------------------------------------------------------------------------------------
// Device and queue

struct Limits {
  uint32_t max_texture_dimension_2d = 0;
  uint32_t max_texture_array_layers = 0;
  uint32_t max_uniform_buffer_binding_size = 0;
  uint64_t max_storage_buffer_binding_size = 0;
  uint32_t max_vertex_storage_buffers = 0;
  uint32_t max_vertex_attributes = 0;
  uint32_t min_uniform_buffer_offset_alignment = 256;
  uint32_t min_storage_buffer_offset_alignment = 256;
};

namespace Feature {
inline constexpr uint32_t POLYGON_MODE_LINE = 1u << 0;
}  // namespace Feature

class Queue {
 public:
  explicit Queue(std::shared_ptr<DeviceState> device) : device_(std::move(device)) {}
  void write_buffer(const Buffer& buffer, uint64_t offset, std::span<const std::byte> data) const;
  template <typename T>
  void write_buffer(const Buffer& buffer, uint64_t offset, std::span<const T> data) const {
    write_buffer(buffer, offset, std::as_bytes(data));
  }
  // Writes one block of texels: rows of `bytes_per_row` bytes, `rows_per_image` rows per layer or
  // slice, into mip level `mip_level` at (x, y, z-or-layer).
  void write_texture(const Texture& texture, uint32_t mip_level, std::array<uint32_t, 3> origin,
                     std::span<const std::byte> data, uint32_t bytes_per_row, uint32_t rows_per_image,
                     Extent3d size) const;
  // Copies level 0 of `source` whole into `destination`, which has its size and format, in
  // order with the submissions.
  void copy_texture(const Texture& source, const Texture& destination) const;
  // Runs the recorded commands in order.
  void submit(CommandBuffer commands) const;
  // While on, every submission adds the costs of its passes to a list that `take_pass_costs`
  // hands over and empties. With `finish`, each pass also waits until the device has drawn it,
  // so that a rasteriser working on the submitting thread is counted in its pass.
  void record_pass_costs(bool on, bool finish = false) const;
  std::vector<PassCost> take_pass_costs() const;
  // The same without waiting: the passes the render thread has replayed so far; the rest
  // come with a later call.
  std::vector<PassCost> take_finished_pass_costs() const;
  // Readbacks: wait for the GPU and copy the contents back, or fail with the GL's reason.
  Result<std::vector<std::byte>> read_buffer(const Buffer& buffer, uint64_t offset, uint64_t size) const;
  // One mip level (every layer, top row first) in the texture's own texel layout.
  Result<std::vector<std::byte>> read_texture(const Texture& texture, uint32_t mip_level = 0) const;

 private:
  std::shared_ptr<DeviceState> device_;
};

// What a device's buffers and textures hold on the GPU, counted where they are made and where
// their last handle goes (not when the render thread gets round to deleting them), so that
// every kind of data given to the GPU is in it without anyone listing it.
struct MemoryUse {
  uint64_t buffers = 0;
  uint64_t textures = 0;
  uint64_t total() const { return buffers + textures; }
  friend bool operator==(const MemoryUse&, const MemoryUse&) = default;
};

// The bytes a texture of this description holds: the texels of each level, every layer.
uint64_t texture_bytes(const TextureDescriptor& desc);

class Device {
 public:
  // Opens the device on the instance current on this thread (`Instance::make_current`); the
  // caller keeps that instance alive for the device's life.
  static Result<Device> open_current_context(std::string label, uint32_t features);

  const std::string& label() const;
  uint32_t features() const;
  const Limits& limits() const;
  const Queue& queue() const { return queue_; }

  Buffer create_buffer(const BufferDescriptor& desc) const;
  Buffer create_buffer_init(const BufferDescriptor& desc, std::span<const std::byte> contents) const;
  Texture create_texture(const TextureDescriptor& desc) const;
  TextureView create_view(const Texture& texture, const TextureViewDescriptor& desc = {}) const;
  Sampler create_sampler(const SamplerDescriptor& desc) const;
  BindGroupLayout create_bind_group_layout(BindGroupLayoutDescriptor desc) const;
  // Entries may come in any order; a missing or mistyped entry is a broken invariant.
  BindGroup create_bind_group(std::string label, const BindGroupLayout& layout,
                              std::vector<BindGroupEntry> entries) const;
  PipelineLayout create_pipeline_layout(PipelineLayoutDescriptor desc) const;
  ShaderModule create_shader_module(ShaderModuleDescriptor desc) const;
  // Fails when a stage does not compile or the program does not link; the message names the
  // shader module's label, the stage and the entry point.
  Result<RenderPipeline> create_render_pipeline(const RenderPipelineDescriptor& desc) const;
  CommandEncoder create_command_encoder(std::string label) const { return CommandEncoder(std::move(label)); }

  // What the device's live buffers and textures hold now.
  MemoryUse memory() const;

  // GL errors reported through the debug output since the last call (empty without a debug
  // context). Tests check it stays empty.
  std::vector<std::string> take_errors() const;

  // The layer's own state, for its test harness.
  const std::shared_ptr<DeviceState>& state() const { return state_; }

 private:
  explicit Device(std::shared_ptr<DeviceState> state);
  static Result<bool> open_on_render_thread(DeviceState& state);
  static void make_sampler(SamplerObject& sampler);
  static Result<RenderPipeline> make_render_pipeline(const std::shared_ptr<DeviceState>& state,
                                                     const RenderPipelineDescriptor& desc);
  std::shared_ptr<DeviceState> state_;
  Queue queue_;
};

// ---------------------------------------------------------------------------------------------
// Instance, adapter and surface over SDL2's GL contexts

struct AdapterInfo {
  std::string name;     // GL_RENDERER
  std::string backend;  // "Gl"
};

// What the adapter offers, read from the current GL context.
struct Adapter {
  AdapterInfo info;
  uint32_t features = 0;
  bool view_formats = false;  // textures may be viewed in another format of the same class
  Limits limits;
};

struct SurfaceState;

// The window's picture: this layer renders into a surface texture (top row first, like every
// other target) and copies it into the window, flipped for GL's bottom-up default framebuffer.
class Surface {
 public:
  explicit Surface(SDL_Window* window) : window_(window) {}
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  ~Surface();
  SDL_Window* window() const { return window_; }
  std::vector<TextureFormat> formats() const;
  void configure(const Device& device, TextureFormat format, uint32_t width, uint32_t height, bool vsync);
  // The texture to draw this frame into; absent before `configure`.
  TextureView current_texture() const { return view_; }
  const Texture& texture() const { return texture_; }
  // Queues the copy into the window and the swap, then waits until the previous frame's present
  // has run. Reads the window's size here, on the calling thread, as SDL wants.
  void present() const;

 private:
  SDL_Window* window_;
  std::shared_ptr<DeviceState> device_;
  Texture texture_;
  TextureView view_;
  std::shared_ptr<SurfaceState> state_;
  mutable uint64_t last_present_ = 0;
};

class RenderThread;

// Owns the GL 4.5 core context of one SDL window and the render thread that draws with it.
class Instance {
 public:
  // Makes a context on `window` (created with SDL_WINDOW_OPENGL), hands it to a render thread
  // of its own, and makes the instance current on the calling thread.
  static Result<Instance> create(SDL_Window* window, bool debug);
  // A hidden 1 x 1 window of its own and a debug context: for headless drawing (tests with
  // SDL_VIDEODRIVER=offscreen run on EGL and llvmpipe).
  static Result<Instance> create_headless();
  Instance(Instance&&) noexcept;
  Instance& operator=(Instance&&) noexcept;
  ~Instance();

  SDL_Window* window() const { return window_; }
  // The adapter behind the context, or the reason there is none (also when this instance is
  // not the calling thread's current one).
  Result<Adapter> request_adapter() const;

  // The calling thread's current instance is the one it made or made current last; devices
  // open on it. An instance that goes stops being current.
  void make_current() const;
  bool is_current() const;
  static void clear_current();

  // Lets the render thread run out what was posted and stops it: nothing more is drawn, and
  // the context stays. Work the driver still had (a shader it was compiling) is done before
  // this returns, not left running into the process's end.
  void stop_drawing();

 private:
  Instance() = default;
  SDL_Window* window_ = nullptr;
  bool owns_window_ = false;
  void* context_ = nullptr;
  std::shared_ptr<RenderThread> thread_;
};

// Keeps the calling thread's current instance for the scope and makes it current again at its
// end (or none, if none was or it has gone).
class CurrentInstanceScope {
 public:
  CurrentInstanceScope();
  CurrentInstanceScope(const CurrentInstanceScope&) = delete;
  CurrentInstanceScope& operator=(const CurrentInstanceScope&) = delete;
  ~CurrentInstanceScope();

 private:
  std::weak_ptr<RenderThread> saved_;
};

// Asks for the SDL window attributes a GL 4.5 core context needs; call before creating the window.
void set_gl_window_attributes(bool debug);

}  // namespace varnok::client::gpu
