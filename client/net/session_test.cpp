// The session against a scripted server on an in-memory stream: every frame
// the client writes is read here, and every server message is written by the
// test when it wants it.
#include "client/net/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <thread>
#include <utility>

#include "core/compress.h"
#include "core/identity/keyset.h"
#include "core/net/frame.h"
#include "core/net/pipe.h"
#include "core/panic.h"
#include "core/wire/protocol.h"
#include "core/persist/test_dir.h"
#include "client/audio/testing/sound_files.h"
#include "client/texture/testing/png_files.h"

namespace varnok::client::net {
namespace {

using namespace std::chrono_literals;
using S = wire::ServerMessage;
using C = wire::ClientMessage;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

trust::Fingerprint fingerprint() {
  trust::Fingerprint f{};
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 7);
  return f;
}

wire::MaterialEntry material(uint16_t id, std::string name, std::optional<ContentHash> texture) {
  wire::MaterialEntry entry;
  entry.material = id;
  entry.id = std::move(name);
  if (texture) entry.texture = texture->bytes;
  return entry;
}

class ScriptedServer : public ::testing::Test {
 public:
  // Only the deadline's own test gives one: the others wait as long as the fetch takes, since a
  // busy machine may take longer than the client's twenty seconds over many large textures.
  void start(std::chrono::milliseconds deadline = std::chrono::hours(1), ImpairSettings impair = {},
             std::chrono::milliseconds drain_wait = kDrainWait) {
    auto to_server = varnok::net::pipe(1 << 20);
    auto to_client = varnok::net::pipe(1 << 20);
    from_client_ = to_server.reader;
    to_client_ = to_client.writer;
    auto [event_tx, event_rx] = mpsc::channel<NetEvent>(kUnbounded);
    auto [command_tx, command_rx] = mpsc::channel<Command>(kUnbounded);
    events_.emplace(std::move(event_rx));
    commands_.emplace(std::move(command_tx));
    runtime_ = Runtime::start().value();
    key_.emplace(IdentityKey::load_or_create(dir_ / "key").value());

    SessionLink link;
    link.receive = to_client.reader;
    link.send = to_server.writer;
    link.address = "127.0.0.1:4000";
    link.fingerprint = fingerprint();
    link.first_contact = true;
    if (peer_close_) {
      link.peer_close = [this, close = *peer_close_] {
        if (on_peer_close_) std::exchange(on_peer_close_, nullptr)();
        return std::optional<PeerClose>(close);
      };
    }
    auto client_writer = to_server.writer;
    link.leave = [this, client_writer](bool finish) {
      left_with_finish_ = finish;
      if (finish) client_writer->finish();
    };
    SessionParams params{std::move(link),
                         SessionInputs{*key_, "ada", cache::ContentCache::open(dir_ / "content").value(),
                                       std::move(event_tx), std::move(command_rx), impair, runtime_.get()},
                         deadline, drain_wait};
    session_ = OwnedThread::spawn("session", [params = std::make_shared<SessionParams>(std::move(params))]() mutable {
      run_session(std::move(*params));
    });
  }

  void TearDown() override {
    if (to_client_) to_client_->finish();
    if (session_.joinable()) {
      EXPECT_EQ(session_.join(), std::nullopt);
    }
    if (runtime_) runtime_->shutdown();
  }

  void command(Command c) { (void)commands_->try_send(std::move(c)); }

  cache::ContentCache cache() { return cache::ContentCache::open(dir_ / "content").value(); }

  void say(S message) {
    const Bytes body = wire::encode_server_message(message);
    ASSERT_TRUE(frame::write_frame(*to_client_, body).ok());
  }

  // The next frame the client wrote, decoded.
  C heard() {
    auto message = frame::read_message<C>(*from_client_, wire::decode_client_message);
    if (!message.ok()) {
      ADD_FAILURE() << "the client wrote no message: " << message.error().message();
      return C{};
    }
    return std::move(message).value();
  }
  Bytes heard_bytes() {
    auto body = frame::read_frame(*from_client_);
    return body.ok() ? std::move(body).value() : Bytes{};
  }
  // Skips the greeting.
  void greeted() { EXPECT_TRUE(std::holds_alternative<C::Hello>(heard().value)); }

  std::optional<NetEvent> next_event() {
    auto next = events_->recv_for(10s);
    if (!next.ok()) return std::nullopt;
    return std::move(next).value();
  }
  NetEvent event() {
    auto next = next_event();
    if (!next) {
      ADD_FAILURE() << "no event";
      return NetEvent{NetEvent::Notice{"<no event>"}};
    }
    return std::move(*next);
  }
  // Events of other kinds on the way are passed over; none coming for 10 s
  // fails the test instead of waiting on for ever.
  template <typename T>
  T event_of() {
    for (;;) {
      std::optional<NetEvent> next = next_event();
      if (!next) {
        ADD_FAILURE() << "no event of the kind waited for";
        return T{};
      }
      if (auto* wanted = std::get_if<T>(&next->value)) return std::move(*wanted);
      if (auto* gone = std::get_if<NetEvent::Disconnected>(&next->value)) {
        ADD_FAILURE() << "the session ended: " << gone->reason;
        return T{};
      }
    }
  }
  // Everything until the session's end, which must be its last event.
  std::vector<NetEvent> until_disconnected() {
    std::vector<NetEvent> out;
    for (;;) {
      out.push_back(event());
      if (std::holds_alternative<NetEvent::Disconnected>(out.back().value)) break;
      if (out.size() > 1000) break;
    }
    EXPECT_EQ(session_.join(), std::nullopt);
    EXPECT_FALSE(events_->try_recv().ok()) << "an event after the end";
    return out;
  }
  std::string reason_of_end() { return end_event().reason; }
  NetEvent::Disconnected end_event() {
    auto all = until_disconnected();
    return std::get<NetEvent::Disconnected>(all.back().value);
  }

  varnok::testing::TestDir dir_;
  std::optional<IdentityKey> key_;
  std::unique_ptr<Runtime> runtime_;
  std::shared_ptr<varnok::net::PipeReader> from_client_;
  std::shared_ptr<varnok::net::PipeWriter> to_client_;
  std::optional<mpsc::Receiver<NetEvent>> events_;
  std::optional<mpsc::Sender<Command>> commands_;
  OwnedThread session_;
  std::optional<bool> left_with_finish_;
  // How the link says the peer closed the connection; none: a link with no transport.
  std::optional<PeerClose> peer_close_;
  // Done, once, on the session's thread the first time it asks how the peer closed the connection.
  std::function<void()> on_peer_close_;
};

TEST_F(ScriptedServer, GreetsAndAnswersEveryChallenge) {
  start();
  const auto connected = event_of<NetEvent::Connected>();
  EXPECT_EQ(connected.address, "127.0.0.1:4000");
  EXPECT_EQ(connected.fingerprint, trust::hex_digest(fingerprint()));
  EXPECT_TRUE(connected.first_contact);

  const Bytes hello = heard_bytes();
  ASSERT_GE(hello.size(), 34u);
  EXPECT_EQ(hello[0], 0x00);
  EXPECT_EQ(hello[1], 0x5C);
  EXPECT_EQ(Bytes(hello.begin() + 2, hello.begin() + 34),
            Bytes(key_->public_key().bytes().begin(), key_->public_key().bytes().end()));

  for (uint8_t round : {1, 2}) {
    S::AuthChallenge challenge;
    challenge.challenge.fill(round);
    say(S{challenge});
    auto answer = std::get<C::AuthResponse>(heard().value);
    const Bytes signed_message = identity::auth_challenge_message(challenge.challenge, fingerprint(), wire::PROTOCOL_VERSION);
    EXPECT_EQ(signed_message.size(), 92u);
    EXPECT_TRUE(identity::verify_signature(key_->public_key(), signed_message, answer.signature.bytes));
  }
}

TEST_F(ScriptedServer, JoinsAtOnceWhenNoTextureIsMissingAndOnlyOnce) {
  start();
  greeted();
  say(S{S::MaterialTable{{material(2, "stone", std::nullopt)}}});
  const auto textures = event_of<NetEvent::MaterialTextures>();
  EXPECT_EQ(textures.materials.size(), 1u);
  EXPECT_TRUE(textures.textures.empty());
  EXPECT_TRUE(std::holds_alternative<C::JoinWorld>(heard().value));

  // A later table brings its textures, but the client asks to join only once.
  say(S{S::MaterialTable{{material(2, "stone", std::nullopt), material(3, "dirt", std::nullopt)}}});
  EXPECT_EQ(event_of<NetEvent::MaterialTextures>().materials.size(), 2u);
  command(Command{Command::Dig{}});
  EXPECT_EQ(heard_bytes(), (Bytes{0x0B}));
}

TEST_F(ScriptedServer, LateTexturesGiveWayToTheDeadlineAndOtherAssetsDoNotCount) {
  start(400ms);
  const auto greeting = Clock::now();
  greeted();
  const Bytes stone = texture::testing::gradient_png(16, 16);
  const ContentHash cached = ContentHash::of(stone);
  ASSERT_TRUE(cache().put(cached, stone).ok());
  std::vector<ContentHash> never;
  for (std::string name : {"a", "b", "c"}) never.push_back(ContentHash::of(std::string_view(name)));
  say(S{S::MaterialTable{{material(1, "stone", cached), material(2, "a", never[0]), material(3, "b", never[1]),
                          material(4, "c", never[2]), material(5, "c2", never[2])}}});
  auto request = std::get<C::ContentRequest>(heard().value);
  EXPECT_EQ(request.content_request.size(), 3u);

  // A sound arrives whole before any texture: it must not let the client join.
  const Bytes wav = audio::testing::pcm16_wav(1, 22050, std::vector<int16_t>(50, 100));
  const ContentHash sound_hash = ContentHash::of(wav);
  say(S{S::SoundTable{{wire::SoundEntry{"ping", "m", sound_hash.bytes, 1, 0}}}});
  EXPECT_EQ(std::get<C::ContentRequest>(heard().value).content_request.size(), 1u);
  EXPECT_EQ(event_of<NetEvent::SoundTable>().sounds.size(), 1u);
  say(S{S::ContentChunk{sound_hash.bytes, 0, wav.size(), zstd::compress(wav).value()}});

  const auto late = event_of<NetEvent::Notice>();
  EXPECT_EQ(late.text,
            "3 of this server's textures did not arrive in time; those blocks will draw as missing-texture "
            "placeholders.");
  EXPECT_GE(Clock::now() - greeting, 400ms);
  const auto textures = event_of<NetEvent::MaterialTextures>();
  ASSERT_EQ(textures.textures.size(), 1u);
  EXPECT_EQ(textures.textures.at(1).width, 16u);
  // The join is the first thing the client says after the request for the sound.
  EXPECT_TRUE(std::holds_alternative<C::JoinWorld>(heard().value));
}

TEST_F(ScriptedServer, JoinsOnceTheLastTextureSettles) {
  start();
  greeted();
  const Bytes grass = texture::testing::gradient_png(16, 16);
  const ContentHash grass_hash = ContentHash::of(grass);
  const ContentHash broken_hash = ContentHash::of(std::string_view("broken"));
  say(S{S::MaterialTable{{material(1, "grass", grass_hash), material(2, "broken", broken_hash)}}});
  EXPECT_EQ(std::get<C::ContentRequest>(heard().value).content_request.size(), 2u);
  // One texture fails (out of order), one arrives in two slices.
  say(S{S::ContentChunk{broken_hash.bytes, 7, 10, zstd::compress(Bytes{1, 2, 3}).value()}});
  EXPECT_TRUE(event_of<NetEvent::Notice>().text.starts_with("the server sent content slices out of order"));
  const size_t half = grass.size() / 2;
  say(S{S::ContentChunk{grass_hash.bytes, 0, grass.size(), zstd::compress(Bytes(grass.begin(), grass.begin() + half)).value()}});
  say(S{S::ContentChunk{grass_hash.bytes, half, grass.size(), zstd::compress(Bytes(grass.begin() + half, grass.end())).value()}});
  const auto textures = event_of<NetEvent::MaterialTextures>();
  EXPECT_EQ(textures.textures.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<C::JoinWorld>(heard().value));
  EXPECT_TRUE(cache().get(grass_hash).has_value());
}

TEST_F(ScriptedServer, LongListsOfMissingHashesGoOutInParts) {
  start();
  greeted();
  S::MaterialTable table;
  for (uint16_t i = 0; i < 1500; ++i) {
    table.materials.push_back(
        material(i, std::string("m").append(std::to_string(i)), ContentHash::of(std::to_string(i))));
  }
  say(S{std::move(table)});
  EXPECT_EQ(std::get<C::ContentRequest>(heard().value).content_request.size(), 1024u);
  EXPECT_EQ(std::get<C::ContentRequest>(heard().value).content_request.size(), 476u);
}

TEST_F(ScriptedServer, PicturesAreDecodedOnceASessionAndOnArrival) {
  start();
  greeted();
  const Bytes here = texture::testing::gradient_png(2, 2);
  const Bytes later = texture::testing::gradient_png(3, 3);
  ASSERT_TRUE(cache().put(ContentHash::of(here), here).ok());
  const wire::AssetEntry cached{"here", "m", ContentHash::of(here).bytes};
  const wire::AssetEntry missing{"later", "m", ContentHash::of(later).bytes};
  say(S{S::PictureTable{{cached, missing}}});
  EXPECT_EQ(std::get<C::ContentRequest>(heard().value).content_request,
            (std::vector<wire::Bytes32>{ContentHash::of(later).bytes}));
  EXPECT_EQ(event_of<NetEvent::Picture>().hash, ContentHash::of(here));
  // Named again: the game has the one, and the other is asked for again.
  say(S{S::PictureTable{{cached, missing}}});
  EXPECT_EQ(std::get<C::ContentRequest>(heard().value).content_request.size(), 1u);
  // Arriving, the missing one is decoded once.
  say(S{S::ContentChunk{ContentHash::of(later).bytes, 0, later.size(), zstd::compress(later).value()}});
  const auto arrived = event_of<NetEvent::Picture>();
  EXPECT_EQ(arrived.hash, ContentHash::of(later));
  EXPECT_EQ(arrived.image.width, 3u);
  command(Command{Command::Disconnect{}});
  const auto rest = until_disconnected();
  for (const auto& e : rest) EXPECT_FALSE(std::holds_alternative<NetEvent::Picture>(e.value));
}

TEST_F(ScriptedServer, DialogsFetchTheirPicturesAndComeWhole) {
  start();
  greeted();
  const Bytes picture = texture::testing::gradient_png(4, 4);
  const ContentHash hash = ContentHash::of(picture);
  ui::UiNode image;
  image.kind = ui::Image{hash};
  image.name = "portrait";
  for (bool update : {false, true}) {
    if (update) {
      say(S{S::UpdateDialog{"shop", {image}, true}});
    } else {
      say(S{S::ShowDialog{"shop", {image}, true}});
    }
    EXPECT_EQ(std::get<C::ContentRequest>(heard().value).content_request, (std::vector<wire::Bytes32>{hash.bytes}));
    const auto dialog = event_of<NetEvent::Dialog>();
    EXPECT_EQ(dialog.form, "shop");
    ASSERT_EQ(dialog.tree.size(), 1u);
    EXPECT_EQ(dialog.tree[0].name, "portrait");
    EXPECT_TRUE(dialog.compact);
  }
  say(S{S::ContentChunk{hash.bytes, 0, picture.size(), zstd::compress(picture).value()}});
  EXPECT_EQ(event_of<NetEvent::Picture>().hash, hash);
}

// Layout trusts a tree's child ranges and the server trusts nothing over 128
// bytes in a dialog event: a tree that breaks either never reaches the game.
TEST_F(ScriptedServer, DialogTreesAreCheckedBeforeTheGameSeesThem) {
  auto node = [](ui::WidgetKind kind, uint32_t first, uint32_t count) {
    ui::UiNode n;
    n.kind = std::move(kind);
    n.first_child = first;
    n.child_count = count;
    return n;
  };
  ui::UiNode long_name = node(ui::Button{"buy"}, 0, 0);
  long_name.name = std::string(129, 'b');
  auto grids = [&](uint32_t count) {
    std::vector<ui::UiNode> tree{node(ui::Container{}, 1, count)};
    tree.resize(count + 1, node(ui::ItemGrid{"chest", 32, 0, 1024}, 0, 0));
    return tree;
  };
  struct Case {
    const char* name;
    std::vector<ui::UiNode> tree;
    std::string reason;
  };
  const Case cases[] = {
      {"overlapping ranges", {node(ui::Container{}, 0, 2), node(ui::Container{}, 0, 2)},
       "dialog `shop`: widget 0 claims child 0, which is not after it"},
      {"a node that is its own child", {node(ui::Container{}, 1, 1), node(ui::Container{}, 1, 1)},
       "dialog `shop`: widget 1 claims child 1, which is not after it"},
      {"a name no click could carry", {long_name}, "dialog `shop`: a name of 129 bytes is over the limit of 128"},
      {"a view no click could carry", {node(ui::ItemSlot{std::string(129, 'v'), 0}, 0, 0)},
       "dialog `shop`: a view of 129 bytes is over the limit of 128"},
      // 82 KB of grids, each within its own limit, that would be drawn every frame.
      {"4,095 item grids of 1,024 slots", grids(4095), "dialog `shop`: dialog grid slots has 4193280 entries, over the "
                                                       "limit of 4096"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    greeted();
    say(S{S::ShowDialog{"shop", c.tree, false}});
    const auto all = until_disconnected();
    for (const NetEvent& e : all) EXPECT_FALSE(std::holds_alternative<NetEvent::Dialog>(e.value));
    EXPECT_EQ(std::get<NetEvent::Disconnected>(all.back().value).reason,
              "the server sent a message that failed validation: " + c.reason);
    TearDown();
    runtime_.reset();
  }
}

TEST_F(ScriptedServer, EntriesNamingOneFileShareOneDecode) {
  start();
  greeted();
  const Bytes wav = audio::testing::pcm16_wav(2, 22050, std::vector<int16_t>(200, 300));
  const Bytes png = texture::testing::gradient_png(8, 8);
  ASSERT_TRUE(cache().put(ContentHash::of(wav), wav).ok());
  ASSERT_TRUE(cache().put(ContentHash::of(png), png).ok());
  S::SoundTable sounds;
  for (int i = 0; i < 24; ++i) {
    sounds.sounds.push_back(
        wire::SoundEntry{std::string("m:s").append(std::to_string(i)), "m", ContentHash::of(wav).bytes, 1, 0});
  }
  S::PictureTable pictures;
  for (int i = 0; i < 512; ++i) {
    pictures.pictures.push_back(
        wire::AssetEntry{std::string("p").append(std::to_string(i)), "m", ContentHash::of(png).bytes});
  }
  say(S{sounds});
  say(S{pictures});
  // The two files decode side by side: the picture may come before, among or
  // after the sounds.
  std::set<const audio::DecodedSound*> decoded;
  int sounds_heard = 0;
  std::vector<ContentHash> pictures_heard;
  while (sounds_heard < 24 || pictures_heard.empty()) {
    const std::optional<NetEvent> next = next_event();
    ASSERT_TRUE(next.has_value()) << sounds_heard << " sounds and " << pictures_heard.size() << " pictures heard";
    if (const auto* sound = std::get_if<NetEvent::Sound>(&next->value)) {
      decoded.insert(sound->decoded.get());
      ++sounds_heard;
    } else if (const auto* picture = std::get_if<NetEvent::Picture>(&next->value)) {
      pictures_heard.push_back(picture->hash);
    }
  }
  EXPECT_EQ(decoded.size(), 1u);
  EXPECT_EQ(pictures_heard, std::vector<ContentHash>{ContentHash::of(png)});
  command(Command{Command::Disconnect{}});
  for (const auto& e : until_disconnected()) {
    EXPECT_FALSE(std::holds_alternative<NetEvent::Picture>(e.value));
    EXPECT_FALSE(std::holds_alternative<NetEvent::Sound>(e.value));
  }
}

TEST_F(ScriptedServer, SlicesOfContentNobodyAskedForAreDropped) {
  start();
  greeted();
  // Each of these would decompress to a whole 16 MiB asset.
  const Bytes zeros(cache::kMaxItemBytes, 0);
  const Bytes packed = zstd::compress(zeros).value();
  for (int i = 0; i < 3; ++i) {
    say(S{S::ContentChunk{ContentHash::of(std::to_string(i)).bytes, 0, zeros.size(), packed}});
  }
  EXPECT_EQ(event_of<NetEvent::Notice>().text, "the server sent content this client did not ask for; it was ignored.");
  // What was asked for still arrives, once: a second copy was not asked for.
  const Bytes wav = audio::testing::pcm16_wav(1, 22050, std::vector<int16_t>(50, 100));
  const ContentHash hash = ContentHash::of(wav);
  say(S{S::SoundTable{{wire::SoundEntry{"ping", "m", hash.bytes, 1, 0}}}});
  EXPECT_EQ(std::get<C::ContentRequest>(heard().value).content_request, (std::vector<wire::Bytes32>{hash.bytes}));
  for (int copy = 0; copy < 2; ++copy) say(S{S::ContentChunk{hash.bytes, 0, wav.size(), zstd::compress(wav).value()}});
  EXPECT_EQ(event_of<NetEvent::Sound>().sound, "ping");
  command(Command{Command::Disconnect{}});
  for (const auto& e : until_disconnected()) {
    EXPECT_FALSE(std::holds_alternative<NetEvent::Notice>(e.value)) << std::get<NetEvent::Notice>(e.value).text;
  }
  EXPECT_TRUE(cache().get(hash).has_value());
}

// A field of /proc/self/status in bytes: "VmHWM:" the peak resident memory
// since the last reset, "VmRSS:" the present one.
uint64_t resident(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
  }
  return 0;
}

TEST_F(ScriptedServer, AHostileStreamKeepsTheClientSmall) {
  const Bytes packed = zstd::compress(Bytes(cache::kMaxItemBytes, 0)).value();
  Bytes wav = audio::testing::riff_wave(
      {{"fmt ", audio::testing::format_body(1, 8, 48000, 8)}, {"data", Bytes(4'194'260, 0x80)}});
  ASSERT_EQ(wav.size(), 4'194'304u);
  ASSERT_TRUE(cache().put(ContentHash::of(wav), wav).ok());
  S::SoundTable table;
  for (int i = 0; i < 160; ++i) {
    table.sounds.push_back(
        wire::SoundEntry{std::string("m:sound").append(std::to_string(i)), "m", ContentHash::of(wav).bytes, 1, 0});
  }
  start();
  greeted();
  // Peak resident memory from here on (where the kernel allows the reset).
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const uint64_t before = resident("VmRSS:");

  // About 92 KB of slices of assets nobody asked for, each claiming 16 MiB.
  std::size_t sent = 0;
  for (int i = 0; i < 160; ++i) {
    say(S{S::ContentChunk{ContentHash::of(std::to_string(i)).bytes, 0, cache::kMaxItemBytes, packed}});
    sent += packed.size();
  }
  EXPECT_LT(sent, 100'000u);
  // About 10 KB of entries naming one sound that decodes to 16 MiB; the game
  // keeps every one of them.
  EXPECT_LT(wire::encode_server_message(S{table}).size(), 12'000u);
  say(S{table});
  std::vector<NetEvent::Sound> kept;
  for (int i = 0; i < 160; ++i) kept.push_back(event_of<NetEvent::Sound>());
  ASSERT_NE(kept.back().frames, nullptr);
  EXPECT_EQ(kept.back().frames->size(), 4'194'256u / 8) << "eight channels kept as one stereo form";

  // Measured from where the stream began: the tests before this one leave
  // their own memory (and the sanitizer's quarantine) resident.
  const uint64_t peak = std::max(resident("VmHWM:"), resident("VmRSS:"));
  RecordProperty("resident_before_kib", std::to_string(before >> 10));
  RecordProperty("resident_peak_kib", std::to_string(peak >> 10));
  EXPECT_LT(peak - std::min(peak, before), uint64_t{512} << 20) << "resident before: " << before << ", peak: " << peak;
}

TEST_F(ScriptedServer, MessagesAreNormalisedAndHandedOn) {
  start();
  greeted();
  say(S{S::ServerHello{90, {}}});
  say(S{S::Welcome{}});
  say(S{S::SequencedBytes{1, {2}}});
  S::Sky sky;
  sky.day_length = 24000;
  for (float t : {0.75f, 0.25f, 0.5f}) {
    SkyKeyframe k;
    k.time = t;
    sky.keyframes.push_back(k);
  }
  // The message limits refuse fog factors outside 0..1 before the session sees them.
  sky.cave_fog = {0.1f, 1.0f, 0.0f};
  say(S{sky});
  // The first event after Connected is the sky: the three before it give none.
  NetEvent first = event();
  EXPECT_TRUE(std::holds_alternative<NetEvent::Connected>(first.value));
  NetEvent second = event();
  auto* got = std::get_if<NetEvent::Sky>(&second.value);
  ASSERT_NE(got, nullptr) << second.value.index() << " "
                          << (std::holds_alternative<NetEvent::Disconnected>(second.value)
                                  ? std::get<NetEvent::Disconnected>(second.value).reason
                                  : "");
  ASSERT_EQ(got->keyframes.size(), 3u);
  EXPECT_EQ(got->keyframes[0].time, 0.25f);
  EXPECT_EQ(got->keyframes[1].time, 0.5f);
  EXPECT_EQ(got->keyframes[2].time, 0.75f);
  EXPECT_EQ(got->cave_fog, (wire::Vec3f{0.1f, 1.0f, 0.0f}));

  using Number = wire::HudValue::Number;
  say(S{S::HudValues{"m", {{"a", {Number{1}}}, {"b", {Number{2}}}, {"a", {Number{3}}}}}});
  const auto values = event_of<NetEvent::HudValues>();
  EXPECT_EQ(values.mod, "m");
  ASSERT_EQ(values.values.size(), 2u);
  EXPECT_EQ(values.values.at("a"), (wire::HudValue{Number{3}}));
  EXPECT_EQ(values.values.at("b"), (wire::HudValue{Number{2}}));

  // A payload that will not decode is a notice; the session goes on.
  LightLayer light;
  light.set(3, 4, 5, 0x1234);
  Bytes payload = light.encode();
  payload.pop_back();
  say(S{S::ChunkLight{ChunkPos{1, -2, 3}, payload}});
  EXPECT_TRUE(event_of<NetEvent::Notice>().text.starts_with(
      "the server sent light for ChunkPos { x: 1, y: -2, z: 3 } that would not decode: "));
  say(S{S::ChunkLight{ChunkPos{1, -2, 3}, light.encode()}});
  const auto decoded = event_of<NetEvent::ChunkLight>();
  EXPECT_EQ(decoded.pos, (ChunkPos{1, -2, 3}));
  ASSERT_NE(decoded.light, nullptr);
  EXPECT_EQ(*decoded.light, light);
  say(S{S::TimeOfDay{0.5f}});
  EXPECT_EQ(event_of<NetEvent::TimeOfDay>().fraction, 0.5f);
}

TEST_F(ScriptedServer, ImpairedLinkDropsThenSendsAgain) {
  start();
  greeted();
  command(Command{Command::Impair{ImpairSettings{0, 1, 100}}});
  command(Command{Command::Chat{"lost"}});
  command(Command{Command::Impair{ImpairSettings{0, 1, 0}}});
  command(Command{Command::Chat{"heard"}});
  EXPECT_EQ(std::get<C::Chat>(heard().value).chat, "heard");
}

TEST_F(ScriptedServer, EveryEndIsOneDisconnected) {
  struct Case {
    const char* name;
    std::function<void(ScriptedServer&)> act;
    std::string reason;
    bool orderly = false;  // logged at info rather than warn
    std::optional<PeerClose> peer = std::nullopt;
    // What the server sends once the session has found the connection closed; the session then
    // waits for the stream's end however long that takes.
    std::function<void(ScriptedServer&)> after_close = nullptr;
  };
  const auto reset = [](ScriptedServer& s) { s.to_client_->fail("stream reset by peer"); };
  const auto refuse_and_send = [](ScriptedServer& s) {
    s.from_client_->close();
    s.command(Command{Command::Chat{"still there?"}});
  };
  const Case cases[] = {
      {"full", [](ScriptedServer& s) { s.say(S{S::Rejected{{wire::RejectReason::ServerFull{16}}}}); },
       "the server is full (16 players)"},
      {"old server",
       [](ScriptedServer& s) { s.say(S{S::Rejected{{wire::RejectReason::VersionMismatch{91, 90}}}}); },
       "this server speaks protocol v91 and this client speaks v90. One of you needs updating."},
      {"finished", [](ScriptedServer& s) { s.to_client_->finish(); }, "the server closed the connection", true},
      {"finished mid-frame",
       [](ScriptedServer& s) {
         const uint8_t partial[] = {0, 0, 0, 9, 0x12};
         ASSERT_TRUE(varnok::net::write_all(*s.to_client_, partial).ok());
         s.to_client_->finish();
       },
       "the server closed the connection", true},
      {"reset", reset, "connection lost: connection stream failed"},
      // The stream fails under a close the server gave a reason for: the reason is the news.
      {"server stopped", reset, "server shutting down", true, PeerClose{0, "server shutting down"}},
      {"closed as a fault", reset, "you are banned", false, PeerClose{7, "you are banned"}},
      {"closed without a reason", reset, "connection lost: connection stream failed", false, PeerClose{0, ""}},
      {"finished, then closed", [](ScriptedServer& s) { s.to_client_->finish(); }, "server shutting down", true,
       PeerClose{0, "server shutting down"}},
      // A send fails as the server closes: a kick's reason is still the news, and without one
      // the failed send is.
      {"send failed", refuse_and_send, "could not send to the server: connection stream failed"},
      {"send failed under a kick", refuse_and_send, "testing the door", false, PeerClose{7, "testing the door"}},
      {"send failed under a stop", refuse_and_send, "server shutting down", true, PeerClose{0, "server shutting down"}},
      // A kick is a message on the stream and then an ordinary close. A command sent as the
      // close arrives fails before the reader has handed the message on: its reason still wins.
      {"send failed before a kick was read", refuse_and_send, "you were kicked: testing the door", false,
       PeerClose{0, "disconnected"},
       [](ScriptedServer& s) {
         s.say(S{S::Rejected{{wire::RejectReason::Kicked{"testing the door"}}}});
         s.to_client_->finish();
       }},
      {"too long chat", [](ScriptedServer& s) { s.say(S{S::Chat{std::nullopt, std::string(5000, 'x')}}); },
       "the server sent a message that failed validation: "},
      {"leave",
       [](ScriptedServer& s) { s.command(Command{Command::Disconnect{}}); },
       "you left", true},
      {"game gone", [](ScriptedServer& s) { s.commands_.reset(); }, "you left", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer_close_ = c.peer;
    on_peer_close_ = nullptr;
    if (c.after_close) on_peer_close_ = [this, &c] { c.after_close(*this); };
    start(std::chrono::hours(1), {}, c.after_close ? std::chrono::hours(1) : kDrainWait);
    greeted();
    c.act(*this);
    const NetEvent::Disconnected end = end_event();
    EXPECT_TRUE(end.reason.starts_with(c.reason)) << end.reason;
    EXPECT_EQ(end.orderly, c.orderly) << end.reason;
    if (c.reason == "you left") {
      EXPECT_EQ(heard_bytes(), (Bytes{0x09}));
      EXPECT_EQ(left_with_finish_, std::optional<bool>(true));
    } else {
      EXPECT_EQ(left_with_finish_, std::nullopt);
    }
    TearDown();
    left_with_finish_.reset();
    runtime_.reset();
  }
}

// A table of many blocks, each naming a texture of 16 MiB of zeros (half a
// kilobyte each on the wire): the client fetches a bounded amount of them,
// keeps of each only the 16x16 the atlas needs, and joins without the rest.
TEST_F(ScriptedServer, BlockTexturesBeforeTheJoinAreBoundedAltogether) {
  start();
  greeted();
  const Bytes grass = texture::testing::gradient_png(32, 32);
  std::vector<std::pair<ContentHash, Bytes>> slices{{ContentHash::of(grass), zstd::compress(grass).value()}};
  Bytes zeros(cache::kMaxItemBytes, 0);
  for (int i = 0; i < 139; ++i) {
    zeros[0] = static_cast<uint8_t>(i);
    zeros[1] = static_cast<uint8_t>(i >> 8);
    // Kept at their own size: the compressor's buffer has room for the whole input.
    const Bytes packed = zstd::compress(zeros).value();
    slices.emplace_back(ContentHash::of(zeros), Bytes(packed.begin(), packed.end()));
  }
  zeros = {};
  S::MaterialTable table;
  for (uint16_t i = 0; i < slices.size(); ++i) {
    table.materials.push_back(material(i + 1, std::string("b").append(std::to_string(i)), slices[i].first));
  }
  say(S{std::move(table)});
  EXPECT_EQ(std::get<C::ContentRequest>(heard().value).content_request.size(), 140u);
  for (size_t i = 0; i < slices.size(); ++i) {
    const uint64_t total = i == 0 ? grass.size() : cache::kMaxItemBytes;
    say(S{S::ContentChunk{slices[i].first.bytes, 0, total, slices[i].second}});
  }
  const auto refused = event_of<NetEvent::Notice>();
  EXPECT_EQ(refused.text, "this server's block textures come to more than the 67108864 bytes a client fetches for "
                          "them; the rest will draw as missing-texture placeholders.");
  const auto textures = event_of<NetEvent::MaterialTextures>();
  EXPECT_EQ(textures.materials.size(), 140u);
  // The picture and the three huge files that fit (drawn as the chequer); the rest are left out.
  ASSERT_EQ(textures.textures.size(), 4u);
  EXPECT_EQ(textures.textures.at(1).width, 16u);
  EXPECT_EQ(textures.textures.at(1).pixels.size(), 16u * 16 * 4) << "kept as the atlas keeps it";
  for (uint16_t id : {2, 3, 4}) EXPECT_EQ(textures.textures.at(id), texture::missing_texture_chequer());
  EXPECT_TRUE(std::holds_alternative<C::JoinWorld>(heard().value));
  EXPECT_FALSE(cache().get(slices[4].first).has_value()) << "not fetched at all";
}

// A server naming one small font under new ids, table after table: each id is
// judged once, the ids and the distinct files are bounded, and what goes past
// the bound is said once.
TEST_F(ScriptedServer, FontsOverASessionAreBounded) {
  start();
  greeted();
  std::vector<ContentHash> files;
  for (int i = 0; i < 9; ++i) {
    const Bytes font(864, static_cast<uint8_t>('a' + i));
    files.push_back(ContentHash::of(font));
    ASSERT_TRUE(cache().put(files.back(), font).ok());
  }
  auto table = [](std::vector<wire::AssetEntry> fonts) { return S{S::FontTable{std::move(fonts)}}; };
  std::vector<wire::AssetEntry> first;
  for (int i = 0; i < 8; ++i) first.push_back({std::string("m:file").append(std::to_string(i)), "m", files[i].bytes});
  say(table(first));
  say(table({{"m:ninth", "m", files[8].bytes}}));
  // Sent again, the same table hands nothing on twice.
  say(table(first));
  for (int t = 0; t < 64; ++t) {
    std::vector<wire::AssetEntry> fonts;
    for (int i = 0; i < 8; ++i)
      fonts.push_back({std::string("m:f").append(std::to_string(t * 8 + i)), "m", files[0].bytes});
    say(table(std::move(fonts)));
  }
  // The stream's end comes after every table, so the session has read them all
  // when it ends, however far behind it was.
  to_client_->finish();
  std::vector<std::string> fonts, notices;
  for (const NetEvent& e : until_disconnected()) {
    if (const auto* font = std::get_if<NetEvent::Font>(&e.value)) fonts.push_back(font->font);
    if (const auto* notice = std::get_if<NetEvent::Notice>(&e.value)) notices.push_back(notice->text);
  }
  ASSERT_EQ(fonts.size(), 63u);
  EXPECT_EQ(fonts[7], "m:file7");
  EXPECT_EQ(fonts[8], "m:f0");
  EXPECT_EQ(fonts.back(), "m:f54");
  EXPECT_EQ(notices, (std::vector<std::string>{
                         "font `m:ninth` would take this server's fonts past 8 files or 8388608 bytes, and will not be "
                         "loaded",
                         "this server names more than 64 fonts; font `m:f55` and any after it will not be loaded"}));
}

}  // namespace
}  // namespace varnok::client::net
