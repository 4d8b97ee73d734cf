#include "server/net/connection.h"

#include <array>
#include <algorithm>
#include <shared_mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/log.h"
#include "core/net/network.h"
#include "core/sync.h"
#include "core/wire/client_message.h"
#include "server/net/chunk_view.h"
#include "server/net/connection_task.h"
#include "server/net/content_slices.h"
#include "server/net/session.h"

namespace varnok {

namespace {
// Networks the hold-off remembers however small the gate: a crowd that logs
// in and leaves from this many networks in turn finds each on hold when it
// comes round again, and longer each time.
constexpr std::size_t kMostCoolingAtLeast = 8192;
// Marked networks that mark their whole wider block: more than one
// player's network whose logins failed now and then, fewer than a crowd
// leaves in a moment.
constexpr std::size_t kMarkedNetworksOfABlock = 4;

// The wider block of a gate network ("a.b.c.0/24": "a.b/16", "x:y:z::/48":
// "x:y/32"); empty for a source that is none of those.
std::string_view block_of(std::string_view source) {
  const char separator = source.find('.') != std::string_view::npos ? '.' : ':';
  const std::size_t first = source.find(separator);
  if (first == std::string_view::npos) return {};
  const std::size_t second = source.find(separator, first + 1);
  if (second == std::string_view::npos) return {};
  return source.substr(0, second);
}
}  // namespace

std::string gate_network_of(const net::SocketAddr& address) { return net::network_of(address); }

void LoginGate::Calls::run() {
  for (Evict& evict : evicts) evict();
  for (Evict& wake : wakes) wake();
}

void LoginGate::Pass::release() { give_back(false); }
void LoginGate::Pass::joined() { give_back(true); }

LoginGate::Greeting LoginGate::Pass::greeted(Evict wake) {
  if (gate_ == nullptr) return Greeting::Refused;
  LoginGate& gate = *gate_;
  Calls calls;
  Greeting greeting = Greeting::Refused;
  bool let_go = false;
  {
    std::lock_guard lock(gate.mutex_);
    const Clock::time_point now = gate.now();
    gate.serve(now, calls);
    if (gate.login_.entries.contains(id_)) {
      greeting = Greeting::Admitted;
    } else if (auto it = gate.greeting_.entries.find(id_); it != gate.greeting_.entries.end()) {
      Entry& entry = it->second;
      if (entry.queued_until) {
        greeting = Greeting::Queued;
      } else {
        const std::string& source = entry.source;
        const bool free = gate.login_.entries.size() < gate.login_.capacity && gate.nobody_waits();
        const bool cooling = !source.empty() && gate.cooling(source, now);
        const bool full_here = !source.empty() && gate.count(gate.login_.by_source, source) +
                                                          gate.count(gate.queued_by_source_, source) >=
                                                      gate.per_source_;
        if (full_here || (cooling && !(free && gate.login_.entries.size() < gate.login_.capacity / 2))) {
          // Sent away without joining, as a connection that left.
          if (entry.evicted_someone && !source.empty()) gate.cool_down(source, now, false);
          if (entry.evict) calls.evicts.push_back(std::move(entry.evict));
          gate.forget(gate.greeting_, it);
          let_go = true;
        } else if (free) {
          gate.admit(id_, gate.take(gate.greeting_, it), now);
          greeting = Greeting::Admitted;
        } else {
          entry.queued_until = now + gate.limits_.queue_time;
          entry.wake = std::move(wake);
          // Where it stands is settled as it greets: a mark its network
          // earns later does not move it back.
          const bool behind = !source.empty() && gate.left_unjoined(source, now);
          (behind ? gate.queue_behind_ : gate.queue_).push_back(id_);
          if (!source.empty()) ++gate.queued_by_source_[source];
          gate.serve(now, calls);
          greeting = gate.login_.entries.contains(id_) ? Greeting::Admitted : Greeting::Queued;
        }
      }
    }
  }
  // A pass the gate refused is let go of: `held` tells it from one that was
  // taken back before it greeted.
  if (let_go) gate_ = nullptr;
  calls.run();
  return greeting;
}

LoginGate::Greeting LoginGate::Pass::admission() {
  if (gate_ == nullptr) return Greeting::Refused;
  LoginGate& gate = *gate_;
  Calls calls;
  Greeting greeting = Greeting::Refused;
  {
    std::lock_guard lock(gate.mutex_);
    gate.serve(gate.now(), calls);
    if (gate.login_.entries.contains(id_)) {
      greeting = Greeting::Admitted;
    } else if (auto it = gate.greeting_.entries.find(id_); it != gate.greeting_.entries.end() && it->second.queued_until) {
      greeting = Greeting::Queued;
    }
  }
  calls.run();
  return greeting;
}

void LoginGate::Pass::logged_in() {
  if (gate_ == nullptr) return;
  std::lock_guard lock(gate_->mutex_);
  if (auto it = gate_->login_.entries.find(id_); it != gate_->login_.entries.end())
    it->second.kept_until = gate_->now() + gate_->limits_.join_time;
}

void LoginGate::Pass::give_back(bool joined) {
  if (gate_ == nullptr) return;
  LoginGate* gate = std::exchange(gate_, nullptr);
  Calls calls;
  {
    std::lock_guard lock(gate->mutex_);
    const Clock::time_point now = gate->now();
    for (Places* places : {&gate->greeting_, &gate->login_}) {
      auto entry = places->entries.find(id_);
      if (entry == places->entries.end()) continue;
      const std::string& source = entry->second.source;
      // Taking a place and leaving without joining is what a crowd that
      // sends others away does, and so is logging in and leaving; a player
      // who joined took the place it came for.
      if (!joined && !source.empty()) {
        if (places == &gate->login_) {
          gate->cool_down(source, now, true);
        } else if (entry->second.evicted_someone) {
          gate->cool_down(source, now, false);
        }
      }
      if (entry->second.queued_until) gate->unqueue(id_, source);
      gate->forget(*places, entry);
      break;
    }
    gate->serve(now, calls);
  }
  calls.run();
}

LoginGate::LoginGate(std::size_t capacity, std::size_t per_source, std::function<Clock::time_point()> clock,
                     std::chrono::milliseconds cooldown, Limits limits)
    : per_source_(per_source), clock_(std::move(clock)), cooldown_(cooldown), limits_(limits) {
  login_.capacity = capacity;
  greeting_.capacity = limits.greeting > 0 ? limits.greeting : capacity;
  Budget& b = greeting_.evictions;
  b.rate = limits.greeting_evictions_per_second > 0 ? limits.greeting_evictions_per_second
                                                    : std::max(1.0, static_cast<double>(greeting_.capacity) / 2);
  b.burst = static_cast<double>(limits.greeting_eviction_burst > 0 ? limits.greeting_eviction_burst
                                                                   : std::max<std::size_t>(greeting_.capacity / 2, 1));
  b.left = b.burst;
  // Each greeting eviction cools at most two networks (the one sent away,
  // the newcomer's if it leaves without joining): as many as the budget
  // allows within a cooldown fit, beside the networks that log in and leave.
  const double seconds = std::chrono::duration<double>(cooldown).count();
  const double evictions = b.burst + b.rate * seconds;
  most_cooling_ = std::max<std::size_t>(std::max<std::size_t>(4 * capacity, kMostCoolingAtLeast),
                                        static_cast<std::size_t>(2 * evictions) + 16);
}

void LoginGate::add(Places& places, std::uint64_t id, Entry entry) {
  if (!entry.source.empty()) {
    auto it = places.by_source.find(entry.source);
    if (it == places.by_source.end()) it = places.by_source.emplace(entry.source, 0).first;
    ++it->second;
  }
  places.entries.emplace(id, std::move(entry));
}

void LoginGate::forget(Places& places, std::map<std::uint64_t, Entry>::iterator entry) {
  if (!entry->second.source.empty()) {
    if (auto it = places.by_source.find(entry->second.source); it != places.by_source.end() && --it->second == 0)
      places.by_source.erase(it);
  }
  places.entries.erase(entry);
}

LoginGate::Entry LoginGate::take(Places& places, std::map<std::uint64_t, Entry>::iterator entry) {
  Entry taken = std::move(entry->second);
  entry->second.source = taken.source;
  forget(places, entry);
  return taken;
}

std::size_t LoginGate::count(const std::map<std::string, std::size_t, std::less<>>& counts,
                             std::string_view source) const {
  auto it = counts.find(source);
  return it == counts.end() ? 0 : it->second;
}

void LoginGate::unqueue(std::uint64_t id, const std::string& source) {
  for (std::deque<std::uint64_t>* queue : {&queue_, &queue_behind_}) {
    if (auto it = std::find(queue->begin(), queue->end(), id); it != queue->end()) {
      queue->erase(it);
      break;
    }
  }
  if (source.empty()) return;
  if (auto it = queued_by_source_.find(source); it != queued_by_source_.end() && --it->second == 0)
    queued_by_source_.erase(it);
}

void LoginGate::admit(std::uint64_t id, Entry entry, Clock::time_point now) {
  entry.queued_until.reset();
  entry.wake = {};
  entry.kept_until = now + limits_.login_time;
  add(login_, id, std::move(entry));
}

void LoginGate::serve(Clock::time_point now, Calls& calls) {
  while (!nobody_waits()) {
    // Each queue is in the order its greetings came, so the waits that are
    // over are at its front.
    std::deque<std::uint64_t>& queue = queue_.empty() ? queue_behind_ : queue_;
    if (!queue_behind_.empty() && &queue == &queue_) {
      auto behind = greeting_.entries.find(queue_behind_.front());
      if (behind == greeting_.entries.end()) {
        queue_behind_.pop_front();
        continue;
      }
      if (*behind->second.queued_until <= now) {
        if (behind->second.evict) calls.evicts.push_back(std::move(behind->second.evict));
        unqueue(behind->first, behind->second.source);
        forget(greeting_, behind);
        continue;
      }
    }
    const std::uint64_t first = queue.front();
    auto waiting = greeting_.entries.find(first);
    if (waiting == greeting_.entries.end()) {
      // Every way out of a greeting place takes its pass out of the queue
      // too; should one not, it is passed over rather than read.
      queue.pop_front();
      continue;
    }
    Entry& entry = waiting->second;
    if (*entry.queued_until <= now) {
      // Waited its time: it goes, and the next is looked at.
      if (entry.evict) calls.evicts.push_back(std::move(entry.evict));
      unqueue(first, entry.source);
      forget(greeting_, waiting);
      continue;
    }
    if (login_.entries.size() >= login_.capacity) {
      // The oldest login that overstayed makes way.
      auto victim = std::find_if(login_.entries.begin(), login_.entries.end(), [&](const auto& held) {
        return held.second.evict && held.second.kept_until && *held.second.kept_until <= now;
      });
      if (victim == login_.entries.end()) return;
      calls.evicts.push_back(std::move(victim->second.evict));
      if (!victim->second.source.empty()) cool_down(victim->second.source, now, true);
      forget(login_, victim);
    }
    if (entry.wake) calls.wakes.push_back(std::move(entry.wake));
    unqueue(first, entry.source);
    admit(first, take(greeting_, waiting), now);
  }
}

void LoginGate::cool_down(const std::string& source, Clock::time_point now, bool left) {
  auto it = cooling_.find(source);
  if (it == cooling_.end()) {
    if (cooling_.size() >= most_cooling_) {
      std::erase_if(cooling_, [&](const auto& held) {
        return std::max(held.second.remembered_until, held.second.behind_until) <= now;
      });
    }
    if (cooling_.size() >= most_cooling_) {
      std::erase_if(cooling_, [&](const auto& held) { return held.second.until <= now; });
    }
    if (cooling_.size() >= most_cooling_) {
      cooling_.erase(std::min_element(cooling_.begin(), cooling_.end(), [](const auto& a, const auto& b) {
        return a.second.until < b.second.until;
      }));
    }
    it = cooling_.emplace(source, HoldOff{now, now, 0, now}).first;
  } else if (it->second.remembered_until <= now) {
    it->second = HoldOff{now, now, 0, it->second.behind_until};
  }
  HoldOff& hold = it->second;
  Clock::duration length = cooldown_;
  if (left) {
    hold.strikes = std::min(hold.strikes + 1, kMostHoldOffDoublings + 1);
    length = cooldown_ * (1u << (hold.strikes - 1));
  }
  hold.until = std::max(hold.until, now + length);
  // Remembered for as long again, so that coming back at once to leave
  // again costs it twice the wait.
  hold.remembered_until = std::max(hold.remembered_until, hold.until + length);
  // A crowd goes round its networks more slowly the more it has: the mark
  // outlasts its hold-off by the longest one, so a few thousand networks do
  // not shed theirs before the crowd is back.
  if (!left) return;
  const bool marked = hold.behind_until > now;
  hold.behind_until = std::max(hold.behind_until, hold.until + cooldown_ * (1u << kMostHoldOffDoublings));
  const std::string_view block = block_of(source);
  if (block.empty()) return;
  auto marks = block_marks_.find(block);
  if (marks == block_marks_.end()) {
    if (block_marks_.size() >= most_cooling_)
      std::erase_if(block_marks_, [&](const auto& held) { return held.second.until <= now; });
    if (block_marks_.size() >= most_cooling_) {
      block_marks_.erase(std::min_element(block_marks_.begin(), block_marks_.end(), [](const auto& a, const auto& b) {
        return a.second.until < b.second.until;
      }));
    }
    marks = block_marks_.emplace(std::string(block), BlockMarks{}).first;
  } else if (marks->second.until <= now) {
    marks->second = BlockMarks{};
  }
  // A network counts once however often it leaves.
  if (!marked || marks->second.networks == 0) ++marks->second.networks;
  marks->second.until = std::max(marks->second.until, hold.behind_until);
}

bool LoginGate::left_unjoined(std::string_view source, Clock::time_point now) const {
  if (auto it = cooling_.find(source); it != cooling_.end() && it->second.behind_until > now) return true;
  const std::string_view block = block_of(source);
  if (block.empty()) return false;
  auto marks = block_marks_.find(block);
  return marks != block_marks_.end() && marks->second.until > now && marks->second.networks >= kMarkedNetworksOfABlock;
}

bool LoginGate::cooling(std::string_view source, Clock::time_point now) const {
  auto it = cooling_.find(source);
  return it != cooling_.end() && it->second.until > now;
}

bool LoginGate::Budget::take(Clock::time_point now) {
  if (at && now > *at) left = std::min(burst, left + std::chrono::duration<double>(now - *at).count() * rate);
  if (!at || now > *at) at = now;
  if (left < 1) return false;
  left -= 1;
  return true;
}

bool LoginGate::make_room(std::string_view source, Evict& evicted, bool& took) {
  Places& places = greeting_;
  std::size_t mine = 0;
  if (!source.empty()) {
    mine = count(places.by_source, source);
    if (mine >= per_source_) return false;
  }
  if (places.entries.size() < places.capacity) return true;
  if (source.empty()) return false;
  const Clock::time_point at = now();
  if (cooling(source, at)) return false;
  std::size_t most = 0;
  for (const auto& [holder, held] : places.by_source) most = std::max(most, held);
  // A network with nothing waiting always may; one with places only
  // from a holder two ahead, as taking from one just ahead would only
  // swap who is ahead.
  if (mine > 0 && mine + 1 >= most) return false;
  // The oldest of the largest holders' that can be sent away (of any
  // holder's, the largest first, for a network with nothing waiting); one
  // that greeted and waits in the queue has said what it came to say, and
  // goes only after every silent one.
  auto victim = places.entries.end();
  std::size_t victim_count = 0;
  for (auto it = places.entries.begin(); it != places.entries.end(); ++it) {
    const Entry& e = it->second;
    if (!e.evict || e.source.empty() || e.queued_until) continue;
    const std::size_t held = places.by_source.find(e.source)->second;
    if (mine > 0 && held != most) continue;
    if (victim == places.entries.end() || held > victim_count) {
      victim = it;
      victim_count = held;
    }
  }
  if (victim == places.entries.end()) {
    // Only greetings that wait in the queue hold the places: the newest of
    // them goes (of the largest holder's, for a network with some waiting),
    // those queued behind first, so a crowd that fills the queue does not
    // shut the gate to newcomers.
    for (const std::deque<std::uint64_t>* queue : {&queue_behind_, &queue_}) {
      for (auto it = queue->rbegin(); it != queue->rend() && victim == places.entries.end(); ++it) {
        auto waiting = places.entries.find(*it);
        const Entry& e = waiting->second;
        if (!e.evict || e.source.empty()) continue;
        if (mine > 0 && places.by_source.find(e.source)->second != most) continue;
        victim = waiting;
      }
    }
  }
  if (victim == places.entries.end()) return false;
  // Charged only once someone would really go.
  if (!places.evictions.take(at)) return false;
  evicted = std::move(victim->second.evict);
  cool_down(victim->second.source, at, false);
  if (victim->second.queued_until) unqueue(victim->first, victim->second.source);
  forget(places, victim);
  took = true;
  return true;
}

std::optional<LoginGate::Pass> LoginGate::try_enter(std::string_view source, Evict evict) {
  Calls calls;
  std::optional<Pass> pass;
  {
    std::lock_guard lock(mutex_);
    // The queue may have room to make first: a wait that ended frees its
    // greeting place.
    serve(now(), calls);
    Evict evicted;
    bool took = false;
    if (make_room(source, evicted, took)) {
      if (evicted) calls.evicts.push_back(std::move(evicted));
      const std::uint64_t id = next_id_++;
      add(greeting_, id, Entry{std::string(source), std::move(evict), took, std::nullopt, {}, std::nullopt});
      pass.emplace(Pass(this, id));
    }
  }
  calls.run();
  return pass;
}

std::size_t LoginGate::waiting() const {
  std::lock_guard lock(mutex_);
  return greeting_.entries.size() + login_.entries.size();
}

std::size_t LoginGate::logging_in() const {
  std::lock_guard lock(mutex_);
  return login_.entries.size();
}

std::size_t LoginGate::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size() + queue_behind_.size();
}

std::chrono::steady_clock::time_point on_common_step_phase(std::chrono::steady_clock::time_point due,
                                                           std::chrono::milliseconds period) {
  using Duration = std::chrono::steady_clock::duration;
  const Duration whole = std::chrono::duration_cast<Duration>(period);
  if (whole <= Duration::zero()) return due;
  const Duration past = due.time_since_epoch() % whole;
  if (past == Duration::zero()) return due;
  const Duration most = std::min<Duration>(std::chrono::milliseconds(5), whole / 10);
  return due + std::min(whole - past, most);
}

wire::RejectReason protocol_rejection(const ConnectionError& error) {
  return wire::RejectReason{wire::RejectReason::ProtocolError{error.message()}};
}

namespace {


JoinBurst join_burst_of(const SharedState& shared) {
  const JoinTables& t = shared.tables.join;
  JoinBurst b;
  b.welcome.mods = t.mods;
  b.welcome.mod_set = t.mod_set;
  b.materials.materials = t.materials;
  b.tools.tools = t.tools;
  b.fluids.fluids = t.fluids;
  b.actions.actions = t.actions;
  b.sounds.sounds = t.sounds;
  b.hud_scripts.scripts = t.hud_scripts;
  b.sound_bindings.bindings = t.sound_bindings;
  b.fonts.fonts = t.fonts;
  b.settings.settings = t.settings;
  b.pictures.pictures = t.pictures;
  b.theme.theme = t.theme;
  b.cloud_deck.deck = t.cloud_deck;
  b.models.models = t.models;
  return b;
}

int64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : seconds;
}

// The end of the stream that a client's own close produces.
bool is_peer_finish(const ConnectionError& error) {
  if (error.kind != ConnectionError::Kind::Stream || !error.cause) return false;
  return error.cause->message() == "early eof";
}

}  // namespace

ConnectionTask::ConnectionTask(ConnectionLink& link, std::shared_ptr<SharedState> shared, SessionHost& host,
                               LoginGate::Pass pass, ConnectionOptions options)
    : link_(link),
      shared_(std::move(shared)),
      host_(host),
      pass_(std::move(pass)),
      options_(options),
      burst_(join_burst_of(*shared_)),
      broadcast_(shared_->subscribe()),
      kicks_(shared_->subscribe_kicks()),
      rng_(std::random_device{}()),
      warnings_(options_.warning_interval, 16),
      accepted_(Clock::now()),
      next_step_(accepted_) {}

// Whichever way the connection ended, its task goes with it.
ConnectionTask::~ConnectionTask() {
  if (session_.player()) session_.let_go(*shared_->identity_registry.lock_ignoring_poison());
  say_warnings(true);
  log_leave();
}

ConnectionTask::Clock::time_point ConnectionTask::warning_now() const {
  return options_.clock ? options_.clock() : Clock::now();
}

void ConnectionTask::warn_counted(std::string_view message, uint64_t amount) {
  if (auto line = warnings_.add(message, warning_now(), amount)) log_warning(*line);
}

void ConnectionTask::say_warnings(bool all) {
  if (warnings_.quiet()) return;
  for (const WarningTally::Line& line : warnings_.due(warning_now(), all)) log_warning(line);
}

void ConnectionTask::warn_already_here(const PlayerUuid& uuid) const {
  const std::string uuid_text = uuid.short_form();
  uint64_t count = 1;
  if (options_.across_connections) {
    const std::optional<uint64_t> due = options_.across_connections(std::string(kAlreadyHereText) + '\n' + uuid_text);
    if (!due) return;
    count = *due;
  }
  log::warn(kEndpointTarget, kAlreadyHereText,
            {{"player", display_name()}, {"uuid", uuid_text}, {"remote", link_.remote()}, {"count", count}});
}

void ConnectionTask::warn_content_held() {
  // Once a connection: a puller held back waits at every step.
  if (std::exchange(content_held_, true)) return;
  uint64_t count = 1;
  if (options_.across_connections) {
    const std::optional<uint64_t> due = options_.across_connections(std::string(kContentHeldText) + '\n' + options_.network);
    if (!due) return;
    count = *due;
  }
  log::warn(kEndpointTarget, kContentHeldText,
            {{"network", options_.network}, {"remote", link_.remote()}, {"count", count}});
}

void ConnectionTask::log_warning(const WarningTally::Line& line) const {
  const std::string player = display_name();
  const std::string uuid = session_.player() ? session_.player()->short_form() : "";
  const std::string remote = link_.remote();
  if (line.key == kBroadcastBehindText) {
    log::warn(kEndpointTarget, line.key,
              {{"missed", line.amount}, {"times", line.count}, {"player", player}, {"uuid", uuid}, {"remote", remote}});
  } else {
    log::warn(kEndpointTarget, line.key, {{"count", line.count}, {"player", player}, {"uuid", uuid}, {"remote", remote}});
  }
}

Result<void, ConnectionError> ConnectionTask::run(std::shared_ptr<net::ByteReader> receive) {
  auto [sender, messages] = mpsc::channel<frame::ReaderItem<wire::ClientMessage>>(frame::READER_CHANNEL_CAPACITY);
  frame::ReaderHandle reader =
      frame::spawn_reader<wire::ClientMessage>(std::move(receive), std::move(sender), wire::decode_client_message);
  Outcome outcome = loop(messages);
  // The reader may be waiting for room in the channel: the receiver goes
  // first so that it ends, then the handle joins it.
  { auto drop = std::move(messages); }
  reader.stop();
  return outcome;
}

std::optional<ConnectionTask::Outcome> ConnectionTask::turn(const NextMessage& next) {
  // A proven login that never joins would hold its address's waiting place
  // for as long as it liked: the deadline runs until the join.
  if (!joined_ && Clock::now() >= accepted_ + options_.login_deadline) {
    log::info(kEndpointTarget, "connection did not log in in time");
    (void)write(wire::ServerMessage{wire::ServerMessage::Rejected{
        wire::RejectReason{wire::RejectReason::ProtocolError{std::string(kLoginTimeoutText)}}}});
    link_.finish_and_close();
    return end({});
  }
  if (held_hello_ || queue_refused_) return wait_for_login_place(next);
  const bool timer_enabled = view_.has_value() || !content_.pending.empty();
  // Every pass starts from a random arm, so no source starves the others.
  const int start = std::uniform_int_distribution<int>(0, 3)(rng_);
  for (int i = 0; i < 4; ++i) {
    switch ((start + i) % 4) {
      case 0:
        if (timer_enabled && Clock::now() >= next_step_) {
          const Clock::time_point taken = Clock::now();
          // A missed tick is not made up: after a late one the next comes a
          // full period after it was taken.
          next_step_ = on_common_step_phase(taken - next_step_ >= options_.step_period
                                                ? taken + options_.step_period
                                                : next_step_ + options_.step_period,
                                            options_.step_period);
          return on_step();
        }
        break;
      case 1: {
        if (!held_items_.empty()) {
          MessageItem held = std::move(held_items_.front());
          held_items_.pop_front();
          return on_message_item(std::move(held));
        }
        std::optional<MessageItem> item;
        switch (next(item)) {
          case Poll::Item: return on_message_item(std::move(*item));
          case Poll::Closed: return end({});
          case Poll::Empty: break;
        }
        break;
      }
      case 2:
        if (auto handled = on_kick_arm()) return handled;
        break;
      case 3:
        if (auto handled = on_broadcast_arm()) return handled;
        break;
    }
  }
  return std::nullopt;
}

std::optional<ConnectionTask::Outcome> ConnectionTask::wait_for_login_place(const NextMessage& next) {
  if (queue_refused_) return std::nullopt;
  switch (pass_.admission()) {
    case LoginGate::Greeting::Admitted: {
      const wire::ClientMessage hello = std::move(*held_hello_);
      held_hello_.reset();
      return on_client_message(hello);
    }
    case LoginGate::Greeting::Refused:
      // The gate closes the connection; a pass it cannot close runs into
      // the login deadline.
      held_hello_.reset();
      greeting_refused_ = true;
      queue_refused_ = true;
      return std::nullopt;
    case LoginGate::Greeting::Queued: break;
  }
  if (held_items_.size() >= kHeldWhileQueued) return std::nullopt;
  std::optional<MessageItem> item;
  switch (next(item)) {
    case Poll::Item: return hold_item(std::move(*item));
    case Poll::Closed: return end({});
    case Poll::Empty: break;
  }
  return std::nullopt;
}

ConnectionTask::Outcome ConnectionTask::hold_item(MessageItem item) {
  if (!item.ok()) return on_message_item(std::move(item));
  held_items_.push_back(std::move(item));
  return {};
}

std::optional<ConnectionTask::Clock::time_point> ConnectionTask::next_due() const {
  std::optional<Clock::time_point> due;
  // A place in the queue comes with a wake, but a login that overstays, or
  // the wait that ends, is seen only when someone looks.
  if (held_hello_) due = Clock::now() + kQueueLook;
  if (view_.has_value() || !content_.pending.empty()) due = next_step_;
  if (!joined_) {
    const Clock::time_point deadline = accepted_ + options_.login_deadline;
    if (!due || deadline < *due) due = deadline;
  }
  return due;
}

void ConnectionTask::wake_on_channels(const std::function<void()>& wake) {
  channel_wakes_ = true;
  wake_ = wake;
  kicks_.set_waker([this, wake] {
    kick_news_.store(true, std::memory_order_release);
    wake();
  });
  broadcast_.set_waker([this, wake] {
    broadcast_news_.store(true, std::memory_order_release);
    wake();
  });
}

ConnectionTask::Outcome ConnectionTask::loop(Messages& messages) {
  const NextMessage next = [&](std::optional<MessageItem>& item) {
    auto got = messages.try_recv();
    if (got.ok()) {
      item.emplace(std::move(got).value());
      return Poll::Item;
    }
    return got.error().kind == mpsc::RecvError::Kind::Closed ? Poll::Closed : Poll::Empty;
  };
  for (;;) {
    if (auto handled = turn(next)) {
      if (finished_) return std::move(*handled);
      continue;
    }
    // Nothing was ready: wait for a message, but not past the next step, and
    // look at the other channels again soon.
    auto wait = std::chrono::milliseconds(10);
    if (auto due = next_due()) {
      const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now());
      wait = std::clamp(until, std::chrono::milliseconds(0), wait);
    }
    if (held_hello_ && held_items_.size() >= kHeldWhileQueued) {
      std::this_thread::sleep_for(wait);
      continue;
    }
    auto item = messages.recv_for(wait);
    if (item.ok()) {
      Outcome outcome = held_hello_ ? hold_item(std::move(item).value()) : on_message_item(std::move(item).value());
      if (finished_) return outcome;
    } else if (item.error().kind == mpsc::RecvError::Kind::Closed) {
      return {};
    }
  }
}

ConnectionTask::Outcome ConnectionTask::end(Outcome outcome) {
  finished_ = true;
  return outcome;
}

namespace {

// The frame being written. Every task on a thread builds its frames in it in
// turn, so it stays warm and its room is kept; a frame leaves in one write.
std::vector<uint8_t>& frame_room() {
  thread_local std::vector<uint8_t> room;
  return room;
}

// What the room keeps after a large frame.
constexpr size_t kKeptFrameRoom = 256 * 1024;

Result<void, ConnectionError> write_built_frame(net::ByteWriter& stream, std::vector<uint8_t>& room) {
  auto written = frame::write_framed(stream, room);
  if (room.capacity() > kKeptFrameRoom) room = {};
  return written;
}

}  // namespace

Result<void, ConnectionError> ConnectionTask::write(const wire::ServerMessage& message) {
  std::vector<uint8_t>& room = frame_room();
  room.assign(frame::HEADER_BYTES, 0);
  wire::Writer w(std::move(room));
  wire::encode_server_message(w, message);
  room = w.take();
  // The outboxes refuse what no frame carries; should a mod's message get
  // here over the limit all the same, it is that message that is lost, not
  // the player.
  if (const size_t body = room.size() - frame::HEADER_BYTES; body > frame::FRAME_LIMIT) {
    if (std::optional<std::string> maker = oversize_maker(message)) {
      log::warn(kEndpointTarget, "a mod's message over the wire limit is dropped",
                {{"mod", maker->empty() ? std::string("unknown") : *maker},
                 {"error", wire::oversize_text(message, body)},
                 {"player", display_name()}});
      if (room.capacity() > kKeptFrameRoom) room = {};
      return {};
    }
  }
  return write_built_frame(link_.writer(), room);
}

Result<void, ConnectionError> ConnectionTask::write_encoded(std::span<const uint8_t> body) {
  std::vector<uint8_t>& room = frame_room();
  room.assign(frame::HEADER_BYTES, 0);
  room.insert(room.end(), body.begin(), body.end());
  return write_built_frame(link_.writer(), room);
}

ConnectionTask::Outcome ConnectionTask::write_all(const std::vector<wire::ServerMessage>& out) {
  for (const auto& message : out) {
    auto written = write(message);
    if (!written.ok()) return end(std::move(written).error());
  }
  return {};
}

ConnectionTask::Outcome ConnectionTask::on_message_item(frame::ReaderItem<wire::ClientMessage> item) {
  if (!item.ok()) {
    ConnectionError error = std::move(item).error();
    if (is_peer_finish(error)) return end({});
    (void)write(wire::ServerMessage{wire::ServerMessage::Rejected{protocol_rejection(error)}});
    link_.finish_and_close();
    return end(std::move(error));
  }
  return on_client_message(std::move(item).value());
}

ConnectionTask::Outcome ConnectionTask::on_client_message(const wire::ClientMessage& message) {
  // A greeting trades the connection's greeting place for a login place;
  // with none to be had the gate has sent it away already.
  if (std::holds_alternative<wire::ClientMessage::Hello>(message.value) &&
      session_.state() == SessionState::AwaitingHello) {
    switch (pass_.greeted(wake_)) {
      case LoginGate::Greeting::Admitted: break;
      case LoginGate::Greeting::Queued: held_hello_ = message; return {};
      case LoginGate::Greeting::Refused: greeting_refused_ = !pass_.held(); return {};
    }
  }
  const bool was_in_world = session_.state() == SessionState::InWorld;
  const bool was_proven = session_.state() == SessionState::Authenticated;
  SessionStep step;
  const bool key_change = std::holds_alternative<wire::ClientMessage::AddKey>(message.value) ||
                          std::holds_alternative<wire::ClientMessage::RotateKey>(message.value);
  if (std::optional<SessionStep> quick = session_.on_world_request(message)) {
    step = std::move(*quick);
  } else if (key_change && was_in_world && steps_since_key_change_ < kStepsBetweenKeyChanges) {
    warn_counted(kKeyChangeRefusedText);
    return {};
  } else {
    if (key_change && was_in_world) steps_since_key_change_ = 0;
    auto registry = shared_->identity_registry.lock_ignoring_poison();
    auto allowlist = shared_->allowlist.lock_ignoring_poison();
    bool is_operator = false;
    if (session_.player()) is_operator = shared_->tables.operators.contains(*session_.player());
    const uint64_t seed = shared_->world_seed.load();
    burst_.welcome.mod_set = shared_->tables.join.mod_set;
    burst_.sky = shared_->tables.sky_table.keyframes_for(kOverworld, seed_sky_position(seed), nullptr);
    const SessionContext context{
        .cert_fingerprint = shared_->tables.cert_fingerprint,
        .max_players = shared_->tables.player_limit,
        .player_count = shared_->joined.load(),
        .allowlist = *allowlist,
        .now = unix_now(),
        .joined = JoinedFields{.spawn = shared_->tables.spawn,
                               .seed = seed,
                               .tick = shared_->sim->current_tick(),
                               .is_operator = is_operator},
        .join_burst = burst_,
    };
    step = session_.on_client_message(context, message, verify_login, *registry, host_);
  }
  const bool joined_now = !was_in_world && session_.state() == SessionState::InWorld;
  if (!was_proven && session_.state() == SessionState::Authenticated) pass_.logged_in();
  if (joined_now) join();
  if (step.already_here) warn_already_here(*step.already_here);
  if (auto out = write_all(step.replies); finished_) return out;
  if (joined_now) {
    if (auto out = write_all(join_messages()); finished_) return out;
  }
  if (!step.close) {
    if (const auto* distance = std::get_if<wire::ClientMessage::ViewDistance>(&message.value); distance && view_) {
      if (auto out = apply_view_distance(*distance); finished_) return out;
    }
  }
  if (const auto* request = std::get_if<wire::ClientMessage::ContentRequest>(&message.value)) {
    const SessionState state = session_.state();
    if ((state == SessionState::Authenticated || state == SessionState::InWorld) && shared_->tables.content_index) {
      const size_t accepted = content::queue_requests(content_, request->content_request, *shared_->tables.content_index);
      // Each content is accepted once a connection: a request that takes
      // nothing new says nothing, or a peer repeating one would fill the log.
      if (accepted > 0) {
        log::debug(kEndpointTarget, "content requested",
                   {{"asked", request->content_request.size()}, {"accepted", accepted}});
      }
    }
  }
  if (step.request) apply_request(std::move(*step.request));
  if (step.close) {
    link_.finish_and_close();
    return end({});
  }
  return {};
}

void ConnectionTask::join() {
  // The session has taken the player's place in the world; the connection is
  // no longer one that waits to join.
  pass_.joined();
  link_.start_keep_alive();
  const BlockPos spawn = shared_->tables.spawn;
  view_.emplace(std::string(kOverworld), ChunkPos{spawn.x >> 4, spawn.y >> 4, spawn.z >> 4},
                shared_->tables.view_distance, shared_->tables.vertical_view_distance);
  granted_ = {shared_->tables.view_distance, shared_->tables.vertical_view_distance};
  joined_ = true;
  log_player("player joined");
}

void ConnectionTask::log_leave() const {
  if (joined_) log_player("player left");
}

// A join and a leave carry the same fields, so the two lines of one visit pair up.
void ConnectionTask::log_player(std::string_view message) const {
  log::info(kEndpointTarget, message,
            {{"player", display_name()}, {"uuid", session_.player() ? session_.player()->short_form() : ""}});
}

std::vector<wire::ServerMessage> ConnectionTask::join_messages() {
  std::vector<wire::ServerMessage> out;
  domain_registry_version_ = registry_version();
  if (shared_->has_domain_sky(kOverworld)) out.emplace_back(shared_->domain_sky_message(kOverworld));
  out.emplace_back(wire::ServerMessage::GrantedViewDistance{shared_->tables.view_distance,
                                                            shared_->tables.vertical_view_distance});
  const PlayerUuid& player = *session_.player();
  shared_->ensure_player_views(player);
  for (auto& slots : shared_->view_slots_message(player)) out.push_back(std::move(slots));
  return out;
}

uint64_t ConnectionTask::registry_version() {
  // The cell is filled once and never changes after: kept once seen.
  if (!registry_) registry_ = shared_->domain_registry();
  if (!registry_) return 0;
  std::shared_lock lock(registry_->mutex);
  return registry_->registry.sky_version();
}

std::string ConnectionTask::display_name() const {
  return session_.display_name().value_or("<unnamed>");
}

Result<void, ConnectionError> run_connection(std::shared_ptr<net::ByteReader> receive, ConnectionLink& link,
                                             std::shared_ptr<SharedState> shared, SessionHost& host,
                                             LoginGate::Pass pass, ConnectionOptions options) {
  ConnectionTask task(link, std::move(shared), host, std::move(pass), options);
  return task.run(std::move(receive));
}

}  // namespace varnok
