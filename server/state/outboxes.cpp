/*
 * Decides what a player's outbox accepts and what it gives up when it fills. append_to_outbox
 * tests a push against the bounds before changing anything, then queues it and thins out the
 * messages that is_transient picks. Messages and sizes run in parallel and the byte total is the
 * sum of the sizes, so all three must change together. The remaining functions name the source of
 * a message, as far as it shows one, and word a refusal.
 */
#include "server/state/outboxes.h"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <variant>

namespace varnok {

namespace {

std::string namespace_of(std::string_view id) {
  const size_t colon = id.find(':');
  return std::string(colon == std::string_view::npos ? std::string_view() : id.substr(0, colon));
}

}  // namespace

// Three answers: nothing for the message types listed first, the name found in the message for
// dialogs, HUD values and sounds, and an empty string for the rest. A type added to the variant
// falls into the last group unless listed.
std::optional<std::string> oversize_maker(const wire::ServerMessage& message) {
  using M = wire::ServerMessage;
  return std::visit(
      [](const auto& m) -> std::optional<std::string> {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, M::ServerHello> || std::is_same_v<T, M::AuthChallenge> ||
                      std::is_same_v<T, M::Welcome> || std::is_same_v<T, M::ContentChunk> ||
                      std::is_same_v<T, M::Joined> || std::is_same_v<T, M::ChunkData> ||
                      std::is_same_v<T, M::ChunkUnload> || std::is_same_v<T, M::ChunkSummary> ||
                      std::is_same_v<T, M::ChunkLight> || std::is_same_v<T, M::ChunkFluid> ||
                      std::is_same_v<T, M::BlockChanged> || std::is_same_v<T, M::SequencedBytes> ||
                      std::is_same_v<T, M::Rejected> || std::is_same_v<T, M::PlayerState> ||
                      std::is_same_v<T, M::DigProgress> || std::is_same_v<T, M::GrantedViewDistance>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, M::ShowDialog> || std::is_same_v<T, M::UpdateDialog> ||
                             std::is_same_v<T, M::CloseDialog>) {
          const size_t colon = m.form.find(':');
          return colon == std::string::npos ? m.form : m.form.substr(0, colon);
        } else if constexpr (std::is_same_v<T, M::HudValues>) {
          return m.mod;
        } else if constexpr (std::is_same_v<T, M::PlaySound>) {
          return namespace_of(m.sound);
        } else if constexpr (std::is_same_v<T, M::PlayLoop> || std::is_same_v<T, M::StopLoop>) {
          return namespace_of(m.id);
        } else {
          return std::string();
        }
      },
      message.value);
}

// A type not named here counts as state: it is kept past the soft bound and counts toward the hard
// one.
bool is_transient(const wire::ServerMessage& message) {
  using M = wire::ServerMessage;
  return std::holds_alternative<M::PlaySound>(message.value) ||
         std::holds_alternative<M::ParticleBursts>(message.value) ||
         std::holds_alternative<M::Flash>(message.value) || std::holds_alternative<M::Lightning>(message.value);
}

MessagePush append_to_outbox(QueuedMessages& box, std::vector<wire::ServerMessage>&& added,
                             std::span<const size_t> sizes, std::optional<size_t> byte_bound) {
  const auto size_of = [&](size_t i) { return i < sizes.size() ? sizes[i] : 0; };
  const size_t kept_state = static_cast<size_t>(std::count_if(box.messages.begin(), box.messages.end(), [](const auto& m) {
    return !is_transient(m);
  }));
  const size_t added_state = static_cast<size_t>(std::count_if(added.begin(), added.end(), [](const auto& m) {
    return !is_transient(m);
  }));
  if (kept_state + added_state > kMessageHardBound) return {};
  size_t added_bytes = 0;
  for (size_t i = 0; i < added.size(); ++i) added_bytes += size_of(i);
  // The byte total may already be past the bound, since queue_measured can append without one; the
  // min turns the room into 0 instead of a huge unsigned number. With a bound of 100 and 90 held,
  // 10 more bytes pass and 11 are refused.
  if (byte_bound && added_bytes > *byte_bound - std::min(box.bytes, *byte_bound)) {
    MessagePush refused;
    refused.over_bound = box.bytes + added_bytes;
    return refused;
  }

  const size_t first_added = box.messages.size();
  for (size_t i = 0; i < added.size(); ++i) {
    box.messages.push_back(std::move(added[i]));
    box.sizes.push_back(size_of(i));
  }
  box.bytes += added_bytes;
  if (box.messages.size() <= kMessageSoftBound) return {true, 0};

  // Drop the oldest transient messages until the outbox is back within its
  // soft bound or only state is left.
  size_t excess = box.messages.size() - kMessageSoftBound;
  QueuedMessages kept;
  kept.messages.reserve(box.messages.size());
  kept.sizes.reserve(box.messages.size());
  MessagePush push{true, 0};
  for (size_t i = 0; i < box.messages.size(); ++i) {
    // Oldest first, so the push's own messages go last. With a soft bound of 4, three states and
    // one transient held and two transients added, the excess is 2: the old one goes, then the
    // first new one, and delivered turns false though the second new one is queued.
    if (excess > 0 && is_transient(box.messages[i])) {
      --excess;
      ++push.dropped;
      if (i >= first_added) push.delivered = false;
      continue;
    }
    kept.messages.push_back(std::move(box.messages[i]));
    kept.sizes.push_back(box.sizes[i]);
    kept.bytes += box.sizes[i];
  }
  box = std::move(kept);
  return push;
}

// held is what was queued before the refused push, which changed nothing.
std::string outbox_full_text(const wire::ServerMessage& message, size_t size, size_t held) {
  return std::string(message.name()) + ": message is " + std::to_string(size) + " bytes, and the player's outbox holds " +
         std::to_string(held) + " of its " + std::to_string(kOutboxByteBound) + "-byte bound";
}

}  // namespace varnok
