#include "client/net/assets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "client/audio/testing/sound_files.h"
#include "client/texture/testing/png_files.h"
#include "core/panic.h"
#include "core/persist/test_dir.h"

namespace varnok::client::net {
namespace {

using Bytes = std::vector<uint8_t>;

struct AssetsTest : ::testing::Test {
  AssetsTest() : cache(cache::ContentCache::open(dir.path() / "content").value()) {
    auto [tx, rx] = mpsc::channel<NetEvent>(kUnbounded);
    sender.emplace(std::move(tx));
    receiver.emplace(std::move(rx));
  }

  wire::Bytes32 store(const Bytes& bytes) {
    const ContentHash hash = ContentHash::of(bytes);
    EXPECT_TRUE(cache.put(hash, bytes).ok());
    return hash.bytes;
  }

  std::vector<NetEvent> drain() {
    std::vector<NetEvent> out;
    while (auto event = receiver->try_recv()) out.push_back(std::move(event).value());
    return out;
  }

  // Waits for the one event a blocking task sends.
  NetEvent next() {
    auto event = receiver->recv_for(std::chrono::seconds(20));
    if (!event.ok()) ADD_FAILURE() << "no event from the task";
    return event.ok() ? std::move(event).value() : NetEvent{NetEvent::Notice{"<none>"}};
  }

  static std::string notice_of(const NetEvent& event) {
    const auto* notice = std::get_if<NetEvent::Notice>(&event.value);
    return notice ? notice->text : "<not a notice>";
  }

  varnok::testing::TestDir dir;
  cache::ContentCache cache;
  std::optional<EventSender> sender;
  std::optional<mpsc::Receiver<NetEvent>> receiver;
};

TEST_F(AssetsTest, FontsAreHandedOnUpToTheirLimit) {
  const Bytes largest(2097152, 'f');
  Bytes over = largest;
  over.push_back('f');
  load_font(wire::AssetEntry{"f", "m", store(largest)}, cache, *sender);
  load_font(wire::AssetEntry{"f", "m", store(over)}, cache, *sender);
  // Not cached yet, and no hash at all: nothing happens.
  load_font(wire::AssetEntry{"f", "m", ContentHash::of(std::string_view("elsewhere")).bytes}, cache, *sender);
  load_font(wire::AssetEntry{"f", "m", std::nullopt}, cache, *sender);

  auto events = drain();
  ASSERT_EQ(events.size(), 2u);
  const auto* font = std::get_if<NetEvent::Font>(&events[0].value);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->font, "f");
  EXPECT_EQ(font->bytes.size(), 2097152u);
  EXPECT_EQ(notice_of(events[1]), "font `f` is 2097153 bytes, over the 2097152 a font may be, and will not be loaded");
}

TEST_F(AssetsTest, HudScriptsMustBeSmallText) {
  const Bytes largest(65536, 'x');
  Bytes over = largest;
  over.push_back('x');
  const Bytes not_text = {'r', 'e', 't', 'u', 'r', 'n', ' ', 0xC3, 0x28, '1'};
  for (const Bytes& bytes : {largest, over, not_text}) {
    load_hud_script(wire::HudScriptEntry{"m", store(bytes), 0}, cache, *sender);
  }
  auto events = drain();
  ASSERT_EQ(events.size(), 3u);
  const auto* script = std::get_if<NetEvent::HudScript>(&events[0].value);
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->mod, "m");
  EXPECT_EQ(script->source.size(), 65536u);
  EXPECT_EQ(notice_of(events[1]), "`m`'s HUD script is 65537 bytes, over the 65536 a client will run; it is disabled");
  EXPECT_EQ(notice_of(events[2]), "`m`'s HUD script is not text and is disabled");
}

TEST_F(AssetsTest, PicturesDecodeOnTheBlockingPool) {
  auto runtime = Runtime::start().value();
  const Bytes good = texture::testing::gradient_png(3, 2);
  spawn_picture_decode(ContentHash{store(good)}, cache, *sender, *runtime);
  auto event = next();
  const auto* picture = std::get_if<NetEvent::Picture>(&event.value);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->hash, ContentHash::of(good));
  EXPECT_EQ(picture->image.width, 3u);

  spawn_picture_decode(ContentHash{store(Bytes{'n', 'o', 'p', 'e'})}, cache, *sender, *runtime);
  EXPECT_TRUE(notice_of(next()).starts_with(
      "a dialog's picture could not be decoded and will not be drawn: texture is not a decodable PNG: "));

  wire::ModelEntry entry{"lamp", "deco", store(Bytes{'g', 'l', 'T', 'F'}), 2.0f, store(Bytes{'b', 'a', 'd'})};
  spawn_model_load(entry, cache, *sender, *runtime);
  EXPECT_TRUE(notice_of(next()).starts_with("`deco`'s model `lamp` would not load and nothing will be drawn for it: "));
  spawn_model_texture_load(entry, cache, *sender, *runtime);
  EXPECT_TRUE(notice_of(next()).starts_with(
      "`deco`'s model `lamp` has a texture that would not decode; it will be drawn matte white: texture is not"));
  EXPECT_TRUE(runtime->shutdown());
  EXPECT_TRUE(drain().empty());
}

TEST_F(AssetsTest, SoundsAreDecodedWithBoundedVolumeAndVariation) {
  struct Case {
    float volume, variation, want_volume, want_variation;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {{7.5f, 0.9f, 4.0f, 0.5f},
                        {-1.0f, -0.2f, 0.0f, 0.0f},
                        {nan, nan, 1.0f, 0.0f},
                        {std::numeric_limits<float>::infinity(), 0.25f, 1.0f, 0.25f}};
  auto runtime = Runtime::start().value();
  const Bytes wav = audio::testing::pcm16_wav(1, 22050, std::vector<int16_t>(100, 1000));
  for (const auto& c : cases) {
    spawn_sound_decode(wire::SoundEntry{"ping", "m", store(wav), c.volume, c.variation}, cache, *sender, *runtime);
    auto event = next();
    const auto* sound = std::get_if<NetEvent::Sound>(&event.value);
    ASSERT_NE(sound, nullptr) << notice_of(event);
    EXPECT_EQ(sound->sound, "ping");
    EXPECT_EQ(sound->volume, c.want_volume);
    EXPECT_EQ(sound->pitch_variation, c.want_variation);
    ASSERT_NE(sound->decoded, nullptr);
    EXPECT_EQ(sound->decoded->samples.size(), 100u);
  }
  spawn_sound_decode(wire::SoundEntry{"hum", "m", store(Bytes(40, 'z')), 1, 0}, cache, *sender, *runtime);
  EXPECT_TRUE(notice_of(next()).starts_with("sound `hum` could not be decoded and is disabled: "));
}

TEST_F(AssetsTest, ADecoderThatPanicsDisablesItsSoundWithANotice) {
  using Decoded = Result<audio::DecodedSound, audio::SoundError>;
  const audio::SoundDecoder panics = [](std::span<const uint8_t>, const audio::DecodeLimits&) -> Decoded {
    panic("index out of range in the decoder");
  };
  const audio::SoundDecoder throws = [](std::span<const uint8_t>, const audio::DecodeLimits&) -> Decoded {
    throw std::length_error("vector");
  };
  auto runtime = Runtime::start().value();
  const Bytes wav = audio::testing::pcm16_wav(1, 22050, std::vector<int16_t>(100, 1000));
  for (const audio::SoundDecoder decoder : {panics, throws}) {
    spawn_sound_decode(wire::SoundEntry{"boom", "m", store(wav), 1, 0}, cache, *sender, *runtime, decoder);
    EXPECT_EQ(notice_of(next()),
              "sound `boom` could not be decoded and is disabled: the audio stream is malformed: the decoder "
              "panicked; this sound is disabled for the session");
  }
  EXPECT_TRUE(runtime->shutdown());
  EXPECT_TRUE(drain().empty()) << "no sound is handed on";
}

TEST_F(AssetsTest, MaterialTexturesFallBackToTheChequer) {
  const Bytes grass_png = texture::testing::gradient_png(16, 16);
  const Bytes broken = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
  const ContentHash grass_hash = ContentHash::of(grass_png);
  const ContentHash stone_hash = ContentHash::of(broken);
  const ContentHash late_hash = ContentHash::of(std::string_view("still on the way"));
  ContentAssets assets;
  auto material = [](uint16_t id, std::string name, std::optional<ContentHash> hash) {
    wire::MaterialEntry entry;
    entry.material = id;
    entry.id = std::move(name);
    if (hash) entry.texture = hash->bytes;
    return entry;
  };
  assets.materials = {material(2, "stone", stone_hash), material(3, "grass", grass_hash),
                      material(4, "glass", std::nullopt), material(5, "sand", late_hash)};
  assets.arrived[grass_hash] = grass_png;
  assets.arrived[stone_hash] = broken;
  assets.partial[late_hash] = Bytes{1, 2, 3};

  build_material_textures(assets, *sender);
  EXPECT_TRUE(assets.materials.empty());
  EXPECT_TRUE(assets.arrived.empty());
  EXPECT_TRUE(assets.partial.empty());

  auto events = drain();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(notice_of(events[0]).starts_with(
      "`stone` has an unusable texture and will draw as a magenta checker: texture is not a decodable PNG: "))
      << notice_of(events[0]);
  const auto* built = std::get_if<NetEvent::MaterialTextures>(&events[1].value);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->materials.size(), 4u);
  ASSERT_EQ(built->textures.size(), 2u);
  EXPECT_EQ(built->textures.at(2), texture::missing_texture_chequer());
  const auto& chequer = built->textures.at(2).pixels;
  EXPECT_EQ(Bytes(chequer.begin() + 16, chequer.begin() + 20), (Bytes{255, 0, 255, 255}));
  EXPECT_EQ(Bytes(chequer.begin(), chequer.begin() + 4), (Bytes{0, 0, 0, 255}));
  EXPECT_EQ(built->textures.at(3).width, 16u);
}

}  // namespace
}  // namespace varnok::client::net
