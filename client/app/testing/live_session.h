// A real network session over in-memory streams feeding a real App through the channel the
// client connects with, frame by frame: the test plays the server, writing its messages on a
// thread of its own (so a session that stops reading holds the writer back, as a connection's
// flow control would), and steps the App's frames on a clock it moves by hand.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "client/app/app.h"
#include "client/app/testing/fake_renderer.h"
#include "client/dialog/ingame_step.h"
#include "client/ingame/frame.h"
#include "client/net/session.h"
#include "client/ui/context.h"
#include "core/net/frame.h"
#include "core/net/pipe.h"
#include "core/persist/test_dir.h"
#include "core/script/hud_vm.h"
#include "core/wire/server_message.h"

namespace varnok::client::testing {

class LiveSession {
 public:
  using S = wire::ServerMessage;
  // The mod whose HUD values mark how far the game has applied the stream.
  static constexpr std::string_view kSettled = "live-session:settled";

  // `cached`: files the content cache holds before the session starts, as if an earlier
  // session had fetched them. `content_limit`: what the session's total may hold. `port`: the
  // renderer the App draws through (one over a real renderer on the headless context, which
  // must outlive the session), instead of `renderer`. `gpu_limit`: the session's share of the GPU;
  // `session_limit` and `least_gpu`: what content and GPU may hold together, and the least share.
  explicit LiveSession(const std::vector<std::vector<uint8_t>>& cached = {},
                       const script::HudConfig& hud = script::HudConfig{},
                       uint64_t content_limit = net::kMaxSessionContentBytes, RendererPort* port = nullptr,
                       uint64_t gpu_limit = net::kMaxSessionGpuBytes, uint64_t session_limit = net::kMaxSessionBytes,
                       uint64_t least_gpu = net::kLeastSessionGpuBytes) {
    total = std::make_shared<net::ContentTotal>(content_limit, gpu_limit, session_limit, least_gpu);
    auto cache = cache::ContentCache::open(dir_ / "content").value();
    for (const std::vector<uint8_t>& file : cached) (void)cache.put(ContentHash::of(std::span(file)), file);
    auto to_server = varnok::net::pipe(1 << 22);
    auto to_client = varnok::net::pipe(1 << 16);
    to_client_ = to_client.writer;
    client_reads_ = to_client.reader;
    client_writes_ = to_server.writer;
    from_client_ = to_server.reader;
    auto [event_tx, event_rx] = net::event_channel();
    auto [command_tx, command_rx] = mpsc::channel<net::Command>(net::kUnbounded);
    runtime_ = net::Runtime::start().value();

    net::SessionLink link;
    link.receive = to_client.reader;
    link.send = to_server.writer;
    link.address = "127.0.0.1:4000";
    link.leave = [writer = to_server.writer](bool finish) {
      if (finish) writer->finish();
    };
    auto params = std::make_shared<net::SessionParams>(net::SessionParams{
        std::move(link),
        net::SessionInputs{IdentityKey::load_or_create(dir_ / "key").value(), "ada", std::move(cache),
                           std::move(event_tx), std::move(command_rx), {}, runtime_.get(), total}});
    session_ = OwnedThread::spawn("session", [params] { net::run_session(std::move(*params)); });
    auto [outbox, inbox] = mpsc::channel<wire::ServerMessage>(net::kUnbounded);
    outbox_.emplace(std::move(outbox));
    writer_ = std::thread([this, inbox = std::move(inbox)]() mutable {
      while (auto message = inbox.recv()) {
        const std::vector<uint8_t> body = wire::encode_server_message(message.value());
        if (!frame::write_frame(*to_client_, body).ok()) break;
        std::lock_guard lock(mutex_);
        ++written_;
      }
      to_client_->finish();
    });

    RendererPort& drawn = port != nullptr ? *port : static_cast<RendererPort&>(renderer);
    app = std::make_unique<App>(drawn, net::NetHandle(nullptr, std::move(event_rx), std::move(command_tx), total));
    now = std::make_shared<App::Clock::time_point>(app->clock_origin + std::chrono::seconds(1));
    app->clock = [now = now, step = step] {
      *now += *step;
      return *now;
    };
    app->begin(config::Config{}, hud);
    app->prediction.joined = true;
  }

  ~LiveSession() {
    // The App goes first: its handle stops taking events, so a session waiting to post wakes.
    app.reset();
    outbox_.reset();
    client_reads_->close();
    if (writer_.joinable()) writer_.join();
    if (session_.joinable()) (void)session_.join();
    runtime_->shutdown();
  }

  // Hands the messages to the server's thread, which writes them in order after any said
  // before; never waits.
  void say(std::vector<wire::ServerMessage> messages) {
    for (wire::ServerMessage& message : messages) (void)outbox_->send(std::move(message));
  }
  // Messages the server has written so far.
  std::size_t written() {
    std::lock_guard lock(mutex_);
    return written_;
  }
  // Waits, on the wall clock but bounded, until `done` holds; what the test then asserts
  // does not depend on how long that took.
  template <typename Done>
  bool await(Done done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Says one more thing after everything said so far, and answers its mark.
  double mark_end() {
    const double mark = ++settled_;
    refused_at_mark_ = app->hud_values_refused;
    say({marker(mark)});
    return mark;
  }
  // Whether the game has applied everything up to that mark. A mark that found the session's
  // total full is refused as any HUD value would be: it is said again until it is kept.
  bool reached(double mark) {
    auto held = app->pushed.hud_values.find(std::string(kSettled));
    if (held != app->pushed.hud_values.end()) {
      auto n = held->second.find("n");
      if (n != held->second.end() && n->second == wire::HudValue{wire::HudValue::Number{mark}}) return true;
    }
    if (app->hud_values_refused != refused_at_mark_ && queued() == 0) {
      refused_at_mark_ = app->hud_values_refused;
      say({marker(mark)});
    }
    return false;
  }
  // Frames until everything said so far has been applied.
  bool settle() {
    const double mark = mark_end();
    return await([&] {
      frame();
      return reached(mark);
    });
  }

  // Events the session posted that no frame has applied yet.
  std::size_t queued() { return app->queued_events(); }

  // One frame as the client's loop takes it: the session's events, then the in-game pass
  // with the server's dialogs and the HUD scripts. False once the session has ended.
  bool frame() {
    const bool live = app->apply_server_messages();
    ui.begin_frame({1920, 1080});
    ingame::InGameInputs inputs = ingame::in_game_inputs(*app);
    inputs.dialogs = [](ui::UiContext& u, App& a, const ingame::DialogStep& step) {
      return dialog::show_dialogs(u, a, step);
    };
    ingame::in_game_frame(ui, *app, inputs);
    last_output = ui.end_frame();
    return live;
  }

  // What each reading of the App's clock moves it by: zero stands still, so no budget runs
  // out; a step makes every piece of work that looks at the clock take that long.
  std::shared_ptr<App::Clock::duration> step = std::make_shared<App::Clock::duration>(0);
  std::shared_ptr<App::Clock::time_point> now;
  std::shared_ptr<net::ContentTotal> total = std::make_shared<net::ContentTotal>();
  FakeRenderer renderer;
  std::unique_ptr<App> app;
  ui::UiContext ui;
  ui::FullOutput last_output;

 private:
  varnok::testing::TestDir dir_;
  std::unique_ptr<net::Runtime> runtime_;
  std::shared_ptr<varnok::net::PipeWriter> to_client_;
  std::shared_ptr<varnok::net::PipeReader> client_reads_;
  std::shared_ptr<varnok::net::PipeWriter> client_writes_;
  std::shared_ptr<varnok::net::PipeReader> from_client_;
  OwnedThread session_;
  std::optional<mpsc::Sender<wire::ServerMessage>> outbox_;
  std::thread writer_;
  std::mutex mutex_;
  std::size_t written_ = 0;
  int settled_ = 0;
  uint64_t refused_at_mark_ = 0;

  static S marker(double mark) {
    return S{S::HudValues{std::string(kSettled), {wire::HudEntry{"n", wire::HudValue{wire::HudValue::Number{mark}}}}}};
  }
};

// One particle near the spawn showing `picture`, long-lived: what a server sends to have a
// picture shown.
inline wire::ParticleBurst burst_showing(const ContentHash& picture) {
  wire::ParticleBurst b;
  b.position = {8, 8, 20};
  b.count = 1;
  b.colour = {255, 255, 255, 255};
  b.size = 0.5f;
  b.lifetime = 30;
  b.texture = picture.bytes;
  return b;
}

}  // namespace varnok::client::testing
