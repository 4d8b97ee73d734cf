// Pictures a server pushes for its particles, through the real session and App: when they
// become the particle pass's textures and what those copies are charged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/app/testing/live_session.h"
#include "client/texture/testing/png_files.h"

namespace varnok::client {
namespace {

using S = wire::ServerMessage;
using testing::burst_showing;
using testing::LiveSession;

// Many large pictures shown by particles at once: they become textures a frame's byte budget
// at a time over the frames (a picture larger than it is made, then paid for by the frames
// after, so no frame makes more than one), while the particles still waiting for theirs go to
// the pass (which draws them as plain dots); each texture is on the GPU's meter, not charged
// again to the content's total, and one that does not fit the session's GPU share is not made.
TEST(LiveSessionParticles, PicturesBecomeParticleTexturesABudgetAFrame) {
  constexpr int kPictures = 6;
  std::vector<std::vector<uint8_t>> files;
  std::vector<ContentHash> hashes;
  uint64_t picture_bytes = 0;
  S::PictureTable table;
  for (int i = 0; i < kPictures; ++i) {
    const uint32_t width = 1024, height = 1024 - static_cast<uint32_t>(i);
    files.push_back(texture::testing::gradient_png(width, height));
    hashes.push_back(ContentHash::of(std::span(files.back())));
    picture_bytes += uint64_t{width} * height * 4;
    table.pictures.push_back(wire::AssetEntry{std::string("p").append(std::to_string(i)), "m", hashes.back().bytes});
  }
  const std::vector<uint8_t> late = texture::testing::gradient_png(64, 64);
  files.push_back(late);
  const ContentHash late_hash = ContentHash::of(std::span(late));
  table.pictures.push_back(wire::AssetEntry{"late", "m", late_hash.bytes});

  LiveSession s(files);
  PredictedBody body;
  body.chunk = {0, 0, 0};
  body.body.pos = {24, 24, 24};
  s.app->body = body;
  s.say({S{std::move(table)}});
  ASSERT_TRUE(s.await([&] {
    s.frame();
    return s.app->pictures.picture_count() == kPictures + 1;
  }));
  s.app->prepare_scene(1.0f, 1.0f / 60.0f);
  EXPECT_EQ(s.renderer.particle_pictures, 0) << "nothing is made before a particle shows it";

  S::ParticleBursts bursts;
  for (const ContentHash& hash : hashes) bursts.bursts.push_back(burst_showing(hash));
  s.say({S{std::move(bursts)}});
  ASSERT_TRUE(s.settle());
  ASSERT_EQ(s.app->particles.list.size(), static_cast<std::size_t>(kPictures));

  const uint64_t held_before = s.total->held();
  std::vector<uint64_t> made_per_frame;
  for (int frame = 0; frame < 4 * kPictures && s.app->particle_textures.size() < kPictures; ++frame) {
    uint64_t before = 0;
    for (const auto& [hash, bytes] : s.app->particle_textures) before += bytes;
    s.app->prepare_scene(1.0f, 1.0f / 60.0f);
    uint64_t after = 0;
    for (const auto& [hash, bytes] : s.app->particle_textures) after += bytes;
    made_per_frame.push_back(after - before);
    EXPECT_EQ(s.renderer.sprites.size(), static_cast<std::size_t>(kPictures)) << "every particle is drawn, made or not";
  }
  ASSERT_EQ(s.app->particle_textures.size(), static_cast<std::size_t>(kPictures));
  EXPECT_EQ(s.renderer.particle_pictures, kPictures) << "each picture made once";
  EXPECT_GE(made_per_frame.size() + 1, static_cast<std::size_t>(picture_bytes / App::kParticleBytesPerFrame));
  uint64_t so_far = 0;
  for (std::size_t frame = 0; frame < made_per_frame.size(); ++frame) {
    EXPECT_LE(made_per_frame[frame], uint64_t{1024} * 1024 * 4) << "one picture a frame at most";
    so_far += made_per_frame[frame];
    EXPECT_LE(so_far, (frame + 1) * App::kParticleBytesPerFrame + uint64_t{1024} * 1024 * 4)
        << "no more than the frames' budget and one picture";
  }
  EXPECT_EQ(s.total->held(), held_before) << "the decoded pictures were charged; their textures are the GPU's";
  EXPECT_EQ(s.renderer.gpu_bytes(), picture_bytes);

  // The GPU share is full: the next picture shown waits, drawn as a dot, until there is room.
  s.renderer.gpu_elsewhere = s.total->gpu_limit() - picture_bytes;
  s.say({S{S::ParticleBursts{{burst_showing(late_hash)}}}});
  ASSERT_TRUE(s.settle());
  for (int frame = 0; frame < 3; ++frame) s.app->prepare_scene(1.0f, 1.0f / 60.0f);
  EXPECT_FALSE(s.app->particle_textures.contains(late_hash));
  EXPECT_EQ(s.renderer.sprites.size(), static_cast<std::size_t>(kPictures + 1));
  s.renderer.gpu_elsewhere = 0;
  s.app->prepare_scene(1.0f, 1.0f / 60.0f);
  EXPECT_TRUE(s.app->particle_textures.contains(late_hash));
}

// A server showing ever new large pictures one after another: each gets its texture within a
// few frames, those not shown any more give way, longest unseen first, and the pictures' textures never
// hold more than their part of the GPU share.
TEST(LiveSessionParticles, PicturesNotShownGiveWayToNewOnes) {
  LiveSession s;
  PredictedBody body;
  body.chunk = {0, 0, 0};
  body.body.pos = {24, 24, 24};
  s.app->body = body;
  constexpr uint32_t kSide = 1024;
  const uint64_t each = uint64_t{kSide} * kSide * 4;
  const int pictures = static_cast<int>(App::kMaxParticleTextureBytes / each) + 4;
  std::vector<ContentHash> hashes;
  for (int i = 0; i < pictures; ++i) {
    ui::RgbaImage image{kSide, kSide, std::vector<uint8_t>(each, static_cast<uint8_t>(i))};
    hashes.push_back(ContentHash::of(std::span(image.rgba)));
    s.app->pictures.register_picture(hashes.back(), std::move(image));
  }
  const auto show = [&](std::vector<int> shown) {
    s.app->particles.list.clear();
    for (int i : shown) {
      Particle p;
      p.position = {8, 8, 9};
      p.lifetime = 100;
      p.size = 1;
      p.colour = {1, 1, 1, 1};
      p.picture = hashes[static_cast<std::size_t>(i)].bytes;
      s.app->particles.list.push_back(p);
    }
    s.app->prepare_scene(1.0f, 1.0f / 60.0f);
  };
  // The first picture stays in view all along; one more shows up until it has its texture,
  // which the frame's byte budget gives it within a few frames.
  for (int i = 1; i < pictures; ++i) {
    for (int frame = 0; frame < 4 && !s.renderer.particle_textures.contains(hashes[static_cast<std::size_t>(i)]); ++frame) {
      show({0, i});
    }
    EXPECT_TRUE(s.renderer.particle_textures.contains(hashes[static_cast<std::size_t>(i)])) << i;
    EXPECT_TRUE(s.renderer.particle_textures.contains(hashes[0])) << "shown this frame, kept";
    uint64_t held = 0;
    for (const auto& [hash, bytes] : s.app->particle_textures) held += bytes;
    EXPECT_LE(held, App::kMaxParticleTextureBytes);
    EXPECT_EQ(s.renderer.particle_textures.size(), s.app->particle_textures.size());
  }
  EXPECT_FALSE(s.renderer.particle_textures.contains(hashes[1])) << "the longest unseen went first";
  EXPECT_TRUE(s.renderer.particle_textures.contains(hashes[static_cast<std::size_t>(pictures) - 2]));
}

// Hundreds of tiny distinct pictures shown at once: each texture costs a texture, a view and a
// bind group however few its bytes, so a frame makes a fixed count of them.
TEST(LiveSessionParticles, ManyTinyPicturesAreMadeACountAFrame) {
  LiveSession s;
  PredictedBody body;
  body.body.pos = {24, 24, 24};
  s.app->body = body;
  constexpr std::size_t kShown = 3 * App::kParticleTexturesPerFrame + 5;
  for (std::size_t i = 0; i < kShown; ++i) {
    ui::RgbaImage image{1, 1, {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 7, 255}};
    const ContentHash hash = ContentHash::of(std::span(image.rgba));
    s.app->pictures.register_picture(hash, std::move(image));
    Particle p;
    p.position = {8, 8, 9};
    p.lifetime = 100;
    p.size = 1;
    p.colour = {1, 1, 1, 1};
    p.picture = hash.bytes;
    s.app->particles.list.push_back(p);
  }
  for (std::size_t frame = 1; frame <= 4; ++frame) {
    s.app->prepare_scene(1.0f, 1.0f / 60.0f);
    EXPECT_EQ(s.renderer.particle_textures.size(), std::min(kShown, frame * App::kParticleTexturesPerFrame));
  }
}

}  // namespace
}  // namespace varnok::client
