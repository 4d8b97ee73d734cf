#include "client/net/session.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/alloc_account.h"
#include "client/net/assets.h"
#include "client/net/content_slice.h"
#include "client/net/frame_reader.h"
#include "client/net/pushed_decodes.h"
#include "core/chunk_blob.h"
#include "core/identity/keyset.h"
#include "core/net/frame.h"
#include "core/panic.h"
#include "core/persist/idmap.h"
#include "core/ui/widget.h"
#include "core/wire/limits.h"
#include "core/wire/protocol.h"
#include "server/net/impair.h"

namespace varnok::client::net {

std::string rejection_text(const wire::RejectReason& reason) { return reason.message(); }

std::string server_closed_text() { return "the server closed the connection"; }

namespace {

using S = wire::ServerMessage;
using C = wire::ClientMessage;
using Clock = std::chrono::steady_clock;
using ReaderItem = ReaderResult;

// The session waits on one queue: what the frame reader read, and the game's
// commands, forwarded by a small thread of their own.
struct CommandsGone {};
using Input = std::variant<ReaderItem, Command, CommandsGone>;

// How many inputs may wait; a reader that gets this far ahead stops reading,
// which holds the server back through the stream's flow control.
constexpr std::size_t kInputCapacity = frame::READER_CHANNEL_CAPACITY;
// How often the command forwarder looks whether the session has ended.
constexpr auto kForwarderPoll = std::chrono::milliseconds(50);

template <typename T, typename Variant>
struct is_alternative;
template <typename T, typename... Ts>
struct is_alternative<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};

// Orders floats as their bits do once negative values are flipped: negative
// numbers first, every value (NaN included) in one total order.
uint32_t total_order_key(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

void normalise_sky(S::Sky& sky) {
  std::stable_sort(sky.keyframes.begin(), sky.keyframes.end(), [](const SkyKeyframe& a, const SkyKeyframe& b) {
    return total_order_key(a.time) < total_order_key(b.time);
  });
  constexpr float kFallback[3] = {0.05f, 0.05f, 0.06f};
  for (std::size_t i = 0; i < 3; ++i) {
    float& factor = sky.cave_fog[i];
    factor = std::isfinite(factor) ? std::clamp(factor, 0.0f, 1.0f) : kFallback[i];
  }
}

class Session {
 public:
  explicit Session(SessionParams params)
      : p_(std::move(params)),
        decodes_(p_.inputs.cache, p_.inputs.events, *p_.inputs.runtime, p_.inputs.total),
        texts_(p_.inputs.total),
        link_(std::make_unique<impair::Impairment>(p_.link.send)),
        inputs_(mpsc::channel<Input>(kInputCapacity)) {}

  void run();

 private:
  // Posting waits while the game's channel is full; once the game has gone, events are dropped.
  void post(NetEvent event) { net::post(p_.inputs.events, std::move(event)); }
  void notice(std::string text) { post_notice(p_.inputs.events, std::move(text)); }
  // Ends the session with its one `Disconnected`.
  void end(std::string reason, bool orderly = false) {
    post(NetEvent{NetEvent::Disconnected{std::move(reason), orderly}});
    ended_ = true;
  }
  // Sends through the link. A failure ends the session with `failure` before the error's text,
  // or with the server's reason when it closed the connection with one; once the reader runs,
  // what it still has to hand on comes first (see `drain`).
  bool send(const C& message, std::string_view failure);
  // After a failed send: hands on what the server sent before it closed, for a kick's message
  // may still be on its way behind a command. The session ends with that message's reason when
  // one comes, else with the failed send's once the stream ends or the drain wait has passed.
  void drain();
  // How the server closed the connection, when it gave a reason (a kick, a shutdown): that, not
  // the stream failing under the close, is what the player reads.
  std::optional<PeerClose> closed_with_reason() const;

  void start_threads();
  void stop_threads();

  void handle(ReaderItem item);
  void handle(Command command);
  void dispatch(S message);
  void leave();

  void check_join();
  void check_deadline();
  bool deadline_armed() const { return !joined_ && !assets_.materials.empty(); }

  bool request(const std::vector<ContentHash>& missing, std::string_view failure);
  void answer_challenge(const S::AuthChallenge& challenge);
  void material_table(S::MaterialTable table);
  void content_chunk(const S::ContentChunk& chunk);
  // Decodes a block texture for the atlas and keeps what it needs of it.
  void keep_block_texture(const ContentHash& hash, std::span<const uint8_t> bytes);
  // Whether the first slice of an awaited block texture may be fetched; one
  // refused settles the texture, which then draws as missing.
  bool admit_texture(const S::ContentChunk& chunk);
  void want_pictures(const std::vector<ContentHash>& hashes, std::string_view failure);
  // Whether an entry's file is in the cache, `missing` being what is not (ascending).
  static bool cached(const std::vector<ContentHash>& missing, const std::optional<wire::Bytes32>& file);
  template <typename Payload, typename Decode, typename Event>
  void decode_payload(ChunkPos pos, const std::vector<uint8_t>& bytes, Decode decode, Event make,
                      std::string_view what);

  SessionParams p_;
  PushedDecodes decodes_;
  TextIntake texts_;
  std::unique_ptr<impair::Impairment> link_;
  // Once a delay has been set the delayed writer owns the sending half.
  bool delayed_writer_ = false;
  std::optional<std::pair<mpsc::Sender<Input>, mpsc::Receiver<Input>>> inputs_;
  std::optional<mpsc::Receiver<Input>> inbox_;
  frame::ReaderHandle reader_;
  OwnedThread forwarder_;
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);

  ContentAssets assets_;
  // The missing textures of the material table still on their way. Only these
  // hold the join back: another asset settling says nothing about them.
  std::set<ContentHash> awaited_textures_;
  // The announced bytes of the block textures fetched this session.
  uint64_t texture_fetch_bytes_ = 0;
  bool told_texture_fetch_ = false;
  bool told_texture_total_ = false;
  bool joined_ = false;
  Clock::time_point deadline_{};
  std::vector<wire::SoundEntry> sounds_;
  std::vector<wire::HudScriptEntry> hud_scripts_;
  std::vector<wire::AssetEntry> fonts_;
  std::vector<wire::ModelEntry> models_;
  std::vector<ContentHash> wanted_pictures_;
  std::set<ContentHash> wanted_set_;
  // Pictures found in the cache and handed to the decodes: not read again.
  std::set<ContentHash> offered_pictures_;
  // Hashes asked for and not yet settled: slices of any other are dropped,
  // so a server cannot make the client hold what it never wanted.
  std::set<ContentHash> requested_;
  bool told_unrequested_ = false;
  bool ended_ = false;
  // The end a failed send gave, held while the reader hands on the rest.
  std::optional<NetEvent::Disconnected> send_failed_;
};

bool Session::send(const C& message, std::string_view failure) {
  if (send_failed_) return false;
  auto sent = impair::impaired_send(*link_, message);
  if (sent.ok()) return true;
  NetEvent::Disconnected failed{std::string(failure) + sent.error().message(), false};
  if (const std::optional<PeerClose> closed = closed_with_reason()) failed = {closed->reason, closed->code == 0};
  if (inbox_) {
    send_failed_ = std::move(failed);
  } else {
    end(std::move(failed.reason), failed.orderly);
  }
  return false;
}

void Session::drain() {
  const auto until = Clock::now() + p_.drain_wait;
  while (!ended_) {
    const auto now = Clock::now();
    auto input = inbox_->recv_for(until > now ? until - now : Clock::duration::zero());
    if (!input.ok()) break;
    // Commands are dropped: nothing more can be sent.
    if (std::holds_alternative<Command>(input.value())) continue;
    auto* item = std::get_if<ReaderItem>(&input.value());
    // The game gone or the stream's end: the failed send says why the session ended.
    if (item == nullptr || !item->ok()) break;
    handle(std::move(*item));
  }
  if (!ended_) end(std::move(send_failed_->reason), send_failed_->orderly);
}

std::optional<PeerClose> Session::closed_with_reason() const {
  if (!p_.link.peer_close) return std::nullopt;
  std::optional<PeerClose> closed = p_.link.peer_close();
  if (!closed || closed->reason.empty()) return std::nullopt;
  return closed;
}

void Session::start_threads() {
  auto [sender, receiver] = std::move(*inputs_);
  inputs_.reset();
  inbox_.emplace(std::move(receiver));
  reader_ = spawn_server_reader(
      p_.link.receive, [inputs = sender](ReaderResult item) mutable { return inputs.send(Input{std::move(item)}).ok(); },
      alloc::current_token());
  auto commands = std::make_shared<mpsc::Receiver<Command>>(std::move(p_.inputs.commands));
  forwarder_ = OwnedThread::spawn("session-commands", [commands, inputs = std::move(sender),
                                                        stopping = stopping_]() mutable {
    while (!stopping->load()) {
      auto command = commands->recv_for(kForwarderPoll);
      if (command.ok()) {
        if (!inputs.send(Input{std::move(command).value()}).ok()) return;
      } else if (command.error().kind == mpsc::RecvError::Kind::Closed) {
        (void)inputs.send(Input{CommandsGone{}});
        return;
      }
    }
  });
}

void Session::stop_threads() {
  // Dropping the queue wakes a reader or forwarder waiting for room in it;
  // closing the stream wakes a reader waiting for bytes.
  inbox_.reset();
  inputs_.reset();
  stopping_->store(true);
  reader_.stop();
  (void)forwarder_.join();
}

void Session::run() {
  post(NetEvent{NetEvent::Connected{p_.link.address, trust::hex_digest(p_.link.fingerprint), p_.link.first_contact}});
  impair::spawn_link(*link_, p_.inputs.impair);
  delayed_writer_ = p_.inputs.impair.delay_ms > 0;

  C::Hello hello;
  hello.protocol = wire::PROTOCOL_VERSION;
  hello.public_key = p_.inputs.key.public_key().bytes();
  hello.display_name = p_.inputs.display_name;
  if (!send(C{std::move(hello)}, "could not greet the server: ")) {
    link_.reset();
    return;
  }
  deadline_ = Clock::now() + p_.texture_deadline;
  start_threads();

  while (!ended_) {
    check_join();
    if (send_failed_ && !ended_) drain();
    if (ended_) break;
    std::optional<Result<Input, mpsc::RecvError>> input;
    if (deadline_armed()) {
      const auto now = Clock::now();
      input.emplace(inbox_->recv_for(deadline_ > now ? deadline_ - now : Clock::duration::zero()));
    } else {
      input.emplace(inbox_->recv());
    }
    if (!input->ok()) {
      if (input->error().kind == mpsc::RecvError::Kind::Closed) {
        end(server_closed_text());
      } else {
        check_deadline();
      }
      continue;
    }
    std::visit(
        [this](auto&& value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, CommandsGone>) {
            leave();
          } else {
            handle(std::move(value));
          }
        },
        std::move(input->value()));
    if (send_failed_ && !ended_) drain();
    // A busy connection must not keep the deadline from passing.
    if (!ended_) check_deadline();
  }
  stop_threads();
  link_.reset();
}

void Session::handle(ReaderItem item) {
  if (!item.ok()) {
    const ConnectionError& error = item.error();
    std::optional<PeerClose> closed;
    if (error.kind == ConnectionError::Kind::Stream) closed = closed_with_reason();
    if (closed) {
      end(closed->reason, closed->code == 0);
    } else if (error.kind == ConnectionError::Kind::Stream && error.early_eof) {
      end(server_closed_text(), true);
    } else {
      end("connection lost: " + error.message());
    }
    return;
  }
  if (auto checked = wire::check_server_message(item.value()); !checked.ok()) {
    end("the server sent a message that failed validation: " + checked.error().message());
    return;
  }
  dispatch(std::move(item).value());
}

void Session::handle(Command command) {
  if (std::holds_alternative<Command::Disconnect>(command.value)) {
    leave();
    return;
  }
  if (auto* impair = std::get_if<Command::Impair>(&command.value)) {
    impair::spawn_link(*link_, impair->settings);
    if (impair->settings.delay_ms > 0) delayed_writer_ = true;
    return;
  }
  (void)send(to_client_message(std::move(command)), "could not send to the server: ");
}

void Session::leave() {
  (void)impair::impaired_send(*link_, C{C::Disconnect{}});
  // Lets a delayed writer write what it holds before the stream is finished.
  link_.reset();
  if (p_.link.leave) p_.link.leave(!delayed_writer_);
  end("you left", true);
}

void Session::check_join() {
  if (joined_ || assets_.materials.empty() || !awaited_textures_.empty()) return;
  build_material_textures(assets_, p_.inputs.events);
  if (!send(C{C::JoinWorld{}}, "could not ask to join: ")) return;
  joined_ = true;
}

void Session::check_deadline() {
  if (!deadline_armed() || Clock::now() < deadline_) return;
  if (!awaited_textures_.empty()) {
    notice(std::to_string(awaited_textures_.size()) +
           " of this server's textures did not arrive in time; those blocks will draw as missing-texture "
           "placeholders.");
    awaited_textures_.clear();
  }
}

bool Session::request(const std::vector<ContentHash>& missing, std::string_view failure) {
  for (std::size_t at = 0; at < missing.size(); at += kMaxHashesPerRequest) {
    C::ContentRequest part;
    const std::size_t end_at = std::min(missing.size(), at + kMaxHashesPerRequest);
    part.content_request.reserve(end_at - at);
    for (std::size_t i = at; i < end_at; ++i) part.content_request.push_back(missing[i].bytes);
    if (!send(C{std::move(part)}, failure)) return false;
    requested_.insert(missing.begin() + static_cast<std::ptrdiff_t>(at), missing.begin() + static_cast<std::ptrdiff_t>(end_at));
  }
  return true;
}

void Session::answer_challenge(const S::AuthChallenge& challenge) {
  const std::vector<uint8_t> message =
      identity::auth_challenge_message(challenge.challenge, p_.link.fingerprint, wire::PROTOCOL_VERSION);
  C::AuthResponse response;
  response.signature.bytes = p_.inputs.key.sign(message);
  (void)send(C{std::move(response)}, "could not answer the challenge: ");
}

void Session::material_table(S::MaterialTable table) {
  assets_.materials = std::move(table.materials);
  std::vector<ContentHash> missing;
  for (const auto& entry : assets_.materials) {
    if (!entry.texture) continue;
    const ContentHash hash{*entry.texture};
    // A texture named by many materials, or by an earlier table, is decoded once.
    if (assets_.textures.contains(hash)) continue;
    if (auto bytes = p_.inputs.cache.get(hash)) {
      keep_block_texture(hash, *bytes);
    } else {
      missing.push_back(hash);
    }
  }
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  awaited_textures_ = std::set<ContentHash>(missing.begin(), missing.end());
  if (missing.empty()) {
    // A table after the join still brings its textures; the join itself is asked for once.
    build_material_textures(assets_, p_.inputs.events);
    if (!joined_ && send(C{C::JoinWorld{}}, "could not ask to join: ")) joined_ = true;
    return;
  }
  (void)request(missing, "could not ask for content: ");
}

void Session::keep_block_texture(const ContentHash& hash, std::span<const uint8_t> bytes) {
  auto kept = assets_.textures.insert_or_assign(hash, decode_block_texture(bytes)).first;
  if (!p_.inputs.total->over()) return;
  // Left out: its blocks draw as missing, like a texture that never came.
  assets_.textures.erase(kept);
  if (!told_texture_total_) {
    notice("this server's block textures will draw as missing-texture placeholders: " +
           content_total_text(p_.inputs.total->limit()));
    told_texture_total_ = true;
  }
}

bool Session::admit_texture(const S::ContentChunk& chunk) {
  const ContentHash hash{chunk.hash};
  if (!awaited_textures_.contains(hash) || assets_.partial.contains(hash)) return true;
  if (chunk.total <= kMaxTextureFetchBytes - std::min(texture_fetch_bytes_, kMaxTextureFetchBytes)) {
    texture_fetch_bytes_ += chunk.total;
    return true;
  }
  requested_.erase(hash);
  awaited_textures_.erase(hash);
  if (!told_texture_fetch_) {
    notice("this server's block textures come to more than the " + std::to_string(kMaxTextureFetchBytes) +
           " bytes a client fetches for them; the rest will draw as missing-texture placeholders.");
    told_texture_fetch_ = true;
  }
  return false;
}

void Session::content_chunk(const S::ContentChunk& chunk) {
  const ContentHash hash{chunk.hash};
  if (!requested_.contains(hash)) {
    if (!told_unrequested_) {
      notice("the server sent content this client did not ask for; it was ignored.");
      told_unrequested_ = true;
    }
    return;
  }
  if (!admit_texture(chunk)) {
    check_join();
    return;
  }
  auto accepted = accept_content_slice(assets_, p_.inputs.cache, chunk);
  // Settled once nothing of it is held any more: complete, or dropped.
  if (!assets_.partial.contains(hash)) requested_.erase(hash);
  if (!accepted.ok()) {
    awaited_textures_.erase(hash);
    notice(std::move(accepted).error());
  } else if (accepted.value() == SliceOutcome::Complete) {
    const bool texture = awaited_textures_.erase(hash) > 0;
    for (const auto& sound : sounds_) {
      if (sound.file && ContentHash{*sound.file} == hash) decodes_.sound(sound);
    }
    for (const auto& script : hud_scripts_) {
      if (script.script && ContentHash{*script.script} == hash) {
        load_hud_script(script, p_.inputs.cache, texts_, p_.inputs.events);
      }
    }
    if (wanted_set_.contains(hash)) {
      offered_pictures_.insert(hash);
      decodes_.picture(hash);
    }
    for (const auto& font : fonts_) {
      if (font.file && ContentHash{*font.file} == hash) load_font(font, p_.inputs.cache, texts_, p_.inputs.events);
    }
    for (const auto& model : models_) {
      if (model.file && ContentHash{*model.file} == hash) decodes_.model(model);
    }
    for (const auto& model : models_) {
      if (model.texture && ContentHash{*model.texture} == hash) decodes_.model_texture(model);
    }
    // Nothing waits whole: a block texture keeps only what the atlas needs,
    // and anything else is in the cache, where its decode reads it.
    if (auto bytes = assets_.arrived.find(hash); bytes != assets_.arrived.end()) {
      if (texture) keep_block_texture(hash, bytes->second);
      assets_.arrived.erase(bytes);
    }
  }
  check_join();
}

void Session::want_pictures(const std::vector<ContentHash>& hashes, std::string_view failure) {
  std::vector<ContentHash> fresh;
  for (const auto& hash : hashes) {
    if (wanted_set_.insert(hash).second) wanted_pictures_.push_back(hash);
    // A picture once decoded stays with the game: a dialog updated every
    // tick does not read its pictures again.
    if (!offered_pictures_.contains(hash)) fresh.push_back(hash);
  }
  const std::vector<ContentHash> missing = p_.inputs.cache.missing(fresh);
  for (const auto& hash : fresh) {
    if (std::binary_search(missing.begin(), missing.end(), hash) || !offered_pictures_.insert(hash).second) continue;
    decodes_.picture(hash);
  }
  (void)request(missing, failure);
}

bool Session::cached(const std::vector<ContentHash>& missing, const std::optional<wire::Bytes32>& file) {
  return file && !std::binary_search(missing.begin(), missing.end(), ContentHash{*file});
}

template <typename Payload, typename Decode, typename Event>
void Session::decode_payload(ChunkPos pos, const std::vector<uint8_t>& bytes, Decode decode, Event make,
                             std::string_view what) {
  auto decoded = decode(bytes);
  if (!decoded.ok()) {
    notice(std::string(what) + debug_string(pos) + " that would not decode: " + decoded.error().message());
    return;
  }
  post(make(std::make_unique<Payload>(std::move(decoded).value())));
}

void Session::dispatch(S message) {
  std::visit(
      [this](auto&& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, S::ServerHello> || std::is_same_v<T, S::Welcome> ||
                      std::is_same_v<T, S::SequencedBytes>) {
          // Nothing the client acts on.
        } else if constexpr (std::is_same_v<T, S::AuthChallenge>) {
          answer_challenge(m);
        } else if constexpr (std::is_same_v<T, S::Rejected>) {
          end(rejection_text(m.reason));
        } else if constexpr (std::is_same_v<T, S::ContentChunk>) {
          content_chunk(m);
        } else if constexpr (std::is_same_v<T, S::MaterialTable>) {
          material_table(std::move(m));
        } else if constexpr (std::is_same_v<T, S::SoundTable>) {
          std::vector<ContentHash> hashes;
          for (const auto& s : m.sounds) if (s.file) hashes.push_back(ContentHash{*s.file});
          const auto missing = p_.inputs.cache.missing(hashes);
          for (const auto& s : m.sounds) {
            if (cached(missing, s.file)) decodes_.sound(s);
          }
          if (!request(missing, "could not ask for sounds: ")) return;
          sounds_ = m.sounds;
          post(NetEvent{NetEvent::SoundTable{std::move(m.sounds)}});
        } else if constexpr (std::is_same_v<T, S::HudScripts>) {
          std::vector<ContentHash> hashes;
          for (const auto& s : m.scripts) if (s.script) hashes.push_back(ContentHash{*s.script});
          // Each file read and hashed once, however many entries name it.
          std::sort(hashes.begin(), hashes.end());
          hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
          const auto missing = p_.inputs.cache.missing(hashes);
          for (const auto& s : m.scripts) load_hud_script(s, p_.inputs.cache, texts_, p_.inputs.events);
          if (!request(missing, "could not ask for the HUD scripts: ")) return;
          uint16_t reserve = 0;
          for (const auto& s : m.scripts) reserve = std::max(reserve, s.reserve);
          hud_scripts_ = std::move(m.scripts);
          post(NetEvent{NetEvent::HudReserve{reserve}});
        } else if constexpr (std::is_same_v<T, S::FontTable>) {
          std::vector<ContentHash> hashes;
          for (const auto& f : m.fonts) if (f.file) hashes.push_back(ContentHash{*f.file});
          const auto missing = p_.inputs.cache.missing(hashes);
          for (const auto& f : m.fonts) load_font(f, p_.inputs.cache, texts_, p_.inputs.events);
          fonts_ = std::move(m.fonts);
          (void)request(missing, "could not ask for the fonts: ");
        } else if constexpr (std::is_same_v<T, S::PictureTable>) {
          std::vector<ContentHash> hashes;
          for (const auto& pic : m.pictures) if (pic.file) hashes.push_back(ContentHash{*pic.file});
          want_pictures(hashes, "could not ask for the pictures: ");
        } else if constexpr (std::is_same_v<T, S::ModelTable>) {
          std::vector<ContentHash> hashes;
          for (const auto& model : m.models) {
            if (model.file) hashes.push_back(ContentHash{*model.file});
            if (model.texture) hashes.push_back(ContentHash{*model.texture});
          }
          const auto missing = p_.inputs.cache.missing(hashes);
          for (const auto& model : m.models) {
            if (cached(missing, model.file)) decodes_.model(model);
            if (cached(missing, model.texture)) decodes_.model_texture(model);
          }
          models_ = std::move(m.models);
          (void)request(missing, "could not ask for the models: ");
        } else if constexpr (std::is_same_v<T, S::ShowDialog> || std::is_same_v<T, S::UpdateDialog>) {
          want_pictures(ui::collect_content_hashes(m.tree), "could not ask for a dialog's pictures: ");
          if (ended_) return;
          post(NetEvent{NetEvent::Dialog{std::move(m.form), std::move(m.tree), m.compact}});
        } else if constexpr (std::is_same_v<T, S::ChunkData>) {
          decode_payload<Chunk>(
              m.chunk, m.blob,
              [&](const std::vector<uint8_t>& blob) {
                return chunk::decode_blob(m.chunk, blob, MaterialTranslation::identity(), {});
              },
              [&](std::unique_ptr<Chunk> chunk) {
                return NetEvent{NetEvent::ChunkData{m.chunk, std::move(chunk), m.tint, std::move(m.fog)}};
              },
              "the server sent a chunk at ");
        } else if constexpr (std::is_same_v<T, S::ChunkLight>) {
          decode_payload<LightLayer>(
              m.chunk, m.light, [](const std::vector<uint8_t>& b) { return LightLayer::decode(b); },
              [&](std::unique_ptr<LightLayer> light) {
                return NetEvent{NetEvent::ChunkLight{m.chunk, std::move(light)}};
              },
              "the server sent light for ");
        } else if constexpr (std::is_same_v<T, S::ChunkFluid>) {
          decode_payload<FluidLayer>(
              m.chunk, m.fluid, [](const std::vector<uint8_t>& b) { return FluidLayer::decode(b); },
              [&](std::unique_ptr<FluidLayer> fluid) {
                return NetEvent{NetEvent::ChunkFluid{m.chunk, std::move(fluid)}};
              },
              "the server sent fluid for ");
        } else if constexpr (std::is_same_v<T, S::ChunkSummary>) {
          decode_payload<varnok::ChunkSummary>(
              m.chunk, m.summary, [](const std::vector<uint8_t>& b) { return varnok::ChunkSummary::decode(b); },
              [&](std::unique_ptr<varnok::ChunkSummary> summary) {
                return NetEvent{NetEvent::ChunkSummary{m.chunk, std::move(summary)}};
              },
              "the server sent a horizon at ");
        } else if constexpr (std::is_same_v<T, S::Sky>) {
          normalise_sky(m);
          post(NetEvent{std::move(m)});
        } else if constexpr (std::is_same_v<T, S::HudValues>) {
          NetEvent::HudValues values{std::move(m.mod), {}};
          for (auto& entry : m.values) values.values.insert_or_assign(std::move(entry.name), std::move(entry.value));
          post(NetEvent{std::move(values)});
        } else if constexpr (std::is_same_v<T, S::CloudMap>) {
          std::shared_ptr<const wire::CloudGrid> grid;
          if (m.grid) grid = std::make_shared<const wire::CloudGrid>(std::move(*m.grid));
          post(NetEvent{NetEvent::CloudMap{std::move(grid)}});
        } else {
          static_assert(is_alternative<T, NetEvent::Variant>::value, "every other message is handed on as it is");
          post(NetEvent{std::move(m)});
        }
      },
      std::move(message.value));
}

}  // namespace

void run_session(SessionParams params) {
  if (params.inputs.runtime == nullptr) panic("a session needs a runtime for its decoding tasks");
  // Everything the session decodes and keeps is the session total's, until it is freed.
  const alloc::Scope scope(params.inputs.total ? &params.inputs.total->account() : nullptr);
  Session session(std::move(params));
  session.run();
}

void run_session(SessionStart start) {
  Connected& connected = start.connected;
  auto client = std::make_shared<transport::Client>(std::move(connected.client));
  SessionLink link;
  link.receive = connected.receive;
  link.send = connected.send;
  link.address = connected.address;
  link.fingerprint = connected.fingerprint;
  link.first_contact = connected.first_contact;
  link.keep_alive = client;
  link.peer_close = [connection = connected.connection]() mutable -> std::optional<PeerClose> {
    // The stream fails as the close arrives, or just before it: the close is waited for.
    const std::optional<transport::CloseInfo> info = connection.wait_closed_for(std::chrono::milliseconds(500));
    if (!info || !info->by_peer || info->kind != transport::CloseInfo::Kind::Application) return std::nullopt;
    return PeerClose{info->code, info->reason};
  };
  link.leave = [connection = connected.connection, stream = connected.stream](bool finish) mutable {
    // Closing abandons bytes still unacknowledged, so the goodbye is delivered first.
    (void)stream.wait_acknowledged(std::chrono::milliseconds(500));
    if (finish) (void)stream.finish();
    connection.close(0, "bye");
    (void)connection.wait_closed_for(std::chrono::milliseconds(1000));
  };
  run_session(SessionParams{std::move(link), std::move(start.inputs)});
}

}  // namespace varnok::client::net
