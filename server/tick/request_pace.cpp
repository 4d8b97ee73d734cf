/*
 * Words the notices for refused requests: both share one sentence, and each adds its own closing
 * verb.
 */
#include "server/tick/request_pace.h"

namespace varnok::tick {

namespace {

// Ends in a space so the caller's verb can follow: 1 gives "1 was not ", 12 gives "12 were not ".
std::string counted(size_t refused, std::string_view what) {
  return std::string("you are sending ") + std::string(what) + " too fast; " + std::to_string(refused) +
         (refused == 1 ? " was" : " were") + " not ";
}

}  // namespace

std::string chat_refused_text(size_t refused) { return counted(refused, "messages") + "sent"; }

std::string requests_refused_text(size_t refused) { return counted(refused, "requests") + "handled"; }

}  // namespace varnok::tick
