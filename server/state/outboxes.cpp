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

bool is_transient(const wire::ServerMessage& message) {
  using M = wire::ServerMessage;
  return std::holds_alternative<M::PlaySound>(message.value) ||
         std::holds_alternative<M::ParticleBursts>(message.value) ||
         std::holds_alternative<M::Flash>(message.value) || std::holds_alternative<M::Lightning>(message.value);
}

MessagePush append_to_outbox(std::vector<wire::ServerMessage>& box, std::vector<wire::ServerMessage> added) {
  const size_t kept_state = static_cast<size_t>(std::count_if(box.begin(), box.end(), [](const auto& m) {
    return !is_transient(m);
  }));
  const size_t added_state = static_cast<size_t>(std::count_if(added.begin(), added.end(), [](const auto& m) {
    return !is_transient(m);
  }));
  if (kept_state + added_state > kMessageHardBound) return {};

  const size_t first_added = box.size();
  for (auto& m : added) box.push_back(std::move(m));
  if (box.size() <= kMessageSoftBound) return {true, 0};

  // Drop the oldest transient messages until the outbox is back within its
  // soft bound or only state is left.
  size_t excess = box.size() - kMessageSoftBound;
  std::vector<wire::ServerMessage> kept;
  kept.reserve(box.size());
  MessagePush push{true, 0};
  for (size_t i = 0; i < box.size(); ++i) {
    if (excess > 0 && is_transient(box[i])) {
      --excess;
      ++push.dropped;
      if (i >= first_added) push.delivered = false;
      continue;
    }
    kept.push_back(std::move(box[i]));
  }
  box = std::move(kept);
  return push;
}

}  // namespace varnok
