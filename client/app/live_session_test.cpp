// What a server's stream can make of the client's frames, through the real session and App:
// repeated HUD script tables, a session running ahead of the game, HUD scripts that add up to
// more than a frame, and dialogs by the hundred.
#include "client/app/testing/live_session.h"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/audio/mixer.h"
#include "client/audio/testing/sound_files.h"
#include "client/audio/voice_mixer.h"
#include "client/net/assets.h"
#include "client/texture/testing/png_files.h"
#include "core/chunk_blob.h"
#include "core/log.h"
#include "core/ui/tree.h"

namespace varnok::client {
namespace {

using namespace std::chrono_literals;
using S = wire::ServerMessage;
using testing::LiveSession;
namespace wui = varnok::ui;

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

wire::HudScriptEntry script_entry(std::string mod, const std::vector<uint8_t>& file) {
  return wire::HudScriptEntry{std::move(mod), ContentHash::of(std::span(file)).bytes, 0};
}

std::size_t log_lines_containing(const log::Capture& capture, std::string_view part) {
  std::size_t n = 0;
  for (const log::Event& e : capture.events()) n += e.message.find(part) != std::string::npos ? 1 : 0;
  return n;
}

// A script that fails to load after running to its budget, named again and again: by the same
// mod in every table, and by many mods. Each pair is handed to the game once, only a few pairs
// at all, and the runtime tries only a few loads whatever it is given.
TEST(LiveSessionHud, ARepeatedFailingScriptIsTriedAFewTimesAtMost) {
  const std::vector<uint8_t> spin = bytes_of("-- spins\nwhile true do end\n");
  struct Case {
    const char* name;
    std::size_t mods;  // distinct mods among each table's 32 entries
    std::size_t loads;
    bool told_of_too_many;
  };
  const Case cases[] = {
      {"one mod, every table", 1, 1, false},
      {"thirty-two mods, every table", 32, net::kMaxPushedHudScripts, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveSession s({spin});
    log::Capture capture;
    std::vector<S> messages;
    for (int table = 0; table < 8; ++table) {
      S::HudScripts scripts;
      for (std::size_t i = 0; i < 32; ++i) scripts.scripts.push_back(script_entry(std::string("m").append(std::to_string(i % c.mods)), spin));
      messages.push_back(S{std::move(scripts)});
    }
    s.say(std::move(messages));
    ASSERT_TRUE(s.settle());
    EXPECT_EQ(log_lines_containing(capture, "HUD script would not load"), c.loads);
    EXPECT_EQ(log_lines_containing(capture, "HUD scripts; `"), c.told_of_too_many ? 1u : 0u);
    EXPECT_TRUE(s.app->hud->scripts().empty());
  }
}

// A frame applies the session's events for its share of time and leaves the rest, in order,
// for the frames after; nothing is lost.
TEST(LiveSessionDrain, AFrameAppliesEventsForItsShareOfTimeOnly) {
  LiveSession s;
  ASSERT_TRUE(s.settle());  // the greeting's events are out of the way
  constexpr int kLines = 100;
  std::vector<S> messages;
  for (int i = 0; i < kLines; ++i) messages.push_back(S{S::Chat{std::nullopt, "line " + std::to_string(i)}});
  // The log follows every line here.
  s.app->chat_lines_logged = SIZE_MAX;
  log::Capture capture;
  s.say(std::move(messages));
  ASSERT_TRUE(s.await([&] { return s.queued() == kLines; }));
  // Every look at the clock takes a millisecond: a frame has time for a few events.
  *s.step = 1ms;
  std::vector<std::size_t> per_frame;
  while (s.queued() > 0 && per_frame.size() < 1000) {
    const std::size_t before = s.queued();
    s.frame();
    per_frame.push_back(before - s.queued());
  }
  ASSERT_EQ(s.queued(), 0u);
  for (std::size_t applied : per_frame) {
    EXPECT_GE(applied, 1u);
    EXPECT_LE(applied, static_cast<std::size_t>(App::kDrainBudget / 1ms));
  }
  std::vector<std::string> lines;
  for (const log::Event& e : capture.events()) {
    if (e.message.starts_with("line ")) lines.push_back(e.message);
  }
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
  for (int i = 0; i < kLines; ++i) EXPECT_EQ(lines[i], "line " + std::to_string(i));
}

// A session that runs ahead of the game waits once the channel holds what it may (and stops
// reading, so the server is held back); once the game takes events again, every one arrives,
// in order.
TEST(LiveSessionDrain, ASessionAheadOfTheGameWaitsAndLosesNothing) {
  LiveSession s;
  const std::size_t lines = 3 * net::kEventCapacity;
  std::vector<S> messages;
  for (std::size_t i = 0; i < lines; ++i) {
    messages.push_back(S{S::Chat{std::nullopt, "line " + std::to_string(i) + " " + std::string(200, 'x')}});
  }
  s.app->chat_lines_logged = SIZE_MAX;
  log::Capture capture;
  s.say(std::move(messages));
  ASSERT_TRUE(s.await([&] { return s.queued() >= net::kEventCapacity || s.written() == lines; }));
  std::this_thread::sleep_for(50ms);  // room for a session that would not wait to run on
  EXPECT_EQ(s.queued(), net::kEventCapacity);
  EXPECT_LT(s.written(), lines) << "the server is held back";
  ASSERT_TRUE(s.settle());
  std::size_t next = 0;
  for (const log::Event& e : capture.events()) {
    if (!e.message.starts_with("line ")) continue;
    EXPECT_TRUE(e.message.starts_with("line " + std::to_string(next) + " ")) << e.message.substr(0, 16);
    ++next;
  }
  EXPECT_EQ(next, lines);
}

// A few large events count as a thousand small ones: spawns of thousands of entities sent
// again and again fill the channel by their bytes, the session waits (holding the server back)
// with the waiting events counted in the session's total, and once the game takes them every
// one arrives and the total has them back.
TEST(LiveSessionDrain, LargeEventsWaitByTheirBytes) {
  LiveSession s;
  S::EntitySpawn spawn;
  for (uint64_t id = 1; id <= 4096; ++id) {
    wire::EntitySnapshot e;
    e.id = id;
    e.model = "engine:humanoid";
    e.nametag = std::string(32, 'n');
    e.main_hand = wire::WireStack{1, 1, 0, std::string(16, 'd'), {}};
    spawn.entities.push_back(std::move(e));
  }
  const std::size_t weight = net::event_bytes(net::NetEvent{spawn});
  ASSERT_GT(weight, std::size_t{1} << 20) << "each spawn is heavier than most events";
  constexpr std::size_t kSpawns = 64;
  ASSERT_GT(kSpawns * weight, 2 * net::kEventBytes);
  std::vector<S> messages;
  for (std::size_t i = 0; i < kSpawns; ++i) messages.push_back(S{spawn});
  ASSERT_TRUE(s.settle());
  ASSERT_EQ(s.app->queued_event_bytes(), 0u);
  const uint64_t held_before = s.total->held();
  s.say(std::move(messages));
  ASSERT_TRUE(s.await([&] { return s.app->queued_event_bytes() + weight > net::kEventBytes || s.written() == kSpawns; }));
  std::this_thread::sleep_for(50ms);  // room for a session that would not wait to run on
  EXPECT_LE(s.app->queued_event_bytes(), net::kEventBytes + weight);
  EXPECT_LT(s.queued(), kSpawns);
  EXPECT_LT(s.written(), kSpawns) << "the server is held back";
  EXPECT_GE(s.total->held(), held_before + s.app->queued_event_bytes() / 2) << "what waits is in the total";
  ASSERT_TRUE(s.settle());
  EXPECT_EQ(s.app->entities.entries.size(), 4096u);
  EXPECT_EQ(s.written(), kSpawns + 2);
  EXPECT_EQ(s.app->queued_event_bytes(), 0u);
  EXPECT_GT(s.total->held(), held_before + 4096 * sizeof(EntityRecord)) << "the total holds what the entities kept";
  EXPECT_LT(s.total->held(), held_before + 4 * weight) << "and has every waiting byte back";
}

// A game that leaves while its session waits for room: the session hears the leave and ends,
// however full the channel.
TEST(LiveSessionDrain, LeavingWhileTheSessionWaitsEndsIt) {
  auto s = std::make_unique<LiveSession>();
  std::vector<S> messages;
  for (std::size_t i = 0; i < 2 * net::kEventCapacity; ++i) messages.push_back(S{S::Chat{std::nullopt, "x"}});
  s->say(std::move(messages));
  ASSERT_TRUE(s->await([&] { return s->queued() == net::kEventCapacity; }));
  s.reset();  // joins the session's thread: hangs if it never hears the leave
}

// Scripts that each keep within their instruction count may add up to more than a frame: they
// share one time budget, and those left over run first in the next frame. However slow the
// draws, each frame runs one script at least, and no script is blamed for the time.
TEST(LiveSessionHud, TheScriptsShareOneTimeBudgetAFrame) {
  std::vector<std::vector<uint8_t>> files;
  for (int i = 0; i < 8; ++i) {
    files.push_back(bytes_of("hud.on_draw(function() hud.text({text = '" + std::to_string(i) + "'}) end)"));
  }
  LiveSession s(files);
  S::HudScripts table;
  for (int i = 0; i < 8; ++i) table.scripts.push_back(script_entry("m" + std::to_string(i), files[i]));
  s.say({S{std::move(table)}});
  ASSERT_TRUE(s.settle());
  ASSERT_EQ(s.app->hud->scripts().size(), 8u);
  s.app->body.emplace();
  auto drawn = [&] {
    std::vector<std::string> out;
    for (const script::HudCommand& command : s.app->hud->frame().commands()) {
      if (const auto* text = std::get_if<script::HudText>(&command)) out.push_back(text->text);
    }
    return out;
  };
  s.frame();
  EXPECT_EQ(drawn().size(), 8u) << "on a clock that stands still every script runs";

  // Each script now takes 2 ms, and then longer than the whole budget: fewer run each frame,
  // and every one runs within the frames after.
  const auto budget = std::chrono::duration_cast<std::chrono::milliseconds>(s.app->hud->config().frame_time);
  for (const App::Clock::duration step : {App::Clock::duration(2ms), App::Clock::duration(budget + 1ms)}) {
    *s.step = step;
    // One reading of the clock a script: those whose turn comes before the budget has passed.
    const std::size_t most =
        std::max<std::size_t>(1, static_cast<std::size_t>((budget - App::Clock::duration(1)) / step));
    std::set<std::string> seen;
    for (std::size_t frame = 0; frame < (8 + most - 1) / most; ++frame) {
      s.frame();
      const std::vector<std::string> texts = drawn();
      EXPECT_GE(texts.size(), 1u);
      EXPECT_LE(texts.size(), most);
      seen.insert(texts.begin(), texts.end());
    }
    EXPECT_EQ(seen.size(), 8u) << "the scripts left over run in the frames after";
  }
  EXPECT_TRUE(s.app->notices.empty()) << "the time is no script's fault";
}

wui::Widget widget(wui::WidgetKind kind, std::vector<wui::Widget> children = {}) {
  wui::Widget w;
  w.kind = std::move(kind);
  w.children = std::move(children);
  return w;
}

// A dialog of four grids of 1,024 slots.
std::vector<wire::WidgetNode> four_grids() {
  std::vector<wui::Widget> grids(4, widget(wui::ItemGrid{"chest", 32, 0, 1024}));
  return wui::tree::build(widget(wui::Container{wui::Direction::Column, 0, 0, wui::Align::Start}, std::move(grids)))
      .nodes;
}

std::vector<std::string> drawn_dialog_windows() {
  std::vector<std::string> out;
  for (ImGuiWindow* window : GImGui->Windows) {
    if (window->Active && std::string_view(window->Name).starts_with("##dialog-")) out.emplace_back(window->Name);
  }
  return out;
}

// Hundreds of forms: a handful open, the rest refused with one notice, each open one charged
// for its drawing, and of the full-screen sheets, which cover each other, only the top drawn.
TEST(LiveSessionDialogs, AHandfulOpenAtOnceEachChargedAndOnlyTheTopSheetDrawn) {
  LiveSession s;
  std::vector<S> messages;
  for (int i = 0; i < 64; ++i) messages.push_back(S{S::ShowDialog{"m:form" + std::to_string(100 + i), four_grids(), false}});
  messages.push_back(S{S::ShowDialog{"m:prompt", four_grids(), true}});
  s.say(std::move(messages));
  ASSERT_TRUE(s.settle());

  ASSERT_EQ(s.app->open_dialogs.size(), App::kMaxOpenDialogs);
  EXPECT_FALSE(s.app->open_dialogs.contains("m:prompt"));
  std::size_t refused = 0;
  for (const Notice& notice : s.app->notices) refused += notice.text.find("could not be opened") != std::string::npos;
  EXPECT_EQ(refused, 1u) << "one notice for the lot";
  EXPECT_GE(s.total->held(), App::kMaxOpenDialogs * net::kMaxDrawnSlots * net::kDrawnSlotBytes)
      << "each open dialog is charged for the slots it draws";
  s.frame();
  EXPECT_EQ(drawn_dialog_windows().size(), 1u);

  // An open form may still be replaced; closing one makes room for another, which is drawn
  // beside the top sheet when it is compact.
  s.say({S{S::UpdateDialog{"m:form100", four_grids(), false}}, S{S::CloseDialog{"m:form101"}},
         S{S::ShowDialog{"m:prompt", four_grids(), true}}});
  ASSERT_TRUE(s.settle());
  EXPECT_TRUE(s.app->open_dialogs.contains("m:prompt"));
  EXPECT_EQ(s.app->open_dialogs.size(), App::kMaxOpenDialogs);
  s.frame();
  EXPECT_EQ(drawn_dialog_windows().size(), 2u);

  // Forms closed and opened in a loop, closing ones never open or making room for one of two:
  // the refusal is told again only once a span of the clock has passed since it last was.
  log::Capture capture;
  std::vector<S> churn;
  for (int i = 0; i < 200; ++i) {
    churn.push_back(S{S::CloseDialog{"m:never" + std::to_string(i)}});
    churn.push_back(S{S::ShowDialog{"m:late" + std::to_string(i), four_grids(), false}});
  }
  for (int i = 0; i < 200; ++i) {
    churn.push_back(S{S::CloseDialog{i == 0 ? std::string("m:form102") : "m:again" + std::to_string(i - 1)}});
    churn.push_back(S{S::ShowDialog{"m:again" + std::to_string(i), four_grids(), false}});
    churn.push_back(S{S::ShowDialog{"m:refused" + std::to_string(i), four_grids(), false}});
  }
  s.say(std::move(churn));
  ASSERT_TRUE(s.settle());
  EXPECT_TRUE(s.app->open_dialogs.contains("m:again199"));
  EXPECT_EQ(log_lines_containing(capture, "could not be opened"), 0u) << "told when the forms first filled";
  *s.now += App::kDialogsFullEvery;
  s.say({S{S::CloseDialog{"m:again199"}}, S{S::ShowDialog{"m:again200", four_grids(), false}},
         S{S::ShowDialog{"m:refused200", four_grids(), false}}});
  ASSERT_TRUE(s.settle());
  EXPECT_EQ(log_lines_containing(capture, "could not be opened"), 1u);
}

// A dialog naming many large pictures while particles show as many others: both kinds become
// textures out of one byte budget over the frames, drawn as placeholders (or dots) of their
// size until their turn.
TEST(LiveSessionDialogs, DialogAndParticlePicturesShareOneBudgetAFrame) {
  constexpr int kPictures = 6;
  std::vector<std::vector<uint8_t>> files;
  std::vector<ContentHash> hashes;
  uint64_t picture_bytes = 0;
  for (int i = 0; i < 2 * kPictures; ++i) {
    const uint32_t width = 512, height = 512 - static_cast<uint32_t>(i);
    files.push_back(texture::testing::gradient_png(width, height));
    hashes.push_back(ContentHash::of(std::span(files.back())));
    picture_bytes += uint64_t{width} * height * 4;
  }
  LiveSession s(files);
  PredictedBody body;
  body.body.pos = {24, 24, 24};
  s.app->body = body;
  S::PictureTable table;
  for (const ContentHash& hash : hashes) table.pictures.push_back(wire::AssetEntry{"p" + hash.to_hex(), "m", hash.bytes});
  s.say({S{std::move(table)}});
  ASSERT_TRUE(s.await([&] {
    s.frame();
    return s.app->pictures.picture_count() == 2 * kPictures;
  }));
  std::vector<wui::Widget> images;
  S::ParticleBursts bursts;
  for (int i = 0; i < kPictures; ++i) {
    images.push_back(widget(wui::Image{hashes[i]}));
    bursts.bursts.push_back(testing::burst_showing(hashes[kPictures + i]));
  }
  auto tree = wui::tree::build(widget(wui::Container{wui::Direction::Column, 0, 0, wui::Align::Start}, std::move(images))).nodes;
  s.say({S{S::ShowDialog{"m:gallery", std::move(tree), false}}, S{std::move(bursts)}});
  const double mark = s.mark_end();
  const auto made = [&] {
    uint64_t n = s.app->pictures.texture_bytes();
    for (const auto& [hash, bytes] : s.app->particle_textures) n += bytes;
    return n;
  };
  ASSERT_EQ(made(), 0u);
  std::size_t frames = 0;
  // As the client's loop takes a frame: the scene, then the interface.
  ASSERT_TRUE(s.await([&] {
    s.app->prepare_scene(1.0f, 1.0f / 60.0f);
    s.frame();
    ++frames;
    EXPECT_LE(made(), frames * App::kPictureBytesPerFrame + uint64_t{512} * 512 * 4)
        << "no more than the frames' one budget and one picture";
    return s.reached(mark) && made() == picture_bytes;
  })) << "each kind gets its turn";
  EXPECT_EQ(s.app->particle_textures.size(), static_cast<std::size_t>(kPictures));
}

// The interface's textures of a dialog's pictures are the GPU share's: with the share full they
// stay placeholders, said once in the log and once as a notice, and are made once it has room.
TEST(LiveSessionDialogs, PicturesWaitForRoomInTheGpuShare) {
  const std::vector<uint8_t> file = texture::testing::gradient_png(64, 64);
  const ContentHash hash = ContentHash::of(std::span(file));
  LiveSession s({file});
  S::PictureTable table;
  table.pictures.push_back(wire::AssetEntry{"p", "m", hash.bytes});
  s.say({S{std::move(table)}});
  ASSERT_TRUE(s.await([&] {
    s.frame();
    return s.app->pictures.picture_count() == 1;
  }));
  s.renderer.gpu_elsewhere = s.total->gpu_limit() - 64 * 64 * 4 + 1;
  log::Capture capture;
  auto tree = wui::tree::build(widget(wui::Image{hash})).nodes;
  s.say({S{S::ShowDialog{"m:picture", std::move(tree), false}}});
  ASSERT_TRUE(s.settle());
  for (int frame = 0; frame < 5; ++frame) s.frame();
  EXPECT_EQ(s.app->pictures.texture_count(), 0u);
  EXPECT_GE(s.app->gpu_refused, 5u);
  EXPECT_EQ(log_lines_containing(capture, "share of the GPU"), 1u);
  EXPECT_EQ(log_lines_containing(capture, "graphics memory"), 1u);
  s.renderer.gpu_elsewhere = 0;
  s.frame();
  EXPECT_EQ(s.app->pictures.texture_count(), 1u);
}

// A tree of thousands of long labels squeezed into one window: each would draw its whole text
// on top of the others. Only what can be seen of them is drawn.
TEST(LiveSessionDialogs, SqueezedWidgetsDrawOnlyWhatCanBeSeen) {
  LiveSession s;
  std::vector<wui::Widget> labels(4095, widget(wui::Label{std::string(200, 'w')}));
  const std::vector<wire::WidgetNode> tree =
      wui::tree::build(widget(wui::Container{wui::Direction::Column, 0, 0, wui::Align::Start}, std::move(labels)))
          .nodes;
  for (const bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "compact" : "sheet");
    s.say({S{S::ShowDialog{"m:labels", tree, compact}}});
    ASSERT_TRUE(s.settle());
    s.frame();
    ASSERT_EQ(drawn_dialog_windows().size(), 1u);
    // Every text drawn whole would be some 3.3 million vertices.
    EXPECT_LT(s.last_output.shapes.vertices.size(), 100'000u);
  }
}

// One long sound, played by every voice at once: as one-shots heard at many distances, and as
// loops under many ids. Each voice plays the sound's one buffer rather than a copy of its own,
// so what the voices hold stays the size of the sound however many play it; without a device
// no more loops are kept than there would be voices.
TEST(LiveSessionSound, EveryVoiceSharesItsSoundsFrames) {
  constexpr uint32_t kFrames = 48'000;
  const std::vector<uint8_t> wav = audio::testing::pcm16_wav(1, 48'000, std::vector<int16_t>(kFrames, 1000));
  const wire::SoundEntry entry{"m:long", "m", ContentHash::of(std::span(wav)).bytes, 1, 0};
  const std::size_t voices = audio::VoiceMixer::kDefaultVoices;
  struct Case {
    const char* name;
    bool loops;
    bool device;
  };
  const Case cases[] = {{"one-shots", false, true}, {"loops", true, true}, {"loops, no device", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool loops = c.loops;
    const auto silent = [] {
      const char* was = std::getenv("SDL_AUDIODRIVER");
      const std::optional<std::string> old = was ? std::optional<std::string>(was) : std::nullopt;
      setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
      audio::Audio out = audio::Audio::start(Volumes{1.0f, {}});
      if (old) {
        setenv("SDL_AUDIODRIVER", old->c_str(), 1);
      } else {
        unsetenv("SDL_AUDIODRIVER");
      }
      return out;
    };
    audio::Audio sound = c.device ? audio::Audio::offline(Volumes{1.0f, {}}, 48'000) : silent();
    ASSERT_EQ(sound.is_silent(), !c.device);
    LiveSession s({wav});
    s.app->audio = &sound;
    s.say({S{S::SoundTable{{entry}}}});
    ASSERT_TRUE(s.await([&] {
      s.frame();
      return sound.sounds().contains("m:long");
    }));
    std::vector<S> plays;
    for (std::size_t i = 0; i < voices + 8; ++i) {
      const wire::Vec3d at{static_cast<double>(i), 0, 0};
      if (loops) {
        plays.push_back(S{S::PlayLoop{"m:loop" + std::to_string(i), "m:long", at, 200, 1, false, 0}});
      } else {
        plays.push_back(S{S::PlaySound{"m:long", at, 200, 1, std::nullopt}});
      }
    }
    s.say(std::move(plays));
    ASSERT_TRUE(s.settle());
    s.app->update_audio();
    if (loops) {
      EXPECT_EQ(sound.emitters().size(), voices);
    }
    if (!c.device) continue;
    EXPECT_EQ(sound.mixer()->busy_voices(), voices);
    EXPECT_EQ(sound.mixer()->held_frames(), kFrames);
  }
}

// One pushed file under many ids: its playable form is made once, before any play, shared by
// every id and charged to the session's total in place of its samples; playing every id, and a
// sound table sent again, make no copy.
TEST(LiveSessionSound, IdsNamingOneFileShareOnePlayableFormMadeAtInstall) {
  constexpr uint32_t kFrames = 24'000;
  constexpr uint16_t kChannels = 8;
  const std::vector<uint8_t> wav =
      audio::testing::pcm16_wav(kChannels, 48'000, std::vector<int16_t>(std::size_t{kFrames} * kChannels, 900));
  constexpr std::size_t kIds = 32;
  S::SoundTable table;
  for (std::size_t i = 0; i < kIds; ++i) {
    table.sounds.push_back(wire::SoundEntry{"m:s" + std::to_string(i), "m", ContentHash::of(std::span(wav)).bytes, 1, 0});
  }
  audio::Audio sound = audio::Audio::offline(Volumes{1.0f, {}}, 48'000);
  LiveSession s({wav});
  s.app->audio = &sound;
  ASSERT_TRUE(s.settle());
  const uint64_t held_before = s.total->held();
  const auto shared_form = [&] {
    std::set<const std::vector<audio::StereoFrame>*> forms;
    for (const auto& [id, entry] : sound.sounds()) forms.insert(entry.frames.get());
    return forms;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first table" : "the table again");
    s.say({S{table}});
    ASSERT_TRUE(s.await([&] {
      s.frame();
      return sound.sounds().size() == kIds;
    }));
    ASSERT_TRUE(s.settle());
    const auto forms = shared_form();
    ASSERT_EQ(forms.size(), 1u) << "every id plays the file's one form";
    ASSERT_NE(*forms.begin(), nullptr) << "made before the first play";
    EXPECT_EQ((*forms.begin())->size(), kFrames);
    EXPECT_GE(s.total->held(), held_before + kFrames * sizeof(audio::StereoFrame))
        << "the total holds the playable form";
    EXPECT_LT(s.total->held(), held_before + kFrames * sizeof(audio::StereoFrame) + kIds * 1024)
        << "once, with the table's entries";
    std::vector<S> plays;
    for (std::size_t i = 0; i < kIds; ++i) plays.push_back(S{S::PlaySound{"m:s" + std::to_string(i), {0, 0, 0}, 200, 1, std::nullopt}});
    s.say(std::move(plays));
    ASSERT_TRUE(s.settle());
    s.app->update_audio();
    EXPECT_EQ(shared_form(), forms) << "no play made a copy";
    EXPECT_EQ(sound.mixer()->held_frames(), kFrames);
  }
}

// Sessions ending while their decodes run and what they posted waits for a game that never
// takes it: whatever they made goes back to the total once the last of them is done, on
// whichever thread lets it go, and each session after starts from nothing.
TEST(LiveSessionSound, ASessionEndingWhileItsDecodesRunGivesEverythingBack) {
  constexpr uint32_t kFrames = 96'000;
  std::vector<std::vector<uint8_t>> files;
  S::SoundTable table;
  for (int i = 0; i < 16; ++i) {
    files.push_back(audio::testing::pcm16_wav(2, 48'000, std::vector<int16_t>(std::size_t{kFrames} * 2, static_cast<int16_t>(100 + i))));
    table.sounds.push_back(wire::SoundEntry{"m:s" + std::to_string(i), "m", ContentHash::of(std::span(files.back())).bytes, 1, 0});
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::shared_ptr<net::ContentTotal> total;
    {
      LiveSession s(files);
      total = s.total;
      ASSERT_TRUE(s.settle());
      EXPECT_EQ(total->charged(), 0u);
      s.say({S{table}});
      // No frame takes what the decodes post: the session ends with them running or waiting.
      ASSERT_TRUE(s.await([&] { return total->held() > kFrames * sizeof(audio::StereoFrame); }));
    }
    EXPECT_EQ(total->held(), 0u);
  }
}

// A chunk of 4,096 distinct part-filled blocks: a large palette, as a hostile server would send.
Chunk distinct_blocks(ChunkPos pos) {
  Chunk chunk = Chunk::uniform(pos, 0);
  uint32_t n = 1;
  for (int32_t x = 0; x < 16; ++x) {
    for (int32_t y = 0; y < 16; ++y) {
      for (int32_t z = 0; z < 16; ++z) chunk.set_block({x, y, z}, BlockState::partial(1, n++));
    }
  }
  return chunk;
}

S chunk_message(const Chunk& chunk) {
  return S{S::ChunkData{chunk.pos(), chunk::encode_blob(chunk, MaterialTranslation::identity()).value(), {}, {}}};
}

// Chunks far outside the view are not kept, whatever they hold; those kept are charged to the
// session's total, and once the view leaves them they go, meshes and charge with them.
TEST(LiveSessionWorld, ChunksOutsideTheViewAreNotKeptAndThoseKeptAreCharged) {
  LiveSession s;
  log::Capture capture;
  s.say({S{S::GrantedViewDistance{4, 2}}});
  ASSERT_TRUE(s.settle());
  const uint64_t held_before = s.total->held();
  struct Case {
    ChunkPos pos;
    bool kept;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0}, true},      {{6, 0, 0}, true},    {{0, -4, 0}, true},   {{-6, 4, 6}, true},
      {{7, 0, 0}, false},     {{0, 5, 0}, false},   {{0, 0, -7}, false},  {{1000, 0, 0}, false},
      {{-1000, 3, 1000}, false}, {{0, 1000, 0}, false},
  };
  std::vector<S> messages;
  uint64_t kept_bytes = 0;
  for (const Case& c : cases) {
    const Chunk chunk = distinct_blocks(c.pos);
    if (c.kept) kept_bytes += net::chunk_bytes(chunk);
    messages.push_back(chunk_message(chunk));
  }
  s.say(std::move(messages));
  ASSERT_TRUE(s.settle());
  for (const Case& c : cases) EXPECT_EQ(s.app->world.holds(c.pos), c.kept) << debug_string(c.pos);
  // Counted where they are kept: at least what a size function tells of them, with the nodes of
  // their slot searches besides.
  EXPECT_GE(s.total->held() - held_before, kept_bytes);
  EXPECT_LE(s.total->held() - held_before, kept_bytes * 3 / 2);
  EXPECT_EQ(log_lines_containing(capture, "far outside the view"), 1u);

  // The player goes far away: everything held is behind the view now.
  PredictedBody body;
  body.chunk = {500, 0, 0};
  body.body.pos = {8, 8, 8};
  s.app->body = body;
  s.app->camera_chunk = body.chunk;
  ASSERT_TRUE(s.settle());
  (void)s.app->remesh_within_budget();  // the frame's meshing step, where the mirror follows the view
  EXPECT_TRUE(s.app->world.chunks.empty());
  // The frame reader keeps the room of the largest frame it read for the next one.
  EXPECT_LT(s.total->held(), held_before + kept_bytes / 8) << "the total has every dropped chunk back";
}

// Chunks within the view that do not fit the session's total are refused with one notice.
TEST(LiveSessionWorld, ChunksPastTheTotalAreRefusedWithOneNotice) {
  LiveSession s;
  log::Capture capture;
  s.say({S{S::GrantedViewDistance{8, 4}}});
  ASSERT_TRUE(s.settle());
  // As many as fit once the world has left the small stores their reserve, at what a size
  // function tells of each: the meter sees each at least at that, and at most half again.
  const uint64_t each = net::chunk_bytes(distinct_blocks({0, 0, 0}));
  const uint64_t fit = (s.total->limit() - s.total->held() - s.total->bulk_reserve()) / each;
  ASSERT_LT(fit * 3 / 2, 17u * 17 * 9) << "the view has room for more chunks than fit";
  std::vector<S> messages;
  for (uint64_t i = 0; i < fit * 3 / 2; ++i) {
    const ChunkPos pos{static_cast<int32_t>(i % 17) - 8, static_cast<int32_t>(i / 289) - 4,
                       static_cast<int32_t>(i / 17 % 17) - 8};
    messages.push_back(chunk_message(distinct_blocks(pos)));
  }
  s.say(std::move(messages));
  ASSERT_TRUE(s.settle());
  EXPECT_LE(s.app->world.chunks.size(), fit);
  EXPECT_GE(s.app->world.chunks.size(), fit * 2 / 3);
  EXPECT_LE(s.total->held(), s.total->limit());
  EXPECT_EQ(log_lines_containing(capture, "more chunks than the client holds"), 1u);
}

// A server showing entities by the hundred thousand: the client holds as many as it samples
// each frame and refuses the rest, telling it once; an entity already held is still updated,
// and room made by a despawn takes the next spawn.
TEST(LiveSessionEntities, SpawnsPastTheTableAreRefusedAndToldOnce) {
  LiveSession s;
  log::Capture capture;
  const auto spawn = [](uint64_t first, uint64_t count, std::string tag) {
    S::EntitySpawn message;
    for (uint64_t id = first; id < first + count; ++id) {
      wire::EntitySnapshot e;
      e.id = id;
      e.model = "engine:humanoid";
      e.nametag = tag;
      message.entities.push_back(std::move(e));
    }
    return S{std::move(message)};
  };
  constexpr uint64_t kTables = 40, kEach = 1000;
  static_assert(kTables * kEach > EntityTable::kMaxEntities);
  std::vector<S> messages;
  for (uint64_t t = 0; t < kTables; ++t) messages.push_back(spawn(1 + t * kEach, kEach, "first"));
  s.say(std::move(messages));
  ASSERT_TRUE(s.settle());
  const std::map<uint64_t, EntityRecord>& held = s.app->entities.entries;
  EXPECT_EQ(held.size(), EntityTable::kMaxEntities);
  EXPECT_EQ(log_lines_containing(capture, "entities refused"), 1u);

  s.say({spawn(1, 1, "again"), S{S::EntityDespawn{{2}}}, spawn(900'000, 2, "late")});
  ASSERT_TRUE(s.settle());
  EXPECT_EQ(held.size(), EntityTable::kMaxEntities);
  EXPECT_EQ(held.at(1).nametag, "again");
  EXPECT_FALSE(held.contains(2));
  EXPECT_TRUE(held.contains(900'000));
  EXPECT_FALSE(held.contains(900'001));
  EXPECT_EQ(log_lines_containing(capture, "entities refused"), 2u) << "full again after it had room";
}

// Inventory views under ever new names, each of a thousand slots: the client keeps a bounded
// number, letting go first of those no open dialog shows; when the open dialogs show them all,
// a new one is refused and told once.
TEST(LiveSessionViews, ViewsUnderNewNamesAreBoundedAndTheShownOnesKept) {
  LiveSession s;
  log::Capture capture;
  const auto view = [](std::string name) {
    return S{S::ViewSlots{std::move(name), std::vector<std::optional<wire::WireStack>>(1024), std::nullopt}};
  };
  const auto showing = [](std::string form, std::size_t from, std::size_t count) {
    std::vector<wui::Widget> grids;
    for (std::size_t i = from; i < from + count; ++i) {
      grids.push_back(widget(wui::ItemGrid{"m:v" + std::to_string(i), 9, 0, 9}));
    }
    return S{S::ShowDialog{std::move(form),
                           wui::tree::build(widget(wui::Container{wui::Direction::Column, 0, 0, wui::Align::Start},
                                                   std::move(grids)))
                               .nodes,
                           false}};
  };
  std::vector<S> messages{view(std::string(SessionTables::kMainView)), showing("m:chest", 0, 1)};
  for (std::size_t i = 0; i < 3 * App::kMaxHeldViews; ++i) messages.push_back(view("m:v" + std::to_string(i)));
  s.say(std::move(messages));
  ASSERT_TRUE(s.settle());
  const auto& views = s.app->pushed.views;
  EXPECT_LE(views.size(), App::kMaxHeldViews);
  EXPECT_TRUE(views.contains(std::string(SessionTables::kMainView)));
  EXPECT_TRUE(views.contains("m:v0")) << "shown by the open dialog";
  EXPECT_TRUE(views.contains("m:v" + std::to_string(3 * App::kMaxHeldViews - 1)));
  EXPECT_EQ(log_lines_containing(capture, "inventory view refused"), 0u);

  // Dialogs showing as many views as are held: the next new one is refused, told once.
  messages.clear();
  messages.push_back(showing("m:wall", 0, App::kMaxHeldViews - 1));
  for (std::size_t i = 0; i < App::kMaxHeldViews - 1; ++i) messages.push_back(view("m:v" + std::to_string(i)));
  for (int i = 0; i < 10; ++i) messages.push_back(view("m:late" + std::to_string(i)));
  s.say(std::move(messages));
  ASSERT_TRUE(s.settle());
  EXPECT_EQ(views.size(), App::kMaxHeldViews);
  EXPECT_FALSE(views.contains("m:late0"));
  EXPECT_EQ(log_lines_containing(capture, "inventory view refused"), 1u);
}

// HUD values set for mod after mod under new names: the client keeps those of a bounded number
// of mods, still updates the ones it holds, and tells of the refusal once.
TEST(LiveSessionHud, ValuesOfEverNewModsAreBounded) {
  LiveSession s;
  ASSERT_TRUE(s.settle());
  log::Capture capture;
  const auto values = [](std::string mod, double n) {
    return S{S::HudValues{std::move(mod), {wire::HudEntry{"n", wire::HudValue{wire::HudValue::Number{n}}}}}};
  };
  std::vector<S> messages;
  for (std::size_t i = 0; i < 4 * SessionTables::kMaxHudValueMods; ++i) {
    messages.push_back(values(std::string("m").append(std::to_string(i)), 1));
  }
  messages.push_back(values("m0", 2));
  s.say(std::move(messages));
  ASSERT_TRUE(s.settle());
  const auto& held = s.app->pushed.hud_values;
  EXPECT_EQ(held.size(), SessionTables::kMaxHudValueMods);
  EXPECT_EQ(held.at("m0").at("n"), wire::HudValue{wire::HudValue::Number{2}});
  EXPECT_EQ(log_lines_containing(capture, "HUD values refused"), 1u);
}

}  // namespace
}  // namespace varnok::client
