/*
 * Offers entries for stored files to a decoder running on a real runtime and reads back events:
 * the decoded result or a notice saying why there is none. Sharing is judged by comparing the
 * pointers events carry, and memory by what the content total holds. The decoder keeps a reference
 * to the fixture's runtime, so it is a local of the test body and goes before the fixture does.
 * Tests that end with `rest()` show that nothing was sent beyond the events already read.
 */
#include "client/net/pushed_decodes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <limits>
#include <map>
#include <set>

#include "client/audio/testing/sound_files.h"
#include "client/net/testing/pushed_files.h"
#include "core/testing/glb_writer.h"
#include "client/texture/testing/png_files.h"

namespace varnok::client::net {
namespace {

using Bytes = std::vector<uint8_t>;

struct PushedDecodesTest : testing::PushedFilesTest {
  // Everything sent once every decode has finished.
  std::vector<NetEvent> rest() {
    // Shutting down first waits for running decodes, so an event still on its way is not missed.
    // Jobs that have not started are dropped, so a test must read the events it expects before
    // calling this.
    runtime->shutdown();
    return drain();
  }

  std::unique_ptr<Runtime> runtime = Runtime::start().value();
};

TEST_F(PushedDecodesTest, EntriesNamingOneFileShareOneDecode) {
  auto total = std::make_shared<ContentTotal>();
  PushedDecodes decodes(cache, *sender, *runtime, total);
  // One channel of 100 samples becomes 100 stereo frames, which at 8 bytes a frame gives the 800
  // bytes checked below.
  const auto wav = store(audio::testing::pcm16_wav(1, 22050, std::vector<int16_t>(100, 1000)));
  // The same table twice: the second time nothing is decoded again.
  std::set<const audio::DecodedSound*> shared;
  std::set<const std::vector<audio::StereoFrame>*> shared_frames;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 24; ++i)
      decodes.sound(wire::SoundEntry{std::string("s").append(std::to_string(i)), "m", wav, 2, 0.1f});
    // Collecting names in a set leaves the order of events open while still catching an entry told
    // twice or not at all: 24 events must give 24 names.
    std::set<std::string> ids;
    for (int i = 0; i < 24; ++i) {
      NetEvent event = next();
      const auto* sound = std::get_if<NetEvent::Sound>(&event.value);
      ASSERT_NE(sound, nullptr) << notice_of(event);
      ASSERT_NE(sound->decoded, nullptr);
      ASSERT_NE(sound->frames, nullptr) << "the playable form comes with the decode";
      EXPECT_EQ(sound->frames->size(), 100u);
      EXPECT_EQ(sound->volume, 2.0f);
      shared.insert(sound->decoded.get());
      shared_frames.insert(sound->frames.get());
      ids.insert(sound->sound);
    }
    EXPECT_EQ(ids.size(), 24u);
  }
  EXPECT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared_frames.size(), 1u);
  // What is kept is the stereo form alone, 8 bytes a frame, counted where it was made.
  const uint64_t one = total->held();
  EXPECT_GE(one, 800u);
  EXPECT_LT(one, 800u + 2048u) << "and nothing else of the file";

  // A picture named 512 times is decoded, and handed on, once.
  const auto png = store(texture::testing::gradient_png(4, 4));
  for (int i = 0; i < 512; ++i) decodes.picture(ContentHash{png});
  // One event is read for 512 offers; a second picture event would turn up as the next message and
  // fail the checks on the junk file's notices.
  const NetEvent picture = next();
  ASSERT_TRUE(std::holds_alternative<NetEvent::Picture>(picture.value)) << notice_of(picture);
  // `picture` is still alive here, so its pixels count: 4 x 4 at four bytes each is 64.
  EXPECT_GE(total->held(), one + 64u) << "the picture handed on";

  // A file that will not decode is tried once; each entry hears of it.
  const auto junk = store(Bytes(40, 'z'));
  for (const char* id : {"a", "b"}) decodes.sound(wire::SoundEntry{id, "m", junk, 1, 0});
  std::set<std::string> told;
  // The two notices may come in either order, so they are gathered in a set and matched by prefix.
  for (int i = 0; i < 2; ++i) told.insert(notice_of(next()));
  EXPECT_EQ(told.size(), 2u);
  for (const std::string& text : told) EXPECT_TRUE(text.starts_with("sound `a` ") || text.starts_with("sound `b` ")) << text;
  // Offered once the failure is already known, a later entry must still get a notice under its own
  // name.
  decodes.sound(wire::SoundEntry{"c", "m", junk, 1, 0});
  EXPECT_TRUE(notice_of(next()).starts_with("sound `c` could not be decoded and is disabled: "));
  EXPECT_TRUE(rest().empty());
}

// Kept sounds and refused files are both measured against one small total: 8,000 bytes fit under
// 12,000, while a second sound would make 16,000.
TEST_F(PushedDecodesTest, DecodedBytesAreHeldToTheBudget) {
  // Room for one 1,000-sample sound (8,000 bytes kept) and nothing more.
  auto total = std::make_shared<ContentTotal>(12000);
  PushedDecodes decodes(cache, *sender, *runtime, total);
  const auto first = store(audio::testing::pcm16_wav(1, 22050, std::vector<int16_t>(1000, 1)));
  // The sample value differs from the first file's so that the content hash does too; equal bytes
  // would share the first decode and never meet the limit.
  const auto second = store(audio::testing::pcm16_wav(1, 22050, std::vector<int16_t>(1000, 2)));
  decodes.sound(wire::SoundEntry{"first", "m", first, 1, 0});
  ASSERT_TRUE(std::holds_alternative<NetEvent::Sound>(next().value));
  // The event just read was a temporary and is gone, so this measures what stays held without it.
  const uint64_t one = total->held();
  const std::string over = "it would take what this server has pushed past the 12000 bytes a client holds for it";
  decodes.sound(wire::SoundEntry{"second", "m", second, 1, 0});
  EXPECT_EQ(notice_of(next()), "sound `second` could not be decoded and is disabled: " + over);
  EXPECT_LT(total->held(), one + 1024) << "the refused decode keeps only why it was refused";
  // At four bytes a pixel, 64 x 64 needs 16,384 bytes, more than the whole limit even with nothing
  // else held.
  decodes.picture(ContentHash{store(texture::testing::gradient_png(64, 64))});
  EXPECT_EQ(notice_of(next()), "a dialog's picture could not be decoded and will not be drawn: " + over);
  // What was decoded within the budget is still shared.
  decodes.sound(wire::SoundEntry{"again", "m", first, 1, 0});
  EXPECT_TRUE(std::holds_alternative<NetEvent::Sound>(next().value));
  EXPECT_LE(total->held(), total->limit());
  EXPECT_TRUE(rest().empty());
}

TEST_F(PushedDecodesTest, TheQueueOfWaitingFilesIsBounded) {
  // No decode ever starts, so every offered file waits.
  runtime->shutdown();
  PushedDecodes decodes(cache, *sender, *runtime);
  for (std::size_t i = 0; i < kMaxQueuedDecodes; ++i) {
    // The numbers as text give 4,096 distinct hashes. None of these files is stored, which does
    // not matter because the cache is read when a decode starts.
    decodes.sound(wire::SoundEntry{"s", "m", ContentHash::of(std::to_string(i)).bytes, 1, 0});
  }
  // Another entry for a file that waits already joins it.
  decodes.sound(wire::SoundEntry{"t", "m", ContentHash::of(std::string_view("0")).bytes, 1, 0});
  // No message yet means that the full queue was accepted and that the joining entry took no place
  // of its own.
  EXPECT_FALSE(receiver->try_recv().ok());
  decodes.sound(wire::SoundEntry{"late", "m", ContentHash::of(std::string_view("late")).bytes, 1, 0});
  EXPECT_EQ(notice_of(next()),
            "sound `late` could not be decoded and is disabled: the client already has 4096 of this server's files "
            "waiting to be decoded");
}

TEST_F(PushedDecodesTest, PicturesModelsAndTexturesDecodeOrSayWhyNot) {
  PushedDecodes decodes(cache, *sender, *runtime);
  const Bytes good = texture::testing::gradient_png(3, 2);
  decodes.picture(ContentHash{store(good)});
  auto event = next();
  const auto* picture = std::get_if<NetEvent::Picture>(&event.value);
  ASSERT_NE(picture, nullptr) << notice_of(event);
  // The event names the picture by the hash of its file's bytes, which is how a dialog's reference
  // can be matched to it.
  EXPECT_EQ(picture->hash, ContentHash::of(good));
  EXPECT_EQ(picture->image.width, 3u);

  decodes.picture(ContentHash{store(Bytes{'n', 'o', 'p', 'e'})});
  EXPECT_TRUE(notice_of(next()).starts_with(
      "a dialog's picture could not be decoded and will not be drawn: texture is not a decodable PNG: "));

  // The model file is the four-byte GLB magic with no header after it, and the texture is not a
  // PNG, so both fail, each in its own decoder.
  wire::ModelEntry entry{"lamp", "deco", store(Bytes{'g', 'l', 'T', 'F'}), 2.0f, store(Bytes{'b', 'a', 'd'})};
  decodes.model(entry);
  EXPECT_TRUE(notice_of(next()).starts_with("`deco`'s model `lamp` would not load and nothing will be drawn for it: "));
  // The texture is offered separately from the model, so it gets its own notice even though the
  // model has already failed.
  decodes.model_texture(entry);
  EXPECT_TRUE(notice_of(next()).starts_with(
      "`deco`'s model `lamp` has a texture that would not decode; it will be drawn matte white: texture is not"));
  EXPECT_TRUE(rest().empty());
}

// Each entry keeps its own volume and variation, held to their ranges, over the one shared decode.
TEST_F(PushedDecodesTest, SoundsKeepTheirOwnBoundedVolumeAndVariation) {
  // The first pair is what the entry asks for, the second what the event must carry.
  struct Case {
    float volume, variation, want_volume, want_variation;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Finite values are clamped, volume to 0 through 4 and variation to 0 through 0.5. Values that
  // are not finite are replaced instead: an infinite volume gives 1, not the upper bound of 4.
  const Case cases[] = {{7.5f, 0.9f, 4.0f, 0.5f},
                        {-1.0f, -0.2f, 0.0f, 0.0f},
                        {nan, nan, 1.0f, 0.0f},
                        {std::numeric_limits<float>::infinity(), 0.25f, 1.0f, 0.25f}};
  PushedDecodes decodes(cache, *sender, *runtime);
  const auto wav = store(audio::testing::pcm16_wav(1, 22050, std::vector<int16_t>(100, 1000)));
  for (const auto& c : cases) {
    decodes.sound(wire::SoundEntry{"ping", "m", wav, c.volume, c.variation});
    auto event = next();
    const auto* sound = std::get_if<NetEvent::Sound>(&event.value);
    ASSERT_NE(sound, nullptr) << notice_of(event);
    EXPECT_EQ(sound->sound, "ping");
    EXPECT_EQ(sound->volume, c.want_volume);
    EXPECT_EQ(sound->pitch_variation, c.want_variation);
    ASSERT_NE(sound->frames, nullptr);
    EXPECT_EQ(sound->frames->size(), 100u);
  }
  EXPECT_TRUE(rest().empty());
}

// Many model entries naming one file, as a server's table may have them: the file is imported
// once, the entries of one scale share one model, and the game is handed nothing to copy.
TEST_F(PushedDecodesTest, ModelEntriesNamingOneFileShareOneModelAtEachScale) {
  auto total = std::make_shared<ContentTotal>();
  PushedDecodes decodes(cache, *sender, *runtime, total);
  varnok::testing::GltfBuilder glb;
  // One triangle whose second vertex lies at x = 1, so after scaling that coordinate equals the
  // scale and tells which model an event carries.
  const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const int position = glb.add_floats(positions, "VEC3");
  glb.doc()["meshes"] = nlohmann::json::array({{{"primitives", {{{"attributes", {{"POSITION", position}}}}}}}});
  // In glTF a mesh is placed by a node that refers to it.
  glb.doc()["nodes"] = nlohmann::json::array({{{"mesh", 0}}});
  const wire::Bytes32 file = store(glb.glb());
  for (int i = 0; i < 64; ++i) {
    // Even entries ask for scale 1 and odd ones for 2, so 32 entries should meet on each of two
    // models.
    decodes.model(wire::ModelEntry{std::string("m:e").append(std::to_string(i)), "m", file, i % 2 == 0 ? 1.0f : 2.0f,
                                   std::nullopt});
  }
  std::map<float, std::set<const model::Model*>> shared;
  for (int i = 0; i < 64; ++i) {
    NetEvent e = next();
    const auto* model = std::get_if<NetEvent::Model>(&e.value);
    ASSERT_NE(model, nullptr) << notice_of(e);
    // The scale is already in the vertices; passing on 2 here as well would draw the model at four
    // times its size.
    EXPECT_EQ(model->scale, 1.0f) << "already at its scale";
    shared[model->imported->vertices[1].position[0]].insert(model->imported.get());
  }
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_EQ(shared[1.0f].size(), 1u);
  EXPECT_EQ(shared[2.0f].size(), 1u);
  // The events have been destroyed and the set holds plain pointers, so this reference relies on
  // `decodes` still keeping the model alive.
  const model::Model& one = **shared[1.0f].begin();
  EXPECT_GE(total->held(), 2 * one.vertices.size() * sizeof(model::ModelVertex))
      << "the import and one scaled copy, counted where they were made";
  EXPECT_EQ(total->charged(), 0u) << "nothing charged by hand";
  EXPECT_TRUE(rest().empty());
}

}  // namespace
}  // namespace varnok::client::net
