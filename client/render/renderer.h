// The client's one renderer: every GPU resource of the game view but the interface painter,
// the chunk meshes by position, and the lighting and fog state the session writes and the frame
// reads. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "client/gpu/gpu.h"
#include "client/mesher/formats.h"
#include "client/render/buffer_pool.h"
#include "client/render/clouds.h"
#include "client/render/culling.h"
#include "client/render/device.h"
#include "client/render/frame_uniforms.h"
#include "client/render/lightning.h"
#include "client/render/overlays.h"
#include "client/render/particle.h"
#include "client/render/viewmodel.h"
#include "client/render/world_pipelines.h"
#include "client/render/place_fog.h"
#include "client/render/post_chain.h"
#include "client/render/shaders.h"
#include "client/render/skinned.h"
#include "client/texture/atlas.h"
#include "core/pos.h"
#include "core/wire/content_tables.h"


namespace varnok::client::render {

// The depth buffer the world pass (and the post chain) renders against.
struct DepthTarget {
  gpu::Texture texture;
  gpu::TextureView view;
  uint32_t width = 1, height = 1;
  uint32_t usage = 0;
};

// The shared "quad-indices" buffer every chunk mesh is drawn with, and how many quads it covers.
struct QuadIndexBuffer {
  gpu::Buffer buffer;
  uint32_t quad_capacity = 0;
  static QuadIndexBuffer create(const gpu::Device& device, const gpu::Queue& queue, uint32_t quads);
};

// One sprite card as the world shader's instance input reads it (48 bytes).
struct SpriteIn {
  // The run's base centre in blocks inside the chunk, and its height in blocks.
  std::array<float, 4> anchor{};
  // The same point in world blocks, and the fixed heading of a crossed card (else 0).
  std::array<float, 4> world{};
  // Material | light << 16.
  uint32_t packed = 0;
  // 1 for a card of a crossed pair.
  uint32_t flags = 0;
  std::array<uint32_t, 2> zero{};
  friend bool operator==(const SpriteIn&, const SpriteIn&) = default;
};
static_assert(sizeof(SpriteIn) == 48);

// The instances of a chunk's sprite runs, in run order: two fixed diagonal cards for a
// crossed run, one card facing the camera for any other.
std::vector<SpriteIn> sprite_instances(ChunkPos pos, std::span<const mesher::SpriteRun> runs);

// One row of "material-tints", as the world shader reads it by material slot.
struct MaterialTint {
  // x tone amplitude, y blocks per period of the colour field, z sway amplitude in blocks,
  // w 1 + the fluid's opacity (0 when no fluid declared one).
  std::array<float, 4> params{0, 0, 0, 0};
  std::array<float, 4> low{1, 1, 1, 0};
  std::array<float, 4> high{1, 1, 1, 0};
  friend bool operator==(const MaterialTint&, const MaterialTint&) = default;
};
static_assert(sizeof(MaterialTint) == 48);

// What the material table says of one material's colour field and sway.
struct MaterialRecord {
  uint16_t slot = 0;
  bool has_tint = false;
  uint16_t period = 0;               // blocks
  uint8_t tone = 0;                  // 255 = 1.0
  std::array<uint8_t, 3> low{};      // 128 = 1.0
  std::array<uint8_t, 3> high{};     // 128 = 1.0
  bool sways = false;
};

struct FluidOpacity {
  uint16_t slot = 0;
  float opacity = 0;
};

// The atlas's GPU side.
struct AtlasTextures {
  gpu::Texture texture;           // "atlas", Rgba8UnormSrgb
  gpu::TextureView view;          // its default view
  gpu::Texture interface_texture; // a second "atlas" in Rgba8Unorm, only without extra view formats
  gpu::TextureView interface_view;  // "atlas-interface": the same bytes read as Rgba8Unorm
  uint32_t grid = 1;              // tiles per row
  uint32_t side = 32;             // pixels
};

// Capacities at construction.
inline constexpr uint32_t kGlobalsBytes = 1072;
inline constexpr uint32_t kInstanceBytes = 96;
inline constexpr uint32_t kInitialChunkInstances = 64;
inline constexpr uint32_t kBlobShadowCapacity = 4096;
inline constexpr uint32_t kBlobShadowBytes = 32;
inline constexpr uint32_t kInitialProps = 768;
inline constexpr uint32_t kPropBytes = 96;
inline constexpr uint32_t kSelectionCapacity = 768;
inline constexpr uint32_t kChunkBorderCapacity = 12288;
inline constexpr uint32_t kLineVertexBytes = 12;
inline constexpr uint32_t kInitialQuads = 4096;
inline constexpr uint32_t kSpriteBytes = 48;

// The renderer's world pipelines for the window's format.
using ColumnKey = std::pair<int32_t, int32_t>;

// A session's share of the GPU: what the device may hold past what it held when the session
// began (`base`), every buffer and texture counted by the device's meter but the window's own
// render targets, which follow its size and the lighting settings, not the server. Meshes are what the
// share gives way to: when one does not fit, the meshes farthest from `centre` go first, and a
// mesh farther than every other held one is not taken at all.
struct GpuBudget {
  uint64_t limit = std::numeric_limits<uint64_t>::max();
  uint64_t base = 0;
  ChunkPos centre;
};

// Video memory the game view holds, in bytes.
struct VramUsage {
  uint64_t meshes = 0;   // every chunk mesh's vertex buffers
  uint64_t written = 0;  // of which their uploads wrote
  uint64_t idle = 0;     // buffers waiting in the pool
  uint64_t atlas = 0;    // with its mip chain
  uint64_t depth = 0;
  uint64_t post = 0;     // the post chain's targets, cascades and grade table
  uint64_t shared = 0;   // chunk instances and quad indices
  friend bool operator==(const VramUsage&, const VramUsage&) = default;
};

class Renderer {
 public:
  // The pipeline a draw binds once it has something to draw: a fixed one, or a kind of a world
  // family in this frame's form, looked up (and, for a short form, built) only then, so that a
  // frame builds no form for a kind it draws nothing of.
  class DrawPipeline {
   public:
    // Not explicit: wherever a choice is asked for, a fixed pipeline is one.
    DrawPipeline(const gpu::RenderPipeline& fixed) : fixed_(&fixed) {}
    DrawPipeline(const Renderer& renderer, WorldPipelines& family, WorldPipelines::Kind kind,
                 std::optional<size_t> form)
        : renderer_(&renderer), family_(&family), kind_(kind), form_(form) {}
    const gpu::RenderPipeline& get() const {
      return fixed_ ? *fixed_ : renderer_->frame_pipeline(*family_, kind_, form_);
    }

   private:
    const gpu::RenderPipeline* fixed_ = nullptr;
    const Renderer* renderer_ = nullptr;
    WorldPipelines* family_ = nullptr;
    WorldPipelines::Kind kind_ = WorldPipelines::kOpaque;
    std::optional<size_t> form_;
  };

  // Builds every resource in order; cannot fail (a broken shader of our own panics).
  static Renderer create(Gpu gpu, uint8_t render_mode, uint32_t width, uint32_t height);
  // Out of line: moving and destroying every resource the renderer holds is
  // a great deal of code, made once here rather than in each user.
  Renderer(Renderer&&) noexcept;
  Renderer& operator=(Renderer&&) noexcept;
  ~Renderer();

  // One Depth32Float texture labelled "depth", at least 1 x 1, with its default view.
  static DepthTarget create_depth_target(const gpu::Device& device, uint32_t width, uint32_t height, uint32_t usage);

  // Replaces what is drawn at the position with the chunk's packed faces, fluid and sprites,
  // in buffers from the pool; a mesh with nothing to draw leaves no mesh there. Keeps the
  // chunk's model and flicker blocks for the scene.
  void upload_chunk_mesh(ChunkPos pos, const mesher::ChunkMeshData& data);
  // Forgets the chunk's model and flicker blocks, then its mesh, whose buffers go back to the pool.
  void drop_chunk_mesh(ChunkPos pos);

  // The GPU budget: the session's share, and where the camera is (meshes farthest from it
  // give way first). A mesh the share cannot take, or one dropped to make room for a nearer
  // one, is listed for `take_turned_away`, so that the session can offer it again once the
  // camera moves.
  void set_gpu_budget(uint64_t limit);
  // Changes the share's limit, keeping its base: meshes give way, farthest first, until what
  // the share holds fits the new one.
  void set_gpu_limit(uint64_t limit);
  void set_mesh_centre(ChunkPos centre);
  const GpuBudget& gpu_budget() const { return budget_; }
  // What the device holds past the budget's base, less what has been let go but is still
  // drawn by a submission on its way and less the render targets.
  uint64_t gpu_used();
  // The textures sized by the window or the lighting settings: depth, the post chain's targets
  // and cascades, the clouds' reduced targets and occupancy (whose size the deck picks within
  // the client's bound). The device's meter counts them; the share does not.
  uint64_t window_target_bytes() const;
  // Whether a mesh at `pos` could be taken now: the share has room (counting back what the
  // position's own mesh holds), or some held mesh lies farther out and would give way.
  bool admits_mesh(ChunkPos pos);
  // The bytes of buffers uploading `data` takes at most (its parts' pooled sizes, and the
  // shared index buffer when it must grow), known before any of it is packed.
  uint64_t mesh_cost(const mesher::ChunkMeshData& data) const;
  std::vector<ChunkPos> take_turned_away() { return std::exchange(turned_away_, {}); }
  // Lets idle buffers go, then meshes farthest first (turned away as above), until `cost` more
  // bytes fit the share: for what the server sends that has no place but must be drawn (the
  // atlas, models and their skins). False when they do not fit even with every mesh gone.
  bool make_gpu_room(uint64_t cost);
  // Meshes turned away over the renderer's life.
  uint64_t meshes_turned_away = 0;
  // A chunk column's biome colour (128 = 1.0); forgets the corners around it when it changed.
  void set_column_tint(int32_t x, int32_t z, std::array<uint8_t, 3> rgb);
  // The mean colour of the four columns meeting at corner (a, b); unknown columns are white.
  std::array<float, 3> corner_tint(int32_t a, int32_t b) const;
  // The outline of the camera-relative cells taken together (the edges where their surface
  // bends, each once), up to 768 vertices.
  void write_selection_boxes(std::span<const std::array<float, 3>> cells);
  // Appends the 12 edges (24 vertices) of the cube at `corner` with edge length `edge`.
  static void push_box_edges(std::vector<std::array<float, 3>>& out, std::array<float, 3> corner, float edge);
  // Writes the frame's props into "props", growing it to the next power of two when they do not fit.
  void reserve_props(std::span<const Prop> props);
  // Writes up to the buffer's 4096 blob tiles; the rest are dropped.
  void write_blob_shadows(std::span<const BlobTile> tiles);
  bool has_figures() const;
  // Keeps the picture as the model's skin and puts it on the model's set when one is installed.
  void set_figure_skin(const std::string& id, SkinPicture picture);
  // Installs (or replaces) a model's set, its positions multiplied by its registered scale.
  void load_model(const std::string& id, model::Model model, float scale);
  // A picture that particles may show, by its content hash.
  void set_particle_picture(const ContentHash& hash, const texture::Image& picture);
  // Forgets the world: meshes, cell records, fog columns, colours, corners. The meshes' buffers
  // and the pool's idle ones are let go, and every buffer or texture that grew with what the
  // server sent (props, chunk instances, quad indices, the player rig's crowd, the cloud
  // occupancy, the material tints) is made again at its first size, and the deck's reduced
  // targets go: the session's end leaves the device's meter where the renderer's own resources
  // keep it.
  void clear_world_meshes();
  // Forgets the particle pictures' textures: they were the session's.
  void forget_particle_pictures();
  // Forgets what the session installed: model sets, figure lists and skins. The rig stays.
  void forget_session_figures();

  // The atlas: upload, replacement, and the tables keyed by material slot.
  static AtlasTextures upload_atlas(const Gpu& gpu, const texture::Atlas& atlas);
  static gpu::Texture create_atlas_texture(const gpu::Device& device, const gpu::Queue& queue, uint32_t side,
                                           std::span<const texture::Image> mips, gpu::TextureFormat format,
                                           std::vector<gpu::TextureFormat> view_formats);
  void replace_atlas(const texture::Atlas& atlas);
  void rebuild_material_tints(std::span<const MaterialRecord> records);
  // The same from the server's material table: its tints and swaying materials.
  void rebuild_material_tints(std::span<const wire::MaterialEntry> entries);
  void set_fluid_opacities(std::span<const FluidOpacity> opacities);

  // The world shader's pipelines. Wireframe (render mode 2) draws lines where the adapter can,
  // and otherwise warns and draws filled.
  static gpu::RenderPipeline world_pipeline(const Gpu& gpu, const gpu::ShaderModule& module,
                                            const std::vector<gpu::BindGroupLayout>& layouts,
                                            const std::string& fragment_entry, uint8_t render_mode,
                                            gpu::TextureFormat format, bool blend,
                                            const std::string& label = "world",
                                            const std::string& vertex_entry = "vertex_main");
  static gpu::RenderPipeline fluid_pipeline(const gpu::Device& device, const gpu::ShaderModule& module,
                                            const gpu::BindGroupLayout& layout, gpu::TextureFormat format,
                                            bool depth_write, const std::string& fragment_entry = "fluid_fragment",
                                            const std::string& vertex_entry = "fluid_vertex",
                                            const std::string& label = "fluid");
  static gpu::RenderPipeline sprite_pipeline(const gpu::Device& device, const gpu::ShaderModule& module,
                                             const std::vector<gpu::BindGroupLayout>& layouts,
                                             const std::string& fragment_entry, gpu::TextureFormat format,
                                             const std::string& vertex_entry = "sprite_vertex",
                                             const std::string& label = "sprites");
  // One pipeline of `kind` for `family`'s target and layouts with the given entry points.
  gpu::RenderPipeline kind_pipeline(const WorldPipelines& family, WorldPipelines::Kind kind,
                                    const std::string& fragment, const std::string& vertex,
                                    const std::string& label) const;
  // The full pipelines of `family` (its layouts, format and lighting set) from the world shader.
  void build_full_pipelines(WorldPipelines& family) const;
  // The pipeline `family` draws `kind` with this frame: its short form `form` when the frame is
  // plain (built the first time a frame takes it), else the full one.
  const gpu::RenderPipeline& frame_pipeline(WorldPipelines& family, WorldPipelines::Kind kind,
                                            std::optional<size_t> form) const;

  // Place fog: rebuilds and uploads the grid when a column changed or the camera entered
  // another chunk; returns the frame record's three fog vectors.
  place_fog::Vectors write_place_fog(ChunkPos camera, std::array<float, 3> local, float daylight);

  // The frame record from the renderer's state and this frame's view.
  Globals globals(const FrameView& view) const;

  // The chunk walk: instances and draw lists of every held mesh the camera sees, into `lists`
  // (emptied first; their storage is reused frame after frame). Keeps the visible and caster
  // counts and fills the corner cache.
  void walk_chunks(const Camera& camera, const Mat4& view_projection, DrawLists& lists);
  // Writes "chunk-instances", growing it to the next power of two when they do not fit.
  void write_chunk_instances(std::span<const Instance> instances);
  // Box outlines of the visible chunks into "chunk-borders" while the borders are shown.
  void write_chunk_borders(std::span<const ChunkDraw> visible, std::span<const Instance> instances);
  // Draws the cutout part of each listed chunk that has one, with the face groups it can show
  // the camera.
  void draw_chunks(gpu::RenderPass& pass, const DrawPipeline& pipeline, std::span<const ChunkDraw> list,
                   std::span<const Instance> instances) const;

  // The world pass's clear colour: the sky's, fogged by the camera's own place fog.
  gpu::Color world_clear_colour() const;
  // Brings the frame's resources and buffers up to date and records every pass of one frame.
  gpu::CommandBuffer encode_frame(const gpu::TextureView& surface, const Camera& camera, uint32_t width,
                                  uint32_t height);
  // Builds the post chain when the richest mode needs one it lacks (or one of another size or
  // shadow quality), drops it in the other modes or for an empty surface.
  void prepare_post_chain(uint32_t width, uint32_t height);
  // This frame's values every post pass shares.
  PostFrame post_frame(const Camera& camera) const;
  // The post chain's per-frame CPU work before encoding: the grade table and the cascade fit.
  void update_post_chain(const Camera& camera, float aspect);
  // The three shadow passes over the casters; a cascade whose inputs are those its map was last
  // drawn from keeps the map and has no pass.
  void encode_shadow_passes(gpu::CommandEncoder& encoder, const DrawLists& lists);
  // The texels of cascade `index` (`side` texels a side, fitted as `matrix`) that this frame's
  // figures may cover; empty (x0 >= x1) when none is drawn there.
  std::array<uint32_t, 4> figure_texels(size_t index, const Mat4& matrix, uint32_t side) const;
  VramUsage vram_usage() const;
  // Moves every chunk-keyed map (meshes, model cells, flicker cells) by `delta` chunks, so a
  // camera moved by the same amount sees the same world.
  void shift_chunk_keys(std::array<int32_t, 3> delta);
  // The session's side of the deck: this frame's clouds (the grid uploaded only when it is
  // another object), and the world's stars from its seed, binned for its place in the universe.
  void set_clouds(std::optional<wire::CloudDeckSpec> deck, const CloudWeather& weather,
                  std::shared_ptr<const CloudMap> map, uint8_t quality, float seconds);
  void reset_stars(uint64_t seed);
  void upload_stars(std::array<int64_t, 3> world_position);
  // What the deck needs of this frame.
  CloudFrame cloud_frame(const Camera& camera, const FrameView& view, uint32_t width, uint32_t height) const;
  // Records and submits one frame into `surface`.
  void render_frame(const gpu::TextureView& surface, const Camera& camera, uint32_t width, uint32_t height);

  // Device.
  Gpu gpu;
  gpu::TextureFormat target_format;

  // World drawing.
  gpu::ShaderModule world_module;  // "world.wgsl"
  WorldPipelines pipelines;
  gpu::BindGroupLayout world_bind_layout;
  gpu::BindGroup world_bind_group;
  gpu::Sampler atlas_sampler;

  // Atlas and tints.
  AtlasTextures atlas;
  // The atlas tile of each material slot; the world shader reads it from the
  // tint table's spare column (low.w), where uploading the table writes it.
  std::vector<uint32_t> atlas_tiles;
  std::vector<MaterialTint> material_tints;
  std::vector<FluidOpacity> fluid_opacities;
  gpu::Buffer material_tint_buffer;
  bool tint_any = false;
  bool sway_any = false;

  // Overlays.
  gpu::Buffer blob_shadow_buffer;
  uint32_t blob_shadow_capacity = kBlobShadowCapacity;
  uint32_t blob_shadow_count = 0;
  gpu::Buffer prop_buffer;
  uint32_t prop_capacity = kInitialProps;
  uint32_t prop_count = 0;
  gpu::Buffer selection_buffer;
  uint32_t selection_count = 0;
  gpu::Buffer chunk_border_buffer;
  uint32_t chunk_border_count = 0;

  PlaceFog place_fog;
  // The sky, the cloud deck and the stars; the world bind group samples its shade map.
  Clouds clouds;

  // Frame.
  gpu::Buffer globals_buffer;
  gpu::Buffer chunk_instance_buffer;
  uint32_t chunk_instance_capacity = kInitialChunkInstances;
  DepthTarget depth;
  uint32_t surface_width = 0, surface_height = 0;
  FrameView frame;        // this frame's camera matrices
  DrawLists draw_lists;   // this frame's culling result
  uint32_t visible_chunks = 0;
  uint32_t caster_chunks = 0;
  bool show_chunk_borders = false;

  // Meshes.
  std::map<ChunkPos, ChunkMesh> chunk_meshes;
  std::map<ChunkPos, std::vector<mesher::ModelBlock>> model_cells;
  std::map<ChunkPos, std::vector<mesher::FlickerBlock>> flicker_cells;
  BufferPool buffer_pool;
  uint64_t mesh_uploads = 0;  // chunk meshes uploaded so far
  std::vector<ChunkDraw> cascade_casters_drawn;  // the casters a shadow pass draws, kept for its storage
  QuadIndexBuffer quad_indices;

  // Column colours and each column's four corner colours as they go into a chunk instance.
  std::map<ColumnKey, std::array<uint8_t, 3>> column_colours;
  std::map<ColumnKey, std::array<std::array<float, 4>, 4>> corner_cache;

  SkinnedFigures figures;

  // Overlays, figures, effects and the hands. Pipelines by target: the surface format, then
  // Rgba16Float for the richest mode's scene.
  std::array<gpu::RenderPipeline, 2> blob_pipelines, prop_pipelines, selection_pipelines, skinned_pipelines;
  ParticlePass particles;
  LightningPass lightning;
  Viewmodel viewmodel;
  std::vector<Piece> viewmodel_pieces;  // this frame's, right hand first
  // Made with each post chain that has cascades; kept, unused, while the chain is gone.
  gpu::RenderPipeline skinned_shadow_pipeline;

  // Lighting and fog state.
  std::array<float, 3> camera_right{1, 0, 0};
  std::vector<std::array<float, 8>> flicker_lights;  // at most 16: two vec4 each
  std::array<float, 4> fog_here{1, 1, 1, 0};
  std::array<float, 4> fog_frame{0, 0, 8000, 0};
  std::array<float, 4> fog_grid{128, 0, 1, -8000};
  std::array<float, 3> sun_colour{1, 1, 1};
  float sun_intensity = 1.0f;
  float light_floor = 0.0f;
  std::array<float, 3> sun_direction{0.0f, -0.9701425f, 0.2425356f};
  std::array<float, 3> sky_colour{0.42f, 0.6f, 0.83f};
  std::array<float, 3> cave_fog{0.05f, 0.05f, 0.06f};
  float fog_curve = 2.0f;
  float fog_far = std::numeric_limits<float>::max();
  float fog_vertical = std::numeric_limits<float>::max();
  float animation_clock = 0.0f;

  // The richest mode's post chain and the sky values only it uses.
  std::optional<PostChain> post_chain;
  grade::Values sky_grade = grade::kIdentity;
  float rainbow_intensity = 0.0f;
  std::array<float, 3> true_sun_direction{0.0f, -0.9701425f, 0.2425356f};  // the sun's, never the moon's
  float star_visibility = 0.0f;
  std::array<float, 2> day_turn{1, 0};
  float sun_disc = 1.0f;

  // Modes.
  uint8_t render_mode = 0;     // 0 textured, 1 flat, 2 wireframe
  uint8_t lighting_mode = 1;   // Classic
  uint8_t shadow_quality = 2;  // medium

 private:
  explicit Renderer(Gpu bundle) : gpu(std::move(bundle)), target_format(gpu.target_format()) {}
  void rebuild_world_bind_group();
  void build_figure_and_effect_passes();
  // The colour the first-person hands are lit by: the light around the player.
  std::array<float, 3> viewmodel_light() const;
  // This frame's figure poses, view-model pieces and effect views.
  void write_figures_and_effects(const Camera& camera, const FrameView& view, uint32_t height);
  // Blob shadows, figures and props, over the opaque terrain.
  void draw_bodies(gpu::RenderPass& pass, size_t target) const;
  // Particles and lightning (without the post chain), the selection outline and the chunk borders.
  void draw_air(gpu::RenderPass& pass, size_t target, bool effects) const;
  // Every figure in shadow cascade `index`, the player's own included.
  void draw_figure_shadows(gpu::RenderPass& pass, const gpu::BindGroup& cascade, size_t index) const;
  void install_material_tints();
  // Lets meshes farther than `pos` go, farthest first, until `cost` more bytes fit the share;
  // false when they do not fit even then.
  bool make_room(ChunkPos pos, uint64_t cost);
  // The same for meshes farther than `distance` (squared chunks; -1: every mesh).
  bool make_room_beyond(__int128 distance, uint64_t cost);
  // Drops the position's mesh and block lists for the budget, its buffers released rather
  // than pooled, and lists the position as turned away.
  void turn_away(ChunkPos pos);
  // Squared chunk distance from the budget's centre.
  __int128 budget_distance(ChunkPos pos) const;
  // The farthest held mesh by the heap, stale entries (dropped or uploaded again since)
  // skipped; the heap is built again when the centre or the keys moved.
  struct Farthest {
    __int128 distance = 0;
    ChunkPos pos;
    uint64_t upload = 0;
    bool operator<(const Farthest& o) const { return distance < o.distance; }
  };
  const Farthest* farthest();
  void note_mesh(ChunkPos pos, uint64_t upload);
  GpuBudget budget_;
  std::vector<Farthest> farthest_;
  bool farthest_stale_ = true;
  std::vector<ChunkPos> turned_away_;
  // Buffers let go for the budget that a queued submission may still hold.
  std::vector<std::weak_ptr<const gpu::BufferObject>> leaving_;
  void build_world_pipelines();
  uint32_t drawable_indices(uint32_t count) const;
  void draw_part(gpu::RenderPass& pass, const DrawPipeline& pipeline, std::span<const ChunkDraw> list,
                 gpu::Buffer ChunkMesh::*part, uint32_t ChunkMesh::*count) const;
  void draw_sprites(gpu::RenderPass& pass, const DrawPipeline& pipeline, std::span<const ChunkDraw> list) const;
  // A part of a chunk mesh drawn by face groups: its buffer, its index count and its groups.
  struct FacePart {
    gpu::Buffer ChunkMesh::*buffer;
    uint32_t ChunkMesh::*count;
    std::array<uint32_t, 7> ChunkMesh::*faces;
  };
  // `part` of each chunk of `list` with the face groups it can show the camera, or with the
  // groups `fixed` says for every chunk.
  void draw_faces(gpu::RenderPass& pass, const DrawPipeline& pipeline, std::span<const ChunkDraw> list,
                  std::span<const Instance> instances, std::optional<uint8_t> fixed, const FacePart& part) const;
  // The main parts of `list` by face groups (as draw_faces).
  void draw_main_faces(gpu::RenderPass& pass, const DrawPipeline& pipeline, std::span<const ChunkDraw> list,
                       std::span<const Instance> instances, std::optional<uint8_t> fixed = std::nullopt) const;
  // The face groups that the light travelling along `direction` can reach.
  static uint8_t lit_groups(const std::array<float, 3>& direction);
};

}  // namespace varnok::client::render
