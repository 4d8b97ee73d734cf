/*
 * Feeds pushed fonts, HUD scripts, sounds and material textures to the client's loaders and checks
 * what comes out. The font, script and texture tests share one pattern: set up the fixture's cache
 * or a ContentAssets, call the loader, then drain the queue and read the events in the order they
 * were sent. A usable file shows up as a typed event, a refused one as a notice with a fixed
 * sentence. The sound test queues nothing and reads the decoder's result directly.
 */
#include "client/net/assets.h"

#include <gtest/gtest.h>

#include <span>
#include <stdexcept>

#include "client/audio/testing/sound_files.h"
#include "client/net/testing/pushed_files.h"
#include "client/texture/testing/png_files.h"
#include "core/panic.h"

namespace varnok::client::net {
namespace {

using AssetsTest = testing::PushedFilesTest;

// The limit is inclusive: 2,097,152 bytes pass and one more is refused. Four entries go in and two
// events come out, so neither the uncached hash nor the missing one may send a font or a notice.
TEST_F(AssetsTest, FontsAreHandedOnUpToTheirLimit) {
  const Bytes largest(2097152, 'f');
  Bytes over = largest;
  over.push_back('f');
  TextIntake intake(std::make_shared<ContentTotal>());
  load_font(wire::AssetEntry{"f", "m", store(largest)}, cache, intake, *sender);
  load_font(wire::AssetEntry{"g", "m", store(over)}, cache, intake, *sender);
  // Not cached yet, and no hash at all: nothing happens.
  load_font(wire::AssetEntry{"h", "m", ContentHash::of(std::string_view("elsewhere")).bytes}, cache, intake, *sender);
  load_font(wire::AssetEntry{"i", "m", std::nullopt}, cache, intake, *sender);

  auto events = drain();
  ASSERT_EQ(events.size(), 2u);
  const auto* font = std::get_if<NetEvent::Font>(&events[0].value);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->font, "f");
  EXPECT_EQ(font->bytes.size(), 2097152u);
  EXPECT_EQ(notice_of(events[1]), "font `g` is 2097153 bytes, over the 2097152 a font may be, and will not be loaded");
}

TEST_F(AssetsTest, HudScriptsMustBeSmallText) {
  const Bytes largest(65536, 'x');
  Bytes over = largest;
  over.push_back('x');
  // 0xC3 opens a two-byte UTF-8 sequence whose second byte must lie in 0x80 to 0xBF. 0x28 does
  // not, so these ten bytes are refused for their encoding and not their size.
  const Bytes not_text = {'r', 'e', 't', 'u', 'r', 'n', ' ', 0xC3, 0x28, '1'};
  TextIntake intake(std::make_shared<ContentTotal>());
  for (const Bytes& bytes : {largest, over, not_text}) {
    load_hud_script(wire::HudScriptEntry{"m", store(bytes), 0}, cache, intake, *sender);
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

// A decoder that panics or throws refuses its file with a sentence of its own.
TEST_F(AssetsTest, ADecoderThatPanicsRefusesItsSound) {
  using Decoded = Result<audio::DecodedSound, audio::SoundError>;
  const audio::SoundDecoder panics = [](std::span<const uint8_t>, const audio::DecodeLimits&) -> Decoded {
    panic("index out of range in the decoder");
  };
  const audio::SoundDecoder throws = [](std::span<const uint8_t>, const audio::DecodeLimits&) -> Decoded {
    throw std::length_error("vector");
  };
  const Bytes wav = audio::testing::pcm16_wav(1, 22050, std::vector<int16_t>(100, 1000));
  // A panic and a thrown std::length_error end in the same sentence; the text that either carried
  // does not appear in it.
  for (const audio::SoundDecoder& decoder : {panics, throws}) {
    auto decoded = decode_pushed_sound(wav, decoder);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(sound_failed_text("boom", decoded.error()),
              "sound `boom` could not be decoded and is disabled: the audio stream is malformed: the decoder "
              "panicked; this sound is disabled for the session");
  }
  // The same bytes decode with the default decoder, so the refusals above come from the decoders
  // and not from the WAV.
  EXPECT_TRUE(decode_pushed_sound(wav).ok());
}

// Four materials, four cases: stone's file is no PNG, grass decodes, glass names no texture, and
// sand's hash has no decoded texture. Stone alone earns a notice and the chequer; glass and sand
// are left out of the built textures, which hold ids 2 and 3.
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
  assets.textures.emplace(grass_hash, decode_block_texture(grass_png));
  // A failed decode is kept under its hash like a good one, and its error is what the notice for
  // stone quotes.
  assets.textures.emplace(stone_hash, decode_block_texture(broken));
  assets.arrived[late_hash] = Bytes{4, 5};
  assets.partial[late_hash] = Bytes{1, 2, 3};

  build_material_textures(assets, *sender);
  EXPECT_TRUE(assets.materials.empty());
  EXPECT_TRUE(assets.arrived.empty());
  EXPECT_TRUE(assets.partial.empty());
  EXPECT_EQ(assets.textures.size(), 2u) << "decoded once, for later tables too";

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
  // A pixel takes four bytes, so offsets 16 to 19 are the fifth pixel, opaque magenta, while the
  // first is opaque black.
  const auto& chequer = built->textures.at(2).pixels;
  EXPECT_EQ(Bytes(chequer.begin() + 16, chequer.begin() + 20), (Bytes{255, 0, 255, 255}));
  EXPECT_EQ(Bytes(chequer.begin(), chequer.begin() + 4), (Bytes{0, 0, 0, 255}));
  EXPECT_EQ(built->textures.at(3).width, 16u);
}

}  // namespace
}  // namespace varnok::client::net
