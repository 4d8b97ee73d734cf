#include "client/net/pushed_decodes.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "client/app/scaled_model.h"
#include "client/audio/mixer.h"
#include "core/panic.h"

namespace varnok::client::net {

namespace decodes {

enum class Kind : uint8_t { Sound, Picture, Model, Texture };

// One entry that waits for a file: its id and what the entry adds to the
// decoded file (a sound's volume and variation, a model's scale).
struct Recipient {
  std::string id;
  std::string mod;
  float first = 1;
  float second = 0;
};

struct Key {
  Kind kind = Kind::Sound;
  ContentHash hash;
  friend auto operator<=>(const Key&, const Key&) = default;
};

enum class Phase : uint8_t { Queued, Done, Failed };

// What became of one file, shared by every entry that names it.
struct Outcome {
  Phase phase = Phase::Queued;
  std::shared_ptr<const audio::DecodedSound> sound;
  audio::FrameBuffer frames;
  std::shared_ptr<const model::Model> model;
  std::shared_ptr<const texture::Image> image;  // a model texture
  std::string failure;
};

struct Record {
  Outcome outcome;
  // By id: an entry offered again while its file waits is told once.
  std::map<std::string, Recipient> waiting;
};

}  // namespace decodes

using namespace decodes;

struct PushedDecodes::State {
  State(cache::ContentCache c, EventSender e, std::shared_ptr<ContentTotal> t)
      : cache(std::move(c)), events(std::move(e)), total(std::move(t)) {}

  const cache::ContentCache cache;
  const EventSender events;
  const std::shared_ptr<ContentTotal> total;

  std::mutex mutex;
  std::map<Key, Record> records;
  // A model at each scale its entries ask for, made once and shared by them.
  std::map<std::pair<ContentHash, uint32_t>, std::shared_ptr<const model::Model>> scaled;
  std::deque<Key> queue;
  std::size_t running = 0;
  bool stopped = false;

  std::string refused() const { return content_total_text(total->limit()); }
};

namespace {

using State = PushedDecodes::State;

std::string queue_full_text() {
  return "the client already has " + std::to_string(kMaxQueuedDecodes) + " of this server's files waiting to be decoded";
}

std::string failed_text(Kind kind, const Recipient& r, const std::string& why) {
  switch (kind) {
    case Kind::Sound: return sound_failed_text(r.id, why);
    case Kind::Picture: return picture_failed_text(why);
    case Kind::Model: return model_failed_text(r.mod, r.id, why);
    case Kind::Texture: return model_texture_failed_text(r.mod, r.id, why);
  }
  return why;
}

// The model at the entry's scale: the import itself at scale 1, otherwise one
// copy for each scale, counted in the total as it is made. None when it does
// not fit.
std::shared_ptr<const model::Model> model_at_scale(State& state, const ContentHash& hash,
                                                   const std::shared_ptr<const model::Model>& imported, float scale) {
  if (std::fabs(scale - 1.0f) <= std::numeric_limits<float>::epsilon()) return imported;
  uint32_t bits = 0;
  std::memcpy(&bits, &scale, sizeof bits);
  {
    std::lock_guard lock(state.mutex);
    if (auto found = state.scaled.find({hash, bits}); found != state.scaled.end()) return found->second;
    if (state.total->exhausted()) return nullptr;
  }
  auto copy = std::make_shared<const model::Model>(scaled_model_copy(*imported, scale));
  if (state.total->over()) return nullptr;
  std::lock_guard lock(state.mutex);
  // Another entry may have made it meanwhile: its copy is kept, this one is dropped.
  return state.scaled.try_emplace({hash, bits}, std::move(copy)).first->second;
}

// Tells one entry what became of its file. Pictures are told by hash, once,
// when they are decoded, so an entry offered later has nothing to hear.
void deliver(State& state, EventSender& events, const Key& key, const Outcome& outcome, const Recipient& r) {
  const Kind kind = key.kind;
  if (kind == Kind::Picture) return;
  if (outcome.phase == Phase::Failed) {
    post_notice(events, failed_text(kind, r, outcome.failure));
    return;
  }
  switch (kind) {
    case Kind::Sound:
      post(events, NetEvent{NetEvent::Sound{r.id, outcome.sound, outcome.frames, r.first, r.second}});
      return;
    case Kind::Model: {
      // Entries of one file and scale share one model: the game copies none.
      std::shared_ptr<const model::Model> model = model_at_scale(state, key.hash, outcome.model, r.first);
      if (!model) {
        post_notice(events, failed_text(kind, r, state.refused()));
        return;
      }
      post(events, NetEvent{NetEvent::Model{r.id, std::move(model), 1.0f}});
      return;
    }
    case Kind::Texture: {
      // The game keeps a copy of a model's texture for each model, counted
      // where it keeps it: this only asks for the room.
      if (!state.total->fits(outcome.image->pixels.size())) {
        post_notice(events, failed_text(kind, r, state.refused()));
        return;
      }
      post(events, NetEvent{NetEvent::ModelTexture{r.id, *outcome.image}});
      return;
    }
    case Kind::Picture: return;
  }
}

void decode_one(State& state, const Key& key) {
  std::optional<std::vector<uint8_t>> bytes = state.cache.get(key.hash);
  if (!bytes) {
    // Not there (yet): whoever waits is offered it again when it arrives.
    std::lock_guard lock(state.mutex);
    state.records.erase(key);
    return;
  }
  bool exhausted = false;
  {
    std::lock_guard lock(state.mutex);
    exhausted = state.total->exhausted();
  }
  Outcome outcome;
  std::optional<texture::Image> picture;
  if (exhausted) {
    outcome.failure = state.refused();
  } else {
    switch (key.kind) {
      case Kind::Sound: {
        auto decoded = decode_pushed_sound(*bytes);
        if (!decoded.ok()) {
          outcome.failure = decoded.error();
          break;
        }
        // The playable form is made here, once for the file, and is all that is
        // kept of its samples: however many ids name it, none makes a copy at play.
        outcome.frames = audio::stereo_frames(decoded.value(), 1.0f);
        outcome.sound = std::make_shared<const audio::DecodedSound>(
            audio::DecodedSound{{}, decoded.value().sample_rate, decoded.value().channels});
        break;
      }
      case Kind::Picture:
      case Kind::Texture: {
        auto decoded = decode_pushed_picture(*bytes);
        if (!decoded.ok()) {
          outcome.failure = decoded.error();
          break;
        }
        if (key.kind == Kind::Picture) {
          picture.emplace(std::move(decoded).value());
        } else {
          outcome.image = std::make_shared<const texture::Image>(std::move(decoded).value());
        }
        break;
      }
      case Kind::Model: {
        auto imported = import_pushed_model(*bytes);
        if (!imported.ok()) {
          outcome.failure = imported.error();
          break;
        }
        outcome.model = std::make_shared<const model::Model>(std::move(imported).value());
        break;
      }
    }
  }
  bytes.reset();

  std::map<std::string, Recipient> waiting;
  std::optional<EventSender> events;
  {
    std::lock_guard lock(state.mutex);
    // What was decoded is counted already (the decode ran in the session's account): kept
    // while the total has room for it.
    const bool decoded = outcome.failure.empty() && !exhausted;
    if (decoded && state.total->over()) {
      outcome = Outcome{};
      picture.reset();
      outcome.failure = state.refused();
    }
    outcome.phase = outcome.failure.empty() ? Phase::Done : Phase::Failed;
    Record& record = state.records[key];
    waiting = std::move(record.waiting);
    record.waiting.clear();
    record.outcome = outcome;
    events.emplace(state.events);
  }
  if (key.kind == Kind::Picture) {
    if (picture) {
      post(*events, NetEvent{NetEvent::Picture{std::move(*picture), key.hash}});
    } else {
      post_notice(*events, picture_failed_text(outcome.failure));
    }
    return;
  }
  for (const auto& [id, recipient] : waiting) deliver(state, *events, key, outcome, recipient);
}

// A runner takes decodes off the queue until it is empty, so no more than
// kParallelDecodes of them run at once.
void run_decodes(const std::shared_ptr<State>& state) {
  for (;;) {
    Key key;
    {
      std::lock_guard lock(state->mutex);
      if (state->stopped || state->queue.empty()) {
        --state->running;
        return;
      }
      key = state->queue.front();
      state->queue.pop_front();
    }
    if (auto panicked = catch_panic([&] { decode_one(*state, key); })) {
      std::lock_guard lock(state->mutex);
      state->records.erase(key);
    }
  }
}

void offer(const std::shared_ptr<State>& state, Runtime& runtime, Kind kind, const ContentHash& hash,
           Recipient recipient) {
  const Key key{kind, hash};
  std::optional<Outcome> settled;
  std::optional<EventSender> events;
  bool start = false;
  bool full = false;
  {
    std::lock_guard lock(state->mutex);
    if (state->stopped) return;
    auto found = state->records.find(key);
    if (found == state->records.end()) {
      if (state->queue.size() >= kMaxQueuedDecodes) {
        full = true;
        events.emplace(state->events);
      } else {
        Record record;
        record.waiting.emplace(recipient.id, recipient);
        state->records.emplace(key, std::move(record));
        state->queue.push_back(key);
        if (state->running < kParallelDecodes) {
          ++state->running;
          start = true;
        }
      }
    } else if (found->second.outcome.phase == Phase::Queued) {
      auto& waiting = found->second.waiting;
      if (waiting.size() < kMaxQueuedDecodes || waiting.contains(recipient.id)) {
        waiting.insert_or_assign(recipient.id, recipient);
      }
    } else {
      settled = found->second.outcome;
      events.emplace(state->events);
    }
  }
  if (start) {
    runtime.spawn_blocking([state] {
      // What a decode makes is the session's, wherever it is kept.
      const alloc::Scope scope(&state->total->account());
      run_decodes(state);
    });
  }
  if (full) {
    // Not remembered: offered again later, the file may find room.
    post_notice(*events, failed_text(kind, recipient, queue_full_text()));
  } else if (settled) {
    deliver(*state, *events, key, *settled, recipient);
  }
}

}  // namespace

PushedDecodes::PushedDecodes(cache::ContentCache cache, EventSender events, Runtime& runtime,
                             std::shared_ptr<ContentTotal> total)
    : state_(std::make_shared<State>(std::move(cache), std::move(events), std::move(total))), runtime_(runtime) {}

PushedDecodes::~PushedDecodes() {
  std::lock_guard lock(state_->mutex);
  state_->stopped = true;
  state_->queue.clear();
}

void PushedDecodes::sound(const wire::SoundEntry& entry) {
  if (!entry.file) return;
  offer(state_, runtime_, Kind::Sound, ContentHash{*entry.file},
        Recipient{entry.id, entry.mod, bounded_volume(entry.gain), bounded_pitch_variation(entry.pitch_variance)});
}

void PushedDecodes::picture(const ContentHash& hash) { offer(state_, runtime_, Kind::Picture, hash, Recipient{}); }

void PushedDecodes::model(const wire::ModelEntry& entry) {
  if (!entry.file) return;
  offer(state_, runtime_, Kind::Model, ContentHash{*entry.file}, Recipient{entry.id, entry.mod, entry.scale, 0});
}

void PushedDecodes::model_texture(const wire::ModelEntry& entry) {
  if (!entry.texture) return;
  offer(state_, runtime_, Kind::Texture, ContentHash{*entry.texture}, Recipient{entry.id, entry.mod, 1, 0});
}

}  // namespace varnok::client::net
