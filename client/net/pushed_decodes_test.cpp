#include "client/net/pushed_decodes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "client/audio/testing/sound_files.h"
#include "client/texture/testing/png_files.h"
#include "core/persist/test_dir.h"

namespace varnok::client::net {
namespace {

using Bytes = std::vector<uint8_t>;

struct PushedDecodesTest : ::testing::Test {
  PushedDecodesTest()
      : cache(cache::ContentCache::open(dir.path() / "content").value()), runtime(Runtime::start().value()) {
    auto [tx, rx] = mpsc::channel<NetEvent>(kUnbounded);
    sender.emplace(std::move(tx));
    receiver.emplace(std::move(rx));
  }

  wire::Bytes32 store(const Bytes& bytes) {
    const ContentHash hash = ContentHash::of(bytes);
    EXPECT_TRUE(cache.put(hash, bytes).ok());
    return hash.bytes;
  }

  NetEvent next() {
    auto event = receiver->recv_for(std::chrono::seconds(20));
    if (!event.ok()) ADD_FAILURE() << "no event from the decodes";
    return event.ok() ? std::move(event).value() : NetEvent{NetEvent::Notice{"<none>"}};
  }
  // Everything sent once every decode has finished.
  std::vector<NetEvent> rest() {
    runtime->shutdown();
    std::vector<NetEvent> out;
    while (auto event = receiver->try_recv()) out.push_back(std::move(event).value());
    return out;
  }
  static std::string notice_of(const NetEvent& event) {
    const auto* notice = std::get_if<NetEvent::Notice>(&event.value);
    return notice ? notice->text : "<not a notice>";
  }

  varnok::testing::TestDir dir;
  cache::ContentCache cache;
  std::unique_ptr<Runtime> runtime;
  std::optional<EventSender> sender;
  std::optional<mpsc::Receiver<NetEvent>> receiver;
};

TEST_F(PushedDecodesTest, EntriesNamingOneFileShareOneDecode) {
  PushedDecodes decodes(cache, *sender, *runtime);
  const auto wav = store(audio::testing::pcm16_wav(1, 22050, std::vector<int16_t>(100, 1000)));
  // The same table twice: the second time nothing is decoded again.
  std::set<const audio::DecodedSound*> shared;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 24; ++i) decodes.sound(wire::SoundEntry{"s" + std::to_string(i), "m", wav, 2, 0.1f});
    std::set<std::string> ids;
    for (int i = 0; i < 24; ++i) {
      NetEvent event = next();
      const auto* sound = std::get_if<NetEvent::Sound>(&event.value);
      ASSERT_NE(sound, nullptr) << notice_of(event);
      ASSERT_NE(sound->decoded, nullptr);
      EXPECT_EQ(sound->decoded->samples.size(), 100u);
      EXPECT_EQ(sound->volume, 2.0f);
      shared.insert(sound->decoded.get());
      ids.insert(sound->sound);
    }
    EXPECT_EQ(ids.size(), 24u);
  }
  EXPECT_EQ(shared.size(), 1u);
  EXPECT_EQ(decodes.charged(), 400u);

  // A picture named 512 times is decoded, and handed on, once.
  const auto png = store(texture::testing::gradient_png(4, 4));
  for (int i = 0; i < 512; ++i) decodes.picture(ContentHash{png});
  const NetEvent picture = next();
  ASSERT_TRUE(std::holds_alternative<NetEvent::Picture>(picture.value)) << notice_of(picture);
  EXPECT_EQ(decodes.charged(), 400u + 64u);

  // A file that will not decode is tried once; each entry hears of it.
  const auto junk = store(Bytes(40, 'z'));
  for (const char* id : {"a", "b"}) decodes.sound(wire::SoundEntry{id, "m", junk, 1, 0});
  std::set<std::string> told;
  for (int i = 0; i < 2; ++i) told.insert(notice_of(next()));
  EXPECT_EQ(told.size(), 2u);
  for (const std::string& text : told) EXPECT_TRUE(text.starts_with("sound `a` ") || text.starts_with("sound `b` ")) << text;
  decodes.sound(wire::SoundEntry{"c", "m", junk, 1, 0});
  EXPECT_TRUE(notice_of(next()).starts_with("sound `c` could not be decoded and is disabled: "));
  EXPECT_EQ(decodes.charged(), 464u);
  EXPECT_TRUE(rest().empty());
}

TEST_F(PushedDecodesTest, DecodedBytesAreHeldToTheBudget) {
  // Room for one 100-sample sound and nothing more.
  PushedDecodes decodes(cache, *sender, *runtime, 400);
  const auto first = store(audio::testing::pcm16_wav(1, 22050, std::vector<int16_t>(100, 1)));
  const auto second = store(audio::testing::pcm16_wav(1, 22050, std::vector<int16_t>(100, 2)));
  decodes.sound(wire::SoundEntry{"first", "m", first, 1, 0});
  ASSERT_TRUE(std::holds_alternative<NetEvent::Sound>(next().value));
  const std::string over =
      "it would take this server's decoded sounds, pictures and models past the 400 bytes a client holds for them";
  decodes.sound(wire::SoundEntry{"second", "m", second, 1, 0});
  EXPECT_EQ(notice_of(next()), "sound `second` could not be decoded and is disabled: " + over);
  decodes.picture(ContentHash{store(texture::testing::gradient_png(2, 2))});
  EXPECT_EQ(notice_of(next()), "a dialog's picture could not be decoded and will not be drawn: " + over);
  // What was decoded within the budget is still shared.
  decodes.sound(wire::SoundEntry{"again", "m", first, 1, 0});
  EXPECT_TRUE(std::holds_alternative<NetEvent::Sound>(next().value));
  EXPECT_EQ(decodes.charged(), 400u);
  EXPECT_TRUE(rest().empty());
}

TEST_F(PushedDecodesTest, TheQueueOfWaitingFilesIsBounded) {
  // No decode ever starts, so every offered file waits.
  runtime->shutdown();
  PushedDecodes decodes(cache, *sender, *runtime);
  for (std::size_t i = 0; i < kMaxQueuedDecodes; ++i) {
    decodes.sound(wire::SoundEntry{"s", "m", ContentHash::of(std::to_string(i)).bytes, 1, 0});
  }
  // Another entry for a file that waits already joins it.
  decodes.sound(wire::SoundEntry{"t", "m", ContentHash::of(std::string_view("0")).bytes, 1, 0});
  EXPECT_FALSE(receiver->try_recv().ok());
  decodes.sound(wire::SoundEntry{"late", "m", ContentHash::of(std::string_view("late")).bytes, 1, 0});
  EXPECT_EQ(notice_of(next()),
            "sound `late` could not be decoded and is disabled: the client already has 4096 of this server's files "
            "waiting to be decoded");
}

}  // namespace
}  // namespace varnok::client::net
