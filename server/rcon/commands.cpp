/*
 * Turns one console line into one reply. `run_command` hands the line to `answer`, which splits it
 * into words, picks a handler by the first one and returns the text together with a flag that ends
 * the session; the text is then escaped line by line. No state is kept here: handlers read and
 * change the server through `RconHost`, and log a change only after the host has accepted it.
 * `trim` and `split_words` share one test for white space, so a line that is not empty after
 * trimming has at least one word.
 */
#include "server/rcon/commands.h"

#include <algorithm>
#include <set>

#include "core/escape.h"
#include "core/log.h"

namespace varnok::rcon {
namespace {

constexpr std::string_view kTarget = "varnok_server::rcon";

// Byte length of the white space character starting at `i`, 0 when there is none.
size_t space_at(std::string_view s, size_t i) {
  // Plain `char` may be signed, and a negative value would never equal 0xC2 or 0xE2.
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // U+0085 and U+00A0, the white space characters that take two bytes in UTF-8.
  if (c == 0xC2 && i + 1 < s.size() && (byte(i + 1) == 0x85 || byte(i + 1) == 0xA0)) return 2;
  // A sequence cut off by the end of the text is no space, and the reads below stay inside `s`.
  if (i + 2 >= s.size()) return 0;
  unsigned char c1 = byte(i + 1), c2 = byte(i + 2);
  if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
  if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  // U+2000 to U+200A, U+2028, U+2029 and U+202F. `c2` is not tested from below because a
  // continuation byte in valid UTF-8 is at least 0x80.
  if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
  if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
  return 0;
}

std::string error(std::string_view message) { return "error: " + std::string(message); }

std::string ticked(std::string_view word) { return std::string("`").append(word) + "`"; }

RconReply status(RconHost& host) {
  Counters c = host.counters();
  auto players = host.connected_players();
  std::string text = "tick " + std::to_string(c.ticks) + " | players " + std::to_string(players.size()) + "/" +
                     std::to_string(host.max_players()) + " | dropped " + std::to_string(c.dropped) +
                     " | slowest tick " + std::to_string(c.max_tick_micros) + "us";
  for (const auto& [uuid, name] : players) text += "\n  " + name + " (" + uuid.short_form() + ")";
  return {text};
}

// The reason is put together again from the split words, so runs of white space in it shrink to
// one space: `kick bob too   loud` gives the reason "too loud".
RconReply kick(const std::vector<std::string>& words, RconHost& host) {
  if (words.size() < 2) return {error("usage: kick <name> [reason]")};
  const std::string& name = words[1];
  std::string reason = "kicked by an operator";
  if (words.size() > 2) {
    reason.clear();
    for (size_t i = 2; i < words.size(); ++i) {
      if (i > 2) reason += ' ';
      reason += words[i];
    }
  }
  std::optional<PlayerUuid> uuid = host.holder_of(name);
  if (!uuid) return {error("no player named " + ticked(name))};
  auto players = host.connected_players();
  if (players.empty()) return {error("nobody is connected to kick")};
  // Reporting "kicked" for a player who is not here would tell the operator
  // the job is done when nobody was disconnected.
  bool here = std::any_of(players.begin(), players.end(), [&](const auto& p) { return p.first == *uuid; });
  if (!here) return {error(ticked(name) + " is not connected")};
  // The host answers false when no connection task listens, which can still happen here if the
  // last player left after the list was taken.
  if (!host.broadcast_kick(*uuid, reason)) return {error("nobody is connected to kick")};
  log::info(kTarget, "kicked over RCON", {{"player", name}, {"reason", reason}});
  return {"ok: kicked " + name};
}

RconReply mods(const RconContext& context) {
  if (context.loaded_mods.empty()) return {"no mods loaded"};
  std::string text;
  for (const LoadedMod& mod : context.loaded_mods) {
    text += mod.mod_id + " " + mod.version + (mod.failed ? " (failed to load: disabled)" : "") + "\n";
  }
  // Each entry ends in a line feed; trimming drops the last one, so the reply does not end in a
  // blank line.
  return {std::string(trim(text))};
}

// Players connected now whom the allowlist no longer admits are sent away.
void disconnect_unpermitted(RconHost& host, const StoredAllowlist& allowlist) {
  // With enforcement off everyone may join, so `allowlist off`, or a removal from an open list,
  // kicks nobody.
  if (!allowlist.enforced) return;
  for (const auto& [uuid, name] : host.connected_players()) {
    if (!allowlist.permitted.contains(uuid)) host.broadcast_kick(uuid, "removed from the allowlist");
  }
}

RconReply allowlist(const std::vector<std::string>& words, RconHost& host) {
  std::string_view action = words.size() > 1 ? std::string_view(words[1]) : "list";
  if (action == "list") {
    StoredAllowlist list = host.allowlist();
    // An open list is answered without its entries, even when some are stored.
    if (!list.enforced) return {"allowlist: open (everyone may join)"};
    std::string text = "allowlist: enforced, " + std::to_string(list.permitted.size()) + " permitted";
    if (list.permitted.empty()) text += " (nobody may join)";
    for (const PlayerUuid& uuid : list.permitted) text += "\n  " + uuid.to_hex();
    return {text};
  }
  AllowlistEdit edit;
  if (action == "on" || action == "off") {
    edit.kind = AllowlistEdit::Kind::Enforce;
    edit.enforced = action == "on";
  } else if (action == "add" || action == "remove") {
    if (words.size() < 3) return {error("usage: allowlist " + std::string(action) + " <uuid-hex>")};
    auto uuid = PlayerUuid::parse(words[2]);
    if (!uuid.ok()) return {error("that is not a valid 64-character UUID")};
    edit.kind = action == "add" ? AllowlistEdit::Kind::Add : AllowlistEdit::Kind::Remove;
    edit.uuid = uuid.value();
  } else {
    return {error("unknown allowlist action " + ticked(action) + "; try list, on, off, add, or remove")};
  }
  auto after = host.edit_allowlist(edit);
  // A failed save leaves the list as it was, so this returns before anything is logged or anyone
  // is kicked.
  if (!after.ok()) return {error("could not save the allowlist: " + after.error().message())};
  if (edit.kind == AllowlistEdit::Kind::Enforce) {
    log::info(kTarget, "allowlist enforcement changed over RCON", {{"enforced", edit.enforced}});
  } else {
    log::info(kTarget, "allowlist changed over RCON", {{"uuid", edit.uuid.to_hex()}, {"action", std::string(action)}});
  }
  // An added entry only lets more players in, so nobody needs checking. `after` is the list as the
  // edit left it, so turning enforcement on or removing an entry is judged by the new rules.
  if (edit.kind != AllowlistEdit::Kind::Add) disconnect_unpermitted(host, after.value());
  if (edit.kind == AllowlistEdit::Kind::Enforce) return {"ok: allowlist " + std::string(action)};
  return {"ok: " + std::string(action) + " " + edit.uuid.short_form()};
}

RconReply rename(const std::vector<std::string>& words, RconHost& host) {
  if (words.size() != 3) return {error("usage: rename <name> <new-name>")};
  const std::string& from = words[1];
  const std::string& to = words[2];
  auto outcome = host.rename(from, to);
  if (!outcome.ok()) return {error(outcome.error().message())};
  // The outcomes that changed nothing return from inside the switch; only `Renamed` goes on to the
  // log line and the "ok" reply.
  switch (outcome.value()) {
    case RconHost::RenameOutcome::NoSuchName:
      return {error("no player named " + ticked(from))};
    case RconHost::RenameOutcome::NameHeld:
      return {error(ticked(to) + " is already held by someone else")};
    case RconHost::RenameOutcome::WouldNotLast:
      return {error("not renamed: a player's name is the one their client sends at each join, so " + ticked(from) +
                    " would be back at the next one; ask the player to change the name in their client")};
    case RconHost::RenameOutcome::Renamed:
      break;
  }
  log::info(kTarget, "renamed over RCON", {{"from", from}, {"to", to}});
  return {"ok: " + from + " is now " + to};
}

// Reads 64 hex digits of either case as 32 bytes, the high digit first: "1f" becomes 1 * 16 + 15 =
// 31. Another length or any other character gives nullopt.
std::optional<std::array<uint8_t, 32>> parse_key(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::array<uint8_t, 32> out{};
  for (size_t i = 0; i < 32; ++i) {
    int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return out;
}

RconReply rebind(const std::vector<std::string>& words, RconHost& host) {
  if (words.size() != 3) return {error("usage: rebind <uuid-hex> <new-root-pubkey-hex>")};
  auto uuid = PlayerUuid::parse(words[1]);
  if (!uuid.ok()) return {error("that is not a valid 64-character UUID")};
  auto bytes = parse_key(words[2]);
  if (!bytes) return {error("that is not a valid 64-character public key")};
  // Well-formed hex is not enough: the 32 bytes must also be accepted as a key before the host is
  // asked to replace anything.
  auto key = identity::public_key_from_bytes(*bytes);
  if (!key.ok()) return {error("that is not a usable Ed25519 public key")};
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A system clock set before 1970 would give a negative time; it counts as 0.
  int64_t now = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  auto done = host.rebind(uuid.value(), key.value(), now);
  // The kick below must follow a successful rebind: sent earlier, it would let the player log in
  // again with the old keys, and a failed rebind would have disconnected them for nothing.
  if (!done.ok()) return {error(done.error().message())};
  log::warn(kTarget, "ADMIN REBIND: an identity's root key was replaced over RCON",
            {{"uuid", uuid.value().to_hex()}, {"new_root_key", words[2]}});
  // Whoever is logged in under the old keys must not stay logged in.
  host.broadcast_kick(uuid.value(), "your identity was rebound by an operator");
  return {"ok: " + uuid.value().short_form() + " rebound to " + words[2]};
}

}  // namespace

// The result is a view into `text`, so it lives no longer than the caller's characters. Text of
// white space alone gives an empty view, as `begin` reaches the end and `last` stays there.
std::string_view trim(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t n = space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  size_t end = text.size();
  // Scan forward for the last non-space character, as multi-byte spaces can
  // only be recognised from their first byte.
  size_t last = begin;
  // `last` ends up just past the final non-space byte, and spaces between words do not move it for
  // good: for " a b " `begin` is 1, `last` goes to 2 and then 4, and the result is "a b". Stepping
  // one byte at a time through a longer character is fine, since its continuation bytes never look
  // like the first byte of a space.
  for (size_t i = begin; i < text.size();) {
    size_t n = space_at(text, i);
    if (n == 0) {
      ++i;
      last = i;
    } else {
      i += n;
    }
  }
  end = last;
  return text.substr(begin, end - begin);
}

std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < line.size();) {
    size_t n = space_at(line, i);
    if (n == 0) {
      word += line[i];
      ++i;
      continue;
    }
    if (!word.empty()) words.push_back(std::move(word));
    // A moved-from string has an unspecified value, so it is emptied before the next word is
    // collected.
    word.clear();
    i += n;
  }
  // The last word has no white space after it to push it in the loop.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

namespace {

RconReply answer(std::string_view line, const RconContext& context) {
  RconHost& host = *context.host;
  std::vector<std::string> words = split_words(line);
  // `at` throws on a line without words, so callers must pass one that is not blank. Commands
  // match exactly, case included, and those that take no arguments ignore further words.
  const std::string& command = words.at(0);
  if (command == "help") return {std::string(kHelp)};
  if (command == "status") return status(host);
  if (command == "save") {
    host.request_save();
    return {"ok: save requested"};
  }
  if (command == "stop") {
    log::info(kTarget, "stop requested over RCON");
    host.request_stop();
    // The second value is `close`: the session sends this reply first and then ends.
    return {"ok: stopping", true};
  }
  if (command == "kick") return kick(words, host);
  if (command == "mods") return mods(context);
  if (command == "quit" || command == "exit") return {"bye", true};
  if (command == "allowlist") return allowlist(words, host);
  if (command == "rename") return rename(words, host);
  if (command == "rebind") return rebind(words, host);
  return {error("unknown command " + ticked(command) + "; try `help`")};
}

}  // namespace

RconReply run_command(std::string_view line, const RconContext& context) {
  RconReply reply = answer(line, context);
  // Replies echo what the operator typed (a name, a word) and names others
  // chose: each line is shown as the log shows it, so nothing reaches the
  // operator's terminal as a control sequence. The line breaks between the
  // reply's own lines stay.
  std::string shown;
  // `rest` looks into `reply.text`, which must therefore stay unchanged until the loop is done.
  std::string_view rest = reply.text;
  for (size_t cut = rest.find('\n');; cut = rest.find('\n')) {
    append_escaping_controls(shown, rest.substr(0, cut));
    // On the last piece `cut` is npos, so `substr` has already taken everything left. "a\nb"
    // passes through as "a", a line feed, then "b"; an empty reply takes one round and stays
    // empty.
    if (cut == std::string_view::npos) break;
    shown += '\n';
    rest.remove_prefix(cut + 1);
  }
  reply.text = std::move(shown);
  return reply;
}

Result<RconHost::RenameOutcome, KeySetError> rename_in(IdentityRegistry& registry, std::string_view from,
                                                       std::string_view to) {
  std::optional<PlayerUuid> uuid = registry.holder_of(from);
  if (!uuid) return RconHost::RenameOutcome::NoSuchName;
  std::optional<PlayerUuid> holder = registry.holder_of(to);
  // Finding the same identity under `to` is no conflict. This test comes before the one below, so
  // a name that belongs to someone else is reported as held.
  if (holder && *holder != *uuid) return RconHost::RenameOutcome::NameHeld;
  // Answered "ok" while the next join took the client's name back, a rename
  // told the operator a change that the status, the chat and the next join
  // never showed. Only a rename that changes nothing can hold.
  if (from != to) return RconHost::RenameOutcome::WouldNotLast;
  // Reached only when both names are equal. An error from the registry is returned to the caller
  // as it is.
  VARNOK_TRY(registry.take_name(to, *uuid));
  return RconHost::RenameOutcome::Renamed;
}

}  // namespace varnok::rcon
