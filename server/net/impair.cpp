#include "server/net/impair.h"

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace varnok::impair {

namespace detail {

struct Entry {
  std::chrono::steady_clock::time_point due;
  std::vector<uint8_t> body;
};

// The delayed writer: one thread that writes queued frames in queue order,
// each no earlier than its due time, and ends at the first failed write (its
// receiver goes with it, so later sends learn of the end).
struct Delayed {
  mpsc::Sender<Entry> sender;
  OwnedThread thread;
};

namespace {

void write_delayed(mpsc::Receiver<Entry> queue, std::shared_ptr<net::ByteWriter> writer) {
  for (;;) {
    auto entry = queue.recv();
    if (!entry.ok()) return;  // every sender gone and the queue written
    std::this_thread::sleep_until(entry.value().due);
    if (!frame::write_frame(*writer, entry.value().body).ok()) return;
  }
}

}  // namespace
}  // namespace detail

Impairment::Impairment(std::shared_ptr<net::ByteWriter> writer)
    : loss_stream_(rng_stream(0, 0, 0, 0, "link:loss")), direct_writer_(std::move(writer)) {}

Impairment::~Impairment() {
  if (!delayed_) return;
  // Dropping the sender closes the queue; the writer ends once it is written.
  { auto closing = std::move(delayed_->sender); }
  delayed_->thread.join();
}

void spawn_link(Impairment& link, ImpairSettings settings) {
  link.loss_stream_ = rng_stream(settings.seed, 0, 0, 0, "link:loss");
  if (settings.delay_ms > kMaxDelayMs) settings.delay_ms = kMaxDelayMs;
  link.settings_ = settings;
  if (settings.delay_ms == 0 || link.delayed_ || !link.direct_writer_) return;
  auto [sender, receiver] = mpsc::channel<detail::Entry>(SIZE_MAX);
  // A thread body must be copyable; the queue's receiving end is not.
  auto queue = std::make_shared<mpsc::Receiver<detail::Entry>>(std::move(receiver));
  auto thread = OwnedThread::spawn("varnok-delay", [queue, writer = std::move(link.direct_writer_)]() mutable {
    detail::write_delayed(std::move(*queue), std::move(writer));
  });
  link.delayed_ = std::make_unique<detail::Delayed>(detail::Delayed{std::move(sender), std::move(thread)});
}

Result<void, ConnectionError> impaired_send(Impairment& link, const wire::ClientMessage& message) {
  // The stream moves only when there is loss to draw, so a link without loss
  // keeps its sequence for when loss is switched on.
  if (link.settings_.loss_percent > 0 && link.loss_stream_.below(100) < link.settings_.loss_percent) return {};
  auto body = wire::encode_client_message(message);
  if (!body.ok()) return ConnectionError::from_wire(std::move(body).error());
  if (link.delayed_) {
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(link.settings_.delay_ms);
    if (!link.delayed_->sender.send(detail::Entry{due, std::move(body).value()}).ok()) {
      return ConnectionError::stream(Error("the delayed writer ended"));
    }
    return {};
  }
  return frame::write_frame(*link.direct_writer_, body.value());
}

}  // namespace varnok::impair
