// A poor connection on demand: the client's outgoing messages can be dropped
// at a set rate, chosen by a reproducible random stream, and held back by a set
// delay through a writer of their own. All settings at zero leave the link
// transparent. Only the client uses it; its settings never go to the server.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/detgen/rng.h"
#include "core/error.h"
#include "core/net/frame.h"
#include "core/net/stream.h"
#include "core/panic.h"
#include "core/sync.h"
#include "core/wire/client_message.h"

namespace varnok::impair {

struct ImpairSettings {
  // Added before each message is written; 0 writes at once.
  uint64_t delay_ms = 0;
  // Seed of the loss stream.
  uint64_t seed = 0;
  // Percentage of messages dropped; 100 and above drops them all.
  uint32_t loss_percent = 0;

  friend bool operator==(const ImpairSettings&, const ImpairSettings&) = default;
};

// The longest delay honoured; longer ones are cut to it, so that the due time
// always fits the clock.
inline constexpr uint64_t kMaxDelayMs = 86'400'000;

namespace detail {
struct Delayed;
}

// The outgoing side of one client connection.
class Impairment {
 public:
  // Starts transparent: seed 0, no loss, no delay, writing to `writer` at once.
  explicit Impairment(std::shared_ptr<net::ByteWriter> writer);
  Impairment(const Impairment&) = delete;
  Impairment& operator=(const Impairment&) = delete;
  // Lets the delayed writer write what it holds, then joins it.
  ~Impairment();

  const ImpairSettings& settings() const { return settings_; }

 private:
  friend void spawn_link(Impairment&, ImpairSettings);
  friend Result<void, ConnectionError> impaired_send(Impairment&, const wire::ClientMessage&);

  RngStream loss_stream_;
  ImpairSettings settings_;
  // Until a delayed writer takes it over.
  std::shared_ptr<net::ByteWriter> direct_writer_;
  std::unique_ptr<detail::Delayed> delayed_;
};

// Applies new settings: the loss stream starts again from the new seed (so the
// same seed and sends drop the same messages), and the first non-zero delay
// starts the delayed writer. Once started it stays: a later delay of 0 makes
// messages due at once, still behind those queued before them.
void spawn_link(Impairment& link, ImpairSettings settings);

// Sends one message through the link: dropped (reported as success), queued
// for the delayed writer, or written as one frame at once. A message over the
// frame limit fails before anything is queued or written; once the delayed
// writer has ended after a failed write, every delayed send fails with a
// stream error caused by "the delayed writer ended".
Result<void, ConnectionError> impaired_send(Impairment& link, const wire::ClientMessage& message);

}  // namespace varnok::impair
