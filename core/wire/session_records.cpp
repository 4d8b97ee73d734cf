/*
 * Turns a refusal into the sentence a player reads, picking the wording by the reason the variant
 * holds and filling in its data.
 */
#include "core/wire/session_records.h"

#include <string>

namespace varnok::wire {

// Text has one overload per reason and no catch-all, so a reason added to the variant without its
// wording fails to compile. All overloads must return std::string, as std::visit needs one result
// type. A ServerFull with limit 20 gives "the server is full (20 players)".
std::string RejectReason::message() const {
  struct Text {
    std::string operator()(const VersionMismatch& r) const {
      return "this server speaks protocol v" + std::to_string(r.server) + " and this client speaks v" +
             std::to_string(r.client) + ". One of you needs updating.";
    }
    std::string operator()(const KeyRefused& r) const { return "the server refused your key: " + r.text; }
    std::string operator()(const NameClaimed& r) const {
      return "`" + r.name + "` is already claimed on this server by someone else's identity";
    }
    std::string operator()(const NotAllowlisted&) const {
      return "this server has an allowlist and your identity is not on it";
    }
    std::string operator()(const ServerFull& r) const {
      return "the server is full (" + std::to_string(r.limit) + " players)";
    }
    std::string operator()(const ProtocolError& r) const {
      return "the server rejected something this client sent: " + r.text;
    }
    std::string operator()(const Kicked& r) const { return "you were kicked: " + r.reason; }
    std::string operator()(const ShuttingDown&) const { return "the server is shutting down"; }
  };
  return std::visit(Text{}, value);
}

}  // namespace varnok::wire
