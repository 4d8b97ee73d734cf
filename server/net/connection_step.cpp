// What the connection task does for a player in the world: the periodic step
// (content, domain and sky, chunk streaming, the player's outboxes), world
// updates from the broadcast channel, kicks, view distances and the requests
// the session hands over for the tick.
#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "core/cells.h"
#include "core/log.h"
#include "server/net/connection_task.h"

namespace varnok {

namespace {

// At most this many bursts go into one ParticleBursts message, and longer lists are split.
constexpr size_t kBurstsPerMessage = 64;
// Upper limit on summary requests one connection has waiting. request_chunks asks only for what is
// left of it, so with one waiting it asks for one more.
constexpr size_t kSummariesPending = 2;

// What the player carries in the main view, consolidated, in client form;
// then the slots of every view.
std::vector<wire::ServerMessage> inventory_messages(SharedState& shared, const PlayerUuid& player) {
  wire::ServerMessage::Inventory carried;
  for (const Stack& stack : shared.main_inventory(player)) carried.stacks.push_back(shared.stack_for_client(stack));
  std::vector<wire::ServerMessage> out{wire::ServerMessage(std::move(carried))};
  for (wire::ServerMessage& slots : shared.view_slots_message(player)) out.push_back(std::move(slots));
  return out;
}

}  // namespace

ChunkPos chunk_of_target(const wire::BlockChange& change) { return chunk_of_change(change); }

std::vector<wire::ServerMessage> particle_burst_messages(std::vector<wire::ParticleBurst> bursts) {
  std::vector<wire::ServerMessage> out;
  // Cuts the list in order: 150 bursts become messages of 64, 64 and 22. An empty list gives no
  // message at all, so a step without bursts sends nothing for them.
  for (size_t at = 0; at < bursts.size(); at += kBurstsPerMessage) {
    const size_t to = std::min(bursts.size(), at + kBurstsPerMessage);
    out.emplace_back(wire::ServerMessage::ParticleBursts{
        std::vector<wire::ParticleBurst>(std::make_move_iterator(bursts.begin() + at),
                                         std::make_move_iterator(bursts.begin() + to))});
  }
  return out;
}

// Takes at most one notice per call. An empty optional means there was nothing to take, a plain
// Outcome means a notice or an error was consumed and the task goes on, and the result of end()
// means this player was kicked.
std::optional<ConnectionTask::Outcome> ConnectionTask::on_kick_arm() {
  // The flag is cleared before the channel is read. Clearing it afterwards could wipe out news
  // raised between the read and the clear, and that kick would wait unseen. When the channel does
  // not wake the task, the flag is ignored and the channel is polled on every call.
  if (channel_wakes_ && !kick_news_.exchange(false, std::memory_order_acq_rel)) return std::nullopt;
  auto kick = kicks_.try_recv();
  if (kick.ok() || kick.error().kind != broadcast::RecvError::Kind::Empty) {
    // More may follow: the channel is looked at again on the next turn.
    kick_news_.store(true, std::memory_order_release);
  }
  // Missed kicks and a closed channel are not this connection's business.
  if (!kick.ok()) {
    if (kick.error().kind == broadcast::RecvError::Kind::Empty) return std::nullopt;
    return Outcome{};
  }
  const KickNotice& notice = kick.value();
  // The channel carries notices for other players too, and before login there is no player to
  // compare with. In both cases the notice is consumed without effect.
  if (!session_.player() || *session_.player() != notice.player) return Outcome{};
  (void)write(wire::ServerMessage{
      wire::ServerMessage::Rejected{wire::RejectReason{wire::RejectReason::Kicked{notice.reason}}}});
  // The rejection has to be written before the stream is finished, or the client would see the
  // close without the reason. The result of that write is ignored because the connection ends
  // either way.
  link_.finish_and_close();
  return end({});
}

// Works like on_kick_arm, one event per call, but here a closed channel ends the task and a lag is
// repaired from the change journal.
std::optional<ConnectionTask::Outcome> ConnectionTask::on_broadcast_arm() {
  if (channel_wakes_ && !broadcast_news_.exchange(false, std::memory_order_acq_rel)) return std::nullopt;
  BroadcastEvent event = broadcast_.try_next();
  // More may follow: the channel is looked at again on the next turn.
  if (event.kind != BroadcastEvent::Kind::Empty) broadcast_news_.store(true, std::memory_order_release);
  switch (event.kind) {
    case BroadcastEvent::Kind::Empty: return std::nullopt;
    case BroadcastEvent::Kind::Closed: return end({});
    case BroadcastEvent::Kind::Resync:
      warn_counted(kBroadcastBehindText, event.missed);
      // The lost events cannot be read again, so the view is told which chunks they may have
      // touched instead.
      resync(event.first_missed, event.missed);
      return Outcome{};
    case BroadcastEvent::Kind::Item: break;
  }
  const BroadcastItem& item = event.item;
  // An item bound to a domain is dropped unless the view is in that domain, which also drops it
  // when there is no view yet. An item without a domain passes this test for every connection.
  if (item.domain && !(view_ && view_->domain() == *item.domain)) return Outcome{};
  if (session_.state() != SessionState::InWorld) return Outcome{};
  const std::vector<wire::ServerMessage>& messages = item.messages();
  for (size_t i = 0; i < messages.size(); ++i) {
    const wire::ServerMessage& message = messages[i];
    // The view has first say over terrain messages. When block_changed or chunk_update returns
    // true, nothing is sent from here. Fluid and light for a chunk that is not watched are skipped
    // as well, and every other kind of message goes straight out.
    if (view_) {
      if (const auto* changed = std::get_if<wire::ServerMessage::BlockChanged>(&message.value)) {
        if (view_->block_changed(chunk_of_target(changed->change), message)) continue;
      } else if (const auto* fluid = std::get_if<wire::ServerMessage::ChunkFluid>(&message.value)) {
        if (!view_->watches(fluid->chunk) || view_->chunk_update(fluid->chunk, message)) continue;
      } else if (const auto* light = std::get_if<wire::ServerMessage::ChunkLight>(&message.value)) {
        if (!view_->watches(light->chunk) || view_->chunk_update(light->chunk, message)) continue;
      }
    }
    // Encoded once for every connection that sends it.
    auto written = write_encoded(item.encoded(i));
    // One failed write ends the connection with its error, and the remaining messages of the item
    // are not tried.
    if (!written.ok()) return end(std::move(written).error());
  }
  return Outcome{};
}

void ConnectionTask::resync(uint64_t first, uint64_t missed) {
  // Before the join the client holds no terrain; it asks for what it needs later.
  if (!view_) return;
  // Asks the journal about the missed range, for example 40 events starting at 100. Without an
  // answer, the chunks touched are unknown and all of them have to count as changed.
  auto touched = shared_->chunks_touched(first, missed);
  if (!touched) {
    view_->all_changes_missed();
    return;
  }
  for (const ChangeJournal::Touched& item : *touched) {
    // Entries without a domain apply to whichever domain the view is in.
    if (item.domain && *item.domain != view_->domain()) continue;
    for (ChunkPos p : item.chunks) view_->changes_missed(p);
  }
}

// Runs one periodic step. The order matters: the domain and centre are settled before answers are
// delivered, and answers before new chunks are requested. Once a write sets finished_, its outcome
// must be returned at once, which is why the calls that write test it.
ConnectionTask::Outcome ConnectionTask::on_step() {
  // Content is sent ahead of the view and player test below, so a connection that has not joined
  // yet still receives it.
  if (!content_.pending.empty() && shared_->tables.content_index) {
    content::SliceCharge charge;
    // Without a budget the charge stays empty. With one, each call asks for the bytes under
    // options_.network, and a refusal is counted as held content.
    if (options_.content_budget) {
      charge = [this](uint64_t bytes) {
        if (options_.content_budget->take(options_.network, bytes, warning_now())) return true;
        warn_content_held();
        return false;
      };
    }
    if (auto out = write_all(content::compress_slices(content_, *shared_->tables.content_index, charge)); finished_)
      return out;
  }
  say_warnings(false);
  if (!view_ || !session_.player()) return {};
  const PlayerUuid player = *session_.player();
  open_gates(player);
  // Both counters stop at their limit, so they cannot overflow on a long connection, and reaching
  // the limit means the next change is allowed.
  if (steps_since_reshape_ < kStepsBetweenReshapes) ++steps_since_reshape_;
  if (steps_since_key_change_ < kStepsBetweenKeyChanges) ++steps_since_key_change_;
  // Grants the distance that apply_view_distance set aside. It runs before the confirmation below
  // because a grant clears confirm_due_, so a peer that first repeated its distance and then asked
  // for another hears one message, not two.
  if (distance_waiting_ && steps_since_reshape_ >= kStepsBetweenReshapes) {
    const std::array<uint8_t, 2> distance = *distance_waiting_;
    distance_waiting_.reset();
    if (auto out = grant_view_distance(distance); finished_) return out;
  }
  if (confirm_due_) {
    confirm_due_ = false;
    if (auto out = write_all({wire::ServerMessage{wire::ServerMessage::GrantedViewDistance{granted_[0], granted_[1]}}});
        finished_)
      return out;
  }

  if (shared_->take_inventory_changed(player)) {
    if (auto out = write_all(inventory_messages(*shared_, player)); finished_) return out;
  }
  // Everything the step reads from the player's entry, in one look.
  std::optional<SharedState::PlayerStep> entry = shared_->take_player_step(player);
  // Without an entry the centre stays where it was, yet answers are still delivered and chunks
  // requested, with the general send budget in place of the player's own.
  if (entry) {
    if (auto out = follow_player(entry->domain, entry->chunk); finished_) return out;
  }
  if (auto out = deliver_answers(); finished_) return out;
  request_chunks(entry ? entry->chunk_budget : shared_->chunk_send_budget());
  return send_outboxes(player, entry);
}

ConnectionTask::Outcome ConnectionTask::follow_player(const std::string& domain, ChunkPos chunk) {
  // The version is read before the sky message is built. If the registry changes in between, the
  // remembered version is already old and the next step sends the sky again.
  const uint64_t version = registry_version();
  std::vector<wire::ServerMessage> out;
  if (domain != view_->domain()) {
    domain_registry_version_ = version;
    // The client drops the old domain's chunks itself on DomainChanged.
    const size_t given_up = view_->change_domain(domain, chunk).size();
    log::debug(kEndpointTarget, "moved to another domain",
               {{"player", display_name()}, {"domain", domain}, {"chunks", given_up}});
    // DomainChanged goes first, so the sky message behind it reaches a client that has already
    // switched.
    out.emplace_back(wire::ServerMessage::DomainChanged{domain});
    out.emplace_back(shared_->domain_sky_message(domain));
  } else if (version != domain_registry_version_) {
    out.emplace_back(shared_->domain_sky_message(domain));
    domain_registry_version_ = version;
  }
  for (ChunkPos gone : view_->move_centre(chunk)) out.emplace_back(wire::ServerMessage::ChunkUnload{gone});
  return write_all(out);
}

ConnectionTask::Outcome ConnectionTask::deliver_answers() {
  // No request was answered or dropped since the last look: none is polled.
  const uint64_t settled = settlements_->load(std::memory_order_acquire);
  if (settled == settlements_seen_) return {};
  // The count is remembered as it was before polling. An answer that settles during the loop
  // raises it further, so the next step looks again instead of missing it.
  settlements_seen_ = settled;
  // The requests still waiting move to the front, in their order.
  size_t waiting = 0;
  for (size_t i = 0; i < pending_chunks_.size(); ++i) {
    PendingChunk& pending = pending_chunks_[i];
    std::optional<ChunkReply> reply;
    const ReplyState state = pending.reply.poll(reply);
    if (state == ReplyState::Pending) {
      // If requests 1 and 3 of five still wait, they move to slots 0 and 1, and the erase at the
      // end drops slots 2 to 4. The test keeps an entry from being moved onto itself.
      if (waiting != i) pending_chunks_[waiting] = std::move(pending);
      ++waiting;
      continue;
    }
    // Asked for in a domain visit that is over: the view forgot it already.
    if (!view_->answer_is_current(pending.visit)) continue;
    // A closed reply, a missing one and one holding nothing all mean that no chunk data came. The
    // view has to hear of it because the position was marked in flight when it was requested.
    if (state == ReplyState::Closed || !reply || !*reply) {
      view_->delivery_failed(pending.pos);
      continue;
    }
    ChunkAnswer& answer = **reply;
    std::vector<wire::ServerMessage> out;
    if (pending.summary) {
      out.emplace_back(wire::ServerMessage::ChunkSummary{pending.pos, std::move(answer.data)});
      view_->summary_delivered(pending.pos, pending.level);
    } else {
      // On the wire, fluid goes ahead of the chunk data and light follows it.
      if (answer.fluid) out.emplace_back(wire::ServerMessage::ChunkFluid{pending.pos, std::move(*answer.fluid)});
      out.emplace_back(wire::ServerMessage::ChunkData{pending.pos, std::move(answer.data), answer.tint, answer.fog});
      if (answer.light) out.emplace_back(wire::ServerMessage::ChunkLight{pending.pos, std::move(*answer.light)});
      view_->chunk_delivered(pending.pos, answer.sealed);
    }
    // Messages held back for this chunk follow its data, so the client applies them to terrain it
    // already has. Any other held state sends nothing here.
    if (auto held = view_->take_held_back(pending.pos); held && held->state == HeldBack::State::Messages) {
      for (auto& message : held->messages) out.push_back(std::move(message));
    }
    if (auto written = write_all(out); finished_) return written;
  }
  pending_chunks_.erase(pending_chunks_.begin() + static_cast<std::ptrdiff_t>(waiting), pending_chunks_.end());
  return {};
}

void ConnectionTask::request_chunks(size_t budget) {
  const size_t in_flight = view_->in_flight().size();
  // Guards against unsigned wrap-around: a budget of 8 with 5 in flight leaves 3, while a budget
  // of 4 with 6 in flight leaves 0.
  const size_t n = budget > in_flight ? budget - in_flight : 0;
  for (ChunkPos pos : view_->chunks_to_request(n)) {
    auto reply = shared_->request_chunks(view_->domain(), pos, false, 0, settlements_);
    // A refused request stops the round. The position is marked in flight only after the request
    // was accepted, so a refused one is not left waiting for an answer that cannot come.
    if (!reply) break;
    view_->mark_in_flight(pos);
    pending_chunks_.push_back(PendingChunk{pos, false, 0, view_->domain_visit(), std::move(*reply)});
  }
  // Counted over the pending list, so a summary asked for in an earlier domain visit keeps its
  // place until it settles.
  const size_t summaries =
      std::count_if(pending_chunks_.begin(), pending_chunks_.end(), [](const PendingChunk& p) { return p.summary; });
  const size_t m = summaries < kSummariesPending ? kSummariesPending - summaries : 0;
  for (const SummaryRequest& asked : view_->summaries_to_request(m)) {
    auto reply = shared_->request_chunks(view_->domain(), asked.pos, true, asked.level, settlements_);
    if (!reply) break;
    view_->mark_in_flight(asked.pos);
    pending_chunks_.push_back(PendingChunk{asked.pos, true, asked.level, view_->domain_visit(), std::move(*reply)});
  }
}

// Gathers the player's outboxes into one write, with the player's state first. The state and dig
// messages are moved out of entry, so the caller must not read them afterwards.
ConnectionTask::Outcome ConnectionTask::send_outboxes(const PlayerUuid& player,
                                                     std::optional<SharedState::PlayerStep>& entry) {
  std::vector<wire::ServerMessage> out;
  if (entry) {
    out.emplace_back(std::move(entry->state));
    if (entry->dig) out.emplace_back(std::move(*entry->dig));
  }
  for (auto& message : shared_->take_messages(player)) out.push_back(std::move(message));
  for (auto& message : shared_->take_hud_values(player)) out.push_back(std::move(message));
  if (auto m = shared_->take_sky_modifier(player)) out.push_back(std::move(*m));
  if (auto m = shared_->take_precipitation(player)) out.push_back(std::move(*m));
  if (auto m = shared_->take_rainbow(player)) out.push_back(std::move(*m));
  if (auto m = shared_->take_cloud_map(player)) out.push_back(std::move(*m));
  if (auto m = shared_->take_clouds(player)) out.push_back(std::move(*m));
  for (auto& line : shared_->take_chat_lines(player))
    out.emplace_back(wire::ServerMessage::Chat{std::nullopt, std::move(line)});
  for (auto& message : particle_burst_messages(shared_->take_particle_bursts(player))) out.push_back(std::move(message));
  for (auto& badge : shared_->take_show_overs(player)) out.emplace_back(std::move(badge));
  return write_all(out);
}

ConnectionTask::Outcome ConnectionTask::apply_view_distance(const wire::ClientMessage::ViewDistance& asked) {
  // The request is cut to the server's limits first and then to 1..32 and 1..16. With limits of 24
  // and 12, a request for 40 and 0 becomes 24 and 1. A server limit of 0 also ends up as 1.
  uint8_t h = std::min(asked.horizontal, shared_->tables.view_distance);
  uint8_t v = std::min(asked.vertical, shared_->tables.vertical_view_distance);
  h = h == 0 ? 1 : std::min<uint8_t>(h, 32);
  v = v == 0 ? 1 : std::min<uint8_t>(v, 16);
  const std::array<uint8_t, 2> distance{h, v};
  if (distance == granted_) {
    // Nothing changes: the peer hears the grant it holds at the next step,
    // once however often it asked, so asking costs it a message a step at most.
    distance_waiting_.reset();
    // An earlier request still waiting is withdrawn too: a peer that holds 8, asks for 12 and then
    // for 8 again stays at 8.
    confirm_due_ = true;
    return {};
  }
  if (steps_since_reshape_ < kStepsBetweenReshapes) {
    // Only the newest request is kept, so many requests within the gap cost one reshaping of the
    // view, done later by on_step.
    distance_waiting_ = distance;
    return {};
  }
  distance_waiting_.reset();
  return grant_view_distance(distance);
}

// Needs view_ to be set. The gap between reshapes starts anew only when the distance really
// changes, and the message sent at the end also serves as a confirmation that was due.
ConnectionTask::Outcome ConnectionTask::grant_view_distance(std::array<uint8_t, 2> distance) {
  if (distance != granted_) steps_since_reshape_ = 0;
  confirm_due_ = false;
  granted_ = distance;
  std::vector<wire::ServerMessage> out;
  for (ChunkPos gone : view_->set_view_distance(distance[0], distance[1]))
    out.emplace_back(wire::ServerMessage::ChunkUnload{gone});
  out.emplace_back(wire::ServerMessage::GrantedViewDistance{distance[0], distance[1]});
  return write_all(out);
}

// Stops a player whose share of a queue is full from trying again until the queue has been taken
// from. Say takes() is 7 when a push finds the share full: the next three calls return false
// without calling push and raise held to 3. Once takes() is 8, those 3 are reported through
// add_refused and the push is tried.
template <typename T, typename Push>
bool ConnectionTask::push_within_share(PlayerQueue<T>& queue, ShareGate& gate, const PlayerUuid& player,
                                       Push&& push) {
  // Read before the push, so that if the queue is taken from in the meantime the stored count is
  // already old and the gate opens on the next call.
  const uint64_t takes = queue.takes();
  if (gate.shut && gate.takes == takes) {
    ++gate.held;
    return false;
  }
  if (gate.held > 0) queue.add_refused(player, std::exchange(gate.held, 0));
  gate.shut = false;
  if (push()) return true;
  // Refused for other reasons (an action nobody registered), the next may pass.
  if (queue.full_for(player)) gate = ShareGate{true, takes, 0};
  return false;
}

namespace {

template <typename T>
void open_gate(PlayerQueue<T>& queue, ConnectionTask::ShareGate& gate, const PlayerUuid& player) {
  // Nothing to do while the gate is open or the queue has not been taken from since it shut.
  if (!gate.shut || gate.takes == queue.takes()) return;
  if (gate.held > 0) queue.add_refused(player, gate.held);
  gate = {};
}

}  // namespace

// Run on each step so that held requests are reported even if the player sends nothing more. Every
// queue that apply_request gates must be listed here, or its count would wait for the player's
// next request.
void ConnectionTask::open_gates(const PlayerUuid& player) {
  SharedState& s = *shared_;
  open_gate(s.chats, gates_.chats, player);
  open_gate(s.placements, gates_.placements, player);
  open_gate(s.uses, gates_.uses, player);
  open_gate(s.punches, gates_.punches, player);
  open_gate(s.actions, gates_.actions, player);
  open_gate(s.dialog_events, gates_.dialog_events, player);
  open_gate(s.setting_changes, gates_.setting_changes, player);
}

void ConnectionTask::apply_request(TickRequest request) {
  // Requests act on a player, so without one they are dropped.
  if (!session_.player()) return;
  const PlayerUuid player = *session_.player();
  std::visit(
      [&](auto& r) {
        using T = std::decay_t<decltype(r)>;
        SharedState& s = *shared_;
        if constexpr (std::is_same_v<T, TickRequest::Chat>) {
          (void)push_within_share(s.chats, gates_.chats, player, [&] { return s.push_chat(player, std::move(r.chat)); });
        } else if constexpr (std::is_same_v<T, TickRequest::Dig>) {
          std::optional<std::array<int32_t, 3>> target;
          // A request without a position passes an empty target on.
          if (r.pos) target = std::array<int32_t, 3>{r.pos->x, r.pos->y, r.pos->z};
          shared_->set_dig_target(player, target);
        } else if constexpr (std::is_same_v<T, TickRequest::SelectTool>) {
          shared_->set_held_tool(player, std::move(r.tool));
        } else if constexpr (std::is_same_v<T, TickRequest::Place>) {
          // False covers both a shut gate and a push the queue refused, so both count towards the
          // warning.
          if (!push_within_share(s.placements, gates_.placements, player,
                                 [&] { return s.push_placement(PlacementRequest{player, std::move(r)}); })) {
            warn_counted(kPlacementRefusedText);
          }
        } else if constexpr (std::is_same_v<T, TickRequest::Use>) {
          if (!push_within_share(s.uses, gates_.uses, player, [&] { return s.push_use(UseRequest{player, r.pos}); })) {
            warn_counted(kUseRefusedText);
          }
        } else if constexpr (std::is_same_v<T, TickRequest::Punch>) {
          (void)push_within_share(s.punches, gates_.punches, player, [&] { return s.push_punch(player, r.entity); });
        } else if constexpr (std::is_same_v<T, TickRequest::Action>) {
          (void)push_within_share(s.actions, gates_.actions, player,
                                  [&] { return s.push_action(player, std::move(r.action_id), r.pressed); });
        } else if constexpr (std::is_same_v<T, TickRequest::DialogEvent>) {
          (void)push_within_share(s.dialog_events, gates_.dialog_events, player, [&] {
            return s.push_dialog_event(DialogEventRequest{player, std::move(r.dialog_form), std::move(r.event)});
          });
        } else if constexpr (std::is_same_v<T, TickRequest::SwapOffhand>) {
          (void)shared_->swap_offhand(player, r.slot);
        } else if constexpr (std::is_same_v<T, TickRequest::SelectSlot>) {
          shared_->select_slot(player, r.slot);
        } else if constexpr (std::is_same_v<T, TickRequest::SetSetting>) {
          // A full queue drops the change without a word.
          (void)push_within_share(s.setting_changes, gates_.setting_changes, player,
                                  [&] { return s.push_setting_change(player, std::move(r.setting_id), r.value); });
        } else if constexpr (std::is_same_v<T, TickRequest::Input>) {
          InputRecord input;
          input.walk_x = r.walk[0];
          input.walk_z = r.walk[2];
          // Bit 2 wins over bit 1: buttons of 7 give mode 2 with jump, 3 gives mode 1 with jump,
          // and 8 leaves mode at 0.
          input.mode = (r.buttons & 4u) != 0 ? 2 : static_cast<uint8_t>((r.buttons >> 1) & 1u);
          input.jump = static_cast<uint8_t>(r.buttons & 1u);
          // The client's fly bit is only a wish. It counts when the server lets this player fly,
          // and may_fly is not asked while the bit is clear.
          input.fly = (r.buttons & 8u) != 0 && shared_->may_fly(player) ? 1 : 0;
          (void)shared_->apply_player_input(player, r.seq, input, r.look);
        }
      },
      request.value);
}

}  // namespace varnok
