// What a server makes the client give the GPU, through the real session and App over a real
// renderer on the headless context: the device's meter sees every kind, the session's share
// holds with the farthest meshes giving way first, props are drawn nearest first up to a count
// from shapes kept between frames, and particle pictures go with the session.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "client/app/renderer_adapter.h"
#include "client/app/testing/live_session.h"
#include "client/render/testing/test_renderer.h"
#include "client/texture/testing/png_files.h"
#include "core/chunk_blob.h"
#include "core/log.h"

namespace varnok::client {
namespace {

using S = wire::ServerMessage;
using testing::LiveSession;

// Every other sample solid, in all three directions: the most faces a tile can have.
HorizonTile chequer_tile() {
  std::vector<MaterialId> samples(4096);
  for (int i = 0; i < 4096; ++i) samples[i] = ((i % 16) + (i / 16 % 16) + (i / 256)) % 2 == 0 ? 1 : 0;
  return ChunkSummary::from_samples(1, std::move(samples)).value();
}

S tile_message(ChunkPos pos, const HorizonTile& tile) { return S{S::ChunkSummary{pos, tile.encode().value()}}; }

// Every other block solid in the bottom two layers: a chunk of many whole-block faces.
Chunk chequer_blocks(ChunkPos pos) {
  Chunk chunk = Chunk::uniform(pos, 0);
  for (int32_t x = 0; x < 16; ++x) {
    for (int32_t y = 0; y < 2; ++y) {
      for (int32_t z = 0; z < 16; ++z) {
        if ((x + y + z) % 2 == 0) chunk.set_block({x, y, z}, BlockState::uniform(1));
      }
    }
  }
  return chunk;
}

S chequer_chunk(ChunkPos pos) {
  return S{S::ChunkData{pos, chunk::encode_blob(chequer_blocks(pos), MaterialTranslation::identity()).value(), {}, {}}};
}

wire::WireStack cells_stack(uint16_t material) {
  wire::WireStack stack{.material = material, .units = 1, .detail = std::nullopt, .cells = {}};
  stack.cells.assign(27, material);
  return stack;
}

wire::EntitySnapshot dropped(uint64_t id, wire::Vec3f offset, wire::WireStack stack) {
  wire::EntitySnapshot e;
  e.id = id;
  e.chunk = {0, 0, 0};
  e.offset = offset;
  e.item = std::move(stack);
  return e;
}

// A session drawing through a real renderer; skipped without a headless context.
class LiveGpu : public ::testing::Test {
 protected:
  void SetUp() override {
    std::unique_ptr<render::Renderer> made = render::testing::test_renderer();
    if (!made) GTEST_SKIP() << "no headless GPU context";
    adapter_ = std::make_unique<RendererAdapter>(std::move(*made));
  }
  void TearDown() override { session_.reset(); }

  // The session, with `cached` files in its content cache.
  void start(const std::vector<std::vector<uint8_t>>& cached = {}, uint64_t gpu_limit = net::kMaxSessionGpuBytes,
             uint64_t session_limit = net::kMaxSessionBytes, uint64_t least_gpu = net::kLeastSessionGpuBytes) {
    session_ = std::make_unique<LiveSession>(cached, script::HudConfig{}, net::kMaxSessionContentBytes, adapter_.get(),
                                             gpu_limit, session_limit, least_gpu);
    PredictedBody body;
    body.chunk = {0, 0, 0};
    body.body.pos = {24, 24, 24};
    s().app->body = body;
  }

  LiveSession& s() { return *session_; }
  render::Renderer& r() { return adapter_->renderer; }
  // Frames of meshing until nothing is left to mesh that could be taken.
  void mesh_all() {
    for (int i = 0; i < 400; ++i) {
      s().app->remesh_within_budget();
      s().app->mesh_horizon();
      if (s().app->world.horizon.dirty.empty() && s().app->world.remesh.empty() && s().app->world.remesh_now.empty() &&
          !s().app->mesh_job) {
        return;
      }
    }
    ADD_FAILURE() << "meshing did not settle";
  }
  // The buffers a mesh holds on the GPU.
  static uint64_t mesh_bytes(const render::ChunkMesh& m) {
    uint64_t n = 0;
    for (const gpu::Buffer* b : {&m.main, &m.fluid, &m.transparent, &m.cutout, &m.sprites}) n += *b ? (*b)->counted : 0;
    return n;
  }

  std::unique_ptr<RendererAdapter> adapter_;
  std::unique_ptr<LiveSession> session_;
};

// Chunk and tile meshes, props and particle pictures all land on the device's meter, which the
// session's total reads as its GPU part: nobody lists them.
TEST_F(LiveGpu, TheMeterSeesMeshesTilesPropsAndParticlePictures) {
  const std::vector<uint8_t> file = texture::testing::gradient_png(128, 64);
  const ContentHash hash = ContentHash::of(std::span(file));
  start({file});
  s().say({S{S::GrantedViewDistance{8, 4}}, chequer_chunk({0, 0, 0}), tile_message({3, 0, 0}, chequer_tile())});
  ASSERT_TRUE(s().settle());
  const uint64_t start = r().gpu_used();
  mesh_all();
  ASSERT_TRUE(r().chunk_meshes.contains({0, 0, 0}));
  ASSERT_TRUE(r().chunk_meshes.contains({3, 0, 0}));
  const uint64_t meshes = mesh_bytes(r().chunk_meshes.at({0, 0, 0})) + mesh_bytes(r().chunk_meshes.at({3, 0, 0}));
  EXPECT_GE(meshes, 2u * 12288 * 4 * 8 / 2) << "thousands of faces each";
  const uint64_t meshed = r().gpu_used();
  EXPECT_GE(meshed - start, meshes);
  EXPECT_EQ(s().total->gpu_held(), meshed) << "the total's GPU part is the meter's reading";

  // Dropped stacks enough to grow the props buffer past its first size.
  S::EntitySpawn spawn;
  for (uint64_t id = 1; id <= 200; ++id) {
    spawn.entities.push_back(dropped(id, {static_cast<float>(id % 40), 30, static_cast<float>(id / 40)}, cells_stack(1)));
  }
  s().say({S{std::move(spawn)}});
  ASSERT_TRUE(s().settle());
  s().app->prepare_scene(1.0f, 1.0f / 60.0f);
  ASSERT_EQ(r().prop_count, 200u * 27);
  EXPECT_GE(r().gpu_used() - meshed, uint64_t{r().prop_capacity} * render::kPropBytes - uint64_t{render::kInitialProps} * render::kPropBytes);

  // A particle showing a picture: its texture is on the meter too.
  S::PictureTable table;
  table.pictures.push_back(wire::AssetEntry{"p", "m", hash.bytes});
  const wire::ParticleBurst burst = testing::burst_showing(hash);
  s().say({S{std::move(table)}});
  ASSERT_TRUE(s().await([&] {
    s().frame();
    return s().app->pictures.picture_count() == 1;
  }));
  s().say({S{S::ParticleBursts{{burst}}}});
  ASSERT_TRUE(s().settle());
  const uint64_t before_picture = r().gpu_used();
  s().app->prepare_scene(1.0f, 1.0f / 60.0f);
  ASSERT_TRUE(r().particles.pictures.contains(hash));
  EXPECT_EQ(r().gpu_used() - before_picture, 128u * 64 * 4);
}

// A share of a few tiles' worth: tiles and chunks fill it nearest first, every mesh held is
// nearer than every one turned away, and it never holds more than its limit. Moving the camera
// offers the parked ones again, and the farthest from the new place give way.
TEST_F(LiveGpu, TheShareHoldsAndTheFarthestGiveWayFirst) {
  start();
  log::Capture capture;
  s().say({S{S::GrantedViewDistance{32, 4}}});
  ASSERT_TRUE(s().settle());
  const uint64_t tile_bytes = render::BufferPool::size_class(12288 * 4 * 8);
  const uint64_t limit = 9 * tile_bytes;
  adapter_->set_gpu_budget(limit);
  std::vector<S> messages;
  for (int32_t x = -12; x <= 12; ++x) messages.push_back(tile_message({x, 0, 2}, chequer_tile()));
  for (int32_t x = -3; x <= 3; x += 3) messages.push_back(chequer_chunk({x, 0, -1}));
  s().say(std::move(messages));
  ASSERT_TRUE(s().settle());

  const auto check = [&](ChunkPos centre, const char* when) {
    SCOPED_TRACE(when);
    EXPECT_LE(r().gpu_used(), limit);
    const auto distance = [&](ChunkPos p) {
      const int64_t dx = p.x - centre.x, dy = p.y - centre.y, dz = p.z - centre.z;
      return dx * dx + dy * dy + dz * dz;
    };
    int64_t farthest_held = -1, nearest_parked = INT64_MAX;
    for (const auto& [pos, mesh] : r().chunk_meshes) farthest_held = std::max(farthest_held, distance(pos));
    for (ChunkPos pos : s().app->gpu_parked) nearest_parked = std::min(nearest_parked, distance(pos));
    EXPECT_GE(r().chunk_meshes.size(), 5u);
    EXPECT_FALSE(s().app->gpu_parked.empty());
    EXPECT_LE(farthest_held, nearest_parked) << "nothing held lies beyond what was turned away";

    EXPECT_EQ(r().chunk_meshes.size() + s().app->gpu_parked.size(), 25u + 3u);
  };
  mesh_all();
  check({0, 0, 0}, "around the start");
  EXPECT_TRUE(r().chunk_meshes.contains({0, 0, -1})) << "the chunk the player stands by";
  EXPECT_FALSE(r().chunk_meshes.contains({12, 0, 2}));
  EXPECT_GT(s().app->meshes_turned_away, 0u);

  // Walking to the end of the row: the tiles there come in, those behind give way.
  s().app->camera_chunk = {11, 0, 2};
  mesh_all();
  check({11, 0, 2}, "after walking");
  EXPECT_TRUE(r().chunk_meshes.contains({12, 0, 2}));
  EXPECT_FALSE(r().chunk_meshes.contains({0, 0, -1}));
  EXPECT_EQ(s().total->gpu_held(), r().gpu_used());
  std::size_t told = 0;
  for (const log::Event& e : capture.events()) told += e.message.find("share of the GPU") != std::string::npos ? 1 : 0;
  EXPECT_EQ(told, 1u) << "said once in the interval, with a count";
}

// Content and GPU share one session limit: as what the session holds of content grows, the GPU's
// share narrows at the next frame and the farthest meshes make the room, down to the least share;
// the two together never pass the limit. When the content goes, the share widens again.
TEST_F(LiveGpu, GrowingContentNarrowsTheShareAndTheFarthestGiveWay) {
  const uint64_t tile_bytes = render::BufferPool::size_class(12288 * 4 * 8);
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  const uint64_t session_limit = 96 * kMiB;
  start({}, 24 * tile_bytes, session_limit, 4 * tile_bytes);
  s().say({S{S::GrantedViewDistance{32, 4}}});
  ASSERT_TRUE(s().settle());
  std::vector<S> messages;
  for (int32_t x = -12; x <= 12; ++x) messages.push_back(tile_message({x, 0, 2}, chequer_tile()));
  s().say(std::move(messages));
  ASSERT_TRUE(s().settle());
  mesh_all();
  const std::size_t all = r().chunk_meshes.size();
  ASSERT_GE(all, 20u);

  const auto check = [&](const char* when, int64_t centre = 0) {
    SCOPED_TRACE(when);
    const uint64_t limit = s().total->gpu_limit();
    EXPECT_LE(r().gpu_used(), limit);
    EXPECT_LE(s().total->held() + r().gpu_used(), std::max(session_limit, s().total->held() + 4 * tile_bytes));
    int64_t farthest_held = -1, nearest_parked = INT64_MAX;
    const auto distance = [&](ChunkPos p) { return (p.x - centre) * (p.x - centre); };
    for (const auto& [pos, mesh] : r().chunk_meshes) farthest_held = std::max(farthest_held, distance(pos));
    for (ChunkPos pos : s().app->gpu_parked) nearest_parked = std::min(nearest_parked, distance(pos));
    EXPECT_LE(farthest_held, nearest_parked) << "the nearest are kept";
  };
  // Content leaves room for about ten tiles: the frame after, the rest have given way.
  const uint64_t held = s().total->held();
  ASSERT_LT(held, session_limit - 16 * kMiB);
  const uint64_t grown = session_limit - held - 4 * kMiB;
  s().total->hold(grown);
  s().app->remesh_within_budget();
  check("content grown");
  EXPECT_LT(r().chunk_meshes.size(), all);
  EXPECT_GT(r().chunk_meshes.size(), 4u);
  // Past the limit: the least share stays.
  s().total->hold(8 * kMiB);
  s().app->remesh_within_budget();
  check("content past the limit");
  EXPECT_LE(r().gpu_used(), 4 * tile_bytes);
  EXPECT_GT(r().chunk_meshes.size(), 0u) << "the nearest are still drawn";
  // The content goes: the share widens, and the parked tiles come back as the camera moves.
  s().total->release(grown + 8 * kMiB);
  s().app->camera_chunk = {1, 0, 2};
  mesh_all();
  check("content gone", 1);
  EXPECT_EQ(r().chunk_meshes.size(), all);
}

// 4,096 dropped stacks of distinct cells: only the nearest are drawn, up to the count, in the
// order the entities come; a stack past the reach is never drawn; and the boxes of each stack
// drawn are built once, not every frame.
TEST_F(LiveGpu, PropsAreDrawnNearestFirstUpToACountFromKeptShapes) {
  start();
  S::EntitySpawn spawn;
  constexpr uint64_t kStacks = 4096;
  for (uint64_t id = 1; id <= kStacks; ++id) {
    if (id == 4000) {
      s().say({S{std::move(spawn)}});
      spawn = {};
    }
    // Farther with the id, spiralling out from the player at (8, 8, 8) blocks.
    const float r = 0.02f * static_cast<float>(id) + 1.0f;
    const float a = static_cast<float>(id) * 0.7f;
    const wire::Vec3f offset{24 + 3 * r * std::cos(a), 24, 24 + 3 * r * std::sin(a)};
    spawn.entities.push_back(dropped(id, offset, cells_stack(static_cast<uint16_t>(1 + id))));
  }
  // One far past the reach, and near the player one more.
  spawn.entities.push_back(dropped(kStacks + 1, {24 + 3 * 200, 24, 24}, cells_stack(1)));
  s().say({S{std::move(spawn)}});
  ASSERT_TRUE(s().settle());
  s().app->prepare_scene(1.0f, 1.0f / 60.0f);
  const std::size_t drawn = App::kMaxProps / 27;
  ASSERT_EQ(r().prop_count, drawn * 27);
  const uint64_t built = s().app->prop_shapes_built;
  EXPECT_LE(built, drawn + 1) << "only the stacks drawn (and the one that did not fit) are built";

  // The nearest `drawn` stacks are ids 1 to `drawn`, in id order: each box lies within its
  // stack's reach of the camera.
  const gpu::Queue& queue = r().gpu.queue;
  auto read = queue.read_buffer(r().prop_buffer, 0, uint64_t{r().prop_count} * render::kPropBytes);
  ASSERT_TRUE(read.ok());
  std::vector<render::Prop> written(r().prop_count);
  std::memcpy(written.data(), read.value().data(), read.value().size());
  for (std::size_t i = 0; i < drawn; ++i) {
    const float rr = 0.02f * static_cast<float>(i + 1) + 1.0f;
    const render::Prop& p = written[i * 27 + 13];  // the middle cell sits at the stack's place
    const float x = p.matrix[12], z = p.matrix[14];
    EXPECT_NEAR(std::sqrt(x * x + z * z), rr, 0.02f) << "stack " << i + 1;
  }

  // Frames after build nothing more.
  for (int frame = 0; frame < 3; ++frame) s().app->prepare_scene(1.0f, 1.0f / 60.0f);
  EXPECT_EQ(s().app->prop_shapes_built, built);
  EXPECT_EQ(r().prop_count, drawn * 27);
}

// A model of `vertices` vertices and as many indices, one joint: its set is mostly its vertices.
std::shared_ptr<const model::Model> model_of(std::size_t vertices) {
  auto m = std::make_shared<model::Model>();
  m->vertices.resize(vertices);
  m->indices.resize(vertices);
  for (std::size_t i = 0; i < vertices; ++i) m->indices[i] = static_cast<uint32_t>(i);
  m->joints.resize(1);
  return m;
}

texture::Image picture_of(uint32_t side) { return texture::Image{std::vector<uint8_t>(side * side * 4, 200), side, side}; }

// An atlas of `count` materials, each its own 32 x 32 picture.
void install_atlas_of(App& app, MaterialId count) {
  std::vector<wire::MaterialEntry> entries;
  std::map<MaterialId, texture::Image> textures;
  for (MaterialId id = 1; id <= count; ++id) {
    wire::MaterialEntry e;
    e.material = id;
    e.id = "m:b" + std::to_string(id);
    e.texture = wire::Bytes32{};
    entries.push_back(e);
    textures.emplace(id, picture_of(32));
  }
  app.install_atlas(entries, textures);
}

std::size_t lines_with(const log::Capture& capture, std::string_view part) {
  std::size_t n = 0;
  for (const log::Event& e : capture.events()) n += e.message.find(part) != std::string::npos ? 1 : 0;
  return n;
}

// The share full of far tiles and a chunk by the player: a model and its skin make the
// farthest tiles give way, never the chunk; one resent at a new size every frame, bigger and
// smaller, keeps the share and the device's meter where they were; an atlas or a model larger
// than the whole share is refused (the atlas falls back to the chequer alone), told once in the
// log and once as a notice.
TEST_F(LiveGpu, ModelsSkinsAndTheAtlasAreChargedToTheShareBeforeTheyAreMade) {
  const uint64_t tile_bytes = render::BufferPool::size_class(12288 * 4 * 8);
  const uint64_t limit = 16 * tile_bytes;
  start({}, limit);
  log::Capture capture;
  std::vector<S> messages{S{S::GrantedViewDistance{32, 4}}, chequer_chunk({0, 0, -1})};
  for (int32_t x = -12; x <= 12; ++x) messages.push_back(tile_message({x, 0, 2}, chequer_tile()));
  s().say(std::move(messages));
  ASSERT_TRUE(s().settle());
  mesh_all();
  ASSERT_FALSE(s().app->gpu_parked.empty()) << "the share is full";
  const std::size_t meshes = r().chunk_meshes.size();

  // About a tile's worth each.
  const std::size_t vertices = tile_bytes / 64;
  s().app->on_model("m:beast", model_of(vertices));
  ASSERT_TRUE(r().figures.models.contains("m:beast"));
  s().app->on_model_skin("m:beast", picture_of(256));
  EXPECT_LE(r().gpu_used(), limit);
  EXPECT_LT(r().chunk_meshes.size(), meshes) << "the farthest tiles gave way";
  EXPECT_TRUE(r().chunk_meshes.contains({0, 0, -1}));
  EXPECT_EQ(s().app->gpu_refused, 0u);

  const uint64_t device = r().gpu.device.memory().total();
  for (int frame = 0; frame < 12; ++frame) {
    SCOPED_TRACE(frame);
    s().app->on_model("m:beast", model_of(vertices / 2 + static_cast<std::size_t>(frame % 3) * vertices / 4));
    s().frame();
    s().app->remesh_within_budget();
    EXPECT_LE(r().gpu_used(), limit);
    EXPECT_LE(r().gpu.device.memory().total(), device) << "each set replaces the one before";
  }

  s().app->on_model("m:giant", model_of(2 * limit / 64));
  EXPECT_FALSE(r().figures.models.contains("m:giant"));
  install_atlas_of(*s().app, 2048);
  EXPECT_EQ(r().atlas.grid, 1u) << "the chequer alone";
  EXPECT_EQ(s().app->gpu_refused, 2u);
  EXPECT_LE(r().gpu_used(), limit);
  EXPECT_TRUE(r().figures.models.contains("m:beast")) << "what was held stays";
  EXPECT_EQ(lines_with(capture, "did not fit the session's share of the GPU"), 1u) << "told once in the interval";
  EXPECT_EQ(lines_with(capture, "graphics memory holds"), 1u) << "and noticed once";
}

// The window's targets are the client's: a storm of resizes in the richest lighting mode makes
// new depth, post and cascade textures each time, which the device's meter counts and the
// session's share does not, so no mesh gives way to a window being dragged.
TEST_F(LiveGpu, ResizedTargetsStayOutOfTheShare) {
  start();
  s().say({S{S::GrantedViewDistance{8, 4}}, chequer_chunk({0, 0, 0})});
  ASSERT_TRUE(s().settle());
  mesh_all();
  adapter_->set_lighting(2, 2);
  const render::testing::TestTarget target = render::testing::test_target(r(), 16);
  (void)r().encode_frame(target.view, render::testing::test_camera(), 64, 36);
  const uint64_t share = r().gpu_used();
  const uint64_t device = r().gpu.device.memory().total();
  // Each size from small to large and back: the last is the largest.
  const std::vector<std::pair<uint32_t, uint32_t>> sizes{{320, 180}, {96, 600}, {200, 200}, {1280, 720}};
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(w);
    (void)r().encode_frame(target.view, render::testing::test_camera(), w, h);
    ASSERT_TRUE(r().post_chain.has_value());
    ASSERT_EQ(r().depth.width, w);
    EXPECT_EQ(r().gpu_used(), share) << "only the targets changed";
  }
  EXPECT_GE(r().gpu.device.memory().total(), device + uint64_t{1280} * 720 * (4 + 8 + 8 + 4))
      << "the meter counts the targets: two depths and the scene and fog colours";
  s().app->remesh_within_budget();
  EXPECT_EQ(s().total->gpu_held(), share);
}

// A crowd past the count, of a model with the most joints a server may push and of humanoids:
// the nearest, a few blocks off, are posed up to the count, those far off (listed among them)
// are not, so a frame's poses and palettes stay bounded whatever the crowd.
TEST_F(LiveGpu, FiguresArePosedNearestFirstUpToACount) {
  start();
  auto beast = std::make_shared<model::Model>(*model_of(64));
  beast->joints.resize(64);
  for (std::size_t j = 1; j < beast->joints.size(); ++j) beast->joints[j].parent = static_cast<uint8_t>(j - 1);
  s().app->on_model("m:beast", beast);
  ASSERT_TRUE(r().figures.models.contains("m:beast"));
  constexpr std::size_t kFar = 700;
  S::EntitySpawn spawn;
  std::size_t near = 0, far = 0;
  for (uint64_t id = 1; near < App::kMaxFigures || far < kFar; ++id) {
    wire::EntitySnapshot e;
    e.id = id;
    e.model = id % 2 == 0 ? "m:beast" : "engine:humanoid";
    if ((id % 3 == 0 && far < kFar) || near == App::kMaxFigures) {
      e.chunk = {6, 0, 6};
      e.offset = {static_cast<float>(far % 16), 24, static_cast<float>(far / 16 % 16)};
      ++far;
    } else {
      e.chunk = {0, 0, 0};
      e.offset = {static_cast<float>(16 + near % 16), 24, static_cast<float>(16 + near / 16 % 16)};
      ++near;
    }
    spawn.entities.push_back(std::move(e));
  }
  s().say({S{std::move(spawn)}});
  ASSERT_TRUE(s().settle());
  ASSERT_EQ(s().app->entities.entries.size(), App::kMaxFigures + kFar);
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    s().app->prepare_scene(1.0f, 1.0f / 60.0f);
    const render::SkinnedFigures& f = r().figures;
    const std::vector<render::Figure>& beasts = f.figures.at("m:beast");
    const std::size_t humanoids = f.builtin_figures.size() - (f.own_figure_last ? 1 : 0);
    EXPECT_EQ(beasts.size() + humanoids, App::kMaxFigures);
    float farthest = 0;
    for (const render::Figure& figure : beasts) farthest = std::max(farthest, std::hypot(figure.offset[0], figure.offset[2]));
    for (std::size_t i = 0; i < humanoids; ++i) {
      farthest = std::max(farthest, std::hypot(f.builtin_figures[i].offset[0], f.builtin_figures[i].offset[2]));
    }
    EXPECT_LT(farthest, 40.0f) << "none of those far off";
  }
}

// The server's cloud deck picks the occupancy texture's size: a deck resent every frame with
// cells from the smallest accepted (every level at its largest) to the largest, the other
// fields at their most, on a window tall enough that the march's levels are not cut by the
// pixel size, keeps the texture within the client's bound, makes it anew only when it must
// grow (not for every deck), and leaves the session's share where the meshes put it.
TEST_F(LiveGpu, AHostileCloudDeckStaysWithinTheOccupancyBound) {
  start();
  s().say({S{S::GrantedViewDistance{8, 4}}, chequer_chunk({0, 0, 0})});
  ASSERT_TRUE(s().settle());
  mesh_all();
  const render::testing::TestTarget target = render::testing::test_target(r(), 16);
  const uint64_t share = r().gpu_used();
  const std::vector<float> cells{64.0f, 40.0f, 16.0f, 8.0f, 3.0f, 1.5f, 1.0f, 2.0f, 32.0f, 1.25f, 64.0f, 1.0f};
  for (std::size_t frame = 0; frame < 3 * cells.size(); ++frame) {
    SCOPED_TRACE(frame);
    wire::CloudDeckSpec deck{.base = 120, .thickness = 1024, .cell = cells[frame % cells.size()], .detail = 4,
                             .frequency = 8, .octaves = 6, .towers = 1, .drift = {64, -64}, .evolve = 1,
                             .colour = {2, 2, 2}, .shade = {2, 2, 2}};
    s().say({S{S::CloudDeck{deck}}});
    ASSERT_TRUE(s().settle());
    s().app->settings.clouds = static_cast<config::CloudQuality>(1 + frame % 3);
    s().app->prepare_clouds(1.0f / 60.0f);
    (void)r().encode_frame(target.view, render::testing::test_camera(), 4, 12000);
    // The recording's hold on the textures it replaced ends once the render thread has run it.
    EXPECT_TRUE(r().gpu.device.take_errors().empty());
    ASSERT_TRUE(r().clouds.occupancy);
    EXPECT_LE(r().clouds.occupancy->counted, render::clouds::kMostOccupancyBytes);
    EXPECT_EQ(r().gpu_used(), share) << "the deck takes nothing from the share";
  }
  EXPECT_GE(r().clouds.occupancy->counted, render::clouds::kMostOccupancyBytes / 2) << "the deck reached its largest";
  EXPECT_LT(r().clouds.occupancy_made, cells.size()) << "made anew only to grow";
  s().app->remesh_within_budget();
  EXPECT_EQ(s().total->gpu_held(), share);
}

// Particle pictures, models, skins and the atlas are the session's: leaving hands back a
// renderer without them, and the device's meter where it was, so each reconnect to a server
// that sends ever new ones starts from the same place.
TEST(SessionGpu, TheServersTexturesAndModelsGoWithTheSession) {
  std::unique_ptr<render::Renderer> made = render::testing::test_renderer();
  if (!made) GTEST_SKIP() << "no headless GPU context";
  std::optional<render::Renderer> renderer(std::move(*made));
  const uint64_t at_rest = renderer->gpu.device.memory().total();
  for (int session = 0; session < 3; ++session) {
    SCOPED_TRACE(session);
    auto [event_tx, event_rx] = mpsc::channel<net::NetEvent>(net::kUnbounded);
    auto [command_tx, command_rx] = mpsc::channel<net::Command>(net::kUnbounded);
    std::unique_ptr<App> app = App::create(config::Config{}, net::NetHandle(nullptr, std::move(event_rx), std::move(command_tx)),
                                           std::move(*renderer), std::nullopt);
    PredictedBody body;
    body.body.pos = {24, 24, 24};
    app->body = body;
    for (int i = 0; i < 4; ++i) {
      ui::RgbaImage image{256, 256, std::vector<uint8_t>(256 * 256 * 4, static_cast<uint8_t>(40 * session + i))};
      const ContentHash hash = ContentHash::of(std::span(image.rgba));
      app->pictures.register_picture(hash, std::move(image));
      Particle p;
      p.position = {8, 8, 9};
      p.lifetime = 100;
      p.size = 1;
      p.colour = {1, 1, 1, 1};
      p.picture = hash.bytes;
      app->particles.list.push_back(p);
    }
    for (int frame = 0; frame < 4; ++frame) app->prepare_scene(1.0f, 1.0f / 60.0f);
    app->on_model("m:beast", model_of(4096 * static_cast<std::size_t>(session + 1)));
    app->on_model_skin("m:beast", picture_of(256));
    install_atlas_of(*app, 256);
    render::Renderer& live = *app->owned_renderer();
    ASSERT_TRUE(live.figures.models.contains("m:beast"));
    ASSERT_GT(live.atlas.grid, 1u);
    ASSERT_EQ(live.particles.pictures.size(), 4u);
    EXPECT_GE(live.gpu.device.memory().total(), at_rest + 4u * 256 * 256 * 4);
    SessionEnd end = App::into_renderer(std::move(app));
    EXPECT_TRUE(end.renderer.particles.pictures.empty());
    EXPECT_LE(end.renderer.gpu.device.memory().total(), at_rest + 2u * render::kPropBytes * render::kInitialProps)
        << "the meter is back where it was";
    renderer.emplace(std::move(end.renderer));
  }
}

// What a hostile server makes the renderer grow for its session: chunk and tile meshes (the
// pool they go back to), the shared index and instance buffers, props and figure palettes of
// many holders, a row of tints for each of thousands of materials, and the cloud deck's
// occupancy at its largest. Leaving gives it all back, so
// that the device's meter is where it was before the first session, each time.
TEST(SessionGpu, WhatASessionGrewOnTheGpuGoesWithIt) {
  std::unique_ptr<render::Renderer> made = render::testing::test_renderer();
  if (!made) GTEST_SKIP() << "no headless GPU context";
  std::optional<render::Renderer> renderer(std::move(*made));
  const render::testing::TestTarget target = render::testing::test_target(*renderer, 16);
  constexpr uint32_t kWidth = 640, kHeight = 360;
  (void)renderer->encode_frame(target.view, render::testing::test_camera(), kWidth, kHeight);
  // A recording's hold on what it drew with ends once the render thread has run it.
  ASSERT_TRUE(renderer->gpu.device.take_errors().empty());
  const uint64_t at_rest = renderer->gpu.device.memory().total();
  for (int session = 0; session < 3; ++session) {
    SCOPED_TRACE(session);
    auto [event_tx, event_rx] = mpsc::channel<net::NetEvent>(net::kUnbounded);
    auto [command_tx, command_rx] = mpsc::channel<net::Command>(net::kUnbounded);
    std::unique_ptr<App> app = App::create(config::Config{}, net::NetHandle(nullptr, std::move(event_rx), std::move(command_tx)),
                                           std::move(*renderer), std::nullopt);
    PredictedBody body;
    body.chunk = {0, 0, 0};
    body.body.pos = {24, 24, 24};
    app->body = body;
    (void)event_tx.send(net::NetEvent{net::NetEvent::GrantedViewDistance{8, 4}});
    for (int32_t x = -3; x <= 3; ++x) {
      for (int32_t z = -3; z <= 3; ++z) {
        (void)event_tx.send(net::NetEvent{
            net::NetEvent::ChunkData{{x, 0, z}, std::make_unique<Chunk>(chequer_blocks({x, 0, z})), {}, std::nullopt}});
        (void)event_tx.send(net::NetEvent{net::NetEvent::ChunkSummary{{x, 1, z}, std::make_unique<HorizonTile>(chequer_tile())}});
      }
    }
    S::EntitySpawn spawn;
    for (uint64_t id = 1; id <= 1024; ++id) {
      wire::EntitySnapshot e = dropped(id, {static_cast<float>(id % 32), 20, static_cast<float>(id / 32)}, cells_stack(1));
      if (id % 2 == 0) {
        e.item.reset();
        e.model = "engine:humanoid";
        e.main_hand = cells_stack(1);
      }
      spawn.entities.push_back(std::move(e));
    }
    (void)event_tx.send(net::NetEvent{std::move(spawn)});
    wire::CloudDeckSpec deck{.base = 120, .thickness = 40, .cell = 1, .detail = 4, .frequency = 1, .octaves = 4,
                             .towers = 1, .drift = {1, 0}, .evolve = 1, .colour = {1, 1, 1}, .shade = {0.5f, 0.5f, 0.5f}};
    (void)event_tx.send(net::NetEvent{net::NetEvent::CloudDeck{deck}});
    install_atlas_of(*app, 2048);
    render::Renderer& live = *app->owned_renderer();
    for (int frame = 0; frame < 400 && (frame < 4 || !app->world.remesh.empty() || !app->world.horizon.dirty.empty() ||
                                         app->mesh_job);
         ++frame) {
      (void)app->apply_server_messages();
      app->remesh_within_budget();
      app->mesh_horizon();
      app->prepare_scene(1.0f, 1.0f / 60.0f);
      app->prepare_clouds(1.0f / 60.0f);
      (void)live.encode_frame(target.view, app->camera(), kWidth, kHeight);
    }
    ASSERT_GE(live.chunk_meshes.size(), 49u * 2);
    ASSERT_GT(live.prop_count, 0u);
    ASSERT_GT(live.clouds.occupancy_made, 0u) << "the deck's occupancy grew";
    ASSERT_GT(live.material_tints.size(), 2048u);
    EXPECT_GE(live.gpu.device.memory().total(), at_rest + 49u * 2 * 12288 * 4 * 8 / 2);
    SessionEnd end = App::into_renderer(std::move(app));
    EXPECT_TRUE(end.renderer.gpu.device.take_errors().empty());
    EXPECT_EQ(end.renderer.gpu.device.memory().total(), at_rest) << "the meter is back where it was";
    renderer.emplace(std::move(end.renderer));
  }
}

}  // namespace
}  // namespace varnok::client
